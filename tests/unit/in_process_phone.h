// A virtual phone with the program's side installed in the test process, and
// a script that drives it.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "sim/phone.h"
#include "sim/script.h"

class InProcessPhoneTest : public ::testing::Test {
 protected:
  InProcessPhoneTest() : phone_(sim::Options{}), script_(phone_, "") { phone_.attach_in_process(); }
  ~InProcessPhoneTest() override { phone_.detach_in_process(); }

  // Runs a script line that must hold.
  void run(const std::string& line) {
    std::string error;
    ASSERT_TRUE(script_.run_line(line, &error)) << line << ": " << error;
  }
  // Whether a script line holds.
  bool holds(const std::string& line) {
    std::string error;
    return script_.run_line(line, &error);
  }

  sim::Phone phone_;
  sim::Script script_;
};
