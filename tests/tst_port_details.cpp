// SPDX-License-Identifier: MIT
// Port details over a fake sysfs tree: what each kind of port tells, attribute
// files that are missing or bad, the holder of a port, and the cache of details.

#include "platform/port_details.h"
#include "platform/serial_port_map.h"
#include "tests/fake_system.h"

#include <QtTest>

#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

// Builds a new map on each call, so the entry reflects the fake tree as it stands at that moment.
// When no port has the name, it warns and returns a default-constructed entry, and the test goes
// on to fail at its comparisons, such as the one on the details' name.
SerialPortEntry entryNamed(const SystemPaths &paths, const QString &name)
{
    for (const SerialPortEntry &e : SerialPortMap(paths).ports())
        if (e.name == name)
            return e;
    qWarning("no port %s", qPrintable(name));
    return {};
}

// The tree of a built-in UART bound by the 8250 driver.
void addBuiltInPort(FakeSystem &sys, const QString &name)
{
    // Links the device's driver entry to the driver's folder, as sysfs does. The row's expected
    // "Driver: serial8250" line and its summary come from this link's target.
    sys.addClassEntry(name, "4");
    QDir().mkpath(sys.path(QStringLiteral("sys/bus/platform/drivers/serial8250")));
    QFile::link(
        sys.path(QStringLiteral("sys/bus/platform/drivers/serial8250")),
        sys.path(QStringLiteral("sys/devices/platform/") + name + QStringLiteral("/driver")));
}

// Forks a child that exits at once and reaps it, so the pid returned belonged to a process that is
// gone. It serves as the pid of a stale lock file.
pid_t deadPid()
{
    const pid_t pid = ::fork();
    // _exit in the child skips atexit handlers and the teardown of the state it copied from the
    // test process.
    if (pid == 0)
        ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

// The pid's four bytes in host byte order: the binary form of a lock file, which the holder search
// must read as well as the ASCII one.
QByteArray binaryPid(qint32 pid)
{
    return QByteArray(reinterpret_cast<const char *>(&pid), sizeof pid);
}

} // namespace

// Each slot that has a _data twin runs once per row of that table, on a fresh FakeSystem. No
// window is involved: the tests read details, holders and the cache straight from the fake tree.
class TestPortDetails : public QObject
{
    Q_OBJECT

private slots:
    void detailsDescribeEachKindOfPort_data();
    void detailsDescribeEachKindOfPort();
    void badAttributeIsLeftOutOrCleaned_data();
    void badAttributeIsLeftOutOrCleaned();
    void findPortHolderNamesTheHolder_data();
    void findPortHolderNamesTheHolder();
    void locksListNamesOnlyTheHolderOfTheNode();
    void cacheKeepsDetailsWhileEntryStaysAndRereadsReplacedOne();
    void remotePortShowsItsConnectionHasNoHolderAndFollowsTheFile();
    void tlsPortShowsTheStationCertificateOnceConnected_data();
    void tlsPortShowsTheStationCertificateOnceConnected();
};

// Chooses which fake tree a row of detailsDescribeEachKindOfPort builds before its details are
// read.
enum class Kind { UsbSerial, UsbAcmWithoutSerial, BuiltIn, OutsideFamilies, Virtual, Remote };

