#include "command_line.h"

#include "StrFunct.h"
#include "com_port.h"
#include "device_link.h"
#include "port_details.h"
#include "protocol.h"

#include <QCommandLineParser>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <optional>
#include <unistd.h>

namespace {

const QString programName = QStringLiteral("qz4-setup");

// The rates of the box's baud settings, by DeviceSettings::baudIndex.
constexpr auto &boxRates = protocol::baudTable;
constexpr int boxRateCount = int(boxRates.size());
// The box's ports, by bit of the RTS and DTR masks, as a LIST and the JSON
// output name them.
const char *const boxPortKeys[] = {"usb", "com1", "com2", "com3"};
constexpr quint8 boxPortBits = 0x0f;

// A port of the box as the window names it, by bit of the masks.
QLatin1StringView boxPortName(int bit)
{
    const std::string_view name = protocol::boxPorts[bit];
    return QLatin1StringView(name.data(), qsizetype(name.size()));
}

// The box's rates as a sentence: "4800, 9600, ... or 115200".
QString boxRateList()
{
    QStringList rates;
    for (int rate : boxRates)
        rates << QString::number(rate);
    const QString last = rates.takeLast();
    return rates.join(QStringLiteral(", ")) + QStringLiteral(" or ") + last;
}

constexpr int defaultTimeoutMs = 10000;
constexpr double maxTimeoutSeconds = 86400;
// How often a wait looks whether the port's device node is still there, as the window's tick does.
constexpr int presenceCheckMs = 500;
// How long the acknowledge may take to leave when a stop signal ends the run.
constexpr int stopFlushMs = 200;

const QString helpUsage =
    QStringLiteral("Usage: qz4-setup                         start the setup window\n"
                   "       qz4-setup --list [--json]\n"
                   "       qz4-setup --port PORT --show [--json] [--timeout SECONDS]\n"
                   "       qz4-setup --port PORT --set [--baud RATE] [--rts LIST] [--dtr LIST]\n"
                   "                 [--json] [--timeout SECONDS]\n");

const QString helpEpilogue =
    QStringLiteral("\n"
                   "PORT is a COM name as the window lists it (COM107, in any case), its number\n"
                   "(107) or its device path (/dev/ttyUSB7, or the link of a virtual port).\n"
                   "LIST names the box's ports that get the line set: usb, com1, com2 and com3,\n"
                   "separated by commas (usb,com2), or none. A setting that --set is not given\n"
                   "keeps the value the box reports.\n"
                   "With any option the window does not start and no display is needed.\n"
                   "\n"
                   "Exit status:\n"
                   "  0    done; for --set also when the box did not report back\n"
                   "  1    any other failure\n"
                   "  2    a bad command line; nothing was opened or sent\n"
                   "  3    no such port, or the port went away while in use\n"
                   "  4    the port is in use by another program\n"
                   "  5    permission denied to open the port\n"
                   "  6    no report from the box within the timeout\n"
                   "  7    the box reported other settings than were sent\n"
                   "  130  stopped by SIGINT (Ctrl+C), 143 by SIGTERM; the port is closed\n");

// The command line cannot be used as given: the message names the value and what is allowed.
struct UsageFailure
{
    QString message;
};

// The run fails: `message` names the port and the reason, `code` the kind.
struct RunFailure
{
    int code;
    QString message;
};

QString messageOf(const std::exception &e)
{
    return QString::fromLocal8Bit(e.what());
}

QString comLabel(quint16 number)
{
    // The window's error boxes name a port "COM 107".
    return QStringLiteral("COM ") + QString::number(number);
}

QString secondsText(int ms)
{
    return QString::number(ms / 1000.0, 'g', 6) + QStringLiteral(" s");
}

bool sameSettings(const DeviceSettings &a, const DeviceSettings &b)
{
    return a.baudIndex == b.baudIndex && a.rtsMask == b.rtsMask && a.dtrMask == b.dtrMask;
}

QString baudText(quint8 index)
{
    return index < boxRateCount ? QString::number(boxRates[index])
                                : QStringLiteral("unknown (setting %1)").arg(index);
}

QString onOff(bool on)
{
    return on ? QStringLiteral("on") : QStringLiteral("off");
}

QString settingsText(const DeviceSettings &s)
{
    QString text = QStringLiteral("Baud rate: ") + baudText(s.baudIndex) + u'\n';
    for (int bit = 0; bit < 4; ++bit) {
        const QString label = boxPortName(bit) + u':';
        text += QStringLiteral("%1 RTS %2 DTR %3\n")
                    .arg(label, -6)
                    .arg(onOff(s.rtsMask & (1 << bit)), -4)
                    .arg(onOff(s.dtrMask & (1 << bit)));
    }
    return text;
}

QJsonObject linesJson(quint8 mask)
{
    QJsonObject lines;
    for (int bit = 0; bit < 4; ++bit)
        lines.insert(QLatin1StringView(boxPortKeys[bit]), bool(mask & (1 << bit)));
    return lines;
}

QJsonObject settingsJson(quint16 number, const DeviceSettings &s)
{
    return {
        {QStringLiteral("port"), QStringLiteral("COM") + QString::number(number)},
        {QStringLiteral("baudIndex"), s.baudIndex},
        {QStringLiteral("baud"),
         s.baudIndex < boxRateCount ? QJsonValue(boxRates[s.baudIndex]) : QJsonValue()},
        {QStringLiteral("rts"), linesJson(s.rtsMask)},
        {QStringLiteral("dtr"), linesJson(s.dtrMask)},
        {QStringLiteral("rtsMask"), s.rtsMask},
        {QStringLiteral("dtrMask"), s.dtrMask},
    };
}

QString jsonText(const QJsonDocument &document)
{
    return QString::fromUtf8(document.toJson(QJsonDocument::Indented));
}

// Each setting that the box reports otherwise than it was sent, one line each.
QStringList differences(const DeviceSettings &sent, const DeviceSettings &box)
{
    QStringList lines;
    if (sent.baudIndex != box.baudIndex) {
        lines << QStringLiteral("Baud rate: sent %1, box reports %2")
                     .arg(baudText(sent.baudIndex), baudText(box.baudIndex));
    }
    const std::pair<const char *, quint8 DeviceSettings::*> masks[] = {
        {"RTS", &DeviceSettings::rtsMask}, {"DTR", &DeviceSettings::dtrMask}};
    for (const auto &[line, mask] : masks) {
        for (int bit = 0; bit < 4; ++bit) {
            const bool was = sent.*mask & (1 << bit);
            const bool is = box.*mask & (1 << bit);
            if (was != is) {
                lines << QStringLiteral("%1 %2: sent %3, box reports %4")
                             .arg(boxPortName(bit), QLatin1StringView(line), onOff(was), onOff(is));
            }
        }
        if ((sent.*mask ^ box.*mask) & ~boxPortBits) {
            lines << QStringLiteral("%1 mask: sent 0x%2, box reports 0x%3")
                         .arg(QLatin1StringView(line))
                         .arg(sent.*mask, 2, 16, QLatin1Char('0'))
                         .arg(box.*mask, 2, 16, QLatin1Char('0'));
        }
    }
    return lines;
}

// SIGINT and SIGTERM, turned into an event of the event loop: the handler
// only writes the signal's number into a pipe, whose read end a notifier
// watches. While an object lives it owns both signals; the handlers before it
// come back when it goes.
class StopSignals
{
public:
    StopSignals()
    {
        if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0)
            throw RunFailure{CommandLine::Failure,
                             QStringLiteral("cannot watch for Ctrl+C: ") +
                                 QString::fromLocal8Bit(std::strerror(errno))};
        writeFd_ = pipe_[1];
        struct sigaction action = {};
        action.sa_handler = &StopSignals::handler;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(SIGINT, &action, &previousInt_);
        ::sigaction(SIGTERM, &action, &previousTerm_);
        notifier_ = std::make_unique<QSocketNotifier>(pipe_[0], QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] {
            if (check() && onStop)
                onStop();
        });
    }
    ~StopSignals()
    {
        ::sigaction(SIGINT, &previousInt_, nullptr);
        ::sigaction(SIGTERM, &previousTerm_, nullptr);
        writeFd_ = -1;
        notifier_.reset();
        ::close(pipe_[0]);
        ::close(pipe_[1]);
    }
    StopSignals(const StopSignals &) = delete;
    StopSignals &operator=(const StopSignals &) = delete;

    // The stop signal that has come, or 0; takes one that the event loop has not seen yet.
    int check()
    {
        unsigned char signal = 0;
        while (::read(pipe_[0], &signal, 1) == 1)
            if (received_ == 0)
                received_ = signal;
        return received_;
    }

    // Called from the event loop when a stop signal has come.
    std::function<void()> onStop;

