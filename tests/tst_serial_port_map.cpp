// SPDX-License-Identifier: MIT
#include "tests/fake_system.h"
#include "tests/runtime_folder.h"

#include "platform/private_folder.h"
#include "platform/serial_port_map.h"
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Turns each entry into "name=COMn", keeping the map's order, so a whole list compares as one
// QStringList; an entry ttyS2 numbered 3 gives "ttyS2=COM3".
QStringList described(const std::vector<SerialPortEntry> &ports)
{
    QStringList out;
    for (const SerialPortEntry &p : ports)
        out << p.name + "=COM" + QString::number(p.number);
    return out;
}

// Sets an environment variable, or unsets it for an empty value, for one scope.
class EnvironmentVariable
{
public:
    // The old value and whether the variable was set at all are read before it is changed, so the
    // destructor can restore either state; an empty value, such as {}, unsets the variable rather
    // than setting it empty.
    EnvironmentVariable(const char *name, const QByteArray &value)
        : name_(name), saved_(qgetenv(name)), wasSet_(qEnvironmentVariableIsSet(name))
    {
        value.isEmpty() ? qunsetenv(name) : qputenv(name, value);
    }
    // A variable that was set, even to an empty value, gets its saved value back; one that was not
    // set is removed again.
    ~EnvironmentVariable() { wasSet_ ? qputenv(name_, saved_) : qunsetenv(name_); }

private:
    // Only the pointer is kept, so the name passed in must outlive the object; the callers here
    // pass string literals.
    const char *name_;
    QByteArray saved_;
    // Needed beside saved_ because qgetenv gives the same empty array for an unset variable and
    // for one set to empty.
    bool wasSet_;
};

// Catches what is said through Qt's message handler, for one scope.
class MessageCatcher
{
public:
    // The handler is a plain function with no context argument, so the static pointer is how it
    // finds this instance; this only works with one catcher alive at a time.
    MessageCatcher()
    {
        catcher_ = this;
        previous_ = qInstallMessageHandler(&MessageCatcher::handle);
    }
    ~MessageCatcher()
    {
        // Puts back whichever handler was installed before, such as the test framework's, so
        // messages after the scope reach it again.
        qInstallMessageHandler(previous_);
        catcher_ = nullptr;
    }
    MessageCatcher(const MessageCatcher &) = delete;
    MessageCatcher &operator=(const MessageCatcher &) = delete;

    // Each message's text in the order it came, whatever its type; the context is dropped.
    QStringList lines;

private:
    // Messages are not passed on to the previous handler, so nothing caught is printed while the
    // catcher lives.
    static void handle(QtMsgType, const QMessageLogContext &, const QString &message)
    {
        catcher_->lines << message;
    }
    static inline MessageCatcher *catcher_ = nullptr;
    QtMessageHandler previous_ = nullptr;
};

} // namespace

