// SPDX-License-Identifier: MIT
#include "cli/command_line.h"

#include "cli/cli_options.h"
#include "cli/cli_output.h"
#include "cli/cli_session.h"
#include "cli/stop_signals.h"
#include "discovery/port_list_provider.h"
#include "network/network_address.h"
#include "platform/port_details.h"
#include "session/port_session.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTextStream>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace {

const QString programName = QStringLiteral("qz4-setup");
QString tryHelp()
{
    return QCoreApplication::translate("CommandLine",
                                       "\nTry 'qz4-setup --help' for more information.");
}
// How long the acknowledge may take to leave when a stop signal ends the run.
constexpr int stopFlush = 200;

// The run fails: `message` names the port and the reason, `code` the kind.
struct RunFailure
{
    int code;
    QString message;
};

int exitCodeOf(OpenFailure::Kind kind)
{
    switch (kind) {
    case OpenFailure::Kind::NoSuchPort:
        return CommandLine::NoSuchPort;
    case OpenFailure::Kind::InUse:
        return CommandLine::PortInUse;
    case OpenFailure::Kind::AccessDenied:
        return CommandLine::PermissionDenied;
    case OpenFailure::Kind::NotReachable:
        return CommandLine::NetworkUnreachable;
    case OpenFailure::Kind::NotTrusted:
        return CommandLine::StationNotVerified;
    case OpenFailure::Kind::Other:
        break;
    }
    return CommandLine::Failure;
}

// `port` ("COM 107", or a path as given) names no port: `why`, then what to do.
RunFailure notInstalled(const QString &port, const QString &why)
{
    return {CommandLine::NoSuchPort,
            QCoreApplication::translate("CommandLine",
                                        "%1 not installed: %2 Give a port that --list shows.")
                .arg(port, why)};
}

// The port whose device is the node at `path`, through any links.
quint16 portOfDevice(const SystemPaths &paths, const QString &path)
{
    const QString wanted = QFileInfo(path).canonicalFilePath();
    if (wanted.isEmpty())
        throw notInstalled(path,
                           QCoreApplication::translate("CommandLine", "no such file or folder."));
    for (const SerialPortEntry &entry : SerialPortMap(paths).ports()) {
        if (entry.device == wanted || QFileInfo(entry.device).canonicalFilePath() == wanted)
            return quint16(entry.number);
    }
    throw notInstalled(
        path, QCoreApplication::translate("CommandLine",
                                          "no serial port of this machine has that device now."));
}

// An open failure in the command line's words. The port's own sentences of a
// port that is not there begin "COM107 is not present: ", which the headline
// "COM 107 not installed" says already.
QString openFailureText(const OpenFailure &failure)
{
    if (failure.kind != OpenFailure::Kind::NoSuchPort)
        return failure.text();
    // The port's sentence as the platform layer words it, in the language in use.
    const QString said = QCoreApplication::translate("TermiosLine", "COM%1 is not present: %2. %3");
    const QString lead = said.left(said.indexOf(QLatin1StringView("%2")));
    const QRegularExpression notPresent(
        u'^' + QRegularExpression::escape(lead).replace(QLatin1StringView("%1"),
                                                        QLatin1StringView("[0-9]+")));
    QString reason = failure.reason;
    reason.remove(notPresent);
    return failure.headline + QStringLiteral(": ") + reason;
}

// One run on one box's port: what was asked, the port, the stop signals
// shared by every port's run, the session, and what the run prints. The port
// closes as the run goes.
struct PortRun
{
    PortRun(const SystemPaths &paths, const Request &request, const PortArgument &port,
            QTextStream *notices, StopSignals &stop)
        : request(request), port(port), com(port.address ? port.text : comLabel(port.number)),
          name(port.address ? port.text : comName(port.number)),
          timeout(secondsText(request.timeoutMs)), headed(request.ports.size() > 1),
          notices(notices), stop(stop), box(paths)
    {}

