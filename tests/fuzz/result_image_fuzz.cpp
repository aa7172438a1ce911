// The tools' reader of result files (resultdump, the browser view) on
// arbitrary file contents, under the program's two file names and another
// one (the first byte picks): the bytes present are the image's, the missing
// ones read as 0 and are told as missing, and a short file never reads as an
// overall pass the program would write; every text made of the image
// (problems, slot notes, result words, JSON) is made without a fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "tools/json_text.h"
#include "tools/result_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz::MemTree tree({"/productinfo"});
  if (size == 0) return 0;
  static const char* const kNames[] = {"/productinfo/PCBAtest.txt", "/productinfo/wholephonetest.txt",
                                       "/productinfo/copy.bin"};
  const char* name = kNames[data[0] % 3];
  data++;
  size--;
  tree.put(name, data, size);

  const tools::Image im = tools::read_image(tree.host(name));
  if (!im.error.empty()) abort();
  if (im.size != static_cast<long long>(size)) abort();
  const size_t held = size < sizeof im.data ? size : sizeof im.data;
  if (memcmp(&im.data, data, held) != 0) abort();
  for (size_t i = held; i < sizeof im.data; i++) {
    if (reinterpret_cast<const uint8_t*>(&im.data)[i] != 0) abort();
  }
  if (im.whole_slots != static_cast<int>(held / sizeof(ResultSlot))) abort();
  if (im.whole_slots < kResultSlots && im.next_overall == RESULT_PASS && im.overall != RESULT_PASS) abort();
  if (im.image != "pcba" && im.image != "phone" && im.image != "unknown") abort();
  if (tools::size_problem(im).empty() != (size == kResultImageSize)) abort();

  // The texts that depend on the bytes (a title depends on the id alone).
  size_t text = tools::json_string(im.path).size() + strlen(tools::kind_label(im)) +
                strlen(tools::overall_word(im.overall));
  for (int id = 0; id < kResultSlots; id++) {
    if (tools::slot_missing(im, id) != (id >= im.whole_slots)) abort();
    if (!tools::shown(im, id)) continue;
    const std::string word = tools::result_text(im.data.slot[id]);
    if (word.empty()) abort();
    text += word.size() + tools::slot_notes(im, id).size();
  }
  if (text == 0) abort();
  return 0;
}
