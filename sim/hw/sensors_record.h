// What the virtual phone's sensors module and its scripts share: the sensors'
// handles and the call record's place in the device tree.
#pragma once

inline constexpr int kAccelerometerHandle = 0;
inline constexpr int kLightHandle = 1;
inline constexpr int kProximityHandle = 2;
// One line per call the program made to the module, oldest first.
inline constexpr const char* kCallRecord = "/dev/sensors.calls";
// The calls the module refuses, one a line: "open", "activate",
// "deactivate", "set-delay", "close". Read at each call; absent: none.
inline constexpr const char* kSensorsFaults = "/.sim/sensors/fail";
