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

namespace {

// Held while an image is read from or written to its file.
std::mutex g_result_lock;

// Whether read_bin loaded each image from its file. An image that was not
// loaded is never written over its file: the file may hold results that
// memory does not.
bool g_pcba_loaded = false;
bool g_phone_loaded = false;
// Whether each image came from a whole 256-byte file. The part completed for
// a short file proves nothing about the tests it lost, so such an image may
// record a failure but never an overall pass.
bool g_pcba_whole = false;
bool g_phone_whole = false;

// The image a new result file gets: the configuration's flags, nothing tested.
void initial_image(ResultImage* image, uint8_t kind) {
  for (int i = 0; i < kResultSlots; i++) {
    image->slot[i].kind = kind;
    image->slot[i].id = static_cast<uint8_t>(i);
    image->slot[i].counted = static_cast<uint8_t>(case_supported(i));
    image->slot[i].result = RESULT_NOT_TESTED;
  }
  if (kind == 1) image->slot[TEST_LCD].counted = 0;  // the LCD test never counts for the board
}

// Per result file: whether the session's results are on disk. False from the
// moment a write (or the file's creation) failed until one succeeds; the menus
// tell the operator while it is false.
struct FileState {
  bool stored = true;
  bool folder_logged = false;  // "is a folder" is logged once a start-up
};
FileState g_pcba_state;
FileState g_phone_state;

FileState& state_of(const char* path) {
  return strcmp(path, kPcbaResultFile) == 0 ? g_pcba_state : g_phone_state;
}

// A folder where a result file belongs: logged once, then only reported.
void folder_in_the_way(const char* fn, const char* path) {
  FileState& s = state_of(path);
  s.stored = false;
  if (s.folder_logged) return;
  s.folder_logged = true;
  LOGE_AS(fn, "mmitest %s is a folder, not a file: the results cannot be stored there\n", path);
}

// Whether a result file has to be made: none there, or a link, FIFO or other
// file that is not a regular one, which is replaced by a file of its own
// rather than trusted, followed or opened.
bool record_missing(const char* path) {
  const ft::EntryKind kind = ft::entry_kind(path);
  switch (kind) {
    case ft::EntryKind::missing:
      return true;
    case ft::EntryKind::regular:
      return false;
    case ft::EntryKind::folder:
      folder_in_the_way("test_result_mkdir", path);
      return false;
    case ft::EntryKind::unreachable:
      LOGE_AS("test_result_mkdir", "mmitest %s is %s, not followed" ERRNO_FMT "\n", path,
              ft::entry_kind_name(path, kind), ERRNO_ARGS);
      state_of(path).stored = false;
      return false;
    case ft::EntryKind::link:
      LOGE_AS("test_result_mkdir",
              "mmitest %s is a symbolic link, not followed: a new file is made in its place\n", path);
      return true;
    case ft::EntryKind::other:
      break;
  }
  LOGE_AS("test_result_mkdir", "mmitest %s is %s, not a regular file: a new file is made in its place\n",
          path, ft::entry_kind_name(path, kind));
  return true;
}

// One image from its file (under the result lock). Returns whether the image
// was loaded; *whole tells whether the file held all of it. A file that is
// missing (or stands there as something that is no regular file, which the
// program never made) loses nothing when it is made anew: the image starts as
// a new file's, and the next write_bin creates the file.
bool load_image(const char* path, ResultImage* image, uint8_t kind, bool* whole) {
  *whole = false;
  ft::EntryKind found;
  ft::UniqueFd fd(ft::open_fixed(path, O_RDWR, 0, "read_bin", &found));
  if (!fd.valid()) {
    if (kind == 1) {
      LOGE_AS("read_bin", "mmitest open %s failed." ERRNO_FMT "\n", path, ERRNO_ARGS);
    } else {
      LOGE_AS("read_bin", "mmitest open %s failed" ERRNO_FMT "\n", path, ERRNO_ARGS);
    }
    if (found == ft::EntryKind::folder) folder_in_the_way("read_bin", path);
    if (found == ft::EntryKind::missing || found == ft::EntryKind::link || found == ft::EntryKind::other) {
      initial_image(image, kind);
      *whole = true;
      LOGE_AS("read_bin", "mmitest %s is not there: it is made at the next write\n", path);
      return true;
    }
    return false;
  }
  return read_result_image(fd.get(), path, image, kind, whole) == 0;
}

}  // namespace

// ---------------------------------------------------------------- results

ResultStore results::store(uint8_t kind) { return ResultStore(kind, phone_image, pcba_image); }

