// The checker behind confcheck: reads a PCBA.conf with the program's own
// configuration reader and reports, line by line, what the phone makes of it
// and every problem (see tools/confcheck.cpp and docs/tools.md).
#pragma once

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "config/config.h"
#include "core/results.h"
#include "core/test_registry.h"

namespace confcheck {

constexpr int kPieceBytes = kConfigLineBytes - 1;  // the most the reader takes at once
constexpr int kNameChars = kConfigNameBytes - 1;

// The display names the key test knows, as the reader's table has them; kept
// here only to name them in a problem (the reader decides what is known).
constexpr const char* kKnownKeys = "Power, VolumeDown, VolumeUp, Camera, Home, Menu, Back";

struct Options {
  bool quiet = false;
  bool log = false;
  bool json = false;  // gather the report (report()) instead of printing it
};

// One line of the report: its line of the file (0: the file as a whole), its
// kind ("info", "problem", "lost", "note", "summary") and its text.
struct ReportLine {
  int line;
  std::string kind;
  std::string text;
};

// One read of the reader: a line, of which the reader keeps at most its first
// kPieceBytes bytes.
struct Piece {
  std::string text;      // the bytes the reader keeps (its newline when that fits)
  int line = 0;          // physical line number, from 1
  size_t length = 0;     // of the whole line, its newline not counted
  bool newline = false;  // the line ends with a LF (the last line may not)
  size_t dropped = 0;    // characters the reader skips after text (the newline not counted)
};

// What the reader reported for a piece.
struct Read {
  ConfigLineKind kind = CONFIG_LINE_OTHER;
  int rc = 0;
  int entry = -1;
  int keys_before = 0, keys_after = 0;
  size_t dropped = 0;
  std::string sensor_name;  // sensor lines: the device name of the kind just after the line
};

// The lines exactly as the reader takes them with its buffer.
inline std::vector<Piece> split_like_the_reader(const std::string& content) {
  std::vector<Piece> pieces;
  int line = 1;
  for (size_t pos = 0; pos < content.size(); line++) {
    size_t nl = content.find('\n', pos);
    Piece p;
    p.line = line;
    p.newline = nl != std::string::npos;
    p.length = (p.newline ? nl : content.size()) - pos;
    size_t with_end = p.length + (p.newline ? 1 : 0);
    p.text = content.substr(pos, std::min(with_end, static_cast<size_t>(kPieceBytes)));
    p.dropped = p.length > static_cast<size_t>(kPieceBytes) ? p.length - kPieceBytes : 0;
    pieces.push_back(p);
    pos += with_end;
  }
  return pieces;
}

inline const char* sensor_role(const std::string& kind) {
  if (kind == "Ts") return "touch screen";
  if (kind == "Acc") return "accelerometer";
  if (kind == "Pxy") return "proximity sensor";
  if (kind == "Lux") return "light sensor";
  return nullptr;
}

inline const char* sensor_name(const std::string& kind) {
  if (kind == "Ts") return config::TS_DEV_NAME;
  if (kind == "Acc") return config::ACC_DEV_NAME;
  if (kind == "Pxy") return config::PXY_DEV_NAME;
  if (kind == "Lux") return config::LUX_DEV_NAME;
  return nullptr;
}

inline void record_read(const ConfigLineReport& r, void* context) {
  auto* reads = static_cast<std::vector<Read>*>(context);
  Read read;
  read.kind = r.kind;
  read.rc = r.rc;
  read.entry = r.entry;
  read.keys_before = reads->empty() ? 0 : reads->back().keys_after;
  read.keys_after = config::key_count.load();
  read.dropped = r.dropped;
  if (r.kind == CONFIG_LINE_SENSOR && r.rc == 0) {
    // The kind exactly as the reader takes it, with its own field routines.
    const char* kind_start = parse_string_ptr(r.text, '\t');
    char kind[kConfigNameBytes];
    copy_field(kind_start, '\t', kind, sizeof kind);
    if (const char* name = sensor_name(kind)) read.sensor_name = name;
  }
  reads->push_back(read);
}

// Text for a message: the text before the newline, control characters as
// escapes, cut to `max` characters.
inline std::string shown(std::string_view s, size_t max = 40) {
  std::string out;
  size_t n = 0;
  for (char c : s) {
    if (c == '\n' || c == '\0') break;
    // Cut only where a character starts, so the text stays UTF-8.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80 && ++n > max) {
      out += "...";
      break;
    }
    if (c == '\t')
      out += "\\t";
    else if (c == '\r')
      out += "\\r";
    else if (static_cast<unsigned char>(c) < 0x20) {
      char b[8];
      snprintf(b, sizeof b, "\\x%02x", static_cast<unsigned char>(c));
      out += b;
    } else {
      out += c;
    }
  }
  return out;
}

