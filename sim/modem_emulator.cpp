// The virtual phone's modem: an AT command emulator on pseudo-terminals.
//
// Every channel device the program opens is a link in the device tree to the
// slave side of a pseudo-terminal; both name families (W and LTE) lead to the
// same pseudo-terminals, and the "persist.modem.l.enable" property decides
// which names the program opens:
//
//   role  W mode          LTE mode          use
//   at1   /dev/stty_w1    /dev/stty_lte1    AT channel 1
//   at2   /dev/stty_w4    /dev/stty_lte4    AT channel 2
//   call  /dev/stty_w2    /dev/stty_lte2    call channel
//   fb0   /dev/stty_w0    /dev/stty_lte0    autofeedback channel 0
//   fb3   /dev/stty_w3    /dev/stty_lte3    autofeedback channel 1
//
// A command is complete at its CR (or LF). Like a real modem, each channel
// answers its commands one after the other: a delayed reply holds back the
// replies of the commands received after it. Replies are "\r\nLINE\r\n" per
// line.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "sim/module.h"
#include "sim/phone.h"
#include "sim/script.h"
#include "sim/state_controls.h"

namespace sim {
namespace {

using Clock = std::chrono::steady_clock;

// The role is the name used by script commands, rules and the log of received commands.
struct ChannelDef {
  const char* role;
  const char* w_path;
  const char* lte_path;
  bool answers;  // an AT channel (the feedback channels only carry what the modem sends)
};

// An entry's index is its channel number in masters_, slaves_, input_, busy_until_ and Pending.
constexpr ChannelDef kChannels[] = {
    {"at1", "/dev/stty_w1", "/dev/stty_lte1", true},   {"at2", "/dev/stty_w4", "/dev/stty_lte4", true},
    {"call", "/dev/stty_w2", "/dev/stty_lte2", true},  {"fb0", "/dev/stty_w0", "/dev/stty_lte0", false},
    {"fb3", "/dev/stty_w3", "/dev/stty_lte3", false},
};
constexpr size_t kChannelCount = sizeof kChannels / sizeof kChannels[0];
constexpr size_t kMaxCommand = 4096;  // a longer "command" is garbage and dropped

// IMEI with its Luhn check digit.
std::string imei(const std::string& body) {
  // Doubling starts at the last digit of the body, since the check digit will stand to its right.
  // For 86427103001234 the sum is 50, which gives check digit 0; for 86427103001235 it is 43,
  // which gives 7.
  int sum = 0;
  for (size_t i = 0; i < body.size(); i++) {
    int d = body[body.size() - 1 - i] - '0';
    if (i % 2 == 0) {
      d *= 2;
      // Same as adding the two digits of the product: 12 becomes 3.
      if (d > 9) d -= 9;
    }
    sum += d;
  }
  // The outer % 10 turns the 10 of an even sum such as 50 into the digit 0.
  return body + static_cast<char>('0' + (10 - sum % 10) % 10);
}

// Used when no rule sets a reply. The match is exact, so a command that differs in case or spacing
// gets the plain OK at the end.
std::vector<std::string> default_reply(const std::string& role, const std::string& cmd) {
  if (cmd == "AT+CGMR") return {"Zelvane modem firmware V1.0.3 build 20261201", "OK"};
  if (cmd == "AT+SGMR=1,0,3,0")
    return {"BIT0:GSM850 calibrated Pass",      "BIT1:GSM900 calibrated Pass",
            "BIT2:DCS1800 calibrated Pass",     "BIT3:PCS1900 calibrated Not Pass",
            "BIT4:GSM final test Pass",         "BIT5:MMI Test Pass",
            "OK"};
  if (cmd == "AT+SGMR=1,0,3,1")
    return {"BIT0:BAND1 calibrated Pass", "BIT1:BAND2 calibrated Not Pass", "BIT2:BAND5 calibrated Pass",
            "BIT3:BAND8 calibrated Pass", "BIT4:BAND1 final test Pass",     "OK"};
  if (cmd == "AT+SGMR=1,0,3,3")
    return {"BIT0:LTE B1 calibrated Pass", "BIT1:LTE B3 calibrated Pass", "BIT2:LTE B7 calibrated Not Pass",
            "BIT3:LTE B20 calibrated Pass", "OK"};
  // Channel at2 reports another IMEI than at1 and call, as the second SIM slot of a phone would.
  if (cmd == "AT+CGSN") return {imei(role == "at2" ? "86427103001235" : "86427103001234"), "OK"};
  if (cmd == "AT+EUICC?") return {"+EUICC: 0", "OK"};
  return {"OK"};
}

// What a script has set for one command. The fields are independent: a rule may carry just a delay
// and leave the reply to default_reply().
struct Rule {
  bool has_reply = false;
  std::vector<std::string> lines;
  // Wins over a reply and a delay, because on_command() returns before it uses them.
  bool silent = false;
  int delay_ms = 0;
};

struct Received {
  std::string role;
  std::string command;
};

// Bytes due on a channel at a given time; a split reply makes several of these.
struct Pending {
  Clock::time_point when;
  size_t channel;
  std::string bytes;
};

// One thread, loop(), reads the AT channels, passes each complete line to on_command() and writes
// what that has put in pending_ once it is due. Script commands run outside this thread: they
// change the rules and wait on the log of received commands. mutex_ guards what both sides use.
// The descriptors in masters_ need no lock in loop(), as they change only while the thread is not
// running.
class ModemEmulator : public Module {
 public:
  ~ModemEmulator() override { shut(); }

