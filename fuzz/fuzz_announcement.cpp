// SPDX-License-Identifier: MIT
// Feeds the reader of mDNS announcements what anyone on the network may
// announce: a service's instance name, host, address and port, and its TXT
// record, as Avahi resolves them. The input is lines: the first byte the
// interface the service was heard on, then the instance name, the host, the
// address, the port, and each TXT string a line to the end.
//
// It aborts when the reader breaks a promise: a port is made of a name that
// is empty or longer than 63 bytes, of no IP address or of port 0, or with a
// name or port other than announced; what it shows (the host, the name, the
// device attributes, why a stack is not supported) is not printable or not
// bounded; the stack kept is longer than a TXT value may be; provider=ser2net
// is read otherwise than from the first provider key among the strings read;
// an attribute is one not asked for, repeated or out of order; a stack is
// classed otherwise than its upper-case form, supported with a reason or
// unsupported without one, TLS when unsupported; a supported port does not
// resolve to its address and port with its stack's protocol, or its url()
// does not read back; its mdns:// address does not read back as its name.

#include "fuzz/fuzz_check.h"
#include "line/shown_text.h"
#include "network/network_address.h"
#include "network/stations.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace {

// How many TXT strings are read; an escaped byte takes 4 characters, and a cut adds "...".
constexpr int txtStringLimit = 64;
UNTRACED qsizetype shownLimit(qsizetype bytes)
{
    return 4 * bytes + 3;
}

UNTRACED bool sameClass(const StackClass &a, const StackClass &b)
{
    return a.kind == b.kind && a.tls == b.tls && a.reason == b.reason;
}

UNTRACED void checkClass(const QByteArray &stack, const StackClass &c)
{
    CHECK(c.supported() == c.reason.isEmpty());
    CHECK(c.supported() || !c.tls);
    CHECK(printable(c.reason) && c.reason.size() <= 200 + stack.size());
    CHECK(!c.kindName().isEmpty() && !c.kindKey().isEmpty());
    // Layer names and options are read without case.
    CHECK(sameClass(classifyStack(stack.toUpper()), c));
    if (c.supported())
        CHECK(stack.toLower().endsWith("tcp"));
}

// The value of the first string whose key is `key` (without case) among those read.
UNTRACED const QByteArray *firstValue(const QList<QByteArray> &txt, const char *key)
{
    for (qsizetype i = 0; i < txt.size() && i < txtStringLimit; ++i) {
        const qsizetype equals = txt[i].indexOf('=');
        if (equals > 0 && txt[i].left(equals).toLower() == QByteArray(key).toLower())
            return &txt[i];
    }
    return nullptr;
}

UNTRACED void checkAnnouncement(const QList<QByteArray> &txt, const Announcement &a)
{
    const QByteArray *provider = firstValue(txt, "provider");
    CHECK(a.ser2net == (provider && provider->mid(provider->indexOf('=') + 1) == "ser2net"));
    CHECK(a.stack.size() <= maxTxtValueBytes);
    if (const QByteArray *stack = firstValue(txt, "gensiostack"))
        CHECK(a.stack == stack->mid(stack->indexOf('=') + 1).left(maxTxtValueBytes));
    else
        CHECK(a.stack.isEmpty());
    checkClass(a.stack, a.stackClass);
    CHECK(sameClass(classifyStack(a.stack), a.stackClass));

    static const char *const keys[] = {"devicetype", "idVendor",     "idProduct",
                                       "serial",     "manufacturer", "product"};
    size_t next = 0;
    for (const auto &[key, value] : a.attributes) {
        while (next < std::size(keys) && key != QLatin1StringView(keys[next]))
            ++next;
        CHECK(next < std::size(keys)); // known, and after the one before
        const QByteArray *given = firstValue(txt, keys[next]);
        CHECK(given && given->size() > given->indexOf('=') + 1);
        CHECK(!value.isEmpty() && printable(value) && value.size() <= shownLimit(maxTxtValueBytes));
        ++next;
    }
}

