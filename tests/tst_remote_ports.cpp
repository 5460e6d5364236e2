// SPDX-License-Identifier: MIT
// The remote-ports file as the serial-port map reads it: the ports its lines
// give and the lines it skips, what is said once per change of the file, the
// files it does not trust or cannot read, and its ports in the port list.

#include "discovery/port_list_provider.h"
#include "network/network_address.h"
#include "platform/serial_port_map.h"
#include "tests/fake_system.h"

#include <QtTest>

#include <sys/stat.h>

namespace {

// The remote ports among `ports`, as "COM800 net800 rfc2217://station:4001 [Lab]".
QStringList remoteEntries(const std::vector<SerialPortEntry> &ports)
{
    QStringList out;
    for (const SerialPortEntry &p : ports) {
        // Local ports are passed over, so only the ports the remote-ports file gave are formatted
        // and counted.
        if (!p.isNetwork())
            continue;
        // The description sits in brackets so that an empty one still shows, as "[]", and a
        // description with trailing spaces would show them. The address is given by url(), so a
        // scheme written in capitals in the file comes out in lower case here.
        out << QStringLiteral("%1 %2 %3 [%4]")
                   .arg(comName(p.number), p.name, p.address.url(), p.description);
        // A remote port is expected to have no device. If it has one, this extra line makes the
        // comparison with the expected list fail and name that device.
        if (!p.device.isEmpty())
            out << QStringLiteral("a remote port has the device %1").arg(p.device);
    }
    return out;
}

// The messages with the file's name, the full path or from ~, taken from their start.
QStringList withoutFileName(const FakeSystem &sys)
{
    const QString name = QStringLiteral("/config/qz4-vexlin/remote-ports ");
    QStringList out;
    for (const QString &message : sys.remotePortsMessages) {
        const qsizetype at = message.indexOf(name);
        // A message without the name is kept whole, so an unexpected message still shows up in
        // full when the lists are compared.
        out << (at < 0 ? message : message.mid(at + name.size()));
    }
    return out;
}

// Gives the names of all ports, local and remote, in the map's order, so a test can check that
// order.
QStringList names(const std::vector<SerialPortEntry> &ports)
{
    QStringList out;
    for (const SerialPortEntry &p : ports)
        out << p.name;
    return out;
}

// Each value is one way the untrusted-or-unreadable test prepares the file. The switch in that
// test makes the setup, and its data rows give the message expected for each.
enum class Setup {
    GroupWritable,
    OthersWritable,
    OtherOwner,
    Folder,
    Fifo,
    SymlinkLoop,
    DanglingLink,
    Unreadable,
    TooLarge,
    AtTheSizeLimit,
    LinkToGoodFile
};

// One valid line that gives COM800. With it, a setup that lists no port is known to fail because
// of the setup and not because of the file's content. Its 30 bytes also enter the size-limit
// arithmetic.
const QByteArray goodLine = "COM800 tcp://station:4001 Lab\n";

// The bytes of a literal, NULs included.
template <size_t N> QByteArray bytes(const char (&literal)[N])
{
    // N counts the literal's terminating NUL, which is dropped by taking N - 1 bytes. NULs inside
    // the literal are kept, whereas the plain const char * constructor would stop at the first
    // one.
    return QByteArray(literal, N - 1);
}

} // namespace

// Qt Test runs the private slots in the order they are declared, and each _data slot gives the
// rows for the slot of the same name without the suffix.
class TestRemotePorts : public QObject
{
    Q_OBJECT

private slots:
    void linesGivePortsOrAreSkippedWithReason_data();
    void linesGivePortsOrAreSkippedWithReason();
    void problemsAreSaidOncePerChangeOfTheFile();
    void untrustedOrUnreadableFileIsIgnoredAndLocalPortsStay_data();
    void untrustedOrUnreadableFileIsIgnoredAndLocalPortsStay();
    void remotePortsFollowTheMachinesOwnInMapAndPortList();
    void tlsPathsAreTakenFromTheFilesFolder_data();
    void tlsPathsAreTakenFromTheFilesFolder();
};

