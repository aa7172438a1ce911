// The modem: AT exchanges over the channel devices, the initialisation thread
// and the answers it keeps, and the modem-backed test screens.
#pragma once

struct TestContext;

#include <atomic>
#include <cstddef>
#include <mutex>

// ---- AT exchange ----

inline constexpr size_t kAtLineBufferSize = 2048;  // a reply line's room, terminator included

// One AT channel: it owns its descriptor (closed through the platform layer),
// its line reader (the reassembly buffer of reply lines) and its exchange
// lock, so that a closed channel takes its reader state with it and nothing
// of it reaches a later descriptor with the same number.
class AtChannel {
 public:
  AtChannel() = default;
  // Takes fd (-1: not open).
  explicit AtChannel(int fd) : fd_(fd) {}
  ~AtChannel() { close(); }
  AtChannel(const AtChannel&) = delete;
  AtChannel& operator=(const AtChannel&) = delete;

  // Closes what the channel held and opens the channel device at path (as
  // the phone names it) read-write. Returns the descriptor, or -1 with errno.
  int open(const char* path);
  // Closes what the channel held (once an exchange on it has finished) and
  // holds fd instead, with an empty reader.
  void reset(int fd = -1);
  void close() { reset(-1); }
  int fd() const { return fd_.load(); }
  bool is_open() const { return fd() >= 0; }

  // Sends one command (without line end) and collects the reply lines up to
  // the final line. reply may be null; reply_size 0 keeps nothing.
  // timeout_s <= 0 means 5 seconds. Returns the number of reply bytes stored
  // (not terminated) when the reply ends with a line holding "OK", -1 on any
  // failure. tel: the call test's exchange, whose log lines are its own.
  int exchange(bool tel, const char* command, char* reply, unsigned reply_size, int timeout_s);
  // The next non-empty line received, without its line end; nullptr at end of
  // file or on a read error. The text stays valid until the next call. Blocks
  // until a line is complete.
  const char* read_line();
  // Marks the channel as owing the late reply of a command that timed out,
  // as such an exchange leaves it, so that tools and tests can drive the next
  // exchange's wait for that reply without waiting out a time-out first.
  void mark_owed();

 private:
  enum class ReadEnd { kLine, kEof, kTimeout };
  ReadEnd next_line(long long deadline_ms, const char** line);
  const char* take_line();
  void skip_line_ends();
  void drain_owed_reply(const char* who, long long deadline_ms);
  void discard_stale(const char* who);

  std::atomic<int> fd_{-1};
  std::mutex lock_;  // held for a whole exchange, and while the descriptor changes
  char buf_[kAtLineBufferSize];
  size_t start_ = 0;  // unread remainder: buf_[start_, start_ + len_)
  size_t len_ = 0;
  bool owed_ = false;  // an exchange gave up before the final line of its reply
};

// The exchange on channel; nullptr selects AT channel 1.
int modem_send_at(AtChannel* channel, const char* command, char* reply, unsigned reply_size, int timeout_s);
// The same exchange on a channel the caller opened itself (the call test).
int tel_send_at(AtChannel& channel, const char* command, char* reply, unsigned reply_size, int timeout_s);

// ---- channels and the initialisation thread ----

inline constexpr int kModemMaxChannels = 2;
inline constexpr int kModemDefaultTimeout = 5;  // seconds

// The value of "persist.modem.l.enable" is exactly "1".
bool modem_lte_mode(void);

namespace modem {
// Count property of the mode (0 when absent); set by the initialisation thread.
extern std::atomic<int> modem_channel_count;
// AT channel 1 and 2, opened by the initialisation thread and kept for the
// life of the process; not open until then.
extern AtChannel modem_channels[kModemMaxChannels];
// Serialises the initialisation sequence against the call test's start-up.
extern std::mutex modem_lock;
// 1 once the initialisation sequence has run to its end.
extern std::atomic<int> modem_ready;
}  // namespace modem

// Answers kept by the initialisation thread; always terminated texts. Written
// and read under modem_answers_lock (readers copy them out, see
// modem_copy_answer).
inline constexpr int kModemAnswerSize = 1024;
inline constexpr int kModemImeiSize = 128;
namespace modem {
extern char modem_version[kModemAnswerSize];
extern char cali_info[kModemAnswerSize];
extern char cali_info1[kModemAnswerSize];
extern char cali_info2[kModemAnswerSize];
extern char imei1[kModemImeiSize];
extern char imei2[kModemImeiSize];
extern std::mutex modem_answers_lock;
}  // namespace modem
// Copies one of the answers above into out (terminated, cut to size).
void modem_copy_answer(const char* answer, char* out, unsigned size);

// Thread body, started once by main.
void* modem_init_func(void* arg);

// ---- reply field routines ----

// Moves *cursor just past the first ':'; 0, or -1 (cursor becomes null) when
// there is none or the cursor is null.
int skip_past_colon(char** cursor);
// The next comma-separated field (quoted fields without their quotes); the
// field is cut in place. nullptr for a null cursor.
char* next_at_field(char** cursor);
// The next field as a base-10 integer; 0, or -1 when the field has no digits
// or there is no field (out is then left alone).
int next_at_int(char** cursor, int* out);

// ---- test handlers ----

int test_sim_start(const TestContext& ctx);
int test_sim_pretest(const TestContext& ctx);

int test_tel_start(const TestContext& ctx);

int test_cali_info(const TestContext& ctx);
// Copies src into dst (dst_size bytes, always terminated) with every
// occurrence of word replaced by replacement; returns the number replaced.
int replace_text(char* dst, unsigned dst_size, const char* src, const char* word,
                 const char* replacement);

int test_version_show(const TestContext& ctx);
int test_phone_info_show(const TestContext& ctx);
