// GPS test: the engine through its hardware module, satellite reports judged
// once a second by the worker.
#include "items/sensors_media/gps_test.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <stop_token>

#include "core/test_case.h"
#include "core/test_frame.h"
#include "core/test_registry.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/platform.h"
#include "ui/graphics.h"
#include "ui/stop_sleep.h"
#include "ui/test_screen.h"

namespace gps {
// These atomics carry the test's state between threads: the module's thread stores each satellite
// report through gps_sv_status_callback, and the worker reads it back through gps_catch_star and
// gps_show_result. gpsOpen and gpsClose reset the counts around a run, while the interface pointer
// outlives it.
std::atomic<const GpsInterface*> sGpsIntrfc{nullptr};
std::atomic<int> gps_enabled{0};
std::atomic<int> sv_count{0};
std::atomic<int> sv_prev_count{0};
std::atomic<int> sv_bg_count{0};
std::atomic<int> sv_snr[kGpsMaxSnrs];
std::atomic<int> sv_snr_count{0};
std::atomic<time_t> gOpenTime{0};
}  // namespace gps

using namespace gps;

namespace {

constexpr int kSearchSeconds = 30;
constexpr int kMinSatellites = 3;  // more than this many
constexpr int kMinSnr = 34;        // one above this
constexpr const char* kWakeLockName = "gps_native_test";
constexpr int kPartialWakeLock = 1;

// ---- callbacks (the module's threads) ----

void location_callback(void*) {}
void status_callback(void*) {}
void nmea_callback(int64_t, const char*, int) {}
void set_capabilities_callback(uint32_t) {}
void request_utc_time_callback() {}

void acquire_wakelock_callback() { ft::platform().acquire_wake_lock(kPartialWakeLock, kWakeLockName); }
void release_wakelock_callback() { ft::platform().release_wake_lock(kWakeLockName); }

// Carries a function and its argument through the single pointer that pthread_create passes on. It
// lives on the heap because the creating call may return before the new thread reads it;
// run_thread frees it, or the creator when no thread came up.
struct ThreadStart {
  void (*start)(void*);
  void* arg;
};

void* run_thread(void* p) {
  // Copied and freed before the call, since start may run for as long as the thread does.
  ThreadStart ts = *static_cast<ThreadStart*>(p);
  delete static_cast<ThreadStart*>(p);
  ts.start(ts.arg);
  return nullptr;
}

// Each thread gets its own function and argument; the name is cut to what
// the kernel keeps (15 bytes).
pthread_t create_thread_callback(const char* name, void (*start)(void*), void* arg) {
  pthread_t id{};
  auto* ts = new (std::nothrow) ThreadStart{start, arg};
  if (ts == nullptr) return id;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // No one joins these threads, so they are detached and give back their resources when they end.
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  int r = pthread_create(&id, &attr, run_thread, ts);
  pthread_attr_destroy(&attr);
  if (r != 0) {
    delete ts;
    // pthread_create returns its error instead of setting errno, so it is put there for the log
    // line.
    errno = r;
    LOGE("mmitest create gps thread failed" ERRNO_FMT "\n", ERRNO_ARGS);
    return pthread_t{};
  }
  if (name != nullptr) {
    char short_name[16];
    snprintf(short_name, sizeof short_name, "%s", name);
    pthread_setname_np(id, short_name);
  }
  return id;
}

// The entries are positional and must keep the field order of GpsCallbacks. The table is global,
// so its address stays valid after gpsOpen has handed it to init.
GpsCallbacks sGpsCallbacks = {
    sizeof(GpsCallbacks),   location_callback,         status_callback,           gps_sv_status_callback,
    nmea_callback,          set_capabilities_callback, acquire_wakelock_callback, release_wakelock_callback,
    create_thread_callback, request_utc_time_callback,
};

// mode 1 passed, 0 failed, 2 still searching (secs_left shown).
void gps_show_result(int mode, int secs_left) {
  ui_clear_rows(4, 2);
  char status[64] = "";
  if (mode == 1) {
    snprintf(status, sizeof status, "%s", "测试成功!");
  } else if (mode == 0) {
    snprintf(status, sizeof status, "%s", "测试失败!");
  } else if (mode == 2) {
    snprintf(status, sizeof status, "%s, %ds", "扫描中...", secs_left);
  } else {
    LOGE("wrong show result\n");
  }
  set_color_index(COLOR_WHITE);
  int row = ui_show_text(4, 0, status) + 1;
  int count = sv_count.load();
  int prev = sv_prev_count.load();
  // One row for the GPS NUM line and one for each satellite of the report before: a previous count
  // of 7 clears 8 rows. INT_MAX is left as it is because adding one would overflow.
  ui_clear_rows(row, prev < INT_MAX ? prev + 1 : prev);
  set_color_index(COLOR_WHITE);  // the clear leaves the background colour set
  char line[32];
  snprintf(line, sizeof line, "GPS NUM: %d", count);
  row = ui_show_text(row, 0, line);
  flip_screen();
  // The count is kept as the module reported it and may exceed the stored entries or be negative;
  // the smaller of the two keeps the loop inside sv_snr.
  int shown = count < sv_snr_count.load() ? count : sv_snr_count.load();
  for (int i = 0; i < shown; i++) {
    snprintf(line, sizeof line, "GPS SNR: %d", sv_snr[i].load());
    row = ui_show_text(row, 0, line);
  }
  flip_screen();
}

// The worker: judges the latest report once a second until it passes, the
// search time is up, or stop is requested. The outcome stays on the screen
// for a while (3 s a pass, 1 s a failure) before the verdict is returned.
int processThread_show(const std::stop_token& stop) {
  // Drops a count left by an earlier report, so that only one arriving from now on can pass.
  sv_count = 0;
  int secs_left = kSearchSeconds;
  while (!stop.stop_requested()) {
    time_t now = time(nullptr);
    LOGD("now_time = %ld, open_time=%ld\n", static_cast<long>(now), static_cast<long>(gOpenTime.load()));
    // Looked at before the time limit, so a good report still passes on the last round.
    if (gps_catch_star()) {
      gps_show_result(1, secs_left);
      LOGD("mmitest GPS Test PASS Catch the Star\n");
      sleep_for(stop, std::chrono::seconds(3));
      return RESULT_PASS;
    }
    // Whole seconds and a strict comparison: opened at 100, the search goes on at 130 and fails at
    // 131.
    if (now - gOpenTime.load() > kSearchSeconds) {
      gps_show_result(0, secs_left);
      LOGD("mmitest GPS Test FAILED\n");
      sleep_for(stop, std::chrono::seconds(1));
      return RESULT_FAIL;
    }
    gps_show_result(2, secs_left);
    LOGD("mmitest GPS Testing ......\n");
    sleep_for(stop, std::chrono::seconds(1));
    // Only for the display; the limit itself comes from the clock.
    secs_left--;
  }
  return kNoVerdict;
}

}  // namespace

