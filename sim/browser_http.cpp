/*
 * Runs a small HTTP/1.x server on one thread around an epoll loop. Bytes read from a connection
 * gather in its input buffer until parse_request finds a whole request, which goes to the handler;
 * the answer comes back through respond, at once on the loop's thread or queued from another one,
 * and is written as the socket takes it. A connection may instead become an open-ended stream, fed
 * from the tick callback or other code on the loop's thread. Connections live in a map without a
 * lock, so only that thread may touch them; other threads go through the posted answers and the
 * wake-up descriptor. The order of calls is listen, start, then stop.
 */
#include "sim/browser_http.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

namespace sim::http {
namespace {

using Clock = std::chrono::steady_clock;

// The steady clock keeps deadlines right when the system's time of day is changed.
long long now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

// Changes ASCII letters only, whatever the locale, which is enough for header names and the values
// compared here.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return s;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes a query's name or value: "%41" becomes 4 * 16 + 1 = 65, "A", and a plus becomes a space.
// A percent sign without two hex digits after it stays as it is, so "100%" comes through
// unchanged.
std::string decode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && hex_digit(s[i + 1]) >= 0 && hex_digit(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_digit(s[i + 1]) * 16 + hex_digit(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

const char* reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 411:
      return "Length Required";
    case 413:
      return "Payload Too Large";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

// The text goes into the JSON as it is, so it must hold no quotes, backslashes or control
// characters.
std::string error_body(int status, const char* what) {
  return std::string("{\"answer\":\"") + what + " (status " + std::to_string(status) + ")\"}";
}

}  // namespace

// Compares exactly, and parse_request stores names in lower case, so pass the name in lower case.
// The first of several equal headers wins, and a missing header looks the same as an empty one.
std::string Request::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (k == name) return v;
  }
  return "";
}

namespace {
// Calls fn(name, value) for each parameter of a query, until it returns true.
template <typename Fn>
bool each_param(const std::string& query, Fn fn) {
  // For "a=1&&b" this visits a with "1", skips the empty part, then visits b with an empty value.
  // At the last part end is query.size(), so start passes it and the loop ends, also for an empty
  // query.
  size_t start = 0;
  while (start <= query.size()) {
    size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    std::string_view part(query.data() + start, end - start);
    size_t eq = part.find('=');
    std::string name = decode(part.substr(0, eq));
    std::string value = eq == std::string_view::npos ? "" : decode(part.substr(eq + 1));
    if (!part.empty() && fn(name, value)) return true;
    start = end + 1;
  }
  return false;
}
}  // namespace

// Tells a parameter given without a value from one that is missing, which param() cannot.
bool Request::has_param(std::string_view name) const {
  return each_param(query, [&](const std::string& n, const std::string&) { return n == name; });
}

std::string Request::param(std::string_view name) const {
  std::string out;
  each_param(query, [&](const std::string& n, const std::string& v) {
    if (n != name) return false;
    out = v;
    return true;
  });
  return out;
}

// Keeps no state between calls: the caller passes all bytes gathered so far and a fresh Request
// each time, since an incomplete or refused parse may already have filled some of its fields. The
// result is kIncomplete unless a return path sets another kind.
Parsed parse_request(std::string_view in, const Limits& limits, Request* req) {
  Parsed out;
  auto refuse = [&out](int status, const char* what) {
    out.kind = Parsed::Kind::kRefused;
    out.status = status;
    out.what = what;
    return out;
  };
  size_t end = in.find("\r\n\r\n");
  if (end == std::string_view::npos) {
    // Its blank line may still start within the limit (the last bytes "\r\n\r").
    if (in.size() > limits.max_header + 3) return refuse(431, "request header too large");
    return out;
  }
  if (end > limits.max_header) return refuse(431, "request header too large");
  std::string_view headtext = in.substr(0, end);
  size_t line_end = headtext.find("\r\n");
  std::string_view line = headtext.substr(0, line_end);
  size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
  // One space or none leaves no room for a method, a target and a version.
  if (sp1 == std::string_view::npos || sp2 == sp1) return refuse(400, "bad request line");
  req->method = std::string(line.substr(0, sp1));
  std::string target(line.substr(sp1 + 1, sp2 - sp1 - 1));
  std::string_view version = line.substr(sp2 + 1);
  if ((version != "HTTP/1.1" && version != "HTTP/1.0") || target.empty() || target[0] != '/' ||
      req->method.empty() ||
      req->method.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") != std::string::npos) {
    return refuse(400, "bad request line");
  }
  // Path and query are kept as sent, still percent-encoded; only the parameter functions decode.
  size_t q = target.find('?');
  req->path = target.substr(0, q);
  if (q != std::string::npos) req->query = target.substr(q + 1);
  // HTTP/1.1 keeps the connection open by default and HTTP/1.0 closes it; a Connection header can
  // change either.
  bool keep = version == "HTTP/1.1";
  size_t length = 0;
  bool chunked = false, expect_continue = false;
  // A request line with no headers has no line end within headtext, so the loop below is skipped.
  size_t pos = line_end == std::string_view::npos ? headtext.size() : line_end + 2;
  while (pos < headtext.size()) {
    size_t e = headtext.find("\r\n", pos);
    if (e == std::string_view::npos) e = headtext.size();
    std::string_view h = headtext.substr(pos, e - pos);
    pos = e + 2;
    size_t colon = h.find(':');
    if (colon == std::string_view::npos || colon == 0) return refuse(400, "bad header line");
    std::string name = lower(std::string(h.substr(0, colon)));
    std::string_view v = h.substr(colon + 1);
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
    std::string value(v);
    if (name == "content-length") {
      // Digits only and at most 12 of them, so std::stoull below can neither throw nor overflow.
      if (value.empty() || value.size() > 12 || value.find_first_not_of("0123456789") != std::string::npos) {
        return refuse(400, "bad Content-Length");
      }
      length = std::stoull(value);
    } else if (name == "transfer-encoding") {
      chunked = true;
    } else if (name == "connection") {
      std::string l = lower(value);
      if (l.find("close") != std::string::npos) keep = false;
      if (l.find("keep-alive") != std::string::npos) keep = true;
    } else if (name == "expect") {
      expect_continue = lower(value) == "100-continue";
    }
    req->headers.emplace_back(std::move(name), std::move(value));
  }
  // Chunked bodies are not decoded. Without a length the end of the body, and so the start of the
  // next request, would be unknown.
  if (chunked) return refuse(411, "a body needs a Content-Length");
  // Checked before the body has arrived, so that an oversized one is refused without being
  // buffered.
  if (length > limits.max_body) return refuse(413, "body too large");
  // The 4 is the blank line's "\r\n\r\n". The interim 100 answer is asked for only while no body
  // byte has come, as a client that already sends is not waiting for it.
  if (in.size() < end + 4 + length) {
    out.send_continue = expect_continue && in.size() == end + 4;
    return out;
  }
  req->body = std::string(in.substr(end + 4, length));
  out.kind = Parsed::Kind::kRequest;
  // With end at 60 and a body of 10 bytes, 74 bytes are used; whatever follows belongs to the next
  // request.
  out.used = end + 4 + length;
  out.keep_alive = keep;
  return out;
}

struct Server::Impl {
  // A connection goes from kReading to kAnswering when the handler gets its request, to kWriting
  // with the answer, then back to kReading or, when it is to close, to kLinger. kStream is left
  // only by closing.
  enum class State { kReading, kAnswering, kWriting, kStream, kLinger };
  struct Conn {
    int fd = -1;
    Id id = 0;
    std::string peer;
    State state = State::kReading;
    std::string in, out;
    // How much of out has been sent; the buffer is cleared once this reaches its end.
    size_t out_at = 0;
    long long deadline = 0;  // 0: none
    bool keep_alive = false, close_after = false;
  };

