// SPDX-License-Identifier: MIT
// The command line of qz4-setup: run in-process against a fake machine, with
// the box simulator or a far end the test drives itself on a pseudo-terminal;
// and the built qz4-setup as a subprocess without a display, for its exit
// codes, the permission failure and the stop signals. Subprocesses get a
// private XDG_RUNTIME_DIR that holds only the test's virtual ports.

#include "cli/cli_output.h"
#include "cli/command_line.h"
#include "cli/qt_options.h"
#include "link/device_link.h"
#include "platform/com_port.h"
#include "session/port_session.h"
#include "tests/fake_system.h"
#include "tests/subprocess.h"
#include "tests/tls_fixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QProcess>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTextStream>
#include <QTimer>
#include <QtTest>

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace {

// The acknowledge that the near end sends for a report, 7 bytes long. Its first six bytes are the
// same as a command frame's, which is why FarEnd::readable tests for it before it tests for a
// command.
const QByteArray ackFrame("QZ4CMD;");

// Builds the 13-byte report that a box sends: 9 bytes of tag, then the baud index, the RTS mask
// and the DTR mask as raw bytes, then ';'. With {1, 0x5, 0} the three middle bytes are 0x01, 0x05
// and 0x00.
QByteArray reportFrame(const DeviceSettings &s)
{
    return QByteArray("QZ4CONFIG") + char(s.baudIndex) + char(s.rtsMask) + char(s.dtrMask) + ';';
}

// Builds the 10-byte command frame that the near end is expected to send. The settings sit at
// offsets 6, 7 and 8 and ';' at offset 9, which is the layout that FarEnd::readable and
// FarEnd::command take apart.
QByteArray commandFrame(const DeviceSettings &s)
{
    return QByteArray("QZ4CMD") + char(s.baudIndex) + char(s.rtsMask) + char(s.dtrMask) + ';';
}

// The box's far end of a pseudo-terminal, run by the test's event loop, and
// so also while the command line waits in-process; what it sends before the
// port has opened is dropped by the open, as on a real line. It reports
// `settings` every interval until acknowledged (never, with `reports` off)
// and answers a command frame as `onCommand` says; with `hangUpAtStart` it
// hangs up once the near end has taken the line. It records every frame it
// receives and every byte that is none.
class FarEnd : public QObject
{
public:
    // How the box answers a command frame. Apply reports the sent settings. OldThenApply reports
    // the old settings first, then the new ones. ReportOther reports `other`. Silent reports
    // nothing more. HangUp closes the master side. Unplug runs `unplug` without answering.
    enum class Answer { Apply, OldThenApply, ReportOther, Silent, HangUp, Unplug };

    // The two notifiers watch the master side of `pty`. The writer starts disabled because nothing
    // is queued yet. The first report goes out from the zero-delay shot rather than a full
    // interval later. `reported` is only the starting value of `settings`.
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

    // What the box reports now. Apply and OldThenApply overwrite it with a command's settings, and
    // ReportOther overwrites it with `other`.
    DeviceSettings settings;
    // When false, tick sends no report at all. A test may flip it while the loop runs, as
    // severalPortsAreServedTogether does.
    bool reports = true;
    QByteArray before; // sent once, ahead of the first report
    bool hangUpAtStart = false;
    Answer onCommand = Answer::Apply;
    DeviceSettings other; // the report of Answer::ReportOther
    // Called by Answer::Unplug. It must be set before a command can arrive under that answer,
    // since calling an empty std::function throws.
    std::function<void()> unplug;

    QByteArrayList frames; // acknowledges and command frames, in order
    QByteArray junk;       // bytes that are neither

    // The frames that are not acknowledges, that is the command frames, in the order they were
    // received.
    QByteArrayList commands() const
    {
        QByteArrayList out;
        for (const QByteArray &f : frames)
            if (f != ackFrame)
                out << f;
        return out;
    }
    // Counts the acknowledges received so far. Tests wait on it because the acknowledge may cross
    // the line after the in-process command line has already returned.
    qsizetype acks() const { return frames.count(ackFrame); }
    // Reads what the line holds now. Once the port's last user has closed it,
    // that is all it will ever have sent.
    void readPending() { readable(); }

private:
    // Runs on every timer tick and once at start. After hangUp closes the master, its descriptor
    // is negative, so nothing more is written. A report that nobody acknowledges is written again
    // on every interval.
    void tick()
    {
        if (pty_.master < 0)
            return;
        // With hangUpAtStart the box sends no report at all, so the near end is still waiting for
        // one when the line drops.
        if (hangUpAtStart) {
            // The near end has opened and set up the line once it holds it for exclusive use.
            int exclusive = 0;
            if (::ioctl(pty_.slave, TIOCGEXCL, &exclusive) == 0 && exclusive)
                hangUp();
            return;
        }
        if (!reports || acknowledged_)
            return;
        // std::exchange empties `before` as it is written, so the prefix goes out ahead of the
        // first report only and not with every repeat.
        if (!before.isEmpty())
            write(std::exchange(before, {}));
        write(reportFrame(settings));
    }
    // Queues the bytes behind any that are still waiting, then pushes whatever the pseudo-terminal
    // takes at once. The rest waits for the write notifier.
    void write(const QByteArray &bytes)
    {
        out_ += bytes;
        writable();
    }
    // Writes until the queue is empty, the master is closed, or a write takes nothing. A partial
    // write removes just the bytes taken. The notifier is armed only while bytes remain, since on
    // a writable descriptor it would otherwise fire over and over.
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
    // Gathers what the master holds now, then takes frames from the front of `pending_`. A byte
    // that cannot begin a frame moves to `junk`, so garbage ahead of a frame is skipped one byte
    // at a time. The loop stops after a hang-up, once the master descriptor is negative.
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
    // Takes the settings from offsets 6 to 8 and answers as `onCommand` says. Clearing
    // acknowledged_ lets tick repeat the answering report until that one is acknowledged too.
    // Silent and Unplug set it again, so no report follows those.
    void command(const QByteArray &frame)
    {
        const DeviceSettings sent{quint8(frame[6]), quint8(frame[7]), quint8(frame[8])};
        acknowledged_ = false;
        switch (onCommand) {
        case Answer::Apply:
            settings = sent;
            write(reportFrame(settings));
            break;
        // A report of the old settings goes out first, as one could have left before the box took
        // the command. The near end has to wait past it for the new settings.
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
    // Disables both notifiers before closing, so that neither fires on a descriptor that is gone.
    // The near end then sees the line hang up.
    void hangUp()
    {
        reader_.setEnabled(false);
        writer_.setEnabled(false);
        pty_.closeMaster();
    }

    // Held by reference: the Pty must outlive this FarEnd, and hangUp changes it.
    Pty &pty_;
    QSocketNotifier reader_;
    QSocketNotifier writer_;
    QTimer ticker_;
    // Bytes queued for the master that it has not taken yet.
    QByteArray out_;
    // Received bytes not yet taken as a frame or as junk. They are kept across reads, so a frame
    // split over two reads is still found.
    QByteArray pending_;
    // Set by an acknowledge. While it is set, tick sends no further report.
    bool acknowledged_ = false;
};

// The box simulator, registering its port in `portsDir`.
class BoxSim
{
public:
    // If the simulator is still running, terminates it and waits up to 5 s, then kills it. This
    // keeps a simulator from outliving its test with its port still registered.
    ~BoxSim()
    {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            if (!process.waitForFinished(5000))
                process.kill();
            process.waitForFinished(5000);
        }
    }
    // Starts the simulator with its ports folder at `portsDir` and a 50 ms report interval. It
    // reports success only once the simulator prints a line starting with "port: ", the sign that
    // its port can be opened.
    bool start(const QString &portsDir, const QStringList &arguments)
    {
        process.start(QStringLiteral(QZ4_BOX_SIM),
                      QStringList{"--dir", portsDir, "--interval", "50"} + arguments);
        return waitForLine("port: ");
    }
    // Waits for a line of output that starts with `start`.
    bool waitForLine(const QByteArray &start, int ms = 5000)
    {
        // Lines that have been read stay in `lines` for good. So this succeeds at once when an
        // earlier line already matched: it checks that some such line exists, not that a new one
        // arrived.
        return QTest::qWaitFor(
            [&] {
                while (process.canReadLine())
                    lines << process.readLine().trimmed();
                return count(start) > 0;
            },
            ms);
    }
    // Counts the kept lines that have that start. It reads nothing new, so callers call
    // waitForLine first to take in fresh output.
    qsizetype count(const QByteArray &start) const
    {
        return std::count_if(lines.cbegin(), lines.cend(),
                             [&](const QByteArray &l) { return l.startsWith(start); });
    }

    // The simulator's stdout, one trimmed line per entry, in the order read.
    QProcess process;
    QByteArrayList lines;
};

// A serial-to-network server of raw TCP on 127.0.0.1, as ser2net serves a
// port: it relays the bytes of its client to the line of a pseudo-terminal,
// whose far end is the box (a FarEnd), and back. What the line received
// before the client came is dropped, as a port opened for the client has
// none. When the box hangs up, the server closes the connection; with
// `closeAfterMs` set, it closes the connection itself that long after the
// client came.
class TcpBridge : public QObject
{
public:
    // The notifier stays disabled until a client connects, so the box's bytes that arrive before
    // then stay on the line until accept flushes them. If the server cannot listen, qFatal ends
    // the test run.
    explicit TcpBridge(const Pty &pty)
        : line_(pty.slave), notifier_(pty.slave, QSocketNotifier::Read)
    {
        notifier_.setEnabled(false);
        connect(&notifier_, &QSocketNotifier::activated, this, &TcpBridge::fromLine);
        connect(&server_, &QTcpServer::newConnection, this, &TcpBridge::accept);
        if (!server_.listen(QHostAddress::LocalHost))
            qFatal("cannot listen on 127.0.0.1");
    }

    // The address to give --port. The server listens on a port the system chooses, which is read
    // back here.
    QString url() const { return QStringLiteral("tcp://127.0.0.1:%1").arg(server_.serverPort()); }
    // How many milliseconds after a client connects the bridge drops it. A negative value leaves
    // the closing to the box or the client.
    int closeAfterMs = -1;

private:
    // Takes the newest pending client. TCIFLUSH discards what the line has received but not read,
    // so the client sees only what the box sends from now on. Bytes from the client go to the line
    // as they come, in a loop because a write may take only part; a failed write drops the rest.
    void accept()
    {
        client_ = server_.nextPendingConnection();
        ::tcflush(line_, TCIFLUSH);
        connect(client_, &QTcpSocket::readyRead, this, [this] {
            const QByteArray bytes = client_->readAll();
            for (qsizetype done = 0; done < bytes.size();) {
                const ssize_t n =
                    ::write(line_, bytes.constData() + done, size_t(bytes.size() - done));
                if (n <= 0)
                    return;
                done += n;
            }
        });
        // Once the client is gone, data read from the line would have nowhere to go.
        connect(client_, &QTcpSocket::disconnected, this, [this] { notifier_.setEnabled(false); });
        notifier_.setEnabled(true);
        if (closeAfterMs >= 0)
            QTimer::singleShot(closeAfterMs, client_, [this] { client_->disconnectFromHost(); });
    }
    // One read per notification. Data goes to the client. A read that returns 0 or an error is
    // taken as the box hanging up.
    void fromLine()
    {
        char buffer[4096];
        const ssize_t n = ::read(line_, buffer, sizeof buffer);
        if (n > 0 && client_) {
            client_->write(buffer, n);
            return;
        }
        // The box hung up.
        notifier_.setEnabled(false);
        if (client_)
            client_->disconnectFromHost();
    }

    // The slave descriptor of the pseudo-terminal; this object does not own it.
    int line_;
    QSocketNotifier notifier_;
    QTcpServer server_;
    // A QPointer becomes null when the socket is deleted, so fromLine does not write to a
    // destroyed client.
    QPointer<QTcpSocket> client_;
};

// A TCP port on 127.0.0.1 that takes no further connection: its listen queue
// is full, so that a connect there gets no answer.
class FullListener
{
public:
    // Binds port 0 so the system chooses a free port, then reads that port back with getsockname.
    // If bind, listen or getsockname fails, the run ends.
    FullListener()
    {
        sockaddr_in address = loopback(0);
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        socklen_t size = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr *>(&address), size) != 0 ||
            ::listen(listener_, 0) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &size) != 0)
            qFatal("cannot listen on 127.0.0.1");
        port_ = ntohs(address.sin_port);
        // A backlog of 0 queues one connection; the ones after it wait for an answer.
        for (int i = 0; i < 3; ++i) {
            // Each filler's connect is left in progress. The descriptors are kept so that the
            // queue stays full for the life of the object.
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            sockaddr_in to = loopback(port_);
            // Non-blocking: it goes on in the system (EINPROGRESS).
            [[maybe_unused]] const int started =
                ::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to);
            fillers_.push_back(fd);
        }
    }
    // Closes the fillers and the listener. The object owns these descriptors, which is why copying
    // is deleted: two copies would close the same descriptors twice.
    ~FullListener()
    {
        for (int fd : fillers_)
            ::close(fd);
        ::close(listener_);
    }
    FullListener(const FullListener &) = delete;
    FullListener &operator=(const FullListener &) = delete;

    quint16 port() const { return port_; }

