// A fresh factory data partition in a temporary folder, with the program's
// paths mapped into it and a case support table set by the test.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "config/config.h"
#include "core/results.h"
#include "platform/paths.h"

// The kind of store the tests below save through and write as.
inline uint8_t store_kind = PCBA_PHONE_WHOLE;

class ResultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string t = std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/ftresults-XXXXXX";
    ASSERT_NE(mkdtemp(t.data()), nullptr);
    root_ = t;
    std::filesystem::create_directories(root_ + "/productinfo");
    ft::set_path_root(root_);
    memset(config::case_support, 0, sizeof config::case_support);
    memset(&results::pcba_image, 0, sizeof results::pcba_image);
    memset(&results::phone_image, 0, sizeof results::phone_image);
    store_kind = PCBA_PHONE_WHOLE;
  }
  void TearDown() override {
    ft::set_path_root("");
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  // Every test of the catalogue present (flag 1).
  static void all_tests_present() {
    for (int id = 0; id < kResultSlots; id++) config::case_support[id].flag = test_title(id) ? 1 : 0;
  }

  std::string host(const char* phone_path) const { return root_ + phone_path; }

  std::string read(const char* phone_path) const {
    std::ifstream in(host(phone_path), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  void put(const char* phone_path, const std::string& bytes) const {
    std::ofstream out(host(phone_path), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

  static std::string bytes_of(const ResultImage& image) {
    return std::string(reinterpret_cast<const char*>(&image), sizeof image);
  }

  std::string root_;
};
