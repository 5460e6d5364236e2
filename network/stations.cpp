// SPDX-License-Identifier: MIT
#include "network/stations.h"
#include "line/shown_text.h"
#include "line/unique_fd.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QEventLoop>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QSslCertificate>
#include <QSslSocket>
#include <QtEndian>

#include <algorithm>
#include <chrono>
#include <mutex>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Avahi's bus name, the interface of its root server object, and the interface of the browser
// objects that server creates.
const QString avahiService = QStringLiteral("org.freedesktop.Avahi");
const QString serverInterface = QStringLiteral("org.freedesktop.Avahi.Server");
const QString browserInterface = QStringLiteral("org.freedesktop.Avahi.ServiceBrowser");
// Avahi's "unspecified" interface and protocol.
constexpr int unspecified = -1;
// How many services are resolved at once, and how long Avahi has for one: a
// service on a host that never resolves holds its place until Avahi gives up
// (5 s), so there are places enough for many such beside the others, well
// within what Avahi allows one client.
constexpr int resolveAtOnce = 100;
// Also the D-Bus call timeout for ServiceBrowserNew, not only for ResolveService.
constexpr int resolveTimeoutMs = 10000;
// How many strings of a TXT record are read.
constexpr int txtStringLimit = 64;
// How much of a message from Avahi, or of a host name, is shown.
constexpr qsizetype messageLimit = 200;
// Also bounds each name read from a certificate in peekedOf().
constexpr qsizetype hostNameLimit = 255;

// The layers of a gensio stack, "telnet(rfc2217),ssl,tcp": each name with the
// text inside its parentheses; nullopt when it cannot be read.
struct Layer
{
    QString name;
    // The comma-separated texts inside the parentheses, trimmed and lower-cased. Empty parentheses
    // give one empty option.
    QStringList options;
};

// Reads left to right: a name of letters, digits, '_' or '-', lower-cased; then optional
// parentheses without a nested '('; then a comma or the end. Example: "Telnet(RFC2217=on),SSL,tcp"
// gives telnet [rfc2217=on], ssl, tcp. An empty name ("a,,b"), a trailing comma, or anything but a
// comma after ')' gives nullopt.
std::optional<std::vector<Layer>> layersOf(const QByteArray &stack)
{
    std::vector<Layer> layers;
    qsizetype i = 0;
    const qsizetype n = stack.size();
    if (n == 0)
        return std::nullopt;
    while (i < n) {
        Layer layer;
        while (i < n && stack[i] != ',' && stack[i] != '(') {
            const char c = stack[i];
            if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '_' || c == '-'))
                return std::nullopt;
            layer.name += QChar::fromLatin1(c).toLower();
            ++i;
        }
        if (layer.name.isEmpty())
            return std::nullopt;
        if (i < n && stack[i] == '(') {
            // The first ')' closes the group; nesting is refused by the '(' check that follows.
            const qsizetype close = stack.indexOf(')', i);
            if (close < 0)
                return std::nullopt;
            const QByteArray inside = stack.mid(i + 1, close - i - 1);
            if (inside.contains('('))
                return std::nullopt;
            for (const QByteArray &option : inside.split(','))
                layer.options << QString::fromLatin1(option.trimmed()).toLower();
            i = close + 1;
        }
        layers.push_back(std::move(layer));
        if (i < n) {
            // A separator must be a comma with something after it, so "tcp," fails.
            if (stack[i] != ',' || i + 1 == n)
                return std::nullopt;
            ++i;
        }
    }
    return layers;
}

// The first option whose key is rfc2217 decides. No value, or true, yes, on or 1, turns it on; any
// other value turns it off. Options were lower-cased by layersOf(), so RFC2217=YES counts. A
// telnet layer without the option is off.
bool rfc2217On(const Layer &telnet)
{
    static const QStringList on = {QString(), QStringLiteral("true"), QStringLiteral("yes"),
                                   QStringLiteral("on"), QStringLiteral("1")};
    for (const QString &option : telnet.options) {
        const qsizetype equals = option.indexOf(u'=');
        // left(-1) returns the whole text, so a bare "rfc2217" matches with equals < 0 and is read
        // as having no value.
        if (option.left(equals) == QLatin1StringView("rfc2217"))
            return on.contains(equals < 0 ? QString() : option.mid(equals + 1));
    }
    return false;
}

// Unpacks the TXT argument of a ResolveService reply as a D-Bus array of byte arrays. It reads at
// most txtStringLimit strings and keeps at most maxTxtValueBytes + 16 bytes of each. A value that
// is not an array gives an empty list.
QList<QByteArray> byteArrays(const QVariant &value)
{
    QList<QByteArray> out;
    if (!value.canConvert<QDBusArgument>())
        return out;
    const auto argument = value.value<QDBusArgument>();
    if (argument.currentType() != QDBusArgument::ArrayType)
        return out;
    argument.beginArray();
    while (!argument.atEnd() && out.size() < txtStringLimit) {
        QByteArray bytes;
        argument >> bytes;
        out << bytes.left(maxTxtValueBytes + 16);
    }
    // The rest is not read; ending the array frees what reading it holds.
    argument.endArray();
    return out;
}

// The names announced with TLS in this run, by any browser or lookup: a
// plain announcement of one of them is a downgrade that an impostor would
// make, and is refused.
struct TlsNames
{
    // Guards names for every look and insert.
    std::mutex lock;
    std::set<QString> names;
};

// One table for the whole process, built on first use and kept for its life.
TlsNames &tlsNames()
{
    static TlsNames names;
    return names;
}

