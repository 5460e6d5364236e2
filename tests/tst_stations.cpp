// SPDX-License-Identifier: MIT
// The ports stations announce by mDNS: what an announced stack and TXT record
// are taken for, hostile values included; the COM numbers that follow from
// the instance names; the mdns:// address; and discovery without a system bus.
#include "network/network_address.h"
#include "network/stations.h"

#include <QCryptographicHash>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

// Each slot pairs with a _data slot where rows are needed. noSystemBus relies on the environment
// that main() sets before Qt starts.
class TestStations : public QObject
{
    Q_OBJECT
private slots:
    void stacks_data();
    void stacks();
    void txtRecord();
    void hostileTxt();
    void resolvedForms_data();
    void resolvedForms();
    void portFromAvahisAnswer();
    void ownNumberIsStable();
    void collisionsTakeTheNextFree();
    void fileNumbersComeFirst();
    void fullRangeLeavesTheRestOut();
    void mdnsAddresses_data();
    void mdnsAddresses();
    void badMdnsAddresses_data();
    void badMdnsAddresses();
    void noSystemBus();
};

void TestStations::stacks_data()
{
    QTest::addColumn<QByteArray>("stack");
    // The kind is stored as an int column; stacks() converts c.kind to int before comparing.
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("tls");
    QTest::addColumn<QString>("reason"); // a part of the reason; empty for a supported one
    // Short names keep each row to a single line.
    const int rfc = StackClass::Rfc2217, raw = StackClass::RawTcp, no = StackClass::Unsupported;
    QTest::newRow("rfc2217") << QByteArray("telnet(rfc2217),tcp") << rfc << false << QString();
    QTest::newRow("raw") << QByteArray("tcp") << raw << false << QString();
    QTest::newRow("rfc2217 tls") << QByteArray("telnet(rfc2217),ssl,tcp") << rfc << true
                                 << QString();
    QTest::newRow("raw tls") << QByteArray("ssl,tcp") << raw << true << QString();
    // rfc2217=true counts the same as a bare rfc2217. Below, rfc2217=false counts the same as a
    // telnet layer without that option.
    QTest::newRow("rfc2217=true") << QByteArray("telnet(rfc2217=true),tcp") << rfc << false
                                  << QString();
    QTest::newRow("more telnet options")
        << QByteArray("telnet(winsize,rfc2217),tcp") << rfc << false << QString();
    QTest::newRow("upper case") << QByteArray("TELNET(RFC2217),TCP") << rfc << false << QString();
    // One unsupported layer makes the whole stack unsupported, and tls is then reported as false
    // even though ssl is present.
    QTest::newRow("certauth") << QByteArray("telnet(rfc2217),mux,certauth,ssl,tcp") << no << false
                              << QStringLiteral("certauth");
    QTest::newRow("mux") << QByteArray("mux,tcp") << no << false << QStringLiteral("mux");
    QTest::newRow("rfc2217=false") << QByteArray("telnet(rfc2217=false),tcp") << no << false
                                   << QStringLiteral("telnet without RFC 2217");
    QTest::newRow("plain telnet") << QByteArray("telnet,tcp") << no << false
                                  << QStringLiteral("telnet without RFC 2217");
    QTest::newRow("udp") << QByteArray("udp") << no << false << QStringLiteral("not over TCP");
    QTest::newRow("sctp") << QByteArray("telnet(rfc2217),sctp") << no << false
                          << QStringLiteral("not over TCP");
    QTest::newRow("other layer") << QByteArray("ratelimit,tcp") << no << false
                                 << QStringLiteral("ratelimit");
    QTest::newRow("ssl twice") << QByteArray("ssl,ssl,tcp") << no << false << QStringLiteral("ssl");
    // Order matters: tcp must be the last layer, so "tcp,ssl" is treated as not over TCP.
    QTest::newRow("tcp before ssl")
        << QByteArray("tcp,ssl") << no << false << QStringLiteral("not over TCP");
    // An empty stack is refused with its own reason, not as unreadable.
    QTest::newRow("none") << QByteArray() << no << false << QStringLiteral("names no stack");
    QTest::newRow("trailing comma")
        << QByteArray("tcp,") << no << false << QStringLiteral("cannot be read");
    QTest::newRow("empty layer") << QByteArray(",tcp") << no << false
                                 << QStringLiteral("cannot be read");
    QTest::newRow("open paren") << QByteArray("telnet(rfc2217,tcp") << no << false
                                << QStringLiteral("cannot be read");
    QTest::newRow("nested") << QByteArray("telnet((rfc2217)),tcp") << no << false
                            << QStringLiteral("cannot be read");
    // A blank after the comma, a control byte or a byte that is not UTF-8 makes the text
    // unreadable, not merely unsupported.
    QTest::newRow("blank") << QByteArray("telnet(rfc2217), tcp") << no << false
                           << QStringLiteral("cannot be read");
    QTest::newRow("control") << QByteArray("tcp\n") << no << false
                             << QStringLiteral("cannot be read");
    QTest::newRow("not utf-8") << QByteArray("t\xffp") << no << false
                               << QStringLiteral("cannot be read");
}