private:
    // Builds a loopback IPv4 address with the port in network byte order, as bind and connect
    // expect.
    static sockaddr_in loopback(quint16 port)
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        return address;
    }

    // Stays -1 until the constructor opens the socket.
    int listener_ = -1;
    std::vector<int> fillers_;
    quint16 port_ = 0;
};

// The command line in this process.
Result runInProcess(const SystemPaths &paths, const QStringList &arguments, bool terminal = false)
{
    // Collects the exit code and both output streams; the two text streams write into result.out
    // and result.err.
    Result result;
    QTextStream out(&result.out);
    QTextStream err(&result.err);
    // `terminal` tells the command line that its output goes to a terminal.
    // noReportEndsAtTheTimeout sets it to get the notice that the wait has begun.
    CommandLine commandLine(paths, out, err, terminal);
    // Puts the program name in front as argv[0], so `arguments` holds only the options.
    result.code = commandLine.run(QStringList{QStringLiteral("qz4-setup")} + arguments);
    return result;
}

// The environment of a subprocess: no display of any kind, and the fake
// machine's run folder as XDG_RUNTIME_DIR, so that its virtual ports are the
// only ones of their family.
QProcessEnvironment childEnvironment(const FakeSystem &sys)
{
    // Starts from the test's own environment, so variables such as PATH still reach the child;
    // only the display variables are removed.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    // The fake machine's virtual ports sit under this folder, in run/qz4-vexlin/ports, as the
    // paths in the tests show.
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), sys.path(QStringLiteral("run")));
    return env;
}

// Starts the built qz4-setup; the caller waits for it with finish().
void startSetup(QProcess &process, const FakeSystem &sys, const QStringList &arguments)
{
    // Starts the process but does not wait for it; finish() collects its output and exit code.
    process.setProcessEnvironment(childEnvironment(sys));
    process.start(QStringLiteral(QZ4_SETUP), arguments);
}

// The same without XDG_RUNTIME_DIR, with `tmp` as TMPDIR: the runtime folder
// falls back to a folder in `tmp`.
void startSetupWithoutRuntimeDir(QProcess &process, const FakeSystem &sys, const QTemporaryDir &tmp,
                                 const QStringList &arguments)
{
    // Starts from the same display-free environment, then removes the runtime folder so that the
    // child has to choose its own under TMPDIR. A test can then look in `tmp` for what was made
    // there.
    QProcessEnvironment env = childEnvironment(sys);
    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    env.insert(QStringLiteral("TMPDIR"), tmp.path());
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(QZ4_SETUP), arguments);
}

// How many flocks process `pid` holds, one for each open port. (A child
// inherits the test's own descriptors of the pseudo-terminal, so an open
// descriptor would not tell.)
int flocksHeld(qint64 pid)
{
    // Returns 0 when /proc/locks cannot be read, so a wait for a count above 0 times out instead
    // of passing.
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly))
        return 0;
    int held = 0;
    // A line of /proc/locks reads like "1: FLOCK ADVISORY WRITE 4242 ...". After simplified(), the
    // lock type is field 1 and the pid is field 4. A lock that is only waited for has "->" after
    // the number, which shifts the fields, so it is not counted.
    for (const QByteArray &line : locks.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 4 && fields[1] == "FLOCK" && fields[4].toLongLong() == pid)
            ++held;
    }
    return held;
}

// The JSON form of a four-bit mask: bit 0 is usb and bits 1 to 3 are com1 to com3. Callers pass
// mask & 1, & 2, & 4 and & 8.
QJsonObject lines(bool usb, bool com1, bool com2, bool com3)
{
    return {{"usb", usb}, {"com1", com1}, {"com2", com2}, {"com3", com3}};
}

// The settings as --show prints them.
QString settingsTextOf(const DeviceSettings &s)
{
    // Indexed by baudIndex. Its one use here passes indexes 5 and 0.
    static const char *const rates[] = {"4800", "9600", "19200", "38400", "57600", "115200"};
    QString text = QStringLiteral("Baud rate: %1\n").arg(QLatin1StringView(rates[s.baudIndex]));
    // Each label is padded to 6 characters, and "on  " and "off " to 4, so that the DTR column
    // lines up. With {5, 0x0a, 0x0d}, RTS bits 1 and 3 turn COM 1 and COM 3 on, and DTR bits 0, 2
    // and 3 turn USB, COM 2 and COM 3 on.
    const char *const ports[] = {"USB:  ", "COM 1:", "COM 2:", "COM 3:"};
    for (int bit = 0; bit < 4; ++bit) {
        text += QStringLiteral("%1 RTS %2 DTR %3\n")
                    .arg(QLatin1StringView(ports[bit]))
                    .arg(s.rtsMask & (1 << bit) ? QStringLiteral("on  ") : QStringLiteral("off "))
                    .arg(s.dtrMask & (1 << bit) ? QStringLiteral("on") : QStringLiteral("off"));
    }
    return text;
}

// On a parse error or a non-object it warns with the text and returns an empty object. The
// comparison that follows then fails, and the warning shows what was printed.
QJsonObject parseObject(const QString &text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        qWarning("not a JSON object: %s", qPrintable(text));
    return document.object();
}

} // namespace

// Runs the command line both in this process against a FakeSystem and as the built qz4-setup in a
// subprocess. Each slot that has a _data twin runs once for every row of that twin.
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
    void networkAddressFormsAreCheckedFirst_data();
    void networkAddressFormsAreCheckedFirst();
    void unreachableNetworkPortExits8_data();
    void unreachableNetworkPortExits8();
    void networkPortServesTheBoxAsALocalOne_data();
    void networkPortServesTheBoxAsALocalOne();
    void networkPortClosingEndsTheWait_data();
    void networkPortClosingEndsTheWait();
    void severalPortsInTheOrderGiven_data();
    void severalPortsInTheOrderGiven();
    void severalPortsAreServedTogether();
    void setTakesTheSettingsThatShowPrinted_data();
    void setTakesTheSettingsThatShowPrinted();
    void badSettingsFileSendsNothing_data();
    void badSettingsFileSendsNothing();
    void openFailureInTheWindowsWords_data();
    void openFailureInTheWindowsWords();
    void onlyQtOptionsStartTheWindow_data();
    void onlyQtOptionsStartTheWindow();
    void qtOptionsReachTheWindow_data();
    void qtOptionsReachTheWindow();
    void listShowsRemotePortsByAddressAndDescription();
    void listShowsTlsEntriesWithTheirWrittenForm();
    void tlsFactsAreAMemberOfTheJsonOfATlsPortOnly();
    void everyNetworkResultNamesItsStation();
    void silentRawStationIsToldToTryTls();
    void listWithNoPortSaysSo();
    void withoutRuntimeDirHelpVersionAndUsageErrorsSayNothingElse_data();
    void withoutRuntimeDirHelpVersionAndUsageErrorsSayNothingElse();
    void listNamesTheFolderThatHidesVirtualPorts();
    void discoveryWithoutAvahi_data();
    void discoveryWithoutAvahi();
};