private:
    static void handler(int signal)
    {
        const int savedErrno = errno;
        const unsigned char byte = static_cast<unsigned char>(signal);
        if (writeFd_ >= 0) {
            [[maybe_unused]] const ssize_t written = ::write(writeFd_, &byte, 1);
        }
        errno = savedErrno;
    }

    static inline volatile sig_atomic_t writeFd_ = -1;
    int pipe_[2] = {-1, -1};
    struct sigaction previousInt_ = {};
    struct sigaction previousTerm_ = {};
    std::unique_ptr<QSocketNotifier> notifier_;
    int received_ = 0;
};

// The box on one open port: the port and the device link as the window has
// them, the link's output going to the port (its acknowledges) and to the
// settings of the latest report.
class BoxSession : private LinkOutput
{
public:
    enum class Outcome { Report, TimedOut, Gone, Stopped };
    using Accept = std::function<bool(const DeviceSettings &)>;

    BoxSession(const SystemPaths &paths, StopSignals &stop) : port_(paths), link_(*this)
    {
        QObject::connect(&port_, &ComPort::dataAvailable, &port_, [this](quint16 count) {
            // As the window's handler does, byte by byte; the bytes after the
            // report that ends the wait are left unread.
            for (int i = 0; i < count && !outcome_; ++i) {
                try {
                    link_.byteStep(port_.GetChar(), false);
                } catch (...) {
                }
            }
        });
        QObject::connect(&port_, &ComPort::deviceGone, &port_, [this] { finish(Outcome::Gone); });
        stop.onStop = [this] { finish(Outcome::Stopped); };
    }

