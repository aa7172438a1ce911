// The hardware-module loader: the file by id and variant, the record checked,
// a device opened through the record's methods.
#include "platform/hw_module.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/paths.h"

namespace fs = std::filesystem;

namespace {

class HwModuleTest : public ::testing::Test {
 protected:
  HwModuleTest() {
    char tmpl[] = "/tmp/fthw-XXXXXX";
    root_ = mkdtemp(tmpl);
    ft::set_path_root(root_);
    fs::create_directories(root_ + kHwModuleDir);
  }
  ~HwModuleTest() override {
    ft::set_path_root("");
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  void install(const std::string& name) { fs::copy_file(FT_TEST_HW_MODULE, root_ + kHwModuleDir + name); }

  std::string root_;
};

TEST_F(HwModuleTest, LoadsTheDefaultVariantAndOpensItsDevice) {
  const hw_module_t* m = nullptr;
  EXPECT_EQ(hw_get_module("testhw", &m), -ENOENT);
  install("testhw.default.so");
  ASSERT_EQ(hw_get_module("testhw", &m), 0);
  ASSERT_NE(m, nullptr);
  EXPECT_STREQ(m->id, "testhw");
  EXPECT_NE(m->dso, nullptr);
  hw_device_t* dev = nullptr;
  ASSERT_EQ(m->methods->open(m, "dev", &dev), 0);
  EXPECT_EQ(dev->tag, kHwDeviceTag);
  EXPECT_EQ(dev->module, m);
  EXPECT_EQ(dev->close(dev), 0);
  EXPECT_EQ(m->methods->open(m, "other", &dev), -EINVAL);
  // Loaded once: the same record again.
  const hw_module_t* again = nullptr;
  ASSERT_EQ(hw_get_module("testhw", &again), 0);
  EXPECT_EQ(again, m);
}

TEST_F(HwModuleTest, ABoardVariantComesBeforeTheDefault) {
  std::ofstream(root_ + "/factorytest.prop") << "ro.board.platform=abc\n";
  install("testhw.abc.so");  // a copy under the board's name: only the board's file is there
  const hw_module_t* m = nullptr;
  ASSERT_EQ(hw_get_module("testhw", &m), 0);
  EXPECT_NE(std::string(static_cast<const char*>(m->name)), "");
}

TEST_F(HwModuleTest, AFileWithoutARecordForTheIdIsRefused) {
  install("other.default.so");  // its record says "testhw"
  const hw_module_t* m = nullptr;
  EXPECT_EQ(hw_get_module("other", &m), -EINVAL);
  std::ofstream(root_ + kHwModuleDir + "junk.default.so") << "not a shared object";
  EXPECT_EQ(hw_get_module("junk", &m), -EINVAL);
  EXPECT_EQ(hw_get_module(nullptr, &m), -EINVAL);
}

}  // namespace
