// Arbitrary modem output through the line reader, the AT exchange with the
// SIM reply parsing behind it, and the calibration text splitting.
//
// The first byte picks the path; the rest is what the modem sends.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

#include "items/modem/cali_info.h"
#include "items/modem/modem.h"

namespace {

void write_all(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w <= 0) return;
    p += w;
    n -= static_cast<size_t>(w);
  }
}

void parse_sim_reply(char* reply) {
  char* line = strstr(reply, "EUICC");
  if (line == nullptr) return;
  char* cursor = line;
  int state = -1;
  if (skip_past_colon(&cursor) == 0) next_at_int(&cursor, &state);
  while (cursor != nullptr && next_at_field(&cursor) != nullptr) {
  }
}

// The modem's side: reads the command up to its CR, then sends the data in
// a few pieces and hangs up, so that every exchange ends.
void modem_side(int fd, const uint8_t* data, size_t size) {
  char c;
  while (read(fd, &c, 1) == 1 && c != '\r') {
  }
  size_t piece = size / 3 + 1;
  for (size_t off = 0; off < size; off += piece) write_all(fd, data + off, std::min(piece, size - off));
  shutdown(fd, SHUT_WR);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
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
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
  if (mode == 0) {
    std::thread writer([&] {
      write_all(fds[1], data, size);
      shutdown(fds[1], SHUT_WR);
    });
    while (read_at_line(fds[0]) != nullptr) {
    }
    writer.join();
  } else {
    std::thread peer(modem_side, fds[1], data, size);
    char reply[512];
    int n = modem_send_at(fds[0], "AT+EUICC?", reply, sizeof reply - 1, 1);
    if (n >= 0) {
      reply[n] = '\0';
      parse_sim_reply(reply);
    }
    peer.join();
  }
  at_channel_forget(fds[0]);
  close(fds[0]);
  close(fds[1]);
  return 0;
}