  Limits limits;
  std::vector<std::pair<std::string, std::string>> default_headers;
  Handler handler;
  Tick tick;
  int listen_fd = -1, epoll_fd = -1, wake_fd = -1;
  std::thread thread;
  // The loop thread's id, set by the thread itself: `thread` is assigned only
  // after the loop may already be answering.
  std::atomic<std::thread::id> loop_id{};
  std::atomic<bool> stopping{false};
  // Ids start at 1 because 0 marks the listening socket in the epoll data. They are not reused, so
  // an answer for a closed connection cannot reach a newer one.
  Id next_id = 1;
  std::map<Id, Conn> conns;
  std::map<int, Id> by_fd;
  // Open connections by client address. An entry is erased when its count falls to zero, so the
  // map does not grow with every address seen.
  std::map<std::string, int> per_peer;
  long long tick_at = 0;  // 0: none asked for
  bool tick_now = true;
  // A request is being handled further up the stack: an answer sent from its
  // handler leaves the connection's next request to that loop, so that many
  // pipelined requests answered at once do not nest one call per request.
  bool parsing = false;
  std::vector<Id> parse_next;

  // Guards only the posted list.
  std::mutex posted_mutex;
  std::vector<std::pair<Id, Response>> posted;  // answers made on other threads

  // Wakes the loop from any thread. The eventfd adds up writes, so several signals before the loop
  // reads it make one wake-up.
  void signal() {
    uint64_t one = 1;
    (void)!::write(wake_fd, &one, sizeof one);
  }

