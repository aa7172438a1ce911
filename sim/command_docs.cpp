// Embeds docs/sim.md byte for byte. The build passes its absolute path as
// FT_SIM_DOCS and rebuilds this file when it changes.
#include "sim/command_docs.h"

#include <vector>

#ifndef FT_SIM_DOCS
#error "FT_SIM_DOCS must name docs/sim.md"
#endif

// clang-format off
__asm__("  .pushsection .rodata.ft_sim_docs, \"a\", %progbits\n"
        "  .globl ft_sim_docs\n"
        "  .type ft_sim_docs, %object\nft_sim_docs:\n"
        "  .incbin \"" FT_SIM_DOCS "\"\n"
        "  .globl ft_sim_docs_end\n"
        "  .type ft_sim_docs_end, %object\nft_sim_docs_end:\n"
        "  .byte 0\n"
        "  .popsection\n");
// clang-format on

extern "C" const char ft_sim_docs[], ft_sim_docs_end[];

namespace sim {

std::string_view script_docs() { return {ft_sim_docs, static_cast<size_t>(ft_sim_docs_end - ft_sim_docs)}; }

namespace {

// The cells of a table row "| a | b |" ("\|" stays inside a cell).
std::vector<std::string> cells(std::string_view row) {
  std::vector<std::string> out;
  std::string cell;
  for (size_t i = 1; i < row.size(); i++) {
    if (row[i] == '\\' && i + 1 < row.size() && row[i + 1] == '|') {
      cell += '|';
      i++;
    } else if (row[i] == '|') {
      out.push_back(cell);
      cell.clear();
    } else {
      cell += row[i];
    }
  }
  return out;
}

std::string trim(std::string s) {
  size_t a = s.find_first_not_of(' ');
  size_t b = s.find_last_not_of(' ');
  return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

}  // namespace

std::string command_description(const std::string& name) {
  std::string_view docs = script_docs();
  size_t pos = 0;
  while (pos < docs.size()) {
    size_t end = docs.find('\n', pos);
    if (end == std::string_view::npos) end = docs.size();
    std::string_view line = docs.substr(pos, end - pos);
    pos = end + 1;
    if (line.rfind("| `", 0) != 0) continue;
    std::vector<std::string> c = cells(line);
    if (c.size() < 2) continue;
    // "`NAME`" or "`NAME ARGS...`", possibly several commands in one cell.
    const std::string& first = c[0];
    bool named = false;
    for (size_t q = first.find('`'); q != std::string::npos && !named;) {
      size_t close = first.find('`', q + 1);
      if (close == std::string::npos) break;
      std::string code = first.substr(q + 1, close - q - 1);
      named = code.substr(0, code.find(' ')) == name;
      q = first.find('`', close + 1);
    }
    if (!named) continue;
    std::string text;
    for (char ch : trim(c[1])) {
      if (ch != '`') text += ch;
    }
    return text;
  }
  return "";
}

}  // namespace sim