    // Opens the port; throws the port's failure kinds.
    void open(quint16 number)
    {
        port_.setComNumber(number);
        port_.setOpen(true);
        device_ = port_.devicePath();
    }
    bool isOpen() const { return port_.Open(); }
    QString device() const { return device_; }
    ComPort &port() { return port_; }

    // Handles what arrives until a report that `accept` takes (every report
    // is acknowledged by the link as it comes), the timeout, the device's
    // going or a stop signal.
    Outcome waitForReport(int timeoutMs, Accept accept)
    {
        if (!port_.Open())
            return Outcome::Gone;
        accept_ = std::move(accept);
        outcome_.reset();
        QEventLoop loop;
        loop_ = &loop;
        QTimer deadline;
        deadline.setSingleShot(true);
        deadline.setTimerType(Qt::PreciseTimer);
        QObject::connect(&deadline, &QTimer::timeout, &loop, [this] { finish(Outcome::TimedOut); });
        deadline.start(timeoutMs);
        QTimer presence;
        QObject::connect(&presence, &QTimer::timeout, &port_, [this] { port_.checkPresence(); });
        presence.start(presenceCheckMs);
        loop.exec();
        loop_ = nullptr;
        accept_ = {};
        return *outcome_;
    }
    const DeviceSettings &reported() const { return reported_; }

private:
    void finish(Outcome outcome)
    {
        if (outcome_)
            return;
        outcome_ = outcome;
        if (loop_)
            loop_->quit();
    }

