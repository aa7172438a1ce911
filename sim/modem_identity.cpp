// The phone's identity records on the virtual phone: the production line's
// phase-check record in the "miscdata" partition, and script commands to
// write such records, to check the address files, and to check the colour of
// a text row on a test screen.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "sim/framebuffer.h"
#include "sim/module.h"
#include "sim/phone.h"
#include "sim/script.h"
#include "sim/state_controls.h"

namespace sim {
namespace {

constexpr const char* kMiscdata = "/dev/block/platform/sdio_emmc/by-name/miscdata";
constexpr size_t kRecordSize = 300;
// One bit per station fits the two bytes that make_record() gives each bit field, and 15 names of
// 10 bytes from offset 56 end at 206, clear of the bits at 252.
constexpr int kStations = 15;

struct Station {
  std::string name;
  // May also be "both", which sets the not-tested and the failed bit together.
  std::string status;  // pass, fail, untested
};

// A record as the production line writes it: magic, two serial numbers of 24
// bytes, 15 station names of 10 bytes, then the not-tested and failed bits.
std::string make_record(const std::string& magic, const std::string& sn1, const std::string& sn2,
                        const std::vector<Station>& stations) {
  // Starts as zeros, so short fields are padded with NUL. Each replace() below removes as many
  // bytes as it inserts, which keeps the length at 300 and the later offsets right.
  std::string r(kRecordSize, '\0');
  r.replace(0, std::min<size_t>(4, magic.size()), magic.substr(0, 4));
  r.replace(4, std::min<size_t>(24, sn1.size()), sn1.substr(0, 24));
  r.replace(28, std::min<size_t>(24, sn2.size()), sn2.substr(0, 24));
  unsigned not_tested = 0, failed = 0;
  for (size_t i = 0; i < stations.size() && i < kStations; i++) {
    // Station 0 is at 56 and station 14 at 196. A name of 10 or more characters fills its field
    // without a NUL at the end.
    r.replace(56 + 10 * i, std::min<size_t>(10, stations[i].name.size()), stations[i].name.substr(0, 10));
    // The bit number is the station's position. In the record from create_tree() FT is third and
    // failed, so byte 254 is 0x04; MMI is fifth and untested, so byte 252 is 0x10. A pass sets
    // neither bit.
    if (stations[i].status == "untested") not_tested |= 1u << i;
    if (stations[i].status == "fail") failed |= 1u << i;
    if (stations[i].status == "both") not_tested |= 1u << i, failed |= 1u << i;
  }
  // Low byte first in both fields; stations 8 to 14 are in the second byte.
  r[252] = static_cast<char>(not_tested & 0xff);
  r[253] = static_cast<char>(not_tested >> 8);
  r[254] = static_cast<char>(failed & 0xff);
  r[255] = static_cast<char>(failed >> 8);
  return r;
}

// Writes the record when a device tree is created, and lets scripts replace it and check files and
// the screen. It keeps no state of its own: each command works on the phone of the script that
// runs it.
class ModemIdentity : public Module {
 public:
  void create_tree(Phone& phone) override {
    phone.write_file(kMiscdata, make_record("90PS", "ZV2026A00012345", "ZV2026B00067890",
                                            {{"SMT", "pass"},
                                             {"BBAT", "pass"},
                                             {"FT", "fail"},
                                             {"ANTENNA", "pass"},
                                             {"MMI", "untested"},
                                             {"CFT", "pass"}}),
                     0644);
  }

