/*
 * Runs script commands that arrive as lines on a Unix socket and sends one answer line back for
 * each. A single thread polls the listener and all connections, and runs a command to its end
 * before it looks at the next, so a long one holds up every client. Slot 0 of fds is the listener;
 * fds and pending run in parallel, so entries must be added and erased together.
 */
#include "sim/control.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace sim {

std::string answer_command(Script& script, const std::string& line) {
  std::string err;
  return script.run_line(line, &err) ? "ok" : "error: " + err;
}

bool serve_control_socket(Script& script, const std::string& path, std::string* error) {
  struct sockaddr_un addr = {};
  if (path.size() >= sizeof addr.sun_path) {
    *error = "socket path too long";
    return false;
  }
  int lfd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  addr.sun_family = AF_UNIX;
  memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  // A socket file left by an earlier run would make bind fail.
  unlink(path.c_str());
  // Only the user who started the phone may drive it.
  mode_t old = umask(0077);
  bool ok = bind(lfd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && listen(lfd, 4) == 0;
  umask(old);
  if (!ok) {
    *error = path + ": " + strerror(errno);
    close(lfd);
    return false;
  }
  std::vector<pollfd> fds = {{lfd, POLLIN, 0}};
  std::vector<std::string> pending = {""};
  while (!script.quit_requested()) {
    // The 200 ms limit lets the loop notice a quit request when no client sends anything.
    if (poll(fds.data(), fds.size(), 200) < 0 && errno != EINTR) break;
    for (size_t i = 0; i < fds.size(); i++) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      if (i == 0) {
        int c = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0) {
          // The new entry has revents 0, so this pass skips it and the next poll covers it.
          fds.push_back({c, POLLIN, 0});
          pending.emplace_back();
        }
        continue;
      }
      char buf[4096];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        close(fds[i].fd);
        fds.erase(fds.begin() + static_cast<long>(i));
        pending.erase(pending.begin() + static_cast<long>(i));
        // The next connection has moved into this slot; stepping back keeps it from being skipped.
        i--;
        continue;
      }
      pending[i].append(buf, static_cast<size_t>(n));
      size_t nl;
      // One read may bring several lines or part of one; an unfinished line waits in pending for
      // the rest.
      while ((nl = pending[i].find('\n')) != std::string::npos) {
        std::string line = pending[i].substr(0, nl);
        pending[i].erase(0, nl + 1);
        std::string reply = answer_command(script, line) + "\n";
        (void)!send(fds[i].fd, reply.data(), reply.size(), MSG_NOSIGNAL);
      }
    }
  }
  for (size_t i = 1; i < fds.size(); i++) close(fds[i].fd);
  close(lfd);
  unlink(path.c_str());
  return true;
}

}  // namespace sim
