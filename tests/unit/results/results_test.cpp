#include <sys/stat.h>

#include <vector>

#include "platform/files.h"
#include "results_fixture.h"

namespace {

struct SlotSetting {
  int slot;
  int counted;  // byte 2
  int result;   // byte 3
  int id = -1;  // byte 1; -1: the slot index
};

ResultImage image_with(const std::vector<SlotSetting>& settings, int stored_overall) {
  ResultImage image;
  memset(&image, 0, sizeof image);
  for (int i = 0; i < kResultSlots; i++) image.slot[i].id = static_cast<uint8_t>(i);
  for (const auto& s : settings) {
    image.slot[s.slot].counted = static_cast<uint8_t>(s.counted);
    image.slot[s.slot].result = static_cast<uint8_t>(s.result);
    if (s.id >= 0) image.slot[s.slot].id = static_cast<uint8_t>(s.id);
  }
  image.slot[kOverallSlot].result = static_cast<uint8_t>(stored_overall);
  return image;
}

struct VerdictCase {
  const char* name;
  std::vector<SlotSetting> slots;
  int stored;
  int expected;
};

TEST(OverallVerdict, Rules) {
  const VerdictCase cases[] = {
      {"untested counted slot keeps a fresh verdict", {{1, 1, 1}, {2, 1, 1}, {3, 1, 0}}, 0, 0},
      {"untested counted slot keeps a pass", {{1, 1, 1}, {3, 1, 0}}, 1, 1},
      {"untested counted slot keeps a fail", {{1, 1, 1}, {3, 1, 0}}, 2, 2},
      {"one fail among passes", {{1, 1, 1}, {2, 1, 2}, {3, 1, 1}}, 1, 2},
      {"a fail wins over an untested slot", {{1, 1, 0}, {2, 1, 2}}, 0, 2},
      {"retest pass after a fail", {{1, 1, 1}, {2, 1, 1}, {3, 1, 1}}, 2, 1},
      {"RTC, OTG, telephone and eMMC never count",
       {{1, 1, 1}, {24, 1, 2}, {25, 1, 2}, {26, 1, 2}, {45, 1, 2}}, 0, 1},
      {"the id byte decides, not the slot position", {{1, 1, 1}, {5, 1, 2, 26}}, 0, 1},
      {"counted flag 2 never counts", {{1, 1, 1}, {2, 2, 2}}, 0, 1},
      {"counted flag 0 never counts", {{1, 1, 1}, {2, 0, 2}, {3, 0, 0}}, 0, 1},
      {"nothing counted is no pass", {}, 0, 0},
      {"nothing counted but never-counting tests passed is no pass", {{24, 1, 1}, {2, 0, 1}}, 0, 0},
      {"slot 63 is not a test", {{1, 1, 1}, {63, 1, 2}}, 0, 1},
  };
  for (const auto& c : cases) {
    ResultImage image = image_with(c.slots, c.stored);
    update_overall_verdict(&image);
    EXPECT_EQ(image.slot[kOverallSlot].result, c.expected) << c.name;
  }
}

struct SaveCase {
  int selector;
  int id;
  int verdict;
  int pcba;   // expected byte 3 of the id's slot in the PCBA image
  int phone;  // ... in the whole-phone image
};

TEST_F(ResultsTest, SaveResultStoresOnlyPassAndFail) {
  const SaveCase cases[] = {
      {PCBA_PHONE_WHOLE, 3, RESULT_PASS, 0, 1},    {PCBA_PHONE_WHOLE, 3, RESULT_FAIL, 0, 2},
      {PCBA_PHONE_PCBA, 3, RESULT_FAIL, 2, 0},     {PCBA_PHONE_SPOT, 3, RESULT_PASS, 0, 1},
      {PCBA_PHONE_WHOLE, 3, RESULT_BACK, 0, 0},    {PCBA_PHONE_PCBA, 3, RESULT_MIDDLE, 0, 0},
      {PCBA_PHONE_WHOLE, 3, RESULT_VOLUME_UP, 0, 0}, {PCBA_PHONE_WHOLE, 3, 3, 0, 0},
      {PCBA_PHONE_SPOT, 26, RESULT_PASS, 1, 1},    {PCBA_PHONE_WHOLE, 25, RESULT_FAIL, 2, 2},
      {PCBA_PHONE_PCBA, 26, RESULT_PASS, 1, 0},    {PCBA_PHONE_SPOT, 24, RESULT_PASS, 0, 1},
  };
  for (const auto& c : cases) {
    memset(&results::pcba_image, 0, sizeof results::pcba_image);
    memset(&results::phone_image, 0, sizeof results::phone_image);
    store_kind = static_cast<uint8_t>(c.selector);
    results::store(store_kind).save(c.id, c.verdict);
    SCOPED_TRACE("selector " + std::to_string(c.selector) + " id " + std::to_string(c.id) + " verdict " +
                 std::to_string(c.verdict));
    EXPECT_EQ(results::pcba_image.slot[c.id].result, c.pcba);
    EXPECT_EQ(results::phone_image.slot[c.id].result, c.phone);
  }
}

TEST_F(ResultsTest, SaveResultKeepsAStoredVerdictOnBackMiddleAndVolumeUp) {
  store_kind = PCBA_PHONE_WHOLE;
  results::store(store_kind).save(0, RESULT_PASS);
  for (int v : {RESULT_BACK, RESULT_MIDDLE, RESULT_VOLUME_UP}) results::store(store_kind).save(0, v);
  EXPECT_EQ(results::phone_image.slot[0].result, RESULT_PASS);
  // Ids outside the image change nothing (and touch no memory beyond it).
  ResultImage before_p = results::pcba_image, before_w = results::phone_image;
  for (int id : {-1, 64, 255, 1000}) results::store(store_kind).save(id, RESULT_FAIL);
  EXPECT_EQ(bytes_of(results::pcba_image), bytes_of(before_p));
  EXPECT_EQ(bytes_of(results::phone_image), bytes_of(before_w));
  EXPECT_EQ(results::store(store_kind).slot(-1), nullptr);
  EXPECT_EQ(results::store(store_kind).slot(64), nullptr);
}

TEST_F(ResultsTest, FreshPartitionGetsInitialImages) {
  all_tests_present();
  config::case_support[7].flag = 2;  // any non-zero flag is copied as it is
  ASSERT_EQ(test_result_mkdir(), 0);
  std::string pcba = read(kPcbaResultFile), phone = read(kPhoneResultFile);
  ASSERT_EQ(pcba.size(), 256u);
  ASSERT_EQ(phone.size(), 256u);
  for (int i = 0; i < kResultSlots; i++) {
    SCOPED_TRACE("slot " + std::to_string(i));
    EXPECT_EQ(pcba[4 * i], 1);
    EXPECT_EQ(phone[4 * i], 0);
    EXPECT_EQ(pcba[4 * i + 1], i);
    EXPECT_EQ(phone[4 * i + 1], i);
    EXPECT_EQ(phone[4 * i + 2], config::case_support[i].flag);
    EXPECT_EQ(pcba[4 * i + 2], i == 0 ? 0 : config::case_support[i].flag);
    EXPECT_EQ(pcba[4 * i + 3], 0);
    EXPECT_EQ(phone[4 * i + 3], 0);
  }
  // The LCD test: present, counted for the whole phone, never for the board.
  EXPECT_EQ(phone[2], 1);
  EXPECT_EQ(pcba[2], 0);
  // No temporary file is left beside them.
  for (const auto& e : std::filesystem::directory_iterator(host("/productinfo")))
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

TEST_F(ResultsTest, ExistingResultFilesAreNeverTouched) {
  all_tests_present();
  put(kPcbaResultFile, "short");
  std::string old(256, '\x02');
  put(kPhoneResultFile, old);
  test_result_mkdir();
  EXPECT_EQ(read(kPcbaResultFile), "short");
  EXPECT_EQ(read(kPhoneResultFile), old);
}

TEST_F(ResultsTest, MissingPartitionCreatesNothing) {
  std::filesystem::remove_all(host("/productinfo"));
  EXPECT_EQ(test_result_mkdir(), 0);
  EXPECT_FALSE(std::filesystem::exists(host(kPcbaResultFile)));
  EXPECT_FALSE(std::filesystem::exists(host(kPhoneResultFile)));
}

// A short or empty file is completed as a new file would be, so that the
// tests it lacks still count: a failure after it can never read as a pass.
TEST_F(ResultsTest, ShortFilesAreCompletedFromTheConfiguration) {
  all_tests_present();
  ResultImage fresh_phone, fresh_pcba;
  put(kPhoneResultFile, "");
  put(kPcbaResultFile, "");
  read_bin();
  fresh_phone = results::phone_image;
  fresh_pcba = results::pcba_image;
  EXPECT_EQ(fresh_pcba.slot[TEST_LCD].counted, 0);
  EXPECT_EQ(fresh_phone.slot[TEST_LCD].counted, 1);
  EXPECT_EQ(fresh_pcba.slot[3].kind, 1);
  EXPECT_EQ(fresh_pcba.slot[3].id, 3);
  EXPECT_EQ(fresh_pcba.slot[3].counted, 1);

  std::string phone(100, '\x02'), pcba = "\x01\x00\x01";
  pcba.resize(3);
  put(kPhoneResultFile, phone);
  put(kPcbaResultFile, pcba);
  read_bin();
  std::string p = bytes_of(results::phone_image), b = bytes_of(results::pcba_image);
  EXPECT_EQ(p.substr(0, 100), phone);
  EXPECT_EQ(p.substr(100), bytes_of(fresh_phone).substr(100));
  EXPECT_EQ(b.substr(0, 3), pcba);
  EXPECT_EQ(b.substr(3), bytes_of(fresh_pcba).substr(3));
}

// The fault this guards against: an empty board file loaded as zeros counts
// nothing, so a failed key test was written with an overall pass.
TEST_F(ResultsTest, FailureAfterAnEmptyFileIsNeverAPass) {
  all_tests_present();
  test_result_mkdir();
  put(kPcbaResultFile, "");
  read_bin();
  store_kind = PCBA_PHONE_PCBA;
  results::store(store_kind).save(TEST_KEY, RESULT_FAIL);
  write_bin(kPcbaResultFile, store_kind);
  std::string pcba = read(kPcbaResultFile);
  ASSERT_EQ(pcba.size(), 256u);
  EXPECT_EQ(pcba[4 * TEST_KEY + 2], 1);
  EXPECT_EQ(pcba[255], RESULT_FAIL);
}

// What a short file lost is unknown, so its image records failures but never
// an overall pass until it has been loaded from a whole file.
TEST_F(ResultsTest, AShortFileNeverGivesAnOverallPass) {
  all_tests_present();
  test_result_mkdir();
  put(kPcbaResultFile, std::string(4 * TEST_KEY, '\0'));
  read_bin();
  store_kind = PCBA_PHONE_PCBA;
  for (int id = 0; id < kOverallSlot; id++) results::store(store_kind).save(id, RESULT_PASS);
  write_bin(kPcbaResultFile, store_kind);
  std::string pcba = read(kPcbaResultFile);
  ASSERT_EQ(pcba.size(), 256u);
  EXPECT_EQ(pcba[4 * TEST_KEY + 3], RESULT_PASS);
  EXPECT_EQ(pcba[255], RESULT_NOT_TESTED);
  results::store(store_kind).save(TEST_KEY, RESULT_FAIL);
  write_bin(kPcbaResultFile, store_kind);
  EXPECT_EQ(read(kPcbaResultFile)[255], RESULT_FAIL) << "a failure is recorded all the same";

  // Loaded whole at the next start, the same results may pass.
  read_bin();
  results::store(store_kind).save(TEST_KEY, RESULT_PASS);
  write_bin(kPcbaResultFile, store_kind);
  EXPECT_EQ(read(kPcbaResultFile)[255], RESULT_PASS);
}

// Files made while the configuration could not be read count no test.
TEST_F(ResultsTest, FilesThatCountNoTestNeverPass) {
  test_result_mkdir();
  read_bin();
  store_kind = PCBA_PHONE_PCBA;
  results::store(store_kind).save(TEST_KEY, RESULT_FAIL);
  write_bin(kPcbaResultFile, store_kind);
  EXPECT_EQ(read(kPcbaResultFile)[255], RESULT_NOT_TESTED);
}

// Each image is loaded on its own, and one that was not loaded is never
// written over its file: the board's earlier failure must survive a
// whole-phone file that cannot be opened.
TEST_F(ResultsTest, AnImageThatWasNotLoadedIsNeverWritten) {
  all_tests_present();
  test_result_mkdir();
  read_bin();
  store_kind = PCBA_PHONE_PCBA;
  results::store(store_kind).save(TEST_KEY, RESULT_FAIL);
  write_bin(kPcbaResultFile, store_kind);
  const std::string board = read(kPcbaResultFile);
  ASSERT_EQ(board[255], RESULT_FAIL);

  std::filesystem::remove(host(kPhoneResultFile));
  std::filesystem::create_directory(host(kPhoneResultFile));
  memset(&results::pcba_image, 0, sizeof results::pcba_image);
  memset(&results::phone_image, 0, sizeof results::phone_image);
  read_bin();
  EXPECT_EQ(bytes_of(results::pcba_image), board) << "the board image loads without the other";
  write_bin(kPcbaResultFile, store_kind);
  EXPECT_EQ(read(kPcbaResultFile), board);
  write_bin(kPhoneResultFile, store_kind);
  EXPECT_TRUE(std::filesystem::is_directory(host(kPhoneResultFile)));

  // The board file unreadable (a folder) at start-up: nothing is written over it.
  std::filesystem::remove(host(kPhoneResultFile));
  std::filesystem::rename(host(kPcbaResultFile), host("/productinfo/kept"));
  std::filesystem::create_directory(host(kPcbaResultFile));
  test_result_mkdir();
  read_bin();
  std::filesystem::remove(host(kPcbaResultFile));
  std::filesystem::rename(host("/productinfo/kept"), host(kPcbaResultFile));
  results::store(store_kind).save(TEST_KEY, RESULT_PASS);
  write_bin(kPcbaResultFile, store_kind);
  EXPECT_EQ(read(kPcbaResultFile), board);
}

// A link planted where a record should be is never followed: not to read
// forged results, not to overwrite another file.
TEST_F(ResultsTest, LinksWhereTheRecordsStandAreNotFollowed) {
  all_tests_present();
  const std::string forged = std::string(255, '\x01') + '\x01';
  put("/productinfo/forged", forged);
  put("/productinfo/victim", "precious");
  std::filesystem::create_symlink(host("/productinfo/forged"), host(kPcbaResultFile));
  std::filesystem::create_symlink(host("/productinfo/victim-gone"), host(kPhoneResultFile));
  test_result_mkdir();
  EXPECT_FALSE(std::filesystem::is_symlink(host(kPcbaResultFile)));
  EXPECT_FALSE(std::filesystem::is_symlink(host(kPhoneResultFile)));
  EXPECT_FALSE(std::filesystem::exists(host("/productinfo/victim-gone")));
  read_bin();
  EXPECT_EQ(results::pcba_image.slot[TEST_KEY].result, RESULT_NOT_TESTED) << "a fresh record";

  // A link planted after start-up is replaced by the record, its target untouched.
  std::filesystem::remove(host(kPcbaResultFile));
  std::filesystem::create_symlink(host("/productinfo/victim"), host(kPcbaResultFile));
  store_kind = PCBA_PHONE_PCBA;
  results::store(store_kind).save(TEST_KEY, RESULT_FAIL);
  write_bin(kPcbaResultFile, store_kind);
  EXPECT_EQ(read("/productinfo/victim"), "precious");
  EXPECT_EQ(read("/productinfo/forged"), forged);
  EXPECT_FALSE(std::filesystem::is_symlink(host(kPcbaResultFile)));
  EXPECT_EQ(read(kPcbaResultFile)[4 * TEST_KEY + 3], RESULT_FAIL);
}

TEST_F(ResultsTest, WriteBinWritesTheImageOfItsPathWithTheNewVerdict) {
  all_tests_present();
  test_result_mkdir();
  read_bin();
  chmod(host(kPcbaResultFile).c_str(), 0640);
  store_kind = PCBA_PHONE_PCBA;
  results::store(store_kind).save(3, RESULT_FAIL);
  store_kind = PCBA_PHONE_WHOLE;  // another image active: the path decides
  write_bin(kPcbaResultFile, store_kind);
  std::string pcba = read(kPcbaResultFile);
  ASSERT_EQ(pcba.size(), 256u);
  EXPECT_EQ(pcba[4 * 3 + 3], RESULT_FAIL);
  EXPECT_EQ(pcba[255], RESULT_FAIL);
  EXPECT_EQ(pcba, bytes_of(results::pcba_image));
  EXPECT_EQ(read(kPhoneResultFile)[255], 0);  // not written
  struct stat st;
  ASSERT_EQ(stat(host(kPcbaResultFile).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_FALSE(std::filesystem::exists(host("/productinfo/PCBAtest.txt.tmp")));

  // The retest passes: overall pass once every counted test passed.
  store_kind = PCBA_PHONE_PCBA;
  for (int id = 1; id < kResultSlots; id++) results::store(store_kind).save(id, RESULT_PASS);
  write_bin(kPcbaResultFile, store_kind);
  EXPECT_EQ(read(kPcbaResultFile)[255], RESULT_PASS);
}

TEST_F(ResultsTest, SpotCheckResultReachesBothFiles) {
  all_tests_present();
  test_result_mkdir();
  read_bin();
  store_kind = PCBA_PHONE_SPOT;
  results::store(store_kind).save(26, RESULT_PASS);
  write_bin(kPhoneResultFile, store_kind);
  write_bin(kPcbaResultFile, store_kind);
  std::string phone = read(kPhoneResultFile), pcba = read(kPcbaResultFile);
  EXPECT_EQ(phone[4 * 26 + 3], RESULT_PASS);
  EXPECT_EQ(pcba[4 * 26 + 3], RESULT_PASS);
  EXPECT_EQ(phone[4 * 26], 0);  // each file keeps its own image
  EXPECT_EQ(pcba[4 * 26], 1);
}

TEST_F(ResultsTest, WriteBinNeverCreatesAMissingFile) {
  write_bin(kPhoneResultFile, store_kind);
  write_bin("/productinfo/other.txt", store_kind);
  EXPECT_FALSE(std::filesystem::exists(host(kPhoneResultFile)));
  EXPECT_FALSE(std::filesystem::exists(host("/productinfo/other.txt")));
}

// What another process may plant where a result file belongs: a FIFO and a
// link (to a file or a folder) are replaced by the program's own file, which
// then holds the session's results; a folder cannot be, and the store says
// the results are not stored. Nothing is read or written through a link, and
// no open waits on the FIFO.
TEST_F(ResultsTest, PlantedEntriesAreReplacedOrReportedAsNotStored) {
  namespace fs = std::filesystem;
  struct Case {
    const char* name;
    void (*plant)(const std::string& path, const std::string& elsewhere);
    bool stored;
  };
  const Case cases[] = {
      {"fifo", [](const std::string& p, const std::string&) { ASSERT_EQ(mkfifo(p.c_str(), 0666), 0); }, true},
      {"link to a file",
       [](const std::string& p, const std::string& e) { fs::create_symlink(e + "/file", p); }, true},
      {"link to a folder", [](const std::string& p, const std::string& e) { fs::create_symlink(e, p); },
       true},
      {"folder", [](const std::string& p, const std::string&) { fs::create_directory(p); }, false},
  };
  all_tests_present();
  const std::string elsewhere = root_ + "/elsewhere";
  fs::create_directories(elsewhere);
  for (const Case& c : cases) {
    fs::remove_all(host("/productinfo"));
    fs::create_directories(host("/productinfo"));
    put("/productinfo/../elsewhere/file", "precious");
    c.plant(host(kPcbaResultFile), elsewhere);
    test_result_mkdir();
    read_bin();
    store_kind = PCBA_PHONE_PCBA;
    results::store(store_kind).save(TEST_KEY, RESULT_FAIL);
    write_bin(kPcbaResultFile, store_kind);
    EXPECT_EQ(result_file_stored(kPcbaResultFile), c.stored) << c.name;
    if (c.stored) {
      ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(host(kPcbaResultFile)))) << c.name;
      EXPECT_EQ(read(kPcbaResultFile)[4 * TEST_KEY + 3], RESULT_FAIL) << c.name;
    }
    EXPECT_EQ(read("/productinfo/../elsewhere/file"), "precious") << c.name;
    EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere), fs::directory_iterator()), 1) << c.name;
    EXPECT_TRUE(result_file_stored(kPhoneResultFile)) << c.name;
  }
}

