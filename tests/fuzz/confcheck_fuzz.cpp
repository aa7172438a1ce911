// The configuration checker over arbitrary file contents: every input is
// reported (exit status 0 or 1), never a crash.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/conf_checker.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FILE* out = fopen("/dev/null", "we");
  if (out == nullptr) abort();
  std::string content(reinterpret_cast<const char*>(data), size);
  int rc = confcheck::Checker("PCBA.conf", confcheck::Options{}, out).check(content);
  if (rc != 0 && rc != 1) abort();
  return 0;
}
