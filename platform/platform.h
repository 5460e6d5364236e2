// SPDX-License-Identifier: MIT
#pragma once
// The machine below the utility: the serial-port map over sysfs and the
// virtual-port folder, what sysfs and /proc tell of each port (its device,
// driver, USB identity and who holds it), and the serial port itself over
// termios. It needs Qt Core only and knows nothing of windows. Nothing here
// shows a message: failures are thrown as the failure kinds of each header,
// or announced by signals.

#include "platform/com_port.h"
#include "platform/port_details.h"
#include "platform/serial_port_map.h"
