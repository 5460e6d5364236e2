// SPDX-License-Identifier: MIT
// The command line of qz4-setup: run in-process against a fake machine, with
// the box simulator or a far end the test drives itself on a pseudo-terminal;
// and the built qz4-setup as a subprocess without a display, for its exit
// codes, the permission failure and the stop signals. Subprocesses get a
// private XDG_RUNTIME_DIR that holds only the test's virtual ports.

#include "app/command_line.h"
#include "app/port_session.h"
#include "app/qt_options.h"
#include "link/device_link.h"
#include "platform/com_port.h"
#include "tests/fake_system.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSocketNotifier>
#include <QTextStream>
#include <QTimer>
#include <QtTest>

#include <grp.h>
#include <sys/file.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

namespace {

const QByteArray ackFrame("QZ4CMD;");

QByteArray reportFrame(const DeviceSettings &s)
{
    return QByteArray("QZ4CONFIG") + char(s.baudIndex) + char(s.rtsMask) + char(s.dtrMask) + ';';
}

QByteArray commandFrame(const DeviceSettings &s)
{
    return QByteArray("QZ4CMD") + char(s.baudIndex) + char(s.rtsMask) + char(s.dtrMask) + ';';
}

// The box's far end of a pseudo-terminal, run by the test's event loop, and
// so also while the command line waits in-process: its first tick comes once
// that wait has begun, when the port is open. It reports `settings` every
// interval until acknowledged (never, with `reports` off) and answers a
// command frame as `onCommand` says. It records every frame it receives and
// every byte that is none.
class FarEnd : public QObject
{
public:
    enum class Answer { Apply, OldThenApply, ReportOther, Silent, HangUp, Unplug };

    FarEnd(Pty &pty, DeviceSettings reported, int intervalMs = 20)
        : pty_(pty), reader_(pty.master, QSocketNotifier::Read),
          writer_(pty.master, QSocketNotifier::Write)
    {
        settings = reported;
        connect(&reader_, &QSocketNotifier::activated, this, &FarEnd::readable);
        writer_.setEnabled(false);
        connect(&writer_, &QSocketNotifier::activated, this, &FarEnd::writable);
        connect(&ticker_, &QTimer::timeout, this, &FarEnd::tick);
        ticker_.start(intervalMs);
        QTimer::singleShot(0, this, &FarEnd::tick);
    }

    DeviceSettings settings;
    bool reports = true;
    QByteArray before; // sent once, ahead of the first report
    bool hangUpAtStart = false;
    Answer onCommand = Answer::Apply;
    DeviceSettings other; // the report of Answer::ReportOther
    std::function<void()> unplug;

    QByteArrayList frames; // acknowledges and command frames, in order
    QByteArray junk;       // bytes that are neither

    QByteArrayList commands() const
    {
        QByteArrayList out;
        for (const QByteArray &f : frames)
            if (f != ackFrame)
                out << f;
        return out;
    }
    qsizetype acks() const { return frames.count(ackFrame); }
    // Reads what the line holds now. Once the port's last user has closed it,
    // that is all it will ever have sent.
    void readPending() { readable(); }

private:
    void tick()
    {
        if (pty_.master < 0)
            return;
        if (hangUpAtStart) {
            hangUp();
            return;
        }
        if (!reports || acknowledged_)
            return;
        if (!before.isEmpty())
            write(std::exchange(before, {}));
        write(reportFrame(settings));
    }
    void write(const QByteArray &bytes)
    {
        out_ += bytes;
        writable();
    }
    void writable()
    {
        while (!out_.isEmpty() && pty_.master >= 0) {
            const ssize_t n = ::write(pty_.master, out_.constData(), size_t(out_.size()));
            if (n <= 0)
                break;
            out_.remove(0, n);
        }
        writer_.setEnabled(!out_.isEmpty() && pty_.master >= 0);
    }
    void readable()
    {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(pty_.master, buffer, sizeof buffer)) > 0)
            pending_.append(buffer, n);
        while (!pending_.isEmpty() && pty_.master >= 0) {
            if (pending_.startsWith(ackFrame)) {
                frames << ackFrame;
                pending_.remove(0, ackFrame.size());
                acknowledged_ = true;
            } else if (pending_.size() >= 10 && pending_.startsWith("QZ4CMD") &&
                       pending_.at(9) == ';') {
                frames << pending_.left(10);
                command(pending_.left(10));
                pending_.remove(0, 10);
            } else if (pending_.size() < 10 && (QByteArray("QZ4CMD").startsWith(pending_) ||
                                                pending_.startsWith("QZ4CMD"))) {
                return;
            } else {
                junk += pending_.at(0);
                pending_.remove(0, 1);
            }
        }
    }
    void command(const QByteArray &frame)
    {
        const DeviceSettings sent{quint8(frame[6]), quint8(frame[7]), quint8(frame[8])};
        acknowledged_ = false;
        switch (onCommand) {
        case Answer::Apply:
            settings = sent;
            write(reportFrame(settings));
            break;
        case Answer::OldThenApply:
            write(reportFrame(settings));
            settings = sent;
            write(reportFrame(settings));
            break;
        case Answer::ReportOther:
            settings = other;
            write(reportFrame(settings));
            break;
        case Answer::Silent:
            acknowledged_ = true;
            break;
        case Answer::HangUp:
            hangUp();
            break;
        case Answer::Unplug:
            acknowledged_ = true;
            unplug();
            break;
        }
    }
    void hangUp()
    {
        reader_.setEnabled(false);
        writer_.setEnabled(false);
        pty_.closeMaster();
    }

    Pty &pty_;
    QSocketNotifier reader_;
    QSocketNotifier writer_;
    QTimer ticker_;
    QByteArray out_;
    QByteArray pending_;
    bool acknowledged_ = false;
};

// The box simulator, registering its port in `portsDir`.
class BoxSim
{
public:
    ~BoxSim()
    {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            if (!process.waitForFinished(5000))
                process.kill();
            process.waitForFinished(5000);
        }
    }
    bool start(const QString &portsDir, const QStringList &arguments)
    {
        process.start(QStringLiteral(QZ4_BOX_SIM),
                      QStringList{"--dir", portsDir, "--interval", "50"} + arguments);
        return waitForLine("port: ");
    }
    // Waits for a line of output that starts with `start`.
    bool waitForLine(const QByteArray &start, int ms = 5000)
    {
        return QTest::qWaitFor(
            [&] {
                while (process.canReadLine())
                    lines << process.readLine().trimmed();
                return count(start) > 0;
            },
            ms);
    }
    qsizetype count(const QByteArray &start) const
    {
        return std::count_if(lines.cbegin(), lines.cend(),
                             [&](const QByteArray &l) { return l.startsWith(start); });
    }

    QProcess process;
    QByteArrayList lines;
};

struct Result
{
    int code = -1;
    QString out;
    QString err;
};

