// parse_config over arbitrary file contents: the bytes become the device
// tree's /productinfo/PCBA.conf.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "config/config.h"
#include "platform/paths.h"

namespace {

const std::string& tree() {
  static const std::string root = [] {
    const char* tmpdir = getenv("TMPDIR");
    std::string t = std::string(tmpdir && *tmpdir ? tmpdir : "/tmp") + "/config_fuzz-XXXXXX";
    if (mkdtemp(t.data()) == nullptr) abort();
    mkdir((t + "/productinfo").c_str(), 0755);
    ft::set_path_root(t);
    return t;
  }();
  return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string path = tree() + "/productinfo/PCBA.conf";
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) abort();
  if (size > 0 && fwrite(data, 1, size, f) != size) abort();
  fclose(f);
  parse_config();
  // The tables stay within their bounds and their texts terminated.
  int keys = key_count.load();
  if (keys < 0 || keys > kConfigKeys) abort();
  for (int i = 0; i < keys; i++) {
    if (key_info[i].name[kConfigNameBytes - 1] != '\0' || key_info[i].key < 0 || key_info[i].key > 255)
      abort();
  }
  for (const char* name : {TS_DEV_NAME, ACC_DEV_NAME, PXY_DEV_NAME, LUX_DEV_NAME}) {
    if (name[kConfigNameBytes - 1] != '\0') abort();
  }
  config_has_key("Menu");
  for (int id = -1; id <= kConfigCases; id++) config_case_flag(id);
  return 0;
}