    // LinkOutput
    void send(const QByteArray &bytes) override { port_.PutString(bytes); }
    void log(const QString &) override {}
    void showSettings(const DeviceSettings &settings) override
    {
        if (outcome_ || (accept_ && !accept_(settings)))
            return;
        reported_ = settings;
        finish(Outcome::Report);
    }

    ComPort port_;
    DeviceLink link_;
    QString device_;
    Accept accept_;
    DeviceSettings reported_;
    std::optional<Outcome> outcome_;
    QEventLoop *loop_ = nullptr;
};

std::optional<int> boxBaudIndex(const QString &text)
{
    for (int i = 0; i < boxRateCount; ++i)
        if (text == QString::number(boxRates[i]))
            return i;
    return std::nullopt;
}

// The mask of the ports that LIST names; nullopt when it names something else.
std::optional<quint8> portMask(const QString &list, QString &unknown)
{
    const QString trimmed = list.trimmed();
    if (trimmed.compare(QLatin1StringView("none"), Qt::CaseInsensitive) == 0)
        return quint8(0);
    quint8 mask = 0;
    for (const QString &item : list.split(u',')) {
        const QString name = item.trimmed();
        int bit = 0;
        while (bit < 4 && name.compare(QLatin1StringView(boxPortKeys[bit]), Qt::CaseInsensitive))
            ++bit;
        if (bit == 4) {
            unknown = name;
            return std::nullopt;
        }
        mask |= quint8(1 << bit);
    }
    return mask;
}

QString stoppedMessage(int signal, quint16 number)
{
    return QStringLiteral("stopped by SIG%1; %2 closed")
        .arg(QString::fromLatin1(sigabbrev_np(signal)), comLabel(number));
}

} // namespace

struct CommandLine::Request
{
    enum Command { Help, Version, List, Show, Set } command = Help;
    QString helpText;
    bool json = false;
    QString port;
    int timeoutMs = defaultTimeoutMs;
    std::optional<int> baudIndex;
    std::optional<quint8> rtsMask;
    std::optional<quint8> dtrMask;
};

CommandLine::CommandLine(SystemPaths paths, QTextStream &out, QTextStream &err, bool errIsTerminal)
    : paths_(std::move(paths)), out_(out), err_(err), errIsTerminal_(errIsTerminal)
{}

int CommandLine::run(const QStringList &arguments)
{
    try {
        const Request request = parse(arguments);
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
        case Request::Set:
            return onPort(request);
        }
    } catch (const UsageFailure &failure) {
        err_ << programName << QStringLiteral(": ") << failure.message << u'\n'
             << QStringLiteral("Try 'qz4-setup --help' for more information.\n") << Qt::flush;
        return UsageError;
    } catch (const RunFailure &failure) {
        err_ << programName << QStringLiteral(": ") << failure.message << u'\n' << Qt::flush;
        return failure.code;
    }
    return Failure;
}

