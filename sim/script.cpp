/*
 * Runs and checks the script language that drives the simulated phone. A line is split into words
 * by tokenize, its first word is looked up in a table built once from the built-in commands and
 * those of the modules, and run_line calls the handler with the words, the command name being word
 * 0. check_line takes the same path up to the lookup but then matches the words against the
 * command's usage string instead of running anything. Handlers share the Script: log_cursor marks
 * how far the log has been matched, and the origin decides whether the stricter rules for the page
 * apply. Front ends are serialised by a lock in run_line, and run_file feeds it from a file or
 * from standard input.
 */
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
#include <sstream>
#include <thread>

#include "sim/command_docs.h"
#include "sim/framebuffer.h"

namespace sim {
namespace {

// The limits count arguments without the command name in a[0]. The subtraction is unsigned, so a
// must not be empty; run_line returns before calling a handler when a line has no words.
bool need_args(const std::vector<std::string>& a, size_t min, size_t max, const std::string& usage,
               std::string* error) {
  if (a.size() - 1 < min || a.size() - 1 > max) {
    *error = "usage: " + usage;
    return false;
  }
  return true;
}

// Each handler returns true when the command held and otherwise puts the reason in *e. They
// capture nothing and reach the phone and the cursors through the Script they are given.
std::vector<Command> builtin_commands() {
  std::vector<Command> c;
  c.push_back({"start", "start", [](Script& s, const auto& a, std::string* e) {
                 if (!need_args(a, 0, 0, "start", e)) return false;
                 return s.phone().start_program(s.self_exe(), e);
               }});
  c.push_back({"sleep", "sleep MS", [](Script& /*s*/, const auto& a, std::string* e) {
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
                 // The search starts at the cursor, so successive wait-log commands must match in
                 // log order and one line cannot satisfy two of them. A match at index 12 sets the
                 // cursor to 13; on failure the cursor stays where it was.
                 int i = s.phone().log().wait_for(a[1], s.log_cursor, static_cast<int>(ms));
                 if (i < 0) {
                   *e = "no log line containing \"" + a[1] + "\" within " + std::to_string(ms) + " ms" +
                        s.phone().log().dropped_note(s.log_cursor);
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
                 // Either order, but on the screen shown now: the lines of the
                 // program's earlier runs and of the screens before the
                 // last select's choice are not its.
                 const size_t from = std::max(s.seen_floor, s.phone().program_log_start());
                 int i = s.phone().log().wait_for(a[1], from, static_cast<int>(ms));
                 if (i < 0) {
                   *e = "no log line containing \"" + a[1] + "\" within " + std::to_string(ms) + " ms" +
                        s.phone().log().dropped_note(from);
                   return false;
                 }
                 // The cursor only moves forward. With the cursor at 20, a match at 7 leaves it at
                 // 20, so a later wait-log does not match old lines again; a match at 25 moves it
                 // to 26.
                 s.log_cursor = std::max(s.log_cursor, static_cast<size_t>(i) + 1);
                 return true;
               }});
  c.push_back({"expect-no-log", "expect-no-log TEXT", [](Script& s, const auto& a, std::string* e) {
                 if (!need_args(a, 1, 1, "expect-no-log TEXT", e)) return false;
                 // Looks at the lines after the last match without waiting and without moving the
                 // cursor, so several expect-no-log commands in a row judge the same stretch of
                 // the log.
                 std::vector<LogLine> lines = s.phone().log().since(s.log_cursor);
                 for (const LogLine& l : lines) {
                   // Lines with another tag are ignored here even if they contain the text.
                   if (l.tag == "FACTORY" && l.text.find(a[1]) != std::string::npos) {
                     *e = "log line \"" + l.text + "\" contains \"" + a[1] + "\"";
                     return false;
                   }
                 }
                 // Lines dropped unseen might have held it: that is no proof.
                 const std::string note = s.phone().log().dropped_note(s.log_cursor);
                 if (!note.empty()) {
                   *e = "cannot tell whether a line contained \"" + a[1] + "\"" + note;
                   return false;
                 }
                 return true;
               }});
  c.push_back({"screenshot", "screenshot FILE", [](Script& s, const auto& a, std::string* e) {
                 if (!need_args(a, 1, 1, "screenshot FILE", e)) return false;
                 std::string file = a[1];
                 // A page's request gets its name checked and its file placed in the screenshots
                 // folder; a script's file name is used as given.
                 if (s.from_page() && !Script::page_screenshot_path(a[1], &file, e)) return false;
                 if (!s.phone().framebuffer().write_png(file, e)) return false;
                 std::error_code ec;
                 std::filesystem::path written = std::filesystem::absolute(file, ec);
                 // The absolute path is recorded so that the entry does not depend on the working
                 // directory later. If it cannot be worked out, the name as used for writing is
                 // kept, since the picture has been written by then.
                 s.screenshots_written.push_back(ec ? file : written.lexically_normal().string());
                 return true;
               }});
  c.push_back(
      {"expect-pixel", "expect-pixel X Y R G B", [](Script& s, const auto& a, std::string* e) {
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
           *e = "pixel (" + a[1] + ", " + a[2] + ") is " + std::to_string(r) + " " + std::to_string(g) + " " +
                std::to_string(b);
           return false;
         }
         return true;
       }});
  c.push_back({"write", "write PATH TEXT", [](Script& s, const auto& a, std::string* e) {
                 if (!need_args(a, 2, 2, "write PATH TEXT", e)) return false;
                 if (!Script::phone_path_ok(a[1], e)) return false;
                 // Unescaping comes before the page check, so that the check judges the very bytes
                 // that will be written: "\0" in the script is two harmless-looking characters but
                 // one NUL byte in the file.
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
                 // Both parts are checked before the phone is asked to store them; a VALUE may
                 // hold '=', a KEY may not.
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
  c.push_back(
      {"wait-stable", "wait-stable [QUIET_MS] [TIMEOUT_MS]", [](Script& s, const auto& a, std::string* e) {
         if (!need_args(a, 0, 2, "wait-stable [QUIET_MS] [TIMEOUT_MS]", e)) return false;
         // TIMEOUT_MS must not be shorter than QUIET_MS: "wait-stable 300 200" reaches its
         // deadline at 200 ms, before 300 quiet ms can have passed.
         long quiet = 300, timeout = 10000;
         if ((a.size() > 1 && !Script::parse_int(a[1], &quiet)) ||
             (a.size() > 2 && !Script::parse_int(a[2], &timeout))) {
           *e = "bad time";
           return false;
         }
         // Holds once neither the screen nor the log has changed for QUIET_MS
         // and no thread of the program has work left then: a program kept
         // from its processors is quiet too, until it draws what it has
         // announced. A thread that keeps working (a camera's preview) is
         // seen at rest now and then, a starved one not until it has run.
         auto now = [] { return std::chrono::steady_clock::now(); };
         auto deadline = now() + std::chrono::milliseconds(timeout);
         // Quiet time is counted from the start of the command, so even a screen that has long
         // been still is watched for the full QUIET_MS.
         auto last_change = now();
         bool busy = false;
         uint32_t pans = s.phone().framebuffer().pan_count();
         size_t lines = s.phone().log().size();
         for (;;) {
           // Tested before the deadline, so quiet that is reached just as the time runs out still
           // counts. While the program is busy the quiet period is not restarted; it is asked
           // again about every 10 ms until it rests, something changes or the time is up.
           if (now() - last_change >= std::chrono::milliseconds(quiet)) {
             busy = s.phone().program_busy();
             if (!busy) return true;
           }
           if (now() >= deadline) {
             *e = busy ? "the program kept running for " + std::to_string(timeout) + " ms"
                       : "the screen or the log kept changing for " + std::to_string(timeout) + " ms";
             return false;
           }
           std::this_thread::sleep_for(std::chrono::milliseconds(10));
           uint32_t p = s.phone().framebuffer().pan_count();
           size_t l = s.phone().log().size();
           if (p != pans || l != lines) {
             pans = p;
             lines = l;
             last_change = now();
             // A change makes the earlier busy answer stale. Clearing it lets the time-out message
             // tell a program that kept running from a screen or log that kept changing.
             busy = false;
           }
         }
       }});
  c.push_back({"quit", "quit", [](Script& s, const auto& /*a*/, std::string* /*e*/) {
                 // This only raises the request; run_file sees it before it reads the next line.
                 s.request_quit();
                 return true;
               }});
  c.push_back({"help", "help [COMMAND]", [](Script& /*s*/, const auto& a, std::string* e) {
                 if (!need_args(a, 0, 1, "help [COMMAND]", e)) return false;
                 std::string text;
                 if (!Script::help(a.size() > 1 ? a[1] : "", &text)) {
                   *e = text;
                   return false;
                 }
                 std::cout << text << std::flush;
                 return true;
               }});
  return c;
}

// Every command of the language: the built-in ones and those of the modules.
const std::map<std::string, Command>& command_table() {
  // Built on the first call, thread-safely, and never changed after that. Modules come after the
  // built-in commands, so a module's command replaces a built-in one of the same name. The map's
  // order makes the help list alphabetical.
  static const std::map<std::string, Command> table = [] {
    std::vector<Command> all = builtin_commands();
    for (Module* m : modules()) m->add_commands(all);
    std::map<std::string, Command> t;
    for (auto& c : all) t[c.name] = std::move(c);
    return t;
  }();
  return table;
}

// "unknown command "slect" (did you mean "select"?)": the nearest command
// within two edits, when there is one.
std::string unknown_command(const std::string& name) {
  std::string best;
  // One more than the largest distance accepted. The strict comparison below lets 2 through but
  // not 3, and on a tie keeps the command that comes first in the alphabet.
  size_t best_d = 3;
  for (const auto& [cmd, c] : command_table()) {
    // Edit distance, one row at a time.
    std::vector<size_t> row(cmd.size() + 1);
    // Turning an empty name into the first j letters of the command takes j insertions.
    for (size_t j = 0; j <= cmd.size(); j++) row[j] = j;
    for (size_t i = 1; i <= name.size(); i++) {
      size_t diag = row[0];
      row[0] = i;
      for (size_t j = 1; j <= cmd.size(); j++) {
        // Before it is overwritten, row[j] is the value from the row above; it becomes the
        // diagonal for the next column. The three choices are dropping a letter of the name,
        // adding one of the command, or replacing one, which is free when both are equal. "slect"
        // reaches "select" with one added letter, so the distance is 1.
        size_t up = row[j];
        row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (name[i - 1] == cmd[j - 1] ? 0 : 1)});
        diag = up;
      }
    }
    if (row[cmd.size()] < best_d) {
      best_d = row[cmd.size()];
      best = cmd;
    }
  }
  std::string text = "unknown command \"" + name + "\"";
  return best.empty() ? text + " (help lists them)" : text + " (did you mean \"" + best + "\"?)";
}

// ---- argument checks derived from the usage strings ----
//
// A usage is one or more forms separated by " | " ("sdcard insert [SECTORS] |
// remove"); a form after the first may leave out the command's name. In a
// form, an all-lower-case word is a keyword (alternatives joined by '|'), a
// word with capitals a value, [..] is optional, and "..." repeats.

struct UsageElem {
  std::vector<std::string> words;  // keywords; empty for a value
  std::string name;
  bool optional = false;
  bool repeat = false;
};
using UsageForm = std::vector<UsageElem>;

// Values that are times or colours: whole numbers wherever they stand.
bool numeric_value(const std::string& name) {
  if (name.size() >= 2 && name.compare(name.size() - 2, 2, "MS") == 0) return true;
  return name == "R" || name == "G" || name == "B" || name == "OFFSET" || name == "BYTES" ||
         name == "SECTORS";
}

// Splits at spaces outside brackets and quotes, so "[A B]" stays one token. Brackets and quotes
// are kept in the token because parse_usage reads them.
std::vector<std::string> usage_tokens(const std::string& form) {
  std::vector<std::string> out;
  std::string tok;
  int depth = 0;
  bool quoted = false;
  for (char ch : form) {
    if (ch == '"') quoted = !quoted;
    if (ch == '[') depth++;
    if (ch == ']') depth--;
    if (ch == ' ' && depth == 0 && !quoted) {
      if (!tok.empty()) out.push_back(tok);
      tok.clear();
    } else {
      tok += ch;
    }
  }
  if (!tok.empty()) out.push_back(tok);
  return out;
}

// For "sdcard insert [SECTORS] | remove" this gives two forms: the keyword insert with an optional
// SECTORS, and the keyword remove. A usage that is just the command's name gives one empty form,
// which matches only a line without arguments.
std::vector<UsageForm> parse_usage(const std::string& name, const std::string& usage) {
  std::vector<UsageForm> forms;
  std::vector<std::string> texts;
  size_t start = 0;
  int depth = 0;
  for (size_t i = 0; i < usage.size(); i++) {
    if (usage[i] == '[') depth++;
    if (usage[i] == ']') depth--;
    // The bar must have a space on both sides and stand outside brackets; a bare '|' separates
    // keywords within one element and is split further down.
    if (depth == 0 && usage.compare(i, 3, " | ") == 0) {
      texts.push_back(usage.substr(start, i - start));
      start = i + 3;
      // Together with the loop's own step this passes the three characters of the separator.
      i += 2;
    }
  }
  texts.push_back(usage.substr(start));
  for (const std::string& text : texts) {
    std::vector<std::string> toks = usage_tokens(text);
    // The command's name is dropped from the forms that have it, since check_line matches only the
    // words after it.
    if (!toks.empty() && toks[0] == name) toks.erase(toks.begin());
    UsageForm form;
    for (std::string t : toks) {
      UsageElem e;
      if (t.size() >= 2 && t.front() == '[' && t.back() == ']') {
        e.optional = true;
        t = t.substr(1, t.size() - 2);
      }
      if (size_t dots = t.find("..."); dots != std::string::npos) {
        e.repeat = true;
        t.erase(dots, 3);  // "init|start...|none": the keywords without the dots
      }
      e.name = t;
      bool capitals = std::any_of(t.begin(), t.end(), [](char ch) { return ch >= 'A' && ch <= 'Z'; });
      // A token with capitals or a quote gets no words, which marks it as a value. Otherwise it is
      // cut at each bar, and a token without a bar yields a single keyword.
      if (!capitals && t.find('"') == std::string::npos) {
        size_t from = 0;
        for (;;) {
          size_t bar = t.find('|', from);
          e.words.push_back(t.substr(from, bar == std::string::npos ? std::string::npos : bar - from));
          if (bar == std::string::npos) break;
          from = bar + 1;
        }
      }
      form.push_back(std::move(e));
    }
    forms.push_back(std::move(form));
  }
  return forms;
}

bool fits(const UsageElem& e, const std::string& arg) {
  if (!e.words.empty()) return std::find(e.words.begin(), e.words.end(), arg) != e.words.end();
  long v;
  return !numeric_value(e.name) || Script::parse_int(arg, &v);
}

// Matches the elements from i on with the arguments from j on, and holds only if both run out
// together. An optional element is first tried as left out, then as taking an argument; a repeated
// one takes one more at a time, trying the rest of the form after each. For "[QUIET_MS]
// [TIMEOUT_MS]" and the single argument 300, skipping both leaves 300 over, so the second element
// takes it and the form matches.
bool match_form(const UsageForm& f, size_t i, const std::vector<std::string>& a, size_t j) {
  if (i == f.size()) return j == a.size();
  const UsageElem& e = f[i];
  if (e.optional && match_form(f, i + 1, a, j)) return true;
  size_t k = j;
  while (k < a.size() && fits(e, a[k])) {
    k++;
    if (match_form(f, i + 1, a, k)) return true;
    if (!e.repeat) break;
  }
  return false;
}

}  // namespace

Script::Script(Phone& phone, std::string self_exe)
    : phone_(phone), self_exe_(std::move(self_exe)), commands_(command_table()) {}

// Blank lines and comments pass. A line passes when one form of the usage fits, which covers the
// number and kind of words but not limits that a handler tests itself, such as a negative time.
bool Script::check_line(const std::string& line, std::string* error) {
  std::vector<std::string> args;
  if (!tokenize(line, &args, error)) return false;
  if (args.empty()) return true;
  const auto& table = command_table();
  auto it = table.find(args[0]);
  if (it == table.end()) {
    *error = unknown_command(args[0]);
    return false;
  }
  std::vector<std::string> rest(args.begin() + 1, args.end());
  for (const UsageForm& f : parse_usage(it->first, it->second.usage)) {
    if (match_form(f, 0, rest, 0)) return true;
  }
  *error = "usage: " + it->second.usage;
  return false;
}

// Goes on after a bad line so that one pass reports them all, unlike run_file, which stops a
// script at its first failure. The result is an exit status: 0 when each line passed, 1 otherwise
// or when the file cannot be opened.
int Script::check_file(const std::string& path, std::ostream& out) {
  std::ifstream file(path);
  if (!file) {
    out << "factorytest-sim: cannot open script " << path << "\n";
    return 1;
  }
  std::string line, error;
  int lineno = 0, bad = 0;
  while (std::getline(file, line)) {
    lineno++;
    if (!check_line(line, &error)) {
      out << path << ":" << lineno << ": " << error << "\n"
          << path << ":" << lineno << ":   " << line << "\n";
      bad++;
    }
  }
  return bad == 0 ? 0 : 1;
}

// *text receives the help when this returns true and the error message when it returns false. An
// empty command asks for the list.
bool Script::help(const std::string& command, std::string* text) {
  const auto& table = command_table();
  if (command.empty()) {
    std::string out = "Commands (help COMMAND tells more):\n";
    for (const auto& [name, c] : table) out += "  " + c.usage + "\n";
    *text = out;
    return true;
  }
  auto it = table.find(command);
  if (it == table.end()) {
    *text = "unknown command \"" + command + "\" (help lists them)";
    return false;
  }
  std::string out = "usage: " + it->second.usage + "\n";
  std::string doc = command_description(command);
  if (!doc.empty()) out += doc + "\n";
  *text = out;
  return true;
}

// A '#' starts a comment only where a word would begin, so a#b is one word. A carriage return
// counts as a space, which lets files with CRLF line ends work. Quotes allow spaces and '#' in a
// word, and "" gives an empty word; a quote in the middle of an unquoted word is an ordinary
// character.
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
        // The backslash and the character after it are taken as a pair. In "a\\" the second
        // backslash is therefore used up by the first, and the quote after it closes the word
        // instead of counting as escaped.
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

// Two dots are refused anywhere in the path, so a name such as /data/a..b is turned down as well.
bool Script::phone_path_ok(const std::string& path, std::string* error) {
  if (path.empty() || path[0] != '/' || path.find("..") != std::string::npos) {
    *error = "PATH must be absolute, as the phone names it";
    return false;
  }
  return true;
}

// The whole string must be a number that fits a long. On failure *out is left alone, so a caller's
// default survives.
bool Script::parse_int(const std::string& s, long* out) {
  if (s.empty()) return false;
  // strtol reports overflow through errno but does not clear it on success, so an old value would
  // look like a failure.
  errno = 0;
  char* end = nullptr;
  // Base 0 goes by the prefix: "0x1f" is 31 and "010" is octal, thus 8.
  long v = strtol(s.c_str(), &end, 0);
  if (errno != 0 || end == s.c_str() || *end != '\0') return false;
  *out = v;
  return true;
}

// Takes the escapes that tokenize left in place. An unknown one gives the character itself, so two
// backslashes become one, and a single backslash at the very end is kept.
std::string Script::unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      char c = s[++i];
      switch (c) {
        case 'n':
          out += '\n';
          break;
        case 't':
          out += '\t';
          break;
        case 'r':
          out += '\r';
          break;
        case '0':
          out += '\0';
          break;
        default:
          out += c;
          break;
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
  // Lines from different front ends run one at a time, which protects the cursors and the origin.
  // The mutex is recursive so that a command may run further lines on the same thread without
  // locking itself out.
  std::lock_guard<std::recursive_mutex> lock(run_mutex_);
  auto it = commands_.find(args[0]);
  if (it == commands_.end()) {
    *error = unknown_command(args[0]);
    return false;
  }
  const Origin outer = origin_;
  // The origin is only ever raised to the page's: a line run from within a page's command keeps
  // the page's limits even if it is passed another origin. The outer value is put back once the
  // command is done.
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
    // The bytes 0xc0 and 0xc1 could only start over-long forms and those above 0xf4 only code
    // points past the last one, so they fall to the refusal below, as does a continuation byte
    // without a lead.
    if (c >= 0xc2 && c <= 0xdf) {
      more = 1, cp = c & 0x1f, least = 0x80;
    } else if (c >= 0xe0 && c <= 0xef) {
      more = 2, cp = c & 0x0f, least = 0x800;
    } else if (c >= 0xf0 && c <= 0xf4) {
      more = 3, cp = c & 0x07, least = 0x10000;
    } else {
      return false;
    }
    // The lead byte and its continuation bytes must all be there before the loop reads them.
    if (s.size() - i <= more) return false;
    for (size_t k = 1; k <= more; k++) {
      const unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xc0) != 0x80) return false;
      // Each continuation byte adds six bits. For e2 82 ac, cp goes from 0x02 to 0x82 to 0x20ac,
      // the euro sign.
      cp = cp << 6 | (d & 0x3f);
    }
    // Refuses a character written longer than needed, a value past the end of Unicode, and the
    // surrogates, which UTF-8 may not encode.
    if (cp < least || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
    i += more + 1;
  }
  return true;
}

