// SPDX-License-Identifier: MIT
#include "app/command_line.h"

#include "app/cli_options.h"
#include "app/cli_output.h"
#include "app/cli_session.h"
#include "app/port_session.h"
#include "app/stop_signals.h"
#include "platform/com_port.h"
#include "platform/port_details.h"

#include <QFileInfo>
#include <QTextStream>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <utility>
#include <vector>

namespace {

const QString programName = QStringLiteral("qz4-setup");
// How long the acknowledge may take to leave when a stop signal ends the run.
constexpr int stopFlushMs = 200;

// The run fails: `message` names the port and the reason, `code` the kind.
struct RunFailure
{
    int code;
    QString message;
};

int exitCodeOf(OpenFailure::Kind kind)
{
    switch (kind) {
    case OpenFailure::NotInstalled:
        return CommandLine::NoSuchPort;
    case OpenFailure::InUse:
        return CommandLine::PortInUse;
    case OpenFailure::AccessDenied:
        return CommandLine::PermissionDenied;
    case OpenFailure::Other:
        break;
    }
    return CommandLine::Failure;
}

RunFailure notInstalled(const QString &path, const QString &why)
{
    return {CommandLine::NoSuchPort,
            QStringLiteral("%1 not installed: %2 Plug the device in again, or pick another port.")
                .arg(path, why)};
}

// The port whose device is the node at `path`, through any links.
quint16 portOfDevice(const SystemPaths &paths, const QString &path)
{
    const QString wanted = QFileInfo(path).canonicalFilePath();
    if (wanted.isEmpty())
        throw notInstalled(path, path + QStringLiteral(" does not exist."));
    for (const SerialPortEntry &entry : SerialPortMap(paths).ports()) {
        if (entry.device == wanted || QFileInfo(entry.device).canonicalFilePath() == wanted)
            return quint16(entry.number);
    }
    throw notInstalled(path, QStringLiteral("no serial port of this machine has that device now."));
}

// One run on the box's port: what was asked, the port, the stop signals and
// the session, open from the start; the port closes as the run goes.
struct PortRun
{
    PortRun(const SystemPaths &paths, const Request &request, quint16 number, QTextStream *notices)
        : request(request), number(number), com(comLabel(number)),
          timeout(secondsText(request.timeoutMs)), notices(notices), box(paths, stop)
    {
        box.open(number);
    }

    const Request &request;
    const quint16 number;
    const QString com;     // "COM 107"
    const QString timeout; // "10 s"
    QTextStream *notices;  // where each wait is announced; null for nowhere
    StopSignals stop;
    CliSession box;
};

// What the box answered to the settings sent: whether it reported, and what.
struct Answer
{
    bool reported = false;
    DeviceSettings now;
};

void announce(const PortRun &run, const QString &what)
{
    if (run.notices)
        *run.notices << QStringLiteral("Waiting ") << what << QStringLiteral("; Ctrl+C stops.\n")
                     << Qt::flush;
}

// How a wait that brought no report ends the run.
[[noreturn]] void endWait(PortRun &run, CliSession::Outcome outcome, const QString &awaited)
{
    if (outcome == CliSession::Outcome::Stopped) {
        run.box.close(std::min(stopFlushMs, run.request.timeoutMs));
        const int signal = run.stop.check();
        throw RunFailure{signal == SIGINT ? CommandLine::Interrupted : CommandLine::Terminated,
                         QStringLiteral("stopped by SIG%1; %2 closed")
                             .arg(QString::fromLatin1(sigabbrev_np(signal)), run.com)};
    }
    if (outcome == CliSession::Outcome::Gone) {
        throw RunFailure{CommandLine::NoSuchPort,
                         QStringLiteral("%1 went away while waiting for %2: its device %3 hung up "
                                        "or was removed, and the port is closed. Plug the device "
                                        "in again, or pick another port.")
                             .arg(run.com, awaited, run.box.device())};
    }
    throw RunFailure{CommandLine::NoReport,
                     QStringLiteral("%1: no report from the box within %2. Check that the box is "
                                    "switched on and its cable is in %1, or give it more time "
                                    "with --timeout.")
                         .arg(run.com, run.timeout)};
}

// The settings of the box's first report.
DeviceSettings awaitReport(PortRun &run)
{
    announce(run, QStringLiteral("up to %1 for the box on %2 to report its settings")
                      .arg(run.timeout, run.com));
    const CliSession::Outcome outcome = run.box.waitForReport(run.request.timeoutMs);
    if (outcome != CliSession::Outcome::Report)
        endWait(run, outcome, QStringLiteral("the box's report"));
    return run.box.reported();
}

void sendSettings(PortRun &run, const DeviceSettings &sent)
{
    bool left = false;
    try {
        left = run.box.send(sent, run.request.timeoutMs);
    } catch (const ComPortError &e) {
        throw RunFailure{CommandLine::Failure,
                         QStringLiteral("%1: the settings could not be sent: %2")
                             .arg(run.com, QString::fromLocal8Bit(e.what()))};
    }
    if (left)
        return;
    if (!run.box.isOpen())
        endWait(run, CliSession::Outcome::Gone, QStringLiteral("the settings to be sent"));
    throw RunFailure{CommandLine::Failure,
                     QStringLiteral("%1: the settings could not be sent: its device %2 took no "
                                    "bytes within %3.")
                         .arg(run.com, run.box.device(), run.timeout)};
}

// Waits for the box to report the settings `sent` over `first`; the port
// closes once the answer is in.
Answer awaitAnswer(PortRun &run, const DeviceSettings &first, const DeviceSettings &sent)
{
    // Reports of the old settings may still be on their way, sent before the
    // box took the command; they are acknowledged, and the wait goes on for
    // one that tells whether the command took.
    bool oldReported = false;
    const bool noChange = sent == first;
    announce(run, QStringLiteral("up to %1 for the box on %2 to report its new settings")
                      .arg(run.timeout, run.com));
    const CliSession::Outcome outcome =
        run.box.waitForReport(run.request.timeoutMs, [&](const DeviceSettings &settings) {
            if (!noChange && settings == first) {
                oldReported = true;
                return false;
            }
            return true;
        });
    if (outcome == CliSession::Outcome::Stopped || outcome == CliSession::Outcome::Gone)
        endWait(run, outcome, QStringLiteral("the box to report its new settings"));
    run.box.close(run.request.timeoutMs);
    if (outcome == CliSession::Outcome::Report)
        return {true, run.box.reported()};
    return {oldReported, oldReported ? first : sent};
}

// Prints what --set found; exit 7, with each difference, when the box reports other settings.
int tellAnswer(QTextStream &out, const PortRun &run, const DeviceSettings &sent,
               const Answer &answer)
{
    const QStringList differ = answer.reported ? differences(sent, answer.now) : QStringList();
    const Confirmation confirmation = !answer.reported   ? Confirmation::NotReported
                                      : differ.isEmpty() ? Confirmation::SameSettings
                                                         : Confirmation::OtherSettings;
    out << (run.request.json
                ? setResultJson(run.number, answer.now, confirmation)
                : setResultText(run.number, answer.now, confirmation, run.request.timeoutMs))
        << Qt::flush;
    if (confirmation != Confirmation::OtherSettings)
        return CommandLine::Success;
    throw RunFailure{CommandLine::OtherSettings,
                     run.com + QStringLiteral(": the box reports other settings than were sent:") +
                         QStringLiteral("\n  ") + differ.join(QStringLiteral("\n  "))};
}

} // namespace

