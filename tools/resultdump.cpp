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
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/results.h"
#include "core/test_registry.h"
#include "items/modem/phone_info.h"
#include "platform/paths.h"
#include "tools/options.h"
#include "tools/result_image.h"
#include "tools/text_width.h"

namespace {

using tools::base_name;
using tools::Image;
using tools::overall_word;
using tools::read_image;
using tools::shown;
using tools::size_problem;
using tools::slot_missing;
using tools::title;

enum class Format { kTable, kJson, kCsv, kWide, kSummary };

struct Phone {
  std::string name;
  std::string key;  // the folder the phone's files are in
  std::vector<Image> images;
};

bool is_dir(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_file(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The serial number of a phase-check record (the first one, as the phone
// information screen shows it), or "" when the file is not a valid record.
std::string phase_check_serial(const std::string& path) {
  PhaseCheckRecord rec{};
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  in.read(reinterpret_cast<char*>(rec.bytes), sizeof rec.bytes);
  if (in.gcount() < PC_SN1 + kSnSize || !phase_check_magic_valid(rec)) return "";
  const char* sn = reinterpret_cast<const char*>(rec.bytes + PC_SN1);
  if (!isalnum(static_cast<unsigned char>(sn[0]))) return "";
  return std::string(sn, strnlen(sn, kSnSize));
}

// The phase-check record that goes with a phone's folder of result files:
// "miscdata" beside them (as pulled off a line), or the partition of the
// device tree the folder is the /productinfo of.
std::string serial_for(const std::string& dir) {
  std::string sn = phase_check_serial(dir + "/miscdata");
  if (sn.empty() && tools::base_name(dir) == "productinfo") {
    size_t slash = dir.rfind('/');
    std::string tree = slash == std::string::npos ? "." : dir.substr(0, slash);
    sn = phase_check_serial(tree + kPhaseCheckPath);
  }
  return sn;
}

// What makes a result file damaged for a production line: a size that is
// not an image's, or bytes that are not a result image (each slot holds its
// own id and the image's kind). Empty when it is sound.
std::string damage(const Image& im) {
  if (!im.error.empty()) return "";
  std::string problem = tools::size_problem(im);
  if (!problem.empty()) return problem;
  uint8_t kind = im.data.slot[0].kind;
  if (kind > 1) return "not a result image: slot 0 holds kind byte " + std::to_string(kind);
  for (int i = 0; i < im.whole_slots; i++) {
    const ResultSlot& sl = im.data.slot[i];
    if (sl.id != i || sl.kind != kind)
      return "not a result image: slot " + std::to_string(i) + " holds id byte " + std::to_string(sl.id) +
             " and kind byte " + std::to_string(sl.kind);
  }
  return "";
}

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
  using Json = nlohmann::ordered_json;
  Json all = Json::array();
  for (const Phone& phone : phones) {
    Json images = Json::array();
    for (const Image& im : phone.images) {
      Json j;
      j["file"] = im.path;
      j["image"] = im.image;
      j["error"] = im.error.empty() ? Json(nullptr) : Json(im.error);
      j["size"] = im.size;
      std::string problem = size_problem(im);
      j["size_problem"] = problem.empty() ? Json(nullptr) : Json(problem);
      Json missing = Json::array();
      if (im.error.empty()) {
        for (int i = im.whole_slots; i < kResultSlots; i++) missing.push_back(i);
      }
      j["missing_slots"] = missing;
      if (im.error.empty()) {
        j["overall"] = im.overall;
        j["overall_word"] = overall_word(im.overall);
        j["overall_next_write"] = im.next_overall;
      } else {
        j["overall"] = nullptr;
        j["overall_word"] = nullptr;
        j["overall_next_write"] = nullptr;
      }
      Json tests = Json::array();
      for (int i = 0; im.error.empty() && i < kOverallSlot; i++) {
        if (!shown(im, i)) continue;
        const ResultSlot& sl = im.data.slot[i];
        std::string t = title(i);
        tests.push_back({{"id", i},
                         {"title", t.empty() ? Json(nullptr) : Json(t)},
                         {"id_byte", sl.id},
                         {"kind_byte", sl.kind},
                         {"counted_flag", sl.counted},
                         {"counts", slot_counted(sl)},
                         {"result", sl.result},
                         {"result_word", result_word(sl.result)},
                         {"missing", slot_missing(im, i)}});
      }
      j["tests"] = tests;
      images.push_back(j);
    }
    all.push_back({{"phone", phone.name}, {"images", images}});
  }
  // Bytes of a name that are not UTF-8 are written as U+FFFD, so the output
  // is always valid JSON.
  puts(all.dump(2, ' ', false, Json::error_handler_t::replace).c_str());
}

// ---------------------------------------------------------------- CSV

// Text with every byte that is not part of UTF-8 replaced by U+FFFD.
std::string valid_utf8(const std::string& raw) {
  std::string s;
  for (size_t i = 0; i < raw.size();) {
    size_t start = i;
    uint32_t c = tools::next_code_point(raw, i);
    if (c == 0xFFFD && !(i - start == 3 && raw.compare(start, 3, "\xEF\xBF\xBD") == 0))
      s += "\xEF\xBF\xBD";
    else
      s.append(raw, start, i - start);
  }
  return s;
}

// A CSV field: quoted (with doubled quotes) when it holds a comma, a quote or
// a line end.
std::string csv_field(const std::string& raw) {
  // Bytes that are not UTF-8 become U+FFFD, as in the JSON output.
  std::string s = valid_utf8(raw);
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

// The wide form: one row per phone and image, one column per test of the
// catalogue (the result word), for a spreadsheet or a data frame.
void print_wide(const std::vector<Phone>& phones) {
  std::vector<int> ids;
  for (int i = 0; i < kOverallSlot; i++) {
    if (test_entry(i) != nullptr) ids.push_back(i);
  }
  std::string head = "phone,file,image,overall,overall_word,problem";
  for (int id : ids) head += "," + csv_field(title(id));
  printf("%s\r\n", head.c_str());
  for (const Phone& phone : phones) {
    for (const Image& im : phone.images) {
      std::string row = csv_field(phone.name) + "," + csv_field(im.path) + "," + im.image + ",";
      if (!im.error.empty()) {
        row += ",," + csv_field(im.error) + std::string(ids.size(), ',');
      } else {
        row += std::to_string(im.overall) + "," + overall_word(im.overall) + "," + csv_field(damage(im));
        for (int id : ids)
          row += std::string(",") + (slot_missing(im, id) ? "" : result_word(im.data.slot[id].result));
      }
      printf("%s\r\n", row.c_str());
    }
  }
}

// ---------------------------------------------------------------- summary

struct TestTally {
  int id = 0;
  int tested = 0, passed = 0, failed = 0;
};

struct Summary {
  std::string image;             // "pcba" or "phone"
  int phones = 0;                // phones with a sound file of this image
  int damaged = 0;               // files of this image left out as damaged
  std::vector<TestTally> tests;  // by id, tests of the catalogue
  struct Failed {
    std::string phone, image;
    std::vector<int> ids;
  };
  std::vector<Failed> failed_phones;
};

// Tallies the readable images of the batch: per test, how many phones were
// tested (a stored pass or fail), passed and failed; and the images with an
// overall fail, with the tests that failed in them.
Summary summarize(const std::vector<Phone>& phones, const std::string& image) {
  Summary sum;
  sum.image = image;
  std::map<int, TestTally> by_id;
  for (int i = 0; i < kOverallSlot; i++) {
    if (test_entry(i) != nullptr) by_id[i].id = i;
  }
  for (const Phone& phone : phones) {
    for (const Image& im : phone.images) {
      if (!im.error.empty() || im.image != image) continue;
      if (!damage(im).empty()) {
        sum.damaged++;
        continue;
      }
      sum.phones++;
      Summary::Failed f{phone.name, im.image, {}};
      for (auto& [id, t] : by_id) {
        if (slot_missing(im, id)) continue;
        uint8_t r = im.data.slot[id].result;
        if (r == RESULT_PASS || r == RESULT_FAIL) t.tested++;
        if (r == RESULT_PASS) t.passed++;
        if (r == RESULT_FAIL) {
          t.failed++;
          f.ids.push_back(id);
        }
      }
      if (im.overall == RESULT_FAIL) sum.failed_phones.push_back(f);
    }
  }
  for (auto& [id, t] : by_id) sum.tests.push_back(t);
  return sum;
}

std::string percent(int part, int whole) {
  if (whole == 0) return "-";
  char b[16];
  snprintf(b, sizeof b, "%.1f%%", 100.0 * part / whole);
  return b;
}

// The failure Pareto: tests with failures, most first (then by id).
std::vector<TestTally> pareto(const Summary& sum) {
  std::vector<TestTally> out;
  for (const TestTally& t : sum.tests) {
    if (t.failed > 0) out.push_back(t);
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const TestTally& a, const TestTally& b) { return a.failed > b.failed; });
  return out;
}

void print_summary(const Summary& sum) {
  constexpr int kTitleColumns = 20;
  printf("%s results of %d phones", sum.image == "pcba" ? "PCBA" : "whole-phone", sum.phones);
  if (sum.damaged > 0) printf(" (%d damaged files left out)", sum.damaged);
  printf("\n\n");
  printf("%-4s %s %8s %8s %8s %8s\n", "id", tools::pad_to("test", kTitleColumns).c_str(), "tested", "passed",
         "failed", "yield");
  for (const TestTally& t : sum.tests) {
    printf("%-4d %s %8d %8d %8d %8s\n", t.id, tools::pad_to(title(t.id), kTitleColumns).c_str(), t.tested,
           t.passed, t.failed, percent(t.passed, t.tested).c_str());
  }
  std::vector<TestTally> top = pareto(sum);
  int total = 0;
  for (const TestTally& t : top) total += t.failed;
  printf("\nfailures by test (%d in all):\n", total);
  int running = 0;
  for (const TestTally& t : top) {
    running += t.failed;
    printf("%s %6d %8s  (cumulative %s)\n", tools::pad_to(title(t.id), kTitleColumns).c_str(), t.failed,
           percent(t.failed, total).c_str(), percent(running, total).c_str());
  }
  printf("\nphones with an overall fail (%zu):\n", sum.failed_phones.size());
  for (const Summary::Failed& f : sum.failed_phones) {
    std::string tests;
    for (int id : f.ids) tests += (tests.empty() ? "" : ", ") + title(id);
    printf("%s: %s\n", valid_utf8(f.phone).c_str(), tests.empty() ? "-" : tests.c_str());
  }
}

// Text for an SVG text element: valid UTF-8, no control characters, the
// XML escapes.
std::string xml_text(const std::string& raw) {
  std::string out;
  for (char c : valid_utf8(raw)) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
    }
  }
  return out;
}

// The summary as a chart: the yield of each test as a bar (green share of
// the phones tested, red the failed share), and the failure Pareto as bars
// with the cumulative share beside them.
std::string summary_svg(const Summary& sum, int top_y, int* bottom_y) {
  constexpr int kRow = 22, kLabel = 170, kBar = 400, kLeft = 10;
  std::vector<TestTally> top = pareto(sum);
  int total = 0, most = 0;
  for (const TestTally& t : top) {
    total += t.failed;
    most = std::max(most, t.failed);
  }
  const char* image = sum.image == "pcba" ? "PCBA" : "Whole phone";
  std::string svg;
  char b[768];
  int y = top_y + 24;
  snprintf(
      b, sizeof b,
      "<text x=\"%d\" y=\"%d\" font-size=\"16\" font-weight=\"bold\">%s: yield per test (%d phones)</text>\n",
      kLeft, y, image, sum.phones);
  svg += b;
  y += 16;
  for (const TestTally& t : sum.tests) {
    int pass_w = t.tested ? kBar * t.passed / t.tested : 0;
    int fail_w = t.tested ? kBar * t.failed / t.tested : 0;
    snprintf(b, sizeof b, "<text x=\"%d\" y=\"%d\">", kLeft, y + 15);
    svg += b + xml_text(title(t.id)) + "</text>\n";
    snprintf(b, sizeof b,
             "<rect class=\"yield\" x=\"%d\" y=\"%d\" width=\"%d\" height=\"16\" fill=\"#2e9d3a\"/>"
             "<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"16\" fill=\"#d33\"/>"
             "<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"16\" fill=\"none\" stroke=\"#999\"/>"
             "<text x=\"%d\" y=\"%d\">%s (%d/%d)</text>\n",
             kLeft + kLabel, y + 2, pass_w, kLeft + kLabel + pass_w, y + 2, fail_w, kLeft + kLabel, y + 2,
             kBar, kLeft + kLabel + kBar + 8, y + 15, percent(t.passed, t.tested).c_str(), t.passed,
             t.tested);
    svg += b;
    y += kRow;
  }
  y += 40;
  snprintf(b, sizeof b,
           "<text x=\"%d\" y=\"%d\" font-size=\"16\" font-weight=\"bold\">%s: failures by test (%d in "
           "all)</text>\n",
           kLeft, y, image, total);
  svg += b;
  y += 16;
  int running = 0;
  for (const TestTally& t : top) {
    running += t.failed;
    int w = most ? kBar * t.failed / most : 0;
    snprintf(b, sizeof b, "<text x=\"%d\" y=\"%d\">", kLeft, y + 15);
    svg += b + xml_text(title(t.id)) + "</text>\n";
    snprintf(b, sizeof b,
             "<rect class=\"pareto\" x=\"%d\" y=\"%d\" width=\"%d\" height=\"16\" fill=\"#d33\"/>"
             "<text x=\"%d\" y=\"%d\">%d (cumulative %s)</text>\n",
             kLeft + kLabel, y + 2, w, kLeft + kLabel + w + 8, y + 15, t.failed,
             percent(running, total).c_str());
    svg += b;
    y += kRow;
  }
  *bottom_y = y + 20;
  return svg;
}

bool write_summary_svg(const std::vector<Summary>& sums, const std::string& path) {
  std::string body;
  int y = 0;
  for (const Summary& sum : sums) body += summary_svg(sum, y, &y);
  char b[256];
  snprintf(b, sizeof b,
           "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"740\" height=\"%d\" font-family=\"sans-serif\" "
           "font-size=\"13\">\n<rect width=\"100%%\" height=\"100%%\" fill=\"white\"/>\n",
           std::max(y, 40));
  std::ofstream out(path, std::ios::binary);
  out << b << body << "</svg>\n";
  return static_cast<bool>(out.flush());
}

// The summaries of the images the batch holds (PCBA first).
std::vector<Summary> summaries(const std::vector<Phone>& phones) {
  std::vector<Summary> out;
  for (const char* image : {"pcba", "phone"}) {
    Summary sum = summarize(phones, image);
    if (sum.phones > 0 || sum.damaged > 0) out.push_back(sum);
  }
  return out;
}

constexpr const char* kHelpText =
    "Usage: resultdump [OPTION]... [PATH...]\n"
    "Prints the result files of the factory test program. A PATH is a result\n"
    "file, a folder of one phone's result files, or a folder of such folders\n"
    "(searched through); a phone is named by the serial number of its\n"
    "phase-check record (\"miscdata\" beside the files) when there is one, else\n"
    "by its folder. With no PATH, the phone's /productinfo (under --root DIR).\n"
    "\n"
    "Options:\n"
    "      --root=DIR   read /productinfo of the device tree DIR\n"
    "      --json       one JSON record per phone\n"
    "      --csv        CSV, one row per test of each image of each phone\n"
    "      --excel      CSV (long or --wide) with a UTF-8 byte-order mark, for Excel\n"
    "      --wide       CSV, one row per phone and image, one column per test\n"
    "      --summary    per test: phones tested, passed, failed and yield; the\n"
    "                   failure Pareto; the phones with an overall fail\n"
    "      --summary-svg=FILE  the summary as an SVG chart\n"
    "      --help       print this help and exit\n"
    "      --version    print the version and exit\n"
    "\n"
    "Exit status: 0 when every file was read and sound, 1 when one could not be\n"
    "read or is damaged (reported on standard error), 2 for bad options.\n";

Phone& phone_for(std::vector<Phone>& phones, const std::string& dir) {
  for (Phone& p : phones) {
    if (p.key == dir) return p;
  }
  std::string serial = serial_for(dir);
  phones.push_back({serial.empty() ? phone_name(dir) : serial, dir, {}});
  return phones.back();
}

// The phones under a folder: the folder itself when it holds result files,
// the /productinfo of a device tree, else every sub-folder (in name order)
// that holds phones; a folder given with none of these is one phone whose
// files are missing.
void add_folder(std::vector<Phone>& phones, const std::string& dir, int depth) {
  auto add_phone = [&](const std::string& d) -> Phone& {
    Phone& phone = phone_for(phones, d);
    phone.images.push_back(read_image(d + "/" + base_name(kPcbaResultFile)));
    phone.images.push_back(read_image(d + "/" + base_name(kPhoneResultFile)));
    return phone;
  };
  auto holds_results = [](const std::string& d) {
    return is_file(d + "/" + base_name(kPcbaResultFile)) || is_file(d + "/" + base_name(kPhoneResultFile));
  };
  if (holds_results(dir)) {
    add_phone(dir);
    return;
  }
  if (holds_results(dir + "/productinfo")) {
    // A device tree: named after the tree, unless its record names it.
    Phone& phone = add_phone(dir + "/productinfo");
    if (serial_for(dir + "/productinfo").empty()) phone.name = phone_name(dir);
    return;
  }
  size_t before = phones.size();
  if (depth < 8) {
    std::vector<std::string> subs;
    if (DIR* d = opendir(dir.c_str())) {
      while (struct dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == ".." || !is_dir(dir + "/" + name)) continue;
        subs.push_back(name);
      }
      closedir(d);
    }
    std::sort(subs.begin(), subs.end());
    for (const std::string& sub : subs) add_folder(phones, dir + "/" + sub, depth + 1);
  }
  if (phones.size() == before && depth == 0) add_phone(dir);
}

}  // namespace

