// Script commands on the program's attribute files (sysfs, /proc): a series of
// readings served one per read, and waits on what the program wrote.
#include <chrono>
#include <string>
#include <vector>

#include "sim/app_platform.h"
#include "sim/module.h"
#include "sim/phone.h"
#include "sim/script.h"

namespace sim {
namespace {

// The index of the first "attr-write PATH TEXT" notice at or after from, or -1
// after timeout_ms.
int wait_write(Phone& phone, const std::string& path, const std::string& text, size_t from, int timeout_ms) {
  // The closing space ends the path, so a wait on "/a/led" does not take a write to "/a/led2" for
  // its own.
  const std::string prefix = "attr-write " + path + " ";
  // The match is exact and made on the escaped form. Unlike expect-writes, nothing is trimmed
  // here, so waiting for "1" passes over a write of "1\n".
  const std::string whole = prefix + attr_escape(text);
  // One deadline covers the whole search, so other texts written to the same path meanwhile do not
  // lengthen the wait.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    int i = phone.wait_notice(prefix, from, left.count() > 0 ? static_cast<int>(left.count()) : 0);
    if (i < 0) return -1;
    if (phone.notices()[static_cast<size_t>(i)] == whole) return i;
    // The path was right but the text was not. Going on from the next index keeps the loop from
    // finding the same notice again.
    from = static_cast<size_t>(i) + 1;
  }
}

// The arguments PATH TEXT [TIMEOUT_MS] of a command on the program's writes;
// *ms is the time-out (default 5000).
bool path_text_timeout(const std::vector<std::string>& a, const char* usage, long* ms, std::string* e) {
  // a[0] is the command's own name, so three or four words mean PATH and TEXT with or without the
  // time-out.
  if (a.size() < 3 || a.size() > 4) {
    *e = std::string("usage: ") + usage;
    return false;
  }
  if (!Script::phone_path_ok(a[1], e)) return false;
  *ms = 5000;
  if (a.size() > 3 && (!Script::parse_int(a[3], ms) || *ms < 0)) {
    *e = "bad time-out: " + a[3];
    return false;
  }
  return true;
}

// A value as the kernel's attribute parsers take it: without the zero bytes
// and line ends that end it.
std::string attr_value(std::string text) {
  while (!text.empty() && (text.back() == '\0' || text.back() == '\n')) text.pop_back();
  return text;
}

// "VALUE*N" in a series stands for N readings of VALUE ("\*" is a plain star).
bool expand_series_value(const std::string& token, std::vector<std::string>* out, std::string* e) {
  // The last star is the one that may carry a count: "a*b*3" is three readings of "a*b".
  size_t star = token.rfind('*');
  bool counted = star != std::string::npos && star + 1 < token.size() && (star == 0 || token[star - 1] != '\\');
  // Only digits after the star make a count. "5*x" and "5*-1" are therefore single plain values,
  // while "5*0" is a count and fails the range check below.
  for (size_t i = star + 1; counted && i < token.size(); i++) counted = token[i] >= '0' && token[i] <= '9';
  if (!counted) {
    out->push_back(Script::unescape(token));
    return true;
  }
  long n;
  // The upper bound keeps a mistyped count from filling memory, since each repeat is stored as a
  // string of its own.
  if (!Script::parse_int(token.substr(star + 1), &n) || n < 1 || n > 100000) {
    *e = "bad repeat count in " + token;
    return false;
  }
  // The count is cut off before unescaping. With nothing before the star, as in "*3", this gives
  // three empty readings.
  std::string value = Script::unescape(token.substr(0, star));
  for (long i = 0; i < n; i++) out->push_back(value);
  return true;
}

// The values the program wrote to path after the notice index from, with the
// index after each; waits until there are `count` of them or timeout_ms passed.
std::vector<std::pair<std::string, size_t>> writes_after(Phone& phone, const std::string& path, size_t from,
                                                         size_t count, int timeout_ms) {
  const std::string prefix = "attr-write " + path + " ";
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  std::vector<std::pair<std::string, size_t>> got;
  while (got.size() < count) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    int i = phone.wait_notice(prefix, from, left.count() > 0 ? static_cast<int>(left.count()) : 0);
    // On a time-out the list is returned shorter than count, which the caller tells by its size.
    if (i < 0) break;
    std::string notice = phone.notices()[static_cast<size_t>(i)];
    // The stored index is one past the notice, ready to become the caller's cursor.
    got.emplace_back(attr_value(attr_unescape(notice.substr(prefix.size()))), static_cast<size_t>(i) + 1);
    from = static_cast<size_t>(i) + 1;
  }
  return got;
}