CommandLine::Request CommandLine::parse(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Configures a QZ-4 Vexlin box attached to a serial port."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Shows this help and exits."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Shows the version and exits."));
    const QCommandLineOption listOption(
        QStringLiteral("list"),
        QStringLiteral("Lists the serial ports in the window's order: the COM name, the device "
                       "and what the port is."));
    const QCommandLineOption portOption(
        QStringLiteral("port"),
        QStringLiteral("The port of the box: COM107, 107 or a device path."),
        QStringLiteral("PORT"));
    const QCommandLineOption showOption(
        QStringLiteral("show"),
        QStringLiteral("Waits for the box's report, acknowledges it and prints the settings."));
    const QCommandLineOption setOption(
        QStringLiteral("set"),
        QStringLiteral("Waits for the box's report, writes the settings with the changes given "
                       "and waits for the box to report them."));
    const QCommandLineOption baudOption(
        QStringLiteral("baud"),
        QStringLiteral("With --set: the box's baud rate, %1.").arg(boxRateList()),
        QStringLiteral("RATE"));
    const QCommandLineOption rtsOption(
        QStringLiteral("rts"), QStringLiteral("With --set: the box's ports that get RTS set."),
        QStringLiteral("LIST"));
    const QCommandLineOption dtrOption(
        QStringLiteral("dtr"), QStringLiteral("With --set: the box's ports that get DTR set."),
        QStringLiteral("LIST"));
    const QCommandLineOption jsonOption(QStringLiteral("json"),
                                        QStringLiteral("Prints the result as JSON."));
    const QCommandLineOption timeoutOption(
        QStringLiteral("timeout"),
        QStringLiteral("The longest each wait for the box lasts, in seconds (default 10)."),
        QStringLiteral("SECONDS"));
    for (const QCommandLineOption *option :
         {&help, &version, &listOption, &portOption, &showOption, &setOption, &baudOption,
          &rtsOption, &dtrOption, &jsonOption, &timeoutOption})
        parser.addOption(*option);

    if (!parser.parse(arguments))
        throw UsageFailure{parser.errorText()};

    Request request;
    if (parser.isSet(help)) {
        // The parser's own first line names the program as it was started.
        const QString generated = parser.helpText();
        request.helpText = helpUsage + generated.mid(generated.indexOf(u'\n') + 1) + helpEpilogue;
        return request;
    }
    if (parser.isSet(version)) {
        request.command = Request::Version;
        return request;
    }
    if (const QStringList extra = parser.positionalArguments(); !extra.isEmpty())
        throw UsageFailure{QStringLiteral("unexpected argument '%1'").arg(extra.first())};

    for (const QCommandLineOption *option :
         {&portOption, &baudOption, &rtsOption, &dtrOption, &timeoutOption}) {
        const QString name = option->names().first();
        if (parser.values(*option).size() > 1) {
            throw UsageFailure{QStringLiteral("--%1 is given more than once ('%2'); give it once")
                                   .arg(name, parser.values(*option).join(QStringLiteral("', '")))};
        }
    }

    // The values first, each with what it may be.
    if (parser.isSet(timeoutOption)) {
        const QString text = parser.value(timeoutOption);
        bool ok = false;
        const double seconds = text.toDouble(&ok);
        if (!ok || !std::isfinite(seconds) || seconds <= 0 || seconds > maxTimeoutSeconds) {
            throw UsageFailure{QStringLiteral("--timeout '%1': give the seconds to wait, a number "
                                              "above 0 and up to %2, such as 10 or 0.5")
                                   .arg(text)
                                   .arg(maxTimeoutSeconds)};
        }
        request.timeoutMs = std::max(1, int(std::ceil(seconds * 1000)));
    }
    if (parser.isSet(baudOption)) {
        const QString text = parser.value(baudOption);
        request.baudIndex = boxBaudIndex(text);
        if (!request.baudIndex) {
            throw UsageFailure{
                QStringLiteral("--baud '%1': the box runs at %2 baud").arg(text, boxRateList())};
        }
    }
    const std::pair<const QCommandLineOption *, std::optional<quint8> *> lists[] = {
        {&rtsOption, &request.rtsMask}, {&dtrOption, &request.dtrMask}};
    for (const auto &[option, mask] : lists) {
        if (!parser.isSet(*option))
            continue;
        const QString text = parser.value(*option);
        QString unknown;
        *mask = portMask(text, unknown);
        if (!*mask) {
            throw UsageFailure{
                QStringLiteral("--%1 '%2': '%3' is no port of the box; name usb, com1, com2 "
                               "and com3, separated by commas, or none")
                    .arg(option->names().first(), text, unknown)};
        }
    }
    if (parser.isSet(portOption)) {
        request.port = parser.value(portOption);
        // A bad form fails here, before anything is opened.
        if (!request.port.contains(u'/'))
            resolvePort(request.port);
    }
    request.json = parser.isSet(jsonOption);

    // Then the command and what goes with it.
    QStringList commands;
    for (const QCommandLineOption *option : {&listOption, &showOption, &setOption})
        if (parser.isSet(*option))
            commands << QStringLiteral("--") + option->names().first();
    if (commands.isEmpty())
        throw UsageFailure{QStringLiteral("say what to do: --list, --show or --set")};
    if (commands.size() > 1) {
        throw UsageFailure{QStringLiteral("%1 cannot be used together; give one of them")
                               .arg(commands.join(QStringLiteral(" and ")))};
    }
    const bool changes = request.baudIndex || request.rtsMask || request.dtrMask;
    QStringList changeOptions;
    for (const QCommandLineOption *option : {&baudOption, &rtsOption, &dtrOption})
        if (parser.isSet(*option))
            changeOptions << QStringLiteral("--") + option->names().first();
    if (parser.isSet(listOption)) {
        if (parser.isSet(portOption))
            throw UsageFailure{QStringLiteral("--list lists every port; it takes no --port")};
        if (changes)
            throw UsageFailure{
                QStringLiteral("%1 goes with --set, not with --list").arg(changeOptions.first())};
        request.command = Request::List;
        return request;
    }
    request.command = parser.isSet(setOption) ? Request::Set : Request::Show;
    if (request.port.isEmpty())
        throw UsageFailure{QStringLiteral("%1 needs the box's port: --port PORT").arg(commands[0])};
    if (request.command == Request::Show && changes) {
        throw UsageFailure{
            QStringLiteral("%1 goes with --set, not with --show").arg(changeOptions.first())};
    }
    if (request.command == Request::Set && !changes)
        throw UsageFailure{QStringLiteral("--set needs at least one of --baud, --rts and --dtr")};
    return request;
}

