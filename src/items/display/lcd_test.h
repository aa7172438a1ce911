// LCD colour test: five full-screen colours, then the operator's verdict
// (test id 0).
#pragma once

struct TestContext;

int test_lcd_start(const TestContext& ctx);
