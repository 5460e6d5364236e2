// SPDX-License-Identifier: MIT
#include "network/network_address.h"
#include "line/shown_text.h"

#include <QCoreApplication>
#include <QDir>
#include <QHostAddress>
#include <QStringDecoder>
#include <QStringList>

#include <cctype>

namespace {

// takeScheme() matches these case-insensitively. None is a prefix of another, so the order they
// are tried in cannot change the match.
const QString rfc2217Scheme = QStringLiteral("rfc2217://");
const QString tcpScheme = QStringLiteral("tcp://");
const QString rfc2217TlsScheme = QStringLiteral("rfc2217+tls://");
const QString tcpTlsScheme = QStringLiteral("tcp+tls://");
const QString mdnsScheme = QStringLiteral("mdns://");
// DNS-SD's limit for an instance name, in UTF-8 bytes.
constexpr qsizetype mdnsNameLimit = 63;

// `path` as an absolute one: "~/" under the home folder, a relative path under `folder`.
// Only '/' starts an absolute path: QDir would take ":name" for one of Qt's resources.
QString absolutePath(const QString &path, const QString &folder)
{
    // Example: "~/ca.pem" becomes the home folder plus "/ca.pem". "~" alone or "~name/" is no home
    // path here and is taken as relative. For the folder "/etc/qz4", "certs/ca.pem" becomes
    // "/etc/qz4/certs/ca.pem"; cleanPath folds any "..".
    if (path.startsWith(QLatin1StringView("~/")))
        return QDir::cleanPath(QDir::homePath() + path.mid(1));
    if (path.startsWith(u'/'))
        return QDir::cleanPath(path);
    return QDir::cleanPath(QDir(folder.isEmpty() ? QDir::currentPath() : folder).absolutePath() +
                           u'/' + path);
}

// A SHA-256 fingerprint written as 64 hex digits, colons allowed between pairs.
QByteArray fingerprintOf(QString text)
{
    // Every colon is removed, wherever it stands, so the length test counts hex digits alone: 64
    // digits make 32 bytes. An empty result means the text was refused.
    text.remove(u':');
    if (text.size() != 64)
        return {};
    for (const QChar c : text)
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F')))
            return {};
    return QByteArray::fromHex(text.toLatin1());
}

QString hexOf(const QByteArray &bytes)
{
    // Writes AB:CD:..., a form that fingerprintOf() reads back.
    return QString::fromLatin1(bytes.toHex(':').toUpper());
}

// The instance name of mdns://NAME, its %XX sequences decoded as UTF-8.
template <typename Refuse>
std::optional<NetworkAddress> parseMdnsName(const QString &written, NetworkAddress &address,
                                            const Refuse &refuse)
{
    QByteArray bytes;
    const QByteArray utf8 = written.toUtf8();
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        if (utf8[i] != '%') {
            bytes += utf8[i];
            continue;
        }
        bool ok = false;
        // With fewer than two characters after '%', ok stays false and the refusal comes before
        // utf8[i + 1] is read. The isxdigit tests require both characters to be hex digits, which
        // toInt alone does not. Example: "a%20b" gives the bytes "a b", and "%C3%BC" gives C3 BC.
        const int value = i + 2 < utf8.size() ? utf8.mid(i + 1, 2).toInt(&ok, 16) : 0;
        if (!ok || !std::isxdigit(uchar(utf8[i + 1])) || !std::isxdigit(uchar(utf8[i + 2])))
            return refuse(QCoreApplication::translate(
                "NetworkAddress", "'%' in a name is followed by two hex digits, as in %20"));
        bytes += char(value);
        i += 2;
    }
    if (bytes.isEmpty())
        return refuse(QCoreApplication::translate(
            "NetworkAddress", "the address names no announced port: mdns://NAME"));
    // The limit is counted on decoded bytes, so "%C3%BC" counts as 2, not 6.
    if (bytes.size() > mdnsNameLimit)
        return refuse(QCoreApplication::translate("NetworkAddress",
                                                  "an announced name is at most %1 bytes long")
                          .arg(mdnsNameLimit));
    // A stateless decoder judges only these bytes. "%FF" decodes with an error and is refused.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString name = decoder.decode(bytes);
    if (decoder.hasError())
        return refuse(QCoreApplication::translate("NetworkAddress", "the name is not UTF-8"));
    // Any character may stand in an announced name, written as %XX where it
    // is not printable; only NUL cannot go on to Avahi.
    if (name.contains(QChar(0)))
        return refuse(QCoreApplication::translate("NetworkAddress", "the name holds a NUL (%00)"));
    // Only mdnsName is set; the host and port keep their defaults.
    address.mdnsName = name;
    return address;
}

} // namespace

