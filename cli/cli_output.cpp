// SPDX-License-Identifier: MIT
#include "cli/cli_output.h"

#include "cli/cli_terms.h"
#include "line/shown_text.h"
#include "link/protocol.h"
#include "session/port_session.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <utility>

namespace {

// The box's port of bit `bit` of the masks, as the window names it.
QLatin1StringView boxPortName(int bit)
{
    return qtText(protocol::boxPorts[bit]);
}

// True when bit `bit` of `mask` is set: with mask 0x05, bits 0 and 2 are on and bit 1 is off.
bool lineSet(quint8 mask, int bit)
{
    return mask & (1u << bit);
}

// The word the text output uses for one line's state, translated in the CommandLine context as the
// other messages here are.
QString onOff(bool on)
{
    return on ? QCoreApplication::translate("CommandLine", "on")
              : QCoreApplication::translate("CommandLine", "off");
}

// The rate of a baud setting as JSON: null for one that names none.
QJsonValue baudJson(quint8 baudIndex)
{
    // A setting at or past boxRateCount gives null rather than a number, so a reader can tell an
    // unknown setting from a rate; settingsJson keeps the raw baudIndex beside it.
    return baudIndex < boxRateCount ? QJsonValue(boxRates[baudIndex]) : QJsonValue();
}

// One boolean per box port, keyed by boxPortKeys: a mask of 0x01 makes the first key true and the
// others false. Bits beyond the box's ports do not appear here; settingsJson also writes the raw
// mask for them.
QJsonObject linesJson(quint8 mask)
{
    QJsonObject lines;
    for (int bit = 0; bit < protocol::boxPortCount; ++bit)
        lines.insert(qtText(boxPortKeys[bit]), lineSet(mask, bit));
    return lines;
}

// One --list entry as JSON. A remote port gets its URL and, if it was announced, an "announced"
// object; a local port gets its device path and whichever driver and USB details are non-empty.
QJsonObject portJson(const ListedPort &port)
{
    const PortDetails &d = port.details;
    // The description is the one --list prints: for a remote port the
    // remote-ports file's, or else its protocol.
    if (d.isRemote()) {
        QJsonObject object = {{QStringLiteral("name"), comName(port.entry.number)},
                              {QStringLiteral("number"), port.entry.number},
                              {QStringLiteral("url"), d.address},
                              {QStringLiteral("description"), d.summary()}};
        // Only a port learned from an announcement has this. Its url is null when announcedUrl is
        // empty, and reason is written only when unsupportedReason is set.
        if (port.entry.announced) {
            const AnnouncedPort &a = *port.entry.announced;
            QJsonObject announced = {{QStringLiteral("name"), a.shownName()},
                                     {QStringLiteral("kind"), a.announcement.stackClass.kindKey()},
                                     {QStringLiteral("url"), d.announcedUrl.isEmpty()
                                                                 ? QJsonValue()
                                                                 : QJsonValue(d.announcedUrl)},
                                     {QStringLiteral("host"), a.host}};
            if (!d.unsupportedReason.isEmpty())
                announced.insert(QStringLiteral("reason"), d.unsupportedReason);
            // The announcement's own attributes go in last, so an attribute named like a fixed
            // member (name, kind, url, host, reason) replaces that member's value.
            for (const auto &[key, value] : a.announcement.attributes)
                announced.insert(key, value);
            object.insert(QStringLiteral("announced"), announced);
        }
        return object;
    }
    QJsonObject object = {{QStringLiteral("name"), comName(port.entry.number)},
                          {QStringLiteral("number"), port.entry.number},
                          {QStringLiteral("device"), port.entry.device},
                          {QStringLiteral("description"), d.summary()}};
    // Pointers into d let one loop cover every optional field; an empty field is left out rather
    // than written as an empty string.
    const std::pair<const char *, const QString *> fields[] = {
        {"driver", &d.driver},       {"vendorId", &d.vendorId},
        {"productId", &d.productId}, {"manufacturer", &d.manufacturer},
        {"product", &d.product},     {"serial", &d.serial},
        {"usbPath", &d.usbPath},     {"linkTarget", &d.linkTarget}};
    for (const auto &[key, value] : fields)
        if (!value->isEmpty())
            object.insert(QLatin1StringView(key), *value);
    return object;
}

// The lines of one mask, "RTS" or "DTR", that differ; and the bits beyond the box's ports.
void maskDifferences(QLatin1StringView line, quint8 sent, quint8 box, QStringList &lines)
{
    // One line per box port whose bit differs between the two masks, naming the port, the line and
    // both states.
    for (int bit = 0; bit < protocol::boxPortCount; ++bit) {
        const bool was = lineSet(sent, bit);
        const bool is = lineSet(box, bit);
        if (was != is) {
            lines << QCoreApplication::translate("CommandLine", "%1 %2: sent %3, box reports %4")
                         .arg(boxPortName(bit), line, onOff(was), onOff(is));
        }
    }
    // Bits outside protocol::boxPortBits have no port name, so a difference there is reported
    // once, with both whole masks in hex padded to two digits. For example, sent 0x41 against
    // 0x01, with bit 6 beyond the box's ports, gives "RTS mask: sent 0x41, box reports 0x01".
    if ((sent ^ box) & ~protocol::boxPortBits) {
        lines << QCoreApplication::translate("CommandLine", "%1 mask: sent 0x%2, box reports 0x%3")
                     .arg(line)
                     .arg(sent, 2, 16, QLatin1Char('0'))
                     .arg(box, 2, 16, QLatin1Char('0'));
    }
}

} // namespace

