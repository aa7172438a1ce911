/*
 * Keeps the machine's cores busy with real compiles while a benchmark measures something else. The
 * source text is written to a fresh temporary folder, and each forked worker compiles it in a loop
 * until its deadline or a failed compile. Workers share nothing with the parent in memory: they
 * report progress through a file in that folder, which the parent reads by its size. Stopping
 * kills and reaps the workers first, then removes the folder.
 */
#include "bounded_load.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#ifndef FT_BENCH_CXX
#error "FT_BENCH_CXX must name the C++ compiler"
#endif

namespace bench {
namespace {

bool g_loaded = false;

// What a build compiles: containers, algorithms and streams instantiated for
// a few types, at -O2, which keeps a core busy for seconds and walks through
// a few hundred MB of memory as a real compile does.
constexpr const char* kSource = R"src(#include <algorithm>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>
template <typename T> struct Job {
  std::map<std::string, std::vector<T>> byname;
  std::unordered_map<int, std::string> names;
  std::string run(const std::string& in) {
    std::regex re("([a-z]+)=([0-9]+)");
    std::ostringstream out;
    for (std::sregex_iterator it(in.begin(), in.end(), re), end; it != end; ++it) {
      byname[(*it)[1]].push_back(static_cast<T>(std::stoi((*it)[2])));
      std::sort(byname[(*it)[1]].begin(), byname[(*it)[1]].end());
      out << (*it)[1] << byname.size();
    }
    return out.str();
  }
};
std::string all(const std::string& s) {
  return Job<int>().run(s) + Job<long>().run(s) + Job<double>().run(s) + Job<short>().run(s) +
         Job<float>().run(s) + Job<unsigned>().run(s);
}
)src";

}  // namespace

bool loaded_mode() { return g_loaded; }
void set_loaded_mode(bool on) { g_loaded = on; }

int pin_to_cpus(int cpus) {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  cpu_set_t pinned;
  CPU_ZERO(&pinned);
  int n = 0;
  for (int c = 0; c < CPU_SETSIZE && n < cpus; c++) {
    if (CPU_ISSET(c, &set)) {
      CPU_SET(c, &pinned);
      n++;
    }
  }
  // If the mask is refused, the old one still holds and its size is returned. With CPUs 2, 3 and 6
  // allowed and cpus = 2, the mask becomes {2, 3} and the result is 2.
  return sched_setaffinity(0, sizeof pinned, &pinned) == 0 ? n : CPU_COUNT(&set);
}

bool BoundedLoad::start(int jobs, int max_seconds, std::string* error) {
  // Ends an earlier load first, so that its workers and folder are not lost when dir_ is
  // overwritten.
  stop();
  char tmpl[] = "/tmp/ftbench-load-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) {
    *error = "no folder for the load";
    return false;
  }
  dir_ = tmpl;
  const std::string source = dir_ + "/job.cpp";
  std::ofstream(source) << kSource;
  const pid_t parent = getpid();
  for (int j = 0; j < jobs; j++) {
    pid_t pid = fork();
    if (pid < 0) {
      *error = "cannot start the load";
      stop();
      return false;
    }
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      // The death signal covers only a parent that dies after the prctl call; a changed parent pid
      // shows that it died before.
      if (getppid() != parent) _exit(0);
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(max_seconds);
      const std::string object = dir_ + "/job" + std::to_string(j) + ".o";
      const std::string done = dir_ + "/done";
      // Checked only between compiles, so one begun just before the deadline still runs to its
      // end.
      while (std::chrono::steady_clock::now() < deadline) {
        pid_t cc = fork();
        if (cc == 0) {
          prctl(PR_SET_PDEATHSIG, SIGKILL);
          int null = open("/dev/null", O_WRONLY);
          dup2(null, 1);
          dup2(null, 2);
          // execl does not search PATH, so the macro must hold a path. If it fails, status 127
          // ends the worker too.
          execl(FT_BENCH_CXX, FT_BENCH_CXX, "-std=c++20", "-O2", "-c", source.c_str(), "-o", object.c_str(),
                static_cast<char*>(nullptr));
          _exit(127);
        }
        int status = 0;
        if (cc < 0 || waitpid(cc, &status, 0) != cc || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
          _exit(1);
        // One byte per successful compile, appended so that workers add to the same file: 12
        // compiles make 12 bytes.
        std::ofstream(done, std::ios::app) << '.';
      }
      _exit(0);
    }
    workers_.push_back(pid);
  }
  return true;
}

void BoundedLoad::stop() {
  for (pid_t w : workers_) kill(w, SIGKILL);  // its compiler follows (parent-death signal)
  for (pid_t w : workers_) waitpid(w, nullptr, 0);
  workers_.clear();
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    dir_.clear();
  }
}

int BoundedLoad::compiles_done() const {
  struct stat st;
  return dir_.empty() || stat((dir_ + "/done").c_str(), &st) != 0 ? 0 : static_cast<int>(st.st_size);
}

bool BoundedLoad::start_on_own_cpus(int max_seconds, std::string* error) {
  cpu_set_t set;
  const int cpus = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 3;
  if (!start(cpus, max_seconds, error)) return false;
  // start() returns right after the forks; this gives the workers time to launch their compilers.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  return true;
}

}  // namespace bench
