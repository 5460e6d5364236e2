// SPDX-License-Identifier: MIT
#include "cli/cli_options.h"
#include "network/tls_files.h"

#include "cli/cli_terms.h"
#include "line/com_name.h"
#include "link/protocol.h"
#include "network/network_address.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <algorithm>
#include <array>
#include <cmath>
#include <unistd.h>

namespace {

// Upper bound of --timeout, one day; timeoutMsOf turns at most 86400 s into 86,400,000 ms, which
// still fits in an int.
constexpr double maxTimeoutSeconds = 86400;

// Stands in for the parser's own first line, which helpText drops, so the usage names the program
// as qz4-setup however it was started.
QString helpUsage()
{
    return QCoreApplication::translate(
        "CommandLine",
        "Usage: qz4-setup                         start the setup window\n"
        "       qz4-setup --list [--json]\n"
        "       qz4-setup --discover [--json] [--timeout SECONDS]\n"
        "       qz4-setup --port PORT... --show [--json] [--timeout SECONDS]\n"
        "       qz4-setup --port PORT... --set [--from FILE] [--baud RATE] [--rts LIST]\n"
        "                 [--dtr LIST] [--json] [--timeout SECONDS]\n");
}

// Appended after the parser's generated option list by helpText.
QString helpEpilogue()
{
    return QCoreApplication::translate(
        "CommandLine",
        "\n"
        "PORT is a COM name as the window lists it (COM107, in any case; COM800 to\n"
        "COM899 are the remote ports), its number (107), its device path\n"
        "(/dev/ttyUSB7, or the link of a virtual port), or the address of a network\n"
        "port: rfc2217://HOST:PORT (RFC 2217, which also sets the remote line) or\n"
        "tcp://HOST:PORT (raw TCP), HOST a name, an IPv4 address or an IPv6 address\n"
        "in brackets (tcp://[::1]:4001); rfc2217+tls:// and tcp+tls:// are the same\n"
        "inside TLS, verified against the system's CAs or ?ca=FILE, with cert=FILE\n"
        "and key=FILE for a station that asks for this computer's certificate,\n"
        "name=NAME for the name its certificate carries and sha256=HEX to pin it,\n"
        "joined by &. mdns://NAME is the port a station announces by mDNS under\n"
        "the name NAME (ser2net with mdns: true, seen through Avahi), resolved at\n"
        "each open; the TLS parameters may follow it with name=NAME or sha256=HEX\n"
        "(mdns://NAME?ca=FILE&name=NAME), as anyone may announce a name, and then\n"
        "the station must serve TLS. --discover lists the ports announced, with the\n"
        "names and fingerprint of each TLS port's certificate (not verified); those\n"
        "the remote-ports file does not name are COM850 to COM899, their numbers\n"
        "following from their names: --show takes them, --set takes the mdns://\n"
        "name or the file's entry. A network port gets 5 s to connect\n"
        "and set up its line, or --timeout when that is shorter.\n"
        "--port given more than once serves each box at the same time; the results\n"
        "come in the order given, each under its port's name (--json: one array with\n"
        "an object for each --port, one that failed with its \"error\"), and the exit\n"
        "status is that of the first port that failed. The same port twice is refused.\n"
        "--set --json says \"confirmed\": true when the box reports the settings sent;\n"
        "when it reports others, false, with \"differs\".\n"
        "LIST names the box's ports that get the line set: usb, com1, com2 and com3,\n"
        "separated by commas (usb,com2), or none. A setting that --set is not given\n"
        "keeps the value the box reports; a baud setting of the box that names no\n"
        "rate needs --baud.\n"
        "FILE holds the JSON object that --show --json prints for one port (- for\n"
        "standard input); --set writes its baudIndex, rtsMask and dtrMask, and\n"
        "--baud, --rts and --dtr given beside it win.\n"
        "With any option but Qt's own (-platform, -style, ...) the window does not\n"
        "start and no display is needed.\n"
        "\n"
        "Exit status:\n"
        "  0    done; for --set also when the box did not report back\n"
        "  1    any other failure\n"
        "  2    a bad command line; nothing was opened or sent (for --set without\n"
        "       --baud to a box whose baud setting names no rate: nothing was sent)\n"
        "  3    no such port, or the port went away while in use (a network port:\n"
        "       its connection closed)\n"
        "  4    the port is in use by another program\n"
        "  5    permission denied to open the port\n"
        "  6    no report from the box within the timeout\n"
        "  7    the box reported other settings than were sent\n"
        "  8    the network port cannot be reached: its host name is not found, the\n"
        "       connection is refused or not answered in time, or the server refuses\n"
        "       a setting of the line; an mdns:// name that is not announced in\n"
        "       time; for --discover, no Avahi daemon answers\n"
        "  9    the station's identity could not be verified, or it refused this\n"
        "       computer's certificate (a TLS address)\n"
        "  130  stopped by SIGINT (Ctrl+C), 143 by SIGTERM; every port is closed\n");
}

// The box's rates as a sentence: "4800, 9600, ... or 115200".
QString boxRateList()
{
    // Builds the rate list for --baud's description and its error message, in the order of
    // boxRates.
    QStringList rates;
    for (int rate : boxRates)
        rates << QString::number(rate);
    // The last rate is taken off so that it follows the translated " or " instead of a comma:
    // rates 4800, 9600 and 115200 give "4800, 9600 or 115200".
    const QString last = rates.takeLast();
    return rates.join(QStringLiteral(", ")) + QCoreApplication::translate("CommandLine", " or ") +
           last;
}

// The options, in the order --help lists them.
struct Options
{
    // Each option's description is translated when an Options is constructed, so an Options must
    // be made after the translators are installed for help to appear translated.
    QCommandLineOption help{
        QStringList{QStringLiteral("h"), QStringLiteral("help")},
        QCoreApplication::translate("CommandLine", "Shows this help and exits.")};
    QCommandLineOption version{
        QStringList{QStringLiteral("v"), QStringLiteral("version")},
        QCoreApplication::translate("CommandLine", "Shows the version and exits.")};
    QCommandLineOption list{
        QStringLiteral("list"),
        QCoreApplication::translate(
            "CommandLine", "Lists the serial ports in the window's order: the COM name, the device "
                           "and what the port is.")};
    QCommandLineOption discover{
        QStringLiteral("discover"),
        QCoreApplication::translate(
            "CommandLine", "Lists the ports that stations announce by mDNS (ser2net through "
                           "Avahi), browsing for up to --timeout seconds (default 3).")};
    // Takes a value and, unlike the other options with a value, may be repeated; checkSingleValues
    // leaves it out of its check.
    QCommandLineOption port{
        QStringLiteral("port"),
        QCoreApplication::translate(
            "CommandLine", "The port of the box: COM107, 107, a device path, rfc2217://HOST:PORT, "
                           "tcp://HOST:PORT or mdns://NAME; once for each box."),
        QStringLiteral("PORT")};
    QCommandLineOption show{
        QStringLiteral("show"),
        QCoreApplication::translate(
            "CommandLine", "Waits for the box's report, acknowledges it and prints the settings.")};
    QCommandLineOption set{
        QStringLiteral("set"),
        QCoreApplication::translate(
            "CommandLine", "Waits for the box's report, writes the settings with the changes given "
                           "and waits for the box to report them.")};
    QCommandLineOption from{
        QStringLiteral("from"),
        QCoreApplication::translate(
            "CommandLine", "With --set: the settings that --show --json printed, from FILE (- for "
                           "standard input)."),
        QStringLiteral("FILE")};
    // The description carries the rate list from boxRateList, built when the Options is
    // constructed.
    QCommandLineOption baud{
        QStringLiteral("baud"),
        QCoreApplication::translate("CommandLine", "With --set: the box's baud rate, %1.")
            .arg(boxRateList()),
        QStringLiteral("RATE")};
    QCommandLineOption rts{
        QStringLiteral("rts"),
        QCoreApplication::translate("CommandLine", "With --set: the box's ports that get RTS set."),
        QStringLiteral("LIST")};
    QCommandLineOption dtr{
        QStringLiteral("dtr"),
        QCoreApplication::translate("CommandLine", "With --set: the box's ports that get DTR set."),
        QStringLiteral("LIST")};
    QCommandLineOption json{
        QStringLiteral("json"),
        QCoreApplication::translate("CommandLine", "Prints the result as JSON.")};
    QCommandLineOption timeout{
        QStringLiteral("timeout"),
        QCoreApplication::translate(
            "CommandLine", "The longest each wait for the box lasts, in seconds, above 0 and "
                           "up to 86400 (default 10)."),
        QStringLiteral("SECONDS")};