QString secondsText(int ms)
{
    // Format 'g' with six significant digits drops trailing zeros: 10000 ms gives "10 s" and 2500
    // ms gives "2.5 s".
    return QString::number(ms / 1000.0, 'g', 6) + QCoreApplication::translate("CommandLine", " s");
}

QString baudText(quint8 baudIndex)
{
    // A setting past the rate table is shown with its raw number, for example "unknown (setting
    // 9)" when index 9 is at or beyond boxRateCount.
    return baudIndex < boxRateCount
               ? QString::number(boxRates[baudIndex])
               : QCoreApplication::translate("CommandLine", "unknown (setting %1)").arg(baudIndex);
}

QString settingsText(const DeviceSettings &settings)
{
    QString text = QCoreApplication::translate("CommandLine", "Baud rate: ") +
                   baudText(settings.baudIndex) + u'\n';
    for (int bit = 0; bit < protocol::boxPortCount; ++bit) {
        const QString label = boxPortName(bit) + u':';
        // A negative width in arg() left-justifies: the label is padded to 6 characters and the
        // RTS word to 4, so "on" and "off" keep the DTR column aligned.
        text += QCoreApplication::translate("CommandLine", "%1 RTS %2 DTR %3\n")
                    .arg(label, -6)
                    .arg(onOff(lineSet(settings.rtsMask, bit)), -4)
                    .arg(onOff(lineSet(settings.dtrMask, bit)));
    }
    return text;
}

QJsonObject settingsJson(const QString &port, const DeviceSettings &settings)
{
    const quint8 index = settings.baudIndex;
    // Both forms of each value go out: the baud setting with its rate (null if it has none), and
    // each mask as per-port booleans and as the raw byte, which also keeps bits beyond the box's
    // ports.
    return {
        {QStringLiteral("port"), port},
        {QStringLiteral("baudIndex"), index},
        {QStringLiteral("baud"), baudJson(index)},
        {QStringLiteral("rts"), linesJson(settings.rtsMask)},
        {QStringLiteral("dtr"), linesJson(settings.dtrMask)},
        {QStringLiteral("rtsMask"), settings.rtsMask},
        {QStringLiteral("dtrMask"), settings.dtrMask},
    };
}

QJsonObject tlsJson(const LineFacts &facts)
{
    // An empty tlsVersion marks a line without TLS. It gives an empty object, which withTls leaves
    // out.
    if (facts.tlsVersion.isEmpty())
        return {};
    QJsonObject tls;
    // Only non-empty members are written. An invalid expiry counts as empty; a valid one is
    // written in UTC in ISO form.
    const std::pair<const char *, QString> members[] = {
        {"version", facts.tlsVersion},
        {"cipher", facts.tlsCipher},
        {"subject", facts.certSubject},
        {"issuer", facts.certIssuer},
        {"expires",
         facts.certExpiry.isValid() ? facts.certExpiry.toUTC().toString(Qt::ISODate) : QString()},
        {"sha256", facts.certSha256}};
    for (const auto &[key, value] : members)
        if (!value.isEmpty())
            tls.insert(QLatin1StringView(key), value);
    return tls;
}

QJsonObject withTls(QJsonObject object, const LineFacts &facts)
{
    // The object is taken by value and returned, so calls chain: withStation passes its own result
    // through here.
    if (const QJsonObject tls = tlsJson(facts); !tls.isEmpty())
        object.insert(QStringLiteral("tls"), tls);
    return object;
}

