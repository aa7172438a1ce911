// Reboots of the virtual phone: a reboot request of the program ends its
// process and starts it again on the same device tree; a "recovery" reboot
// first wipes the tree's /data, as the phone's recovery does after a factory
// reset. Also the emulated system log reader that the program's log capture
// starts.
#pragma once

#include "sim/phone.h"

namespace sim {

// Exit status of factorytest-sim after a script in which the program asked
// for a recovery reboot that no wait-reboot awaited (the phone wiped its
// data): the script itself held, but the phone did not stay as it was.
inline constexpr int kUnawaitedRecoveryStatus = 3;

// kUnawaitedRecoveryStatus when such a reboot happened on phone, else 0.
int reboot_exit_status(Phone& phone);

}  // namespace sim
