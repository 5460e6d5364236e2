#pragma once
// The machine below the utility: the serial-port map over sysfs and the
// virtual-port folder, what sysfs and /proc tell of each port (its device,
// driver, USB identity and who holds it), the serial port itself over
// termios, and the terminal view that shows what a port receives. Nothing
// here shows a message: failures are thrown as the failure kinds of each
// header, or announced by signals.

#include "com_port.h"
#include "port_details.h"
#include "serial_port_map.h"
#include "terminal_view.h"
