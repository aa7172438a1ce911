// Charger test: checks that the phone charges from a USB or AC charger and
// that a real charge current flows. The worker judges by itself and ends the
// verdict wait with its verdict; the operator can fail (or, while a charger
// is online, pass) the test at any time.
#include "items/power_storage/charger_test.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stop_token>

#include "core/test_case.h"
#include "core/test_frame.h"
#include "core/test_registry.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/log_repeat.h"
#include "platform/paths.h"
#include "ui/graphics.h"
#include "ui/stop_sleep.h"
#include "ui/test_screen.h"

namespace {

constexpr const char* kBatVolPath = "/sys/class/power_supply/battery/real_time_voltage";
constexpr const char* kChrVolPath = "/sys/class/power_supply/battery/charger_voltage";
constexpr const char* kChrCurPath = "/sys/class/power_supply/battery/real_time_current";
constexpr const char* kFguCurPath = "/sys/class/power_supply/zelvfgu/fgu_current";
constexpr const char* kUsbOnlinePath = "/sys/class/power_supply/usb/online";
constexpr const char* kAcOnlinePath = "/sys/class/power_supply/ac/online";
constexpr const char* kHealthPath = "/sys/class/power_supply/battery/health";
constexpr const char* kStopChargePath = "/sys/class/power_supply/battery/stop_charge";

constexpr size_t kNumberBuf = 16;
constexpr size_t kTextBuf = 32;
constexpr int kPassCurrentMa = 200;     // a trimmed mean of at least this passes
constexpr float kFullBatteryV = 4.15f;  // a battery this full may not take a current
constexpr int kFguPassMa = -40;         // fuel-gauge current into the battery that passes
constexpr int kFguStepMa = 300;         // rise that proves the charger switches the current

using std::chrono::milliseconds;

// The pause between two rounds of the main loop that found the phone not
// charging (no charger online, or one online while the battery reports no
// current): a charger plugged in, or a current that starts, still shows
// within a tenth of a second.
constexpr milliseconds kNotChargingPause{100};
// How long a verdict line stays before the worker gives the verdict, and how
// long the external charger IC is given to settle after each switch.
constexpr milliseconds kVerdictPause{1000};
constexpr milliseconds kSettlePause{1500};

// The worker reads the same files many times a second, and while nothing
// changes every reading is the same line: each line is logged when it
// changes, and its repeats summed up once a second.
struct ChargerLogs {
  ft::RepeatedLog batvol, chrvol, chrcur, fgu, usbin, acin, health, extic, sampled, beyond;
  void flush() {
    for (ft::RepeatedLog* r :
         {&batvol, &chrvol, &chrcur, &fgu, &usbin, &acin, &health, &extic, &sampled, &beyond})
      r->reset();
  }
};
ChargerLogs logs;

// Sums up what the worker's lines left pending when it ends, however it ends,
// and starts each run with every line shown afresh.
struct FlushLogsAtEnd {
  FlushLogsAtEnd() { logs.flush(); }
  ~FlushLogsAtEnd() { logs.flush(); }
};

float read_volts(const char* path) {
  int mv = ft::read_attr_int(path, kNumberBuf);
  float vol = static_cast<float>(mv) * 0.001f;
  const bool battery = path == kBatVolPath;
  LOGD_AS_REPEATED(battery ? logs.batvol : logs.chrvol, battery ? "charge_get_batvol" : "charge_get_chrvol",
                   "%s voltage=%d, vol=%f\n", path, mv, static_cast<double>(vol));
  return vol;
}

int write_stop_charge(const char* name, const char* value) {
  // The attribute takes the character and its terminating zero byte.
  ssize_t n = ft::write_attr(kStopChargePath, value, 2);
  if (n < 0) {
    LOGE_AS(name, "mmitest open %s failed!" ERRNO_FMT "\n", kStopChargePath, ERRNO_ARGS);
    return 0;
  }
  if (n != 2) {
    LOGE_AS(name, "mmitest write %s failed!" ERRNO_FMT "\n", kStopChargePath, ERRNO_ARGS);
    return 0;
  }
  return 1;
}

// Shows a line on text row `row` in the given colour and returns the next row.
int show_line(int row, int color, const char* text) {
  set_color_index(color);
  return ui_show_text(row, 0, text);
}

bool plausible_ma(long long ma) { return ma >= -kMaxBatteryCurrentMa && ma <= kMaxBatteryCurrentMa; }

// The fuel-gauge current on text row `row`.
void show_fgu_current(int row, long long current) {
  char line[64];
  snprintf(line, sizeof line, "%s%lld %s", "流入电池电流:", current, "mA");
  show_line(row, COLOR_GREEN, line);
}

// The judgement with an external charger IC, whose current the fuel gauge
// measures: either current already flows into the battery, or it rises and
// falls as charging is switched. Returns the verdict (kNoVerdict when
// stopped); charging is stopped at the end, however it ends.
int judge_ext_charge_ic(const std::stop_token& stop, int row) {
  const long long c = battery_current();
  const int c_row = row;
  show_fgu_current(c_row, c);
  row = c_row + 1;
  if (plausible_ma(c) && c >= kFguPassMa) {
    show_verdict_line(row, true);
    flip_screen();
    const bool held = sleep_for(stop, kVerdictPause);
    disable_charge();
    return held ? RESULT_PASS : kNoVerdict;
  }
  flip_screen();
  disable_charge();
  if (!sleep_for(stop, kSettlePause)) return kNoVerdict;
  const long long d = battery_current();
  ui_clear_rows(c_row, 1);
  show_fgu_current(c_row, d);
  flip_screen();
  enable_charge();
  if (!sleep_for(stop, kSettlePause)) {
    disable_charge();
    return kNoVerdict;
  }
  const long long e = battery_current();
  ui_clear_rows(c_row, 1);
  show_fgu_current(c_row, e);
  flip_screen();
  disable_charge();
  LOGD_AS("charge_thread", "mmitest cur_diff1=%lld,cur_diff2=%lld\n", c - d, e - d);
  int verdict = show_verdict_line(row, ext_charge_ic_passes(c, d, e));
  flip_screen();
  return sleep_for(stop, kVerdictPause) ? verdict : kNoVerdict;
}

}  // namespace

