// SPDX-License-Identifier: MIT
#pragma once
// Serial ports at remote stations, reached through a serial-to-network server
// such as ser2net: the address a user writes (network_address.h), the
// remote-ports file that lists such ports under COM800 to COM899
// (remote_ports.h), the RFC 2217 codec that sets the station's port over
// telnet (rfc2217_codec.h), and the network line that carries a port's bytes
// (network_line.h), one kind of SerialLine, and the ports that stations
// announce by mDNS, seen through Avahi (stations.h). Qt Core, Qt Network and
// Qt D-Bus; nothing
// here knows of devices, windows or the box.

#include "network/network_address.h"
#include "network/network_line.h"
#include "network/remote_ports.h"
#include "network/rfc2217_codec.h"
#include "network/stations.h"
