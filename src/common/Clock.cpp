/*
 * Hands out one process-wide TSystemClock, built on first use and shared by every caller.
 */
#include "common/Clock.h"

const IClock& SystemClock()
{
    static const TSystemClock clock;
    return clock;
}
