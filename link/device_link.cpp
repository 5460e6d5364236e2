// SPDX-License-Identifier: MIT
#include "link/device_link.h"

#include "link/protocol.h"

#include <QLatin1String>
#include <QStringView>

#include <algorithm>
#include <string_view>

namespace {

QByteArray bytes(std::string_view text)
{
    return QByteArray::fromRawData(text.data(), qsizetype(text.size()));
}

constexpr QLatin1StringView ConfigMarker = qtText(protocol::configMarker);
constexpr qsizetype SettingsLength = protocol::settingsLength;
constexpr QChar Terminator = QLatin1Char(protocol::terminator);

QString hexCode(QChar c)
{
    return QStringLiteral("%1").arg(c.unicode(), 2, 16, QLatin1Char('0')).toUpper();
}

} // namespace

DeviceLink::DeviceLink(LinkOutput &output) : output_(output)
{
    RxData.reserve(MaxRxData);
}

void DeviceLink::byteStep(uchar byte, bool pollMode)
{
    try {
        const QChar c(char16_t{byte});
        if (pollMode)
            pollStep(c);
        else
            configStep(c);
    } catch (...) {
        // A failed step loses only its own byte; the next one is handled as usual.
    }
}

void DeviceLink::configStep(QChar c)
{
    switch (c.unicode()) {
    case '\n':
    case '\r':
        // The box sends its masks as raw bytes, so 10 and 13 (RTS or DTR on
        // COM 1 and COM 3 only; on USB, COM 2 and COM 3) are settings, not line ends.
        if (awaitingSettings())
            appendToRxData(c);
        else
            emptyRxData();
        break;
    case protocol::terminator:
        // When the acknowledge cannot be written, the exception leaves RxData as it is.
        frameCheck();
        emptyRxData();
        break;
    default:
        appendToRxData(c);
        break;
    }
}

bool DeviceLink::awaitingSettings() const
{
    const QStringView text(RxData);
    for (qsizetype after = 0; after < SettingsLength; ++after) {
        const qsizetype at = text.size() - after - ConfigMarker.size();
        if (at < 0)
            break;
        if (text.sliced(at, ConfigMarker.size()) == ConfigMarker)
            return true;
    }
    return false;
}

void DeviceLink::frameCheck()
{
    const qsizetype marker = RxData.lastIndexOf(ConfigMarker);
    if (marker < 0)
        return;
    output_.send(bytes(protocol::ackFrame));

    const qsizetype settingsAt = marker + ConfigMarker.size();
    if (RxData.size() - settingsAt < SettingsLength)
        return;
    const QChar baud = RxData.at(settingsAt);
    const QChar rts = RxData.at(settingsAt + 1);
    const QChar dtr = RxData.at(settingsAt + 2);
    output_.log(RxData);
    output_.log(hexCode(baud));
    output_.log(hexCode(rts));
    output_.log(hexCode(dtr));
    // Raw values: the window leaves the baud selection alone for an index of 6 or more.
    output_.showSettings({quint8(baud.unicode()), quint8(rts.unicode()), quint8(dtr.unicode())});
}

void DeviceLink::pollStep(QChar c)
{
    if (c != Terminator) {
        appendToRxData(c);
        return;
    }
    output_.log(RxData);
    if (RxData.startsWith(qtText(protocol::radioReplyPrefix)) &&
        RxData.size() > protocol::radioReplyMinimum) {
        output_.log(RxData.mid(protocol::radioValueOffset, protocol::radioValueLength));
        emptyRxData();
    }
}

void DeviceLink::appendToRxData(QChar c)
{
    // A line that never ends keeps only its newer half: a frame is 13 characters,
    // so nothing that can still qualify is lost, and each byte costs the same.
    if (RxData.size() >= MaxRxData)
        RxData.remove(0, RxData.size() - MaxRxData / 2);
    RxData.append(c);
}

void DeviceLink::emptyRxData()
{
    RxData.truncate(0); // keeps the buffer for the next frame
}

QByteArray DeviceLink::pollRequest()
{
    emptyRxData();
    return bytes(protocol::radioQuery);
}

QByteArray DeviceLink::commandFrame(int baudIndex, quint8 rtsMask, quint8 dtrMask)
{
    if (baudIndex < 0)
        return {};
    QString text = qtText(protocol::commandMarker);
    text += QChar(char16_t(std::min(baudIndex, 0xFFFF)));
    text += QChar(char16_t{rtsMask});
    text += QChar(char16_t{dtrMask});
    text += Terminator;
    return text.toLatin1();
}

qint32 DeviceLink::pollBaudFor(int index)
{
    const auto &rates = protocol::baudTable;
    if (index < 0 || index >= int(rates.size()))
        return protocol::linkBaud;
    return rates[size_t(index)];
}
