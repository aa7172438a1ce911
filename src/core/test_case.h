// One row of a test list or menu.
#pragma once

// A test's screen or a background check's judge: returns a verdict code below.
using TestHandler = int (*)(void);

struct TestCase {
  int id;             // test id 0..63 (only the low byte is compared); 0 in menus
  const char* title;  // UTF-8, starts with "- " or "< "
  TestHandler func;   // handler; nullptr: the row is shown and does nothing
};

// Verdict codes of handlers and of the pass/fail bar.
enum {
  RESULT_BACK = 0,
  RESULT_PASS = 1,
  RESULT_FAIL = 2,
  RESULT_MIDDLE = 4,
  RESULT_VOLUME_UP = 5,
};

// Stored results in a result image.
enum {
  RESULT_NOT_TESTED = 0,
};
