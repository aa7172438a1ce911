// The phone's audio side as the program reaches it: the audio service's
// control pipe, whose messages the virtual phone records; the earpiece's
// sample file; and a headset with its plug switch and its key device.
#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/paths.h"
#include "sim/device.h"
#include "sim/event_device.h"
#include "sim/module.h"
#include "sim/phone.h"
#include "sim/script.h"
#include "sim/state_controls.h"

namespace sim {
namespace {

constexpr const char* kPipe = "/dev/pipe/mmi.audio.ctrl";
constexpr const char* kSwitch = "/sys/class/switch/h2w/state";
constexpr const char* kSample = "/system/media/engtest_sample.pcm";
// After the phone's own input devices (event0..event5).
constexpr const char* kHeadsetKeysPath = "/dev/input/event6";
constexpr const char* kHeadsetKeysName = "headset-keyboard";
// How the control pipe takes the program's writes: "ok", "partial N",
// "eagain K", "full" or "gone" (see docs/sim.md).
constexpr const char* kPipeFault = "/.sim/audio/pipe";

struct PipeFault {
  std::string mode = "ok";
  long n = 0;
};

PipeFault read_pipe_fault(const std::string& path) {
  PipeFault f;
  std::ifstream in(path);
  in >> f.mode >> f.n;
  return f;
}

// The program's side of the control pipe: writes go to the service's FIFO
// as they are, or, for an open made while a fault is set, meet that fault.
// The bytes a faulty pipe took reach the service at the close, as the one
// message they make.
class PipeHandler : public DeviceHandler {
 public:
  int ioctl(int, unsigned long, void*) override { return -2; }

  int opened(int fd, int) override {
    PipeFault f = read_pipe_fault(ft::map_path(kPipeFault));
    if (f.mode == "gone") {
      // The service closed its end after the open: a write raises SIGPIPE
      // and fails with EPIPE, as on the phone.
      int p[2];
      if (pipe2(p, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
      ::close(p[0]);
      return p[1];
    }
    if (f.mode == "partial" || f.mode == "eagain" || f.mode == "full") {
      std::lock_guard<std::mutex> lock(mutex_);
      open_[fd] = Message{f, 0, ""};
    }
    return fd;
  }

  ssize_t written(int fd, const void* buf, size_t n) override {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = open_.find(fd);
    if (it == open_.end()) return -2;
    Message& m = it->second;
    m.writes++;
    if (m.fault.mode == "full" || (m.fault.mode == "eagain" && m.writes <= m.fault.n)) {
      errno = EAGAIN;
      return -1;
    }
    size_t take = n;
    if (m.fault.mode == "partial" && m.fault.n > 0 && take > static_cast<size_t>(m.fault.n))
      take = static_cast<size_t>(m.fault.n);
    m.bytes.append(static_cast<const char*>(buf), take);
    return static_cast<ssize_t>(take);
  }

  int closing(int fd) override {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = open_.find(fd);
    if (it == open_.end()) return 0;
    if (!it->second.bytes.empty()) (void)!::write(fd, it->second.bytes.data(), it->second.bytes.size());
    open_.erase(it);
    return 0;
  }

 private:
  struct Message {
    PipeFault fault;
    long writes;
    std::string bytes;
  };
  std::mutex mutex_;
  std::map<int, Message> open_;
};

const bool pipe_kind_registered = [] {
  register_device_kind("audio-pipe", [](const DeviceSpec&) { return std::make_unique<PipeHandler>(); });
  return true;
}();

class AudioModule : public Module {
 public:
  void create_tree(Phone& phone) override {
    phone.write_file(kSwitch, "0\n");  // no headset until a script plugs one
    // Half a second of a quiet 44.1 kHz stereo tone, 16 bits a sample.
    std::string pcm;
    for (int i = 0; i < 22050; i++) {
      short v = static_cast<short>((i / 50) % 2 ? 800 : -800);
      for (int ch = 0; ch < 2; ch++) pcm.append(reinterpret_cast<const char*>(&v), sizeof v);
    }
    phone.write_file(kSample, pcm);
  }

  void attach(Phone& phone) override {
    phone.make_dir("/dev/pipe");
    std::string fifo = phone.tree_path(kPipe);
    struct stat st;
    if (lstat(fifo.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode)) {
      unlink(fifo.c_str());
      mkfifo(fifo.c_str(), 0666);
    }
    // The service's end; a writer of our own keeps the pipe from reading as
    // ended between the program's messages.
    read_fd_ = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    keep_fd_ = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    // The program opens the pipe as a device, so that a script can make it
    // take writes in pieces or not at all.
    if (keep_fd_ >= 0) phone.add_device({kPipe, keep_fd_, "audio-pipe", ""});
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) == 0 && read_fd_ >= 0) {
      running_ = true;
      reader_ = std::thread([this] { read_messages(); });
    }
    keys_.open(phone, kHeadsetKeysPath, format_input_config(kHeadsetKeysName, {}));
    std::string content;
    if (!phone.read_file(kHeadsetKeysPath, &content)) phone.write_file(kHeadsetKeysPath, "");
  }

