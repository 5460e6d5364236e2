#include "device_link.h"

#include <QLatin1String>
#include <QStringView>

#include <algorithm>
#include <array>

namespace {

const QLatin1String ConfigMarker("QZ4CONFIG");
constexpr qsizetype SettingsLength = 3; // baud index, RTS mask, DTR mask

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
    case ';':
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
    output_.send(QByteArrayLiteral("QZ4CMD;"));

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
    if (c != QLatin1Char(';')) {
        appendToRxData(c);
        return;
    }
    output_.log(RxData);
    if (RxData.startsWith(QLatin1String("FA")) && RxData.size() > 10) {
        output_.log(RxData.mid(5, 5));
        emptyRxData();
    }
}

void DeviceLink::appendToRxData(QChar c)
{
    // A line that never ends keeps only its newer half: a frame is 13 characters,
    // so nothing that can still qualify is lost, and each byte costs the same.
    if (RxData.size() >= MaxRxData)
        RxData.remove(0, RxData.size() - MaxRxData / 2);
    // resize() and a store cost one library call a byte, half of what append() costs.
    const qsizetype size = RxData.size();
    RxData.resize(size + 1);
    RxData.data()[size] = c;
}

void DeviceLink::emptyRxData()
{
    RxData.truncate(0); // keeps the buffer for the next frame
}

QByteArray DeviceLink::pollRequest()
{
    emptyRxData();
    return QByteArrayLiteral("FA;");
}

QByteArray DeviceLink::commandFrame(int baudIndex, quint8 rtsMask, quint8 dtrMask)
{
    if (baudIndex < 0)
        return {};
    QString text = QStringLiteral("QZ4CMD");
    text += QChar(char16_t(std::min(baudIndex, 0xFFFF)));
    text += QChar(char16_t{rtsMask});
    text += QChar(char16_t{dtrMask});
    text += QLatin1Char(';');
    return text.toLatin1();
}

qint32 DeviceLink::pollBaudFor(int index)
{
    static constexpr std::array<qint32, 6> rates{4800, 9600, 19200, 38400, 57600, 115200};
    if (index < 0 || index >= int(rates.size()))
        return 9600;
    return rates[size_t(index)];
}
