// SPDX-License-Identifier: MIT
// Feeds the address parser arbitrary text, read as UTF-8, as a user or a
// script writes an address on the command line or in the remote-ports file.
//
// It aborts when the parser breaks a promise: text is refused without a
// reason; an address is accepted outside its limits (a port from 1 to 65535,
// a host, an instance name of 1 to 63 bytes without NUL, TLS options only with
// TLS or a name, paths absolute, a fingerprint of 32 bytes, cert and key
// together); an accepted address does not read back the same from its url(),
// taken from another folder, or its url() is not its one written form; text
// that was printable comes out with characters that are not, in a reason or
// url(); an instance name does not read back from mdnsNameInUrl(), or that
// form is not printable whatever the name.

#include "fuzz/fuzz_check.h"
#include "line/shown_text.h"
#include "network/network_address.h"

#include <QList>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace {

// Where the relative paths of the text are taken from, and of its url() read back.
const QString folder = QStringLiteral("/fuzz/folder");
const QString otherFolder = QStringLiteral("/elsewhere");

UNTRACED bool absoluteOrNone(const QString &path)
{
    return path.isEmpty() || path.startsWith(u'/');
}

UNTRACED void checkLimits(const NetworkAddress &a)
{
    const TlsOptions &o = a.tlsOptions;
    if (a.isMdns()) {
        const QByteArray name = a.mdnsName.toUtf8();
        CHECK(!name.isEmpty() && name.size() <= 63 && !name.contains('\0'));
        CHECK(a.host.isEmpty() && a.port == 0 && !a.tls);
    } else {
        CHECK(!a.host.isEmpty() && a.port >= 1);
        CHECK(a.tls || o == TlsOptions());
    }
    CHECK(absoluteOrNone(o.caFile) && absoluteOrNone(o.certFile) && absoluteOrNone(o.keyFile));
    CHECK(o.sha256.isEmpty() || o.sha256.size() == 32);
    CHECK(o.certFile.isEmpty() == o.keyFile.isEmpty());
}

UNTRACED void checkRoundTrip(const NetworkAddress &a)
{
    const QString url = a.url();
    QString why;
    const std::optional<NetworkAddress> back = parseNetworkAddress(url, &why, otherFolder);
    if (!back) {
        std::fprintf(stderr, "'%s' does not read back: %s\n", qPrintable(url), qPrintable(why));
        std::abort();
    }
    CHECK(back->protocol == a.protocol && back->host == a.host && back->port == a.port);
    CHECK(back->tls == a.tls && back->tlsOptions == a.tlsOptions && back->mdnsName == a.mdnsName);
    CHECK(back->url() == url);
    CHECK(writtenAsAddress(url));
}

// The instance name `name` in an mdns:// address reads back as itself.
UNTRACED void checkName(const QString &name)
{
    const QString encoded = mdnsNameInUrl(name);
    CHECK(printable(encoded));
    const QByteArray utf8 = name.toUtf8();
    if (utf8.isEmpty() || utf8.size() > 63 || utf8.contains('\0'))
        return;
    const std::optional<NetworkAddress> a =
        parseNetworkAddress(QStringLiteral("mdns://") + encoded, nullptr, folder);
    CHECK(a && a->mdnsName == name && a->hostPort() == QStringLiteral("mdns://") + encoded);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const bool wasPrintable = printable(text);
    QString why;
    const std::optional<NetworkAddress> address = parseNetworkAddress(text, &why, folder);
    if (!address) {
        CHECK(!why.isEmpty());
        CHECK(!wasPrintable || printable(why));
    } else {
        CHECK(why.isEmpty());
        CHECK(writtenAsAddress(text));
        checkLimits(*address);
        checkRoundTrip(*address);
        CHECK(!address->hostPort().isEmpty() && !address->protocolName().isEmpty());
        CHECK(!wasPrintable || printable(address->url()));
    }
    checkName(text);
    return 0;
}
