/*
 * Holds the catalogue of tests and builds from it, at compile time, the lists that the menus,
 * result screens and automatic runs walk. Short tables of ids choose the rows and order of each
 * list; make_list looks the ids up through kIndex and copies title and handler into a TestCase
 * array. The public TestList values are pointer-and-count views of those arrays, some whole and
 * some a numbered slice, so they own nothing. Run-time lookups by id use the same index.
 */
#include "core/test_registry.h"

#include <array>
#include <cstddef>

#include "items/display/camera_test.h"
#include "items/display/indicator_test.h"
#include "items/display/key_test.h"
#include "items/display/lcd_test.h"
#include "items/display/multitouch_test.h"
#include "items/display/touch_panel_test.h"
#include "items/modem/modem.h"
#include "items/sensors_media/audio_test.h"
#include "items/sensors_media/fm_test.h"
#include "items/power_storage/charger_test.h"
#include "items/power_storage/emmc_test.h"
#include "items/power_storage/otg_test.h"
#include "items/power_storage/rtc_test.h"
#include "items/power_storage/sdcard_test.h"
#include "items/sensors_media/gsensor_test.h"
#include "items/sensors_media/lsensor_test.h"
#include "items/sensors_media/gps_test.h"
#include "items/wireless/bt_test.h"
#include "items/wireless/wifi_test.h"