// Folders of the tree the program loads code from, and the phone's own state
// (which holds links the phone follows).
constexpr const char* kPageWriteRefused[] = {"/system/lib", "/system/lib64", "/system/bin", "/system/xbin",
                                             "/vendor/lib", "/vendor/lib64", "/vendor/bin", "/.sim"};

// The prefix must end at a folder boundary: /system/lib/a.so is inside /system/lib, but
// /system/library is not. The folder itself counts as inside.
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
  // The root is resolved too, because it is compared with a resolved target; if the root's own
  // path went through a link, the two would otherwise not share a prefix.
  const std::filesystem::path root = std::filesystem::canonical(phone_.root(), ec);
  if (ec) {
    *error = "cannot resolve the device tree";
    return false;
  }
  // The weak form is needed because the file to be written may not exist yet: the part that exists
  // is resolved and the rest is appended.
  std::filesystem::path target = std::filesystem::weakly_canonical(phone_.tree_path(path), ec);
  std::string rel = target.string();
  if (ec || !inside(rel, root.string())) {
    *error = "the page may not write outside the device tree";
    return false;
  }
  // With the root cut off, the path reads as the phone names it: for a root /tmp/tree,
  // /tmp/tree/vendor/lib/x becomes /vendor/lib/x and can be compared with the refused folders.
  rel = rel.substr(root.string().size());
  if (rel.empty()) rel = "/";
  for (const char* folder : kPageWriteRefused) {
    // Both names are tested: the resolved one catches a link that leads into a refused folder, the
    // given one a path through a refused folder that leads elsewhere.
    if (inside(rel, folder) || inside(path, folder)) {
      *error = std::string("the page may not write into ") + folder +
               (std::string(folder) == "/.sim" ? " (the phone's own state)" : " (the program loads code from it)");
      return false;
    }
  }
  return true;
}

