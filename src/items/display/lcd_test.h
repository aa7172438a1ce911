// LCD colour test: five full-screen colours, then the operator's verdict
// (test id 0).
#pragma once

int test_lcd_start(void);
