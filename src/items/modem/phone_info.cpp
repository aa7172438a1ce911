// The software version screen and the phone information screen, with the
// phase-check record and the Bluetooth and Wi-Fi address files behind them.
#include "items/modem/phone_info.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/test_case.h"
#include "core/test_frame.h"
#include "items/modem/modem.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/properties.h"
#include "ui/graphics.h"
#include "ui/test_screen.h"

// Draws the software version screen and the phone information screen, and supplies the data behind
// the second. test_phone_info_show finds or makes the Bluetooth and Wi-Fi addresses, loads the
// phase-check record into shared state, and formats serial numbers and station results from it.
// load_phase_check has to run before getSn1, getSn2 and phase_check_rows, which read that state
// and load nothing themselves. In the address code six zero bytes mean that no address was found,
// and a generated address is written to the data folder so that later visits find it again.
uint8_t modem::phase_check_valid;
PhaseCheckRecord modem::phase_check_record;

namespace {

constexpr const char* kBtDir = "/data/misc/bluedroid/";
constexpr const char* kWifiDir = "/data/misc/wifi/";

// The vendor prefix of generated addresses, a build setting "XX:XX:XX".
constexpr int hex_digit(char c) {
  // Gives 0 to 15, or -1 for a character that is no hex digit; prefix_well_formed relies on the
  // -1.
  return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}
// A group takes three characters with its colon, so group i starts at 3 * i; "A4" reads as 10 * 16
// + 4 = 164. Digits are not checked here, so the text must have passed prefix_well_formed.
constexpr int prefix_byte(const char* s, int i) { return hex_digit(s[3 * i]) * 16 + hex_digit(s[3 * i + 1]); }
constexpr bool prefix_well_formed(const char* s) {
  for (int i = 0; i < 3; i++) {
    if (hex_digit(s[3 * i]) < 0 || hex_digit(s[3 * i + 1]) < 0) return false;
    if (i < 2 && s[3 * i + 2] != ':') return false;
  }
  return s[8] == '\0';
}
constexpr const char kVendorPrefix[] = FT_MAC_VENDOR_PREFIX;
// The size is tested first: for a text that is too short, the && stops before prefix_well_formed
// reads past its end.
static_assert(sizeof kVendorPrefix == 9 && prefix_well_formed(kVendorPrefix),
              "FT_MAC_VENDOR_PREFIX must read XX:XX:XX");
// A multicast first byte would make every generated Wi-Fi address invalid.
static_assert((prefix_byte(kVendorPrefix, 0) & 1) == 0, "FT_MAC_VENDOR_PREFIX: bit 0 of the first byte must be clear");

// Zero stands for "no address": read_mac_from_file leaves zeros on failure, and the generate
// functions test for them instead of its return value.
bool mac_is_zero(const uint8_t mac[6]) {
  for (int i = 0; i < 6; i++) {
    if (mac[i] != 0) return false;
  }
  return true;
}

// Something stands at the path (a link not followed); what it is decides
// when it is read.
bool file_exists(const char* path) { return ft::entry_kind(path) != ft::EntryKind::missing; }

// Makes sure the folder of a data copy exists, reached (and made) without
// following a link at any step: a link planted as the folder would carry the
// address file elsewhere. Search bits are added to the read-write mode:
// without them nothing inside could be opened.
bool ensure_data_dir(bool bluetooth, const char* who) {
  const char* dir = bluetooth ? kBtDir : kWifiDir;
  if (ft::make_folder(dir, 0777) == 0) return true;
  const ft::EntryKind kind = ft::entry_kind(dir);
  if (kind != ft::EntryKind::missing)
    LOGE_AS(who, "mmitest %s is %s, not followed\n", dir, ft::entry_kind_name(dir, kind));
  if (bluetooth) {
    LOGE_AS(who, "mkdir /data/misc/bluedroid/ failed.\n");
  } else {
    LOGE_AS(who, "mkdir /data/misc/wifi/ failed.\n");
  }
  return false;
}

// An address file is replaced in one step, so that a power cut never leaves
// an empty or half-written one; it ends up with mode 0666, set on the new file
// itself rather than through its path.
int replace_mac_file(const char* path, const char* text) {
  return ft::replace_file(path, text, strlen(text), ft::ReplaceOptions{0666, true});
}

void show(int* row, int color, const char* text) {
  set_color_index(color);
  *row = ui_show_text(*row, 0, text);
}

// The information screens leave on the fail key only; nothing is stored.
int wait_for_leave(TestFrame& frame) {
  flip_screen();
  // Other results just start the wait again on the same picture; nothing is redrawn in between.
  while (frame.wait(nullptr, "下一页", "返回") != RESULT_FAIL) {
  }
  return frame.finish(0);
}

// Both failure cases write the given invalid text. test_phone_info_show compares against the same
// wording to pick red, so a change to one needs a change to the other. out needs room for 32
// bytes.
void sn_text(int field, const char* invalid, char* out, bool first) {
  const uint8_t* sn = modem::phase_check_record.bytes + field;
  if (!modem::phase_check_valid) {
    snprintf(out, 32, "%s", invalid);
    if (first) LOGD_AS("getSn1", "mmitest out of sn11\n");
    else LOGD_AS("getSn2", "mmitest out of sn21\n");
  } else if (!isalnum(sn[0])) {
    snprintf(out, 32, "%s", invalid);
    if (first) LOGD_AS("getSn1", "mmitest out of sn12\n");
    else LOGD_AS("getSn2", "mmitest out of sn22\n");
  } else {
    // The field has a fixed width and may lack a terminator, so the precision stops the copy at
    // kSnSize bytes.
    snprintf(out, 32, "%.*s", kSnSize, reinterpret_cast<const char*>(sn));
    if (first) LOGD_AS("getSn1", "mmitest out of sn13\n");
    else LOGD_AS("getSn2", "mmitest out of sn23\n");
  }
  if (first) LOGD_AS("getSn1", "mmitest sn1=%s\n", out);
  else LOGD_AS("getSn2", "mmitest sn2=%s\n", out);
}

void getTestsAndResult(int first_row) {
  StationRow rows[kPhaseCheckStations];
  int n = phase_check_rows(rows);
  for (int i = 0; i < n; i++) {
    set_color_index(rows[i].color);
    // The row returned by the drawing call is ignored: station i goes to row first_row + i.
    ui_show_text(first_row + i, 0, rows[i].text);
  }
}

}  // namespace