void TestStations::stacks()
{
    QFETCH(QByteArray, stack);
    QFETCH(int, kind);
    QFETCH(bool, tls);
    QFETCH(QString, reason);
    const StackClass c = classifyStack(stack);
    QCOMPARE(int(c.kind), kind);
    QCOMPARE(c.tls, tls);
    // A reason is present exactly when the stack is refused; the row gives only a fragment the
    // reason must contain.
    if (reason.isEmpty())
        QVERIFY2(c.reason.isEmpty(), qPrintable(c.reason));
    else
        QVERIFY2(c.reason.contains(reason), qPrintable(c.reason));
    // A reason never carries the stack's raw bytes.
    for (const QChar ch : c.reason)
        QVERIFY(ch.isPrint());
}

void TestStations::txtRecord()
{
    // Only known attribute keys are kept, in the order they arrive. provider and gensiostack set
    // fields of their own, while unknown=x and the bare "flag" are dropped.
    const Announcement a = readAnnouncement(
        {QByteArray("provider=ser2net"), QByteArray("gensiostack=telnet(rfc2217),tcp"),
         QByteArray("devicetype=serialusb"), QByteArray("idVendor=0403"),
         QByteArray("idProduct=6001"), QByteArray("serial=A1B2"), QByteArray("manufacturer=FTDI"),
         QByteArray("product=FT232R USB UART"), QByteArray("unknown=x"), QByteArray("flag")});
    QVERIFY(a.ser2net);
    QCOMPARE(a.stack, QByteArray("telnet(rfc2217),tcp"));
    QCOMPARE(a.stackClass.kind, StackClass::Rfc2217);
    const std::vector<std::pair<QString, QString>> attributes = {
        {"devicetype", "serialusb"}, {"idVendor", "0403"},     {"idProduct", "6001"},
        {"serial", "A1B2"},          {"manufacturer", "FTDI"}, {"product", "FT232R USB UART"}};
    QCOMPARE(a.attributes, attributes);

    // Keys without case, the first of a key counts; another provider is not ser2net.
    const Announcement b =
        readAnnouncement({QByteArray("PROVIDER=ser2net"), QByteArray("provider=evil"),
                          QByteArray("GensioStack=tcp")});
    QVERIFY(b.ser2net);
    QCOMPARE(b.stackClass.kind, StackClass::RawTcp);
    // The provider value must be exactly ser2net. A longer value, a key with no '=' and an empty
    // key all fail.
    QVERIFY(!readAnnouncement({QByteArray("provider=ser2net2")}).ser2net);
    QVERIFY(!readAnnouncement({QByteArray("provider")}).ser2net);
    QVERIFY(!readAnnouncement({QByteArray("=ser2net")}).ser2net);
    QVERIFY(!readAnnouncement({}).ser2net);
    // Without a stack, it is not supported.
    QVERIFY(!readAnnouncement({QByteArray("provider=ser2net")}).stackClass.supported());
}

