// The lists the menus, runs and result screens are made of, checked as
// properties of the registry's rows rather than as positions.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/test_registry.h"
#include "sim/phone.h"

namespace {

std::vector<int> ids(const TestList& list) {
  std::vector<int> v;
  for (const TestCase& row : list) v.push_back(row.id);
  return v;
}

// The ids of the rows with any of flags, in the registry's order.
std::vector<int> ids_with(unsigned flags) {
  std::vector<int> v;
  for (const TestEntry& e : test_entries()) {
    if ((e.lists & flags) != 0) v.push_back(e.id);
  }
  return v;
}

bool has(const TestList& list, int id) {
  std::vector<int> v = ids(list);
  return std::find(v.begin(), v.end(), id) != v.end();
}

enum class Form { kMenu, kCatalogue };

struct ListCase {
  const char* name;
  const TestList& list;
  unsigned flags;
  Form form;
};

const ListCase kLists[] = {
    {"single_test_list", single_test_list, IN_PCBA_SINGLE | IN_PHONE_SINGLE, Form::kMenu},
    {"pcba_single_tests", pcba_single_tests, IN_PCBA_SINGLE, Form::kMenu},
    {"phone_single_tests", phone_single_tests, IN_PHONE_SINGLE, Form::kMenu},
    {"auto_test_list", auto_test_list, IN_PCBA_AUTO | IN_PHONE_AUTO, Form::kMenu},
    {"pcba_auto_tests", pcba_auto_tests, IN_PCBA_AUTO, Form::kMenu},
    {"phone_auto_tests", phone_auto_tests, IN_PHONE_AUTO, Form::kMenu},
    {"result_test_list", result_test_list, IN_PCBA_RESULT | IN_PHONE_RESULT | IN_SPOT_CHECK,
     Form::kCatalogue},
    {"pcba_result_tests", pcba_result_tests, IN_PCBA_RESULT, Form::kCatalogue},
    {"phone_result_tests", phone_result_tests, IN_PHONE_RESULT, Form::kCatalogue},
    {"spot_check_list", spot_check_list, IN_SPOT_CHECK, Form::kCatalogue},
    {"spot_result_tests", spot_result_tests, IN_SPOT_CHECK, Form::kCatalogue},
};

TEST(TestLists, EachListIsTheFilterOfItsFlags) {
  for (const ListCase& c : kLists) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ids(c.list), ids_with(c.flags));
    for (const TestCase& row : c.list) {
      const TestEntry* e = test_entry(row.id);
      ASSERT_NE(e, nullptr) << row.id;
      EXPECT_EQ(row.func, e->handler) << row.id;
      const char* title = c.form == Form::kMenu && e->menu_title != nullptr ? e->menu_title : e->title;
      EXPECT_STREQ(row.title, title) << row.id;
    }
  }
}

TEST(TestLists, ThePcbaListsLackTheLcdTest) {
  for (const TestList* list : {&pcba_single_tests, &pcba_auto_tests, &pcba_result_tests}) {
    EXPECT_FALSE(has(*list, TEST_LCD));
    EXPECT_FALSE(has(*list, TEST_TEL));
  }
  for (const TestList* list : {&phone_single_tests, &phone_auto_tests, &phone_result_tests}) {
    EXPECT_EQ(list->rows[0].id, TEST_LCD);
  }
  // Apart from the LCD test, a board and a whole phone run the same tests.
  auto without_lcd = [](const TestList& list) {
    std::vector<int> v = ids(list);
    v.erase(std::remove(v.begin(), v.end(), int{TEST_LCD}), v.end());
    return v;
  };
  EXPECT_EQ(ids(pcba_single_tests), without_lcd(phone_single_tests));
  EXPECT_EQ(ids(pcba_auto_tests), without_lcd(phone_auto_tests));
  EXPECT_EQ(ids(pcba_result_tests), without_lcd(phone_result_tests));
}

// The ids of list that are among ids, in the list's order.
std::vector<int> among(const TestList& list, const std::vector<int>& ids_wanted) {
  std::vector<int> v;
  for (int id : ids(list)) {
    if (std::find(ids_wanted.begin(), ids_wanted.end(), id) != ids_wanted.end()) v.push_back(id);
  }
  return v;
}

