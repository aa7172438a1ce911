// The script language of the virtual phone: one command a line, '#' starts a
// comment, a token with spaces is written in double quotes, times in ms.
#pragma once

#include <atomic>
#include <functional>
#include <iosfwd>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "sim/module.h"
#include "sim/phone.h"

namespace sim {

class Script {
 public:
  Script(Phone& phone, std::string self_exe);

  Phone& phone() { return phone_; }
  // Runs the lines of a file (or of stdin when path is empty); stops at the
  // first command that does not hold. Returns 0 when every command held.
  int run_file(const std::string& path);
  // Where a line comes from. A script, the console and the control socket
  // belong to the user who started the phone and may do anything; a line typed
  // into the browser view's page may reach neither the host's files nor code
  // the program loads (see page_write_ok and page_screenshot_path).
  enum class Origin { kUser, kPage };
  // Runs one line; false with *error when it did not hold. Lines may come
  // from several threads (the script, the control socket, the browser view):
  // they run one at a time. Commands a line runs in turn keep its origin.
  bool run_line(const std::string& line, std::string* error, Origin origin = Origin::kUser);
  bool from_page() const { return origin_ == Origin::kPage; }
  // For a line from the page: PATH may be written with content (text only, and
  // nowhere the program loads code from or the phone keeps its own state).
  bool page_write_ok(const std::string& path, const std::string& content, std::string* error) const;
  // For a line from the page: the host file a screenshot NAME goes to, in the
  // folder "screenshots" of the directory the phone was started in.
  static bool page_screenshot_path(const std::string& name, std::string* path, std::string* error);
  bool quit_requested() const { return quit_.load(); }
  // Checks the lines of a script without running them: every unknown command
  // and every line whose arguments do not fit the command's usage is reported
  // on out with its line number. Returns 0 when every line is sound.
  static int check_file(const std::string& path, std::ostream& out);
  // The same for one line: false with *error when it would not run.
  static bool check_line(const std::string& line, std::string* error);
  // "help" and "help COMMAND": the usage of every command, or one command's
  // usage and its description from the script language's documentation.
  static bool help(const std::string& command, std::string* text);
  // Runs fn while no command runs (reads of what commands change).
  void run_exclusive(const std::function<void()>& fn) {
    std::lock_guard<std::recursive_mutex> lock(run_mutex_);
    fn();
  }
  // The same unless a command runs now: then false, and fn is not run.
  bool try_run_exclusive(const std::function<void()>& fn) {
    std::unique_lock<std::recursive_mutex> lock(run_mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return false;
    fn();
    return true;
  }

  // For commands: the log index after the line the previous wait-log matched.
  size_t log_cursor = 0;
  // For commands: the notice index after the attribute write last awaited.
  size_t attr_write_cursor = 0;
  // For wait-seen: the log's size when select last chose an entry; the
  // lines of an earlier screen lie before it.
  size_t seen_floor = 0;
  // For select: the notice index after the menu it chose in last.
  size_t menu_cursor = 0;
  // For wait-shown: the notice index after the shown text it matched last.
  size_t text_cursor = 0;
  // For wait-fill: the pan whose one-colour page it matched last.
  uint32_t fill_cursor = 0;
  const std::string& self_exe() const { return self_exe_; }
  void request_quit() { quit_ = true; }
  // Screenshots written so far, as absolute paths.
  std::vector<std::string> screenshots_written;
  // Exit status the phone reports when the script ends (0 unless a module sets it).
  int exit_status = 0;

  // Splits a line into tokens (quotes and backslash escapes as documented).
  static bool tokenize(const std::string& line, std::vector<std::string>* out, std::string* error);
  // Parses a whole decimal integer (false when the token is not one).
  static bool parse_int(const std::string& s, long* out);
  // A PATH argument: absolute, as the phone names it, and never leaving the
  // tree (no ".."). False with *error otherwise.
  static bool phone_path_ok(const std::string& path, std::string* error);
  // "\n", "\t", "\\" and "\"" escapes of a TEXT argument.
  static std::string unescape(const std::string& s);

 private:
  Phone& phone_;
  std::string self_exe_;
  std::map<std::string, Command> commands_;
  std::atomic<bool> quit_{false};
  Origin origin_ = Origin::kUser;  // of the line running now (under run_mutex_)
  std::recursive_mutex run_mutex_;  // a command may run others (select presses keys)
};

}  // namespace sim