void TestRemotePorts::linesGivePortsOrAreSkippedWithReason_data()
{
    // The raw bytes written to the file, the remote entries expected in remoteEntries' format, and
    // the messages expected with the file's name cut off.
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QStringList>("messages"); // after the file's name

    // Every per-line message ends with this suffix, so each reason below has it appended.
    const QString skipped = QStringLiteral("; line skipped");
    const QString noName = QStringLiteral(" is no port name: a line reads COM<n> ADDRESS "
                                          "[description], with n from 800 to 899") +
                           skipped;
    const QString outside = QStringLiteral(" is outside COM800 to COM899") + skipped;
    const QString noAddress = QStringLiteral(" has no address: rfc2217://HOST:PORT or "
                                             "tcp://HOST:PORT follows the port's name") +
                              skipped;
    // The reasons of parseNetworkAddress.
    const QString noScheme = QStringLiteral(
        "an address starts with rfc2217://, tcp://, rfc2217+tls://, tcp+tls:// or mdns://");
    const QString noPort = QStringLiteral("the address names no port: HOST:PORT");
    const QString noBrackets = QStringLiteral("an IPv6 address is written in brackets: [::1]:PORT");
    // The quoted line follows this text, with its control bytes escaped as \xHH.
    const QString control = QStringLiteral("the line holds control characters: ");

    // Blank and comment-only lines give nothing. Leading tabs and a CRLF ending are dropped, and
    // lower-case "com" and an upper-case scheme are accepted. A description ends before a '#',
    // loses its trailing spaces and has its tab turned into a space. The last line counts without
    // a line end. The entries come out sorted by number (800, 801, 850, 899), not in the file's
    // order.
    QTest::newRow("ports, comments and blank lines")
        << QByteArray("# the lab's stations\n"
                      "\n"
                      "   \t \n"
                      "COM800 rfc2217://station:4001   Lab bench, rack 2   # the left one\n"
                      "\tCOM899\ttcp://127.0.0.1:7000\r\n"
                      "com850 RFC2217://[::1]:2217 Spare\twith a tab\n"
                      "COM801 tcp://[::1]:7000 Ünïcödé ✓ at the end, without a line end")
        << QStringList{"COM800 net800 rfc2217://station:4001 [Lab bench, rack 2]",
                       "COM801 net801 tcp://[::1]:7000 [Ünïcödé ✓ at the end, without a line end]",
                       "COM850 net850 rfc2217://[::1]:2217 [Spare with a tab]",
                       "COM899 net899 tcp://127.0.0.1:7000 []"}
        << QStringList{};
    QTest::newRow("after a byte order mark: numbers outside the range, names that are none")
        << QByteArray("\xef\xbb\xbf"
                      "COM799 tcp://a:1\n"
                      "COM900 tcp://a:1\n"
                      "COM99999999999 tcp://a:1\n"
                      "COM0800 tcp://a:1\n"
                      "PORT800 tcp://a:1\n"
                      "COM tcp://a:1\n"
                      "tcp://a:1 COM802\n"
                      "COM%1%2 tcp://a:1\n"
                      "COM802 tcp://kept:1\n")
        << QStringList{"COM802 net802 tcp://kept:1 []"}
        << QStringList{"line 1: COM799" + outside,           "line 2: COM900" + outside,
                       "line 3: 'COM99999999999'" + outside, "line 4: 'COM0800'" + noName,
                       "line 5: 'PORT800'" + noName,         "line 6: 'COM'" + noName,
                       "line 7: 'tcp://a:1'" + noName,       "line 8: 'COM%1%2'" + noName};
    // A name with nothing or only a comment after it has no address. For the other lines the
    // reason from parseNetworkAddress is appended: a device path has no scheme, a host has no
    // port, and an unbracketed IPv6 address is refused.
    QTest::newRow("no address or a bad one")
        << QByteArray("COM800\n"
                      "COM801    # only a comment\n"
                      "COM802 /dev/ttyUSB0 a device\n"
                      "COM803 tcp://station\n"
                      "COM804 rfc2217://::1:4001\n")
        << QStringList{}
        << QStringList{"line 1: COM800" + noAddress, "line 2: COM801" + noAddress,
                       "line 3: '/dev/ttyUSB0' is no address: " + noScheme + skipped,
                       "line 4: 'tcp://station' is no address: " + noPort + skipped,
                       "line 5: 'rfc2217://::1:4001' is no address: " + noBrackets + skipped};
    QTest::newRow("a number given twice: the later line is skipped")
        << QByteArray("COM805 bad\n"
                      "COM805 tcp://first:1 First\n"
                      "COM806 tcp://other:1\n"
                      "COM805 tcp://second:2 Second\n")
        << QStringList{"COM805 net805 tcp://first:1 [First]", "COM806 net806 tcp://other:1 []"}
        << QStringList{"line 1: 'bad' is no address: " + noScheme + skipped,
                       "line 4: COM805 is given on line 2 already" + skipped};
    // bytes() keeps the NULs, which a plain literal would cut at. Control bytes are shown as
    // upper-case \xHH, NUL as \x00, and the line end is not part of the quote. Bytes that are not
    // valid UTF-8 get their own reason. A multi-byte character counted as control is escaped byte
    // by byte. A valid line after all of these is still read.
    QTest::newRow("binary junk is quoted escaped")
        << bytes("\x7f"
                 "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0\x03\0>\0\x01\0\0\0\n"
                 "\xff\xfe"
                 "C\0O\0M\0\n"
                 "COM800 tcp://a:1 bell\x07\n"
                 "COM801 tcp://a:1 \x1b[31mred\n"
                 "COM802 tcp://a:1 \xe2\x80\xa8"
                 "apart\n"
                 "COM803 tcp://b:2 kept\n")
        << QStringList{"COM803 net803 tcp://b:2 [kept]"}
        << QStringList{
               "line 1: " + control + "'\\x7FELF\\x02\\x01\\x01" + QString("\\x00").repeated(9) +
                   "\\x03\\x00>\\x00\\x01\\x00\\x00\\x00'" + skipped,
               "line 2: the line is not UTF-8 text: '\\xFF\\xFEC\\x00O\\x00M\\x00'" + skipped,
               "line 3: " + control + "'COM800 tcp://a:1 bell\\x07'" + skipped,
               "line 4: " + control + "'COM801 tcp://a:1 \\x1B[31mred'" + skipped,
               "line 5: " + control + "'COM802 tcp://a:1 \\xE2\\x80\\xA8apart'" + skipped};
    QTest::newRow("long lines")
        << "COM800 tcp://a:1 " + QByteArray(1100, 'x') + "\n# " + QByteArray(3000, 'y') +
               "\nCOM801 tcp://b:2 " + QByteArray(1007, 'z') + "\nCOM802 tcp://c:3 \x01" +
               QByteArray(100, 'w') + "\n"
        << QStringList{"COM801 net801 tcp://b:2 [" + QString(1007, u'z') + "]"}
        << QStringList{"line 1: the line is longer than 1024 bytes" + skipped,
                       "line 4: " + control + "'COM802 tcp://c:3 \\x01" + QString(42, u'w') +
                           "...'" + skipped};
}

