// The GPS hardware module's layout lives in platform/gps_hal.h, which the
// virtual phone shares.
#pragma once

#include "platform/gps_hal.h"