// The command line in this process.
Result runInProcess(const SystemPaths &paths, const QStringList &arguments, bool terminal = false)
{
    Result result;
    QTextStream out(&result.out);
    QTextStream err(&result.err);
    CommandLine commandLine(paths, out, err, terminal);
    result.code = commandLine.run(QStringList{QStringLiteral("qz4-setup")} + arguments);
    return result;
}

// The environment of a subprocess: no display of any kind, and the fake
// machine's run folder as XDG_RUNTIME_DIR, so that its virtual ports are the
// only ones of their family.
QProcessEnvironment childEnvironment(const FakeSystem &sys)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), sys.path(QStringLiteral("run")));
    return env;
}

// Starts the built qz4-setup; the caller waits for it with finish().
void startSetup(QProcess &process, const FakeSystem &sys, const QStringList &arguments)
{
    process.setProcessEnvironment(childEnvironment(sys));
    process.start(QStringLiteral(QZ4_SETUP), arguments);
}

// Waits for the subprocess while the test's event loop runs (a far end may be
// answering it).
Result finish(QProcess &process, int ms = 15000)
{
    Result result;
    if (!QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, ms)) {
        process.kill();
        process.waitForFinished(5000);
        result.err = QStringLiteral("did not finish");
        return result;
    }
    result.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    result.err = QString::fromLocal8Bit(process.readAllStandardError());
    return result;
}

// Whether process `pid` holds an flock, as an open port does. (A child
// inherits the test's own descriptors of the pseudo-terminal, so an open
// descriptor would not tell.)
bool holdsFlock(qint64 pid)
{
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray &line : locks.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 4 && fields[1] == "FLOCK" && fields[4].toLongLong() == pid)
            return true;
    }
    return false;
}

QJsonObject lines(bool usb, bool com1, bool com2, bool com3)
{
    return {{"usb", usb}, {"com1", com1}, {"com2", com2}, {"com3", com3}};
}

QJsonObject parseObject(const QString &text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        qWarning("not a JSON object: %s", qPrintable(text));
    return document.object();
}

QString details(const Result &r)
{
    return QStringLiteral("exit %1\nstdout: %2\nstderr: %3").arg(r.code).arg(r.out, r.err);
}

} // namespace

Q_DECLARE_METATYPE(DeviceSettings)

class TestCommandLine : public QObject
{
    Q_OBJECT

private slots:
    void listShowsPortsInWindowOrder();
    void showPrintsAndAcknowledgesReport_data();
    void showPrintsAndAcknowledgesReport();
    void showFindsReportInBadInput_data();
    void showFindsReportInBadInput();
    void setSendsOneFrameTheSimulatorApplies_data();
    void setSendsOneFrameTheSimulatorApplies();
    void setTellsWhatTheBoxReportedBack_data();
    void setTellsWhatTheBoxReportedBack();
    void noReportEndsAtTheTimeout_data();
    void noReportEndsAtTheTimeout();
    void portGoingAwayEndsTheWait_data();
    void portGoingAwayEndsTheWait();
    void portThatCannotBeUsed_data();
    void portThatCannotBeUsed();
    void badCommandLineOpensNothing_data();
    void badCommandLineOpensNothing();
    void runsWithoutDisplay();
    void exitCodesEndToEnd_data();
    void exitCodesEndToEnd();
    void stopSignalClosesThePort_data();
    void stopSignalClosesThePort();
    void setSendsTheBoxOnlyWhatNamesIt_data();
    void setSendsTheBoxOnlyWhatNamesIt();
    void openFailureInTheWindowsWords_data();
    void openFailureInTheWindowsWords();
    void onlyQtOptionsStartTheWindow_data();
    void onlyQtOptionsStartTheWindow();
    void qtOptionsReachTheWindow_data();
    void qtOptionsReachTheWindow();
};

void TestCommandLine::listShowsPortsInWindowOrder()
{
    FakeSystem sys;
    sys.addPtyPort(QStringLiteral("ttyS9")); // COM10
    QDir().mkpath(sys.path(QStringLiteral("sys/bus/platform/drivers/serial8250")));
    QVERIFY(QFile::link(sys.path(QStringLiteral("sys/bus/platform/drivers/serial8250")),
                        sys.path(QStringLiteral("sys/devices/platform/ttyS9/driver"))));
    sys.addUsbPort(QStringLiteral("ttyUSB0")); // COM100
    sys.addPtyPort(QStringLiteral("ttyS1"));   // COM2
    Pty &virtualPty = sys.addVirtualPort(QStringLiteral("ttyV0"));
    const QString dev = sys.path(QStringLiteral("dev/"));
    const QString virtualLink = sys.path(QStringLiteral("run/qz4-vexlin/ports/ttyV0"));

    const Result text = runInProcess(sys.paths(), {"--list"});
    QCOMPARE(text.code, 0);
    QCOMPARE(text.err, QString());
    const QStringList rows = text.out.split(u'\n', Qt::SkipEmptyParts);
    const QStringList expected[] = {
        {"COM10", dev + "ttyS9", "serial8250"},
        {"COM100", dev + "ttyUSB0", "FTDI FT232R USB UART, serial A10KZP3X"},
        {"COM2", dev + "ttyS1"},
        {"COM900", virtualLink, "virtual port"}};
    QCOMPARE(rows.size(), qsizetype(std::size(expected)));
    for (qsizetype i = 0; i < rows.size(); ++i) {
        QStringList fields = rows[i].split(QStringLiteral("  "), Qt::SkipEmptyParts);
        for (QString &f : fields)
            f = f.trimmed();
        QCOMPARE(fields, expected[i]);
    }
    // The columns line up.
    QCOMPARE(rows[0].indexOf(dev), rows[3].indexOf(virtualLink));

    const Result json = runInProcess(sys.paths(), {"--list", "--json"});
    QCOMPARE(json.code, 0);
    const QJsonArray ports = QJsonDocument::fromJson(json.out.toUtf8()).array();
    QCOMPARE(ports.size(), 4);
    QCOMPARE(ports[0].toObject(), QJsonObject({{"name", "COM10"},
                                               {"number", 10},
                                               {"device", dev + "ttyS9"},
                                               {"description", "serial8250"},
                                               {"driver", "serial8250"}}));
    QCOMPARE(ports[1].toObject(),
             QJsonObject({{"name", "COM100"},
                          {"number", 100},
                          {"device", dev + "ttyUSB0"},
                          {"description", "FTDI FT232R USB UART, serial A10KZP3X"},
                          {"driver", "ftdi_sio"},
                          {"vendorId", "0403"},
                          {"productId", "6001"},
                          {"manufacturer", "FTDI"},
                          {"product", "FT232R USB UART"},
                          {"serial", "A10KZP3X"},
                          {"usbPath", "1-1"}}));
    QCOMPARE(
        ports[2].toObject(),
        QJsonObject(
            {{"name", "COM2"}, {"number", 2}, {"device", dev + "ttyS1"}, {"description", ""}}));
    QCOMPARE(ports[3].toObject(), QJsonObject({{"name", "COM900"},
                                               {"number", 900},
                                               {"device", virtualLink},
                                               {"description", "virtual port"},
                                               {"linkTarget", virtualPty.slavePath}}));
}

