/*
 * Fills fixed global tables from the tab-separated configuration file and answers lookups in them.
 * parse_config empties the tables and opens the file; read_config_lines then takes one line at a
 * time, classifies it by its first characters and hands it to the matching line routine, which
 * cuts it up with the field routines. Case entries are placed by a counter local to the reading
 * loop, key records by the shared key_count, and sensor names by their kind. The first malformed
 * line ends the reading, and whatever earlier lines stored stays in the tables.
 */
#include "config/config.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "config/decimal.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/paths.h"

// Static storage starts as zeros, so before parse_config has run config_case_flag answers 0 and
// config_has_key finds no key.
CaseSupport config::case_support[kConfigCases];
KeyInfo config::key_info[kConfigKeys];
std::atomic<int> config::key_count{0};
char config::TS_DEV_NAME[kConfigNameBytes];
char config::ACC_DEV_NAME[kConfigNameBytes];
char config::PXY_DEV_NAME[kConfigNameBytes];
char config::LUX_DEV_NAME[kConfigNameBytes];

namespace {

constexpr char kTab = '\t';

struct KeyName {
  const char* name;
  const char* display_name;
};
constexpr KeyName kKeyNames[] = {
    {"Power", "电源键"}, {"VolumeDown", "音量下键"}, {"VolumeUp", "音量上键"}, {"Camera", "相机键"},
    {"Home", "主页键"},  {"Menu", "菜单键"},         {"Back", "返回键"},
};

// The rest of a line up to (not including) its newline; the end of the text
// ends it too (a last line without a newline).
size_t rest_of_line(const char* s) {
  const char* nl = strchr(s, '\n');
  return nl ? static_cast<size_t>(nl - s) : strlen(s);
}

// Cuts the name to 63 bytes; the zero fill then supplies the terminator and clears what a longer
// earlier name left behind. src needs no terminator of its own, only n readable bytes.
void store_name(char* dst, const char* src, size_t n) {
  if (n > static_cast<size_t>(kConfigNameBytes - 1)) n = kConfigNameBytes - 1;
  memset(dst, 0, kConfigNameBytes);
  memcpy(dst, src, n);
}

}  // namespace

// The count drops to zero before the records are wiped, so a lookup that starts after that step no
// longer reads them.
void reset_config(void) {
  config::key_count.store(0);
  memset(config::case_support, 0, sizeof config::case_support);
  memset(config::key_info, 0, sizeof config::key_info);
  memset(config::TS_DEV_NAME, 0, sizeof config::TS_DEV_NAME);
  memset(config::ACC_DEV_NAME, 0, sizeof config::ACC_DEV_NAME);
  memset(config::PXY_DEV_NAME, 0, sizeof config::PXY_DEV_NAME);
  memset(config::LUX_DEV_NAME, 0, sizeof config::LUX_DEV_NAME);
}

// The result points into text itself and may be an empty string when nothing follows the
// separators. For "key", two TABs and "Power" it points at the "P".
const char* parse_string_ptr(const char* text, char sep) {
  const char* p = text ? strchr(text, sep) : nullptr;
  // strchr finds the terminator when sep is '\0'. Such a call has to be refused here, or the
  // skipping loop below would step past the end of the text.
  if (p == nullptr || sep == '\0') {
    LOGE("%s is null!\n", "(null)");
    return nullptr;
  }
  while (*p == sep) p++;
  return p;
}

// The returned count is also the offset of the separator, so text + count + 1 is where the next
// field starts. "300" before a TAB returns 3 and stores 300 & 0xFF = 44. An empty field returns 0
// as well, but sets *out to 0.
int parse_int_field(const char* text, char sep, unsigned char* out) {
  if (text == nullptr) return 0;
  const char* p = strchr(text, sep);
  if (p == nullptr || sep == '\0') return 0;
  size_t n = static_cast<size_t>(p - text);
  *out = static_cast<unsigned char>(decimal_value(text, n) & 0xFFu);
  return static_cast<int>(n);
}

void copy_field(const char* text, char sep, char* dst, int size) {
  if (dst == nullptr || size <= 0) return;
  // Zeroed before text is checked, so that dst is a valid empty string on the later early returns
  // too.
  memset(dst, 0, static_cast<size_t>(size));
  if (text == nullptr || sep == '\0') return;
  const char* p = strchr(text, sep);
  if (p == nullptr) return;
  size_t n = static_cast<size_t>(p - text);
  if (n > static_cast<size_t>(size - 1)) n = static_cast<size_t>(size - 1);
  memcpy(dst, text, n);
}

