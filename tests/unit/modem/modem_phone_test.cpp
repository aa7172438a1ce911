// The initialisation sequence and the SIM check against the virtual phone's
// modem emulator, run inside the test process.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <chrono>
#include <string>
#include <thread>

#include <android/log.h>
#include <gtest/gtest.h>

#include "core/results.h"
#include "items/modem/modem.h"
#include "platform/paths.h"
#include "sim/phone.h"
#include "sim/script.h"
#include "ui/graphics.h"
#include "ui/menu.h"

namespace {

// A whole-phone menu's context, over the process's images.
const TestContext kWholePhone{results::store(PCBA_PHONE_WHOLE), false};

class ModemPhone : public ::testing::Test {
 protected:
  // Attaching in the constructor puts the virtual phone in place before SetUp and before any
  // channel is opened.
  ModemPhone() : phone_(sim::Options{}), script_(phone_, "") { phone_.attach_in_process(); }
  ~ModemPhone() override {
    // The channels are global and outlive the fixture, so they are closed while the phone they
    // were opened on is still attached.
    for (auto& ch : modem::modem_channels) ch.close();
    phone_.detach_in_process();
  }
  void SetUp() override {
    // The modem state is global too. Without this reset, a value left by an earlier test could
    // satisfy a check such as modem_ready being 1.
    modem::modem_ready = 0;
    modem::modem_channel_count = 0;
    for (char* a : {modem::modem_version, modem::cali_info, modem::cali_info1, modem::cali_info2}) memset(a, 0, kModemAnswerSize);
    memset(modem::imei1, 0, sizeof modem::imei1);
    memset(modem::imei2, 0, sizeof modem::imei2);
    memset(&results::phone_image, 0, sizeof results::phone_image);
  }
  void run(const std::string& line) {
    std::string error;
    // A failed ASSERT leaves only this helper; the test is marked as failed but its next lines
    // still run.
    ASSERT_TRUE(script_.run_line(line, &error)) << line << ": " << error;
  }
  // What the initialisation thread leaves for the SIM check.
  void open_channels(int count) {
    // The count may be at most 2, the number of paths below. Index 0 is the channel the script
    // calls at1, and index 1 is at2.
    modem::modem_channel_count = count;
    const char* paths[] = {"/dev/stty_w1", "/dev/stty_w4"};
    for (int i = 0; i < count; i++) {
      ASSERT_GE(modem::modem_channels[i].open(paths[i]), 0);
    }
  }
  // This must stay declared before script_, which is built from a reference to it.
  sim::Phone phone_;
  sim::Script script_;
};

TEST_F(ModemPhone, InitialisationKeepsEveryAnswerInWMode) {
  // Called directly and not on a thread, so the whole sequence is over when the checks below
  // begin.
  modem_init_func(nullptr);
  EXPECT_EQ(modem::modem_ready.load(), 1);
  EXPECT_EQ(modem::modem_channel_count.load(), 2);
  EXPECT_STREQ(modem::modem_version, "Zelvane modem firmware V1.0.3 build 20261201");
  EXPECT_EQ(strncmp(modem::cali_info, "BIT0:GSM850 calibrated Pass", 27), 0);
  // The stored answer keeps its closing BIT, which split_cali_text needs as the end of the last
  // item.
  EXPECT_EQ(std::string(modem::cali_info).substr(strlen(modem::cali_info) - 21), "BIT5:MMI Test PassBIT");
  EXPECT_EQ(std::string(modem::cali_info1).rfind("BIT"), strlen(modem::cali_info1) - 3);
  EXPECT_STREQ(modem::cali_info2, "") << "no LTE query in W mode";
  EXPECT_STREQ(modem::imei1, "864271030012340");
  EXPECT_STREQ(modem::imei2, "864271030012357");
  // The SIM switch-on has to reach the second channel as well, not just the first.
  run("expect-at AT+SFUN=2 1000 at2");
}

TEST_F(ModemPhone, FailedSimSwitchOnIsAnErrorLineAndTheSequenceGoesOn) {
  // Only the first channel's answer is changed; the second keeps the emulator's own, so exactly
  // one error line, for index 0, is expected below.
  run("at AT+SFUN=2 ERROR at1");
  modem_init_func(nullptr);
  EXPECT_EQ(modem::modem_ready.load(), 1);
  run("expect-at AT+SFUN=2 1000 at2");
  int failures = 0;
  for (const auto& line : phone_.log().snapshot()) {
    if (line.text.find("AT+SFUN=2 open sim card") == std::string::npos) continue;
    EXPECT_EQ(line.text, "modem_init_func: AT+SFUN=2 open sim card 0 failed");
    EXPECT_EQ(line.priority, ANDROID_LOG_ERROR);
    failures++;
  }
  EXPECT_EQ(failures, 1);
}

TEST_F(ModemPhone, OneChannelLeavesTheSecondImeiEmpty) {
  phone_.set_property("ro.modem.w.count", "1");
  modem_init_func(nullptr);
  EXPECT_EQ(modem::modem_ready.load(), 1);
  EXPECT_STREQ(modem::imei1, "864271030012340");
  EXPECT_STREQ(modem::imei2, "");
  // The second channel is not opened at all, which is why the command checked next must not
  // appear.
  EXPECT_EQ(modem::modem_channels[1].fd(), -1);
  run("expect-no-at AT+SMMSWAP=0 100");
}

TEST_F(ModemPhone, FailedExchangeEndsTheSequenceWithTheRestEmpty) {
  // This query comes after the one that fills cali_info and before those for the IMEIs. The first
  // answer is therefore kept, and everything behind the failure stays as SetUp cleared it.
  run("at AT+SGMR=1,0,3,1 \"+CME ERROR: 3\"");
  modem_init_func(nullptr);
  EXPECT_EQ(modem::modem_ready.load(), 0);
  EXPECT_NE(modem::cali_info[0], '\0');
  EXPECT_STREQ(modem::cali_info1, "");
  EXPECT_STREQ(modem::imei1, "");
  run("expect-no-at AT+CGSN 100");
  // modem_lock was released on the way out.
  EXPECT_TRUE(modem::modem_lock.try_lock());
  // The successful try_lock above took the lock, so it must be given back or the next
  // initialisation would find it held.
  modem::modem_lock.unlock();
}

TEST_F(ModemPhone, AnswerTooLongForItsBufferFailsTheSequence) {
  // The bar separates the lines of the scripted reply. An answer of 200 digits must fail the
  // exchange, leaving imei1 empty and not holding the first digits of a number that looks real.
  run("at AT+CGSN \"" + std::string(200, '7') + "|OK\"");
  modem_init_func(nullptr);
  EXPECT_EQ(modem::modem_ready.load(), 0);
  EXPECT_STREQ(modem::imei1, "");
}

// A channel device that is missing is tried every millisecond, but logged on
// the first try and then at most once a second with the count of tries (it
// used to log every try: about a thousand lines a second into /data).
TEST_F(ModemPhone, MissingChannelIsRetriedWithoutFloodingTheLog) {
  phone_.set_property("ro.modem.w.count", "1");
  const std::string channel = phone_.tree_path("/dev/stty_w1");
  // The device in the phone's tree is a symlink. Its target is remembered so that the same device
  // can be put back later.
  const std::filesystem::path target = std::filesystem::read_symlink(channel);
  std::filesystem::remove(channel);
  // The sequence does not return while the channel is missing, so it needs its own thread; this
  // one restores the link.
  std::thread init([] { modem_init_func(nullptr); });
  // In 2.5 s a line per second gives about two repeats. The bounds of 1 and 3 below leave room for
  // timing.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  std::filesystem::create_symlink(target, channel);
  init.join();
  EXPECT_EQ(modem::modem_ready.load(), 1) << "the channel is opened once it is there";
  int first = 0, counts = 0, opened = 0;
  for (const auto& line : phone_.log().snapshot()) {
    if (line.text == "modem_init_func: open /dev/stty_w1 = -1") first++;
    if (line.text.find("modem_init_func: mmitest open /dev/stty_w1 failed ") == 0) {
      EXPECT_EQ(line.priority, ANDROID_LOG_ERROR);
      counts++;
    }
    // The prefix also matches the failed first try, so a result of -1 has to be excluded.
    if (line.text.find("modem_init_func: open /dev/stty_w1 = ") == 0 && line.text.find("= -1") == std::string::npos) opened++;
  }
  EXPECT_EQ(first, 1);
  EXPECT_GE(counts, 1);
  EXPECT_LE(counts, 3);
  EXPECT_EQ(opened, 1);
}

TEST_F(ModemPhone, LteModeWithoutCountOpensNothing) {
  phone_.set_property("persist.modem.l.enable", "1");
  // LTE mode reads its own count, and an empty value means no channels. The sequence then ends
  // without sending anything, and modem_ready stays 0.
  phone_.set_property("ro.modem.l.count", "");
  modem_init_func(nullptr);
  EXPECT_EQ(modem::modem_channel_count.load(), 0);
  EXPECT_EQ(modem::modem_channels[0].fd(), -1);
  EXPECT_EQ(modem::modem_ready.load(), 0);
  run("expect-no-at AT 100");
}

TEST_F(ModemPhone, SimTestWithoutChannelsPassesOnItsOwn) {
  ASSERT_EQ(graphics_init(), 0);
  // No SIM to ask: the check thread's verdict comes at once, often before the
  // handler's wait has begun, and decides it all the same.
  EXPECT_EQ(test_sim_start(kWholePhone), RESULT_PASS);
  EXPECT_EQ(results::phone_image.slot[15].result, RESULT_PASS);
  // A deadline of zero has long passed, so the wait returns at once: ETIMEDOUT if nothing is
  // queued, or a leftover event that the menu would wrongly take as its own.
  timespec now{0, 0};
  EXPECT_EQ(wait_key_until(&now), ETIMEDOUT);  // nothing left for the menu
  graphics_close();
}

struct SimCase {
  const char* name;
  const char* at1_reply;  // nullptr: the default "+EUICC: 0"
  const char* at2_reply;
  // The same value is expected as the return code and in the result slot.
  int verdict;
  // Cases that change only the second channel's reply can leave this out, since SIM 0 then reports
  // 0.
  int state0 = 0;  // the state logged for SIM 0
};

// ModemPhone is already a gtest Test, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class SimPretest : public ModemPhone, public ::testing::WithParamInterface<SimCase> {};

TEST_P(SimPretest, VerdictFromBothChannels) {
  const SimCase& c = GetParam();
  // The reply is wrapped in quotes because it can contain spaces, which would otherwise split the
  // script line.
  if (c.at1_reply) run(std::string("at AT+EUICC? \"") + c.at1_reply + "\" at1");
  if (c.at2_reply) run(std::string("at AT+EUICC? \"") + c.at2_reply + "\" at2");
  open_channels(2);
  EXPECT_EQ(test_sim_pretest(kWholePhone), c.verdict);
  EXPECT_EQ(results::phone_image.slot[15].result, c.verdict);
  const std::string want = "test_sim_pretest: mmitest get sim0, state=" + std::to_string(c.state0);
  int seen = 0;
  // The logged state is checked as well as the verdict, because a state of 1 and an unreadable one
  // both fail. Counting whole lines also shows that it is logged once.
  for (const auto& line : phone_.log().snapshot()) seen += line.text == want;
  EXPECT_EQ(seen, 1) << want;
}

// A pass needs state 0 from both SIMs. In the quoted case the escaped quotes reach the modem reply
// itself, and the 1 after the comma is ignored. For a word, next_at_int stores 0, so trusting the
// value without its return code would pass a SIM that gave no state.
INSTANTIATE_TEST_SUITE_P(
    Replies, SimPretest,
    ::testing::Values(SimCase{"both_detected", nullptr, nullptr, RESULT_PASS},
                      SimCase{"second_missing", nullptr, "+EUICC: 1|OK", RESULT_FAIL},
                      SimCase{"quoted_state", "+EUICC: \\\"0\\\",1|OK", nullptr, RESULT_PASS},
                      // A state field without a number reports no state: -1, that SIM fails.
                      SimCase{"word_for_state", "+EUICC: busy|OK", nullptr, RESULT_FAIL, -1},
                      SimCase{"empty_state", "+EUICC:|OK", nullptr, RESULT_FAIL, -1},
                      SimCase{"sign_alone", "+EUICC: -|OK", nullptr, RESULT_FAIL, -1},
                      SimCase{"empty_first_field", "+EUICC: ,1|OK", nullptr, RESULT_FAIL, -1},
                      SimCase{"no_colon", "+EUICC|OK", nullptr, RESULT_FAIL, -1},
                      SimCase{"no_euicc_line", "+CPIN: READY|OK", nullptr, RESULT_FAIL, -1},
                      SimCase{"error_reply", nullptr, "ERROR", RESULT_FAIL}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST_F(ModemPhone, SimPretestWithoutChannelsPassesAndAnUnopenedOneFails) {
  // SetUp left the channel count at 0, so there is no SIM that could fail.
  EXPECT_EQ(test_sim_pretest(kWholePhone), RESULT_PASS);
  open_channels(1);
  // The count now promises a channel whose descriptor is still closed. That SIM must count as
  // failed and not be passed over.
  modem::modem_channel_count = 2;  // the second channel is not open (yet)
  EXPECT_EQ(test_sim_pretest(kWholePhone), RESULT_FAIL);
  run("expect-at AT+EUICC? 1000 at1");
  // The first channel is asked once, and the closed one adds no second question.
  run("expect-no-at AT+EUICC? 100");
}

}  // namespace