QString stationText(const LineFacts &facts)
{
    // A stationPort of 0 means there is no station, and no line is printed.
    if (facts.stationPort == 0)
        return {};
    const QString host = printableText(facts.stationHost);
    const QString address = printableText(facts.resolvedAddress);
    // The resolved address is added only when it says more than the host: host h with address a
    // gives "h (a)"; an empty address, or one equal to the host, gives h alone.
    const QString where =
        address.isEmpty() || address == host ? host : host + QStringLiteral(" (") + address + u')';
    return QCoreApplication::translate("CommandLine", "Station: %1, port %2, %3\n")
        .arg(where, QString::number(facts.stationPort),
             facts.verified ? QCoreApplication::translate("CommandLine", "verified")
                            : QCoreApplication::translate("CommandLine", "not verified"));
}

QJsonObject withStation(QJsonObject object, const LineFacts &facts)
{
    // TLS facts are attached only to an object that has a station; with stationPort 0 neither
    // member is added.
    if (facts.stationPort == 0)
        return object;
    object.insert(QStringLiteral("station"),
                  QJsonObject{{QStringLiteral("host"), facts.stationHost},
                              {QStringLiteral("address"), facts.resolvedAddress},
                              {QStringLiteral("port"), int(facts.stationPort)},
                              {QStringLiteral("verified"), facts.verified}});
    return withTls(std::move(object), facts);
}

// There are two overloads because QJsonDocument wraps either an object or an array. Both print
// indented JSON and convert it from UTF-8.
QString jsonText(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Indented));
}

QString jsonText(const QJsonArray &array)
{
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Indented));
}

QString headedText(const QString &port, const QString &text)
{
    // The port's name on a line of its own above the text, for example "COM 107:" followed by the
    // settings.
    return port + QStringLiteral(":\n") + text;
}

QString listText(const std::vector<ListedPort> &ports)
{
    // Remote addresses longer than 48 characters go at the end of their line and take no part in
    // the device column's width.
    constexpr qsizetype longAddress = 48;
    qsizetype nameWidth = 0;
    qsizetype deviceWidth = 0;
    // A remote port's address stands in the device column.
    const auto where = [](const ListedPort &port) -> const QString & {
        return port.details.isRemote() ? port.details.address : port.entry.device;
    };
    // An address longer than a column holds (a TLS address with its
    // parameters) goes last, after the summary, so that it does not widen
    // every line; --json has each address whole as well.
    const auto isLong = [&](const ListedPort &port) {
        return port.details.isRemote() && where(port).size() > longAddress;
    };
    for (const ListedPort &port : ports) {
        nameWidth = std::max(nameWidth, comName(port.entry.number).size());
        if (!isLong(port))
            deviceWidth = std::max(deviceWidth, where(port).size());
    }
    QString text;
    for (const ListedPort &port : ports) {
        const QString summary = port.details.summary();
        // Two spaces separate the columns. With names 6 wide and devices 12 wide, summaries start
        // at column 22 (6 + 2 + 12 + 2).
        QString line = comName(port.entry.number).leftJustified(nameWidth + 2);
        if (isLong(port)) {
            // A long address follows the summary and two spaces. With no summary it comes straight
            // after the name column.
            line += (summary.isEmpty() ? QString() : summary + QStringLiteral("  ")) + where(port);
        } else {
            line += where(port);
            // A port with no summary is not padded, so its line has no trailing spaces.
            if (!summary.isEmpty())
                line = line.leftJustified(nameWidth + 2 + deviceWidth + 2) + summary;
        }
        text += line + u'\n';
    }
    return text;
}

QString listJson(const std::vector<ListedPort> &ports)
{
    QJsonArray array;
    for (const ListedPort &port : ports)
        array.append(portJson(port));
    return jsonText(array);
}

QStringList differences(const DeviceSettings &sent, const DeviceSettings &box)
{
    // Each line names one thing the box reports differently from what was sent. An empty list
    // means baud and both full masks agree.
    QStringList lines;
    if (sent.baudIndex != box.baudIndex) {
        lines << QCoreApplication::translate("CommandLine", "Baud rate: sent %1, box reports %2")
                     .arg(baudText(sent.baudIndex), baudText(box.baudIndex));
    }
    maskDifferences(QLatin1StringView("RTS"), sent.rtsMask, box.rtsMask, lines);
    maskDifferences(QLatin1StringView("DTR"), sent.dtrMask, box.dtrMask, lines);
    return lines;
}