    // The one list of options: parseRequest registers these with the parser and optionNamed
    // searches them, so an option left out here is neither accepted nor recognised when a failure
    // is explained. The array size must match the count of entries.
    std::array<const QCommandLineOption *, 13> all() const
    {
        return {&help, &version, &list, &discover, &port, &show,   &set,
                &from, &baud,    &rts,  &dtr,      &json, &timeout};
    }
};

// Uses the option's first name, so it suits only options whose first name is long; help and
// version start with a letter and are never passed here.
QString dashed(const QCommandLineOption &option)
{
    return QStringLiteral("--") + option.names().constFirst();
}

// The names of those of `options` that are given, as "--name".
QStringList givenOptions(const QCommandLineParser &parser,
                         std::initializer_list<const QCommandLineOption *> options)
{
    // Keeps the order of `options`, not the command line's, so messages name the options in a
    // fixed order.
    QStringList given;
    for (const QCommandLineOption *option : options)
        if (parser.isSet(*option))
            given << dashed(*option);
    return given;
}

// --help's text: the usage, the parser's option list and the epilogue.
QString helpText(const QCommandLineParser &parser)
{
    // The parser's own first line names the program as it was started.
    const QString generated = parser.helpText();
    // Drops everything up to and including the first newline of the generated text; should there
    // be no newline, indexOf gives -1 and mid(0) keeps the whole text.
    return helpUsage() + generated.mid(generated.indexOf(u'\n') + 1) + helpEpilogue();
}

// The option of `options` that `name` names: a long name after "--", or a
// letter after "-"; null for none.
const QCommandLineOption *optionNamed(const Options &options, QStringView name, bool isLong)
{
    // A name matches only when its length agrees with the form written: "--h" looks for a long
    // name "h" and finds none, so it counts as unknown, while "-h" finds the help option.
    for (const QCommandLineOption *option : options.all())
        for (const QString &known : option->names())
            if (known == name && (known.size() > 1) == isLong)
                return option;
    return nullptr;
}

// Why the parser refused `arguments`, in this program's words and with the
// options as they were written: unknown options first, then an option
// without its value, then a value given to an option that takes none.
// `qtText` is the parser's own text, for anything else.
QString parseFailure(const QStringList &arguments, const Options &options, const QString &qtText)
{
    QStringList unknown;
    QString missing;
    QString unexpected;
    // Starts at 1 because arguments[0] is the program itself.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        // Everything after "--" is positional, so the walk stops there.
        if (argument == QStringLiteral("--"))
            break;
        // Plain words and a lone "-" are values or positional arguments, not options.
        if (!argument.startsWith(u'-') || argument.size() == 1)
            continue;
        const bool isLong = argument.startsWith(QStringLiteral("--"));
        const qsizetype equals = argument.indexOf(u'=');
        // The part before any '=' is what the user typed as the option; "--timeout=5" is reported
        // as "--timeout".
        const QString written = equals < 0 ? argument : argument.left(equals);
        const QStringView name = QStringView(written).sliced(isLong ? 2 : 1);
        if (!isLong) {
            // Letters after one dash are options of their own, -hv as -h -v.
            for (const QChar letter : name) {
                // The first unknown letter marks the whole argument unknown, once: "-hx" is
                // reported as '-hx', not as 'x'.
                if (!optionNamed(options, QStringView(&letter, 1), false)) {
                    unknown << written;
                    break;
                }
            }
            continue;
        }
        const QCommandLineOption *option = optionNamed(options, name, true);
        // The ++i runs only for an option that takes a value and has no '=', so the value after it
        // ("--port COM1") is skipped instead of being examined as an option; it reaches the end
        // only when the option is the last argument. A later missing value overwrites an earlier
        // one, while only the first unexpected value is kept.
        if (!option)
            unknown << written;
        else if (!option->valueName().isEmpty() && equals < 0 && ++i == arguments.size())
            missing = QCoreApplication::translate("CommandLine", "%1 needs a value: %1 %2")
                          .arg(written, option->valueName());
        else if (option->valueName().isEmpty() && equals >= 0 && unexpected.isEmpty())
            unexpected = QCoreApplication::translate("CommandLine", "%1 takes no value ('%2')")
                             .arg(written, argument);
    }
    // One unknown option and several get different wording; all unknown ones are named together,
    // quoted and joined by "', '".
    if (unknown.size() == 1)
        return QCoreApplication::translate("CommandLine", "unknown option '%1'")
            .arg(unknown.first());
    if (!unknown.isEmpty())
        return QCoreApplication::translate("CommandLine", "unknown options '%1'")
            .arg(unknown.join(QStringLiteral("', '")));
    if (!missing.isEmpty())
        return missing;
    if (!unexpected.isEmpty())
        return unexpected;
    // Anything not recognised above falls back to Qt's message, with its final period dropped and
    // its first letter lowered so it reads like this program's own messages: "Some text." becomes
    // "some text".
    QString text = qtText;
    if (text.endsWith(u'.'))
        text.chop(1);
    if (!text.isEmpty())
        text[0] = text[0].toLower();
    return text;
}