void TestStations::hostileTxt()
{
    QList<QByteArray> txt;
    txt << QByteArray("provider=ser2net") << QByteArray("gensiostack=tcp")
        << (QByteArray("product=") + QByteArray(5000, 'x'))
        << QByteArray("manufacturer=\x1b]0;owned\x07\xff") << QByteArray("serial=")
        << QByteArray("idVendor= \r\n\t");
    // A flood of strings: the ones past the limit are not read.
    for (int i = 0; i < 10000; ++i)
        txt << QByteArray("k") + QByteArray::number(i) + "=v";
    // Arriving after the flood, devicetype is never read, which the check on devicetype below
    // confirms.
    txt << QByteArray("devicetype=late");
    const Announcement a = readAnnouncement(txt);
    QVERIFY(a.ser2net);
    std::map<QString, QString> attributes(a.attributes.begin(), a.attributes.end());
    // The long value is cut to maxTxtValueBytes and then marked with the three characters of
    // "...".
    QVERIFY(attributes.at("product").size() <= maxTxtValueBytes + 3);
    QVERIFY(attributes.at("product").endsWith("..."));
    // Terminal controls and an invalid byte in a value are shown in the escaped form from
    // line/shown_text.h.
    QCOMPARE(attributes.at("manufacturer"), QStringLiteral("\\x1B]0;owned\\x07\\xFF"));
    QVERIFY(!attributes.contains("serial"));   // empty: left out
    QVERIFY(!attributes.contains("idVendor")); // blanks alone show as empty: left out
    QVERIFY(!attributes.contains("devicetype"));
    // A long stack is cut before it is classified, and never kept whole.
    const Announcement b = readAnnouncement(
        {QByteArray("provider=ser2net"), QByteArray("gensiostack=") + QByteArray(4000, 'a')});
    // The stack is cut to maxTxtValueBytes before classification, so a long stack is judged by its
    // first bytes only.
    QVERIFY(b.stack.size() <= maxTxtValueBytes);
    QVERIFY(!b.stackClass.supported());
}

void TestStations::resolvedForms_data()
{
    QTest::addColumn<QByteArray>("stack");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("url");
    QTest::newRow("rfc2217") << QByteArray("telnet(rfc2217),tcp") << QStringLiteral("10.0.0.5")
                             << QStringLiteral("rfc2217://10.0.0.5:2000");
    QTest::newRow("raw") << QByteArray("tcp") << QStringLiteral("10.0.0.5")
                         << QStringLiteral("tcp://10.0.0.5:2000");
    QTest::newRow("rfc2217 tls") << QByteArray("telnet(rfc2217),ssl,tcp")
                                 << QStringLiteral("10.0.0.5")
                                 << QStringLiteral("rfc2217+tls://10.0.0.5:2000");
    // An IPv6 host is put in brackets so that its colons are not read as the port separator.
    QTest::newRow("raw tls") << QByteArray("ssl,tcp") << QStringLiteral("fd00::5")
                             << QStringLiteral("tcp+tls://[fd00::5]:2000");
    // A stack that cannot be used yields no URL at all.
    QTest::newRow("certauth") << QByteArray("telnet(rfc2217),mux,certauth,ssl,tcp")
                              << QStringLiteral("10.0.0.5") << QString();
}

void TestStations::resolvedForms()
{
    QFETCH(QByteArray, stack);
    QFETCH(QString, address);
    QFETCH(QString, url);
    AnnouncedPort port;
    port.name = QStringLiteral("box a");
    port.address = address;
    port.port = 2000;
    // The port is built through readAnnouncement, so the URL comes from the classified stack.
    port.announcement = readAnnouncement({"provider=ser2net", "gensiostack=" + stack});
    QCOMPARE(port.resolvedUrl(), url);
    // mdnsUrl uses the instance name, not the address, and percent-encodes the blank.
    QCOMPARE(port.mdnsUrl(), QStringLiteral("mdns://box%20a"));
    if (!url.isEmpty()) {
        // The TLS parameters of the mdns address go with a TLS form only.
        TlsOptions tls;
        tls.peerName = QStringLiteral("station-ser2net");
        const std::optional<NetworkAddress> a = port.resolved(tls);
        QVERIFY(a);
        // The peer name passed in survives only when the resolved address uses TLS; a plain form
        // leaves tlsOptions.peerName empty.
        QCOMPARE(a->tlsOptions.peerName.isEmpty(), !a->tls);
    }
}

