#include "sim/browser_view.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "sim/phone.h"
#include "sim/script.h"

namespace {

TEST(ServeAddress, Forms) {
  struct Case {
    const char* text;
    bool ok;
    const char* host;
    int port;
  } cases[] = {
      {"8080", true, "127.0.0.1", 8080},
      {"0", true, "127.0.0.1", 0},
      {"0.0.0.0:80", true, "0.0.0.0", 80},
      {"[::1]:9000", true, "::1", 9000},
      {"localhost:1", true, "localhost", 1},
      {"", false, "", 0},
      {":8080", false, "", 0},
      {"8080:", false, "", 0},
      {"65536", false, "", 0},
      {"-1", false, "", 0},
      {"0x50", false, "", 0},
      {"80 ", false, "", 0},
      {"host:port", false, "", 0},
  };
  for (const Case& c : cases) {
    std::string host = "unchanged";
    int port = -7;
    EXPECT_EQ(sim::parse_serve_address(c.text, &host, &port), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(host, c.host) << c.text;
      EXPECT_EQ(port, c.port) << c.text;
    } else {
      EXPECT_EQ(host, "unchanged") << c.text;
    }
  }
}

class BrowserViewTest : public ::testing::Test {
 protected:
  BrowserViewTest() : phone_(sim::Options{}), script_(phone_, ""), view_(script_) {
    std::string error;
    EXPECT_TRUE(view_.start("127.0.0.1", 0, &error)) << error;
    std::string url = view_.url();
    size_t colon = url.rfind(':'), slash = url.find('/', colon);
    port_ = std::stoi(url.substr(colon + 1, slash - colon - 1));
    token_ = url.substr(url.find("token=") + 6);
  }

  // A connection to the view, from the loopback address from (127.0.0.x) and
  // to the loopback address to.
  int connect_raw(const char* from = nullptr, const char* to = "127.0.0.1") {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    if (from != nullptr) {
      inet_pton(AF_INET, from, &a.sin_addr);
      if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
      }
    }
    a.sin_port = htons(static_cast<uint16_t>(port_));
    inet_pton(AF_INET, to, &a.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(fd);
      return -1;
    }
    struct timeval tv = {30, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
  }

  sim::Phone phone_;
  sim::Script script_;
  sim::BrowserView view_;
  int port_ = 0;
  std::string token_;
};

// Only a request with the token runs a command; one without changes nothing.
TEST_F(BrowserViewTest, CommandsNeedTheToken) {
  httplib::Client cli("127.0.0.1", port_);
  struct Case {
    httplib::Headers headers;
    int status;
  } cases[] = {
      {{}, 403},
      {{{"X-Token", ""}}, 403},
      {{{"X-Token", token_.substr(1)}}, 403},
      {{{"X-Token", token_ + "0"}}, 403},
      {{{"X-Token", std::string(token_.size(), 'a')}}, 403},
      {{{"x-token", token_}}, 200},  // header names are not case-sensitive
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string value = "v" + std::to_string(n++);
    auto r = cli.Post("/api/command", c.headers, "property test.browser " + value, "text/plain");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status) << r->body;
    EXPECT_EQ(phone_.property("test.browser"), c.status == 200 ? value : "") << r->body;
  }
}

// Stopping the server ends the event streams that are open and closes the
// port; the streams' clients see the end.
TEST_F(BrowserViewTest, StopEndsOpenStreams) {
  std::vector<int> fds;
  for (int i = 0; i < 2; i++) {
    int fd = connect_raw();
    ASSERT_GE(fd, 0);
    std::string req = "GET /api/events?token=" + token_ + " HTTP/1.1\r\nHost: x\r\n\r\n";
    ASSERT_EQ(write(fd, req.data(), req.size()), static_cast<ssize_t>(req.size()));
    std::string got;
    char buf[4096];
    while (got.find("event: state") == std::string::npos || got.find("event: frame") == std::string::npos) {
      ssize_t n = read(fd, buf, sizeof buf);
      ASSERT_GT(n, 0) << got;
      got.append(buf, static_cast<size_t>(n));
    }
    EXPECT_NE(got.find("event: frame"), std::string::npos);
    EXPECT_NE(got.find("event: results"), std::string::npos);
    fds.push_back(fd);
  }
  int idle = connect_raw();  // a connection that never sends a request
  ASSERT_GE(idle, 0);
  view_.stop();
  for (int fd : fds) {
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) {
    }
    EXPECT_EQ(n, 0) << "the stream did not end";
    close(fd);
  }
  close(idle);
  EXPECT_EQ(connect_raw(), -1) << "the port is still open";
}

}  // namespace

