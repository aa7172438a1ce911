// Arbitrary bytes as what a client sends to the browser view's HTTP server,
// through the server's request parsing, on one connection whose answers go out
// at once (so that pipelined requests follow each other).
//
// Input: [mode][cuts][bytes sent]. The mode's low three bits split the bytes
// into that many reads and one (0: one read), the cut points come from the
// cuts byte; bits 3-5 pick the limits (0: the server's own, else small ones
// that short inputs reach). The bytes are parsed as one read and as the split
// reads; both give the same requests and end the same way.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sim/browser_http.h"

namespace {

using sim::http::Limits;
using sim::http::Parsed;
using sim::http::Request;

[[noreturn]] void fault() { __builtin_trap(); }

void require(bool ok) {
  if (!ok) fault();
}

bool only_upper(std::string_view s) {
  for (char c : s) {
    if (c < 'A' || c > 'Z') return false;
  }
  return true;
}

// Whether bytes that hold no blank line yet may still end a head within max
// bytes (the blank line starting at or before max) once more bytes come.
bool head_may_end(std::string_view v, size_t max) {
  for (size_t p = v.size() < 3 ? 0 : v.size() - 3; p <= v.size() && p <= max; p++) {
    if (std::string_view("\r\n\r\n").starts_with(v.substr(p))) return true;
  }
  return false;
}

// What a connection saw: its requests and how it ended.
struct Seen {
  std::vector<std::string> requests;  // each request's fields, flattened
  enum class End { kOpen, kClosed, kRefused } end = End::kOpen;
  int status = 0;
  bool operator==(const Seen&) const = default;
};

std::string flatten(const Request& r, bool keep) {
  std::string s = r.method + '\0' + r.path + '\0' + r.query + '\0' + r.body + '\0' + (keep ? "k" : "c");
  for (const auto& [k, v] : r.headers) s += '\0' + k + '\0' + v;
  return s;
}

// One parse of the bytes v (an allocation of exactly their size, so that a
// read past them is caught), checked against what must hold for any bytes.
Parsed parse_checked(std::string_view v, const Limits& limits, Request* req) {
  req->peer = "peer";
  Parsed p = sim::http::parse_request(v, limits, req);
  require(req->peer == "peer");
  size_t end = v.find("\r\n\r\n");
  switch (p.kind) {
    case Parsed::Kind::kIncomplete:
      // Still able to become a request within the limits: the server's cap
      // on what it holds (head, body and the blank line) is never reached.
      if (end == std::string_view::npos) {
        require(v.size() <= limits.max_header + 3);  // its head may still end within the limit
      } else {
        require(end <= limits.max_header);
        require(v.size() < end + 4 + limits.max_body);
      }
      require(v.size() <= limits.max_header + limits.max_body + 4);
      if (p.send_continue) require(end != std::string_view::npos && v.size() == end + 4);
      break;
    case Parsed::Kind::kRefused:
      require(p.status == 400 || p.status == 411 || p.status == 413 || p.status == 431);
      require(p.what != nullptr && p.what[0] != '\0');
      // Too large only when no head within the limit can come any more.
      if (p.status == 431)
        require(end == std::string_view::npos ? !head_may_end(v, limits.max_header)
                                              : end > limits.max_header);
      if (p.status != 431) require(end != std::string_view::npos && end <= limits.max_header);
      break;
    case Parsed::Kind::kRequest: {
      require(end != std::string_view::npos && end <= limits.max_header);
      require(req->body.size() <= limits.max_body);
      require(p.used == end + 4 + req->body.size() && p.used <= v.size());
      require(v.substr(end + 4, req->body.size()) == req->body);
      // The request line: METHOD SP path [? query] SP HTTP/1.x, as sent.
      require(!req->method.empty() && only_upper(req->method));
      require(v.substr(0, req->method.size() + 1) == req->method + ' ');
      std::string_view rest = v.substr(req->method.size() + 1);
      require(!req->path.empty() && req->path[0] == '/' && req->path.find('?') == std::string::npos);
      require(rest.substr(0, req->path.size()) == req->path);
      rest.remove_prefix(req->path.size());
      if (!rest.empty() && rest[0] == '?') {
        require(rest.substr(1, req->query.size()) == req->query);
        rest.remove_prefix(1 + req->query.size());
      } else {
        require(req->query.empty());
      }
      require(rest.substr(0, 9) == " HTTP/1.1" || rest.substr(0, 9) == " HTTP/1.0");
      // Headers: names in lower case, trimmed values; a body only with a
      // Content-Length (the last one given) of its size; no chunked body.
      const std::string* length = nullptr;
      for (const auto& [k, val] : req->headers) {
        require(!k.empty() && k.find(':') == std::string::npos && k.find("\r\n") == std::string::npos);
        for (char c : k) require(c < 'A' || c > 'Z');
        require(val.find("\r\n") == std::string::npos);
        if (!val.empty()) {
          require(val.front() != ' ' && val.front() != '\t' && val.back() != ' ' && val.back() != '\t');
        }
        require(k != "transfer-encoding");
        if (k == "content-length") length = &val;
      }
      if (length == nullptr) {
        require(req->body.empty());
      } else {
        require(!length->empty() && length->size() <= 12 &&
                length->find_first_not_of("0123456789") == std::string::npos);
        require(std::stoull(*length) == req->body.size());
      }
      // The token is looked for in the header and the query.
      require(req->header("x-token").size() <= end);
      std::string token = req->param("token");
      require(token.size() <= req->query.size());
      if (!req->has_param("token")) require(token.empty());
      break;
    }
  }
  return p;
}

// Feeds the pieces as the connection's reads, each parsed from a copy of
// what the connection holds.
Seen feed(const std::vector<std::string_view>& pieces, const Limits& limits) {
  Seen seen;
  std::string held;
  for (std::string_view piece : pieces) {
    held.append(piece);
    for (;;) {
      std::unique_ptr<char[]> copy(new char[held.size()]);
      if (!held.empty()) memcpy(copy.get(), held.data(), held.size());
      Request req;
      Parsed p = parse_checked(std::string_view(copy.get(), held.size()), limits, &req);
      if (p.kind == Parsed::Kind::kIncomplete) break;
      if (p.kind == Parsed::Kind::kRefused) {
        seen.end = Seen::End::kRefused;
        seen.status = p.status;
        return seen;
      }
      seen.requests.push_back(flatten(req, p.keep_alive));
      held.erase(0, p.used);
      if (!p.keep_alive) {
        seen.end = Seen::End::kClosed;
        return seen;
      }
    }
  }
  return seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t mode = data[0];
  uint32_t cuts = data[1] * 2654435761u + 1;
  std::string_view sent(reinterpret_cast<const char*>(data + 2), size - 2);

  Limits limits;
  static const size_t kHeader[] = {16, 24, 40, 64, 100, 256, 1024};
  static const size_t kBody[] = {0, 1, 7, 64, 300, 1000, 4096};
  if (int l = (mode >> 3) & 7; l != 0) {
    limits.max_header = kHeader[l - 1];
    limits.max_body = kBody[(l + (mode >> 6)) % 7];
  }

  // As one read: the input itself, no copy.
  Seen whole;
  {
    std::string_view rest = sent;
    for (;;) {
      Request r;
      Parsed p = parse_checked(rest, limits, &r);
      if (p.kind == Parsed::Kind::kIncomplete) break;
      if (p.kind == Parsed::Kind::kRefused) {
        whole.end = Seen::End::kRefused;
        whole.status = p.status;
        break;
      }
      whole.requests.push_back(flatten(r, p.keep_alive));
      rest.remove_prefix(p.used);
      if (!p.keep_alive) {
        whole.end = Seen::End::kClosed;
        break;
      }
    }
  }

  // As several reads, cut where the cuts byte says.
  std::vector<std::string_view> pieces;
  int n = (mode & 7) + 1;
  size_t at = 0;
  for (int i = 1; i < n && at < sent.size(); i++) {
    cuts = cuts * 1103515245u + 12345u;
    size_t len = (cuts >> 8) % (sent.size() - at + 1);
    pieces.push_back(sent.substr(at, len));
    at += len;
  }
  pieces.push_back(sent.substr(at));
  if (feed(pieces, limits) != whole) fault();
  return 0;
}
