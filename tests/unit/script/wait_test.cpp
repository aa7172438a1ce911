// The script's log waits: wait-log goes forward from the line it matched
// last; wait-seen also finds a line that came before it.
#include <gtest/gtest.h>

#include <string>

#include "platform/log.h"
#include "tests/unit/in_process_phone.h"

namespace {

using ScriptWaitTest = InProcessPhoneTest;

TEST_F(ScriptWaitTest, WaitSeenFindsALineInEitherOrder) {
  LOGD("menu shown\n");
  LOGD("modem ready\n");
  EXPECT_TRUE(holds("wait-log \"modem ready\""));
  EXPECT_FALSE(holds("wait-log \"menu shown\" 50"));  // behind the cursor
  EXPECT_TRUE(holds("wait-seen \"menu shown\" 50"));
  // The cursor stays after the later line: nothing after it mentions the modem.
  EXPECT_TRUE(holds("expect-no-log \"modem ready\""));
  // A line after the cursor moves it, as wait-log does.
  LOGD("menu shown again\n");
  EXPECT_TRUE(holds("wait-seen \"menu shown again\" 50"));
  EXPECT_TRUE(holds("expect-no-log \"menu shown\""));
  EXPECT_FALSE(holds("wait-seen \"never logged\" 50"));
  EXPECT_FALSE(holds("wait-seen"));
  EXPECT_FALSE(holds("wait-seen text -1"));
}

}  // namespace
