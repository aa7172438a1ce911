// Embeds the stored font (src/ui/font_data.bin, written by tools/fontgen)
// byte for byte in a read-only section, on pages of its own (the glyph
// decoder gives the pages back once read, see font.cpp). The build passes the file's
// absolute path as FT_FONT_DATA_BIN and rebuilds this file when it changes.
#include "ui/font_data.h"

#ifndef FT_FONT_DATA_BIN
#error "FT_FONT_DATA_BIN must name font_data.bin"
#endif

// %progbits / %object rather than @...: '@' starts a comment in ARM assembly.
__asm__(
    "  .pushsection .rodata.ft_font_data, \"a\", %progbits\n"
    "  .balign 4096\n"
    "  .globl ft_font_data\n"
    "  .type ft_font_data, %object\n"
    "ft_font_data:\n"
    "  .incbin \"" FT_FONT_DATA_BIN "\"\n"
    "  .size ft_font_data, . - ft_font_data\n"
    "  .globl ft_font_data_end\n"
    "  .type ft_font_data_end, %object\n"
    "ft_font_data_end:\n"
    "  .byte 0\n"
    "  .size ft_font_data_end, 1\n"
    "  .balign 4096\n"
    "  .popsection\n");
