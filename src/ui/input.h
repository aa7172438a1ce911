// The input layer: one thread reads every event device under "/dev/input" and
// turns key presses, trackball movement and touches lifted on virtual keys into
// key codes in the key queue (ui/menu.h).
#pragma once

#include <linux/input.h>

#include "ui/virtual_keys.h"

inline constexpr int kMaxInputDevices = 16;
inline constexpr int kMaxTouchDevices = 8;
// Key codes from this one up are never queued.
inline constexpr int kKeyCodeLimit = 768;
// Trackball movement beyond this (either way) makes one up or down key.
inline constexpr int kTrackballThreshold = 3;

// What the input thread knows of one event device, claimed at its first event.
struct TouchDevice {
  int fd;         // -1: free record
  int has_touch;  // both ABS_MT_POSITION axes have a usable range
  int x_min, x_max, y_min, y_max;
  int x, y;              // latest touch position, screen pixels
  int slot;              // last ABS_MT_SLOT; 0 after every ABS_MT_TRACKING_ID
  int contacts;          // started minus ended contacts
  int last_tracking_id;  // -1 at claim time
  // Per frame, cleared at each SYN_REPORT.
  int got_x, got_y, mt_report, tracking_seen;
  VirtualKey keys[kMaxVirtualKeys];
  int key_count;
};

// Opens the event devices (at most 16), once; returns 0.
int open_input_devices(void);
// Reads one whole event; returns the descriptor it came from, or -1 when
// dont_wait is set and nothing was ready. Waits without limit otherwise.
int poll_input_event(struct input_event* ev, int dont_wait);
// The input thread's body (a pthread start routine); never returns.
void* input_thread(void* arg);
// Starts input_thread, detached; 0 or the pthread error.
int start_input_thread(void);

// One event through the touch layer, the trackball accumulator and the key
// queue: what input_thread does with every event it reads.
void input_handle_event(int fd, struct input_event* ev);
// May rewrite a lift on a virtual key into an EV_KEY event (value 2).
void touch_key_event(int fd, struct input_event* ev);
void virtual_key_release(TouchDevice* dev, struct input_event* ev);
// Builds the device's virtual-key table: the panel's own file (when a "Menu"
// key is configured), then the built-in layout. 0, or -1 when the file is
// needed and cannot be read (the device then has no virtual keys).
int setup_virtual_keys(TouchDevice* dev);

// The record of a descriptor, or nullptr (tests and diagnostics).
const TouchDevice* input_touch_device(int fd);
