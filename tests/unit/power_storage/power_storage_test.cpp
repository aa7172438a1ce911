// The charger's trimmed mean, the storage tests' size conversions, the RTC's
// pace rule, and the virtual phone's card, clock and attribute writes as the
// program's code meets them; the pause their workers sleep, which a stop
// ends.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "core/results.h"
#include "core/test_case.h"
#include "items/power_storage/charger_test.h"
#include "items/power_storage/rtc_test.h"
#include "items/power_storage/sdcard_test.h"
#include "items/power_storage/storage_size.h"
#include "platform/files.h"
#include "platform/log_repeat.h"
#include "platform/platform.h"
#include "sim/clock.h"
#include "sim/phone.h"
#include "sim/script.h"
#include "sim/storage.h"
#include "tests/unit/in_process_phone.h"
#include "ui/stop_sleep.h"

namespace {

// A whole-phone menu's context, over the process's images.
const TestContext kWholePhone{results::store(PCBA_PHONE_WHOLE), false};

// ---- charger ----

std::vector<int> repeat(int value, int n) { return std::vector<int>(static_cast<size_t>(n), value); }
std::vector<int> join(std::initializer_list<std::vector<int>> parts) {
  std::vector<int> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

TEST(ChargerTrimmedMean, DropsTenAtEachEndTruncatesAndJudgesAbove199) {
  struct Case {
    const char* what;
    std::vector<int> samples;
    int mean;
    long long sum;
    bool passes;  // the worker's rule on the mean
  };
  std::vector<int> ramp(kChargeSamples);
  std::iota(ramp.begin(), ramp.end(), 180);  // 180..229: kept 190..219
  std::vector<int> shuffled = join({repeat(-30000, 10), repeat(200, 30), repeat(30000, 10)});
  std::swap(shuffled[0], shuffled[45]);
  std::swap(shuffled[3], shuffled[20]);
  const std::vector<Case> cases = {
      {"outliers at both ends are dropped", join({repeat(0, 10), repeat(200, 30), repeat(5000, 10)}), 200,
       6000, true},
      {"one sample short of 200 mA", join({repeat(199, 29), {229}, repeat(1, 10), repeat(999, 10)}), 200,
       6000, true},
      {"200 mA between outliers", join({repeat(200, 30), repeat(150, 10), repeat(260, 10)}), 200, 6000, true},
      {"199 mA", join({repeat(100, 10), repeat(199, 30), repeat(900, 10)}), 199, 5970, false},
      {"a mean just under 200 truncates to 199",
       join({repeat(200, 29), {199}, repeat(0, 10), repeat(999, 10)}), 199, 5999, false},
      {"199.0 between outliers", join({repeat(200, 29), {170}, repeat(150, 10), repeat(260, 10)}), 199, 5970,
       false},
      {"order does not matter", shuffled, 200, 6000, true},
      {"a ramp keeps its middle", ramp, 204, 6135, true},
      {"negative currents truncate toward zero", join({repeat(-1, 29), {-2}, repeat(-9, 10), repeat(9, 10)}),
       -1, -31, false},
      {"text that is no number counts 0", repeat(atoi("discharging"), kChargeSamples), 0, 0, false},
      // Sums that do not fit 32 bits neither wrap nor pass.
      {"30 samples of -1000000000", repeat(-1000000000, kChargeSamples), -1000000000, -30000000000LL, false},
      {"30 samples of INT_MAX", repeat(INT_MAX, kChargeSamples), INT_MAX, 30LL * INT_MAX, true},
      {"30 samples of INT_MIN", repeat(INT_MIN, kChargeSamples), INT_MIN, 30LL * INT_MIN, false},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(c.samples.size(), static_cast<size_t>(kChargeSamples)) << c.what;
    std::vector<int> s = c.samples;
    long long sum = -1;
    int mean = charge_trimmed_mean(s.data(), &sum);
    EXPECT_EQ(sum, c.sum) << c.what;
    EXPECT_EQ(mean, c.mean) << c.what;
    EXPECT_EQ(charge_current_passes(mean), c.passes) << c.what;
  }
}

TEST(ChargerReadings, CurrentsBeyondOneHundredAmpsAreFailedReads) {
  struct Case {
    const char* text;
    long long ma;
    bool plausible;
  };
  const Case cases[] = {
      {"450\n", 450, true},
      {"-41", -41, true},
      {"  +200mA", 200, true},
      {"discharging", 0, true},  // no number: 0, as atoi gives
      {"", 0, true},
      {"100000", 100000, true},
      {"-100000", -100000, true},
      {"100001", 100001, false},
      {"-1000000000", -1000000000, false},
      {"2000000000", 2000000000, false},
      {"99999999999999999999", LLONG_MAX, false},  // would overflow atoi
  };
  for (const Case& c : cases) {
    long long ma = -7;
    EXPECT_EQ(charge_parse_ma(c.text, &ma), c.plausible) << c.text;
    EXPECT_EQ(ma, c.ma) << c.text;
  }
}

TEST(ChargerReadings, ExternalChargerIcJudgementTakesNoWrappedDifference) {
  struct Case {
    long long c, d, e;
    bool passes;
  };
  const Case cases[] = {
      {-100, -450, -100, true},   // both rises above 300 mA
      {-100, -400, -100, false},  // a rise of exactly 300 mA is not enough
      {-100, -450, -120, true},
      {-100, -150, -39, true},  // e above -40 mA
      {-100, -150, -40, false},
      // Readings no battery carries: 32-bit differences of these wrap to
      // 294967296, and e = 2000000000 is "above -40 mA".
      {-2000000000, 2000000000, -2000000000, false},
      {-41, -2000000000, 2000000000, false},
      {-41, -100001, -41, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ext_charge_ic_passes(c.c, c.d, c.e), c.passes) << c.c << " " << c.d << " " << c.e;
  }
}

// ---- sizes ----

TEST(StorageSize, AWholeNumberOfSectorsAboveZeroToTheUnitsShown) {
  struct Case {
    const char* text;
    const char* mb;  // "%ld MB"; nullptr: no size could be read
    const char* gb;  // "%4.2f GB"
  };
  const Case cases[] = {
      {"15523840\n", "7580 MB", "7.40 GB"},
      {"15269888\n", "7456 MB", "7.28 GB"},
      {"30535680", "14910 MB", "14.56 GB"},
      {"0xECE000", "7580 MB", "7.40 GB"},   // hexadecimal
      {"073160000", "7580 MB", "7.40 GB"},  // octal
      {" 15523840 \n", "7580 MB", "7.40 GB"},
      {"2047", "0 MB", "0.00 GB"},  // a mebibyte not reached, but a size
      {"1", "0 MB", "0.00 GB"},
      {"0", nullptr, nullptr},
      {"0\n", nullptr, nullptr},
      {"-1", nullptr, nullptr},  // strtoul alone reads the largest count
      {" -15523840", nullptr, nullptr},
      {"garbage", nullptr, nullptr},
      {"12abc", nullptr, nullptr},
      {"0x", nullptr, nullptr},
      {"08", nullptr, nullptr},  // no octal digit
      {"", nullptr, nullptr},
      {"\n", nullptr, nullptr},
      {"99999999999999999999999", nullptr, nullptr},  // beyond unsigned long
  };
  for (const Case& c : cases) {
    unsigned long sectors = 12345;
    const bool read = sectors_from_text(c.text, &sectors);
    EXPECT_EQ(read, c.mb != nullptr) << '"' << c.text << '"';
    if (!read) {
      EXPECT_EQ(sectors, 12345u) << c.text;
      EXPECT_TRUE(errno == EINVAL || errno == ERANGE) << c.text;
      continue;
    }
    char mb[64], gb[64];
    snprintf(mb, sizeof mb, "%ld MB", sectors_to_mb(sectors));
    snprintf(gb, sizeof gb, "%4.2f GB", static_cast<double>(sectors_to_gb(sectors)));
    EXPECT_STREQ(mb, c.mb) << c.text;
    EXPECT_STREQ(gb, c.gb) << c.text;
  }
}

// ---- RTC ----

TEST(RtcPace, MoreThanTwoAndLessThanThreeSeconds) {
  struct Case {
    timeval start, end;
    int elapsed;
    bool ok;
  };
  const Case cases[] = {
      {{36000, 300000}, {36003, 0}, 2700000, true},  // started at 10:00:00.300
      {{100, 0}, {102, 0}, 2000000, false},          // exactly two seconds
      {{100, 0}, {102, 1}, 2000001, true},
      {{100, 0}, {102, 999998}, 2999998, true},
      {{100, 0}, {102, 999999}, 2999999, false},
      {{100, 0}, {103, 0}, 3000000, false},       // started on a second boundary
      {{100, 500000}, {99, 0}, -1500000, false},  // the clock was set back
  };
  for (const Case& c : cases) {
    int elapsed = rtc_elapsed_us(c.start, c.end);
    EXPECT_EQ(elapsed, c.elapsed);
    EXPECT_EQ(rtc_pace_ok(elapsed), c.ok) << elapsed;
  }
  // A jump of the clock wraps as a 32-bit count does.
  EXPECT_FALSE(rtc_pace_ok(rtc_elapsed_us({0, 0}, {4296, 967296 + 2500000})));
}

TEST(RtcPace, TimeLineHasATwelveHourHour) {
  setenv("TZ", "UTC0", 1);
  tzset();
  char date[64], clock[64];
  rtc_format(1797865445, date, sizeof date, clock, sizeof clock);  // 2026-12-21 15:04:05 UTC
  EXPECT_STREQ(date, "Data:2026/12/21");
  EXPECT_STREQ(clock, "Time:03:04:05");
  rtc_format(1797811200, date, sizeof date, clock, sizeof clock);  // midnight
  EXPECT_STREQ(clock, "Time:12:00:00");
}

// ---- the virtual phone's clock ----

TEST(SimClock, TheRtcRunsAtItsRateAgainstTheTimer) {
  sim::ClockState s;
  s.timer_base_us = s.rtc_base_us = 36000300000;  // 10:00:00.300
  s.host_ref_ns = 1000000000;
  s.rate = 0.5;
  int64_t timer, rtc;
  sim::clock_readings(s, s.host_ref_ns + 3000000000LL, &timer, &rtc);
  EXPECT_EQ(timer, 36003300000);
  EXPECT_EQ(rtc, 36001800000);
  s.held = true;  // a held clock stands at its bases
  sim::clock_readings(s, s.host_ref_ns + 3000000000LL, &timer, &rtc);
  EXPECT_EQ(timer, 36000300000);
  EXPECT_EQ(rtc, 36000300000);
}

// ---- the program's code on the virtual phone ----

class OnPhone : public InProcessPhoneTest {
 protected:
  bool is_link(const char* path) {
    struct stat st;
    return lstat(phone_.tree_path(path).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  }
};

TEST_F(OnPhone, RepeatedLinesAreLoggedOnceAndSummedUpOncePerInterval) {
  std::vector<std::string> texts;
  auto lines_since = [&](size_t from) {
    std::vector<std::string> got;
    for (const sim::LogLine& l : phone_.log().since(from)) {
      if (l.tag == "FACTORY") got.push_back(l.text);
    }
    return got;
  };
  ft::RepeatedLog log(100);
  size_t from = phone_.log().size();
  for (int i = 0; i < 5; i++) log.print(ANDROID_LOG_DEBUG, "poll", "usbin=%d\n", 0);
  EXPECT_EQ(lines_since(from), (std::vector<std::string>{"poll: usbin=0"}));
  usleep(120 * 1000);
  log.print(ANDROID_LOG_DEBUG, "poll", "usbin=%d\n", 0);  // the interval is over: a summary
  log.print(ANDROID_LOG_DEBUG, "poll", "usbin=%d\n", 0);
  log.print(ANDROID_LOG_DEBUG, "poll", "usbin=%d\n", 1);  // a change: the pending repeat, then the line
  log.print(ANDROID_LOG_ERROR, "poll", "usbin=%d\n", 1);  // another priority is another line
  log.print(ANDROID_LOG_ERROR, "poll", "usbin=%d\n", 1);
  log.reset();
  log.print(ANDROID_LOG_ERROR, "poll", "usbin=%d\n", 1);  // forgotten: shown again
  log.flush();                                            // nothing pending
  EXPECT_EQ(lines_since(from),
            (std::vector<std::string>{"poll: usbin=0", "poll: usbin=0 [5 more times]",
                                      "poll: usbin=0 [1 more times]", "poll: usbin=1", "poll: usbin=1",
                                      "poll: usbin=1 [1 more times]", "poll: usbin=1"}));
  const std::vector<sim::LogLine> all = phone_.log().since(from);
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.back().priority, ANDROID_LOG_ERROR);

  // A caller that words its own lines gets the steps and the run's length.
  ft::RepeatedLog tries(100);
  EXPECT_EQ(tries.step("open = -1"), ft::RepeatedLog::Step::kShow);
  EXPECT_EQ(tries.step("open = -1"), ft::RepeatedLog::Step::kQuiet);
  usleep(120 * 1000);
  EXPECT_EQ(tries.step("open = -1"), ft::RepeatedLog::Step::kSum);
  EXPECT_EQ(tries.run_length(), 3);
  EXPECT_EQ(tries.step("open = -1"), ft::RepeatedLog::Step::kQuiet);
}

TEST_F(OnPhone, BatteryCountsAsPresentOnlyWhenItsHealthBeginsWithGood) {
  const char* health = "/sys/class/power_supply/battery/health";
  struct Case {
    const char* text;  // nullptr: no health file
    int online;
  };
  const Case cases[] = {
      {"Good\n", 1}, {"Good", 1},  {"Goodness", 1}, {"Cold\n", 0},
      {"good\n", 0}, {" Good", 0}, {"", 0},         {nullptr, 0},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(c.text != nullptr ? phone_.write_file(health, c.text) : phone_.remove(health));
    EXPECT_EQ(battery_online(), c.online) << (c.text != nullptr ? c.text : "(none)");
  }
}

TEST_F(OnPhone, PowerSupplyReadersGiveZeroForWhatCannotBeRead) {
  ASSERT_TRUE(phone_.write_file("/sys/class/power_supply/battery/real_time_voltage", "4149\n"));
  EXPECT_FLOAT_EQ(charge_get_batvol(), 4.149f);
  ASSERT_TRUE(phone_.write_file("/sys/class/power_supply/zelvfgu/fgu_current", "-41\n"));
  EXPECT_EQ(battery_current(), -41);
  ASSERT_TRUE(phone_.write_file("/sys/class/power_supply/usb/online", "garbage"));
  EXPECT_EQ(charge_get_usbin(), 0);
  ASSERT_TRUE(phone_.remove("/sys/class/power_supply"));
  EXPECT_EQ(charge_get_batvol(), 0.0f);
  EXPECT_EQ(charge_get_chrvol(), 0.0f);
  EXPECT_EQ(battery_current(), 0);  // which passes the fuel gauge's -40 mA check
  EXPECT_EQ(charge_get_usbin(), 0);
  EXPECT_EQ(charge_get_acin(), 0);
  char text[32] = "stale";
  charge_get_chrcur(text, sizeof text);
  EXPECT_STREQ(text, "");
  EXPECT_EQ(enable_charge(), 0);
  EXPECT_EQ(disable_charge(), 0);
}

TEST_F(OnPhone, BackgroundCardCheckMountsThroughTheShellAndFindsTheCard) {
  EXPECT_EQ(test_sdcard_pretest(kWholePhone), RESULT_PASS);
  EXPECT_TRUE(is_link("/sdcard"));
  EXPECT_EQ(phone_.wait_notice("system mount -t vfat /dev/block/mmcblk1p1  /sdcard", 0, 2000) >= 0, true);
  // A second mount of the same point is refused, as the kernel does.
  EXPECT_NE(ft::platform().mount("/dev/block/mmcblk1p1", "/sdcard", "vfat", 0, nullptr), 0);
  EXPECT_EQ(errno, EBUSY);
  run("sdcard remove");
  EXPECT_EQ(test_sdcard_pretest(kWholePhone), RESULT_FAIL);
}

TEST_F(OnPhone, ReadWriteCheckLandsOnTheMountedCardUnlessItIsProtected) {
  ASSERT_EQ(
      ft::platform().mount("/dev/block/platform/sdio_sd/mmcblk1p1", "/storage/sdcard0", "vfat", 0, nullptr),
      0);
  EXPECT_EQ(sdcard_rw(), 0);
  std::string content;
  ASSERT_TRUE(phone_.read_file("/.sim/sdcard/test.txt", &content));
  ASSERT_EQ(content.size(), 512u);
  for (size_t i = 0; i < content.size(); i++) ASSERT_EQ(static_cast<unsigned char>(content[i]), i % 256) << i;

  run("sdcard protect");
  EXPECT_EQ(sdcard_rw(), -1);  // the existing file does not open for writing either
  run("sdcard unprotect");
  run("env SECONDARY_STORAGE /data/local");  // the first variable set wins
  EXPECT_EQ(sdcard_rw(), 0);
  EXPECT_TRUE(phone_.read_file("/data/local/test.txt", &content));
  run("env-unset SECONDARY_STORAGE");
  run("env-unset EXTERNAL_STORAGE");
  EXPECT_EQ(sdcard_rw(), -1);

  // What the phone does when the program's process has ended.
  sim::storage_unmount_all(phone_.root());
  EXPECT_FALSE(is_link("/storage/sdcard0"));
  struct stat st;
  EXPECT_TRUE(stat(phone_.tree_path("/storage/sdcard0").c_str(), &st) == 0 && S_ISDIR(st.st_mode));
}

TEST_F(OnPhone, MountErrorsAreTheKernels) {
  struct Case {
    const char* source;
    const char* target;
    const char* type;
    int error;
  };
  const Case cases[] = {
      {"/dev/block/mmcblk9p1", "/storage/sdcard0", "vfat", ENOENT},
      {"/dev/graphics/fb0", "/storage/sdcard0", "vfat", ENOTBLK},
      {"/dev/block/mmcblk1p1", "/storage/sdcard0", "ext4", ENODEV},
      {"/dev/block/mmcblk1p1", "/no/such/folder", "vfat", ENOENT},
      {"/dev/block/mmcblk1p1", "/proc/version", "vfat", ENOTDIR},
  };
  for (const Case& c : cases) {
    errno = 0;
    EXPECT_EQ(ft::platform().mount(c.source, c.target, c.type, 0, nullptr), -1)
        << c.source << " " << c.target;
    EXPECT_EQ(errno, c.error) << c.source << " " << c.target;
  }
}

TEST_F(OnPhone, WritesAreCheckedAsASequence) {
  const char* path = "/sys/class/power_supply/battery/stop_charge";
  ASSERT_EQ(ft::write_attr(path, "0", 2), 2);
  ASSERT_EQ(ft::write_attr(path, "1", 2), 2);
  EXPECT_FALSE(holds(std::string("expect-writes ") + path + " \"1|0\" 500"));
  run(std::string("expect-writes ") + path + " \"0|1\" 500");
  ASSERT_EQ(ft::write_attr(path, "0", 2), 2);
  // Only the writes after the last sequence checked count; too few time out.
  EXPECT_FALSE(holds(std::string("expect-writes ") + path + " \"0|1\" 200"));
}

TEST_F(OnPhone, SeriesRepeatAValueAndServeRelativePaths) {
  run("attr-series /sys/devices/20200000.usb/otg_status hign*2 low \"a\\*3\"");
  // The program runs in the tree's root, where its relative paths lead.
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(phone_.root().c_str()), 0);
  char buf[16];
  std::vector<std::string> got;
  for (int i = 0; i < 5; i++) {
    ft::read_attr("sys/devices/20200000.usb/otg_status", buf, sizeof buf);
    got.emplace_back(buf);
  }
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_EQ(got, (std::vector<std::string>{"hign", "hign", "low", "a*3", "a*3"}));
  std::string error;
  EXPECT_FALSE(script_.run_line("attr-series /sys/x 1*0", &error));
}

// ---- the workers' pauses ----

TEST(WorkerPause, AStopEndsItAtOnceAndWithoutOneTheWholeTimeIsSlept) {
  using namespace std::chrono;
  std::stop_source never;
  const auto begun = steady_clock::now();
  EXPECT_TRUE(sleep_for(never.get_token(), milliseconds(20)));
  EXPECT_GE(steady_clock::now() - begun, milliseconds(20));

  std::stop_source asked;
  asked.request_stop();
  EXPECT_FALSE(sleep_for(asked.get_token(), hours(1)));  // nothing is slept

  // A stop that comes while the worker sleeps: with a plain sleep the join
  // below would wait out the hour (and the test its time limit).
  std::atomic<bool> sleeping{false};
  std::atomic<int> slept{-1};
  std::jthread worker([&](std::stop_token stop) {
    sleeping = true;
    slept = sleep_for(stop, hours(1)) ? 1 : 0;
  });
  while (!sleeping) std::this_thread::yield();
  worker.request_stop();
  worker.join();
  EXPECT_EQ(slept.load(), 0);
}

}  // namespace
