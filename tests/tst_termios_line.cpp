// SPDX-License-Identifier: MIT
// The local line over a pseudo-terminal: a rate asked for while output is
// queued never holds the caller, and is set between the bytes queued before
// it and those after; what has arrived is handed on in one piece.

#include "platform/termios_line.h"
#include "tests/fake_system.h"

#include <QSignalSpy>
#include <QtTest>

#include <sys/ioctl.h>

#include <chrono>
#include <thread>

namespace {

speed_t lineSpeed(const Pty &pty)
{
    const termios t = pty.lineSettings();
    return ::cfgetospeed(&t);
}

QByteArray pattern(qsizetype size, int seed)
{
    QByteArray out(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        out[i] = char((i * 131 + seed) & 0xff);
    return out;
}

// A line on port ttyUSB0 of the fake machine, open and set up at 9600 baud.
struct OpenLine
{
    FakeSystem sys;
    Pty &pty = sys.addPtyPort(QStringLiteral("ttyUSB0"));
    TermiosLine line{sys.paths(), sys.path(QStringLiteral("dev/ttyUSB0")), 100, 9600};

    bool open()
    {
        QSignalSpy ready(&line, &SerialLine::ready);
        line.open();
        return ready.count() > 0 || ready.wait(5000);
    }
};

} // namespace

class TestTermiosLine : public QObject
{
    Q_OBJECT

private slots:
    void setBaudWaitsForQueuedOutputWithoutHoldingTheCaller_data();
    void setBaudWaitsForQueuedOutputWithoutHoldingTheCaller();
    void whatHasArrivedIsHandedOnInOnePiece();
};

void TestTermiosLine::setBaudWaitsForQueuedOutputWithoutHoldingTheCaller_data()
{
    QTest::addColumn<QList<qint32>>("requests");
    QTest::addColumn<speed_t>("speed");
    QTest::newRow("one rate") << QList<qint32>{57600} << speed_t(B57600);
    QTest::newRow("a later rate replaces it") << QList<qint32>{38400, 57600} << speed_t(B57600);
}

void TestTermiosLine::setBaudWaitsForQueuedOutputWithoutHoldingTheCaller()
{
    QFETCH(QList<qint32>, requests);
    QFETCH(speed_t, speed);
    OpenLine l;
    QVERIFY(l.open());
    QCOMPARE(lineSpeed(l.pty), speed_t(B9600));

    // The far end reads nothing: the driver's buffer fills, and the line keeps the rest.
    QByteArray before;
    for (int i = 0; i < 200 && l.line.pendingOutput() == 0; ++i) {
        const QByteArray chunk = pattern(4096, i);
        QVERIFY(l.line.write(chunk));
        before += chunk;
    }
    QVERIFY(l.line.pendingOutput() > 0);

    for (const qint32 rate : std::as_const(requests))
        l.line.setBaud(rate);
    // Returned with the bytes still queued, which go out at the old rate.
    QVERIFY(l.line.pendingOutput() > 0);
    QCOMPARE(lineSpeed(l.pty), speed_t(B9600));
    const QByteArray after = "written after the rate";
    QVERIFY(l.line.write(after));

    // The far end reads everything; no byte written after the request comes
    // before the rate is set, and a rate replaced is never set.
    QByteArray got;
    bool afterAtOldRate = false;
    bool replacedSet = false;
    const QDeadlineTimer deadline(30000);
    while (got.size() < before.size() + after.size() && !deadline.hasExpired()) {
        char buffer[65536];
        const ssize_t n = ::read(l.pty.master, buffer, sizeof buffer);
        if (n <= 0) {
            QTest::qWait(1);
            continue;
        }
        got.append(buffer, n);
        const speed_t now = lineSpeed(l.pty);
        afterAtOldRate = afterAtOldRate || (got.size() > before.size() && now != speed);
        replacedSet = replacedSet || (now != speed && now != speed_t(B9600));
    }
    QCOMPARE(got.size(), before.size() + after.size());
    QVERIFY(got == before + after);
    QVERIFY(!afterAtOldRate);
    QVERIFY(!replacedSet);
    QTRY_COMPARE(lineSpeed(l.pty), speed);
    QCOMPARE(l.line.pendingOutput(), 0);

    // With nothing queued, a rate is set at once.
    l.line.setBaud(19200);
    QCOMPARE(lineSpeed(l.pty), speed_t(B19200));
}

void TestTermiosLine::whatHasArrivedIsHandedOnInOnePiece()
{
    OpenLine l;
    QVERIFY(l.open());
    QList<QByteArray> pieces;
    connect(&l.line, &SerialLine::received, this,
            [&pieces](const QByteArray &bytes) { pieces << bytes; });

    // Held, nothing is read: the bytes wait in the device.
    l.line.holdReceive(true);
    const QByteArray data = pattern(3000, 7);
    l.pty.send(data);
    int waiting = 0;
    const QDeadlineTimer deadline(5000);
    while (waiting < data.size() && !deadline.hasExpired()) {
        ::ioctl(l.pty.slave, FIONREAD, &waiting);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    QCOMPARE(waiting, int(data.size()));
    QCoreApplication::processEvents();
    QVERIFY(pieces.isEmpty());

    // Released, they come as one piece.
    l.line.holdReceive(false);
    QTRY_VERIFY(!pieces.isEmpty());
    QCOMPARE(pieces.size(), 1);
    QVERIFY(pieces.first() == data);
}

QTEST_MAIN(TestTermiosLine)
#include "tst_termios_line.moc"
