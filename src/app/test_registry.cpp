// The composition root of the program: the one place that knows every test.
// The rows, the lists filtered from them, the phone-information screens and
// the background services of the automatic runs are defined here, beside
// the start-up and the root menu; the core reaches them only through the
// declarations of core/test_registry.h.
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
#include "items/power_storage/charger_test.h"
#include "items/power_storage/emmc_test.h"
#include "items/power_storage/otg_test.h"
#include "items/power_storage/rtc_test.h"
#include "items/power_storage/sdcard_test.h"
#include "items/sensors_media/audio_test.h"
#include "items/sensors_media/fm_test.h"
#include "items/sensors_media/gps_test.h"
#include "items/sensors_media/gsensor_test.h"
#include "items/sensors_media/lsensor_test.h"
#include "items/wireless/bt_test.h"
#include "items/wireless/wifi_test.h"

namespace {

// Where most tests appear; the LCD test is the whole phone's only.
constexpr unsigned kSingle = IN_PCBA_SINGLE | IN_PHONE_SINGLE;
constexpr unsigned kAuto = IN_PCBA_AUTO | IN_PHONE_AUTO;
constexpr unsigned kResult = IN_PCBA_RESULT | IN_PHONE_RESULT;
constexpr unsigned kEverywhere = kSingle | kAuto | kResult;
constexpr unsigned kPhoneOnly = IN_PHONE_SINGLE | IN_PHONE_AUTO | IN_PHONE_RESULT;

// The catalogue, in the order the menus, runs and result lists show it. The
// vibration and backlight screen stores two ids: the single-test menus run it
// from the vibration row, the automatic runs from the backlight row. The RTC,
// OTG, telephone and eMMC tests never count toward an overall verdict.
// clang-format off
constexpr TestEntry kRegistry[] = {
    // id             title             name                      handler                background           counts lists              menu title          background place
    {TEST_LCD,        "- 屏幕",         "lcd",                    test_lcd_start,        nullptr,             true,  kPhoneOnly,        nullptr,            0},
    {TEST_TP,         "- 触摸屏",       "touch panel",            test_tp_start,         nullptr,             true,  kEverywhere,       nullptr,            0},
    {TEST_MULTITOUCH, "- 多点触摸",     "multi-touch",            test_multitouch_start, nullptr,             true,  kEverywhere,       nullptr,            0},
    {TEST_VIBRATOR,   "- 震动",         "vibrator",               test_vb_bl_start,      nullptr,             true,  kSingle | kResult, kVibBacklightTitle, 0},
    {TEST_BACKLIGHT,  "- 背光",         "backlight",              test_vb_bl_start,      nullptr,             true,  kAuto | kResult,   kVibBacklightTitle, 0},
    {TEST_LED,        "- LED指示灯",    "led",                    test_led_start,        nullptr,             true,  kEverywhere,       nullptr,            0},
    {TEST_KEY,        "- 按键",         "keys",                   test_key_start,        nullptr,             true,  kEverywhere,       nullptr,            0},
    {TEST_FCAMERA,    "- 前置摄像头",   "front camera",           test_fcamera_start,    nullptr,             true,  kEverywhere,       nullptr,            0},
    {TEST_BCAMERA,    "- 后置摄像头",   "back camera",            test_bcamera_start,    nullptr,             true,  kEverywhere,       nullptr,            0},
    {TEST_FLASH,      "- 闪光灯",       "flashlight",             test_bcamera_start,    nullptr,             true,  kResult,           nullptr,            0},
    {TEST_LOOP_MAIN,  "- 回环主路测试", "loop main mic",          test_loop_main_start,  nullptr,             true,  kEverywhere,       nullptr,            0},
    {TEST_LOOP_AUX,   "- 回环辅路测试", "loop aux mic",           test_loop_aux_start,   nullptr,             true,  kEverywhere,       nullptr,            0},
    {TEST_RECEIVER,   "- 听筒",         "receiver",               test_receiver_start,   nullptr,             true,  kEverywhere,       nullptr,            0},
    {TEST_CHARGE,     "- 充电",         "charger",                test_charge_start,     nullptr,             true,  kEverywhere,       nullptr,            0},
    {TEST_SDCARD,     "- 存储卡",       "sd card",                test_sdcard_start,     test_sdcard_pretest, true,  kEverywhere,       nullptr,            1},
    {TEST_EMMC,       "- EMMC",         "emmc",                   test_emmc_start,       nullptr,             false, kSingle | kResult, nullptr,            0},
    {TEST_SIM,        "- SIM卡",        "sim card",               test_sim_start,        test_sim_pretest,    true,  kEverywhere,       nullptr,            2},
    {TEST_RTC,        "- 实时时钟",     "rtc",                    test_rtc_start,        nullptr,             false, kSingle | kResult, nullptr,            0},
    {TEST_HEADSET,    "- 耳机",         "headset",                test_headset_start,    nullptr,             true,  kEverywhere,       nullptr,            0},
    {TEST_FM,         "- 收音机",       "fm radio",               test_fm_start,         nullptr,             true,  kEverywhere,       nullptr,            0},
    {TEST_GSENSOR,    "- 加速度传感器", "g-sensor",               test_gsensor_start,    nullptr,             true,  kEverywhere,       nullptr,            0},
    {TEST_LSENSOR,    "- 光距离传感器", "light/proximity sensor", test_lsensor_start,    nullptr,             true,  kEverywhere,       nullptr,            0},
    {TEST_BT,         "- 蓝牙",         "bluetooth",              test_bt_start,         test_bt_pretest,     true,  kEverywhere,       nullptr,            4},
    {TEST_WIFI,       "- WIFI无线网络", "wifi",                   test_wifi_start,       test_wifi_pretest,   true,  kEverywhere,       nullptr,            3},
    {TEST_GPS,        "- GPS定位",      "gps",                    test_gps_start,        test_gps_pretest,    true,  kEverywhere,       nullptr,            5},
    {TEST_TEL,        "- 电话测试",     "telephone",              test_tel_start,        nullptr,             false, IN_SPOT_CHECK,     nullptr,            0},
    {TEST_OTG,        "- OTG测试",      "otg",                    test_otg_start,        nullptr,             false, IN_SPOT_CHECK,     nullptr,            0},
};
// clang-format on
constexpr int kRowCount = static_cast<int>(std::size(kRegistry));

constexpr std::array<signed char, kTestIdCount> make_index() {
  std::array<signed char, kTestIdCount> index{};
  for (auto& i : index) i = -1;
  for (int i = 0; i < kRowCount; i++) index[kRegistry[i].id] = static_cast<signed char>(i);
  return index;
}
constexpr auto kIndex = make_index();

// What a list's rows carry.
enum class Form {
  kMenu,        // the menu title and the test's screen
  kCatalogue,   // the catalogue title and the test's screen
  kBackground,  // the catalogue title and the background judge
};

constexpr bool picked(const TestEntry& e, unsigned lists, Form form) {
  return form == Form::kBackground ? e.background_place > 0 : (e.lists & lists) != 0;
}

constexpr TestCase row_of(const TestEntry& e, Form form) {
  switch (form) {
    case Form::kMenu:
      return {e.id, e.menu_title != nullptr ? e.menu_title : e.title, e.handler};
    case Form::kCatalogue:
      return {e.id, e.title, e.handler};
    case Form::kBackground:
      break;
  }
  return {e.id, e.title, e.background};
}

constexpr size_t count_of(unsigned lists, Form form) {
  size_t n = 0;
  for (const TestEntry& e : kRegistry) n += picked(e, lists, form) ? 1 : 0;
  return n;
}

// The rows in any of lists, in the registry's order; the background list's
// rows at their places.
template <unsigned Lists, Form F>
constexpr auto filter() {
  std::array<TestCase, count_of(Lists, F)> list{};
  size_t n = 0;
  for (const TestEntry& e : kRegistry) {
    if (!picked(e, Lists, F)) continue;
    list[F == Form::kBackground ? static_cast<size_t>(e.background_place - 1) : n] = row_of(e, F);
    n++;
  }
  return list;
}

// Each background place is taken once, and the places run 1..n without gaps.
constexpr bool background_places_sound() {
  for (int place = 1; place <= static_cast<int>(count_of(0, Form::kBackground)); place++) {
    int n = 0;
    for (const TestEntry& e : kRegistry) n += e.background_place == place ? 1 : 0;
    if (n != 1) return false;
  }
  return true;
}
static_assert(background_places_sound(), "background places must be 1..n, each once");

constexpr bool ids_unique() {
  for (int i = 0; i < kRowCount; i++) {
    if (kRegistry[i].id < 0 || kRegistry[i].id >= kTestIdCount || kIndex[kRegistry[i].id] != i) return false;
  }
  return true;
}
static_assert(ids_unique(), "each test id has one row");

// A list's rows, made once at compile time.
template <unsigned Lists, Form F>
constexpr auto kRows = filter<Lists, F>();

template <unsigned Lists, Form F>
constexpr TestList list_of() {
  return {kRows<Lists, F>.data(), static_cast<int>(kRows<Lists, F>.size())};
}

}  // namespace

