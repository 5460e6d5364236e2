// SPDX-License-Identifier: MIT
// The port session's states: each row starts the session in one state, lets
// one event happen, and checks the state it ends in and what it said.
#include "fake_system.h"
#include "session/port_session.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <fcntl.h>
#include <functional>
#include <memory>

namespace {

using State = PortSession::State;
constexpr quint16 boxPort = 900; // ttyV0

// A session on a fake machine with one virtual port, ttyV0, and what it said.
struct Fixture
{
    FakeSystem sys;
    PortSession session{sys.paths()};
    QSignalSpy opened{&session, &PortSession::opened};
    QSignalSpy failed{&session, &PortSession::openFailed};
    QSignalSpy gone{&session, &PortSession::gone};
    QSignalSpy reopened{&session, &PortSession::reopened};
    // Every state the session entered, in order.
    QList<State> states;
    std::unique_ptr<HoldingProcess> holder;

    Fixture()
    {
        sys.addVirtualPort(QStringLiteral("ttyV0"));
        QObject::connect(&session, &PortSession::stateChanged, &session,
                         [this](State state) { states << state; });
    }
    // How many times the session has entered `state`.
    int entered(State state) const { return int(states.count(state)); }

    // The signals said, in a fixed order, as "opened gone" and the like.
    QString said() const
    {
        QStringList words;
        const std::pair<const QSignalSpy *, const char *> spies[] = {
            {&opened, "opened"}, {&failed, "openFailed"}, {&gone, "gone"}, {&reopened, "reopened"}};
        for (const auto &[spy, word] : spies)
            for (int i = 0; i < spy->count(); ++i)
                words << QString::fromLatin1(word);
        return words.join(u' ');
    }
    void forget()
    {
        for (QSignalSpy *spy : {&opened, &failed, &gone, &reopened})
            spy->clear();
        states.clear();
    }
    // Another program opens the port's device, without a lock: only the
    // search of /proc finds it.
    void holdElsewhere()
    {
        const QByteArray slave = QFile::encodeName(sys.pty(QStringLiteral("ttyV0")).slavePath);
        holder = std::make_unique<HoldingProcess>(
            [slave] { return ::open(slave.constData(), O_RDWR | O_NOCTTY) >= 0; });
        QVERIFY(holder->held());
    }
    // The box's cable pulled: the far end of its line closes.
    void unplug() { sys.pty(QStringLiteral("ttyV0")).closeMaster(); }
    // The same port back, on a new line.
    void plugBackIn()
    {
        sys.removePort(QStringLiteral("ttyV0"));
        sys.addVirtualPort(QStringLiteral("ttyV0"));
    }
};

enum class Start { Closed, Opening, Open, OpenWithoutReopen, Awaiting };
enum class Event {
    Open,
    OpenNoSuchPort,
    OpenHeldElsewhere,
    Close,
    DeviceGone,
    DeviceBack,
    DeviceBackButHeld,
    CloseWhileReopening,
};

void reach(Fixture &f, Start start)
{
    if (start == Start::OpenWithoutReopen)
        f.session.setReopenWhenBack(false);
    if (start == Start::Closed)
        return;
    f.session.open(boxPort);
    if (start == Start::Opening)
        return;
    QTRY_COMPARE_WITH_TIMEOUT(f.session.state(), State::Open, 5000);
    if (start != Start::Awaiting)
        return;
    f.unplug();
    QTRY_COMPARE_WITH_TIMEOUT(f.session.state(), State::Awaiting, 5000);
}

} // namespace

class TestPortSession : public QObject
{
    Q_OBJECT
private slots:
    void stateTable_data();
    void stateTable();
    void stationIsAskedAgainAtMostOnceASecond();
};

void TestPortSession::stateTable_data()
{
    QTest::addColumn<Start>("start");
    QTest::addColumn<Event>("event");
    QTest::addColumn<State>("next");
    QTest::addColumn<QString>("said"); // what the session said after the start was reached
    QTest::addColumn<int>("portNumber");
    // The states passed through on the way, after the start was reached.
    QTest::addColumn<QList<State>>("path");

    using L = QList<State>;
    QTest::newRow("closed, open: opening, then open")
        << Start::Closed << Event::Open << State::Open << "opened" << int(boxPort)
        << L{State::Opening, State::Open};
    // Known at once, yet told as what is found later is: from the event loop.
    QTest::newRow("closed, open of no port: told later, closed")
        << Start::Closed << Event::OpenNoSuchPort << State::Closed << "openFailed" << 0
        << L{State::Opening, State::Closed};
    QTest::newRow("closed, open of a port held elsewhere: open failed later")
        << Start::Closed << Event::OpenHeldElsewhere << State::Closed << "openFailed" << 0
        << L{State::Opening, State::Closed};
    QTest::newRow("opening, close: closed, nothing said")
        << Start::Opening << Event::Close << State::Closed << "" << 0 << L{State::Closed};
    QTest::newRow("open, device gone: awaiting")
        << Start::Open << Event::DeviceGone << State::Awaiting << "gone" << 0 << L{State::Awaiting};
    QTest::newRow("open, close: closed")
        << Start::Open << Event::Close << State::Closed << "" << 0 << L{State::Closed};
    QTest::newRow("open without reopen, device gone: closed")
        << Start::OpenWithoutReopen << Event::DeviceGone << State::Closed << "gone" << 0
        << L{State::Closed};
    QTest::newRow("awaiting, device back: reopening, then open")
        << Start::Awaiting << Event::DeviceBack << State::Open << "reopened" << int(boxPort)
        << L{State::Reopening, State::Open};
    QTest::newRow("awaiting, device back but held elsewhere: reopening, awaiting again, quietly")
        << Start::Awaiting << Event::DeviceBackButHeld << State::Awaiting << "" << 0
        << L{State::Reopening, State::Awaiting};
    QTest::newRow("reopening, close: closed, nothing said")
        << Start::Awaiting << Event::CloseWhileReopening << State::Closed << "" << 0
        << L{State::Reopening, State::Closed};
    QTest::newRow("awaiting, close: closed, the device back is not opened")
        << Start::Awaiting << Event::Close << State::Closed << "" << 0 << L{State::Closed};
    QTest::newRow("awaiting, another open: the wait ends, open")
        << Start::Awaiting << Event::Open << State::Open << "opened" << int(boxPort)
        << L{State::Closed, State::Opening, State::Open};
}