int main(int argc, char** argv) {
  Format format = Format::kTable;
  std::vector<std::string> paths;
  bool root = false;
  enum { kRoot = 256, kJson, kCsv, kExcel, kWide, kSummary, kSummarySvg, kHelp, kVersion };
  static const struct option longopts[] = {{"root", required_argument, nullptr, kRoot},
                                           {"json", no_argument, nullptr, kJson},
                                           {"csv", no_argument, nullptr, kCsv},
                                           {"excel", no_argument, nullptr, kExcel},
                                           {"wide", no_argument, nullptr, kWide},
                                           {"summary", no_argument, nullptr, kSummary},
                                           {"summary-svg", required_argument, nullptr, kSummarySvg},
                                           {"help", no_argument, nullptr, kHelp},
                                           {"version", no_argument, nullptr, kVersion},
                                           {nullptr, 0, nullptr, 0}};
  bool excel = false;
  std::string svg_file;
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
        if (format != Format::kWide) format = Format::kCsv;
        break;
      case kExcel:
        excel = true;
        if (format == Format::kTable) format = Format::kCsv;
        break;
      case kWide:
        format = Format::kWide;
        break;
      case kSummary:
        format = Format::kSummary;
        break;
      case kSummarySvg:
        svg_file = optarg;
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
      add_folder(phones, dir, 0);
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
      } else if (std::string d = damage(im); !d.empty()) {
        fprintf(stderr, "resultdump: %s: damaged: %s\n", im.path.c_str(), d.c_str());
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
      if (excel) fputs("\xEF\xBB\xBF", stdout);
      print_csv(phones);
      break;
    case Format::kWide:
      if (excel) fputs("\xEF\xBB\xBF", stdout);
      print_wide(phones);
      break;
    case Format::kSummary: {
      std::vector<Summary> sums = summaries(phones);
      for (size_t i = 0; i < sums.size(); i++) {
        if (i > 0) printf("\n");
        print_summary(sums[i]);
      }
      if (sums.empty()) printf("no result file read\n");
      break;
    }
  }
  if (!svg_file.empty() && !write_summary_svg(summaries(phones), svg_file)) {
    fprintf(stderr, "resultdump: cannot write %s\n", svg_file.c_str());
    rc = 1;
  }
  return rc;
}
