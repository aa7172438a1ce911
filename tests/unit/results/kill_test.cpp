// A kill at any moment of write_bin leaves each result file 256 bytes long
// and equal to either the image before or the image after the write.
#include <android/log.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <random>
#include <utility>

#include "results_fixture.h"

namespace {

void silent_logger(const __android_logger_data*, const char*) {}

// Two images that differ in every result byte; write_bin computes their
// overall verdicts itself.
void fill(ResultImage* image, uint8_t kind, int variant) {
  for (int i = 0; i < kResultSlots; i++) {
    image->slot[i].kind = kind;
    image->slot[i].id = static_cast<uint8_t>(i);
    image->slot[i].counted = 1;
    image->slot[i].result = static_cast<uint8_t>(variant == 0 ? RESULT_PASS : RESULT_FAIL);
  }
}

std::string expected_bytes(uint8_t kind, int variant) {
  ResultImage image;
  fill(&image, kind, variant);
  update_overall_verdict(&image);
  return std::string(reinterpret_cast<const char*>(&image), sizeof image);
}

[[noreturn]] void writer_loop() {
  __android_log_set_logger(silent_logger);
  for (int n = 0;; n++) {
    fill(&results::pcba_image, 1, n % 2);
    fill(&results::phone_image, 0, n % 2);
    write_bin(kPcbaResultFile, store_kind);
    write_bin(kPhoneResultFile, store_kind);
  }
}

TEST_F(ResultsTest, KillDuringWriteBinLeavesOldOrNewImage) {
  all_tests_present();
  ASSERT_EQ(test_result_mkdir(), 0);
  read_bin();  // an image is written only after it was loaded
  const std::string initial_pcba = read(kPcbaResultFile), initial_phone = read(kPhoneResultFile);
  using Images = std::array<std::string, 3>;  // before the first write, and the two written
  const Images pcba_images = {initial_pcba, expected_bytes(1, 0), expected_bytes(1, 1)};
  const Images phone_images = {initial_phone, expected_bytes(0, 0), expected_bytes(0, 1)};

  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> delay_us(0, 4000);
  int rewritten = 0;
  constexpr int kRuns = 200;
  for (int run = 0; run < kRuns; run++) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) writer_loop();
    usleep(static_cast<useconds_t>(delay_us(rng)));
    kill(pid, SIGKILL);
    int status;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status));

    const std::pair<const char*, const Images*> files[] = {{kPcbaResultFile, &pcba_images},
                                                           {kPhoneResultFile, &phone_images}};
    for (const auto& [path, images] : files) {
      std::string now = read(path);
      ASSERT_EQ(now.size(), 256u) << path << " after kill " << run;
      bool known = false;
      for (const auto& img : *images) known = known || now == img;
      ASSERT_TRUE(known) << path << " mixes images after kill " << run;
      if (now != (*images)[0]) rewritten++;
    }
  }
  // The kills did land while files were being rewritten.
  EXPECT_GT(rewritten, kRuns / 4);
}

}  // namespace