namespace {

// One request on a connection of its own: the status and the body.
std::pair<int, std::string> ask(int fd, const std::string& request) {
  if (fd < 0 || write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size()))
    return {0, ""};
  std::string got;
  char buf[65536];
  for (;;) {
    size_t head = got.find("\r\n\r\n");
    if (head != std::string::npos) {
      size_t cl = got.find("Content-Length: ");
      if (cl != std::string::npos && cl < head) {
        size_t length = std::stoul(got.substr(cl + 16));
        if (got.size() >= head + 4 + length) break;
      }
    }
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  if (got.rfind("HTTP/1.1 ", 0) != 0) return {0, got};
  size_t head = got.find("\r\n\r\n");
  return {std::stoi(got.substr(9, 3)), head == std::string::npos ? "" : got.substr(head + 4)};
}

std::string post(const std::string& path, const std::string& token, const std::string& body) {
  return "POST " + path + " HTTP/1.1\r\nHost: x\r\nX-Token: " + token +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

}  // namespace

// A line typed into the page reaches neither the host's files nor code the
// program loads; the same lines from a script still do what they say.
TEST_F(BrowserViewTest, ThePageReachesNoHostFileAndNoCode) {
  char dir[] = "/tmp/ftsim-page-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  char* before = getcwd(nullptr, 0);
  ASSERT_EQ(chdir(dir), 0);
  const std::string host_file = std::string(dir) + "/existing.txt";
  FILE* f = fopen(host_file.c_str(), "w");
  fputs("keep me", f);
  fclose(f);
  ASSERT_EQ(symlink(dir, phone_.tree_path("/data/out").c_str()), 0);  // a link in the tree that leads out
  struct Case {
    std::string line;
    bool ok;
  } cases[] = {
      {"screenshot " + host_file, false},
      {"screenshot ../existing.txt", false},
      {"screenshot sub/shot.png", false},
      {"screenshot .hidden.png", false},
      {"screenshot shot.png", true},  // into ./screenshots
      {"write /system/lib/hw/gps.default.so \"ELF\"", false},
      {"write //system/lib/hw/x.so text", false},
      {"write /system/lib/libc.so text", false},
      {"write /vendor/lib/x.so text", false},
      {"write /.sim/env \"A=1\"", false},
      {"write /data/out/existing.txt overwritten", false},
      {"write /data/page.txt \"\x7f"
       "ELF\"",
       false},
      {"write /data/page.txt \"a\\0b\"", false},
      {"write /data/page.txt \"\xff\xfe\"", false},
      {"write /data/page.txt \"\xc3\x28\"", false},  // not UTF-8
      {"write /data/page.txt \"caf\xc3\xa9 \xe5\xb1\x8f\xe5\xb9\x95\\n\\tok\"", true},
      {"write /productinfo/page.conf \"a=1\\n\"", true},
  };
  for (const Case& c : cases) {
    auto [status, body] = ask(connect_raw(), post("/api/command", token_, c.line));
    EXPECT_EQ(status, 200) << c.line;
    EXPECT_EQ(body == "{\"answer\":\"ok\"}", c.ok) << c.line << ": " << body;
  }
  std::string content;
  std::FILE* in = fopen(host_file.c_str(), "r");
  char buf[64] = {};
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(fread(buf, 1, sizeof buf - 1, in), 7u);
  fclose(in);
  EXPECT_STREQ(buf, "keep me");
  EXPECT_EQ(access("screenshots/shot.png", F_OK), 0);
  struct stat st;
  EXPECT_NE(stat(phone_.tree_path("/system/lib/hw/gps.default.so").c_str(), &st) == 0 && st.st_size == 3,
            true);
  EXPECT_TRUE(phone_.read_file("/data/page.txt", &content));
  EXPECT_EQ(content, "caf\xc3\xa9 \xe5\xb1\x8f\xe5\xb9\x95\n\tok");

  // A script may still do all of it.
  std::string error;
  EXPECT_TRUE(script_.run_line("write /system/lib/hw/test.so \"\\0\\1\"", &error)) << error;
  EXPECT_TRUE(script_.run_line("screenshot " + std::string(dir) + "/script.png", &error)) << error;
  EXPECT_EQ(access((std::string(dir) + "/script.png").c_str(), F_OK), 0);

  ASSERT_EQ(chdir(before), 0);
  free(before);
  std::string rm = std::string("rm -rf ") + dir;
  EXPECT_EQ(system(rm.c_str()), 0);
}

// Requests without the token are refused before they reach the phone: one
// that would wait for the phone's command lock is answered at once.
TEST_F(BrowserViewTest, WithoutTheTokenNothingWaits) {
  std::thread slow([this] {
    std::string error;
    script_.run_line("sleep 3000", &error);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto start = std::chrono::steady_clock::now();
  for (const char* path : {"/api/command", "/api/key?name=back", "/api/state?id=charger&choice=1"}) {
    EXPECT_EQ(ask(connect_raw(), post(path, "wrong", "key back")).first, 403) << path;
  }
  for (const char* path : {"/api/info", "/api/state", "/api/results", "/api/screen.png", "/api/events"}) {
    EXPECT_EQ(ask(connect_raw(), std::string("GET ") + path + " HTTP/1.1\r\nHost: x\r\n\r\n").first, 403)
        << path;
  }
  // The state reads wait for no command either.
  auto [status, body] = ask(connect_raw(), "GET /api/state?token=" + token_ + " HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(status, 200);
  EXPECT_NE(body.find("\"charger\""), std::string::npos);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  slow.join();
}

// 200 clients that connect and say nothing, or send their request a byte at a
// time, or hold requests without the token, do not keep a token holder
// waiting: each of its requests is answered within a second on a machine of
// its own. The bound checked is two: starved, a request waits for the slow
// clients' 3 s deadline at least, and a build machine running the sanitizer
// builds twice as many tests as it has cores can take a second by itself.
TEST_F(BrowserViewTest, SlowAndIdleClientsStarveNoOne) {
  std::vector<int> fds;
  for (int i = 0; i < 200; i++) {
    // From 40 loopback addresses, five each: under the cap of one address,
    // so that every one of them is taken in.
    std::string from = "127.0.0." + std::to_string(2 + i / 5);
    int fd = connect_raw(from.c_str());
    ASSERT_GE(fd, 0) << from;
    if (i % 2 == 0) {
      const char* start = i % 4 == 0 ? "G" : "POST /api/command HTTP/1.1\r\nContent-Length: 1000\r\n\r\nkey";
      ASSERT_GT(write(fd, start, strlen(start)), 0);
    }
    fds.push_back(fd);
  }
  const auto connected = std::chrono::steady_clock::now();
  // More from one address than the cap: refused at once, the others unharmed.
  std::vector<int> flood;
  for (int i = 0; i < 40; i++) flood.push_back(connect_raw("127.0.0.99"));
  std::atomic<bool> done{false};
  std::thread trickle([&] {  // one more byte now and then from half of them
    while (!done) {
      for (size_t i = 0; i < fds.size(); i += 2) (void)!send(fds[i], "E", 1, MSG_NOSIGNAL);
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  });
  for (int round = 0; round < 5; round++) {
    for (const std::string& req :
         {std::string("GET /api/info?token=" + token_ + " HTTP/1.1\r\nHost: x\r\n\r\n"),
          post("/api/command", token_, "property test.slow " + std::to_string(round))}) {
      auto start = std::chrono::steady_clock::now();
      auto [status, body] = ask(connect_raw(), req);
      auto took = std::chrono::steady_clock::now() - start;
      EXPECT_EQ(status, 200) << body;
      EXPECT_LT(took, std::chrono::seconds(2)) << req;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
  }
  EXPECT_EQ(phone_.property("test.slow"), "4");
  done = true;
  trickle.join();
  // The silent and the slow are closed at their deadline (3 s).
  std::this_thread::sleep_until(connected + std::chrono::milliseconds(3600));
  int closed = 0;
  for (int fd : fds) {
    struct timeval tv = {0, 100000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buf[512];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) {
    }
    if (n == 0) closed++;
    close(fd);
  }
  EXPECT_EQ(closed, 200);
  for (int fd : flood) {
    if (fd >= 0) close(fd);
  }
}

// Without an address the view listens on 127.0.0.1 only: another loopback
// address (as any other interface) finds no server.
TEST_F(BrowserViewTest, ListensOnLoopbackUnlessTold) {
  std::string host;
  int port = -1;
  ASSERT_TRUE(sim::parse_serve_address("0", &host, &port));
  sim::BrowserView view(script_);
  std::string error;
  ASSERT_TRUE(view.start(host, port, &error)) << error;
  std::string url = view.url();
  EXPECT_EQ(url.rfind("http://127.0.0.1:", 0), 0u) << url;
  int saved = port_;
  port_ = std::stoi(url.substr(17, url.find('/', 17) - 17));
  int fd = connect_raw();
  EXPECT_GE(fd, 0);
  if (fd >= 0) close(fd);
  EXPECT_EQ(connect_raw(nullptr, "127.0.0.2"), -1);
  port_ = saved;
}

// The log search runs over the whole log: text without regard to case, or an
// extended regular expression; a malformed one is a 400 with its reason.
TEST_F(BrowserViewTest, LogSearch) {
  for (int i = 0; i < 7000; i++) {
    sim::LogLine l{3, "FACTORY",
                   i % 1000 == 0 ? "Charger Test step " + std::to_string(i) : "line " + std::to_string(i)};
    phone_.log().add(l);
  }
  struct Case {
    std::string query;
    int status;
    std::string has;
  } cases[] = {
      {"q=charger+test", 200, "\"total\":7000,\"matches\":7,"},
      {"q=CHARGER", 200, "Charger Test step 6000"},
      {"q=step+%5B16%5D000&regex=1", 200, "\"matches\":2,"},
      {"q=line+69%7B3%7D&regex=1", 200, "\"matches\":1,"},
      {"q=%28unclosed&regex=1", 400, "not a regular expression"},
      {"q=", 400, "1 to 200"},
  };
  for (const Case& c : cases) {
    auto [status, body] =
        ask(connect_raw(), "GET /api/log?" + c.query + "&token=" + token_ + " HTTP/1.1\r\n\r\n");
    EXPECT_EQ(status, c.status) << c.query << ": " << body.substr(0, 200);
    EXPECT_NE(body.find(c.has), std::string::npos) << c.query << ": " << body.substr(0, 200);
  }
  // Of many matches, the last 5000.
  auto [status, body] = ask(connect_raw(), "GET /api/log?q=line&token=" + token_ + " HTTP/1.1\r\n\r\n");
  EXPECT_EQ(status, 200);
  EXPECT_NE(body.find("\"matches\":6993,"), std::string::npos) << body.substr(0, 100);
  EXPECT_EQ(body.find("\"line 1992\""), std::string::npos);
  EXPECT_NE(body.find("line 6999"), std::string::npos);
}

// The panel-key overlay's rectangles: the program's pass, fail and next-page
// squares at the bottom of a 720 x 1280 screen and its menu rows, and the keys
// of the panel's own virtual-key file.
TEST_F(BrowserViewTest, PanelKeys) {
  auto [status, body] = ask(connect_raw(), "GET /api/panel-keys?token=" + token_ + " HTTP/1.1\r\n\r\n");
  EXPECT_EQ(status, 200);
  for (const char* key :
       {"{\"code\":105,\"x\":0,\"y\":1120,\"w\":160,\"h\":160,\"from\":\"program\"}",
        "{\"code\":106,\"x\":560,\"y\":1120,\"w\":160,\"h\":160,\"from\":\"program\"}",
        "{\"code\":1,\"x\":0,\"y\":80,\"w\":720,\"h\":80,\"from\":\"program\"}", "\"from\":\"panel\""}) {
    EXPECT_NE(body.find(key), std::string::npos) << key << " in " << body;
  }
}

// The outputs the stream reports follow the program's attributes and its
// audio lines: the backlight level, the vibrator, and the loop's devices.
TEST_F(BrowserViewTest, OutputsFollowTheProgram) {
  int fd = connect_raw();
  ASSERT_GE(fd, 0);
  std::string req = "GET /api/events?token=" + token_ + " HTTP/1.1\r\nHost: x\r\n\r\n";
  ASSERT_EQ(write(fd, req.data(), req.size()), static_cast<ssize_t>(req.size()));
  std::string got;  // what came and was not yet matched
  auto wait_for = [fd, &got](const std::string& text) {
    char buf[65536];
    size_t at;
    while ((at = got.find(text)) == std::string::npos) {
      ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) return false;
      got.append(buf, static_cast<size_t>(n));
    }
    got.erase(0, at + text.size());
    return true;
  };
  EXPECT_TRUE(wait_for("\"backlight\":255,\"backlight_max\":255,"));
  EXPECT_TRUE(wait_for("\"phone\":\"not started\",\"audio\":\"off\""));
  phone_.write_file("/sys/class/backlight/zelv_backlight/brightness", "31\n");
  phone_.write_file("/sys/class/timed_output/vibrator/enable", "2500\n");
  phone_.log().add({3, "FACTORY", "at_cmd_audio_loop: mmitest en:1,mode:2,vol:8,type:2,format:3,delay:0"});
  phone_.log().add({3, "FACTORY", "at_cmd_change_outindevice: mmitest:outdevice:4,indevice:4"});
  EXPECT_TRUE(wait_for("\"backlight\":31,"));
  EXPECT_TRUE(wait_for("\"vibrator\":2500,"));
  EXPECT_TRUE(wait_for("\"audio\":\"loop headset \xe2\x86\x90 headset mic\""));
  phone_.log().add({3, "FACTORY", "at_cmd_audio_loop: mmitest en:0,mode:2,vol:8,type:2,format:3,delay:0"});
  EXPECT_TRUE(wait_for("\"audio\":\"off\""));
  close(fd);
}

// Log lines, tags and command names that are not UTF-8 still come as valid
// JSON (the parser here refuses ill-formed UTF-8), their bytes as U+FFFD and
// the rest as it was: in the log search, the event stream and an answer.
TEST_F(BrowserViewTest, BytesThatAreNotUtf8AnswerValidJson) {
  struct Case {
    std::string text, shown;
  } cases[] = {
      {"utf8-a \xff\xfe x", "utf8-a \uFFFD\uFFFD x"},
      {"utf8-b \xc3( x", "utf8-b \uFFFD( x"},
      {"utf8-c \xc0\xaf \xed\xa0\x80 x", "utf8-c \uFFFD\uFFFD \uFFFD\uFFFD\uFFFD x"},
      {"utf8-d \xe2\x86\x90 \xef\xbf\xbd \x01\x7f\"\\", "utf8-d \u2190 \uFFFD \x01\x7f\"\\"},
      {"utf8-e cut \xe2\x86", "utf8-e cut \uFFFD"},
  };
  for (const Case& c : cases) phone_.log().add({3, "T\xffG", c.text});
  auto check_lines = [&cases](const nlohmann::json& lines) {
    ASSERT_EQ(lines.size(), std::size(cases)) << lines.dump();
    for (size_t i = 0; i < std::size(cases); i++) {
      std::string l = lines[i].get<std::string>();
      EXPECT_NE(l.find("T\uFFFDG"), std::string::npos) << l;
      EXPECT_TRUE(l.size() >= cases[i].shown.size() && l.ends_with(cases[i].shown)) << l;
    }
  };
  auto [status, body] = ask(connect_raw(), "GET /api/log?q=utf8-&token=" + token_ + " HTTP/1.1\r\n\r\n");
  ASSERT_EQ(status, 200) << body;
  nlohmann::json found = nlohmann::json::parse(body);
  EXPECT_EQ(found["matches"], std::size(cases));
  check_lines(found["lines"]);

  int fd = connect_raw();
  ASSERT_GE(fd, 0);
  std::string req = "GET /api/events?token=" + token_ + " HTTP/1.1\r\nHost: x\r\n\r\n";
  ASSERT_EQ(write(fd, req.data(), req.size()), static_cast<ssize_t>(req.size()));
  std::string got;
  char buf[65536];
  size_t at, end;
  while ((at = got.find("event: log\ndata: ")) == std::string::npos ||
         (end = got.find("\n\n", at)) == std::string::npos) {
    ssize_t n = read(fd, buf, sizeof buf);
    ASSERT_GT(n, 0) << "no log event in " << got.substr(0, 300);
    got.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  check_lines(nlohmann::json::parse(got.substr(at + 17, end - at - 17))["lines"]);

  std::tie(status, body) = ask(connect_raw(), post("/api/command", token_, "\xff\xfe-command"));
  EXPECT_EQ(status, 200);
  EXPECT_EQ(nlohmann::json::parse(body)["answer"],
            "error: unknown command \"\uFFFD\uFFFD-command\" (help lists them)");
}

// A request is judged by its bytes, not by how they were cut into reads: a
// head of just the largest size is taken also when its blank line comes in
// two reads; a request line without a method is refused.
TEST_F(BrowserViewTest, RequestsAreJudgedWhateverTheReads) {
  auto head = [](size_t size) {
    std::string h = "GET / HTTP/1.1\r\nHost: x\r\nX-Pad: ";
    return h + std::string(size - h.size(), 'a');
  };
  struct Case {
    std::string first, rest;  // two reads, the second a moment after the first
    int status;
  } cases[] = {
      {head(16 * 1024) + "\r\n\r", "\n", 200},
      {head(16 * 1024) + "\r\n", "\r\n", 200},
      {head(16 * 1024), "\r\n\r\n", 200},
      {head(16 * 1024 + 1) + "\r\n\r", "\n", 431},
      {head(16 * 1024 - 2) + "\r\n\r\n", "", 200},
      {" / HTTP/1.1\r\nHost: x\r\n\r\n", "", 400},
      {" /api/info?token=", "t HTTP/1.1\r\n\r\n", 400},
  };
  for (const Case& c : cases) {
    int fd = connect_raw();
    ASSERT_GE(fd, 0);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ASSERT_EQ(write(fd, c.first.data(), c.first.size()), static_cast<ssize_t>(c.first.size()));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(ask(fd, c.rest).first, c.status) << c.first.size() << " " << c.first.substr(0, 20);
  }
}

// A client that sends many requests at once on one connection, answered at
// once, gets every answer: the server neither falls over nor stops.
TEST_F(BrowserViewTest, ManyPipelinedRequests) {
  int fd = connect_raw();
  ASSERT_GE(fd, 0);
  const int kCount = 4000;  // about the most one connection may hold unread
  std::string all;
  for (int i = 0; i < kCount; i++) all += "GET /x HTTP/1.1\r\n\r\n";
  int answers = 0;
  std::thread reader([&] {
    std::string got;
    char buf[65536];
    size_t at = 0;
    while (answers < kCount) {
      ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
      for (size_t found; (found = got.find("HTTP/1.1 404 ", at)) != std::string::npos; at = found + 1)
        answers++;
      at = std::max(at, got.size() < 12 ? size_t{0} : got.size() - 12);  // a match cut at the end
    }
  });
  EXPECT_EQ(write(fd, all.data(), all.size()), static_cast<ssize_t>(all.size()));
  reader.join();
  EXPECT_EQ(answers, kCount);
  close(fd);
}
