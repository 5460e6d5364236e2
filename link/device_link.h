// SPDX-License-Identifier: MIT
#pragma once
// The device link: the frames exchanged with the QZ-4 Vexlin box, and the
// radio-polling diagnostics that share its receive path.
//
// Received bytes flow one way: the port session hands what its port receives
// to receive(), which takes the bytes one by one through byteStep(): each
// either goes into a configuration frame (answered with "QZ4CMD;" at once,
// through the writer the session gives, and reported with the settings it
// carries) or, in poll mode, into a radio reply. Log lines come out as
// logged(), the settings of each report as reported(). commandFrame() builds
// the frame that "Save" writes back.

#include <QByteArray>
#include <QLatin1StringView>
#include <QObject>
#include <QString>

#include <functional>
#include <string_view>

// A protocol text (ASCII, from protocol.h, which is plain C++) as Qt text,
// without a copy: the one way the layers above turn one into the other.
constexpr QLatin1StringView qtText(std::string_view text)
{
    return QLatin1StringView(text.data(), qsizetype(text.size()));
}

// The box's settings as its report carries them, byte for byte.
struct DeviceSettings
{
    quint8 baudIndex = 0; // 0..5: 4800, 9600, 19200, 38400, 57600, 115200; higher names none
    quint8 rtsMask = 0;   // bit 0 USB, bit 1 COM 1, bit 2 COM 2, bit 3 COM 3; higher bits unused
    quint8 dtrMask = 0;   // same bit order

    bool operator==(const DeviceSettings &) const = default;
};

Q_DECLARE_METATYPE(DeviceSettings)

class DeviceLink : public QObject
{
    Q_OBJECT
public:
    static constexpr int maxReceivedText = 4096;
    // Writes bytes to the box; throws when they cannot be queued.
    using Writer = std::function<void(const QByteArray &)>;

    explicit DeviceLink(Writer write, QObject *parent = nullptr);

    // The receive accumulator: one character per received byte, its code the byte's value.
    QString receivedText;

    // Whether "Poll Radio" is on: received bytes go to the radio reply.
    void setPollMode(bool on) { pollMode_ = on; }
    bool pollMode() const { return pollMode_; }
    // Whether received bytes are handled at all; while not, receive() leaves them unread.
    void setReading(bool on) { reading_ = on; }

    // What the port received: each byte through byteStep(), in order, until
    // a handler of reported() calls holdBack(), which leaves the rest unread.
    void receive(const QByteArray &bytes);
    void holdBack() { holdBack_ = true; }

    // One received byte; pollMode says whether "Poll Radio" is on for it.
    // Any failure of the step is caught and dropped.
    void byteStep(uchar byte, bool pollMode);

    // Empties the received text and returns the radio query "FA;".
    QByteArray pollRequest();

    // The 10-byte command frame for the settings shown; empty when no baud
    // rate is selected (baudIndex < 0).
    static QByteArray commandFrame(int baudIndex, quint8 rtsMask, quint8 dtrMask);
    // The baud rate the radio poll runs at for an index of its rate box; 9600 for any other.
    static qint32 pollBaudFor(int index);

signals:
    // A line for the diagnostic log.
    void logged(const QString &line);
    // The settings of a report the link acknowledged.
    void reported(const DeviceSettings &settings);

private:
    void configStep(QChar c);
    void frameCheck();
    bool awaitingSettings() const;
    void pollStep(QChar c);
    void append(QChar c);
    void emptyReceivedText();

    Writer write_;
    bool pollMode_ = false;
    bool reading_ = true;
    bool holdBack_ = false;
};