void TestCommandLine::listShowsPortsInWindowOrder()
{
    FakeSystem sys;
    sys.addPtyPort(QStringLiteral("ttyS9")); // COM10
    // The driver link gives ttyS9 the driver serial8250, which then serves as its description.
    // ttyS1 gets no link, so its description is empty and its JSON has no "driver" member.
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
    // The expected order is not numeric order: COM10, COM100, COM2, COM900.
    const QStringList expected[] = {
        {"COM10", dev + "ttyS9", "serial8250"},
        {"COM100", dev + "ttyUSB0", "FTDI FT232R USB UART, serial A10KZP3X"},
        {"COM2", dev + "ttyS1"},
        {"COM900", virtualLink, "virtual port"}};
    QCOMPARE(rows.size(), qsizetype(std::size(expected)));
    for (qsizetype i = 0; i < rows.size(); ++i) {
        // Splitting on two blanks keeps a description that holds single blanks, such as the FTDI
        // one, as one field. Trimming removes the leftover blank when the padding is an odd width.
        // COM2's empty description leaves that row with two fields.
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
    // A virtual port's JSON gives its link as the device and the pseudo-terminal behind it as
    // linkTarget. Only the USB port carries USB attributes.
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
    // Reaches the same box through each form of --port. Every row but the virtual-link row lands
    // on the USB port, COM100. JSON rows carry no text because the test builds the expected JSON
    // from the settings instead.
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
    // Baud index 7 lies past the six rates. The text says "unknown" and gives the setting, and the
    // JSON gives "baud" as null.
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
    // The row's port string decides which pseudo-terminal the box sits on: any form that names
    // ttyV0 goes to the virtual port, and every other form goes to the USB one.
    const bool onVirtual = port.contains(QStringLiteral("ttyV0"));
    Pty &pty = onVirtual ? virtualPty : usb;
    // "@pts" becomes the slave path of the USB pseudo-terminal itself. Any other "@" prefix is
    // replaced by the fake machine's root.
    if (port == QStringLiteral("@pts"))
        port = usb.slavePath;
    else if (port.startsWith(u'@'))
        port = sys.path(port.mid(1));

    // The box starts reporting as soon as the event loop runs. runInProcess keeps that loop
    // running while the command line waits, so the box answers during the wait.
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
    QVERIFY(QTest::qWaitFor([&] { return box.acks() > 0; }, 10000));
    // readPending takes in whatever reached the line after the acknowledge, so a stray command or
    // byte would show in the checks below.
    box.readPending();
    QCOMPARE(box.commands(), QByteArrayList());
    QCOMPARE(box.junk, QByteArray());
}

void TestCommandLine::showFindsReportInBadInput_data()
{
    QTest::addColumn<QByteArray>("before");

    // The length 35 is passed so that the leading NUL stays part of the bytes; without it, the
    // array would end at that first byte.
    QTest::newRow("garbage, line ends and a truncated report")
        << QByteArray("\x00\xff;QZ4CONF;\r\nQZ4CMD;xx\rQZ4CONFIG\x01;\n", 35);
    QTest::newRow("a line of 1 MiB") << QByteArray(1 << 20, 'x');
    // The bytes are computed from the index alone, so a failing row fails the same way on every
    // run.
    QByteArray noise(1 << 20, Qt::Uninitialized);
    for (qsizetype i = 0; i < noise.size(); ++i)
        noise[i] = char((i * 7919 + i / 251) & 0xff);
    QTest::newRow("1 MiB of all byte values") << noise;
}

void TestCommandLine::showFindsReportInBadInput()
{
    QFETCH(QByteArray, before);

    FakeSystem sys;
    // The box sends `before` once and then reports {2, 0x1, 0x8}; the near end has to find the
    // report behind the prefix.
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
    QVERIFY(QTest::qWaitFor([&] { return box.acks() > 0; }, 10000));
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
    // Port names are accepted in any case and with blanks around them. "Com3, usb ,COM1,com2" sets
    // all four bits, giving DTR 0xf.
    QTest::newRow("all three, names in any case and with blanks")
        << QStringList{"--baud", "4800", "--rts", "NONE", "--dtr", "Com3, usb ,COM1,com2"} << true
        << QByteArray("baud-index=0 (4800) rts=0x0 dtr=0xf");
    // --rts com1 is bit 1, 0x2, which the box already has. One command frame is still sent.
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
    // The simulator registers its port in the fake machine's virtual-port folder, where it appears
    // as COM900. It starts at baud index 3, RTS 0x2 and DTR 0x4.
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
    // Takes the first "command: " line; count("command") below checks that there is no second one.
    const auto line = std::find_if(sim.lines.cbegin(), sim.lines.cend(),
                                   [](const QByteArray &l) { return l.startsWith("command: "); });
    QCOMPARE(*line, "command: " + applied);
    // The new report was acknowledged too.
    QVERIFY(QTest::qWaitFor(
        [&] {
            // Inside qWaitFor, a 10 ms waitForLine only pulls in new output; count then sees every
            // "ack" line so far.
            sim.waitForLine("ack", 10);
            // Two acknowledges are expected: one for the report before the command and one for the
            // report of the applied settings.
            return sim.count("ack") >= 2;
        },
        3000));
    QCOMPARE(sim.count("command"), 1);
    QCOMPARE(sim.count("unparsed"), 0);

    // Reads the values back from the simulator's line. "baud-index=5" from offset 11 gives 5.
    // "rts=0x5" from offset 6 gives "5", read as hex. "dtr=0xf" gives 15.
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
    QTest::addColumn<QStringList>("said");   // on stdout for exit 0, on stderr for 7
    QTest::addColumn<QByteArray>("differs"); // for JSON: "differs", or empty for none

    // The box reports baud index 1, RTS 0x1, DTR 0; the command asks for RTS on USB and COM 2.
    const int other = int(FarEnd::Answer::ReportOther);
    // Against a box at {1, 0x1, 0}, the command sends {1, 0x5, 0}. A report of {2, 0x1, 0x8}
    // differs in three ways, one line each: baud (9600 against 19200), RTS bit 2 (COM 2) and DTR
    // bit 3 (COM 3).
    QTest::newRow("other settings")
        << other << DeviceSettings{2, 0x1, 0x8} << false << 7
        << QStringList{"COM 100: the box reports other settings than were sent:",
                       "  Baud rate: sent 9600, box reports 19200",
                       "  COM 2 RTS: sent on, box reports off",
                       "  COM 3 DTR: sent off, box reports on"}
        << QByteArray();
    // {0, 0x5, 0x2} differs in baud and in DTR bit 1 (COM 1); RTS matches what was sent.
    QTest::newRow("other settings, JSON") << other << DeviceSettings{0, 0x5, 0x2} << true << 7
                                          << QStringList{"  Baud rate: sent 9600, box reports 4800",
                                                         "  COM 1 DTR: sent off, box reports on"}
                                          << QByteArray(R"({"baudIndex": {"sent": 1, "reported": 0},
                         "baud": {"sent": 9600, "reported": 4800},
                         "dtr": {"com1": {"sent": false, "reported": true}},
                         "dtrMask": {"sent": 0, "reported": 2}})");
    // Bits beyond the box's ports differ in the mask alone.
    QTest::newRow("other settings beyond the box's ports, JSON")
        << other << DeviceSettings{1, 0x5 | 0x10, 0} << true << 7
        << QStringList{"  RTS mask: sent 0x05, box reports 0x15"}
        << QByteArray(R"({"rtsMask": {"sent": 5, "reported": 21}})");
    // Reports of the old settings might have been sent before the box took
    // the command; when no other comes by the timeout, they are the answer.
    QTest::newRow("the old settings again")
        << other << DeviceSettings{1, 0x1, 0} << false << 7
        << QStringList{"  COM 2 RTS: sent on, box reports off"} << QByteArray();
    QTest::newRow("the old settings again, JSON")
        << other << DeviceSettings{1, 0x1, 0} << true << 7
        << QStringList{"  COM 2 RTS: sent on, box reports off"}
        << QByteArray(R"({"rts": {"com2": {"sent": true, "reported": false}},
                         "rtsMask": {"sent": 5, "reported": 1}})");
    // With OldThenApply, the first report after the command repeats the old settings. The result
    // is still the new settings, which shows that a stale report is waited past.
    QTest::newRow("a report sent before the command, then the new settings")
        << int(FarEnd::Answer::OldThenApply) << DeviceSettings{} << false << 0
        << QStringList{"COM 100: the box reports the new settings.", "COM 2: RTS on   DTR off"}
        << QByteArray();
    QTest::newRow("the new settings, JSON") << int(FarEnd::Answer::Apply) << DeviceSettings{}
                                            << true << 0 << QStringList{} << QByteArray();
    // Silent: the box reports nothing after the command. At the 0.5 s timeout the run still ends
    // with 0 and says no report came back.
    QTest::newRow("no report back")
        << int(FarEnd::Answer::Silent) << DeviceSettings{} << false << 0
        << QStringList{"COM 100: the settings were sent; the box did not report back within "
                       "0.5 s.",
                       "COM 2: RTS on   DTR off"}
        << QByteArray();
    QTest::newRow("no report back, JSON") << int(FarEnd::Answer::Silent) << DeviceSettings{} << true
                                          << 0 << QStringList{} << QByteArray();
}

void TestCommandLine::setTellsWhatTheBoxReportedBack()
{
    QFETCH(int, answer);
    QFETCH(DeviceSettings, other);
    QFETCH(bool, json);
    QFETCH(int, exitCode);
    QFETCH(QStringList, said);
    QFETCH(QByteArray, differs);

    FakeSystem sys;
    FarEnd box(sys.addUsbPort(QStringLiteral("ttyUSB0")), {1, 0x1, 0});
    box.onCommand = FarEnd::Answer(answer);
    box.other = other;
    QStringList arguments{"--port", "COM100", "--set", "--rts", "usb,com2", "--timeout", "0.5"};
    if (json)
        arguments << "--json";
    const Result r = runInProcess(sys.paths(), arguments);
    QVERIFY2(r.code == exitCode, qPrintable(details(r)));
    // Exit 0 speaks on stdout and exit 7 on stderr. A line counts whether or not it has the
    // program prefix.
    const QStringList output = (exitCode == 0 ? r.out : r.err).split(u'\n');
    for (const QString &line : said)
        QVERIFY2(output.contains(line) || output.contains(QStringLiteral("qz4-setup: ") + line),
                 qPrintable(details(r)));

    // The reported settings with RTS set to usb,com2, that is bits 0 and 2, 0x5.
    const DeviceSettings sent{1, 0x5, 0};
    if (json) {
        // Confirmed only by a report of the settings sent; the settings shown
        // are the box's, or those sent when it did not report back.
        const QJsonObject shown = parseObject(r.out);
        const DeviceSettings expected = exitCode == 7 ? other : sent;
        // Silent ends with exit 0 yet is not confirmed.
        const bool confirmed = answer != int(FarEnd::Answer::Silent) && exitCode == 0;
        QCOMPARE(shown.value("confirmed"), QJsonValue(confirmed));
        QCOMPARE(shown.value("baudIndex").toInt(), expected.baudIndex);
        QCOMPARE(shown.value("rtsMask").toInt(), expected.rtsMask);
        QCOMPARE(shown.value("dtrMask").toInt(), expected.dtrMask);
        QCOMPARE(shown.value("differs"), differs.isEmpty()
                                             ? QJsonValue(QJsonValue::Undefined)
                                             : QJsonValue(parseObject(QString::fromUtf8(differs))));
        QCOMPARE(shown.value("error").toObject().value("code"),
                 exitCode == 7 ? QJsonValue(7) : QJsonValue(QJsonValue::Undefined));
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
    // With no report, the command line has no settings to start from, so even --set sends nothing,
    // and no acknowledge goes out either.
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
    QCOMPARE(r.err, QStringLiteral("qz4-setup: waiting up to 0.3 s for the box on COM 100 to "
                                   "report its settings; Ctrl+C stops.\n"
                                   "qz4-setup: COM 100: no report from the box within 0.3 s. "
                                   "Check that the box is switched on and its cable is in COM "
                                   "100, or give it more time with --timeout.\n"));
    // The window is 0.3 s less 10 ms of slack for the timer. The upper bound catches a wait that
    // ignored --timeout.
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
    // For --show the box never reports, and it hangs up once the near end holds the line for
    // exclusive use. For --set the box reports, takes the command, then answers as the row says.
    box.hangUpAtStart = command == QStringLiteral("--show");
    box.onCommand = FarEnd::Answer(answer);
    // Unplug removes ttyUSB0 from the fake machine while the port is open.
    box.unplug = [&] { sys.removePort(QStringLiteral("ttyUSB0")); };
    QStringList arguments{"--port", "COM100", command, "--timeout", "5"};
    if (command == QStringLiteral("--set"))
        arguments << "--dtr"
                  << "com1";
    const Result r = runInProcess(sys.paths(), arguments);
    // Exit 3 for a port that went away, the same code as for a port that is not installed.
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
        << "qz4-setup: COM 105 not installed: no serial port has that number now. Give a port "
           "that --list shows.\n";
    // In both the port and the message, "@" is replaced with the fake root.
    QTest::newRow("no such path") << "@dev/ttyUSB7" << QString() << 3
                                  << "qz4-setup: @dev/ttyUSB7 not installed: no such file or "
                                     "folder. Give a port that --list shows.\n";
    QTest::newRow("a path that is no port")
        << "@lock" << QString() << 3
        << "qz4-setup: @lock not installed: no serial port of this machine has that device now. "
           "Give a port that --list shows.\n";
    // The %1 in the message is filled with the holder's pid.
    QTest::newRow("held by another program")
        << "COM100"
        << "held" << 4
        << "qz4-setup: COM 100 already in use: @dev/ttyUSB0 is in use by qz4-holder (pid %1). "
           "Close that program, or pick another port.\n";
    // ttyV0 becomes a link to /dev/null, which exists but is not a serial device; exit 1.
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
        // The lambda runs in the holding process. held() is true once it has opened the slave and
        // taken the exclusive flock.
        holder.emplace([&] {
            const int fd = ::open(QFile::encodeName(pty.slavePath).constData(), O_RDWR | O_NOCTTY);
            return fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        });
        QVERIFY(holder->held());
        message = message.arg(holder->pid());
    } else if (setup.startsWith(u'/')) {
        // The link is placed where virtual ports are registered, so ttyV0 appears as COM900.
        QVERIFY(QFile::link(setup, sys.path(QStringLiteral("run/qz4-vexlin/ports/ttyV0"))));
    }
    const QString root = sys.path(QString());
    port.replace(u'@', root);
    message.replace(u'@', root);

    const Result r = runInProcess(sys.paths(), {"--port", port, "--show", "--timeout", "1"});
    QCOMPARE(r.code, exitCode);
    QCOMPARE(r.out, QString());
    QCOMPARE(r.err, message);
    // An empty frame list shows that nothing acknowledged the box's report, so no row got the port
    // open.
    box.readPending();
    QCOMPARE(box.frames, QByteArrayList());
}

