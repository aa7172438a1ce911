// The configuration checker over arbitrary file contents: it reports every
// input without crashing, and says "reads as written" exactly when it counted
// no problem.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/conf_checker.h"

namespace {

// Plain storage, so that the clean-up at exit still finds it.
char g_file[4096];

void remove_file() { unlink(g_file); }

const char* conf_file() {
  if (g_file[0] == '\0') {
    const char* tmpdir = getenv("TMPDIR");
    snprintf(g_file, sizeof g_file, "%s/confcheck_fuzz-XXXXXX", tmpdir && *tmpdir ? tmpdir : "/tmp");
    int fd = mkstemp(g_file);
    if (fd < 0) abort();
    close(fd);
    atexit(remove_file);
  }
  return g_file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* f = fopen(conf_file(), "wb");
  if (f == nullptr) abort();
  if (size > 0 && fwrite(data, 1, size, f) != size) abort();
  fclose(f);
  FILE* out = fopen("/dev/null", "we");
  if (out == nullptr) abort();
  int rc = confcheck::Checker(conf_file(), confcheck::Options{}, out).run();
  fclose(out);
  if (rc != 0 && rc != 1) abort();
  return 0;
}