// The inverse of parseMdnsName(). A character that is not shown, and ' ', '%', '?', '&', '#' or
// '/', is written as %XX for each of its UTF-8 bytes, since '?' and '&' delimit parameters and '%'
// starts an escape. Example: "Shack 1" becomes "Shack%201".
QString mdnsNameInUrl(const QString &name)
{
    QString out;
    // Working on UCS-4 keeps a surrogate pair together as one character, so it is tested and
    // encoded whole.
    for (const char32_t c : name.toUcs4()) {
        const QString character = QString::fromUcs4(&c, 1);
        if (isShownCharacter(c) && c != u' ' && c != u'%' && c != u'?' && c != u'&' && c != u'#' &&
            c != u'/') {
            out += character;
            continue;
        }
        for (const char byte : character.toUtf8())
            out += u'%' + QString::number(uchar(byte), 16).toUpper().rightJustified(2, u'0');
    }
    return out;
}

QString NetworkAddress::hostPort() const
{
    if (isMdns())
        return mdnsScheme + mdnsNameInUrl(mdnsName);
    // Example: host "::1" with port 4000 gives "[::1]:4000". A host with a colon is bracketed so
    // that the port's colon stays unambiguous.
    const QString h = host.contains(u':') ? u'[' + host + u']' : host;
    return h + u':' + QString::number(port);
}

QString NetworkAddress::url() const
{
    // For an mDNS address, the scheme already carries the name, and no host or port is added after
    // it.
    const QString scheme = isMdns() ? mdnsScheme + mdnsNameInUrl(mdnsName)
                           : tls    ? (protocol == Rfc2217 ? rfc2217TlsScheme : tcpTlsScheme)
                                    : (protocol == Rfc2217 ? rfc2217Scheme : tcpScheme);
    QStringList parameters;
    const auto add = [&](const char *name, const QString &value) {
        if (!value.isEmpty())
            parameters << QLatin1StringView(name) + u'=' + value;
    };
    // Parameters come in the fixed order ca, cert, key, name, sha256, and empty ones are left out.
    // Paths are written as stored, which after parsing is absolute.
    add("ca", tlsOptions.caFile);
    add("cert", tlsOptions.certFile);
    add("key", tlsOptions.keyFile);
    add("name", tlsOptions.peerName);
    add("sha256", tlsOptions.sha256.isEmpty() ? QString() : hexOf(tlsOptions.sha256));
    return (isMdns() ? scheme : scheme + hostPort()) +
           (parameters.isEmpty() ? QString() : u'?' + parameters.join(u'&'));
}

