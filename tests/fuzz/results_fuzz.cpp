// The result-image load on arbitrary file contents (from a memfd, as read_bin
// reads its files) and the overall-verdict walk over what was loaded: a
// short file is completed as a new one would be (and told apart from a
// whole one), and an image that counts no test never reads as a pass.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "config/config.h"
#include "core/results.h"
#include "fuzz_support.h"

namespace {

// What the walk must give: 2 at a counted failure, 1 when at least one slot
// counts and all counted slots passed, else the stored verdict.
uint8_t expected_overall(const ResultImage& image) {
  int counted = 0, passed = 0;
  for (int i = 0; i < kOverallSlot; i++) {
    if (!slot_counted(image.slot[i])) continue;
    counted++;
    if (image.slot[i].result == RESULT_FAIL) return RESULT_FAIL;
    if (image.slot[i].result == RESULT_PASS) passed++;
  }
  return counted > 0 && passed == counted ? RESULT_PASS : image.slot[kOverallSlot].result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz::MemFile file;
  if (size == 0) return 0;
  // The first byte picks the kind of image and which tests the configuration has.
  const uint8_t kind = data[0] & 1;
  for (int id = 0; id < kConfigCases; id++) config::case_support[id].flag = (data[0] & 2) ? 1 : 0;
  data++;
  size--;
  file.set(data, size);

  ResultImage image;
  memset(&image, 0xAA, sizeof image);
  bool whole = false;
  if (read_result_image(file.fd(), kind ? kPcbaResultFile : kPhoneResultFile, &image, kind, &whole) != 0) abort();
  if (whole != (size >= sizeof image)) abort();  // only a whole file may give a pass
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&image);
  const size_t kept = size < sizeof image ? size : sizeof image;
  if (memcmp(bytes, data, kept) != 0) abort();  // the bytes present are kept
  for (size_t i = kept; i < sizeof image; i++) {
    const int slot = static_cast<int>(i / 4);
    uint8_t want = 0;
    switch (i % 4) {
      case 0: want = kind; break;
      case 1: want = static_cast<uint8_t>(slot); break;
      case 2: want = (kind == 1 && slot == TEST_LCD) ? 0 : static_cast<uint8_t>(case_supported(slot)); break;
      default: want = RESULT_NOT_TESTED; break;
    }
    if (bytes[i] != want) abort();
  }

  const uint8_t want = expected_overall(image);
  update_overall_verdict(&image);
  if (image.slot[kOverallSlot].result != want) abort();
  for (int i = 0; i < kResultSlots; i++) (void)result_word(image.slot[i].result);
  return 0;
}