  void create_tree(Phone& phone) override {
    phone.set_property("ro.modem.w.count", "2");
    phone.set_property("ro.modem.l.count", "2");
  }

  void attach(Phone& phone) override {
    phone.make_dir("/dev");
    for (size_t i = 0; i < kChannelCount; i++) {
      int master, slave;
      char path[256];
      // A channel without a terminal keeps its -1, and loop() and program_stopped() pass over it.
      if (openpty(&master, &slave, path, nullptr, nullptr) != 0) continue;
      // Raw line discipline: bytes pass unchanged and nothing is echoed by the
      // terminal itself (echo is the modem's choice, at-echo).
      struct termios tio;
      if (tcgetattr(slave, &tio) == 0) {
        cfmakeraw(&tio);
        tcsetattr(slave, TCSANOW, &tio);
      }
      fcntl(master, F_SETFD, FD_CLOEXEC);
      fcntl(slave, F_SETFD, FD_CLOEXEC);
      // loop() writes while it holds mutex_, so a blocking write to a program that does not read
      // would also stop the script commands.
      fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
      // Our own slave descriptor stays open, so that the master never sees a
      // hang-up between two starts of the program.
      phone.keep_fd(master);
      phone.keep_fd(slave);
      masters_[i] = master;
      slaves_[i] = slave;
      for (const char* n : {kChannels[i].w_path, kChannels[i].lte_path}) {
        std::error_code ec;
        // A link left from an earlier run names an old terminal, and create_symlink() fails on an
        // existing path. With ec, a failure of either call raises no exception.
        std::filesystem::remove(phone.tree_path(n), ec);
        std::filesystem::create_symlink(path, phone.tree_path(n), ec);
      }
    }
    // Started last, because loop() reads masters_ without a lock. Without the pipe there would be
    // no way to end a poll that has no timeout, so no thread is started then.
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) == 0) thread_ = std::thread([this] { loop(); });
  }

  // The pseudo-terminals are the phone's kept descriptors: it closes them
  // after this.
  void detach(Phone&) override {
    // Must come before the lock: shut() takes mutex_ itself and then waits for a thread that needs
    // it too.
    shut();
    std::lock_guard<std::mutex> lock(mutex_);
    // Lets a thread started by a later attach() run instead of returning at once.
    stop_ = false;
    pending_.clear();
    for (size_t i = 0; i < kChannelCount; i++) {
      masters_[i] = slaves_[i] = -1;
      input_[i].clear();
      busy_until_[i] = Clock::time_point();
    }
    received_.clear();
    cursor_ = 0;
    rules_.clear();
    echo_ = false;
    split_ = 0;
  }

  void program_stopped(Phone&) override {
    // Drops half-read commands and unsent replies, so that the next start of the program does not
    // see them. Rules, the received log and cursor_ stay, so a script's settings last across a
    // restart.
    std::lock_guard<std::mutex> lock(mutex_);
    pending_.clear();
    for (size_t i = 0; i < kChannelCount; i++) {
      input_[i].clear();
      busy_until_[i] = Clock::time_point();
      // Also discards bytes already in the terminal, in both directions.
      if (slaves_[i] >= 0) tcflush(slaves_[i], TCIOFLUSH);
    }
  }