void TestRemotePorts::linesGivePortsOrAreSkippedWithReason()
{
    QFETCH(QByteArray, content);
    QFETCH(QStringList, entries);
    QFETCH(QStringList, messages);

    // A fresh FakeSystem per row, so neither files nor remembered messages carry over from another
    // row.
    FakeSystem sys;
    sys.writeRemotePorts(content);
    // The map reads the file as it is built from the paths.
    const std::vector<SerialPortEntry> ports = SerialPortMap(sys.paths()).ports();
    QCOMPARE(remoteEntries(ports), entries);
    // The messages are compared with the file's name cut off, in the order they were given.
    QCOMPARE(withoutFileName(sys), messages);
    // For each remote port, a second map asked for it by number gives the same address, so port()
    // and ports() read the file alike.
    for (const SerialPortEntry &p : ports)
        QCOMPARE(SerialPortMap(sys.paths()).port(p.number)->address.url(), p.address.url());
}

void TestRemotePorts::problemsAreSaidOncePerChangeOfTheFile()
{
    FakeSystem sys;
    // The path as local 8-bit bytes, for the POSIX calls below.
    const QByteArray file = QFile::encodeName(sys.remotePortsFile());
    const QString skipped =
        QStringLiteral("line 1: COM950 is outside COM800 to COM899; line skipped");
    // Each scan builds new maps, so a message not repeated across scans shows that what was
    // already said is remembered beyond a single map object.
    const auto scan = [&] {
        // Each scan makes its maps anew, from copies of the same paths.
        SerialPortMap(sys.paths()).ports();
        SerialPortMap(sys.paths()).port(800);
    };
    const auto said = [&] { return withoutFileName(sys); };

    // Two scans of an unchanged file give one message. Both ports() and port() read it in each
    // scan, yet the skip is said only once.
    sys.writeRemotePorts("COM950 tcp://a:1\n");
    scan();
    scan();
    QCOMPARE(said(), QStringList{skipped});

    // New content that still has the same bad line is a change, so the same message is said again,
    // once.
    sys.writeRemotePorts("COM950 tcp://a:1\nCOM800 tcp://b:2\n");
    scan();
    scan();
    QCOMPARE(said(), QStringList(2, skipped));

    // Touched: the same bytes, another time.
    const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    // Setting both times to a fixed past second changes the file's time without changing its
    // bytes. With a flags argument of 0 the call follows links; it returns 0 on success.
    QCOMPARE(::utimensat(AT_FDCWD, file.constData(), times, 0), 0);
    scan();
    // A touch alone counts as a change, so the message is repeated a third time.
    QCOMPARE(said(), QStringList(3, skipped));

    // Opened to the group: the file is ignored, once; closed again, it counts again.
    QCOMPARE(::chmod(file.constData(), 0620), 0);
    scan();
    scan();
    QCOMPARE(said().size(), 4);
    // The message names the file's mode in octal.
    QVERIFY2(said().last().startsWith("is ignored: group or others may write it (mode 0620)"),
             qPrintable(said().last()));
    // Closed to the group again, the file is read again, and the skip message comes back as the
    // fifth message.
    QCOMPARE(::chmod(file.constData(), 0600), 0);
    scan();
    QCOMPARE(said().size(), 5);
    QCOMPARE(said().last(), skipped);

    // Gone, then back as it was.
    QCOMPARE(::unlink(file.constData()), 0);
    scan();
    QCOMPARE(said().size(), 5);
    // The same content written again counts as a change, so the skip message is said a sixth time.
    sys.writeRemotePorts("COM950 tcp://a:1\n");
    scan();
    QCOMPARE(said().size(), 6);
}

