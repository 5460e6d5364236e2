// SPDX-License-Identifier: MIT
// ComPort over pseudo-terminals: line settings, receive and transmit buffers,
// exclusive use, open failures and a device that goes away.

#include "platform/com_port.h"
#include "tests/fake_system.h"

#include <QSignalSpy>
#include <QtTest>

#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/wait.h>

#include <chrono>
#include <grp.h>
#include <thread>

namespace {

// What the handlers of a port see: every byte a dataAvailable handler reads,
// each event's Count, and the chunks of received.
struct Reader
{
    explicit Reader(ComPort &port, int perEvent = -1) : limit(perEvent)
    {
        QObject::connect(&port, &ComPort::received, &port, [this](const QByteArray &b) {
            chunks += b;
            chunkSizes << int(b.size());
        });
        QObject::connect(&port, &ComPort::dataAvailable, &port, [this, &port](quint16 count) {
            counts << count;
            const int n = limit < 0 ? count : std::min<int>(limit, count);
            for (int i = 0; i < n; ++i)
                bytes += char(port.readByte());
            if (n == count) {
                try {
                    port.readByte();
                    ++overreads;
                } catch (const ReceiveBufferEmptyError &) {
                }
            }
        });
    }

    int limit;
    QByteArray bytes;
    QByteArray chunks;
    QList<int> counts;
    QList<int> chunkSizes;
    int overreads = 0; // readByte calls past Count that did not fail
};

QByteArray pattern(qsizetype size)
{
    QByteArray out(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        out[i] = char((i * 131 + i / 256) & 0xff);
    return out;
}

speed_t lineSpeed(const Pty &pty)
{
    const termios t = pty.lineSettings();
    return ::cfgetospeed(&t);
}

int pendingInput(int fd)
{
    int n = -1;
    ::ioctl(fd, FIONREAD, &n);
    return n;
}

// Waits for the device to hold `count` unread bytes without running the
// event loop, so that the port does not read them meanwhile.
int awaitPendingInput(const Pty &pty, int count)
{
    QDeadlineTimer deadline(2000);
    while (pendingInput(pty.slave) < count && !deadline.hasExpired())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return pendingInput(pty.slave);
}

pid_t deadPid()
{
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

QString groupOf(const QString &path)
{
    struct stat st = {};
    ::stat(QFile::encodeName(path).constData(), &st);
    const group *g = ::getgrgid(st.st_gid);
    return g ? QString::fromLocal8Bit(g->gr_name) : QString::number(st.st_gid);
}

// The kind of a port's failure, as the tables name it.
QString kindOf(const ComPortError &e)
{
    if (dynamic_cast<const NoSuchPortError *>(&e))
        return QStringLiteral("NoSuchPortError");
    if (dynamic_cast<const PortInUseError *>(&e))
        return QStringLiteral("PortInUseError");
    if (dynamic_cast<const AccessDeniedError *>(&e))
        return QStringLiteral("AccessDeniedError");
    if (dynamic_cast<const UnreachableError *>(&e))
        return QStringLiteral("UnreachableError");
    return QStringLiteral("ComPortError");
}

// What a port tells of its opens while the watch lives.
struct OpenWatch
{
    explicit OpenWatch(ComPort &port)
    {
        QObject::connect(&port, &ComPort::opened, &context, [this] { ++opened; });
        QObject::connect(&port, &ComPort::openFailed, &context, [this](const ComPortError &e) {
            ++failed;
            kind = kindOf(e);
            message = QString::fromUtf8(e.what());
        });
    }
    // Waits until an open has ended, one way or the other.
    bool waitForEnd(int ms = 5000)
    {
        return QTest::qWaitFor([this] { return opened + failed > 0; }, ms);
    }

    QObject context; // ends the connections with the watch
    int opened = 0;
    int failed = 0;
    QString kind;
    QString message;
};

// Opens port COM`number` and waits until it is set up; empty when it is,
// else how the open ended.
QString openPort(ComPort &port, quint16 number)
{
    OpenWatch watch(port);
    port.setPortNumber(number);
    try {
        port.setOpen(true);
    } catch (const ComPortError &e) {
        return QStringLiteral("thrown %1: %2").arg(kindOf(e), QString::fromUtf8(e.what()));
    }
    if (!port.isOpen())
        return QStringLiteral("not open after setOpen(true)");
    if (!watch.waitForEnd())
        return QStringLiteral("the open did not end");
    if (watch.failed > 0)
        return QStringLiteral("openFailed %1: %2").arg(watch.kind, watch.message);
    if (!port.isReady() || port.settingUp())
        return QStringLiteral("opened() came, but the port is not ready");
    return {};
}

// How an open ended: thrown at once, told later by openFailed(), or opened.
struct OpenEnd
{
    enum When { Opened, Thrown, Later };
    When when = Opened;
    QString kind;
    QString message;
    bool settingUpAtFirst = false; // isOpen() and settingUp() right after setOpen(true)
    int signalsAfterThrow = 0;     // opened() and openFailed() after a throw: none may come
};

// Starts opening port COM`number` and waits for the open to end. After a throw
// it waits a moment for a signal that must not come.
OpenEnd endOfOpen(ComPort &port, quint16 number)
{
    OpenWatch watch(port);
    OpenEnd end;
    port.setPortNumber(number);
    try {
        port.setOpen(true);
    } catch (const ComPortError &e) {
        end.when = OpenEnd::Thrown;
        end.kind = kindOf(e);
        end.message = QString::fromUtf8(e.what());
        QTest::qWait(50);
        end.signalsAfterThrow = watch.opened + watch.failed;
        return end;
    }
    end.settingUpAtFirst = port.isOpen() && port.settingUp() && !port.isReady();
    if (!watch.waitForEnd())
        end.kind = QStringLiteral("no end");
    if (watch.failed > 0) {
        end.when = OpenEnd::Later;
        end.kind = watch.kind;
        end.message = watch.message;
    }
    return end;
}

// The line settings of a device in a form QCOMPARE shows.
QString settingsText(const termios &t)
{
    return QStringLiteral("i=%1 o=%2 c=%3 l=%4 speed=%5/%6 cc=%7")
        .arg(t.c_iflag, 0, 16)
        .arg(t.c_oflag, 0, 16)
        .arg(t.c_cflag, 0, 16)
        .arg(t.c_lflag, 0, 16)
        .arg(::cfgetispeed(&t))
        .arg(::cfgetospeed(&t))
        .arg(QString::fromLatin1(
            QByteArray(reinterpret_cast<const char *>(t.c_cc), sizeof t.c_cc).toHex()));
}

// What a port leaves on the device when it sets the line up: its settings,
// and its being taken for exclusive use (TIOCEXCL).
int exclusiveUse(const Pty &pty)
{
    int exclusive = -1;
    ::ioctl(pty.slave, TIOCGEXCL, &exclusive);
    return exclusive;
}

QString lineState(const Pty &pty)
{
    return settingsText(pty.lineSettings()) +
           QStringLiteral(" exclusive=%1").arg(exclusiveUse(pty));
}

// Leaves the line as some other program might have: cooked, 7E2 at 1200 baud
// with flow control, and `input` waiting (a whole line: the line is cooked).
// A port that touches the device changes the settings or drops the input.
void leaveLineCooked(Pty &pty, const QByteArray &input)
{
    termios cooked = pty.lineSettings();
    cooked.c_iflag |= ICRNL | IXON | IXOFF;
    cooked.c_oflag |= OPOST | ONLCR;
    cooked.c_lflag |= ICANON | ISIG | IEXTEN;
    cooked.c_cflag = (cooked.c_cflag & ~CSIZE) | CS7 | PARENB | CSTOPB | CRTSCTS;
    ::cfsetispeed(&cooked, B1200);
    ::cfsetospeed(&cooked, B1200);
    QCOMPARE(::tcsetattr(pty.slave, TCSANOW, &cooked), 0);
    pty.send(input);
    QCOMPARE(awaitPendingInput(pty, int(input.size())), int(input.size()));
}

// A program that has the device open without any lock, as a terminal program
// that takes none does: only the search of /proc finds it.
std::unique_ptr<HoldingProcess> plainHolder(const Pty &pty)
{
    const QByteArray slave = QFile::encodeName(pty.slavePath);
    return std::make_unique<HoldingProcess>(
        [&slave] { return ::open(slave.constData(), O_RDWR | O_NOCTTY) >= 0; }, "minicom");
}

} // namespace

class TestComPort : public QObject
{
    Q_OBJECT

private slots:
    void openSetsRaw8N1At9600AndDropsEarlierInput();
    void setBaudSetsLineSpeed_data();
    void setBaudSetsLineSpeed();
    void setBaudRejectsRateWithoutLineSpeed();
    void setBaudSendsQueuedOutputFirst();
    void setBaudGivesUpWaitingOnStoppedLine();

    void receivedBytesArriveInOrderWithCount_data();
    void receivedBytesArriveInOrderWithCount();
    void unreadBytesAreDroppedNotRedelivered();
    void handlerWithNestedEventLoopIsNotReentered();

    void putStringLimits();
    void putStringQueuesWhileLineStoppedAndDrainsLater();
    void closeDropsUnreadInputAndUnsentOutput();

    void openFailsOnPortThatIsNotThere_data();
    void openFailsOnPortThatIsNotThere();
    void openFailsWhilePortHeld_data();
    void openFailsWhilePortHeld();
    void holderThatComesDuringTheOpenFailsItWithoutTouchingTheLine();
    void closeDuringTheOpenEndsItSilently_data();
    void closeDuringTheOpenEndsItSilently();
    void permissionDeniedNamesDeviceAndGroup();

    void hangUpClosesPortOnceAndPortReopens_data();
    void hangUpClosesPortOnceAndPortReopens();
    void presenceCheckClosesPortWhoseNodeIsGone_data();
    void presenceCheckClosesPortWhoseNodeIsGone();
};

void TestComPort::openSetsRaw8N1At9600AndDropsEarlierInput()
{
    FakeSystem sys;
    Pty &pty = sys.addPtyPort(QStringLiteral("ttyUSB0"));
    leaveLineCooked(pty, "stale\n");
    const QString cooked = lineState(pty);

    ComPort port(sys.paths());
    OpenWatch watch(port);
    port.setPortNumber(100);
    port.setOpen(true);
    // The open has only started: the search for another holder runs from the
    // event loop, and the device is not touched before it has.
    QVERIFY(port.isOpen());
    QVERIFY(port.settingUp());
    QVERIFY(!port.isReady());
    QCOMPARE(port.devicePath(), sys.path(QStringLiteral("dev/ttyUSB0")));
    QCOMPARE(lineState(pty), cooked);
    QCOMPARE(pendingInput(pty.slave), 6);

    QVERIFY(watch.waitForEnd());
    QCOMPARE(watch.opened, 1);
    QCOMPARE(watch.failed, 0);
    QVERIFY(port.isReady());
    QVERIFY(!port.settingUp());
    QCOMPARE(exclusiveUse(pty), 1);

    const termios t = pty.lineSettings();
    QCOMPARE(::cfgetospeed(&t), speed_t(B9600));
    QCOMPARE(::cfgetispeed(&t), speed_t(B9600));
    QCOMPARE(t.c_cflag & CSIZE, tcflag_t(CS8));
    QCOMPARE(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), tcflag_t(0));
    QCOMPARE(t.c_cflag & (CLOCAL | CREAD), tcflag_t(CLOCAL | CREAD));
    QCOMPARE(t.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP), tcflag_t(0));
    QCOMPARE(t.c_oflag & OPOST, tcflag_t(0));
    QCOMPARE(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), tcflag_t(0));

    QCOMPARE(pendingInput(pty.slave), 0);
    Reader reader(port);
    pty.send("new");
    QTRY_COMPARE(reader.bytes, QByteArray("new"));
    QCOMPARE(watch.opened, 1);
}

