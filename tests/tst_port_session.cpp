// SPDX-License-Identifier: MIT
// The port session's states: each row starts the session in one state, lets
// one event happen, and checks the state it ends in and what it said.
#include "fake_system.h"
#include "session/port_session.h"

#include <QSignalSpy>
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
    std::unique_ptr<HoldingProcess> holder;

    Fixture() { sys.addVirtualPort(QStringLiteral("ttyV0")); }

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

enum class Start { Closed, Opening, Open, Awaiting, AwaitingWithoutReopen };
enum class Event {
    Open,
    OpenNoSuchPort,
    OpenHeldElsewhere,
    Close,
    DeviceGone,
    DeviceBack,
    DeviceBackButHeld,
};

void reach(Fixture &f, Start start)
{
    if (start == Start::AwaitingWithoutReopen)
        f.session.setReopenWhenBack(false);
    if (start == Start::Closed)
        return;
    f.session.open(boxPort);
    if (start == Start::Opening)
        return;
    QTRY_COMPARE_WITH_TIMEOUT(f.session.state(), State::Open, 5000);
    if (start == Start::Open)
        return;
    f.unplug();
    QTRY_VERIFY_WITH_TIMEOUT(f.session.state() != State::Open, 5000);
}

} // namespace

class TestPortSession : public QObject
{
    Q_OBJECT
private slots:
    void stateTable_data();
    void stateTable();
};

void TestPortSession::stateTable_data()
{
    QTest::addColumn<Start>("start");
    QTest::addColumn<Event>("event");
    QTest::addColumn<State>("next");
    QTest::addColumn<QString>("said"); // what the session said after the start was reached
    QTest::addColumn<int>("comNumber");

    QTest::newRow("closed, open: opening, then open")
        << Start::Closed << Event::Open << State::Open << "opened" << int(boxPort);
    // The number stays stored: the window shows it in its error box, then closes.
    QTest::newRow("closed, open of no port: thrown at once, closed")
        << Start::Closed << Event::OpenNoSuchPort << State::Closed << "" << 905;
    QTest::newRow("closed, open of a port held elsewhere: open failed later")
        << Start::Closed << Event::OpenHeldElsewhere << State::Closed << "openFailed" << 0;
    QTest::newRow("opening, close: closed, nothing said")
        << Start::Opening << Event::Close << State::Closed << "" << 0;
    QTest::newRow("open, device gone: awaiting")
        << Start::Open << Event::DeviceGone << State::Awaiting << "gone" << 0;
    QTest::newRow("open, close: closed") << Start::Open << Event::Close << State::Closed << "" << 0;
    QTest::newRow("open, device gone without reopen: closed")
        << Start::AwaitingWithoutReopen << Event::DeviceBack << State::Closed << "" << 0;
    QTest::newRow("awaiting, device back: reopened")
        << Start::Awaiting << Event::DeviceBack << State::Open << "reopened" << int(boxPort);
    QTest::newRow("awaiting, device back but held elsewhere: still awaiting, quietly")
        << Start::Awaiting << Event::DeviceBackButHeld << State::Awaiting << "" << 0;
    QTest::newRow("awaiting, close: closed, the device back is not opened")
        << Start::Awaiting << Event::Close << State::Closed << "" << 0;
    QTest::newRow("awaiting, another open: the wait ends, open")
        << Start::Awaiting << Event::Open << State::Open << "opened" << int(boxPort);
}

void TestPortSession::stateTable()
{
    QFETCH(Start, start);
    QFETCH(Event, event);
    QFETCH(State, next);
    QFETCH(QString, said);
    QFETCH(int, comNumber);

    Fixture f;
    reach(f, start);
    if (QTest::currentTestFailed())
        return;
    if (start == Start::Open || start == Start::Opening)
        f.forget();
    // The start's own signals (opened, gone) are not this row's.
    if (start == Start::Awaiting || start == Start::AwaitingWithoutReopen) {
        QCOMPARE(f.gone.count(), 1);
        f.forget();
    }

    switch (event) {
    case Event::Open:
        if (start == Start::Awaiting)
            f.plugBackIn(); // the other port happens to be the same one, back
        f.session.open(boxPort);
        QCOMPARE(f.session.state(), State::Opening);
        break;
    case Event::OpenNoSuchPort:
        QVERIFY_THROWS_EXCEPTION(EBadId, f.session.open(905));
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
    }

    // Long enough for the watch to look a few times and an open to end.
    QTRY_COMPARE_WITH_TIMEOUT(f.session.state(), next, 5000);
    QTest::qWait(3 * PortSession::watchMs);
    QCOMPARE(f.session.state(), next);
    QCOMPARE(f.said(), said);
    QCOMPARE(int(f.session.port().ComNumber()), comNumber);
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

QTEST_GUILESS_MAIN(TestPortSession)
#include "tst_port_session.moc"
