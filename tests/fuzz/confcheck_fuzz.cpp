// The configuration checker over arbitrary file contents: every input is
// reported (exit status 0 or 1), never a crash. One input in eight gets the
// full report; the others only the problems (--quiet), which is where the
// checking is and which runs several times faster.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "tools/conf_checker.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FILE* out = fopen("/dev/null", "we");
  if (out == nullptr) abort();
  std::string content(reinterpret_cast<const char*>(data), size);
  confcheck::Options options;
  options.quiet = size % 8 != 0;
  int rc = confcheck::Checker("PCBA.conf", options, out).check(content);
  if (rc != 0 && rc != 1) abort();
  return 0;
}
