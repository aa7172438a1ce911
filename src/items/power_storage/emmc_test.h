// eMMC test: the internal storage device is present and its size is shown
// in gigabytes (test id 45). Judges by itself.
#pragma once

struct TestContext;

int test_emmc_start(const TestContext& ctx);