// ---- phase-check record ----

bool phase_check_magic_valid(const PhaseCheckRecord& rec) {
  const uint8_t* m = rec.bytes + PC_MAGIC;
  // Compared byte by byte, so the result does not depend on the processor's byte order. Two values
  // are accepted for the first byte, and a record left at zero fails.
  return (m[0] == 0x39 || m[0] == 0x35) && m[1] == 0x30 && m[2] == 0x50 && m[3] == 0x53;
}

void read_phase_check(void) {
  ft::UniqueFd fd(ft::open_path(kPhaseCheckPath, O_RDONLY | O_CLOEXEC));
  // Runs even when the open failed: the record is then cleared and marked invalid, so nothing from
  // an earlier visit is shown.
  load_phase_check(fd.get());
}

void load_phase_check(int fd) {
  memset(&modem::phase_check_record, 0, sizeof modem::phase_check_record);
  // The result is dropped on purpose: bytes that could not be read stay zero, and the magic check
  // below decides whether the record counts.
  if (fd >= 0) (void)ft::read_all(fd, modem::phase_check_record.bytes, sizeof modem::phase_check_record.bytes);
  // One byte longer than the record, which need not hold a terminator of its own for the %s below.
  char text[kPhaseCheckSize + 1];
  memcpy(text, modem::phase_check_record.bytes, kPhaseCheckSize);
  text[kPhaseCheckSize] = '\0';
  LOGD_AS("test_phone_info_show", "mmitest info_show phrase:%s\n", text);
  modem::phase_check_valid = phase_check_magic_valid(modem::phase_check_record) ? 1 : 0;
  LOGD_AS("test_phone_info_show", "mmitest phase_check=%s\n", modem::phase_check_valid ? "Valid" : "Invalid");
}

