// What the virtual phone's camera library and its scripts share: the places
// of the call record and of the start result in the device tree.
#pragma once

// One line per call the program made to the library, oldest first.
inline constexpr const char* kCameraCallRecord = "/.sim/camera/calls";
// A number: what the start function returns instead of starting (absent: 0).
inline constexpr const char* kCameraStartResult = "/.sim/camera/start-result";
