// SPDX-License-Identifier: MIT
// ComPort over a network address, against the tests' own servers on
// 127.0.0.1: the line's setup in one write, data both ways through the telnet
// layer, raw TCP, the failures of an open, a connection that ends, and a flood.

#include "network/network_line.h"
#include "platform/com_port.h"
#include "tests/fake_system.h"
#include "tests/rfc2217_server.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QtTest>

#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>

namespace {

using telnet::iac;

// What a port tells of its open and its line, and what its handlers read.
struct PortWatch
{
    explicit PortWatch(ComPort &port) : port(port)
    {
        QObject::connect(&port, &ComPort::opened, &port, [this] { ++opened; });
        QObject::connect(&port, &ComPort::openFailed, &port, [this](const ComPortError &e) {
            ++failed;
            message = QString::fromLocal8Bit(e.what());
            if (dynamic_cast<const UnreachableError *>(&e))
                kind = QStringLiteral("UnreachableError");
            else if (dynamic_cast<const PortInUseError *>(&e))
                kind = QStringLiteral("PortInUseError");
            else
                kind = QStringLiteral("other");
        });
        QObject::connect(&port, &ComPort::deviceGone, &port, [this] { ++gone; });
        QObject::connect(&port, &ComPort::dataAvailable, &port, [this](quint16 count) {
            if (onData)
                onData(count);
            for (int i = 0; i < count; ++i)
                bytes += char(this->port.readByte());
        });
    }

    bool waitForOpened(int ms = 5000)
    {
        return QTest::qWaitFor([this] { return opened > 0 || failed > 0; }, ms) && opened > 0;
    }
    bool waitForFailed(int ms = 5000)
    {
        return QTest::qWaitFor([this] { return failed > 0; }, ms);
    }
    bool waitForBytes(qsizetype count, int ms = 5000)
    {
        return QTest::qWaitFor([&] { return bytes.size() >= count; }, ms);
    }

    ComPort &port;
    int opened = 0;
    int failed = 0;
    int gone = 0;
    QString kind;
    QString message;
    QByteArray bytes;                    // every byte the handler read
    std::function<void(quint16)> onData; // runs first in each dataAvailable
};

QByteArray allByteValues()
{
    QByteArray out(256, Qt::Uninitialized);
    for (int i = 0; i < 256; ++i)
        out[i] = char(i);
    return out;
}

QByteArray command(char verb, char option)
{
    return QByteArray() + iac + verb + option;
}

// A port that nothing listens on: one the kernel just gave out and took back.
quint16 closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

// The bytes that wait unread in this process's end of the connection whose
// local port is `localPort`; -1 when there is no such socket.
int unreadAt(quint16 localPort)
{
    for (int fd = 3; fd < 1024; ++fd) {
        sockaddr_in address{};
        socklen_t size = sizeof address;
        if (::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size) != 0 ||
            address.sin_family != AF_INET || ntohs(address.sin_port) != localPort)
            continue;
        int n = -1;
        ::ioctl(fd, FIONREAD, &n);
        return n;
    }
    return -1;
}

// Opens `port` on `url` and waits until its line is set up.
void openOn(ComPort &port, PortWatch &watch, const QString &url)
{
    port.setAddress(parseNetworkAddress(url));
    port.setOpen(true);
    QVERIFY2(watch.waitForOpened(), qPrintable(watch.message));
}

// The bytes written to the connection `fd` that the peer has not yet taken.
qint64 unsentAt(qintptr fd)
{
    int n = 0;
    ::ioctl(int(fd), SIOCOUTQ, &n);
    return n;
}

} // namespace

class TestNetworkPort : public QObject
{
    Q_OBJECT

private slots:
    void aQuietLineAsksTheServerAndOneThatDoesNotAnswerIsLost_data();
    void aQuietLineAsksTheServerAndOneThatDoesNotAnswerIsLost();
    void openingAsksForTheWholeLineInOneWrite();
    void dataFromTheStationLosesItsTelnetBytes_data();
    void dataFromTheStationLosesItsTelnetBytes();
    void dataToTheStationHasItsIacDoubled();
    void rateChangeIsAskedOfTheStation();
    void rawTcpCarriesBytesAsTheyAre();
    void openFails_data();
    void openFails();
    void refusedSettingFailsTheOpen_data();
    void refusedSettingFailsTheOpen();
    void connectionCutInsideASubnegotiationIsADeviceGone();
    void floodLosesNothingAndLeavesTheLoopTurning();
    void floodWhileTheHandlerWaitsStaysBounded();
    void closeWithUnreadBytesEndsTheConnectionCleanly();
};

