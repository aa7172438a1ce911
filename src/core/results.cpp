#include "core/results.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "config/config.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/paths.h"

ResultImage results::pcba_image;
ResultImage results::phone_image;
uint8_t results::pcba_phone = PCBA_PHONE_WHOLE;

namespace {

// Held while an image is read from or written to its file.
std::mutex g_result_lock;

// Reads up to 256 bytes of fd into image; bytes the file lacks stay as they
// were (zero at start-up). Returns the count read, or -1.
int read_image(int fd, ResultImage* image) {
  unsigned char buf[kResultImageSize];
  ssize_t n = ft::read_all(fd, buf, sizeof buf);
  if (n > 0) memcpy(image, buf, static_cast<size_t>(n));
  return static_cast<int>(n);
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

ResultImage& results::active_image() {
  return pcba_phone == PCBA_PHONE_PCBA ? pcba_image : phone_image;
}

ResultSlot* result_slot(int id) {
  if (id < 0 || id >= kResultSlots) return nullptr;
  return &results::active_image().slot[id];
}

void save_result(int id, int verdict) {
  if (verdict != RESULT_PASS && verdict != RESULT_FAIL) return;
  ResultSlot* slot = result_slot(id);
  if (slot == nullptr) return;
  slot->result = static_cast<uint8_t>(verdict);
  // The two spot checks are recorded for the board as well.
  if (id == TEST_OTG || id == TEST_TEL) results::pcba_image.slot[id].result = static_cast<uint8_t>(verdict);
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
    ft::ReplaceStatus st;
    if (ft::replace_file(kPcbaResultFile, &image, sizeof image, ft::ReplaceOptions{0777}, &st) != 0) {
      if (!st.created) {
        LOGE("mmitest,create %s failed." ERRNO_FMT "\n", kPcbaResultFile, ERRNO_ARGS);
      } else {
        LOGE("mmitest %s write_len = %d." ERRNO_FMT "\n", kPcbaResultFile, static_cast<int>(st.written),
             ERRNO_ARGS);
      }
      return 0;
    }
  }
  if (ft::access_path(kPhoneResultFile, F_OK) != 0) {
    initial_image(&image, 0);
    ft::ReplaceStatus st;
    if (ft::replace_file(kPhoneResultFile, &image, sizeof image, ft::ReplaceOptions{0777}, &st) != 0) {
      if (!st.created) {
        LOGE("mmitest create %s failed." ERRNO_FMT "\n", kPhoneResultFile, ERRNO_ARGS);
      } else {
        LOGE("mmitest write %s failed! write_len = %d." ERRNO_FMT "\n", kPhoneResultFile,
             static_cast<int>(st.written), ERRNO_ARGS);
      }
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
    int len = read_image(wfd, &results::phone_image);
    if (len < 0) {
      LOGE("read %s failed,len = %d" ERRNO_FMT "\n", kPhoneResultFile, len, ERRNO_ARGS);
    } else {
      if (len < kResultImageSize)
        LOGE("mmitest %s holds %d bytes, the rest of its image stays zero\n", kPhoneResultFile, len);
      pfd = ft::open_path(kPcbaResultFile, O_RDWR | O_CLOEXEC);
      if (pfd < 0) {
        LOGE("mmitest open %s failed." ERRNO_FMT "\n", kPcbaResultFile, ERRNO_ARGS);
      } else {
        len = read_image(pfd, &results::pcba_image);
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
    image = &results::pcba_image;
  } else if (path != nullptr && strcmp(path, kPhoneResultFile) == 0) {
    image = &results::phone_image;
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
    ft::ReplaceStatus st;
    int len = sizeof *image;
    if (ft::replace_file(path, image, sizeof *image, ft::ReplaceOptions{0777}, &st) != 0) {
      len = st.created ? static_cast<int>(st.written) : -1;
      LOGE("write %s failed,len = %d" ERRNO_FMT "\n", path, len, ERRNO_ARGS);
    } else {
      sync();
      LOGD("%s pcba_phone = %d,len = %d\n", path, results::pcba_phone, len);
    }
  }
  close(fd);
}
