// resultdump: prints a result file of the factory test program as a table.
//
//   resultdump [--root DIR] [FILE...]
//
// With no FILE, both result files of the phone are printed
// (/productinfo/PCBAtest.txt and /productinfo/wholephonetest.txt). --root DIR
// reads the phone paths under DIR (a device tree of the virtual phone, or a
// copy of a phone's factory data partition); a FILE given is read as it is.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/results.h"
#include "platform/paths.h"

namespace {

int usage() {
  fprintf(stderr, "usage: resultdump [--root DIR] [FILE...]\n");
  return 2;
}

const char* overall_word(int v) {
  switch (v) {
    case 0: return "not computed yet";
    case 1: return "pass";
    case 2: return "fail";
    default: return "unknown";
  }
}

// Prints one file; returns 0, or 1 when it cannot be read.
int dump(const std::string& path) {
  FILE* f = fopen(path.c_str(), "rbe");
  if (f == nullptr) {
    fprintf(stderr, "resultdump: cannot open %s: %s\n", path.c_str(), strerror(errno));
    return 1;
  }
  ResultImage image;
  memset(&image, 0, sizeof image);
  size_t n = fread(&image, 1, sizeof image, f);
  bool longer = fgetc(f) != EOF;
  fclose(f);

  const char* kind = image.slot[0].kind == 1 ? "PCBA" : image.slot[0].kind == 0 ? "whole phone" : "unknown";
  printf("%s: %s image\n", path.c_str(), kind);
  if (n != sizeof image || longer)
    printf("warning: the file holds %s%zu bytes, not %d; missing bytes read as 0\n", longer ? "more than " : "",
           n, kResultImageSize);
  printf("%-4s %-20s %-8s %-8s %s\n", "id", "title", "flag", "counts", "result");
  for (int i = 0; i < kOverallSlot; i++) {
    const ResultSlot& s = image.slot[i];
    const char* title = test_title(i);
    // Slots without a test are shown only when they hold something.
    if (title == nullptr && s.counted == 0 && s.result == 0) continue;
    char word[32];
    snprintf(word, sizeof word, "%s", result_word(s.result));
    if (s.result > 3) snprintf(word, sizeof word, "%s (%d)", result_word(s.result), s.result);
    // Titles are UTF-8: pad by display columns, not by bytes.
    std::string t = title ? title + 2 : "-";
    int width = 0;
    for (unsigned char c : t) {
      if ((c & 0xC0) != 0x80) width += c >= 0x80 ? 2 : 1;
    }
    printf("%-4d %s%*s %-8d %-8s %s", i, t.c_str(), width < 20 ? 20 - width : 0, "", s.counted,
           slot_counted(s) ? "yes" : "no", word);
    if (s.id != i) printf("  [id byte %d]", s.id);
    if (s.kind != image.slot[0].kind) printf("  [kind byte %d]", s.kind);
    printf("\n");
  }
  int overall = image.slot[kOverallSlot].result;
  ResultImage recomputed = image;
  update_overall_verdict(&recomputed);
  printf("overall verdict: %d (%s)", overall, overall_word(overall));
  if (recomputed.slot[kOverallSlot].result != overall)
    printf("; the next write would make it %d (%s)", recomputed.slot[kOverallSlot].result,
           overall_word(recomputed.slot[kOverallSlot].result));
  printf("\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> files;
  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "--root") == 0 && i + 1 < argc) {
      ft::set_path_root(argv[++i]);
    } else if (argv[i][0] == '-') {
      return usage();
    } else {
      files.emplace_back(argv[i]);
    }
  }
  if (files.empty()) {
    files.push_back(ft::map_path(kPcbaResultFile));
    files.push_back(ft::map_path(kPhoneResultFile));
  }
  int rc = 0;
  for (size_t i = 0; i < files.size(); i++) {
    if (i > 0) printf("\n");
    rc |= dump(files[i]);
  }
  return rc;
}
