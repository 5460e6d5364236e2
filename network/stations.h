// SPDX-License-Identifier: MIT
#pragma once
// Stations found by themselves: the serial ports that ser2net announces on the
// network by mDNS (DNS-SD), as the desktop's mDNS service, Avahi, sees them.
//
// ser2net announces a connection with `mdns: true` as a service of type
// _iostream._tcp: the instance name is the connection's name, and its TXT
// record says provider=ser2net, gensiostack=<the accepter's layers> (such as
// telnet(rfc2217),tcp) and, with mdns-sysattrs, the device's devicetype,
// idVendor, idProduct, serial, manufacturer and product.
//
// StationBrowser talks to Avahi over its D-Bus interface on the system bus, on
// the event loop of its thread: it browses _iostream._tcp, resolves each
// service it hears of and keeps those with provider=ser2net, added and
// removed as the network says. It does not block, but for at most
// busAnswerMs on a system bus that takes connections and does not answer:
// where no system bus or no Avahi daemon answers, discovery is off
// (offReason() says why) and the list stays empty. StationLookup resolves
// one instance name afresh, for an mdns://NAME address at each open.
//
// Announcements are untrusted: a name or a TXT value is kept at most
// maxNameBytes / maxTxtValueBytes long and shown only as printableAtMost()
// (line/shown_text.h) shows it, escaped; the stack is
// read only to classify it; at most maxServices services are kept and at most
// a few resolved at once, so a flood of announcements keeps memory bounded.
//
// An announcement says where a station is, never who it is: anyone on the
// network may announce any name. A name announced with TLS and then without
// it in the same run is refused as a downgrade; only a certificate checked
// against a name or a pin tells the station (network/network_address.h).
//
// The announced ports that the remote-ports file does not name take the COM
// numbers 850 to 899 by a rule that follows from their instance names
// (announcedNumbers()).
//
//   classifyStack(stack)           what a gensiostack value is: RFC 2217, raw TCP,
//                                  TLS, or not supported
//   readAnnouncement(txt)          the TXT record of a service: provider, stack,
//                                  device attributes
//   announcedNumbers(names, taken) the COM numbers of the announced ports
//   AnnouncedPort                  one announced port, resolved
//   announcedPortOf(...)           the port a resolved service describes
//   StationBrowser                 the live list of announced ports
//   StationLookup                  resolves one instance name, once

#include "network/network_address.h"

#include <QByteArray>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

class QDBusPendingCallWatcher;
class QDBusServiceWatcher;

// The numbers the announced ports take: COM850 to COM899.
inline constexpr int firstAnnouncedPort = 850;
inline constexpr int lastAnnouncedPort = 899;
// DNS-SD's limit for an instance name, a TXT string's, and how many services are kept.
inline constexpr int maxNameBytes = 63;
inline constexpr int maxTxtValueBytes = 255;
inline constexpr int maxServices = 1000;
// How long the system bus has to answer at all before discovery is off.
inline constexpr int busAnswerMs = 1000;
// The service type ser2net announces by default.
inline constexpr char announcedServiceType[] = "_iostream._tcp";

// What a gensiostack value names.
struct StackClass
{
    enum Kind { Rfc2217, RawTcp, Unsupported };
    Kind kind = Unsupported;
    bool tls = false;
    // Why it is not supported, for a person: gensio's own authentication
    // (certauth), multiplexing (mux), or the layers this program does not speak.
    QString reason;

    bool supported() const { return kind != Unsupported; }
    // "RFC 2217", "raw TCP", "RFC 2217 over TLS", "raw TCP over TLS" or "not supported".
    QString kindName() const;
    // "rfc2217", "tcp", "rfc2217+tls", "tcp+tls" or "unsupported", for JSON.
    QString kindKey() const;
};

// Classifies a gensiostack value: telnet(rfc2217),tcp is RFC 2217, tcp raw
// TCP, the same with ssl before tcp TLS; anything else is not supported.
StackClass classifyStack(const QByteArray &stack);

// A service's TXT record as ser2net writes it.
struct Announcement
{
    bool ser2net = false; // provider=ser2net
    QByteArray stack;     // gensiostack, at most maxTxtValueBytes; only ever classified
    StackClass stackClass;
    // The device attributes present, in the order devicetype, idVendor,
    // idProduct, serial, manufacturer, product; values as printableAtMost() shows them.
    std::vector<std::pair<QString, QString>> attributes;
};

// Reads a TXT record, one key=value string an entry: keys compare without
// case, the first of a key counts, strings without '=' and unknown keys are
// ignored; at most 64 strings are read.
Announcement readAnnouncement(const QList<QByteArray> &txt);

// One announced port, as its service resolved.
struct AnnouncedPort
{
    QString name;    // the instance name, as announced (at most maxNameBytes of UTF-8)
    QString host;    // the station's host name, as announced (shown form)
    QString address; // the IP address Avahi resolved the host to
    quint16 port = 0;
    int interfaceIndex = -1;
    Announcement announcement;
    // Still listed while open, though no longer announced.
    bool departed = false;
    // A plain announcement of a name announced with TLS before in this run:
    // refused, its stack not supported.
    bool downgrade = false;