// Both numbers must be followed by a TAB: "12 TAB 1" with nothing after the 1 is malformed, and so
// are two TABs in a row, because the flag field is then empty. For "12 TAB 1 TAB text" n is 2 and
// the flag is read from offset 3.
int parse_case_entries(const char* line, unsigned char* id, unsigned char* flag) {
  int n = parse_int_field(line, kTab, id);
  if (n <= 0) return -1;
  // The flag starts right after the single TAB that ends the id.
  if (parse_int_field(line + n + 1, kTab, flag) <= 0) return -1;
  return 0;
}

// Unlike in case lines, several TABs between fields count as one, since parse_string_ptr skips the
// run. A second line of the same kind replaces the stored name.
int parse_sensor_entries(const char* line) {
  const char* kind_start = parse_string_ptr(line, kTab);
  if (kind_start == nullptr) return -1;
  char kind[kConfigNameBytes];
  copy_field(kind_start, kTab, kind, sizeof kind);
  const char* name = parse_string_ptr(kind_start, kTab);
  if (name == nullptr) return -1;
  size_t n = rest_of_line(name);

  if (strcmp(kind, "Ts") == 0) {
    store_name(config::TS_DEV_NAME, name, n);
    LOGD("TS_DEV_NAME:%s\n", config::TS_DEV_NAME);
  } else if (strcmp(kind, "Acc") == 0) {
    store_name(config::ACC_DEV_NAME, name, n);
    LOGD("ACC_DEV_NAME:%s\n", config::ACC_DEV_NAME);
  } else if (strcmp(kind, "Pxy") == 0) {
    store_name(config::PXY_DEV_NAME, name, n);
    LOGD("PXY_DEV_NAME:%s\n", config::PXY_DEV_NAME);
  } else if (strcmp(kind, "Lux") == 0) {
    store_name(config::LUX_DEV_NAME, name, n);
    LOGD("LUX_DEV_NAME:%s\n", config::LUX_DEV_NAME);
  }
  // An unknown kind also ends here: nothing is stored, but the line counts as good and the reading
  // goes on.
  return 0;
}

int parse_key_entries(const char* line) {
  const char* name_start = parse_string_ptr(line, kTab);
  if (name_start == nullptr) return -1;
  char name[kConfigNameBytes];
  copy_field(name_start, kTab, name, sizeof name);
  const char* code_start = parse_string_ptr(name_start, kTab);
  if (code_start == nullptr) return -1;

  // The count is read here and written back as i + 1 at the end, not incremented atomically, so
  // only one thread may parse at a time.
  int i = config::key_count.load();
  if (i >= kConfigKeys) {
    LOGE("mmitest key table full, %s not stored\n", name);
    // A full table is logged but is no parse error, so the lines after this one are still applied.
    return 0;
  }
  KeyInfo& k = config::key_info[i];
  memset(&k, 0, sizeof k);
  k.key = static_cast<int>(decimal_value(code_start, rest_of_line(code_start)) & 0xFFu);
  k.pressed = 0;
  snprintf(k.name, sizeof k.name, "%s", name);
  bool known = false;
  for (const KeyName& kn : kKeyNames) {
    if (strcmp(kn.name, name) == 0) {
      snprintf(k.display_name, sizeof k.display_name, "%s", kn.display_name);
      known = true;
      break;
    }
  }
  // A key with an unlisted name is still stored and counted; its display_name stays empty from the
  // memset above.
  if (!known) LOGE("invalid key\n");
  LOGD("key_info[%d].key:%s,key_info[%d].key:%d\n", i, k.name, i, k.key);
  config::key_count.store(i + 1);  // publishes the complete record
  return 0;
}

// Only the beginning is compared, so "keyboard" would count as a key line, while a leading space
// makes any line CONFIG_LINE_OTHER.
ConfigLineKind config_line_kind(const char* line) {
  if (line[0] == '#') return CONFIG_LINE_COMMENT;
  if (line[0] >= '0' && line[0] <= '9') return CONFIG_LINE_CASE;
  if (strncmp(line, "sensor", 6) == 0) return CONFIG_LINE_SENSOR;
  if (strncmp(line, "key", 3) == 0) return CONFIG_LINE_KEY;
  return CONFIG_LINE_OTHER;
}

