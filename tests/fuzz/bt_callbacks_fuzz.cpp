// What a Bluetooth stack hands the program: the callbacks of the table given
// to its init, driven in any order with any values, and the device-found
// properties through bt_device_from_properties. The scan's window opens and
// closes as the input says, as a stack's late callbacks would see it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "items/wireless/bt_test.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// The stack side the callbacks call back into.
int g_requests = 0;
int set_adapter_property(const bt_property_t* p) {
  if (p == nullptr || p->val == nullptr) __builtin_trap();
  g_requests++;
  return BT_STATUS_SUCCESS;
}
int cancel_discovery() {
  g_requests++;
  return BT_STATUS_SUCCESS;
}
const bt_interface_t kStack = [] {
  bt_interface_t t{};
  t.size = sizeof t;
  t.set_adapter_property = set_adapter_property;
  t.cancel_discovery = cancel_discovery;
  return t;
}();

struct Input {
  const uint8_t* p;
  size_t n;
  bool take(uint8_t* b) {
    if (n == 0) return false;
    *b = *p++;
    n--;
    return true;
  }
  int take_int() {
    uint8_t b[4] = {0, 0, 0, 0};
    for (uint8_t& x : b) take(&x);
    int v;
    memcpy(&v, b, sizeof v);
    return v;
  }
};

// Properties built from the input: each a type, a length no larger than the
// bytes that follow (a stack hands over that many valid bytes), the bytes.
int build_properties(Input* in, std::vector<bt_property_t>* props, std::vector<std::vector<uint8_t>>* vals) {
  uint8_t count = 0;
  in->take(&count);
  count %= 6;
  props->clear();
  vals->clear();
  vals->reserve(count);
  for (int i = 0; i < count; i++) {
    uint8_t type = 0, len = 0;
    in->take(&type);
    in->take(&len);
    size_t k = len < in->n ? len : in->n;
    vals->emplace_back(in->p, in->p + k);
    in->p += k;
    in->n -= k;
    bt_property_t prop;
    prop.type = type % 4;  // mostly names and addresses
    prop.len = static_cast<int>(k);
    prop.val = vals->back().empty() ? nullptr : vals->back().data();
    props->push_back(prop);
  }
  return count;
}

void check_list() {
  std::lock_guard<std::mutex> lock(bt::bt_devices_lock);
  int count = bt::bt_device_count.load();
  if (count < 0 || count > kBtMaxDevices) __builtin_trap();
  for (int i = 0; i < count; i++) {
    const BtDevice& d = bt::bt_devices[i];
    if (strnlen(d.name, sizeof d.name) == sizeof d.name) __builtin_trap();
    if (strnlen(d.addr_str, sizeof d.addr_str) == sizeof d.addr_str) __builtin_trap();
    for (int j = 0; j < i; j++)
      if (memcmp(bt::bt_devices[j].addr, d.addr, sizeof d.addr) == 0) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const bt_callbacks_t* cb = bt_callbacks();
  bt::sBtInterface = &kStack;
  bt::bt_enabled = 0;
  {
    std::lock_guard<std::mutex> lock(bt::bt_devices_lock);
    memset(bt::bt_devices, 0, sizeof bt::bt_devices);
    bt::bt_device_count = 0;
  }
  bool open = true;
  bt_scan_window(true);
  Input in{data, size};
  std::vector<bt_property_t> props;
  std::vector<std::vector<uint8_t>> vals;
  uint8_t op;
  while (in.take(&op)) {
    int before = bt::bt_device_count.load();
    switch (op % 6) {
      case 0:
        cb->adapter_state_changed_cb(in.take_int());
        break;
      case 1:
        cb->discovery_state_changed_cb(in.take_int());
        break;
      case 2:
        cb->thread_event_cb(in.take_int());
        break;
      case 3:
      case 4: {
        int n = build_properties(&in, &props, &vals);
        // A count larger than the array is the stack's lie the program cannot
        // see; it is given the count of what is there, or fewer.
        uint8_t less = 0;
        in.take(&less);
        int given = n - (less % (n + 1));
        BtDevice one;
        bt_device_from_properties(given, props.data(), &one);
        if (strnlen(one.name, sizeof one.name) == sizeof one.name) __builtin_trap();
        cb->device_found_cb(given, props.data());
        break;
      }
      case 5:
        open = !open;
        bt_scan_window(open);
        break;
    }
    // Outside a scan's window the list does not change.
    if (!open && bt::bt_device_count.load() != before) __builtin_trap();
    check_list();
  }
  bt_scan_window(false);
  bt::sBtInterface = nullptr;
  return 0;
}