QJsonObject differsJson(const DeviceSettings &sent, const DeviceSettings &box)
{
    // pair builds the sent/reported object used for every entry below. Only what differs appears
    // in the result.
    const auto pair = [](const QJsonValue &was, const QJsonValue &is) {
        return QJsonObject{{QStringLiteral("sent"), was}, {QStringLiteral("reported"), is}};
    };
    QJsonObject differs;
    if (sent.baudIndex != box.baudIndex) {
        differs.insert(QStringLiteral("baudIndex"), pair(sent.baudIndex, box.baudIndex));
        differs.insert(QStringLiteral("baud"),
                       pair(baudJson(sent.baudIndex), baudJson(box.baudIndex)));
    }
    // Pointers to members let one loop handle rts and dtr alike, each keyed by its name and by its
    // name plus "Mask".
    const std::pair<QLatin1StringView, quint8 DeviceSettings::*> masks[] = {
        {QLatin1StringView("rts"), &DeviceSettings::rtsMask},
        {QLatin1StringView("dtr"), &DeviceSettings::dtrMask}};
    for (const auto &[line, mask] : masks) {
        const quint8 was = sent.*mask;
        const quint8 is = box.*mask;
        if (was == is)
            continue;
        QJsonObject lines;
        for (int bit = 0; bit < protocol::boxPortCount; ++bit)
            if (lineSet(was, bit) != lineSet(is, bit))
                lines.insert(qtText(boxPortKeys[bit]), pair(lineSet(was, bit), lineSet(is, bit)));
        // When only bits beyond the box's ports differ, no per-port object is written but the raw
        // mask pair still is; for example, sent 0x41 and reported 0x01 give only rtsMask.
        if (!lines.isEmpty())
            differs.insert(line, lines);
        differs.insert(line + QLatin1StringView("Mask"), pair(was, is));
    }
    return differs;
}

QString setResultText(const QString &com, const DeviceSettings &now, Confirmation confirmation,
                      int timeoutMs)
{
    // "COM 107: the box ...", or "The box ..." under the port's name.
    const QString subject = com.isEmpty()
                                ? QCoreApplication::translate("CommandLine", "The box")
                                : com + QCoreApplication::translate("CommandLine", ": the box");
    // NotReported says the box gave no answer within timeoutMs, then lists `now`. SameSettings
    // states that the box confirms the settings.
    switch (confirmation) {
    case Confirmation::NotReported: {
        const QString sent =
            com.isEmpty()
                ? QCoreApplication::translate("CommandLine", "The settings were sent")
                : com + QCoreApplication::translate("CommandLine", ": the settings were sent");
        return QCoreApplication::translate("CommandLine",
                                           "%1; the box did not report back within %2.\n")
                   .arg(sent, secondsText(timeoutMs)) +
               settingsText(now);
    }
    case Confirmation::SameSettings:
        return subject +
               QCoreApplication::translate("CommandLine", " reports the new settings.\n") +
               settingsText(now);
    // OtherSettings leaves the switch and shares the plain "reports:" text below.
    case Confirmation::OtherSettings:
        break;
    }
    return subject + QCoreApplication::translate("CommandLine", " reports:\n") + settingsText(now);
}

QJsonObject setResultJson(const QString &port, const DeviceSettings &sent,
                          const DeviceSettings &now, Confirmation confirmation)
{
    QJsonObject object = settingsJson(port, now);
    // confirmed is true only for SameSettings. NotReported also gives false but has no differs
    // member, which tells it apart from OtherSettings.
    object.insert(QStringLiteral("confirmed"), confirmation == Confirmation::SameSettings);
    if (confirmation == Confirmation::OtherSettings)
        object.insert(QStringLiteral("differs"), differsJson(sent, now));
    return object;
}

QString failedText(int exitCode)
{
    return QCoreApplication::translate(
               "CommandLine", "Failed with exit status %1; the message is on standard error.\n")
        .arg(exitCode);
}

QJsonObject withError(QJsonObject object, int exitCode, const QString &message)
{
    // The error is an object holding code and message. It is added to what the object already
    // holds, and an existing error member is replaced.
    object.insert(QStringLiteral("error"), QJsonObject{{QStringLiteral("code"), exitCode},
                                                       {QStringLiteral("message"), message}});
    return object;
}

QJsonObject failedJson(const QString &port, int exitCode, const QString &message)
{
    // A failed port gets only its name and the error.
    return withError({{QStringLiteral("port"), port}}, exitCode, message);
}