CommandLine::CommandLine(SystemPaths paths, QTextStream &out, QTextStream &err, bool errIsTerminal)
    : paths_(std::move(paths)), out_(out), err_(err), errIsTerminal_(errIsTerminal)
{}

int CommandLine::run(const QStringList &arguments)
{
    try {
        return dispatch(parseRequest(arguments));
    } catch (const UsageFailure &failure) {
        return fail(UsageError,
                    failure.message +
                        QStringLiteral("\nTry 'qz4-setup --help' for more information."));
    } catch (const OpenFailure &failure) {
        return fail(exitCodeOf(failure.kind), failure.text());
    } catch (const RunFailure &failure) {
        return fail(failure.code, failure.message);
    } catch (const StopSignals::Unavailable &e) {
        return fail(Failure, QString::fromLocal8Bit(e.what()));
    }
}

int CommandLine::dispatch(const Request &request)
{
    switch (request.command) {
    case Request::Help:
        out_ << request.helpText << Qt::flush;
        return Success;
    case Request::Version:
        out_ << programName << u' ' << QStringLiteral(QZ4_VERSION) << u'\n' << Qt::flush;
        return Success;
    case Request::List:
        return list(request);
    case Request::Show:
        return show(request);
    case Request::Set:
        return set(request);
    }
    return Failure;
}

int CommandLine::list(const Request &request)
{
    std::vector<ListedPort> ports;
    for (const SerialPortEntry &entry : SerialPortMap(paths_).ports())
        ports.push_back({entry, readPortDetails(paths_, entry)});
    // The window's order: its entries sorted by text ignoring case.
    std::stable_sort(ports.begin(), ports.end(), [](const ListedPort &a, const ListedPort &b) {
        return portListLess(comName(a.entry.number), comName(b.entry.number));
    });
    out_ << (request.json ? listJson(ports) : listText(ports)) << Qt::flush;
    return Success;
}

int CommandLine::show(const Request &request)
{
    PortRun run(paths_, request, portNumber(request), waitNotices());
    const DeviceSettings settings = awaitReport(run);
    // The acknowledge leaves before the port closes.
    run.box.close(request.timeoutMs);
    out_ << (request.json ? jsonText(settingsJson(run.number, settings)) : settingsText(settings))
         << Qt::flush;
    return Success;
}

int CommandLine::set(const Request &request)
{
    PortRun run(paths_, request, portNumber(request), waitNotices());
    const DeviceSettings first = awaitReport(run);
    // A stop signal that came with the report sends nothing.
    if (run.stop.check())
        endWait(run, CliSession::Outcome::Stopped, {});
    DeviceSettings sent;
    try {
        sent = settingsToSend(request, first, run.number);
    } catch (const UsageFailure &) {
        // Nothing is sent; the acknowledge of the report leaves before the port closes.
        run.box.close(request.timeoutMs);
        throw;
    }
    sendSettings(run, sent);
    const Answer answer = awaitAnswer(run, first, sent);
    return tellAnswer(out_, run, sent, answer);
}

quint16 CommandLine::portNumber(const Request &request) const
{
    return request.portNumber != 0 ? request.portNumber : portOfDevice(paths_, request.port);
}

QTextStream *CommandLine::waitNotices() const
{
    return errIsTerminal_ ? &err_ : nullptr;
}

int CommandLine::fail(int code, const QString &message)
{
    err_ << programName << QStringLiteral(": ") << message << u'\n' << Qt::flush;
    return code;
}
