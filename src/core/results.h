// The test catalogue, the test lists, and the two result images with their
// files in the factory data partition.
//
// Each image is 64 four-byte slots, slot i belonging to test id i; byte 3 of
// slot 63 is the image's overall verdict. Memory is the master copy after
// start-up: tests store their verdicts with save_result, and the menus write
// the affected file with write_bin after every test.
#pragma once

#include <cstdint>

#include "core/test_case.h"
#include "core/test_registry.h"

// ---- result images ----
struct ResultSlot {
  uint8_t kind;     // 1 in the PCBA image, 0 in the whole-phone image
  uint8_t id;       // the test id (equal to the slot index)
  uint8_t counted;  // the slot counts toward the overall verdict only when exactly 1
  uint8_t result;   // RESULT_NOT_TESTED, RESULT_PASS or RESULT_FAIL
};

inline constexpr int kResultSlots = 64;
inline constexpr int kResultImageSize = 256;
inline constexpr int kOverallSlot = 63;  // byte 3 of slot 63 is the overall verdict

struct ResultImage {
  ResultSlot slot[kResultSlots];
};
static_assert(sizeof(ResultSlot) == 4 && sizeof(ResultImage) == kResultImageSize);

inline constexpr const char* kPcbaResultFile = "/productinfo/PCBAtest.txt";
inline constexpr const char* kPhoneResultFile = "/productinfo/wholephonetest.txt";

// Active-image selector: 0 whole-phone run, 1 PCBA run, 2 suggested spot
// checks. The PCBA image is active only for 1.
enum { PCBA_PHONE_WHOLE = 0, PCBA_PHONE_PCBA = 1, PCBA_PHONE_SPOT = 2 };

// The result store of the process: the two images, zero-filled until read_bin
// loads them, and the selector of the one that tests store their verdicts in.
// Every menu and run that stores results sets pcba_phone when it starts.
namespace results {
extern ResultImage pcba_image;
extern ResultImage phone_image;
extern uint8_t pcba_phone;
// The image pcba_phone selects.
ResultImage& active_image();
}  // namespace results

// The slot of id in the active image; nullptr for ids outside 0..63.
ResultSlot* result_slot(int id);
// Stores RESULT_PASS or RESULT_FAIL in the active image (ids 25 and 26 also in
// the PCBA image); every other verdict, and ids outside 0..63, change nothing.
void save_result(int id, int verdict);
// The flag of the test in the configuration's case support table; 0 for ids
// outside 0..63.
int case_supported(int id);
// Creates the result files that are missing, each with its initial image.
// Always returns 0.
int test_result_mkdir(void);
// Loads both images at start-up, each on its own. A short file is completed
// as a new file of that kind would be; an image that could not be loaded is
// never written over its file.
void read_bin(void);
// The load of one image (kind 1 PCBA, 0 whole phone) from the open file fd
// that belongs to path (named in the log lines): 0, or -1 when it cannot be
// read (the image then stays as it was). *whole (when given) tells whether
// the file held all 256 bytes.
int read_result_image(int fd, const char* path, ResultImage* image, uint8_t kind, bool* whole = nullptr);
// Recomputes the overall verdict of the image that belongs to path (one of the
// two result files) and writes the image to path. An image that read_bin did
// not load from a whole file never gets an overall pass. A file missing at
// start-up (its creation failed) is made by the first write that can; a link,
// FIFO or other non-regular file in its place is replaced, never opened.
void write_bin(const char* path);

// Whether the session's results are in the result file at path: false while
// its last write (or its creation at start-up) failed, a folder stands where
// it belongs, or its image could not be loaded. The menus then tell the
// operator (kResultsNotStoredText), so that the phone is not sent on as
// tested.
bool result_file_stored(const char* path);
inline constexpr const char* kResultsNotStoredText = "结果保存失败!";

// Whether a slot counts toward its image's overall verdict: flag exactly 1 and
// a test the registry lets count (not the RTC, OTG, telephone or eMMC test).
bool slot_counted(const ResultSlot& slot);
// The overall-verdict walk over slots 0..62: 2 at the first counted failure; 1
// when at least one slot counts and every counted slot passed; otherwise the
// stored verdict stays.
void update_overall_verdict(ResultImage* image);
// The word a result screen shows for a stored result ("未测", "成功", "失败",
// "不支持"; any other value reads "未测").
const char* result_word(int result);
