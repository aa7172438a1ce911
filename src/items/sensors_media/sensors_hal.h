// The sensors hardware module's layout lives in platform/sensors_hal.h, which the
// virtual phone shares.
#pragma once

#include "platform/sensors_hal.h"
