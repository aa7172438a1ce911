// What an idle phone costs: each test screen opened on a virtual phone (a
// factorytest-sim process of its own running a short script) and left in its
// waiting state, with the program's CPU time and wake-ups (voluntary and
// involuntary context switches of all its threads) over a window; the
// virtual phone's own wake-ups and the growth of its memory (its log store)
// at the root menu and on the charger screen; and many phones at once
// reaching their root menus, or running the whole PCBA test, against one.
//
// The baseline of each row is measured in the same run: the program at the
// root menu (for the screens) and one phone (for many phones). With --loaded
// the screens' phones run under the bounded parallel build, on the three
// cores the benchmark is pinned to (bounded_load.h).
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bounded_load.h"

#ifndef FT_SIM_EXE
#error "FT_SIM_EXE must name factorytest-sim"
#endif
#ifndef FT_PCBA_SCENARIO
#error "FT_PCBA_SCENARIO must name the scenario of a complete PCBA run"
#endif

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kRootMenu = "wait-log \"uishow menu_change=0,page_shown=0\" 20000\n";
constexpr const char* kReady = "/data/local/bench-ready";
constexpr const char* kReadyRoot = "/data/local/bench-root-menu";

// CPU nanoseconds and context switches of a thread; the voluntary ones are
// the times it went to sleep (and was woken again), the others include the
// preemptions that a loaded machine adds.
struct Cost {
  double cpu_ns = 0;
  double switches = 0;
  double voluntary = 0;
};
using Costs = std::map<std::string, Cost>;  // by thread id

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

Costs costs_of(pid_t pid) {
  Costs costs;
  const std::string task = "/proc/" + std::to_string(pid) + "/task";
  DIR* d = opendir(task.c_str());
  if (d == nullptr) return costs;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    const std::string dir = task + "/" + e->d_name;
    Cost& c = costs[e->d_name];
    c.cpu_ns = atof(slurp(dir + "/schedstat").c_str());
    std::istringstream status(slurp(dir + "/status"));
    for (std::string line; std::getline(status, line);) {
      const bool voluntary = line.rfind("voluntary_ctxt_switches:", 0) == 0;
      if (voluntary || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
        const double n = atof(line.c_str() + line.find(':') + 1);
        c.switches += n;
        if (voluntary) c.voluntary += n;
      }
    }
  }
  closedir(d);
  return costs;
}

// What the threads did between two looks: a thread started in between counts
// whole; one that ended in between is missed (its figures went with it).
Cost between(const Costs& before, const Costs& after) {
  Cost sum;
  for (const auto& [tid, c] : after) {
    auto it = before.find(tid);
    sum.cpu_ns += c.cpu_ns - (it == before.end() ? 0 : it->second.cpu_ns);
    sum.switches += c.switches - (it == before.end() ? 0 : it->second.switches);
    sum.voluntary += c.voluntary - (it == before.end() ? 0 : it->second.voluntary);
  }
  return sum;
}

long status_kb(pid_t pid, const char* field) {
  std::istringstream status(slurp("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);)
    if (line.rfind(field, 0) == 0) return atol(line.c_str() + strlen(field));
  return -1;
}

// The program's process: the one child of the phone's process (started by
// whichever of its threads: a reboot restarts it from another).
pid_t program_of(pid_t sim) {
  const std::string task = "/proc/" + std::to_string(sim) + "/task";
  pid_t found = 0;
  if (DIR* d = opendir(task.c_str())) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      pid_t p = static_cast<pid_t>(atol(slurp(task + "/" + e->d_name + "/children").c_str()));
      if (p > 0) found = p;
    }
    closedir(d);
  }
  return found;
}