int snr_integer(float snr) {
  // Only a NaN differs from itself, and converting one to int is undefined.
  if (!(snr == snr)) return 0;
  // As a float this constant rounds to 2147483648, the first value an int cannot hold, so
  // everything that reaches the cast fits.
  if (snr >= 2147483647.0f) return INT_MAX;
  if (snr <= -2147483648.0f) return INT_MIN;
  return static_cast<int>(snr);
}

void gps_sv_status_callback(GpsSvStatus* status) {
  if (status == nullptr) return;
  int count = status->num_svs;
  // Only the entries the report carries, at most the list's room.
  int entries = count < 0 ? 0 : count;
  if (entries > kGpsMaxSvs) entries = kGpsMaxSvs;
  if (entries > kGpsMaxSnrs) entries = kGpsMaxSnrs;
  for (int i = 0; i < entries; i++) sv_snr[i] = snr_integer(status->sv_list[i].snr);
  sv_snr_count = entries;
  // The old count has to be saved before the next line replaces it: after reports of 12 and then
  // 8, the previous count is 12. sv_count follows the SNRs so that a reader who sees the new count
  // finds its entries stored.
  sv_prev_count = sv_count.load();
  sv_count = count;
  sv_bg_count = count;
}

bool gps_catch_star(void) {
  int count = sv_count.load();
  // Three satellites are not enough, four are. The SNRs compared below are already truncated, so
  // 34.9 counts as 34 and does not pass, while 35 does.
  if (count <= kMinSatellites) return false;
  int entries = count < sv_snr_count.load() ? count : sv_snr_count.load();
  for (int i = 0; i < entries; i++) {
    if (sv_snr[i].load() > kMinSnr) return true;
  }
  return false;
}