void TestStations::portFromAvahisAnswer()
{
    const QList<QByteArray> txt = {"provider=ser2net", "gensiostack=telnet(rfc2217),tcp"};
    // Interface 1 is the loopback one, "lo", on Linux.
    const struct
    {
        const char *address;
        QString expected; // empty: no port
    } cases[] = {{"10.0.0.5", QStringLiteral("10.0.0.5")},
                 {"fe80::1", QStringLiteral("fe80::1%lo")},
                 {"fe80::1%lo", QStringLiteral("fe80::1%lo")}, // named once, not twice
                 {"no address", QString()}};
    for (const auto &c : cases) {
        const std::optional<AnnouncedPort> port =
            announcedPortOf(1, QStringLiteral("box"), QStringLiteral("h.local"),
                            QString::fromLatin1(c.address), 2000, txt);
        QCOMPARE(port ? port->address : QString(), c.expected);
        if (!port)
            continue;
        QString why;
        // The resolved URL must parse back to the same host, scope included.
        const std::optional<NetworkAddress> back = parseNetworkAddress(port->resolvedUrl(), &why);
        QVERIFY2(back, qPrintable(port->resolvedUrl() + u' ' + why));
        QCOMPARE(back->host, port->address);
    }
    // Port 0 gives no port, and neither does an empty instance name on the next line.
    QVERIFY(!announcedPortOf(1, QStringLiteral("box"), {}, QStringLiteral("10.0.0.5"), 0, txt));
    QVERIFY(!announcedPortOf(1, {}, {}, QStringLiteral("10.0.0.5"), 2000, txt));
}

void TestStations::ownNumberIsStable()
{
    for (const QString &name : {QStringLiteral("box-a"), QStringLiteral("box-b"),
                                QString::fromUtf8("K\xc3\xbchlraum"), QStringLiteral("x")}) {
        // The number depends only on the name, stays in the announced range and is the same on
        // every call.
        const int own = announcedNumberOf(name);
        QVERIFY(own >= firstAnnouncedPort && own <= lastAnnouncedPort);
        QCOMPARE(announcedNumberOf(name), own);
        QCOMPARE(announcedNumbers({name}, {}).at(name), own);
    }
    // The rule itself, so that a change of it is seen: SHA-256 of the UTF-8
    // name, its first four bytes big-endian, modulo 50.
    QCOMPARE(
        announcedNumberOf(QStringLiteral("box-a")),
        850 + int(qFromBigEndian<quint32>(
                      QCryptographicHash::hash("box-a", QCryptographicHash::Sha256).constData()) %
                  50));
    // Other names around do not move a name that collides with none.
    const QStringList names = {QStringLiteral("box-a"), QStringLiteral("box-b"),
                               QStringLiteral("box-c")};
    const auto numbers = announcedNumbers(names, {});
    // The result depends only on the set of names, not on the order in which they are passed.
    QCOMPARE(announcedNumbers({names[2], names[0], names[1]}, {}), numbers);
}

// Names whose own numbers are the same.
static QStringList collidingNames(int count)
{
    std::map<int, QStringList> byNumber;
    // The loop must end: there are 50 possible own numbers, so by the pigeonhole rule some number
    // reaches count names within 50 * (count - 1) + 1 names. For count 3 that is at most 101
    // names.
    for (int i = 0;; ++i) {
        const QString name = QStringLiteral("station-%1").arg(i);
        QStringList &same = byNumber[announcedNumberOf(name)];
        same << name;
        if (same.size() == count)
            return same;
    }
}