// No stray argument, and no option with a value but --port more than once.
void checkSingleValues(const QCommandLineParser &parser, const Options &o)
{
    // Only the first stray argument is named.
    if (const QStringList extra = parser.positionalArguments(); !extra.isEmpty())
        throw UsageFailure{QCoreApplication::translate("CommandLine", "unexpected argument '%1'")
                               .arg(extra.first())};
    // The parser would silently take the last of repeated values; here "--baud 9600 --baud 4800"
    // is refused, naming both values as '9600', '4800'.
    for (const QCommandLineOption *option : {&o.from, &o.baud, &o.rts, &o.dtr, &o.timeout}) {
        const QStringList values = parser.values(*option);
        if (values.size() > 1) {
            throw UsageFailure{QCoreApplication::translate(
                                   "CommandLine", "%1 is given more than once ('%2'); give it once")
                                   .arg(dashed(*option), values.join(QStringLiteral("', '")))};
        }
    }
}

int timeoutMsOf(const QString &text)
{
    bool ok = false;
    // The isfinite check rejects infinities or NaN should the conversion yield them.
    const double seconds = text.toDouble(&ok);
    if (!ok || !std::isfinite(seconds) || seconds <= 0 || seconds > maxTimeoutSeconds) {
        throw UsageFailure{QCoreApplication::translate(
                               "CommandLine", "--timeout '%1': give the seconds to wait, a number "
                                              "above 0 and up to %2, such as 10 or 0.5")
                               .arg(text)
                               .arg(maxTimeoutSeconds)};
    }
    // Rounds up to whole milliseconds and never below 1: 0.5 gives 500, 0.0004 gives 0.4, which
    // rounds up to 1.
    return std::max(1, int(std::ceil(seconds * 1000)));
}