void TestCommandLine::showPrintsAndAcknowledgesReport_data()
{
    QTest::addColumn<QString>("port"); // relative to the fake machine's root when it has no '/'
    QTest::addColumn<bool>("json");
    QTest::addColumn<DeviceSettings>("settings");
    QTest::addColumn<QString>("text");

    // Masks 10 and 13 are a line feed and a carriage return on the wire.
    const DeviceSettings lineEnds{5, 0x0a, 0x0d};
    const QString lineEndsText = QStringLiteral("Baud rate: 115200\n"
                                                "USB:   RTS off  DTR on\n"
                                                "COM 1: RTS on   DTR off\n"
                                                "COM 2: RTS off  DTR on\n"
                                                "COM 3: RTS on   DTR on\n");
    QTest::newRow("COM name") << "COM100" << false << lineEnds << lineEndsText;
    QTest::newRow("COM name in lower case, JSON") << "com100" << true << lineEnds << QString();
    QTest::newRow("number") << "100" << false << lineEnds << lineEndsText;
    QTest::newRow("device path") << "@dev/ttyUSB0" << false << lineEnds << lineEndsText;
    QTest::newRow("the pseudo-terminal behind the path") << "@pts" << true << lineEnds << QString();
    QTest::newRow("virtual port link")
        << "@run/qz4-vexlin/ports/ttyV0" << false << DeviceSettings{0, 0, 0}
        << QStringLiteral("Baud rate: 4800\n"
                          "USB:   RTS off  DTR off\n"
                          "COM 1: RTS off  DTR off\n"
                          "COM 2: RTS off  DTR off\n"
                          "COM 3: RTS off  DTR off\n");
    QTest::newRow("baud setting the box has no rate for, JSON")
        << "COM100" << true << DeviceSettings{7, 0x0f, 0} << QString();
    QTest::newRow("baud setting the box has no rate for")
        << "COM100" << false << DeviceSettings{7, 0x0f, 0}
        << QStringLiteral("Baud rate: unknown (setting 7)\n"
                          "USB:   RTS on   DTR off\n"
                          "COM 1: RTS on   DTR off\n"
                          "COM 2: RTS on   DTR off\n"
                          "COM 3: RTS on   DTR off\n");
}

void TestCommandLine::showPrintsAndAcknowledgesReport()
{
    QFETCH(QString, port);
    QFETCH(bool, json);
    QFETCH(DeviceSettings, settings);
    QFETCH(QString, text);

    FakeSystem sys;
    Pty &usb = sys.addUsbPort(QStringLiteral("ttyUSB0"));
    Pty &virtualPty = sys.addVirtualPort(QStringLiteral("ttyV0"));
    const bool onVirtual = port.contains(QStringLiteral("ttyV0"));
    Pty &pty = onVirtual ? virtualPty : usb;
    if (port == QStringLiteral("@pts"))
        port = usb.slavePath;
    else if (port.startsWith(u'@'))
        port = sys.path(port.mid(1));

    FarEnd box(pty, settings);
    QStringList arguments{"--port", port, "--show", "--timeout", "2"};
    if (json)
        arguments << "--json";
    const Result r = runInProcess(sys.paths(), arguments);
    QVERIFY2(r.code == 0, qPrintable(details(r)));
    QCOMPARE(r.err, QString());
    if (json) {
        const QJsonObject expected = {
            {"port", onVirtual ? "COM900" : "COM100"},
            {"baudIndex", settings.baudIndex},
            {"baud", settings.baudIndex == 5 ? QJsonValue(115200) : QJsonValue()},
            {"rts", lines(settings.rtsMask & 1, settings.rtsMask & 2, settings.rtsMask & 4,
                          settings.rtsMask & 8)},
            {"dtr", lines(settings.dtrMask & 1, settings.dtrMask & 2, settings.dtrMask & 4,
                          settings.dtrMask & 8)},
            {"rtsMask", settings.rtsMask},
            {"dtrMask", settings.dtrMask}};
        QCOMPARE(parseObject(r.out), expected);
    } else {
        QCOMPARE(r.out, text);
    }

    // The report was acknowledged, and the acknowledge left before the port
    // closed; nothing else was sent.
    QVERIFY(QTest::qWaitFor([&] { return box.acks() > 0; }, 2000));
    box.readPending();
    QCOMPARE(box.commands(), QByteArrayList());
    QCOMPARE(box.junk, QByteArray());
}

void TestCommandLine::showFindsReportInBadInput_data()
{
    QTest::addColumn<QByteArray>("before");

    QTest::newRow("garbage, line ends and a truncated report")
        << QByteArray("\x00\xff;QZ4CONF;\r\nQZ4CMD;xx\rQZ4CONFIG\x01;\n", 35);
    QTest::newRow("a line of 1 MiB") << QByteArray(1 << 20, 'x');
    QByteArray noise(1 << 20, Qt::Uninitialized);
    for (qsizetype i = 0; i < noise.size(); ++i)
        noise[i] = char((i * 7919 + i / 251) & 0xff);
    QTest::newRow("1 MiB of all byte values") << noise;
}

void TestCommandLine::showFindsReportInBadInput()
{
    QFETCH(QByteArray, before);

    FakeSystem sys;
    FarEnd box(sys.addUsbPort(QStringLiteral("ttyUSB0")), {2, 0x1, 0x8});
    box.before = before;
    const Result r = runInProcess(sys.paths(), {"--port", "COM100", "--show", "--json"});
    QVERIFY2(r.code == 0, qPrintable(details(r)));
    const QJsonObject shown = parseObject(r.out);
    QCOMPARE(shown.value("baudIndex").toInt(), 2);
    QCOMPARE(shown.value("rtsMask").toInt(), 0x1);
    QCOMPARE(shown.value("dtrMask").toInt(), 0x8);
    // A truncated report is acknowledged as the window acknowledges it; only
    // acknowledges go out.
    QVERIFY(QTest::qWaitFor([&] { return box.acks() > 0; }, 2000));
    box.readPending();
    QCOMPARE(box.commands(), QByteArrayList());
    QCOMPARE(box.junk, QByteArray());
}

