#pragma once

// All a test of the built velk as a process needs: the launcher (its
// streams, user, memory limit, time limit) and the world it runs in (a
// tool home and a repository in a fresh directory, removed at the end).

#include "launcher.h"
#include "world.h"