void TestCommandLine::badCommandLineOpensNothing_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message"); // the first line, after "qz4-setup: "; @ the root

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
    // Each value is refused with the same message: plain text, zero, a negative, NaN, infinity,
    // and 100000, which is above 86400 s.
    for (const char *value : {"soon", "0", "-1", "nan", "inf", "100000"})
        QTest::newRow(qPrintable(QStringLiteral("timeout %1").arg(value)))
            << QStringList{"--port", port, "--show", "--timeout", value}
            << timeoutMessage.arg(QLatin1StringView(value));
    QTest::newRow("--discover with a port")
        << QStringList{"--discover", "--port", port}
        << "--discover lists the announced ports; it takes no --port";
    QTest::newRow("--discover with a change") << QStringList{"--discover", "--baud", "9600"}
                                              << "--baud goes with --set, not with --discover";
    QTest::newRow("--discover and --list") << QStringList{"--list", "--discover"}
                                           << "--list and --discover cannot be used together; "
                                              "give one of them";
    QTest::newRow("--discover timeout 0") << QStringList{"--discover", "--timeout", "0"}
                                          << timeoutMessage.arg(QLatin1StringView("0"));
    QTest::newRow("mdns address without a name")
        << QStringList{"--port", "mdns://", "--show"}
        << "--port 'mdns://': the address names no announced port: mdns://NAME";
    QTest::newRow("mdns name with a NUL") << QStringList{"--port", "mdns://a%00b", "--show"}
                                          << "--port 'mdns://a%00b': the name holds a NUL (%00)";
    // COM101 in between is a different port; the pair named in the message is the first and the
    // third.
    QTest::newRow("a port given twice, by name and number")
        << QStringList{"--port", port, "--port", "COM101", "--port", "100", "--show"}
        << "--port 'COM100' and --port '100' name the same port; give each port once";
    QTest::newRow("a port given twice, by name and device path")
        << QStringList{"--port", "@dev/ttyUSB0", "--port", port, "--show"}
        << "--port '@dev/ttyUSB0' and --port 'COM100' name the same port; give each port once";
    // Scheme and host are compared without regard to case, so these two name one port.
    QTest::newRow("an address given twice, in other cases")
        << QStringList{"--port", "tcp://Station:4001", "--port", "TCP://station:4001", "--show"}
        << "--port 'tcp://Station:4001' and --port 'TCP://station:4001' name the same port; give "
           "each port once";
    QTest::newRow("a value given twice")
        << QStringList{"--port", port, "--set", "--dtr", "usb", "--dtr", "com1"}
        << "--dtr is given more than once ('usb', 'com1'); give it once";
    QTest::newRow("port that is no COM name")
        << QStringList{"--port", "ttyUSB0", "--show"}
        << "--port 'ttyUSB0': give a COM name (COM107), its number (107), a device path "
           "(/dev/ttyUSB7) or a network address (rfc2217://HOST:PORT, tcp://HOST:PORT, "
           "mdns://NAME)";
    // A leading zero makes the form invalid rather than being read as 107.
    QTest::newRow("COM name with a leading zero")
        << QStringList{"--port", "COM0107", "--show"}
        << "--port 'COM0107': give a COM name (COM107), its number (107), a device path "
           "(/dev/ttyUSB7) or a network address (rfc2217://HOST:PORT, tcp://HOST:PORT, "
           "mdns://NAME)";
    QTest::newRow("port number out of range")
        << QStringList{"--port", "COM70000", "--show"}
        << "--port 'COM70000': port numbers run from 1 to 65535";
    QTest::newRow("port zero") << QStringList{"--port", "0", "--show"}
                               << "--port '0': port numbers run from 1 to 65535";
    QTest::newRow("show with set")
        << QStringList{"--port", port, "--show", "--set", "--baud", "9600"}
        << "--show and --set cannot be used together; give one of them";
    QTest::newRow("set without a change")
        << QStringList{"--port", port, "--set"}
        << "--set needs at least one of --baud, --rts, --dtr and --from";
    QTest::newRow("show with settings from a file")
        << QStringList{"--port", port, "--show", "--from", "-"}
        << "--from goes with --set, not with --show";
    QTest::newRow("show with a change") << QStringList{"--port", port, "--show", "--rts", "usb"}
                                        << "--rts goes with --set, not with --show";
    QTest::newRow("show without a port")
        << QStringList{"--show"} << "--show needs the box's port: --port PORT";
    QTest::newRow("list with a port")
        << QStringList{"--list", "--port", port} << "--list lists every port; it takes no --port";
    QTest::newRow("no command") << QStringList{"--port", port, "--json"}
                                << "say what to do: --list, --discover, --show or --set";
    QTest::newRow("stray argument")
        << QStringList{"--port", port, "--show", "now"} << "unexpected argument 'now'";
    // The parser's refusals, with the options as written.
    QTest::newRow("unknown option")
        << QStringList{"--port", port, "--show", "--speed", "2"} << "unknown option '--speed'";
    // -h is a known option, so only '--speed' and '-list' are named, and "--speed=2" is named
    // without its value.
    QTest::newRow("unknown options, one with a value, one after a single dash")
        << QStringList{"--port", port, "--show", "--speed=2", "-list", "-h"}
        << "unknown options '--speed', '-list'";
    QTest::newRow("option without its value")
        << QStringList{"--show", "--port"} << "--port needs a value: --port PORT";
    QTest::newRow("a value for an option that takes none")
        << QStringList{"--port", port, "--show", "--json=yes"}
        << "--json takes no value ('--json=yes')";
}

void TestCommandLine::badCommandLineOpensNothing()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);

    FakeSystem sys;
    // The box reports from the start. Had the command line opened the port despite the usage
    // error, an acknowledge would have reached the box.
    FarEnd box(sys.addUsbPort(QStringLiteral("ttyUSB0")), {1, 0, 0});
    const QString root = sys.path(QString());
    // "@" stands for the fake root in the arguments and the message alike.
    for (QString &argument : arguments)
        argument.replace(u'@', root);
    message.replace(u'@', root);
    const Result r = runInProcess(sys.paths(), arguments);
    // Every row is a usage error: exit 2, nothing on stdout, and the hint to --help after the
    // message.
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
    // Baud index 4 is 57600. RTS 0x8 is bit 3, COM 3. DTR 0x3 is bits 0 and 1, USB and COM 1. The
    // JSON below is checked against these.
    QVERIFY(sim.start(sys.path(QStringLiteral("run/qz4-vexlin/ports")),
                      {"--baud-index", "4", "--rts", "0x8", "--dtr", "0x3"}));

    QProcess help;
    // The subprocess has no display variables, so --help, --version and --show must all work
    // without one.
    startSetup(help, sys, {"--help"});
    const Result shown = finish(help);
    QVERIFY2(shown.code == 0, qPrintable(details(shown)));
    QVERIFY(shown.out.startsWith(QStringLiteral("Usage: qz4-setup ")));
    // The help text lists the exit codes; three are checked as samples.
    for (const char *code : {"  2    a bad command line", "  7    the box reported other",
                             "  8    the network port cannot be reached"})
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
    // The simulator logs an "ack" line once the report's acknowledge has reached it.
    QVERIFY(sim.waitForLine("ack"));
}

void TestCommandLine::exitCodesEndToEnd_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message"); // a part of stderr

    // The run's timeout is 1 s for show and set alike.
    const QStringList show{"--port", "COM900", "--show", "--timeout", "1"};
    const QStringList set{"--port", "COM900", "--set", "--dtr", "com3", "--timeout", "1"};
    QTest::newRow("0 set, confirmed") << "box" << set << 0 << QString();
    QTest::newRow("2 usage") << "box" << QStringList{"--port", "COM900", "--set"} << 2
                             << "--set needs at least one of";
    QTest::newRow("3 no such port")
        << "box" << QStringList{"--port", "COM999", "--show"} << 3 << "COM 999 not installed: ";
    QTest::newRow("4 in use") << "held" << show << 4 << "COM 900 already in use: ";
    // Exit 5: in the "unreadable" setup the child cannot open the pseudo-terminal.
    QTest::newRow("5 permission denied") << "unreadable" << show << 5
                                         << "COM 900: Permission "
                                            "denied opening ";
    QTest::newRow("6 no report") << "silent" << show << 6 << "no report from the box within 1 s";
    // The set turns DTR com3 on, 0x8. The box reports DTR 0x1 instead, so COM 3 differs.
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
    // The box on COM900 reports {1, 0x1, 0}. "silent" turns its reports off, and "other" answers a
    // command with {1, 0x1, 0x1}.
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
            // Mode 0711 lets others pass through the fake root without listing it.
            QVERIFY(::chmod(QFile::encodeName(sys.dir.path()).constData(), 0711) == 0);
            for (const char *d : {"run", "run/qz4-vexlin", "run/qz4-vexlin/ports"})
                QVERIFY(::chown(QFile::encodeName(sys.path(QLatin1StringView(d))).constData(),
                                nobody, nobody) == 0);
            process.setChildProcessModifier([] {
                // Groups and the group id are dropped before the user id, since a process that has
                // given up root can no longer change them. Any failure ends the child with 99,
                // which fails the exit-code check.
                if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0)
                    ::_exit(99);
            });
        } else {
            // Mode 0 refuses the open to an ordinary user.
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
    // Only a set that got as far as sending, with exit 0 or 7, leaves one command frame; every
    // other row sends none.
    if (exitCode == 0 || exitCode == 7)
        QCOMPARE(box.commands().size(), 1);
    else
        QCOMPARE(box.commands().size(), 0);
}

void TestCommandLine::stopSignalClosesThePort_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<int>("ports"); // COM900, COM901, ...
    // The exit codes are 128 plus the signal number: 2 for SIGINT and 15 for SIGTERM.
    QTest::newRow("SIGINT") << int(SIGINT) << 130 << 1;
    QTest::newRow("SIGTERM") << int(SIGTERM) << 143 << 1;
    QTest::newRow("SIGTERM, two ports") << int(SIGTERM) << 143 << 2;
}

