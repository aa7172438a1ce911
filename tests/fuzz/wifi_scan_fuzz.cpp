// Arbitrary scan-result replies through the scan-result parsing.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "items/wireless/wifi_test.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The reply as the supplicant connection hands it over: at most 4095 bytes,
  // terminated.
  std::string reply(reinterpret_cast<const char*>(data), size < 4095 ? size : 4095);
  reply = reply.c_str();
  WifiAp aps[kWifiMaxAps];
  int n = wifi_parse_scan_results(reply.c_str(), aps, kWifiMaxAps);
  if (n < 0 || n > kWifiMaxAps) __builtin_trap();
  for (int i = 0; i < n; i++) {
    // Both texts terminated inside their fields.
    if (strnlen(aps[i].bssid, sizeof aps[i].bssid) == sizeof aps[i].bssid) __builtin_trap();
    if (strnlen(aps[i].ssid, sizeof aps[i].ssid) == sizeof aps[i].ssid) __builtin_trap();
  }
  return 0;
}
