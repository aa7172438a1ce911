// A script's phone paths stay inside the phone's tree: a script that names a
// path with ".." is refused before anything is read, written or removed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/unit/in_process_phone.h"

namespace fs = std::filesystem;

namespace {

using ScriptPathTest = InProcessPhoneTest;

TEST_F(ScriptPathTest, PathsThatLeaveTheTreeAreRefused) {
  const fs::path outside = fs::path(phone_.root()).parent_path();
  const std::string mark = "ft-script-escaped-" + fs::path(phone_.root()).filename().string();
  // A file just outside the tree that a script must not reach either. Every
  // path below names only these two files outside the tree, so that a
  // broken check costs nothing but them.
  const fs::path neighbour = outside / (mark + ".kept");
  const fs::path escaped = outside / (mark + ".txt");
  std::ofstream(neighbour) << "kept";

  const std::string lines[] = {
      "write /../" + mark + ".txt x",
      "write /productinfo/../../" + mark + ".txt x",
      "remove /../" + mark + ".kept",
      "expect-file /../" + mark + ".kept kept",
      "expect-file /../" + mark + ".txt absent",
      "expect-size /../" + mark + ".kept 4",
      "expect-byte /../" + mark + ".kept 0 107",
      "wait-attr-write /../" + mark + ".kept x 10",
      "write productinfo/relative.txt x",
  };
  for (const std::string& line : lines) {
    EXPECT_FALSE(holds(line)) << line;
    EXPECT_FALSE(fs::exists(escaped)) << line;
    EXPECT_TRUE(fs::exists(neighbour)) << line;
  }
  fs::remove(neighbour);
  fs::remove(escaped);

  // A path inside the tree is written where the phone names it.
  run("write /productinfo/inside.txt \"x\\ty\"");
  run("expect-file /productinfo/inside.txt \"x\ty\"");
  EXPECT_TRUE(fs::exists(phone_.tree_path("/productinfo/inside.txt")));
}

}  // namespace
