// The configuration reader over arbitrary file contents, read from memory as
// parse_config reads its file: never a crash, every line read as one line
// (an over-long one too), and the tables within their bounds.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/config.h"
#include "fuzz_support.h"

namespace {

void count_line(const ConfigLineReport& r, void* context) {
  ++*static_cast<size_t*>(context);
  if (r.text == nullptr || strlen(r.text) >= static_cast<size_t>(kConfigLineBytes)) abort();
}

bool terminated(const char* s, size_t size) { return memchr(s, '\0', size) != nullptr; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string content(reinterpret_cast<const char*>(data), size);
  FILE* f = fmemopen(content.data(), content.size(), "r");
  if (f == nullptr) abort();
  reset_config();
  size_t lines_read = 0;
  int cases = -1;
  int rc = read_config_lines(f, count_line, &lines_read, &cases);
  fclose(f);

  size_t lines = 0;
  for (size_t i = 0; i < size; i++) lines += data[i] == '\n';
  if (data[size - 1] != '\n') lines++;
  if (rc == 0 && lines_read != lines) abort();  // a long line read as two
  if (rc != 0 && lines_read > lines) abort();
  if (cases < 0 || cases > kConfigCases) abort();
  int keys = config::key_count.load();
  if (keys < 0 || keys > kConfigKeys) abort();
  for (int i = 0; i < keys; i++) {
    if (!terminated(config::key_info[i].name, sizeof config::key_info[i].name)) abort();
    if (!terminated(config::key_info[i].display_name, sizeof config::key_info[i].display_name)) abort();
  }
  for (const char* name : {config::TS_DEV_NAME, config::ACC_DEV_NAME, config::PXY_DEV_NAME, config::LUX_DEV_NAME})
    if (!terminated(name, kConfigNameBytes)) abort();
  for (int id = 0; id < kConfigCases; id++) (void)config_case_flag(id);
  (void)config_has_key("Menu");
  return 0;
}
