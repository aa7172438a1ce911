// The virtual phone: a device tree in a folder, the virtual hardware, the log
// of the program and the program's process.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/device.h"

namespace sim {

struct Options {
  std::string root;       // device-tree folder; empty: a fresh temporary one
  bool keep = false;      // keep a temporary tree at exit
  int width = 720;
  int height = 1280;
  int bpp = 32;           // 16 or 32
  bool mt_anonymous = false;  // touch panel speaks the anonymous-contact protocol
  std::vector<std::string> extra;  // options of later modules, "name=value"
};

struct LogLine {
  int priority;      // android_LogPriority
  std::string tag;
  std::string text;  // without the trailing newline
  int pid = 0, tid = 0;
  long long time_ms = 0;  // wall clock
};

// The program's log lines, in order, with waits on new lines. Lines are
// numbered from the first one ever added; the store keeps the newest ones up
// to max_bytes (text, tag and bookkeeping) and drops the oldest beyond that,
// so that a phone left running for hours does not grow without end. Indexes
// stay those of the whole log; dropped() says how many lines are gone.
class LogStore {
 public:
  static constexpr size_t kDefaultMaxBytes = size_t{64} << 20;
  explicit LogStore(size_t max_bytes = kDefaultMaxBytes) : max_bytes_(max_bytes) {}

  void add(LogLine line);
  // Index of the first FACTORY line at or after `from` that contains text, or
  // -1 after timeout_ms (lines dropped before the wait looked at them are not
  // searched: see dropped_note).
  int wait_for(const std::string& text, size_t from, int timeout_ms);
  // Lines ever added (kept and dropped).
  size_t size();
  // Lines dropped so far: the oldest, indexes 0 .. dropped() - 1.
  size_t dropped();
  // Empty when every line from index from on is kept; else a sentence for a
  // failure message saying that some of them were dropped.
  std::string dropped_note(size_t from);
  // The lines kept, oldest first (the first one has index dropped()).
  std::vector<LogLine> snapshot();
  // The kept lines from index from on; *first (if given) gets the index of
  // the first one returned (later than from when lines were dropped).
  std::vector<LogLine> since(size_t from, size_t* first = nullptr);
  // Called with every line as it is added (on the adding thread, under the
  // store's lock: the listener must not call back into the store).
  void set_listener(std::function<void(const LogLine&)> listener);
  // Called after each line is added (on the adding thread, under the store's
  // lock, like the listener): for a reader that sleeps until lines come.
  void set_added_hook(std::function<void()> hook);

 private:
  static size_t cost(const LogLine& line) { return sizeof(LogLine) + line.tag.size() + line.text.size(); }
  const size_t max_bytes_;
  std::function<void(const LogLine&)> listener_;
  std::function<void()> added_hook_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<LogLine> lines_;
  size_t first_ = 0;  // index of lines_.front()
  size_t bytes_ = 0;  // cost of lines_
};

class Framebuffer;

class Phone {
 public:
  explicit Phone(Options options);
  ~Phone();
  Phone(const Phone&) = delete;
  Phone& operator=(const Phone&) = delete;

  const Options& options() const { return options_; }
  const std::string& root() const { return root_; }
  // Host path of a phone path (absolute phone paths only).
  std::string tree_path(const std::string& phone_path) const;
  // File helpers on the tree; parent folders are created.
  bool write_file(const std::string& phone_path, const std::string& content, mode_t mode = 0644);
  bool read_file(const std::string& phone_path, std::string* content) const;
  bool make_dir(const std::string& phone_path);
  bool remove(const std::string& phone_path);
  bool set_property(const std::string& key, const std::string& value);
  std::string property(const std::string& key, const std::string& def = "") const;

  // Devices the program opens by path; added by modules in attach().
  void add_device(DeviceSpec spec);
  const std::vector<DeviceSpec>& devices() const { return devices_; }
  // Keeps a descriptor of the virtual phone's own side open until the phone ends.
  void keep_fd(int fd);
  // A socket of the phone's side that the program writes to: `readable`
  // runs on a thread of the phone's whenever it is, and takes what is there.
  // From a module's attach() only.
  void watch_socket(int fd, std::function<void()> readable);

  // Whether the program has read every event sent to its keys and touch
  // panel (each input module tells for its devices): a script that reads the
  // screen after keys waits for it first, however slowly the program runs.
  void add_input_check(std::function<bool()> all_read);
  bool inputs_read();
  // Whether the program's main thread, by its last word on it (every notice
  // sent is in), waits for a key with none queued: it has acted on every key
  // it was given.
  bool program_waits_for_key();
  // Whether some thread of the program's process is running or waiting for
  // a processor, in a disk wait, or stopped: it has work it has not done yet
  // (a program starved of processors logs a line and draws what it announced
  // only later). False when no program's process runs.
  bool program_busy();

  Framebuffer& framebuffer() { return *fb_; }
  LogStore& log() { return log_; }

  // Runs the program in a process of its own (factorytest-sim --app).
  bool start_program(const std::string& self_exe, std::string* error);
  // Ends the program's process (SIGKILL) and reaps it.
  void stop_program();
  bool program_running();
  // Waits up to timeout_ms for the program's process to end; returns its
  // wait status, or -1 when it still runs.
  int wait_program_exit(int timeout_ms);
  pid_t program_pid() const { return pid_.load(); }
  // The log's size when the program's process last started: where the
  // lines of the program running now begin.
  size_t program_log_start() const { return program_log_start_.load(); }
  // The executable of the last start_program (empty before the first).
  std::string program_exe();
  // Notice lines sent by the program's platform backend ("reboot ..."), in order.
  std::vector<std::string> notices();
  // Index of the first notice at or after from that starts with prefix, or -1
  // after timeout_ms, or once *cancel is set and wake_notice_waiters() called.
  int wait_notice(const std::string& prefix, size_t from, int timeout_ms,
                  const std::atomic<bool>* cancel = nullptr);
  void wake_notice_waiters();

  // The program inside this process instead (unit tests): installs the
  // program-side backend here. Log lines go straight into log().
  void attach_in_process();
  void detach_in_process();

 private:
  void create_tree();
  void reader_loop(int log_fd, int events_fd);

  Options options_;
  std::string root_;
  bool temporary_ = false;
  std::vector<DeviceSpec> devices_;
  std::vector<int> kept_fds_;
  std::vector<std::function<bool()>> input_checks_;
  void watch_loop();
  std::vector<std::pair<int, std::function<void()>>> watched_;
  std::thread watcher_;
  int watch_wake_ = -1;
  std::unique_ptr<Framebuffer> fb_;
  LogStore log_;
  // Guards the program's process (pid_, last_status_, exe_): a module may start
  // and stop it from a thread of its own (a reboot).
  std::recursive_mutex process_mutex_;
  std::atomic<pid_t> pid_{-1};  // also read without the lock (the browser view)
  std::atomic<size_t> program_log_start_{0};
  int last_status_ = 0;
  std::string exe_;
  int log_fd_ = -1, events_fd_ = -1;
  std::thread reader_;
  std::mutex notices_mutex_;
  std::condition_variable notices_cv_;
  std::vector<std::string> notices_;
  struct InProcess;
  std::unique_ptr<InProcess> in_process_;
};

}  // namespace sim
