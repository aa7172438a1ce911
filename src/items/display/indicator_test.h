// The indicator tests: vibration with the LCD and key backlights (test ids 4
// and 5) and the status LED (test id 44), judged by the operator.
#pragma once

struct TestContext;

// The maximum brightness of the key and the LCD backlight: atoi of the file's
// first 8 bytes; 0 when nothing can be read, -1 when the file does not open.
int max_key_backlight(void);
int max_lcd_backlight(void);
// Write the number to the indicator's file; 0, or -1 when it does not open.
int en_lcd_backlight(int level);
int en_key_backlight(int level);
int enable_vibrator(int ms);
int ledSetValue_red(int value);
int ledSetValue_green(int value);
int ledSetValue_blue(int value);

// The text column of the LED test's colour labels: a seven-character Chinese
// label centred on a screen of `cols` columns.
int led_label_column(int cols, int cwidth, int ewidth);

int test_vb_bl_start(const TestContext& ctx);
int test_led_start(const TestContext& ctx);