  void add_commands(std::vector<Command>& c) override;

 private:
  void wake() {
    // The pipe is non-blocking. If it is full the write fails, but then the poll has something to
    // read anyway.
    if (wake_[1] >= 0) (void)!write(wake_[1], "x", 1);
  }

  // The newline is a safe separator, since a received command ends at LF and cannot contain one.
  // With an empty role the key starts with the newline.
  static std::string key(const std::string& cmd, const std::string& role) { return role + "\n" + cmd; }

  // The rule for a command on a channel: a channel's own rule first.
  Rule rule_for(const std::string& cmd, const std::string& role) {
    // The two rules are not merged: a channel's own rule hides the general one completely, even
    // where it sets just one field.
    Rule r;
    auto it = rules_.find(key(cmd, role));
    if (it == rules_.end()) it = rules_.find(key(cmd, ""));
    if (it != rules_.end()) r = it->second;
    return r;
  }

  void schedule(size_t ch, Clock::time_point when, const std::string& bytes) {
    pending_.push_back({when, ch, bytes});
    // Stable, so entries with the same time keep the order in which they were added. This keeps a
    // reply behind an earlier one due at the same moment. The front entry is the next one due,
    // which loop() relies on.
    std::stable_sort(pending_.begin(), pending_.end(),
                     [](const Pending& a, const Pending& b) { return a.when < b.when; });
  }

  // A complete command on channel ch (mutex held).
  void on_command(size_t ch, const std::string& cmd) {
    const std::string role = kChannels[ch].role;
    // Logged before the rule is looked up, so expect-at also sees commands that get no answer.
    received_.push_back({role, cmd});
    received_cv_.notify_all();
    auto now = Clock::now();
    // The echo does not wait for busy_until_: the echo of a second command can come before the
    // delayed reply to the first.
    if (echo_) schedule(ch, now, cmd + "\r");
    Rule r = rule_for(cmd, role);
    // busy_until_ stays as it was, so a silent command does not hold back later replies.
    if (r.silent) return;
    std::vector<std::string> lines = r.has_reply ? r.lines : default_reply(role, cmd);
    std::string text;
    for (const auto& l : lines) text += "\r\n" + l + "\r\n";
    // The delay counts from the end of the previous reply, if that is still to come. With a first
    // command at 0 ms delayed by 1000, a second at 100 ms without a delay is answered at 1000, not
    // at 100.
    auto start = std::max(now, busy_until_[ch]) + std::chrono::milliseconds(r.delay_ms);
    if (split_ > 0) {
      // Several writes a few milliseconds apart, as a slow serial link delivers them.
      size_t k = 0;
      // With at-split 4 the six bytes of an OK reply go out as 4 bytes at once and 2 bytes 3 ms
      // later. k ends at 2, so the channel counts as busy for 6 ms and the next reply cannot fall
      // between the pieces.
      for (size_t off = 0; off < text.size(); off += static_cast<size_t>(split_), k++)
        schedule(ch, start + std::chrono::milliseconds(3 * k), text.substr(off, static_cast<size_t>(split_)));
      start += std::chrono::milliseconds(3 * k);
    } else {
      schedule(ch, start, text);
    }
    busy_until_[ch] = start;
  }