enum class BaudSet { WhileOpen, BeforeOpening, WhileOpening };

void TestComPort::setBaudSetsLineSpeed_data()
{
    QTest::addColumn<qint32>("rate");
    QTest::addColumn<speed_t>("speed");
    QTest::addColumn<BaudSet>("when");
    QTest::newRow("4800 open") << 4800 << speed_t(B4800) << BaudSet::WhileOpen;
    QTest::newRow("9600 open") << 9600 << speed_t(B9600) << BaudSet::WhileOpen;
    QTest::newRow("19200 open") << 19200 << speed_t(B19200) << BaudSet::WhileOpen;
    QTest::newRow("38400 open") << 38400 << speed_t(B38400) << BaudSet::WhileOpen;
    QTest::newRow("57600 open") << 57600 << speed_t(B57600) << BaudSet::WhileOpen;
    QTest::newRow("115200 open") << 115200 << speed_t(B115200) << BaudSet::WhileOpen;
    QTest::newRow("57600 before opening") << 57600 << speed_t(B57600) << BaudSet::BeforeOpening;
    QTest::newRow("57600 while opening") << 57600 << speed_t(B57600) << BaudSet::WhileOpening;
}

void TestComPort::setBaudSetsLineSpeed()
{
    QFETCH(qint32, rate);
    QFETCH(speed_t, speed);
    QFETCH(BaudSet, when);
    FakeSystem sys;
    Pty &pty = sys.addPtyPort(QStringLiteral("ttyUSB0"));
    ComPort port(sys.paths());
    OpenWatch watch(port);
    if (when == BaudSet::WhileOpen)
        QCOMPARE(openPort(port, 100), QString());
    if (when == BaudSet::WhileOpening) {
        port.setPortNumber(100);
        port.setOpen(true);
        QVERIFY(port.settingUp());
    }
    const speed_t before = lineSpeed(pty);
    port.setBaud(rate);
    QCOMPARE(port.baud(), rate);
    if (when != BaudSet::WhileOpen) {
        QCOMPARE(lineSpeed(pty), before); // only stored until the line is set up
        if (when == BaudSet::BeforeOpening)
            QCOMPARE(openPort(port, 100), QString());
        QVERIFY(watch.waitForEnd());
        QCOMPARE(watch.opened, 1);
    }
    const termios t = pty.lineSettings();
    QCOMPARE(::cfgetospeed(&t), speed);
    QCOMPARE(::cfgetispeed(&t), speed);
    // The rest of the line settings stay as they were.
    QCOMPARE(t.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS), tcflag_t(CS8));
}

