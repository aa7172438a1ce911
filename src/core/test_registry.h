// The test registry: one row per test (id, title, handler, background
// handler), and the lists the menus and the automatic runs are made of.
//
// A test is added by filling in its row here and writing its source file; the
// lists refer to tests by id only, so a title or a handler is written once.
#pragma once

#include "core/test_case.h"

// The test ids. The numbers are those of the result images' slots: they are
// stored in the result files and must never change.
enum TestId : int {
  TEST_LCD = 0,
  TEST_TP = 1,
  TEST_MULTITOUCH = 2,
  TEST_KEY = 3,
  TEST_VIBRATOR = 4,
  TEST_BACKLIGHT = 5,
  TEST_FCAMERA = 6,
  TEST_BCAMERA = 7,
  TEST_FLASH = 8,
  TEST_LOOP_MAIN = 9,
  TEST_LOOP_AUX = 10,
  TEST_RECEIVER = 12,
  TEST_HEADSET = 13,
  TEST_SDCARD = 14,
  TEST_SIM = 15,
  TEST_CHARGE = 16,
  TEST_FM = 18,
  TEST_BT = 21,
  TEST_WIFI = 22,
  TEST_GPS = 23,
  TEST_RTC = 24,
  TEST_OTG = 25,
  TEST_TEL = 26,
  TEST_LSENSOR = 35,
  TEST_GSENSOR = 38,
  TEST_LED = 44,
  TEST_EMMC = 45,
};

inline constexpr int kTestIdCount = 64;  // ids 0..63, one result slot each

// The vibration and backlight test is one screen that stores two ids; the
// lists that run it once, and its screen, show it under this title.
inline constexpr const char* kVibBacklightTitle = "- 震动和背光";

struct TestEntry {
  TestId id;
  const char* title;          // the catalogue title ("- 屏幕")
  TestHandler handler;        // the test's screen; nullptr while not built in
  TestHandler background;     // judges the test's background check; nullptr: none
  bool counts;                // may count toward an image's overall verdict
};

// The row of id, or nullptr for ids without a test (and outside 0..63).
const TestEntry* test_entry(int id);
// Catalogue title of a test id ("- 屏幕"), or nullptr for ids without a test.
const char* test_title(int id);

// A run of consecutive rows of one of the lists below.
struct TestList {
  const TestCase* rows;
  int count;
  const TestCase* begin() const { return rows; }
  const TestCase* end() const { return rows + count; }
};

// The lists, in their binding orders. A list keeps the rows of absent tests;
// the menus and runs drop those when they use it.
extern const TestList single_test_list;      // single tests (23 rows)
extern const TestList result_test_list;      // result list (27 rows)
extern const TestList spot_check_list;       // suggested spot checks (2 rows)
extern const TestList background_check_list; // checks judged after an automatic run (5 rows)
extern const TestList auto_test_list;        // automatic-run list (21 rows)

// The parts of the lists that each menu, result screen and run uses.
extern const TestList pcba_single_tests;    // single tests without the LCD test
extern const TestList phone_single_tests;   // every single test
extern const TestList pcba_result_tests;    // result list, ids 1 .. 23
extern const TestList phone_result_tests;   // result list, ids 0 .. 23
extern const TestList spot_result_tests;    // result list, the two spot checks
extern const TestList pcba_auto_tests;      // automatic run without the LCD test
extern const TestList phone_auto_tests;     // the whole automatic-run list

// The background work of the automatic runs, done by the wireless and GPS
// tests; a program built without them leaves an entry nullptr.
struct RunServices {
  void (*wifi_scan_start)(void);  // eng_wifi_scan_start
  void (*wifi_close)(void);       // eng_wifi_close
  void (*bt_scan_start)(void);    // eng_bt_scan_start: a whole scan, in the calling thread
  int (*gps_open)(void);          // gpsOpen: negative on failure
  void (*gps_close)(void);        // gpsClose
};
extern const RunServices run_services;

// Whether id is one of the checks that the automatic runs judge afterwards
// instead of running them on the way.
bool is_background_check(int id);
