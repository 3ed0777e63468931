#pragma once

// All a test of the built velk as a process needs: the launcher (its
// streams, user, memory limit, time limit), the world it runs in (a tool
// home and a repository in a fresh directory, removed at the end) and the
// kill loops of writers killed at random instants.

#include "kill_rounds.h"
#include "launcher.h"
#include "world.h"
