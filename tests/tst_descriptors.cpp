// SPDX-License-Identifier: MIT
// Every descriptor the platform layer opens is closed again: the process's
// open descriptors (/proc/self/fd) stay as many over hundreds of opens of a
// port on a pseudo-terminal, searches for the holder of a port, and unplugs.

#include "line/unique_fd.h"
#include "platform/com_port.h"
#include "platform/port_holder.h"
#include "tests/fake_system.h"

#include <QSignalSpy>
#include <QtTest>

#include <optional>

#include <sys/file.h>

namespace {

// The descriptors this process has open now.
int openDescriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd"))
                   .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
                   .size());
}

// How an open of port COM100 ended: "opened", "failed", or "thrown".
QString openAndClose(ComPort &port)
{
    QString end;
    QObject context;
    QObject::connect(&port, &ComPort::opened, &context, [&] { end = QStringLiteral("opened"); });
    QObject::connect(&port, &ComPort::openFailed, &context,
                     [&](const ComPortError &) { end = QStringLiteral("failed"); });
    port.setPortNumber(100);
    try {
        port.setOpen(true);
    } catch (const ComPortError &) {
        return QStringLiteral("thrown");
    }
    if (!QTest::qWaitFor([&] { return !end.isEmpty(); }, 5000))
        end = QStringLiteral("no end");
    port.setOpen(false);
    return end;
}

// A search of /proc for the holder of `device`: the holder's pid, 0 for none.
pid_t searchHolder(const SystemPaths &paths, const QString &device)
{
    HolderSearch search(paths, device);
    std::optional<pid_t> found;
    QObject::connect(
        &search, &HolderSearch::finished, &search,
        [&](const std::optional<PortHolder> &holder) { found = holder ? holder->pid : 0; });
    search.start();
    return QTest::qWaitFor([&] { return found.has_value(); }, 5000) ? *found : -1;
}

enum class Round {
    PortOpens,         // ComPort opens and closes the device
    PortHeld,          // ComPort's open fails: another program has the device open
    SearchFirst,       // a search that does not know the last holder finds it
    SearchKnown,       // a search that looks at the last holder first finds it again
    SearchNone,        // a search finds no holder
    QuickFlock,        // the quick steps find an flock's holder in /proc/locks
    QuickLockFile,     // the quick steps find a lock file's holder
    ListingOfNoFolder, // a listing of a descriptor that is no folder
};

} // namespace

Q_DECLARE_METATYPE(Round)

class TestDescriptors : public QObject
{
    Q_OBJECT

private slots:
    void roundsLeaveNoDescriptorOpen_data();
    void roundsLeaveNoDescriptorOpen();
    void unplugsLeaveNoDescriptorOpen();
};

void TestDescriptors::roundsLeaveNoDescriptorOpen_data()
{
    QTest::addColumn<Round>("round");
    QTest::newRow("port opened and closed") << Round::PortOpens;
    QTest::newRow("port open failing on a holder") << Round::PortHeld;
    QTest::newRow("search without the last holder") << Round::SearchFirst;
    QTest::newRow("search with the last holder") << Round::SearchKnown;
    QTest::newRow("search finding none") << Round::SearchNone;
    QTest::newRow("quick steps: flock") << Round::QuickFlock;
    QTest::newRow("quick steps: lock file") << Round::QuickLockFile;
    QTest::newRow("listing of a pipe") << Round::ListingOfNoFolder;
}