// Result files that could not be made at start-up (a full disk) are made by
// the first write that can, with the results held; and "/productinfo" as a
// link is not followed: nothing is made through it, and nothing is stored.
TEST_F(ResultsTest, AFileNotMadeAtStartUpIsMadeByTheNextWrite) {
  all_tests_present();
  ft::set_full_folder_check([](const char* dir) { return std::string(dir) == "/productinfo"; });
  test_result_mkdir();
  EXPECT_FALSE(std::filesystem::exists(host(kPcbaResultFile)));
  EXPECT_FALSE(result_file_stored(kPcbaResultFile));
  read_bin();
  store_kind = PCBA_PHONE_PCBA;
  results::store(store_kind).save(TEST_KEY, RESULT_PASS);
  write_bin(kPcbaResultFile, store_kind);
  EXPECT_FALSE(result_file_stored(kPcbaResultFile));
  ft::set_full_folder_check(nullptr);
  results::store(store_kind).save(TEST_LED, RESULT_FAIL);
  write_bin(kPcbaResultFile, store_kind);
  EXPECT_TRUE(result_file_stored(kPcbaResultFile));
  const std::string board = read(kPcbaResultFile);
  ASSERT_EQ(board.size(), 256u);
  EXPECT_EQ(board[4 * TEST_KEY + 3], RESULT_PASS) << "the result of the full-disk time is kept";
  EXPECT_EQ(board[4 * TEST_LED + 3], RESULT_FAIL);
  EXPECT_EQ(board[4 * TEST_KEY + 2], 1) << "counted as a new file's slot";
  EXPECT_EQ(board[0], 1);
  EXPECT_EQ(board[255], RESULT_FAIL);
  EXPECT_FALSE(std::filesystem::exists(host(kPhoneResultFile))) << "not written in this session";

  std::filesystem::remove_all(host("/productinfo"));
  std::filesystem::create_directories(root_ + "/private");
  std::filesystem::create_symlink(root_ + "/private", host("/productinfo"));
  test_result_mkdir();
  read_bin();
  write_bin(kPcbaResultFile, store_kind);
  EXPECT_FALSE(result_file_stored(kPcbaResultFile));
  EXPECT_TRUE(std::filesystem::is_empty(root_ + "/private"));
}

TEST(TestRegistry, LookupAndCounting) {
  for (int id = -1; id <= kTestIdCount; id++) {
    const TestEntry* e = test_entry(id);
    if (e != nullptr) {
      EXPECT_EQ(e->id, id);
    }
  }
  EXPECT_EQ(test_entry(11), nullptr);
  EXPECT_EQ(test_entry(64), nullptr);
  // Ids without a test still count when their flag is 1; the four spot and
  // information tests never do.
  for (int id : {0, 11, 44, 62}) EXPECT_TRUE(slot_counted(ResultSlot{0, static_cast<uint8_t>(id), 1, 0})) << id;
  for (int id : {24, 25, 26, 45}) EXPECT_FALSE(slot_counted(ResultSlot{0, static_cast<uint8_t>(id), 1, 0})) << id;
}

TEST(ResultWords, Table) {
  EXPECT_STREQ(result_word(0), "未测");
  EXPECT_STREQ(result_word(1), "成功");
  EXPECT_STREQ(result_word(2), "失败");
  EXPECT_STREQ(result_word(3), "不支持");
  EXPECT_STREQ(result_word(4), "未测");
  EXPECT_STREQ(result_word(255), "未测");
}

}  // namespace
