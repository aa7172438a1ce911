#include "sim/script.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include "sim/framebuffer.h"

namespace sim {
namespace {

bool need_args(const std::vector<std::string>& a, size_t min, size_t max, const std::string& usage,
               std::string* error) {
  if (a.size() - 1 < min || a.size() - 1 > max) {
    *error = "usage: " + usage;
    return false;
  }
  return true;
}

std::vector<Command> builtin_commands() {
  std::vector<Command> c;
  c.push_back({"start", "start", [](Script& s, const auto& a, std::string* e) {
                 if (!need_args(a, 0, 0, "start", e)) return false;
                 return s.phone().start_program(s.self_exe(), e);
               }});
  c.push_back({"sleep", "sleep MS", [](Script& s, const auto& a, std::string* e) {
                 long ms;
                 if (!need_args(a, 1, 1, "sleep MS", e)) return false;
                 if (!Script::parse_int(a[1], &ms) || ms < 0) {
                   *e = "bad time: " + a[1];
                   return false;
                 }
                 std::this_thread::sleep_for(std::chrono::milliseconds(ms));
                 return true;
               }});
  c.push_back({"wait-log", "wait-log TEXT [TIMEOUT_MS]", [](Script& s, const auto& a, std::string* e) {
                 if (!need_args(a, 1, 2, "wait-log TEXT [TIMEOUT_MS]", e)) return false;
                 long ms = 5000;
                 if (a.size() > 2 && (!Script::parse_int(a[2], &ms) || ms < 0)) {
                   *e = "bad time-out: " + a[2];
                   return false;
                 }
                 int i = s.phone().log().wait_for(a[1], s.log_cursor, static_cast<int>(ms));
                 if (i < 0) {
                   *e = "no log line containing \"" + a[1] + "\" within " + std::to_string(ms) + " ms";
                   return false;
                 }
                 s.log_cursor = static_cast<size_t>(i) + 1;
                 return true;
               }});
  // For two things that happen in either order (the modem thread's lines and
  // the first menu): the line may also lie before the one last matched.
  c.push_back({"wait-seen", "wait-seen TEXT [TIMEOUT_MS]", [](Script& s, const auto& a, std::string* e) {
                 if (!need_args(a, 1, 2, "wait-seen TEXT [TIMEOUT_MS]", e)) return false;
                 long ms = 5000;
                 if (a.size() > 2 && (!Script::parse_int(a[2], &ms) || ms < 0)) {
                   *e = "bad time-out: " + a[2];
                   return false;
                 }
                 int i = s.phone().log().wait_for(a[1], 0, static_cast<int>(ms));
                 if (i < 0) {
                   *e = "no log line containing \"" + a[1] + "\" within " + std::to_string(ms) + " ms";
                   return false;
                 }
                 s.log_cursor = std::max(s.log_cursor, static_cast<size_t>(i) + 1);
                 return true;
               }});
  c.push_back({"expect-no-log", "expect-no-log TEXT", [](Script& s, const auto& a, std::string* e) {
                 if (!need_args(a, 1, 1, "expect-no-log TEXT", e)) return false;
                 std::vector<LogLine> lines = s.phone().log().snapshot();
                 for (size_t i = s.log_cursor; i < lines.size(); i++) {
                   if (lines[i].tag == "FACTORY" && lines[i].text.find(a[1]) != std::string::npos) {
                     *e = "log line \"" + lines[i].text + "\" contains \"" + a[1] + "\"";
                     return false;
                   }
                 }
                 return true;
               }});
  c.push_back({"screenshot", "screenshot FILE", [](Script& s, const auto& a, std::string* e) {
                 if (!need_args(a, 1, 1, "screenshot FILE", e)) return false;
                 std::string file = a[1];
                 if (s.from_page() && !Script::page_screenshot_path(a[1], &file, e)) return false;
                 return s.phone().framebuffer().write_png(file, e);
               }});
  c.push_back({"expect-pixel", "expect-pixel X Y R G B", [](Script& s, const auto& a, std::string* e) {
                 if (!need_args(a, 5, 5, "expect-pixel X Y R G B", e)) return false;
                 long v[5];
                 for (int i = 0; i < 5; i++) {
                   if (!Script::parse_int(a[i + 1], &v[i])) {
                     *e = "not a number: " + a[i + 1];
                     return false;
                   }
                 }
                 int r, g, b;
                 if (!s.phone().framebuffer().pixel(static_cast<int>(v[0]), static_cast<int>(v[1]), &r, &g, &b)) {
                   *e = "pixel outside the screen";
                   return false;
                 }
                 if (r != v[2] || g != v[3] || b != v[4]) {
                   *e = "pixel (" + a[1] + ", " + a[2] + ") is " + std::to_string(r) + " " +
                        std::to_string(g) + " " + std::to_string(b);
                   return false;
                 }
                 return true;
               }});
  c.push_back({"write", "write PATH TEXT", [](Script& s, const auto& a, std::string* e) {
                 if (!need_args(a, 2, 2, "write PATH TEXT", e)) return false;
                 if (!Script::phone_path_ok(a[1], e)) return false;
                 std::string text = Script::unescape(a[2]);
                 if (s.from_page() && !s.page_write_ok(a[1], text, e)) return false;
                 if (!s.phone().write_file(a[1], text)) {
                   *e = "cannot write " + a[1];
                   return false;
                 }
                 return true;
               }});
  c.push_back({"remove", "remove PATH", [](Script& s, const auto& a, std::string* e) {
                 if (!need_args(a, 1, 1, "remove PATH", e)) return false;
                 if (!Script::phone_path_ok(a[1], e)) return false;
                 return s.phone().remove(a[1]);
               }});
  c.push_back({"property", "property KEY VALUE", [](Script& s, const auto& a, std::string* e) {
                 if (!need_args(a, 2, 2, "property KEY VALUE", e)) return false;
                 if (a[1].find_first_of("=\n") != std::string::npos || a[2].find('\n') != std::string::npos) {
                   *e = "KEY holds no '=' and neither holds a line end";
                   return false;
                 }
                 if (!s.phone().set_property(a[1], a[2])) {
                   *e = "cannot write the properties file";
                   return false;
                 }
                 return true;
               }});
  c.push_back({"wait-stable", "wait-stable [QUIET_MS] [TIMEOUT_MS]",
               [](Script& s, const auto& a, std::string* e) {
                 if (!need_args(a, 0, 2, "wait-stable [QUIET_MS] [TIMEOUT_MS]", e)) return false;
                 long quiet = 300, timeout = 10000;
                 if ((a.size() > 1 && !Script::parse_int(a[1], &quiet)) ||
                     (a.size() > 2 && !Script::parse_int(a[2], &timeout))) {
                   *e = "bad time";
                   return false;
                 }
                 // Holds once neither the screen nor the log has changed for QUIET_MS.
                 auto now = [] { return std::chrono::steady_clock::now(); };
                 auto deadline = now() + std::chrono::milliseconds(timeout);
                 auto last_change = now();
                 uint32_t pans = s.phone().framebuffer().pan_count();
                 size_t lines = s.phone().log().size();
                 while (now() - last_change < std::chrono::milliseconds(quiet)) {
                   if (now() >= deadline) {
                     *e = "the screen or the log kept changing for " + std::to_string(timeout) + " ms";
                     return false;
                   }
                   std::this_thread::sleep_for(std::chrono::milliseconds(10));
                   uint32_t p = s.phone().framebuffer().pan_count();
                   size_t l = s.phone().log().size();
                   if (p != pans || l != lines) {
                     pans = p;
                     lines = l;
                     last_change = now();
                   }
                 }
                 return true;
               }});
  c.push_back({"quit", "quit", [](Script& s, const auto& a, std::string* e) {
                 s.request_quit();
                 return true;
               }});
  return c;
}

}  // namespace

Script::Script(Phone& phone, std::string self_exe) : phone_(phone), self_exe_(std::move(self_exe)) {
  std::vector<Command> all = builtin_commands();
  for (Module* m : modules()) m->add_commands(all);
  for (auto& c : all) commands_[c.name] = std::move(c);
}

bool Script::tokenize(const std::string& line, std::vector<std::string>* out, std::string* error) {
  out->clear();
  size_t i = 0, n = line.size();
  while (i < n) {
    while (i < n && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) i++;
    if (i >= n || line[i] == '#') break;
    std::string tok;
    if (line[i] == '"') {
      i++;
      bool closed = false;
      while (i < n) {
        if (line[i] == '\\' && i + 1 < n) {
          // Keep escapes for unescape(), except an escaped quote.
          if (line[i + 1] == '"') {
            tok += '"';
          } else {
            tok += line[i];
            tok += line[i + 1];
          }
          i += 2;
          continue;
        }
        if (line[i] == '"') {
          closed = true;
          i++;
          break;
        }
        tok += line[i++];
      }
      if (!closed) {
        *error = "unterminated quote";
        return false;
      }
    } else {
      while (i < n && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') tok += line[i++];
    }
    out->push_back(std::move(tok));
  }
  return true;
}

bool Script::phone_path_ok(const std::string& path, std::string* error) {
  if (path.empty() || path[0] != '/' || path.find("..") != std::string::npos) {
    *error = "PATH must be absolute, as the phone names it";
    return false;
  }
  return true;
}

bool Script::parse_int(const std::string& s, long* out) {
  if (s.empty()) return false;
  errno = 0;
  char* end = nullptr;
  long v = strtol(s.c_str(), &end, 0);
  if (errno != 0 || end == s.c_str() || *end != '\0') return false;
  *out = v;
  return true;
}

std::string Script::unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      char c = s[++i];
      switch (c) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case '0': out += '\0'; break;
        default: out += c; break;
      }
    } else {
      out += s[i];
    }
  }
  return out;
}