namespace {

// One line of f into line (size bytes): as much of it as fits with the
// terminator, its newline included when that fits too. The rest of a longer
// line is read and dropped, so that it can never pass for a line of its own;
// *dropped gets the count of the characters dropped (the newline not
// counted). false at the end of the file.
bool read_line(FILE* f, char* line, size_t size, size_t* dropped) {
  size_t n = 0;
  *dropped = 0;
  int c;
  while ((c = getc(f)) != EOF) {
    // Keeps one byte for the terminator. With 256 bytes, a line of 300 characters gives 255 kept
    // and 45 dropped; one of exactly 255 loses just its newline and reports no drop.
    if (n + 1 < size) {
      line[n++] = static_cast<char>(c);
    } else if (c != '\n') {
      ++*dropped;
    }
    if (c == '\n') break;
  }
  line[n] = '\0';
  // A last line without a newline ends at EOF but has text, so it is still delivered; the
  // following call reads nothing and answers false.
  return n > 0 || *dropped > 0 || c != EOF;
}

}  // namespace

int read_config_lines(FILE* f, ConfigLineHook hook, void* context, int* cases_out) {
  char line[kConfigLineBytes];
  int cases = 0;
  int result = 0;
  size_t dropped = 0;
  for (int number = 1; read_line(f, line, sizeof line, &dropped); number++) {
    if (dropped > 0)
      LOGE_AS("parse_config", "mmitest %s line %d is longer than %d bytes: its last %zu bytes are skipped\n",
              kConfigPath, number, kConfigLineBytes - 1, dropped);
    ConfigLineReport report{line, config_line_kind(line), 0, -1, dropped};
    switch (report.kind) {
      case CONFIG_LINE_CASE: {
        unsigned char id = 0, flag = 0;
        report.rc = parse_case_entries(line, &id, &flag);
        // Case lines beyond the 64th must still be well formed, but they are not stored and their
        // report keeps entry -1.
        if (report.rc == 0 && cases < kConfigCases) {
          // The slot comes from the counter: if the first case line reads "7 TAB 1 TAB ...", it
          // sets the flag of test id 0, not 7.
          config::case_support[cases].id = id;
          config::case_support[cases].flag = flag;
          report.entry = cases++;
        }
        break;
      }
      case CONFIG_LINE_SENSOR:
        report.rc = parse_sensor_entries(line);
        break;
      case CONFIG_LINE_KEY:
        report.rc = parse_key_entries(line);
        break;
      case CONFIG_LINE_COMMENT:
      case CONFIG_LINE_OTHER:
        break;
    }
    if (report.rc != 0)
      LOGE_AS("parse_config", "mmitest parse %s,buffer=%s return %d.  reload\n", kConfigPath, line,
              report.rc);
    // Called before the loop is left, so the hook sees the failing line too. report.text points
    // into the local buffer and is valid only during the call.
    if (hook != nullptr) hook(report, context);
    if (report.rc != 0) {
      result = -1;
      break;
    }
  }
  if (cases_out != nullptr) *cases_out = cases;
  return result;
}

int parse_config(void) {
  reset_config();
  // Opened without following a link and without waiting, and read only when
  // a regular file: a FIFO planted in the world-writable folder must not stop
  // the start-up.
  FILE* f = ft::fopen_fixed(kConfigPath, __func__);
  if (f == nullptr) {
    LOGE("mmitest open %s failed" ERRNO_FMT "\n", kConfigPath, ERRNO_ARGS);
    return -1;
  }
  int cases = 0;
  int rc = read_config_lines(f, nullptr, nullptr, &cases);
  fclose(f);
  if (rc != 0) return -1;
  // Fewer than 64 case lines is logged but still a success; the entries not reached keep flag 0
  // from reset_config.
  if (cases < kConfigCases) LOGE("mmitest parse slog.conf failed\n");
  return 0;
}

int config_case_flag(int id) {
  if (id < 0 || id >= kConfigCases) return 0;
  return config::case_support[id].flag;
}

int config_has_key(const char* name) {
  int n = config::key_count.load();
  for (int i = 0; i < n && i < kConfigKeys; i++) {
    if (strcmp(config::key_info[i].name, name) == 0) return 1;
  }
  return 0;
}
