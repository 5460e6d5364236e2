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
#include "tests/station_fixture.h"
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

    BoxStation box;
    QVERIFY2(box.start(), box.why().constData());

    const QString url = raw ? box.server.rawUrl() : box.server.url();
    const Result r = runSetup({"--port", url, "--show", "--json", "--timeout", "5"});
    QVERIFY2(r.code == 0, qPrintable(details(r) + QString::fromLocal8Bit(box.server.output())));
    const QJsonObject shown = QJsonDocument::fromJson(r.out.toUtf8()).object();
    QCOMPARE(shown.value("baudIndex").toInt(), 3);
    QCOMPARE(shown.value("rtsMask").toInt(), 2);
    QCOMPARE(shown.value("dtrMask").toInt(), 4);
    // The acknowledge reached the box's line (whether the box read it before
    // ser2net flushed the pseudo-terminal at the close is the machine's luck).
    QTRY_VERIFY2_WITH_TIMEOUT(box.server.writtenToDevice().contains("QZ4CMD;"),
                              box.server.writtenToDevice().toHex(' ').constData(), 15000);
    QCOMPARE(box.sim.count("command"), 0);
    QCOMPARE(box.sim.count("unparsed"), 0);
}

void TestSer2net::setWritesTheSettingsThroughTheServer()
{
    BoxStation box;
    QVERIFY2(box.start(), box.why().constData());

    const Result r = runSetup({"--port", box.server.url(), "--set", "--baud", "115200", "--dtr",
                               "usb,com3", "--timeout", "5"});
    QVERIFY2(r.code == 0, qPrintable(details(r) + QString::fromLocal8Bit(box.server.output())));
    QVERIFY2(box.sim.waitForLine("command: "), box.sim.lines.join('\n').constData());
    QVERIFY(box.sim.lines.contains("command: baud-index=5 (115200) rts=0x2 dtr=0x9"));
    QCOMPARE(box.sim.count("command"), 1);
    QCOMPARE(box.sim.count("unparsed"), 0);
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

    BoxStation box;
    QVERIFY2(box.start(), box.why().constData());

    // Another client holds the RFC 2217 port; ser2net has opened the device
    // for it once it speaks telnet.
    QTcpSocket other;
    other.connectToHost(QHostAddress::LocalHost, box.server.port());
    QVERIFY(QTest::qWaitFor([&] { return other.bytesAvailable() > 0; }, 5000));

    const Result r = runSetup(
        {"--port", raw ? box.server.rawUrl() : box.server.url(), "--show", "--timeout", "5"});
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
    BoxStation box;
    box.server.kickOldUser = true;
    QVERIFY2(box.start(), box.why().constData());

    // The dead connection: connected, and never heard from again.
    QTcpSocket dead;
    dead.connectToHost(QHostAddress::LocalHost, box.server.port());
    QVERIFY(QTest::qWaitFor([&] { return dead.bytesAvailable() > 0; }, 5000));

    const Result r = runSetup({"--port", box.server.url(), "--show", "--timeout", "5"});
    QVERIFY2(r.code == 0, qPrintable(details(r)));
    QVERIFY(QTest::qWaitFor([&] { return dead.state() != QAbstractSocket::ConnectedState; }, 5000));
}

void TestSer2net::reopenedAtOnceIsNotInUse()
{
    BoxStation box;
    QVERIFY2(box.start(), box.why().constData());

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
    QObject::connect(&session, &PortSession::reported, [&] { ++reports; });

    const NetworkAddress address = *parseNetworkAddress(box.server.url());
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
    QVERIFY2(box.sim.waitForLine("ack", 1), box.sim.lines.join('\n').constData());
}

void TestSer2net::windowFollowsTheServerAwayAndBack()
{
    BoxStation box;
    QVERIFY2(box.start(), box.why().constData());

    WindowFixture f;
    f.sys.writeRemotePorts(("COM800 " + box.server.url() + " the box through ser2net\n").toUtf8());
    MessageBoxWatch boxes;
    f.start();
    QVERIFY(f.waitForTicks());
    QVERIFY2(f.listed().contains(QStringLiteral("COM800")), qPrintable(f.listed().join(' ')));
    const FormControls c = ui(*f.form);

    // Picked, the line is set up through ser2net and the box's report acknowledged and shown.
    f.click(QStringLiteral("COM800"));
    QTRY_COMPARE_WITH_TIMEOUT(c.portLabel->text(), QStringLiteral("Using COM800"), openMs);
    QVERIFY2(box.sim.waitForLine("ack"), box.sim.lines.join('\n').constData());
    QTRY_COMPARE(c.baudRateBox->currentIndex(), 3);
    QVERIFY(c.com1Rts->isChecked());
    QVERIFY(c.com2Dtr->isChecked());
    QVERIFY(!c.usbRts->isChecked());

    // The server goes: the port is disabled, without a box, and tried again
    // at most once a second, not in a loop.
    int tries = 0;
    QObject::connect(
        &f.form->session(), &PortSession::stateChanged, f.form.get(),
        [&tries](PortSession::State state) { tries += state == PortSession::State::Reopening; });
    QElapsedTimer since;
    since.start();
    box.server.stop();
    QTRY_COMPARE(c.portLabel->text(), QStringLiteral("COM disabled"));
    QCOMPARE(c.baudRateBox->currentIndex(), -1);
    QVERIFY(!c.com1Rts->isChecked());
    // Three tries: a loop would make them at once, a second apart makes two
    // seconds at the least (a busy machine only stretches them).
    QTRY_VERIFY_WITH_TIMEOUT(tries >= 3, 30000);
    const qint64 ms = since.elapsed();
    qInfo("%d tries to reopen COM800 in %lld ms", tries, qlonglong(ms));
    QVERIFY2(ms >= 1800, qPrintable(QString::number(ms)));
    QCOMPARE(boxes.texts, QStringList());
    QCOMPARE(c.portLabel->text(), QStringLiteral("COM disabled"));

    // Back on the same port: the window reopens by itself, and the box's next
    // report is acknowledged and shown.
    const qsizetype acks = box.sim.count("ack");
    QVERIFY2(box.server.start(), box.server.output().constData());
    QTRY_COMPARE_WITH_TIMEOUT(c.portLabel->text(), QStringLiteral("Using COM800"), 10000);
    QVERIFY2(box.sim.waitForLine("ack", acks + 1), box.sim.lines.join('\n').constData());
    QTRY_COMPARE(c.baudRateBox->currentIndex(), 3);
    QVERIFY(c.com2Dtr->isChecked());
    QCOMPARE(boxes.texts, QStringList());
    QCOMPARE(box.sim.count("command"), 0);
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
