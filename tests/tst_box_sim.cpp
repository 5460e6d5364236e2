// SPDX-License-Identifier: MIT
// The box simulator as its users meet it: the built program, started with a
// private virtual-port folder, driven over the pseudo-terminal it registers.

#include "tests/runtime_folder.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>

namespace {

QByteArray configFrame(char baud, char rts, char dtr)
{
    return QByteArray("QZ4CONFIG") + baud + rts + dtr + ';';
}

const QByteArray ackFrame("QZ4CMD;");

// One running simulator with its own XDG_RUNTIME_DIR.
class BoxSim
{
public:
    BoxSim() { process.setProcessEnvironment(environment(true)); }
    ~BoxSim()
    {
        if (line >= 0)
            ::close(line);
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    QProcessEnvironment environment(bool withRuntimeDir) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        if (withRuntimeDir)
            env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir.path());
        return env;
    }
    QString portsDir() const { return runtimeDir.filePath(QStringLiteral("qz4-vexlin/ports")); }
    // Makes the virtual-port folder as the simulator would, with `name` linked to `target`.
    bool addLink(const QString &name, const QString &target) const
    {
        const auto ownerOnly = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
        return QDir().mkpath(portsDir()) &&
               QFile::setPermissions(runtimeDir.filePath(QStringLiteral("qz4-vexlin")),
                                     ownerOnly) &&
               QFile::setPermissions(portsDir(), ownerOnly) &&
               QFile::link(target, portsDir() + '/' + name);
    }

    // Starts the simulator and waits for the port it announces.
    bool start(const QStringList &arguments)
    {
        process.start(QStringLiteral(QZ4_BOX_SIM), arguments);
        return waitForPort();
    }
    // Waits for the next "port: LINK -> DEVICE" line and takes its names.
    bool waitForPort()
    {
        if (!waitForLine("port: "))
            return false;
        QList<QByteArray> parts = lines[searched - 1].mid(6).split(' ');
        if (parts.size() != 3 || parts[1] != "->")
            return false;
        link = QString::fromLocal8Bit(parts[0]);
        device = QString::fromLocal8Bit(parts[2]);
        return true;
    }
    // Opens the line at the utility's end, through the link.
    bool openLine()
    {
        line = ::open(QFile::encodeName(link).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        return line >= 0;
    }

    // Waits for a line of output that starts with `start`, after the line
    // that the previous call found.
    bool waitForLine(const QByteArray &start, int ms = 5000)
    {
        QDeadlineTimer deadline(ms);
        while (true) {
            while (process.canReadLine())
                lines.append(process.readLine().trimmed());
            for (; searched < lines.size(); ++searched) {
                if (lines[searched].startsWith(start)) {
                    ++searched;
                    return true;
                }
            }
            if (deadline.hasExpired() || process.state() == QProcess::NotRunning)
                return false;
            process.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
        }
    }

    // Waits until the line hangs up, reading what still arrives before that.
    bool waitForHangUp(int ms = 5000) const
    {
        QDeadlineTimer deadline(ms);
        while (!deadline.hasExpired()) {
            pollfd pfd{line, POLLIN, 0};
            if (::poll(&pfd, 1, int(qMax<qint64>(1, deadline.remainingTime()))) < 0)
                return false;
            if (pfd.revents & POLLHUP)
                return true;
            if (pfd.revents & POLLIN)
                available();
        }
        return false;
    }

    qsizetype linesStartingWith(const QByteArray &start) const
    {
        return std::count_if(lines.cbegin(), lines.cend(),
                             [&](const QByteArray &line) { return line.startsWith(start); });
    }

    bool send(const QByteArray &bytes) const
    {
        return ::write(line, bytes.constData(), size_t(bytes.size())) == ssize_t(bytes.size());
    }
    // What has arrived at the utility's end so far.
    QByteArray available() const
    {
        QByteArray out;
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(line, buffer, sizeof buffer)) > 0)
            out.append(buffer, n);
        return out;
    }
    // Reads until `count` bytes have arrived or `ms` have passed.
    QByteArray receive(qsizetype count, int ms = 5000) const
    {
        QByteArray out;
        QDeadlineTimer deadline(ms);
        while (out.size() < count && !deadline.hasExpired()) {
            out += available();
            if (out.size() < count)
                QTest::qWait(5);
        }
        return out;
    }

    QTemporaryDir runtimeDir; // created with mode 0700
    QProcess process;
    QList<QByteArray> lines; // the output so far
    qsizetype searched = 0;
    QString link;
    QString device;
    int line = -1;
};

