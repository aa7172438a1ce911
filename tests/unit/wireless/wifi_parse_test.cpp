// Scan-result parsing: result lines into access-point records.
#include <gtest/gtest.h>

#include <string>

#include "items/wireless/wifi_test.h"

namespace {

// One input line and the fields expected from it; a text column the line does not reach is
// expected empty, a number 0.
struct LineCase {
  const char* name;
  std::string line;
  std::string bssid, ssid;
  int freq, sig;
};

TEST(WifiParseLine, Columns) {
  const std::string long_ssid(70, 's');
  const std::string long_bssid(40, 'b');
  const LineCase cases[] = {
      {"plain", "00:11:22:33:44:55\t2412\t-40\t[ESS]\tHome", "00:11:22:33:44:55", "Home", 2412, -40},
      // An empty flags column: the ssid is read where the flags would be,
      // and nothing follows for the ssid itself.
      {"empty flags", "00:11:22:33:44:55\t2412\t-40\t\tHome", "00:11:22:33:44:55", "", 2412, -40},
      // An empty frequency column: the signal is read as the frequency.
      {"empty freq", "aa\t\t-50\t[ESS]\tNet", "aa", "", -50, 0},
      {"ssid cut at 63", "aa\t1\t2\tf\t" + long_ssid, "aa", long_ssid.substr(0, 63), 1, 2},
      {"bssid cut at 31", long_bssid + "\t5180\t-70\tf\tX", long_bssid.substr(0, 31), "X", 5180, -70},
      {"short line", "aa\t2437", "aa", "", 2437, 0},
      {"empty line", "", "", "", 0, 0},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    WifiAp ap;
    // Every byte starts nonzero, so the short and empty lines pass only if wifiParseLine itself
    // writes the empty strings and zeros, and a cut text only if it is terminated.
    memset(&ap, 0x7f, sizeof ap);
    wifiParseLine(c.line.data(), c.line.data() + c.line.size(), &ap);
    EXPECT_EQ(ap.bssid, c.bssid);
    EXPECT_EQ(ap.ssid, c.ssid);
    EXPECT_EQ(ap.freq, c.freq);
    EXPECT_EQ(ap.sig, c.sig);
  }
}

TEST(WifiParseLine, StopsAtTheLineEnd) {
  const std::string text = "aa\t2412\t-40\t[ESS]\tFirst\nbb\t2437\t-50\t[ESS]\tSecond\n";
  WifiAp ap{};
  // The end pointer is the only limit here: the text runs on into the second record, and a parser
  // that ignored it would carry "bb" into the last column, the ssid.
  wifiParseLine(text.data(), text.data() + text.find('\n'), &ap);
  EXPECT_STREQ(ap.ssid, "First");
}

constexpr const char* kHeader = "bssid / frequency / signal level / flags / ssid\n";

TEST(WifiScanResults, HeaderOnlyGivesNone) {
  WifiAp aps[kWifiMaxAps];
  EXPECT_EQ(wifi_parse_scan_results(kHeader, aps, kWifiMaxAps), 0);
  // With no newline at all, the search for the end of the header finds nothing; that must give no
  // records, not one made from the header.
  EXPECT_EQ(wifi_parse_scan_results("bssid / frequency", aps, kWifiMaxAps), 0);
}

TEST(WifiScanResults, KeepsTheFirstTwentyInOrder) {
  std::string reply = kHeader;
  for (int i = 0; i < 25; i++)
    reply += "ap" + std::to_string(i) + "\t2412\t-40\t[ESS]\tnet" + std::to_string(i) + "\n";
  // The extra zeroed element is a guard: of 25 lines, net0 to net19 fill the allowed entries, and
  // a write for net20 would show in aps[20].
  WifiAp aps[kWifiMaxAps + 1] = {};
  EXPECT_EQ(wifi_parse_scan_results(reply.c_str(), aps, kWifiMaxAps), kWifiMaxAps);
  EXPECT_STREQ(aps[0].ssid, "net0");
  EXPECT_STREQ(aps[19].ssid, "net19");
  EXPECT_STREQ(aps[20].bssid, "");  // never written
}

TEST(WifiScanResults, LastLineWithoutLineEnd) {
  // The second record ends at the string's terminator instead of a newline and must still count.
  std::string reply = std::string(kHeader) + "aa\t2412\t-40\t[ESS]\tOne\nbb\t5180\t-60\t[ESS]\tTwo";
  WifiAp aps[kWifiMaxAps] = {};
  // A fatal check, because aps[1] means something only when two records were parsed.
  ASSERT_EQ(wifi_parse_scan_results(reply.c_str(), aps, kWifiMaxAps), 2);
  EXPECT_STREQ(aps[1].ssid, "Two");
  EXPECT_EQ(aps[1].freq, 5180);
}

}  // namespace