void TestPortSession::stateTable()
{
    QFETCH(Start, start);
    QFETCH(Event, event);
    QFETCH(State, next);
    QFETCH(QString, said);
    QFETCH(int, portNumber);
    QFETCH(QList<State>, path);

    Fixture f;
    reach(f, start);
    if (QTest::currentTestFailed())
        return;
    // The start's own signals (opened, gone) are not this row's.
    f.forget();

    switch (event) {
    case Event::Open:
        if (start == Start::Awaiting)
            f.plugBackIn(); // the other port happens to be the same one, back
        f.session.open(boxPort);
        QCOMPARE(f.session.state(), State::Opening);
        break;
    case Event::OpenNoSuchPort:
        f.session.open(905);
        QCOMPARE(f.session.state(), State::Opening);
        break;
    case Event::OpenHeldElsewhere:
        f.holdElsewhere();
        f.session.open(boxPort);
        // The search for the holder has not run yet: the open is under way.
        QCOMPARE(f.session.state(), State::Opening);
        break;
    case Event::Close:
        f.session.close();
        if (start == Start::Awaiting)
            f.plugBackIn();
        break;
    case Event::DeviceGone:
        f.unplug();
        break;
    case Event::DeviceBack:
        f.plugBackIn();
        break;
    case Event::DeviceBackButHeld:
        f.plugBackIn();
        f.holdElsewhere();
        break;
    case Event::CloseWhileReopening:
        // Closed the moment the reopen has begun, while the search for a holder runs.
        QObject::connect(&f.session, &PortSession::stateChanged, &f.session, [&f](State state) {
            if (state == State::Reopening)
                f.session.close();
        });
        f.plugBackIn();
        break;
    }

    // The path is walked through (a held device is tried and given up twice,
    // so that the wait is seen to go on), and the session rests in `next`.
    const int rounds = event == Event::DeviceBackButHeld ? 2 : 1;
    QTRY_VERIFY_WITH_TIMEOUT(f.states.size() >= rounds * path.size(), 10000);
    QCOMPARE(f.states.mid(0, path.size()), path);
    QCOMPARE(f.session.state(), next);
    QCOMPARE(f.said(), said);
    QCOMPARE(int(f.session.portNumber()), portNumber);
    if (event == Event::OpenHeldElsewhere) {
        const OpenFailure failure = f.failed.at(0).at(0).value<OpenFailure>();
        QCOMPARE(failure.headline, QStringLiteral("COM 900 already in use"));
        QVERIFY2(
            failure.reason.contains(QStringLiteral("qz4-holder (pid %1)").arg(f.holder->pid())),
            qPrintable(failure.reason));
    }
    // Once the holder lets go, the awaited device is opened after all.
    if (event == Event::DeviceBackButHeld) {
        f.holder.reset();
        QTRY_COMPARE_WITH_TIMEOUT(f.session.state(), State::Open, 5000);
        QCOMPARE(f.said(), QStringLiteral("reopened"));
    }
}

// A station that has gone is asked again, but never more often than once a
// second, however quickly it refuses.
void TestPortSession::stationIsAskedAgainAtMostOnceASecond()
{
    Fixture f;
    QTcpServer station;
    QVERIFY(station.listen(QHostAddress::LocalHost));
    const quint16 port = station.serverPort();
    f.sys.writeRemotePorts("COM800 tcp://127.0.0.1:" + QByteArray::number(port) + "\n");
    f.session.open(800);
    QTRY_COMPARE_WITH_TIMEOUT(f.session.state(), State::Open, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(station.hasPendingConnections(), 5000);
    // The station goes: its connection ends and nothing listens any more.
    station.close();
    delete station.nextPendingConnection();
    QTRY_COMPARE_WITH_TIMEOUT(f.session.state(), State::Awaiting, 5000);
    f.forget();

    QList<qint64> tries;
    QElapsedTimer clock;
    clock.start();
    QObject::connect(&f.session, &PortSession::stateChanged, &f.session, [&](State state) {
        if (state == State::Reopening)
            tries << clock.elapsed();
    });
    QTRY_VERIFY_WITH_TIMEOUT(tries.size() >= 3, 15000);
    for (qsizetype i = 1; i < tries.size(); ++i)
        QVERIFY2(
            tries[i] - tries[i - 1] >= PortSession::stationRetryMs - 50,
            qPrintable(QStringLiteral("tries at %1 ms and %2 ms").arg(tries[i - 1]).arg(tries[i])));
    QCOMPARE(f.said(), QString()); // quietly

    // Back: the next try opens it.
    QVERIFY(station.listen(QHostAddress::LocalHost, port));
    QTRY_COMPARE_WITH_TIMEOUT(f.session.state(), State::Open, 10000);
    QCOMPARE(f.said(), QStringLiteral("reopened"));
}

QTEST_GUILESS_MAIN(TestPortSession)
#include "tst_port_session.moc"