// Notes a TLS announcement of ser2net; refuses a plain one of a name that was
// announced with TLS before: true for such a downgrade.
bool refusedAsDowngrade(AnnouncedPort &port)
{
    // Only ser2net announcements with a supported stack take part. A TLS one records its name, up
    // to maxServices names; after that, new names are no longer remembered. A plain one under a
    // remembered name is made Unsupported with a reason, so resolved() gives no address for it.
    StackClass &stack = port.announcement.stackClass;
    if (!port.announcement.ser2net || !stack.supported())
        return false;
    TlsNames &known = tlsNames();
    const std::lock_guard<std::mutex> held(known.lock);
    if (stack.tls) {
        if (known.names.size() < size_t(maxServices))
            known.names.insert(port.name);
        return false;
    }
    if (!known.names.contains(port.name))
        return false;
    stack.kind = StackClass::Unsupported;
    stack.reason = QCoreApplication::translate(
        "Stations", "it was announced with TLS before, and a plain announcement of the same name "
                    "is refused as a downgrade");
    return true;
}

// The port a ResolveService reply describes; nullopt for a reply of another form.
std::optional<AnnouncedPort> portOfReply(const QDBusMessage &reply)
{
    // Takes arguments 0 (interface), 2 (name), 5 (host), 7 (address), 8 (port) and 9 (TXT). An
    // error reply, or one with fewer than ten arguments, gives nullopt.
    const QList<QVariant> args = reply.arguments();
    if (reply.type() != QDBusMessage::ReplyMessage || args.size() < 10)
        return std::nullopt;
    std::optional<AnnouncedPort> port =
        announcedPortOf(args[0].toInt(), args[2].toString(), args[5].toString(), args[7].toString(),
                        quint16(args[8].toUInt()), byteArrays(args[9]));
    if (port)
        port->downgrade = refusedAsDowngrade(*port);
    return port;
}

// ResolveService arguments: the service's interface, protocol, name, type and domain, then any
// address protocol (-1) and flags 0. Auto-start is off, so the bus does not launch Avahi for this
// call.
QDBusMessage resolveCall(int interface, int protocol, const QString &name, const QString &type,
                         const QString &domain)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        avahiService, QStringLiteral("/"), serverInterface, QStringLiteral("ResolveService"));
    call << interface << protocol << name << type << domain << unspecified << uint(0);
    call.setAutoStartService(false);
    return call;
}

// Why Avahi could not be asked, for a person.
bool avahiAbsent(const QDBusError &error)
{
    // Either error means nothing owns Avahi's name on the bus, as opposed to a daemon that
    // answered with an error.
    return error.type() == QDBusError::ServiceUnknown ||
           error.name() == QLatin1StringView("org.freedesktop.DBus.Error.NameHasNoOwner");
}

// The absent case gets a remedy; any other error shows its own message, made printable and cut to
// messageLimit bytes.
QString avahiFault(const QDBusError &error)
{
    if (avahiAbsent(error))
        return QCoreApplication::translate(
            "Stations", "no Avahi daemon answers on the system bus; start avahi-daemon "
                        "(sudo systemctl start avahi-daemon)");
    return QCoreApplication::translate("Stations", "Avahi does not answer: %1")
        .arg(printableAtMost(error.message().toUtf8(), messageLimit));
}

// Why there is no system bus, `why` as D-Bus says it (may be empty), with the remedy.
QString noSystemBus(const QString &why)
{
    const QString remedy = QCoreApplication::translate(
        "Stations", "start the system bus and avahi-daemon (sudo systemctl start dbus "
                    "avahi-daemon)");
    return why.isEmpty()
               ? QCoreApplication::translate("Stations", "there is no D-Bus system bus; %1")
                     .arg(remedy)
               : QCoreApplication::translate("Stations", "there is no D-Bus system bus (%1); %2")
                     .arg(printableAtMost(why.toUtf8(), messageLimit), remedy);
}

// The socket of the system bus's first unix address (DBUS_SYSTEM_BUS_ADDRESS,
// else the standard one), as a sockaddr_un path (a leading NUL for an
// abstract one); empty when it names none.
QByteArray systemBusSocket()
{
    // When the variable is set, even to an empty value, its value is used; only an unset variable
    // falls back to the standard path.
    const QByteArray env = qgetenv("DBUS_SYSTEM_BUS_ADDRESS");
    const QByteArray address = qEnvironmentVariableIsSet("DBUS_SYSTEM_BUS_ADDRESS")
                                   ? env
                                   : QByteArrayLiteral("unix:path=/var/run/dbus/system_bus_socket");
    // Addresses are separated by ';' and only unix ones name a socket. The first path= or
    // abstract= pair wins, percent-decoded: "unix:path=/run/a%3Db" gives "/run/a=b".
    for (const QByteArray &entry : address.split(';')) {
        if (!entry.startsWith("unix:"))
            continue;
        for (const QByteArray &pair : entry.mid(5).split(',')) {
            QByteArray value = QByteArray::fromPercentEncoding(pair.mid(pair.indexOf('=') + 1));
            if (pair.startsWith("path="))
                return value;
            if (pair.startsWith("abstract="))
                return '\0' + value;
        }
    }
    return {};
}