    // The instance name as printableAtMost() shows it.
    QString shownName() const;
    // mdns://NAME, the name percent-encoded where it needs to be.
    QString mdnsUrl() const;
    // What the port resolves to now, as an address to connect to: the
    // classified protocol at address:port, with `tls` for a TLS stack;
    // nullopt when the stack is not supported.
    std::optional<NetworkAddress> resolved(const TlsOptions &tls = {}) const;
    // resolved()'s url(), or empty.
    QString resolvedUrl() const;
};

// The port a resolved service describes, from what Avahi says of it: the
// interface it was heard on, the instance name, the host, the address and the
// port, and the TXT record. Pure, so that it is tested and fuzzed without a
// bus; nullopt for an empty or too long name, no IP address or port 0.
std::optional<AnnouncedPort> announcedPortOf(int interfaceIndex, const QString &name,
                                             const QString &host, const QString &address,
                                             quint16 port, const QList<QByteArray> &txt);

// The COM numbers of the announced ports `names` (instance names), given the
// numbers already `taken` (the remote-ports file's): each name's own number
// is 850 + (a hash of its UTF-8 bytes modulo 50); names are placed in the
// order of their UTF-8 bytes, each at its own number or, when that is taken,
// the next free one (899 wraps to 850). Names left over when all 50 are taken
// get none. The same names and numbers taken give the same result each run.
std::map<QString, int> announcedNumbers(const QStringList &names, const std::set<int> &taken);
// A name's own number, 850 to 899.
int announcedNumberOf(const QString &name);

// What a TLS station's certificate says, read without trusting it: what
// name= or sha256= of an mdns:// address needs, for the user to check.
struct PeekedCertificate
{
    QStringList names; // the subjectAltName's DNS and IP entries; the CN where there are none
    QString sha256;    // colon-separated hex
    QString error;     // why it could not be read; empty when it was
};

// Connects to each TLS port of `ports`, reads its certificate without
// verifying it, and closes at once; at most `timeoutMs` in all. By port name.
std::map<QString, PeekedCertificate> peekCertificates(const std::vector<AnnouncedPort> &ports,
                                                      int timeoutMs);

// The live list of ports that ser2net announces, from Avahi on the system bus.
class StationBrowser : public QObject
{
    Q_OBJECT
public:
    enum class State { Idle, Starting, Browsing, Off };

    explicit StationBrowser(QObject *parent = nullptr);
    ~StationBrowser() override;

    // Starts browsing (`type`, by default _iostream._tcp); returns at once,
    // or within busAnswerMs where the system bus takes the connection but
    // does not answer (then discovery is off).
    void start(const QString &type = QString::fromLatin1(announcedServiceType));
    State state() const { return state_; }
    bool isOff() const { return state_ == State::Off; }
    // Why discovery is off, for a person.
    QString offReason() const { return offReason_; }
    // Avahi has said "all for now" and the services it named then are
    // resolved, or discovery is off.
    bool answered() const;
    // Runs the event loop until answered() or `timeoutMs` pass.
    void waitForAnswer(int timeoutMs);

    // The resolved ports with provider=ser2net, in name order, departed ones
    // that are kept included.
    std::vector<AnnouncedPort> ports() const;
    // The port announced as `name`, if any.
    std::optional<AnnouncedPort> find(const QString &name) const;
    // Keeps port `name` listed when it is no longer announced (while it is
    // open); false lets it go.
    void keep(const QString &name, bool kept);
    // Keeps `name` alone (the one port open); empty keeps none.
    void keepOnly(const QString &name);

    // How many services are known (resolved or not), for tests and benchmarks.
    int serviceCount() const { return int(services_.size()); }

signals:
    void portsChanged();
    void answer();  // answered() has become true
    void wentOff(); // discovery is off; offReason() says why

private:
    using Key =
        std::tuple<int, int, QString, QString, QString>; // interface, protocol, name, type, domain
    struct Service
    {
        bool resolving = false;
        std::optional<AnnouncedPort> port;
    };

private slots:
    void onItemNew(const QDBusMessage &message);
    void onItemRemove(const QDBusMessage &message);
    void onAllForNow(const QDBusMessage &message);
    void onFailure(const QDBusMessage &message);

private:
    void goOff(const QString &reason);
    void createBrowser();
    void resolveNext();
    void onResolved(const Key &key, QDBusPendingCallWatcher *watcher);
    bool ours(const QDBusMessage &message) const;
    std::optional<Key> itemKey(const QDBusMessage &message);
    void changed();
    void checkAnswered();

    State state_ = State::Idle;
    QString type_;
    QString offReason_;
    QString browserPath_;
    std::vector<QDBusMessage> early_; // signals that came before the browser's path
    std::map<Key, Service> services_;
    std::deque<Key> toResolve_;
    int resolving_ = 0;
    bool allForNow_ = false;
    bool answered_ = false;
    std::set<QString> kept_;
    std::map<QString, AnnouncedPort> departed_;
    QTimer changedTimer_;
    QDBusServiceWatcher *watcher_ = nullptr;
};

// Resolves one announced instance name afresh (an mdns://NAME address at
// each open): found() with the port, or notFound() with the reason, once.
class StationLookup : public QObject
{
    Q_OBJECT
public:
    explicit StationLookup(QString name, QObject *parent = nullptr);
    // Asks Avahi; a name not resolved within `timeoutMs` is not found.
    void start(int timeoutMs);

signals:
    void found(const AnnouncedPort &port);
    void notFound(const QString &reason);

private:
    void finish(const QString &reason);

    QString name_;
    QTimer deadline_;
    bool done_ = false;
};