    // A network port gets its own time to connect and set up its line, or the run's when shorter.
    void open()
    {
        const int openMs = std::min(PortSession::defaultOpenTimeoutMs, request.timeoutMs);
        if (port.address)
            box.openAddress(*port.address, port.text, openMs);
        else
            box.open(port.number, openMs);
    }
    int stopFlushMs() const { return std::min(stopFlush, request.timeoutMs); }

    const Request &request;
    const PortArgument port; // a path resolved to its number
    const QString com;       // "COM 107", or the address as written
    const QString name;      // "COM107", or the address as written
    const QString timeout;   // "10 s"
    const bool headed;       // the result stands under the port's name, among several
    QTextStream *notices;    // where each wait is announced; null for nowhere
    StopSignals &stop;
    CliSession box;
    QString text; // what the run prints, as text or as JSON
    std::optional<QJsonObject> json;
    LineFacts
        facts; // what the station told of itself, kept for the results once the port is closed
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
        *run.notices << programName << QCoreApplication::translate("CommandLine", ": waiting ")
                     << what << QCoreApplication::translate("CommandLine", "; Ctrl+C stops.\n")
                     << Qt::flush;
}

// Whether a stop signal has come; if so, every port's run stops.
bool stopRequested(PortRun &run)
{
    if (run.stop.check() == 0)
        return false;
    if (run.stop.onStop)
        run.stop.onStop();
    return true;
}

QString goneMessage(const PortRun &run, const QString &awaited)
{
    if (run.box.isNetwork()) {
        return QCoreApplication::translate(
                   "CommandLine", "%1 went away while waiting for %2: the server closed the "
                                  "connection or the network failed, and the port is closed. Check "
                                  "the station and its network, or give another --port.")
            .arg(run.com, awaited);
    }
    return QCoreApplication::translate(
               "CommandLine", "%1 went away while waiting for %2: its device %3 hung up or was "
                              "removed, and the port is closed. %4")
        .arg(run.com, awaited, run.box.device(), replugAdvice());
}

// How a wait that did not end as hoped ends the run.
[[noreturn]] void endWait(PortRun &run, CliSession::Outcome outcome, const QString &awaited)
{
    if (outcome == CliSession::Outcome::OpenFailed)
        throw run.box.openFailure();
    if (outcome == CliSession::Outcome::Stopped) {
        const int signal = run.stop.check();
        throw RunFailure{signal == SIGINT ? CommandLine::Interrupted : CommandLine::Terminated,
                         QCoreApplication::translate("CommandLine", "stopped by SIG%1; %2 closed")
                             .arg(QString::fromLatin1(sigabbrev_np(signal)), run.com)};
    }
    if (outcome == CliSession::Outcome::Gone)
        throw RunFailure{CommandLine::NoSuchPort, goneMessage(run, awaited)};
    QString message = QCoreApplication::translate(
                          "CommandLine", "%1: no report from the box within %2. Check that the box "
                                         "is switched on and its cable is in %1, or give it more "
                                         "time with --timeout.")
                          .arg(run.com, run.timeout);
    // A station's TLS-only port is as silent to plain TCP as a box that is off.
    if (run.box.silentRawStation())
        message += u' ' + QCoreApplication::translate(
                              "CommandLine", "The station sent nothing at all: if it serves this "
                                             "port over TLS only, use tcp+tls://.");
    throw RunFailure{CommandLine::NoReport, message};
}

CliSession::Wait awaitReport(PortRun &run)
{
    announce(run, QCoreApplication::translate("CommandLine",
                                              "up to %1 for the box on %2 to report its settings")
                      .arg(run.timeout, run.com));
    return run.box.waitForReport(run.request.timeoutMs);
}

// The settings of the box's first report.
DeviceSettings reportOf(PortRun &run, CliSession::Outcome outcome)
{
    if (outcome != CliSession::Outcome::Report)
        endWait(run, outcome, QCoreApplication::translate("CommandLine", "the box's report"));
    return run.box.reported();
}