int baudIndexOf(const QString &text)
{
    // Compares the text with each rate written in decimal, so only the exact form matches: "09600"
    // and " 9600" are refused.
    const auto rate = std::find_if(boxRates.begin(), boxRates.end(),
                                   [&](int r) { return text == QString::number(r); });
    if (rate == boxRates.end()) {
        throw UsageFailure{
            QCoreApplication::translate("CommandLine", "--baud '%1': the box runs at %2 baud")
                .arg(text, boxRateList())};
    }
    // The result is an index into boxRates, not the rate itself.
    return int(rate - boxRates.begin());
}

// The mask of the box's ports that LIST `text` of option `option` names.
quint8 portMaskOf(const QCommandLineOption &option, const QString &text)
{
    // "none", in any case and with surrounding spaces, clears every port.
    if (text.trimmed().compare(QLatin1StringView("none"), Qt::CaseInsensitive) == 0)
        return 0;
    quint8 mask = 0;
    // Each item is trimmed and compared without case with the text of a box port key; an empty
    // item, as in "usb,", matches no key and is refused.
    for (const QString &item : text.split(u',')) {
        const QString name = item.trimmed();
        const auto key = std::find_if(boxPortKeys.begin(), boxPortKeys.end(), [&](auto k) {
            return name.compare(qtText(k), Qt::CaseInsensitive) == 0;
        });
        if (key == boxPortKeys.end()) {
            throw UsageFailure{QCoreApplication::translate(
                                   "CommandLine",
                                   "%1 '%2': '%3' is no port of the box; name usb, com1, com2 "
                                   "and com3, separated by commas, or none")
                                   .arg(dashed(option), text, name)};
        }
        // The bit is the key's position in boxPortKeys: the key at index 2 sets 1 << 2 = 4. A port
        // named twice sets the same bit again.
        mask |= quint8(1u << (key - boxPortKeys.begin()));
    }
    return mask;
}