  // EPOLLOUT is asked for only while output is left: polling is level-triggered, and a writable
  // socket with nothing to send would wake the loop without end.
  void watch(Conn& c, bool want_write) {
    struct epoll_event ev = {};
    ev.events = EPOLLIN | EPOLLRDHUP | (want_write ? EPOLLOUT : 0u);
    ev.data.u64 = c.id;
    epoll_ctl(epoll_fd, EPOLL_CTL_MOD, c.fd, &ev);
  }

  // Destroys the Conn, so references to it are invalid afterwards. Callers that go on keep the id
  // and look it up again.
  void close_conn(Id id) {
    auto it = conns.find(id);
    if (it == conns.end()) return;
    Conn& c = it->second;
    epoll_ctl(epoll_fd, EPOLL_CTL_DEL, c.fd, nullptr);
    ::close(c.fd);
    by_fd.erase(c.fd);
    if (--per_peer[c.peer] <= 0) per_peer.erase(c.peer);
    conns.erase(it);
  }

  std::string head(int status, const std::string& type, size_t length,
                   const std::vector<std::pair<std::string, std::string>>& extra, bool keep) {
    std::string h = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) +
                    "\r\nContent-Type: " + type + "\r\nContent-Length: " + std::to_string(length) + "\r\n";
    for (const auto& [k, v] : default_headers) h += k + ": " + v + "\r\n";
    for (const auto& [k, v] : extra) h += k + ": " + v + "\r\n";
    h += keep ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    return h;
  }

  // Queues the answer and tries to send it at once. The flush may close the connection or start on
  // its next request, so c must not be used after this without a fresh lookup.
  void send_answer(Conn& c, const Response& r) {
    bool keep = c.keep_alive && !c.close_after;
    c.out += head(r.status, r.type, r.body.size(), r.headers, keep);
    c.out += r.body;
    c.close_after = !keep;
    c.state = State::kWriting;
    c.deadline = now_ms() + limits.write_ms;
    flush(c);
  }

  void fail(Conn& c, int status, const char* what) {
    // After a refused or unfinished request the start of the next one is not known, so the
    // connection cannot be kept.
    c.close_after = true;
    Response r;
    r.status = status;
    r.body = error_body(status, what);
    send_answer(c, r);
  }

