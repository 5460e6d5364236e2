// SPDX-License-Identifier: MIT
#pragma once
// The line of a port of the serial-port map: a TermiosLine for a device of
// this machine, a NetworkLine for a port at a remote station. The one place
// that knows which kind of line an entry takes; a new kind of line is made
// here.

#include "line/serial_line.h"
#include "platform/serial_port_map.h"

#include <memory>

struct LineSettings
{
    qint32 baud = 9600;
    int openTimeoutMs = 5000; // how long a station may take to connect and set up
    // This program closed a line to the same place a moment ago: a station
    // that still says its port is in use is asked again within the deadline.
    bool justClosed = false;
};

std::unique_ptr<SerialLine> lineFor(const SystemPaths &paths, const SerialPortEntry &entry,
                                    const LineSettings &settings);
