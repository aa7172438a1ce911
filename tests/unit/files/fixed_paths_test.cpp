// The helpers for the program's fixed paths against what another process may
// plant in a world-writable folder: a FIFO, a folder, a link to a file, a
// link to a folder, and a link or file as a folder on the way. Nothing is
// ever opened, made or written through a link, no open waits, and only a
// regular file is handed out.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "platform/files.h"
#include "platform/paths.h"

namespace fs = std::filesystem;

namespace {

enum class Plant {
  regular,
  missing,
  fifo,
  folder,
  link_to_file,
  link_to_folder,
  link_on_the_way,
  file_on_the_way
};

struct Case {
  const char* name;
  Plant plant;
  ft::EntryKind kind;     // what entry_kind and open_fixed report
  int replace_errno;      // 0: replace_file succeeds
  bool replace_made_tmp;  // ReplaceStatus::created when it fails
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class FixedPathTest : public ::testing::TestWithParam<Case> {
 protected:
  FixedPathTest() {
    char tmpl[] = "/tmp/ftfixed-XXXXXX";
    real_ = mkdtemp(tmpl);
    // The device tree reached through a link of its own, as a host's /tmp
    // may be: the walk starts below it.
    root_ = real_ + "-tree";
    fs::create_directories(real_ + "/tree/productinfo");
    fs::create_directories(real_ + "/tree/private/folder");
    fs::create_symlink(real_ + "/tree", root_);
    std::ofstream(real_ + "/tree/private/secret") << "secret";
    fs::permissions(real_ + "/tree/private/secret", fs::perms::owner_read | fs::perms::owner_write);
    ft::set_path_root(root_);
  }
  ~FixedPathTest() override {
    ft::set_path_root("");
    std::error_code ec;
    fs::remove(root_, ec);
    fs::remove_all(real_, ec);
  }
  std::string host(const std::string& phone) const { return real_ + "/tree" + phone; }

  // Plants the case's entry at the record's place; returns the record's
  // phone path.
  std::string plant(Plant p) {
    std::string path = "/productinfo/record";
    switch (p) {
      case Plant::regular:
        std::ofstream(host(path)) << "old";
        break;
      case Plant::missing:
        break;
      case Plant::fifo:
        EXPECT_EQ(mkfifo(host(path).c_str(), 0666), 0);
        break;
      case Plant::folder:
        fs::create_directory(host(path));
        break;
      case Plant::link_to_file:
        fs::create_symlink(host("/private/secret"), host(path));
        break;
      case Plant::link_to_folder:
        fs::create_symlink(host("/private/folder"), host(path));
        break;
      case Plant::link_on_the_way:
        fs::create_symlink(host("/private/folder"), host("/productinfo/sub"));
        path = "/productinfo/sub/record";
        break;
      case Plant::file_on_the_way:
        std::ofstream(host("/productinfo/sub")) << "a file";
        path = "/productinfo/sub/record";
        break;
    }
    return path;
  }
  // Nothing reached the private files through a link.
  void expect_private_untouched() {
    std::ifstream in(host("/private/secret"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "secret");
    EXPECT_EQ(fs::status(host("/private/secret")).permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_TRUE(fs::is_empty(host("/private/folder")));
  }

  std::string real_, root_;
};

TEST_P(FixedPathTest, OnlyARegularFileIsOpenedAndNothingGoesThroughALink) {
  const Case& c = GetParam();
  const std::string path = plant(c.plant);
  EXPECT_EQ(ft::entry_kind(path.c_str()), c.kind);

  // Read and write opens, as the program makes them; none waits on a FIFO.
  for (int flags : {O_RDONLY, O_RDWR, O_WRONLY}) {
    ft::EntryKind kind;
    errno = 0;
    ft::UniqueFd fd(ft::open_fixed(path.c_str(), flags, 0, nullptr, &kind));
    EXPECT_EQ(kind, c.kind) << flags;
    EXPECT_EQ(fd.valid(), c.kind == ft::EntryKind::regular) << flags;
    if (fd.valid()) {
      EXPECT_EQ(fcntl(fd.get(), F_GETFL) & O_NONBLOCK, 0) << "a regular file blocks as usual";
    } else {
      EXPECT_EQ(errno, ENOENT) << "taken as missing, flags " << flags;
    }
  }
  FILE* f = ft::fopen_fixed(path.c_str(), "test");
  EXPECT_EQ(f != nullptr, c.kind == ft::EntryKind::regular);
  if (f != nullptr) fclose(f);

  // Creating opens never create through a link.
  ft::UniqueFd created(ft::open_fixed(path.c_str(), O_RDWR | O_CREAT, 0600));
  EXPECT_EQ(created.valid(), c.kind == ft::EntryKind::regular || c.kind == ft::EntryKind::missing);
  created.reset();
  expect_private_untouched();
}

TEST_P(FixedPathTest, ReplaceTakesTheRecordsPlaceOrFailsWithoutWriting) {
  const Case& c = GetParam();
  const std::string path = plant(c.plant);
  ft::ReplaceStatus st;
  errno = 0;
  int rc = ft::replace_file(path.c_str(), "new", ft::ReplaceOptions{0666}, &st);
  if (c.replace_errno == 0) {
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(ft::entry_kind(path.c_str()), ft::EntryKind::regular);
    std::ifstream in(host(path));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "new");
  } else {
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(errno, c.replace_errno);
    EXPECT_EQ(st.created, c.replace_made_tmp);
  }
  expect_private_untouched();
  // No temporary is left behind, whatever happened.
  for (const auto& e : fs::directory_iterator(host("/productinfo")))
    EXPECT_EQ(e.path().filename().string().find(".tmp."), std::string::npos) << e.path();
}

INSTANTIATE_TEST_SUITE_P(
    Planted, FixedPathTest,
    ::testing::Values(
        Case{"regular", Plant::regular, ft::EntryKind::regular, 0, false},
        Case{"missing", Plant::missing, ft::EntryKind::missing, 0, false},
        Case{"fifo", Plant::fifo, ft::EntryKind::other, 0, false},
        Case{"folder", Plant::folder, ft::EntryKind::folder, EISDIR, false},
        Case{"link_to_file", Plant::link_to_file, ft::EntryKind::link, 0, false},
        Case{"link_to_folder", Plant::link_to_folder, ft::EntryKind::link, 0, false},
        Case{"link_on_the_way", Plant::link_on_the_way, ft::EntryKind::unreachable, ELOOP, false},
        Case{"file_on_the_way", Plant::file_on_the_way, ft::EntryKind::unreachable, ENOTDIR, false}),
    [](const auto& p) { return std::string(p.param.name); });

class FixedFolderTest : public FixedPathTest {};

TEST_F(FixedFolderTest, FoldersAreWalkedAndMadeWithoutFollowingALink) {
  fs::create_directories(host("/data/misc"));
  fs::create_symlink(host("/private/folder"), host("/data/misc/wifi"));
  errno = 0;
  EXPECT_EQ(ft::open_folder("/data/misc/wifi/"), -1);
  EXPECT_EQ(errno, ELOOP);
  EXPECT_EQ(ft::make_folder("/data/misc/wifi/", 0777), -1);
  EXPECT_EQ(errno, ELOOP);
  EXPECT_EQ(ft::make_folder("/data/misc/wifi/inner", 0777), -1);
  EXPECT_EQ(ft::remove_entry("/data/misc/wifi/x"), -1);
  EXPECT_EQ(ft::rename_entry("/productinfo/x", "/data/misc/wifi/x"), -1);
  expect_private_untouched();

  // A folder of its own is made, and found again.
  EXPECT_EQ(ft::make_folder("/data/misc/bluedroid/", 0777), 0);
  EXPECT_EQ(ft::make_folder("/data/misc/bluedroid", 0777), 0);
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(host("/data/misc/bluedroid"))));
  ft::UniqueFd dir(ft::open_folder("/data/misc/bluedroid"));
  EXPECT_TRUE(dir.valid());
  // Something else in its place is not a folder.
  std::ofstream(host("/data/misc/file")) << "x";
  EXPECT_EQ(ft::make_folder("/data/misc/file", 0777), -1);
  EXPECT_EQ(errno, EEXIST);
  errno = 0;
  EXPECT_EQ(ft::open_folder("/data/../private"), -1);
  EXPECT_EQ(errno, EINVAL);
}

TEST_F(FixedFolderTest, RemoveAndRenameTakeTheEntryNotItsTarget) {
  fs::create_symlink(host("/private/secret"), host("/productinfo/link"));
  EXPECT_EQ(ft::rename_entry("/productinfo/link", "/productinfo/moved"), 0);
  EXPECT_TRUE(fs::is_symlink(host("/productinfo/moved")));
  EXPECT_EQ(ft::remove_entry("/productinfo/moved"), 0);
  EXPECT_FALSE(fs::exists(fs::symlink_status(host("/productinfo/moved"))));
  fs::create_directory(host("/productinfo/empty"));
  EXPECT_EQ(ft::remove_entry("/productinfo/empty"), -1);
  EXPECT_EQ(ft::remove_entry("/productinfo/empty", true), 0);
  expect_private_untouched();
}

TEST_F(FixedFolderTest, OnlyTheProgramsOwnStaleTemporariesAreRemoved) {
  const std::string dir = "/productinfo/";
  for (const char* name : {"record.tmp.1754.0", "record.tmp.1.22", "other.tmp.1.1"})
    std::ofstream(host(dir + name)) << "half";
  for (const char* name :
       {"record.tmp.x.1", "record.tmp.1.2.3", "record.tmp.1.", "record.tmp..1", "record.tmp"})
    std::ofstream(host(dir + name)) << "not ours";
  fs::create_symlink(host("/private/secret"), host(dir + "record.tmp.5.5"));
  fs::create_directory(host(dir + "record.tmp.6.6"));
  ASSERT_EQ(mkfifo(host(dir + "record.tmp.7.7").c_str(), 0666), 0);
  EXPECT_EQ(ft::remove_stale_temporaries("/productinfo/record", "test"), 2);
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(host(dir))) left.insert(e.path().filename());
  EXPECT_EQ(left, (std::set<std::string>{"other.tmp.1.1", "record.tmp.x.1", "record.tmp.1.2.3",
                                         "record.tmp.1.", "record.tmp..1", "record.tmp", "record.tmp.5.5",
                                         "record.tmp.6.6", "record.tmp.7.7"}));
  expect_private_untouched();
  // Eight leftovers of this very process no longer block the next replace.
  for (int n = 0; n < 8; n++)
    std::ofstream(host(dir + "fresh.tmp." + std::to_string(getpid()) + "." + std::to_string(n))) << "half";
  EXPECT_EQ(ft::remove_stale_temporaries("/productinfo/fresh", "test"), 8);
  EXPECT_EQ(ft::replace_file("/productinfo/fresh", "whole", ft::ReplaceOptions{}), 0);
}

// The virtual phone's full disk: the write fails as a full file system's,
// and nothing is left of the attempt.
TEST_F(FixedFolderTest, AFullFolderFailsTheWriteWithENOSPC) {
  std::ofstream(host("/productinfo/record")) << "old";
  ft::set_full_folder_check([](const char* dir) { return std::string(dir) == "/productinfo"; });
  ft::ReplaceStatus st;
  EXPECT_EQ(ft::replace_file("/productinfo/record", "new", ft::ReplaceOptions{}, &st), -1);
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_TRUE(st.created);
  EXPECT_EQ(st.written, 0);
  ft::set_full_folder_check(nullptr);
  std::ifstream in(host("/productinfo/record"));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old");
  EXPECT_EQ(std::distance(fs::directory_iterator(host("/productinfo")), fs::directory_iterator()), 1);
}

}  // namespace
