// The GPS test's satellite rule and the engine's opening, with the virtual
// phone's GPS module in the process.
#include "items/sensors_media/gps_test.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "sim/phone.h"
#include "sim/script.h"

namespace {

// Feeds made-up satellite reports through gps_sv_status_callback and checks the counts left in the
// gps globals and the verdict of gps_catch_star. Those globals outlive a test, so each rule test
// sends its own report before checking. The last test instead opens and closes the engine on a
// virtual phone and judges it by the phone's files, log and record of module calls. A list passed
// here must not be longer than sv_list.
void report(const std::vector<float>& snrs) {
  GpsSvStatus status{};
  status.size = sizeof status;
  status.num_svs = static_cast<int>(snrs.size());
  for (size_t i = 0; i < snrs.size(); i++) status.sv_list[i].snr = snrs[i];
  gps_sv_status_callback(&status);
}

TEST(GpsRule, MoreThanThreeSatellitesOneAbove34) {
  struct Case {
    const char* name;
    std::vector<float> snrs;
    bool passes;
  };
  // Both conditions are needed: three satellites at 40 fail on the count, and 32 at 20.5 fail on
  // strength. The strength is cut to a whole number before comparing, so 34.9 becomes 34 and fails
  // while 35.0 passes.
  const Case cases[] = {
      {"four, one of 35", {20, 30, 35, 10}, true},
      {"three of 40", {40, 40, 40}, false},
      {"34.9 counts as 34", {34.9f, 34.9f, 34.9f, 34.9f}, false},
      {"35.0 is above 34", {10, 10, 10, 35.0f}, true},
      {"none", {}, false},
      {"many weak", std::vector<float>(32, 20.5f), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    report(c.snrs);
    EXPECT_EQ(gps_catch_star(), c.passes);
    EXPECT_EQ(gps::sv_count.load(), static_cast<int>(c.snrs.size()));
  }
}

TEST(GpsRule, CountsFollowTheLatestReport) {
  report({40, 40, 40, 40, 40});
  report({});
  // The second report moved the 5 into sv_prev_count before storing its own 0. Had the null report
  // below been taken as an empty one, this would become 0 too.
  EXPECT_EQ(gps::sv_prev_count.load(), 5);
  EXPECT_EQ(gps::sv_count.load(), 0);
  EXPECT_EQ(gps::sv_bg_count.load(), 0);  // the background check then fails
  gps_sv_status_callback(nullptr);        // a missing report changes nothing
  EXPECT_EQ(gps::sv_prev_count.load(), 5);
}

TEST(GpsRule, ACountBeyondTheEntriesReadsOnlyTheEntries) {
  GpsSvStatus status{};
  status.num_svs = 1000;
  for (auto& sv : status.sv_list) sv.snr = 50;
  gps_sv_status_callback(&status);
  EXPECT_EQ(gps::sv_count.load(), 1000);
  // The reported count is kept as 1000, but the strength count stops at the array's size, as every
  // real entry is 50 and so counts.
  EXPECT_EQ(gps::sv_snr_count.load(), kGpsMaxSvs);
  EXPECT_TRUE(gps_catch_star());
}

// gpsOpen twice without gpsClose: the second call changes nothing.
TEST(GpsOpen, SecondOpenWhileEnabledKeepsTheLogs) {
  sim::Phone phone{sim::Options{}};
  phone.attach_in_process();
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // The working directory belongs to the whole process, so the old one is saved above and restored
  // at the end for later tests.
  ASSERT_EQ(chdir(phone.root().c_str()), 0);  // where the program runs

  phone.write_file("/data/gps/log/old.log", "x");
  ASSERT_EQ(gpsOpen(), 0);
  std::string content;
  EXPECT_FALSE(phone.read_file("/data/gps/log/old.log", &content));
  EXPECT_EQ(gps::gps_enabled.load(), 1);

  // Planted after the first open, which was just seen to delete old.log, so only a second clearing
  // could remove these files.
  phone.write_file("/data/gps/log/new.log", "x");
  phone.write_file("/data/gps_outdirfile.txt", "x");
  // Marks the log's end so that only a message from the second open can match.
  size_t mark = phone.log().size();
  EXPECT_EQ(gpsOpen(), 0);
  EXPECT_GE(phone.log().wait_for("gpsOpen: Gps is already enabled", mark, 0), 0);
  EXPECT_TRUE(phone.read_file("/data/gps/log/new.log", &content));
  EXPECT_TRUE(phone.read_file("/data/gps_outdirfile.txt", &content));

  EXPECT_EQ(gpsClose(), 0);
  EXPECT_EQ(gps::gps_enabled.load(), 0);
  ASSERT_TRUE(phone.read_file("/.sim/gps/calls", &content));
  // A single init and start show that the second open never reached the module.
  EXPECT_EQ(content, "init size=" + std::to_string(sizeof(GpsCallbacks)) +
                         "\nstart\nacquire_wakelock\nstop\nrelease_wakelock\n");
  ASSERT_EQ(chdir(cwd), 0);
  phone.detach_in_process();
}

}  // namespace
