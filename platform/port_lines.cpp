// SPDX-License-Identifier: MIT
#include "platform/port_lines.h"
#include "network/network_line.h"
#include "platform/termios_line.h"

// A device entry gets a TermiosLine with its node path, its port number narrowed to quint16 and
// the baud; a network entry gets a NetworkLine set up from all three settings.
std::unique_ptr<SerialLine> lineFor(const SystemPaths &paths, const SerialPortEntry &entry,
                                    const LineSettings &settings)
{
    switch (entry.kind) {
    case SerialPortEntry::Kind::Device:
        return std::make_unique<TermiosLine>(paths, entry.device, quint16(entry.number),
                                             settings.baud);
    case SerialPortEntry::Kind::Network: {
        auto line = std::make_unique<NetworkLine>(entry.address, settings.openTimeoutMs);
        line->setBaud(settings.baud);
        line->setRetryWhileInUse(settings.justClosed);
        return line;
    }
    }
    // Reached only for a kind the switch does not list.
    return nullptr;
}