// The number of a COM name ("COM107", in any case) or a number ("107"), each
// written as the port list writes it, without leading zeros.
quint16 portNumberOf(const QString &port)
{
    const bool named = port.startsWith(QLatin1StringView("COM"), Qt::CaseInsensitive);
    // A bare number is given the prefix so that both forms go through comNameNumber: "107" is read
    // as "COM107". A negative result means the text is not in that form.
    const int number = comNameNumber(named ? port : QStringLiteral("COM") + port);
    if (number < 0) {
        throw UsageFailure{QCoreApplication::translate(
                               "CommandLine", "--port '%1': give a COM name (COM107), its number "
                                              "(107), a device path (/dev/ttyUSB7) or a network "
                                              "address (rfc2217://HOST:PORT, tcp://HOST:PORT, "
                                              "mdns://NAME)")
                               .arg(port)};
    }
    // Zero and numbers above 65535 are refused here, so the cast below cannot wrap.
    if (number == 0 || number > 65535)
        throw UsageFailure{QCoreApplication::translate(
                               "CommandLine", "--port '%1': port numbers run from 1 to 65535")
                               .arg(port)};
    return quint16(number);
}

// The port that the value `text` of --port names; a path is looked up when used.
PortArgument portArgumentOf(const QString &text)
{
    // Any scheme is taken as an address, so that one this program does not
    // speak is told as such rather than looked up as a path.
    if (writtenAsAddress(text)) {
        QString why;
        // On failure parseNetworkAddress leaves its reason in `why`, which becomes the message.
        const std::optional<NetworkAddress> address = parseNetworkAddress(text, &why);
        // The files a TLS address names are checked before anything is opened.
        if (!address ||
            ((address->tls || (address->isMdns() && address->tlsOptions != TlsOptions())) &&
             !loadTlsFiles(address->tlsOptions, &why)))
            throw UsageFailure{
                QCoreApplication::translate("CommandLine", "--port '%1': %2").arg(text, why)};
        // An address carries number 0; the port is reached through the parsed address instead.
        return {text, 0, address};
    }
    // Any text with a slash is taken as a device path and not checked here; a COM name or number
    // is checked at once.
    if (text.contains(u'/'))
        return {text, 0, {}};
    return {text, portNumberOf(text), {}};
}