void TestNetworkPort::openingAsksForTheWholeLineInOneWrite()
{
    Rfc2217Server server;
    server.unanswered = {telnet::SetControl}; // as ser2net on a pseudo-terminal
    FakeSystem sys;                           // a machine without ports of its own
    ComPort port(sys.paths());
    PortWatch watch(port);
    port.setAddress(parseNetworkAddress(server.url()));

    QElapsedTimer clock;
    clock.start();
    port.setOpen(true);
    const qint64 returnedAfterMs = clock.elapsed();
    // Nothing of the connect is waited for: the server has not even seen it.
    QCOMPARE(server.connections, 0);
    QVERIFY(port.isOpen());
    QVERIFY(port.settingUp());
    qInfo("setOpen(true) returned after %lld ms", returnedAfterMs);

    QVERIFY2(watch.waitForOpened(), qPrintable(watch.message));
    QVERIFY(!port.settingUp());
    QCOMPARE(port.devicePath(), server.url());
    QCOMPARE(port.facts().serverSignature, QStringLiteral("qz4 test server"));
    QCOMPARE(port.facts().resolvedAddress, QStringLiteral("127.0.0.1"));

    telnet::Decoder first;
    first.feed(server.firstRead);
    QVERIFY(first.negotiations.contains(command(telnet::will, telnet::comPort)));
    const std::vector<telnet::Request> asked = {
        {telnet::SetBaudRate, telnet::rateValue(9600)},
        {telnet::SetDataSize, "\x08"},
        {telnet::SetParity, "\x01"},   // none
        {telnet::SetStopSize, "\x01"}, // 1
        {telnet::SetControl, "\x01"},  // no flow control
        {telnet::SetControl, "\x0e"},  // none inbound either
        {telnet::SetControl, "\x08"},  // DTR on
        {telnet::SetControl, "\x0b"},  // RTS on
        {telnet::PurgeData, "\x03"},   // both of the server's buffers
    };
    for (const telnet::Request &r : asked)
        QVERIFY2(first.asked(r.command, r.value),
                 qPrintable(QStringLiteral("not asked: %1 %2")
                                .arg(r.command)
                                .arg(QString::fromLatin1(r.value.toHex()))));
    QCOMPARE(first.data, QByteArray());
    QCOMPARE(watch.failed, 0);
}

void TestNetworkPort::dataFromTheStationLosesItsTelnetBytes_data()
{
    QTest::addColumn<QByteArrayList>("pieces"); // each a write of the server's, 20 ms apart
    QTest::addColumn<QByteArray>("data");

    const QByteArray ff(1, iac);
    const QByteArray lineState = telnet::subnegotiation(106, "\x60");
    const QByteArray modemState = telnet::subnegotiation(107, "\xb0");
    QTest::newRow("0xFF doubled") << QByteArrayList{"QZ4" + ff + ff + "CONFIG"}
                                  << QByteArray("QZ4\xff"
                                                "CONFIG");
    QTest::newRow("notices, a late answer and the signature between bytes")
        << QByteArrayList{"a" + lineState + "b" + modemState +
                          telnet::subnegotiation(101, telnet::rateValue(9600)) +
                          telnet::subnegotiation(100, "ser2net") + "c"}
        << QByteArray("abc");
    QTest::newRow("a notice whose value holds a doubled 0xFF")
        << QByteArrayList{"a" + telnet::subnegotiation(107, ff) + "b"} << QByteArray("ab");
    QTest::newRow("negotiations, commands and another option's subnegotiation")
        << QByteArrayList{"a" + command(telnet::will, 1) + command(telnet::doOption, 24) + ff +
                          char(241) /* NOP */ + ff + char(249) /* GA */ + ff + telnet::sb +
                          char(24) + char(1) + ff + telnet::se + ff + char(242) /* DM */ + "b"}
        << QByteArray("ab");
    QTest::newRow("sequences split across writes")
        << QByteArrayList{"a" + ff, QByteArray() + telnet::sb + telnet::comPort + char(107),
                          "\x30" + ff, telnet::se + QByteArray("b") + ff, ff + "c"}
        << QByteArray("ab\xff"
                      "c");
    QTest::newRow("every byte value, 0xFF doubled")
        << QByteArrayList{telnet::doubled(allByteValues())} << allByteValues();
}