namespace {

// The catalogue, by id. The RTC, OTG, telephone and eMMC tests never count
// toward an overall verdict.
constexpr TestEntry kRegistry[] = {
    // id               title               handler          background        counts
    {TEST_LCD,        "- 屏幕",           test_lcd_start,  nullptr,          true},
    {TEST_TP,         "- 触摸屏",         test_tp_start,   nullptr,          true},
    {TEST_MULTITOUCH, "- 多点触摸",       test_multitouch_start, nullptr,    true},
    {TEST_KEY,        "- 按键",           test_key_start,  nullptr,          true},
    {TEST_VIBRATOR,   "- 震动",           test_vb_bl_start, nullptr,         true},
    {TEST_BACKLIGHT,  "- 背光",           test_vb_bl_start, nullptr,         true},
    {TEST_FCAMERA,    "- 前置摄像头",     test_fcamera_start, nullptr,       true},
    {TEST_BCAMERA,    "- 后置摄像头",     test_bcamera_start, nullptr,       true},
    {TEST_FLASH,      "- 闪光灯",         test_bcamera_start, nullptr,       true},
    {TEST_LOOP_MAIN,  "- 回环主路测试",   test_loop_main_start, nullptr,     true},
    {TEST_LOOP_AUX,   "- 回环辅路测试",   test_loop_aux_start, nullptr,      true},
    {TEST_RECEIVER,   "- 听筒",           test_receiver_start, nullptr,      true},
    {TEST_HEADSET,    "- 耳机",           test_headset_start, nullptr,       true},
    {TEST_SDCARD,     "- 存储卡",         test_sdcard_start, test_sdcard_pretest, true},
    {TEST_SIM,        "- SIM卡",          test_sim_start,  test_sim_pretest, true},
    {TEST_CHARGE,     "- 充电",           test_charge_start, nullptr,        true},
    {TEST_FM,         "- 收音机",         test_fm_start,   nullptr,          true},
    {TEST_BT,         "- 蓝牙",           test_bt_start,   test_bt_pretest,  true},
    {TEST_WIFI,       "- WIFI无线网络",   test_wifi_start, test_wifi_pretest, true},
    {TEST_GPS,        "- GPS定位",        test_gps_start,  test_gps_pretest, true},
    {TEST_RTC,        "- 实时时钟",       test_rtc_start,  nullptr,          false},
    {TEST_OTG,        "- OTG测试",        test_otg_start,  nullptr,          false},
    {TEST_TEL,        "- 电话测试",       test_tel_start,  nullptr,          false},
    {TEST_LSENSOR,    "- 光距离传感器",   test_lsensor_start, nullptr,       true},
    {TEST_GSENSOR,    "- 加速度传感器",   test_gsensor_start, nullptr,       true},
    {TEST_LED,        "- LED指示灯",      test_led_start,  nullptr,          true},
    {TEST_EMMC,       "- EMMC",           test_emmc_start, nullptr,          false},
};

// Maps a test id to its row in kRegistry, since ids have gaps and rows do not: TEST_RECEIVER is id
// 12 but row 11, and id 11 has no row. If two rows shared an id, the later one would win.
constexpr std::array<signed char, kTestIdCount> make_index() {
  std::array<signed char, kTestIdCount> index{};
  // Zero is a real row (TEST_LCD), so ids without a test need -1 to tell them apart.
  for (auto& i : index) i = -1;
  for (size_t i = 0; i < std::size(kRegistry); i++) index[kRegistry[i].id] = static_cast<signed char>(i);
  return index;
}
constexpr auto kIndex = make_index();

// Does not check for a missing row: such an id would index kRegistry at -1, which a constant
// expression rejects, so a list naming it does not compile. Ids known only at run time go through
// test_entry.
constexpr const TestEntry& entry_of(TestId id) { return kRegistry[kIndex[id]]; }

struct ListRow {
  TestId id;
  const char* title = nullptr;  // nullptr: the catalogue title
};

enum class Handler { kTest, kBackground };

template <size_t N>
constexpr std::array<TestCase, N> make_list(const ListRow (&rows)[N], Handler which = Handler::kTest) {
  std::array<TestCase, N> list{};
  for (size_t i = 0; i < N; i++) {
    const TestEntry& e = entry_of(rows[i].id);
    // A title in the list row wins over the catalogue's. With kBackground, func is the judge,
    // which is nullptr for a test that has none.
    list[i] = {e.id, rows[i].title != nullptr ? rows[i].title : e.title,
               which == Handler::kTest ? e.handler : e.background};
  }
  return list;
}

// Positions matter here, because the slices at the end of the file count into this table.
// Vibration stands for backlight too, as its screen stores both ids, and the flash has no row
// because the back camera's screen stores it.
constexpr ListRow kSingleRows[] = {
    {TEST_LCD},      {TEST_TP},       {TEST_MULTITOUCH}, {TEST_VIBRATOR, kVibBacklightTitle},
    {TEST_LED},      {TEST_KEY},      {TEST_FCAMERA},    {TEST_BCAMERA},
    {TEST_LOOP_MAIN}, {TEST_LOOP_AUX}, {TEST_RECEIVER},  {TEST_CHARGE},
    {TEST_SDCARD},   {TEST_EMMC},     {TEST_SIM},        {TEST_RTC},
    {TEST_HEADSET},  {TEST_FM},       {TEST_GSENSOR},    {TEST_LSENSOR},
    {TEST_BT},       {TEST_WIFI},     {TEST_GPS},
};
// One row for each stored id, so vibration, backlight and flash appear separately under their
// catalogue titles. The telephone and OTG rows must stay last: the phone and PCBA result lists
// stop before them and the spot-check results are exactly those two.
constexpr ListRow kResultRows[] = {
    {TEST_LCD},      {TEST_TP},        {TEST_MULTITOUCH}, {TEST_VIBRATOR}, {TEST_BACKLIGHT},
    {TEST_LED},      {TEST_KEY},       {TEST_FCAMERA},    {TEST_BCAMERA},  {TEST_FLASH},
    {TEST_LOOP_MAIN}, {TEST_LOOP_AUX}, {TEST_RECEIVER},   {TEST_CHARGE},   {TEST_SDCARD},
    {TEST_EMMC},     {TEST_SIM},       {TEST_RTC},        {TEST_HEADSET},  {TEST_FM},
    {TEST_GSENSOR},  {TEST_LSENSOR},   {TEST_BT},         {TEST_WIFI},     {TEST_GPS},
    {TEST_TEL},      {TEST_OTG},
};
constexpr ListRow kSpotRows[] = {{TEST_TEL}, {TEST_OTG}};
// Feeds both background_check_list and is_background_check, so the two cannot disagree. A test
// added here needs a background judge in its kRegistry row.
constexpr ListRow kBackgroundRows[] = {{TEST_SDCARD}, {TEST_SIM}, {TEST_WIFI}, {TEST_BT}, {TEST_GPS}};
// Leaves out RTC, eMMC, telephone and OTG, the tests whose verdicts do not count. Here the shared
// screen is listed by its backlight id, not its vibration id as in kSingleRows.
constexpr ListRow kAutoRows[] = {
    {TEST_LCD},      {TEST_TP},       {TEST_MULTITOUCH}, {TEST_BACKLIGHT, kVibBacklightTitle},
    {TEST_LED},      {TEST_KEY},      {TEST_FCAMERA},    {TEST_BCAMERA},
    {TEST_LOOP_MAIN}, {TEST_LOOP_AUX}, {TEST_RECEIVER},  {TEST_CHARGE},
    {TEST_SDCARD},   {TEST_SIM},      {TEST_HEADSET},    {TEST_FM},
    {TEST_GSENSOR},  {TEST_LSENSOR},  {TEST_BT},         {TEST_WIFI},
    {TEST_GPS},
};

constexpr auto kSingleList = make_list(kSingleRows);
constexpr auto kResultList = make_list(kResultRows);
constexpr auto kSpotList = make_list(kSpotRows);
constexpr auto kBackgroundList = make_list(kBackgroundRows, Handler::kBackground);
constexpr auto kAutoList = make_list(kAutoRows);

template <size_t N>
constexpr TestList whole(const std::array<TestCase, N>& list) {
  return {list.data(), static_cast<int>(N)};
}

// Rows first..last of a list, counted from 1 as the menu tables count them.
template <size_t N>
constexpr TestList rows(const std::array<TestCase, N>& list, int first, int last) {
  // For example, first 2 and last 23 give a pointer to index 1 and 23 - 2 + 1 = 22 rows. Callers
  // must keep 1 <= first <= last <= N.
  return {list.data() + (first - 1), last - first + 1};
}

}  // namespace