// Whether the system bus takes a connection but says nothing within
// `timeoutMs` (a daemon that is stopped or swamped): Qt's own connection to
// it would wait 25 s for its first answer, and nothing could bound that. A
// bus that cannot be reached at all is not silent: Qt says why on its own.
bool systemBusSilent(int timeoutMs)
{
    const QByteArray path = systemBusSocket();
    sockaddr_un where{};
    // A path that does not fit sun_path with its terminating NUL is not probed and counts as not
    // silent.
    if (path.isEmpty() || size_t(path.size()) >= sizeof where.sun_path)
        return false;
    where.sun_family = AF_UNIX;
    std::copy(path.begin(), path.end(), where.sun_path);
    const UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    // A path socket's length counts its terminating NUL. An abstract one's length is exactly its
    // bytes, leading NUL included.
    const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + size_t(path.size()) +
                                  (path.startsWith('\0') ? 0 : 1));
    // On this non-blocking socket, EAGAIN from connect means the listener's backlog is full. Any
    // other failure, including a failed socket(), counts as not silent.
    if (fd.get() < 0 ||
        ::connect(fd.get(), reinterpret_cast<const sockaddr *>(&where), length) != 0)
        return errno == EAGAIN; // a backlog full: no one takes it
    // The start of the bus's authentication: a NUL, then AUTH; any line back is an answer.
    const QByteArray hello =
        QByteArray(1, '\0') + "AUTH EXTERNAL " + QByteArray::number(::getuid()).toHex() + "\r\n";
    // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE. A short or failed send counts as not
    // silent.
    if (::send(fd.get(), hello.constData(), size_t(hello.size()), MSG_NOSIGNAL) != hello.size())
        return false;
    QElapsedTimer clock;
    clock.start();
    while (true) {
        // The time left is recomputed from one clock on each pass, so signals interrupting poll
        // (EINTR) never stretch the total wait past timeoutMs.
        const int left = timeoutMs - int(clock.elapsed());
        if (left <= 0)
            return true;
        pollfd p{fd.get(), POLLIN, 0};
        const int ready = ::poll(&p, 1, left);
        // Any readiness counts as the bus reacting, including a hang-up or an error reported by
        // poll.
        if (ready > 0)
            return false;
        if (ready < 0 && errno != EINTR)
            return false;
    }
}

// Shown in seconds: 2500 ms reads as 2.5.
QString silentBus(int timeoutMs)
{
    return QCoreApplication::translate(
               "Stations", "the D-Bus system bus does not answer (waited %1 s); check that "
                           "dbus-daemon and avahi-daemon run and are not stopped")
        .arg(double(timeoutMs) / 1000.0);
}

// Compares the tuples in order, lower first: unsupported, then plain, then family. Example: plain
// IPv4 ranks (0,1,0) and loses to TLS over link-local IPv6 at (0,0,2).
bool preferred(const AnnouncedPort &a, const AnnouncedPort &b)
{
    // A supported stack first, TLS before plain; then IPv4, then a global
    // IPv6 address, then a link-local one.
    const auto rank = [](const AnnouncedPort &p) {
        const StackClass &stack = p.announcement.stackClass;
        // Only the part before any '%' scope is parsed, so a scoped address is still ranked by its
        // family.
        const QHostAddress address(p.address.section(u'%', 0, 0));
        const int family = address.protocol() == QAbstractSocket::IPv4Protocol ? 0
                           : address.isLinkLocal()                             ? 2
                                                                               : 1;
        return std::tuple(!stack.supported(), !stack.tls, family);
    };
    return rank(a) < rank(b);
}

} // namespace

// Any of these gives nullopt: an empty name, a name over maxNameBytes in UTF-8, an address
// QHostAddress cannot parse, or port 0. The address is stored in QHostAddress's own text form, so
// one address written two ways yields one string.
std::optional<AnnouncedPort> announcedPortOf(int interfaceIndex, const QString &name,
                                             const QString &host, const QString &address,
                                             quint16 port, const QList<QByteArray> &txt)
{
    AnnouncedPort announced;
    announced.interfaceIndex = interfaceIndex;
    announced.name = name;
    if (announced.name.isEmpty() || announced.name.toUtf8().size() > maxNameBytes)
        return std::nullopt;
    announced.host = printableAtMost(host.toUtf8(), hostNameLimit);
    const QHostAddress parsed(address);
    if (parsed.isNull())
        return std::nullopt;
    announced.address = parsed.toString();
    // A link-local address is named with its interface, unless it names one already.
    if (parsed.protocol() == QAbstractSocket::IPv6Protocol && parsed.isLinkLocal() &&
        parsed.scopeId().isEmpty() && interfaceIndex > 0) {
        // An index with no interface gives an empty name, and the address then stays unscoped.
        const QString interface = QNetworkInterface::interfaceNameFromIndex(interfaceIndex);
        if (!interface.isEmpty())
            announced.address += u'%' + interface;
    }
    announced.port = port;
    if (announced.port == 0)
        return std::nullopt;
    announced.announcement = readAnnouncement(txt);
    return announced;
}

// Translated text for people; kindKey() gives fixed text for the same kind and TLS pair.
QString StackClass::kindName() const
{
    switch (kind) {
    case Rfc2217:
        return tls ? QCoreApplication::translate("Stations", "RFC 2217 over TLS")
                   : QCoreApplication::translate("Stations", "RFC 2217");
    case RawTcp:
        return tls ? QCoreApplication::translate("Stations", "raw TCP over TLS")
                   : QCoreApplication::translate("Stations", "raw TCP");
    case Unsupported:
        break;
    }
    return QCoreApplication::translate("Stations", "not supported");
}