  // Writes what it can; false when the connection was closed.
  bool flush(Conn& c) {
    while (c.out_at < c.out.size()) {
      ssize_t n = ::send(c.fd, c.out.data() + c.out_at, c.out.size() - c.out_at, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      if (n <= 0) {
        close_conn(c.id);
        return false;
      }
      c.out_at += static_cast<size_t>(n);
      // Each piece sent renews the deadline, so write_ms limits a stall and not the length of a
      // whole answer.
      if (c.state == State::kWriting) c.deadline = now_ms() + limits.write_ms;
    }
    if (c.out_at == c.out.size()) {
      c.out.clear();
      c.out_at = 0;
      if (c.state == State::kStream) tick_now = true;  // room for the next frame
      if (c.state == State::kWriting) {
        if (c.close_after) {
          // Read what the client still sends before closing, so that it sees
          // the answer rather than a reset.
          shutdown(c.fd, SHUT_WR);
          c.state = State::kLinger;
          // The linger ends when the client closes or after 2000 ms, whichever comes first.
          c.deadline = now_ms() + 2000;
        } else {
          c.state = State::kReading;
          c.deadline = now_ms() + limits.idle_ms;
          // Bytes of a pipelined request are already here and no new read event would come for
          // them, so they are parsed now, under the shorter-lived rule for requests that have
          // begun.
          if (!c.in.empty()) {
            c.deadline = now_ms() + limits.header_ms;
            // parse may destroy c, so the id is copied first.
            Id id = c.id;
            parse(c);
            if (conns.count(id) == 0) return false;
          }
        }
      }
    } else if (c.state == State::kStream && c.out.size() - c.out_at > limits.max_backlog) {
      close_conn(c.id);
      return false;
    }
    watch(c, !c.out.empty());
    return true;
  }

  // Handles the request at the start of c.in once it is whole, then those
  // that follow it on connections answered meanwhile.
  void parse(Conn& c) {
    // The outer parse further up the stack takes the queued id once its current handler has
    // returned.
    if (parsing) {
      parse_next.push_back(c.id);
      return;
    }
    parsing = true;
    parse_one(c);
    while (!parse_next.empty()) {
      Id id = parse_next.back();
      parse_next.pop_back();
      auto it = conns.find(id);
      // Looked up again, as the connection may have closed or moved on since it was queued.
      if (it != conns.end() && it->second.state == State::kReading) parse_one(it->second);
    }
    parsing = false;
  }

  void parse_one(Conn& c) {
    Request req;
    req.peer = c.peer;
    Parsed p = parse_request(c.in, limits, &req);
    if (p.kind == Parsed::Kind::kRefused) {
      fail(c, p.status, p.what);
      return;
    }
    if (p.kind == Parsed::Kind::kIncomplete) {
      // The empty out buffer keeps the interim answer from being mixed into output still waiting.
      if (p.send_continue && c.out.empty()) {
        c.out = "HTTP/1.1 100 Continue\r\n\r\n";
        flush(c);
      }
      return;
    }
    // Removed before the handler runs, because an answer sent from inside it may look at c.in for
    // the next request.
    c.in.erase(0, p.used);
    c.keep_alive = p.keep_alive;
    c.close_after = false;
    c.state = State::kAnswering;
    c.deadline = 0;  // the answer may take as long as its command
    handler(req, c.id);
  }

  void readable(Conn& c) {
    char buf[16384];
    for (;;) {
      ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      // The client ended its side or the socket failed; either closes the connection, whatever its
      // state.
      if (n <= 0) {
        close_conn(c.id);
        return;
      }
      // Still read and dropped, so that the end of the connection is noticed and unread input does
      // not keep waking the loop.
      if (c.state == State::kLinger || c.state == State::kStream) continue;  // nothing more is read
      // The most one request can need: with max_header 1000 and max_body 5000 that is 6004 bytes,
      // the blank line included.
      if (c.in.size() + static_cast<size_t>(n) > limits.max_header + limits.max_body + 4) {
        if (c.state == State::kReading) {
          c.in.append(buf, static_cast<size_t>(n));
          Id id = c.id;
          parse(c);
          if (conns.count(id) == 0) return;
          if (c.state == State::kReading) fail(c, 413, "request too large");
          return;
        }
        close_conn(c.id);  // a client sending on and on while its answer is made
        return;
      }
      c.in.append(buf, static_cast<size_t>(n));
    }
    if (c.state == State::kReading && !c.in.empty()) {
      // The minimum can bring the deadline forward but not push it back, so a client sending a
      // byte at a time still has only header_ms from its first bytes, body included.
      c.deadline = std::min(c.deadline, now_ms() + limits.header_ms);
      parse(c);
    }
  }

  void accept_all() {
    for (;;) {
      struct sockaddr_storage addr;
      socklen_t len = sizeof addr;
      int fd = accept4(listen_fd, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;  // EAGAIN, or out of descriptors: the next wake-up tries again
      }
      char host[NI_MAXHOST] = "";
      getnameinfo(reinterpret_cast<sockaddr*>(&addr), len, host, sizeof host, nullptr, 0, NI_NUMERICHOST);
      std::string peer = host;
      if (static_cast<int>(conns.size()) >= limits.total || per_peer[peer] >= limits.per_address) {
        // The lookup in the condition may have made a zero entry for a refused address; this
        // removes it.
        if (per_peer[peer] == 0) per_peer.erase(peer);
        ::close(fd);
        continue;
      }
      int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      per_peer[peer]++;
      Conn c;
      c.fd = fd;
      c.id = next_id++;
      c.peer = peer;
      c.deadline = now_ms() + limits.header_ms;
      struct epoll_event ev = {};
      ev.events = EPOLLIN | EPOLLRDHUP;
      // Events carry the id and not the descriptor, whose number may be reused: an event left over
      // from a closed connection then finds nothing in the map.
      ev.data.u64 = c.id;
      by_fd[fd] = c.id;
      Id id = c.id;
      conns.emplace(id, std::move(c));
      epoll_ctl(epoll_fd, EPOLL_CTL_ADD, fd, &ev);
    }
  }

  void take_posted() {
    std::vector<std::pair<Id, Response>> got;
    {
      std::lock_guard<std::mutex> lock(posted_mutex);
      // Swapped out under the lock and answered outside it, so that other threads can post while
      // sockets are written and handlers run.
      got.swap(posted);
    }
    for (auto& [id, r] : got) {
      auto it = conns.find(id);
      // Drops answers whose connection has closed or has been answered already.
      if (it != conns.end() && it->second.state == State::kAnswering) send_answer(it->second, r);
    }
  }

  // Watched descriptors' event data: the flag and the descriptor (a
  // connection's id never gets that high).
  static constexpr Id kWatched = Id{1} << 62;

  void run() {
    constexpr Id kListen = 0, kWake = ~Id{0};
    struct epoll_event ev = {};
    ev.events = EPOLLIN;
    ev.data.u64 = kListen;
    epoll_ctl(epoll_fd, EPOLL_CTL_ADD, listen_fd, &ev);
    ev.data.u64 = kWake;
    epoll_ctl(epoll_fd, EPOLL_CTL_ADD, wake_fd, &ev);
    struct epoll_event events[64];
    while (!stopping.load()) {
      long long now = now_ms();
      if (tick_now || (tick_at != 0 && now >= tick_at)) {
        tick_now = false;
        int ms = tick();
        // The callback returns the milliseconds until it wants to run again; a negative number
        // means no set time, only on events.
        tick_at = ms < 0 ? 0 : now_ms() + ms;
        now = now_ms();
      }
      // Connections past their deadline.
      std::vector<Id> late;
      long long next = tick_at;
      for (auto& [id, c] : conns) {
        if (c.deadline == 0) continue;
        if (c.deadline <= now) {
          late.push_back(id);
        } else if (next == 0 || c.deadline < next) {
          next = c.deadline;
        }
      }
      // Collected first and handled here, because closing erases from the map the loop above walks
      // through.
      for (Id id : late) {
        auto it = conns.find(id);
        if (it == conns.end()) continue;
        Conn& c = it->second;
        // A partly received request gets a 408. An idle connection, a stalled write or a finished
        // linger is closed without a word.
        if (c.state == State::kReading && !c.in.empty()) {
          fail(c, 408, "request not received in time");
        } else {
          close_conn(id);
        }
      }
      // fail gave connections new deadlines that next does not include, so the times are worked
      // out again before sleeping.
      if (!late.empty()) continue;
      // With now at 1000 and next at 1250 the wait is 250 ms. With no deadline and no tick due it
      // is -1, which sleeps until an event.
      int timeout = next == 0 ? -1 : static_cast<int>(std::max<long long>(0, next - now));
      int n = epoll_wait(epoll_fd, events, 64, timeout);
      if (n < 0 && errno != EINTR) break;
      for (int i = 0; i < n; i++) {
        Id id = events[i].data.u64;
        if (id == kListen) {
          accept_all();
          continue;
        }
        // kWake has all bits set, the kWatched flag among them, so it must be excluded here.
        if ((id & kWatched) && id != kWake) {
          tick_now = true;
          continue;
        }
        if (id == kWake) {
          // Reading resets the eventfd's counter; otherwise it would stay readable and the loop
          // would spin.
          uint64_t v;
          (void)!::read(wake_fd, &v, sizeof v);
          tick_now = true;
          take_posted();
          continue;
        }
        auto it = conns.find(id);
        if (it == conns.end()) continue;
        if (events[i].events & EPOLLOUT) {
          // False means the connection is gone and the iterator with it.
          if (!flush(it->second)) continue;
        }
        // Hang-ups and errors go the same way, as recv then reports the end or the error and the
        // connection is closed there.
        if (events[i].events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) readable(it->second);
      }
    }
    std::vector<Id> all;
    for (auto& [id, c] : conns) all.push_back(id);
    for (Id id : all) close_conn(id);
  }
};

Server::Server(Limits limits, std::vector<std::pair<std::string, std::string>> default_headers,
               Handler handler, Tick tick)
    : impl_(std::make_unique<Impl>()) {
  impl_->limits = limits;
  impl_->default_headers = std::move(default_headers);
  impl_->handler = std::move(handler);
  impl_->tick = std::move(tick);
}

// The thread is joined before the descriptors it polls are closed.
Server::~Server() {
  stop();
  if (impl_->listen_fd >= 0) ::close(impl_->listen_fd);
  if (impl_->epoll_fd >= 0) ::close(impl_->epoll_fd);
  if (impl_->wake_fd >= 0) ::close(impl_->wake_fd);
}

// Binds the first address of host that works; if none does, the error tells the last failure.
// Descriptors made before a later failure are left to the destructor.
bool Server::listen(const std::string& host, int port, int* bound, std::string* error) {
  Impl& m = *impl_;
  struct addrinfo hints = {}, *res = nullptr;
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &res);
  if (rc != 0) {
    *error = "cannot listen on " + host + ":" + std::to_string(port) + ": " + gai_strerror(rc);
    return false;
  }
  int err = 0;
  for (struct addrinfo* a = res; a != nullptr && m.listen_fd < 0; a = a->ai_next) {
    int fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      err = errno;
      continue;
    }
    int one = 1;
    // Allows a restart on the same port while connections of an earlier run are still in
    // TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(fd, a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd, 128) != 0) {
      err = errno;
      ::close(fd);
      continue;
    }
    m.listen_fd = fd;
  }
  freeaddrinfo(res);
  if (m.listen_fd < 0) {
    *error = "cannot listen on " + host + ":" + std::to_string(port) + ": " + strerror(err);
    return false;
  }
  struct sockaddr_storage addr;
  socklen_t len = sizeof addr;
  // Asks the socket for its port, since port 0 lets the system choose one.
  getsockname(m.listen_fd, reinterpret_cast<sockaddr*>(&addr), &len);
  *bound = ntohs(addr.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port
                                            : reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
  m.epoll_fd = epoll_create1(EPOLL_CLOEXEC);
  m.wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (m.epoll_fd < 0 || m.wake_fd < 0) {
    *error = std::string("cannot make the server's event loop: ") + strerror(errno);
    return false;
  }
  return true;
}