void TestDescriptors::roundsLeaveNoDescriptorOpen()
{
    QFETCH(Round, round);
    FakeSystem sys;
    Pty &pty = sys.addPtyPort(QStringLiteral("ttyUSB0"));
    const QString device = sys.path(QStringLiteral("dev/ttyUSB0"));
    const QByteArray slave = QFile::encodeName(pty.slavePath);
    const SystemPaths shared = sys.paths();
    ComPort port(shared);

    std::unique_ptr<HoldingProcess> holder;
    if (round == Round::PortHeld || round == Round::SearchFirst || round == Round::SearchKnown)
        holder = std::make_unique<HoldingProcess>(
            [&slave] { return ::open(slave.constData(), O_RDWR | O_NOCTTY) >= 0; }, "minicom");
    if (round == Round::QuickFlock || round == Round::QuickLockFile)
        holder = std::make_unique<HoldingProcess>(
            [&slave] {
                const int fd = ::open(slave.constData(), O_RDWR | O_NOCTTY);
                return fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
            },
            "minicom");
    QVERIFY(!holder || holder->held());
    if (round == Round::QuickLockFile)
        FakeSystem::writeFile(sys.path(QStringLiteral("lock/LCK..ttyUSB0")),
                              QByteArray::number(holder->pid()).rightJustified(10) + '\n');

    const auto once = [&]() -> QString {
        switch (round) {
        case Round::PortOpens:
            return openAndClose(port) == u"opened" ? QString() : QStringLiteral("not opened");
        case Round::PortHeld:
            return openAndClose(port) == u"failed" ? QString() : QStringLiteral("not failed");
        case Round::SearchFirst: // the copy of the paths that this search alone sees
        case Round::SearchKnown:
            return searchHolder(round == Round::SearchKnown ? shared : sys.paths(), device) ==
                           holder->pid()
                       ? QString()
                       : QStringLiteral("holder not found");
        case Round::SearchNone:
            return searchHolder(shared, device) == 0 ? QString() : QStringLiteral("a holder found");
        case Round::QuickFlock:
        case Round::QuickLockFile: {
            const std::optional<PortHolder> found = findQuickHolder(shared, device);
            return found && found->pid == holder->pid() ? QString()
                                                        : QStringLiteral("holder not found");
        }
        case Round::ListingOfNoFolder: {
            int ends[2];
            if (::pipe(ends) != 0)
                return QStringLiteral("no pipe");
            const UniqueFd writeEnd(ends[1]);
            return listFolder(UniqueFd(ends[0])) ? QStringLiteral("a pipe listed") : QString();
        }
        }
        return QStringLiteral("no round");
    };

    // The first round may open what stays open for good (Qt's own descriptors).
    QCOMPARE(once(), QString());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const int before = openDescriptors();
    for (int i = 0; i < 200; ++i) {
        const QString failure = once();
        QVERIFY2(failure.isEmpty(), qPrintable(QStringLiteral("round %1: %2").arg(i).arg(failure)));
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(openDescriptors(), before);
}

void TestDescriptors::unplugsLeaveNoDescriptorOpen()
{
    FakeSystem sys;
    const QString name = QStringLiteral("ttyUSB0");
    sys.addPtyPort(name);
    ComPort port(sys.paths());
    QSignalSpy gone(&port, &ComPort::deviceGone);

    // Opens the port, pulls the device out, and plugs a new one in.
    const auto unplug = [&]() -> QString {
        QString end;
        QObject context;
        QObject::connect(&port, &ComPort::opened, &context,
                         [&] { end = QStringLiteral("opened"); });
        QObject::connect(&port, &ComPort::openFailed, &context,
                         [&](const ComPortError &e) { end = QString::fromUtf8(e.what()); });
        const qsizetype goneBefore = gone.count();
        port.setPortNumber(100);
        port.setOpen(true);
        if (!QTest::qWaitFor([&] { return !end.isEmpty(); }, 5000) || end != u"opened")
            return QStringLiteral("open: ") + end;
        Pty &pty = sys.pty(name);
        pty.closeMaster();
        if (!QTest::qWaitFor([&] { return gone.count() > goneBefore; }, 5000))
            return QStringLiteral("no hang-up seen");
        // The fixture's own end of the pulled device.
        ::close(pty.slave);
        pty.slave = -1;
        sys.removePort(name);
        sys.addPtyPort(name);
        return {};
    };

    QCOMPARE(unplug(), QString());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const int before = openDescriptors();
    for (int i = 0; i < 100; ++i) {
        const QString failure = unplug();
        QVERIFY2(failure.isEmpty(),
                 qPrintable(QStringLiteral("unplug %1: %2").arg(i).arg(failure)));
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(openDescriptors(), before);
}

QTEST_MAIN(TestDescriptors)
#include "tst_descriptors.moc"
