// SPDX-License-Identifier: MIT
#pragma once
// The machine below the utility: the serial-port map over sysfs, the
// virtual-port folder and the remote-ports file; what sysfs and /proc tell of
// each port (its device, driver, USB identity) and who holds it; and ComPort,
// the serial port itself, which drives the line its entry takes: a local
// device over termios, or a station's port over the network. It needs Qt Core
// (and Qt Network below the network line) and knows nothing of windows.
// Nothing here opens a dialog: failures are thrown as the failure kinds of
// port_errors.h or announced by signals, and the few words for the user of
// its own (where virtual ports are looked for, what is wrong with the
// remote-ports file) go to stderr through tellUser().

#include "platform/com_port.h"
#include "platform/port_details.h"
#include "platform/port_holder.h"
#include "platform/serial_port_map.h"
#include "platform/system_paths.h"