// A virtual phone in a process of its own, running a script in a fresh tree.
class SimProcess {
 public:
  SimProcess(const std::string& script, const std::string& screen = "720x1280x32") {
    char tmpl[] = "/tmp/ftbench-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return;
    dir_ = tmpl;
    const std::string file = dir_ + "/script.sim";
    std::ofstream(file) << script;
    const std::string root = dir_ + "/tree";
    pid_ = fork();
    if (pid_ == 0) {
      if (chdir(dir_.c_str()) != 0) _exit(127);  // screenshots go there
      // The phone's messages go to a file, for the error when it fails.
      int out = open((dir_ + "/messages.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out, 1);
      dup2(out, 2);
      for (int fd = 3; fd < 1024; fd++) close(fd);  // nothing of the bench's
      execl(FT_SIM_EXE, FT_SIM_EXE, "--script", file.c_str(), "--root", root.c_str(), "--screen",
            screen.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~SimProcess() {
    if (pid_ > 0) {
      // The program's process does not end with the phone's: it goes first.
      if (pid_t prog = program_of(pid_); prog > 0) kill(prog, SIGKILL);
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }
  pid_t pid() const { return pid_; }
  // The phone's last message lines (what failed).
  std::string messages() const {
    std::string m = slurp(dir_ + "/messages.txt");
    size_t from = m.size() > 300 ? m.size() - 300 : 0;
    return m.substr(from);
  }
  // Waits for the script's "write" of a ready file (a phone path).
  bool wait_ready(int timeout_ms, const char* file = kReady) {
    const std::string ready = dir_ + "/tree" + file;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (Clock::now() < deadline) {
      if (fs::exists(ready)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  // Waits for the process to end; true once it did with status 0.
  bool wait_exit(int timeout_ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      int status = 0;
      pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        pid_ = -1;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
      }
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

 private:
  std::string dir_;
  pid_t pid_ = -1;
};

struct Screen {
  const char* name;
  const char* setup;   // before start
  const char* select;  // from the root menu to the waiting screen
};

// Each test screen in its waiting state (a short sleep lets its start-up work
// end; the window follows it).
const Screen kScreens[] = {
    {"root_menu", "", ""},
    // A charger that charges is measured and judged within a second: the
    // window sees the end of that, not a wait.
    {"charger_plugged", "charger usb\n", "select 整机单项测试\nselect 充电\n"},
    {"charger_none", "charger none\n", "select 整机单项测试\nselect 充电\n"},
    // Online, but the battery takes no current: the verdict is the operator's.
    {"charger_not_charging", "charger usb\nwrite /sys/class/power_supply/battery/real_time_current discharging\n",
     "select 整机单项测试\nselect 充电\n"},
    {"gsensor", "", "select 整机单项测试\nselect 加速度传感器\n"},
    {"light_proximity", "", "select 整机单项测试\nselect 光距离传感器\n"},
    {"gps_search", "gps-report\n", "select 整机单项测试\nselect GPS\n"},
    {"wifi_scan", "wifi-scan-time 600000\n", "select 整机单项测试\nselect WIFI\n"},
    // No device in range: the discovery runs until the test's own time-out,
    // where one in range ends the scan before the window.
    {"bt_scan", "bt-no-devices\nbt-discovery-time 600000\n", "select 整机单项测试\nselect 蓝牙\n"},
    {"fm_no_headset", "", "select PCBA单项测试\nselect 收音机\n"},
    {"camera_preview", "", "select 整机单项测试\nselect 后置摄像头\n"},
    {"headset", "", "select 整机单项测试\nselect 耳机\n"},
    {"touch", "", "select 整机单项测试\nselect 触摸屏\n"},
    {"multi_touch", "", "select 整机单项测试\nselect 多点触摸\n"},
    {"key_test", "", "select PCBA单项测试\nselect 按键\n"},
    // Cable and disk in: the disk shown, the verdict awaited.
    {"otg_cable_in", "usb-disk plug 15523840\notg-cable plug\n", "select 建议抽测项\nselect OTG测试\n"},
};

int window_ms() {
  const char* w = getenv("FT_BENCH_IDLE_WINDOW_MS");
  return w && atoi(w) > 0 ? atoi(w) : 1000;
}

// The root menu first (the baseline, on the same phone), then the screen.
std::string screen_script(const Screen& s) {
  return std::string(s.setup) + "start\n" + kRootMenu + "sleep 700\nwrite " + kReadyRoot + " 1\nsleep " +
         std::to_string(window_ms() + 300) + "\n" + s.select + "sleep 700\nwrite " + kReady +
         " 1\nsleep 60000\n";
}

struct Idle {
  double program_ms_s = -1, program_wake_s = -1, program_sleeps_s = -1, sim_wake_s = -1, sim_rss_kb_s = 0;
};

// The program's and the phone's cost over a window from now.
bool measure_window(SimProcess& sim, const char* what, Idle* out, std::string* error) {
  const pid_t prog = program_of(sim.pid());
  if (prog <= 0) {
    *error = std::string(what) + ": the program is not running: " + sim.messages();
    return false;
  }
  const Costs p0 = costs_of(prog), s0 = costs_of(sim.pid());
  const long r0 = status_kb(sim.pid(), "VmRSS:");
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(window_ms()));
  const Cost p = between(p0, costs_of(prog)), phone = between(s0, costs_of(sim.pid()));
  const long r1 = status_kb(sim.pid(), "VmRSS:");
  const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  out->program_ms_s = p.cpu_ns / 1e6 / secs;
  out->program_wake_s = p.switches / secs;
  out->program_sleeps_s = p.voluntary / secs;
  out->sim_wake_s = phone.switches / secs;
  out->sim_rss_kb_s = double(r1 - r0) / secs;
  return true;
}

bool measure_screen(const Screen& s, Idle* root, Idle* screen, std::string* error) {
  SimProcess sim(screen_script(s));
  if (!sim.wait_ready(30000, kReadyRoot)) {
    *error = std::string(s.name) + ": no root menu within 30 s: " + sim.messages();
    return false;
  }
  if (!measure_window(sim, "root menu", root, error)) return false;
  if (!sim.wait_ready(30000, kReady)) {
    *error = std::string(s.name) + " not reached within 30 s: " + sim.messages();
    return false;
  }
  return measure_window(sim, s.name, screen, error);
}

// How long the bounded load may run for one row at most.
constexpr int kLoadMaxSeconds = 120;

// One row a screen, against the root menu of the same phone just before.
void BM_IdleScreen(benchmark::State& state) {
  const Screen& s = kScreens[state.range(0)];
  state.SetLabel(s.name);
  bench::BoundedLoad load;
  if (bench::loaded_mode()) {
    std::string error;
    if (!load.start_on_own_cpus(kLoadMaxSeconds, &error)) {
      state.SkipWithError(error.c_str());
      return;
    }
  }
  Idle idle, base;
  std::string error;
  for (auto _ : state) {
    if (!measure_screen(s, &base, &idle, &error)) {
      state.SkipWithError(error.c_str());
      return;
    }
  }
  if (bench::loaded_mode()) {
    state.counters["load_compiles"] = load.compiles_done();
    load.stop();
  }
  state.counters["cpu_ms_per_s"] = idle.program_ms_s;
  state.counters["wakeups_per_s"] = idle.program_wake_s;
  state.counters["sleeps_per_s"] = idle.program_sleeps_s;
  state.counters["root_cpu_ms_per_s"] = base.program_ms_s;
  state.counters["root_wakeups_per_s"] = base.program_wake_s;
  state.counters["root_sleeps_per_s"] = base.program_sleeps_s;
  state.counters["sim_wakeups_per_s"] = idle.sim_wake_s;
  state.counters["sim_rss_kB_per_s"] = idle.sim_rss_kb_s;
  state.counters["root_sim_wakeups_per_s"] = base.sim_wake_s;
  state.counters["root_sim_rss_kB_per_s"] = base.sim_rss_kb_s;
}
BENCHMARK(BM_IdleScreen)
    ->DenseRange(0, static_cast<int>(std::size(kScreens)) - 1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// N phones started at once, each until its root menu: the time until the
// last one is there and the memory of each (phone and program), against one
// phone alone in the same run.
struct Many {
  double ms = -1;
  double rss_mb_each = 0;
};

Many reach_root_menus(int n) {
  Many out;
  std::vector<std::unique_ptr<SimProcess>> sims;
  const std::string script = std::string("start\n") + kRootMenu + "write " + kReady + " 1\nsleep 60000\n";
  const auto t0 = Clock::now();
  for (int i = 0; i < n; i++) sims.push_back(std::make_unique<SimProcess>(script));
  for (auto& s : sims)
    if (!s->wait_ready(120000)) return out;
  out.ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  double kb = 0;
  for (auto& s : sims) {
    kb += double(status_kb(s->pid(), "VmRSS:"));
    if (pid_t p = program_of(s->pid()); p > 0) kb += double(status_kb(p, "VmRSS:"));
  }
  out.rss_mb_each = kb / n / 1024;
  return out;
}

void BM_ManyPhonesToRootMenu(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Many one, many;
  for (auto _ : state) {
    one = reach_root_menus(1);
    many = reach_root_menus(n);
  }
  if (one.ms < 0 || many.ms < 0) {
    state.SkipWithError("a phone did not reach its root menu");
    return;
  }
  state.counters["ms"] = many.ms;
  state.counters["one_ms"] = one.ms;
  state.counters["x_one"] = many.ms / one.ms;
  state.counters["rss_MB_each"] = many.rss_mb_each;
}
BENCHMARK(BM_ManyPhonesToRootMenu)->Arg(1)->Arg(10)->Arg(50)->Iterations(1)->Unit(benchmark::kMillisecond);

// The whole PCBA test run by its auto-run entry, as the scenario of a
// complete run plays it, N at once against one.
std::string pcba_script() {
  std::ifstream in(FT_PCBA_SCENARIO);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

double pcba_runs(int n, const std::string& script) {
  std::vector<std::unique_ptr<SimProcess>> sims;
  const auto t0 = Clock::now();
  for (int i = 0; i < n; i++) sims.push_back(std::make_unique<SimProcess>(script));
  for (auto& s : sims)
    if (!s->wait_exit(300000)) return -1;
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

void BM_ManyPcbaRuns(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::string script = pcba_script();
  // One run alone, measured once in this run of the benchmarks for every N.
  static const double one = pcba_runs(1, script);
  double many = -1;
  for (auto _ : state) many = n == 1 ? one : pcba_runs(n, script);
  if (one < 0 || many < 0) {
    state.SkipWithError("a PCBA run failed or took over 300 s");
    return;
  }
  state.counters["ms"] = many;
  state.counters["one_ms"] = one;
  state.counters["x_one"] = many / one;
}
BENCHMARK(BM_ManyPcbaRuns)->Arg(1)->Arg(10)->Arg(50)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