quint16 CommandLine::resolvePort(const QString &port) const
{
    if (!port.contains(u'/')) {
        // "COM107" in any case, or "107".
        const QString digits =
            port.startsWith(QLatin1StringView("COM"), Qt::CaseInsensitive) ? port.mid(3) : port;
        const int number = ValidInteger(digits) ? ExtractPortNumber(digits) : -1;
        if (number < 0) {
            throw UsageFailure{QStringLiteral("--port '%1': give a COM name (COM107), its number "
                                              "(107) or a device path (/dev/ttyUSB7)")
                                   .arg(port)};
        }
        if (number == 0)
            throw UsageFailure{
                QStringLiteral("--port '%1': port numbers run from 1 to 65535").arg(port)};
        return quint16(number);
    }

    // A path stands for the port whose device is the same node, through any links.
    const QString wanted = QFileInfo(port).canonicalFilePath();
    if (wanted.isEmpty()) {
        throw RunFailure{NoSuchPort,
                         QStringLiteral("%1 not installed: %1 does not exist. Plug the device in "
                                        "again, or pick another port.")
                             .arg(port)};
    }
    for (const SerialPortEntry &entry : SerialPortMap(paths_).ports()) {
        if (entry.device == wanted || QFileInfo(entry.device).canonicalFilePath() == wanted)
            return quint16(entry.number);
    }
    throw RunFailure{NoSuchPort, QStringLiteral("%1 not installed: no serial port of this machine "
                                                "has that device now. Plug the device in again, "
                                                "or pick another port.")
                                     .arg(port)};
}

void CommandLine::announce(const QString &what) const
{
    if (errIsTerminal_)
        err_ << QStringLiteral("Waiting ") << what << QStringLiteral("; Ctrl+C stops.\n")
             << Qt::flush;
}