void TestNetworkPort::dataFromTheStationLosesItsTelnetBytes()
{
    QFETCH(QByteArrayList, pieces);
    QFETCH(QByteArray, data);

    Rfc2217Server server;
    FakeSystem sys;
    ComPort port(sys.paths());
    PortWatch watch(port);
    QByteArray chunks;
    QObject::connect(&port, &ComPort::received, &port,
                     [&chunks](const QByteArray &b) { chunks += b; });
    openOn(port, watch, server.url());

    // A last byte after the pieces tells that everything before it has come.
    server.sendPieces(pieces << "Z");
    QVERIFY(watch.waitForBytes(data.size() + 1));
    QCOMPARE(watch.bytes, data + "Z");
    QCOMPARE(chunks, data + "Z");
    QCOMPARE(watch.gone, 0);
}

void TestNetworkPort::dataToTheStationHasItsIacDoubled()
{
    Rfc2217Server server;
    FakeSystem sys;
    ComPort port(sys.paths());
    PortWatch watch(port);
    port.setAddress(parseNetworkAddress(server.url()));
    port.setOpen(true);
    // Written while the line is set up: it follows the settings.
    port.write("early");
    QVERIFY2(watch.waitForOpened(), qPrintable(watch.message));
    port.write(allByteValues());
    QVERIFY(port.flush(10000));

    QVERIFY(QTest::qWaitFor([&] { return server.from.data.size() >= 5 + 256; }, 10000));
    QCOMPARE(server.from.data, "early" + allByteValues());
    QCOMPARE(server.raw.count(QByteArray(2, iac)), 1);
    // The early bytes went out after the settings were answered, not with them.
    QVERIFY(!server.firstRead.contains("early"));
}

void TestNetworkPort::rateChangeIsAskedOfTheStation()
{
    Rfc2217Server server;
    FakeSystem sys;
    ComPort port(sys.paths());
    PortWatch watch(port);
    openOn(port, watch, server.url());

    port.write("before");
    port.setBaud(19200);
    QVERIFY(QTest::qWaitFor(
        [&] { return server.from.asked(telnet::SetBaudRate, telnet::rateValue(19200)); }, 10000));
    QCOMPARE(port.baud(), 19200);
    // The request follows the data written before it.
    QCOMPARE(server.from.data, QByteArray("before"));
    // The line is still up: a byte sent after the request comes through, and
    // whatever the request brought on is handled before it.
    server.send("x");
    QVERIFY(watch.waitForBytes(1));
    QVERIFY(port.isOpen());
    QCOMPARE(watch.failed + watch.gone, 0);
}

void TestNetworkPort::rawTcpCarriesBytesAsTheyAre()
{
    Rfc2217Server server;
    FakeSystem sys;
    ComPort port(sys.paths());
    PortWatch watch(port);
    openOn(port, watch, server.url("tcp"));

    port.write(allByteValues());
    QVERIFY(port.flush(10000));
    const QByteArray telnetLike = telnet::subnegotiation(106, "\x60") + QByteArray(2, iac);
    QVERIFY(server.waitForClient());
    server.send(telnetLike);

    QVERIFY(QTest::qWaitFor([&] { return server.raw.size() >= 256; }, 10000));
    QVERIFY(watch.waitForBytes(telnetLike.size()));
    // A last byte each way, after everything the bytes above could bring on:
    // once they are through, nothing else went between.
    port.write("!");
    server.send("?");
    QVERIFY(QTest::qWaitFor([&] { return server.raw.endsWith('!'); }, 10000));
    QVERIFY(watch.waitForBytes(telnetLike.size() + 1));
    // Not a telnet byte more either way: no offer, no settings, no doubling.
    QCOMPARE(server.raw, allByteValues() + '!');
    QCOMPARE(watch.bytes, telnetLike + '?');
    QCOMPARE(port.facts().serverSignature, QString());
}

void TestNetworkPort::openFails_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason"); // a part of the message, which also names HOST:PORT

    const QString rfc2217 = QStringLiteral("rfc2217");
    const QString unreachable = QStringLiteral("UnreachableError");
    QTest::newRow("nothing listens")
        << "none" << rfc2217 << unreachable << "refused the connection";
    QTest::newRow("the connect is never answered")
        << "queue full" << rfc2217 << unreachable << "did not answer within 0.3 s";
    QTest::newRow("the settings are never answered")
        << "silent" << rfc2217 << unreachable << "did not answer within 0.3 s";
    QTest::newRow("the stop size is never answered")
        << "no stop size" << rfc2217 << unreachable << "did not answer within 0.3 s";
    QTest::newRow("the port is in use") << "in use" << rfc2217 << "PortInUseError"
                                        << "in use";
    QTest::newRow("the port's device is in use, raw TCP") << "device in use"
                                                          << "tcp"
                                                          << "PortInUseError"
                                                          << "in use";
    QTest::newRow("closed before the line is set up")
        << "closes" << rfc2217 << unreachable << "closed the connection";
    QTest::newRow("a plain telnet server")
        << "no COM-PORT-OPTION" << rfc2217 << unreachable << "tcp:// address";
}

