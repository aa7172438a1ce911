// The Wi-Fi test: driver load, supplicant start, one scan; it passes when the
// scan lists an access point. The same scan runs in the background during the
// automatic runs (eng_wifi_scan_start), judged at their end by
// test_wifi_pretest.
#pragma once

struct TestContext;

#include <semaphore.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

struct WifiAp {
  char bssid[32];  // at most 31 characters
  char ssid[64];   // at most 63 characters
  int sig;         // signal level
  int freq;        // frequency
};

inline constexpr int kWifiMaxAps = 20;
// sStatus bits.
inline constexpr int WIFI_STATUS_OPEN = 2;          // driver and supplicant up, event loop running
inline constexpr int WIFI_STATUS_SCANNING = 4;      // a scan thread runs
inline constexpr int WIFI_STATUS_HAVE_RESULTS = 8;  // the last scan listed an access point

namespace wifi {
// Written by the scan thread before it posts wifi_scan_sem; read after the wait.
extern WifiAp wifi_aps[kWifiMaxAps];
// Access points of the last scan; -1 right after opening, 0 after closing,
// a failed scan's negative code.
extern std::atomic<int> wifi_ap_count;
extern std::atomic<int> sStatus;
// Posted when Wi-Fi has been opened and when a scan thread ends.
extern sem_t wifi_scan_sem;
// Signalled by the event loop when the supplicant reports scan results.
extern std::mutex wifi_scan_mutex;
extern std::condition_variable wifi_scan_cond;
}  // namespace wifi

int test_wifi_start(const TestContext& ctx);
int test_wifi_pretest(const TestContext& ctx);

// Opens Wi-Fi when needed and starts a scan; the caller then waits on
// wifi_scan_sem for the scan's end. 0 or -1.
int eng_wifi_scan_start(void);
// 0; -1 when the driver does not load; -3 when the supplicant is not reached.
int eng_wifi_open(void);
int eng_wifi_close(void);
int eng_wifi_get_scan_result(void);
int wifiGetStatus(void);

// "IFNAME=wlan0 <cmd>" to the supplicant; the reply (terminated) and its
// length, or -1.
int wifiCommand(const char* cmd, char* reply, int reply_size);
// One scan: the access points found, or a negative code.
int wifiSyncScanAP(WifiAp* aps, int capacity);
// The last scan's results: their count, -1 for bad arguments, -2 when the
// supplicant gives no result table.
int wifiGetScanResult(WifiAp* aps, int capacity);
// One tab-separated result line [start, end) into *ap.
void wifiParseLine(const char* start, const char* end, WifiAp* ap);
// The lines after the header of a scan-result reply (terminated text) into
// aps, at most capacity; returns how many.
int wifi_parse_scan_results(const char* reply, WifiAp* aps, int capacity);
