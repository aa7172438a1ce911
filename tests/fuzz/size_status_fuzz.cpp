// The small size and status files of the storage, USB and indicator tests on
// arbitrary contents, each read through the attribute reader with the buffer
// the program gives it (a device tree kept in memory; the first byte picks
// the file, so that each input writes one file):
// - a block device's size in sectors (eMMC, SD card, USB disk): a size is
//   read only from a whole number above 0, and is then what strtoul reads;
// - the OTG port's status and mode: the classification matches the texts
//   searched for, within the bytes the buffer holds;
// - the backlight maxima and the USB/AC online flags: the number atoi reads
//   from the bytes the buffer holds.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "items/display/indicator_test.h"
#include "items/power_storage/charger_test.h"
#include "items/power_storage/otg_test.h"
#include "items/power_storage/storage_size.h"
#include "platform/files.h"

namespace {

// What a buffer of `size` bytes holds of the file: at most size-1 bytes, as
// a C string (cut at the first NUL).
std::string held(const uint8_t* data, size_t n, size_t size) {
  std::string s(reinterpret_cast<const char*>(data), n < size - 1 ? n : size - 1);
  return std::string(s.c_str());
}

struct File {
  const char* path;
  size_t buffer;
};
const File kFiles[] = {
    {"/sys/block/mmcblk0/size", 64},
    {"/sys/block/mmcblk1/size", 64},
    {"/sys/block/sda/size", 64},
    {"/sys/devices/20200000.usb/otg_status", 5},
    {"/sys/devices/20200000.usb/mode", 13},
    {"/sys/class/leds/keyboard-backlight/max_brightness", 9},
    {"/sys/class/backlight/zelv_backlight/max_brightness", 9},
    {"/sys/class/power_supply/usb/online", 16},
    {"/sys/class/power_supply/ac/online", 16},
};
constexpr size_t kFileCount = sizeof kFiles / sizeof kFiles[0];

void check_size(const char* path, const std::string& text) {
  char buf[64];
  if (ft::read_attr(path, buf, sizeof buf) < 0 || text != buf) abort();
  unsigned long sectors = 0;
  const bool read = sectors_from_text(buf, &sectors);
  if (!read) {
    if (sectors != 0) abort();  // left as it was
    return;
  }
  if (sectors == 0 || strchr(buf, '-') != nullptr) abort();
  if (strtoul(buf, nullptr, 0) != sectors) abort();
  // Only blanks may follow the number.
  char* end = nullptr;
  strtoul(buf, &end, 0);
  for (; *end != '\0'; end++) {
    if (!isspace(static_cast<unsigned char>(*end))) abort();
  }
  char again[32];
  snprintf(again, sizeof again, "%lu", sectors);
  unsigned long back = 0;
  if (!sectors_from_text(again, &back) || back != sectors) abort();
  if (sectors_to_mb(sectors) != static_cast<long>(sectors / 2048)) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz::MemTree tree({"/sys/block/mmcblk0", "/sys/block/mmcblk1", "/sys/block/sda",
                             "/sys/devices/20200000.usb", "/sys/class/leds/keyboard-backlight",
                             "/sys/class/backlight/zelv_backlight", "/sys/class/power_supply/usb",
                             "/sys/class/power_supply/ac"});
  if (size == 0) return 0;
  const File& f = kFiles[data[0] % kFileCount];
  data++;
  size--;
  tree.put(f.path, data, size);
  const std::string text = held(data, size, f.buffer);

  switch (data[-1] % kFileCount) {
    case 0:
    case 1:
    case 2:
      check_size(f.path, text);
      break;
    case 3: {
      char status[5];
      ft::read_attr(f.path, status, sizeof status);
      const int want = text.find("low") != std::string::npos    ? 1
                       : text.find("hign") != std::string::npos ? 0
                                                                : -1;
      if (text != status || otg_cable_state(status) != want) abort();
      break;
    }
    case 4: {
      char mode[13];
      ft::read_attr(f.path, mode, sizeof mode);
      const int want = text.find("Mode = 0x1") != std::string::npos   ? 1
                       : text.find("Mode = 0x0") != std::string::npos ? 0
                                                                      : -1;
      if (text != mode || otg_port_mode(mode) != want) abort();
      break;
    }
    case 5:
      if (max_key_backlight() != (text.empty() ? 0 : atoi(text.c_str()))) abort();
      break;
    case 6:
      if (max_lcd_backlight() != (text.empty() ? 0 : atoi(text.c_str()))) abort();
      break;
    case 7:
      if (charge_get_usbin() != atoi(text.c_str())) abort();
      break;
    case 8:
      if (charge_get_acin() != atoi(text.c_str())) abort();
      break;
  }
  return 0;
}