void TestPortDetails::detailsDescribeEachKindOfPort_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("name");
    // The placeholders are replaced only after the tree exists, because the fake root and the
    // pty's slave path are known only then.
    QTest::addColumn<QString>("description"); // {dev}, {ports} and {pty} stand for the paths
    QTest::addColumn<QString>("summary");
    QTest::addColumn<QString>("identity");

    // Only the USB path is passed for this port, so vendor, product, names, serial and driver are
    // addUsbPort's defaults. The identity carries the serial number whenever there is one.
    QTest::newRow("USB serial adapter")
        << Kind::UsbSerial << "ttyUSB0"
        << "{dev}/ttyUSB0\n"
           "Driver: ftdi_sio\n"
           "USB 0403:6001 FTDI FT232R USB UART\n"
           "Serial number: A10KZP3X\n"
           "USB port: 1-1.2\n"
           "USB adapters are numbered in the order the kernel names them; the serial number "
           "tells two of them apart."
        << "FTDI FT232R USB UART, serial A10KZP3X"
        << "usb-serial:0403:6001:A10KZP3X:1.0";
    // Every default is overridden, and both the product name and the serial are blank. The summary
    // falls back to the manufacturer alone, and the identity to the USB path, "3-2", in place of a
    // serial.
    QTest::newRow("USB modem without serial number")
        << Kind::UsbAcmWithoutSerial << "ttyACM0"
        << "{dev}/ttyACM0\n"
           "Driver: cdc_acm\n"
           "USB 2341:0043 Arduino (www.arduino.cc)\n"
           "USB port: 3-2\n"
           "USB adapters are numbered in the order the kernel names them; this one has no "
           "serial number, so only the USB port it is plugged into tells it apart."
        << "Arduino (www.arduino.cc)"
        << "usb-path:3-2:1.0";
    QTest::newRow("built-in port") << Kind::BuiltIn << "ttyS0"
                                   << "{dev}/ttyS0\n"
                                      "Driver: serial8250\n"
                                      "Its number follows from its kernel name and does not move."
                                   << "serial8250"
                                   << "name:ttyS0";
    // With no driver, the summary is empty and no "Driver:" line is written. The identity is the
    // kernel name alone.
    QTest::newRow("port outside the families")
        << Kind::OutsideFamilies << "ttyMFD0"
        << "{dev}/ttyMFD0\n"
           "Its number follows from its kernel name's place in name order among the ports "
           "outside the known families, so it moves when such a port comes or goes."
        << ""
        << "name:ttyMFD0";
    QTest::newRow("virtual port") << Kind::Virtual << "ttyV0"
                                  << "{ports}/ttyV0 → {pty}\n"
                                     "Virtual port\n"
                                     "Its number follows from the link's name and does not move."
                                  << "virtual port"
                                  << "name:ttyV0";
    // The file gives COM800, and the map names the entry net800. The file writes the scheme as
    // RFC2217, while the description and identity show it in lower case.
    QTest::newRow("remote port, RFC 2217")
        << Kind::Remote << "net800"
        << "Network port rfc2217://station:4001 (RFC 2217)\n"
           "Lab bench, rack 2\n"
           "Its number is the one the remote-ports file gives it."
        << "Lab bench, rack 2"
        << "rfc2217://station:4001";
    // This line of the file has no description, so the summary falls back to the protocol's label.
    // The caveat line about raw TCP goes between the URL and the number line.
    QTest::newRow("remote port, raw TCP, no description")
        << Kind::Remote << "net801"
        << "Network port tcp://[::1]:7000 (raw TCP)\n"
           "Raw TCP cannot tell a station that stops answering from a quiet one: only a "
           "connection the station closes shows that it is gone.\n"
           "Its number is the one the remote-ports file gives it."
        << "raw TCP"
        << "tcp://[::1]:7000";
}

void TestPortDetails::detailsDescribeEachKindOfPort()
{
    QFETCH(Kind, kind);
    QFETCH(QString, name);
    QFETCH(QString, description);
    QFETCH(QString, summary);
    QFETCH(QString, identity);

    FakeSystem sys;
    QString pty;
    switch (kind) {
    case Kind::UsbSerial:
        pty = sys.addUsbPort(name, {.usbPath = "1-1.2"}).slavePath;
        break;
    case Kind::UsbAcmWithoutSerial:
        pty = sys.addUsbPort(name, {.vendor = "2341",
                                    .product = "0043",
                                    .manufacturer = "Arduino (www.arduino.cc)",
                                    .productName = "",
                                    .serial = "",
                                    .usbPath = "3-2",
                                    .driver = "cdc_acm"})
                  .slavePath;
        break;
    case Kind::BuiltIn:
        addBuiltInPort(sys, name);
        break;
    case Kind::OutsideFamilies:
        sys.addClassEntry(name);
        break;
    case Kind::Virtual:
        pty = sys.addVirtualPort(name).slavePath;
        break;
    case Kind::Remote:
        // Both lines are written for either remote row, so each row's entry is picked out among
        // two.
        sys.writeRemotePorts("COM800 RFC2217://station:4001 Lab bench, rack 2\n"
                             "COM801 tcp://[::1]:7000\n");
        break;
    }
    description.replace("{dev}", sys.path("dev"))
        .replace("{ports}", sys.path("run/qz4-vexlin/ports"))
        .replace("{pty}", pty);

    // The entry is passed as the map finds it, the same path the details take in the program.
    const PortDetails details = readPortDetails(sys.paths(), entryNamed(sys.paths(), name));
    QCOMPARE(details.name, name);
    QCOMPARE(details.description(), description);
    QCOMPARE(details.summary(), summary);
    QCOMPARE(details.identity(), identity);
}