void TestComPort::setBaudRejectsRateWithoutLineSpeed()
{
    FakeSystem sys;
    Pty &pty = sys.addPtyPort(QStringLiteral("ttyUSB0"));
    ComPort port(sys.paths());
    QCOMPARE(openPort(port, 100), QString());
    port.setBaud(19200);
    QVERIFY_THROWS_EXCEPTION(ComPortError, port.setBaud(12345));
    QCOMPARE(port.baud(), 19200);
    QCOMPARE(lineSpeed(pty), speed_t(B19200));
    QVERIFY(port.isOpen());
}

void TestComPort::setBaudSendsQueuedOutputFirst()
{
    FakeSystem sys;
    Pty &pty = sys.addPtyPort(QStringLiteral("ttyUSB0"));
    ComPort port(sys.paths());
    QCOMPARE(openPort(port, 100), QString());

    // The line is stopped (as by XOFF), so the bytes stay queued in the port.
    ::tcflow(pty.slave, TCOOFF);
    const QByteArray data = pattern(1000);
    port.write(data);
    port.setBaud(38400);
    // Returned at once: the queued bytes go out at the old rate first, and
    // those written now after the new one is set.
    QCOMPARE(lineSpeed(pty), speed_t(B9600));
    port.write("after");
    ::tcflow(pty.slave, TCOON);
    QCOMPARE(pty.receiveExactly(data.size() + 5), data + "after");
    QCOMPARE(lineSpeed(pty), speed_t(B38400));
}

void TestComPort::setBaudGivesUpWaitingOnStoppedLine()
{
    FakeSystem sys;
    Pty &pty = sys.addPtyPort(QStringLiteral("ttyUSB0"));
    ComPort port(sys.paths());
    QCOMPARE(openPort(port, 100), QString());

    ::tcflow(pty.slave, TCOOFF);
    port.write("waiting");
    port.setBaud(19200); // returns although the line never takes the bytes
    QCOMPARE(port.baud(), 19200);

    // The bytes stay queued and go out once the line runs again, then the rate is set.
    ::tcflow(pty.slave, TCOON);
    QCOMPARE(pty.receiveExactly(7), QByteArray("waiting"));
    QTRY_COMPARE(lineSpeed(pty), speed_t(B19200));
}

void TestComPort::receivedBytesArriveInOrderWithCount_data()
{
    QTest::addColumn<int>("size");
    QTest::newRow("one byte") << 1;
    QTest::newRow("short frame") << 13;
    QTest::newRow("exactly the buffer") << ComPort::BufferSize;
    QTest::newRow("one past the buffer") << ComPort::BufferSize + 1;
    QTest::newRow("10000 bytes") << 10000;
    QTest::newRow("64 KiB burst") << 65536;
}