// `bytes` is `report` repeated, at least `count` times.
bool isReports(const QByteArray &bytes, const QByteArray &report, qsizetype count)
{
    return bytes.size() >= count * report.size() &&
           bytes == report.repeated(bytes.size() / report.size());
}

bool isCharacterDevice(const QString &path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISCHR(st.st_mode);
}

mode_t modeOf(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

} // namespace

class TestBoxSim : public QObject
{
    Q_OBJECT

private slots:
    void reportsSettingsUntilAcknowledged();
    void commandFramesArePrintedAndApplied_data();
    void commandFramesArePrintedAndApplied();
    void unplugHangsUpAndReplugReportsAgainUnderSameName();
    void linkTakesFirstFreeNameAndGoesOnSignal_data();
    void linkTakesFirstFreeNameAndGoesOnSignal();
    void withoutXdgRuntimeDirUsesQtsRuntimeFolder_data();
    void withoutXdgRuntimeDirUsesQtsRuntimeFolder();
    void badOptionsAreRefused_data();
    void badOptionsAreRefused();
    void helpAndVersionAnswerOnStdout_data();
    void helpAndVersionAnswerOnStdout();
};

void TestBoxSim::reportsSettingsUntilAcknowledged()
{
    BoxSim sim;
    QVERIFY(sim.start({"--baud-index", "5", "--rts", "0x1", "--dtr", "8", "--interval", "100"}));

    QCOMPARE(sim.link, sim.portsDir() + QStringLiteral("/ttyV0"));
    QCOMPARE(QFileInfo(sim.link).symLinkTarget(), sim.device);
    QVERIFY(isCharacterDevice(sim.link));
    QCOMPARE(modeOf(sim.runtimeDir.filePath(QStringLiteral("qz4-vexlin"))), mode_t(0700));
    QCOMPARE(modeOf(sim.portsDir()), mode_t(0700));

    QVERIFY(sim.openLine());
    const QByteArray report = configFrame(5, 1, 8);
    const QByteArray reports = sim.receive(3 * report.size());
    QVERIFY2(isReports(reports, report, 3), reports.toHex(' ').constData());

    QVERIFY(sim.send(ackFrame));
    QVERIFY(sim.waitForLine("ack"));
    // Reports already on the line when the acknowledge arrived are whole; none follows.
    QVERIFY(isReports(sim.available(), report, 0));
    QTest::qWait(250); // two report intervals and more, for a report that must not come
    QCOMPARE(sim.available(), QByteArray());

    // A port opening at the far end flushes the line: the box reports again
    // until acknowledged, so that each program that opens the port gets a report.
    QCOMPARE(::tcflush(sim.line, TCIOFLUSH), 0);
    QVERIFY(isReports(sim.receive(2 * report.size()), report, 2));
}