QString discoverText(const std::vector<AnnouncedPort> &ports,
                     const std::map<QString, PeekedCertificate> &certificates)
{
    if (ports.empty())
        return QCoreApplication::translate("CommandLine", "No station announces a port.\n");
    // The labels are marked with QT_TRANSLATE_NOOP and translated inside label. The padding that
    // aligns the values is therefore part of each translatable string.
    const auto label = [](const char *text) {
        return QStringLiteral("  ") + QCoreApplication::translate("CommandLine", text);
    };
    QString text;
    for (const AnnouncedPort &port : ports) {
        const StackClass &stack = port.announcement.stackClass;
        QStringList lines;
        lines << port.shownName();
        lines << label(QT_TRANSLATE_NOOP("CommandLine", "Address:     ")) + port.mdnsUrl();
        if (const QString url = port.resolvedUrl(); !url.isEmpty())
            lines << label(QT_TRANSLATE_NOOP("CommandLine", "Resolves to: ")) + url;
        lines << label(QT_TRANSLATE_NOOP("CommandLine", "Kind:        ")) +
                     (stack.supported()
                          ? stack.kindName()
                          : QCoreApplication::translate("CommandLine", "not supported: %1")
                                .arg(stack.reason));
        if (!port.host.isEmpty())
            lines << label(QT_TRANSLATE_NOOP("CommandLine", "Station:     ")) + port.host;
        for (const auto &[key, value] : port.announcement.attributes)
            lines << QStringLiteral("  ") + (key + QStringLiteral(": ")).leftJustified(13) + value;
        // Certificates are looked up by the port's name. Only ports whose certificate was read, or
        // whose read failed, get certificate lines.
        if (const auto c = certificates.find(port.name); c != certificates.end()) {
            const PeekedCertificate &peeked = c->second;
            if (peeked.error.isEmpty()) {
                // The names are joined with ", ". The note reminds the user that the certificate
                // is unverified and that it is pinned with name= or sha256=.
                lines << label(QT_TRANSLATE_NOOP("CommandLine", "Certificate: ")) +
                             QCoreApplication::translate("CommandLine",
                                                         "%1 (not verified: check it, then "
                                                         "give name= or sha256=)")
                                 .arg(peeked.names.join(QStringLiteral(", ")));
                lines << label(QT_TRANSLATE_NOOP("CommandLine", "SHA-256:     ")) + peeked.sha256;
            } else {
                lines << label(QT_TRANSLATE_NOOP("CommandLine", "Certificate: ")) +
                             QCoreApplication::translate("CommandLine", "not read: %1")
                                 .arg(peeked.error);
            }
        }
        text += lines.join(u'\n') + u'\n';
    }
    return text;
}

QString discoverJson(const std::vector<AnnouncedPort> &ports,
                     const std::map<QString, PeekedCertificate> &certificates)
{
    QJsonArray array;
    for (const AnnouncedPort &port : ports) {
        const StackClass &stack = port.announcement.stackClass;
        const QString url = port.resolvedUrl();
        QJsonObject object = {
            {QStringLiteral("name"), port.shownName()},
            {QStringLiteral("address"), port.mdnsUrl()},
            {QStringLiteral("url"), url.isEmpty() ? QJsonValue() : QJsonValue(url)},
            {QStringLiteral("kind"), stack.kindKey()},
            {QStringLiteral("supported"), stack.supported()},
            {QStringLiteral("host"), port.host},
            {QStringLiteral("ip"), port.address},
            {QStringLiteral("port"), int(port.port)}};
        if (!stack.supported())
            object.insert(QStringLiteral("reason"), stack.reason);
        // As in portJson, attributes are inserted last and replace a fixed member of the same
        // name.
        for (const auto &[key, value] : port.announcement.attributes)
            object.insert(key, value);
        if (const auto c = certificates.find(port.name); c != certificates.end()) {
            const PeekedCertificate &peeked = c->second;
            // A certificate here has only been peeked, so verified is false. It carries names and
            // sha256 on success, or the error otherwise.
            QJsonObject certificate = {{QStringLiteral("verified"), false}};
            if (peeked.error.isEmpty()) {
                certificate.insert(QStringLiteral("names"),
                                   QJsonArray::fromStringList(peeked.names));
                certificate.insert(QStringLiteral("sha256"), peeked.sha256);
            } else {
                certificate.insert(QStringLiteral("error"), peeked.error);
            }
            object.insert(QStringLiteral("certificate"), certificate);
        }
        array.append(object);
    }
    return jsonText(array);
}