int gpsOpen(void) {
  sv_bg_count = 0;
  if (gps_enabled.load() == 1) {
    LOGD("Gps is already enabled\n");
    return 0;
  }
  ft::remove_path("data/gps_outdirfile.txt");
  ft::platform_system("rm /data/gps/log/*");
  if (sGpsIntrfc.load() == nullptr) {
    const hw_module_t* module = nullptr;
    hw_device_t* device = nullptr;
    const GpsInterface* itf = nullptr;
    if (hw_get_module(kGpsModuleId, &module) == 0) {
      LOGD("mmitest call hw_get_module() success\n");
      if (module->methods != nullptr && module->methods->open(module, kGpsDeviceId, &device) == 0 &&
          device != nullptr) {
        LOGD("mmitest call open() GPS MODULE success\n");
        // The cast relies on the hardware module convention that a device structure begins with
        // its hw_device_t.
        auto* gps_device = reinterpret_cast<gps_device_t*>(device);
        if (gps_device->get_gps_interface != nullptr) itf = gps_device->get_gps_interface(gps_device);
      }
    }
    // Any step above that failed leaves itf null, so this one check covers them all.
    if (itf == nullptr) {
      LOGE("mmitest call get_gps_interface() failed\n");
      return -1;
    }
    LOGD("mmitest call get_gps_interface() success\n");
    if (itf->init(&sGpsCallbacks) != 0) {
      LOGE("mmitest sGpsIntrfc->init(&sGpsCallbacks) failed\n");
      return -1;
    }
    // Stored only once init has succeeded: after a failure the next gpsOpen tries the whole setup
    // again, after a success it goes straight to start.
    sGpsIntrfc = itf;
    sleep(1);
  }
  int ret = sGpsIntrfc.load()->start();
  if (ret != 0) {
    LOGE("mmitest sGpsIntrfc->start() failed,ret = %d\n", ret);
  } else {
    LOGD("mmitest sGpsIntrfc->start() success\n");
  }
  gps_enabled = 1;
  LOGD("mmitest gOpenTime=%ld\n", static_cast<long>(gOpenTime.load()));
  sv_count = 0;
  return 0;
}

int gpsClose(void) {
  // Null when no gpsOpen has completed the setup. The pointer is kept, so a later gpsOpen can
  // start the engine again without another init.
  const GpsInterface* itf = sGpsIntrfc.load();
  if (itf != nullptr) {
    int ret = itf->stop();
    LOGD("sGpsIntrfc->stop() ret=%d\n", ret);
  }
  sv_count = 0;
  gps_enabled = 0;
  return 0;
}

int test_gps_pretest(const TestContext& ctx) {
  // A single satellite in the latest report is enough here, whatever its SNR. gpsClose leaves
  // sv_bg_count alone, so the result can still be judged after the engine has stopped.
  int verdict = sv_bg_count.load() > 0 ? RESULT_PASS : RESULT_FAIL;
  ctx.store.save(TEST_GPS, verdict);
  return verdict;
}

int test_gps_start(const TestContext& ctx) {
  TestFrame frame(ctx, TEST_GPS);
  frame.open();
  set_color_index(COLOR_WHITE);
  ui_show_text(2, 0, "请等待...");
  flip_screen();
  int ret = gpsOpen();
  if (ret < 0) {
    LOGE("gps open failed ret = %d\n", ret);
    return -1;
  }
  // Taken after gpsOpen, whose setup and one second sleep thus do not use up search time, and
  // before the worker starts, which measures its limit from it.
  gOpenTime = time(nullptr);
  // The worker draws from its start: it begins once the wait has drawn the
  // bar, so that the two never draw at the same time.
  if (!frame.start(processThread_show, TestFrame::Start::kAfterBar))
    LOGE("mmitest create processThread_show failed." ERRNO_FMT "\n", ERRNO_ARGS);
  const int verdict = frame.wait("成功", nullptr, "失败");
  // Comes before gpsClose, which zeroes the count that the worker judges and draws.
  frame.stop();
  gpsClose();
  return frame.finish(verdict);
}
