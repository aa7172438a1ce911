// The AT channels and the modem initialisation thread.
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "items/modem/modem.h"
#include "platform/log.h"
#include "platform/log_repeat.h"
#include "platform/properties.h"

// Opens the AT channels, asks the modem for its version, calibration and IMEI texts and keeps them
// for the test screens. modem_init_func takes the mode and channel count from properties, waits
// for the channels, and has query_modem fill the answers in a fixed order; modem_ready turns 1
// after those queries have succeeded. Exchanges run outside modem_answers_lock, and
// modem_copy_answer hands out copies under it. The field routines at the end cut a reply apart in
// place through a moving cursor.
std::atomic<int> modem::modem_channel_count{0};
AtChannel modem::modem_channels[kModemMaxChannels];
std::mutex modem::modem_lock;
std::atomic<int> modem::modem_ready{0};

char modem::modem_version[kModemAnswerSize];
char modem::cali_info[kModemAnswerSize];
char modem::cali_info1[kModemAnswerSize];
char modem::cali_info2[kModemAnswerSize];
char modem::imei1[kModemImeiSize];
char modem::imei2[kModemImeiSize];
std::mutex modem::modem_answers_lock;

namespace {

const char* const kLteChannels[kModemMaxChannels] = {"/dev/stty_lte1", "/dev/stty_lte4"};
const char* const kWChannels[kModemMaxChannels] = {"/dev/stty_w1", "/dev/stty_w4"};

// Runs one command on AT channel 1 into a kept answer. room: bytes kept free
// after the reply (for "BIT" and the terminator). Returns the length or -1.
int fill_answer(AtChannel* channel, const char* command, char* answer, unsigned size, unsigned room) {
  // The reply is collected locally, so a slow exchange does not hold up readers and a failed one
  // leaves the kept answer as it was. size must not exceed kModemAnswerSize and room must be at
  // least 1, or reply[n] could fall outside the buffer.
  char reply[kModemAnswerSize];
  memset(reply, 0, sizeof reply);
  unsigned limit = size > room ? size - room : 0;
  int n = modem_send_at(channel, command, reply, limit, 0);
  if (n < 0) return -1;
  reply[n] = '\0';
  std::lock_guard<std::mutex> lock(modem::modem_answers_lock);
  snprintf(answer, size, "%s", reply);
  return n;
}

int append_bit(char* answer, unsigned size) {
  // After a fill with room 4 the mark fits whole: 1020 bytes of reply, 3 for "BIT" and the
  // terminator make 1024. The lock is taken anew here, so a reader may copy the answer before the
  // mark is on it.
  std::lock_guard<std::mutex> lock(modem::modem_answers_lock);
  size_t len = strlen(answer);
  snprintf(answer + len, size - len, "BIT");
  return static_cast<int>(strlen(answer));
}

void log_answer(const char* what, const char* answer) {
  // Works from a copy, so the answers lock is free again before the log call.
  char copy[kModemAnswerSize];
  modem_copy_answer(answer, copy, sizeof copy);
  if (strcmp(what, "version") == 0) {
    LOGD_AS("modem_init_func", "get modem version[%d]: %s\n", static_cast<int>(strlen(copy)), copy);
  } else if (strcmp(what, "cali") == 0) {
    LOGD_AS("modem_init_func", "get cali info[%d]: %s\n", static_cast<int>(strlen(copy)), copy);
  } else if (strcmp(what, "cali1") == 0) {
    LOGD_AS("modem_init_func", "get cali info1[%d]: %s\n", static_cast<int>(strlen(copy)), copy);
  } else if (strcmp(what, "cali2") == 0) {
    LOGD_AS("modem_init_func", "get cali info2[%d]: %s\n", static_cast<int>(strlen(copy)), copy);
  } else {
    LOGD_AS("modem_init_func", "get imei[%d]: %s\n", static_cast<int>(strlen(copy)), copy);
  }
}

// Step 5 of the sequence; false when an exchange failed.
bool query_modem(int count, bool lte) {
  AtChannel* ch1 = &modem::modem_channels[0];
  // A failed exchange ends the sequence: answers already stored stay, later ones are not filled,
  // and modem_ready stays 0.
  if (modem_send_at(ch1, "AT", nullptr, 0, 0) < 0) return false;
  if (count == 2 && modem_send_at(ch1, "AT+SMMSWAP=0", nullptr, 0, 0) < 0) return false;
  if (fill_answer(ch1, "AT+CGMR", modem::modem_version, sizeof modem::modem_version, 1) < 0) return false;
  log_answer("version", modem::modem_version);
  if (fill_answer(ch1, "AT+SGMR=1,0,3,0", modem::cali_info, sizeof modem::cali_info, 4) < 0) return false;
  append_bit(modem::cali_info, sizeof modem::cali_info);
  log_answer("cali", modem::cali_info);
  if (fill_answer(ch1, "AT+SGMR=1,0,3,1", modem::cali_info1, sizeof modem::cali_info1, 4) < 0) return false;
  append_bit(modem::cali_info1, sizeof modem::cali_info1);
  log_answer("cali1", modem::cali_info1);
  if (lte) {
    if (fill_answer(ch1, "AT+SGMR=1,0,3,3", modem::cali_info2, sizeof modem::cali_info2, 4) < 0) return false;
    append_bit(modem::cali_info2, sizeof modem::cali_info2);
    log_answer("cali2", modem::cali_info2);
  }
  if (fill_answer(ch1, "AT+CGSN", modem::imei1, sizeof modem::imei1, 1) < 0) return false;
  log_answer("imei", modem::imei1);
  if (count == 2) {
    if (fill_answer(&modem::modem_channels[1], "AT+CGSN", modem::imei2, sizeof modem::imei2, 1) < 0) return false;
    log_answer("imei", modem::imei2);
  }
  return true;
}

}  // namespace