void TestCommandLine::stopSignalClosesThePort()
{
    QFETCH(int, signal);
    QFETCH(int, exitCode);
    QFETCH(int, ports);

    FakeSystem sys;
    QStringList arguments{"--show", "--timeout", "30"};
    QString said;
    // Port k is ttyV<k> and is named COM(900 + k). Each port gets its own stop line on stderr.
    for (int k = 0; k < ports; ++k) {
        sys.addVirtualPort(QStringLiteral("ttyV%1").arg(k));
        arguments << "--port" << QStringLiteral("COM%1").arg(900 + k);
        // sigabbrev_np gives the signal's name without "SIG", here "INT" or "TERM".
        said += QStringLiteral("qz4-setup: stopped by SIG%1; COM %2 closed\n")
                    .arg(QLatin1StringView(sigabbrev_np(signal)))
                    .arg(900 + k);
    }
    QProcess process;
    startSetup(process, sys, arguments);
    // Every port is open: the waits have begun.
    QVERIFY(QTest::qWaitFor([&] { return flocksHeld(process.processId()) == ports; }, 5000));
    // The signal is sent only once every port holds its flock, so the stop finds the ports open.
    QCOMPARE(::kill(pid_t(process.processId()), signal), 0);
    const Result r = finish(process, 5000);
    QVERIFY2(r.code == exitCode, qPrintable(details(r)));
    // One port prints nothing; of several, each says under its name that it was stopped.
    QStringList blocks;
    for (int k = 0; ports > 1 && k < ports; ++k)
        blocks << QStringLiteral("COM%1:\nFailed with exit status %2; the message is on standard "
                                 "error.\n")
                      .arg(900 + k)
                      .arg(exitCode);
    QCOMPARE(r.out, blocks.join(u'\n'));
    QCOMPARE(r.err, said);

    // Every port is free for the next program.
    for (int k = 0; k < ports; ++k) {
        // Opening each port again with ComPort succeeds only if the stopped process let go of its
        // lock.
        ComPort port(sys.paths());
        port.setPortNumber(quint16(900 + k));
        port.setOpen(true);
        QVERIFY(port.isOpen());
    }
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
    // A reported baud setting of 9 names no rate, so without --baud there is no valid setting to
    // send back. The run exits 2, and the report is still acknowledged.
    QTest::newRow("baud setting that names no rate, without --baud")
        << DeviceSettings{9, 0x1, 0} << apply << DeviceSettings{}
        << QStringList{"--rts", "usb,com2"} << 2
        << "qz4-setup: COM 100: the box reports baud setting 9, which names no rate; give the "
           "rate with --baud"
        << QByteArrayList{};
    // With --baud 9600 the setting becomes 1, and the masks go out as reported.
    QTest::newRow("baud setting that names no rate, with --baud")
        << DeviceSettings{9, 0x1, 0} << apply << DeviceSettings{} << QStringList{"--baud", "9600"}
        << 0 << QString() << QByteArrayList{commandFrame({1, 0x1, 0})};
    // The reported masks 0xf5 and 0xf2 keep only their low four bits, 0x05 and 0x02.
    QTest::newRow("mask bits beyond the box's ports are dropped")
        << DeviceSettings{3, 0xf5, 0xf2} << apply << DeviceSettings{}
        << QStringList{"--baud", "9600"} << 0 << QString()
        << QByteArrayList{commandFrame({1, 0x05, 0x02})};
    // --rts com3 replaces the RTS mask with 0x08, while baud index 3 and DTR 0x02 are kept.
    QTest::newRow("mask bits beyond the box's ports are dropped, RTS given")
        << DeviceSettings{3, 0xf5, 0xf2} << apply << DeviceSettings{}
        << QStringList{"--rts", "com3"} << 0 << QString()
        << QByteArrayList{commandFrame({3, 0x08, 0x02})};
    // The box answers with 0xf5 again, which differs from the 0x05 that was sent, so the run exits
    // 7.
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
    QVERIFY(QTest::qWaitFor([&] { return box.acks() > 0; }, 10000));
    box.readPending();
    QCOMPARE(box.commands(), commands);
    QCOMPARE(box.junk, QByteArray());
}

void TestCommandLine::networkAddressFormsAreCheckedFirst_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("why"); // empty for a form that is taken

    // These forms are all accepted: upper case in the scheme and host, IPv6 in brackets, port
    // 65535, and a host with '_' and '-'.
    for (const char *good :
         {"rfc2217://station:4001", "tcp://127.0.0.1:23", "RFC2217://Station.example:4001",
          "tcp://[::1]:4001", "tcp://[::1]:65535", "tcp://bench_box-2:1"})
        QTest::newRow(good) << QString::fromLatin1(good) << QString();
    const QString port = QStringLiteral("the port is a number from 1 to 65535");
    QTest::newRow("no port") << "tcp://station"
                             << "the address names no port: HOST:PORT";
    QTest::newRow("empty port") << "tcp://station:" << port;
    QTest::newRow("port 0") << "rfc2217://station:0" << port;
    QTest::newRow("port 65536") << "tcp://station:65536" << port;
    QTest::newRow("port with a sign") << "tcp://station:+23" << port;
    QTest::newRow("no host") << "tcp://:4001"
                             << "the address names no host";
    QTest::newRow("a blank in the host") << "tcp://bench box:4001"
                                         << "'bench box' is no host name";
    QTest::newRow("IPv6 without brackets") << "tcp://::1:4001"
                                           << "an IPv6 address is written in brackets: [::1]:PORT";
    QTest::newRow("a name in brackets") << "tcp://[station]:4001"
                                        << "'station' is no IPv6 address";
    QTest::newRow("another scheme")
        << "telnet://station:23"
        << "an address starts with rfc2217://, tcp://, rfc2217+tls://, tcp+tls:// or mdns://";
}

void TestCommandLine::networkAddressFormsAreCheckedFirst()
{
    QFETCH(QString, address);
    QFETCH(QString, why);

    // A form that is taken meets the check after it: --rts goes with --set only.
    FakeSystem sys;
    // The fake machine has no port, and no row gets as far as opening one.
    const Result r = runInProcess(sys.paths(), {"--port", address, "--show", "--rts", "usb"});
    QCOMPARE(r.code, 2);
    const QString expected = why.isEmpty()
                                 ? QStringLiteral("--rts goes with --set, not with --show")
                                 : QStringLiteral("--port '%1': %2").arg(address, why);
    // Only the first line of stderr is compared; the hint to --help follows it.
    QCOMPARE(r.err.section(u'\n', 0, 0), QStringLiteral("qz4-setup: ") + expected);
}

void TestCommandLine::unreachableNetworkPortExits8_data()
{
    QTest::addColumn<QString>("server"); // none, full (its listen queue) or silent
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("why"); // a part of the message

    const QString refused = QStringLiteral("refused the connection");
    // The open gets the run's time, shorter than its own 5 s.
    const QString noAnswer = QStringLiteral("did not answer within 0.5 s");
    QTest::newRow("nothing listens") << "none"
                                     << "tcp"
                                     << "--show" << refused;
    QTest::newRow("nothing listens, RFC 2217, set") << "none"
                                                    << "rfc2217"
                                                    << "--set" << refused;
    // The upper-case "TCP" checks that the message names the address exactly as it was written.
    QTest::newRow("no connection, the address as written") << "full"
                                                           << "TCP"
                                                           << "--show" << noAnswer;
    QTest::newRow("no answer to the line's settings") << "silent"
                                                      << "rfc2217"
                                                      << "--set" << noAnswer;
}

void TestCommandLine::unreachableNetworkPortExits8()
{
    QFETCH(QString, server);
    QFETCH(QString, scheme);
    QFETCH(QString, command);
    QFETCH(QString, why);

    // "none" listens only to get a free port, then closes it, so a connect there is refused.
    // "silent" keeps listening, but the server never reads or answers.
    QTcpServer listening;
    std::optional<FullListener> full;
    quint16 port = 0;
    if (server == QStringLiteral("full")) {
        full.emplace();
        port = full->port();
    } else {
        QVERIFY(listening.listen(QHostAddress::LocalHost));
        port = listening.serverPort();
        if (server == QStringLiteral("none"))
            listening.close();
    }
    const QString url = QStringLiteral("%1://127.0.0.1:%2").arg(scheme).arg(port);
    QStringList arguments{"--port", url, command, "--timeout", "0.5"};
    if (command == QStringLiteral("--set"))
        arguments << "--baud"
                  << "9600";
    // A fresh FakeSystem with no ports, since the network address needs none.
    const Result r = runInProcess(FakeSystem().paths(), arguments);
    QVERIFY2(r.code == 8, qPrintable(details(r)));
    QCOMPARE(r.out, QString());
    QVERIFY2(r.err.startsWith(QStringLiteral("qz4-setup: %1 cannot be reached: ").arg(url)),
             qPrintable(r.err));
    QVERIFY2(r.err.contains(why), qPrintable(r.err));
    // A single newline: the whole failure fits on one line.
    QCOMPARE(r.err.count(u'\n'), 1);
}

void TestCommandLine::networkPortServesTheBoxAsALocalOne_data()
{
    QTest::addColumn<bool>("remote"); // COM800 of the remote-ports file, or the address itself
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("json");

    QTest::newRow("show by address") << false << "--show" << false;
    QTest::newRow("show by address, JSON") << false << "--show" << true;
    QTest::newRow("set by address") << false << "--set" << false;
    QTest::newRow("show on a remote port") << true << "--show" << false;
    QTest::newRow("set on a remote port, JSON") << true << "--set" << true;
}

void TestCommandLine::networkPortServesTheBoxAsALocalOne()
{
    QFETCH(bool, remote);
    QFETCH(QString, command);
    QFETCH(bool, json);

    FakeSystem sys;
    Pty &line = sys.addVirtualPort(QStringLiteral("ttyV0"));
    FarEnd box(line, {3, 0x2, 0x4});
    // The bridge relays between a TCP client and the same pseudo-terminal whose far end the box
    // drives.
    TcpBridge bridge(line);
    // A line of the remote-ports file gives the number, the address and a description; here COM800
    // is the bridge.
    if (remote)
        sys.writeRemotePorts("COM800 " + bridge.url().toUtf8() + " bench box\n");
    const QString port = remote ? QStringLiteral("COM800") : bridge.url();
    const bool set = command == QStringLiteral("--set");
    QStringList arguments{"--port", port, command, "--timeout", "3"};
    if (set)
        arguments << "--rts"
                  << "usb,com2";
    if (json)
        arguments << "--json";
    const Result r = runInProcess(sys.paths(), arguments);
    QVERIFY2(r.code == 0, qPrintable(details(r)));
    QCOMPARE(r.err, QString());

    // --rts usb,com2 turns 0x2 into 0x5, while baud and DTR stay as they were.
    const DeviceSettings now = set ? DeviceSettings{3, 0x5, 0x4} : DeviceSettings{3, 0x2, 0x4};
    if (json) {
        const QJsonObject shown = parseObject(r.out);
        QCOMPARE(shown.value("port").toString(), port);
        QCOMPARE(shown.value("baudIndex").toInt(), now.baudIndex);
        QCOMPARE(shown.value("rtsMask").toInt(), now.rtsMask);
        QCOMPARE(shown.value("dtrMask").toInt(), now.dtrMask);
    } else if (set) {
        // A remote port is named as "COM 800"; a port given by address is named by its URL.
        const QString label = remote ? QStringLiteral("COM 800") : port;
        QVERIFY2(r.out.startsWith(label + QStringLiteral(": the box reports the new settings.\n")),
                 qPrintable(r.out));
    } else {
        // A station's result names the station reached, and that nothing verified it.
        QCOMPARE(r.out, QStringLiteral("Baud rate: 38400\n"
                                       "USB:   RTS off  DTR off\n"
                                       "COM 1: RTS on   DTR off\n"
                                       "COM 2: RTS off  DTR on\n"
                                       "COM 3: RTS off  DTR off\n"
                                       "Station: 127.0.0.1, port %1, not verified\n")
                            .arg(QUrl(bridge.url()).port()));
    }
    // The reports were acknowledged across the network; of the settings,
    // only the one command went out.
    QVERIFY(QTest::qWaitFor([&] { return box.acks() >= (set ? 2 : 1); }, 10000));
    // commands() here reads what has come in so far, after the wait for the acknowledges.
    QCOMPARE(box.commands(), set ? QByteArrayList{commandFrame(now)} : QByteArrayList{});
    QCOMPARE(box.junk, QByteArray());
}

void TestCommandLine::networkPortClosingEndsTheWait_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("awaited");

    QTest::newRow("the server closes while waiting for the report") << "--show"
                                                                    << "the box's report";
    QTest::newRow("the box hangs up while waiting for the new settings")
        << "--set"
        << "the box to report its new settings";
}

void TestCommandLine::networkPortClosingEndsTheWait()
{
    QFETCH(QString, command);
    QFETCH(QString, awaited);

    FakeSystem sys;
    Pty &line = sys.addVirtualPort(QStringLiteral("ttyV0"));
    FarEnd box(line, {1, 0, 0});
    TcpBridge bridge(line);
    QStringList arguments{"--port", bridge.url(), command, "--timeout", "5"};
    // For --show the box stays silent, and the bridge drops the client after 300 ms, well within
    // the 5 s timeout. For --set the box hangs up on the command, and the bridge, reading nothing
    // more from the line, closes the connection.
    if (command == QStringLiteral("--show")) {
        box.reports = false;
        bridge.closeAfterMs = 300;
    } else {
        box.onCommand = FarEnd::Answer::HangUp;
        arguments << "--dtr"
                  << "com1";
    }
    const Result r = runInProcess(sys.paths(), arguments);
    // Exit 3, as for a local port that went away, with a message that speaks of the server and the
    // network.
    QVERIFY2(r.code == 3, qPrintable(details(r)));
    QCOMPARE(r.out, QString());
    QCOMPARE(r.err, QStringLiteral("qz4-setup: %1 went away while waiting for %2: the server "
                                   "closed the connection or the network failed, and the port "
                                   "is closed. Check the station and its network, or give "
                                   "another --port.\n")
                        .arg(bridge.url(), awaited));
}