// Fixed keys that do not change with the language.
QString StackClass::kindKey() const
{
    switch (kind) {
    case Rfc2217:
        return tls ? QStringLiteral("rfc2217+tls") : QStringLiteral("rfc2217");
    case RawTcp:
        return tls ? QStringLiteral("tcp+tls") : QStringLiteral("tcp");
    case Unsupported:
        break;
    }
    return QStringLiteral("unsupported");
}

// certauth or mux anywhere refuses the stack first. Then tcp must be last, an ssl right above it
// sets tls, and what remains must be nothing (raw TCP) or a lone telnet with rfc2217 on. Example:
// "telnet(rfc2217),ssl,tcp" gives RFC 2217 over TLS; "telnet,tcp" is unsupported as "telnet
// without RFC 2217".
StackClass classifyStack(const QByteArray &stack)
{
    StackClass result;
    const std::optional<std::vector<Layer>> read = layersOf(stack);
    if (!read) {
        result.reason =
            stack.isEmpty()
                ? QCoreApplication::translate("Stations", "the announcement names no stack")
                : QCoreApplication::translate("Stations", "the announced stack cannot be read");
        return result;
    }
    // A copy, so layers can be popped off the bottom as they are recognised.
    std::vector<Layer> layers = *read;
    const auto has = [&](const char *name) {
        return std::any_of(layers.begin(), layers.end(),
                           [&](const Layer &l) { return l.name == QLatin1StringView(name); });
    };
    if (has("certauth")) {
        result.reason = QCoreApplication::translate(
            "Stations", "gensio's own authentication (certauth), which only gensio speaks");
        return result;
    }
    if (has("mux")) {
        result.reason = QCoreApplication::translate(
            "Stations", "gensio's multiplexing (mux), which only gensio speaks");
        return result;
    }
    QStringList unknown;
    if (layers.back().name != QLatin1StringView("tcp")) {
        result.reason =
            QCoreApplication::translate("Stations", "not over TCP: %1").arg(layers.back().name);
        return result;
    }
    layers.pop_back();
    if (!layers.empty() && layers.back().name == QLatin1StringView("ssl")) {
        result.tls = true;
        layers.pop_back();
    }
    if (layers.empty()) {
        result.kind = StackClass::RawTcp;
        return result;
    }
    if (layers.size() == 1 && layers[0].name == QLatin1StringView("telnet")) {
        if (rfc2217On(layers[0])) {
            result.kind = StackClass::Rfc2217;
            return result;
        }
        // tls is cleared on each refusal after ssl was seen, so no Unsupported result carries tls.
        result.tls = false;
        result.reason = QCoreApplication::translate("Stations", "telnet without RFC 2217");
        return result;
    }
    for (const Layer &layer : layers)
        unknown << layer.name;
    result.tls = false;
    result.reason =
        QCoreApplication::translate("Stations", "layers this program does not speak: %1")
            .arg(unknown.join(u','));
    return result;
}

// Keys are lower-cased and the first entry for a key wins (try_emplace), so a later "Provider="
// cannot replace an earlier "provider=". Entries without '=' or with an empty key are skipped, and
// no more than txtStringLimit entries are read.
Announcement readAnnouncement(const QList<QByteArray> &txt)
{
    Announcement a;
    std::map<QByteArray, QByteArray> values;
    for (qsizetype i = 0; i < txt.size() && i < txtStringLimit; ++i) {
        const QByteArray &entry = txt[i];
        const qsizetype equals = entry.indexOf('=');
        if (equals <= 0)
            continue;
        const QByteArray key = entry.left(equals).toLower();
        values.try_emplace(key, entry.mid(equals + 1).left(maxTxtValueBytes + 1));
    }
    const auto value = [&](const char *key) -> const QByteArray * {
        // Keys such as idVendor are looked up lower-cased, as they were stored.
        const auto it = values.find(QByteArray(key).toLower());
        return it == values.end() ? nullptr : &it->second;
    };
    if (const QByteArray *provider = value("provider"))
        a.ser2net = *provider == "ser2net";
    if (const QByteArray *stack = value("gensiostack"))
        a.stack = stack->left(maxTxtValueBytes);
    // Classified even when there is no gensiostack key, so such an announcement gets the reason
    // that it names no stack.
    a.stackClass = classifyStack(a.stack);
    for (const char *key :
         {"devicetype", "idVendor", "idProduct", "serial", "manufacturer", "product"})
        // A value of blanks alone shows as nothing, and is left out as an empty one is.
        if (const QByteArray *v = value(key))
            if (QString shown = printableAtMost(*v, maxTxtValueBytes); !shown.isEmpty())
                a.attributes.emplace_back(QString::fromLatin1(key), std::move(shown));
    return a;
}

QString AnnouncedPort::shownName() const
{
    // The raw name stays in `name` for keys and lookups; this form is only for display.
    return printableAtMost(name.toUtf8(), maxNameBytes);
}

QString AnnouncedPort::mdnsUrl() const
{
    return QStringLiteral("mdns://") + mdnsNameInUrl(name);
}

std::optional<NetworkAddress> AnnouncedPort::resolved(const TlsOptions &tls) const
{
    const StackClass &c = announcement.stackClass;
    // An unsupported stack, an empty address or port 0 gives no address. TLS options are attached
    // only for a TLS stack.
    if (!c.supported() || address.isEmpty() || port == 0)
        return std::nullopt;
    NetworkAddress a;
    a.protocol = c.kind == StackClass::Rfc2217 ? NetworkAddress::Rfc2217 : NetworkAddress::RawTcp;
    a.host = address;
    a.port = port;
    a.tls = c.tls;
    if (c.tls)
        a.tlsOptions = tls;
    return a;
}

