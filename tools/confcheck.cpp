// confcheck: checks a test configuration file (PCBA.conf) the way the phone
// reads it.
//
//   confcheck [OPTION]... FILE...   (confcheck --help lists the options)
//
// The file is read by the program's own configuration reader, so what this
// prints is what the phone makes of it: for every line the test id and title
// with its flag, the key with its name and code, or the sensor kind with its
// device name; and every problem with its line number and cause: the line
// where reading stops and every line lost after it, case lines that land on
// another test id than the one written or beyond the table, flags other than
// 0 and 1, key names the key test does not know, keys beyond the table, a
// second sensor line of one kind, CR-LF line ends, lines longer than the
// reader's buffer.
//
// Output lines are "FILE:LINE: ...", problems "FILE:LINE: problem: ..." and
// lines never read "FILE:LINE: lost: ...". --quiet prints only those two.
// --log also writes the program's own log lines to standard error.
//
// Exit status: 0 when the file reads as written, 1 when anything in it would
// be lost or misread, 2 when it cannot be read (or bad options).
#include <android/log.h>

#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tools/conf_checker.h"
#include "tools/options.h"

namespace {

using confcheck::Checker;
using confcheck::Options;

void silent_logger(const __android_logger_data*, const char*) {}

constexpr const char* kHelpText =
    "Usage: confcheck [OPTION]... FILE...\n"
    "Checks test configuration files (PCBA.conf) the way the phone reads them:\n"
    "every line as the phone takes it, and every problem with its line number.\n"
    "\n"
    "Options:\n"
    "  -q, --quiet   print only the problems and the lines lost\n"
    "      --log     also write the program's own log lines to standard error\n"
    "      --json    the report as JSON: one record per file with its lines\n"
    "      --help    print this help and exit\n"
    "      --version print the version and exit\n"
    "\n"
    "Exit status: 0 when every file reads as written, 1 when anything in one\n"
    "would be lost or misread, 2 when one cannot be read (or bad options).\n";

}  // namespace

int main(int argc, char** argv) {
  Options options;
  enum { kLog = 256, kJson, kHelp, kVersion };
  static const struct option longopts[] = {
      {"quiet", no_argument, nullptr, 'q'},        {"log", no_argument, nullptr, kLog},
      {"json", no_argument, nullptr, kJson},       {"help", no_argument, nullptr, kHelp},
      {"version", no_argument, nullptr, kVersion}, {nullptr, 0, nullptr, 0}};
  opterr = 0;
  for (;;) {
    int at = optind;
    int c = getopt_long(argc, argv, ":q", longopts, nullptr);
    if (c == -1) break;
    switch (c) {
      case 'q':
        options.quiet = true;
        break;
      case kLog:
        options.log = true;
        break;
      case kJson:
        options.json = true;
        break;
      case kHelp:
        fputs(kHelpText, stdout);
        return 0;
      case kVersion:
        printf("confcheck " FT_VERSION "\n");
        return 0;
      default:
        return tools::option_error("confcheck", tools::bad_option(c, argv, at, longopts));
    }
  }
  std::vector<std::string> files(argv + optind, argv + argc);
  if (files.empty()) return tools::option_error("confcheck", "no FILE given");
  __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
  __android_log_set_logger(options.log ? __android_log_stderr_logger : silent_logger);
  int status = 0;
  nlohmann::ordered_json all = nlohmann::ordered_json::array();
  for (const std::string& f : files) {
    Checker checker(f, options);
    int rc = checker.run();
    if (rc > status) status = rc;
    if (!options.json) continue;
    nlohmann::ordered_json lines = nlohmann::ordered_json::array();
    int problems = 0;
    for (const confcheck::ReportLine& l : checker.report()) {
      problems += l.kind == "problem" ? 1 : 0;
      lines.push_back({{"line", l.line}, {"kind", l.kind}, {"text", l.text}});
    }
    all.push_back({{"file", f}, {"status", rc}, {"problems", problems}, {"lines", lines}});
  }
  // Bytes of the file that are not UTF-8 are written as U+FFFD.
  if (options.json) puts(all.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace).c_str());
  return status;
}
