// SPDX-License-Identifier: MIT
#include "link/device_link.h"

#include "link/protocol.h"

#include <QLatin1String>
#include <QStringView>

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

namespace {

QByteArray bytes(std::string_view text)
{
    return QByteArray::fromRawData(text.data(), qsizetype(text.size()));
}

// The marker in the received text's own encoding, so that a search does not
// convert it first.
constexpr auto ConfigMarkerText = [] {
    std::array<char16_t, protocol::configMarker.size()> text{};
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = char16_t(protocol::configMarker[i]);
    return text;
}();
constexpr QStringView ConfigMarker(ConfigMarkerText.data(), qsizetype(ConfigMarkerText.size()));
constexpr qsizetype SettingsLength = protocol::settingsLength;
constexpr QChar Terminator = QLatin1Char(protocol::terminator);

QString hexCode(QChar c)
{
    return QStringLiteral("%1").arg(c.unicode(), 2, 16, QLatin1Char('0')).toUpper();
}

} // namespace

DeviceLink::DeviceLink(Writer write, QObject *parent) : QObject(parent), write_(std::move(write))
{
    receivedText.reserve(maxReceivedText);
}

void DeviceLink::receive(const QByteArray &bytes)
{
    if (!reading_)
        return;
    holdBack_ = false;
    for (const char byte : bytes) {
        byteStep(uchar(byte), pollMode_);
        if (holdBack_)
            break;
    }
    holdBack_ = false;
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
            append(c);
        else
            emptyReceivedText();
        break;
    case protocol::terminator:
        // When the acknowledge cannot be written, the exception leaves the text as it is.
        frameCheck();
        emptyReceivedText();
        break;
    default:
        append(c);
        break;
    }
}

bool DeviceLink::awaitingSettings() const
{
    const QStringView text(receivedText);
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
    const qsizetype marker = receivedText.lastIndexOf(ConfigMarker);
    if (marker < 0)
        return;
    write_(bytes(protocol::ackFrame));

    const qsizetype settingsAt = marker + ConfigMarker.size();
    if (receivedText.size() - settingsAt < SettingsLength)
        return;
    const QChar baud = receivedText.at(settingsAt);
    const QChar rts = receivedText.at(settingsAt + 1);
    const QChar dtr = receivedText.at(settingsAt + 2);
    emit logged(receivedText);
    emit logged(hexCode(baud));
    emit logged(hexCode(rts));
    emit logged(hexCode(dtr));
    // Raw values: the window leaves the baud selection alone for an index of 6 or more.
    emit reported({quint8(baud.unicode()), quint8(rts.unicode()), quint8(dtr.unicode())});
}

void DeviceLink::pollStep(QChar c)
{
    if (c != Terminator) {
        append(c);
        return;
    }
    emit logged(receivedText);
    if (receivedText.startsWith(qtText(protocol::radioReplyPrefix)) &&
        receivedText.size() > protocol::radioReplyMinimum) {
        emit logged(receivedText.mid(protocol::radioValueOffset, protocol::radioValueLength));
        emptyReceivedText();
    }
}

void DeviceLink::append(QChar c)
{
    // A line that never ends keeps only its newer half: a frame is 13 characters,
    // so nothing that can still qualify is lost, and each byte costs the same.
    if (receivedText.size() >= maxReceivedText)
        receivedText.remove(0, receivedText.size() - maxReceivedText / 2);
    receivedText.append(c);
}

void DeviceLink::emptyReceivedText()
{
    receivedText.truncate(0); // keeps the buffer for the next frame
}

QByteArray DeviceLink::pollRequest()
{
    emptyReceivedText();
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