void TestCommandLine::severalPortsInTheOrderGiven_data()
{
    QTest::addColumn<QStringList>("ports");
    QTest::addColumn<bool>("json");
    QTest::addColumn<bool>("silent"); // the box on COM101 does not report
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("shown");  // the ports whose results are printed, in order
    QTest::addColumn<QStringList>("failed"); // the ports that say they failed, in order

    QTest::newRow("text") << QStringList{"COM101", "COM100"} << false << false << 0
                          << QStringList{"COM101", "COM100"} << QStringList{};
    QTest::newRow("JSON") << QStringList{"COM101", "COM100"} << true << false << 0
                          << QStringList{"COM101", "COM100"} << QStringList{};
    QTest::newRow("a port that is not there")
        << QStringList{"COM100", "COM105"} << false << false << 3 << QStringList{"COM100"}
        << QStringList{"COM 105"};
    QTest::newRow("a port that is not there, JSON")
        << QStringList{"COM105", "COM100"} << true << false << 3 << QStringList{"COM100"}
        << QStringList{"COM 105"};
    // COM101 is silent (exit 6) and comes first, so the run exits 6 even though COM105 (exit 3)
    // fails too.
    QTest::newRow("the first port that failed has the say")
        << QStringList{"COM101", "COM100", "COM105"} << false << true << 6 << QStringList{"COM100"}
        << QStringList{"COM 101", "COM 105"};
    // With the order reversed, COM105 fails first and the run exits 3.
    QTest::newRow("the first port that failed has the say, the other order")
        << QStringList{"COM105", "COM100", "COM101"} << false << true << 3 << QStringList{"COM100"}
        << QStringList{"COM 105", "COM 101"};
}

void TestCommandLine::severalPortsInTheOrderGiven()
{
    QFETCH(QStringList, ports);
    QFETCH(bool, json);
    QFETCH(bool, silent);
    QFETCH(int, exitCode);
    QFETCH(QStringList, shown);
    QFETCH(QStringList, failed);

    FakeSystem sys;
    // The second adapter gets its own USB path and serial, and it appears as COM101.
    UsbAttributes secondAdapter;
    secondAdapter.usbPath = QStringLiteral("1-2");
    secondAdapter.serial = "B7QX1M2C";
    FarEnd box100(sys.addUsbPort(QStringLiteral("ttyUSB0")), {5, 0x0a, 0x0d});
    FarEnd box101(sys.addUsbPort(QStringLiteral("ttyUSB1"), secondAdapter), {0, 0x1, 0x8});
    box101.reports = !silent;
    const std::map<QString, DeviceSettings> settings{{"COM100", {5, 0x0a, 0x0d}},
                                                     {"COM101", {0, 0x1, 0x8}}};
    QStringList arguments{"--show", "--timeout", "1"};
    for (const QString &port : ports)
        arguments << "--port" << port;
    if (json)
        arguments << "--json";
    const Result r = runInProcess(sys.paths(), arguments);
    QVERIFY2(r.code == exitCode, qPrintable(details(r)));

    // Every port has its place in the order given; one that failed says so
    // there, with the exit status and the message of its own.
    const std::map<QString, int> failures{{"COM101", 6}, {"COM105", 3}};
    // stderr holds one line for each failed port, in the order the ports were given.
    const QStringList said = r.err.split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(said.size(), failed.size());
    for (qsizetype i = 0; i < failed.size(); ++i)
        QVERIFY2(said[i].startsWith(QStringLiteral("qz4-setup: ") + failed[i]), qPrintable(r.err));
    if (json) {
        // The JSON is one array with an object for every port, in the order given, each named as
        // written on the command line.
        const QJsonArray objects = QJsonDocument::fromJson(r.out.toUtf8()).array();
        QCOMPARE(objects.size(), ports.size());
        QStringList messages;
        for (qsizetype i = 0; i < ports.size(); ++i) {
            const QJsonObject object = objects[i].toObject();
            QCOMPARE(object.value("port").toString(), ports[i]);
            if (shown.contains(ports[i])) {
                QCOMPARE(object.value("rtsMask").toInt(), settings.at(ports[i]).rtsMask);
                QVERIFY(!object.contains("error"));
                continue;
            }
            const QJsonObject error = object.value("error").toObject();
            QCOMPARE(error.value("code").toInt(), failures.at(ports[i]));
            QVERIFY(!object.contains("baudIndex"));
            // The message in the JSON, once the prefix is added, equals the port's line on stderr.
            messages << QStringLiteral("qz4-setup: ") + error.value("message").toString();
        }
        QCOMPARE(messages, said);
    } else {
        // In text, each port has a block under its name, and blocks are separated by blank lines.
        // A failed port's block gives its exit status.
        QStringList blocks;
        for (const QString &port : ports)
            blocks << port + QStringLiteral(":\n") +
                          (shown.contains(port)
                               ? settingsTextOf(settings.at(port))
                               : QStringLiteral("Failed with exit status %1; the message is on "
                                                "standard error.\n")
                                     .arg(failures.at(port)));
        QCOMPARE(r.out, blocks.join(u'\n'));
    }
}

void TestCommandLine::severalPortsAreServedTogether()
{
    // The box on the first port reports only once the box on the second has
    // had its command: served one after the other, the first would wait in vain.
    FakeSystem sys;
    UsbAttributes secondAdapter;
    secondAdapter.usbPath = QStringLiteral("1-2");
    FarEnd first(sys.addUsbPort(QStringLiteral("ttyUSB0")), {1, 0x1, 0});
    FarEnd second(sys.addUsbPort(QStringLiteral("ttyUSB1"), secondAdapter), {2, 0x2, 0x8});
    first.reports = false;
    QTimer watch;
    // Every 10 ms, the first box's reporting is set to follow whether the second box has had a
    // command yet.
    connect(&watch, &QTimer::timeout, this, [&] { first.reports = !second.commands().isEmpty(); });
    watch.start(10);

    const Result r = runInProcess(sys.paths(), {"--port", "COM100", "--port", "COM101", "--set",
                                                "--dtr", "com3", "--timeout", "5"});
    QVERIFY2(r.code == 0, qPrintable(details(r)));
    QCOMPARE(r.err, QString());
    // Each box gets its own settings with the one change.
    first.readPending();
    second.readPending();
    // Both boxes get DTR com3, 0x8. The second box's DTR was already 0x8, yet its command is still
    // sent.
    QCOMPARE(first.commands(), QByteArrayList{commandFrame({1, 0x1, 0x8})});
    QCOMPARE(second.commands(), QByteArrayList{commandFrame({2, 0x2, 0x8})});
    // Under its name, a port's result does not name it again.
    QVERIFY2(r.out.startsWith(QStringLiteral("COM100:\nThe box reports the new settings.\n")),
             qPrintable(r.out));
    QVERIFY2(r.out.contains(QStringLiteral("\n\nCOM101:\nThe box reports the new settings.\n")),
             qPrintable(r.out));
}

void TestCommandLine::setTakesTheSettingsThatShowPrinted_data()
{
    QTest::addColumn<bool>("standardInput");
    QTest::addColumn<QStringList>("changes");
    QTest::addColumn<DeviceSettings>("sent");

    // The settings come from a box that reports baud index 4, RTS 0x9 and DTR 0x6.
    QTest::newRow("a file") << false << QStringList{} << DeviceSettings{4, 0x9, 0x6};
    QTest::newRow("standard input") << true << QStringList{} << DeviceSettings{4, 0x9, 0x6};
    // --rts com3 replaces the input's 0x9 with 0x8.
    QTest::newRow("--rts beside it wins")
        << false << QStringList{"--rts", "com3"} << DeviceSettings{4, 0x8, 0x6};
    // --baud 9600 gives index 1 and --dtr none gives 0; RTS 0x9 still comes from the input.
    QTest::newRow("--baud and --dtr beside it win")
        << true << QStringList{"--baud", "9600", "--dtr", "none"} << DeviceSettings{1, 0x9, 0};
}

void TestCommandLine::setTakesTheSettingsThatShowPrinted()
{
    QFETCH(bool, standardInput);
    QFETCH(QStringList, changes);
    QFETCH(DeviceSettings, sent);

    FakeSystem sys;
    FarEnd source(sys.addUsbPort(QStringLiteral("ttyUSB0")), {4, 0x9, 0x6});
    // The JSON that --show prints for COM100 becomes the input for --set on another port.
    const Result shown = runInProcess(sys.paths(), {"--port", "COM100", "--show", "--json"});
    QVERIFY2(shown.code == 0, qPrintable(details(shown)));

    FarEnd box(sys.addVirtualPort(QStringLiteral("ttyV0")), {1, 0, 0});
    const QStringList arguments =
        QStringList{"--port", "COM900", "--set", "--timeout", "3", "--from"} +
        QStringList{standardInput ? QStringLiteral("-") : sys.path(QStringLiteral("box.json"))} +
        changes;
    Result r;
    // Reading standard input needs a subprocess. The JSON is written to the child and the channel
    // closed, so the child sees the end of its input.
    if (standardInput) {
        QProcess process;
        startSetup(process, sys, arguments);
        process.write(shown.out.toUtf8());
        process.closeWriteChannel();
        r = finish(process);
    } else {
        FakeSystem::writeFile(sys.path(QStringLiteral("box.json")), shown.out.toUtf8());
        r = runInProcess(sys.paths(), arguments);
    }
    QVERIFY2(r.code == 0, qPrintable(details(r)));
    QVERIFY2(r.out.startsWith(QStringLiteral("COM 900: the box reports the new settings.\n")),
             qPrintable(r.out));
    box.readPending();
    QCOMPARE(box.commands(), QByteArrayList{commandFrame(sent)});
}

void TestCommandLine::badSettingsFileSendsNothing_data()
{
    QTest::addColumn<QByteArray>("content"); // no file for a null one
    QTest::addColumn<QString>("why");        // the start of what is said of it

    // %1 is the field, %2 the value as written, and %3 the largest allowed value: 5 for baudIndex,
    // 15 for the masks.
    const QString range = QStringLiteral("'%1' is %2; it is a whole number from 0 to %3");
    QTest::newRow("no such file") << QByteArray() << "cannot read it: No such file or directory";
    // QByteArray("") is empty but not null, so unlike the row above, this row writes an empty
    // file.
    QTest::newRow("empty") << QByteArray("") << "it is no JSON (";
    QTest::newRow("not JSON") << QByteArray("Baud rate: 9600\n") << "it is no JSON (";
    QTest::newRow("cut short") << QByteArray(R"({"baudIndex": 1, "rtsMask")") << "it is no JSON (";
    QTest::newRow("an array, as for several ports")
        << QByteArray(R"([{"baudIndex": 1, "rtsMask": 0, "dtrMask": 0}])")
        << "it holds an array, as --show --json prints for several ports; give the object of "
           "one port";
    QTest::newRow("a field missing") << QByteArray(R"({"baudIndex": 1, "rtsMask": 0})")
                                     << "'dtrMask' is missing; give the JSON that --show --json "
                                        "prints";
    QTest::newRow("a number as text")
        << QByteArray(R"({"baudIndex": "1", "rtsMask": 0, "dtrMask": 0})")
        << range.arg("baudIndex", "\"1\"").arg(5);
    QTest::newRow("a fraction") << QByteArray(R"({"baudIndex": 1, "rtsMask": 2.5, "dtrMask": 0})")
                                << range.arg("rtsMask", "2.5").arg(15);
    QTest::newRow("null") << QByteArray(R"({"baudIndex": 1, "rtsMask": 0, "dtrMask": null})")
                          << range.arg("dtrMask", "null").arg(15);
    QTest::newRow("a baud setting that names no rate")
        << QByteArray(R"({"baudIndex": 6, "rtsMask": 0, "dtrMask": 0})")
        << range.arg("baudIndex", "6").arg(5);
    QTest::newRow("a mask beyond the box's ports")
        << QByteArray(R"({"baudIndex": 1, "rtsMask": 0, "dtrMask": 16})")
        << range.arg("dtrMask", "16").arg(15);
    QTest::newRow("a negative mask")
        << QByteArray(R"({"baudIndex": 1, "rtsMask": -1, "dtrMask": 0})")
        << range.arg("rtsMask", "-1").arg(15);
    // 1 MiB of padding on top of the JSON puts the file over the limit, although all its fields
    // are valid.
    QTest::newRow("larger than 1 MiB")
        << QByteArray(R"({"baudIndex": 1, "rtsMask": 0, "dtrMask": 0, "pad": ")") +
               QByteArray(1 << 20, 'x') + "\"}"
        << "it is larger than 1 MiB; give the JSON that --show --json prints";
}

