// The browser view lives in a module of its own, factorytest-sim-serve.so
// beside factorytest-sim, loaded only for --serve: the HTTP library pulls in
// the TLS libraries, whose start-up relocations alone make megabytes resident,
// and the program's process (the same executable, started with --app) must
// not carry them.
#pragma once

#include <string>

namespace sim {

class Script;

// "[ADDR:]PORT" (ADDR defaults to 127.0.0.1; PORT 0 takes a free port).
bool parse_serve_address(const std::string& text, std::string* host, int* port);

class ServeModule {
 public:
  ServeModule() = default;
  ~ServeModule() { stop(); }
  ServeModule(const ServeModule&) = delete;
  ServeModule& operator=(const ServeModule&) = delete;

  // Loads the module from folder (the executable's own) and starts serving.
  bool start(const std::string& folder, Script& script, const std::string& host, int port, std::string* error);
  // The address to open, with the token.
  const std::string& url() const { return url_; }
  // Ends the server; the module stays loaded until the process ends, as
  // threads it made may still be unwinding through its code.
  void stop();

 private:
  void* view_ = nullptr;
  void (*stop_)(void*) = nullptr;
  std::string url_;
};

}  // namespace sim
