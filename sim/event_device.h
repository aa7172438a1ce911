// A virtual input event device of the phone, for the modules that make one:
// the program opens it by its phone path, reads whole struct input_event
// records, and asks its name and axes as evdev answers them.
#pragma once

#include <linux/input.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "sim/phone.h"

namespace sim {

// An absolute axis of a device: code, range and current value.
struct Axis {
  int code, min, max, value;
};

// The device's config text (DeviceSpec::config of kind "input"). With
// whole_reports, each report (the events up to a SYN_REPORT) travels as one
// packet, and the program's side hands its events out one read at a time.
std::string format_input_config(const std::string& name, const std::vector<Axis>& axes,
                                bool whole_reports = false);
// Whether a config text asks for whole reports.
bool input_config_whole_reports(const std::string& config);
struct input_event make_event(int type, int code, int value);

// How long a reader with a full queue is waited for before it loses events.
inline constexpr int kEventStallMs = 2000;

// One device. The program's side sends, for each open, the far end of a
// socket pair of its own over the shared socket pair; every event goes to each
// of those readers, so that each opener sees every event.
class EventDevice {
 public:
  ~EventDevice() {
    for (int fd : readers_) close(fd);
  }

  bool open(Phone& phone, const std::string& path, const std::string& config) {
    whole_reports_ = input_config_whole_reports(config);
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) return false;
    phone_fd_ = sv[0];
    app_fd_ = sv[1];
    phone.keep_fd(phone_fd_);
    phone.keep_fd(app_fd_);
    phone.add_device({path, app_fd_, "input", config});
    // Each open's reader is taken as it comes: the shared socket holds few
    // messages, and an open that found it full would block the program
    // until the device's next event (a device that never has one, never).
    phone.watch_socket(phone_fd_, [this] { take_pending(); });
    return true;
  }

  // Takes the readers the program has announced, and forgets those whose
  // far end is closed already (a scan that opened the device for its name).
  void take_pending() {
    std::lock_guard<std::mutex> lock(mutex_);
    take_new_readers();
    forget_closed();
  }

  // Sends the events to every reader. A reader whose queue stays full for a
  // while loses the rest of them, as an evdev client that does not read
  // loses events; a reader that is gone is forgotten. A device of whole
  // reports sends each report as one packet: a reader is woken once for it,
  // as evdev wakes its clients at the report's end, however the threads are
  // scheduled (a reader woken by an event's packet on the sender's processor
  // would otherwise run before the rest of the report is sent, and sleep and
  // wake again for it).
  bool send(const std::vector<struct input_event>& events, std::string* error) {
    struct timeval now;
    gettimeofday(&now, nullptr);
    std::vector<std::string> records;
    for (struct input_event ev : events) {
      ev.time = now;
      const std::string one(reinterpret_cast<const char*>(&ev), sizeof ev);
      if (!whole_reports_ || records.empty()) records.push_back(one);
      else records.back() += one;
      if (whole_reports_ && ev.type == EV_SYN && ev.code == SYN_REPORT) records.emplace_back();
    }
    if (whole_reports_ && !records.empty() && records.back().empty()) records.pop_back();
    return send_records(records, error);
  }

  // Sends records of any size as they are, each one read: what a driver that
  // breaks the event format would deliver. Each reader gets all of them in
  // one call where its queue takes them, so that a reader is woken once for
  // them, as evdev wakes its readers once a report, and not once an event
  // (the program's waits for a device would cost that many wake-ups more).
  bool send_records(const std::vector<std::string>& records, std::string* error) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (phone_fd_ < 0) {
      *error = "the device could not be created";
      return false;
    }
    take_new_readers();
    std::vector<struct iovec> iovs(records.size());
    std::vector<struct mmsghdr> msgs(records.size());
    for (size_t i = 0; i < records.size(); i++) {
      iovs[i] = {const_cast<char*>(records[i].data()), records[i].size()};
      msgs[i] = {};
      msgs[i].msg_hdr.msg_iov = &iovs[i];
      msgs[i].msg_hdr.msg_iovlen = 1;
    }
    // The newest open is served first. Evdev hands a report to all its
    // clients in one pass, at nearly the same moment; here each reader's
    // delivery is a call of its own that the next one waits for. The newest
    // reader is the screen's own (a test's reader beside the input thread,
    // which holds every device from start-up), the one the operator waits on.
    std::vector<bool> gone(readers_.size(), false);
    for (size_t r = readers_.size(); r-- > 0;) gone[r] = !deliver(readers_[r], msgs);
    for (size_t r = readers_.size(); r-- > 0;) {
      if (!gone[r]) continue;
      close(readers_[r]);
      readers_.erase(readers_.begin() + static_cast<long>(r));
    }
    return true;
  }

  // How many opens of the device the program holds now: readers whose far
  // end was closed are forgotten first.
  int open_count() {
    std::lock_guard<std::mutex> lock(mutex_);
    take_new_readers();
    forget_closed();
    return static_cast<int>(readers_.size());
  }

  // Whether every reader has read every event sent to it: a socket's
  // output queue holds what its peer has not yet taken.
  bool all_read() {
    std::lock_guard<std::mutex> lock(mutex_);
    take_new_readers();
    for (int fd : readers_) {
      int unread = 0;
      if (::ioctl(fd, SIOCOUTQ, &unread) == 0 && unread > 0) return false;
    }
    return true;
  }

  // The readers went with the program's process, and so did opens it
  // announced and never read.
  void reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    take_new_readers();
    for (int fd : readers_) close(fd);
    readers_.clear();
  }

 private:
  // Sends the records to one reader in order. A queue that stays full for a
  // while loses the rest of them; false when the reader is gone.
  static bool deliver(int fd, std::vector<struct mmsghdr>& msgs) {
    size_t done = 0;
    while (done < msgs.size()) {
      const int n = sendmmsg(fd, msgs.data() + done, static_cast<unsigned>(msgs.size() - done),
                             MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        done += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) {
        struct pollfd p = {fd, POLLOUT, 0};
        if (poll(&p, 1, kEventStallMs) > 0 && !(p.revents & (POLLERR | POLLHUP))) continue;
        return !(p.revents & (POLLERR | POLLHUP));  // stalled: the rest is lost
      }
      return false;
    }
    return true;
  }

  void take_new_readers() {
    for (;;) {
      char tag;
      struct iovec iov = {&tag, 1};
      union {
        char buf[CMSG_SPACE(sizeof(int))];
        struct cmsghdr align;
      } control = {};
      struct msghdr msg = {};
      msg.msg_iov = &iov;
      msg.msg_iovlen = 1;
      msg.msg_control = control.buf;
      msg.msg_controllen = sizeof control.buf;
      ssize_t n = recvmsg(phone_fd_, &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      for (struct cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
        size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t k = 0; k < count; k++) {
          int fd;
          memcpy(&fd, CMSG_DATA(c) + k * sizeof(int), sizeof fd);
          readers_.push_back(fd);
        }
      }
    }
  }

  void forget_closed() {
    for (size_t r = readers_.size(); r-- > 0;) {
      struct pollfd p = {readers_[r], 0, 0};
      if (poll(&p, 1, 0) <= 0 || !(p.revents & (POLLHUP | POLLERR))) continue;
      close(readers_[r]);
      readers_.erase(readers_.begin() + static_cast<long>(r));
    }
  }

  std::mutex mutex_;
  bool whole_reports_ = false;
  int phone_fd_ = -1;
  int app_fd_ = -1;
  std::vector<int> readers_;
};

}  // namespace sim