void TestCommandLine::badSettingsFileSendsNothing()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, why);

    FakeSystem sys;
    FarEnd box(sys.addUsbPort(QStringLiteral("ttyUSB0")), {1, 0, 0});
    const QString file = sys.path(QStringLiteral("box.json"));
    if (!content.isNull())
        FakeSystem::writeFile(file, content);
    // --baud beside it does not make a bad file good.
    const Result r =
        runInProcess(sys.paths(), {"--port", "COM100", "--set", "--from", file, "--baud", "9600"});
    QCOMPARE(r.code, 2);
    QCOMPARE(r.out, QString());
    QVERIFY2(r.err.startsWith(QStringLiteral("qz4-setup: --from '%1': %2").arg(file, why)),
             qPrintable(r.err));
    QVERIFY2(r.err.endsWith(QStringLiteral("\nTry 'qz4-setup --help' for more information.\n")),
             qPrintable(r.err));
    // Nobody opened the port to acknowledge the box's report.
    QTest::qWait(100);
    // After the pause, readPending takes in anything that crossed the line.
    box.readPending();
    QCOMPARE(box.frames, QByteArrayList());
}

void TestCommandLine::openFailureInTheWindowsWords_data()
{
    QTest::addColumn<quint16>("number");
    QTest::addColumn<bool>("held");
    QTest::addColumn<int>("kind"); // OpenFailure::Kind
    QTest::addColumn<QString>("headline");
    QTest::addColumn<int>("exitCode");

    QTest::newRow("NoSuchPortError") << quint16(105) << false << int(OpenFailure::Kind::NoSuchPort)
                                     << "COM 105 not installed" << 3;
    QTest::newRow("PortInUseError")
        << quint16(100) << true << int(OpenFailure::Kind::InUse) << "COM 100 already in use" << 4;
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

    // The failure as the window meets it: its session tells it from the event
    // loop, and the error box shows its headline and reason.
    std::optional<OpenFailure> window;
    // A PortSession opening port `number`, as the window does; failures arrive through its
    // openFailed signal.
    PortSession session(sys.paths());
    QObject::connect(&session, &PortSession::openFailed, &session,
                     [&window](const OpenFailure &failure) { window = failure; });
    session.open(number);
    // The failure is not reported inside open() but later, from the event loop.
    QVERIFY(!window.has_value());
    QTRY_VERIFY_WITH_TIMEOUT(window.has_value(), 5000);
    QCOMPARE(int(window->kind), kind);
    QCOMPARE(window->headline, headline);
    QVERIFY(!window->reason.isEmpty());
    QCOMPARE(window->text(), window->headline + QStringLiteral(": ") + window->reason);

    // The command line says the same headline on one line; the words of the
    // window's list ("COM105 is not present") give way to its own.
    const Result r =
        runInProcess(sys.paths(), {"--port", QString::number(number), "--show", "--timeout", "1"});
    QCOMPARE(r.code, exitCode);
    QCOMPARE(r.out, QString());
    // For a missing port, the command line gives its own reason after the shared headline. For a
    // port in use, its line is the window's text.
    if (kind == int(OpenFailure::Kind::NoSuchPort))
        QCOMPARE(r.err, QStringLiteral("qz4-setup: %1: no serial port has that number now. Give a "
                                       "port that --list shows.\n")
                            .arg(headline));
    else
        QCOMPARE(r.err, QStringLiteral("qz4-setup: ") + window->text() + u'\n');
}

void TestCommandLine::onlyQtOptionsStartTheWindow_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("window");

    QTest::newRow("none") << QStringList{} << true;
    // Flags that take no value are accepted with one dash or two.
    for (const char *flag : {"reverse", "widgetcount", "testability", "nograb", "dograb", "sync"}) {
        QTest::newRow(qPrintable(QStringLiteral("-%1").arg(QLatin1StringView(flag))))
            << QStringList{QStringLiteral("-") + QLatin1StringView(flag)} << true;
        QTest::newRow(qPrintable(QStringLiteral("--%1").arg(QLatin1StringView(flag))))
            << QStringList{QStringLiteral("--") + QLatin1StringView(flag)} << true;
    }
    // Options that take a value are accepted with one dash or two and a separate value. Without
    // the value, the window does not start.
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
    // The '=' form is accepted for style, stylesheet and qmljsdebugger, but not for platform or
    // for a flag.
    QTest::newRow("-style=Fusion") << QStringList{"-style=Fusion"} << true;
    QTest::newRow("--style=Fusion") << QStringList{"--style=Fusion"} << true;
    QTest::newRow("-stylesheet=FILE") << QStringList{"-stylesheet=look.qss"} << true;
    QTest::newRow("-qmljsdebugger=port") << QStringList{"-qmljsdebugger=port:1234"} << true;
    QTest::newRow("several") << QStringList{"-platform", "offscreen",     "--style", "Fusion",
                                            "-reverse",  "-qwindowtitle", "QZ-4"}
                             << true;
    // The word after -style is taken as its value even when it starts with a dash.
    QTest::newRow("a value that looks like an option is the value")
        << QStringList{"-style", "-reverse"} << true;

    QTest::newRow("-platform=offscreen: no '=' form for it")
        << QStringList{"-platform=offscreen"} << false;
    QTest::newRow("-reverse=yes") << QStringList{"-reverse=yes"} << false;
    // Any option of qz4-setup's own, or any stray word, sends the arguments to the command line
    // instead of the window.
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
    // Option names are matched with case.
    QTest::newRow("another case") << QStringList{"-Platform", "offscreen"} << false;
}

void TestCommandLine::onlyQtOptionsStartTheWindow()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, window);
    // onlyQtOptions decides between window and command line from the arguments alone; nothing is
    // started.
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
    // Without XDG_RUNTIME_DIR and with no virtual port, the window says nothing
    // of the fallback folder, nor does Qt.
    FakeSystem sys;
    QTemporaryDir tmp;
    QProcess process;
    startSetupWithoutRuntimeDir(process, sys, tmp, arguments);
    QVERIFY2(process.waitForStarted(5000), qPrintable(process.errorString()));
    // The window counts as started if the process is still running after one second, since a usage
    // error would have ended it sooner.
    QTest::qWait(1000);
    const bool running = process.state() == QProcess::Running;
    // A killed process still leaves behind what it wrote, and both streams must be empty.
    process.kill();
    process.waitForFinished(5000);
    const QString out = QString::fromLocal8Bit(process.readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(process.readAllStandardError());
    QVERIFY2(running, qPrintable(QStringLiteral("exit %1\nstdout: %2\nstderr: %3")
                                     .arg(process.exitCode())
                                     .arg(out, err)));
    QCOMPARE(out, QString());
    QCOMPARE(err, QString());
}

void TestCommandLine::listShowsRemotePortsByAddressAndDescription()
{
    FakeSystem sys;
    sys.addUsbPort(QStringLiteral("ttyUSB0")); // COM100
    // The file lists COM801 before COM800, but the list puts COM800 first. COM801 has no
    // description in the file, so its protocol is shown instead.
    sys.writeRemotePorts("COM801 tcp://[::1]:7000\n"
                         "COM800 rfc2217://station:4001 Lab bench, rack 2\n");
    const QString device = sys.path(QStringLiteral("dev/ttyUSB0"));

    const Result text = runInProcess(sys.paths(), {"--list"});
    QCOMPARE(text.code, 0);
    const QStringList rows = text.out.split(u'\n', Qt::SkipEmptyParts);
    const QStringList expected[] = {{"COM100", device, "FTDI FT232R USB UART, serial A10KZP3X"},
                                    {"COM800", "rfc2217://station:4001", "Lab bench, rack 2"},
                                    {"COM801", "tcp://[::1]:7000", "raw TCP"}};
    QCOMPARE(rows.size(), qsizetype(std::size(expected)));
    for (qsizetype i = 0; i < rows.size(); ++i) {
        QStringList fields = rows[i].split(QStringLiteral("  "), Qt::SkipEmptyParts);
        for (QString &f : fields)
            f = f.trimmed();
        QCOMPARE(fields, expected[i]);
    }
    // The address stands in the device column, and the descriptions line up.
    QCOMPARE(rows[1].indexOf(QStringLiteral("rfc2217://")), rows[0].indexOf(device));
    QCOMPARE(rows[1].indexOf(QStringLiteral("Lab")), rows[0].indexOf(QStringLiteral("FTDI")));

    const Result json = runInProcess(sys.paths(), {"--list", "--json"});
    QCOMPARE(json.code, 0);
    const QJsonArray ports = QJsonDocument::fromJson(json.out.toUtf8()).array();
    QCOMPARE(ports.size(), 3);
    QCOMPARE(ports[0].toObject().value("device").toString(), device);
    // The description is the text's: the file's, or else the protocol.
    QCOMPARE(ports[1].toObject(), QJsonObject({{"name", "COM800"},
                                               {"number", 800},
                                               {"url", "rfc2217://station:4001"},
                                               {"description", "Lab bench, rack 2"}}));
    QCOMPARE(ports[2].toObject(), QJsonObject({{"name", "COM801"},
                                               {"number", 801},
                                               {"url", "tcp://[::1]:7000"},
                                               {"description", "raw TCP"}}));
    // The remote-ports file raised no complaint.
    QCOMPARE(sys.remotePortsMessages, QStringList());
}

// A TLS entry is listed as the others are, its url in its one written form
// (parameters in order, paths absolute, taken from the file's folder).
void TestCommandLine::listShowsTlsEntriesWithTheirWrittenForm()
{
    TlsFixture tls;
    // The fixture makes a CA and certificates; ca.cert is the CA certificate file, copied next to
    // the remote-ports file below.
    QVERIFY2(tls.make(), qPrintable(tls.error()));
    FakeSystem sys;
    const QString folder = QFileInfo(sys.remotePortsFile()).absolutePath();
    // QFile::copy does not overwrite an existing file, so any earlier ca.pem is removed first.
    QFile::remove(folder + "/ca.pem");
    QVERIFY(QFile::copy(tls.ca.cert, folder + "/ca.pem"));
    // The file uses an upper-case scheme and a relative ca path. The listed URL is lower case,
    // with ca made absolute from the file's folder and the parameters sorted.
    sys.writeRemotePorts("COM810 RFC2217+TLS://station:4001?name=station-ser2net&ca=ca.pem Lab\n"
                         "COM811 tcp+tls://[::1]:4002\n");
    const QString url = "rfc2217+tls://station:4001?ca=" + folder + "/ca.pem&name=station-ser2net";

    const Result text = runInProcess(sys.paths(), {"--list"});
    QCOMPARE(text.code, 0);
    const QStringList rows = text.out.split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(rows.size(), 2);
    // The long address goes last, and the other lines are not widened to it.
    QCOMPARE(rows[0].split(' ', Qt::SkipEmptyParts), (QStringList{"COM810", "Lab", url}));
    // The short row stays under 60 characters, showing that the long URL does not widen the
    // columns.
    QVERIFY2(rows[1].size() < 60, qPrintable(rows[1]));
    QCOMPARE(rows[1].split(QStringLiteral("  "), Qt::SkipEmptyParts).last().trimmed(),
             QString("raw TCP over TLS"));

    const Result json = runInProcess(sys.paths(), {"--list", "--json"});
    QCOMPARE(json.code, 0);
    const QJsonArray ports = QJsonDocument::fromJson(json.out.toUtf8()).array();
    QCOMPARE(ports.size(), 2);
    QCOMPARE(
        ports[0].toObject(),
        QJsonObject({{"name", "COM810"}, {"number", 810}, {"url", url}, {"description", "Lab"}}));
    QCOMPARE(ports[1].toObject().value("url").toString(), QString("tcp+tls://[::1]:4002"));
    QCOMPARE(sys.remotePortsMessages, QStringList());
}