// Sends `sent` to the box that reported `first` and waits for its answer.
// Reports of the old settings may still be on their way, sent before the box
// took the command; they are acknowledged, and the wait goes on for one that
// tells whether the command took. `oldReported` says whether one came.
CliSession::Wait sendSettings(PortRun &run, const DeviceSettings &first, const DeviceSettings &sent,
                              bool &oldReported)
{
    announce(run, QCoreApplication::translate(
                      "CommandLine", "up to %1 for the box on %2 to report its new settings")
                      .arg(run.timeout, run.com));
    const bool noChange = sent == first;
    const auto accept = [&oldReported, noChange, first](const DeviceSettings &settings) {
        if (!noChange && settings == first) {
            oldReported = true;
            return false;
        }
        return true;
    };
    return run.box.sendAndWaitForReport(sent, run.request.timeoutMs, accept);
}

Answer answerOf(PortRun &run, CliSession::Outcome outcome, const DeviceSettings &first,
                const DeviceSettings &sent, bool oldReported)
{
    switch (outcome) {
    case CliSession::Outcome::Report:
        return {true, run.box.reported()};
    case CliSession::Outcome::TimedOut:
        return {oldReported, oldReported ? first : sent};
    case CliSession::Outcome::NotSent:
        if (!run.box.notSentReason().isEmpty()) {
            throw RunFailure{
                CommandLine::Failure,
                QCoreApplication::translate("CommandLine", "%1: the settings could not be sent: %2")
                    .arg(run.com, run.box.notSentReason())};
        }
        throw RunFailure{
            CommandLine::Failure,
            QCoreApplication::translate("CommandLine",
                                        "%1: the settings could not be sent: its device %2 took "
                                        "no bytes within %3.")
                .arg(run.com, run.box.device(), run.timeout)};
    default:
        break;
    }
    endWait(run, outcome,
            run.box.sent()
                ? QCoreApplication::translate("CommandLine", "the box to report its new settings")
                : QCoreApplication::translate("CommandLine", "the settings to be sent"));
}

// Keeps what --set found; exit 7, with each difference, when the box reports other settings.
int tellAnswer(PortRun &run, const DeviceSettings &sent, const Answer &answer)
{
    const QStringList differ = answer.reported ? differences(sent, answer.now) : QStringList();
    const Confirmation confirmation = !answer.reported   ? Confirmation::NotReported
                                      : differ.isEmpty() ? Confirmation::SameSettings
                                                         : Confirmation::OtherSettings;
    if (run.request.json)
        run.json = withStation(setResultJson(run.name, sent, answer.now, confirmation), run.facts);
    else
        run.text = setResultText(run.headed ? QString() : run.com, answer.now, confirmation,
                                 run.request.timeoutMs) +
                   stationText(run.facts);
    if (confirmation != Confirmation::OtherSettings)
        return CommandLine::Success;
    throw RunFailure{CommandLine::OtherSettings,
                     run.com +
                         QCoreApplication::translate(
                             "CommandLine", ": the box reports other settings than were sent:") +
                         QStringLiteral("\n  ") + differ.join(QStringLiteral("\n  "))};
}

CliRun showBox(PortRun &run)
{
    run.open();
    if (const auto opened = co_await run.box.waitForOpen(); opened != CliSession::Outcome::Done)
        endWait(run, opened, QCoreApplication::translate("CommandLine", "the port to open"));
    const DeviceSettings settings = reportOf(run, co_await awaitReport(run));
    const LineFacts facts = run.box.facts();
    // The acknowledge leaves before the port closes.
    co_await run.box.close(run.request.timeoutMs);
    if (run.request.json)
        run.json = withStation(settingsJson(run.name, settings), facts);
    else
        run.text = settingsText(settings) + stationText(facts);
    co_return CommandLine::Success;
}