QString NetworkAddress::protocolName() const
{
    if (isMdns())
        return QCoreApplication::translate("NetworkAddress", "announced by mDNS");
    if (tls)
        return protocol == Rfc2217
                   ? QCoreApplication::translate("NetworkAddress", "RFC 2217 over TLS")
                   : QCoreApplication::translate("NetworkAddress", "raw TCP over TLS");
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

namespace {

// The scheme that `url` starts with, taken into `address`; what follows it
// goes to `rest`. False for a scheme that is none of the program's.
bool takeScheme(const QString &url, NetworkAddress &address, QString &rest)
{
    if (url.startsWith(mdnsScheme, Qt::CaseInsensitive)) {
        rest = url.mid(mdnsScheme.size());
        return true;
    }
    // References to the namespace-scope strings, which outlive every call.
    const struct
    {
        const QString &scheme;
        NetworkAddress::Protocol protocol;
        bool tls;
    } schemes[] = {{rfc2217Scheme, NetworkAddress::Rfc2217, false},
                   {tcpScheme, NetworkAddress::RawTcp, false},
                   {rfc2217TlsScheme, NetworkAddress::Rfc2217, true},
                   {tcpTlsScheme, NetworkAddress::RawTcp, true}};
    for (const auto &s : schemes) {
        if (url.startsWith(s.scheme, Qt::CaseInsensitive)) {
            address.protocol = s.protocol;
            address.tls = s.tls;
            rest = url.mid(s.scheme.size());
            return true;
        }
    }
    return false;
}

// One parameter after '?', name=value, taken into the address's TLS options;
// the reason where it is wrong, else empty.
QString takeParameter(const QString &parameter, TlsOptions &o, const QString &folder)
{
    // Without '=', left(-1) yields the whole parameter as its name and the value is empty, so "ca"
    // alone is refused as needing a value.
    const qsizetype equals = parameter.indexOf(u'=');
    const QString name = parameter.left(equals);
    const QString value = equals < 0 ? QString() : parameter.mid(equals + 1);
    if (value.isEmpty())
        return QCoreApplication::translate("NetworkAddress", "'%1' needs a value: %1=...")
            .arg(name);
    if (name == QLatin1StringView("ca"))
        o.caFile = absolutePath(value, folder);
    else if (name == QLatin1StringView("cert"))
        o.certFile = absolutePath(value, folder);
    else if (name == QLatin1StringView("key"))
        o.keyFile = absolutePath(value, folder);
    else if (name == QLatin1StringView("name"))
        o.peerName = value;
    else if ((o.sha256 = fingerprintOf(value)).isEmpty())
        return QCoreApplication::translate("NetworkAddress",
                                           "sha256 '%1' is no SHA-256 fingerprint: 64 hex "
                                           "digits, colons allowed between pairs")
            .arg(value);
    return {};
}

// The parameters after '?', taken into `address`: only for TLS (or an mDNS
// name, whose port may be one), each known one once. The reason where they
// are wrong, else empty.
QString takeParameters(const QString &parameters, NetworkAddress &address, bool mdns,
                       const QString &folder)
{
    static const QStringList names = {QStringLiteral("ca"), QStringLiteral("cert"),
                                      QStringLiteral("key"), QStringLiteral("name"),
                                      QStringLiteral("sha256")};
    QStringList seen;
    // A trailing '?' yields one empty part, whose empty name is refused as an unknown parameter.
    // The name is checked first, so an unknown name is reported before a misplaced one.
    for (const QString &parameter : parameters.split(u'&')) {
        const QString name = parameter.left(parameter.indexOf(u'='));
        if (!names.contains(name))
            return QCoreApplication::translate(
                       "NetworkAddress",
                       "'%1' is no parameter of an address: ca, cert, key, name and sha256 are")
                .arg(name);
        // An mDNS address has tls false yet accepts TLS parameters, because the port it resolves
        // to may use TLS.
        if (!address.tls && !mdns)
            return QCoreApplication::translate(
                       "NetworkAddress",
                       "'%1' goes with a TLS address (rfc2217+tls:// or tcp+tls://)")
                .arg(name);
        if (seen.contains(name))
            return QCoreApplication::translate("NetworkAddress", "'%1' is given more than once")
                .arg(name);
        seen << name;
        if (QString why = takeParameter(parameter, address.tlsOptions, folder); !why.isEmpty())
            return why;
    }
    // Checked after every parameter is taken, so the order of cert and key does not matter.
    if (address.tlsOptions.certFile.isEmpty() != address.tlsOptions.keyFile.isEmpty())
        return QCoreApplication::translate("NetworkAddress",
                                           "cert and key go together: give both or neither");
    return {};
}

// A host name: letters, digits, '-' and '.', as DNS names and IPv4 addresses
// are written. The reason where it is none, else empty.
QString hostNameFault(const QString &host)
{
    if (host.contains(u':'))
        return QCoreApplication::translate("NetworkAddress",
                                           "an IPv6 address is written in brackets: [::1]:PORT");
    // 253 characters is the longest DNS name. An underscore is allowed alongside letters, digits,
    // '-' and '.'.
    if (host.isEmpty() || host.size() > 253)
        return QCoreApplication::translate("NetworkAddress", "the address names no host");
    for (const QChar c : host) {
        const bool allowed = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                             (c >= u'0' && c <= u'9') || c == u'-' || c == u'.' || c == u'_';
        if (!allowed)
            return QCoreApplication::translate("NetworkAddress", "'%1' is no host name").arg(host);
    }
    return {};
}

// HOST:PORT or [IPV6]:PORT, taken into `address`. The reason where it is
// wrong, else empty.
QString takeHostAndPort(const QString &rest, NetworkAddress &address)
{
    QString portText;
    if (rest.startsWith(u'[')) {
        // Example: "[::1]:4000" gives close = 4, host "::1" and portText "4000". The character
        // right after ']' must be ':'.
        const qsizetype close = rest.indexOf(u']');
        if (close < 0 || rest.mid(close + 1, 1) != QStringLiteral(":"))
            return QCoreApplication::translate(
                "NetworkAddress", "an IPv6 address is written in brackets: [::1]:PORT");
        address.host = rest.mid(1, close - 1);
        portText = rest.mid(close + 2);
        if (QHostAddress(address.host).protocol() != QAbstractSocket::IPv6Protocol)
            return QCoreApplication::translate("NetworkAddress", "'%1' is no IPv6 address")
                .arg(address.host);
    } else {
        // The last colon is used; a host with any colon left is then refused by hostNameFault().
        const qsizetype colon = rest.lastIndexOf(u':');
        if (colon < 0)
            return QCoreApplication::translate("NetworkAddress",
                                               "the address names no port: HOST:PORT");
        address.host = rest.left(colon);
        portText = rest.mid(colon + 1);
        if (QString why = hostNameFault(address.host); !why.isEmpty())
            return why;
    }
    bool ok = false;
    const uint port = portText.toUInt(&ok);
    // toUInt accepts a leading '+', so "+4000" is refused separately. An empty port gives ok
    // false, and 0 or anything above 65535 is out of range.
    if (!ok || port == 0 || port > 65535 || portText.startsWith(u'+'))
        return QCoreApplication::translate("NetworkAddress",
                                           "the port is a number from 1 to 65535");
    address.port = quint16(port);
    return {};
}

} // namespace

std::optional<NetworkAddress> parseNetworkAddress(const QString &url, QString *why,
                                                  const QString &folder)
{
    // Writes the reason only when the caller passed somewhere to put it; the result is empty
    // either way.
    const auto refuse = [why](const QString &reason) -> std::optional<NetworkAddress> {
        if (why)
            *why = reason;
        return std::nullopt;
    };
    NetworkAddress address;
    QString rest;
    if (!takeScheme(url, address, rest))
        return refuse(QCoreApplication::translate(
            "NetworkAddress",
            "an address starts with rfc2217://, tcp://, rfc2217+tls://, tcp+tls:// or mdns://"));
    const bool mdns = url.startsWith(mdnsScheme, Qt::CaseInsensitive);
    // The first '?' splits off the parameters, so a '?' within an mDNS name must be written %3F,
    // as mdnsNameInUrl() does. Parameter faults are reported before host or name faults, and
    // truncating leaves the host part alone for what follows.
    if (const qsizetype query = rest.indexOf(u'?'); query >= 0) {
        const QString fault = takeParameters(rest.mid(query + 1), address, mdns, folder);
        if (!fault.isEmpty())
            return refuse(fault);
        rest.truncate(query);
    }
    // An announcement says where a station is, never who it is: anyone on the
    // network may announce the name, and hold a certificate of the same CA
    // for its own host. Only the name the certificate must carry, or a pin,
    // tells the station.
    if (!mdns) {
        if (const QString fault = takeHostAndPort(rest, address); !fault.isEmpty())
            return refuse(fault);
        return address;
    }
    // On a fault, parseMdnsName() has already passed the reason through refuse.
    if (!parseMdnsName(rest, address, refuse))
        return std::nullopt;
    const TlsOptions &o = address.tlsOptions;
    if (o != TlsOptions() && o.peerName.isEmpty() && o.sha256.isEmpty())
        return refuse(QCoreApplication::translate(
            "NetworkAddress",
            "an announced port's certificate is checked against a name or a pin, as anyone "
            "may announce the name: add name=NAME (the name its certificate carries) or "
            "sha256=HEX (its fingerprint, as qz4-setup --discover shows it)"));
    return address;
}
