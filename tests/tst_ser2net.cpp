// SPDX-License-Identifier: MIT
// The network port against a real ser2net on 127.0.0.1, serving the box
// simulator's pseudo-terminal: the built command line over RFC 2217 and raw
// TCP, a port that another client holds, a session that closes a station's
// port and opens it again at once, and the window picking the remote port,
// losing its server and getting it back. Skipped where ser2net is not
// installed.

#include "app/application.h"
#include "network/network_address.h"
#include "session/port_session.h"
#include "tests/ser2net_server.h"
#include "tests/window_fixture.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <optional>

namespace {
// The box simulator, its port registered in a private folder of its own.
class BoxSim
{
public:
    BoxSim() { process.setChildProcessModifier(endWithParent); }
    ~BoxSim() { stopProcess(process); }

    // Starts it and waits for the pseudo-terminal it announces.
    bool start(const QStringList &arguments)
    {
        process.start(QStringLiteral(QZ4_BOX_SIM),
                      QStringList{"--dir", dir.path(), "--interval", "100"} + arguments);
        if (!waitForLine("port: "))
            return false;
        const auto line = std::find_if(lines.cbegin(), lines.cend(),
                                       [](const QByteArray &l) { return l.startsWith("port: "); });
        const QList<QByteArray> parts = line->mid(6).split(' ');
        device = parts.size() == 3 ? QString::fromLocal8Bit(parts[2]) : QString();
        return !device.isEmpty();
    }
    // Waits until `count` lines of its output start with `start`.
    bool waitForLine(const QByteArray &start, qsizetype count = 1, int ms = 10000)
    {
        return QTest::qWaitFor(
            [&] {
                while (process.canReadLine())
                    lines << process.readLine().trimmed();
                return this->count(start) >= count;
            },
            ms);
    }
    qsizetype count(const QByteArray &start) const
    {
        return std::count_if(lines.cbegin(), lines.cend(),
                             [&](const QByteArray &l) { return l.startsWith(start); });
    }

    QTemporaryDir dir; // made closed to group and others
    QProcess process;
    QByteArrayList lines;
    QString device; // the simulator's pseudo-terminal, which ser2net serves
};

// Runs the built qz4-setup without a display, with folders of its own for its
// runtime and configuration, while the test's event loop runs.
Result runSetup(const QStringList &arguments)
{
    QTemporaryDir runtime;
    QTemporaryDir config;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
    QProcess process;
    process.setChildProcessModifier(endWithParent);
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(QZ4_SETUP), arguments);
    return finish(process, 20000);
}

// The simulator's settings: baud index 3 (38400), RTS on COM 1, DTR on COM 2.
const QStringList boxSettings{"--baud-index", "3", "--rts", "2", "--dtr", "4"};

} // namespace

class TestSer2net : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void showReadsAndAcknowledgesTheReport_data();
    void showReadsAndAcknowledgesTheReport();
    void setWritesTheSettingsThroughTheServer();
    void portHeldByAnotherClientIsInUse_data();
    void portHeldByAnotherClientIsInUse();
    void aStationThatKicksTheOldUserServesTheReconnect();
    void reopenedAtOnceIsNotInUse();
    void windowFollowsTheServerAwayAndBack();
};

void TestSer2net::init()
{
    if (ser2netProgram().isEmpty())
        QSKIP("ser2net is not installed (Debian's package ser2net; build.sh's test command "
              "installs it)");
}

void TestSer2net::showReadsAndAcknowledgesTheReport_data()
{
    QTest::addColumn<bool>("raw");
    QTest::newRow("RFC 2217") << false;
    QTest::newRow("raw TCP") << true;
}

void TestSer2net::showReadsAndAcknowledgesTheReport()
{
    QFETCH(bool, raw);

    BoxSim sim;
    QVERIFY(sim.start(boxSettings));
    Ser2net server(sim.device);
    QVERIFY2(server.start(), server.output().constData());

    const QString url = raw ? server.rawUrl() : server.url();
    const Result r = runSetup({"--port", url, "--show", "--json", "--timeout", "5"});
    QVERIFY2(r.code == 0, qPrintable(details(r) + QString::fromLocal8Bit(server.output())));
    const QJsonObject shown = QJsonDocument::fromJson(r.out.toUtf8()).object();
    QCOMPARE(shown.value("baudIndex").toInt(), 3);
    QCOMPARE(shown.value("rtsMask").toInt(), 2);
    QCOMPARE(shown.value("dtrMask").toInt(), 4);
    QVERIFY2(sim.waitForLine("ack"), sim.lines.join('\n').constData());
    QCOMPARE(sim.count("command"), 0);
    QCOMPARE(sim.count("unparsed"), 0);
}