void TestStations::collisionsTakeTheNextFree()
{
    const QStringList names = collidingNames(3);
    const int own = announcedNumberOf(names[0]);
    // next() wraps from lastAnnouncedPort back to firstAnnouncedPort, the order in which a
    // colliding name searches for a free number.
    const auto next = [](int n) { return n == lastAnnouncedPort ? firstAnnouncedPort : n + 1; };
    QStringList sorted = names;
    // Collisions are settled in UTF-8 byte order, not in the order given, so the test sorts the
    // same way to know who wins.
    std::sort(sorted.begin(), sorted.end(),
              [](const QString &a, const QString &b) { return a.toUtf8() < b.toUtf8(); });
    // In any order given, the first name in byte order keeps its own number.
    for (const QStringList &given : {names, QStringList{names[2], names[1], names[0]}}) {
        const auto numbers = announcedNumbers(given, {});
        QCOMPARE(numbers.at(sorted[0]), own);
        QCOMPARE(numbers.at(sorted[1]), next(own));
        QCOMPARE(numbers.at(sorted[2]), next(next(own)));
    }
    // The same name twice is one port.
    QCOMPARE(announcedNumbers({names[0], names[0]}, {}).size(), size_t(1));
}

void TestStations::fileNumbersComeFirst()
{
    const QString name = QStringLiteral("box-a");
    const int own = announcedNumberOf(name);
    const auto next = [](int n) { return n == lastAnnouncedPort ? firstAnnouncedPort : n + 1; };
    // Numbers in the second argument are already taken by the file, so a name whose own number is
    // among them moves to the next free one.
    QCOMPARE(announcedNumbers({name}, {own}).at(name), next(own));
    QCOMPARE(announcedNumbers({name}, {own, next(own)}).at(name), next(next(own)));
    // Numbers of the file below 850 take nothing from the announced ports.
    QCOMPARE(announcedNumbers({name}, {800, 810, 849}).at(name), own);
    // 899 wraps to 850.
    std::set<int> upTo899;
    // Every number from own up to lastAnnouncedPort is taken, so the search has to wrap around to
    // firstAnnouncedPort.
    for (int n = own; n <= lastAnnouncedPort; ++n)
        upTo899.insert(n);
    const auto wrapped = announcedNumbers({name}, upTo899);
    // When own is already firstAnnouncedPort, the set covers the whole range and no number is
    // left.
    if (own == firstAnnouncedPort)
        QVERIFY(wrapped.empty()); // all fifty taken
    else
        QCOMPARE(wrapped.at(name), firstAnnouncedPort);
}

void TestStations::fullRangeLeavesTheRestOut()
{
    QStringList names;
    for (int i = 0; i < 80; ++i)
        names << QStringLiteral("port-%1").arg(i);
    // Eighty names share fifty numbers with 860 taken: 49 are assigned and the other 31 names are
    // left out.
    const auto numbers = announcedNumbers(names, {860});
    QCOMPARE(numbers.size(), size_t(49));
    std::set<int> used;
    for (const auto &[name, number] : numbers) {
        QVERIFY(number >= firstAnnouncedPort && number <= lastAnnouncedPort);
        QVERIFY(number != 860);
        QVERIFY(used.insert(number).second);
    }
    // A second call gives the same assignment, so which names are left out is fixed for a given
    // list.
    QCOMPARE(announcedNumbers(names, {860}), numbers);
}