void TestComPort::receivedBytesArriveInOrderWithCount()
{
    QFETCH(int, size);
    FakeSystem sys;
    Pty &pty = sys.addPtyPort(QStringLiteral("ttyUSB0"));
    ComPort port(sys.paths());
    QCOMPARE(openPort(port, 100), QString());
    Reader reader(port);

    QVERIFY_THROWS_EXCEPTION(ReceiveBufferEmptyError, port.readByte());
    const QByteArray data = pattern(size);
    pty.send(data);
    QTRY_COMPARE_WITH_TIMEOUT(reader.bytes.size(), data.size(), 10000);

    QCOMPARE(reader.bytes, data);
    QCOMPARE(reader.chunks, data);
    QCOMPARE(reader.counts, reader.chunkSizes);
    for (int count : std::as_const(reader.counts))
        QVERIFY2(count >= 1 && count <= ComPort::BufferSize, qPrintable(QString::number(count)));
    QCOMPARE(reader.overreads, 0);
    // Outside a handler nothing is left to read.
    QVERIFY_THROWS_EXCEPTION(ReceiveBufferEmptyError, port.readByte());
}

void TestComPort::unreadBytesAreDroppedNotRedelivered()
{
    FakeSystem sys;
    Pty &pty = sys.addPtyPort(QStringLiteral("ttyUSB0"));
    ComPort port(sys.paths());
    QCOMPARE(openPort(port, 100), QString());
    Reader reader(port, 1);

    // Both bytes are waiting before the event loop runs, so one event announces them.
    pty.send("ab");
    QCOMPARE(awaitPendingInput(pty, 2), 2);
    QTRY_COMPARE(reader.counts, QList<int>{2});
    QTest::qWait(50); // for a second delivery of the unread byte, which must not come
    QCOMPARE(reader.counts, QList<int>{2});

    pty.send("X");
    QTRY_COMPARE(reader.counts, (QList<int>{2, 1}));
    QCOMPARE(reader.bytes, QByteArray("aX"));
}

void TestComPort::handlerWithNestedEventLoopIsNotReentered()
{
    FakeSystem sys;
    Pty &pty = sys.addPtyPort(QStringLiteral("ttyUSB0"));
    ComPort port(sys.paths());
    QCOMPARE(openPort(port, 100), QString());

    int depth = 0;
    int deepest = 0;
    QList<QByteArray> events;
    connect(&port, &ComPort::dataAvailable, &port, [&](quint16 count) {
        ++depth;
        deepest = std::max(deepest, depth);
        QByteArray got;
        for (int i = 0; i < count; ++i)
            got += char(port.readByte());
        events << got;
        if (events.size() == 1) {
            // Like a modal box shown by a handler: more bytes arrive meanwhile.
            pty.send("second");
            QVERIFY(QTest::qWaitFor(
                [&] { return pendingInput(pty.slave) >= 6 || events.size() > 1; }, 2000));
            QTest::qWait(20); // for a nested call with them, which must not come
        }
        --depth;
    });

    pty.send("first");
    QTRY_COMPARE(events.size(), 2);
    QCOMPARE(deepest, 1);
    QCOMPARE(events, (QList<QByteArray>{"first", "second"}));
}

void TestComPort::putStringLimits()
{
    FakeSystem sys;
    Pty &pty = sys.addPtyPort(QStringLiteral("ttyUSB0"));
    ComPort port(sys.paths());
    port.setPortNumber(100);
    QVERIFY_THROWS_EXCEPTION(PortClosedError, port.write("x"));
    port.setOpen(true);

    // Written while the open is under way: the bytes wait until the line is set up.
    QVERIFY(port.settingUp());
    const QByteArray withNul("\0QZ4\0\xff;", 7);
    port.write(withNul);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    QCOMPARE(pendingInput(pty.master), 0);
    QCOMPARE(pty.receiveExactly(withNul.size()), withNul);
    QVERIFY(port.isReady());

    QVERIFY_THROWS_EXCEPTION(OutputBufferFullError, port.write(pattern(ComPort::BufferSize + 1)));
    QCOMPARE(pty.receive(50), QByteArray());

    const QByteArray full = pattern(ComPort::BufferSize);
    port.write(full);
    QCOMPARE(pty.receiveExactly(full.size()), full);

    port.setOpen(false);
    QVERIFY_THROWS_EXCEPTION(PortClosedError, port.write("x"));
}

void TestComPort::putStringQueuesWhileLineStoppedAndDrainsLater()
{
    FakeSystem sys;
    Pty &pty = sys.addPtyPort(QStringLiteral("ttyUSB0"));
    ComPort port(sys.paths());
    QCOMPARE(openPort(port, 100), QString());

    ::tcflow(pty.slave, TCOOFF);
    port.write(QByteArray(3000, 'a'));
    // 1096 bytes are free now; more than that queues nothing.
    QVERIFY_THROWS_EXCEPTION(OutputBufferFullError, port.write(QByteArray(1097, 'b')));
    port.write(QByteArray(1096, 'c'));
    QVERIFY_THROWS_EXCEPTION(OutputBufferFullError, port.write("d"));
    QCOMPARE(pty.receive(50), QByteArray());

    ::tcflow(pty.slave, TCOON);
    QCOMPARE(pty.receiveExactly(4096), QByteArray(3000, 'a') + QByteArray(1096, 'c'));
    port.write("e"); // the buffer is free again
    QCOMPARE(pty.receiveExactly(1), QByteArray("e"));
}

void TestComPort::closeDropsUnreadInputAndUnsentOutput()
{
    FakeSystem sys;
    Pty &pty = sys.addPtyPort(QStringLiteral("ttyUSB0"));
    ComPort port(sys.paths());
    QCOMPARE(openPort(port, 100), QString());

    ::tcflow(pty.slave, TCOOFF);
    port.write("unsent");
    pty.send("unread");
    QCOMPARE(awaitPendingInput(pty, 6), 6);

    port.setOpen(false);
    QVERIFY(!port.isOpen());
    QVERIFY(port.devicePath().isEmpty());
    QCOMPARE(pendingInput(pty.slave), 0);
    ::tcflow(pty.slave, TCOON);
    QCOMPARE(pty.receive(100), QByteArray());

    port.setOpen(false); // no effect when closed
    QVERIFY(!port.isOpen());
}