// The orders the operators see (a test added later may stand anywhere among
// them); every other list keeps the result list's order.
TEST(TestLists, Orders) {
  const std::vector<int> result_order = {0,  1,  2,  4,  5,  44, 3,  6,  7,  8,  9,  10, 12, 16,
                                         14, 45, 15, 24, 13, 18, 38, 35, 21, 22, 23, 26, 25};
  EXPECT_EQ(among(result_test_list, result_order), result_order);
  for (const ListCase& c : kLists) {
    std::vector<int> in_order;
    for (int id : ids(result_test_list)) {
      if (has(c.list, id)) in_order.push_back(id);
    }
    EXPECT_EQ(ids(c.list), in_order) << c.name;
  }
  // The spot checks close the result list, the telephone test first.
  EXPECT_EQ(among(spot_result_tests, {TEST_TEL, TEST_OTG}), (std::vector<int>{TEST_TEL, TEST_OTG}));
  // Judged after a run in the order their background work was started.
  const std::vector<int> background_order = {14, 15, 22, 21, 23};
  EXPECT_EQ(among(background_check_list, background_order), background_order);
}

// The vibration and backlight screen stores two ids: each menu and run shows
// it once under the combined title, the result lists show both ids.
TEST(TestLists, TheCombinedScreenAppearsOncePerList) {
  for (const TestList* list :
       {&pcba_single_tests, &phone_single_tests, &pcba_auto_tests, &phone_auto_tests}) {
    int shown = 0;
    for (const TestCase& row : *list) {
      if (row.id == TEST_VIBRATOR || row.id == TEST_BACKLIGHT) {
        shown++;
        EXPECT_STREQ(row.title, kVibBacklightTitle);
      }
    }
    EXPECT_EQ(shown, 1);
  }
  for (const TestList* list : {&pcba_result_tests, &phone_result_tests}) {
    EXPECT_TRUE(has(*list, TEST_VIBRATOR) && has(*list, TEST_BACKLIGHT));
  }
  EXPECT_STREQ(test_title(TEST_VIBRATOR), "- 震动");
  EXPECT_STREQ(test_title(TEST_BACKLIGHT), "- 背光");
}

// A test a menu or a run can do has a row in that image's result list, and
// every test is somewhere an operator can start it.
TEST(TestRegistry, EveryTestIsRunAndShownWhereItsFlagsSay) {
  for (const TestEntry& e : test_entries()) {
    SCOPED_TRACE(e.id);
    if (e.lists & (IN_PCBA_SINGLE | IN_PCBA_AUTO)) {
      EXPECT_TRUE(e.lists & IN_PCBA_RESULT);
    }
    if (e.lists & (IN_PHONE_SINGLE | IN_PHONE_AUTO)) {
      EXPECT_TRUE(e.lists & IN_PHONE_RESULT);
    }
    const bool startable = (e.lists & (IN_PHONE_SINGLE | IN_PHONE_AUTO | IN_SPOT_CHECK)) != 0 ||
                           e.id == TEST_FLASH;  // done by the back camera's screen
    EXPECT_TRUE(startable);
    EXPECT_TRUE(e.handler != nullptr);
    EXPECT_EQ(test_entry(e.id), &e);
    for (const ListCase& c : kLists) EXPECT_EQ(has(c.list, e.id), (e.lists & c.flags) != 0) << c.name;
  }
  EXPECT_EQ(test_entry(11), nullptr);
  EXPECT_EQ(test_entry(-1), nullptr);
  EXPECT_EQ(test_entry(kTestIdCount), nullptr);
}

// Background rows carry the check's judge and are done on the way by neither
// run; both automatic runs start their background work.
TEST(TestRegistry, BackgroundChecks) {
  for (const TestCase& row : background_check_list) {
    const TestEntry* e = test_entry(row.id);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(row.func, e->background) << row.id;
    EXPECT_STREQ(row.title, e->title);
    EXPECT_TRUE(has(pcba_auto_tests, row.id) && has(phone_auto_tests, row.id)) << row.id;
  }
  for (int id = -1; id <= kTestIdCount; id++) {
    EXPECT_EQ(is_background_check(id), has(background_check_list, id)) << id;
  }
}

// The virtual phone's default configuration has a line for each id, flag 1
// and the row's name for each test of the registry.
TEST(TestRegistry, TheVirtualPhonesDefaultConfigurationFollowsTheRows) {
  sim::Phone phone{sim::Options{}};
  std::string conf;
  ASSERT_TRUE(phone.read_file("/productinfo/PCBA.conf", &conf));
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < conf.size()) {
    size_t end = conf.find('\n', at);
    std::string line = conf.substr(at, end - at);
    if (!line.empty() && line[0] >= '0' && line[0] <= '9') lines.push_back(line);
    at = end + 1;
  }
  ASSERT_EQ(lines.size(), size_t{kTestIdCount});
  for (int id = 0; id < kTestIdCount; id++) {
    const TestEntry* e = test_entry(id);
    std::string expect = std::to_string(id) + (e != nullptr ? std::string("\t1\t") + e->name : "\t0\tnone");
    EXPECT_EQ(lines[static_cast<size_t>(id)], expect);
  }
}

}  // namespace
