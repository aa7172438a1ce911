// The modem control service ("control_modem", an abstract stream socket). The
// channel devices, the autofeedback channels among them, are the modem
// emulator's (modem_emulator.cpp).
#include <fcntl.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/paths.h"
#include "sim/module.h"
#include "sim/phone.h"
#include "sim/script.h"
#include "sim/state_controls.h"

namespace sim {
namespace {

// Script commands and the accept thread meet in clients_ and pending_, both guarded by mutex_. A
// command sends its text at once when a client is connected. Otherwise the text waits in pending_,
// and accept_loop() delivers it to the next client, so a script may send before the program has
// connected.
class ModemControl : public Module {
 public:
  ~ModemControl() override { shut(); }

  void attach(Phone& /*phone*/) override {
    listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    std::string name = ft::map_socket_name("control_modem");
    // Abstract namespace: a leading NUL byte, no file.
    memcpy(addr.sun_path + 1, name.data(), std::min(name.size(), sizeof addr.sun_path - 2));
    // The length of an abstract name is part of the name, so it counts the leading NUL and the
    // name but no trailing zeros: 13 characters give 2 + 1 + 13 = 16.
    socklen_t len = static_cast<socklen_t>(offsetof(struct sockaddr_un, sun_path) + 1 + name.size());
    // On failure no thread starts and listen_fd_ goes back to -1, which shut() takes as nothing to
    // close.
    if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(listen_fd_, 8) != 0) {
      close(listen_fd_);
      listen_fd_ = -1;
    } else {
      accept_thread_ = std::thread([this] { accept_loop(); });
    }
  }

  void detach(Phone&) override { shut(); }

  void add_commands(std::vector<Command>& c) override {
    c.push_back({"modem-alive", "modem-alive", [this](Script&, const auto& /*a*/, std::string* /*e*/) {
                   send_text("Modem Alive\n");
                   return true;
                 }});
    c.push_back({"modem-control", "modem-control TEXT", [this](Script&, const auto& a, std::string* e) {
                   if (a.size() != 2) {
                     *e = "usage: modem-control TEXT";
                     return false;
                   }
                   // No newline is added; a script that wants one puts it in TEXT.
                   send_text(Script::unescape(a[1]));
                   return true;
                 }});
    c.push_back({"modem-control-close", "modem-control-close", [this](Script&, const auto&, std::string*) {
                   std::lock_guard<std::mutex> lock(mutex_);
                   for (int fd : clients_) close(fd);
                   clients_.clear();
                   return true;
                 }});
  }

 private:
  // Sends to every connected client; with none connected, to the next one.
  void send_text(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (clients_.empty()) {
      pending_.push_back(text);
      return;
    }
    // MSG_NOSIGNAL turns a write to a closed client into an error instead of a SIGPIPE that would
    // end the process.
    for (int fd : clients_) (void)!send(fd, text.data(), text.size(), MSG_NOSIGNAL);
  }

  void accept_loop() {
    for (;;) {
      int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      // Held until the queue is empty, so a text sent meanwhile by a script cannot overtake the
      // older ones.
      std::lock_guard<std::mutex> lock(mutex_);
      // A new client replaces those of an earlier start of the program.
      for (int old : clients_) close(old);
      clients_.assign(1, fd);
      for (const auto& t : pending_) (void)!send(fd, t.data(), t.size(), MSG_NOSIGNAL);
      pending_.clear();
    }
  }

  void shut() {
    // Wakes the thread blocked in accept4(). The descriptor is closed after the join, so its
    // number cannot be reused while the thread still needs it.
    if (listen_fd_ >= 0) shutdown(listen_fd_, SHUT_RDWR);
    if (accept_thread_.joinable()) accept_thread_.join();
    if (listen_fd_ >= 0) close(listen_fd_);
    listen_fd_ = -1;
    // Taken after the join, because the accept thread may need the same mutex to finish.
    std::lock_guard<std::mutex> lock(mutex_);
    for (int fd : clients_) close(fd);
    clients_.clear();
    pending_.clear();
  }

  int listen_fd_ = -1;
  std::thread accept_thread_;
  std::mutex mutex_;
  std::vector<int> clients_;
  std::vector<std::string> pending_;
};

const bool registered = register_module(std::make_unique<ModemControl>());

std::vector<StateControl> state_rows() {
  return {{"modem-alive", "Modem", "Control socket", {{"send Modem Alive", "modem-alive"}}, nullptr}};
}
const bool rows = add_state_controls(111, state_rows());

}  // namespace
}  // namespace sim