  void add_commands(std::vector<Command>& c) override {
    c.push_back({"phasecheck", "phasecheck MAGIC SN1 SN2 [NAME=pass|fail|untested|both ...]",
                 [](Script& s, const auto& a, std::string* e) {
                   if (a.size() < 4 || a.size() > 4 + 16) {
                     *e = "usage: phasecheck MAGIC SN1 SN2 [NAME=pass|fail|untested|both ...]";
                     return false;
                   }
                   std::vector<Station> st;
                   for (size_t i = 4; i < a.size(); i++) {
                     size_t eq = a[i].find('=');
                     // Without an equals sign the status is empty and fails the check below, so eq
                     // is a valid position when the name is cut out.
                     std::string status = eq == std::string::npos ? "" : a[i].substr(eq + 1);
                     if (status != "pass" && status != "fail" && status != "untested" && status != "both") {
                       *e = "station " + a[i] + ": NAME=pass|fail|untested|both";
                       return false;
                     }
                     st.push_back({Script::unescape(a[i].substr(0, eq)), status});
                   }
                   // Builds a whole new record, so stations not named in the command are gone
                   // rather than kept from the old one.
                   if (!s.phone().write_file(kMiscdata, make_record(Script::unescape(a[1]), Script::unescape(a[2]),
                                                                    Script::unescape(a[3]), st))) {
                     *e = "cannot write the record";
                     return false;
                   }
                   return true;
                 }});
    c.push_back({"expect-file", "expect-file PATH TEXT|TEXT*|absent", [](Script& s, const auto& a, std::string* e) {
                   if (a.size() != 3) {
                     *e = "usage: expect-file PATH TEXT|TEXT*|absent";
                     return false;
                   }
                   if (!Script::phone_path_ok(a[1], e)) return false;
                   std::string content;
                   bool exists = s.phone().read_file(a[1], &content);
                   // The word is taken before any comparison, so a file that holds just "absent"
                   // has to be checked with "absent*".
                   if (a[2] == "absent") {
                     if (exists) *e = a[1] + " exists";
                     // The error is set just for the failing case, a file that exists.
                     return !exists;
                   }
                   if (!exists) {
                     *e = a[1] + " does not exist";
                     return false;
                   }
                   std::string want = Script::unescape(a[2]);
                   // Looked at after unescaping, so a final star always means a prefix. A star
                   // alone matches any existing file, even an empty one.
                   bool prefix = !want.empty() && want.back() == '*';
                   if (prefix) want.pop_back();
                   // If the content is shorter than the prefix, compare() sees the shorter text
                   // and reports a difference.
                   if (prefix ? content.compare(0, want.size(), want) == 0 : content == want) return true;
                   *e = a[1] + " holds \"" + content + "\"";
                   return false;
                 }});
    // Text row r of a test screen is the band y = 80 + 35*(r-2) .. 80 + 35*(r-1)
    // with the built-in font.
    c.push_back({"expect-row-color", "expect-row-color ROW R G B", [](Script& s, const auto& a, std::string* e) {
                   long v[4];
                   if (a.size() != 5) {
                     *e = "usage: expect-row-color ROW R G B";
                     return false;
                   }
                   for (int i = 0; i < 4; i++) {
                     if (!Script::parse_int(a[i + 1], &v[i])) {
                       *e = "not a number: " + a[i + 1];
                       return false;
                     }
                   }
                   Framebuffer& fb = s.phone().framebuffer();
                   // Row 2 covers y = 80 to 114 and row 3 starts at 115. Row 0 starts at 10.
                   int y0 = 80 + 35 * (static_cast<int>(v[0]) - 2), y1 = y0 + 35;
                   // Clipped to the screen: a row that lies wholly outside tests no pixel and so
                   // fails.
                   for (int y = std::max(0, y0); y < y1 && y < fb.height(); y++) {
                     for (int x = 0; x < fb.width(); x++) {
                       int r, g, b;
                       // One pixel with exactly this colour is enough, as the letters cover just
                       // part of the band. The background colour of the row therefore matches too.
                       if (fb.pixel(x, y, &r, &g, &b) && r == v[1] && g == v[2] && b == v[3]) return true;
                     }
                   }
                   *e = "no pixel of that colour in text row " + a[1];
                   return false;
                 }});
  }
};

const bool registered = register_module(std::make_unique<ModemIdentity>());

std::vector<StateControl> state_rows() {
  // "as made" repeats the values in create_tree(), so a change to one must be made in the other.
  // "missing" removes the file, and the next phasecheck writes it again.
  return {
      {"phasecheck",
       "Phase check",
       "Record",
       {{"as made", std::string("phasecheck 90PS ZV2026A00012345 ZV2026B00067890 SMT=pass BBAT=pass FT=fail "
                                "ANTENNA=pass MMI=untested CFT=pass")},
        {"all passed",
         "phasecheck 90PS ZV2026A00012345 ZV2026B00067890 SMT=pass BBAT=pass FT=pass "
         "ANTENNA=pass MMI=pass CFT=pass"},
        {"missing", std::string("remove ") + kMiscdata}},
       nullptr},
  };
}
const bool rows = add_state_controls(120, state_rows());

}  // namespace
}  // namespace sim