// What stands at the path of the USB device's product attribute when the details are read.
enum class Attribute { Text, Missing, Mode000, Folder, Fifo };

void TestPortDetails::badAttributeIsLeftOutOrCleaned_data()
{
    QTest::addColumn<Attribute>("file");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("product");

    // Whitespace around the text is trimmed, and the UTF-8 inside it is kept as is.
    QTest::newRow("UTF-8 text, padded")
        << Attribute::Text << QByteArray("  Adaptateur série \n") << "Adaptateur série";
    QTest::newRow("missing") << Attribute::Missing << QByteArray() << "";
    QTest::newRow("empty") << Attribute::Text << QByteArray() << "";
    QTest::newRow("only whitespace") << Attribute::Text << QByteArray(" \t\n \n") << "";
    // Each control byte becomes \xHH in upper-case hex. The three bytes of the line separator are
    // escaped one by one although they are valid UTF-8. The \r\n is escaped, not trimmed, because
    // \x7f follows it.
    QTest::newRow("control characters")
        << Attribute::Text << QByteArray("Dual\a RS232\x1b\xe2\x80\xa8\r\n\x7f")
        << "Dual\\x07 RS232\\x1B\\xE2\\x80\\xA8\\x0D\\x0A\\x7F";
    // Bytes that are not UTF-8 are escaped, while the plain trailing newline is still trimmed
    // away.
    QTest::newRow("not UTF-8") << Attribute::Text << QByteArray("Dual RS232 \xff\xfe\n")
                               << "Dual RS232 \\xFF\\xFE";
    QTest::newRow("overlong UTF-8")
        << Attribute::Text << QByteArray("Dual \xc0\xaf\n") << "Dual \\xC0\\xAF";
    // 256 bytes hold 85 of them and the first byte of the 86th.
    QTest::newRow("1 MiB of three-byte characters")
        << Attribute::Text << QString(1 << 19, QChar(0x20ac)).toUtf8()
        << QString(85, QChar(0x20ac)) + "...";
    // An unreadable file leaves the product out, the same as a missing one.
    QTest::newRow("unreadable, mode 000") << Attribute::Mode000 << QByteArray("Dual RS232") << "";
    QTest::newRow("folder in its place") << Attribute::Folder << QByteArray() << "";
    QTest::newRow("FIFO in its place") << Attribute::Fifo << QByteArray() << "";
}

void TestPortDetails::badAttributeIsLeftOutOrCleaned()
{
    QFETCH(Attribute, file);
    QFETCH(QByteArray, content);
    QFETCH(QString, product);
    // Root reads past the permission bits, so the row's expectation of an empty product could not
    // hold.
    if (file == Attribute::Mode000 && ::geteuid() == 0)
        QSKIP("root reads a file of mode 000");

    FakeSystem sys;
    sys.addUsbPort("ttyUSB0", {.usbPath = "1-4"});
    // The product file of the USB device at 1-4, under the tree that addUsbPort builds. It is
    // removed first, so each case puts its own kind of file there.
    const QString attribute = sys.path("sys/devices/pci0000:00/0000:00:14.0/usb1/1-4/product");
    const QByteArray native = QFile::encodeName(attribute);
    QVERIFY(QFile::remove(attribute));
    switch (file) {
    case Attribute::Text:
        FakeSystem::writeFile(attribute, content);
        break;
    case Attribute::Missing:
        break;
    case Attribute::Mode000:
        FakeSystem::writeFile(attribute, content);
        QCOMPARE(::chmod(native.constData(), 0), 0);
        break;
    case Attribute::Folder:
        QVERIFY(QDir().mkdir(attribute));
        break;
    case Attribute::Fifo:
        // Opened for reading without a writer, a FIFO would block for good.
        QCOMPARE(::mkfifo(native.constData(), 0644), 0);
        break;
    }

    // For the FIFO row, this call must return rather than wait for a writer that never comes.
    const PortDetails details = readPortDetails(sys.paths(), entryNamed(sys.paths(), "ttyUSB0"));
    QCOMPARE(details.product, product);
    // The other attributes are read as they are, and the tooltip only loses its product.
    QCOMPARE(details.manufacturer, QString("FTDI"));
    QCOMPARE(details.serial, QString("A10KZP3X"));
    const QStringList lines = details.description().split(u'\n');
    QCOMPARE(lines.value(2), "USB 0403:6001 FTDI" + (product.isEmpty() ? "" : ' ' + product));
    QCOMPARE(lines.size(), 6);
    // With no product, the summary reads "FTDI, serial A10KZP3X".
    QCOMPARE(details.summary(),
             "FTDI" + (product.isEmpty() ? "" : ' ' + product) + ", serial A10KZP3X");
}