void Server::start() {
  impl_->thread = std::thread([this] {
    impl_->loop_id = std::this_thread::get_id();
    impl_->run();
  });
  // Linux allows thread names of 15 characters; this one has 12.
  pthread_setname_np(impl_->thread.native_handle(), "ft-view-http");
}

void Server::stop() {
  // Makes a second call, or one without start, do nothing. It must not be called from the loop's
  // own thread, which cannot join itself.
  if (!impl_->thread.joinable()) return;
  impl_->stopping = true;
  impl_->signal();
  impl_->thread.join();
  if (impl_->listen_fd >= 0) ::close(impl_->listen_fd);
  // Keeps the destructor from closing the same number again.
  impl_->listen_fd = -1;
}

void Server::wake() { impl_->signal(); }

// May be called from any thread, once for each request. On the loop's thread the answer is sent
// before this returns; from elsewhere it is queued and the loop woken.
void Server::respond(Id id, Response response) {
  if (std::this_thread::get_id() == impl_->loop_id.load()) {
    auto it = impl_->conns.find(id);
    if (it != impl_->conns.end() && it->second.state == Impl::State::kAnswering)
      impl_->send_answer(it->second, response);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(impl_->posted_mutex);
    impl_->posted.emplace_back(id, std::move(response));
  }
  impl_->signal();
}

