#include "core/results.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "config/config.h"
#include "platform/log.h"
#include "platform/paths.h"

ResultImage pcba_image;
ResultImage phone_image;
uint8_t pcba_phone = PCBA_PHONE_WHOLE;

namespace {

// Held while an image is read from or written to its file.
std::mutex g_result_lock;

enum { kReplaced = 0, kCreateFailed = -1, kWriteFailed = -2 };

// Writes the 256 bytes of image to the mapped path real so that the file is,
// at any moment and after a crash or power cut, either the old or the new
// image: the new bytes go to a temporary file in the same folder, reach
// storage, and then replace the file in one rename. owner (the old file's
// status, or nullptr for a new file of mode 0777) gives mode and owner.
// Returns kReplaced, kCreateFailed, or kWriteFailed with *written the bytes
// that were written; errno tells why.
int replace_image_file(const std::string& real, const ResultImage& image, const struct stat* owner,
                       int* written) {
  *written = 0;
  std::string tmp = real + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0777);
  if (fd < 0) return kCreateFailed;
  if (owner != nullptr) {
    (void)fchmod(fd, owner->st_mode & 07777);
    if (geteuid() == 0) (void)!fchown(fd, owner->st_uid, owner->st_gid);
  }
  const char* p = reinterpret_cast<const char*>(&image);
  size_t done = 0;
  errno = 0;
  while (done < sizeof image) {
    ssize_t n = ::write(fd, p + done, sizeof image - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  *written = static_cast<int>(done);
  bool ok = done == sizeof image && fsync(fd) == 0;
  int saved = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (ok && ::rename(tmp.c_str(), real.c_str()) != 0) {
    ok = false;
    saved = errno;
  }
  if (!ok) {
    ::unlink(tmp.c_str());
    errno = saved != 0 ? saved : EIO;
    return kWriteFailed;
  }
  // The rename reaches storage with the folder's own entry.
  size_t slash = real.find_last_of('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : real.substr(0, slash);
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    (void)fsync(dfd);
    ::close(dfd);
  }
  return kReplaced;
}

// Reads up to 256 bytes of fd into image; bytes the file lacks stay as they
// were (zero at start-up). Returns the count read, or -1.
int read_image(int fd, ResultImage* image) {
  unsigned char buf[kResultImageSize];
  size_t done = 0;
  while (done < sizeof buf) {
    ssize_t n = ::read(fd, buf + done, sizeof buf - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  memcpy(image, buf, done);
  return static_cast<int>(done);
}

void initial_image(ResultImage* image, uint8_t kind) {
  for (int i = 0; i < kResultSlots; i++) {
    image->slot[i].kind = kind;
    image->slot[i].id = static_cast<uint8_t>(i);
    image->slot[i].counted = static_cast<uint8_t>(case_supported(i));
    image->slot[i].result = RESULT_NOT_TESTED;
  }
}

}  // namespace

// ---------------------------------------------------------------- results

ResultSlot* result_slot(int id) {
  if (id < 0 || id >= kResultSlots) return nullptr;
  ResultImage& image = pcba_phone == PCBA_PHONE_PCBA ? pcba_image : phone_image;
  return &image.slot[id];
}

void save_result(int id, int verdict) {
  if (verdict != RESULT_PASS && verdict != RESULT_FAIL) return;
  ResultSlot* slot = result_slot(id);
  if (slot == nullptr) return;
  slot->result = static_cast<uint8_t>(verdict);
  // The two spot checks are recorded for the board as well.
  if (id == TEST_OTG || id == TEST_TEL) pcba_image.slot[id].result = static_cast<uint8_t>(verdict);
}

int case_supported(int id) {
  if (id < 0 || id >= kResultSlots) return 0;
  return config_case_flag(id);
}

bool slot_counted(const ResultSlot& slot) {
  if (slot.counted != 1) return false;
  const TestEntry* e = test_entry(slot.id);
  return e == nullptr || e->counts;
}

void update_overall_verdict(ResultImage* image) {
  uint8_t& overall = image->slot[kOverallSlot].result;
  int counted = 0, passed = 0;
  for (int i = 0; i < kOverallSlot; i++) {
    const ResultSlot& s = image->slot[i];
    if (!slot_counted(s)) continue;
    counted++;
    if (s.result == RESULT_FAIL) {
      overall = RESULT_FAIL;
      return;
    }
    if (s.result == RESULT_PASS) passed++;
  }
  if (passed == counted) overall = RESULT_PASS;
}

const char* result_word(int result) {
  switch (result) {
    case 1: return "成功";
    case 2: return "失败";
    case 3: return "不支持";
    default: return "未测";
  }
}

int test_result_mkdir(void) {
  if (ft::chmod_path("/productinfo", 0777) != 0) {
    LOGE("mmitest chmod /productinfo failed." ERRNO_FMT "\n", ERRNO_ARGS);
    return 0;
  }
  // A new file is written in full to a temporary file and then put in place,
  // so that a crash never leaves a short result file behind.
  ResultImage image;
  if (ft::access_path(kPcbaResultFile, F_OK) != 0) {
    initial_image(&image, 1);
    image.slot[TEST_LCD].counted = 0;  // the LCD test never counts for the board
    int len;
    int rc = replace_image_file(ft::map_path(kPcbaResultFile), image, nullptr, &len);
    if (rc == kCreateFailed) {
      LOGE("mmitest,create %s failed." ERRNO_FMT "\n", kPcbaResultFile, ERRNO_ARGS);
      return 0;
    }
    if (rc == kWriteFailed) {
      LOGE("mmitest %s write_len = %d." ERRNO_FMT "\n", kPcbaResultFile, len, ERRNO_ARGS);
      return 0;
    }
  }
  if (ft::access_path(kPhoneResultFile, F_OK) != 0) {
    initial_image(&image, 0);
    int len;
    int rc = replace_image_file(ft::map_path(kPhoneResultFile), image, nullptr, &len);
    if (rc == kCreateFailed) {
      LOGE("mmitest create %s failed." ERRNO_FMT "\n", kPhoneResultFile, ERRNO_ARGS);
    } else if (rc == kWriteFailed) {
      LOGE("mmitest write %s failed! write_len = %d." ERRNO_FMT "\n", kPhoneResultFile, len,
           ERRNO_ARGS);
    }
  }
  return 0;
}

void read_bin(void) {
  int wfd = ft::open_path(kPhoneResultFile, O_RDWR | O_CLOEXEC);
  if (wfd < 0) {
    LOGE("mmitest open %s failed" ERRNO_FMT "\n", kPhoneResultFile, ERRNO_ARGS);
    return;
  }
  int pfd = -1;
  {
    std::lock_guard<std::mutex> lock(g_result_lock);
    int len = read_image(wfd, &phone_image);
    if (len < 0) {
      LOGE("read %s failed,len = %d" ERRNO_FMT "\n", kPhoneResultFile, len, ERRNO_ARGS);
    } else {
      if (len < kResultImageSize)
        LOGE("mmitest %s holds %d bytes, the rest of its image stays zero\n", kPhoneResultFile, len);
      pfd = ft::open_path(kPcbaResultFile, O_RDWR | O_CLOEXEC);
      if (pfd < 0) {
        LOGE("mmitest open %s failed." ERRNO_FMT "\n", kPcbaResultFile, ERRNO_ARGS);
      } else {
        len = read_image(pfd, &pcba_image);
        if (len < 0) {
          LOGE("read %s failed, len = %d" ERRNO_FMT "\n", kPcbaResultFile, len, ERRNO_ARGS);
        } else if (len < kResultImageSize) {
          LOGE("mmitest %s holds %d bytes, the rest of its image stays zero\n", kPcbaResultFile, len);
        }
      }
    }
  }
  if (pfd >= 0) close(pfd);
  close(wfd);
}

void write_bin(const char* path) {
  ResultImage* image = nullptr;
  if (path != nullptr && strcmp(path, kPcbaResultFile) == 0) {
    image = &pcba_image;
  } else if (path != nullptr && strcmp(path, kPhoneResultFile) == 0) {
    image = &phone_image;
  } else {
    LOGE("mmitest %s is not a result file\n", path ? path : "(null)");
    return;
  }
  int fd = ft::open_path(path, O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    LOGE("mmitest open %s failed." ERRNO_FMT "\n", path, ERRNO_ARGS);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(g_result_lock);
    update_overall_verdict(image);
    // The file is replaced as a whole rather than overwritten in place: a
    // crash, kill or power cut leaves either the old or the new 256 bytes.
    struct stat st;
    bool have_owner = fstat(fd, &st) == 0;
    int len;
    int rc = replace_image_file(ft::map_path(path), *image, have_owner ? &st : nullptr, &len);
    if (rc != kReplaced) {
      if (rc == kCreateFailed) len = -1;
      LOGE("write %s failed,len = %d" ERRNO_FMT "\n", path, len, ERRNO_ARGS);
    } else {
      sync();
      LOGD("%s pcba_phone = %d,len = %d\n", path, pcba_phone, len);
    }
  }
  close(fd);
}
