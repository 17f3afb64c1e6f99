// driver_test.cpp: the core's calls into a driver, with a fake driver and resource module.
#include "recorder.h"
