#include "sim/browser_view.h"

#include <sys/random.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

// Debian's cpp-httplib is a compiled library: its header must be seen with
// the features the library was built with (pkg-config's flags).
#include <httplib.h>

#include "core/results.h"
#include "sim/app_log.h"
#include "sim/control.h"
#include "sim/framebuffer.h"
#include "sim/state_controls.h"
#include "sim/web_assets.h"
#include "tools/json_text.h"
#include "tools/result_image.h"

namespace sim {
namespace {

using tools::json_string;
using Clock = std::chrono::steady_clock;

constexpr int kMaxStreams = 8;        // event streams open at once
constexpr size_t kMaxCommand = 4096;  // bytes of a command line from the page
constexpr size_t kInitialLogLines = 2000;
constexpr auto kTick = std::chrono::milliseconds(40);  // how often a stream looks for changes
constexpr auto kStateEvery = std::chrono::seconds(1);
constexpr auto kPingEvery = std::chrono::seconds(15);

// The hardware keys of the page: script key name, label, keyboard keys
// (KeyboardEvent.key values) that press it.
struct PageKey {
  const char* name;
  const char* label;
  const char* keyboard;
};
constexpr PageKey kKeys[] = {
    {"power", "Power", "Enter"}, {"volumeup", "Volume +", "ArrowUp"}, {"volumedown", "Volume −", "ArrowDown"},
    {"back", "Back", "Escape"},  {"home", "Home", "ArrowLeft"},       {"menu", "Menu", "ArrowRight"},
    {"camera", "Camera", "c"},
};

// Equal strings, in a time that does not depend on where they differ.
bool same_secret(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); i++) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

bool random_token(std::string* out) {
  unsigned char bytes[16];
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  static const char hex[] = "0123456789abcdef";
  out->clear();
  for (unsigned char b : bytes) {
    *out += hex[b >> 4];
    *out += hex[b & 15];
  }
  return true;
}

bool whole_number(const std::string& s, long lo, long hi, long* out) {
  return Script::parse_int(s, out) && *out >= lo && *out <= hi;
}

// Both result files as the result-file reader decodes them.
std::string results_json(Phone& phone) {
  std::string out = "{";
  const struct {
    const char* key;
    const char* path;
  } files[] = {{"pcba", kPcbaResultFile}, {"phone", kPhoneResultFile}};
  for (size_t f = 0; f < 2; f++) {
    tools::Image im = tools::read_image(phone.tree_path(files[f].path));
    out += std::string(f ? "," : "") + json_string(files[f].key) + ":{\"path\":" + json_string(files[f].path);
    if (!im.error.empty()) {
      out += ",\"error\":" + json_string(im.error) + "}";
      continue;
    }
    out += ",\"error\":null,\"kind\":" + json_string(tools::kind_label(im)) +
           ",\"problem\":" + json_string(tools::size_problem(im)) +
           ",\"overall\":" + std::to_string(im.overall) +
           ",\"overall_word\":" + json_string(tools::overall_word(im.overall)) +
           ",\"next_overall\":" + std::to_string(im.next_overall) +
           ",\"next_overall_word\":" + json_string(tools::overall_word(im.next_overall)) + ",\"rows\":[";
    bool first = true;
    for (int i = 0; i < kOverallSlot; i++) {
      if (!tools::shown(im, i)) continue;
      const ResultSlot& s = im.data.slot[i];
      std::string t = tools::title(i);
      out += std::string(first ? "" : ",") + "{\"id\":" + std::to_string(i) +
             ",\"title\":" + json_string(t.empty() ? "-" : t) + ",\"flag\":" + std::to_string(s.counted) +
             ",\"counts\":" + (slot_counted(s) ? "true" : "false") +
             ",\"result\":" + json_string(tools::result_text(s)) +
             ",\"note\":" + json_string(tools::slot_notes(im, i)) + "}";
      first = false;
    }
    out += "]}";
  }
  return out + "}";
}

// What tells that a result file changed: inode, size and modification time.
std::string file_stamp(Phone& phone, const char* phone_path) {
  struct stat st;
  if (stat(phone.tree_path(phone_path).c_str(), &st) != 0) return "-";
  return std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" +
         std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
}

std::string sse(const char* event, const std::string& data) {
  return std::string("event: ") + event + "\ndata: " + data + "\n\n";
}

void reply(httplib::Response& res, int status, const std::string& message) {
  res.status = status;
  res.set_content("{\"answer\":" + json_string(message) + "}", "application/json");
}

}  // namespace

