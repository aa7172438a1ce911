// factorytest-sim: the virtual phone, and the program running on it
// (factorytest-sim --help lists the options).
//
// The virtual phone runs the program in a process of its own (this same
// executable started with --app), so that the program can be stopped and
// started again on the same device tree as a phone would reboot.
#include <getopt.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/startup.h"
#include "platform/paths.h"
#include "sim/app_log.h"
#include "sim/app_platform.h"
#include "sim/control.h"
#include "sim/phone.h"
#include "sim/reboot.h"
#include "sim/script.h"
#include "sim/serve_module.h"

namespace {

// With a browser view, Ctrl-C or a SIGTERM ends the phone as quit does.
sim::Script* quit_on_signal = nullptr;
// The handler can interrupt any code at any moment, so it does nothing beyond this one call. The
// null test covers the time before main has set the pointer; main sets it before it installs the
// handler.
extern "C" void request_quit(int) {
  if (quit_on_signal != nullptr) quit_on_signal->request_quit();
}

constexpr const char* kHelpText =
    "Usage: factorytest-sim [OPTION]...\n"
    "Runs the factory test program on a virtual phone and drives it with script\n"
    "commands (docs/sim.md), from a script file or from standard input.\n"
    "\n"
    "Options:\n"
    "  --script=FILE         run the commands of FILE; stop at the first that fails\n"
    "  --init=FILE           run the commands of FILE first, then the script or\n"
    "                        standard input (each counts its own line numbers)\n"
    "  --check               check the script's commands and arguments, run nothing\n"
    "  --root=DIR            the device tree: made when DIR is missing or empty,\n"
    "                        used as it is when it is one; any other folder is refused\n"
    "  --keep                keep the fresh temporary device tree at exit\n"
    "  --screen=WxHxBPP      screen size and depth (16 or 32), default 720x1280x32\n"
    "  --log=FILE            write the program's log to FILE at exit\n"
    "  --tail-on-failure=N   when the script fails, print the program's last N log\n"
    "                        lines and the phone's last N notices\n"
    "  --control=SOCKET      after the script, take commands on a Unix socket\n"
    "  --serve=[ADDR:]PORT   show the phone in a browser\n"
    "  --mt-anonymous        the touch panel speaks the anonymous-contact protocol\n"
    "  --help                print this help and exit\n"
    "  --version             print the version and exit\n"
    "\n"
    "A script's leading lines \"#: OPTIONS\" add options (e.g. \"#: --screen 480x854x16\").\n"
    "Exit status: 0 when every command held, 1 when one failed, 2 for bad options,\n"
    "3 when the program wiped the phone's data by surprise.\n";

// What the phone was doing when a script failed: the program's last log
// lines and the last notices of its platform (texts shown, menus, writes), so
// that a failure on a build machine can be read without running it again.
void print_tail(sim::Phone& phone, size_t n) {
  // Both values are unsigned, so the subtraction is made only when there are more lines than asked
  // for: 500 lines and n = 20 start at 480, while 5 lines and n = 20 start at 0. The heading
  // counts what was really fetched, not n.
  const size_t lines = phone.log().size();
  const std::vector<sim::LogLine> log = phone.log().since(lines > n ? lines - n : 0);
  std::cerr << "factorytest-sim: the program's last " << log.size() << " log lines:\n";
  for (const sim::LogLine& l : log) std::cerr << "  " << sim::threadtime(l) << "\n";
  // One copy serves both the count in the heading and the loop, so the two agree even if the
  // program adds notices meanwhile.
  const std::vector<std::string> notices = phone.notices();
  std::cerr << "factorytest-sim: the phone's last " << std::min(n, notices.size()) << " notices:\n";
  for (size_t i = notices.size() > n ? notices.size() - n : 0; i < notices.size(); i++)
    std::cerr << "  " << notices[i] << "\n";
}

// Returns the exit status for bad options, so that a caller can report and leave in one statement:
// return bad_option(...).
int bad_option(const std::string& what) {
  std::cerr << "factorytest-sim: " << what << "\nTry 'factorytest-sim --help' for more information.\n";
  return 2;
}

// The program's side: install the virtual phone's backend, then run main.
[[noreturn]] void run_app() {
  // The five settings come through the environment rather than as arguments. All are tested before
  // use, because atoi and the std::string conversions below have undefined behaviour on a null
  // pointer.
  const char* root = getenv("FTSIM_ROOT");
  const char* devices = getenv("FTSIM_DEVICES");
  const char* log_fd = getenv("FTSIM_LOG_FD");
  const char* events_fd = getenv("FTSIM_EVENTS_FD");
  const char* prefix = getenv("FTSIM_SOCKET_PREFIX");
  if (!root || !devices || !log_fd || !events_fd || !prefix) {
    fprintf(stderr, "factorytest-sim --app is started by the virtual phone only\n");
    exit(2);
  }
  // The log is routed first, so that whatever is logged while the platform is built and installed
  // already goes to this descriptor.
  sim::route_log_to_fd(atoi(log_fd));
  static sim::AppPlatform app(root, sim::decode_specs(devices), atoi(events_fd));
  app.install();
  // The backend and the prefix must both be in place before factorytest_main starts. This function
  // is declared noreturn, so factorytest_main has to end the process itself; coming back here
  // would be undefined behaviour.
  ft::set_socket_prefix(prefix);
  factorytest_main();
}

bool parse_screen(const std::string& s, sim::Options* o) {
  int w, h, bpp;
  char tail;
  // The fourth conversion is there to catch trailing text. "480x854x16" converts three items and
  // passes, "480x854x16b" converts four and "480x854" two, so both fail.
  if (sscanf(s.c_str(), "%dx%dx%d%c", &w, &h, &bpp, &tail) != 3) return false;
  // Each side must be 1 to 4096 pixels. The options are written only after every test has passed,
  // so a refused text leaves *o as it was.
  if (w < 1 || h < 1 || w > 4096 || h > 4096 || (bpp != 16 && bpp != 32)) return false;
  o->width = w;
  o->height = h;
  o->bpp = bpp;
  return true;
}

// Options may also stand in a script's first lines, as "#: --screen 480x854x16".
std::vector<std::string> script_header_options(const std::string& path) {
  std::vector<std::string> out;
  std::ifstream in(path);
  std::string line;
  // The scan ends at the first line that does not start with '#', a blank line included, so a "#:"
  // line further down is not an option line. A file that cannot be opened gives an empty list.
  while (std::getline(in, line) && line.rfind("#", 0) == 0) {
    // An ordinary comment among the leading lines is passed over without ending the scan.
    if (line.rfind("#:", 0) != 0) continue;
    std::vector<std::string> toks;
    std::string err;
    // The text after "#:" is split as a script command would be, so "#: --screen 480x854x16" adds
    // two arguments, "--screen" and "480x854x16". A line that does not split adds nothing.
    if (sim::Script::tokenize(line.substr(2), &toks, &err)) out.insert(out.end(), toks.begin(), toks.end());
  }
  return out;
}

// What the command line and the script's header ask for together. An empty string means that the
// option was not given, and a tail_on_failure of 0 prints no tail.
struct Settings {
  sim::Options phone;
  std::string script, init, log_file, control, serve;
  bool check = false;
  long tail_on_failure = 0;
};

// Parses the options; -1 when the phone is to run, else the exit status.
int parse_options(const std::vector<std::string>& args, Settings* set) {
  enum {
    // The codes start above every character value, so they cannot collide with the ':' and '?'
    // that getopt_long returns for errors.
    kScript = 256,
    kInit,
    kCheck,
    kRoot,
    kKeep,
    kScreen,
    kLog,
    kTailOnFailure,
    kControl,
    kServe,
    kMtAnonymous,
    kHelp,
    kVersion
  };
  static const struct option longopts[] = {{"script", required_argument, nullptr, kScript},
                                           {"init", required_argument, nullptr, kInit},
                                           {"check", no_argument, nullptr, kCheck},
                                           {"root", required_argument, nullptr, kRoot},
                                           {"keep", no_argument, nullptr, kKeep},
                                           {"screen", required_argument, nullptr, kScreen},
                                           {"log", required_argument, nullptr, kLog},
                                           {"tail-on-failure", required_argument, nullptr, kTailOnFailure},
                                           {"control", required_argument, nullptr, kControl},
                                           {"serve", required_argument, nullptr, kServe},
                                           {"mt-anonymous", no_argument, nullptr, kMtAnonymous},
                                           {"help", no_argument, nullptr, kHelp},
                                           {"version", no_argument, nullptr, kVersion},
                                           {nullptr, 0, nullptr, 0}};
  // getopt_long wants a program name in element 0 and writable char pointers. The pointers in
  // argv, and optarg later, point into these strings, so storage must not change once argv is
  // built; the settings take copies.
  std::vector<std::string> storage(1, "factorytest-sim");
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : storage) argv.push_back(a.data());
  argv.push_back(nullptr);
  optind = 0;  // a full restart of getopt's scan
  opterr = 0;  // the messages below name the option as it was written
  int argc = static_cast<int>(argv.size()) - 1;
  for (;;) {
    // Where the scan stood before this call, kept so that an error message can quote the option as
    // typed. optind is 0 only before the first call, when the scan starts at element 1.
    int prev = optind == 0 ? 1 : optind;
    // The leading ':' in the short-option string makes a missing value come back as ':' instead of
    // '?', which lets the two errors have their own messages. There are no short options.
    int c = getopt_long(argc, argv.data(), ":", longopts, nullptr);
    if (c == -1) break;
    std::string written = prev < argc ? argv[static_cast<size_t>(prev)] : "";
    switch (c) {
      case kScript:
        set->script = optarg;
        break;
      case kInit:
        set->init = optarg;
        break;
      case kCheck:
        set->check = true;
        break;
      case kRoot:
        set->phone.root = optarg;
        break;
      case kKeep:
        set->phone.keep = true;
        break;
      case kScreen:
        if (!parse_screen(optarg, &set->phone))
          return bad_option("--screen takes WxHxBPP with BPP 16 or 32, not " + std::string(optarg));
        break;
      case kLog:
        set->log_file = optarg;
        break;
      case kTailOnFailure: {
        char* end = nullptr;
        long n = strtol(optarg, &end, 10);
        // Refuses an empty value, trailing text such as "20x", and counts outside 0 to 100000. A
        // number too big for long is refused too, since strtol then returns the largest long.
        if (end == optarg || *end != '\0' || n < 0 || n > 100000)
          return bad_option("--tail-on-failure takes a count of lines, not " + std::string(optarg));
        set->tail_on_failure = n;
        break;
      }
      case kControl:
        set->control = optarg;
        break;
      case kServe:
        set->serve = optarg;
        break;
      case kMtAnonymous:
        set->phone.mt_anonymous = true;
        break;
      case kHelp:
        // Ends the parse at once with status 0, which main takes as "do not run the phone";
        // options after this one are not looked at.
        std::cout << kHelpText;
        return 0;
      case kVersion:
        std::cout << "factorytest-sim " FT_VERSION "\n";
        return 0;
      case ':':
        return bad_option("option " + written + " needs a value");
      default: {
        // '?' stands for an unknown option and also for a value given to an option that takes
        // none. For "--keep=1" the name is cut to "--keep", which is in the table and differs from
        // what was written, so the message says that it takes no value.
        std::string name = written.substr(0, written.find('='));
        for (const struct option* l = longopts; l->name != nullptr; l++) {
          if (name == std::string("--") + l->name && l->has_arg == no_argument && written != name)
            return bad_option("option " + name + " takes no value");
        }
        return bad_option("unknown option " + name);
      }
    }
  }
  if (optind < argc)
    return bad_option("unexpected argument " + std::string(argv[static_cast<size_t>(optind)]));
  return -1;
}

