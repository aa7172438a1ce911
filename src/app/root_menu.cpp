/*
 * Shows the top-level menu and runs what the user picks, for as long as the process lives. One
 * table pairs each title with the function behind it. The loop copies the titles into the menu's
 * array, and the number the menu hands back indexes the same table, so title and action cannot
 * drift apart.
 */
#include "core/auto_test.h"
#include "core/menus.h"
#include "core/reboot.h"
#include "app/startup.h"
#include "platform/log.h"
#include "ui/menu.h"

namespace {

constexpr const char* kRootTitle = " Zelvane工厂测试模式";

struct RootEntry {
  const char* title;
  int (*func)(void);  // the sub-menu, run or action; each returns 0
};

const RootEntry root_cases[] = {
    {"- PCBA自动测试", PCBA_auto_all_test},
    {"- 整机自动测试", auto_all_test},
    {"- PCBA单项测试", show_pcba_test_menu},
    {"- 整机单项测试", show_phone_test_menu},
    {"- 建议抽测项", show_suggestion_test_menu},
    {"- 手机信息", show_phone_info_menu},
    {"- PCBA测试结果", show_pcba_test_result},
    {"- 整机测试结果", show_phone_test_result},
    {"- 抽测项结果", show_suggestion_test_result},
    {"< 重启", phone_reboot},
    {"< 恢复出厂设置", phone_shutdown},
};
// Derived from the table, so a new row resizes the menu and the range check below; 11 rows now
// give 11.
constexpr int kRootCount = sizeof root_cases / sizeof root_cases[0];

}  // namespace

void show_root_menu(void) {
  ui_set_text_visible(1);
  const char* items[kRootCount + 1];
  for (int i = 0; i < kRootCount; i++) items[i] = root_cases[i].title;
  items[kRootCount] = "";

  int chosen = -1;
  long total = 0;
  for (;;) {
    chosen = ui_show_menu(kRootTitle, items, 1, chosen, kRootCount);
    LOGD("mmitest chosen_item = %d\n", chosen);
    // A result outside 0 to kRootCount - 1 runs nothing and the menu is shown again.
    if (chosen >= 0 && chosen < kRootCount && root_cases[chosen].func != nullptr) {
      const RootEntry& row = root_cases[chosen];
      total += run_menu_entry(__func__, row.title, row.func, false);
      LOGD("mmitest select menu = <%s> total time consume = %d\n", kRootTitle, static_cast<int>(total));
    }
    LOGD("mmitest chosen_item = %d,text_tp_rows=%d\n", chosen, ui::text_tp_rows);
    ui_set_menu_change(chosen >= ui::text_tp_rows ? 2 : 0);
  }
}