void TestRemotePorts::untrustedOrUnreadableFileIsIgnoredAndLocalPortsStay_data()
{
    QTest::addColumn<Setup>("setup");
    // An empty message means no message is expected at all. remotePorts counts the remote ports
    // expected in the list.
    QTest::addColumn<QString>("message"); // how it starts, after the file's name; empty for none
    QTest::addColumn<int>("remotePorts");

    // Only the start of the message is checked; the full text goes on past the mode.
    QTest::newRow("writable by group") << Setup::GroupWritable
                                       << "is ignored: group or others may write it (mode 0664); "
                                          "it decides where your box's traffic goes"
                                       << 0;
    QTest::newRow("writable by others")
        << Setup::OthersWritable << "is ignored: group or others may write it (mode 0646)" << 0;
    // Only a root run can make this row; otherwise it is skipped in the test.
    QTest::newRow("another user's")
        << Setup::OtherOwner << "is ignored: it belongs to user 65534, not to you" << 0;
    QTest::newRow("a folder") << Setup::Folder << "is ignored: it is not a regular file" << 0;
    QTest::newRow("a FIFO") << Setup::Fifo << "is ignored: it is not a regular file" << 0;
    QTest::newRow("a loop of links")
        << Setup::SymlinkLoop
        << "cannot be read: its symbolic links go round in a loop; no remote ports are listed" << 0;
    QTest::newRow("a link to nothing")
        << Setup::DanglingLink
        << "cannot be read: it is a symbolic link to nothing; no remote ports are listed" << 0;
    QTest::newRow("unreadable") << Setup::Unreadable
                                << "cannot be read: permission denied; no remote ports are listed"
                                << 0;
    QTest::newRow("larger than 64 KiB")
        << Setup::TooLarge << "is ignored: it is larger than 64 KiB" << 0;
    // A file of exactly 64 KiB is read, lists its one port and brings no message; the setup builds
    // it byte for byte.
    QTest::newRow("64 KiB exactly") << Setup::AtTheSizeLimit << "" << 1;
    // A link is followed, and its target is what the ownership and mode checks see.
    QTest::newRow("a link to a good file") << Setup::LinkToGoodFile << "" << 1;
}