// The text of a piece as the reader sees it: up to a NUL byte.
inline std::string_view as_read(const std::string& s) { return std::string_view(s.c_str()); }

// The field that starts at `from` and ends before the next TAB (or newline,
// or the end of the text).
inline std::string_view field(std::string_view s, size_t from) {
  if (from >= s.size()) return {};
  size_t end = s.find_first_of("\t\n", from);
  return s.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from);
}

inline bool plain_number(std::string_view s, unsigned long* value) {
  if (s.empty() || s.size() > 9) return false;
  unsigned long v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned long>(c - '0');
  }
  *value = v;
  return true;
}

// The registry's title without its leading "- ".
inline std::string title_of(int id) {
  const TestEntry* e = test_entry(id);
  return e != nullptr ? std::string(e->title + 2) : std::string("(no test has this id)");
}

class Checker {
 public:
  Checker(std::string path, const Options& options, FILE* out = stdout)
      : path_(std::move(path)), options_(options), out_file_(out) {}

  // The report, when options.json gathers it.
  const std::vector<ReportLine>& report() const { return report_; }

  // Reads the file and checks it: 0, 1 or 2 as the exit status.
  int run() {
    std::string content;
    if (!read_file(&content)) return 2;
    return check(content);
  }

  // Checks the contents of a file (read from memory, so the reader sees
  // exactly the bytes split here): 0 when it reads as written, 1 otherwise.
  int check(const std::string& content) {
    pieces_ = split_like_the_reader(content);
    FILE* f = fmemopen(const_cast<char*>(content.data()), content.size(), "r");
    if (f == nullptr) {
      fprintf(stderr, "confcheck: %s: %s\n", path_.c_str(), strerror(errno));
      return 2;
    }
    reset_config();
    if (content.compare(0, 3, "\xEF\xBB\xBF") == 0) bom_ = true;
    std::vector<Read> reads;
    int cases = 0;
    int rc = read_config_lines(f, record_read, &reads, &cases);
    fclose(f);

    // The reader and the split cut the same bytes the same way; a read beyond
    // the split would be a fault of this tool, not of the file.
    if (reads.size() > pieces_.size()) {
      fprintf(stderr, "confcheck: %s: the reader read %zu lines, the check found %zu\n", path_.c_str(),
              reads.size(), pieces_.size());
      return 2;
    }
    for (size_t i = 0; i < reads.size(); i++) report_read(pieces_[i], reads[i]);
    if (rc != 0) report_lost(reads.size());
    report_line_ends();
    close_shift();
    if (content.empty()) {
      say(0, "problem", "the file is empty: the phone reads no case line, so every test is absent");
    } else if (rc == 0 && cases == 0) {
      say(0, "note",
          "no case lines: every test is absent (the phone logs \"mmitest parse slog.conf failed\")");
    } else if (rc == 0 && cases < kConfigCases) {
      say(0, "note",
          std::to_string(cases) + " case lines fill table entries 0 to " + std::to_string(cases - 1) +
              "; tests " + std::to_string(cases) + " to 63 stay absent (the phone logs \"mmitest parse " +
              "slog.conf failed\")");
    }
    summary(rc, cases);
    flush();
    return problems_ > 0 ? 1 : 0;
  }