UNTRACED void checkPort(const AnnouncedPort &p, const QString &name, quint16 port)
{
    const QByteArray utf8 = p.name.toUtf8();
    CHECK(p.name == name && !utf8.isEmpty() && utf8.size() <= maxNameBytes);
    CHECK(p.port == port && port != 0);
    CHECK(printable(p.host) && p.host.size() <= shownLimit(255));
    CHECK(printable(p.shownName()) && p.shownName().size() <= shownLimit(maxNameBytes));
    CHECK(!QHostAddress(p.address).isNull());

    // Its mdns:// address reads back as its name, unless the name holds a NUL.
    const std::optional<NetworkAddress> byName = parseNetworkAddress(p.mdnsUrl());
    CHECK(printable(p.mdnsUrl()));
    CHECK(utf8.contains('\0') ? !byName : byName && byName->mdnsName == p.name);

    TlsOptions tls;
    tls.caFile = QStringLiteral("/fuzz/ca.pem");
    tls.peerName = QStringLiteral("station.example");
    const StackClass &c = p.announcement.stackClass;
    const std::optional<NetworkAddress> a = p.resolved(tls);
    CHECK(a.has_value() == c.supported());
    if (!a) {
        CHECK(p.resolvedUrl().isEmpty());
        return;
    }
    CHECK(a->host == p.address && a->port == p.port && a->tls == c.tls);
    CHECK(a->protocol ==
          (c.kind == StackClass::Rfc2217 ? NetworkAddress::Rfc2217 : NetworkAddress::RawTcp));
    CHECK(a->tlsOptions == (c.tls ? tls : TlsOptions()));
    QString why;
    const std::optional<NetworkAddress> back = parseNetworkAddress(a->url(), &why);
    if (!back) {
        std::fprintf(stderr, "'%s' does not read back: %s\n", qPrintable(a->url()),
                     qPrintable(why));
        std::abort();
    }
    CHECK(back->url() == a->url() && back->host == a->host && back->tls == a->tls);
    CHECK(p.resolvedUrl() == p.resolved()->url());
}

// Reads the input's lines; past its end every line is empty.
class Lines
{
public:
    Lines(const char *data, size_t size) : bytes_(data, qsizetype(size)) {}
    bool atEnd() const { return at_ >= bytes_.size(); }
    QByteArrayView next()
    {
        if (atEnd())
            return {};
        qsizetype end = bytes_.indexOf('\n', at_);
        if (end < 0)
            end = bytes_.size();
        const QByteArrayView line = bytes_.sliced(at_, end - at_);
        at_ = end + 1;
        return line;
    }

private:
    QByteArrayView bytes_;
    qsizetype at_ = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    // -1 (any), 0, 1 (the loopback interface) or 2.
    const int interfaceIndex = int(data[0] % 4) - 1;
    Lines lines(reinterpret_cast<const char *>(data + 1), size - 1);
    // D-Bus strings are UTF-8: what is not reaches no one as such.
    const QString name = QString::fromUtf8(lines.next());
    const QString host = QString::fromUtf8(lines.next());
    const QString address = QString::fromUtf8(lines.next());
    const quint16 port = quint16(lines.next().toUInt());
    QList<QByteArray> txt;
    while (!lines.atEnd())
        txt << lines.next().toByteArray();

    const Announcement announcement = readAnnouncement(txt);
    checkAnnouncement(txt, announcement);
    const std::optional<AnnouncedPort> p =
        announcedPortOf(interfaceIndex, name, host, address, port, txt);
    const QByteArray nameBytes = name.toUtf8();
    const bool valid = !nameBytes.isEmpty() && nameBytes.size() <= maxNameBytes &&
                       !QHostAddress(address).isNull() && port != 0;
    CHECK(p.has_value() == valid);
    if (p)
        checkPort(*p, name, port);
    return 0;
}