enum class Vanish {
    NoSuchPort,
    PortRemovedAfterScan,
    DeviceNodeMissing,
    VirtualPortClosed,
    NodeRemovedDuringOpen,
    NodeOfNoSerialDevice,
};

void TestComPort::openFailsOnPortThatIsNotThere_data()
{
    QTest::addColumn<Vanish>("vanish");
    QTest::addColumn<int>("number");
    QTest::addColumn<OpenEnd::When>("when");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message"); // {dev} and {ports} stand for their folders
    const QString noNumber = QStringLiteral("is not present: no serial port has that number now.");
    const QString nodeMissing =
        QStringLiteral("COM100 is not present: its device node {dev}/ttyUSB0 is missing. Plug the "
                       "device in again, or pick another port.");
    // What the port map and the device node tell is known at once.
    QTest::newRow("number of no port")
        << Vanish::NoSuchPort << 5 << OpenEnd::Thrown << "NoSuchPortError"
        << "COM5 " + noNumber;
    QTest::newRow("port removed after scan")
        << Vanish::PortRemovedAfterScan << 100 << OpenEnd::Thrown << "NoSuchPortError"
        << "COM100 " + noNumber;
    QTest::newRow("device node missing")
        << Vanish::DeviceNodeMissing << 100 << OpenEnd::Thrown << "NoSuchPortError" << nodeMissing;
    QTest::newRow("virtual port closed")
        << Vanish::VirtualPortClosed << 900 << OpenEnd::Thrown << "NoSuchPortError"
        << "COM900 " + noNumber;
    // What only the device's open tells comes later.
    QTest::newRow("device node removed during the open")
        << Vanish::NodeRemovedDuringOpen << 100 << OpenEnd::Later << "NoSuchPortError"
        << nodeMissing;
    QTest::newRow("node of no serial device")
        << Vanish::NodeOfNoSerialDevice << 901 << OpenEnd::Later << "ComPortError"
        << "Cannot use {ports}/ttyV1: it is not a serial device.";
}

void TestComPort::openFailsOnPortThatIsNotThere()
{
    QFETCH(Vanish, vanish);
    QFETCH(int, number);
    QFETCH(OpenEnd::When, when);
    QFETCH(QString, kind);
    QFETCH(QString, message);
    FakeSystem sys;
    sys.addPtyPort(QStringLiteral("ttyUSB0"));
    Pty &virtualPort = sys.addVirtualPort(QStringLiteral("ttyV0"));
    // A device, but no serial line.
    QVERIFY(QFile::link(QStringLiteral("/dev/null"), sys.path("run/qz4-vexlin/ports/ttyV1")));
    QVERIFY(SerialPortMap(sys.paths()).port(number) || vanish == Vanish::NoSuchPort);

    ComPort port(sys.paths());
    QSignalSpy gone(&port, &ComPort::deviceGone);
    switch (vanish) {
    case Vanish::NoSuchPort:
    case Vanish::NodeOfNoSerialDevice:
    case Vanish::NodeRemovedDuringOpen:
        break;
    case Vanish::PortRemovedAfterScan:
        sys.removePort(QStringLiteral("ttyUSB0"));
        break;
    case Vanish::DeviceNodeMissing:
        QVERIFY(QFile::remove(sys.path(QStringLiteral("dev/ttyUSB0"))));
        break;
    case Vanish::VirtualPortClosed:
        virtualPort.closeMaster();
        break;
    }

    OpenEnd end;
    if (vanish == Vanish::NodeRemovedDuringOpen) {
        // The node goes once the open has started. A presence check has
        // nothing to check before the line is set up: the open finds out.
        OpenWatch watch(port);
        port.setPortNumber(quint16(number));
        port.setOpen(true);
        end.settingUpAtFirst = port.isOpen() && port.settingUp();
        QVERIFY(QFile::remove(sys.path(QStringLiteral("dev/ttyUSB0"))));
        port.checkPresence();
        QVERIFY(port.isOpen());
        QVERIFY(watch.waitForEnd());
        end.when = watch.failed ? OpenEnd::Later : OpenEnd::Opened;
        end.kind = watch.kind;
        end.message = watch.message;
    } else {
        end = endOfOpen(port, quint16(number));
    }
    QCOMPARE(end.when, when);
    QCOMPARE(end.kind, kind);
    QCOMPARE(end.message, message.replace("{dev}", sys.path("dev"))
                              .replace("{ports}", sys.path("run/qz4-vexlin/ports")));
    QCOMPARE(end.signalsAfterThrow, 0);
    QCOMPARE(end.settingUpAtFirst, when == OpenEnd::Later);
    QVERIFY(!port.isOpen());
    QVERIFY(port.devicePath().isEmpty());
    QCOMPARE(port.portNumber(), quint16(number));
    QCOMPARE(gone.count(), 0);
}

enum class Holder {
    ForeignFlock,
    ChildFlock,
    OtherPortObject,
    LockFileAscii,
    LockFileBinary,
    LockFileNamingLinkTarget,
    LockFileInSecondFolder,
    StaleLockFile,
    LockFileWithoutPid,
    PlainOpen,
    LockFileOfExitedParent,
    FlockOfExitedParent,
    FarEndOfPseudoTerminal,
};