void TestStations::mdnsAddresses_data()
{
    QTest::addColumn<QString>("written");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("url");
    QTest::newRow("plain") << QStringLiteral("mdns://box-a") << QStringLiteral("box-a")
                           << QStringLiteral("mdns://box-a");
    // The scheme is matched without regard to case and is written back in lower case.
    QTest::newRow("scheme in capitals") << QStringLiteral("MDNS://box-a") << QStringLiteral("box-a")
                                        << QStringLiteral("mdns://box-a");
    QTest::newRow("blank") << QStringLiteral("mdns://Shed%20box") << QStringLiteral("Shed box")
                           << QStringLiteral("mdns://Shed%20box");
    QTest::newRow("utf-8") << QStringLiteral("mdns://K%C3%BChlraum")
                           << QString::fromUtf8("K\xc3\xbchlraum")
                           << QString::fromUtf8("mdns://K\xc3\xbchlraum");
    // The percent sign itself must be written %25 and is written back that way.
    QTest::newRow("percent itself") << QStringLiteral("mdns://100%25") << QStringLiteral("100%")
                                    << QStringLiteral("mdns://100%25");
    QTest::newRow("question mark") << QStringLiteral("mdns://a%3Fb") << QStringLiteral("a?b")
                                   << QStringLiteral("mdns://a%3Fb");
    QTest::newRow("dot and colon") << QStringLiteral("mdns://box.a:1") << QStringLiteral("box.a:1")
                                   << QStringLiteral("mdns://box.a:1");
    // What a station may announce, written so that it can be pasted back.
    QTest::newRow("line feed") << QStringLiteral("mdns://two%0Alines")
                               << QStringLiteral("two\nlines")
                               << QStringLiteral("mdns://two%0Alines");
    // A raw escape character is accepted when read, and url() writes it back percent-encoded.
    QTest::newRow("escape, written raw")
        << QStringLiteral("mdns://esc\x1b[31m") << QStringLiteral("esc\x1b[31m")
        << QStringLiteral("mdns://esc%1B[31m");
    // Line separators and C1 controls are kept in the name but always written percent-encoded, so
    // the URL stays on one line.
    QTest::newRow("line separators and C1")
        << QStringLiteral("mdns://sep%E2%80%A81%E2%80%A9%C2%85end")
        << QString::fromUtf8("sep\xe2\x80\xa8"
                             "1\xe2\x80\xa9\xc2\x85"
                             "end")
        << QStringLiteral("mdns://sep%E2%80%A81%E2%80%A9%C2%85end");
    QTest::newRow("DEL") << QStringLiteral("mdns://a%7F") << QStringLiteral("a\x7f")
                         << QStringLiteral("mdns://a%7F");
    // 63 bytes is the largest name accepted; the same name with 64 bytes is refused below.
    QTest::newRow("63 bytes") << QStringLiteral("mdns://") + QString(63, u'n') << QString(63, u'n')
                              << QStringLiteral("mdns://") + QString(63, u'n');
    // TLS parameters are kept on the address and written back in the same order.
    QTest::newRow("tls parameters")
        << QStringLiteral("mdns://box-a?ca=/etc/ca.pem&name=station-ser2net")
        << QStringLiteral("box-a")
        << QStringLiteral("mdns://box-a?ca=/etc/ca.pem&name=station-ser2net");
}

void TestStations::mdnsAddresses()
{
    QFETCH(QString, written);
    QFETCH(QString, name);
    QFETCH(QString, url);
    QVERIFY(writtenAsAddress(written));
    QString why;
    const std::optional<NetworkAddress> a = parseNetworkAddress(written, &why);
    QVERIFY2(a, qPrintable(why));
    QVERIFY(a->isMdns());
    QCOMPARE(a->mdnsName, name);
    // Even with TLS parameters the mdns address itself has tls false; in resolvedForms, whether
    // TLS is used follows the announced stack.
    QVERIFY(!a->tls);
    QCOMPARE(a->url(), url);
    // What url() writes reads back as the same address.
    const std::optional<NetworkAddress> again = parseNetworkAddress(a->url(), &why);
    QVERIFY2(again, qPrintable(why));
    QCOMPARE(again->mdnsName, name);
    // The TLS options must survive a trip through url() and parsing again.
    QCOMPARE(again->tlsOptions, a->tlsOptions);
}

