// SPDX-License-Identifier: MIT
#include "cli/cli_output.h"

#include "cli/cli_terms.h"
#include "link/protocol.h"
#include "session/port_session.h"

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

bool lineSet(quint8 mask, int bit)
{
    return mask & (1u << bit);
}

QString onOff(bool on)
{
    return on ? QStringLiteral("on") : QStringLiteral("off");
}

QJsonObject linesJson(quint8 mask)
{
    QJsonObject lines;
    for (int bit = 0; bit < protocol::boxPortCount; ++bit)
        lines.insert(qtText(boxPortKeys[bit]), lineSet(mask, bit));
    return lines;
}

QJsonObject portJson(const ListedPort &port)
{
    const PortDetails &d = port.details;
    if (d.isRemote())
        return {{QStringLiteral("name"), comName(port.entry.number)},
                {QStringLiteral("number"), port.entry.number},
                {QStringLiteral("url"), d.address},
                {QStringLiteral("description"), d.remoteDescription}};
    QJsonObject object = {{QStringLiteral("name"), comName(port.entry.number)},
                          {QStringLiteral("number"), port.entry.number},
                          {QStringLiteral("device"), port.entry.device},
                          {QStringLiteral("description"), d.summary()}};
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
    for (int bit = 0; bit < protocol::boxPortCount; ++bit) {
        const bool was = lineSet(sent, bit);
        const bool is = lineSet(box, bit);
        if (was != is) {
            lines << QStringLiteral("%1 %2: sent %3, box reports %4")
                         .arg(boxPortName(bit), line, onOff(was), onOff(is));
        }
    }
    if ((sent ^ box) & ~protocol::boxPortBits) {
        lines << QStringLiteral("%1 mask: sent 0x%2, box reports 0x%3")
                     .arg(line)
                     .arg(sent, 2, 16, QLatin1Char('0'))
                     .arg(box, 2, 16, QLatin1Char('0'));
    }
}

} // namespace

QString secondsText(int ms)
{
    return QString::number(ms / 1000.0, 'g', 6) + QStringLiteral(" s");
}

QString baudText(quint8 baudIndex)
{
    return baudIndex < boxRateCount ? QString::number(boxRates[baudIndex])
                                    : QStringLiteral("unknown (setting %1)").arg(baudIndex);
}

QString settingsText(const DeviceSettings &settings)
{
    QString text = QStringLiteral("Baud rate: ") + baudText(settings.baudIndex) + u'\n';
    for (int bit = 0; bit < protocol::boxPortCount; ++bit) {
        const QString label = boxPortName(bit) + u':';
        text += QStringLiteral("%1 RTS %2 DTR %3\n")
                    .arg(label, -6)
                    .arg(onOff(lineSet(settings.rtsMask, bit)), -4)
                    .arg(onOff(lineSet(settings.dtrMask, bit)));
    }
    return text;
}

QJsonObject settingsJson(const QString &port, const DeviceSettings &settings)
{
    const quint8 index = settings.baudIndex;
    return {
        {QStringLiteral("port"), port},
        {QStringLiteral("baudIndex"), index},
        {QStringLiteral("baud"), index < boxRateCount ? QJsonValue(boxRates[index]) : QJsonValue()},
        {QStringLiteral("rts"), linesJson(settings.rtsMask)},
        {QStringLiteral("dtr"), linesJson(settings.dtrMask)},
        {QStringLiteral("rtsMask"), settings.rtsMask},
        {QStringLiteral("dtrMask"), settings.dtrMask},
    };
}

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
    return port + QStringLiteral(":\n") + text;
}

QString listText(const std::vector<ListedPort> &ports)
{
    qsizetype nameWidth = 0;
    qsizetype deviceWidth = 0;
    // A remote port's address stands in the device column.
    const auto where = [](const ListedPort &port) -> const QString & {
        return port.details.isRemote() ? port.details.address : port.entry.device;
    };
    for (const ListedPort &port : ports) {
        nameWidth = std::max(nameWidth, comName(port.entry.number).size());
        deviceWidth = std::max(deviceWidth, where(port).size());
    }
    QString text;
    for (const ListedPort &port : ports) {
        const QString summary = port.details.summary();
        QString line = comName(port.entry.number).leftJustified(nameWidth + 2) + where(port);
        if (!summary.isEmpty())
            line = line.leftJustified(nameWidth + 2 + deviceWidth + 2) + summary;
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
    QStringList lines;
    if (sent.baudIndex != box.baudIndex) {
        lines << QStringLiteral("Baud rate: sent %1, box reports %2")
                     .arg(baudText(sent.baudIndex), baudText(box.baudIndex));
    }
    maskDifferences(QLatin1StringView("RTS"), sent.rtsMask, box.rtsMask, lines);
    maskDifferences(QLatin1StringView("DTR"), sent.dtrMask, box.dtrMask, lines);
    return lines;
}

QString setResultText(const QString &com, const DeviceSettings &now, Confirmation confirmation,
                      int timeoutMs)
{
    switch (confirmation) {
    case Confirmation::NotReported:
        return QStringLiteral("%1: the settings were sent; the box did not report back within "
                              "%2.\n")
                   .arg(com, secondsText(timeoutMs)) +
               settingsText(now);
    case Confirmation::SameSettings:
        return com + QStringLiteral(": the box reports the new settings.\n") + settingsText(now);
    case Confirmation::OtherSettings:
        break;
    }
    return com + QStringLiteral(": the box reports:\n") + settingsText(now);
}

QJsonObject setResultJson(const QString &port, const DeviceSettings &now, Confirmation confirmation)
{
    QJsonObject object = settingsJson(port, now);
    object.insert(QStringLiteral("confirmed"), confirmation != Confirmation::NotReported);
    return object;
}
