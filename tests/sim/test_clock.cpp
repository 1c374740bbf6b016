// The test clock is header-only; this file keeps the simulations' folder a
// library of its own even before other simulations join it.
#include "sim/test_clock.h"