// Call on the loop's thread. No Content-Length is sent, so the end of the connection marks the end
// of the stream, and the deadline is cleared because a stream may stay quiet for long.
void Server::start_stream(Id id, const std::string& type) {
  auto it = impl_->conns.find(id);
  if (it == impl_->conns.end()) return;
  Impl::Conn& c = it->second;
  c.state = Impl::State::kStream;
  c.deadline = 0;
  c.out += "HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\nCache-Control: no-store\r\n";
  for (const auto& [k, v] : impl_->default_headers) c.out += k + ": " + v + "\r\n";
  c.out += "Connection: close\r\n\r\n";
  impl_->flush(c);
}

// Call on the loop's thread. False means the stream is gone, possibly through this very write when
// the unsent bytes exceed max_backlog.
bool Server::stream_write(Id id, std::string_view data) {
  auto it = impl_->conns.find(id);
  if (it == impl_->conns.end() || it->second.state != Impl::State::kStream) return false;
  it->second.out.append(data);
  return impl_->flush(it->second);
}

size_t Server::stream_backlog(Id id) const {
  auto it = impl_->conns.find(id);
  if (it == impl_->conns.end()) return 0;
  return it->second.out.size() - it->second.out_at;
}

void Server::watch_fd(int fd) {
  struct epoll_event ev = {};
  // One-shot: after an event the descriptor stays silent until rearm_fd, so data the tick has not
  // read yet does not keep waking the loop.
  ev.events = EPOLLIN | EPOLLONESHOT;
  ev.data.u64 = Impl::kWatched | static_cast<uint32_t>(fd);
  epoll_ctl(impl_->epoll_fd, EPOLL_CTL_ADD, fd, &ev);
}

// For a descriptor already added by watch_fd. If it is readable at this moment, the event comes
// straight away.
void Server::rearm_fd(int fd) {
  struct epoll_event ev = {};
  ev.events = EPOLLIN | EPOLLONESHOT;
  ev.data.u64 = Impl::kWatched | static_cast<uint32_t>(fd);
  epoll_ctl(impl_->epoll_fd, EPOLL_CTL_MOD, fd, &ev);
}

void Server::unwatch_fd(int fd) { epoll_ctl(impl_->epoll_fd, EPOLL_CTL_DEL, fd, nullptr); }

// Returns a copy of the ids, so a caller can write to each in turn even when a write closes its
// connection.
std::vector<Server::Id> Server::streams() const {
  std::vector<Id> out;
  for (const auto& [id, c] : impl_->conns) {
    if (c.state == Impl::State::kStream) out.push_back(id);
  }
  return out;
}

}  // namespace sim::http