void getSn1(char* out) { sn_text(PC_SN1, "Invalid sn1", out, true); }
void getSn2(char* out) { sn_text(PC_SN2, "Invalid sn2", out, false); }

int phase_check_rows(StationRow rows[kPhaseCheckStations]) {
  const uint8_t* rec = modem::phase_check_record.bytes;
  if (!modem::phase_check_valid) {
    snprintf(rows[0].text, sizeof rows[0].text, "NOT TEST");
    rows[0].color = COLOR_RED;
    LOGD_AS("getTestsAndResult", "mmitest out of Result1\n");
    return 1;
  }
  // This is the first character of the first station name, so past this test the loop below yields
  // at least one row.
  if (!isalnum(rec[PC_STATIONS])) {
    snprintf(rows[0].text, sizeof rows[0].text, "NOT TEST");
    rows[0].color = COLOR_RED;
    LOGD_AS("getTestsAndResult", "mmitest out of Result2\n");
    return 1;
  }
  // Two bytes, the low one first, hold one bit per station: 0x05 0x00 reads as 5, which is
  // stations 0 and 2.
  unsigned not_tested = rec[PC_NOT_TESTED] | (rec[PC_NOT_TESTED + 1] << 8);
  unsigned failed = rec[PC_FAILED] | (rec[PC_FAILED + 1] << 8);
  int n = 0;
  for (int i = 0; i < kPhaseCheckStations; i++) {
    const uint8_t* name = rec + PC_STATIONS + kStationNameSize * i;
    // An empty name ends the list, so stations behind a gap are not shown.
    if (name[0] == 0) break;
    const char* status;
    int color;
    // The not-tested bit wins over the failed bit. With not_tested = 4 and failed = 6, station 0
    // reads PASS, station 1 FAILED and station 2 NOT TEST.
    if (not_tested & (1u << i)) {
      status = "NOT TEST";
      color = COLOR_WHITE;
    } else if (!(failed & (1u << i))) {
      status = "PASS";
      color = COLOR_GREEN;
    } else {
      status = "FAILED";
      color = COLOR_RED;
    }
    snprintf(rows[n].text, sizeof rows[n].text, "%.*s %s\n", kStationNameSize, reinterpret_cast<const char*>(name),
             status);
    rows[n].color = color;
    n++;
  }
  return n;
}

// ---- MAC addresses ----

