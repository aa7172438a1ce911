// Embeds the stored font's glyph index (src/ui/font_index.bin, written by
// tools/fontgen/fontindex) byte for byte in a read-only section. Its pages
// are read from the program file only where a lookup touches them. The build
// passes the file's absolute path as FT_FONT_INDEX_BIN and rebuilds this file
// when it changes.
#include "ui/font_index.h"

#ifndef FT_FONT_INDEX_BIN
#error "FT_FONT_INDEX_BIN must name font_index.bin"
#endif

// %progbits / %object rather than @...: '@' starts a comment in ARM assembly.
__asm__(
    "  .pushsection .rodata.ft_font_index, \"a\", %progbits\n"
    "  .balign 4096\n"
    "  .globl ft_font_index\n"
    "  .type ft_font_index, %object\n"
    "ft_font_index:\n"
    "  .incbin \"" FT_FONT_INDEX_BIN
    "\"\n"
    "  .size ft_font_index, . - ft_font_index\n"
    "  .globl ft_font_index_end\n"
    "  .type ft_font_index_end, %object\n"
    "ft_font_index_end:\n"
    "  .byte 0\n"
    "  .size ft_font_index_end, 1\n"
    "  .balign 4096\n"
    "  .popsection\n");
