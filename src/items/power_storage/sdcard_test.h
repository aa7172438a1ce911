// SD card test: presence, capacity, mount and a write-read check of the card
// (test id 14), and the silent check the automatic runs judge at their end.
#pragma once

struct TestContext;

int test_sdcard_start(const TestContext& ctx);
int test_sdcard_pretest(const TestContext& ctx);
// Writes the 512-byte pattern to test.txt in the external storage folder and
// reads it back: 0 when it came back unchanged, -1 otherwise.
int sdcard_rw(void);