bool charge_parse_ma(const char* text, long long* ma) {
  errno = 0;
  long long value = strtoll(text, nullptr, 10);  // the atoi rule, without its overflow
  *ma = value;
  return errno != ERANGE && plausible_ma(value);
}

int charge_trimmed_mean(int* samples, long long* sum) {
  std::sort(samples, samples + kChargeSamples);
  long long total = 0;
  for (int i = kChargeTrimmed; i < kChargeSamples - kChargeTrimmed; i++) total += samples[i];
  if (sum != nullptr) *sum = total;
  return static_cast<int>(total / (kChargeSamples - 2 * kChargeTrimmed));  // a mean of ints is one
}

bool charge_current_passes(int current_ma) { return current_ma >= kPassCurrentMa; }

bool ext_charge_ic_passes(long long c, long long d, long long e) {
  if (!plausible_ma(c) || !plausible_ma(d) || !plausible_ma(e)) return false;
  return (c - d > kFguStepMa && e - d > kFguStepMa) || e > kFguPassMa;
}

float charge_get_batvol(void) { return read_volts(kBatVolPath); }
float charge_get_chrvol(void) { return read_volts(kChrVolPath); }

void charge_get_chrcur(char* buf, size_t size) {
  ft::read_attr(kChrCurPath, buf, size);
  LOGD_REPEATED(logs.chrcur, "%s current=%s\n", kChrCurPath, size > 0 ? buf : "");
}

long long battery_current(void) {
  char text[kNumberBuf];
  ft::read_attr(kFguCurPath, text, sizeof text);  // zeroed, so unreadable reads as 0
  long long current = 0;
  const bool plausible = charge_parse_ma(text, &current);
  LOGD_REPEATED(logs.fgu, "mmitest %s batcur=%lld\n", kFguCurPath, current);
  if (!plausible) {
    errno = ERANGE;
    LOGE("mmitest %s batcur=%lld is beyond what a battery carries: a failed read" ERRNO_FMT "\n", kFguCurPath,
         current, ERRNO_ARGS);
  }
  return current;
}

