/*
 * Checks a virtual device's calls by reading its record file back as lines. A check re-reads the
 * whole file about every 20 ms and looks for the wanted call from the cursor on, until it finds it
 * or the time is up. The cursor is the only state carried from one check to the next, and it moves
 * only on a match. The device's side shares nothing with it but the file.
 */
#include "sim/call_record.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "sim/phone.h"
#include "sim/script.h"

namespace sim {

std::vector<std::string> CallRecord::calls(Phone& phone) const {
  std::string text;
  std::vector<std::string> out;
  if (!phone.read_file(record_, &text)) return out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  // getline also returns a last piece that has no newline: "a\nb" gives a and b, and b is dropped
  // until its newline arrives.
  if (!text.empty() && text.back() != '\n') out.pop_back();
  return out;
}

Command CallRecord::expect_command(const std::string& name) {
  std::string usage = name + " CALL [TIMEOUT_MS]";
  return {name, usage, [this, usage](Script& s, const auto& a, std::string* e) {
            long timeout = 5000;
            if (a.size() < 2 || a.size() > 3 ||
                (a.size() == 3 && (!Script::parse_int(a[2], &timeout) || timeout < 0))) {
              *e = "usage: " + usage;
              return false;
            }
            std::string want = Script::unescape(a[1]);
            auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
            for (;;) {
              std::vector<std::string> got = calls(s.phone());
              {
                std::lock_guard<std::mutex> lock(mutex_);
                for (size_t i = cursor_; i < got.size(); i++) {
                  if (got[i] == want) {
                    // Calls passed over are spent too: with A B C recorded, a match on B leaves
                    // the cursor at 2, so a later check for A fails.
                    cursor_ = i + 1;
                    return true;
                  }
                }
                // Tested after the scan, so a timeout of 0 still looks once.
                if (std::chrono::steady_clock::now() >= deadline) {
                  *e = what_ + " did not receive \"" + want + "\" (calls after the last one matched:";
                  for (size_t i = cursor_; i < got.size(); i++) *e += " \"" + got[i] + "\"";
                  *e += ")";
                  return false;
                }
              }
              std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
          }};
}

void append_call(const std::string& host_path, const std::string& line) {
  std::string l = line + "\n";
  int fd = open(host_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  (void)!write(fd, l.data(), l.size());
  close(fd);
}

}  // namespace sim