// The values, each checked against what it may be.
void readValues(const QCommandLineParser &parser, const Options &o, Request &request)
{
    // The values are checked in this fixed order, timeout, baud, rts, dtr, then each port, so the
    // first bad one in that order is reported, whatever the command line's order. An option not
    // given leaves its field of the request as it was.
    if (parser.isSet(o.timeout))
        request.timeoutMs = timeoutMsOf(parser.value(o.timeout));
    if (parser.isSet(o.baud))
        request.baudIndex = baudIndexOf(parser.value(o.baud));
    if (parser.isSet(o.rts))
        request.rtsMask = portMaskOf(o.rts, parser.value(o.rts));
    if (parser.isSet(o.dtr))
        request.dtrMask = portMaskOf(o.dtr, parser.value(o.dtr));
    // A bad form fails here, before anything is opened.
    for (const QString &port : parser.values(o.port))
        request.ports << portArgumentOf(port);
    request.json = parser.isSet(o.json);
}

// The command, and whether what goes with it is given.
void readCommand(const QCommandLineParser &parser, const Options &o, Request &request)
{
    // Exactly one of the four commands must be given; "--show --set" is refused, naming both
    // joined by " and ".
    const QStringList commands = givenOptions(parser, {&o.list, &o.discover, &o.show, &o.set});
    if (commands.isEmpty())
        throw UsageFailure{QCoreApplication::translate(
            "CommandLine", "say what to do: --list, --discover, --show or --set")};
    if (commands.size() > 1) {
        throw UsageFailure{
            QCoreApplication::translate("CommandLine",
                                        "%1 cannot be used together; give one of them")
                .arg(commands.join(QCoreApplication::translate("CommandLine", " and ")))};
    }
    // The options that only --set uses; --list and --discover refuse them and --port as well.
    const QStringList changes = givenOptions(parser, {&o.from, &o.baud, &o.rts, &o.dtr});
    if (parser.isSet(o.list)) {
        if (parser.isSet(o.port))
            throw UsageFailure{QCoreApplication::translate(
                "CommandLine", "--list lists every port; it takes no --port")};
        // Only the first such option is named.
        if (!changes.isEmpty())
            throw UsageFailure{
                QCoreApplication::translate("CommandLine", "%1 goes with --set, not with --list")
                    .arg(changes[0])};
        request.command = Request::List;
        return;
    }
    if (parser.isSet(o.discover)) {
        if (parser.isSet(o.port))
            throw UsageFailure{QCoreApplication::translate(
                "CommandLine", "--discover lists the announced ports; it takes no --port")};
        if (!changes.isEmpty())
            throw UsageFailure{QCoreApplication::translate(
                                   "CommandLine", "%1 goes with --set, not with --discover")
                                   .arg(changes[0])};
        request.command = Request::Discover;
        // --discover has its own default wait, used only when --timeout is absent; a --timeout
        // given to --list passes without complaint.
        if (!parser.isSet(o.timeout))
            request.timeoutMs = Request::defaultDiscoverMs;
        return;
    }
    // With one command and neither --list nor --discover given, the absence of --set means --show.
    request.command = parser.isSet(o.set) ? Request::Set : Request::Show;
    // request.ports is already filled by readValues, which therefore has to run before this.
    if (request.ports.isEmpty())
        throw UsageFailure{
            QCoreApplication::translate("CommandLine", "%1 needs the box's port: --port PORT")
                .arg(commands[0])};
    if (request.command == Request::Show && !changes.isEmpty())
        throw UsageFailure{
            QCoreApplication::translate("CommandLine", "%1 goes with --set, not with --show")
                .arg(changes[0])};
    // --set with nothing to change is refused, since it would only write back what the box
    // reports.
    if (request.command == Request::Set && changes.isEmpty())
        throw UsageFailure{QCoreApplication::translate(
            "CommandLine", "--set needs at least one of --baud, --rts, --dtr and --from")};
}