  // Each pass waits for input or for the next due reply, handles the input, then writes what is
  // due. Since schedule() runs in this thread, a new entry needs no wake(): the next pass works
  // out its timeout from it.
  void loop() {
    std::vector<char> buf(4096);
    for (;;) {
      std::vector<struct pollfd> pfd;
      std::vector<size_t> which;
      pfd.push_back({wake_[0], POLLIN, 0});
      // kCannelCount is no valid channel, so it marks the entry of the wake pipe in which.
      which.push_back(kChannelCount);
      for (size_t i = 0; i < kChannelCount; i++) {
        // Feedback channels are not polled, so what the program writes to them is not read here.
        if (masters_[i] < 0 || !kChannels[i].answers) continue;
        pfd.push_back({masters_[i], POLLIN, 0});
        which.push_back(i);
      }
      int timeout = -1;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stop_) return;
        if (!pending_.empty()) {
          auto left = std::chrono::duration_cast<std::chrono::milliseconds>(pending_.front().when - Clock::now());
          // The cast rounds down, so 1 ms is added: with 2.7 ms left the wait is 3 ms. Waiting 2
          // ms would wake too early and then spin with a zero timeout. An overdue entry gives 0,
          // while an empty queue leaves -1, which waits without limit.
          timeout = static_cast<int>(std::max<long long>(0, left.count() + 1));
        }
      }
      int rc = poll(pfd.data(), pfd.size(), timeout);
      // An interrupted poll goes on with rc below 0: the input loop is skipped, but replies that
      // are due still go out.
      if (rc < 0 && errno != EINTR) return;
      std::lock_guard<std::mutex> lock(mutex_);
      // Checked again because shut() may have set it during the poll.
      if (stop_) return;
      for (size_t k = 0; rc > 0 && k < pfd.size(); k++) {
        if (!(pfd[k].revents & POLLIN)) continue;
        if (which[k] == kChannelCount) {
          // Empties the pipe, or the next poll would return at once. The read fails when nothing
          // is left, which ends the loop.
          while (read(wake_[0], buf.data(), buf.size()) > 0) {
          }
          continue;
        }
        size_t ch = which[k];
        ssize_t n = read(masters_[ch], buf.data(), buf.size());
        // A failed read gives n = -1 and runs no step. A command may arrive in several reads; its
        // start waits in input_ until the line end comes.
        for (ssize_t j = 0; j < n; j++) {
          char c = buf[static_cast<size_t>(j)];
          if (c == '\r' || c == '\n') {
            // With CR LF the CR completes the command and the LF then finds nothing collected, so
            // the command is not handled twice.
            if (!input_[ch].empty()) on_command(ch, input_[ch]);
            input_[ch].clear();
          } else if (input_[ch].size() < kMaxCommand) {
            // Bytes beyond kMaxCommand are not stored, which bounds the memory used when no line
            // end comes.
            input_[ch] += c;
          }
        }
      }
      // Taken after the input is handled, so a reply without a delay goes out in the same pass.
      auto now = Clock::now();
      while (!pending_.empty() && pending_.front().when <= now) {
        const Pending& p = pending_.front();
        // Non-blocking: a program that does not read loses the reply, as
        // with a full serial buffer.
        (void)!write(masters_[p.channel], p.bytes.data(), p.bytes.size());
        // Erased last, because p refers to this entry.
        pending_.erase(pending_.begin());
      }
    }
  }

  void shut() {
    {
      // Released before the join: loop() takes mutex_ to see stop_ and could not end otherwise.
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake();
    if (thread_.joinable()) thread_.join();
    // Closed after the join, as the thread polls this pipe. Setting -1 makes a second call
    // harmless, such as the destructor's after detach().
    for (int& fd : wake_) {
      if (fd >= 0) close(fd);
      fd = -1;
    }
  }

  // ---- script commands ----
  bool role_ok(const std::string& r) {
    // The feedback channels are refused, because no command is ever read from them.
    for (const auto& c : kChannels) {
      if (r == c.role && c.answers) return true;
    }
    return false;
  }

  // One -1 for each entry of kChannels. A channel added there needs another one here and in
  // slaves_, since a missing value would be 0, which is a valid descriptor.
  int masters_[kChannelCount] = {-1, -1, -1, -1, -1};
  int slaves_[kChannelCount] = {-1, -1, -1, -1, -1};
  int wake_[2] = {-1, -1};
  std::thread thread_;

  std::mutex mutex_;
  bool stop_ = false;
  std::string input_[kChannelCount];
  // The initial value is the clock's epoch, so the first reply waits for nothing but its own
  // delay.
  Clock::time_point busy_until_[kChannelCount];
  // Sorted by time; schedule() is the way in.
  std::deque<Pending> pending_;
  std::map<std::string, Rule> rules_;  // key(cmd, role); role "" for every channel
  bool echo_ = false;
  int split_ = 0;
  // Grows until detach(), so the indices held in cursor_ stay valid.
  std::vector<Received> received_;
  std::condition_variable received_cv_;
  size_t cursor_ = 0;  // expect-at looks at commands from here on
};