CliRun setBox(PortRun &run)
{
    run.open();
    if (const auto opened = co_await run.box.waitForOpen(); opened != CliSession::Outcome::Done)
        endWait(run, opened, QCoreApplication::translate("CommandLine", "the port to open"));
    const DeviceSettings first = reportOf(run, co_await awaitReport(run));
    // A stop signal that came with the report sends nothing.
    if (stopRequested(run)) {
        co_await run.box.close(run.stopFlushMs());
        endWait(run, CliSession::Outcome::Stopped, {});
    }
    std::optional<UsageFailure> refused;
    DeviceSettings sent;
    try {
        sent = settingsToSend(run.request, first, run.com);
    } catch (const UsageFailure &failure) {
        refused = failure;
    }
    if (refused) {
        // Nothing is sent; the acknowledge of the report leaves before the port closes.
        co_await run.box.close(run.request.timeoutMs);
        throw *refused;
    }
    bool oldReported = false;
    const auto outcome = co_await sendSettings(run, first, sent, oldReported);
    const Answer answer = answerOf(run, outcome, first, sent, oldReported);
    run.facts = run.box.facts();
    co_await run.box.close(run.request.timeoutMs);
    co_return tellAnswer(run, sent, answer);
}

// How one port's run ended: its exit code, what it prints and its message.
struct Ending
{
    int code = CommandLine::Success;
    QString name; // "COM107", or the address as written
    QString text;
    std::optional<QJsonObject> json;
    QString message;    // for the error stream, after "qz4-setup: "
    bool usage = false; // the message is of a bad command line: a pointer to --help follows it
};

// The exit code and message of a failure.
Ending endingOf(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const UsageFailure &f) {
        return {CommandLine::UsageError, {}, {}, {}, f.message, true};
    } catch (const OpenFailure &f) {
        return {exitCodeOf(f.kind), {}, {}, {}, openFailureText(f)};
    } catch (const RunFailure &f) {
        return {f.code, {}, {}, {}, f.message};
    } catch (const std::exception &e) {
        return {CommandLine::Failure, {}, {}, {}, QString::fromLocal8Bit(e.what())};
    }
}

// What a port's run prints as JSON: its object, with the error of a run that failed.
std::optional<QJsonObject> jsonOf(const Ending &ending)
{
    if (ending.code == CommandLine::Success)
        return ending.json;
    if (ending.json)
        return withError(*ending.json, ending.code, ending.message);
    return std::nullopt;
}

Ending endingOf(PortRun &run, const CliRun &task)
{
    Ending ending;
    try {
        ending.code = task.result();
    } catch (...) {
        ending = endingOf(std::current_exception());
    }
    ending.name = run.name;
    ending.text = run.text;
    ending.json = run.json;
    return ending;
}

// Two values of --port name the same port.
bool samePort(const PortArgument &a, const PortArgument &b)
{
    if (a.number != 0 || b.number != 0)
        return a.number == b.number;
    if (a.address || b.address)
        return a.address && b.address &&
               a.address->url().compare(b.address->url(), Qt::CaseInsensitive) == 0;
    return a.text == b.text;
}

// The ports of `request`, each path resolved to its port's number; a path or
// a number that names no port ends its run at once, in `endings`. Two values
// that name the same port are a bad command line.
QList<PortArgument> resolvePorts(const SystemPaths &paths, const Request &request,
                                 std::vector<Ending> &endings)
{
    QList<PortArgument> ports = request.ports;
    for (qsizetype i = 0; i < ports.size(); ++i) {
        if (ports[i].address)
            continue;
        if (ports[i].number != 0) {
            if (!SerialPortMap(paths).port(ports[i].number)) {
                const RunFailure f =
                    notInstalled(comLabel(ports[i].number),
                                 QCoreApplication::translate(
                                     "CommandLine", "no serial port has that number now."));
                endings[i] = {f.code, comName(ports[i].number), {}, {}, f.message};
            }
            continue;
        }
        try {
            ports[i].number = portOfDevice(paths, ports[i].text);
        } catch (const RunFailure &f) {
            endings[i] = {f.code, ports[i].text, {}, {}, f.message};
        }
    }
    for (qsizetype i = 0; i < ports.size(); ++i) {
        for (qsizetype j = 0; j < i; ++j) {
            if (samePort(ports[j], ports[i])) {
                throw UsageFailure{QCoreApplication::translate(
                                       "CommandLine", "--port '%1' and --port '%2' name the same "
                                                      "port; give each port once")
                                       .arg(ports[j].text, ports[i].text)};
            }
        }
    }
    return ports;
}

