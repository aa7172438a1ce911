// The sub-menus of the root menu: the three single-test menus, the
// phone-information menu and the three result lists, plus the screen with the
// background checks' outcomes at the end of an automatic run.
#pragma once

#include <cstdint>

#include "core/test_case.h"

// Runs the handler of a chosen menu entry the way every menu does: logs
// "select menu = <text>", and when there is a handler runs it, logs its result
// (when log_result) and the seconds it took, which it returns (0 without a
// handler). fn is the menu's name in the log lines.
// A test's handler is handed ctx.
int run_menu_entry(const char* fn, const char* text, TestHandler handler, const TestContext& ctx, bool log_result);
int run_menu_entry(const char* fn, const char* text, int (*handler)(void), bool log_result);

// Each returns 0 when the operator leaves it.
int show_pcba_test_menu(void);
int show_phone_test_menu(void);
int show_suggestion_test_menu(void);
int show_phone_info_menu(void);
int show_pcba_test_result(void);
int show_phone_test_result(void);
int show_suggestion_test_result(void);

// When the last write of either result file given (second may be nullptr)
// did not store the results (result_file_stored), shows so in red
// ("结果保存失败!") with the files concerned and waits for the operator's
// key, so that the phone is not sent on as tested. Called after the writes
// of the result files that follow every test of a menu or automatic run.
void report_unstored_results(const char* first, const char* second = nullptr);

// Judges each present background check with its handler (handed ctx, the
// automatic run's) and shows the outcomes.
void show_multi_test_result(const TestContext& ctx);