void TestNetworkPort::openFails()
{
    QFETCH(QString, server);
    QFETCH(QString, scheme);
    QFETCH(QString, kind);
    QFETCH(QString, reason);

    Rfc2217Server station;
    std::optional<SilentListener> silent;
    QString hostPort = station.hostPort();
    if (server == QStringLiteral("none")) {
        hostPort = QStringLiteral("127.0.0.1:%1").arg(closedPort());
    } else if (server == QStringLiteral("queue full")) {
        silent.emplace();
        hostPort = QStringLiteral("127.0.0.1:%1").arg(silent->port());
    } else if (server == QStringLiteral("silent")) {
        station.answers = false;
    } else if (server == QStringLiteral("no stop size")) {
        station.unanswered = {telnet::SetStopSize, telnet::SetControl};
    } else if (server == QStringLiteral("in use")) {
        // ser2net's words to a second client: its offer of options, then these.
        station.greeting = command(telnet::will, 3) + command(telnet::doOption, telnet::comPort) +
                           "Port already in use\r\n";
        station.closeAfterGreeting = true;
    } else if (server == QStringLiteral("device in use")) {
        station.greeting = "Port's device already in use\r\n";
        station.closeAfterGreeting = true;
    } else if (server == QStringLiteral("closes")) {
        station.closeAfterGreeting = true;
    } else if (server == QStringLiteral("no COM-PORT-OPTION")) {
        station.answers = false;
        station.greeting = command(telnet::dont, telnet::comPort);
    }

    FakeSystem sys;
    ComPort port(sys.paths());
    port.setOpenTimeout(300);
    PortWatch watch(port);
    port.setAddress(parseNetworkAddress(scheme + QStringLiteral("://") + hostPort));
    port.setOpen(true);
    // The open goes on without this thread: it ends later, through the event loop.
    QVERIFY(port.isOpen());
    QCOMPARE(watch.failed, 0);

    QVERIFY(watch.waitForFailed());
    QCOMPARE(watch.kind, kind);
    QVERIFY2(watch.message.contains(hostPort), qPrintable(watch.message));
    QVERIFY2(watch.message.contains(reason), qPrintable(watch.message));
    QVERIFY(!port.isOpen());
    QCOMPARE(port.devicePath(), QString());
    // Told once, and as a failed open only.
    QTest::qWait(100);
    QCOMPARE(watch.failed, 1);
    QCOMPARE(watch.gone, 0);
    if (scheme == QStringLiteral("rfc2217"))
        QCOMPARE(watch.opened, 0);
}

void TestNetworkPort::refusedSettingFailsTheOpen_data()
{
    QTest::addColumn<quint8>("setting");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("reason");

    QTest::newRow("baud rate") << quint8(telnet::SetBaudRate) << telnet::rateValue(4800)
                               << "the baud rate 4800 in place of 9600";
    QTest::newRow("data size") << quint8(telnet::SetDataSize) << QByteArray("\x07")
                               << "7 data bits in place of 8";
    QTest::newRow("parity") << quint8(telnet::SetParity) << QByteArray("\x03")
                            << "parity even in place of none";
    QTest::newRow("stop size") << quint8(telnet::SetStopSize) << QByteArray("\x02")
                               << "2 stop bits in place of 1";
    // Answered after the four that make the line ready, in the same reply.
    QTest::newRow("flow control") << quint8(telnet::SetControl) << QByteArray("\x03")
                                  << "hardware flow control in place of none";
    QTest::newRow("DTR") << quint8(telnet::SetControl) << QByteArray("\x09")
                         << "DTR off in place of on";
}