void TestCommandLine::setSendsOneFrameTheSimulatorApplies_data()
{
    QTest::addColumn<QStringList>("changes");
    QTest::addColumn<bool>("json");
    QTest::addColumn<QByteArray>("applied"); // the simulator's line for the command it applied

    // The box starts at baud index 3, RTS 0x2, DTR 0x4.
    QTest::newRow("baud rate") << QStringList{"--baud", "115200"} << false
                               << QByteArray("baud-index=5 (115200) rts=0x2 dtr=0x4");
    QTest::newRow("RTS list") << QStringList{"--rts", "usb,com2"} << true
                              << QByteArray("baud-index=3 (38400) rts=0x5 dtr=0x4");
    QTest::newRow("DTR none") << QStringList{"--dtr", "none"} << false
                              << QByteArray("baud-index=3 (38400) rts=0x2 dtr=0x0");
    QTest::newRow("all three, names in any case and with blanks")
        << QStringList{"--baud", "4800", "--rts", "NONE", "--dtr", "Com3, usb ,COM1,com2"} << true
        << QByteArray("baud-index=0 (4800) rts=0x0 dtr=0xf");
    QTest::newRow("the values the box has already")
        << QStringList{"--rts", "com1"} << false
        << QByteArray("baud-index=3 (38400) rts=0x2 dtr=0x4");
}

void TestCommandLine::setSendsOneFrameTheSimulatorApplies()
{
    QFETCH(QStringList, changes);
    QFETCH(bool, json);
    QFETCH(QByteArray, applied);

    FakeSystem sys;
    BoxSim sim;
    QVERIFY(sim.start(sys.path(QStringLiteral("run/qz4-vexlin/ports")),
                      {"--baud-index", "3", "--rts", "2", "--dtr", "4"}));
    QStringList arguments = QStringList{"--port", "COM900", "--set", "--timeout", "3"} + changes;
    if (json)
        arguments << "--json";
    const Result r = runInProcess(sys.paths(), arguments);
    QVERIFY2(r.code == 0, qPrintable(details(r)));
    QCOMPARE(r.err, QString());

    // The simulator's settings line says what it reports now.
    QVERIFY2(sim.waitForLine("command: "), sim.lines.join('\n').constData());
    const auto line = std::find_if(sim.lines.cbegin(), sim.lines.cend(),
                                   [](const QByteArray &l) { return l.startsWith("command: "); });
    QCOMPARE(*line, "command: " + applied);
    // The new report was acknowledged too.
    QVERIFY(QTest::qWaitFor(
        [&] {
            sim.waitForLine("ack", 10);
            return sim.count("ack") >= 2;
        },
        3000));
    QCOMPARE(sim.count("command"), 1);
    QCOMPARE(sim.count("unparsed"), 0);

    const QList<QByteArray> fields = applied.split(' ');
    const int baudIndex = fields[0].mid(11).toInt();
    const int rts = fields[2].mid(6).toInt(nullptr, 16);
    const int dtr = fields[3].mid(6).toInt(nullptr, 16);
    if (json) {
        const QJsonObject shown = parseObject(r.out);
        QCOMPARE(shown.value("confirmed"), QJsonValue(true));
        QCOMPARE(shown.value("port").toString(), QStringLiteral("COM900"));
        QCOMPARE(shown.value("baudIndex").toInt(), baudIndex);
        QCOMPARE(shown.value("rtsMask").toInt(), rts);
        QCOMPARE(shown.value("dtrMask").toInt(), dtr);
        QCOMPARE(shown.value("dtr").toObject(), lines(dtr & 1, dtr & 2, dtr & 4, dtr & 8));
    } else {
        QVERIFY2(r.out.startsWith(QStringLiteral("COM 900: the box reports the new settings.\n")),
                 qPrintable(r.out));
    }
}

void TestCommandLine::setTellsWhatTheBoxReportedBack_data()
{
    QTest::addColumn<int>("answer"); // FarEnd::Answer
    QTest::addColumn<DeviceSettings>("other");
    QTest::addColumn<bool>("json");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("said"); // on stdout for exit 0, on stderr for 7

    // The box reports baud index 1, RTS 0x1, DTR 0; the command asks for RTS on USB and COM 2.
    const int other = int(FarEnd::Answer::ReportOther);
    QTest::newRow("other settings")
        << other << DeviceSettings{2, 0x1, 0x8} << false << 7
        << QStringList{"COM 100: the box reports other settings than were sent:",
                       "  Baud rate: sent 9600, box reports 19200",
                       "  COM 2 RTS: sent on, box reports off",
                       "  COM 3 DTR: sent off, box reports on"};
    QTest::newRow("other settings, JSON") << other << DeviceSettings{0, 0x5, 0x2} << true << 7
                                          << QStringList{"  Baud rate: sent 9600, box reports 4800",
                                                         "  COM 1 DTR: sent off, box reports on"};
    // Reports of the old settings might have been sent before the box took
    // the command; when no other comes by the timeout, they are the answer.
    QTest::newRow("the old settings again") << other << DeviceSettings{1, 0x1, 0} << false << 7
                                            << QStringList{"  COM 2 RTS: sent on, box reports off"};
    QTest::newRow("a report sent before the command, then the new settings")
        << int(FarEnd::Answer::OldThenApply) << DeviceSettings{} << false << 0
        << QStringList{"COM 100: the box reports the new settings.", "COM 2: RTS on   DTR off"};
    QTest::newRow("no report back")
        << int(FarEnd::Answer::Silent) << DeviceSettings{} << false << 0
        << QStringList{"COM 100: the settings were sent; the box did not report back within "
                       "0.5 s.",
                       "COM 2: RTS on   DTR off"};
    QTest::newRow("no report back, JSON")
        << int(FarEnd::Answer::Silent) << DeviceSettings{} << true << 0 << QStringList{};
}

void TestCommandLine::setTellsWhatTheBoxReportedBack()
{
    QFETCH(int, answer);
    QFETCH(DeviceSettings, other);
    QFETCH(bool, json);
    QFETCH(int, exitCode);
    QFETCH(QStringList, said);

    FakeSystem sys;
    FarEnd box(sys.addUsbPort(QStringLiteral("ttyUSB0")), {1, 0x1, 0});
    box.onCommand = FarEnd::Answer(answer);
    box.other = other;
    QStringList arguments{"--port", "COM100", "--set", "--rts", "usb,com2", "--timeout", "0.5"};
    if (json)
        arguments << "--json";
    const Result r = runInProcess(sys.paths(), arguments);
    QVERIFY2(r.code == exitCode, qPrintable(details(r)));
    const QStringList output = (exitCode == 0 ? r.out : r.err).split(u'\n');
    for (const QString &line : said)
        QVERIFY2(output.contains(line) || output.contains(QStringLiteral("qz4-setup: ") + line),
                 qPrintable(details(r)));

    const DeviceSettings sent{1, 0x5, 0};
    if (json) {
        const QJsonObject shown = parseObject(r.out);
        const DeviceSettings expected = exitCode == 7 ? other : sent;
        QCOMPARE(shown.value("confirmed"), QJsonValue(exitCode == 7));
        QCOMPARE(shown.value("baudIndex").toInt(), expected.baudIndex);
        QCOMPARE(shown.value("rtsMask").toInt(), expected.rtsMask);
        QCOMPARE(shown.value("dtrMask").toInt(), expected.dtrMask);
    }
    // Exactly one command frame, the settings reported with the one change;
    // else only acknowledges.
    box.readPending();
    QCOMPARE(box.commands(), QByteArrayList{commandFrame(sent)});
    QCOMPARE(box.junk, QByteArray());
    QVERIFY(box.acks() >= 1);
}