void TestCommandLine::tlsFactsAreAMemberOfTheJsonOfATlsPortOnly()
{
    // settingsJson builds the JSON of one port's settings, and withTls adds the facts of a TLS
    // connection to it.
    const QJsonObject settings = settingsJson("COM810", DeviceSettings{1, 0x5, 0});
    LineFacts facts;
    facts.serverSignature = "ser2net 4.3.11";
    facts.resolvedAddress = "127.0.0.1:4001";
    // Without a TLS version, the server signature and address alone add no "tls" member.
    QCOMPARE(withTls(settings, facts), settings);

    facts.tlsVersion = "TLS 1.3";
    facts.tlsCipher = "TLS_AES_256_GCM_SHA384";
    facts.certSubject = "CN=station-ser2net";
    facts.certIssuer = "CN=Lab CA";
    // Given in UTC whatever zone the time comes in.
    facts.certExpiry = QDateTime(QDate(2027, 3, 22), QTime(16, 11, 59), Qt::OffsetFromUTC, 7200);
    facts.certSha256 = "3F:A1:9C";
    QJsonObject expected = settings;
    expected.insert("tls", QJsonObject{{"version", "TLS 1.3"},
                                       {"cipher", "TLS_AES_256_GCM_SHA384"},
                                       {"subject", "CN=station-ser2net"},
                                       {"issuer", "CN=Lab CA"},
                                       {"expires", "2027-03-22T14:11:59Z"},
                                       {"sha256", "3F:A1:9C"}});
    QCOMPARE(withTls(settings, facts), expected);

    // What the connection does not know is left out, not given empty.
    facts.tlsCipher.clear();
    facts.certExpiry = {};
    const QJsonObject partial = withTls(settings, facts).value("tls").toObject();
    // keys() lists the names sorted; cipher and expires are gone.
    QCOMPARE(partial.keys(), (QStringList{"issuer", "sha256", "subject", "version"}));
}

void TestCommandLine::everyNetworkResultNamesItsStation()
{
    const QJsonObject settings = settingsJson("COM810", DeviceSettings{1, 0x5, 0});
    LineFacts facts;
    // A local port reached no station: nothing is added.
    QCOMPARE(withStation(settings, facts), settings);
    QCOMPARE(stationText(facts), QString());

    facts.stationHost = "box-a.local";
    facts.resolvedAddress = "127.0.0.1";
    facts.stationPort = 4001;
    // The resolved address appears in parentheses after the host name.
    QCOMPARE(stationText(facts), QString("Station: box-a.local (127.0.0.1), port 4001, "
                                         "not verified\n"));
    QCOMPARE(withStation(settings, facts).value("station").toObject(),
             (QJsonObject{{"host", "box-a.local"},
                          {"address", "127.0.0.1"},
                          {"port", 4001},
                          {"verified", false}}));
    // "verified" changes the end of the text and the JSON flag. The TLS version also comes through
    // withStation, as a "tls" member.
    facts.verified = true;
    facts.tlsVersion = "TLS 1.3";
    QVERIFY(stationText(facts).endsWith(", verified\n"));
    const QJsonObject both = withStation(settings, facts);
    QCOMPARE(both.value("station").toObject().value("verified"), QJsonValue(true));
    QCOMPARE(both.value("tls").toObject().value("version"), QJsonValue("TLS 1.3"));
}

void TestCommandLine::withoutRuntimeDirHelpVersionAndUsageErrorsSayNothingElse_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out");     // the start of stdout
    QTest::addColumn<QStringList>("err"); // the lines of stderr, each by its start

    QTest::newRow("--help") << QStringList{"--help"} << 0 << "Usage: " << QStringList();
    QTest::newRow("--version") << QStringList{"--version"} << 0 << "qz4-setup " << QStringList();
    // A usage error gives two lines on stderr: the message and the hint to --help.
    QTest::newRow("unknown option")
        << QStringList{"--bogus"} << 2 << QString()
        << QStringList{"qz4-setup: ", "Try 'qz4-setup --help' for more information."};
    QTest::newRow("option without its value")
        << QStringList{"--list", "--baud"} << 2 << QString()
        << QStringList{"qz4-setup: ", "Try 'qz4-setup --help' for more information."};
}

void TestCommandLine::withoutRuntimeDirHelpVersionAndUsageErrorsSayNothingElse()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QStringList, err);

    // Neither the fallback runtime folder nor Qt's warning about it is a word of these answers.
    FakeSystem sys;
    QTemporaryDir tmp;
    QProcess process;
    startSetupWithoutRuntimeDir(process, sys, tmp, arguments);
    const Result result = finish(process);
    QCOMPARE(result.code, exitCode);
    QVERIFY2(result.out.startsWith(out), qPrintable(result.out));
    const QStringList lines = result.err.split(u'\n', Qt::SkipEmptyParts);
    QVERIFY2(lines.size() == err.size(), qPrintable(result.err));
    for (qsizetype i = 0; i < lines.size(); ++i)
        QVERIFY2(lines[i].startsWith(err[i]), qPrintable(result.err));
    // `tmp` stays empty, so the fallback runtime folder was not created for these runs.
    QCOMPARE(QDir(tmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

// What `mkdir -p -m 700` makes under the umask 022: the virtual-port folder
// private, the program's folder above it not. --list lists no virtual port
// and says why, once, with the fix; put right, the port is listed.
void TestCommandLine::listNamesTheFolderThatHidesVirtualPorts()
{
    FakeSystem sys;
    sys.addVirtualPort(QStringLiteral("ttyV0"));
    const QString folder = sys.path(QStringLiteral("run/qz4-vexlin"));
    const QByteArray name = QFile::encodeName(folder);
    // Mode 0755 opens the program's folder to group and others for reading.
    QCOMPARE(::chmod(name.constData(), 0755), 0);

    QProcess hidden;
    startSetup(hidden, sys, {"--list"});
    const Result r = finish(hidden);
    QVERIFY2(r.code == 0, qPrintable(details(r)));
    QCOMPARE(r.out, QString());
    // The folder at fault, then that no port is found.
    QVERIFY2(r.err.startsWith(QStringLiteral("qz4-setup: %1 is open to group or others, so the "
                                             "virtual ports in %1/ports are ignored; run chmod "
                                             "700 %1\nqz4-setup: No serial port found")
                                  .arg(folder)),
             qPrintable(r.err));

    // Back at 0700, the same port is listed: one JSON entry, and nothing on stderr.
    QCOMPARE(::chmod(name.constData(), 0700), 0);
    QProcess listed;
    startSetup(listed, sys, {"--list", "--json"});
    const Result fixed = finish(listed);
    QVERIFY2(fixed.code == 0 && fixed.err.isEmpty(), qPrintable(details(fixed)));
    QCOMPARE(QJsonDocument::fromJson(fixed.out.toUtf8()).array().size(), 1);
}

// Where no Avahi daemon answers (here: no system bus at all), what asks for
// discovery says so in one line and exits 8; --list says nothing of it.
void TestCommandLine::discoveryWithoutAvahi_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message"); // a part of the one line on stderr; empty for none
    QTest::newRow("--discover") << QStringList{"--discover"} << 8
                                << "qz4-setup: mDNS discovery is off: there is no D-Bus system bus";
    QTest::newRow("--discover --json")
        << QStringList{"--discover", "--json"} << 8 << "qz4-setup: mDNS discovery is off: ";
    // Discovery being off ends the run at once; the 600 s timeout is not waited out.
    QTest::newRow("--discover, a long timeout not waited for")
        << QStringList{"--discover", "--timeout", "600"} << 8
        << "qz4-setup: mDNS discovery is off: ";
    QTest::newRow("--list") << QStringList{"--list"} << 0 << QString();
    QTest::newRow("an mdns address") << QStringList{"--port", "mdns://box-a", "--show"} << 8
                                     << "mdns://box-a cannot be reached: mDNS discovery is off";
    // With no discovery, COM850 is not among the ports, so it is simply not installed: exit 3.
    QTest::newRow("an announced port's number")
        << QStringList{"--port", "COM850", "--show"} << 3 << "COM 850 not installed";
}

void TestCommandLine::discoveryWithoutAvahi()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    FakeSystem sys;
    QProcess process;
    QProcessEnvironment env = childEnvironment(sys);
    // DBUS_SYSTEM_BUS_ADDRESS points at a path under the fake root where no socket exists, so
    // there is no system bus to reach.
    env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"),
               QStringLiteral("unix:path=") + sys.path(QStringLiteral("no-such-bus")));
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(QZ4_SETUP), arguments);
    const Result r = finish(process);
    QVERIFY2(r.code == exitCode, qPrintable(details(r)));
    // Failures and --list print nothing on stdout. --list on a machine with no port says so on
    // stderr instead.
    if (arguments.contains(QStringLiteral("--list")) || exitCode != 0)
        QCOMPARE(r.out, QString());
    // An empty machine's --list says only that it found no serial port.
    const bool list = arguments.contains(QStringLiteral("--list"));
    if (message.isEmpty()) {
        QCOMPARE(r.err, list ? QStringLiteral("qz4-setup: No serial port found: plug in the box's "
                                              "adapter (or start the box simulator, qz4-box-sim, "
                                              "to try the utility without a box).\n")
                             : QString());
    } else {
        QVERIFY2(r.err.contains(message), qPrintable(r.err));
        // The message must be the only line on stderr.
        QCOMPARE(r.err.count(u'\n'), 1);
    }
}

// A station that serves a port over TLS only says nothing to plain TCP; the
// wait for the report ends as for a box that is off, with the hint to use TLS.
void TestCommandLine::silentRawStationIsToldToTryTls()
{
    FakeSystem sys;
    // The server listens but is never read from, so the connection opens and nothing comes back
    // over it.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    const QString url = QStringLiteral("tcp://127.0.0.1:%1").arg(silent.serverPort());
    const Result r = runInProcess(sys.paths(), {"--port", url, "--show", "--timeout", "1"});
    QCOMPARE(r.code, 6);
    QVERIFY2(r.err.contains(QStringLiteral("use tcp+tls://")), qPrintable(r.err));
}

// With no serial port at all, --list says so, and what to do, on stderr.
void TestCommandLine::listWithNoPortSaysSo()
{
    FakeSystem sys;
    const Result r = runInProcess(sys.paths(), {"--list"});
    // Having no port is not an error: exit 0, empty stdout, and the advice on stderr.
    QCOMPARE(r.code, 0);
    QCOMPARE(r.out, QString());
    QVERIFY2(r.err.contains(QStringLiteral("No serial port found: plug in the box's adapter")),
             qPrintable(r.err));
}

// QTEST_GUILESS_MAIN creates a QCoreApplication, whose event loop drives the helpers' notifiers
// and timers, and no display is used.
QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_command_line.moc"
