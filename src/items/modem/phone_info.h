// Device identity: the phase-check record of the production line, the serial
// numbers, and the Bluetooth and Wi-Fi address files.
#pragma once

#include <cstdint>

// ---- phase-check record ----
inline constexpr const char* kPhaseCheckPath = "/dev/block/platform/sdio_emmc/by-name/miscdata";
inline constexpr int kPhaseCheckSize = 300;
inline constexpr int kPhaseCheckStations = 15;
inline constexpr int kStationNameSize = 10;
inline constexpr int kSnSize = 24;

// Byte offsets of the fields the screen reads.
enum {
  PC_MAGIC = 0,
  PC_SN1 = 4,
  PC_SN2 = 28,
  PC_STATIONS = 56,
  PC_NOT_TESTED = 252,  // two bytes: bit i of stations 0..7, then 8..14
  PC_FAILED = 254,      // two bytes, same order; clear means passed
};

struct PhaseCheckRecord {
  uint8_t bytes[kPhaseCheckSize];
};

namespace modem {
// 1 when the record read at the last visit of the phone information screen
// has a valid magic. Read by getSn1 and getSn2.
extern uint8_t phase_check_valid;
// The record being shown; getSn1, getSn2 and the station rows read it.
extern PhaseCheckRecord phase_check_record;
}  // namespace modem

// Reads the record fresh (all zero when the partition does not open) and
// sets phase_check_valid.
void read_phase_check(void);
// The same from an open descriptor of the record (-1: none, all zero).
void load_phase_check(int fd);
bool phase_check_magic_valid(const PhaseCheckRecord& rec);
// The serial number texts (32-byte out buffers), or "Invalid sn1" / "Invalid sn2".
void getSn1(char* out);
void getSn2(char* out);

// One row of the phase-check results.
struct StationRow {
  char text[64];
  int color;  // colour-table index
};
// The rows below "Phasecheck Result:": one "NOT TEST" row for an invalid
// record, else one per named station. Returns the number of rows.
int phase_check_rows(StationRow rows[kPhaseCheckStations]);

// ---- MAC addresses ----
inline constexpr const char* kBtMacData = "/data/misc/bluedroid/btmac.txt";
inline constexpr const char* kBtMacFactory = "/productinfo/btmac.txt";
inline constexpr const char* kWifiMacData = "/data/misc/wifi/wifimac.txt";
inline constexpr const char* kWifiMacFactory = "/productinfo/wifimac.txt";

// Text form: six two-digit lowercase hex numbers joined by ':' (18-byte out).
void format_mac(const uint8_t mac[6], char* out, unsigned size);
int generate_bt_mac(uint8_t mac[6]);
int generate_wifi_mac(uint8_t mac[6]);
// The address at the start of the file, or all zero.
int read_mac_from_file(const char* path, uint8_t mac[6]);
int write_mac_to_file(const char* path, const uint8_t mac[6]);
// Copies the first line of the factory copy over the data copy.
int force_replace_file(const char* data_path, const char* factory_path);
int create_random_mac(uint8_t mac[6]);
unsigned long get_seed(void);