ResultSlot* ResultStore::slot(int id) const {
  if (id < 0 || id >= kResultSlots) return nullptr;
  return &image().slot[id];
}

void ResultStore::save(int id, int verdict) const {
  if (verdict != RESULT_PASS && verdict != RESULT_FAIL) return;
  ResultSlot* s = slot(id);
  if (s == nullptr) return;
  s->result = static_cast<uint8_t>(verdict);
  // The spot checks are recorded for the board as well.
  const TestEntry* e = test_entry(id);
  if (e != nullptr && (e->lists & IN_SPOT_CHECK) != 0) pcba_->slot[id].result = static_cast<uint8_t>(verdict);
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
  // An image that counts no test proves nothing about the phone.
  if (counted > 0 && passed == counted) overall = RESULT_PASS;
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
  // The folder's mode is set on a descriptor of the folder itself, reached
  // without following a link.
  {
    ft::UniqueFd dir(ft::open_folder("/productinfo"));
    if (!dir.valid() || ::fchmod(dir.get(), 0777) != 0) {
      LOGE("mmitest chmod /productinfo failed." ERRNO_FMT "\n", ERRNO_ARGS);
      g_pcba_state.stored = g_phone_state.stored = false;
      return 0;
    }
  }
  // Temporaries of replaces that a kill or power cut interrupted: on a phone
  // the start-up's process ids repeat, and enough of them would block the
  // unique names of the next replace.
  ft::remove_stale_temporaries(kPcbaResultFile, __func__);
  ft::remove_stale_temporaries(kPhoneResultFile, __func__);
  // A new file is written in full to a temporary file that reaches storage
  // before it is put in place, so that a crash never leaves a short result
  // file behind. The folder is not flushed: a power cut before the rename
  // reaches storage leaves the file missing, and a missing file is made
  // again, the same, at the next start. The first verdict's write flushes it.
  // On the first start both files are new: the whole-phone file is begun
  // before the board's is flushed, so that both reach storage together
  // rather than one flush after the other; it is put in place only once the
  // board's file is (a board file that fails leaves the whole-phone file
  // alone).
  ft::ReplaceOptions options{0777};
  options.flush_folder = false;
  ResultImage pcba, phone;
  ft::PendingReplace pcba_replace, phone_replace;
  ft::ReplaceStatus pcba_st{}, phone_st{};
  bool phone_begun = false;
  int phone_rc = 0, phone_errno = 0;
  auto begin_phone = [&] {
    initial_image(&phone, 0);
    phone_begun = true;
    phone_rc = phone_replace.begin(kPhoneResultFile, &phone, sizeof phone, options, &phone_st);
    phone_errno = errno;
  };
  if (record_missing(kPcbaResultFile)) {
    initial_image(&pcba, 1);
    int rc = pcba_replace.begin(kPcbaResultFile, &pcba, sizeof pcba, options, &pcba_st);
    if (rc == 0) {
      if (ft::entry_kind(kPhoneResultFile) == ft::EntryKind::missing) begin_phone();
      rc = pcba_replace.finish();
    }
    if (rc != 0) {
      const int saved = errno;
      phone_replace.abandon();
      errno = saved;
      if (!pcba_st.created) {
        LOGE("mmitest,create %s failed." ERRNO_FMT "\n", kPcbaResultFile, ERRNO_ARGS);
      } else {
        LOGE("mmitest %s write_len = %d." ERRNO_FMT "\n", kPcbaResultFile, static_cast<int>(pcba_st.written),
             ERRNO_ARGS);
      }
      g_pcba_state.stored = false;
      return 0;
    }
  }
  if (phone_begun || record_missing(kPhoneResultFile)) {
    if (!phone_begun) begin_phone();
    if (phone_rc == 0) {
      phone_rc = phone_replace.finish();
      phone_errno = errno;
    }
    if (phone_rc != 0) {
      errno = phone_errno;
      if (!phone_st.created) {
        LOGE("mmitest create %s failed." ERRNO_FMT "\n", kPhoneResultFile, ERRNO_ARGS);
      } else {
        LOGE("mmitest write %s failed! write_len = %d." ERRNO_FMT "\n", kPhoneResultFile,
             static_cast<int>(phone_st.written), ERRNO_ARGS);
      }
      g_phone_state.stored = false;
    }
  }
  return 0;
}