bool Script::page_screenshot_path(const std::string& name, std::string* path, std::string* error) {
  // No slash is among the allowed characters, so the name cannot leave the folder, and refusing a
  // leading dot rules out "." and ".." along with hidden files.
  bool plain = !name.empty() && name.size() <= 100 && name[0] != '.' &&
               name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-") ==
                   std::string::npos;
  if (!plain) {
    *error = "from the page a screenshot is a plain file name (letters, digits, '.', '_', '-'), "
             "written to the folder screenshots";
    return false;
  }
  std::error_code ec;
  // The error code is not looked at, since the check that follows decides whether there is a
  // usable folder.
  std::filesystem::create_directories("screenshots", ec);
  struct stat st;
  // lstat does not follow links, so a link named screenshots is refused even if it leads to a
  // folder.
  if (lstat("screenshots", &st) != 0 || !S_ISDIR(st.st_mode)) {
    *error = "cannot make the folder screenshots";
    return false;
  }
  *path = "screenshots/" + name;
  // A name not yet taken passes, and so does an existing regular file; a link, folder or device of
  // that name is refused.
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
    // Waits at most 200 ms at a time, so a quit request is noticed within about that time even
    // when nothing is typed.
    int r = poll(&p, 1, 200);
    if (r < 0 && errno != EINTR) return false;
    // A time-out or an interrupting signal leads back to the top, where the quit request is looked
    // at again.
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

// An empty path means standard input. The result is an exit status, and at the console one failed
// command makes it 1 although the later ones still run.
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
  // At a terminal each command is answered, as on the control socket.
  const bool terminal = path.empty() && isatty(STDIN_FILENO);
  std::string line, pending;
  int lineno = 0;
  bool failed = false;
  for (;;) {
    if (terminal && !quit_) std::cout << "sim> " << std::flush;
    // Quit is tested before reading, so lines after a quit command are not run even if they are
    // already waiting in pending.
    if (quit_ || !(path.empty() ? console_line(&line, &pending, quit_) : bool(std::getline(file, line))))
      break;
    lineno++;
    std::string error;
    std::vector<std::string> toks;
    // Finds out whether the line holds no command, so that an empty line or a comment at the
    // terminal is not answered with ok. A line that cannot be split is not blank; run_line splits
    // it again and reports the error.
    bool blank = tokenize(line, &toks, &error) && toks.empty();
    error.clear();
    if (!run_line(line, &error)) {
      if (terminal) {
        std::cout << "error: " << error << "\n" << std::flush;
      } else {
        std::cerr << name << ":" << lineno << ": " << line << "\n"
                  << name << ":" << lineno << ": failed: " << error << "\n";
      }
      if (!path.empty()) return 1;
      failed = true;  // at the console, a failed command is reported and the session goes on
    } else if (terminal && !blank) {
      std::cout << "ok\n" << std::flush;
    }
  }
  if (terminal) std::cout << "\n" << std::flush;
  return failed ? 1 : 0;
}

}  // namespace sim
