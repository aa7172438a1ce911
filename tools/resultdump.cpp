// resultdump: prints the result files of the factory test program.
//
//   resultdump [OPTION]... [PATH...]   (resultdump --help lists the options)
//
// A PATH is a result file, or a folder holding them (for example a phone's
// /productinfo pulled off the line, named after the phone): a folder is one
// phone, named after the folder, with both result files (PCBAtest.txt and
// wholephonetest.txt); a file belongs to the phone named after the folder it
// is in. With no PATH, both result files of the phone are printed
// (/productinfo, or that folder under --root DIR: a device tree of the
// virtual phone, or a copy of a phone's file systems).
//
// Output: a table (the default, padded by display width so that Chinese
// titles line up), a JSON array with one record per phone (--json) or CSV
// with one row per test of each image of each phone (--csv). The field names
// are documented in docs/tools.md.
//
// Exit status: 0 when every file was read, 1 when one could not be opened
// (reported, and the others still printed), 2 for bad options.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/results.h"
#include "core/test_registry.h"
#include "platform/paths.h"
#include "tools/json_text.h"
#include "tools/options.h"
#include "tools/result_image.h"
#include "tools/text_width.h"

namespace {

using tools::base_name;
using tools::Image;
using tools::json_string;
using tools::overall_word;
using tools::read_image;
using tools::shown;
using tools::size_problem;
using tools::slot_missing;
using tools::title;

enum class Format { kTable, kJson, kCsv };

struct Phone {
  std::string name;
  std::string key;  // the folder the phone's files are in
  std::vector<Image> images;
};

std::string dir_name(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The phone a folder stands for: named after the folder itself ("." and ".."
// after the folder they name).
std::string phone_name(const std::string& dir) {
  std::string name = base_name(dir);
  if (name == "." || name == ".." || name.empty()) {
    char buf[4096];
    std::string resolved = realpath(dir.c_str(), buf) != nullptr ? std::string(buf) : dir;
    name = base_name(resolved);
  }
  return name;
}

// ---------------------------------------------------------------- table

void print_table(const Phone& phone, bool first) {
  for (const Image& im : phone.images) {
    if (!im.error.empty()) continue;  // reported on standard error
    if (!first) printf("\n");
    first = false;
    printf("%s: %s image\n", im.path.c_str(), tools::kind_label(im));
    std::string problem = size_problem(im);
    if (!problem.empty()) printf("warning: %s\n", problem.c_str());
    constexpr int kTitleColumns = 20;
    printf("%-4s %s %-8s %-8s %s\n", "id", tools::pad_to("title", kTitleColumns).c_str(), "flag", "counts",
           "result");
    for (int i = 0; i < kOverallSlot; i++) {
      if (!shown(im, i)) continue;
      const ResultSlot& s = im.data.slot[i];
      std::string t = title(i);
      std::string notes = tools::slot_notes(im, i);
      printf("%-4d %s %-8d %-8s %s%s%s\n", i, tools::pad_to(t.empty() ? "-" : t, kTitleColumns).c_str(),
             s.counted, slot_counted(s) ? "yes" : "no", tools::result_text(s).c_str(),
             notes.empty() ? "" : "  ", notes.c_str());
    }
    printf("overall verdict: %d (%s)", im.overall, overall_word(im.overall));
    if (im.next_overall != im.overall)
      printf("; the next write would make it %d (%s)", im.next_overall, overall_word(im.next_overall));
    printf("\n");
  }
}

// ---------------------------------------------------------------- JSON

void print_json(const std::vector<Phone>& phones) {
  printf("[");
  for (size_t p = 0; p < phones.size(); p++) {
    const Phone& phone = phones[p];
    printf("%s\n  {\n    \"phone\": %s,\n    \"images\": [", p ? "," : "", json_string(phone.name).c_str());
    for (size_t k = 0; k < phone.images.size(); k++) {
      const Image& im = phone.images[k];
      printf("%s\n      {\n", k ? "," : "");
      printf("        \"file\": %s,\n", json_string(im.path).c_str());
      printf("        \"image\": \"%s\",\n", im.image.c_str());
      printf("        \"error\": %s,\n", im.error.empty() ? "null" : json_string(im.error).c_str());
      printf("        \"size\": %lld,\n", im.size);
      std::string problem = size_problem(im);
      printf("        \"size_problem\": %s,\n", problem.empty() ? "null" : json_string(problem).c_str());
      printf("        \"missing_slots\": [");
      if (im.error.empty()) {
        for (int i = im.whole_slots; i < kResultSlots; i++) printf("%s%d", i > im.whole_slots ? ", " : "", i);
      }
      printf("],\n");
      if (im.error.empty()) {
        printf("        \"overall\": %d,\n", im.overall);
        printf("        \"overall_word\": \"%s\",\n", overall_word(im.overall));
        printf("        \"overall_next_write\": %d,\n", im.next_overall);
      } else {
        printf(
            "        \"overall\": null,\n        \"overall_word\": null,\n        \"overall_next_write\": "
            "null,\n");
      }
      printf("        \"tests\": [");
      bool first = true;
      for (int i = 0; im.error.empty() && i < kOverallSlot; i++) {
        if (!shown(im, i)) continue;
        const ResultSlot& s = im.data.slot[i];
        std::string t = title(i);
        printf(
            "%s\n          {\"id\": %d, \"title\": %s, \"id_byte\": %d, \"kind_byte\": %d, \"counted_flag\": "
            "%d, "
            "\"counts\": %s, \"result\": %d, \"result_word\": %s, \"missing\": %s}",
            first ? "" : ",", i, t.empty() ? "null" : json_string(t).c_str(), s.id, s.kind, s.counted,
            slot_counted(s) ? "true" : "false", s.result, json_string(result_word(s.result)).c_str(),
            slot_missing(im, i) ? "true" : "false");
        first = false;
      }
      printf("%s]\n      }", first ? "" : "\n        ");
    }
    printf("%s]\n  }", phone.images.empty() ? "" : "\n    ");
  }
  printf("%s]\n", phones.empty() ? "" : "\n");
}

// ---------------------------------------------------------------- CSV

// A CSV field: quoted (with doubled quotes) when it holds a comma, a quote or
// a line end.
std::string csv_field(const std::string& s) {
  if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
  std::string out = "\"";
  for (char c : s) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

constexpr const char* kCsvHeader =
    "phone,file,image,id,title,id_byte,kind_byte,counted_flag,counts,result,result_word,missing,overall,"
    "overall_word,problem";

void print_csv(const std::vector<Phone>& phones) {
  printf("%s\r\n", kCsvHeader);
  for (const Phone& phone : phones) {
    for (const Image& im : phone.images) {
      std::string head = csv_field(phone.name) + "," + csv_field(im.path) + "," + im.image + ",";
      if (!im.error.empty()) {
        // One row for a file that could not be read, so that it is not missed.
        printf("%s,,,,,,,,,,,%s\r\n", head.c_str(), csv_field(im.error).c_str());
        continue;
      }
      std::string problem = csv_field(size_problem(im));
      std::string tail = std::to_string(im.overall) + "," + overall_word(im.overall) + "," + problem;
      for (int i = 0; i < kOverallSlot; i++) {
        if (!shown(im, i)) continue;
        const ResultSlot& s = im.data.slot[i];
        printf("%s%d,%s,%d,%d,%d,%d,%d,%s,%d,%s\r\n", head.c_str(), i, csv_field(title(i)).c_str(), s.id,
               s.kind, s.counted, slot_counted(s) ? 1 : 0, s.result, result_word(s.result),
               slot_missing(im, i) ? 1 : 0, tail.c_str());
      }
    }
  }
}

constexpr const char* kHelpText =
    "Usage: resultdump [OPTION]... [PATH...]\n"
    "Prints the result files of the factory test program. A PATH is a result\n"
    "file or a folder of one phone's result files; with no PATH, the phone's\n"
    "/productinfo (under --root DIR when given).\n"
    "\n"
    "Options:\n"
    "      --root=DIR   read /productinfo of the device tree DIR\n"
    "      --json       one JSON record per phone\n"
    "      --csv        CSV, one row per test of each image of each phone\n"
    "      --help       print this help and exit\n"
    "      --version    print the version and exit\n"
    "\n"
    "Exit status: 0 when every file was read, 1 when one could not be read,\n"
    "2 for bad options.\n";

Phone& phone_for(std::vector<Phone>& phones, const std::string& dir) {
  for (Phone& p : phones) {
    if (p.key == dir) return p;
  }
  phones.push_back({phone_name(dir), dir, {}});
  return phones.back();
}

bool is_dir(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

int main(int argc, char** argv) {
  Format format = Format::kTable;
  std::vector<std::string> paths;
  bool root = false;
  enum { kRoot = 256, kJson, kCsv, kHelp, kVersion };
  static const struct option longopts[] = {
      {"root", required_argument, nullptr, kRoot}, {"json", no_argument, nullptr, kJson},
      {"csv", no_argument, nullptr, kCsv},         {"help", no_argument, nullptr, kHelp},
      {"version", no_argument, nullptr, kVersion}, {nullptr, 0, nullptr, 0}};
  opterr = 0;
  for (;;) {
    int at = optind;
    int c = getopt_long(argc, argv, ":", longopts, nullptr);
    if (c == -1) break;
    switch (c) {
      case kRoot:
        ft::set_path_root(optarg);
        root = true;
        break;
      case kJson:
        format = Format::kJson;
        break;
      case kCsv:
        format = Format::kCsv;
        break;
      case kHelp:
        fputs(kHelpText, stdout);
        return 0;
      case kVersion:
        printf("resultdump " FT_VERSION "\n");
        return 0;
      default:
        return tools::option_error("resultdump", tools::bad_option(c, argv, at, longopts));
    }
  }
  paths.assign(argv + optind, argv + argc);

  std::vector<Phone> phones;
  if (paths.empty()) {
    std::string dir = ft::map_path("/productinfo");
    Phone& phone = phone_for(phones, dir);
    // A device tree is named after the tree's folder, not its /productinfo.
    if (root) phone.name = phone_name(dir_name(dir));
    phone.images.push_back(read_image(ft::map_path(kPcbaResultFile)));
    phone.images.push_back(read_image(ft::map_path(kPhoneResultFile)));
  }
  for (const std::string& path : paths) {
    if (is_dir(path)) {
      std::string dir = path;
      while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
      Phone& phone = phone_for(phones, dir);
      phone.images.push_back(read_image(dir + "/" + base_name(kPcbaResultFile)));
      phone.images.push_back(read_image(dir + "/" + base_name(kPhoneResultFile)));
    } else {
      phone_for(phones, dir_name(path)).images.push_back(read_image(path));
    }
  }

  int rc = 0;
  for (const Phone& phone : phones) {
    for (const Image& im : phone.images) {
      if (!im.error.empty()) {
        fprintf(stderr, "resultdump: %s: %s\n", im.path.c_str(), im.error.c_str());
        rc = 1;
      }
    }
  }
  switch (format) {
    case Format::kTable:
      for (size_t i = 0; i < phones.size(); i++) print_table(phones[i], i == 0);
      break;
    case Format::kJson:
      print_json(phones);
      break;
    case Format::kCsv:
      print_csv(phones);
      break;
  }
  return rc;
}