QString AnnouncedPort::resolvedUrl() const
{
    // Resolved without TLS options given; empty when the port cannot be reached.
    const std::optional<NetworkAddress> a = resolved();
    return a ? a->url() : QString();
}

int announcedNumberOf(const QString &name)
{
    // The number depends on the name alone: the first four bytes of its SHA-256, read big-endian,
    // taken modulo the span. A name thus gets the same number in every run and on every machine.
    // Example: with a span of 100 and a head of 261, the number is the first one plus 61.
    const QByteArray digest = QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha256);
    const quint32 head = qFromBigEndian<quint32>(digest.constData());
    return firstAnnouncedPort + int(head % quint32(lastAnnouncedPort - firstAnnouncedPort + 1));
}

// Names are deduplicated and visited in UTF-8 byte order, so the result depends on the set of
// names, not the order given. Each name takes its own number if free, else the next free one above
// it, wrapping within the span. Numbers in taken and those already given out are skipped. Example:
// own number first+5 taken gives first+6. When the span is full, later names get no entry.
std::map<QString, int> announcedNumbers(const QStringList &names, const std::set<int> &taken)
{
    std::vector<std::pair<QByteArray, QString>> ordered;
    for (const QString &name : names)
        ordered.emplace_back(name.toUtf8(), name);
    std::sort(ordered.begin(), ordered.end());
    ordered.erase(std::unique(ordered.begin(), ordered.end()), ordered.end());
    std::set<int> used = taken;
    std::map<QString, int> numbers;
    constexpr int span = lastAnnouncedPort - firstAnnouncedPort + 1;
    for (const auto &[bytes, name] : ordered) {
        const int own = announcedNumberOf(name) - firstAnnouncedPort;
        for (int k = 0; k < span; ++k) {
            const int candidate = firstAnnouncedPort + (own + k) % span;
            if (!used.contains(candidate)) {
                used.insert(candidate);
                numbers[name] = candidate;
                break;
            }
        }
    }
    return numbers;
}

// The browser.

StationBrowser::StationBrowser(QObject *parent) : QObject(parent)
{
    // The first change starts a 100 ms wait; later ones inside it join the same portsChanged.
    changedTimer_.setSingleShot(true);
    changedTimer_.setInterval(100);
    connect(&changedTimer_, &QTimer::timeout, this, &StationBrowser::portsChanged);
}

StationBrowser::~StationBrowser()
{
    // Frees Avahi's browser object without waiting for a reply. A path cleared because Avahi left
    // the bus is not freed.
    if (!browserPath_.isEmpty()) {
        QDBusMessage free = QDBusMessage::createMethodCall(
            avahiService, browserPath_, browserInterface, QStringLiteral("Free"));
        free.setAutoStartService(false);
        QDBusConnection::systemBus().send(free);
    }
}

// Does nothing while starting or browsing; from Idle or Off it resets and asks for a new browser.
// The silent-bus probe runs only while no watcher exists, that is until the first start gets past
// it.
void StationBrowser::start(const QString &type)
{
    if (state_ == State::Starting || state_ == State::Browsing)
        return;
    type_ = type;
    state_ = State::Starting;
    offReason_.clear();
    allForNow_ = false;
    answered_ = false;
    if (!watcher_ && systemBusSilent(busAnswerMs)) {
        goOff(silentBus(busAnswerMs));
        return;
    }
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        const QString why = bus.lastError().message();
        goOff(noSystemBus(why));
        return;
    }
    if (!watcher_) {
        watcher_ = new QDBusServiceWatcher(avahiService, bus,
                                           QDBusServiceWatcher::WatchForUnregistration |
                                               QDBusServiceWatcher::WatchForRegistration,
                                           this);
        // Avahi's objects go with it, so the path is cleared first and a later Free is not sent
        // for it.
        connect(watcher_, &QDBusServiceWatcher::serviceUnregistered, this, [this] {
            browserPath_.clear();
            goOff(QCoreApplication::translate("Stations", "the Avahi daemon has stopped"));
        });
        // Avahi's return restarts browsing only from Off, never in the middle of a start.
        connect(watcher_, &QDBusServiceWatcher::serviceRegistered, this, [this] {
            if (state_ == State::Off)
                start(type_);
        });
        // The browser's signals, for any browser object: subscribed before the
        // browser is made, so that none of its first signals is lost; those
        // of the browser's path are taken.
        const struct
        {
            const char *name;
            const char *slot;
        } signals_[] = {{"ItemNew", SLOT(onItemNew(QDBusMessage))},
                        {"ItemRemove", SLOT(onItemRemove(QDBusMessage))},
                        {"AllForNow", SLOT(onAllForNow(QDBusMessage))},
                        {"Failure", SLOT(onFailure(QDBusMessage))}};
        for (const auto &s : signals_)
            bus.connect(avahiService, QString(), browserInterface, QString::fromLatin1(s.name),
                        this, s.slot);
    }
    createBrowser();
}

