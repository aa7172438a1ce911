// The verdict codes of the pass/fail bar, which test handlers return too.
#pragma once

enum {
  RESULT_BACK = 0,
  RESULT_PASS = 1,
  RESULT_FAIL = 2,
  RESULT_MIDDLE = 4,
  RESULT_VOLUME_UP = 5,
};
