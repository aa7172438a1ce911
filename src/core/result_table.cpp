/*
 * Turns the raw bytes of a result file into display rows and verdicts, working on local copies
 * only. The bytes fill an image, slots 0 to 62 become rows, and the overall verdict is reported as
 * stored and as recomputed.
 */
#include "core/result_table.h"

#include <cstdio>
#include <cstring>

#include "core/results.h"

const char* overall_verdict_word(int value) {
  switch (value) {
    case 0:
      return "not computed yet";
    case 1:
      return "pass";
    case 2:
      return "fail";
    default:
      return "unknown";
  }
}

ResultTable decode_result_table(const std::string& content) {
  ResultImage image;
  memset(&image, 0, sizeof image);
  // A 100-byte file fills slots 0 to 24; later slots stay zero, so their id byte 0 shows as a
  // mismatch. Bytes past 256 are ignored.
  memcpy(&image, content.data(), content.size() < sizeof image ? content.size() : sizeof image);

  ResultTable t;
  t.bytes = content.size();
  t.complete = content.size() == sizeof image;
  t.kind = image.slot[0].kind == 1 ? "PCBA" : image.slot[0].kind == 0 ? "whole phone" : "unknown";
  for (int i = 0; i < kOverallSlot; i++) {
    const ResultSlot& s = image.slot[i];
    const char* title = test_title(i);
    // Slots without a test are shown only when they hold something.
    if (title == nullptr && s.counted == 0 && s.result == 0) continue;
    ResultTableRow r;
    r.id = i;
    r.title = title ? title + 2 : "-";
    r.flag = s.counted;
    r.counts = slot_counted(s);
    char word[32];
    snprintf(word, sizeof word, "%s", result_word(s.result));
    // result_word gives such values the untested word, so the number tells them apart.
    if (s.result > 3) snprintf(word, sizeof word, "%s (%d)", result_word(s.result), s.result);
    r.result = word;
    r.id_byte = s.id;
    r.kind_byte = s.kind;
    r.id_mismatch = s.id != i;
    r.kind_mismatch = s.kind != image.slot[0].kind;
    t.rows.push_back(r);
  }
  t.overall = image.slot[kOverallSlot].result;
  // Recomputing on a copy keeps the stored slots intact; an undecided walk leaves the copied
  // verdict standing.
  ResultImage recomputed = image;
  update_overall_verdict(&recomputed);
  t.next_overall = recomputed.slot[kOverallSlot].result;
  return t;
}
