// The phone's cameras and flash as the program reaches them: the camera
// engineering library in the tree (sim/hw/camera_library.cpp), under the name
// the board platform property gives it, and the flash's sysfs attribute, which
// the program writes with a shell command. The virtual shell carries the
// command out as an attribute write, so a script follows the flash with
// wait-attr-write and expect-writes like any indicator.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "sim/call_record.h"
#include "sim/hw/camera_record.h"
#include "sim/hw_modules.h"
#include "sim/module.h"
#include "sim/phone.h"
#include "sim/script.h"
#include "sim/state_controls.h"

namespace sim {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFlashValue = "/sys/class/flash_test/flash_test/flash_value";

struct Variant {
  const char* name;  // as the script command names it
  const char* file;  // the built library
};
constexpr Variant kVariants[] = {
    {"full", "camera.so"},
    {"no-init", "camera-no-init.so"},
    {"no-deinit", "camera-no-deinit.so"},
};

// The library's phone path for the tree's current board platform.
std::string library_path(const Phone& phone) {
  return "/system/lib/hw/camera." + phone.property("ro.board.platform") + ".so";
}

// Puts the built file in place as the tree's library, in one step: a program
// that has the old file loaded keeps its own copy.
bool install_library(Phone& phone, const char* file, std::string* error) {
  std::string from = built_hw_module(file);
  if (from.empty()) {
    *error = std::string("the camera library ") + file + " is not built";
    return false;
  }
  const std::string to = phone.tree_path(library_path(phone));
  const std::string tmp = to + ".simtmp";
  std::error_code ec;
  fs::create_directories(fs::path(to).parent_path(), ec);
  fs::copy_file(from, tmp, fs::copy_options::overwrite_existing, ec);
  if (!ec) fs::rename(tmp, to, ec);
  if (ec) {
    *error = "cannot install the camera library: " + ec.message();
    return false;
  }
  return true;
}

class CameraModule : public Module {
 public:
  void create_tree(Phone& phone) override {
    phone.write_file(kFlashValue, "0\n");
    std::string error;
    if (!install_library(phone, kVariants[0].file, &error))
      fprintf(stderr, "virtual phone: %s; the tree has no camera library\n", error.c_str());
  }

  void attach(Phone& phone) override {
    // The library's record folder, also in a tree made by an older phone.
    phone.make_dir(fs::path(kCameraCallRecord).parent_path().string());
  }

  void add_commands(std::vector<Command>& c) override {
    c.push_back({"camera-library", "camera-library full|no-init|no-deinit|none",
                 [](Script& s, const auto& a, std::string* e) {
                   if (a.size() != 2) {
                     *e = "usage: camera-library full|no-init|no-deinit|none";
                     return false;
                   }
                   if (a[1] == "none") return s.phone().remove(library_path(s.phone()));
                   for (const Variant& v : kVariants) {
                     if (a[1] == v.name) return install_library(s.phone(), v.file, e);
                   }
                   *e = "no camera library variant " + a[1] + " (full, no-init, no-deinit or none)";
                   return false;
                 }});
    c.push_back({"camera-start-result", "camera-start-result N", [](Script& s, const auto& a, std::string* e) {
                   long n;
                   if (a.size() != 2 || !Script::parse_int(a[1], &n) || n < -2147483647 || n > 2147483647) {
                     *e = "usage: camera-start-result N";
                     return false;
                   }
                   if (!s.phone().write_file(kCameraStartResult, std::to_string(n) + "\n")) {
                     *e = "cannot write the camera's start result";
                     return false;
                   }
                   return true;
                 }});
    c.push_back(record_.expect_command("expect-camera-call"));
  }

 private:
  CallRecord record_{kCameraCallRecord, "the camera library"};
};

const bool registered = register_module(std::make_unique<CameraModule>());

std::vector<StateControl> state_rows() {
  return {
      {"camera-start",
       "Cameras",
       "Camera start",
       {{"starts", "camera-start-result 0"}, {"start error", "camera-start-result -1"}},
       [](Phone& phone) {
         std::string text;
         return phone.read_file(kCameraStartResult, &text) && atoi(text.c_str()) != 0 ? 1 : 0;
       }},
  };
}
const bool rows = add_state_controls(20, state_rows());

}  // namespace
}  // namespace sim
