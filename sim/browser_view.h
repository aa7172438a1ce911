// The browser view of the virtual phone (--serve [ADDR:]PORT): an HTTP server
// with one page showing the live screen, the mouse as the touch panel, the
// hardware keys and state, the log, the result files and a command box.
//
// Requests that change the phone carry the token of the printed URL; the
// server serves its own pages and nothing else.
#pragma once

#include <memory>
#include <string>

#include "sim/script.h"
#include "sim/serve_module.h"

namespace sim {

class BrowserView {
 public:
  explicit BrowserView(Script& script);
  ~BrowserView();  // stops the server
  BrowserView(const BrowserView&) = delete;
  BrowserView& operator=(const BrowserView&) = delete;

  // Binds and starts serving on a thread of its own.
  bool start(const std::string& host, int port, std::string* error);
  // The address to open, with the token.
  std::string url() const;
  // Ends every stream and the server; returns when its threads are gone.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace sim
