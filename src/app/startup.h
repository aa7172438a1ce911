// Start-up of the program and the root menu.
#pragma once

#include <sys/types.h>

// The program's main: runs the start-up sequence and then the root menu for
// the rest of the process's life. Never returns.
[[noreturn]] void factorytest_main(void);

int factrory_parse_cmdline(void);
void detect_modem_control(void);
void* test_channel_init(const int* fd);
// One message of the modem control service from fd: 1 when it says the modem
// is alive, 0 for another message, -1 when the connection has ended.
int read_modem_control_message(int fd);
// Reads and drops what an autofeedback channel sends until a read ends; that
// read's result (0 at the end of the data, -1 with errno on an error).
ssize_t drain_autofeedback(int fd);
[[noreturn]] void show_root_menu(void);

inline constexpr int kAutofeedbackChannels = 2;

namespace startup {
// The modem control connection, used only by detect_modem_control.
extern int control_fd;
// The two autofeedback channels: paths and descriptors (-1 when not open).
extern char tel_autofeedback_port[kAutofeedbackChannels][64];
extern int tel_autofeedback_fd[kAutofeedbackChannels];
}  // namespace startup
// Chooses the paths and opens the channels, starting a reader on each.
void test_tel_init(void);