int CommandLine::list(const Request &request)
{
    // The window's order: its entries sorted by text ignoring case.
    std::vector<SerialPortEntry> ports = SerialPortMap(paths_).ports();
    const auto comName = [](const SerialPortEntry &e) {
        return QStringLiteral("COM") + QString::number(e.number);
    };
    std::stable_sort(ports.begin(), ports.end(), [&](const auto &a, const auto &b) {
        return QString::compare(comName(a), comName(b), Qt::CaseInsensitive) < 0;
    });

    std::vector<PortDetails> details;
    details.reserve(ports.size());
    for (const SerialPortEntry &entry : ports)
        details.push_back(readPortDetails(paths_, entry));

    if (request.json) {
        QJsonArray array;
        for (size_t i = 0; i < ports.size(); ++i) {
            const PortDetails &d = details[i];
            QJsonObject port = {{QStringLiteral("name"), comName(ports[i])},
                                {QStringLiteral("number"), ports[i].number},
                                {QStringLiteral("device"), ports[i].device},
                                {QStringLiteral("description"), d.summary()}};
            const std::pair<const char *, const QString *> fields[] = {
                {"driver", &d.driver},       {"vendorId", &d.vendorId},
                {"productId", &d.productId}, {"manufacturer", &d.manufacturer},
                {"product", &d.product},     {"serial", &d.serial},
                {"usbPath", &d.usbPath},     {"linkTarget", &d.linkTarget}};
            for (const auto &[key, value] : fields)
                if (!value->isEmpty())
                    port.insert(QLatin1StringView(key), *value);
            array.append(port);
        }
        out_ << jsonText(QJsonDocument(array)) << Qt::flush;
        return Success;
    }

    qsizetype nameWidth = 0, deviceWidth = 0;
    for (const SerialPortEntry &entry : ports) {
        nameWidth = std::max(nameWidth, comName(entry).size());
        deviceWidth = std::max(deviceWidth, entry.device.size());
    }
    for (size_t i = 0; i < ports.size(); ++i) {
        const QString summary = details[i].summary();
        QString line = comName(ports[i]).leftJustified(nameWidth + 2) + ports[i].device;
        if (!summary.isEmpty())
            line = line.leftJustified(nameWidth + 2 + deviceWidth + 2) + summary;
        out_ << line << u'\n';
    }
    out_ << Qt::flush;
    return Success;
}