void TestComPort::openFailsWhilePortHeld_data()
{
    QTest::addColumn<Holder>("holder");
    // Thrown at once from what is quick to find (a live lock file, a lock of
    // another program's), told later by openFailed() from what the search of
    // /proc or the device's own open finds; Opened where nothing holds it.
    QTest::addColumn<OpenEnd::When>("when");
    QTest::newRow("flock of another open file") << Holder::ForeignFlock << OpenEnd::Later;
    QTest::newRow("flock of another program") << Holder::ChildFlock << OpenEnd::Thrown;
    QTest::newRow("another ComPort") << Holder::OtherPortObject << OpenEnd::Later;
    QTest::newRow("lock file, ASCII pid") << Holder::LockFileAscii << OpenEnd::Thrown;
    QTest::newRow("lock file, binary pid") << Holder::LockFileBinary << OpenEnd::Thrown;
    QTest::newRow("lock file naming link target")
        << Holder::LockFileNamingLinkTarget << OpenEnd::Thrown;
    QTest::newRow("lock file in second folder")
        << Holder::LockFileInSecondFolder << OpenEnd::Thrown;
    QTest::newRow("stale lock file") << Holder::StaleLockFile << OpenEnd::Opened;
    QTest::newRow("lock file without pid") << Holder::LockFileWithoutPid << OpenEnd::Opened;
    QTest::newRow("open in another program, no lock") << Holder::PlainOpen << OpenEnd::Later;
    // The program that took the lock exited and left the device to a child.
    QTest::newRow("lock file of an exited parent")
        << Holder::LockFileOfExitedParent << OpenEnd::Later;
    QTest::newRow("flock of an exited parent") << Holder::FlockOfExitedParent << OpenEnd::Later;
    QTest::newRow("slave kept open by the line's far end")
        << Holder::FarEndOfPseudoTerminal << OpenEnd::Opened;
}