void TestNetworkPort::refusedSettingFailsTheOpen()
{
    QFETCH(quint8, setting);
    QFETCH(QByteArray, answer);
    QFETCH(QString, reason);

    Rfc2217Server server;
    server.refused[setting] = answer;
    FakeSystem sys;
    ComPort port(sys.paths());
    PortWatch watch(port);
    port.setAddress(parseNetworkAddress(server.url()));
    port.setOpen(true);

    QVERIFY(watch.waitForFailed());
    QCOMPARE(watch.kind, QStringLiteral("UnreachableError"));
    QVERIFY2(watch.message.contains(reason), qPrintable(watch.message));
    QVERIFY2(watch.message.contains(server.hostPort()), qPrintable(watch.message));
    QCOMPARE(watch.opened, 0);
    QVERIFY(!port.isOpen());
}

void TestNetworkPort::connectionCutInsideASubnegotiationIsADeviceGone()
{
    Rfc2217Server server;
    FakeSystem sys;
    ComPort port(sys.paths());
    PortWatch watch(port);
    openOn(port, watch, server.url());

    server.send("ab" + QByteArray() + iac + telnet::sb + telnet::comPort + char(107));
    QVERIFY(watch.waitForBytes(2));
    server.cut();

    QVERIFY(QTest::qWaitFor([&] { return watch.gone > 0; }, 5000));
    QVERIFY(!port.isOpen());
    QTest::qWait(100);
    QCOMPARE(watch.gone, 1);
    QCOMPARE(watch.failed, 0);
    QCOMPARE(watch.bytes, QByteArray("ab"));
    QVERIFY_THROWS_EXCEPTION(PortClosedError, port.write("x"));
}

void TestNetworkPort::floodLosesNothingAndLeavesTheLoopTurning()
{
    Rfc2217Server server;
    FakeSystem sys;
    ComPort port(sys.paths());
    PortWatch watch(port);
    openOn(port, watch, server.url());
    QVERIFY(server.waitForClient());

    // Ticks of a 10 ms timer between the flood's first byte and its last.
    int ticks = 0;
    bool flooding = false;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, &timer, [&] { ticks += flooding ? 1 : 0; });
    timer.start(10);
    constexpr qsizetype total = 1 << 20;
    watch.onData = [&](quint16) { flooding = watch.bytes.size() < total; };

    const QByteArray frame("QZ4CONFIG\x01\x00\x00;", 13);
    {
        Flood flood(server.socketDescriptor(), total, frame);
        QVERIFY(watch.waitForBytes(total + frame.size(), 20000));
    }
    // A handler that keeps up loses nothing, and the frame after the flood comes whole.
    QCOMPARE(watch.bytes.size(), total + frame.size());
    QCOMPARE(watch.bytes.right(frame.size()), frame);
    QCOMPARE(watch.bytes.count('x'), total);
    QVERIFY2(ticks > 0, "the timer never fired while the flood arrived");
    qInfo("the 10 ms timer fired %d times while the flood arrived", ticks);
}

void TestNetworkPort::floodWhileTheHandlerWaitsStaysBounded()
{
    Rfc2217Server server;
    FakeSystem sys;
    ComPort port(sys.paths());
    PortWatch watch(port);
    openOn(port, watch, server.url());
    QVERIFY(server.waitForClient());

    // The first handler waits in an event loop of its own, as a message box
    // does, until the flood has all been sent or the sender is held back.
    // What this process took of it meanwhile is what the kernel no longer holds.
    constexpr qsizetype total = 1 << 20;
    std::optional<Flood> flood;
    qint64 taken = -1;
    watch.onData = [&](quint16) {
        if (taken >= 0)
            return;
        qint64 last = -1;
        QElapsedTimer still;
        [[maybe_unused]] const bool settled = QTest::qWaitFor(
            [&] {
                if (flood->sent != last) {
                    last = flood->sent;
                    still.start();
                }
                return flood->done || still.elapsed() > 300;
            },
            20000);
        taken = flood->sent - unsentAt(server.socketDescriptor()) - unreadAt(server.clientPort());
    };
    flood.emplace(server.socketDescriptor(), total, QByteArray());
    QVERIFY(QTest::qWaitFor([&] { return taken >= 0; }, 30000));
    qInfo("while the handler waited, this process held %lld bytes of the flood's %lld",
          qlonglong(taken), qlonglong(total));
    QVERIFY2(taken <= 256 * 1024, qPrintable(QString::number(taken)));

    // Once the handler returns the line goes on: a frame after the flood arrives.
    QVERIFY(QTest::qWaitFor([&] { return bool(flood->done); }, 20000));
    const QByteArray frame("QZ4CONFIG\x01\x00\x00;", 13);
    server.send(frame);
    QVERIFY(QTest::qWaitFor([&] { return watch.bytes.endsWith(frame); }, 20000));
    QVERIFY(watch.bytes.size() <= total + frame.size());
    qInfo("%lld of the flood's bytes were delivered", qlonglong(watch.bytes.size() - 13));
    QVERIFY(port.isOpen());
}