void TestBoxSim::commandFramesArePrintedAndApplied_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArrayList>("printed");
    QTest::addColumn<QByteArray>("report");

    QTest::newRow("command applied")
        << QByteArray("QZ4CMD\x05\x01\x08;", 10)
        << QByteArrayList{"command: baud-index=5 (115200) rts=0x1 dtr=0x8"} << configFrame(5, 1, 8);
    // Masks 10 and 13 are a line feed and a carriage return on the wire.
    QTest::newRow("line feed and carriage return as masks")
        << QByteArray("QZ4CMD\x00\x0a\x0d;", 10)
        << QByteArrayList{"command: baud-index=0 (4800) rts=0xa dtr=0xd"} << configFrame(0, 10, 13);
    QTest::newRow("bytes before the frame")
        << QByteArray("xyQZ4CMD\x02\x0f\x00;", 12)
        << QByteArrayList{"unparsed: 78 79", "command: baud-index=2 (19200) rts=0xf dtr=0x0"}
        << configFrame(2, 15, 0);
    QTest::newRow("baud index out of range")
        << QByteArray("QZ4CMD\x06\x01\x01;", 10)
        << QByteArrayList{"command rejected: baud-index=6 (unknown) rts=0x1 dtr=0x1"}
        << QByteArray();
    QTest::newRow("mask out of range")
        << QByteArray("QZ4CMD\x01\x00\x10;", 10)
        << QByteArrayList{"command rejected: baud-index=1 (9600) rts=0x0 dtr=0x10"} << QByteArray();
    QTest::newRow("frame too long")
        << QByteArray("QZ4CMD\x01\x02\x03\x04;")
        << QByteArrayList{"unparsed: 51 5A 34 43 4D 44 01 02 03 04 3B"} << QByteArray();
    QTest::newRow("unterminated bytes after a pause")
        << QByteArray("QZ4C") << QByteArrayList{"unparsed: 51 5A 34 43"} << QByteArray();
}

void TestBoxSim::commandFramesArePrintedAndApplied()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArrayList, printed);
    QFETCH(QByteArray, report);

    BoxSim sim;
    QVERIFY(sim.start({"--baud-index", "3", "--rts", "2", "--dtr", "4", "--interval", "100"}));
    QVERIFY(sim.openLine());
    QVERIFY(isReports(sim.receive(13), configFrame(3, 2, 4), 1));
    QVERIFY(sim.send(ackFrame));
    QVERIFY(sim.waitForLine("ack"));
    sim.available();

    QVERIFY(sim.send(input));
    for (const QByteArray &line : printed)
        QVERIFY2(sim.waitForLine(line), sim.lines.join('\n').constData());
    // The simulator sends its report before it prints the command, so the line
    // now holds all it answers.
    const QByteArray answer = sim.available();
    if (report.isEmpty()) {
        QCOMPARE(answer, QByteArray());
        return;
    }
    QVERIFY2(isReports(answer, report, 1), answer.toHex(' ').constData());

    // The new settings are reported again until acknowledged.
    QVERIFY(isReports(sim.receive(report.size()), report, 1));
    QVERIFY(sim.send(ackFrame));
    QVERIFY(sim.waitForLine("ack"));
}