void TestSer2net::setWritesTheSettingsThroughTheServer()
{
    BoxSim sim;
    QVERIFY(sim.start(boxSettings));
    Ser2net server(sim.device);
    QVERIFY2(server.start(), server.output().constData());

    const Result r = runSetup({"--port", server.url(), "--set", "--baud", "115200", "--dtr",
                               "usb,com3", "--timeout", "5"});
    QVERIFY2(r.code == 0, qPrintable(details(r) + QString::fromLocal8Bit(server.output())));
    QVERIFY2(sim.waitForLine("command: "), sim.lines.join('\n').constData());
    QVERIFY(sim.lines.contains("command: baud-index=5 (115200) rts=0x2 dtr=0x9"));
    QCOMPARE(sim.count("command"), 1);
    QCOMPARE(sim.count("unparsed"), 0);
}

void TestSer2net::portHeldByAnotherClientIsInUse_data()
{
    QTest::addColumn<bool>("raw");
    QTest::newRow("the same RFC 2217 port") << false;
    QTest::newRow("the raw TCP port of the same device") << true;
}

void TestSer2net::portHeldByAnotherClientIsInUse()
{
    QFETCH(bool, raw);

    BoxSim sim;
    QVERIFY(sim.start(boxSettings));
    Ser2net server(sim.device);
    QVERIFY2(server.start(), server.output().constData());

    // Another client holds the RFC 2217 port; ser2net has opened the device
    // for it once it speaks telnet.
    QTcpSocket other;
    other.connectToHost(QHostAddress::LocalHost, server.port());
    QVERIFY(QTest::qWaitFor([&] { return other.bytesAvailable() > 0; }, 5000));

    const Result r =
        runSetup({"--port", raw ? server.rawUrl() : server.url(), "--show", "--timeout", "5"});
    QVERIFY2(r.code == 4, qPrintable(details(r)));
    QVERIFY2(r.err.contains(QStringLiteral("in use")), qPrintable(details(r)));
    QVERIFY2(r.err.contains(QStringLiteral("127.0.0.1:")), qPrintable(details(r)));
    QCOMPARE(r.out, QString());
    qInfo("%s", qPrintable(r.err.trimmed()));
    QVERIFY(other.state() == QAbstractSocket::ConnectedState);
}

// After a network cut the station still holds the dead connection; with
// kickolduser (as the README configures it) the reconnect takes the port back.
void TestSer2net::aStationThatKicksTheOldUserServesTheReconnect()
{
    BoxSim sim;
    QVERIFY(sim.start(boxSettings));
    Ser2net server(sim.device);
    server.kickOldUser = true;
    QVERIFY2(server.start(), server.output().constData());

    // The dead connection: connected, and never heard from again.
    QTcpSocket dead;
    dead.connectToHost(QHostAddress::LocalHost, server.port());
    QVERIFY(QTest::qWaitFor([&] { return dead.bytesAvailable() > 0; }, 5000));

    const Result r = runSetup({"--port", server.url(), "--show", "--timeout", "5"});
    QVERIFY2(r.code == 0, qPrintable(details(r)));
    QVERIFY(QTest::qWaitFor([&] { return dead.state() != QAbstractSocket::ConnectedState; }, 5000));
}