const TestEntry* test_entry(int id) {
  if (id < 0 || id >= kTestIdCount || kIndex[id] < 0) return nullptr;
  return &kRegistry[kIndex[id]];
}

const char* test_title(int id) {
  const TestEntry* e = test_entry(id);
  return e != nullptr ? e->title : nullptr;
}

TestEntries test_entries() { return {kRegistry, kRowCount}; }

// The runs ignore what the Wi-Fi entry points and gpsClose return (their
// failures are logged where they happen).
constinit const RunServices run_services = {
    [] { eng_wifi_scan_start(); }, [] { eng_wifi_close(); }, eng_bt_scan_start, gpsOpen, [] { gpsClose(); },
};

bool is_background_check(int id) {
  const TestEntry* e = test_entry(id);
  return e != nullptr && e->background_place > 0;
}

constinit const ItemServices item_services = {
    [](const char* command) { return modem_send_at(nullptr, command, nullptr, 0, 0); },
};

constinit const TestList single_test_list = list_of<IN_PCBA_SINGLE | IN_PHONE_SINGLE, Form::kMenu>();
constinit const TestList result_test_list =
    list_of<IN_PCBA_RESULT | IN_PHONE_RESULT | IN_SPOT_CHECK, Form::kCatalogue>();
constinit const TestList spot_check_list = list_of<IN_SPOT_CHECK, Form::kCatalogue>();
constinit const TestList background_check_list = list_of<0, Form::kBackground>();
constinit const TestList auto_test_list = list_of<IN_PCBA_AUTO | IN_PHONE_AUTO, Form::kMenu>();

constinit const TestList pcba_single_tests = list_of<IN_PCBA_SINGLE, Form::kMenu>();
constinit const TestList phone_single_tests = list_of<IN_PHONE_SINGLE, Form::kMenu>();
constinit const TestList pcba_result_tests = list_of<IN_PCBA_RESULT, Form::kCatalogue>();
constinit const TestList phone_result_tests = list_of<IN_PHONE_RESULT, Form::kCatalogue>();
constinit const TestList spot_result_tests = list_of<IN_SPOT_CHECK, Form::kCatalogue>();
constinit const TestList pcba_auto_tests = list_of<IN_PCBA_AUTO, Form::kMenu>();
constinit const TestList phone_auto_tests = list_of<IN_PHONE_AUTO, Form::kMenu>();

namespace {
constexpr TestCase kPhoneInfoRows[] = {
    {0, "- RF CALI测试", test_cali_info},
    {0, "- 软件版本信息", test_version_show},
    {0, "- 手机信息测试", test_phone_info_show},
};
}  // namespace

constinit const TestList phone_info_list = {kPhoneInfoRows, static_cast<int>(std::size(kPhoneInfoRows))};
