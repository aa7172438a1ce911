// The headset switch as the FM test reads it, then the FM receiver's replies:
// the open, each request's result and the values the driver writes back
// (station found, raw strength), and the close, all taken from the input.
//
// Input: byte 0 gives the switch file's length (up to 15 bytes, which
// follow); the rest is read by the driver as it answers, a byte a decision
// and the values it writes, little-endian (zeros once the input is used up).
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz_support.h"
#include "items/sensors_media/audio_test.h"
#include "items/sensors_media/fm_test.h"
#include "platform/platform.h"

namespace {

constexpr int kErrnos[] = {EIO, EBADF, EINVAL, ETIMEDOUT, ENODEV, EAGAIN, EINTR, EFAULT};

// The driver: answers from the input.
class Driver : public ft::Platform {
 public:
  void load(const uint8_t* data, size_t size) {
    data_ = data;
    size_ = size;
    open_fds_ = 0;
    found_ = -1;
    raw_ = 0;
    rssi_read_ = false;
    close_failed_ = false;
  }

  int open(const char* path, int flags) override {
    if (strcmp(path, kFmDevice) != 0) return ft::Platform::open(path, flags);
    if (refuse()) return -1;
    int fd = memfd_create("fm", MFD_CLOEXEC);
    if (fd >= 0) open_fds_++;
    return fd;
  }

  int close(int fd) override {
    if (fd < 0) {
      errno = EBADF;
      return -1;
    }
    ::close(fd);
    open_fds_--;
    if (refuse()) {
      close_failed_ = true;
      return -1;
    }
    return 0;
  }

  int ioctl(int fd, unsigned long request, void* arg) override {
    if (fd < 0) {
      errno = EBADF;
      return -1;
    }
    auto* rec = static_cast<uint8_t*>(arg);
    if (refuse()) return -1;
    if (request == kFmSeek) {
      uint16_t f = static_cast<uint16_t>(take(2));
      memcpy(rec + 6, &f, sizeof f);
      found_ = f;
    } else if (request == kFmGetRssi) {
      int32_t r = static_cast<int32_t>(take(4));
      memcpy(rec, &r, sizeof r);
      raw_ = r;
      rssi_read_ = true;
    }
    // Some drivers answer a success with a positive value.
    return static_cast<int>(take(1) & 1);
  }

  int open_fds() const { return open_fds_; }
  int found() const { return found_; }
  int raw() const { return rssi_read_ ? raw_ : 0; }
  bool close_failed() const { return close_failed_; }

 private:
  uint32_t take(size_t n) {
    uint32_t v = 0;
    for (size_t i = 0; i < n; i++) {
      uint32_t b = size_ > 0 ? *data_ : 0;
      if (size_ > 0) {
        data_++;
        size_--;
      }
      v |= b << (8 * i);
    }
    return v;
  }
  // One decision: refused (errno from the table) when its byte's low bit is set.
  bool refuse() {
    uint32_t b = take(1);
    if ((b & 1) == 0) return false;
    errno = kErrnos[(b >> 1) % (sizeof kErrnos / sizeof kErrnos[0])];
    return true;
  }

  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  int open_fds_ = 0;
  int found_ = -1;
  int32_t raw_ = 0;
  bool rssi_read_ = false;
  bool close_failed_ = false;
};

const fuzz::MemTree& tree() {
  static const fuzz::MemTree t({"/sys/class/switch/h2w"});
  return t;
}

Driver& driver() {
  static Driver* d = [] {
    auto* p = new Driver;
    ft::set_platform(p);
    return p;
  }();
  return *d;
}

void check_switch(const uint8_t* text, size_t n) {
  tree().put(kHeadsetSwitch, text, n);
  if (fm_check_headset(1, nullptr) != 0) abort();
  if (fm_check_headset(1, nullptr) != -1) abort();  // already open
  char buf[8] = {};
  memcpy(buf, text, n < 7 ? n : 7);
  int state = -12345;
  if (fm_check_headset(2, &state) != 0 || state != atoi(buf)) abort();
  if (fm_check_headset(9, nullptr) != 0) abort();  // unknown command: logged
  if (fm_check_headset(0, nullptr) != 0 || fm_check_headset(0, nullptr) != -1) abort();
  if (fm_check_headset(2, &state) != -1) abort();  // closed: no read
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Driver& d = driver();
  size_t n = size > 0 ? data[0] % 16 : 0;
  if (n > size - (size > 0 ? 1 : 0)) n = size > 0 ? size - 1 : 0;
  check_switch(size > 0 ? data + 1 : data, n);
  size_t used = size > 0 ? 1 + n : 0;
  d.load(data + used, size - used);

  int freq = -1, raw = -1;
  int got = fm_tune_in(&freq, &raw);
  if (got == FM_NO_RECEIVER) {
    if (d.open_fds() != 0) abort();  // closed again after a refused power-up
    return 0;
  }
  if (got == FM_NO_STATION) {
    if (d.open_fds() != 1) abort();
  } else {
    if (got != FM_TUNED || freq != d.found() || raw != d.raw()) abort();
    int dbm = fm_rssi_dbm(raw);
    if (dbm != -(raw / 10)) abort();
    if (fm_strength_passes(dbm) != (dbm >= -105 && dbm <= -1)) abort();
    char line[32];
    memset(line, 'x', sizeof line);
    fm_frequency_line(line, sizeof line, freq);
    if (memchr(line, '\0', sizeof line) == nullptr) abort();
    if (freq >= 0 && freq <= 0xffff && strstr(line, "MHz") == nullptr) abort();
  }
  int off = fm_switch_off();
  if (d.open_fds() != 0 || (off < 0) != d.close_failed()) abort();
  return 0;
}
