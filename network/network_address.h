// SPDX-License-Identifier: MIT
#pragma once
// The address of a serial port at a remote station, as the user writes it:
// rfc2217://HOST:PORT (RFC 2217, the telnet COM-PORT-OPTION) or tcp://HOST:PORT
// (raw TCP), HOST a name, an IPv4 address or an IPv6 address in brackets; and
// their forms inside TLS, rfc2217+tls://HOST:PORT and tcp+tls://HOST:PORT,
// with parameters after '?' joined by '&':
//   ca=PATH      PEM: the CA that signed the station's certificate, or that
//                certificate itself; without it, the system's trusted CAs
//   cert=PATH    this computer's certificate, for a station that asks for one
//   key=PATH     its private key (a file of the user's own, closed to others)
//   name=NAME    the name the station's certificate must carry, when it is not HOST
//   sha256=HEX   the station certificate's SHA-256 fingerprint (colons allowed),
//                pinned in place of a CA
// And mdns://NAME: the port a station announces by mDNS under the instance
// name NAME (see network/stations.h), resolved afresh at each open to one of
// the forms above; NAME percent-encoded (UTF-8) where it holds a blank, '%',
// '?', '&', '#', '/' or a character that is not printable. The TLS parameters may follow it; given,
// they ask that the station be a TLS one. A path starting "~/" is under the home folder; a relative
// path is taken from the folder the address was written in (the remote-ports file's, or the working
// folder for the command line).

#include <QString>

#include <optional>

// What a TLS address asks of the station and gives it.
struct TlsOptions
{
    QString caFile;    // absolute; empty for the system's CAs
    QString certFile;  // absolute; empty for none
    QString keyFile;   // absolute; empty for none
    QString peerName;  // the name to check the certificate against; empty for HOST
    QByteArray sha256; // the pinned fingerprint, 32 bytes; empty for none

    bool operator==(const TlsOptions &) const = default;
};

struct NetworkAddress
{
    enum Protocol { Rfc2217, RawTcp };
    Protocol protocol = Rfc2217;
    QString host; // a name, an IPv4 address or an IPv6 address (without brackets)
    quint16 port = 0;
    bool tls = false;
    TlsOptions tlsOptions; // only with tls, or with an mdns name
    // For mdns://NAME: the instance name; protocol, host and port are then
    // unset until the name resolves.
    QString mdnsName;

    bool isMdns() const { return !mdnsName.isEmpty(); }

    // HOST:PORT, an IPv6 address in brackets, as messages name the address.
    QString hostPort() const;
    // The address in its one written form: the scheme, HOST:PORT and, for
    // TLS, the parameters given, in the order ca, cert, key, name, sha256.
    QString url() const;
    // "RFC 2217", "raw TCP", "RFC 2217 over TLS" or "raw TCP over TLS";
    // "announced by mDNS" for an mdns name.
    QString protocolName() const;
};

// Whether the user wrote `text` as an address, with a scheme (rfc2217://,
// tcp://, or one this program does not speak), rather than as a path or a name.
bool writtenAsAddress(const QString &text);
// The address `url` names, its relative paths taken from `folder` (the
// working folder when empty); nullopt with `why` saying what is wrong, an
// unknown, repeated or misplaced parameter named.
std::optional<NetworkAddress> parseNetworkAddress(const QString &url, QString *why = nullptr,
                                                  const QString &folder = {});

// The instance name `name` as an mdns:// address writes it: blanks, '%', '?',
// '&', '#', '/' and every character that is not printable (controls, line
// separators) percent-encoded as UTF-8.
QString mdnsNameInUrl(const QString &name);