void TestCommandLine::noReportEndsAtTheTimeout_data()
{
    QTest::addColumn<QString>("command");
    QTest::newRow("show") << "--show";
    QTest::newRow("set") << "--set";
}

void TestCommandLine::noReportEndsAtTheTimeout()
{
    QFETCH(QString, command);

    FakeSystem sys;
    FarEnd box(sys.addUsbPort(QStringLiteral("ttyUSB0")), {});
    box.reports = false;
    QStringList arguments{"--port", "COM100", command, "--timeout", "0.3"};
    if (command == QStringLiteral("--set"))
        arguments << "--baud"
                  << "9600";
    QElapsedTimer clock;
    clock.start();
    // On a terminal, the wait is announced.
    const Result r = runInProcess(sys.paths(), arguments, true);
    const qint64 took = clock.elapsed();
    QVERIFY2(r.code == 6, qPrintable(details(r)));
    QCOMPARE(r.out, QString());
    QCOMPARE(r.err, QStringLiteral("Waiting up to 0.3 s for the box on COM 100 to report its "
                                   "settings; Ctrl+C stops.\n"
                                   "qz4-setup: COM 100: no report from the box within 0.3 s. "
                                   "Check that the box is switched on and its cable is in COM "
                                   "100, or give it more time with --timeout.\n"));
    QVERIFY2(took >= 290 && took < 5000, qPrintable(QString::number(took)));
    box.readPending();
    QCOMPARE(box.frames, QByteArrayList());
    QCOMPARE(box.junk, QByteArray());
}

void TestCommandLine::portGoingAwayEndsTheWait_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("answer"); // FarEnd::Answer to the command
    QTest::addColumn<QString>("awaited");

    QTest::newRow("hang-up while waiting for the report")
        << "--show" << int(FarEnd::Answer::Apply) << "the box's report";
    QTest::newRow("hang-up while waiting for the new settings")
        << "--set" << int(FarEnd::Answer::HangUp) << "the box to report its new settings";
    QTest::newRow("device node removed while waiting for the new settings")
        << "--set" << int(FarEnd::Answer::Unplug) << "the box to report its new settings";
}

void TestCommandLine::portGoingAwayEndsTheWait()
{
    QFETCH(QString, command);
    QFETCH(int, answer);
    QFETCH(QString, awaited);

    FakeSystem sys;
    FarEnd box(sys.addUsbPort(QStringLiteral("ttyUSB0")), {1, 0, 0});
    box.hangUpAtStart = command == QStringLiteral("--show");
    box.onCommand = FarEnd::Answer(answer);
    box.unplug = [&] { sys.removePort(QStringLiteral("ttyUSB0")); };
    QStringList arguments{"--port", "COM100", command, "--timeout", "5"};
    if (command == QStringLiteral("--set"))
        arguments << "--dtr"
                  << "com1";
    const Result r = runInProcess(sys.paths(), arguments);
    QVERIFY2(r.code == 3, qPrintable(details(r)));
    QCOMPARE(r.out, QString());
    QCOMPARE(r.err, QStringLiteral("qz4-setup: COM 100 went away while waiting for %1: its "
                                   "device %2 hung up or was removed, and the port is closed. "
                                   "Plug the device in again, or pick another port.\n")
                        .arg(awaited, sys.path(QStringLiteral("dev/ttyUSB0"))));
}

void TestCommandLine::portThatCannotBeUsed_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("setup"); // "held" by another program, or ttyV0 linked to "/dev/null"
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message"); // @ stands for the fake machine's root

    QTest::newRow("no port with that number")
        << "COM105" << QString() << 3
        << "qz4-setup: COM 105 not installed: COM105 is not present: no serial port has that "
           "number now. Plug the device in again, or pick another port.\n";
    QTest::newRow("no such path") << "@dev/ttyUSB7" << QString() << 3
                                  << "qz4-setup: @dev/ttyUSB7 not installed: @dev/ttyUSB7 does not "
                                     "exist. Plug the device in again, or pick another port.\n";
    QTest::newRow("a path that is no port")
        << "@lock" << QString() << 3
        << "qz4-setup: @lock not installed: no serial port of this machine has that device now. "
           "Plug the device in again, or pick another port.\n";
    QTest::newRow("held by another program")
        << "COM100"
        << "held" << 4
        << "qz4-setup: COM 100 already in use: @dev/ttyUSB0 is in use by qz4-holder (pid %1). "
           "Close that program, or pick another port.\n";
    QTest::newRow("a device that is no serial port")
        << "COM900"
        << "/dev/null" << 1
        << "qz4-setup: COM 900: Cannot use @run/qz4-vexlin/ports/ttyV0: it is not a serial "
           "device.\n";
}

void TestCommandLine::portThatCannotBeUsed()
{
    QFETCH(QString, port);
    QFETCH(QString, setup);
    QFETCH(int, exitCode);
    QFETCH(QString, message);

    FakeSystem sys;
    Pty &pty = sys.addUsbPort(QStringLiteral("ttyUSB0"));
    FarEnd box(pty, {1, 0, 0});
    std::optional<HoldingProcess> holder;
    if (setup == QStringLiteral("held")) {
        holder.emplace([&] {
            const int fd = ::open(QFile::encodeName(pty.slavePath).constData(), O_RDWR | O_NOCTTY);
            return fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        });
        QVERIFY(holder->held());
        message = message.arg(holder->pid());
    } else if (setup.startsWith(u'/')) {
        QVERIFY(QFile::link(setup, sys.path(QStringLiteral("run/qz4-vexlin/ports/ttyV0"))));
    }
    const QString root = sys.path(QString());
    port.replace(u'@', root);
    message.replace(u'@', root);

    const Result r = runInProcess(sys.paths(), {"--port", port, "--show", "--timeout", "1"});
    QCOMPARE(r.code, exitCode);
    QCOMPARE(r.out, QString());
    QCOMPARE(r.err, message);
    box.readPending();
    QCOMPARE(box.frames, QByteArrayList());
}