bool Script::run_line(const std::string& line, std::string* error, Origin origin) {
  std::vector<std::string> args;
  if (!tokenize(line, &args, error)) return false;
  if (args.empty()) return true;
  std::lock_guard<std::recursive_mutex> lock(run_mutex_);
  auto it = commands_.find(args[0]);
  if (it == commands_.end()) {
    *error = "unknown command \"" + args[0] + "\"";
    return false;
  }
  const Origin outer = origin_;
  if (origin == Origin::kPage) origin_ = Origin::kPage;
  bool held = it->second.run(*this, args, error);
  origin_ = outer;
  return held;
}

namespace {

// Text: UTF-8 without control characters other than tab and line ends.
bool is_text(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7f) return false;
      i++;
      continue;
    }
    // A lead byte, its continuation bytes and the smallest code point of that length.
    size_t more;
    uint32_t cp, least;
    if (c >= 0xc2 && c <= 0xdf) {
      more = 1, cp = c & 0x1f, least = 0x80;
    } else if (c >= 0xe0 && c <= 0xef) {
      more = 2, cp = c & 0x0f, least = 0x800;
    } else if (c >= 0xf0 && c <= 0xf4) {
      more = 3, cp = c & 0x07, least = 0x10000;
    } else {
      return false;
    }
    if (s.size() - i <= more) return false;
    for (size_t k = 1; k <= more; k++) {
      const unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xc0) != 0x80) return false;
      cp = cp << 6 | (d & 0x3f);
    }
    if (cp < least || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
    i += more + 1;
  }
  return true;
}

