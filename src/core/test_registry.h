// The test registry: one row per test, carrying everything the program needs
// to know about the test (id, titles, handlers, the menus, runs and result
// lists it appears in), and the lists the menus and the automatic runs are
// made of, each a filter over the rows.
//
// A test is added by writing its row in app/test_registry.cpp and its source
// file; every list that should show it picks it up from the row's flags.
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

// The lists a row appears in (TestEntry::lists).
enum TestListFlag : unsigned {
  IN_PCBA_SINGLE = 1u << 0,   // the PCBA single-test menu
  IN_PHONE_SINGLE = 1u << 1,  // the whole phone's single-test menu
  IN_PCBA_AUTO = 1u << 2,     // the PCBA automatic run
  IN_PHONE_AUTO = 1u << 3,    // the whole phone's automatic run
  IN_PCBA_RESULT = 1u << 4,   // the PCBA result list
  IN_PHONE_RESULT = 1u << 5,  // the whole phone's result list
  IN_SPOT_CHECK = 1u << 6,    // the spot-check menu and its result list
};

struct TestEntry {
  TestId id;
  const char* title;       // the catalogue title ("- 屏幕"), shown in the result lists
  const char* name;        // a short English name ("lcd"): a default PCBA.conf's description
  TestHandler handler;     // the test's screen; nullptr while not built in
  TestHandler background;  // judges the test's background check; nullptr: none (or not built in)
  bool counts;             // may count toward an image's overall verdict
  unsigned lists;          // TestListFlag bits
  // The title in the single-test menus and the automatic runs, where the
  // screen is shared with another id; nullptr: the catalogue title.
  const char* menu_title;
  // Place in the background-check list (1 first); 0: the automatic runs do
  // the test on the way instead of judging it afterwards.
  int background_place;
};

// The row of id, or nullptr for ids without a test (and outside 0..63).
const TestEntry* test_entry(int id);
// Catalogue title of a test id ("- 屏幕"), or nullptr for ids without a test.
const char* test_title(int id);

// The rows of one of the lists below, in the list's order.
struct TestList {
  const TestCase* rows;
  int count;
  const TestCase* begin() const { return rows; }
  const TestCase* end() const { return rows + count; }
};

// The lists, each in the order of the registry's rows (the background-check
// list in its rows' background places). A list keeps the rows of absent
// tests; the menus and runs drop those when they use it. Single-test and
// automatic-run rows carry the menu title, background rows the background
// judge, the others the catalogue title and the test's screen.
extern const TestList single_test_list;       // in either single-test menu
extern const TestList result_test_list;       // in any result list
extern const TestList spot_check_list;        // the spot-check menu
extern const TestList background_check_list;  // checks judged after an automatic run
extern const TestList auto_test_list;         // in either automatic run

// What each menu, result screen and run uses.
extern const TestList pcba_single_tests;   // IN_PCBA_SINGLE
extern const TestList phone_single_tests;  // IN_PHONE_SINGLE
extern const TestList pcba_result_tests;   // IN_PCBA_RESULT
extern const TestList phone_result_tests;  // IN_PHONE_RESULT
extern const TestList spot_result_tests;   // IN_SPOT_CHECK, as the result lists show it
extern const TestList pcba_auto_tests;     // IN_PCBA_AUTO
extern const TestList phone_auto_tests;    // IN_PHONE_AUTO

// The screens of the phone-information menu (they store no verdict).
extern const TestList phone_info_list;

// Every row of the registry, in its order.
struct TestEntries {
  const TestEntry* rows;
  int count;
  const TestEntry* begin() const { return rows; }
  const TestEntry* end() const { return rows + count; }
};
TestEntries test_entries();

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

// What a test of one area needs of another's, wired by the composition root
// so that no item area includes another.
struct ItemServices {
  // An AT command on the modem's first channel, the reply not kept: -1 on
  // failure (the audio loop tests route the modem's audio path with it).
  int (*modem_command)(const char* command);
};
extern const ItemServices item_services;

// Whether id is one of the checks that the automatic runs judge afterwards
// instead of running them on the way.
bool is_background_check(int id);