 private:
  bool read_file(std::string* content) {
    FILE* f = fopen(path_.c_str(), "rbe");
    if (f == nullptr) {
      fprintf(stderr, "confcheck: cannot open %s: %s\n", path_.c_str(), strerror(errno));
      return false;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) content->append(buf, n);
    bool failed = ferror(f) != 0;
    int err = errno;
    fclose(f);
    if (failed) {
      fprintf(stderr, "confcheck: cannot read %s: %s\n", path_.c_str(), strerror(err));
      return false;
    }
    return true;
  }

  // Report lines are gathered and printed in line order at the end; those of
  // the file as a whole (line 0) come last.
  void emit(int line, std::string kind, std::string text) {
    out_.push_back({line, std::move(kind), std::move(text)});
  }

  void flush() {
    std::stable_sort(out_.begin(), out_.end(), [](const ReportLine& a, const ReportLine& b) {
      return (a.line == 0 ? INT_MAX : a.line) < (b.line == 0 ? INT_MAX : b.line);
    });
    for (const ReportLine& o : out_) {
      if (options_.json) {
        report_.push_back(o);
        continue;
      }
      std::string where = o.line > 0 ? path_ + ":" + std::to_string(o.line) + ": " : path_ + ": ";
      std::string kind = o.kind == "info" || o.kind == "summary" ? "" : o.kind + ": ";
      fprintf(out_file_, "%s%s%s\n", where.c_str(), kind.c_str(), o.text.c_str());
    }
    out_.clear();
  }

  // A line of the report: shown unless quiet. The text may be given as a
  // function that makes it, so that a quiet check does not build it at all.
  template <class Text>
  void info(const Piece& p, Text&& text) {
    if (options_.quiet) return;
    if constexpr (std::is_invocable_v<Text>) {
      emit(p.line, "info", text());
    } else {
      emit(p.line, "info", std::string(text));
    }
  }

  // "problem" and "lost" count; "note" is shown unless quiet.
  void say(int line, const char* what, const std::string& text) {
    bool counts = strcmp(what, "note") != 0;
    if (counts) problems_++;
    if (!counts && options_.quiet) return;
    emit(line, what, text);
  }
  void problem(const Piece& p, const std::string& text) { say(p.line, "problem", text); }

  void report_read(const Piece& p, const Read& r) {
    std::string_view s = as_read(p.text);
    switch (r.kind) {
      case CONFIG_LINE_COMMENT:
        info(p, "comment");
        break;
      case CONFIG_LINE_OTHER:
        report_other(p, s);
        break;
      case CONFIG_LINE_CASE:
        report_case(p, s, r);
        break;
      case CONFIG_LINE_KEY:
        report_key(p, s, r);
        break;
      case CONFIG_LINE_SENSOR:
        report_sensor(p, s, r);
        break;
    }
    if (s.size() < p.text.size()) {
      problem(p, "a NUL byte at byte " + std::to_string(s.size() + 1) +
                     " of the line: the reader ignores the rest of the line after it");
    }
    size_t cr = s.find('\r');
    if (cr != std::string_view::npos && !(cr + 1 == p.length && p.newline)) {
      problem(p, "a CR without a LF after it at byte " + std::to_string(cr + 1) +
                     ": the reader ends lines only at LF, so what follows is part of this line");
    }
    if (r.dropped > 0) {
      problem(p, "the line is longer than the reader's buffer of " + std::to_string(kPieceBytes) +
                     " characters: the reader takes its first " + std::to_string(kPieceBytes) +
                     " and skips the other " + std::to_string(r.dropped) + " (the phone logs it)");
    }
  }