// How the port is held in each row of findPortHolderNamesTheHolder, from lock files of several
// forms to descriptors kept by other processes.
enum class HeldBy {
    AsciiLockFile,
    BinaryLockFile,
    GarbageLockFile,
    ZeroPidLockFile,
    DeadPidLockFile,
    Flock,
    OpenDescriptor,
    DescriptorOfAnotherNode,
    LockFileOfExitedParent,
    FlockOfExitedParent,
    FarEndOfPseudoTerminal,
};

void TestPortDetails::findPortHolderNamesTheHolder_data()
{
    QTest::addColumn<HeldBy>("heldBy");
    QTest::addColumn<bool>("found");
    QTest::addColumn<bool>("throughLockFile");
    // found: whether any holder is reported. throughLockFile: whether it is reported by way of the
    // lock file.
    QTest::newRow("lock file, ASCII pid") << HeldBy::AsciiLockFile << true << true;
    QTest::newRow("lock file, binary pid") << HeldBy::BinaryLockFile << true << true;
    QTest::newRow("lock file, garbage") << HeldBy::GarbageLockFile << false << false;
    QTest::newRow("lock file, pid 0") << HeldBy::ZeroPidLockFile << false << false;
    QTest::newRow("lock file, dead pid") << HeldBy::DeadPidLockFile << false << false;
    QTest::newRow("flock") << HeldBy::Flock << true << false;
    QTest::newRow("open descriptor, no lock") << HeldBy::OpenDescriptor << true << false;
    QTest::newRow("descriptor of another node of the device")
        << HeldBy::DescriptorOfAnotherNode << true << false;
    // The process that took the lock has exited and left the device to a child.
    QTest::newRow("lock file of an exited parent, device kept by its child")
        << HeldBy::LockFileOfExitedParent << true << false;
    QTest::newRow("flock of an exited parent, device kept by its child")
        << HeldBy::FlockOfExitedParent << true << false;
    QTest::newRow("master and slave held by the line's far end")
        << HeldBy::FarEndOfPseudoTerminal << false << false;
}