// Folders of the tree the program loads code from, and the phone's own state
// (which holds links the phone follows).
constexpr const char* kPageWriteRefused[] = {"/system/lib", "/system/lib64", "/system/bin", "/system/xbin",
                                             "/vendor/lib", "/vendor/lib64", "/vendor/bin", "/.sim"};

bool inside(const std::string& path, const std::string& folder) {
  return path.compare(0, folder.size(), folder) == 0 && (path.size() == folder.size() || path[folder.size()] == '/');
}

}  // namespace

bool Script::page_write_ok(const std::string& path, const std::string& content, std::string* error) const {
  if (!is_text(content)) {
    *error = "the page writes text only (UTF-8 without control characters)";
    return false;
  }
  // The file as the tree resolves it: links are followed, so that one to a
  // refused folder, or out of the tree, counts where it leads.
  std::error_code ec;
  const std::filesystem::path root = std::filesystem::canonical(phone_.root(), ec);
  if (ec) {
    *error = "cannot resolve the device tree";
    return false;
  }
  std::filesystem::path target = std::filesystem::weakly_canonical(phone_.tree_path(path), ec);
  std::string rel = target.string();
  if (ec || !inside(rel, root.string())) {
    *error = "the page may not write outside the device tree";
    return false;
  }
  rel = rel.substr(root.string().size());
  if (rel.empty()) rel = "/";
  for (const char* folder : kPageWriteRefused) {
    if (inside(rel, folder) || inside(path, folder)) {
      *error = std::string("the page may not write into ") + folder +
               (std::string(folder) == "/.sim" ? " (the phone's own state)" : " (the program loads code from it)");
      return false;
    }
  }
  return true;
}

