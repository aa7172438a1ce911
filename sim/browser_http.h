// The browser view's HTTP server: one thread that owns every connection and
// never blocks on one (epoll), so that slow, idle or many clients cannot hold
// up the others, and the answers that take time are made elsewhere.
//
// Each connection has a deadline until its request is whole (header_ms after
// it was opened or its previous answer was sent); a client address may hold
// per_address connections at once (further ones are closed at once). The
// handler sees whole requests only and answers at once or later from any
// thread; an answer may also open an event stream that the server's own thread
// then writes to.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sim::http {

struct Request {
  std::string method, path, query, body, peer;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string header(std::string_view name) const;
  bool has_param(std::string_view name) const;
  std::string param(std::string_view name) const;  // of the query, %-decoded
};

struct Response {
  int status = 200;
  std::string type = "application/json";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

struct Limits {
  int header_ms = 3000;  // to receive a whole request
  int idle_ms = 5000;    // a kept-alive connection waiting for its next request
  int write_ms = 10000;  // an answer the client does not take
  int per_address = 16;  // connections at once from one client address
  int total = 512;       // connections at once
  size_t max_header = 16 * 1024;
  size_t max_body = 64 * 1024;
  size_t max_backlog = 16 << 20;  // bytes of a stream the client has not taken yet
};

// What the bytes at the start of a connection's input hold: a whole request
// (the first `used` bytes, filled into *req), one not whole yet, or one the
// server refuses (with the status and text of its answer). A body needs a
// Content-Length and stays within max_body; the head within max_header.
struct Parsed {
  enum class Kind { kIncomplete, kRequest, kRefused };
  Kind kind = Kind::kIncomplete;
  size_t used = 0;             // kRequest: bytes of the request
  bool keep_alive = false;     // kRequest
  bool send_continue = false;  // kIncomplete: the head asks for 100 Continue and no body byte came yet
  int status = 0;              // kRefused
  const char* what = "";       // kRefused
};
Parsed parse_request(std::string_view in, const Limits& limits, Request* req);

class Server {
 public:
  using Id = uint64_t;
  // On the server's thread, with each whole request: it calls respond() (now
  // or later, from any thread) or start_stream() (now).
  using Handler = std::function<void(Request&, Id)>;
  // On the server's thread when woken, when a stream's backlog has drained
  // and when the time it asked for has come: returns the milliseconds until
  // it wants to be called again, or -1 for "only when woken".
  using Tick = std::function<int()>;

  Server(Limits limits, std::vector<std::pair<std::string, std::string>> default_headers, Handler handler,
         Tick tick);
  ~Server();  // stops
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds host:port (port 0: a free one); *bound is the port.
  bool listen(const std::string& host, int port, int* bound, std::string* error);
  void start();  // serves on a thread of its own
  // Closes every connection and the port; returns when the thread is gone.
  void stop();

  // Any thread.
  void wake();
  void respond(Id id, Response response);

  // The server's thread only (the handler and the tick).
  void start_stream(Id id, const std::string& type);
  bool stream_write(Id id, std::string_view data);  // false when the stream is gone
  size_t stream_backlog(Id id) const;               // bytes not yet taken; 0 when gone
  std::vector<Id> streams() const;
  // Before start() or on the server's thread: a descriptor whose input wakes
  // the server (the tick is called). It fires once: after that it is not
  // looked at until rearm_fd(), so that the tick decides how often it may
  // wake the server.
  void watch_fd(int fd);
  void rearm_fd(int fd);
  void unwatch_fd(int fd);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace sim::http
