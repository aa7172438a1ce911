// The test catalogue, the test lists, and the two result images with their
// files in the factory data partition.
//
// Each image is 64 four-byte slots, slot i belonging to test id i; byte 3 of
// slot 63 is the image's overall verdict. Memory is the master copy after
// start-up: tests store their verdicts through the ResultStore they are
// handed, and the menus write the affected file with write_bin after every
// test.
#pragma once

#include <cstdint>

#include "core/result_store.h"
#include "core/test_case.h"
#include "core/test_registry.h"

inline constexpr const char* kPcbaResultFile = "/productinfo/PCBAtest.txt";
inline constexpr const char* kPhoneResultFile = "/productinfo/wholephonetest.txt";

// The process's two images, zero-filled until read_bin loads them.
namespace results {
extern ResultImage pcba_image;
extern ResultImage phone_image;
// The store of the given kind over the process's images.
ResultStore store(uint8_t kind);
}  // namespace results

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
// two result files) and writes the image to path; kind is the store's kind
// of the menu or run that writes (named in the log line). An image that read_bin did
// not load from a whole file never gets an overall pass. A file missing at
// start-up (its creation failed) is made by the first write that can; a link,
// FIFO or other non-regular file in its place is replaced, never opened.
void write_bin(const char* path, uint8_t kind);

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