void TestComPort::openFailsWhilePortHeld()
{
    QFETCH(Holder, holder);
    QFETCH(OpenEnd::When, when);
    FakeSystem sys;
    Pty &pty = sys.addPtyPort(QStringLiteral("ttyUSB0"));
    SystemPaths paths = sys.paths();
    QVERIFY(QDir().mkpath(sys.path(QStringLiteral("lock2"))));
    paths.lockDirs << sys.path(QStringLiteral("lock2"));
    const QString lockFile = sys.path(QStringLiteral("lock/LCK..ttyUSB0"));
    const QByteArray livePid = QByteArray::number(::getppid()).rightJustified(10) + '\n';
    const QString ownPid = QStringLiteral("(pid %1)").arg(::getpid());
    const QString parentPid = QStringLiteral("(pid %1)").arg(::getppid());
    const QString through = QStringLiteral(" through the lock file ");

    int foreignFd = -1;
    ComPort other(paths);
    std::optional<HoldingProcess> program;
    QString named; // how the message names the holder
    switch (holder) {
    case Holder::ForeignFlock:
        foreignFd = ::open(QFile::encodeName(pty.slavePath).constData(), O_RDWR | O_NOCTTY);
        QCOMPARE(::flock(foreignFd, LOCK_EX | LOCK_NB), 0);
        named = ownPid;
        break;
    case Holder::ChildFlock: {
        const QByteArray slave = QFile::encodeName(pty.slavePath);
        program.emplace(
            [&slave] {
                const int fd = ::open(slave.constData(), O_RDWR | O_NOCTTY);
                return fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
            },
            "minicom");
        QVERIFY(program->held());
        named = QStringLiteral("by minicom (pid %1).").arg(program->pid());
        break;
    }
    case Holder::OtherPortObject:
        QCOMPARE(openPort(other, 100), QString());
        named = ownPid;
        break;
    case Holder::LockFileAscii:
        FakeSystem::writeFile(lockFile, livePid);
        named = parentPid + through + lockFile + u'.';
        break;
    case Holder::LockFileBinary: {
        const qint32 pid = ::getpid();
        FakeSystem::writeFile(lockFile, QByteArray(reinterpret_cast<const char *>(&pid), 4));
        named = ownPid + through + lockFile + u'.';
        break;
    }
    case Holder::LockFileNamingLinkTarget: {
        const QString targetLock =
            sys.path(QStringLiteral("lock/LCK..")) + QFileInfo(pty.slavePath).fileName();
        FakeSystem::writeFile(targetLock, livePid);
        named = parentPid + through + targetLock + u'.';
        break;
    }
    case Holder::LockFileInSecondFolder:
        FakeSystem::writeFile(sys.path(QStringLiteral("lock2/LCK..ttyUSB0")), livePid);
        named = parentPid + through + sys.path(QStringLiteral("lock2/LCK..ttyUSB0")) + u'.';
        break;
    case Holder::StaleLockFile:
        FakeSystem::writeFile(lockFile, QByteArray::number(deadPid()).rightJustified(10) + '\n');
        break;
    case Holder::LockFileWithoutPid:
        FakeSystem::writeFile(lockFile, "\n");
        break;
    case Holder::PlainOpen:
    case Holder::LockFileOfExitedParent:
    case Holder::FlockOfExitedParent: {
        const QByteArray slave = QFile::encodeName(pty.slavePath);
        const QByteArray lock = QFile::encodeName(lockFile);
        program.emplace(
            [&slave, &lock, holder] {
                const int fd = ::open(slave.constData(), O_RDWR | O_NOCTTY);
                if (fd < 0)
                    return false;
                if (holder == Holder::FlockOfExitedParent)
                    return ::flock(fd, LOCK_EX | LOCK_NB) == 0;
                if (holder == Holder::LockFileOfExitedParent) {
                    const QByteArray pid = QByteArray::number(::getpid()).rightJustified(10) + '\n';
                    const int file = ::open(lock.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
                    return file >= 0 && ::write(file, pid.constData(), size_t(pid.size())) > 0;
                }
                return true;
            },
            "minicom", holder != Holder::PlainOpen);
        QVERIFY(program->held());
        // The live child is named, not the process that took the lock.
        named = QStringLiteral("by minicom (pid %1).").arg(program->pid());
        break;
    }
    case Holder::FarEndOfPseudoTerminal: {
        // A pseudo-terminal of another program's making, whose slave it keeps open.
        const QByteArray link = QFile::encodeName(sys.path(QStringLiteral("dev/ttyUSB0")));
        QVERIFY(QFile::remove(sys.path(QStringLiteral("dev/ttyUSB0"))));
        program.emplace([&link] {
            int master = -1;
            int slave = -1;
            char name[256] = {};
            return ::openpty(&master, &slave, name, nullptr, nullptr) == 0 &&
                   ::symlink(name, link.constData()) == 0;
        });
        QVERIFY(program->held());
        break;
    }
    }

    // What the port may not touch while another program holds it: the line
    // settings, and the input waiting (which the other ComPort reads itself).
    if (when != OpenEnd::Opened && holder != Holder::OtherPortObject)
        leaveLineCooked(pty, "waiting\n");
    const QString settings = lineState(pty);
    const int waiting = pendingInput(pty.slave);

    ComPort port(paths);
    const OpenEnd end = endOfOpen(port, 100);
    QCOMPARE(end.when, when);
    if (when == OpenEnd::Opened) {
        QVERIFY(port.isReady());
        return;
    }
    QCOMPARE(end.kind, QStringLiteral("PortInUseError"));
    QCOMPARE(end.signalsAfterThrow, 0);
    QCOMPARE(end.settingUpAtFirst, when == OpenEnd::Later);
    const QByteArray shown = end.message.toUtf8();
    QVERIFY2(end.message.startsWith(sys.path(QStringLiteral("dev/ttyUSB0")) +
                                    QStringLiteral(" is in use by ")),
             shown.constData());
    QVERIFY2(end.message.contains(named), shown.constData());
    if (program && program->exitedPid() > 0)
        QVERIFY2(!end.message.contains(QString::number(program->exitedPid())), shown.constData());
    QVERIFY2(end.message.endsWith(QStringLiteral(" Close that program, or pick another port.")),
             shown.constData());
    QVERIFY(!port.isOpen());
    QVERIFY(port.devicePath().isEmpty());
    QCOMPARE(lineState(pty), settings);
    if (holder != Holder::OtherPortObject)
        QCOMPARE(pendingInput(pty.slave), waiting);

    // Once the holder lets go, the port opens.
    ::close(foreignFd);
    program.reset();
    other.setOpen(false);
    for (const QString &dir : std::as_const(paths.lockDirs)) {
        for (const QString &file : QDir(dir).entryList(QDir::Files))
            QFile::remove(dir + u'/' + file);
    }
    QCOMPARE(openPort(port, 100), QString());
}

void TestComPort::holderThatComesDuringTheOpenFailsItWithoutTouchingTheLine()
{
    FakeSystem sys;
    Pty &pty = sys.addPtyPort(QStringLiteral("ttyUSB0"));
    leaveLineCooked(pty, "waiting\n");
    const QString untouched = lineState(pty);

    ComPort port(sys.paths());
    OpenWatch watch(port);
    QSignalSpy gone(&port, &ComPort::deviceGone);
    port.setPortNumber(100);
    port.setOpen(true);
    QVERIFY(port.settingUp());
    // Another program opens the device, without a lock, before the event loop
    // has run: the search of /proc is what finds it.
    const std::unique_ptr<HoldingProcess> program = plainHolder(pty);
    QVERIFY(program->held());

    QVERIFY(watch.waitForEnd());
    QTest::qWait(50); // for an opened() after the failure, which must not come
    QCOMPARE(watch.opened, 0);
    QCOMPARE(watch.failed, 1);
    QCOMPARE(watch.kind, QStringLiteral("PortInUseError"));
    QCOMPARE(watch.message, sys.path(QStringLiteral("dev/ttyUSB0")) +
                                QStringLiteral(" is in use by minicom (pid %1). Close that "
                                               "program, or pick another port.")
                                    .arg(program->pid()));
    QVERIFY(!port.isOpen());
    QCOMPARE(gone.count(), 0);
    // The device was never opened: its settings, exclusivity and input are as they were.
    QCOMPARE(lineState(pty), untouched);
    QCOMPARE(pendingInput(pty.slave), 8);
}

enum class DuringOpen { Close, CloseWhileHeld, CloseAndOpenAgain, Destroy };

void TestComPort::closeDuringTheOpenEndsItSilently_data()
{
    QTest::addColumn<DuringOpen>("action");
    QTest::newRow("closed") << DuringOpen::Close;
    QTest::newRow("closed while another program holds the device") << DuringOpen::CloseWhileHeld;
    QTest::newRow("closed and opened again") << DuringOpen::CloseAndOpenAgain;
    QTest::newRow("port destroyed") << DuringOpen::Destroy;
}

void TestComPort::closeDuringTheOpenEndsItSilently()
{
    QFETCH(DuringOpen, action);
    FakeSystem sys;
    Pty &pty = sys.addPtyPort(QStringLiteral("ttyUSB0"));
    sys.addPtyPort(QStringLiteral("ttyUSB1"));
    leaveLineCooked(pty, "waiting\n");
    const QString untouched = lineState(pty);
    std::unique_ptr<HoldingProcess> program;
    if (action == DuringOpen::CloseWhileHeld)
        program = plainHolder(pty);

    auto port = std::make_unique<ComPort>(sys.paths());
    int opened = 0;
    int failed = 0;
    connect(port.get(), &ComPort::opened, port.get(), [&] { ++opened; });
    connect(port.get(), &ComPort::openFailed, port.get(), [&] { ++failed; });
    port->setPortNumber(100);
    port->setOpen(true);
    QVERIFY(port->settingUp());
    if (action == DuringOpen::Destroy)
        port.reset();
    else
        port->setOpen(false);
    if (action == DuringOpen::CloseAndOpenAgain)
        port->setOpen(true);
    if (port)
        QCOMPARE(port->isOpen(), action == DuringOpen::CloseAndOpenAgain);

    // Another port's whole open: by then the search the close ended would have ended too.
    ComPort witness(sys.paths());
    QCOMPARE(openPort(witness, 101), QString());
    QTest::qWait(20);
    QCOMPARE(failed, 0);
    if (action == DuringOpen::CloseAndOpenAgain) {
        // Only the second open ends, once.
        QCOMPARE(opened, 1);
        QVERIFY(port->isReady());
        port->write("after");
        QCOMPARE(pty.receiveExactly(5), QByteArray("after"));
        return;
    }
    QCOMPARE(opened, 0);
    if (port)
        QVERIFY(!port->isOpen());
    QCOMPARE(lineState(pty), untouched);
    QCOMPARE(pendingInput(pty.slave), 8);
}

void TestComPort::permissionDeniedNamesDeviceAndGroup()
{
    if (::geteuid() != 0)
        QSKIP("needs root to open the port as an unprivileged user");
    FakeSystem sys;
    Pty &pty = sys.addPtyPort(QStringLiteral("ttyUSB0"));
    // The tree is open to everyone; the device only to its owner and group.
    QCOMPARE(::chmod(QFile::encodeName(sys.dir.path()).constData(), 0755), 0);
    QCOMPARE(::chmod(QFile::encodeName(pty.slavePath).constData(), 0660), 0);
    const SystemPaths paths = sys.paths();

    int out[2];
    QCOMPARE(::pipe(out), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(out[0]);
        const gid_t nogroup = 65534;
        if (::setgroups(0, nullptr) != 0 || ::setgid(nogroup) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        // Only opening the device tells: that comes from the event loop.
        ComPort port(paths);
        const OpenEnd end = endOfOpen(port, 100);
        const QByteArray message = (end.when == OpenEnd::Later    ? QByteArray("later ")
                                    : end.when == OpenEnd::Thrown ? QByteArray("thrown ")
                                                                  : QByteArray("opened ")) +
                                   end.kind.toUtf8() + ": " + end.message.toUtf8();
        [[maybe_unused]] auto written = ::write(out[1], message.constData(), message.size());
        ::_exit(0);
    }
    ::close(out[1]);
    QByteArray message;
    char buf[1024];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;)
        message.append(buf, n);
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 2)
        QSKIP("cannot switch to an unprivileged user here");

    const QString text = QString::fromUtf8(message);
    QVERIFY2(text.startsWith(QLatin1String("later AccessDeniedError: Permission denied opening ")),
             message);
    QVERIFY2(text.contains(sys.path(QStringLiteral("dev/ttyUSB0"))), message);
    QVERIFY2(text.contains(QLatin1Char('"') + groupOf(pty.slavePath) + QLatin1Char('"')), message);
    QVERIFY2(text.contains(QLatin1String("log in again")), message);
}

