// The modem's two kinds of unsolicited input on arbitrary bytes, each through
// a stream socket as the program gets it: the control service's messages
// (read 127 bytes at most at a time; "Modem Alive" in a message, before a
// NUL byte, says the modem is up) and an autofeedback channel, which is read
// and dropped until it ends. The first byte picks the reader.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/startup.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool control = data[0] & 1;
  data++;
  size--;
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) abort();
  fuzz::write_fully(sv[1], data, size);  // max_len keeps it within the socket's buffer
  close(sv[1]);

  if (control) {
    // With everything sent already, each read takes the next 127 bytes.
    for (size_t at = 0;; at += 127) {
      int said = read_modem_control_message(sv[0]);
      if (at >= size) {
        if (said != -1) abort();
        break;
      }
      std::string chunk(reinterpret_cast<const char*>(data + at), size - at < 127 ? size - at : 127);
      const bool alive = std::string(chunk.c_str()).find("Modem Alive") != std::string::npos;
      if (said != (alive ? 1 : 0)) abort();
    }
  } else if (drain_autofeedback(sv[0]) != 0) {
    abort();
  }
  close(sv[0]);
  return 0;
}