// A station whose server hangs still answers TCP keep-alive from its kernel:
// only a question the server must answer tells. A quiet line asks for the
// server's signature; a server that stops answering loses the line.
void TestNetworkPort::aQuietLineAsksTheServerAndOneThatDoesNotAnswerIsLost_data()
{
    QTest::addColumn<bool>("answering");
    QTest::newRow("a server that answers keeps the line") << true;
    QTest::newRow("a server that stops answering loses it") << false;
}

void TestNetworkPort::aQuietLineAsksTheServerAndOneThatDoesNotAnswerIsLost()
{
    QFETCH(bool, answering);
    Rfc2217Server server;
    NetworkLine line(*parseNetworkAddress(server.url()));
    line.setQuietLimits(200, 300);
    bool ready = false;
    QString lost;
    connect(&line, &SerialLine::ready, [&] { ready = true; });
    connect(&line, &SerialLine::lost, [&](const QString &why) { lost = why; });
    line.open();
    QTRY_VERIFY_WITH_TIMEOUT(ready, 5000);
    server.answers = answering;
    const auto questions = [&] {
        return std::count_if(
            server.from.requests.begin(), server.from.requests.end(),
            [](const telnet::Request &r) { return r.command == telnet::Signature; });
    };
    const auto before = questions();
    if (answering) {
        // Three questions, each answered: the line stays.
        QTRY_VERIFY_WITH_TIMEOUT(questions() >= before + 3 || !lost.isEmpty(), 20000);
        QVERIFY2(lost.isEmpty(), qPrintable(lost));
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(!lost.isEmpty(), 20000);
        QVERIFY2(questions() > before, "the quiet line asked nothing");
        QVERIFY(!lost.isEmpty());
        QVERIFY2(lost.contains(server.hostPort()) &&
                     lost.contains(QStringLiteral("stopped answering")),
                 qPrintable(lost));
    }
}

// The station sent bytes that the line never read when it closes: the
// station still sees an end of the connection after the line's last bytes,
// not a reset, which may cost it what it has not read yet.
void TestNetworkPort::closeWithUnreadBytesEndsTheConnectionCleanly()
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    QVERIFY(listener >= 0);
    const auto closeListener = qScopeGuard([listener] { ::close(listener); });
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    QVERIFY(::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0);
    QVERIFY(::listen(listener, 1) == 0);
    QVERIFY(::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) == 0);

    NetworkLine line(
        *parseNetworkAddress(QStringLiteral("tcp://127.0.0.1:%1").arg(ntohs(address.sin_port))));
    bool ready = false;
    connect(&line, &SerialLine::ready, [&] { ready = true; });
    line.open();
    int station = -1;
    QVERIFY(QTest::qWaitFor(
        [&] {
            return (station =
                        ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;
        },
        5000));
    const auto closeStation = qScopeGuard([station] { ::close(station); });
    QTRY_VERIFY_WITH_TIMEOUT(ready, 5000);

    QVERIFY(line.write("ack"));
    QVERIFY(line.flush(5000));
    // Bytes from the station that reach this machine but that the line, its
    // event loop not turning, never reads.
    QCOMPARE(::send(station, "QZ4CONFIG", 9, 0), ssize_t(9));
    // Waited for without turning the event loop, which would read them.
    const QDeadlineTimer arrival(5000);
    int unacknowledged = 9;
    while ((::ioctl(station, SIOCOUTQ, &unacknowledged) != 0 || unacknowledged > 0) &&
           !arrival.hasExpired())
        ::poll(nullptr, 0, 1);
    QCOMPARE(unacknowledged, 0);
    line.close();

    QByteArray heard;
    int end = 1;
    QVERIFY(QTest::qWaitFor(
        [&] {
            char buffer[64];
            const ssize_t n = ::recv(station, buffer, sizeof buffer, 0);
            if (n > 0)
                heard.append(buffer, n);
            else if (n == 0 || errno != EAGAIN)
                end = n == 0 ? 0 : errno;
            return end != 1;
        },
        5000));
    QCOMPARE(heard, QByteArray("ack"));
    QVERIFY2(end == 0, end == ECONNRESET ? "the connection was reset" : std::strerror(end));
}

QTEST_GUILESS_MAIN(TestNetworkPort)
#include "tst_network_port.moc"