bool Script::page_screenshot_path(const std::string& name, std::string* path, std::string* error) {
  bool plain = !name.empty() && name.size() <= 100 && name[0] != '.' &&
               name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-") ==
                   std::string::npos;
  if (!plain) {
    *error = "from the page a screenshot is a plain file name (letters, digits, '.', '_', '-'), "
             "written to the folder screenshots";
    return false;
  }
  std::error_code ec;
  std::filesystem::create_directories("screenshots", ec);
  struct stat st;
  if (lstat("screenshots", &st) != 0 || !S_ISDIR(st.st_mode)) {
    *error = "cannot make the folder screenshots";
    return false;
  }
  *path = "screenshots/" + name;
  if (lstat(path->c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    *error = "screenshots/" + name + " is not a plain file";
    return false;
  }
  return true;
}

namespace {

// A line of standard input, given up when quit is requested meanwhile (from
// another front end) rather than blocking until the next line comes.
bool console_line(std::string* line, std::string* pending, const std::atomic<bool>& quit) {
  for (;;) {
    size_t nl = pending->find('\n');
    if (nl != std::string::npos) {
      *line = pending->substr(0, nl);
      pending->erase(0, nl + 1);
      return true;
    }
    if (quit.load()) return false;
    struct pollfd p = {STDIN_FILENO, POLLIN, 0};
    int r = poll(&p, 1, 200);
    if (r < 0 && errno != EINTR) return false;
    if (r <= 0) continue;
    char buf[4096];
    ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {  // end of input: a last line without its newline still counts
      if (pending->empty()) return false;
      *line = *pending;
      pending->clear();
      return true;
    }
    pending->append(buf, static_cast<size_t>(n));
  }
}

}  // namespace

int Script::run_file(const std::string& path) {
  std::ifstream file;
  if (!path.empty()) {
    file.open(path);
    if (!file) {
      std::cerr << "factorytest-sim: cannot open script " << path << "\n";
      return 1;
    }
  }
  std::string name = path.empty() ? "<stdin>" : path;
  std::string line, pending;
  int lineno = 0;
  bool failed = false;
  while (!quit_ && (path.empty() ? console_line(&line, &pending, quit_) : bool(std::getline(file, line)))) {
    lineno++;
    std::string error;
    if (!run_line(line, &error)) {
      std::cerr << name << ":" << lineno << ": " << line << "\n"
                << name << ":" << lineno << ": failed: " << error << "\n";
      if (!path.empty()) return 1;
      failed = true;  // at the console, a failed command is reported and the session goes on
    }
  }
  return failed ? 1 : 0;
}

}  // namespace sim
