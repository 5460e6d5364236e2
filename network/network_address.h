// SPDX-License-Identifier: MIT
#pragma once
// The address of a serial port at a remote station, as the user writes it:
// rfc2217://HOST:PORT (RFC 2217, the telnet COM-PORT-OPTION) or tcp://HOST:PORT
// (raw TCP), HOST a name, an IPv4 address or an IPv6 address in brackets.

#include <QString>

#include <optional>

struct NetworkAddress
{
    enum Protocol { Rfc2217, RawTcp };
    Protocol protocol = Rfc2217;
    QString host; // a name, an IPv4 address or an IPv6 address (without brackets)
    quint16 port = 0;

    // HOST:PORT, an IPv6 address in brackets, as messages name the address.
    QString hostPort() const;
    // The address as it is written: rfc2217://HOST:PORT or tcp://HOST:PORT.
    QString url() const;
    // "RFC 2217" or "raw TCP".
    QString protocolName() const;
};

// Whether the user wrote `text` as an address, with a scheme (rfc2217://,
// tcp://, or one this program does not speak), rather than as a path or a name.
bool writtenAsAddress(const QString &text);
// The address `url` names; nullopt with `why` saying what is wrong.
std::optional<NetworkAddress> parseNetworkAddress(const QString &url, QString *why = nullptr);
