// OTG test: an OTG cable with a USB disk is plugged within 30 seconds; the
// screen shows the port's mode and the disk with its capacity, and the
// operator judges (test id 25). Pass is refused until a disk has been seen.
#pragma once

struct TestContext;

int test_otg_start(const TestContext& ctx);

// What the port's status text says: 1 a cable is plugged (it holds "low"),
// 0 none ("hign"), -1 neither.
int otg_cable_state(const char* status);
// What the port's mode text says: 1 host ("Mode = 0x1"), 0 device
// ("Mode = 0x0"), -1 neither.
int otg_port_mode(const char* mode);
