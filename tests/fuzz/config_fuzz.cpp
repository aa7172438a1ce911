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

// Plain storage, so that the clean-up at exit still finds it.
char g_tree[4096];
char g_file[4200];

void remove_tree() {
  unlink(g_file);
  std::string dir = std::string(g_tree) + "/productinfo";
  rmdir(dir.c_str());
  rmdir(g_tree);
}

const char* conf_file() {
  if (g_tree[0] == '\0') {
    const char* tmpdir = getenv("TMPDIR");
    snprintf(g_tree, sizeof g_tree, "%s/config_fuzz-XXXXXX", tmpdir && *tmpdir ? tmpdir : "/tmp");
    if (mkdtemp(g_tree) == nullptr) abort();
    std::string dir = std::string(g_tree) + "/productinfo";
    mkdir(dir.c_str(), 0755);
    snprintf(g_file, sizeof g_file, "%s/PCBA.conf", dir.c_str());
    ft::set_path_root(g_tree);
    atexit(remove_tree);
  }
  return g_file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* f = fopen(conf_file(), "wb");
  if (f == nullptr) abort();
  if (size > 0 && fwrite(data, 1, size, f) != size) abort();
  fclose(f);
  parse_config();
  // The tables stay within their bounds and their texts terminated.
  int keys = config::key_count.load();
  if (keys < 0 || keys > kConfigKeys) abort();
  for (int i = 0; i < keys; i++) {
    if (config::key_info[i].name[kConfigNameBytes - 1] != '\0' || config::key_info[i].key < 0 || config::key_info[i].key > 255)
      abort();
  }
  for (const char* name : {config::TS_DEV_NAME, config::ACC_DEV_NAME, config::PXY_DEV_NAME, config::LUX_DEV_NAME}) {
    if (name[kConfigNameBytes - 1] != '\0') abort();
  }
  config_has_key("Menu");
  for (int id = -1; id <= kConfigCases; id++) config_case_flag(id);
  return 0;
}