// What --from names, read whole: at most maxSettingsFileBytes. `option`
// names it in messages.
QByteArray settingsFileContents(const QString &name, const QString &option)
{
    QFile file(name);
    // "-" reads standard input through its descriptor instead of a file of that name.
    const bool opened = name == QStringLiteral("-") ? file.open(STDIN_FILENO, QIODevice::ReadOnly)
                                                    : file.open(QIODevice::ReadOnly);
    if (!opened)
        throw UsageFailure{QCoreApplication::translate("CommandLine", "%1: cannot read it: %2")
                               .arg(option, file.errorString())};
    QByteArray contents;
    // A pipe hands its bytes over in pieces.
    while (contents.size() <= maxSettingsFileBytes) {
        const QByteArray piece = file.read(maxSettingsFileBytes + 1 - contents.size());
        if (piece.isEmpty())
            break;
        contents += piece;
    }
    if (file.error() != QFileDevice::NoError)
        throw UsageFailure{QCoreApplication::translate("CommandLine", "%1: cannot read it: %2")
                               .arg(option, file.errorString())};
    // Reading maxSettingsFileBytes + 1 bytes ends the loop and lands here; the message gives the
    // limit in whole MiB through the shift by 20.
    if (contents.size() > maxSettingsFileBytes) {
        throw UsageFailure{QCoreApplication::translate(
                               "CommandLine", "%1: it is larger than %2 MiB; give the JSON that "
                                              "--show --json prints")
                               .arg(option)
                               .arg(maxSettingsFileBytes >> 20)};
    }
    return contents;
}

// A JSON value as a message names it: 7, 2.5, "fast", true, null, an array, an object.
QString jsonValueText(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Double:
        // Seventeen significant digits show a number exactly, so 2.0000000000000004 is not printed
        // as 2.
        return QString::number(value.toDouble(), 'g', 17);
    case QJsonValue::String:
        // Long strings are cut to their first 20 characters in the message.
        return u'"' + value.toString().left(20) + u'"';
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Array:
        return QCoreApplication::translate("CommandLine", "an array");
    case QJsonValue::Object:
        return QCoreApplication::translate("CommandLine", "an object");
    default:
        break;
    }
    // Null, and a value that is missing, both end up here.
    return QStringLiteral("null");
}

// The whole number from 0 to `max` under `key` of the settings object.
int settingOf(const QJsonObject &settings, QLatin1StringView key, int max, const QString &option)
{
    // A key that is absent is reported as missing, as distinct from a key that holds a wrong
    // value.
    const QJsonValue value = settings.value(key);
    if (value.isUndefined()) {
        throw UsageFailure{
            QCoreApplication::translate("CommandLine",
                                        "%1: '%2' is missing; give the JSON that --show --json "
                                        "prints")
                .arg(option, key)};
    }
    // Anything that is not a number gives -1 here, but the isDouble test refuses it in any case,
    // so the string "3" fails as well; a value such as 2.5 fails the whole-number test.
    const double number = value.toDouble(-1);
    if (!value.isDouble() || number != std::floor(number) || number < 0 || number > max) {
        throw UsageFailure{QCoreApplication::translate(
                               "CommandLine", "%1: '%2' is %3; it is a whole number from 0 to %4")
                               .arg(option, key, jsonValueText(value))
                               .arg(max)};
    }
    return int(number);
}