bool modem_lte_mode(void) {
  char value[PROPERTY_VALUE_MAX];
  // The fallback text differs from "1", so a phone without the property counts as W mode.
  property_get("persist.modem.l.enable", value, "not_find");
  return strcmp(value, "1") == 0;
}

void modem_copy_answer(const char* answer, char* out, unsigned size) {
  if (out == nullptr || size == 0) return;
  // The mutex is not recursive, so the caller must not already hold modem_answers_lock.
  std::lock_guard<std::mutex> lock(modem::modem_answers_lock);
  snprintf(out, size, "%s", answer);
}

void* modem_init_func(void* /*arg*/) {
  bool lte = modem_lte_mode();
  const char* prop = lte ? "ro.modem.l.count" : "ro.modem.w.count";
  const char* const* paths = lte ? kLteChannels : kWChannels;
  char value[PROPERTY_VALUE_MAX];
  property_get(prop, value, "");
  int count = atoi(value);
  modem::modem_channel_count = count;
  LOGD("mmitest get %s = %d\n", prop, count);
  // A missing or non-numeric property reads as 0. A count other than 1 or 2 ends the thread with
  // modem_ready still 0; 2 is also the size of the channel and path arrays.
  if (count != 1 && count != 2) return nullptr;

  for (int i = 0; i < count; i++) {
    // A channel that is not there yet is tried again every millisecond; the
    // first failure is logged, and then a count at most once a second, so
    // that a channel that never comes does not fill the log.
    ft::RepeatedLog failures;
    for (;;) {
      int fd = modem::modem_channels[i].open(paths[i]);
      if (fd >= 0) {
        LOGD("open %s = %d\n", paths[i], fd);
        break;
      }
      switch (failures.step(paths[i])) {
        case ft::RepeatedLog::Step::kShow:
          LOGD("open %s = %d\n", paths[i], fd);
          break;
        case ft::RepeatedLog::Step::kSum:
          LOGE("mmitest open %s failed %lld times" ERRNO_FMT "\n", paths[i], failures.run_length(),
               ERRNO_ARGS);
          break;
        case ft::RepeatedLog::Step::kQuiet:
          break;
      }
      usleep(1000);
    }
  }

  // Taken after the channels are open, so the wait for a device, which may have no end, does not
  // block others that need modem_lock.
  std::lock_guard<std::mutex> lock(modem::modem_lock);
  if (!query_modem(count, lte)) return nullptr;
  if (!lte) {
    for (int i = 0; i < count; i++) {
      // Unlike a failure in query_modem, one here is logged and does not hold back modem_ready.
      if (modem_send_at(&modem::modem_channels[i], "AT+SFUN=2", nullptr, 0, 10) < 0) {
        LOGE("AT+SFUN=2 open sim card %d failed\n", i);
      }
    }
  }
  modem::modem_ready = 1;
  return nullptr;
}

// ---- reply field routines ----

int skip_past_colon(char** cursor) {
  // A null cursor marks a reply that has run out. The field routines fail on it as well, so a
  // missed colon makes the reads that follow fail too.
  if (cursor == nullptr || *cursor == nullptr) return -1;
  char* colon = strchr(*cursor, ':');
  if (colon == nullptr) {
    *cursor = nullptr;
    return -1;
  }
  *cursor = colon + 1;
  return 0;
}

char* next_at_field(char** cursor) {
  if (cursor == nullptr || *cursor == nullptr) return nullptr;
  char* p = *cursor;
  while (*p != '\0' && isspace(static_cast<unsigned char>(*p))) p++;
  char* field;
  if (*p == '"') {
    field = ++p;
    // The comma is looked for after the closing quote, so one inside the quotes stays in the
    // field: "a,b",7 gives a,b and leaves the cursor at 7. Without a closing quote the field takes
    // the rest of the text.
    char* close = strchr(p, '"');
    char* after = close != nullptr ? close + 1 : p + strlen(p);
    if (close != nullptr) *close = '\0';
    char* comma = strchr(after, ',');
    *cursor = comma != nullptr ? comma + 1 : after + strlen(after);
    return field;
  }
  field = p;
  char* comma = strchr(p, ',');
  if (comma != nullptr) {
    *comma = '\0';
    *cursor = comma + 1;
  } else {
    *cursor = nullptr;
  }
  return field;
}

int next_at_int(char** cursor, int* out) {
  char* field = next_at_field(cursor);
  if (field == nullptr) return -1;
  char* end = nullptr;
  errno = 0;
  long v = strtol(field, &end, 10);
  // Where long is wider than int, 3000000000 becomes INT_MAX instead of losing its upper bits.
  if (v > INT_MAX) v = INT_MAX;
  if (v < INT_MIN) v = INT_MIN;
  // A field without digits reads as 0, and still says so.
  if (out != nullptr) *out = static_cast<int>(v);
  // Text after the digits is accepted: "12abc" stores 12 and returns 0.
  return end == field ? -1 : 0;
}
