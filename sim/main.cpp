// factorytest-sim: the virtual phone, and the program running on it.
//
//   factorytest-sim [--script FILE] [--root DIR] [--keep] [--screen WxHxBPP]
//                   [--log FILE] [--control SOCKET] [--serve [ADDR:]PORT] [--mt-anonymous]
//
// The virtual phone runs the program in a process of its own (this same
// executable started with --app), so that the program can be stopped and
// started again on the same device tree as a phone would reboot.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/startup.h"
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
extern "C" void request_quit(int) {
  if (quit_on_signal != nullptr) quit_on_signal->request_quit();
}

int usage() {
  std::cerr
      << "usage: factorytest-sim [--script FILE] [--root DIR] [--keep] [--screen WxHxBPP]\n"
         "                       [--log FILE] [--control SOCKET] [--serve [ADDR:]PORT] [--mt-anonymous]\n"
         "With no script, commands are read from standard input (docs/sim.md).\n";
  return 2;
}

// The program's side: install the virtual phone's backend, then run main.
[[noreturn]] void run_app() {
  const char* root = getenv("FTSIM_ROOT");
  const char* devices = getenv("FTSIM_DEVICES");
  const char* log_fd = getenv("FTSIM_LOG_FD");
  const char* events_fd = getenv("FTSIM_EVENTS_FD");
  const char* prefix = getenv("FTSIM_SOCKET_PREFIX");
  if (!root || !devices || !log_fd || !events_fd || !prefix) {
    fprintf(stderr, "factorytest-sim --app is started by the virtual phone only\n");
    exit(2);
  }
  sim::route_log_to_fd(atoi(log_fd));
  static sim::AppPlatform app(root, sim::decode_specs(devices), atoi(events_fd));
  app.install();
  ft::set_socket_prefix(prefix);
  factorytest_main();
}

bool parse_screen(const std::string& s, sim::Options* o) {
  int w, h, bpp;
  char tail;
  if (sscanf(s.c_str(), "%dx%dx%d%c", &w, &h, &bpp, &tail) != 3) return false;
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
  while (std::getline(in, line) && line.rfind("#", 0) == 0) {
    if (line.rfind("#:", 0) != 0) continue;
    std::vector<std::string> toks;
    std::string err;
    if (sim::Script::tokenize(line.substr(2), &toks, &err)) out.insert(out.end(), toks.begin(), toks.end());
  }
  return out;
}

std::string self_exe(const char* argv0) {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n > 0) return std::string(buf, static_cast<size_t>(n));
  return argv0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && strcmp(argv[1], "--app") == 0) run_app();

  std::vector<std::string> args(argv + 1, argv + argc);
  std::string script, log_file, control, serve;
  for (size_t i = 0; i < args.size(); i++) {
    if (args[i] == "--script" && i + 1 < args.size()) script = args[i + 1];
  }
  if (!script.empty()) {
    auto extra = script_header_options(script);
    args.insert(args.begin(), extra.begin(), extra.end());
  }
  sim::Options o;
  for (size_t i = 0; i < args.size(); i++) {
    const std::string& a = args[i];
    bool has_value = i + 1 < args.size();
    if (a == "--script" && has_value) {
      i++;
    } else if (a == "--root" && has_value) {
      o.root = args[++i];
    } else if (a == "--keep") {
      o.keep = true;
    } else if (a == "--screen" && has_value) {
      if (!parse_screen(args[++i], &o)) {
        std::cerr << "factorytest-sim: --screen takes WxHxBPP with BPP 16 or 32\n";
        return 2;
      }
    } else if (a == "--log" && has_value) {
      log_file = args[++i];
    } else if (a == "--control" && has_value) {
      control = args[++i];
    } else if (a == "--serve" && has_value) {
      serve = args[++i];
    } else if (a == "--mt-anonymous") {
      o.mt_anonymous = true;
    } else if (a.rfind("--", 0) == 0 && a.find('=') != std::string::npos) {
      o.extra.push_back(a.substr(2));
    } else {
      return usage();
    }
  }

  sim::Phone phone(o);
  std::cerr << "factorytest-sim: device tree " << phone.root() << (o.keep || !o.root.empty() ? "" : " (removed at exit; --keep keeps it)")
            << "\n";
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
    size_t slash = exe.rfind('/');
    std::string folder = slash == std::string::npos ? "." : exe.substr(0, slash);
    if (!view->start(folder, s, host, port, &error)) {
      std::cerr << "factorytest-sim: --serve: " << error << "\n";
      return 1;
    }
    std::cerr << "factorytest-sim: browser view at " << view->url() << "\n";
    quit_on_signal = &s;
    struct sigaction sa = {};
    sa.sa_handler = request_quit;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
  }
  int rc = s.run_file(script);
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
    if (keep && !script.empty() && control.empty() && isatty(STDIN_FILENO)) {
      std::cerr << "factorytest-sim: script done; type commands (docs/sim.md) here or in the page\n";
      if (s.run_file("") != 0) rc = 1;
    }
    if (keep && !s.quit_requested()) {
      std::cerr << "factorytest-sim: the browser view runs until quit (the page's command box) or Ctrl-C\n";
      while (!s.quit_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    view->stop();
  }
  if (s.exit_status == 0) s.exit_status = sim::reboot_exit_status(phone);
  phone.stop_program();
  if (!log_file.empty()) {
    std::ofstream out(log_file);
    for (const auto& l : phone.log().snapshot()) out << sim::threadtime(l) << "\n";
  }
  if (rc == 0) rc = s.exit_status;
  return rc;
}
