// SPDX-License-Identifier: MIT
#pragma once
// The device link: the frames exchanged with the QZ-4 Vexlin box, and the
// radio-polling diagnostics that share its receive path.
//
// Received bytes flow one way: the port session's receive loop hands each byte
// to byteStep(), which either assembles a configuration frame (answering it
// with "QZ4CMD;" and reporting the settings it carries) or, in poll mode, a
// radio reply. What the link sends, logs and shows goes out through
// LinkOutput, which the port session implements (it sends to the port and
// passes the log lines and settings on to the window or the command line).
// commandFrame() builds the frame that "Save" writes back.

#include <QByteArray>
#include <QLatin1StringView>
#include <QString>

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

class LinkOutput
{
public:
    virtual ~LinkOutput() = default;
    // Writes bytes to the box; throws when they cannot be queued.
    virtual void send(const QByteArray &bytes) = 0;
    // Appends one line to the diagnostic log.
    virtual void log(const QString &line) = 0;
    // Shows settings the box reported.
    virtual void showSettings(const DeviceSettings &settings) = 0;
};

class DeviceLink
{
public:
    static constexpr int MaxRxData = 4096;

    explicit DeviceLink(LinkOutput &output);

    // The receive accumulator: one character per received byte, its code the byte's value.
    QString RxData;

    // One received byte; pollMode says whether "Poll Radio" is on for it.
    // Any failure of the step is caught and dropped.
    void byteStep(uchar byte, bool pollMode);

    // Empties RxData and returns the radio query "FA;".
    QByteArray pollRequest();

    // The 10-byte command frame for the settings shown; empty when no baud
    // rate is selected (baudIndex < 0).
    static QByteArray commandFrame(int baudIndex, quint8 rtsMask, quint8 dtrMask);
    // The baud rate the radio poll runs at for a cbBaudRate index; 9600 for any other.
    static qint32 pollBaudFor(int index);

private:
    void configStep(QChar c);
    void frameCheck();
    bool awaitingSettings() const;
    void pollStep(QChar c);
    void appendToRxData(QChar c);
    void emptyRxData();

    LinkOutput &output_;
};