// The settings that --from names, under those that --baud, --rts and --dtr give.
void readSettingsFile(const QString &name, Request &request)
{
    // Every message about the file names it as --from with the name given.
    const QString option = QCoreApplication::translate("CommandLine", "--from '%1'").arg(name);
    QJsonParseError error;
    const QJsonDocument document =
        QJsonDocument::fromJson(settingsFileContents(name, option), &error);
    // The error gives the parser's reason and the byte offset where it stopped.
    if (error.error != QJsonParseError::NoError) {
        throw UsageFailure{
            QCoreApplication::translate("CommandLine",
                                        "%1: it is no JSON (%2 at byte %3); give the JSON that "
                                        "--show --json prints")
                .arg(option, error.errorString())
                .arg(error.offset)};
    }
    // An array is told apart from other non-objects, since --show --json prints one for several
    // ports.
    if (document.isArray()) {
        throw UsageFailure{QCoreApplication::translate(
                               "CommandLine", "%1: it holds an array, as --show --json prints for "
                                              "several ports; give the object of one port")
                               .arg(option)};
    }
    if (!document.isObject()) {
        throw UsageFailure{
            QCoreApplication::translate(
                "CommandLine",
                "%1: it holds no JSON object; give the JSON that --show --json prints")
                .arg(option)};
    }
    const QJsonObject settings = document.object();
    // Masks may hold only the bits of the box's ports; a baud index must name one of the
    // boxRateCount rates.
    const int mask = int(protocol::boxPortBits);
    // All three keys are required and checked even when --baud, --rts or --dtr will replace them.
    const int baudIndex =
        settingOf(settings, QLatin1StringView("baudIndex"), boxRateCount - 1, option);
    const int rtsMask = settingOf(settings, QLatin1StringView("rtsMask"), mask, option);
    const int dtrMask = settingOf(settings, QLatin1StringView("dtrMask"), mask, option);
    // A value already set from --baud, --rts or --dtr wins; the file's value fills only what is
    // still unset.
    request.baudIndex = request.baudIndex.value_or(baudIndex);
    request.rtsMask = request.rtsMask.value_or(quint8(rtsMask));
    request.dtrMask = request.dtrMask.value_or(quint8(dtrMask));
}

} // namespace

// The checks run in a fixed order: the parser's refusal, then --help, then --version, then
// repeated options and stray arguments, then each value, then the command and its companions, then
// the --from file. So --help with bad values still shows the help, but an unknown option beside
// --help is refused.
Request parseRequest(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QCoreApplication::translate(
        "CommandLine", "Configures a QZ-4 Vexlin box attached to a serial port."));
    const Options options;
    for (const QCommandLineOption *option : options.all())
        parser.addOption(*option);
    // Qt's error text is kept only as the last fallback of parseFailure.
    if (!parser.parse(arguments))
        throw UsageFailure{parseFailure(arguments, options, parser.errorText())};

    Request request;
    if (parser.isSet(options.help)) {
        // A request with helpText set stands for --help; its command is left at the request's
        // default.
        request.helpText = helpText(parser);
        return request;
    }
    if (parser.isSet(options.version)) {
        request.command = Request::Version;
        return request;
    }
    checkSingleValues(parser, options);
    readValues(parser, options, request);
    readCommand(parser, options, request);
    // The file is read only for --set and only after the command line has passed every other
    // check, so a command-line mistake is reported before anything is read from standard input.
    if (request.command == Request::Set && parser.isSet(options.from))
        readSettingsFile(parser.value(options.from), request);
    return request;
}

DeviceSettings settingsToSend(const Request &request, const DeviceSettings &reported,
                              const QString &port)
{
    // Without --baud, a reported index at or beyond boxRateCount names no rate and cannot be sent
    // back; with --baud given, the reported index is not used and no check is needed.
    if (!request.baudIndex && reported.baudIndex >= boxRateCount) {
        throw UsageFailure{QCoreApplication::translate(
                               "CommandLine", "%1: the box reports baud setting %2, which names no "
                                              "rate; give the rate with --baud")
                               .arg(port)
                               .arg(reported.baudIndex)};
    }
    DeviceSettings sent;
    // A value from the request wins over the reported one; a reported index reaches here only when
    // it is below boxRateCount.
    sent.baudIndex = quint8(request.baudIndex.value_or(reported.baudIndex));
    // Masking with the box's port bits drops any other bits the box reported, so only the bits of
    // its ports are ever sent.
    sent.rtsMask = request.rtsMask.value_or(reported.rtsMask) & protocol::boxPortBits;
    sent.dtrMask = request.dtrMask.value_or(reported.dtrMask) & protocol::boxPortBits;
    return sent;
}
