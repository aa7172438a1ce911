// Key test: every configured key must be pressed within 20 seconds (test id 3).
#pragma once

int test_key_start(void);