  void detach(Phone&) override {
    if (running_) {
      running_ = false;
      (void)!write(wake_[1], "x", 1);
      reader_.join();
    }
    for (int* fd : {&read_fd_, &keep_fd_, &wake_[0], &wake_[1]}) {
      if (*fd >= 0) close(*fd);
      *fd = -1;
    }
  }

  void program_stopped(Phone&) override { keys_.reset(); }

  void add_commands(std::vector<Command>& c) override {
    c.push_back({"headset", "headset plug [mic|nomic] | headset pull | headset unreadable",
                 [this](Script& s, const auto& a, std::string* e) {
                   if (a.size() == 2 && a[1] == "unreadable") return make_unreadable(s.phone(), e);
                   const char* value = nullptr;
                   if (a.size() == 2 && a[1] == "pull") value = "0\n";
                   if (a.size() >= 2 && a.size() <= 3 && a[1] == "plug")
                     value = a.size() == 2 || a[2] == "mic" ? "1\n" : a[2] == "nomic" ? "2\n" : nullptr;
                   if (value == nullptr) {
                     *e = "usage: headset plug [mic|nomic] | headset pull | headset unreadable";
                     return false;
                   }
                   return set_switch(s.phone(), value, e);
                 }});
    c.push_back({"headset-key", "headset-key press|release", [this](Script&, const auto& a, std::string* e) {
                   if (a.size() != 2 || (a[1] != "press" && a[1] != "release")) {
                     *e = "usage: headset-key press|release";
                     return false;
                   }
                   return keys_.send({make_event(EV_KEY, KEY_MEDIA, a[1] == "press" ? 1 : 0),
                                      make_event(EV_SYN, SYN_REPORT, 0)},
                                     e);
                 }});
    c.push_back(
        {"headset-key-record", "headset-key-record BYTES...", [this](Script&, const auto& a, std::string* e) {
           // Each record: the start of a key press event, zeros past
           // its end.
           std::vector<std::string> records;
           for (size_t i = 1; i < a.size(); i++) {
             long n = -1;
             if (!Script::parse_int(a[i], &n) || n < 0 || n > 4096) break;
             struct input_event ev = make_event(EV_KEY, KEY_MEDIA, 1);
             std::string rec(static_cast<size_t>(n), '\0');
             memcpy(rec.data(), &ev, std::min(sizeof ev, rec.size()));
             records.push_back(rec);
           }
           if (a.size() < 2 || records.size() != a.size() - 1) {
             *e = "usage: headset-key-record BYTES... (0..4096 each)";
             return false;
           }
           return keys_.send_records(records, e);
         }});
    c.push_back({"audio-pipe", "audio-pipe ok|full|gone | partial N | eagain K",
                 [](Script& s, const auto& a, std::string* e) {
                   long n = 0;
                   bool counted = a.size() == 3 && (a[1] == "partial" || a[1] == "eagain") &&
                                  Script::parse_int(a[2], &n) && n > 0;
                   bool plain = a.size() == 2 && (a[1] == "ok" || a[1] == "full" || a[1] == "gone");
                   if (!counted && !plain) {
                     *e = "usage: audio-pipe ok|partial N|eagain K|full|gone";
                     return false;
                   }
                   std::string text = a[1] + (counted ? " " + std::to_string(n) : "") + "\n";
                   if (!s.phone().make_dir("/.sim/audio") || !s.phone().write_file(kPipeFault, text)) {
                     *e = "cannot write the audio pipe's fault";
                     return false;
                   }
                   return true;
                 }});
    c.push_back(
        {"wait-audio-message", "wait-audio-message TEXT [TIMEOUT_MS]",
         [this](Script& /*s*/, const auto& a, std::string* e) {
           long ms = 5000;
           if (a.size() < 2 || a.size() > 3 || (a.size() == 3 && (!Script::parse_int(a[2], &ms) || ms < 0))) {
             *e = "usage: wait-audio-message TEXT [TIMEOUT_MS]";
             return false;
           }
           std::string text = Script::unescape(a[1]);
           std::unique_lock<std::mutex> lock(mutex_);
           size_t found = messages_.size();
           bool ok = cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] {
             for (size_t i = cursor_; i < messages_.size(); i++) {
               if (messages_[i] == text) {
                 found = i;
                 return true;
               }
             }
             return false;
           });
           if (!ok) {
             *e = "the audio service got no message \"" + a[1] + "\" within " + std::to_string(ms) + " ms";
             return false;
           }
           cursor_ = found + 1;
           return true;
         }});
  }

