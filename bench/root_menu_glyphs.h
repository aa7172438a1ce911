// The texts of the root menu's first frame (title, entries, the two button
// labels) and the distinct glyphs they draw.
#pragma once

#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

#include "ui/graphics.h"

inline const char* const kRootMenuTexts[] = {
    " Zelvane工厂测试模式", "- PCBA自动测试", "- 整机自动测试", "- PCBA单项测试", "- 整机单项测试",
    "- 建议抽测项",         "- 手机信息",     "- PCBA测试结果", "- 整机测试结果", "- 抽测项结果",
    "< 重启",               "< 恢复出厂设置", "下一页",         "返回"};

// Glyph indices, in ascending order.
inline std::vector<int> root_menu_glyphs() {
  std::set<int> used;
  for (const char* t : kRootMenuTexts) {
    for (const char* p = t; *p != 0;) {
      uint32_t cp;
      int n = utf8_decode(&cp, reinterpret_cast<const unsigned char*>(p), static_cast<int>(strlen(p)));
      if (n <= 0) break;
      used.insert(font_glyph_index(p));
      p += n;
    }
  }
  return {used.begin(), used.end()};
}