struct BrowserView::Impl {
  explicit Impl(Script& s) : script(s), phone(s.phone()), chosen(state_controls().size(), 0) {}

  Script& script;
  Phone& phone;
  httplib::Server server;
  std::thread thread;
  std::string token, host;
  int port = 0;
  std::atomic<bool> stopping{false};
  std::atomic<int> streams{0};
  std::mutex chosen_mutex;
  std::vector<int> chosen;  // the choice last set from the page, per control

  bool authorised(const httplib::Request& req, httplib::Response& res) {
    if (same_secret(req.get_header_value("X-Token"), token)) return true;
    reply(res, 403, "this request needs the token of the address factorytest-sim printed");
    return false;
  }

  // Runs a command line as the control socket does; a command that did not
  // hold answers 409 with its error.
  void run(const std::string& line, httplib::Response& res) {
    std::string answer = answer_command(script, line);
    reply(res, answer == "ok" ? 200 : 409, answer);
  }

  std::string info_json() {
    const Framebuffer& fb = phone.framebuffer();
    std::string out = "{\"width\":" + std::to_string(fb.width()) +
                      ",\"height\":" + std::to_string(fb.height()) + ",\"keys\":[";
    for (size_t i = 0; i < sizeof kKeys / sizeof kKeys[0]; i++) {
      out += std::string(i ? "," : "") + "{\"name\":" + json_string(kKeys[i].name) +
             ",\"label\":" + json_string(kKeys[i].label) + ",\"keyboard\":" + json_string(kKeys[i].keyboard) +
             "}";
    }
    return out + "]}";
  }

  // The controls with their current choices; false when a command holds the
  // phone and wait is false.
  bool state_json(std::string* out, bool wait) {
    const auto& controls = state_controls();
    std::vector<int> current(controls.size(), -1);
    auto read = [&] {
      for (size_t i = 0; i < controls.size(); i++) {
        if (controls[i].current) current[i] = controls[i].current(phone);
      }
    };
    if (wait) {
      script.run_exclusive(read);
    } else if (!script.try_run_exclusive(read)) {
      return false;
    }
    std::lock_guard<std::mutex> lock(chosen_mutex);
    *out = "[";
    for (size_t i = 0; i < controls.size(); i++) {
      const StateControl& c = controls[i];
      int cur = current[i] >= 0 ? current[i] : chosen[i];
      *out += std::string(i ? "," : "") + "{\"id\":" + json_string(c.id) +
              ",\"group\":" + json_string(c.group) + ",\"label\":" + json_string(c.label) +
              ",\"current\":" + std::to_string(cur) + ",\"choices\":[";
      for (size_t k = 0; k < c.choices.size(); k++) {
        *out += std::string(k ? "," : "") + json_string(c.choices[k].label);
      }
      *out += "]}";
    }
    *out += "]";
    return true;
  }

  void set_state(const httplib::Request& req, httplib::Response& res) {
    const auto& controls = state_controls();
    std::string id = req.get_param_value("id");
    size_t i = 0;
    while (i < controls.size() && controls[i].id != id) i++;
    long choice;
    if (i == controls.size() || !whole_number(req.get_param_value("choice"), 0,
                                              static_cast<long>(controls[i].choices.size()) - 1, &choice)) {
      reply(res, 400, "no such control or choice");
      return;
    }
    const std::string& lines = controls[i].choices[static_cast<size_t>(choice)].commands;
    size_t start = 0;
    while (start <= lines.size()) {
      size_t end = lines.find('\n', start);
      if (end == std::string::npos) end = lines.size();
      std::string answer = answer_command(script, lines.substr(start, end - start));
      if (answer != "ok") {
        reply(res, 409, answer);
        return;
      }
      start = end + 1;
    }
    {
      std::lock_guard<std::mutex> lock(chosen_mutex);
      chosen[i] = static_cast<int>(choice);
    }
    reply(res, 200, "ok");
  }