void TestRemotePorts::untrustedOrUnreadableFileIsIgnoredAndLocalPortsStay()
{
    QFETCH(Setup, setup);
    QFETCH(QString, message);
    QFETCH(int, remotePorts);

    FakeSystem sys;
    // A local port, so each row can check that local ports are still listed whatever happens to
    // the remote-ports file.
    sys.addClassEntry(QStringLiteral("ttyUSB0"));
    const QString file = sys.remotePortsFile();
    const QByteArray path = QFile::encodeName(file);
    // Root passes permission bits and alone can hand a file to another user, so two rows depend on
    // this.
    const bool root = ::geteuid() == 0;
    switch (setup) {
    case Setup::GroupWritable:
        // The second argument is the mode the file is created with.
        sys.writeRemotePorts(goodLine, 0664);
        break;
    case Setup::OthersWritable:
        sys.writeRemotePorts(goodLine, 0646);
        break;
    case Setup::OtherOwner:
        // Without root, chown to another user fails, so the row is skipped rather than failed.
        if (!root)
            QSKIP("only root can give the file to another user");
        sys.writeRemotePorts(goodLine);
        // The file gets a different user and group. Its mode is left as written, so only the owner
        // differs from a good file.
        QCOMPARE(::chown(path.constData(), 65534, 65534), 0);
        break;
    case Setup::Folder:
        // A directory now stands at the file's path.
        QVERIFY(QDir().mkpath(file));
        break;
    case Setup::Fifo:
        // Opened for reading, a FIFO would wait for a writer that never comes.
        QCOMPARE(::mkfifo(path.constData(), 0600), 0);
        break;
    case Setup::SymlinkLoop:
        // QFile::link makes its second argument a link to its first. This line makes the file a
        // link to file.b, which does not exist yet, and the next line makes file.b a link back to
        // the file.
        QVERIFY(QFile::link(file + ".b", file));
        QVERIFY(QFile::link(file, file + ".b"));
        break;
    case Setup::DanglingLink:
        // The link's target is never created.
        QVERIFY(QFile::link(sys.path("nowhere"), file));
        break;
    case Setup::Unreadable:
        // Root could still read a mode 000 file, so the row would not show a read failure.
        if (root)
            QSKIP("root reads a file of mode 000");
        sys.writeRemotePorts(goodLine, 0000);
        break;
    case Setup::TooLarge:
        // 30 + 65536 bytes: the good line is there, but the size alone exceeds the limit.
        sys.writeRemotePorts(goodLine + QByteArray(64 * 1024, '#'));
        break;
    case Setup::AtTheSizeLimit:
        // goodLine is 30 bytes, so 30 + 1 ('#') + (65536 - 30 - 2 = 65504 spaces) + 1 ('\n') is
        // 65536 bytes. The padding is a comment, so it gives no port and no message.
        sys.writeRemotePorts(goodLine + '#' + QByteArray(64 * 1024 - goodLine.size() - 2, ' ') +
                             '\n');
        QCOMPARE(QFileInfo(file).size(), 64 * 1024);
        break;
    case Setup::LinkToGoodFile:
        // The target is made 0600 so it would pass the group and others write check on its own
        // account.
        FakeSystem::writeFile(sys.path("elsewhere"), goodLine);
        QCOMPARE(::chmod(QFile::encodeName(sys.path("elsewhere")).constData(), 0600), 0);
        QVERIFY(QFile::link(sys.path("elsewhere"), file));
        break;
    }

    // Two scans, so a message said on each scan would show as two messages below.
    for (int scan = 0; scan < 2; ++scan) {
        const std::vector<SerialPortEntry> ports = SerialPortMap(sys.paths()).ports();
        // The local port comes first and stays there, whether the file is ignored, unreadable or
        // read.
        QCOMPARE(ports.front().name, QString("ttyUSB0"));
        QCOMPARE(qsizetype(remoteEntries(ports).size()), qsizetype(remotePorts));
    }
    const QStringList said = withoutFileName(sys);
    // The message is checked once after both scans: none at all, or exactly one that starts with
    // the expected text.
    if (message.isEmpty()) {
        QCOMPARE(said, QStringList());
    } else {
        QCOMPARE(said.size(), 1);
        QVERIFY2(said[0].startsWith(message), qPrintable(said[0]));
    }
}

