// SPDX-License-Identifier: MIT
#pragma once
// The QZ-4 Vexlin protocol's constants, written once: what the box and the
// utility say to each other over the serial line. Plain C++, so that the
// box simulator, which speaks the other side of the line, uses them too.
//
// The box reports its settings in a configuration frame: the marker, three
// settings bytes (baud index, RTS mask, DTR mask) and the terminator. The
// utility answers every report with the acknowledge, and writes settings
// back with a command frame: the command marker, the three settings bytes
// and the terminator. The radio poll of the diagnostics asks a radio for its
// frequency with the radio query.

#include <array>
#include <string_view>

namespace protocol {

// Every frame ends with this byte.
inline constexpr char terminator = ';';

// Configuration frame, box to computer: marker, then the three settings bytes.
inline constexpr std::string_view configMarker = "QZ4CONFIG";
inline constexpr int settingsLength = 3; // baud index, RTS mask, DTR mask

// Command frame, computer to box: marker, the three settings bytes, terminator.
inline constexpr std::string_view commandMarker = "QZ4CMD";

// Acknowledge, computer to box, for every configuration frame: the command
// marker and the terminator alone.
inline constexpr std::string_view ackFrame = "QZ4CMD;";
static_assert(ackFrame.substr(0, commandMarker.size()) == commandMarker &&
              ackFrame.size() == commandMarker.size() + 1 && ackFrame.back() == terminator);
inline constexpr int commandFrameLength = int(commandMarker.size()) + settingsLength + 1;

// The box's baud settings: index 0 to 5 stands for these rates. The link
// itself runs at linkBaud whatever the box's setting.
inline constexpr std::array<int, 6> baudTable = {4800, 9600, 19200, 38400, 57600, 115200};
inline constexpr int linkBaud = 9600;

// Bits of the RTS and DTR masks: one for each of the box's ports.
inline constexpr std::array<std::string_view, 4> boxPorts = {"USB", "COM 1", "COM 2", "COM 3"};
inline constexpr int boxPortCount = int(boxPorts.size());
// The bits of a mask that name a port of the box; the others name none.
inline constexpr unsigned boxPortBits = (1u << boxPortCount) - 1;

// The radio poll's query, and where its reply carries the frequency:
// a reply starting with radioReplyPrefix and longer than radioReplyMinimum
// characters holds it at 0-based offset radioValueOffset, radioValueLength long.
inline constexpr std::string_view radioQuery = "FA;";
inline constexpr std::string_view radioReplyPrefix = "FA";
inline constexpr int radioReplyMinimum = 10;
inline constexpr int radioValueOffset = 5;
inline constexpr int radioValueLength = 5;

} // namespace protocol