int charge_get_usbin(void) {
  int online = ft::read_attr_int(kUsbOnlinePath, kNumberBuf);
  LOGD_REPEATED(logs.usbin, "%s usbin=%d\n", kUsbOnlinePath, online);
  return online;
}

int charge_get_acin(void) {
  int online = ft::read_attr_int(kAcOnlinePath, kNumberBuf);
  LOGD_REPEATED(logs.acin, "%s acin=%d\n", kAcOnlinePath, online);
  return online;
}

int battery_online(void) {
  char health[kTextBuf];
  const int len = ft::read_attr(kHealthPath, health, sizeof health);
  if (len < 0) {
    LOGD_REPEATED(logs.health, "mmitest open %s failed!\n", kHealthPath);
    return 0;
  }
  if (len == 0) {  // opened, but nothing to read: no health to judge
    LOGE_REPEATED(logs.health, "mmitest read %s failed!" ERRNO_FMT "\n", kHealthPath, ERRNO_ARGS);
    return 0;
  }
  LOGD_REPEATED(logs.health, "mmitest read %s success online = %s\n", kHealthPath, health);
  return strncmp(health, "Good", 4) == 0 ? 1 : 0;
}

int enable_charge(void) { return write_stop_charge(__func__, "0"); }
int disable_charge(void) { return write_stop_charge(__func__, "1"); }