// Starts every run and serves them all on one event loop until each has ended.
void runTogether(std::vector<std::optional<CliRun>> &tasks)
{
    QEventLoop loop;
    qsizetype running = 0;
    for (std::optional<CliRun> &task : tasks) {
        if (!task)
            continue;
        ++running;
        task->start([&] {
            if (--running == 0)
                loop.quit();
        });
    }
    if (running > 0)
        loop.exec();
}

// Runs --show or --set on every port at once; how each ended, in the order given.
std::vector<Ending> runPorts(const SystemPaths &paths, const Request &request, QTextStream *notices)
{
    std::vector<Ending> endings(size_t(request.ports.size()));
    const QList<PortArgument> ports = resolvePorts(paths, request, endings);
    StopSignals stop;
    std::vector<std::unique_ptr<PortRun>> runs;
    std::vector<std::optional<CliRun>> tasks;
    for (qsizetype i = 0; i < ports.size(); ++i) {
        if (endings[size_t(i)].code != CommandLine::Success) {
            runs.emplace_back();
            tasks.emplace_back();
            continue;
        }
        runs.push_back(std::make_unique<PortRun>(paths, request, ports[i], notices, stop));
        tasks.emplace_back(request.command == Request::Set ? setBox(*runs.back())
                                                           : showBox(*runs.back()));
    }
    stop.onStop = [&runs] {
        for (const std::unique_ptr<PortRun> &run : runs)
            if (run)
                run->box.stop(run->stopFlushMs());
    };
    runTogether(tasks);
    for (size_t i = 0; i < runs.size(); ++i)
        if (runs[i])
            endings[i] = endingOf(*runs[i], *tasks[i]);
    return endings;
}

// The exit code of several ports' runs: a stop signal's, else the first port's that failed.
int exitCodeOf(const std::vector<Ending> &endings)
{
    for (const Ending &ending : endings)
        if (ending.code == CommandLine::Interrupted || ending.code == CommandLine::Terminated)
            return ending.code;
    for (const Ending &ending : endings)
        if (ending.code != CommandLine::Success)
            return ending.code;
    return CommandLine::Success;
}

// What the runs of several ports print, in the order given: each port's text
// under its name, blocks apart by an empty line, or one JSON array with an
// object for each port. A port that failed says so under its name, or in its
// object's "error".
QString severalResults(const std::vector<Ending> &endings, bool json)
{
    QJsonArray objects;
    QStringList blocks;
    for (const Ending &ending : endings) {
        const std::optional<QJsonObject> object = jsonOf(ending);
        objects.append(object ? *object : failedJson(ending.name, ending.code, ending.message));
        blocks << headedText(ending.name,
                             ending.text.isEmpty() ? failedText(ending.code) : ending.text);
    }
    return json ? jsonText(objects) : blocks.join(u'\n');
}

// --set on a number that only an announcement gives is refused: anyone on the
// network can announce a name whose number comes before a real port's and
// take it. The name, or the remote-ports file's number, says which port is meant.
void refuseAnnouncedNumbers(const SystemPaths &paths, const Request &request)
{
    for (const PortArgument &port : request.ports) {
        if (port.address || port.number < firstAnnouncedPort || port.number > lastAnnouncedPort)
            continue;
        const std::optional<SerialPortEntry> entry = SerialPortMap(paths).port(port.number);
        if (!entry || !entry->address.isMdns() || !entry->name.startsWith(u"mdns"))
            continue;
        const QString name = entry->announced ? entry->announced->shownName() : entry->description;
        throw UsageFailure{
            QCoreApplication::translate(
                "CommandLine",
                "--set does not take %1: its number only follows from the name '%2' that a "
                "station announces, and anyone on the network can announce a name that takes "
                "it. Give --port %3, or an entry of your own in the remote-ports file.")
                .arg(comLabel(port.number), name, entry->address.url())};
    }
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
        return fail(UsageError, failure.message + tryHelp());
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
    case Request::Discover:
        return discover(request);
    case Request::Show:
    case Request::Set:
        return serve(request);
    }
    return Failure;
}

