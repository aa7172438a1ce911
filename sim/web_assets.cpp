// Embeds the files of sim/web/ byte for byte in a read-only section. The
// build passes the folder's absolute path as FT_WEB_DIR and rebuilds this
// file when one of them changes.
#include "sim/web_assets.h"

#ifndef FT_WEB_DIR
#error "FT_WEB_DIR must name the folder of the browser view's files"
#endif

// %progbits / %object rather than @...: '@' starts a comment in ARM assembly.
// clang-format off
#define FT_EMBED(sym, file)                        \
  __asm__("  .pushsection .rodata." #sym ", \"a\", %progbits\n" \
          "  .globl " #sym "\n"                     \
          "  .type " #sym ", %object\n" #sym ":\n"  \
          "  .incbin \"" FT_WEB_DIR "/" file "\"\n" \
          "  .globl " #sym "_end\n"                 \
          "  .type " #sym "_end, %object\n" #sym "_end:\n" \
          "  .byte 0\n"                              \
          "  .popsection\n")

FT_EMBED(ft_web_index, "index.html");
FT_EMBED(ft_web_css, "view.css");
FT_EMBED(ft_web_js, "view.js");
// clang-format on

extern "C" const char ft_web_index[], ft_web_index_end[];
extern "C" const char ft_web_css[], ft_web_css_end[];
extern "C" const char ft_web_js[], ft_web_js_end[];

namespace sim {

const WebAsset* find_web_asset(std::string_view path) {
  static const WebAsset assets[] = {
      {"/", "text/html; charset=utf-8", {ft_web_index, size_t(ft_web_index_end - ft_web_index)}},
      {"/index.html", "text/html; charset=utf-8", {ft_web_index, size_t(ft_web_index_end - ft_web_index)}},
      {"/view.css", "text/css; charset=utf-8", {ft_web_css, size_t(ft_web_css_end - ft_web_css)}},
      {"/view.js", "text/javascript; charset=utf-8", {ft_web_js, size_t(ft_web_js_end - ft_web_js)}},
  };
  for (const WebAsset& a : assets) {
    if (path == a.path) return &a;
  }
  return nullptr;
}

}  // namespace sim