void TestComPort::hangUpClosesPortOnceAndPortReopens_data()
{
    QTest::addColumn<bool>("outputQueued");
    QTest::newRow("idle line") << false;
    QTest::newRow("output queued") << true;
}

void TestComPort::hangUpClosesPortOnceAndPortReopens()
{
    QFETCH(bool, outputQueued);
    FakeSystem sys;
    Pty &pty = sys.addPtyPort(QStringLiteral("ttyUSB0"));
    ComPort port(sys.paths());
    QCOMPARE(openPort(port, 100), QString());
    QSignalSpy gone(&port, &ComPort::deviceGone);
    if (outputQueued) {
        ::tcflow(pty.slave, TCOOFF);
        port.write("queued");
    }

    pty.closeMaster();
    QTRY_COMPARE(gone.count(), 1);
    QVERIFY(!port.isOpen());
    QVERIFY(port.devicePath().isEmpty());
    QTest::qWait(50); // for a second report of the hang-up, which must not come
    QCOMPARE(gone.count(), 1);

    // The device comes back under the same name.
    sys.removePort(QStringLiteral("ttyUSB0"));
    Pty &back = sys.addPtyPort(QStringLiteral("ttyUSB0"));
    QCOMPARE(openPort(port, 100), QString());
    Reader reader(port);
    back.send("hello");
    QTRY_COMPARE(reader.bytes, QByteArray("hello"));
    port.write("again");
    QCOMPARE(back.receiveExactly(5), QByteArray("again"));
    QCOMPARE(gone.count(), 1);
}

void TestComPort::presenceCheckClosesPortWhoseNodeIsGone_data()
{
    QTest::addColumn<bool>("replaced");
    QTest::newRow("node removed") << false;
    QTest::newRow("node now another device") << true;
}

void TestComPort::presenceCheckClosesPortWhoseNodeIsGone()
{
    QFETCH(bool, replaced);
    FakeSystem sys;
    sys.addPtyPort(QStringLiteral("ttyUSB0"));
    ComPort port(sys.paths());
    QCOMPARE(openPort(port, 100), QString());
    QSignalSpy gone(&port, &ComPort::deviceGone);

    port.checkPresence();
    QVERIFY(port.isOpen());
    QCOMPARE(gone.count(), 0);

    sys.removePort(QStringLiteral("ttyUSB0"));
    if (replaced)
        sys.addPtyPort(QStringLiteral("ttyUSB0"));
    port.checkPresence();
    QCOMPARE(gone.count(), 1);
    QVERIFY(!port.isOpen());
    port.checkPresence();
    QCOMPARE(gone.count(), 1);
}

QTEST_GUILESS_MAIN(TestComPort)
#include "tst_com_port.moc"
