#include "sim/browser_view.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>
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

  int connect_raw() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port_));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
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
    std::string req = "GET /api/events HTTP/1.1\r\nHost: x\r\n\r\n";
    ASSERT_EQ(write(fd, req.data(), req.size()), static_cast<ssize_t>(req.size()));
    std::string got;
    char buf[4096];
    while (got.find("event: state") == std::string::npos) {
      ssize_t n = read(fd, buf, sizeof buf);
      ASSERT_GT(n, 0) << got;
      got.append(buf, static_cast<size_t>(n));
    }
    EXPECT_NE(got.find("event: screen"), std::string::npos);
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