void TestCommandLine::badCommandLineOpensNothing_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message"); // the first line, after "qz4-setup: "

    const QString port = QStringLiteral("COM100");
    QTest::newRow("baud rate the box does not have")
        << QStringList{"--port", port, "--set", "--baud", "12345"}
        << "--baud '12345': the box runs at 4800, 9600, 19200, 38400, 57600 or 115200 baud";
    QTest::newRow("port the box does not have")
        << QStringList{"--port", port, "--set", "--rts", "usb,com9"}
        << "--rts 'usb,com9': 'com9' is no port of the box; name usb, com1, com2 and com3, "
           "separated by commas, or none";
    QTest::newRow("empty list") << QStringList{"--port", port, "--set", "--dtr", ""}
                                << "--dtr '': '' is no port of the box; name usb, com1, com2 and "
                                   "com3, separated by commas, or none";
    QTest::newRow("none among ports")
        << QStringList{"--port", port, "--set", "--dtr", "none,usb"}
        << "--dtr 'none,usb': 'none' is no port of the box; name usb, com1, com2 and com3, "
           "separated by commas, or none";
    const QString timeoutMessage =
        QStringLiteral("--timeout '%1': give the seconds to wait, a number above 0 and up to "
                       "86400, such as 10 or 0.5");
    for (const char *value : {"soon", "0", "-1", "nan", "inf", "100000"})
        QTest::newRow(qPrintable(QStringLiteral("timeout %1").arg(value)))
            << QStringList{"--port", port, "--show", "--timeout", value}
            << timeoutMessage.arg(QLatin1StringView(value));
    QTest::newRow("port given twice") << QStringList{"--port", port, "--port", "COM101", "--show"}
                                      << "--port is given more than once ('COM100', 'COM101'); "
                                         "give it once";
    QTest::newRow("port that is no COM name")
        << QStringList{"--port", "ttyUSB0", "--show"}
        << "--port 'ttyUSB0': give a COM name (COM107), its number (107) or a device path "
           "(/dev/ttyUSB7)";
    QTest::newRow("port number out of range")
        << QStringList{"--port", "COM70000", "--show"}
        << "--port 'COM70000': port numbers run from 1 to 65535";
    QTest::newRow("port zero") << QStringList{"--port", "0", "--show"}
                               << "--port '0': port numbers run from 1 to 65535";
    QTest::newRow("show with set")
        << QStringList{"--port", port, "--show", "--set", "--baud", "9600"}
        << "--show and --set cannot be used together; give one of them";
    QTest::newRow("set without a change") << QStringList{"--port", port, "--set"}
                                          << "--set needs at least one of --baud, --rts and --dtr";
    QTest::newRow("show with a change") << QStringList{"--port", port, "--show", "--rts", "usb"}
                                        << "--rts goes with --set, not with --show";
    QTest::newRow("show without a port")
        << QStringList{"--show"} << "--show needs the box's port: --port PORT";
    QTest::newRow("list with a port")
        << QStringList{"--list", "--port", port} << "--list lists every port; it takes no --port";
    QTest::newRow("no command") << QStringList{"--port", port, "--json"}
                                << "say what to do: --list, --show or --set";
    QTest::newRow("stray argument")
        << QStringList{"--port", port, "--show", "now"} << "unexpected argument 'now'";
    QTest::newRow("unknown option")
        << QStringList{"--port", port, "--show", "--speed", "2"} << "Unknown option 'speed'.";
    QTest::newRow("option without its value")
        << QStringList{"--show", "--port"} << "Missing value after '--port'.";
}

void TestCommandLine::badCommandLineOpensNothing()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);

    FakeSystem sys;
    FarEnd box(sys.addUsbPort(QStringLiteral("ttyUSB0")), {1, 0, 0});
    const Result r = runInProcess(sys.paths(), arguments);
    QCOMPARE(r.code, 2);
    QCOMPARE(r.out, QString());
    QCOMPARE(r.err, QStringLiteral("qz4-setup: ") + message +
                        QStringLiteral("\nTry 'qz4-setup --help' for more information.\n"));
    // Nobody opened the port to acknowledge the box's report.
    box.readPending();
    QCOMPARE(box.frames, QByteArrayList());
}

void TestCommandLine::runsWithoutDisplay()
{
    FakeSystem sys;
    BoxSim sim;
    QVERIFY(sim.start(sys.path(QStringLiteral("run/qz4-vexlin/ports")),
                      {"--baud-index", "4", "--rts", "0x8", "--dtr", "0x3"}));

    QProcess help;
    startSetup(help, sys, {"--help"});
    const Result shown = finish(help);
    QVERIFY2(shown.code == 0, qPrintable(details(shown)));
    QVERIFY(shown.out.startsWith(QStringLiteral("Usage: qz4-setup ")));
    for (const char *code : {"  2    a bad command line", "  7    the box reported other"})
        QVERIFY2(shown.out.contains(QLatin1StringView(code)), qPrintable(shown.out));

    QProcess version;
    startSetup(version, sys, {"--version"});
    QCOMPARE(finish(version).out, QStringLiteral("qz4-setup 1.2\n"));

    QProcess show;
    startSetup(show, sys, {"--port", "COM900", "--show", "--json", "--timeout", "3"});
    const Result r = finish(show);
    QVERIFY2(r.code == 0, qPrintable(details(r)));
    const QJsonObject settings = parseObject(r.out);
    QCOMPARE(settings.value("baud").toInt(), 57600);
    QCOMPARE(settings.value("rts").toObject(), lines(false, false, false, true));
    QCOMPARE(settings.value("dtr").toObject(), lines(true, true, false, false));
    QVERIFY(sim.waitForLine("ack"));
}

void TestCommandLine::exitCodesEndToEnd_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message"); // a part of stderr

    const QStringList show{"--port", "COM900", "--show", "--timeout", "1"};
    const QStringList set{"--port", "COM900", "--set", "--dtr", "com3", "--timeout", "1"};
    QTest::newRow("0 set, confirmed") << "box" << set << 0 << QString();
    QTest::newRow("2 usage") << "box" << QStringList{"--port", "COM900", "--set"} << 2
                             << "--set needs at least one of";
    QTest::newRow("3 no such port")
        << "box" << QStringList{"--port", "COM999", "--show"} << 3 << "COM 999 not installed: ";
    QTest::newRow("4 in use") << "held" << show << 4 << "COM 900 already in use: ";
    QTest::newRow("5 permission denied") << "unreadable" << show << 5
                                         << "COM 900: Permission "
                                            "denied opening ";
    QTest::newRow("6 no report") << "silent" << show << 6 << "no report from the box within 1 s";
    QTest::newRow("7 other settings")
        << "other" << set << 7 << "COM 3 DTR: sent on, box reports off";
}

