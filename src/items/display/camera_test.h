// The camera tests: the back camera with the flashlight (test ids 7 and 8) and
// the front camera (test id 6). The platform's camera engineering library
// shows the preview; the program loads it at run time, starts and stops it,
// and keeps the pass/fail squares visible over it.
#pragma once

struct TestContext;

#include <cstddef>

// The library the tests load: "/system/lib/hw/camera.<platform>.so" for the
// board platform name, written into buf (kCameraPathSize bytes). 0, or -1
// when the name does not fit (buf then holds an empty text).
inline constexpr size_t kCameraPathSize = 60;
int camera_library_path(char* buf, size_t size, const char* platform);

// Switches the flash through the shell: 0x11 on, 0x10 off. 0 when the
// command's exit status is 0, else -1.
int flashlightSetValue(int value);

int test_bcamera_start(const TestContext& ctx);
int test_fcamera_start(const TestContext& ctx);