void TestRemotePorts::remotePortsFollowTheMachinesOwnInMapAndPortList()
{
    FakeSystem sys;
    sys.addClassEntry(QStringLiteral("ttyUSB0"));
    // A second local port, so the order of local ports among themselves is checked too.
    sys.addClassEntry(QStringLiteral("ttyS4"), "1");
    // The file gives COM801 before COM800, so the sorted order below is not simply the file's
    // order.
    sys.writeRemotePorts("COM801 tcp://b:2\nCOM800 rfc2217://station:4001 Lab\n");

    SerialPortMap map(sys.paths());
    // Local ports come first, then remote ones by number, named net plus their number.
    QCOMPARE(names(map.ports()), (QStringList{"ttyS4", "ttyUSB0", "net800", "net801"}));
    const std::optional<SerialPortEntry> remote = map.port(800);
    QVERIFY(remote);
    QVERIFY(remote->isNetwork());
    // A remote port has no device; location() gives its address as url() writes it.
    QCOMPARE(remote->device, QString());
    QCOMPARE(remote->location(), QString("rfc2217://station:4001"));
    QCOMPARE(remote->description, QString("Lab"));

    // The provider of the window's list reads them as it reads every port.
    const auto texts = [](const std::vector<PortListEntry> &entries) {
        QStringList out;
        for (const PortListEntry &e : entries)
            out << e.text;
        return out;
    };
    PortListProvider provider(sys.paths());
    // "Disable" comes first, then the local ports' entries, then the remote ones by their COM
    // names.
    QCOMPARE(texts(provider.takeEntries()),
             (QStringList{"Disable", "COM5", "COM100", "COM800", "COM801"}));
    // Index 3 is COM800: "Disable" holds index 0 and the two local ports hold 1 and 2.
    QCOMPARE(provider.entries()[3].kind, SerialPortEntry::Kind::Network);
    QCOMPARE(provider.entries()[3].location, QString("rfc2217://station:4001"));
    // Dropping COM801 from the file and scanning again removes its entry from the provider's list.
    sys.writeRemotePorts("COM800 rfc2217://station:4001 Lab\n");
    provider.scan();
    QCOMPARE(texts(provider.takeEntries()), (QStringList{"Disable", "COM5", "COM100", "COM800"}));
    // Valid files, read by the map and by the provider, give no message at all.
    QCOMPARE(sys.remotePortsMessages, QStringList());
}

void TestRemotePorts::tlsPathsAreTakenFromTheFilesFolder_data()
{
    QTest::addColumn<QString>("written");
    QTest::addColumn<QString>("path"); // the CA file's, '~' for the home folder
    // A relative path is resolved against the folder that is passed to parseNetworkAddress, not
    // against the working directory.
    QTest::newRow("relative") << QStringLiteral("ca.pem") << QStringLiteral("/config/qz4/ca.pem");
    // A leading ':' names no resource of Qt's here: the name is the folder's file.
    QTest::newRow("leading colon")
        << QStringLiteral(":ca.pem") << QStringLiteral("/config/qz4/:ca.pem");
    // "x/.." and the extra slash are cleaned away, which leaves a folder named ":" inside the
    // file's folder.
    QTest::newRow("colon folder") << QStringLiteral("://x/../ca.pem")
                                  << QStringLiteral("/config/qz4/:/ca.pem");
    // ".." may climb above the file's folder, and "." is dropped.
    QTest::newRow("up") << QStringLiteral("../tls/./ca.pem")
                        << QStringLiteral("/config/tls/ca.pem");
    QTest::newRow("absolute") << QStringLiteral("/etc//qz4/ca.pem")
                              << QStringLiteral("/etc/qz4/ca.pem");
    // The leading "~" stands for the home folder, and "tls/.." is cleaned away.
    QTest::newRow("home") << QStringLiteral("~/tls/../ca.pem") << QStringLiteral("~/ca.pem");
}

void TestRemotePorts::tlsPathsAreTakenFromTheFilesFolder()
{
    QFETCH(QString, written);
    QFETCH(QString, path);
    // The expected path gets the real home folder in place of '~'.
    path.replace(u'~', QDir::homePath());
    QString why;
    // The third argument is the folder that relative CA paths are taken from; on failure, why
    // holds the reason.
    const std::optional<NetworkAddress> a = parseNetworkAddress(
        QStringLiteral("tcp+tls://h:1?ca=") + written, &why, QStringLiteral("/config/qz4"));
    QVERIFY2(a, qPrintable(why));
    // The expected path is cleaned the same way, so the result is compared with a cleaned path.
    QCOMPARE(a->tlsOptions.caFile, QDir::cleanPath(path));
    // Its url() names the same file from any folder.
    const std::optional<NetworkAddress> back =
        parseNetworkAddress(a->url(), &why, QStringLiteral("/elsewhere"));
    QVERIFY2(back, qPrintable(why));
    // All TLS options, not only the CA file, survive the round trip.
    QCOMPARE(back->tlsOptions, a->tlsOptions);
}

// Builds the application object Qt Test needs, then runs every slot in declaration order.
QTEST_MAIN(TestRemotePorts)
#include "tst_remote_ports.moc"
