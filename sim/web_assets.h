// The browser view's pages (sim/web/), compiled into the program.
#pragma once

#include <string_view>

namespace sim {

struct WebAsset {
  const char* path;  // as requested, e.g. "/view.js"
  const char* content_type;
  std::string_view body;
};

// The asset served at path, or nullptr: nothing else is ever served.
const WebAsset* find_web_asset(std::string_view path);

}  // namespace sim