const TestEntry* test_entry(int id) {
  // The range test comes first because kIndex has only 64 slots; kNoTestId (-1) ends here as
  // nullptr.
  if (id < 0 || id >= kTestIdCount || kIndex[id] < 0) return nullptr;
  return &kRegistry[kIndex[id]];
}

const char* test_title(int id) {
  const TestEntry* e = test_entry(id);
  return e != nullptr ? e->title : nullptr;
}

// The runs ignore what the Wi-Fi entry points and gpsClose return (their
// failures are logged where they happen).
constinit const RunServices run_services = {
    [] { eng_wifi_scan_start(); },
    [] { eng_wifi_close(); },
    eng_bt_scan_start,
    gpsOpen,
    [] { gpsClose(); },
};

bool is_background_check(int id) {
  for (const ListRow& r : kBackgroundRows) {
    if (r.id == id) return true;
  }
  return false;
}

// constinit fixes these views before any code runs, so static initialisers elsewhere can already
// use them.
constinit const TestList single_test_list = whole(kSingleList);
constinit const TestList result_test_list = whole(kResultList);
constinit const TestList spot_check_list = whole(kSpotList);
constinit const TestList background_check_list = whole(kBackgroundList);
constinit const TestList auto_test_list = whole(kAutoList);

// The PCBA slices start at row 2 to skip the LCD test, which is row 1 of all three tables. The
// bounds are written by hand: adding, removing or moving a row in kSingleRows, kResultRows or
// kAutoRows means adjusting them here, or a list loses a row or shows the wrong one.
constinit const TestList pcba_single_tests = rows(kSingleList, 2, 23);
constinit const TestList phone_single_tests = rows(kSingleList, 1, 23);
constinit const TestList pcba_result_tests = rows(kResultList, 2, 25);
constinit const TestList phone_result_tests = rows(kResultList, 1, 25);
constinit const TestList spot_result_tests = rows(kResultList, 26, 27);
constinit const TestList pcba_auto_tests = rows(kAutoList, 2, 21);
constinit const TestList phone_auto_tests = rows(kAutoList, 1, 21);
