// patterns.cpp - the built-in timelines: -on brings the three phases
// together at -80 degrees in 4 seconds, -off takes them apart again.
#include "motion/motion.h"

const SyncPattern SyncOn[] = {
    {400, -70, -180, -113, 0},
    {0, -80, -80, -80, 0},
};

const SyncPattern SyncOff[] = {
    {400, -80, -80, -80, 0},
    {0, -70, -180, -113, 0},
};
