/*
 * Maps device kinds to the factories that build their handlers, and turns lists of device specs
 * into text and back.
 */
#include "sim/device.h"

#include <map>
#include <sstream>

namespace sim {
namespace {
std::map<std::string, HandlerFactory>& kinds() {
  // Created at first use, so kinds can be registered during static initialisation, whose order
  // across source files is not fixed.
  static std::map<std::string, HandlerFactory> k;
  return k;
}
}  // namespace

void register_device_kind(const std::string& kind, HandlerFactory factory) {
  kinds()[kind] = std::move(factory);
}

std::unique_ptr<DeviceHandler> make_device_handler(const DeviceSpec& spec) {
  auto it = kinds().find(spec.kind);
  // An unknown kind gives null, which the caller must check for.
  if (it == kinds().end()) return nullptr;
  return it->second(spec);
}

// One spec a line: path TAB fd TAB kind TAB config.
std::string encode_specs(const std::vector<DeviceSpec>& specs) {
  std::string out;
  for (const auto& s : specs) {
    out += s.path + '\t' + std::to_string(s.app_fd) + '\t' + s.kind + '\t' + s.config + '\n';
  }
  return out;
}

std::vector<DeviceSpec> decode_specs(const std::string& text) {
  std::vector<DeviceSpec> specs;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    DeviceSpec s;
    size_t a = line.find('\t');
    size_t b = a == std::string::npos ? a : line.find('\t', a + 1);
    size_t c = b == std::string::npos ? b : line.find('\t', b + 1);
    // Lines with fewer than three tabs are skipped. Config comes last and takes the rest of the
    // line, so it may hold tabs; path and kind may not, and no field may hold a newline.
    if (c == std::string::npos) continue;
    s.path = line.substr(0, a);
    s.app_fd = std::atoi(line.substr(a + 1, b - a - 1).c_str());
    s.kind = line.substr(b + 1, c - b - 1);
    s.config = line.substr(c + 1);
    specs.push_back(std::move(s));
  }
  return specs;
}

}  // namespace sim