void TestBoxSim::unplugHangsUpAndReplugReportsAgainUnderSameName()
{
    BoxSim sim;
    // The box starts on ttyV1; ttyV0, free while it is unplugged, is not its name.
    QVERIFY(sim.addLink(QStringLiteral("ttyV0"), QStringLiteral("/dev/null")));
    // The delay is long enough to see the link gone, short enough to wait for.
    QVERIFY(sim.start({"--baud-index", "2", "--interval", "100", "--replug-delay", "700"}));
    QCOMPARE(sim.link, sim.portsDir() + QStringLiteral("/ttyV1"));
    QVERIFY(sim.openLine());
    QVERIFY(isReports(sim.receive(13), configFrame(2, 0, 0), 1));
    // The settings a command leaves are the ones reported after the replug.
    QVERIFY(sim.send(QByteArray("QZ4CMD\x04\x03\x0c;", 10)));
    QVERIFY(sim.waitForLine("command: "));
    QVERIFY(sim.send(ackFrame));
    QVERIFY(sim.waitForLine("ack"));
    sim.available();

    const QString link = sim.link;
    const QString oldDevice = sim.device;
    QCOMPARE(::kill(pid_t(sim.process.processId()), SIGUSR1), 0);
    QVERIFY(sim.waitForHangUp());
    // A hung-up line reads as ended and refuses writes, as a pulled USB adapter does.
    char byte;
    QCOMPARE(::read(sim.line, &byte, 1), ssize_t(0));
    QCOMPARE(::write(sim.line, "x", 1), ssize_t(-1));
    QCOMPARE(errno, EIO);
    QVERIFY(sim.waitForLine("unplugged: " + QFile::encodeName(link)));
    QVERIFY(!QFileInfo(link).isSymLink());
    QVERIFY(!QFileInfo::exists(oldDevice));
    QVERIFY(QFile::remove(sim.portsDir() + QStringLiteral("/ttyV0")));

    // The old descriptor is still open, so the new line cannot reuse the old
    // pseudo-terminal's number.
    QVERIFY2(sim.waitForPort(), sim.lines.join('\n').constData());
    QCOMPARE(sim.link, link);
    QVERIFY(sim.device != oldDevice);
    QCOMPARE(QFileInfo(link).symLinkTarget(), sim.device);
    QVERIFY(isCharacterDevice(link));

    ::close(sim.line);
    QVERIFY(sim.openLine());
    const QByteArray report = configFrame(4, 3, 12);
    const QByteArray reports = sim.receive(2 * report.size());
    QVERIFY2(isReports(reports, report, 2), reports.toHex(' ').constData());
    QVERIFY(sim.send(ackFrame));
    QVERIFY(sim.waitForLine("ack"));
}

void TestBoxSim::linkTakesFirstFreeNameAndGoesOnSignal_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<QString>("present");  // target of a ttyV0 that is there before
    QTest::addColumn<QString>("expected"); // the simulator's link
    QTest::addColumn<bool>("unplugged");   // the signal comes while the box is unplugged

    QTest::newRow("SIGTERM, ttyV0 free") << int(SIGTERM) << QString() << "ttyV0" << false;
    QTest::newRow("SIGINT, ttyV0 in use") << int(SIGINT) << "/dev/null"
                                          << "ttyV1" << false;
    QTest::newRow("SIGHUP, ttyV0 left behind") << int(SIGHUP) << "/dev/pts/no-such-device"
                                               << "ttyV0" << false;
    QTest::newRow("SIGTERM while unplugged") << int(SIGTERM) << QString() << "ttyV0" << true;
}

