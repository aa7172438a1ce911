#include "core/auto_test.h"

#include <atomic>
#include <cerrno>
#include <ctime>
#include <system_error>
#include <thread>

#include "core/menus.h"
#include "core/results.h"
#include "core/test_case.h"
#include "platform/log.h"
#include "ui/test_screen.h"

namespace {

constexpr int kMaxRunEntries = 32;  // more than the automatic-run list's 21 rows

// The differences between the two runs.
struct RunKind {
  const char* fn;  // the run's name in its log lines
  const TestList& rows;
  uint8_t selector;
  const char* file;
  bool gps;             // the GPS opens in the background too
  bool do_line_always;  // "Do" for every entry run, not only those with a handler
};

bool aborts(int verdict) { return verdict == RESULT_MIDDLE || verdict == RESULT_VOLUME_UP; }

// Whether a background thread of its kind is at work. An aborted run does
// not wait for its threads, so the operator may start the next run while the
// last one's Bluetooth scan goes on: a second scan beside it would enable the
// stack twice and unload it under the first. The next run leaves the thread
// it finds at work to finish, and its checks judge what that thread finds.
// The flag's release at the thread's end also orders all the thread did
// before whatever the next one of its kind does.
std::atomic<bool> g_scan_busy{false};
std::atomic<bool> g_gps_busy{false};

// Starts a thread that is never joined; a failed start goes unnoticed, and
// the check it served is judged from whatever state it finds.
void start_background(std::atomic<bool>& busy, void (*body)(void), const char* fn, const char* what) {
  if (busy.exchange(true, std::memory_order_acq_rel)) {
    LOGD_AS(fn, "mmitest %s of an earlier run still at work, not started again\n", what);
    return;
  }
  try {
    std::thread([&busy, body] {
      body();
      busy.store(false, std::memory_order_release);
    }).detach();
  } catch (const std::system_error&) {
    busy.store(false, std::memory_order_release);
  }
}

int run_automatic(const RunKind& kind) {
  if (kind.gps) start_background(g_gps_busy, test_gps_open, kind.fn, "test_gps_open");
  start_background(g_scan_busy, eng_bt_wifi_start, kind.fn, "eng_bt_wifi_start");

  // The run list: the present rows of the run's range, kept to the run's end.
  const TestCase* run[kMaxRunEntries];
  int count = 0;
  for (const TestCase& row : kind.rows) {
    if (count == kMaxRunEntries || !case_supported(row.id & 0xff)) continue;
    run[count] = &row;
    LOGD_AS(kind.fn, "mmitest pmenu[%d].title=%s\n", count, row.title);
    count++;
  }
  const TestContext ctx{results::store(kind.selector), true};

  for (int i = 0; i < count; i++) {
    const TestCase& entry = *run[i];
    if (is_background_check(entry.id & 0xff)) {
      LOGD_AS(kind.fn, "mmitest break, id=%d\n", i);
      continue;
    }
    if (kind.do_line_always) {
      LOGD_AS(kind.fn, "mmitest Do, id=%d\n", i);
    } else if (entry.func != nullptr) {
      LOGD_AS(kind.fn, "mmitest Do id=%d\n", i);
    }
    if (entry.func == nullptr) continue;
    time_t start = time(nullptr);
    int verdict = entry.func(ctx);
    LOGD_AS(kind.fn, "mmitest select menu = <%s> consume time = %d\n", entry.title,
            static_cast<int>(time(nullptr) - start));
    if (aborts(verdict)) {
      // The results so far are kept; the background checks are neither
      // judged nor shown, and the GPS and Wi-Fi stay as they are.
      write_bin(kind.file, kind.selector);
      report_unstored_results(kind.file);
      return 0;
    }
  }

  show_multi_test_result(ctx);
  if (run_services.gps_close != nullptr) run_services.gps_close();
  if (run_services.wifi_close != nullptr) run_services.wifi_close();
  if (ui_handle_button(nullptr, "重测失败项", "返回") == RESULT_MIDDLE) {
    LOGD_AS(kind.fn, "mmitest retest fail cases!\n");
    retest_fail_cases(run, count, ctx);
  }
  write_bin(kind.file, kind.selector);
  report_unstored_results(kind.file);
  return 0;
}

}  // namespace

void retest_fail_cases(const TestCase* const* run, int count, const TestContext& ctx) {
  for (int i = 0; i < count; i++) {
    const TestCase& entry = *run[i];
    const ResultSlot* slot = ctx.store.slot(entry.id & 0xff);
    if (slot == nullptr || slot->result != RESULT_FAIL || entry.func == nullptr) continue;
    if (aborts(entry.func(ctx))) break;
  }
}

void eng_bt_wifi_start(void) {
  LOGD("==== eng_bt_wifi_start ====\n");
  if (case_supported(TEST_WIFI) && run_services.wifi_scan_start != nullptr) run_services.wifi_scan_start();
  if (case_supported(TEST_BT) && run_services.bt_scan_start != nullptr) run_services.bt_scan_start();
  LOGD("==== eng_bt_wifi_end ====\n");
}

void test_gps_open(void) {
  if (!case_supported(TEST_GPS) || run_services.gps_open == nullptr) return;
  int rc = run_services.gps_open();
  if (rc < 0) LOGE("gps open error = %d" ERRNO_FMT "\n", rc, ERRNO_ARGS);
}

int PCBA_auto_all_test(void) {
  return run_automatic({"PCBA_auto_all_test", pcba_auto_tests, PCBA_PHONE_PCBA, kPcbaResultFile, true, false});
}

int auto_all_test(void) {
  return run_automatic({"auto_all_test", phone_auto_tests, PCBA_PHONE_WHOLE, kPhoneResultFile, false, true});
}
