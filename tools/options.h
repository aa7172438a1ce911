// The tools' command lines: getopt_long with messages that name the option
// as it was written ("unknown option --jsno", "option --root needs a value").
#pragma once

#include <getopt.h>

#include <cstdio>
#include <string>

namespace tools {

// Prints the message and where the help is; returns the exit status 2.
inline int option_error(const char* prog, const std::string& what) {
  fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", prog, what.c_str(), prog);
  return 2;
}

// The message for getopt_long's ':' or '?' (optstring starting with ':'),
// for the argument at `at` (the optind before the call).
inline std::string bad_option(int c, char** argv, int at, const struct option* longopts) {
  std::string written = argv[at] != nullptr ? argv[at] : "";
  if (written.rfind("--", 0) != 0) {  // a short option
    std::string shown = std::string("-") + static_cast<char>(optopt);
    return c == ':' ? "option " + shown + " needs a value" : "unknown option " + shown;
  }
  std::string name = written.substr(0, written.find('='));
  if (c == ':') return "option " + name + " needs a value";
  for (const struct option* l = longopts; l->name != nullptr; l++) {
    if (name == std::string("--") + l->name && l->has_arg == no_argument && name != written)
      return "option " + name + " takes no value";
  }
  return "unknown option " + name;
}

}  // namespace tools