// Adds the four attribute commands. The two that wait on writes share the script's
// attr_write_cursor, the index of the first notice not yet consumed: success moves it past what
// was matched, while failure leaves it where it was, so a later command sees the same writes
// again.
class AttributesModule : public Module {
 public:
  void add_commands(std::vector<Command>& c) override {
    c.push_back({"attr-series", "attr-series PATH VALUE...", [](Script& s, const auto& a, std::string* e) {
                   if (a.size() < 3) {
                     *e = "usage: attr-series PATH VALUE...";
                     return false;
                   }
                   if (!Script::phone_path_ok(a[1], e)) return false;
                   std::vector<std::string> values;
                   for (size_t i = 2; i < a.size(); i++) {
                     // All values are expanded before the file is written, so one bad token leaves
                     // an earlier series in place.
                     if (!expand_series_value(a[i], &values, e)) return false;
                   }
                   std::string series;
                   // One escaped reading a line: the values "12*2 0" make three lines.
                   for (const std::string& v : values) series += attr_escape(v) + "\n";
                   if (!s.phone().write_file(std::string(kAttrSeriesDir) + a[1], series)) {
                     *e = "cannot write the series of " + a[1];
                     return false;
                   }
                   return true;
                 }});
    c.push_back({"attr-fault", "attr-fault PATH read-error|none | PATH short-write BYTES",
                 [](Script& s, const auto& a, std::string* e) {
                   const char* usage = "usage: attr-fault PATH read-error|short-write BYTES|none";
                   if (a.size() < 3 || a.size() > 4) {
                     *e = usage;
                     return false;
                   }
                   if (!Script::phone_path_ok(a[1], e)) return false;
                   const std::string file = std::string(kAttrFaultDir) + a[1];
                   long bytes = 0;
                   bool ok;
                   // Each word is checked together with its argument count, so "none 5" or
                   // "short-write" without BYTES ends in the usage error.
                   if (a[2] == "none" && a.size() == 3) {
                     // Having no fault is expressed by having no fault file, not by a file that
                     // says "none".
                     s.phone().remove(file);
                     ok = true;
                   } else if (a[2] == "read-error" && a.size() == 3) {
                     ok = s.phone().write_file(file, "read-error\n");
                   } else if (a[2] == "short-write" && a.size() == 4 && Script::parse_int(a[3], &bytes) &&
                              bytes >= 0) {
                     ok = s.phone().write_file(file, "short-write " + std::to_string(bytes) + "\n");
                   } else {
                     *e = usage;
                     return false;
                   }
                   if (!ok) *e = "cannot write the fault of " + a[1];
                   return ok;
                 }});
    c.push_back({"wait-attr-write", "wait-attr-write PATH TEXT [TIMEOUT_MS]",
                 [](Script& s, const auto& a, std::string* e) {
                   long ms;
                   if (!path_text_timeout(a, "wait-attr-write PATH TEXT [TIMEOUT_MS]", &ms, e)) return false;
                   int i = wait_write(s.phone(), a[1], Script::unescape(a[2]), s.attr_write_cursor,
                                      static_cast<int>(ms));
                   if (i < 0) {
                     *e = "the program wrote no \"" + a[2] + "\" to " + a[1] + " within " + std::to_string(ms) +
                          " ms";
                     return false;
                   }
                   // Writes of other texts before the match are consumed too, and a later wait
                   // does not see them.
                   s.attr_write_cursor = static_cast<size_t>(i) + 1;
                   return true;
                 }});
    c.push_back({"expect-writes", "expect-writes PATH \"VALUE|VALUE...\" [TIMEOUT_MS]",
                 [](Script& s, const auto& a, std::string* e) {
                   long ms;
                   if (!path_text_timeout(a, "expect-writes PATH \"VALUE|VALUE...\" [TIMEOUT_MS]", &ms, e))
                     return false;
                   std::vector<std::string> want;
                   // Unescaping comes before the split, so every bar in the result separates
                   // values and no value can contain one.
                   const std::string list = Script::unescape(a[2]);
                   for (size_t start = 0;;) {
                     size_t bar = list.find('|', start);
                     // For "1|0|1" the bars at 1 and 3 give "1", "0" and, from index 4 to the end,
                     // "1". An empty list still gives one empty value, so want is never empty.
                     want.push_back(attr_value(list.substr(start, bar == std::string::npos ? bar : bar - start)));
                     if (bar == std::string::npos) break;
                     start = bar + 1;
                   }
                   // Asks for exactly as many writes as are wanted. Further writes are not looked
                   // at and stay for the next command.
                   auto got = writes_after(s.phone(), a[1], s.attr_write_cursor, want.size(), static_cast<int>(ms));
                   std::string seen;
                   for (const auto& g : got) seen += (seen.empty() ? "" : "|") + g.first;
                   bool same = got.size() == want.size();
                   for (size_t i = 0; same && i < want.size(); i++) same = got[i].first == want[i];
                   if (!same) {
                     *e = "the program wrote \"" + seen + "\" to " + a[1] + ", not \"" + a[2] + "\"";
                     return false;
                   }
                   // back() is valid here: the sizes are equal and want has at least one value.
                   s.attr_write_cursor = got.back().second;
                   return true;
                 }});
  }
};

// Runs during static initialisation, so linking this file in is enough to add the commands.
const bool registered = register_module(std::make_unique<AttributesModule>());

}  // namespace
}  // namespace sim
