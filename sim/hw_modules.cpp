/*
 * Looks up a built module file on the host and copies it into a device tree; an empty lookup
 * result ends the installation before the tree is touched.
 */
#include "sim/hw_modules.h"

#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "sim/phone.h"

namespace sim {

namespace fs = std::filesystem;

std::string built_hw_module(const std::string& file) {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    fs::path beside = self.parent_path() / "hw" / file;
    if (fs::is_regular_file(beside, ec)) return beside.string();
  }
#ifdef FT_SIM_HW_DIR
  fs::path built = fs::path(FT_SIM_HW_DIR) / file;
  if (fs::is_regular_file(built, ec)) return built.string();
#endif
  return "";
}

bool install_hw_module(Phone& phone, const std::string& file) {
  std::string from = built_hw_module(file);
  if (from.empty()) return false;
  std::string dir = "/system/lib/hw";
  if (!phone.make_dir(dir)) return false;
  std::error_code ec;
  // Overwriting replaces a copy already in the tree; with ec given, a failed copy returns false
  // instead of throwing.
  fs::copy_file(from, phone.tree_path(dir + "/" + file), fs::copy_options::overwrite_existing, ec);
  return !ec;
}

}  // namespace sim
