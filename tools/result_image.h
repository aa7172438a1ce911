// A result file of the factory test program, decoded for people: what the
// result-file reader (resultdump) prints and the virtual phone's browser view
// shows.
#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/results.h"
#include "core/test_registry.h"

namespace tools {

inline const char* overall_word(int v) {
  switch (v) {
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

// One result file, decoded.
struct Image {
  std::string path;
  std::string image;  // "pcba", "phone" or "unknown"
  std::string error;  // why it could not be read; empty when it was
  long long size = 0;
  ResultImage data{};
  int overall = 0;
  int next_overall = 0;  // what the program's next write would make it
  int whole_slots = 0;   // slots wholly in the file
};

inline std::string base_name(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

inline Image read_image(const std::string& path) {
  Image im;
  im.path = path;
  std::string file = base_name(path);
  FILE* f = fopen(path.c_str(), "rbe");
  if (f == nullptr) {
    im.error = std::string("cannot open: ") + strerror(errno);
  } else {
    struct stat st {};
    if (fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
      im.error = "cannot read: is a folder";
    } else {
      size_t n = fread(&im.data, 1, sizeof im.data, f);
      if (ferror(f)) {
        im.error = std::string("cannot read: ") + strerror(errno);
      } else {
        im.size = static_cast<long long>(n);
        if (n == sizeof im.data) {
          // The size on disk, for a file longer than an image.
          if (fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > im.size)
            im.size = st.st_size;
          else if (fgetc(f) != EOF)
            im.size = static_cast<long long>(n) + 1;  // not a plain file: "more"
        }
        im.whole_slots = static_cast<int>(n / sizeof(ResultSlot));
      }
    }
    fclose(f);
  }
  // Which image: by the file's name, else by the kind byte as the program writes it.
  if (file == base_name(kPcbaResultFile))
    im.image = "pcba";
  else if (file == base_name(kPhoneResultFile))
    im.image = "phone";
  else if (im.error.empty() && im.size > 0)
    im.image = im.data.slot[0].kind == 1 ? "pcba" : im.data.slot[0].kind == 0 ? "phone" : "unknown";
  else
    im.image = "unknown";
  im.overall = im.data.slot[kOverallSlot].result;
  ResultImage recomputed = im.data;
  update_overall_verdict(&recomputed);
  im.next_overall = recomputed.slot[kOverallSlot].result;
  // A short file is never given an overall pass: what it lost is unknown.
  if (im.error.empty() && im.whole_slots < kResultSlots && im.next_overall == RESULT_PASS) im.next_overall = im.overall;
  return im;
}

// The slots shown: every test of the catalogue, and any other slot that
// holds something.
inline bool shown(const Image& im, int id) {
  const ResultSlot& s = im.data.slot[id];
  return test_entry(id) != nullptr || s.counted != 0 || s.result != 0;
}

// The registry's title without its leading "- "; empty for a slot without a test.
inline std::string title(int id) {
  const TestEntry* e = test_entry(id);
  return e != nullptr ? std::string(e->title + 2) : std::string();
}

inline bool slot_missing(const Image& im, int id) { return id >= im.whole_slots; }

// "the file holds 200 bytes, not 256: slots 50 to 63 are missing (read as 0)"
inline std::string size_problem(const Image& im) {
  if (!im.error.empty() || im.size == kResultImageSize) return {};
  if (im.size > kResultImageSize)
    return "the file holds " + std::to_string(im.size) + " bytes, not " + std::to_string(kResultImageSize) +
           ": only the first " + std::to_string(kResultImageSize) + " are the image";
  std::string s =
      "the file holds " + std::to_string(im.size) + " bytes, not " + std::to_string(kResultImageSize) + ": ";
  int first = im.whole_slots;
  s += first == kOverallSlot ? "slot 63 (the overall verdict) is missing"
                             : "slots " + std::to_string(first) + " to 63 are missing";
  if (im.size % static_cast<long long>(sizeof(ResultSlot)) != 0)
    s += " (slot " + std::to_string(first) + " only partly there)";
  return s + "; missing bytes read as 0";
}

// "PCBA", "whole phone" or "unknown".
inline const char* kind_label(const Image& im) {
  return im.image == "pcba" ? "PCBA" : im.image == "phone" ? "whole phone" : "unknown";
}

// The result word of a slot, with the stored value when it is not one the
// program writes.
inline std::string result_text(const ResultSlot& s) {
  std::string word = result_word(s.result);
  if (s.result > 3) word += " (" + std::to_string(s.result) + ")";
  return word;
}

// What is odd about a slot: "[missing from the file]", or its id and kind
// bytes where they are not the slot's.
inline std::string slot_notes(const Image& im, int id) {
  if (slot_missing(im, id)) return "[missing from the file]";
  const ResultSlot& s = im.data.slot[id];
  std::string notes;
  if (s.id != id) notes += "[id byte " + std::to_string(s.id) + "]";
  if (s.kind != im.data.slot[0].kind)
    notes += std::string(notes.empty() ? "" : "  ") + "[kind byte " + std::to_string(s.kind) + "]";
  return notes;
}

}  // namespace tools