void TestBoxSim::linkTakesFirstFreeNameAndGoesOnSignal()
{
    QFETCH(int, signal);
    QFETCH(QString, present);
    QFETCH(QString, expected);
    QFETCH(bool, unplugged);

    BoxSim sim;
    const QString ttyV0 = sim.portsDir() + QStringLiteral("/ttyV0");
    if (!present.isEmpty())
        QVERIFY(sim.addLink(QStringLiteral("ttyV0"), present));
    // The box would stay unplugged far longer than the test waits.
    QVERIFY(sim.start({"--replug-delay", "600000"}));
    QCOMPARE(sim.link, sim.portsDir() + '/' + expected);
    QVERIFY(isCharacterDevice(sim.link));

    const pid_t pid = pid_t(sim.process.processId());
    if (unplugged) {
        QCOMPARE(::kill(pid, SIGUSR1), 0);
        QVERIFY(sim.waitForLine("unplugged: "));
        // Pulling a cable that is out already changes nothing.
        QCOMPARE(::kill(pid, SIGUSR1), 0);
    }
    QCOMPARE(::kill(pid, signal), 0);
    QVERIFY(sim.process.waitForFinished(5000));
    QCOMPARE(sim.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(sim.process.exitCode(), 0);
    QVERIFY2(sim.waitForLine("stopped by "), sim.lines.join('\n').constData());
    QCOMPARE(sim.linesStartingWith("port: "), 1);
    QCOMPARE(sim.linesStartingWith("unplugged: "), unplugged ? 1 : 0);
    QVERIFY(!QFileInfo(sim.link).isSymLink());
    if (expected != QStringLiteral("ttyV0"))
        QCOMPARE(QFileInfo(ttyV0).symLinkTarget(), present);
}

void TestBoxSim::withoutXdgRuntimeDirUsesQtsRuntimeFolder_data()
{
    QTest::addColumn<int>("existingMode"); // of a runtime folder there before; 0 for none
    QTest::newRow("none there") << 0;
    QTest::newRow("there, private") << 0700;
    QTest::newRow("there, open to others") << 0755;
}

// Qt's rule: $TMPDIR/runtime-<user>, created with mode 700, and taken only
// with mode 700; the utility lists what the simulator registers there.
void TestBoxSim::withoutXdgRuntimeDirUsesQtsRuntimeFolder()
{
    QFETCH(int, existingMode);
    BoxSim sim;
    QTemporaryDir tmp;
    const QString runtime = fallbackRuntimeFolder(tmp.path(), existingMode);
    QVERIFY(!runtime.isEmpty());
    if (existingMode)
        QVERIFY(QFileInfo(runtime).isDir());
    QProcessEnvironment env = sim.environment(false);
    env.insert(QStringLiteral("TMPDIR"), tmp.path() + '/'); // Qt drops the trailing slash
    sim.process.setProcessEnvironment(env);

    if (existingMode == 0755) {
        sim.process.start(QStringLiteral(QZ4_BOX_SIM), {});
        QVERIFY(sim.process.waitForFinished(5000));
        QCOMPARE(sim.process.exitCode(), 1);
        const QString errors = QString::fromLocal8Bit(sim.process.readAllStandardError());
        QVERIFY2(errors.contains("chmod 700 " + runtime), qPrintable(errors));
        QCOMPARE(QFileInfo(runtime).permissions() & QFile::ReadOther, QFile::ReadOther);
        QVERIFY(!QFileInfo::exists(runtime + "/qz4-vexlin"));
        return;
    }
    QVERIFY(sim.start({}));
    const QString ports = runtime + "/qz4-vexlin/ports";
    QCOMPARE(sim.link, ports + "/ttyV0");
    QVERIFY(isCharacterDevice(sim.link));
    struct stat st;
    QCOMPARE(::lstat(QFile::encodeName(runtime).constData(), &st), 0);
    QCOMPARE(st.st_mode & 07777, mode_t(0700));
    const QString errors = QString::fromLocal8Bit(sim.process.readAllStandardError());
    QVERIFY2(errors.contains("XDG_RUNTIME_DIR is not set; the virtual port goes into " + ports),
             qPrintable(errors));
    QCOMPARE(errors.count(u'\n'), 1);

    // The folder Qt names in the same environment is the simulator's.
    const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
    const QByteArray savedTmp = qgetenv("TMPDIR");
    qunsetenv("XDG_RUNTIME_DIR");
    qputenv("TMPDIR", QFile::encodeName(tmp.path() + '/'));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("XDG_RUNTIME_DIR not set"));
    const QString qtRuntime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    savedRuntime.isNull() ? qunsetenv("XDG_RUNTIME_DIR") : qputenv("XDG_RUNTIME_DIR", savedRuntime);
    savedTmp.isNull() ? qunsetenv("TMPDIR") : qputenv("TMPDIR", savedTmp);
    QCOMPARE(qtRuntime, runtime);
}