void ModemEmulator::add_commands(std::vector<Command>& c) {
  auto channel_arg = [this](const std::vector<std::string>& a, size_t i, std::string* role, std::string* e) {
    // An omitted channel leaves the role empty, which stands for all channels in key() and in the
    // expect commands.
    if (a.size() <= i) return true;
    if (!role_ok(a[i])) {
      *e = "CHANNEL is at1, at2 or call, not " + a[i];
      return false;
    }
    *role = a[i];
    return true;
  };
  c.push_back({"at", "at CMD REPLY [CHANNEL]", [this, channel_arg](Script&, const auto& a, std::string* e) {
                 if (a.size() < 3 || a.size() > 4) {
                   *e = "usage: at CMD REPLY [CHANNEL]";
                   return false;
                 }
                 std::string role;
                 if (!channel_arg(a, 3, &role, e)) return false;
                 std::vector<std::string> lines;
                 // Unescaped before the split, so a bar that comes out of an escape also separates
                 // lines.
                 std::string reply = Script::unescape(a[2]);
                 size_t start = 0;
                 for (;;) {
                   size_t bar = reply.find('|', start);
                   // "+EUICC: 0|OK" gives two lines. An empty REPLY gives one empty line, which is
                   // still sent; no answer at all takes at-silent.
                   lines.push_back(reply.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
                   if (bar == std::string::npos) break;
                   start = bar + 1;
                 }
                 std::lock_guard<std::mutex> lock(mutex_);
                 // A rule that exists is changed in place, so a delay set earlier stays in force.
                 Rule& r = rules_[key(a[1], role)];
                 r.has_reply = true;
                 r.lines = lines;
                 // Undoes an earlier at-silent for the same command and channel.
                 r.silent = false;
                 return true;
               }});
  c.push_back({"at-delay", "at-delay CMD MS [CHANNEL]", [this, channel_arg](Script&, const auto& a, std::string* e) {
                 long ms;
                 if (a.size() < 3 || a.size() > 4 || !Script::parse_int(a[2], &ms) || ms < 0 || ms > 3600000) {
                   *e = "usage: at-delay CMD MS [CHANNEL]";
                   return false;
                 }
                 std::string role;
                 if (!channel_arg(a, 3, &role, e)) return false;
                 std::lock_guard<std::mutex> lock(mutex_);
                 Rule& r = rules_[key(a[1], role)];
                 // A new channel rule would hide the general one. If "at X A" is followed by
                 // "at-delay X 500 at2", the copy makes at2 still answer A, now 500 ms late. The
                 // copy is made now, so later changes to the general rule do not reach it.
                 if (!r.has_reply && !role.empty()) {
                   // Keep a reply set for every channel when only the delay is per channel.
                   auto all = rules_.find(key(a[1], ""));
                   if (all != rules_.end()) r = all->second;
                 }
                 r.delay_ms = static_cast<int>(ms);
                 return true;
               }});
  c.push_back({"at-silent", "at-silent CMD [CHANNEL]", [this, channel_arg](Script&, const auto& a, std::string* e) {
                 if (a.size() < 2 || a.size() > 3) {
                   *e = "usage: at-silent CMD [CHANNEL]";
                   return false;
                 }
                 std::string role;
                 if (!channel_arg(a, 2, &role, e)) return false;
                 std::lock_guard<std::mutex> lock(mutex_);
                 // The reply and delay stay stored, and a later at makes the command answer again.
                 rules_[key(a[1], role)].silent = true;
                 return true;
               }});
  c.push_back({"at-default", "at-default [CMD]", [this](Script&, const auto& a, std::string* e) {
                 if (a.size() > 2) {
                   *e = "usage: at-default [CMD]";
                   return false;
                 }
                 std::lock_guard<std::mutex> lock(mutex_);
                 // Without CMD the echo and split settings are reset too; with CMD they stay.
                 if (a.size() == 1) {
                   rules_.clear();
                   echo_ = false;
                   split_ = 0;
                   return true;
                 }
                 for (auto it = rules_.begin(); it != rules_.end();) {
                   // Compares the part after the role, so the rules of each channel and the
                   // general one go together.
                   if (it->first.substr(it->first.find('\n') + 1) == a[1]) it = rules_.erase(it);
                   else ++it;
                 }
                 return true;
               }});
  c.push_back({"at-echo", "at-echo on|off", [this](Script&, const auto& a, std::string* e) {
                 if (a.size() != 2 || (a[1] != "on" && a[1] != "off")) {
                   *e = "usage: at-echo on|off";
                   return false;
                 }
                 std::lock_guard<std::mutex> lock(mutex_);
                 echo_ = a[1] == "on";
                 return true;
               }});
  c.push_back({"at-split", "at-split BYTES", [this](Script&, const auto& a, std::string* e) {
                 long n;
                 if (a.size() != 2 || !Script::parse_int(a[1], &n) || n < 0 || n > 4096) {
                   *e = "usage: at-split BYTES (0: one write a reply)";
                   return false;
                 }
                 std::lock_guard<std::mutex> lock(mutex_);
                 // Read when a command arrives, so replies already queued keep their pieces.
                 split_ = static_cast<int>(n);
                 return true;
               }});
  auto expect = [this, channel_arg](const std::vector<std::string>& a, bool want, std::string* e) {
    std::string usage = want ? "expect-at CMD [TIMEOUT_MS] [CHANNEL]" : "expect-no-at CMD [WAIT_MS] [CHANNEL]";
    long ms = want ? 5000 : 500;
    // ms keeps its default when the argument is missing. CHANNEL is the fourth word, so naming one
    // requires a time before it.
    if (a.size() < 2 || a.size() > 4 || (a.size() > 2 && (!Script::parse_int(a[2], &ms) || ms < 0))) {
      *e = "usage: " + usage;
      return false;
    }
    std::string role;
    if (!channel_arg(a, 3, &role, e)) return false;
    std::unique_lock<std::mutex> lock(mutex_);
    size_t found = SIZE_MAX;
    auto match = [&] {
      for (size_t i = cursor_; i < received_.size(); i++) {
        if (received_[i].command == a[1] && (role.empty() || received_[i].role == role)) {
          found = i;
          return true;
        }
      }
      return false;
    };
    // The condition is tested before waiting, so a command that came earlier but after cursor_
    // counts at once. While waiting, the mutex is released so that loop() can log new commands. A
    // match also ends the wait of expect-no-at early, as it has then failed.
    received_cv_.wait_for(lock, std::chrono::milliseconds(ms), match);
    if (want) {
      if (found == SIZE_MAX) {
        *e = "the modem did not receive \"" + a[1] + "\" within " + std::to_string(ms) + " ms";
        return false;
      }
      // Commands before the match are passed over as well. After A, B, C, expect-at B leaves just
      // C to look at, and a following expect-at A needs a new A.
      cursor_ = found + 1;
      return true;
    }
    // cursor_ does not move here, so a later expect-at can still find this command.
    if (found != SIZE_MAX) {
      *e = "the modem received \"" + a[1] + "\" on " + received_[found].role;
      return false;
    }
    return true;
  };
  c.push_back({"expect-at", "expect-at CMD [TIMEOUT_MS] [CHANNEL]",
               [expect](Script&, const auto& a, std::string* e) { return expect(a, true, e); }});
  c.push_back({"expect-no-at", "expect-no-at CMD [WAIT_MS] [CHANNEL]",
               [expect](Script&, const auto& a, std::string* e) { return expect(a, false, e); }});
}

const bool registered = register_module(std::make_unique<ModemEmulator>());

StateControl sim_card(const char* id, const char* label, const char* channel) {
  std::string at = std::string("at AT+EUICC? ");
  // The first choice gives the same answer as default_reply(), but as a rule for this one channel.
  return {id,
          "Modem",
          label,
          {{"detected", at + "\"+EUICC: 0|OK\" " + channel},
           {"not detected", at + "\"+EUICC: 1|OK\" " + channel},
           {"no answer", std::string("at-silent AT+EUICC? ") + channel}},
          nullptr};
}

std::vector<StateControl> state_rows() {
  // The function for the SIM slots returns the index of the choice in force, so its 0 and 1 must
  // follow the order of the choices "2" and "1". Any value other than "1" shows as two slots.
  return {
      {"modem-mode",
       "Modem",
       "Channel names (read at start)",
       {{"W", "property persist.modem.l.enable 0"}, {"LTE", "property persist.modem.l.enable 1"}},
       property_is("persist.modem.l.enable", "1")},
      {"modem-count",
       "Modem",
       "SIM slots (read at start)",
       {{"2", "property ro.modem.w.count 2\nproperty ro.modem.l.count 2"},
        {"1", "property ro.modem.w.count 1\nproperty ro.modem.l.count 1"}},
       [](Phone& p) { return property_value(p, "ro.modem.w.count") == "1" ? 1 : 0; }},
      sim_card("sim1", "SIM 1", "at1"),
      sim_card("sim2", "SIM 2", "at2"),
  };
}
const bool rows = add_state_controls(110, state_rows());

}  // namespace
}  // namespace sim