namespace {

// The worker: waits for a charger, measures and judges. Refuses the pass
// while no charger is online. (Its log lines carry its name.)
int charge_thread(const std::stop_token& stop, KeyPolicy& keys) {
  FlushLogsAtEnd flush_logs;
  // A battery that does not report itself healthy is charged first, once a
  // charger is there; without one the operator is told so and cannot pass.
  while (battery_online() == 0 && !stop.stop_requested()) {
    if (charge_get_usbin() != 0 || charge_get_acin() != 0) {
      enable_charge();
      keys.pass_refused = false;
      break;
    }
    int next = show_line(2, COLOR_RED, "当前未在充电");
    flip_screen();
    ui_clear_rows(2, next - 2);
    keys.pass_refused = true;
    if (!sleep_for(stop, milliseconds(100))) return kNoVerdict;
  }
  // Charging is left as it is when stopped before the judgement.
  if (!sleep_for(stop, milliseconds(100))) return kNoVerdict;

  bool ext_charge_ic = false;
  int current = 0;
  float batvol = 0;
  int row = 2;
  // While no charger is online the current is of no use: the samples are
  // left out. While the phone is not charging (no charger, or a battery
  // that reports no current) the screen does not change, and an unchanged
  // screen is not drawn again, so that a phone waiting for its charger, or
  // for the operator's verdict on a charger that does not charge, costs next
  // to nothing. The round after a charger appears samples before it judges.
  bool charger_last_round = true;
  char shown_batvol[64] = "";
  for (;;) {
    if (stop.stop_requested()) return kNoVerdict;
    char text[kTextBuf];
    charge_get_chrcur(text, sizeof text);
    LOGD_REPEATED(logs.extic, "mmitest extic_charge=%s\n", text);
    bool measured = true;
    if (strstr(text, "ext charge ic") != nullptr) {
      ext_charge_ic = true;
    } else if (strstr(text, "discharging") != nullptr) {
      measured = false;
    } else if (!charger_last_round) {
      measured = false;
    } else {
      int samples[kChargeSamples];
      int failed = 0;  // readings beyond what a battery carries
      for (int& s : samples) {
        usleep(10);
        char sample[kTextBuf];
        charge_get_chrcur(sample, sizeof sample);
        long long ma;
        const bool plausible = charge_parse_ma(sample, &ma);
        s = plausible ? static_cast<int>(ma) : 0;  // a failed read counts 0, as unreadable text does
        if (!plausible) failed++;
      }
      if (failed > 0) {
        errno = ERANGE;
        LOGE_REPEATED(
            logs.beyond,
            "mmitest %d of %d current readings beyond what a battery carries, counted as 0 mA" ERRNO_FMT "\n",
            failed, kChargeSamples, ERRNO_ARGS);
      }
      long long sum = 0;
      current = charge_trimmed_mean(samples, &sum);
      LOGD_REPEATED(logs.sampled, "mmitest current after=%lld, charge current=%d\n", sum, current);
    }

    batvol = charge_get_batvol();
    char line[64];
    snprintf(line, sizeof line, "%s%.2f %s", "电池电压:", static_cast<double>(batvol), "V");
    // A round that measured nothing shows the not-charging screen: as the
    // last round left it, when that showed the same reading, nothing to draw.
    const bool unchanged = !measured && strcmp(line, shown_batvol) == 0;
    if (!unchanged) {
      ui_clear_rows(2, 5);
      row = show_line(2, COLOR_WHITE, line);
      flip_screen();
    }

    const int usb = charge_get_usbin();
    const int ac = charge_get_acin();
    const bool online = usb == 1 || ac == 1;
    if (online && !charger_last_round) {
      // Plugged since the last round: measure before judging.
      charger_last_round = true;
      shown_batvol[0] = '\0';
      keys.pass_refused = false;
      enable_charge();
      continue;
    }
    charger_last_round = online;
    if (online) {
      keys.pass_refused = false;
      enable_charge();
      if (measured) {
        row = show_line(row, COLOR_GREEN, "当前正在充电...");
        flip_screen();
        snprintf(line, sizeof line, "%s%s", "充电器类型:", usb == 1 ? "USB" : "AC");
        row = show_line(row, COLOR_WHITE, line);
        flip_screen();
        break;  // to the evaluation
      }
    } else {
      keys.pass_refused = true;
    }
    if (!unchanged) {
      show_line(row, COLOR_RED, "当前未在充电");
      flip_screen();
    }
    // A round that sampled redraws its screen whatever it shows.
    if (measured) {
      shown_batvol[0] = '\0';
    } else {
      snprintf(shown_batvol, sizeof shown_batvol, "%s", line);
    }
    if (!sleep_for(stop, kNotChargingPause)) return kNoVerdict;
  }
  logs.flush();  // the lines that led to the judgement, before it

  // A charger is online and charging is on.
  char line[64];
  snprintf(line, sizeof line, "%s%.2f %s", "充电电压:", static_cast<double>(charge_get_chrvol()), "V");
  row = show_line(row, COLOR_WHITE, line);
  flip_screen();
  if (ext_charge_ic) return judge_ext_charge_ic(stop, row);
  snprintf(line, sizeof line, "%s%d%s", "充电电流:", current, "mA");
  row = show_line(row, COLOR_WHITE, line);
  disable_charge();
  const bool passed = charge_current_passes(current);
  if (!passed && batvol >= kFullBatteryV) {
    set_color_index(COLOR_RED);
    row = ui_show_text(row, 0, "请使用未充满电池测试");
  }
  const int verdict = show_verdict_line(row, passed);
  flip_screen();
  return sleep_for(stop, kVerdictPause) ? verdict : kNoVerdict;
}

}  // namespace

int test_charge_start(const TestContext& ctx) {
  TestFrame frame(ctx, TEST_CHARGE);
  frame.open();
  flip_screen();
  LOGD("start\n");
  // No pass before the worker has seen a charger online.
  KeyPolicy& keys = frame.keys();
  keys.pass_refused = true;
  // The worker draws at once: not before the wait has drawn the bar.
  if (!frame.start([&keys](std::stop_token stop) { return charge_thread(stop, keys); },
                   TestFrame::Start::kAfterBar))
    LOGE("mmitest create charge_thread failed." ERRNO_FMT "\n", ERRNO_ARGS);
  return frame.finish(frame.wait("成功", nullptr, "失败"));
}