  void report_other(const Piece& p, std::string_view s) {
    size_t first = s.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) {
      info(p, "blank");
      return;
    }
    info(p, [&] { return "skipped: \"" + shown(s) + "\""; });
    if (p.line == 1 && bom_) {
      std::string_view after = s.substr(3);
      bool entry = !after.empty() && (isdigit(static_cast<unsigned char>(after[0])) ||
                                      after.rfind("key", 0) == 0 || after.rfind("sensor", 0) == 0);
      problem(p,
              std::string(
                  "the file starts with a UTF-8 byte-order mark (as Notepad saves it): the phone reads it as "
                  "part of this line") +
                  (entry ? ", which is then no entry and is skipped" : ""));
      // The case lines after a skipped case line each land one test early:
      // part of this one problem.
      if (entry && isdigit(static_cast<unsigned char>(after[0]))) open_shift(1, true);
      return;
    }
    // Lines meant as entries that the reader does not take for one.
    std::string_view rest = s.substr(first);
    auto starts = [&](const char* word) {
      size_t n = strlen(word);
      if (rest.size() < n) return false;
      for (size_t i = 0; i < n; i++) {
        if (tolower(static_cast<unsigned char>(rest[i])) != word[i]) return false;
      }
      return true;
    };
    if (first > 0 && (isdigit(static_cast<unsigned char>(rest[0])) || rest[0] == '#')) {
      problem(p, rest[0] == '#' ? "a comment only in the first column; this line is skipped anyway"
                                : "a case line must start in the first column: this line is skipped");
    } else if (starts("key") || starts("sensor")) {
      problem(p, std::string("the reader takes a line for a ") + (starts("key") ? "key" : "sensor") +
                     " line only when it begins with \"" + (starts("key") ? "key" : "sensor") +
                     "\" in lower case in the first column: this line is skipped");
    }
  }

  void report_case(const Piece& p, std::string_view s, const Read& r) {
    size_t tab = s.find('\t');
    std::string_view id_text = field(s, 0);
    std::string_view flag_text = tab == std::string_view::npos ? std::string_view{} : field(s, tab + 1);
    if (r.rc != 0) {
      std::string cause;
      if (tab == std::string_view::npos)
        cause = "no TAB after the id";
      else if (s.size() > tab + 1 && s[tab + 1] == '\t')
        cause = "two TABs after the id leave the flag empty";
      else if (s.find('\t', tab + 1) == std::string_view::npos)
        cause = "no TAB after the flag (a case line is id TAB flag TAB description)";
      else
        cause = "the flag is empty";
      stop(p, "case line \"" + shown(s) + "\": " + cause);
      return;
    }
    if (r.entry < 0) {
      info(p, "case line beyond the table: not stored");
      problem(p, "case line " + std::to_string(++cases_seen_) + ": the table has " +
                     std::to_string(kConfigCases) +
                     " entries, this line and every later case line are ignored");
      return;
    }
    cases_seen_++;
    int id = r.entry;
    int flag = config::case_support[id].flag;
    info(p, [&] {
      return "test " + std::to_string(id) + " " + title_of(id) + ", flag " + std::to_string(flag) + ": " +
             (flag != 0 ? "present" : "absent");
    });

    unsigned long written = 0;
    bool moved = false;
    if (!plain_number(id_text, &written)) {
      problem(p, "id \"" + shown(id_text) + "\" is not a plain number; the reader takes the line as test " +
                     std::to_string(id) + " by its position");
    } else if (written != static_cast<unsigned long>(id)) {
      std::string why = written >= static_cast<unsigned long>(kConfigCases)
                            ? "id " + std::to_string(written) + " is beyond the table (0 to 63)"
                            : "id " + std::to_string(written) + " is written";
      long offset = static_cast<long>(written) - id;
      moved = shift_.open && shift_.offset == offset;
      if (moved) {
        shift_.count++;
        shift_.last_line = p.line;
      } else {
        close_shift();
        problem(p, why + ", but it is case line " + std::to_string(id + 1) + " as read, so it sets test " +
                       std::to_string(id) + " (" + title_of(id) + "): the position, not the id, decides");
        open_shift(offset, false);
      }
    } else {
      close_shift();
    }
    unsigned long flag_value = 0;
    if (flag_text != "0" && flag_text != "1") {
      std::string effect = flag == 0 ? "the test is absent"
                           : flag == 1
                               ? "the test is present and counts"
                               : "the test is present, but its result never counts toward the overall "
                                 "verdict (only flag 1 counts)";
      problem(p,
              "flag \"" + shown(flag_text) + "\" is not 0 or 1" +
                  (plain_number(flag_text, &flag_value) && flag_value > 255 ? " (values are taken modulo 256)"
                                                                            : "") +
                  ": the phone reads " + std::to_string(flag) + ", " + effect);
    }
    // On a line moved by an earlier one, a flag on the wrong test is part of
    // that line's problem.
    if (flag == 1 && test_entry(id) == nullptr && id < kOverallSlot && !moved) {
      problem(p,
              "flag 1 for id " + std::to_string(id) +
                  ", which has no test: its result slot counts toward the overall verdict but can never be "
                  "run, so the overall verdict never becomes pass");
    }
  }

  void report_key(const Piece& p, std::string_view s, const Read& r) {
    size_t t1 = s.find('\t');
    size_t name_at = t1 == std::string_view::npos ? t1 : s.find_first_not_of('\t', t1);
    size_t t2 = name_at == std::string_view::npos ? name_at : s.find('\t', name_at);
    if (r.rc != 0) {
      stop(p, "key line \"" + shown(s) + "\": " +
                  (t1 == std::string_view::npos
                       ? "no TAB after \"key\""
                       : "no TAB after the key name (a key line is key TAB name TAB code)"));
      return;
    }
    std::string_view name = s.substr(name_at, t2 - name_at);
    size_t code_at = s.find_first_not_of('\t', t2);
    std::string_view code_text = code_at == std::string_view::npos ? std::string_view{} : s.substr(code_at);
    if (!code_text.empty() && code_text.back() == '\n') code_text.remove_suffix(1);
    if (!code_text.empty() && code_text.back() == '\r') code_text.remove_suffix(1);

    key_lines_seen_++;
    if (r.keys_after == r.keys_before) {
      info(p, [&] { return "key " + std::string(name) + ": not stored"; });
      problem(p, "key line " + std::to_string(key_lines_seen_) + ": the key table holds " +
                     std::to_string(kConfigKeys) + " keys, \"" + shown(name) + "\" is not stored");
      return;
    }
    const KeyInfo& k = config::key_info[r.keys_before];
    std::string text = "key " + std::to_string(r.keys_before + 1) + ": " + k.name;
    text += k.display_name[0] != '\0' ? std::string(" (") + k.display_name + ")"
                                      : std::string(" (no display name)");
    text += ", code " + std::to_string(k.key);
    info(p, text);
    if (name.size() > static_cast<size_t>(kNameChars)) {
      problem(p, "the key name is " + std::to_string(name.size()) +
                     " characters long; the reader keeps the first " + std::to_string(kNameChars));
    }
    if (k.display_name[0] == '\0') {
      problem(p,
              "key name \"" + shown(name) + "\" is not one the key test knows (" + kKnownKeys +
                  "): the key is stored without a display name and the key test shows an empty row for it");
    }
    unsigned long code = 0;
    if (!plain_number(code_text, &code) || code > 255) {
      problem(p, "key code \"" + shown(code_text) + "\" is not a number from 1 to 255: the phone reads " +
                     std::to_string(k.key));
    }
    if (k.key == 0) problem(p, "key code 0: no key sends it, so the key test can never pass");
    if (k.key == 110) {
      problem(p,
              "key code 110 is what the key test takes for its time-out: pressing this key fails the test");
    }
  }

  void report_sensor(const Piece& p, std::string_view s, const Read& r) {
    if (r.rc != 0) {
      stop(p, "sensor line \"" + shown(s) + "\": " +
                  (s.find('\t') == std::string_view::npos
                       ? "no TAB after \"sensor\""
                       : "no TAB after the sensor kind (a sensor line is sensor TAB kind TAB device name)"));
      return;
    }
    // The kind and name exactly as the reader takes them.
    std::string line(s);
    const char* kind_start = parse_string_ptr(line.c_str(), '\t');
    char kind_buf[kConfigNameBytes];
    copy_field(kind_start, '\t', kind_buf, sizeof kind_buf);
    std::string kind = kind_buf;
    const char* name_start = parse_string_ptr(kind_start, '\t');
    std::string_view raw_name = name_start;
    if (!raw_name.empty() && raw_name.back() == '\n') raw_name.remove_suffix(1);

    const char* role = sensor_role(kind);
    if (role == nullptr) {
      info(p, [&] { return "sensor \"" + shown(kind) + "\": ignored"; });
      problem(p, "sensor kind \"" + shown(kind) + "\" is not Ts, Acc, Pxy or Lux: the line does nothing");
      return;
    }
    const std::string& name = r.sensor_name;
    info(p, [&] { return "sensor " + kind + ": " + role + " \"" + shown(name, 70) + "\""; });
    for (const auto& [k, line_no] : sensor_lines_) {
      if (k == kind) {
        problem(p, "second " + kind + " line: it replaces the " + role + " name of line " +
                       std::to_string(line_no));
      }
    }
    sensor_lines_.emplace_back(kind, p.line);
    if (raw_name.size() > static_cast<size_t>(kNameChars)) {
      problem(p, "the device name is " + std::to_string(raw_name.size()) +
                     " characters long; the reader keeps the first " + std::to_string(kNameChars));
    }
    if (name.empty()) problem(p, "the device name is empty");
  }

  // A run of case lines that all land the same number of tests away from
  // their ids, after one line that moved them: one problem, that line's.
  struct Shift {
    bool open = false;
    bool after_bom = false;
    long offset = 0;
    int count = 0;
    int last_line = 0;
    size_t at = 0;  // the problem in out_
  };
  void open_shift(long offset, bool after_bom) { shift_ = {true, after_bom, offset, 0, 0, out_.size() - 1}; }
  void close_shift() {
    if (shift_.open && shift_.count > 0 && shift_.at < out_.size()) {
      std::string lines = std::to_string(shift_.count) + (shift_.count == 1 ? " case line" : " case lines");
      std::string by = shift_.offset == 1 ? "one test" : std::to_string(shift_.offset) + " tests";
      if (shift_.after_bom) {
        out_[shift_.at].text += "; so the " + lines + " after it (to line " +
                                std::to_string(shift_.last_line) + ") each set the test " +
                                (shift_.offset == 1 ? "" : by + " ") + "before the one their id names";
      } else {
        out_[shift_.at].text += "; likewise the " + lines + " after it (to line " +
                                std::to_string(shift_.last_line) + "), each " + by + " away from its id";
      }
    }
    shift_.open = false;
  }

  // The line where reading stops.
  void stop(const Piece& p, const std::string& cause) {
    info(p, "reading stops here");
    stop_line_ = p.line;
    // Fields set apart with spaces are the likeliest cause of a missing TAB.
    std::string_view s = as_read(p.text);
    size_t tabs = static_cast<size_t>(std::count(s.begin(), s.end(), '\t'));
    std::string hint = tabs < 2 && s.find(' ') != std::string_view::npos
                           ? " (fields are set apart with spaces here: the reader needs TABs)"
                           : "";
    problem(p, cause + hint + ": the phone stops reading the file at this line");
  }

  void report_lost(size_t first_unread) {
    int lost = 0;
    for (size_t i = first_unread; i < pieces_.size(); i++) {
      const Piece& p = pieces_[i];
      std::string_view s = as_read(p.text);
      std::string what;
      switch (config_line_kind(std::string(s).c_str())) {
        case CONFIG_LINE_CASE:
          what = "case line with id " + shown(field(s, 0));
          break;
        case CONFIG_LINE_KEY: {
          size_t at = s.find_first_not_of('\t', s.find('\t'));
          what = "key " + shown(at == std::string_view::npos ? std::string_view{} : field(s, at));
          break;
        }
        case CONFIG_LINE_SENSOR: {
          size_t at = s.find_first_not_of('\t', s.find('\t'));
          what = "sensor " + shown(at == std::string_view::npos ? std::string_view{} : field(s, at));
          break;
        }
        default:
          continue;
      }
      lost++;
      // Shown line by line, but counted once: the line where reading
      // stopped is the problem, these follow from it.
      emit(p.line, "lost",
           what + " is never read (reading stopped at line " + std::to_string(stop_line_) + ")");
    }
    lost_ = lost;
  }

  // CR-LF line ends: those that change what is read are named line by line
  // (a sensor's device name keeps the CR); the others are gathered in one
  // problem, since the file is then plainly saved with CR-LF throughout.
  void report_line_ends() {
    int first = 0, count = 0;
    int last_line = 0;
    for (const Piece& p : pieces_) {
      const std::string& t = p.text;
      if (t.size() < 2 || t.compare(t.size() - 2, 2, "\r\n") != 0 || p.line == last_line) continue;
      last_line = p.line;
      bool read = p.line < stop_line_ || stop_line_ == 0;
      if (read && config_line_kind(t.c_str()) == CONFIG_LINE_SENSOR) {
        say(p.line, "problem",
            "CR-LF line end: the device name is read with the CR at its end and matches no device");
        continue;
      }
      if (count++ == 0) first = p.line;
    }
    if (count > 0) {
      say(first, "problem",
          "CR-LF line end" +
              (count > 1
                   ? " (and on " + std::to_string(count - 1) + (count > 2 ? " more lines)" : " more line)")
                   : std::string()) +
              ": the phone expects LF; the CR stays part of the line's last field");
    }
  }

  static std::string count(int n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
  }

  void summary(int rc, int cases) {
    if (options_.quiet) return;
    int present = 0;
    for (int i = 0; i < kConfigCases; i++) present += config::case_support[i].flag != 0;
    int sensors = (config::TS_DEV_NAME[0] != 0) + (config::ACC_DEV_NAME[0] != 0) +
                  (config::PXY_DEV_NAME[0] != 0) + (config::LUX_DEV_NAME[0] != 0);
    std::string read = count(cases, "case line", "case lines") + " (" + count(present, "test", "tests") +
                       " present), " + count(config::key_count.load(), "key", "keys") + ", " +
                       count(sensors, "sensor name", "sensor names");
    if (problems_ == 0) {
      emit(0, "summary", "reads as written: " + read);
      return;
    }
    std::string text = count(problems_, "problem", "problems") + "; the phone reads " + read;
    if (rc != 0)
      text += " and stops at line " + std::to_string(stop_line_) + " (" + count(lost_, "entry", "entries") +
              " lost)";
    emit(0, "summary", text);
  }

  std::string path_;
  Options options_;
  FILE* out_file_;
  std::vector<ReportLine> out_;
  std::vector<ReportLine> report_;
  Shift shift_;
  bool bom_ = false;
  std::vector<Piece> pieces_;
  std::vector<std::pair<std::string, int>> sensor_lines_;
  int problems_ = 0;
  int cases_seen_ = 0;
  int key_lines_seen_ = 0;
  int stop_line_ = 0;
  int lost_ = 0;
};

}  // namespace confcheck
