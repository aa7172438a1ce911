// Arbitrary modem output through the line reader, the AT exchange on one
// channel that lives across inputs (with the late reply of a timed-out
// command waiting ahead of the next reply), the SIM reply parsing and the
// calibration text splitting.
//
// The first byte picks the path; for the exchange the second says how much
// of the rest is a late reply already waiting on the channel, and whether
// the channel owes one. A modem thread answers each command with the rest.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "fuzz_support.h"
#include "items/modem/cali_info.h"
#include "items/modem/modem.h"

namespace {

void parse_sim_reply(char* reply) {
  char* line = strstr(reply, "EUICC");
  if (line == nullptr) return;
  char* cursor = line;
  int state = -1;
  if (skip_past_colon(&cursor) == 0) next_at_int(&cursor, &state);
  while (cursor != nullptr && next_at_field(&cursor) != nullptr) {
  }
}

// Every answer ends with a final line, so that no exchange waits for its
// time-out; what the input sends after its own final line stays on the
// channel for the next input.
constexpr char kFinal[] = "\r\nOK\r\n";

// The modem's end of the channel: for each command (up to its CR) it sends
// the answer of the current input, then says so.
class ModemSide {
 public:
  ModemSide() {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) abort();
    channel_.reset(fds[0]);
    modem_ = fds[1];
    std::thread([this] { run(); }).detach();
  }
  AtChannel& channel() { return channel_; }
  // Answers the next command with `answer` (and the final line); waits()
  // returns once all of it is sent.
  void expect(std::string answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    answer_ = std::move(answer) + kFinal;
    sent_ = false;
  }
  void wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [this] { return sent_; });
  }
  // Bytes on the channel before the next command (a late reply).
  void send_now(const std::string& bytes) {
    fuzz::write_fully(modem_, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }

 private:
  void run() {
    char c;
    for (;;) {
      if (read(modem_, &c, 1) != 1) abort();
      if (c != '\r') continue;
      std::string answer;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        answer = answer_;
      }
      send_now(answer);
      std::lock_guard<std::mutex> lock(mutex_);
      sent_ = true;
      cv_.notify_all();
    }
  }
  AtChannel channel_;  // the program's end
  int modem_ = -1;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::string answer_ = kFinal;
  bool sent_ = true;
};

void read_lines(const uint8_t* data, size_t size) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) abort();
  if (size > 60000) size = 60000;  // within the pipe's buffer
  fuzz::write_fully(fds[1], data, size);
  close(fds[1]);
  // A line is never longer than the reader's buffer (a NUL byte may end it early).
  AtChannel channel(fds[0]);
  while (const char* line = channel.read_line()) {
    if (strlen(line) > kAtLineBufferSize - 1) abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Never destroyed: its thread reads the modem's end until the process ends.
  static ModemSide& modem_side = *new ModemSide;
  if (size == 0) return 0;
  uint8_t mode = data[0] % 3;
  data++;
  size--;
  if (mode == 2) {
    std::string text(reinterpret_cast<const char*>(data), size);
    parse_sim_reply(text.data());
    static char rows[kCaliRows][kCaliRowSize];
    split_cali_text(text.c_str(), CALI_GSM, rows, kCaliRows);
    split_cali_text(text.c_str(), CALI_WCDMA, rows, kCaliRows);
    char out[64];
    replace_text(out, sizeof out, text.c_str(), "BAND", "WCDMA BAND");
    return 0;
  }
  if (mode == 0) {
    read_lines(data, size);
    return 0;
  }
  if (size == 0) return 0;
  const uint8_t control = data[0];
  data++;
  size--;
  size_t late = control & 0x80 ? size * (control & 0x7F) / 127 : 0;
  if (size > 16384) return 0;  // within the socket's buffer
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (control & 0x80) {
    // A command that timed out earlier: its late reply waits on the channel.
    modem_side.channel().mark_owed();
    modem_side.send_now(text.substr(0, late) + kFinal);
  }
  modem_side.expect(text.substr(late));
  char reply[512];
  memset(reply, 0, sizeof reply);
  int n = modem_send_at(&modem_side.channel(), "AT+EUICC?", reply, sizeof reply - 1, 1);
  modem_side.wait();
  if (n > static_cast<int>(sizeof reply - 1)) abort();
  if (n >= 0) {
    reply[n] = '\0';
    parse_sim_reply(reply);
  }
  return 0;
}