// A folder the phone may use as its device tree: missing, empty, or laid
// out as one (it has the result files' folder). Anything else is someone's
// own folder, which a fresh tree would be written into.
bool device_tree_usable(const std::string& dir, std::string* why) {
  namespace fs = std::filesystem;
  // With an error code passed in, the filesystem calls report failures through their results
  // instead of throwing.
  std::error_code ec;
  fs::file_status st = fs::status(dir, ec);
  if (!fs::exists(st)) return true;
  if (!fs::is_directory(st)) {
    *why = "not a folder";
    return false;
  }
  // If the folder cannot be listed, is_empty gives false and the productinfo test decides.
  if (fs::is_empty(dir, ec) || fs::is_directory(fs::path(dir) / "productinfo", ec)) return true;
  *why = "neither empty nor a device tree (it has no productinfo folder); give an empty or new folder";
  return false;
}

std::string self_exe(const char* argv0) {
  char buf[4096];
  // readlink adds no terminating zero, so the string is built from the returned length. The link
  // gives a full path even when the program was found through PATH and argv0 is a bare name; argv0
  // is used only if the link cannot be read.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n > 0) return std::string(buf, static_cast<size_t>(n));
  return argv0;
}

}  // namespace

int main(int argc, char** argv) {
  // Must come before any option handling, because parse_options does not know --app and would
  // refuse it.
  if (argc >= 2 && strcmp(argv[1], "--app") == 0) run_app();

  std::vector<std::string> args(argv + 1, argv + argc);
  std::string script;
  // The script's name is needed before the real parse, since its header adds options to that
  // parse. Both spellings are handled and the last one wins; 9 is the length of "--script=".
  for (size_t i = 0; i < args.size(); i++) {
    if (args[i] == "--script" && i + 1 < args.size()) script = args[i + 1];
    if (args[i].rfind("--script=", 0) == 0) script = args[i].substr(9);
  }
  if (!script.empty()) {
    auto extra = script_header_options(script);
    // Header options go in front because a later value replaces an earlier one: a header with
    // "--screen 480x854x16" gives way to --screen=720x1280x32 on the command line.
    args.insert(args.begin(), extra.begin(), extra.end());
  }
  Settings set;
  if (int rc = parse_options(args, &set); rc >= 0) return rc;
  sim::Options& o = set.phone;
  const std::string& log_file = set.log_file;
  const std::string& control = set.control;
  const std::string& serve = set.serve;
  if (set.check) {
    if (set.script.empty() && set.init.empty())
      return bad_option("--check needs --script FILE (or --init FILE)");
    int rc = 0;
    // Both files are checked even when the first has errors, so one run reports on both. No phone
    // has been made at this point.
    for (const std::string& f : {set.init, set.script}) {
      if (!f.empty() && sim::Script::check_file(f, std::cerr) != 0) rc = 1;
    }
    return rc;
  }
  // Tested before the Phone is constructed, so a refused folder has nothing written into it.
  if (std::string why; !o.root.empty() && !device_tree_usable(o.root, &why)) {
    return bad_option("--root " + o.root + ": " + why);
  }

  // Declared before the Script and the view, both of which are built on it, so that it is
  // destroyed after them.
  sim::Phone phone(o);
  std::cerr << "factorytest-sim: device tree " << phone.root()
            << (o.keep || !o.root.empty() ? "" : " (removed at exit; --keep keeps it)") << "\n";
  sim::Script s(phone, self_exe(argv[0]));
  std::unique_ptr<sim::ServeModule> view;
  if (!serve.empty()) {
    std::string host, error;
    int port;
    if (!sim::parse_serve_address(serve, &host, &port)) {
      std::cerr << "factorytest-sim: --serve takes [ADDR:]PORT\n";
      return 2;
    }
    view = std::make_unique<sim::ServeModule>();
    std::string exe = self_exe(argv[0]);
    // The view is given the executable's own folder: "/opt/ft/sim" gives "/opt/ft", and a name
    // without a slash gives the current folder.
    size_t slash = exe.rfind('/');
    std::string folder = slash == std::string::npos ? "." : exe.substr(0, slash);
    if (!view->start(folder, s, host, port, &error)) {
      std::cerr << "factorytest-sim: --serve: " << error << "\n";
      return 1;
    }
    std::cerr << "factorytest-sim: browser view at " << view->url() << "\n";
    // Set before the handlers are installed, so that the first signal already finds the Script.
    // Without a browser view neither is done, and both signals keep the action they had.
    quit_on_signal = &s;
    struct sigaction sa = {};
    sa.sa_handler = request_quit;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
  }
  int rc = set.init.empty() ? 0 : s.run_file(set.init);
  // An empty script name means standard input. A failed init file leaves rc nonzero and skips this
  // step, and so does a quit.
  if (rc == 0 && !s.quit_requested()) rc = s.run_file(script);
  // Printed before the program is stopped, while its log and notices still end near the failure.
  if (rc == 1 && set.tail_on_failure > 0) print_tail(phone, static_cast<size_t>(set.tail_on_failure));
  if (rc == 0 && !control.empty() && !s.quit_requested()) {
    std::cerr << "factorytest-sim: taking commands on " << control << " until quit\n";
    std::string error;
    if (!sim::serve_control_socket(s, control, &error)) {
      std::cerr << "factorytest-sim: --control: " << error << "\n";
      rc = 1;
    }
  }
  if (view) {
    // The page drives the phone until quit; a console whose input ended, or
    // whose commands failed, leaves it running too. After a script, a
    // terminal on standard input takes commands beside the page.
    bool keep = (rc == 0 || script.empty()) && !s.quit_requested();
    // Not done without a script, because standard input was then already read above, nor with
    // --control, whose socket has had its turn. A failure typed here makes the exit status 1 but
    // does not end the view.
    if (keep && !script.empty() && control.empty() && isatty(STDIN_FILENO)) {
      std::cerr << "factorytest-sim: script done; type commands (docs/sim.md) here or in the page\n";
      if (s.run_file("") != 0) rc = 1;
    }
    // Quit is tested again because it may have been typed at the console just above. After a
    // failed script keep is false, so an unattended run ends instead of waiting for a browser.
    if (keep && !s.quit_requested()) {
      std::cerr << "factorytest-sim: the browser view runs until quit (the page's command box) or Ctrl-C\n";
      while (!s.quit_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    view->stop();
  }
  // A status already set on the Script stands; the phone is asked only when there is none.
  if (s.exit_status == 0) s.exit_status = sim::reboot_exit_status(phone);
  // Stopped before the log is copied, so that the file is written after the program's last
  // activity.
  phone.stop_program();
  if (!log_file.empty()) {
    std::ofstream out(log_file);
    for (const auto& l : phone.log().snapshot()) out << sim::threadtime(l) << "\n";
    // Nonzero when the log outgrew its store and lost its oldest lines. The shift by 20 turns
    // bytes into MB, as 4194304 into 4.
    if (size_t gone = phone.log().dropped())
      std::cerr << "factorytest-sim: " << log_file << " lacks the log's first " << gone
                << " lines (the phone keeps the newest " << (sim::LogStore::kDefaultMaxBytes >> 20)
                << " MB)\n";
  }
  if (!s.screenshots_written.empty()) {
    std::cerr << "factorytest-sim: screenshots written:";
    for (const std::string& f : s.screenshots_written) std::cerr << " " << f;
    std::cerr << "\n";
  }
  // A failure in the commands outranks the status held by the Script: rc 1 with status 3 exits
  // with 1, rc 0 with status 3 exits with 3.
  if (rc == 0) rc = s.exit_status;
  return rc;
}