  void touch(const httplib::Request& req, httplib::Response& res) {
    std::string type = req.get_param_value("type");
    long finger = 0;
    if (req.has_param("finger") && !whole_number(req.get_param_value("finger"), 0, 1, &finger)) {
      reply(res, 400, "finger is 0 or 1");
      return;
    }
    const Framebuffer& fb = phone.framebuffer();
    long x = 0, y = 0;
    if (type == "down" || type == "move") {
      if (!whole_number(req.get_param_value("x"), 0, fb.width() - 1, &x) ||
          !whole_number(req.get_param_value("y"), 0, fb.height() - 1, &y)) {
        reply(res, 400, "x and y are pixels of the screen");
        return;
      }
    } else if (type != "up") {
      reply(res, 400, "type is down, move or up");
      return;
    }
    // Finger 0 is the one of tap and touch-*; the panel's further fingers
    // have a command of their own.
    std::string line = finger == 0 ? "touch-" + type : "finger " + std::to_string(finger) + " " + type;
    if (type != "up") line += " " + std::to_string(x) + " " + std::to_string(y);
    run(line, res);
  }

  void key(const httplib::Request& req, httplib::Response& res) {
    std::string name = req.get_param_value("name");
    for (const PageKey& k : kKeys) {
      if (name == k.name) {
        run(std::string("key ") + k.name, res);
        return;
      }
    }
    reply(res, 400, "no such key");
  }

  void command(const httplib::Request& req, httplib::Response& res) {
    const std::string& line = req.body;
    if (line.size() > kMaxCommand || line.find_first_of("\r\n") != std::string::npos) {
      reply(res, 400, "one command line of at most 4096 bytes");
      return;
    }
    std::string answer = answer_command(script, line);
    reply(res, 200, answer);
  }

  // One event stream: the screen as it pans, new log lines, the result files
  // when they change and the hardware state. Each call of the provider waits
  // for the next change, sends it and returns.
  struct Stream {
    bool started = false;
    uint32_t pans = 0;
    size_t log_next = 0;
    std::string stamps, state;
    Clock::time_point state_at{}, ping_at{};
  };

  bool stream_step(Stream& st, httplib::DataSink& sink) {
    std::string out;
    auto deadline = Clock::now() + std::chrono::milliseconds(400);
    while (out.empty()) {
      if (stopping.load()) return false;
      Clock::time_point now = Clock::now();
      uint32_t pans = phone.framebuffer().pan_count();
      if (!st.started || pans != st.pans) out += sse("screen", "{\"pan\":" + std::to_string(pans) + "}");
      st.pans = pans;
      if (!st.started) {
        size_t n = phone.log().size();
        st.log_next = n > kInitialLogLines ? n - kInitialLogLines : 0;
      }
      std::vector<LogLine> lines = phone.log().since(st.log_next);
      if (!lines.empty()) {
        std::string data = "{\"first\":" + std::to_string(st.log_next) + ",\"lines\":[";
        for (size_t i = 0; i < lines.size(); i++) data += (i ? "," : "") + json_string(threadtime(lines[i]));
        out += sse("log", data + "]}");
        st.log_next += lines.size();
      }
      std::string stamps = file_stamp(phone, kPcbaResultFile) + " " + file_stamp(phone, kPhoneResultFile);
      if (!st.started || stamps != st.stamps) out += sse("results", results_json(phone));
      st.stamps = stamps;
      if (!st.started || now - st.state_at >= kStateEvery) {
        std::string state;
        if (state_json(&state, false)) {
          st.state_at = now;
          if (!st.started || state != st.state) out += sse("state", state);
          st.state = state;
        }
      }
      st.started = true;
      if (out.empty() && now - st.ping_at >= kPingEvery) out = ": still here\n\n";
      if (out.empty()) {
        if (now >= deadline) return true;  // let the server look at its own state
        std::this_thread::sleep_for(kTick);
      }
    }
    st.ping_at = Clock::now();
    return sink.write(out.data(), out.size());
  }

  void events(const httplib::Request&, httplib::Response& res) {
    if (streams.fetch_add(1) >= kMaxStreams) {
      streams.fetch_sub(1);
      reply(res, 503, "too many event streams open");
      return;
    }
    auto st = std::make_shared<Stream>();
    res.set_header("Cache-Control", "no-store");
    res.set_chunked_content_provider(
        "text/event-stream", [this, st](size_t, httplib::DataSink& sink) { return stream_step(*st, sink); },
        [this](bool) { streams.fetch_sub(1); });
  }

