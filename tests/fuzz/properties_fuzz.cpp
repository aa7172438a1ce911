// The properties file and the kernel command line on arbitrary contents, in
// a device tree kept in memory: a property set is read back as set, and the
// command line check always answers 0 or 1.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/startup.h"
#include "fuzz_support.h"
#include "platform/platform.h"
#include "platform/properties.h"

namespace {

// A key and a value the file can hold: no '=' in the key, no line end in
// either, and short enough for the reader's line.
std::string clean(const uint8_t* p, size_t n, size_t max, bool key) {
  std::string s;
  for (size_t i = 0; i < n && s.size() < max; i++) {
    char c = static_cast<char>(p[i]);
    if (c == '\0' || c == '\n' || c == '\r' || (key && (c == '=' || c == '#'))) continue;
    s += c;
  }
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz::MemTree tree({"/proc"});
  if (size < 2) return 0;
  // data[0] bit 7 set: the rest is the kernel command line. Otherwise
  // data[0] is the length of the key, data[1] of the value, and the rest is
  // the properties file. One reader an input keeps the file work per input
  // small.
  if (data[0] & 0x80) {
    tree.put("/proc/cmdline", data + 1, size - 1);
    int wait = factrory_parse_cmdline();
    if (wait != 0 && wait != 1) abort();
    return 0;
  }
  size_t klen = data[0] % (PROPERTY_KEY_MAX - 1), vlen = data[1] % (PROPERTY_VALUE_MAX - 1);
  data += 2;
  size -= 2;
  if (klen + vlen > size) klen = vlen = 0;
  std::string key = clean(data, klen, klen, true);
  std::string value = clean(data + klen, vlen, vlen, false);

  tree.put(ft::kPropertyFile, data, size);
  char got[PROPERTY_VALUE_MAX];
  for (const char* k : {"persist.modem.l.enable", key.c_str()}) {
    memset(got, 'x', sizeof got);
    int n = ft::read_property_file(ft::kPropertyFile, k, got, sizeof got);
    if (n >= 0 && (memchr(got, '\0', sizeof got) == nullptr || static_cast<size_t>(n) != strlen(got))) abort();
  }
  if (!key.empty()) {
    if (ft::write_property_file(ft::kPropertyFile, key.c_str(), value.c_str()) != 0) abort();
    int n = ft::read_property_file(ft::kPropertyFile, key.c_str(), got, sizeof got);
    if (n < 0 || value != got) abort();
  }
  return 0;
}