void TestSer2net::reopenedAtOnceIsNotInUse()
{
    BoxSim sim;
    QVERIFY(sim.start(boxSettings));
    Ser2net server(sim.device);
    QVERIFY2(server.start(), server.output().constData());

    // ser2net may not yet have seen the close of this machine's last
    // connection when the next one comes: that is no other client.
    FakeSystem sys;
    PortSession session(sys.paths());
    int opened = 0;
    int reports = 0;
    QStringList failures;
    QObject::connect(&session, &PortSession::opened, [&] { ++opened; });
    QObject::connect(&session, &PortSession::openFailed,
                     [&](const OpenFailure &failure) { failures << failure.text(); });
    QObject::connect(&session, &PortSession::gone, [&] { failures << QStringLiteral("gone"); });
    QObject::connect(&session.port(), &ComPort::dataAvailable,
                     [&](quint16 count) { session.receive(count, false); });
    QObject::connect(&session, &PortSession::reported, [&] { ++reports; });

    const NetworkAddress address = *parseNetworkAddress(server.url());
    constexpr int rounds = 10;
    for (int round = 1; round <= rounds; ++round) {
        // Closed and opened again at once, after the box's report and its
        // acknowledge have crossed the line, as a run of the command line ends.
        const int reportsBefore = reports;
        session.close();
        session.openAddress(address);
        QVERIFY2(
            QTest::qWaitFor([&] { return !failures.isEmpty() || reports > reportsBefore; }, 10000),
            qPrintable(QStringLiteral("round %1: no report").arg(round)));
        QVERIFY2(failures.isEmpty(), qPrintable(failures.join(u'\n')));
        QCOMPARE(opened, round);
        QVERIFY(session.flush(1000));
    }
    QCOMPARE(session.state(), PortSession::State::Open);
    // The box heard this machine: an acknowledge flushed just before a close
    // may be dropped by the server with the connection, so not every round's.
    QVERIFY2(sim.waitForLine("ack", 1), sim.lines.join('\n').constData());
}

void TestSer2net::windowFollowsTheServerAwayAndBack()
{
    BoxSim sim;
    QVERIFY(sim.start(boxSettings));
    Ser2net server(sim.device);
    QVERIFY2(server.start(), server.output().constData());

    WindowFixture f;
    f.sys.writeRemotePorts(("COM800 " + server.url() + " the box through ser2net\n").toUtf8());
    MessageBoxWatch boxes;
    f.start();
    QVERIFY(f.waitForTicks());
    QVERIFY2(f.listed().contains(QStringLiteral("COM800")), qPrintable(f.listed().join(' ')));
    const FormControls c = ui(*f.form);

    // Picked, the line is set up through ser2net and the box's report acknowledged and shown.
    f.click(QStringLiteral("COM800"));
    QTRY_COMPARE_WITH_TIMEOUT(c.ComLabel->text(), QStringLiteral("Using COM800"), openMs);
    QVERIFY2(sim.waitForLine("ack"), sim.lines.join('\n').constData());
    QTRY_COMPARE(c.BaudRate->currentIndex(), 3);
    QVERIFY(c.Com1RTS->isChecked());
    QVERIFY(c.Com2DTR->isChecked());
    QVERIFY(!c.UsbRTS->isChecked());

    // The server goes: the port is disabled, without a box, and tried again
    // at most once a second, not in a loop.
    int tries = 0;
    QObject::connect(&f.form->Port, &ComPort::openFailed, f.form.get(),
                     [&tries](const ComPortError &) { ++tries; });
    server.stop();
    QTRY_COMPARE(c.ComLabel->text(), QStringLiteral("COM disabled"));
    QCOMPARE(c.BaudRate->currentIndex(), -1);
    QVERIFY(!c.Com1RTS->isChecked());
    QTest::qWait(3000);
    qInfo("%d tries to reopen COM800 in 3 s", tries);
    QVERIFY2(tries >= 1 && tries <= 5, qPrintable(QString::number(tries)));
    QCOMPARE(boxes.texts, QStringList());
    QCOMPARE(c.ComLabel->text(), QStringLiteral("COM disabled"));

    // Back on the same port: the window reopens by itself, and the box's next
    // report is acknowledged and shown.
    const qsizetype acks = sim.count("ack");
    QVERIFY2(server.start(), server.output().constData());
    QTRY_COMPARE_WITH_TIMEOUT(c.ComLabel->text(), QStringLiteral("Using COM800"), 10000);
    QVERIFY2(sim.waitForLine("ack", acks + 1), sim.lines.join('\n').constData());
    QTRY_COMPARE(c.BaudRate->currentIndex(), 3);
    QVERIFY(c.Com2DTR->isChecked());
    QCOMPARE(boxes.texts, QStringList());
    QCOMPARE(sim.count("command"), 0);
}

// The window's application settings are the application's: made here once,
// as the utility's start-up makes them.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    applyApplicationSettings();
    TestSer2net test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_ser2net.moc"
