#pragma once

// File access for the live commands, in four parts: descriptors and their
// read and write loops, outside input opened within caps, streaming
// copies, and temp files that a killed writer does not leave behind.

#include "descriptor_io.h"
#include "outside_input.h"
#include "stream_copy.h"
#include "temp_file.h"
