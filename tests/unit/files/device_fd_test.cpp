// The owner of a device descriptor closes it through the platform layer, so
// that the backend that handed it out sees every close.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"

namespace {

// Hands out descriptors of /dev/null as its devices and records the closes
// that reach it.
class RecordingPlatform : public ft::Platform {
 public:
  int open(const char*, int flags) override { return ::open("/dev/null", flags | O_CLOEXEC); }
  int close(int fd) override {
    closed.push_back(fd);
    return ft::Platform::close(fd);
  }
  std::vector<int> closed;
};

class DeviceFdTest : public ::testing::Test {
 protected:
  void SetUp() override { ft::set_platform(&platform_); }
  void TearDown() override { ft::set_platform(nullptr); }
  RecordingPlatform platform_;
};

TEST_F(DeviceFdTest, EveryWayOfLettingGoClosesThroughThePlatform) {
  int a = -1, b = -1, c = -1;
  {
    ft::DeviceFd first(ft::dev_open("/dev/fm", O_RDWR));
    a = first.get();
    ASSERT_TRUE(first.valid());
    ft::DeviceFd second(ft::dev_open("/dev/fm", O_RDWR));
    b = second.get();
    first = std::move(second);  // a closed, b moves over
    EXPECT_EQ(platform_.closed, std::vector<int>{a});
    EXPECT_FALSE(second.valid());
    c = ft::dev_open("/dev/fm", O_RDWR);
    errno = EAGAIN;
    first.reset(c);  // b closed, errno kept for the caller's log line
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_EQ(platform_.closed, (std::vector<int>{a, b}));
  }  // c closed at the end of its owner
  EXPECT_EQ(platform_.closed, (std::vector<int>{a, b, c}));
  EXPECT_EQ(fcntl(c, F_GETFD), -1) << "closed, not only reported";
}

TEST_F(DeviceFdTest, ReleasedOrInvalidDescriptorsAreNotClosed) {
  int fd = -1;
  {
    ft::DeviceFd none;
    ft::DeviceFd failed(-1);
    ft::DeviceFd kept(ft::dev_open("/dev/fm", O_RDWR));
    fd = kept.release();
    EXPECT_FALSE(kept.valid());
  }
  EXPECT_TRUE(platform_.closed.empty());
  EXPECT_EQ(ft::dev_close(fd), 0);
}

}  // namespace