void TestPortDetails::findPortHolderNamesTheHolder()
{
    QFETCH(HeldBy, heldBy);
    QFETCH(bool, found);
    QFETCH(bool, throughLockFile);

    FakeSystem sys;
    const Pty &pty = sys.addUsbPort("ttyUSB0");
    QString device = sys.path("dev/ttyUSB0");
    const QString lockFile = sys.path("lock/LCK..ttyUSB0");
    const QByteArray slave = QFile::encodeName(pty.slavePath);

    // Returns a closure that opens the slave, and when lock is set also takes an exclusive,
    // non-blocking flock on it. The closure's result says whether it got the device and the lock.
    const auto opensDevice = [&slave](bool lock) {
        return [&slave, lock] {
            const int fd = ::open(slave.constData(), O_RDWR | O_NOCTTY);
            return fd >= 0 && (!lock || ::flock(fd, LOCK_EX | LOCK_NB) == 0);
        };
    };
    std::optional<HoldingProcess> process;
    switch (heldBy) {
    case HeldBy::AsciiLockFile:
        // The process holds nothing itself. Only the lock file names it, as ten right-justified
        // characters and a newline: pid 4321 becomes "      4321\n".
        process.emplace([] { return true; });
        FakeSystem::writeFile(lockFile,
                              QByteArray::number(process->pid()).rightJustified(10) + '\n');
        break;
    case HeldBy::BinaryLockFile:
        process.emplace([] { return true; });
        FakeSystem::writeFile(lockFile, binaryPid(process->pid()));
        break;
    case HeldBy::GarbageLockFile:
        // Text that is not a pid names no one.
        FakeSystem::writeFile(lockFile, "minicom\n");
        break;
    case HeldBy::ZeroPidLockFile:
        FakeSystem::writeFile(lockFile, "         0\n");
        break;
    case HeldBy::DeadPidLockFile:
        FakeSystem::writeFile(lockFile, QByteArray::number(deadPid()).rightJustified(10) + '\n');
        break;
    case HeldBy::Flock:
        process.emplace(opensDevice(true));
        break;
    case HeldBy::OpenDescriptor:
        process.emplace(opensDevice(false));
        break;
    // A second character node with the slave's device number, which the holder does not open. The
    // search asked about this node must still find the holder of the slave, so it cannot go by the
    // path alone.
    case HeldBy::DescriptorOfAnotherNode: {
        struct stat st = {};
        QCOMPARE(::stat(slave.constData(), &st), 0);
        device = sys.path("another-node");
        // Making a character device node usually needs privileges, so the row is skipped where
        // that fails.
        if (::mknod(QFile::encodeName(device).constData(), S_IFCHR | 0600, st.st_rdev) != 0)
            QSKIP("cannot make a device node here");
        process.emplace(opensDevice(false));
        break;
    }
    // The lock file names the process that exits, while its child keeps the device. The holder is
    // expected to be found through the open device, with the still-running pid and without the
    // lock file.
    case HeldBy::LockFileOfExitedParent: {
        const QByteArray lock = QFile::encodeName(lockFile);
        process.emplace(
            [&slave, &lock] {
                const QByteArray pid = QByteArray::number(::getpid()).rightJustified(10) + '\n';
                // O_EXCL makes the closure fail if a lock file is already there, rather than
                // overwrite it.
                const int file = ::open(lock.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
                return file >= 0 && ::write(file, pid.constData(), size_t(pid.size())) > 0 &&
                       ::open(slave.constData(), O_RDWR | O_NOCTTY) >= 0;
            },
            "qz4-holder", true);
        break;
    }
    case HeldBy::FlockOfExitedParent:
        process.emplace(opensDevice(true), "qz4-holder", true);
        break;
    // The search is pointed at a link to this process's own pseudo-terminal. A program holding
    // both ends of its own line is not reported as the port's holder.
    case HeldBy::FarEndOfPseudoTerminal: {
        // A pseudo-terminal of the holder's own making, whose slave it keeps open.
        device = sys.path("dev/ttyUSB9");
        const QByteArray link = QFile::encodeName(device);
        process.emplace([&link] {
            int master = -1;
            int slave = -1;
            char name[256] = {};
            // Neither end is closed, so the process keeps the master and the slave of its line for
            // as long as it lives.
            return ::openpty(&master, &slave, name, nullptr, nullptr) == 0 &&
                   ::symlink(name, link.constData()) == 0;
        });
        break;
    }
    }
    // Rows that only write a lock file have no process.
    QVERIFY(!process || process->held());
    // Where the process's parent has exited, a signal-0 kill of that pid must fail, proving it
    // gone before the search runs.
    if (process && process->exitedPid() > 0)
        QCOMPARE(::kill(process->exitedPid(), 0), -1);

    const std::optional<PortHolder> holder = findPortHolder(sys.paths(), device);
    QCOMPARE(holder.has_value(), found);
    if (!found)
        return;
    // Every found row has a process, so the dereference holds for each of them.
    QCOMPARE(holder->pid, process->pid());
    // Each found row expects this same program name, whether or not the process was given one.
    QCOMPARE(holder->program, QString("qz4-holder"));
    QCOMPARE(holder->lockFile, throughLockFile ? lockFile : QString());
    const QString named = QStringLiteral("qz4-holder (pid %1)").arg(process->pid());
    // Yields "qz4-holder (pid N)", with " through the lock file <path>" appended only when the
    // lock file named the holder.
    QCOMPARE(holder->describe(),
             throughLockFile ? named + " through the lock file " + lockFile : named);
}

void TestPortDetails::locksListNamesOnlyTheHolderOfTheNode()
{
    // A /proc of the test's own making: the kernel's lock list with a waiter,
    // an open file description lock, a lock on another file, garbage and the
    // locks of exited processes before the line of the holder.
    FakeSystem sys;
    const Pty &pty = sys.addUsbPort("ttyUSB0");
    struct stat node = {};
    QCOMPARE(::stat(QFile::encodeName(pty.slavePath).constData(), &node), 0);
    // /proc/locks names a file as major:minor:inode, with major and minor in hex of at least two
    // digits. For example, st_dev with major 0 and minor 26 gives "00:1a:".
    const QByteArray file = QByteArray::number(major(node.st_dev), 16).rightJustified(2, '0') +
                            ':' +
                            QByteArray::number(minor(node.st_dev), 16).rightJustified(2, '0') + ':';
    const QByteArray inode = QByteArray::number(quint64(node.st_ino));
    // The next inode matches the device part of a lock line but not the file.
    const QByteArray otherInode = QByteArray::number(quint64(node.st_ino) + 1);
    QVERIFY(QDir().mkpath(sys.path("proc/4242")));
    QVERIFY(QDir().mkpath(sys.path("proc/31337")));
    FakeSystem::writeFile(sys.path("proc/4242/comm"), "waiter\n");
    FakeSystem::writeFile(sys.path("proc/31337/comm"), "minicom\n");
    QVERIFY(QDir().mkpath(sys.path("proc/5150")));
    // The stat of pid 5150 gives state Z, a zombie, so its lock line does not count.
    FakeSystem::writeFile(sys.path("proc/5150/stat"), "5150 (a) Z) Z 1 5150 5150 0 -1\n");
    // The lines, in order: a lock on another inode; 4242 waiting on the file, which is not holding
    // it; an open file description lock with pid -1; a malformed device field; garbage; pid 0;
    // 9191, which has no proc entry; the zombie. Only the last line, of 31337, is a live holder.
    FakeSystem::writeFile(sys.path("proc/locks"),
                          "1: POSIX  ADVISORY  WRITE 777 " + file + otherInode + " 0 EOF\n" +
                              "1: -> FLOCK  ADVISORY  WRITE 4242 " + file + inode + " 0 EOF\n" +
                              "2: OFDLCK ADVISORY  READ  -1 " + file + inode + " 0 EOF\n" +
                              "3: FLOCK  ADVISORY  WRITE 4242 " + file + "x" + inode + " 0 EOF\n" +
                              "garbage\n" +
                              // Locks of processes that exited: gone, and a zombie.
                              "4: FLOCK  ADVISORY  WRITE 0 " + file + inode + " 0 EOF\n" +
                              "5: FLOCK  ADVISORY  WRITE 9191 " + file + inode + " 0 EOF\n" +
                              "6: FLOCK  ADVISORY  WRITE 5150 " + file + inode + " 0 EOF\n" +
                              "7: FLOCK  ADVISORY  WRITE 31337 " + file + inode + " 0 EOF\n");
    SystemPaths paths = sys.paths();
    // The search reads the fake /proc in place of the real one.
    paths.procRoot = sys.path("proc");

    const std::optional<PortHolder> holder = findPortHolder(paths, sys.path("dev/ttyUSB0"));
    QVERIFY(holder.has_value());
    QCOMPARE(holder->pid, pid_t(31337));
    QCOMPARE(holder->describe(), QString("minicom (pid 31337)"));

    // With only a lock on another inode left, no holder is found, although 31337 is still in the
    // fake /proc.
    FakeSystem::writeFile(sys.path("proc/locks"),
                          "1: FLOCK  ADVISORY  WRITE 31337 " + file + otherInode + " 0 EOF\n");
    QVERIFY(!findPortHolder(paths, sys.path("dev/ttyUSB0")).has_value());
}

// Details are looked up by port number. ttyUSB0 takes 100, and the port outside the known families
// takes 1000. The map and the cache are made before any port exists, and they follow the tree only
// through update.
void TestPortDetails::cacheKeepsDetailsWhileEntryStaysAndRereadsReplacedOne()
{
    FakeSystem sys;
    SerialPortMap map(sys.paths());
    PortDetailsCache cache(sys.paths());
    sys.addUsbPort("ttyUSB0", {.serial = "FIRST", .usbPath = "1-1"});
    sys.addClassEntry("ttyMFD0");
    cache.update(map.ports());
    QCOMPARE(cache.find(100)->serial, QString("FIRST"));
    QCOMPARE(cache.find(1000)->name, QString("ttyMFD0"));
    QVERIFY(!cache.find(101));

    // While the entry stays, its attributes are not read again.
    FakeSystem::writeFile(sys.path("sys/devices/pci0000:00/0000:00:14.0/usb1/1-1/product"),
                          "Changed\n");
    // The same pointer after an update shows that the details object was kept. The product keeps
    // its first value although the file now reads "Changed".
    const PortDetails *kept = cache.find(100);
    cache.update(map.ports());
    QCOMPARE(cache.find(100), kept);
    QCOMPARE(cache.find(100)->product, QString("FT232R USB UART"));

    // Another adapter under the same name between two updates, and another
    // port that now takes the number 1000.
    sys.removePort("ttyUSB0");
    sys.addUsbPort("ttyUSB0", {.serial = "SECOND", .usbPath = "1-3"});
    sys.addClassEntry("ttyLX0");
    // The adapter now under ttyUSB0 has another serial and USB path, and its details are read
    // anew. ttyLX0 sorts before ttyMFD0 by name, so it takes 1000 and moves ttyMFD0 to 1001.
    cache.update(map.ports());
    QCOMPARE(cache.find(100)->serial, QString("SECOND"));
    QCOMPARE(cache.find(100)->usbPath, QString("1-3"));
    QCOMPARE(cache.find(1000)->name, QString("ttyLX0"));
    QCOMPARE(cache.find(1001)->name, QString("ttyMFD0"));

    sys.removePort("ttyUSB0");
    cache.update(map.ports());
    // The removed port's details are dropped, while the others stay.
    QVERIFY(!cache.find(100));
    QVERIFY(cache.find(1000));
}

void TestPortDetails::remotePortShowsItsConnectionHasNoHolderAndFollowsTheFile()
{
    FakeSystem sys;
    sys.writeRemotePorts("COM800 rfc2217://station:4001 Lab\n");
    SerialPortMap map(sys.paths());
    // The remote port is looked up by its number from the file, 800.
    PortDetails details = readPortDetails(sys.paths(), *map.port(800));
    QVERIFY(details.isRemote() && !details.virtualPort && !details.isUsb());
    QCOMPARE(details.driver, QString());

    // Once connected, the server's name and the address reached.
    details.facts.serverSignature = "ser2net 4.3.11";
    details.facts.resolvedAddress = "127.0.0.1:4001";
    QCOMPARE(details.description(), QString("Network port rfc2217://station:4001 (RFC 2217)\n"
                                            "Lab\n"
                                            "Server: ser2net 4.3.11\n"
                                            "Connected to 127.0.0.1:4001\n"
                                            "Its number is the one the remote-ports file gives "
                                            "it."));

    // A station's port has no device here, so no lock file on this machine
    // names it, not even one whose name matches the address or nothing.
    QCOMPARE(details.device, QString());
    for (const char *lock : {"lock/LCK..station:4001", "lock/LCK.."})
        FakeSystem::writeFile(sys.path(lock), QByteArray::number(qint64(::getpid())) + '\n');
    // None of the three searches finds a holder for the remote port's device, although both lock
    // files name this live process.
    QVERIFY(!findPortHolder(sys.paths(), details.device));
    QVERIFY(!findLockFileHolder(sys.paths(), details.device));
    QVERIFY(!findQuickHolder(sys.paths(), details.device));

    // The cache keeps a remote port's details until the file gives it another description.
    PortDetailsCache cache(sys.paths());
    // A second update with the same line keeps the object, and a changed description in the file
    // makes it read anew.
    cache.update(map.ports());
    const PortDetails *kept = cache.find(800);
    cache.update(map.ports());
    QCOMPARE(cache.find(800), kept);
    sys.writeRemotePorts("COM800 rfc2217://station:4001 Lab, moved\n");
    cache.update(map.ports());
    QCOMPARE(cache.find(800)->remoteDescription, QString("Lab, moved"));
}

// The facts of a TLS connection to a ser2net station.
LineFacts stationFacts()
{
    LineFacts facts;
    facts.serverSignature = "ser2net 4.3.11";
    facts.resolvedAddress = "127.0.0.1:4001";
    facts.tlsVersion = "TLS 1.3";
    facts.tlsCipher = "TLS_AES_256_GCM_SHA384";
    facts.certSubject = "CN=station-ser2net";
    facts.certIssuer = "CN=Lab CA";
    // Two hours ahead of UTC: the tooltip gives the time in UTC.
    facts.certExpiry = QDateTime(QDate(2027, 3, 22), QTime(16, 11, 59), Qt::OffsetFromUTC, 7200);
    // "3F:A1:" plus 29 times "00:" plus "9C" makes 32 bytes, the length of a SHA-256 digest. The
    // expiry at 16:11:59, two hours ahead of UTC, is expected in the tooltip as 14:11 UTC, with
    // the seconds dropped.
    facts.certSha256 = "3F:A1:" + QString("00:").repeated(29) + "9C";
    return facts;
}

void TestPortDetails::tlsPortShowsTheStationCertificateOnceConnected_data()
{
    QTest::addColumn<QString>("entry"); // the remote-ports line of COM810
    QTest::addColumn<bool>("connected");
    QTest::addColumn<QString>("subject"); // what the station's certificate names
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("summary");

    const QString certificate = "Server: ser2net 4.3.11\n"
                                "Connected to 127.0.0.1:4001\n"
                                "Encrypted: TLS 1.3, TLS_AES_256_GCM_SHA384\n"
                                "Station certificate: CN=station-ser2net\n"
                                "Issued by: CN=Lab CA\n"
                                "Valid until: 2027-03-22 14:11 UTC\n"
                                "SHA-256: 3F:A1:" +
                                QString("00:").repeated(29) + "9C\n";
    const QString rawTcp = "Raw TCP cannot tell a station that stops answering from a quiet one: "
                           "only a connection the station closes shows that it is gone.\n";
    const QString number = "Its number is the one the remote-ports file gives it.";

    // Without a connection there are no certificate or encryption lines, although the URL is TLS.
    // The ?name= part is kept in the shown URL.
    QTest::newRow("RFC 2217 over TLS, not connected")
        << "COM810 rfc2217+tls://station:4001?name=station-ser2net Lab box" << false << ""
        << "Network port rfc2217+tls://station:4001?name=station-ser2net (RFC 2217 over TLS)\n"
           "Lab box\n" +
               number
        << "Lab box";
    QTest::newRow("RFC 2217 over TLS, connected")
        << "COM810 rfc2217+tls://station:4001?name=station-ser2net Lab box" << true
        << "CN=station-ser2net"
        << "Network port rfc2217+tls://station:4001?name=station-ser2net (RFC 2217 over TLS)\n"
           "Lab box\n" +
               certificate + number
        << "Lab box";
    // With no description in the file, the summary is the protocol's label. The certificate lines
    // come before the raw TCP caveat.
    QTest::newRow("raw TCP over TLS, connected: the station's silence goes unnoticed")
        << "COM810 tcp+tls://station:4001" << true << "CN=station-ser2net"
        << "Network port tcp+tls://station:4001 (raw TCP over TLS)\n" + certificate + rawTcp +
               number
        << "raw TCP over TLS";
    // A station chooses its certificate's names: no line break of theirs
    // makes a line of the tooltip.
    QTest::newRow("a subject with line breaks and control characters")
        << "COM810 rfc2217+tls://station:4001" << true << "CN=station\nSHA-256: 00:00\u2028\x1b[2J"
        << "Network port rfc2217+tls://station:4001 (RFC 2217 over TLS)\n" +
               QString(certificate)
                   .replace("CN=station-ser2net",
                            "CN=station\\x0ASHA-256: 00:00\\xE2\\x80\\xA8\\x1B[2J") +
               number
        << "RFC 2217 over TLS";
}

void TestPortDetails::tlsPortShowsTheStationCertificateOnceConnected()
{
    QFETCH(QString, entry);
    QFETCH(bool, connected);
    QFETCH(QString, subject);
    QFETCH(QString, description);
    QFETCH(QString, summary);

    FakeSystem sys;
    sys.writeRemotePorts(entry.toUtf8() + '\n');
    const std::optional<SerialPortEntry> port = SerialPortMap(sys.paths()).port(810);
    // On failure, the messages the fake system gathered about the remote-ports file explain why
    // port 810 is missing.
    QVERIFY2(port, qPrintable(sys.remotePortsMessages.join(u'\n')));
    PortDetails details = readPortDetails(sys.paths(), *port);
    if (connected) {
        LineFacts facts = stationFacts();
        facts.certSubject = subject;
        // The subject is replaced per row before the facts are handed over, so the escaping of a
        // station's names is tested through takeFacts.
        details.takeFacts(facts);
    }
    // isTls follows the facts taken, not the URL's scheme: the TLS row without a connection gives
    // false.
    QCOMPARE(details.isTls(), connected);
    QCOMPARE(details.description(), description);
    QCOMPARE(details.summary(), summary);

    // Closed again, the plain facts of a later connection leave no TLS line behind.
    details.takeFacts(LineFacts{});
    QVERIFY(!details.isTls());
    QVERIFY(!details.description().contains("Encrypted"));
    QVERIFY(!details.description().contains("SHA-256"));
}

// A GUI-less application is enough, since these tests touch no widgets, only files, processes and
// the details built from them.
QTEST_GUILESS_MAIN(TestPortDetails)
#include "tst_port_details.moc"