int CommandLine::onPort(const Request &request)
{
    const quint16 number = resolvePort(request.port);
    const QString com = comLabel(number);
    const QString timeout = secondsText(request.timeoutMs);

    StopSignals stop;
    BoxSession box(paths_, stop);
    try {
        box.open(number);
    } catch (const EBadId &e) {
        throw RunFailure{NoSuchPort, com + QStringLiteral(" not installed: ") + messageOf(e)};
    } catch (const EAlreadyOpen &e) {
        throw RunFailure{PortInUse, com + QStringLiteral(" already in use: ") + messageOf(e)};
    } catch (const EAccessDenied &e) {
        throw RunFailure{PermissionDenied, com + QStringLiteral(": ") + messageOf(e)};
    } catch (const ComPortError &e) {
        throw RunFailure{Failure, com + QStringLiteral(": ") + messageOf(e)};
    }

    // How a wait that is not for a report ends the run. The port closes as `box` goes.
    const auto fail = [&](BoxSession::Outcome outcome, const QString &awaited) -> int {
        if (outcome == BoxSession::Outcome::Stopped) {
            box.port().flush(std::min(stopFlushMs, request.timeoutMs));
            box.port().setOpen(false);
            err_ << programName << QStringLiteral(": ") << stoppedMessage(stop.check(), number)
                 << u'\n' << Qt::flush;
            return stop.check() == SIGINT ? Interrupted : Terminated;
        }
        if (outcome == BoxSession::Outcome::Gone) {
            throw RunFailure{NoSuchPort,
                             QStringLiteral("%1 went away while waiting for %2: its device %3 "
                                            "hung up or was removed, and the port is closed. "
                                            "Plug the device in again, or pick another port.")
                                 .arg(com, awaited, box.device())};
        }
        throw RunFailure{NoReport,
                         QStringLiteral("%1: no report from the box within %2. Check that the "
                                        "box is switched on and its cable is in %1, or give it "
                                        "more time with --timeout.")
                             .arg(com, timeout)};
    };

    announce(QStringLiteral("up to %1 for the box on %2 to report its settings").arg(timeout, com));
    BoxSession::Outcome outcome = box.waitForReport(request.timeoutMs, {});
    if (outcome != BoxSession::Outcome::Report)
        return fail(outcome, QStringLiteral("the box's report"));
    const DeviceSettings first = box.reported();

    if (request.command == Request::Show) {
        // The acknowledge leaves before the port closes.
        box.port().flush(request.timeoutMs);
        box.port().setOpen(false);
        out_ << (request.json ? jsonText(QJsonDocument(settingsJson(number, first)))
                              : settingsText(first))
             << Qt::flush;
        return Success;
    }

    // A stop signal that came with the report sends nothing.
    if (stop.check())
        return fail(BoxSession::Outcome::Stopped, {});
    DeviceSettings sent = first;
    sent.baudIndex = quint8(request.baudIndex.value_or(first.baudIndex));
    sent.rtsMask = request.rtsMask.value_or(first.rtsMask);
    sent.dtrMask = request.dtrMask.value_or(first.dtrMask);
    const QByteArray frame = DeviceLink::commandFrame(sent.baudIndex, sent.rtsMask, sent.dtrMask);
    try {
        box.port().PutString(frame);
    } catch (const ComPortError &e) {
        throw RunFailure{
            Failure,
            QStringLiteral("%1: the settings could not be sent: %2").arg(com, messageOf(e))};
    }
    if (!box.port().flush(request.timeoutMs)) {
        if (!box.isOpen())
            return fail(BoxSession::Outcome::Gone, QStringLiteral("the settings to be sent"));
        throw RunFailure{Failure,
                         QStringLiteral("%1: the settings could not be sent: its device %2 took "
                                        "no bytes within %3.")
                             .arg(com, box.device(), timeout)};
    }

    // Reports of the old settings may still be on their way, sent before the
    // box took the command; they are acknowledged, and the wait goes on for
    // one that tells whether the command took.
    bool oldReported = false;
    const bool noChange = sameSettings(sent, first);
    announce(
        QStringLiteral("up to %1 for the box on %2 to report its new settings").arg(timeout, com));
    outcome = box.waitForReport(request.timeoutMs, [&](const DeviceSettings &settings) {
        if (!noChange && sameSettings(settings, first)) {
            oldReported = true;
            return false;
        }
        return true;
    });
    if (outcome == BoxSession::Outcome::Stopped || outcome == BoxSession::Outcome::Gone)
        return fail(outcome, QStringLiteral("the box to report its new settings"));
    box.port().flush(request.timeoutMs);
    box.port().setOpen(false);

    const bool reported = outcome == BoxSession::Outcome::Report || oldReported;
    const DeviceSettings now = outcome == BoxSession::Outcome::Report ? box.reported()
                               : oldReported                          ? first
                                                                      : sent;
    if (request.json) {
        QJsonObject object = settingsJson(number, now);
        object.insert(QStringLiteral("confirmed"), reported);
        out_ << jsonText(QJsonDocument(object)) << Qt::flush;
    }
    if (!reported) {
        if (!request.json) {
            out_ << QStringLiteral("%1: the settings were sent; the box did not report back "
                                   "within %2.\n")
                        .arg(com, timeout)
                 << settingsText(sent) << Qt::flush;
        }
        return Success;
    }
    const QStringList differ = differences(sent, now);
    if (differ.isEmpty()) {
        if (!request.json)
            out_ << com << QStringLiteral(": the box reports the new settings.\n")
                 << settingsText(now) << Qt::flush;
        return Success;
    }
    if (!request.json)
        out_ << com << QStringLiteral(": the box reports:\n") << settingsText(now) << Qt::flush;
    err_ << programName << QStringLiteral(": ") << com
         << QStringLiteral(": the box reports other settings than were sent:\n");
    for (const QString &line : differ)
        err_ << QStringLiteral("  ") << line << u'\n';
    err_ << Qt::flush;
    return OtherSettings;
}
