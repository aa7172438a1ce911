// The plain-file helpers: attribute reads with their buffer rule, transfers
// that survive short reads, and the crash-safe replace that never writes
// through a link.
#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/paths.h"

namespace fs = std::filesystem;

namespace {

class FilesTest : public ::testing::Test {
 protected:
  FilesTest() {
    char tmpl[] = "/tmp/ftfiles-XXXXXX";
    root_ = mkdtemp(tmpl);
    ft::set_path_root(root_);
    fs::create_directories(root_ + "/sys/attr");
  }
  ~FilesTest() override {
    ft::set_path_root("");
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  std::string host(const std::string& phone) { return root_ + phone; }
  void put(const std::string& phone, const std::string& text) { std::ofstream(host(phone)) << text; }
  std::string get(const std::string& phone) {
    std::ifstream in(host(phone));
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  mode_t mode_of(const std::string& phone) {
    struct stat st;
    return lstat(host(phone).c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }

  std::string root_;
};

TEST_F(FilesTest, AttributeReadsKeepTheBufferRule) {
  put("/sys/attr/capacity", "1234567\n");
  char buf[5];
  memset(buf, 'x', sizeof buf);
  EXPECT_EQ(ft::read_attr("/sys/attr/capacity", buf, sizeof buf), 4);  // at most size-1 bytes
  EXPECT_STREQ(buf, "1234");
  memset(buf, 'x', sizeof buf);
  EXPECT_EQ(ft::read_attr("/sys/attr/missing", buf, sizeof buf), -1);
  EXPECT_STREQ(buf, "");  // zeroed all the same

  struct Case {
    const char* text;
    size_t size;
    int as_int;
    unsigned long as_hex;
  } cases[] = {
      {"42\n", 32, 42, 0x42}, {"4200000", 4, 420, 0x420}, {"Good\n", 32, 0, 0},
      {"", 32, 0, 0},         {"ff", 32, 0, 0xff},       {" -7 mV", 32, -7, static_cast<unsigned long>(-7)},
  };
  for (const Case& c : cases) {
    put("/sys/attr/value", c.text);
    EXPECT_EQ(ft::read_attr_int("/sys/attr/value", c.size), c.as_int) << c.text;
    EXPECT_EQ(ft::read_attr_ulong("/sys/attr/value", c.size, 16), c.as_hex) << c.text;
  }
  EXPECT_EQ(ft::read_attr_int("/sys/attr/missing", 32), 0);
  EXPECT_EQ(ft::read_attr_ulong("/sys/attr/missing", 32, 10), 0u);
}

TEST_F(FilesTest, AttributeWritesGoToAnExistingFileOnly) {
  put("/sys/attr/brightness", "255\n");
  EXPECT_EQ(ft::write_attr("/sys/attr/brightness", "0"), 1);
  EXPECT_EQ(get("/sys/attr/brightness"), "0");  // the value written replaces the old one
  EXPECT_EQ(ft::write_attr("/sys/attr/none", "1"), -1);
  EXPECT_FALSE(fs::exists(host("/sys/attr/none")));
}

TEST_F(FilesTest, ReadAllAndWriteAllLoopOverShortTransfers) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  std::string sent(200000, 'a');  // more than a pipe holds: the writer blocks in pieces
  for (size_t i = 0; i < sent.size(); i++) sent[i] = static_cast<char>('a' + i % 26);
  std::thread writer([&] {
    EXPECT_EQ(ft::write_all(p[1], sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
    close(p[1]);
  });
  std::string got(sent.size() + 10, '\0');
  ssize_t n = ft::read_all(p[0], got.data(), got.size());  // stops at the end of the data
  writer.join();
  close(p[0]);
  ASSERT_EQ(n, static_cast<ssize_t>(sent.size()));
  got.resize(static_cast<size_t>(n));
  EXPECT_EQ(got, sent);
  EXPECT_EQ(ft::read_all(-1, got.data(), 1), -1);
}

TEST_F(FilesTest, ReplaceKeepsTheModeOrForcesIt) {
  mode_t old_umask = umask(022);
  ASSERT_EQ(ft::replace_file("/sys/attr/new.txt", "one", ft::ReplaceOptions{0777}), 0);
  EXPECT_EQ(get("/sys/attr/new.txt"), "one");
  EXPECT_EQ(mode_of("/sys/attr/new.txt"), 0755u);  // under the umask, as open() makes it

  chmod(host("/sys/attr/new.txt").c_str(), 0600);
  ASSERT_EQ(ft::replace_file("/sys/attr/new.txt", "two", ft::ReplaceOptions{0777}), 0);
  EXPECT_EQ(get("/sys/attr/new.txt"), "two");
  EXPECT_EQ(mode_of("/sys/attr/new.txt"), 0600u);  // an existing file keeps its mode

  ASSERT_EQ(ft::replace_file("/sys/attr/new.txt", "three", ft::ReplaceOptions{0666, true}), 0);
  EXPECT_EQ(mode_of("/sys/attr/new.txt"), 0666u);
  umask(old_umask);
  // Nothing is left beside the file.
  int entries = 0;
  for (const auto& e : fs::directory_iterator(host("/sys/attr"))) entries += e.path().filename() != "" ? 1 : 0;
  EXPECT_EQ(entries, 1);
}

TEST_F(FilesTest, ReplaceNeverWritesThroughALink) {
  put("/sys/attr/secret", "keep");
  chmod(host("/sys/attr/secret").c_str(), 0600);
  fs::create_symlink(host("/sys/attr/secret"), host("/sys/attr/record"));
  ASSERT_EQ(ft::replace_file("/sys/attr/record", "image", ft::ReplaceOptions{0666, true}), 0);
  EXPECT_EQ(get("/sys/attr/secret"), "keep");
  EXPECT_EQ(mode_of("/sys/attr/secret"), 0600u);
  EXPECT_FALSE(fs::is_symlink(host("/sys/attr/record")));  // the link itself was replaced
  EXPECT_EQ(get("/sys/attr/record"), "image");
}

TEST_F(FilesTest, ReplacesInOneFolderFlushedOnceAfterTheLast) {
  // Each file is complete the moment it appears; the folder is left to the
  // caller, who flushes it once.
  ft::ReplaceOptions options{0644};
  options.flush_folder = false;
  ASSERT_EQ(ft::replace_file("/sys/attr/a", "first", options), 0);
  ASSERT_EQ(ft::replace_file("/sys/attr/b", "second", options), 0);
  EXPECT_EQ(get("/sys/attr/a"), "first");
  EXPECT_EQ(get("/sys/attr/b"), "second");
  EXPECT_EQ(ft::sync_folder_of("/sys/attr/a"), 0);
  int entries = 0;
  for (const auto& e : fs::directory_iterator(host("/sys/attr"))) entries += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(entries, 2);
  errno = 0;
  EXPECT_EQ(ft::sync_folder_of("/no/such/folder/file"), -1);
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(FilesTest, ReplacesInTwoStepsShowNothingUntilFinished) {
  // Two replaces begun together: until finish, the path holds what it held
  // (or nothing), and one abandoned leaves no trace but the old file.
  put("/sys/attr/old", "before");
  ft::PendingReplace fresh, over;
  ASSERT_EQ(fresh.begin("/sys/attr/new", "made", 4, ft::ReplaceOptions{0644}), 0);
  ASSERT_EQ(over.begin("/sys/attr/old", "after", 5, ft::ReplaceOptions{0644}), 0);
  EXPECT_FALSE(fs::exists(host("/sys/attr/new")));
  EXPECT_EQ(get("/sys/attr/old"), "before");
  EXPECT_EQ(fresh.finish(), 0);
  EXPECT_EQ(get("/sys/attr/new"), "made");
  over.abandon();
  EXPECT_EQ(get("/sys/attr/old"), "before");
  errno = 0;
  EXPECT_EQ(over.finish(), -1);  // nothing left to finish
  EXPECT_EQ(errno, EBADF);
  {
    ft::PendingReplace dropped;
    ASSERT_EQ(dropped.begin("/sys/attr/old", "lost", 4, ft::ReplaceOptions{0644}), 0);
  }
  EXPECT_EQ(get("/sys/attr/old"), "before");
  int entries = 0;
  for (const auto& e : fs::directory_iterator(host("/sys/attr"))) entries += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(entries, 2);  // no temporary stays behind
}

TEST_F(FilesTest, ReplaceReportsHowFarItGot) {
  ft::ReplaceStatus st{true, 99};
  EXPECT_EQ(ft::replace_file("/no/such/folder/file", "x", ft::ReplaceOptions{}, &st), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(st.created);
  EXPECT_EQ(st.written, 0);
}

}  // namespace
