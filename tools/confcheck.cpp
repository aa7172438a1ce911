// confcheck: checks a test configuration file (PCBA.conf) the way the phone
// reads it.
//
//   confcheck [--quiet] [--log] FILE...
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
#include <string>
#include <vector>

#include "tools/conf_checker.h"

namespace {

using confcheck::Checker;
using confcheck::Options;

void silent_logger(const __android_logger_data*, const char*) {}

int usage() {
  fprintf(stderr, "usage: confcheck [--quiet] [--log] FILE...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  std::vector<std::string> files;
  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "--quiet") == 0 || strcmp(argv[i], "-q") == 0)
      options.quiet = true;
    else if (strcmp(argv[i], "--log") == 0)
      options.log = true;
    else if (argv[i][0] == '-' && argv[i][1] != '\0')
      return usage();
    else
      files.emplace_back(argv[i]);
  }
  if (files.empty()) return usage();
  __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
  __android_log_set_logger(options.log ? __android_log_stderr_logger : silent_logger);
  int status = 0;
  for (const std::string& f : files) {
    int rc = Checker(f, options).run();
    if (rc > status) status = rc;
  }
  return status;
}