int read_result_image(int fd, const char* path, ResultImage* image, uint8_t kind, bool* whole) {
  if (whole != nullptr) *whole = false;
  unsigned char buf[kResultImageSize];
  ssize_t n = ft::read_all(fd, buf, sizeof buf);
  int len = static_cast<int>(n);
  if (n < 0) {
    if (kind == 1) {
      LOGE_AS("read_bin", "read %s failed, len = %d" ERRNO_FMT "\n", path, len, ERRNO_ARGS);
    } else {
      LOGE_AS("read_bin", "read %s failed,len = %d" ERRNO_FMT "\n", path, len, ERRNO_ARGS);
    }
    return -1;
  }
  if (n < kResultImageSize) {
    ResultImage fresh;
    initial_image(&fresh, kind);
    memcpy(buf + n, reinterpret_cast<const unsigned char*>(&fresh) + n, static_cast<size_t>(kResultImageSize - n));
    LOGE_AS("read_bin", "mmitest %s holds %d bytes, the rest is completed as a new file would be\n", path, len);
  }
  memcpy(image, buf, sizeof buf);
  if (whole != nullptr) *whole = n == kResultImageSize;
  return 0;
}

void read_bin(void) {
  // Each image is loaded on its own: a whole-phone file that cannot be read
  // does not keep the board's results from loading.
  std::lock_guard<std::mutex> lock(g_result_lock);
  g_phone_loaded = load_image(kPhoneResultFile, &results::phone_image, 0, &g_phone_whole);
  g_pcba_loaded = load_image(kPcbaResultFile, &results::pcba_image, 1, &g_pcba_whole);
}

void write_bin(const char* path, uint8_t store_kind) {
  ResultImage* image = nullptr;
  const bool* loaded = nullptr;
  const bool* whole = nullptr;
  if (path != nullptr && strcmp(path, kPcbaResultFile) == 0) {
    image = &results::pcba_image;
    loaded = &g_pcba_loaded;
    whole = &g_pcba_whole;
  } else if (path != nullptr && strcmp(path, kPhoneResultFile) == 0) {
    image = &results::phone_image;
    loaded = &g_phone_loaded;
    whole = &g_phone_whole;
  } else {
    LOGE("mmitest %s is not a result file\n", path ? path : "(null)");
    return;
  }
  {
    std::lock_guard<std::mutex> lock(g_result_lock);
    FileState& state = state_of(path);
    if (!*loaded) {
      LOGE("mmitest %s was not loaded at start-up: the file is left as it is\n", path);
      state.stored = false;
      return;
    }
    // What stands at the path decides: a file is replaced; a link, FIFO or
    // other non-regular file is replaced too, never written through or
    // opened; a missing file (its creation failed at start-up, or it went)
    // is made from the image; a folder cannot be replaced.
    const ft::EntryKind kind = ft::entry_kind(path);
    switch (kind) {
      case ft::EntryKind::regular:
        break;
      case ft::EntryKind::missing:
        LOGE("mmitest %s is missing: it is made from the results held\n", path);
        break;
      case ft::EntryKind::folder:
        folder_in_the_way(__func__, path);
        return;
      case ft::EntryKind::unreachable:
        LOGE("mmitest open %s failed." ERRNO_FMT "\n", path, ERRNO_ARGS);
        state.stored = false;
        return;
      case ft::EntryKind::link:
        LOGE("mmitest %s is a symbolic link, not followed: the file is put in its place\n", path);
        break;
      case ft::EntryKind::other:
        LOGE("mmitest %s is %s, not a regular file: the file is put in its place\n", path,
             ft::entry_kind_name(path, kind));
        break;
    }
    const uint8_t stored = image->slot[kOverallSlot].result;
    update_overall_verdict(image);
    if (!*whole && image->slot[kOverallSlot].result == RESULT_PASS) {
      image->slot[kOverallSlot].result = stored;
      LOGE("mmitest %s was short at start-up: its overall verdict is not set to pass\n", path);
    }
    // The file is replaced as a whole rather than overwritten in place: a
    // crash, kill or power cut leaves either the old or the new 256 bytes.
    ft::ReplaceStatus st;
    int len = sizeof *image;
    if (ft::replace_file(path, image, sizeof *image, ft::ReplaceOptions{0777}, &st) != 0) {
      len = st.created ? static_cast<int>(st.written) : -1;
      LOGE("write %s failed,len = %d" ERRNO_FMT "\n", path, len, ERRNO_ARGS);
      state.stored = false;
    } else {
      state.stored = true;
      sync();
      LOGD("%s pcba_phone = %d,len = %d\n", path, store_kind, len);
    }
  }
}

bool result_file_stored(const char* path) {
  std::lock_guard<std::mutex> lock(g_result_lock);
  return path != nullptr && state_of(path).stored;
}
