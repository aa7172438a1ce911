// The panel's virtual-key file over arbitrary contents, read from memory by
// the program's own file reader and parsed, and the built-in layout for
// screen sizes taken from the input.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "ui/virtual_keys.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static char lines[kMaxVirtualKeyLines + 1][kVirtualKeyLineBytes];
  std::string content(reinterpret_cast<const char*>(data), size);
  FILE* f = fmemopen(content.data(), content.size(), "r");
  if (f == nullptr) abort();
  int n = read_virtual_key_lines(f, lines);
  fclose(f);
  if (n < 0 || n > kMaxVirtualKeyLines) abort();
  const char* ptrs[kMaxVirtualKeyLines];
  for (int i = 0; i < n; i++) {
    if (memchr(lines[i], '\0', kVirtualKeyLineBytes) == nullptr) abort();
    ptrs[i] = lines[i];
  }

  VirtualKey keys[kMaxVirtualKeys + 1];
  memset(keys, 0, sizeof keys);
  int count = parse_virtual_key_lines(ptrs, n, keys);
  if (count < 0 || count > kMaxVirtualKeys) abort();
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