void TestCommandLine::exitCodesEndToEnd()
{
    QFETCH(QString, setup);
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, message);

    FakeSystem sys;
    Pty &pty = sys.addVirtualPort(QStringLiteral("ttyV0"));
    FarEnd box(pty, {1, 0x1, 0});
    box.reports = setup != QStringLiteral("silent");
    box.onCommand =
        setup == QStringLiteral("other") ? FarEnd::Answer::ReportOther : FarEnd::Answer::Apply;
    box.other = {1, 0x1, 0x1};

    std::optional<HoldingProcess> holder;
    if (setup == QStringLiteral("held")) {
        holder.emplace([&] {
            const int fd = ::open(QFile::encodeName(pty.slavePath).constData(), O_RDWR | O_NOCTTY);
            return fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        });
        QVERIFY(holder->held());
    }
    QProcess process;
    if (setup == QStringLiteral("unreadable")) {
        if (::geteuid() == 0) {
            // Root opens any device: the utility runs as nobody, who may not
            // open the pseudo-terminal, in a runtime folder that is nobody's.
            constexpr uid_t nobody = 65534;
            QVERIFY(::chmod(QFile::encodeName(sys.dir.path()).constData(), 0711) == 0);
            for (const char *d : {"run", "run/qz4-vexlin", "run/qz4-vexlin/ports"})
                QVERIFY(::chown(QFile::encodeName(sys.path(QLatin1StringView(d))).constData(),
                                nobody, nobody) == 0);
            process.setChildProcessModifier([] {
                if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0)
                    ::_exit(99);
            });
        } else {
            QVERIFY(::chmod(QFile::encodeName(pty.slavePath).constData(), 0) == 0);
        }
    }
    startSetup(process, sys, arguments);
    const Result r = finish(process);
    QVERIFY2(r.code == exitCode, qPrintable(details(r)));
    if (message.isEmpty())
        QCOMPARE(r.err, QString());
    else
        QVERIFY2(r.err.contains(message), qPrintable(details(r)));
    box.readPending();
    if (exitCode == 0 || exitCode == 7)
        QCOMPARE(box.commands().size(), 1);
    else
        QCOMPARE(box.commands().size(), 0);
}

void TestCommandLine::stopSignalClosesThePort_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("SIGINT") << int(SIGINT) << 130;
    QTest::newRow("SIGTERM") << int(SIGTERM) << 143;
}

void TestCommandLine::stopSignalClosesThePort()
{
    QFETCH(int, signal);
    QFETCH(int, exitCode);

    FakeSystem sys;
    sys.addVirtualPort(QStringLiteral("ttyV0"));
    QProcess process;
    startSetup(process, sys, {"--port", "COM900", "--show", "--timeout", "30"});
    // The port is open: the wait has begun.
    QVERIFY(QTest::qWaitFor([&] { return holdsFlock(process.processId()); }, 5000));
    QCOMPARE(::kill(pid_t(process.processId()), signal), 0);
    const Result r = finish(process, 5000);
    QVERIFY2(r.code == exitCode, qPrintable(details(r)));
    QCOMPARE(r.err, QStringLiteral("qz4-setup: stopped by SIG%1; COM 900 closed\n")
                        .arg(QLatin1StringView(sigabbrev_np(signal))));

    // The port is free for the next program.
    ComPort port(sys.paths());
    port.setComNumber(900);
    port.setOpen(true);
    QVERIFY(port.Open());
}

void TestCommandLine::setSendsTheBoxOnlyWhatNamesIt_data()
{
    QTest::addColumn<DeviceSettings>("reported");
    QTest::addColumn<int>("answer"); // FarEnd::Answer to the command
    QTest::addColumn<DeviceSettings>("other");
    QTest::addColumn<QStringList>("changes");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("said"); // a line on stderr; none when empty
    QTest::addColumn<QByteArrayList>("commands");

    const int apply = int(FarEnd::Answer::Apply);
    QTest::newRow("baud setting that names no rate, without --baud")
        << DeviceSettings{9, 0x1, 0} << apply << DeviceSettings{}
        << QStringList{"--rts", "usb,com2"} << 2
        << "qz4-setup: COM 100: the box reports baud setting 9, which names no rate; give the "
           "rate with --baud"
        << QByteArrayList{};
    QTest::newRow("baud setting that names no rate, with --baud")
        << DeviceSettings{9, 0x1, 0} << apply << DeviceSettings{} << QStringList{"--baud", "9600"}
        << 0 << QString() << QByteArrayList{commandFrame({1, 0x1, 0})};
    QTest::newRow("mask bits beyond the box's ports are dropped")
        << DeviceSettings{3, 0xf5, 0xf2} << apply << DeviceSettings{}
        << QStringList{"--baud", "9600"} << 0 << QString()
        << QByteArrayList{commandFrame({1, 0x05, 0x02})};
    QTest::newRow("mask bits beyond the box's ports are dropped, RTS given")
        << DeviceSettings{3, 0xf5, 0xf2} << apply << DeviceSettings{}
        << QStringList{"--rts", "com3"} << 0 << QString()
        << QByteArrayList{commandFrame({3, 0x08, 0x02})};
    QTest::newRow("a box that reports the bits again differs from what was sent")
        << DeviceSettings{3, 0xf5, 0xf2} << int(FarEnd::Answer::ReportOther)
        << DeviceSettings{1, 0xf5, 0xf2} << QStringList{"--baud", "9600"} << 7
        << "  RTS mask: sent 0x05, box reports 0xf5"
        << QByteArrayList{commandFrame({1, 0x05, 0x02})};
}

void TestCommandLine::setSendsTheBoxOnlyWhatNamesIt()
{
    QFETCH(DeviceSettings, reported);
    QFETCH(int, answer);
    QFETCH(DeviceSettings, other);
    QFETCH(QStringList, changes);
    QFETCH(int, exitCode);
    QFETCH(QString, said);
    QFETCH(QByteArrayList, commands);

    FakeSystem sys;
    FarEnd box(sys.addUsbPort(QStringLiteral("ttyUSB0")), reported);
    box.onCommand = FarEnd::Answer(answer);
    box.other = other;
    const Result r = runInProcess(
        sys.paths(), QStringList{"--port", "COM100", "--set", "--timeout", "1"} + changes);
    QVERIFY2(r.code == exitCode, qPrintable(details(r)));
    if (said.isEmpty())
        QCOMPARE(r.err, QString());
    else
        QVERIFY2(r.err.split(u'\n').contains(said), qPrintable(details(r)));
    if (exitCode == 2) {
        QCOMPARE(r.out, QString());
        QVERIFY2(r.err.endsWith(QStringLiteral("\nTry 'qz4-setup --help' for more information.\n")),
                 qPrintable(r.err));
    }
    // The report was acknowledged, as always; of the settings, only what was
    // checked went out.
    QVERIFY(QTest::qWaitFor([&] { return box.acks() > 0; }, 2000));
    box.readPending();
    QCOMPARE(box.commands(), commands);
    QCOMPARE(box.junk, QByteArray());
}

