// SPDX-License-Identifier: MIT
#pragma once
// The box's words as the command line reads and writes them, shared by its
// option parser and its output: the box's rates, the names of the box's ports
// in a LIST and in the JSON output ("usb", "com1", ...). Qt Core only.

#include "link/device_link.h"
#include "link/protocol.h"

#include <array>
#include <string_view>

// The box's ports by bit of the RTS and DTR masks, as a LIST and the JSON
// output name them; the window names them protocol::boxPorts.
inline constexpr std::array<std::string_view, protocol::boxPortCount> boxPortKeys = {
    "usb", "com1", "com2", "com3"};

// The box's baud rates, by baud setting; a setting from boxRateCount on names none.
inline constexpr auto &boxRates = protocol::baudTable;
inline constexpr int boxRateCount = int(boxRates.size());