void TestBoxSim::badOptionsAreRefused_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("runtimeDirSet");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");

    // In the words qz4-setup uses for its own options.
    QTest::newRow("unknown option")
        << QStringList{"--speed", "3"} << true << 2 << "qz4-box-sim: unknown option '--speed'\n";
    QTest::newRow("unknown option with a value")
        << QStringList{"--speed=3"} << true << 2 << "qz4-box-sim: unknown option '--speed'\n";
    QTest::newRow("stray argument")
        << QStringList{"ttyV0"} << true << 2 << "qz4-box-sim: unexpected argument 'ttyV0'\n";
    QTest::newRow("missing value")
        << QStringList{"--rts"} << true << 2 << "qz4-box-sim: --rts needs a value: --rts MASK\n";
    QTest::newRow("baud index above 5")
        << QStringList{"--baud-index", "6"} << true << 2
        << "qz4-box-sim: --baud-index '6': give a number from 0 to 5\n";
    QTest::newRow("mask above 15") << QStringList{"--dtr=0x10"} << true << 2
                                   << "qz4-box-sim: --dtr '0x10': give a number from 0 to 15\n";
    QTest::newRow("not a number") << QStringList{"--rts", "1a"} << true << 2 << "'1a'";
    QTest::newRow("negative interval")
        << QStringList{"--interval", "-5"} << true << 2 << "--interval";
    QTest::newRow("replug delay too long")
        << QStringList{"--replug-delay=3600001"} << true << 2
        << "qz4-box-sim: --replug-delay '3600001': give a number from 0 to 3600000\n";
    QTest::newRow("a value for an option that takes none")
        << QStringList{"--help=yes"} << true << 2
        << "qz4-box-sim: --help takes no value ('--help=yes')\n";
}

void TestBoxSim::badOptionsAreRefused()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, runtimeDirSet);
    QFETCH(int, exitCode);
    QFETCH(QString, message);

    BoxSim sim;
    sim.process.setProcessEnvironment(sim.environment(runtimeDirSet));
    sim.process.start(QStringLiteral(QZ4_BOX_SIM), arguments);
    QVERIFY(sim.process.waitForFinished(5000));
    QCOMPARE(sim.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(sim.process.exitCode(), exitCode);
    const QString errors = QString::fromLocal8Bit(sim.process.readAllStandardError());
    QVERIFY2(errors.contains(message), qPrintable(errors));
    // One line that says what is wrong and one that points to the help, not the help itself.
    const QStringList lines = errors.split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines.at(0).startsWith(QStringLiteral("qz4-box-sim: ")), qPrintable(errors));
    QCOMPARE(lines.at(1), QStringLiteral("Try 'qz4-box-sim --help' for more information."));
    QVERIFY(!QFileInfo::exists(sim.runtimeDir.filePath(QStringLiteral("qz4-vexlin"))));
}

void TestBoxSim::helpAndVersionAnswerOnStdout_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("expected"); // the start of stdout

    QTest::newRow("--help") << QStringList{"--help"} << "Usage: qz4-box-sim [OPTION]...\n";
    QTest::newRow("-h") << QStringList{"-h"} << "Usage: qz4-box-sim [OPTION]...\n";
    QTest::newRow("--version") << QStringList{"--version"}
                               << QStringLiteral("qz4-box-sim " QZ4_VERSION "\n");
    QTest::newRow("--version before a bad option")
        << QStringList{"--version", "--bogus"} << QStringLiteral("qz4-box-sim " QZ4_VERSION "\n");
}

void TestBoxSim::helpAndVersionAnswerOnStdout()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, expected);

    // Without XDG_RUNTIME_DIR, so that a word of the runtime folder would show.
    BoxSim sim;
    sim.process.setProcessEnvironment(sim.environment(false));
    sim.process.start(QStringLiteral(QZ4_BOX_SIM), arguments);
    QVERIFY(sim.process.waitForFinished(5000));
    QCOMPARE(sim.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(sim.process.exitCode(), 0);
    const QString out = QString::fromLocal8Bit(sim.process.readAllStandardOutput());
    QVERIFY2(out.startsWith(expected), qPrintable(out));
    if (arguments.first() == QLatin1StringView("--version"))
        QCOMPARE(out, expected);
    QCOMPARE(sim.process.readAllStandardError(), QByteArray());
}

QTEST_GUILESS_MAIN(TestBoxSim)
#include "tst_box_sim.moc"
