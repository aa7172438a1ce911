// One row of a test list or menu, and what a menu or run hands to the test
// it starts.
#pragma once

#include "core/result_store.h"
#include "ui/verdict.h"

// What the menu or run that starts a test hands to it.
struct TestContext {
  ResultStore store;  // where the test's verdicts go
  bool automatic;     // an automatic run or its retest: the bar's middle button reads "返回"
};

// A test's screen (or a background check's judgement): returns its verdict.
using TestHandler = int (*)(const TestContext&);

struct TestCase {
  int id;             // test id 0..63 (only the low byte is compared); 0 in menus
  const char* title;  // UTF-8, starts with "- " or "< "
  TestHandler func;   // handler; nullptr: the row is shown and does nothing
};

// Stored results in a result image.
enum {
  RESULT_NOT_TESTED = 0,
};