void TestStations::badMdnsAddresses_data()
{
    QTest::addColumn<QString>("written");
    QTest::addColumn<QString>("why");
    QTest::newRow("empty") << QStringLiteral("mdns://") << QStringLiteral("names no announced");
    QTest::newRow("parameters only")
        << QStringLiteral("mdns://?ca=x.pem") << QStringLiteral("names no announced");
    QTest::newRow("64 bytes") << QStringLiteral("mdns://") + QString(64, u'n')
                              << QStringLiteral("at most 63 bytes");
    // Each U+00FC takes two UTF-8 bytes, so 32 of them make 64 bytes, one over the limit, even
    // though the name is only 32 characters.
    QTest::newRow("64 bytes of utf-8") << QStringLiteral("mdns://") + QString(32, QChar(0xfc))
                                       << QStringLiteral("at most 63 bytes");
    QTest::newRow("bad percent") << QStringLiteral("mdns://a%zz") << QStringLiteral("two hex");
    QTest::newRow("short percent") << QStringLiteral("mdns://a%2") << QStringLiteral("two hex");
    // A sign is not a hex digit, so "%+1" is refused even though a number parser could read it.
    QTest::newRow("signed percent") << QStringLiteral("mdns://a%+1") << QStringLiteral("two hex");
    QTest::newRow("percent at end") << QStringLiteral("mdns://a%") << QStringLiteral("two hex");
    QTest::newRow("nul") << QStringLiteral("mdns://a%00b") << QStringLiteral("NUL");
    // %FF decodes to a byte that cannot start UTF-8, so the name is refused.
    QTest::newRow("not utf-8") << QStringLiteral("mdns://a%FFb") << QStringLiteral("not UTF-8");
    QTest::newRow("unknown parameter")
        << QStringLiteral("mdns://a?port=1") << QStringLiteral("no parameter");
    // A client certificate must come with its key.
    QTest::newRow("cert without key")
        << QStringLiteral("mdns://a?cert=/c.pem") << QStringLiteral("cert and key go together");
    QTest::newRow("parameter twice")
        << QStringLiteral("mdns://a?name=x&name=y") << QStringLiteral("more than once");
    // Anyone may announce the name: a CA alone would check the impostor's name.
    QTest::newRow("ca without name or pin")
        << QStringLiteral("mdns://a?ca=/ca.pem") << QStringLiteral("add name=NAME");
    // A client certificate alone pins no server either, so the hint points to the sha256 pin.
    QTest::newRow("client certificate without name or pin")
        << QStringLiteral("mdns://a?cert=/c.pem&key=/k.pem") << QStringLiteral("sha256=HEX");
}

void TestStations::badMdnsAddresses()
{
    QFETCH(QString, written);
    QFETCH(QString, why);
    QString reason;
    QVERIFY(!parseNetworkAddress(written, &reason));
    QVERIFY2(reason.contains(why), qPrintable(reason));
}

// DBUS_SYSTEM_BUS_ADDRESS names a socket that does not exist (main() below):
// discovery is off at once, nothing waits, and a lookup is not found.
void TestStations::noSystemBus()
{
    StationBrowser browser;
    QSignalSpy off(&browser, &StationBrowser::wentOff);
    // start() must find out that the bus is missing and turn off before it returns.
    browser.start();
    // Off before start() returns: nothing has waited for an answer.
    QVERIFY(browser.isOff());
    QVERIFY(browser.answered());
    QVERIFY2(browser.offReason().contains(QStringLiteral("system bus")),
             qPrintable(browser.offReason()));
    // The wait returns at once, whatever time it is given.
    browser.waitForAnswer(24 * 3600 * 1000);
    QVERIFY(browser.ports().empty());
    // wentOff may already have been emitted inside start() or arrive later; either way it is
    // counted exactly once.
    QVERIFY(off.count() == 1 || off.wait(10000));
    QCOMPARE(off.count(), 1);

    StationLookup lookup(QStringLiteral("box-a"));
    QSignalSpy notFound(&lookup, &StationLookup::notFound);
    QSignalSpy found(&lookup, &StationLookup::found);
    // A lookup fails the same way: notFound carries a reason that names the system bus, and found
    // is never emitted.
    lookup.start(24 * 3600 * 1000);
    QVERIFY(notFound.count() == 1 || notFound.wait(10000));
    QCOMPARE(found.count(), 0);
    QVERIFY2(notFound.at(0).at(0).toString().contains(QStringLiteral("system bus")),
             qPrintable(notFound.at(0).at(0).toString()));
}

int main(int argc, char **argv)
{
    // The temporary directory exists until main returns, and nothing creates no-such-bus inside
    // it, so the bus socket path cannot exist.
    QTemporaryDir dir;
    // Set before Qt D-Bus first looks at it: a socket path that does not exist.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS",
            QByteArray("unix:path=") + QFile::encodeName(dir.path()) + "/no-such-bus");
    // The application is created only after the variable is set, so Qt D-Bus sees the socket path
    // that does not exist.
    QCoreApplication app(argc, argv);
    TestStations test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_stations.moc"
