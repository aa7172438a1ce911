// The Bluetooth and Wi-Fi address files on arbitrary contents, in a device
// tree kept in memory: the factory copy is read and, as the input's first
// byte chooses, either its address written to the data copy and read back,
// or the factory copy copied over the data copy with the crash-safe replace;
// the data copy then holds the factory copy's first line and reads as the
// same address. One replace an input keeps the file work per input small.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "items/modem/phone_info.h"

namespace {

// The first line as the copy takes it: up to 99 bytes, the newline included,
// cut at a NUL byte.
std::string first_line(const uint8_t* data, size_t size) {
  std::string s;
  for (size_t i = 0; i < size && s.size() < 99; i++) {
    s += static_cast<char>(data[i]);
    if (data[i] == '\n') break;
  }
  return std::string(s.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz::MemTree tree({"/productinfo", "/data/misc"});
  if (size == 0) return 0;
  const bool bt = data[0] & 1;
  const bool copy_over = data[0] & 2;
  data++;
  size--;
  const char* factory = bt ? kBtMacFactory : kWifiMacFactory;
  const char* copy = bt ? kBtMacData : kWifiMacData;
  tree.put(factory, data, size);

  uint8_t mac[6], again[6];
  int rc = read_mac_from_file(factory, mac);
  if (!copy_over) {
    if (rc == 0) {
      char text[18];
      format_mac(mac, text, sizeof text);
      if (write_mac_to_file(copy, mac) != 0) abort();
      if (tree.get(copy) != text) abort();
      if (read_mac_from_file(copy, again) != 0 || memcmp(mac, again, 6) != 0) abort();
    }
    return 0;
  }

  if (force_replace_file(copy, factory) != 0) abort();
  if (tree.get(copy) != first_line(data, size)) abort();
  int rc2 = read_mac_from_file(copy, again);
  if (rc2 != rc || (rc == 0 && memcmp(mac, again, 6) != 0)) abort();
  return 0;
}