void format_mac(const uint8_t mac[6], char* out, unsigned size) {
  // Six pairs of digits and five colons make 17 characters, so out needs 18 bytes to hold the
  // whole address.
  snprintf(out, size, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
}

int read_mac_from_file(const char* path, uint8_t mac[6]) {
  // Cleared before anything can fail, so that the error returns leave the zero address callers
  // look for.
  memset(mac, 0, 6);
  FILE* f = ft::fopen_fixed(path, __func__);
  if (f == nullptr) return -1;
  char line[100];
  bool got = fgets(line, sizeof line, f) != nullptr;
  fclose(f);
  if (!got) return -1;
  unsigned v[6];
  if (sscanf(line, "%x:%x:%x:%x:%x:%x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6) return -1;
  // %x accepts more than two digits, so a group such as 1ff is refused here instead of being cut
  // to ff. mac is filled after all six have passed.
  for (unsigned x : v) {
    if (x > 0xff) return -1;
  }
  for (int i = 0; i < 6; i++) mac[i] = static_cast<uint8_t>(v[i]);
  char text[18];
  format_mac(mac, text, sizeof text);
  LOGD("mac from configuration file %s: %s\n", path, text);
  return 0;
}

int write_mac_to_file(const char* path, const uint8_t mac[6]) {
  // A path other than kBtMacData is taken as Wi-Fi when the folder is chosen.
  if (!ensure_data_dir(strcmp(path, kBtMacData) == 0, __func__)) return -1;
  char text[18];
  format_mac(mac, text, sizeof text);
  if (replace_mac_file(path, text) != 0) return -1;  // skipped silently
  LOGD("write mac to configuration file: %s\n", text);
  return 0;
}

int force_replace_file(const char* data_path, const char* factory_path) {
  // The factory copy is read only as a regular file of its own: a link to
  // another (perhaps private) file is not followed into the world-readable
  // data copy.
  FILE* f = ft::fopen_fixed(factory_path, __func__);
  if (f == nullptr) return -1;
  char line[100];
  // The line is copied as it stands, without a check of the address; the generate functions call
  // this after read_mac_from_file has found a usable one.
  if (fgets(line, sizeof line, f) == nullptr) line[0] = '\0';
  fclose(f);
  if (!ensure_data_dir(strcmp(factory_path, kBtMacFactory) == 0, __func__)) return -1;
  if (replace_mac_file(data_path, line) != 0) {
    LOGE("force_replace_config_file open fail." ERRNO_FMT "\n", ERRNO_ARGS);
    return -1;
  }
  char command[160];
  // Composed for the log line alone; replace_mac_file has already set the mode.
  snprintf(command, sizeof command, "chmod 666 %s", data_path);
  LOGD("force_replace_config_file: %s\n", command);
  return 0;
}

unsigned long get_seed(void) {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  // Unsigned arithmetic wraps at 2^32 microseconds, so the seed runs through its range about every
  // 4295 seconds, some 71 minutes.
  uint32_t seed = static_cast<uint32_t>(tv.tv_sec) * 1000000u + static_cast<uint32_t>(tv.tv_usec);
  LOGD("generate seed: %lu\n", static_cast<unsigned long>(seed));
  return seed;
}

int create_random_mac(uint8_t mac[6]) {
  LOGD("generate random mac\n");
  srand(static_cast<unsigned>(get_seed()));
  for (int i = 0; i < 6; i++) mac[i] = static_cast<uint8_t>(rand() & 0xff);
  // Overwrites the first three of the six random bytes, which leaves 24 bits that differ between
  // generated addresses.
  for (int i = 0; i < 3; i++) mac[i] = static_cast<uint8_t>(prefix_byte(kVendorPrefix, i));
  return 0;
}

int generate_bt_mac(uint8_t mac[6]) {
  // The data copy is asked first, so a Bluetooth address already in use stays even if the factory
  // file changes. The factory file is the second choice and a random address the last.
  if (file_exists(kBtMacData)) {
    LOGD("bt configuration file exists\n");
    read_mac_from_file(kBtMacData, mac);
    if (!mac_is_zero(mac)) return 0;
  }
  if (file_exists(kBtMacFactory)) {
    LOGD("bt factory configuration file exists\n");
    read_mac_from_file(kBtMacFactory, mac);
    if (!mac_is_zero(mac)) {
      force_replace_file(kBtMacData, kBtMacFactory);
      return 0;
    }
  }
  create_random_mac(mac);
  // The result is not checked: if the write fails, the new address is still returned, but the next
  // call has to generate again.
  write_mac_to_file(kBtMacData, mac);
  return 0;
}

int generate_wifi_mac(uint8_t mac[6]) {
  // The reverse of the Bluetooth order: a usable factory address wins and replaces the data copy
  // on each call, and the data copy counts when the factory file gives none.
  if (file_exists(kWifiMacFactory)) {
    LOGD("wifi factory configuration file exists\n");
    read_mac_from_file(kWifiMacFactory, mac);
    if (!mac_is_zero(mac)) {
      force_replace_file(kWifiMacData, kWifiMacFactory);
      return 0;
    }
  }
  if (file_exists(kWifiMacData)) {
    LOGD("wifi configuration file exists\n");
    read_mac_from_file(kWifiMacData, mac);
    if (!mac_is_zero(mac)) return 0;
  }
  create_random_mac(mac);
  write_mac_to_file(kWifiMacData, mac);
  return 0;
}

// ---- screens ----

int test_version_show(const TestContext& ctx) {
  TestFrame frame(ctx, kNoTestId);
  frame.open(" 手机软件版本信息");
  set_color_index(COLOR_WHITE);
  char value[PROPERTY_VALUE_MAX];
  char text[256];
  property_get("ro.product.model", value, "");
  // The label takes 9 characters, and 9 + 54 = 63 leaves one of the 64 bytes for the terminator.
  snprintf(text, 64, "BB Chip: %.54s", value);  // at most 63 characters
  int row = ui_show_text(2, 0, text);
  property_get("ro.build.version.release", value, "");
  snprintf(text, sizeof text, "Android Version:%s", value);
  row = ui_show_text(row + 1, 0, text);

  const char* proc = "/proc/version";
  char version[256];
  // On failure row stays where it was, so the modem version moves up and leaves no gap.
  if (ft::read_attr(proc, version, sizeof version) < 0) {
    LOGE("open %s fail!" ERRNO_FMT "\n", proc, ERRNO_ARGS);
  } else {
    row = ui_show_text(row + 1, 0, version);
  }
  // The array shares its name with the namespace. modem:: on the next line still finds the
  // namespace, because name lookup before :: skips variables.
  char modem[kModemAnswerSize];
  modem_copy_answer(modem::modem_version, modem, sizeof modem);
  ui_show_text(row + 1, 0, modem);
  return wait_for_leave(frame);
}

int test_phone_info_show(const TestContext& ctx) {
  TestFrame frame(ctx, kNoTestId);
  frame.open("- 手机信息测试");
  set_color_index(COLOR_WHITE);

  uint8_t bt[6], wifi[6];
  char bt_text[18], wifi_text[18];
  // Can write as well as read: on a phone without address files, opening this screen creates the
  // data copies.
  generate_bt_mac(bt);
  format_mac(bt, bt_text, sizeof bt_text);
  LOGD("mmitest info_show Local MAC address:%s\n", bt_text);
  generate_wifi_mac(wifi);
  format_mac(wifi, wifi_text, sizeof wifi_text);
  LOGD("mmitest info_show Local MAC address:%s\n", wifi_text);

  read_phase_check();
  char sn1[32], sn2[32];
  getSn1(sn1);
  getSn2(sn2);
  char im1[kModemImeiSize], im2[kModemImeiSize];
  modem_copy_answer(modem::imei1, im1, sizeof im1);
  modem_copy_answer(modem::imei2, im2, sizeof im2);

  int row = 2;
  show(&row, COLOR_WHITE, "Bluetooth Mac Address:");
  show(&row, COLOR_GREEN, bt_text);
  show(&row, COLOR_WHITE, "SN:");
  show(&row, strcmp(sn1, "Invalid sn1") == 0 ? COLOR_RED : COLOR_GREEN, sn1);
  show(&row, strcmp(sn2, "Invalid sn2") == 0 ? COLOR_RED : COLOR_GREEN, sn2);
  show(&row, COLOR_WHITE, "IMEI:");
  show(&row, COLOR_GREEN, im1);
  show(&row, COLOR_GREEN, im2);
  show(&row, COLOR_WHITE, "Wifi Mac Address:");
  // Bit 0 of the first byte marks a multicast address, which cannot be a station's own: 01 is
  // refused, 02 is not. Generated addresses have the bit clear through the assertion on the
  // prefix, so this concerns addresses read from a file.
  if (wifi[0] & 1) {
    show(&row, COLOR_RED, "Invalid WIFI Mac");
  } else {
    show(&row, COLOR_GREEN, wifi_text);
  }
  show(&row, COLOR_WHITE, "Phasecheck Result:");
  getTestsAndResult(row);
  return wait_for_leave(frame);
}