// Browses every interface and protocol for type_, with an empty domain. A reply arriving after
// state_ left Starting, as after goOff(), is ignored.
void StationBrowser::createBrowser()
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        avahiService, QStringLiteral("/"), serverInterface, QStringLiteral("ServiceBrowserNew"));
    call << unspecified << unspecified << type_ << QString() << uint(0);
    call.setAutoStartService(false);
    auto *watcher = new QDBusPendingCallWatcher(
        QDBusConnection::systemBus().asyncCall(call, resolveTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
        watcher->deleteLater();
        const QDBusPendingReply<QDBusObjectPath> reply = *watcher;
        if (state_ != State::Starting)
            return;
        if (reply.isError()) {
            goOff(avahiFault(reply.error()));
            return;
        }
        browserPath_ = reply.value().path();
        state_ = State::Browsing;
        // Signals held while Starting are replayed in arrival order now that the path is known;
        // those of other browsers are dropped. early_ is swapped out first, because a replayed
        // Failure calls goOff(), which clears it.
        std::vector<QDBusMessage> early;
        early.swap(early_);
        for (const QDBusMessage &m : early) {
            if (!ours(m))
                continue;
            if (m.member() == QLatin1StringView("ItemNew"))
                onItemNew(m);
            else if (m.member() == QLatin1StringView("ItemRemove"))
                onItemRemove(m);
            else if (m.member() == QLatin1StringView("AllForNow"))
                onAllForNow(m);
            else if (m.member() == QLatin1StringView("Failure"))
                onFailure(m);
        }
    });
}

bool StationBrowser::ours(const QDBusMessage &message) const
{
    // An empty path matches no signal, so nothing counts as ours before the browser exists.
    return !browserPath_.isEmpty() && message.path() == browserPath_;
}

// wentOff is emitted only on a move into Off, and answer only if none was given yet. Both go
// through a zero timer, so they reach listeners after goOff() returns.
void StationBrowser::goOff(const QString &reason)
{
    const bool was = state_ == State::Off;
    state_ = State::Off;
    offReason_ = reason;
    early_.clear();
    toResolve_.clear();
    // The ports that are kept open stay, departed; the others go.
    for (const AnnouncedPort &port : ports())
        if (kept_.contains(port.name)) {
            departed_[port.name] = port;
            departed_[port.name].departed = true;
        }
    services_.clear();
    const bool answeredBefore = answered_;
    // Going off counts as the answer, which ends waitForAnswer().
    answered_ = true;
    changed();
    if (!was)
        QTimer::singleShot(0, this, &StationBrowser::wentOff);
    if (!answeredBefore)
        QTimer::singleShot(0, this, &StationBrowser::answer);
}

// The service an ItemNew or ItemRemove signal names; nullopt for a signal
// that is not this browser's or says too little. Before the browser answers,
// the signal waits in early_ for it.
std::optional<StationBrowser::Key> StationBrowser::itemKey(const QDBusMessage &message)
{
    // Held until the browser's path is known; past maxServices, item signals are dropped.
    if (state_ == State::Starting) {
        if (early_.size() < size_t(maxServices))
            early_.push_back(message);
        return std::nullopt;
    }
    if (state_ != State::Browsing || !ours(message))
        return std::nullopt;
    const QList<QVariant> args = message.arguments();
    if (args.size() < 5)
        return std::nullopt;
    // The key is interface, protocol, name, type (cut to 64 characters) and domain (cut to 255).
    // The caller checks the name.
    return Key{args[0].toInt(), args[1].toInt(), args[2].toString(), args[3].toString().left(64),
               args[4].toString().left(255)};
}

void StationBrowser::onItemNew(const QDBusMessage &message)
{
    const std::optional<Key> key = itemKey(message);
    if (!key)
        return;
    const QString &name = std::get<2>(*key);
    if (name.isEmpty() || name.toUtf8().size() > maxNameBytes)
        return;
    // A key already present is ignored, and so is any new key once maxServices are held.
    if (services_.contains(*key) || services_.size() >= size_t(maxServices))
        return;
    // Entered before resolving, with no port, so an ItemRemove before the reply finds it and
    // erases it.
    services_[*key] = Service{};
    toResolve_.push_back(*key);
    resolveNext();
}

void StationBrowser::onItemRemove(const QDBusMessage &message)
{
    const std::optional<Key> found = itemKey(message);
    if (!found)
        return;
    const Key &key = *found;
    const auto it = services_.find(key);
    if (it == services_.end())
        return;
    const std::optional<AnnouncedPort> last = it->second.port;
    services_.erase(it);
    const QString &name = std::get<2>(key);
    // A kept name is listed as departed only when no other service, and no departed entry, still
    // shows that name.
    if (last && kept_.contains(name) && !find(name)) {
        departed_[name] = *last;
        departed_[name].departed = true;
    }
    changed();
}

void StationBrowser::onAllForNow(const QDBusMessage &message)
{
    if (state_ == State::Starting) {
        early_.push_back(message);
        return;
    }
    if (!ours(message))
        return;
    // AllForNow alone gives no answer; resolves running or queued still hold it back.
    allForNow_ = true;
    checkAnswered();
}

void StationBrowser::onFailure(const QDBusMessage &message)
{
    if (state_ == State::Starting) {
        early_.push_back(message);
        return;
    }
    if (!ours(message))
        return;
    const QList<QVariant> args = message.arguments();
    goOff(QCoreApplication::translate("Stations", "Avahi's browsing failed: %1")
              .arg(args.isEmpty() ? QString()
                                  : printableAtMost(args[0].toString().toUtf8(), messageLimit)));
}

void StationBrowser::resolveNext()
{
    // At most resolveAtOnce calls are in flight. A queued key whose service was removed meanwhile
    // is skipped without a call.
    while (resolving_ < resolveAtOnce && !toResolve_.empty()) {
        const Key key = toResolve_.front();
        toResolve_.pop_front();
        const auto it = services_.find(key);
        if (it == services_.end())
            continue;
        it->second.resolving = true;
        ++resolving_;
        const auto &[interface, protocol, name, type, domain] = key;
        auto *watcher = new QDBusPendingCallWatcher(
            QDBusConnection::systemBus().asyncCall(
                resolveCall(interface, protocol, name, type, domain), resolveTimeoutMs),
            this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this,
                [this, key, watcher] { onResolved(key, watcher); });
    }
    // Checked here as well, because the queue may end with nothing to resolve.
    checkAnswered();
}