void CommandLine::awaitStations(int timeoutMs)
{
    if (!paths_.stations)
        return;
    // The bus's first answer counts into the wait.
    QElapsedTimer waited;
    waited.start();
    paths_.stations->start();
    paths_.stations->waitForAnswer(std::max(0, timeoutMs - int(waited.elapsed())));
}

int CommandLine::discover(const Request &request)
{
    const std::shared_ptr<StationBrowser> browser =
        paths_.stations ? paths_.stations : std::make_shared<StationBrowser>();
    browser->start();
    browser->waitForAnswer(request.timeoutMs);
    if (browser->isOff())
        return fail(NetworkUnreachable,
                    QCoreApplication::translate("CommandLine", "mDNS discovery is off: %1")
                        .arg(browser->offReason()));
    const std::vector<AnnouncedPort> ports = browser->ports();
    // Each TLS port's certificate, read without trust, in a second at most.
    const std::map<QString, PeekedCertificate> certificates = peekCertificates(ports, 1000);
    out_ << (request.json ? discoverJson(ports, certificates) : discoverText(ports, certificates))
         << Qt::flush;
    SystemPaths paths = paths_;
    paths.stations = browser;
    int leftOut = 0;
    SerialPortMap(paths).ports(&leftOut);
    tellLeftOut(leftOut);
    return Success;
}

int CommandLine::list(const Request &request)
{
    // Avahi's first answer is waited for a second at most.
    awaitStations(1000);
    std::vector<ListedPort> ports;
    int leftOut = 0;
    for (const SerialPortEntry &entry : SerialPortMap(paths_).ports(&leftOut))
        ports.push_back({entry, readPortDetails(paths_, entry)});
    // The window's order: its entries sorted by text ignoring case.
    std::stable_sort(ports.begin(), ports.end(), [](const ListedPort &a, const ListedPort &b) {
        return portListLess(comName(a.entry.number), comName(b.entry.number));
    });
    out_ << (request.json ? listJson(ports) : listText(ports)) << Qt::flush;
    if (ports.empty()) {
        err_ << programName << QStringLiteral(": ")
             << QCoreApplication::translate(
                    "CommandLine", "No serial port found: plug in the box's adapter (or start "
                                   "the box simulator, qz4-box-sim, to try the utility without a "
                                   "box).")
             << u'\n' << Qt::flush;
    }
    tellLeftOut(leftOut);
    return Success;
}

void CommandLine::tellLeftOut(int leftOut)
{
    if (leftOut == 0)
        return;
    err_ << programName << QStringLiteral(": ")
         << QCoreApplication::translate(
                "CommandLine",
                "%n announced port(s) have no COM number: COM%1 to COM%2 are all taken. Reach "
                "them by --port mdns://NAME (--discover lists the names), or give them numbers "
                "of your own in the remote-ports file.",
                nullptr, leftOut)
                .arg(firstAnnouncedPort)
                .arg(lastAnnouncedPort)
         << u'\n' << Qt::flush;
}

int CommandLine::serve(const Request &request)
{
    // A number of the announced ports needs their list.
    for (const PortArgument &port : request.ports)
        if (port.number >= firstAnnouncedPort && port.number <= lastAnnouncedPort) {
            awaitStations(std::min(request.timeoutMs, Request::defaultDiscoverMs));
            break;
        }
    if (request.command == Request::Set)
        refuseAnnouncedNumbers(paths_, request);
    const std::vector<Ending> endings = runPorts(paths_, request, waitNotices());
    const auto tell = [this](const Ending &ending) {
        return fail(ending.code, ending.usage ? ending.message + tryHelp() : ending.message);
    };
    if (endings.size() == 1) {
        // One port prints its result as it is, without its name; one that
        // failed prints nothing, unless the box reported other settings.
        const Ending &ending = endings.front();
        const std::optional<QJsonObject> object = jsonOf(ending);
        out_ << (object ? jsonText(*object) : ending.text) << Qt::flush;
        return ending.code == Success ? Success : tell(ending);
    }
    out_ << severalResults(endings, request.json) << Qt::flush;
    for (const Ending &ending : endings)
        if (ending.code != Success)
            tell(ending);
    return exitCodeOf(endings);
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