void TestCommandLine::openFailureInTheWindowsWords_data()
{
    QTest::addColumn<quint16>("number");
    QTest::addColumn<bool>("held");
    QTest::addColumn<int>("kind"); // OpenFailure::Kind
    QTest::addColumn<QString>("headline");
    QTest::addColumn<int>("exitCode");

    QTest::newRow("EBadId") << quint16(105) << false << int(OpenFailure::NotInstalled)
                            << "COM 105 not installed" << 3;
    QTest::newRow("EAlreadyOpen") << quint16(100) << true << int(OpenFailure::InUse)
                                  << "COM 100 already in use" << 4;
}

void TestCommandLine::openFailureInTheWindowsWords()
{
    QFETCH(quint16, number);
    QFETCH(bool, held);
    QFETCH(int, kind);
    QFETCH(QString, headline);
    QFETCH(int, exitCode);

    FakeSystem sys;
    Pty &pty = sys.addUsbPort(QStringLiteral("ttyUSB0"));
    std::optional<HoldingProcess> holder;
    if (held) {
        holder.emplace([&] {
            const int fd = ::open(QFile::encodeName(pty.slavePath).constData(), O_RDWR | O_NOCTTY);
            return fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        });
        QVERIFY(holder->held());
    }

    // The failure as the window meets it: its session's open throws, and the
    // error box shows describeOpenFailure's headline and reason.
    std::optional<OpenFailure> window;
    QString thrown;
    PortSession session(sys.paths());
    try {
        session.open(number);
    } catch (const ComPortError &e) {
        thrown = QString::fromLocal8Bit(e.what());
        window = describeOpenFailure(number, e);
    }
    QVERIFY(window.has_value());
    QCOMPARE(int(window->kind), kind);
    QCOMPARE(window->headline, headline);
    QCOMPARE(window->reason, thrown);
    QCOMPARE(window->text(), window->headline + QStringLiteral(": ") + window->reason);

    // The command line says the same words on one line.
    const Result r =
        runInProcess(sys.paths(), {"--port", QString::number(number), "--show", "--timeout", "1"});
    QCOMPARE(r.code, exitCode);
    QCOMPARE(r.out, QString());
    QCOMPARE(r.err, QStringLiteral("qz4-setup: ") + window->text() + u'\n');
}

void TestCommandLine::onlyQtOptionsStartTheWindow_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("window");

    QTest::newRow("none") << QStringList{} << true;
    for (const char *flag : {"reverse", "widgetcount", "testability", "nograb", "dograb", "sync"}) {
        QTest::newRow(qPrintable(QStringLiteral("-%1").arg(QLatin1StringView(flag))))
            << QStringList{QStringLiteral("-") + QLatin1StringView(flag)} << true;
        QTest::newRow(qPrintable(QStringLiteral("--%1").arg(QLatin1StringView(flag))))
            << QStringList{QStringLiteral("--") + QLatin1StringView(flag)} << true;
    }
    for (const char *option :
         {"platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry",
          "qwindowicon", "qwindowtitle", "session", "style", "stylesheet", "qmljsdebugger",
          "display", "geometry", "title", "icon", "name", "visual"}) {
        const QString name = QLatin1StringView(option);
        QTest::newRow(qPrintable(QStringLiteral("-%1 VALUE").arg(name)))
            << QStringList{QStringLiteral("-") + name, "value"} << true;
        QTest::newRow(qPrintable(QStringLiteral("--%1 VALUE").arg(name)))
            << QStringList{QStringLiteral("--") + name, "value"} << true;
        QTest::newRow(qPrintable(QStringLiteral("-%1 without its value").arg(name)))
            << QStringList{QStringLiteral("-") + name} << false;
    }
    QTest::newRow("-style=Fusion") << QStringList{"-style=Fusion"} << true;
    QTest::newRow("--style=Fusion") << QStringList{"--style=Fusion"} << true;
    QTest::newRow("-stylesheet=FILE") << QStringList{"-stylesheet=look.qss"} << true;
    QTest::newRow("-qmljsdebugger=port") << QStringList{"-qmljsdebugger=port:1234"} << true;
    QTest::newRow("several") << QStringList{"-platform", "offscreen",     "--style", "Fusion",
                                            "-reverse",  "-qwindowtitle", "QZ-4"}
                             << true;
    QTest::newRow("a value that looks like an option is the value")
        << QStringList{"-style", "-reverse"} << true;

    QTest::newRow("-platform=offscreen: no '=' form for it")
        << QStringList{"-platform=offscreen"} << false;
    QTest::newRow("-reverse=yes") << QStringList{"-reverse=yes"} << false;
    QTest::newRow("a command of the command line") << QStringList{"--list"} << false;
    QTest::newRow("Qt's option and a command")
        << QStringList{"-platform", "offscreen", "--list"} << false;
    QTest::newRow("--port COM1 --show") << QStringList{"--port", "COM1", "--show"} << false;
    QTest::newRow("--help") << QStringList{"--help"} << false;
    QTest::newRow("-h") << QStringList{"-h"} << false;
    QTest::newRow("a stray argument after Qt's") << QStringList{"-reverse", "now"} << false;
    QTest::newRow("three dashes") << QStringList{"---reverse"} << false;
    QTest::newRow("a lone dash") << QStringList{"-"} << false;
    QTest::newRow("a double dash") << QStringList{"--"} << false;
    QTest::newRow("another case") << QStringList{"-Platform", "offscreen"} << false;
}

void TestCommandLine::onlyQtOptionsStartTheWindow()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, window);
    QCOMPARE(onlyQtOptions(arguments), window);
}

void TestCommandLine::qtOptionsReachTheWindow_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("-platform offscreen") << QStringList{"-platform", "offscreen"};
    QTest::newRow("--platform offscreen, -style Fusion, -reverse")
        << QStringList{"--platform", "offscreen", "-style", "Fusion", "-reverse"};
}

void TestCommandLine::qtOptionsReachTheWindow()
{
    QFETCH(QStringList, arguments);

    // Without a display of any kind, only Qt's taking -platform offscreen lets
    // the window start; the command line would end at once with a usage error.
    FakeSystem sys;
    QProcess process;
    startSetup(process, sys, arguments);
    QVERIFY2(process.waitForStarted(5000), qPrintable(process.errorString()));
    QTest::qWait(1000);
    const bool running = process.state() == QProcess::Running;
    process.kill();
    process.waitForFinished(5000);
    const QString out = QString::fromLocal8Bit(process.readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(process.readAllStandardError());
    QVERIFY2(running, qPrintable(QStringLiteral("exit %1\nstdout: %2\nstderr: %3")
                                     .arg(process.exitCode())
                                     .arg(out, err)));
    QCOMPARE(out, QString());
    QVERIFY2(!err.contains(QStringLiteral("qz4-setup: ")) &&
                 !err.contains(QStringLiteral("--help")),
             qPrintable(err));
}

QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_command_line.moc"
