// The factory test program on the device: the platform layer's device backend.
#include <android/log.h>

#include "app/startup.h"

int main() {
#ifndef __ANDROID__
  // Off Android the logging library writes to standard error and drops lines
  // below info priority unless told otherwise; the program's progress is
  // logged at debug priority, and a board's operator needs it as on a phone,
  // where the log daemon keeps every priority.
  __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
#endif
  factorytest_main();
}