 private:
  // The switch file is rewritten in place: the program keeps it open and
  // reads it again from its start.
  bool set_switch(Phone& phone, const char* value, std::string* e) {
    rmdir(phone.tree_path(kSwitch).c_str());  // after "headset unreadable"
    int fd = open(phone.tree_path(kSwitch).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
      *e = std::string("cannot write ") + kSwitch;
      return false;
    }
    size_t n = strlen(value);
    bool ok = pwrite(fd, value, n, 0) == static_cast<ssize_t>(n) && ftruncate(fd, static_cast<off_t>(n)) == 0;
    close(fd);
    if (!ok) *e = std::string("cannot write ") + kSwitch;
    return ok;
  }

  // A switch that opens but does not read: a folder in its place, whose reads
  // fail (EISDIR) as those of a driver in trouble. A descriptor the program
  // holds keeps failing after the next plug or pull.
  bool make_unreadable(Phone& phone, std::string* e) {
    std::string path = phone.tree_path(kSwitch);
    unlink(path.c_str());
    if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
      *e = std::string("cannot replace ") + kSwitch;
      return false;
    }
    return true;
  }

  // One message a write: the program opens the pipe, writes one message and
  // closes it again.
  void read_messages() {
    char buf[4096];
    while (running_) {
      struct pollfd p[2] = {{read_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (poll(p, 2, -1) < 0 && errno != EINTR) break;
      if (p[1].revents & POLLIN) break;
      if (!(p[0].revents & POLLIN)) continue;
      ssize_t n = read(read_fd_, buf, sizeof buf);
      if (n <= 0) continue;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        messages_.emplace_back(buf, static_cast<size_t>(n));
      }
      cv_.notify_all();
    }
  }

  EventDevice keys_;
  int read_fd_ = -1, keep_fd_ = -1;
  int wake_[2] = {-1, -1};
  std::atomic<bool> running_{false};
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> messages_;
  size_t cursor_ = 0;
};

const bool registered = register_module(std::make_unique<AudioModule>());

std::vector<StateControl> state_rows() {
  return {
      {"headset",
       "Audio",
       "Headset",
       {{"none", "headset pull"},
        {"with microphone", "headset plug mic"},
        {"without microphone", "headset plug nomic"}},
       [](Phone& p) {
         std::string state;
         if (!p.read_file(kSwitch, &state) || state.empty()) return 0;
         return state[0] == '1' ? 1 : state[0] == '2' ? 2 : 0;
       }},
  };
}
const bool rows = add_state_controls(10, state_rows());

}  // namespace
}  // namespace sim