void StationBrowser::onResolved(const Key &key, QDBusPendingCallWatcher *watcher)
{
    watcher->deleteLater();
    // Counted down before the lookup, so a service removed during its resolve still frees its
    // place.
    --resolving_;
    const auto it = services_.find(key);
    if (it != services_.end()) {
        it->second.resolving = false;
        const QDBusMessage reply = watcher->reply();
        if (std::optional<AnnouncedPort> port = portOfReply(reply);
            port && port->name == std::get<2>(key)) {
            it->second.port = std::move(*port);
            // A port from another provider is stored but never listed, so it changes nothing
            // shown. A ser2net arrival replaces any departed entry of the same name.
            if (it->second.port->announcement.ser2net) {
                departed_.erase(std::get<2>(key));
                changed();
            }
        }
    }
    resolveNext();
}

void StationBrowser::checkAnswered()
{
    // Answers at most once per start(), and only when the first browse is done and every resolve
    // is finished.
    if (answered_ || !allForNow_ || resolving_ > 0 || !toResolve_.empty())
        return;
    answered_ = true;
    emit answer();
}

bool StationBrowser::answered() const
{
    return answered_;
}

// Runs a local event loop until answer, wentOff or timeoutMs, whichever comes first. It returns at
// once if already answered or never started.
void StationBrowser::waitForAnswer(int timeoutMs)
{
    if (answered_ || state_ == State::Idle)
        return;
    QEventLoop loop;
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    connect(this, &StationBrowser::answer, &loop, &QEventLoop::quit);
    connect(this, &StationBrowser::wentOff, &loop, &QEventLoop::quit);
    if (!answered_)
        loop.exec();
}

// The timer is started only when idle, so portsChanged comes 100 ms after the first of any run of
// changes.
void StationBrowser::changed()
{
    if (!changedTimer_.isActive())
        changedTimer_.start();
}

// One entry per name. Among live ser2net services of that name, one per interface and protocol,
// preferred() picks. A departed entry fills in only for a name with no live service. The result is
// in name order, as the map keeps it.
std::vector<AnnouncedPort> StationBrowser::ports() const
{
    std::map<QString, AnnouncedPort> byName;
    for (const auto &[key, service] : services_) {
        if (!service.port || !service.port->announcement.ser2net)
            continue;
        const auto found = byName.find(service.port->name);
        if (found == byName.end())
            byName.emplace(service.port->name, *service.port);
        else if (preferred(*service.port, found->second))
            found->second = *service.port;
    }
    for (const auto &[name, port] : departed_)
        byName.try_emplace(name, port);
    std::vector<AnnouncedPort> out;
    out.reserve(byName.size());
    for (auto &[name, port] : byName)
        out.push_back(std::move(port));
    return out;
}

// Builds the whole merged list on each call.
std::optional<AnnouncedPort> StationBrowser::find(const QString &name) const
{
    for (AnnouncedPort &port : ports())
        if (port.name == name)
            return std::move(port);
    return std::nullopt;
}

// Kept names are capped at maxServices. Unkeeping a name drops its departed entry, and only that
// counts as a change.
void StationBrowser::keep(const QString &name, bool kept)
{
    if (kept) {
        if (kept_.size() < size_t(maxServices))
            kept_.insert(name);
        return;
    }
    kept_.erase(name);
    if (departed_.erase(name) > 0)
        changed();
}

// Iterates a copy, because keep(false) erases from kept_. An empty name unkeeps every name.
void StationBrowser::keepOnly(const QString &name)
{
    const std::set<QString> before = kept_;
    for (const QString &k : before)
        if (k != name)
            keep(k, false);
    if (!name.isEmpty())
        keep(name, true);
}

// One lookup.

StationLookup::StationLookup(QString name, QObject *parent)
    : QObject(parent), name_(std::move(name))
{
    // The message gives the wait in seconds, taken from the timer's own interval.
    deadline_.setSingleShot(true);
    connect(&deadline_, &QTimer::timeout, this, [this] {
        finish(QCoreApplication::translate("Stations", "no station announces '%1' (waited %2 s)")
                   .arg(printableAtMost(name_.toUtf8(), maxNameBytes))
                   .arg(double(deadline_.interval()) / 1000.0));
    });
}