// Each test builds a fake machine root with FakeSystem and reads it through a SerialPortMap made
// from that root's paths.
class TestSerialPortMap : public QObject
{
    Q_OBJECT
private slots:
    void portNumberFollowsFromName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("number");
        // A name outside the families, alone among such names, takes 1000.
        const std::pair<const char *, int> cases[] = {
            {"ttyS0", 1},         {"ttyS98", 99},     {"ttyS99", 1000},    {"ttyS00", 1000},
            {"ttyS01", 1000},     {"ttyUSB0", 100},   {"ttyUSB99", 199},   {"ttyUSB100", 1000},
            {"ttyUSB007", 1000},  {"ttyACM0", 200},   {"ttyACM99", 299},   {"ttyAMA3", 303},
            {"rfcomm0", 400},     {"rfcomm99", 499},  {"ttymxc0", 500},    {"ttymxc19", 519},
            {"ttymxc20", 1000},   {"ttyO2", 522},     {"ttyPS1", 541},     {"ttyTHS0", 560},
            {"ttyLP3", 583},      {"ttySAC2", 602},   {"ttyMSM0", 620},    {"ttyAML1", 641},
            {"ttySC4", 664},      {"ttyXRUSB0", 700}, {"ttyXRUSB19", 719}, {"ttyHS1", 741},
            {"ttyGS19", 779},     {"ttyGS20", 1000},  {"ttyV0", 900},      {"ttyV99", 999},
            {"ttyV00", 1000},     {"ttyV100", 1000},  {"ttyMFD0", 1000},   {"ttyUSB", 1000},
            {"ttyS\u0663", 1000}, // an Arabic-Indic three
        };
        // fromUtf8 is needed because the last name holds a non-ASCII digit; each row is named
        // after its device name.
        for (const auto &[name, number] : cases)
            QTest::newRow(name) << QString::fromUtf8(name) << number;
    }

    void portNumberFollowsFromName()
    {
        QFETCH(QString, name);
        QFETCH(int, number);
        // Each name is given as the only name present, so an outside name is the first outsider
        // and takes 1000; ttyS98 is the last ttyS member at COM99, while ttyS99 and the
        // leading-zero ttyS00 fall outside.
        QCOMPARE(SerialPortMap::portNumberFor(name, {name}), number);
    }

    // Names are sorted in natural order, ttyS2 before ttyS10, and the outsiders take 1000 upward
    // in that order: ttyMFD0 1000, ttyS00 1001, ttyS100 1002.
    void familiesTakeTheirNumbersInNaturalOrder()
    {
        FakeSystem sys;
        for (const char *name : {"ttyS10", "ttyS2", "ttyUSB0", "ttyACM3", "ttyAMA0", "rfcomm1",
                                 "ttyXRUSB0", "ttyMFD0", "ttyS100", "ttyS00"})
            sys.addClassEntry(name);
        sys.addClassEntry("ttyS0", "4");
        // A plain entry instead of a symbolic link still counts as a port.
        sys.addClassEntry("ttyUSB1", nullptr, /*asLink=*/false);
        sys.addVirtualPort("ttyV7");
        const QStringList expected = {"rfcomm1=COM401",  "ttyACM3=COM203", "ttyAMA0=COM300",
                                      "ttyMFD0=COM1000", "ttyS0=COM1",     "ttyS00=COM1001",
                                      "ttyS2=COM3",      "ttyS10=COM11",   "ttyS100=COM1002",
                                      "ttyUSB0=COM100",  "ttyUSB1=COM101", "ttyV7=COM907",
                                      "ttyXRUSB0=COM700"};
        SerialPortMap map(sys.paths());
        QCOMPARE(described(map.ports()), expected);
        // Lookup is by COM number; a class entry's device lies under the fake dev folder, ttyS2 at
        // COM3 being base 1 plus its index 2.
        QCOMPARE(map.port(3)->device, sys.path("dev/ttyS2"));
        // A virtual port's device is its link in the private ports folder, not the pseudo-terminal
        // behind it.
        QCOMPARE(map.port(907)->device, sys.path("run/qz4-vexlin/ports/ttyV7"));
        // No entry is numbered 4, so the lookup gives an empty optional.
        QVERIFY(!map.port(4).has_value());
    }

    // Left out here are a serial entry with UART type 0, the console's ttyS0 though its entry is
    // sound, a virtual console and a dangling link.
    void phantomsConsolesAndBrokenEntriesAreLeftOut()
    {
        FakeSystem sys;
        sys.addClassEntry("ttyS0", "4");
        sys.addClassEntry("ttyS1", "0"); // no UART behind it
        sys.addClassEntry("ttyS2", "4");
        sys.addClassEntry("ttyUSB0");
        sys.addVirtualConsole("tty1");
        sys.setConsole("tty0 ttyS0\n");
        QFile::link(sys.path("nowhere"), sys.path("sys/class/tty/ttyUSB5")); // dangling
        SerialPortMap map(sys.paths());
        // The ports that stay keep their own numbers: ttyS2 is still COM3 with ttyS0 and ttyS1
        // gone.
        QCOMPARE(described(map.ports()), (QStringList{"ttyS2=COM3", "ttyUSB0=COM100"}));
    }

    void virtualFolderCountsOnlyWhenPrivateAndLinkedToDevices()
    {
        FakeSystem sys;
        sys.addVirtualPort("ttyV0");
        sys.addVirtualPort("ttyV99");
        sys.addVirtualPort("ttyV100"); // outside the family's range
        sys.addVirtualPort("ttyV00");  // no family member, and no second ttyV0
        const QString ports = sys.path("run/qz4-vexlin/ports/");
        FakeSystem::writeFile(sys.path("plain-file"), "x");
        QFile::link(sys.path("plain-file"), ports + "ttyV1");      // not a device
        QFile::link(sys.path("gone"), ports + "ttyV2");            // dangling
        FakeSystem::writeFile(ports + "ttyV3", "x");               // not a link
        QFile::link(sys.pty("ttyV0").slavePath, ports + "socat0"); // not a ttyV name
        SerialPortMap map(sys.paths());
        QCOMPARE(described(map.ports()), (QStringList{"ttyV0=COM900", "ttyV99=COM999"}));

        // Each folder of the chain is opened to group in turn and put back to 0700 before the
        // next, so each check blames one folder only.
        for (const char *folder : {"run", "run/qz4-vexlin", "run/qz4-vexlin/ports"}) {
            const QByteArray path = QFile::encodeName(sys.path(folder));
            ::chmod(path.constData(), 0750);
            // The same map is read again, since every call reads the system afresh.
            QVERIFY2(map.ports().empty(), folder);
            ::chmod(path.constData(), 0700);
        }
        // A link in the place of a folder counts for nothing, though it leads to a private one.
        QVERIFY(QDir().rename(sys.path("run/qz4-vexlin"), sys.path("elsewhere")));
        // The real folder still exists and is private, only reached through a link now.
        QVERIFY(QFile::link(sys.path("elsewhere"), sys.path("run/qz4-vexlin")));
        QVERIFY(map.ports().empty());
        SystemPaths unset = sys.paths();
        // An empty virtual-port folder path turns the virtual scan off altogether.
        unset.virtualPortDir.clear();
        QVERIFY(SerialPortMap(unset).ports().empty());
    }

    void virtualFolderAtFaultIsSaidOnce_data()
    {
        QTest::addColumn<QString>("folder");  // in the fake machine's root
        QTest::addColumn<QString>("fault");   // a mode in octal, or "link"
        QTest::addColumn<QString>("message"); // @ the folder, % the virtual-port folder
        // The % is replaced by the virtual-port folder in the test, and @ by the faulty folder.
        const QString ignored = QStringLiteral("so the virtual ports in % are ignored");
        // What `mkdir -p -m 700` leaves under the usual umask 022.
        QTest::newRow("the program's folder made by mkdir -p -m 700")
            << "run/qz4-vexlin"
            << "755"
            << "@ is open to group or others, " + ignored + "; run chmod 700 @";
        // When the faulty folder is the virtual-port folder itself, the message says "in it"
        // rather than naming it twice.
        QTest::newRow("the virtual-port folder open to group")
            << "run/qz4-vexlin/ports"
            << "750"
            << "@ is open to group or others, so the virtual ports in it are ignored; run chmod "
               "700 @";
        QTest::newRow("the runtime folder open to others")
            << "run"
            << "701"
            << "@ is open to group or others, " + ignored + "; run chmod 700 @";
        QTest::newRow("a link in the program folder's place")
            << "run/qz4-vexlin"
            << "link"
            << "@ is a symbolic link or a file, not a folder, " + ignored +
                   "; remove it and make it again with install -d -m 700 @";
        // For the runtime folder the advice is to point XDG_RUNTIME_DIR at the real folder instead
        // of making it again.
        QTest::newRow("a link in the runtime folder's place")
            << "run"
            << "link"
            << "@ is a symbolic link or a file, not a folder, " + ignored +
                   "; set XDG_RUNTIME_DIR to the folder itself";
    }
    // A folder that keeps the virtual ports from the list is said once for
    // all the scans and copies of the paths, again when it changes, and
    // again when it goes wrong once more after it was put right.
    void virtualFolderAtFaultIsSaidOnce()
    {
        QFETCH(QString, folder);
        QFETCH(QString, fault);
        QFETCH(QString, message);
        FakeSystem sys;
        sys.addVirtualPort("ttyV0");
        QStringList said;
        SystemPaths paths = sys.paths();
        // The notes sit behind a shared pointer, so the copy made next shares them and a fault met
        // through either copy is said only once.
        paths.virtualFolderNotes =
            std::make_shared<VirtualFolderNotes>([&](const QString &m) { said << m; });
        const SystemPaths copy = paths;
        const QString path = sys.path(folder);
        const QByteArray name = QFile::encodeName(path);
        message.replace(u'@', path).replace(u'%', paths.virtualPortDir);
        // Two maps, one per copy of the paths; a clean scan therefore gives two ttyV0 entries.
        const auto scan = [&] {
            return described(SerialPortMap(paths).ports()) + described(SerialPortMap(copy).ports());
        };

        QCOMPARE(scan(), (QStringList{"ttyV0=COM900", "ttyV0=COM900"}));
        QCOMPARE(said, QStringList());
        if (fault == "link") {
            QVERIFY(QDir().rename(path, path + ".real"));
            QVERIFY(QFile::link(path + ".real", path));
        } else {
            // The fault text is read as octal, so "755" becomes mode 0755.
            QCOMPARE(::chmod(name.constData(), mode_t(fault.toInt(nullptr, 8))), 0);
        }
        QCOMPARE(scan(), QStringList());
        QCOMPARE(scan(), QStringList());
        // Two scans of two maps each still said the fault just once.
        QCOMPARE(said, QStringList{message});
        if (fault != "link") {
            // Another wrong mode is another fault; put right, then wrong again, said again.
            QCOMPARE(::chmod(name.constData(), 0777), 0);
            QCOMPARE(scan(), QStringList());
            // 0777 is a different fault from the row's, so a second message comes; its text is not
            // checked.
            QCOMPARE(said.size(), 2);
            QCOMPARE(::chmod(name.constData(), 0700), 0);
            QCOMPARE(scan(), (QStringList{"ttyV0=COM900", "ttyV0=COM900"}));
            QCOMPARE(::chmod(name.constData(), mode_t(fault.toInt(nullptr, 8))), 0);
            QCOMPARE(scan(), QStringList());
            // After the folder was right again, the same fault once more is said once more, making
            // three messages.
            QCOMPARE(said, (QStringList{message, said[1], message}));
        }
    }

    // A virtual-port folder that is not there is no fault: nothing to ignore, nothing said.
    void missingVirtualFolderSaysNothing()
    {
        FakeSystem sys;
        QStringList said;
        SystemPaths paths = sys.paths();
        paths.virtualFolderNotes =
            std::make_shared<VirtualFolderNotes>([&](const QString &m) { said << m; });
        // With the program folder gone and the runtime folder open to others, nothing is listed
        // and nothing is said.
        QVERIFY(QDir(sys.path("run/qz4-vexlin")).removeRecursively());
        QCOMPARE(::chmod(QFile::encodeName(sys.path("run")).constData(), 0755), 0);
        QVERIFY(SerialPortMap(paths).ports().empty());
        QVERIFY(QDir().mkdir(sys.path("run/qz4-vexlin"), QFile::ReadOwner | QFile::WriteOwner |
                                                             QFile::ExeOwner | QFile::ReadGroup |
                                                             QFile::ExeGroup));
        // A program folder open to group says nothing either while the ports folder under it does
        // not exist.
        QVERIFY(SerialPortMap(paths).ports().empty());
        QCOMPARE(said, QStringList());
    }

    void systemPathsFallBackToQtsRuntimeFolder_data()
    {
        QTest::addColumn<int>("existingMode"); // of a runtime folder there before; 0 for none
        QTest::addColumn<bool>("withPort");    // a virtual port linked there
        QTest::addColumn<bool>("listed");
        QTest::newRow("no runtime folder") << 0 << false << false;
        QTest::newRow("private, no port") << 0700 << false << false;
        QTest::newRow("private, with a port") << 0700 << true << true;
        QTest::newRow("open to group, with a port") << 0750 << true << false;
    }
    // The fallback folder is said once a run, and only when a port is listed from it.
    void systemPathsFallBackToQtsRuntimeFolder()
    {
        QFETCH(int, existingMode);
        QFETCH(bool, withPort);
        QFETCH(bool, listed);
        QTemporaryDir tmp;
        // With XDG_RUNTIME_DIR unset and TMPDIR pointing at the temporary folder,
        // SystemPaths::system() takes its fallback runtime folder, the one the helper names; mode
        // 0 makes no folder beforehand.
        const EnvironmentVariable noRuntimeDir("XDG_RUNTIME_DIR", {});
        const EnvironmentVariable tmpDir("TMPDIR", QFile::encodeName(tmp.path()));
        const QString runtime = fallbackRuntimeFolder(tmp.path(), existingMode);
        QVERIFY(!runtime.isEmpty());

        const MessageCatcher messages;
        const SystemPaths paths = SystemPaths::system();
        QCOMPARE(paths.virtualPortDir, runtime + "/qz4-vexlin/ports");
        // Nothing is made and nothing is said before a port is listed.
        QCOMPARE(QFileInfo::exists(runtime), existingMode != 0);
        QCOMPARE(messages.lines, QStringList());

        FakeSystem sys;
        if (withPort) {
            // Both the program folder and the ports folder are made private, so only the runtime
            // folder's own mode decides.
            for (const QString &folder : {runtime + "/qz4-vexlin", paths.virtualPortDir})
                QCOMPARE(makePrivateFolder(QFile::encodeName(folder).constData()),
                         PrivateFolderFault::None);
            QVERIFY(QFile::link(sys.addVirtualPort("ttyV3").slavePath,
                                paths.virtualPortDir + "/ttyV3"));
        }
        // A port is listed only when the runtime folder is private; the 0750 row keeps its port
        // out.
        const QStringList expected = listed ? QStringList{"ttyV3=COM903"} : QStringList();
        // Two maps of copies of the paths, each read twice, as the window's scans do.
        const SystemPaths copy = paths;
        QCOMPARE(described(SerialPortMap(paths).ports()), expected);
        QCOMPARE(described(SerialPortMap(paths).ports()), expected);
        QCOMPARE(described(SerialPortMap(copy).ports()), expected);
        QStringList said;
        // A listed port brings the note that the fallback is in use; a port kept out by an open
        // folder brings the fault; with no port nothing is said.
        if (listed)
            said << "qz4-setup: XDG_RUNTIME_DIR is not set; virtual ports are looked for in " +
                        paths.virtualPortDir;
        else if (withPort)
            said << "qz4-setup: " + runtime +
                        " is open to group or others, so the virtual ports in " +
                        paths.virtualPortDir + " are ignored; run chmod 700 " + runtime;
        // Three scans through two copies still said each message once.
        QCOMPARE(messages.lines, said);
    }

    // Numbers from 1000 up are for the ports outside the families, 800 to 899
    // for the remote ports, and a family member's number has at most two digits.
    void familiesHoldApartBelowCom1000()
    {
        // The lowest number the next family may start at; starting at 1 leaves COM0 unused.
        int next = 1;
        for (const PortFamily &f : SerialPortMap::families()) {
            // Families come in rising order without overlap, and at most 100 members keeps each
            // index to two digits.
            QVERIFY2(f.base >= next && f.count > 0 && f.count <= 100, f.prefix);
            // Each family lies wholly below firstRemotePort or wholly above lastRemotePort, so
            // remote numbers never collide with local ones.
            QVERIFY2(f.base > lastRemotePort || f.base + f.count <= firstRemotePort, f.prefix);
            next = f.base + f.count;
        }
        // Every family ends at or below COM999, leaving 1000 upward to the outsiders.
        QVERIFY(next <= 1000);
    }

    // The remote-ports file lies in the user's configuration folder, and its
    // problems are said on stderr, naming it from ~.
    void systemPathsFindTheRemotePortsFileInTheConfigFolder()
    {
        QTemporaryDir home;
        const EnvironmentVariable homeVariable("HOME", QFile::encodeName(home.path()));
        const EnvironmentVariable runtime("XDG_RUNTIME_DIR", QFile::encodeName(home.path()));
        {
            const EnvironmentVariable config("XDG_CONFIG_HOME", "/elsewhere/config");
            // A set XDG_CONFIG_HOME is used as it stands, even when the folder does not exist.
            QCOMPARE(SystemPaths::system().remotePortsFile,
                     QString("/elsewhere/config/qz4-vexlin/remote-ports"));
        }
        const EnvironmentVariable config("XDG_CONFIG_HOME", {});
        SystemPaths paths = SystemPaths::system();
        const QString file = home.path() + "/.config/qz4-vexlin/remote-ports";
        // With XDG_CONFIG_HOME unset, the file is looked for under ~/.config.
        QCOMPARE(paths.remotePortsFile, file);
        // None of the machine's own ports.
        paths.sysRoot = home.path() + "/sys";
        paths.virtualPortDir.clear();

        QVERIFY(QDir().mkpath(home.path() + "/.config/qz4-vexlin"));
        FakeSystem::writeFile(file, "COM950 tcp://station:4001\n");
        QCOMPARE(::chmod(QFile::encodeName(file).constData(), 0600), 0);
        // COM950 lies outside the remote range, so its line is skipped with an info message naming
        // the file from ~; ignoreMessage also fails the test if that message never comes.
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression("~/.config/qz4-vexlin/remote-ports line "
                                                           "1: COM950 is outside COM800 to COM899; "
                                                           "line skipped$"));
        QVERIFY(SerialPortMap(paths).ports().empty());
    }

    // The manual's table of families, one row such as
    // "ttyUSB0 to ttyUSB99;COM100 to COM199;USB serial adapters" for each,
    // lists the families the map numbers, in the same order.
    void manualListsTheFamiliesAsNumbered()
    {
        QFile page(QStringLiteral(QZ4_MAN_PAGE));
        QVERIFY2(page.open(QIODevice::ReadOnly | QIODevice::Text), QZ4_MAN_PAGE);
        const QStringList lines = QString::fromUtf8(page.readAll()).split(u'\n');
        // The table is found as the first .TS after the section heading, not the first in the
        // page.
        qsizetype at = lines.indexOf(QStringLiteral(".SS Port numbers"));
        QVERIFY(at >= 0);
        at = lines.indexOf(QStringLiteral(".TS"), at);
        QVERIFY(at >= 0);
        // The rows follow the table's options and its format, which ends with a full stop.
        while (++at < lines.size() && !lines[at].endsWith(u'.')) {
        }
        // A row's first name must end in 0 and its last name repeat the same prefix, such as
        // ttyUSB0 to ttyUSB99; the description after the second semicolon must not be empty.
        const QRegularExpression row(
            QStringLiteral(R"(^([a-zA-Z]+)0 to \1([0-9]+);COM([0-9]+) to COM([0-9]+);\S.*$)"));
        QStringList listed;
        while (++at < lines.size() && lines[at] != QStringLiteral(".TE")) {
            const QRegularExpressionMatch m = row.match(lines[at]);
            QVERIFY2(m.hasMatch(), qPrintable(lines[at]));
            // The last index plus one gives the count: ttyUSB99 gives 100.
            const int count = m.captured(2).toInt() + 1;
            const int base = m.captured(3).toInt();
            // The last COM number must match the first plus the count less one: COM199 is 100 plus
            // 100 less 1.
            QVERIFY2(m.captured(4).toInt() == base + count - 1, qPrintable(lines[at]));
            listed << QStringLiteral("%1 %2 %3").arg(m.captured(1)).arg(base).arg(count);
        }
        // The loop must have stopped at .TE, not at the end of the page.
        QVERIFY2(at < lines.size(), "the table has no end");
        QStringList families;
        for (const PortFamily &f : SerialPortMap::families())
            families << QStringLiteral("%1 %2 %3")
                            .arg(QLatin1StringView(f.prefix))
                            .arg(f.base)
                            .arg(f.count);
        // Comparing whole lists checks the order of the families as well as their numbers.
        QCOMPARE(listed, families);
    }

    void mapIsReadableOnlyWithTheTtyClassFolder()
    {
        FakeSystem sys;
        sys.addClassEntry("ttyUSB0");
        // Readable depends on the tty class folder under the sys root, here made by the single
        // entry.
        QVERIFY(SerialPortMap(sys.paths()).readable());
        SystemPaths noSys = sys.paths();
        noSys.sysRoot = sys.path("missing");
        SerialPortMap none(noSys);
        // With no class folder the map is unreadable and lists nothing, rather than failing.
        QVERIFY(!none.readable());
        QVERIFY(none.ports().empty());
    }

    void everyCallReadsTheSystemAfresh()
    {
        FakeSystem sys;
        SerialPortMap map(sys.paths());
        QVERIFY(map.ports().empty());
        sys.addClassEntry("ttyUSB2");
        // The map keeps nothing between calls, so a port added after it was made shows at once,
        // and one removed goes at once.
        QCOMPARE(described(map.ports()), QStringList{"ttyUSB2=COM102"});
        sys.removePort("ttyUSB2");
        QVERIFY(map.ports().empty());
    }
};

// Runs the tests without an application object.
QTEST_APPLESS_MAIN(TestSerialPortMap)
#include "tst_serial_port_map.moc"
