// Key test: every configured key must be pressed within 20 seconds (test id 3).
#pragma once

struct TestContext;

int test_key_start(const TestContext& ctx);