void StationLookup::start(int timeoutMs)
{
    done_ = false;
    // The probe waits at most busAnswerMs, and at least 1 ms even for a timeoutMs of zero or less.
    if (const int wait = std::clamp(timeoutMs, 1, busAnswerMs); systemBusSilent(wait)) {
        // Reported through a zero timer, so notFound reaches slots connected after start()
        // returns.
        QTimer::singleShot(0, this, [this, wait] {
            finish(QCoreApplication::translate("Stations", "mDNS discovery is off: %1")
                       .arg(silentBus(wait)));
        });
        return;
    }
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        QTimer::singleShot(0, this, [this] {
            finish(QCoreApplication::translate("Stations", "mDNS discovery is off: %1")
                       .arg(noSystemBus(QDBusConnection::systemBus().lastError().message())));
        });
        return;
    }
    // The deadline and the D-Bus call get the same timeout. Whichever ends first reports, and
    // done_ keeps the other from reporting again.
    deadline_.start(std::max(timeoutMs, 1));
    auto *watcher = new QDBusPendingCallWatcher(
        bus.asyncCall(resolveCall(unspecified, unspecified, name_,
                                  QString::fromLatin1(announcedServiceType),
                                  QStringLiteral("local")),
                      std::max(timeoutMs, 1)),
        this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
        watcher->deleteLater();
        if (done_)
            return;
        const QDBusMessage reply = watcher->reply();
        if (reply.type() == QDBusMessage::ErrorMessage) {
            const QDBusError error(reply);
            // No Avahi on the bus means discovery is off as a whole; any other error means the
            // name was not found.
            if (avahiAbsent(error))
                finish(QCoreApplication::translate("Stations", "mDNS discovery is off: %1")
                           .arg(avahiFault(error)));
            else
                finish(QCoreApplication::translate("Stations", "no station announces '%1' (%2)")
                           .arg(printableAtMost(name_.toUtf8(), maxNameBytes),
                                printableAtMost(error.message().toUtf8(), messageLimit)));
            return;
        }
        std::optional<AnnouncedPort> port = portOfReply(reply);
        if (!port) {
            finish(QCoreApplication::translate("Stations", "Avahi's answer for '%1' cannot be read")
                       .arg(printableAtMost(name_.toUtf8(), maxNameBytes)));
            return;
        }
        // Downgrade is checked first, then provider, and only a port passing both is found.
        if (port->downgrade) {
            finish(QCoreApplication::translate("Stations", "'%1' is refused: %2")
                       .arg(port->shownName(), port->announcement.stackClass.reason));
            return;
        }
        if (!port->announcement.ser2net) {
            finish(QCoreApplication::translate("Stations", "'%1' is not announced by ser2net")
                       .arg(port->shownName()));
            return;
        }
        done_ = true;
        deadline_.stop();
        emit found(*port);
    });
}

// Reports at most once per start(), which is the only place done_ is cleared.
void StationLookup::finish(const QString &reason)
{
    if (done_)
        return;
    done_ = true;
    deadline_.stop();
    emit notFound(reason);
}

// Certificates read without trust.

namespace {

// Names are the DNS entries, then the IP entries, of the subject alternative names. The common
// name is used only when the certificate has no alternative names of any type. The fingerprint is
// SHA-256 in upper-case hex pairs joined by ':', such as "AB:01:…".
PeekedCertificate peekedOf(const QSslCertificate &certificate)
{
    PeekedCertificate peeked;
    const auto names = certificate.subjectAlternativeNames();
    for (const QSsl::AlternativeNameEntryType type : {QSsl::DnsEntry, QSsl::IpAddressEntry})
        for (const QString &name : names.values(type))
            peeked.names << printableAtMost(name.toUtf8(), hostNameLimit);
    if (names.isEmpty())
        for (const QString &name : certificate.subjectInfo(QSslCertificate::CommonName))
            peeked.names << printableAtMost(name.toUtf8(), hostNameLimit);
    peeked.sha256 =
        QString::fromLatin1(certificate.digest(QCryptographicHash::Sha256).toHex(':').toUpper());
    return peeked;
}

} // namespace

// Opens one TLS connection per distinct name with a supported TLS stack, all at once, and runs a
// local event loop. The loop ends when each connection has finished or timeoutMs has passed. Each
// name starts with the error "no answer in time", which stays for any connection still open at the
// deadline.
std::map<QString, PeekedCertificate> peekCertificates(const std::vector<AnnouncedPort> &ports,
                                                      int timeoutMs)
{
    std::map<QString, PeekedCertificate> out;
    std::vector<std::unique_ptr<QSslSocket>> sockets;
    QEventLoop loop;
    int open = 0;
    for (const AnnouncedPort &port : ports) {
        const StackClass &stack = port.announcement.stackClass;
        if (!stack.supported() || !stack.tls || out.contains(port.name))
            continue;
        out[port.name].error = QCoreApplication::translate("Stations", "no answer in time");
        auto socket = std::make_unique<QSslSocket>();
        QSslSocket *s = socket.get();
        // With verification off, the handshake completes whatever signs the certificate, so the
        // certificate can be read.
        s->setPeerVerifyMode(QSslSocket::VerifyNone);
        const QString name = port.name;
        // Runs once per socket, guarded by a "done" property, since both the encrypted and the
        // error signal may reach it. A certificate received before a failed handshake is still
        // reported instead of the error.
        const auto done = [&out, &open, &loop, s, name](const QString &error) {
            if (s->property("done").toBool())
                return;
            s->setProperty("done", true);
            if (const QSslCertificate c = s->peerCertificate(); !c.isNull())
                out[name] = peekedOf(c);
            else
                out[name].error = error;
            s->abort();
            // The last socket to finish ends the loop before the deadline.
            if (--open == 0)
                loop.quit();
        };
        QObject::connect(s, &QSslSocket::encrypted, s, [done] { done({}); });
        QObject::connect(s, &QAbstractSocket::errorOccurred, s, [done, s] {
            done(printableAtMost(s->errorString().toUtf8(), messageLimit));
        });
        ++open;
        s->connectToHostEncrypted(port.address, port.port);
        // The sockets are owned here and outlive the loop, so none is deleted while its signals
        // can still run.
        sockets.push_back(std::move(socket));
    }
    if (open > 0) {
        // Waits at least 1 ms even for a timeoutMs of zero or less.
        QTimer::singleShot(std::max(timeoutMs, 1), &loop, &QEventLoop::quit);
        loop.exec();
    }
    return out;
}
