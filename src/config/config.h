// The test configuration file "/productinfo/PCBA.conf": which tests the phone
// has, which keys it has, and the input-device names of its touch screen and
// sensors. Read once at start-up; read-only afterwards (except the key test's
// `pressed` marks).
//
// Syntax, one item a line, fields separated by TABs:
//   <id> TAB <flag> TAB <description>      test case; the line's position
//                                          (not its id) decides the test id
//   sensor TAB <Ts|Acc|Pxy|Lux> TAB <device name>
//   key TAB <name> TAB <code>
//   # comment (first column only)
#pragma once

#include <atomic>
#include <cstdio>

inline constexpr int kConfigCases = 64;
inline constexpr int kConfigKeys = 8;
inline constexpr int kConfigNameBytes = 64;
inline constexpr const char* kConfigPath = "/productinfo/PCBA.conf";
// The reader's line buffer: of a longer line only the first
// kConfigLineBytes - 1 bytes are read (the rest is logged and skipped), so it
// still counts as one line.
inline constexpr int kConfigLineBytes = 256;

// One entry of the case support table: id as written on the line, and the flag.
struct CaseSupport {
  unsigned char id;
  unsigned char flag;
};

struct KeyInfo {
  int key;                              // Linux key code, 0..255
  int pressed;                          // set by the key test; 0 after parsing
  char name[kConfigNameBytes];          // as in the file ("Power", "Menu", ...)
  char display_name[kConfigNameBytes];  // shown by the key test; "" for unknown names
};

// The tables the configuration file fills.
namespace config {
extern CaseSupport case_support[kConfigCases];
extern KeyInfo key_info[kConfigKeys];
// Number of valid key_info records. A record is complete before the count
// that covers it is published, so another thread may read it meanwhile.
extern std::atomic<int> key_count;

extern char TS_DEV_NAME[kConfigNameBytes];
extern char ACC_DEV_NAME[kConfigNameBytes];
extern char PXY_DEV_NAME[kConfigNameBytes];
extern char LUX_DEV_NAME[kConfigNameBytes];
}  // namespace config

// Reads the file into the tables (emptied first). 0 when the whole file was
// read; -1 when it cannot be opened or a line fails to parse (parsing stops
// there; what was stored before stays).
int parse_config(void);

// How the reader classifies a line, by its beginning.
enum ConfigLineKind {
  CONFIG_LINE_COMMENT,  // "#" in the first column
  CONFIG_LINE_CASE,     // a digit in the first column
  CONFIG_LINE_SENSOR,   // "sensor"
  CONFIG_LINE_KEY,      // "key"
  CONFIG_LINE_OTHER,    // anything else, blank lines included: skipped
};
ConfigLineKind config_line_kind(const char* line);

// What the reader did with one line it read (one buffer's worth: a line longer
// than the buffer comes as several).
struct ConfigLineReport {
  const char* text;  // as read, with its newline when it had one
  ConfigLineKind kind;
  int rc;     // the line routine's result; -1 stops the reading
  int entry;  // case lines: the table entry filled, -1 when none was
  size_t dropped;  // characters of an over-long line skipped after text (its newline not counted)
};
using ConfigLineHook = void (*)(const ConfigLineReport& line, void* context);

// parse_config's reading loop over an open file, for tools that check a file
// line by line: applies each line to the tables (not emptied first, see
// reset_config), logs as parse_config does, and calls hook (may be nullptr)
// after each line. Returns 0 at the end of the file, -1 after the first line
// that fails (the file then stands just after it). *cases (may be nullptr)
// gets the number of case entries stored.
int read_config_lines(FILE* f, ConfigLineHook hook, void* context, int* cases);
// Empties the tables, as parse_config does before reading.
void reset_config(void);

// Line routines: 0, or -1 for a malformed line.
int parse_case_entries(const char* line, unsigned char* id, unsigned char* flag);
int parse_sensor_entries(const char* line);
int parse_key_entries(const char* line);

// Field routines.
// The position after the first `sep` and any that follow it; nullptr (logged)
// when text holds no `sep`.
const char* parse_string_ptr(const char* text, char sep);
// Converts the characters before the first `sep` as decimal (atoi) and stores
// the value modulo 256; returns the number of those characters, 0 (nothing
// stored) when `sep` is missing or text is nullptr.
int parse_int_field(const char* text, char sep, unsigned char* out);
// Copies the characters before the first `sep` into dst (size bytes, zeroed
// first, cut to size - 1); copies nothing when `sep` is missing.
void copy_field(const char* text, char sep, char* dst, int size);

// Flag byte of the table entry of test id (0 for ids outside 0..63).
int config_case_flag(int id);
// 1 when a key of that name is configured.
int config_has_key(const char* name);