  void routes() {
    server.set_default_headers({
        {"X-Content-Type-Options", "nosniff"},
        // Nothing but the page's own files and requests, and no framing by others.
        {"Content-Security-Policy",
         "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src 'self'; "
         "frame-ancestors 'none'; base-uri 'none'; form-action 'none'"},
        {"Referrer-Policy", "no-referrer"},
    });
    auto page = [](const httplib::Request& req, httplib::Response& res) {
      const WebAsset* a = find_web_asset(req.path);
      if (a == nullptr) {
        reply(res, 404, "not found");
        return;
      }
      res.set_header("Cache-Control", "no-store");
      res.set_content(a->body.data(), a->body.size(), a->content_type);
    };
    server.Get("/", page);
    server.Get("/index.html", page);
    server.Get("/view.css", page);
    server.Get("/view.js", page);
    server.Get("/api/info", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(info_json(), "application/json");
    });
    server.Get("/api/screen.png", [this](const httplib::Request&, httplib::Response& res) {
      std::string png, error;
      uint32_t pans = phone.framebuffer().pan_count();
      if (!phone.framebuffer().encode_png(&png, &error)) {
        reply(res, 500, error);
        return;
      }
      res.set_header("Cache-Control", "no-store");
      res.set_header("X-Pan-Count", std::to_string(pans));
      res.set_content(png, "image/png");
    });
    server.Get("/api/results", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(results_json(phone), "application/json");
    });
    server.Get("/api/state", [this](const httplib::Request&, httplib::Response& res) {
      std::string out;
      state_json(&out, true);
      res.set_content(out, "application/json");
    });
    server.Get("/api/events",
               [this](const httplib::Request& req, httplib::Response& res) { events(req, res); });
    server.Post("/api/touch", [this](const httplib::Request& req, httplib::Response& res) {
      if (authorised(req, res)) touch(req, res);
    });
    server.Post("/api/key", [this](const httplib::Request& req, httplib::Response& res) {
      if (authorised(req, res)) key(req, res);
    });
    server.Post("/api/state", [this](const httplib::Request& req, httplib::Response& res) {
      if (authorised(req, res)) set_state(req, res);
    });
    server.Post("/api/command", [this](const httplib::Request& req, httplib::Response& res) {
      if (authorised(req, res)) command(req, res);
    });
    // Whatever else is asked (another path, another method, a malformed
    // request) gets its 4xx answer from the server with a short text.
    server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
      if (res.body.empty()) reply(res, res.status, "bad request (status " + std::to_string(res.status) + ")");
    });
    server.set_payload_max_length(64 * 1024);
    server.set_keep_alive_timeout(2);
    server.set_read_timeout(5);
    server.set_write_timeout(5);
    // Event streams hold a thread each: room for them and for the requests.
    server.new_task_queue = [] { return new httplib::ThreadPool(kMaxStreams + 8); };
  }
};

BrowserView::BrowserView(Script& script) : impl_(std::make_unique<Impl>(script)) {}

BrowserView::~BrowserView() { stop(); }

bool BrowserView::start(const std::string& host, int port, std::string* error) {
  Impl& m = *impl_;
  if (!random_token(&m.token)) {
    *error = "no random bytes for the token";
    return false;
  }
  m.routes();
  m.host = host;
  if (port == 0) {
    m.port = m.server.bind_to_any_port(host);
  } else {
    m.port = m.server.bind_to_port(host, port) ? port : -1;
  }
  if (m.port <= 0) {
    *error = "cannot listen on " + host + ":" + std::to_string(port) + ": " + strerror(errno);
    return false;
  }
  m.thread = std::thread([&m] { m.server.listen_after_bind(); });
  // Running before start returns, so that a stop right after it finds the server to stop.
  for (int i = 0; i < 500 && !m.server.is_running(); i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return true;
}

std::string BrowserView::url() const {
  const Impl& m = *impl_;
  std::string h = m.host.find(':') != std::string::npos ? "[" + m.host + "]" : m.host;
  if (h == "0.0.0.0") h = "127.0.0.1";
  return "http://" + h + ":" + std::to_string(m.port) + "/?token=" + m.token;
}

void BrowserView::stop() {
  Impl& m = *impl_;
  if (!m.thread.joinable()) return;
  m.stopping = true;
  m.server.stop();
  m.thread.join();
}

}  // namespace sim

// The entry points the phone looks up once it has loaded this module (see
// sim/serve_module.h).
extern "C" {

void* ft_serve_start(sim::Script* script, const char* host, int port, std::string* url, std::string* error) {
  auto* view = new sim::BrowserView(*script);
  if (!view->start(host, port, error)) {
    delete view;
    return nullptr;
  }
  *url = view->url();
  return view;
}

void ft_serve_stop(void* view) { delete static_cast<sim::BrowserView*>(view); }

}  // extern "C"
