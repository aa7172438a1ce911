// The virtual-key line parser over arbitrary lines (the input split at '\n',
// as a virtual-key file is read), and the built-in layout for screen sizes
// taken from the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ui/virtual_keys.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> lines(1);
  for (size_t i = 0; i < size && lines.size() <= kMaxVirtualKeyLines; i++) {
    char c = static_cast<char>(data[i]);
    if (c == '\n') {
      lines.emplace_back();
    } else if (c != '\0' && lines.back().size() < kVirtualKeyLineBytes - 1) {
      lines.back() += c;
    }
  }
  std::vector<const char*> ptrs;
  for (const auto& l : lines) ptrs.push_back(l.c_str());

  VirtualKey keys[kMaxVirtualKeys + 1];
  memset(keys, 0, sizeof keys);
  int n = parse_virtual_key_lines(ptrs.data(), static_cast<int>(ptrs.size()), keys);
  if (n < 0 || n > kMaxVirtualKeys) abort();
  if (keys[kMaxVirtualKeys].code != 0) abort();  // nothing written past the table

  if (size >= 6) {
    int w = (data[0] | data[1] << 8) % 4097;
    int h = (data[2] | data[3] << 8) % 4097;
    int rows = data[4] % 49;
    size_t room = 1 + (data[5] * 16u);
    std::vector<char> line(room);
    if (build_virtual_key_line(line.data(), line.size(), w, h, rows) == 0) {
      const char* one[] = {line.data()};
      if (parse_virtual_key_lines(one, 1, keys) != (3 + rows > kMaxVirtualKeys ? kMaxVirtualKeys : 3 + rows))
        abort();
    } else if (line[0] != '\0') {
      abort();
    }
  }
  return 0;
}
