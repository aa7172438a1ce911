// Script checks on the files of the device tree: result bytes, any byte, file
// sizes, folder contents and texts.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/results.h"
#include "core/test_registry.h"
#include "sim/module.h"
#include "sim/script.h"

namespace fs = std::filesystem;

namespace sim {
namespace {

// Returns false with the reason in *e, either from the path check or as "cannot read". The path is
// checked first, so a refused one never reaches read_file. The one-shot checks pass the script's
// own *e and fail at once; wait-text passes a string of its own so that it can try again.
bool read_tree_file(Script& s, const std::string& path, std::string* content, std::string* e) {
  if (!Script::phone_path_ok(path, e)) return false;
  if (!s.phone().read_file(path, content)) {
    *e = "cannot read " + path;
    return false;
  }
  return true;
}

// Both ends of the range are allowed values. *out is written before the range is checked, so after
// a failure it may hold a number outside lo..hi and the caller must not use it.
bool parse_range(const std::string& tok, long lo, long hi, long* out, const char* what, std::string* e) {
  if (!Script::parse_int(tok, out) || *out < lo || *out > hi) {
    *e = std::string("bad ") + what + ": " + tok;
    return false;
  }
  return true;
}

// The offset must not be negative, as the index cast relies on it; expect-byte gets that from
// parse_range. In a 4-byte file offset 3 is the last one that passes, and offset 4 gives the
// "holds only 4 bytes" message.
bool expect_byte_at(const std::string& content, const std::string& path, long offset, long value,
                    std::string* e) {
  if (offset >= static_cast<long>(content.size())) {
    *e = path + " holds only " + std::to_string(content.size()) + " bytes";
    return false;
  }
  // Where char is signed, a stored 0xFF would read as -1 and never equal an expected 255; the cast
  // keeps the byte in 0..255.
  int got = static_cast<unsigned char>(content[static_cast<size_t>(offset)]);
  if (got != value) {
    *e = "byte " + std::to_string(offset) + " of " + path + " is " + std::to_string(got);
    return false;
  }
  return true;
}

// The title a slot is known by in messages: the test's title without its
// "- ", or what slot 63 holds.
std::string slot_name(long id) {
  if (id == kResultSlots - 1) return "overall verdict";
  const char* t = test_title(static_cast<int>(id));
  if (t == nullptr) return "no test";
  std::string title = t;
  // rfind with position 0 matches only at the start, so a "- " further inside a title stays.
  return title.rfind("- ", 0) == 0 ? title.substr(2) : title;
}

// A slot named by its id (0..63) or by its test's title, with or without
// the leading "- " ("SIM卡", "- SIM卡").
bool parse_slot(const std::string& tok, long* id, std::string* e) {
  // A token that parses as a number is taken as an id and nothing else: 64 is refused with "bad
  // id" and is not looked up as a title.
  if (Script::parse_int(tok, id)) {
    if (*id >= 0 && *id < kResultSlots) return true;
    *e = "bad id: " + tok + " (0.." + std::to_string(kResultSlots - 1) + ", or a test's title)";
    return false;
  }
  // If two tests shared a title, the lowest id would win. Slots without a title are skipped, so
  // those can be named by number only.
  for (int i = 0; i < kResultSlots; i++) {
    const char* t = test_title(i);
    if (t != nullptr && (tok == t || "- " + tok == t)) {
      *id = i;
      return true;
    }
  }
  *e = "no test is titled \"" + tok + "\"";
  return false;
}

// The stored result of slot id in a result file's content, or -1 when the
// file is too short to hold it.
int stored_result(const std::string& content, long id) {
  // A slot takes four bytes and its result is the last of them: slot 0 is at byte 3, slot 2 at 2 *
  // 4 + 3 = 11, slot 63 at 255. A file cut to 11 bytes therefore still holds slots 0 and 1 but
  // gives -1 for slot 2.
  size_t at = static_cast<size_t>(id) * 4 + 3;
  return at < content.size() ? static_cast<unsigned char>(content[at]) : -1;
}

// Words the failure after a comparison has failed; it does not compare by itself. A file too short
// for the slot gets its own message, so the -1 is never shown as a stored value.
std::string result_mismatch(const std::string& content, const std::string& path, long id, long value) {
  std::string slot = "slot " + std::to_string(id) + " (" + slot_name(id) + ")";
  int got = stored_result(content, id);
  if (got < 0) return path + " holds only " + std::to_string(content.size()) + " bytes: no " + slot;
  return slot + ": stored " + std::to_string(got) + ", expected " + std::to_string(value);
}

// The arguments of expect-result and wait-result: file, slot and value.
bool result_args(const std::vector<std::string>& a, std::string* path, long* id, long* value,
                 std::string* e) {
  // a[1] to a[3] are read without a size check here, so each caller checks the argument count
  // first.
  if (a[1] != "pcba" && a[1] != "phone") {
    *e = "the file is pcba or phone, not " + a[1];
    return false;
  }
  *path = a[1] == "pcba" ? kPcbaResultFile : kPhoneResultFile;
  return parse_slot(a[2], id, e) && parse_range(a[3], 0, 255, value, "value", e);
}

// Holds no state of its own: each command works from its arguments and the phone's files, and
// reports through its return value and *e.
class ResultFilesModule : public Module {
 public:
  void add_commands(std::vector<Command>& c) override {
    c.push_back({"expect-result", "expect-result pcba|phone ID|TITLE VALUE",
                 [](Script& s, const auto& a, std::string* e) {
                   // a[0] is the command's own name, so three arguments make a size of 4. The
                   // other commands count the same way.
                   if (a.size() != 4) {
                     *e = "usage: expect-result pcba|phone ID|TITLE VALUE";
                     return false;
                   }
                   std::string path, content;
                   long id, value;
                   if (!result_args(a, &path, &id, &value, e) || !read_tree_file(s, path, &content, e))
                     return false;
                   // The expected value lies in 0..255, so the -1 of a short file can't match it
                   // and falls through to the mismatch message.
                   if (stored_result(content, id) == value) return true;
                   *e = result_mismatch(content, path, id, value);
                   return false;
                 }});
    // Holds once the file on disk stores VALUE in the slot: the program
    // replaces a result file in one step, so each read sees a whole write.
    c.push_back({"wait-result", "wait-result pcba|phone ID|TITLE VALUE [TIMEOUT_MS]",
                 [](Script& s, const auto& a, std::string* e) {
                   if (a.size() != 4 && a.size() != 5) {
                     *e = "usage: wait-result pcba|phone ID|TITLE VALUE [TIMEOUT_MS]";
                     return false;
                   }
                   std::string path, content;
                   long id, value, ms = 5000;
                   if (!result_args(a, &path, &id, &value, e)) return false;
                   if (a.size() == 5 && !parse_range(a[4], 0, 1L << 30, &ms, "time-out", e)) return false;
                   auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
                   for (;;) {
                     // Each try starts empty, so bytes from an earlier read can't satisfy this
                     // one.
                     content.clear();
                     bool read = s.phone().read_file(path, &content);
                     if (read && stored_result(content, id) == value) return true;
                     // The clock is checked after the read, so a time-out of 0 still gets one try,
                     // and the message describes the last read. A missing file is not an error
                     // until then, as the program may yet create it.
                     if (std::chrono::steady_clock::now() >= deadline) {
                       *e = (read ? result_mismatch(content, path, id, value) : "no file " + path) +
                            " after " + std::to_string(ms) + " ms";
                       return false;
                     }
                     std::this_thread::sleep_for(std::chrono::milliseconds(10));
                   }
                 }});
    c.push_back(
        {"expect-byte", "expect-byte PATH OFFSET VALUE", [](Script& s, const auto& a, std::string* e) {
           if (a.size() != 4) {
             *e = "usage: expect-byte PATH OFFSET VALUE";
             return false;
           }
           long offset, value;
           if (!parse_range(a[2], 0, 1L << 40, &offset, "offset", e) ||
               !parse_range(a[3], 0, 255, &value, "value", e))
             return false;
           std::string content;
           if (!read_tree_file(s, a[1], &content, e)) return false;
           return expect_byte_at(content, a[1], offset, value, e);
         }});
    c.push_back({"expect-size", "expect-size PATH BYTES", [](Script& s, const auto& a, std::string* e) {
                   if (a.size() != 3) {
                     *e = "usage: expect-size PATH BYTES";
                     return false;
                   }
                   long bytes;
                   if (!parse_range(a[2], 0, 1L << 40, &bytes, "size", e)) return false;
                   std::string content;
                   if (!read_tree_file(s, a[1], &content, e)) return false;
                   if (static_cast<long>(content.size()) != bytes) {
                     *e = a[1] + " holds " + std::to_string(content.size()) + " bytes";
                     return false;
                   }
                   return true;
                 }});
    c.push_back({"expect-files", "expect-files DIR [NAME...]", [](Script& s, const auto& a, std::string* e) {
                   if (a.size() < 2) {
                     *e = "usage: expect-files DIR [NAME...]";
                     return false;
                   }
                   if (!Script::phone_path_ok(a[1], e)) return false;
                   // With no names given, want is empty and the command asks for an empty folder.
                   std::vector<std::string> want(a.begin() + 2, a.end()), have;
                   std::error_code ec;
                   // With ec passed in, a folder that can't be opened gives an empty loop instead
                   // of an exception; the check of ec below tells that from a folder with nothing
                   // in it. Subfolders are listed by name but not entered.
                   for (const auto& entry : fs::directory_iterator(s.phone().tree_path(a[1]), ec))
                     have.push_back(entry.path().filename().string());
                   if (ec) {
                     *e = "cannot list " + a[1];
                     return false;
                   }
                   // Directory order is unspecified, so both lists are sorted before comparing. A
                   // name given twice doesn't match a single file.
                   std::sort(want.begin(), want.end());
                   std::sort(have.begin(), have.end());
                   if (want != have) {
                     std::string list;
                     for (const auto& h : have) list += " " + h;
                     *e = a[1] + " holds:" + (list.empty() ? " nothing" : list);
                     return false;
                   }
                   return true;
                 }});
    // For files the program writes behind its own log, such as the captured
    // log file: the text may reach the file a moment after the line is seen.
    c.push_back(
        {"wait-text", "wait-text PATH TEXT [TIMEOUT_MS]", [](Script& s, const auto& a, std::string* e) {
           long timeout = 5000;
           if ((a.size() != 3 && a.size() != 4) || (a.size() == 4 && !Script::parse_int(a[3], &timeout))) {
             *e = "usage: wait-text PATH TEXT [TIMEOUT_MS]";
             return false;
           }
           // Only the search uses the unescaped text; the failure message shows a[2] as the script
           // wrote it.
           const std::string text = Script::unescape(a[2]);
           const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
           for (;;) {
             // Both strings are new in each round. An empty why at the deadline means the last
             // read worked and only the text was missing; otherwise why holds the read error to
             // report.
             std::string content, why;
             if (read_tree_file(s, a[1], &content, &why) && content.find(text) != std::string::npos)
               return true;
             if (std::chrono::steady_clock::now() > deadline) {
               *e = why.empty() ? a[1] + " still lacks \"" + a[2] + "\"" : why;
               return false;
             }
             std::this_thread::sleep_for(std::chrono::milliseconds(10));
           }
         }});
    // Registers the two opposite checks from one body. want and name are captured by copy, because
    // the commands run long after this loop has ended.
    for (bool want : {true, false}) {
      std::string name = want ? "expect-text" : "expect-no-text";
      c.push_back({name, name + " PATH TEXT", [want, name](Script& s, const auto& a, std::string* e) {
                     if (a.size() != 3) {
                       *e = "usage: " + name + " PATH TEXT";
                       return false;
                     }
                     std::string content;
                     // A file that can't be read fails expect-no-text as well: a missing file does
                     // not count as lacking the text.
                     if (!read_tree_file(s, a[1], &content, e)) return false;
                     bool found = content.find(Script::unescape(a[2])) != std::string::npos;
                     if (found != want) {
                       *e = a[1] + (found ? " holds " : " lacks ") + "\"" + a[2] + "\"";
                       return false;
                     }
                     return true;
                   }});
    }
  }
};

// The constant exists for its initializer, which registers the module during static
// initialization.
const bool registered = register_module(std::make_unique<ResultFilesModule>());

}  // namespace
}  // namespace sim
