// SPDX-License-Identifier: MIT
#include "network/network_address.h"

#include <QCoreApplication>
#include <QHostAddress>

namespace {

const QString rfc2217Scheme = QStringLiteral("rfc2217://");
const QString tcpScheme = QStringLiteral("tcp://");

} // namespace

QString NetworkAddress::hostPort() const
{
    const QString h = host.contains(u':') ? u'[' + host + u']' : host;
    return h + u':' + QString::number(port);
}

QString NetworkAddress::url() const
{
    return (protocol == Rfc2217 ? rfc2217Scheme : tcpScheme) + hostPort();
}

QString NetworkAddress::protocolName() const
{
    return protocol == Rfc2217 ? QCoreApplication::translate("NetworkAddress", "RFC 2217")
                               : QCoreApplication::translate("NetworkAddress", "raw TCP");
}

bool writtenAsAddress(const QString &text)
{
    // A scheme: a letter, then letters, digits, '+', '-' or '.', then "://".
    const qsizetype end = text.indexOf(QLatin1StringView("://"));
    if (end <= 0 || !text.at(0).isLetter())
        return false;
    for (qsizetype i = 1; i < end; ++i) {
        const QChar c = text.at(i);
        if (!(c.isLetterOrNumber() || c == u'+' || c == u'-' || c == u'.'))
            return false;
    }
    return true;
}

std::optional<NetworkAddress> parseNetworkAddress(const QString &url, QString *why)
{
    const auto refuse = [why](const QString &reason) -> std::optional<NetworkAddress> {
        if (why)
            *why = reason;
        return std::nullopt;
    };
    NetworkAddress address;
    QString rest;
    if (url.startsWith(rfc2217Scheme, Qt::CaseInsensitive)) {
        address.protocol = NetworkAddress::Rfc2217;
        rest = url.mid(rfc2217Scheme.size());
    } else if (url.startsWith(tcpScheme, Qt::CaseInsensitive)) {
        address.protocol = NetworkAddress::RawTcp;
        rest = url.mid(tcpScheme.size());
    } else {
        return refuse(QCoreApplication::translate("NetworkAddress",
                                                  "an address starts with rfc2217:// or tcp://"));
    }

    QString portText;
    if (rest.startsWith(u'[')) {
        const qsizetype close = rest.indexOf(u']');
        if (close < 0 || rest.mid(close + 1, 1) != QStringLiteral(":"))
            return refuse(QCoreApplication::translate(
                "NetworkAddress", "an IPv6 address is written in brackets: [::1]:PORT"));
        address.host = rest.mid(1, close - 1);
        portText = rest.mid(close + 2);
        if (QHostAddress(address.host).protocol() != QAbstractSocket::IPv6Protocol)
            return refuse(QCoreApplication::translate("NetworkAddress", "'%1' is no IPv6 address")
                              .arg(address.host));
    } else {
        const qsizetype colon = rest.lastIndexOf(u':');
        if (colon < 0)
            return refuse(QCoreApplication::translate("NetworkAddress",
                                                      "the address names no port: HOST:PORT"));
        address.host = rest.left(colon);
        portText = rest.mid(colon + 1);
        if (address.host.contains(u':'))
            return refuse(QCoreApplication::translate(
                "NetworkAddress", "an IPv6 address is written in brackets: [::1]:PORT"));
        // A host name: letters, digits, '-' and '.', as DNS names and IPv4 addresses are written.
        if (address.host.isEmpty() || address.host.size() > 253)
            return refuse(
                QCoreApplication::translate("NetworkAddress", "the address names no host"));
        for (const QChar c : address.host) {
            const bool allowed = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                                 (c >= u'0' && c <= u'9') || c == u'-' || c == u'.' || c == u'_';
            if (!allowed)
                return refuse(QCoreApplication::translate("NetworkAddress", "'%1' is no host name")
                                  .arg(address.host));
        }
    }
    bool ok = false;
    const uint port = portText.toUInt(&ok);
    if (!ok || port == 0 || port > 65535 || portText.startsWith(u'+'))
        return refuse(
            QCoreApplication::translate("NetworkAddress", "the port is a number from 1 to 65535"));
    address.port = quint16(port);
    return address;
}
