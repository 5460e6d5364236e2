// Drives the device link with arbitrary input, read as a stream of operations
// the way the window and the line produce them: received bytes in either mode,
// "Poll Radio" toggled, "Save" pressed, ticks, and a port that refuses to write.
//
// It aborts when the link breaks a promise: RxData grows past MaxRxData; an
// acknowledge goes out for anything but a ';' in configuration mode after
// RxData holding the marker, or fails to go out for one; settings are reported
// that are not the three characters after the last marker, or without an
// acknowledge; a failed acknowledge empties RxData; a radio reply is logged
// wrongly; a command frame has the wrong shape; a failure escapes a byte step.

#include "device_link.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

#define CHECK(condition)                                                                           \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "check failed at line %d: %s\n", __LINE__, #condition);           \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)

const QLatin1String Marker("QZ4CONFIG");

struct SendRefused
{
};

// Stands for the window: records what one byte step does and refuses sends on request.
class CheckingOutput : public LinkOutput
{
public:
    void send(const QByteArray &bytes) override
    {
        CHECK(inStep);
        CHECK(bytes == QByteArrayLiteral("QZ4CMD;"));
        ++sendAttempts;
        if (refuseSends > 0) {
            --refuseSends;
            throw SendRefused{};
        }
        ++acks;
    }
    void log(const QString &line) override
    {
        CHECK(inStep);
        lines.append(line);
    }
    void showSettings(const DeviceSettings &settings) override
    {
        CHECK(inStep);
        CHECK(!reported);
        reported = true;
        this->settings = settings;
    }

    void beginStep()
    {
        inStep = true;
        sendAttempts = 0;
        acks = 0;
        lines.clear();
        reported = false;
    }

    bool inStep = false;
    int refuseSends = 0;
    int sendAttempts = 0;
    int acks = 0;
    QStringList lines;
    bool reported = false;
    DeviceSettings settings;
};

class Driver
{
public:
    Driver() : link(output) {}

    void receive(uchar byte)
    {
        const bool lineEnd = byte == '\r' || byte == '\n';
        // Only these look back at RxData; a copy for every byte would make each step copy it.
        const QString before = byte == ';' || (lineEnd && !pollMode) ? link.RxData : QString();
        const qsizetype sizeBefore = link.RxData.size();
        const int refusalsBefore = output.refuseSends;
        output.beginStep();
        link.byteStep(byte, pollMode);
        output.inStep = false;

        CHECK(link.RxData.size() <= DeviceLink::MaxRxData);
        if (pollMode)
            CHECK(output.sendAttempts == 0);
        if (byte == ';') {
            if (pollMode)
                checkReply(before);
            else
                checkFrame(before, refusalsBefore > 0);
            return;
        }
        CHECK(output.sendAttempts == 0 && output.lines.isEmpty() && !output.reported);
        if (!pollMode && lineEnd) {
            // A line end is a settings byte only right after the marker, else it ends the line.
            if (!awaitingSettings(before)) {
                CHECK(link.RxData.isEmpty());
                return;
            }
        }
        // Otherwise the byte is appended, after dropping the older half of a full RxData.
        CHECK(!link.RxData.isEmpty() && link.RxData.back() == QChar(char16_t{byte}));
        const qsizetype expected =
            sizeBefore >= DeviceLink::MaxRxData ? DeviceLink::MaxRxData / 2 + 1 : sizeBefore + 1;
        CHECK(link.RxData.size() == expected);
    }

    void toggleMode() { pollMode = !pollMode; }

    void tick()
    {
        if (!pollMode)
            return;
        CHECK(link.pollRequest() == QByteArrayLiteral("FA;"));
        CHECK(link.RxData.isEmpty());
    }

    void save(int baudIndex, quint8 rts, quint8 dtr)
    {
        const QByteArray frame = DeviceLink::commandFrame(baudIndex, rts, dtr);
        if (baudIndex < 0) {
            CHECK(frame.isEmpty());
            return;
        }
        CHECK(frame.size() == 10);
        CHECK(frame.startsWith("QZ4CMD") && frame.endsWith(';'));
        CHECK(uchar(frame[6]) == (baudIndex < 256 ? baudIndex : '?'));
        CHECK(uchar(frame[7]) == rts && uchar(frame[8]) == dtr);
    }

    void refuseSends(int count) { output.refuseSends = count; }

private:
    void checkFrame(const QString &before, bool refused)
    {
        const qsizetype marker = before.lastIndexOf(Marker);
        if (marker < 0) {
            CHECK(output.sendAttempts == 0 && output.lines.isEmpty() && !output.reported);
            CHECK(link.RxData.isEmpty());
            return;
        }
        CHECK(output.sendAttempts == 1);
        if (refused) {
            CHECK(output.acks == 0 && output.lines.isEmpty() && !output.reported);
            CHECK(link.RxData == before);
            return;
        }
        CHECK(output.acks == 1);
        CHECK(link.RxData.isEmpty());
        const qsizetype at = marker + Marker.size();
        if (before.size() - at < 3) {
            CHECK(output.lines.isEmpty() && !output.reported);
            return;
        }
        CHECK(output.reported);
        CHECK(output.settings.baudIndex == before[at].unicode());
        CHECK(output.settings.rtsMask == before[at + 1].unicode());
        CHECK(output.settings.dtrMask == before[at + 2].unicode());
        CHECK(output.lines.size() == 4 && output.lines[0] == before);
        for (int k = 0; k < 3; ++k)
            CHECK(output.lines[k + 1] ==
                  QString::number(before[at + k].unicode(), 16).rightJustified(2, u'0').toUpper());
    }

    static bool awaitingSettings(const QString &text)
    {
        const qsizetype marker = text.lastIndexOf(Marker);
        return marker >= 0 && text.size() - marker - Marker.size() < 3;
    }

    void checkReply(const QString &before)
    {
        CHECK(!output.reported && !output.lines.isEmpty() && output.lines[0] == before);
        if (before.startsWith(QLatin1String("FA")) && before.size() > 10) {
            CHECK(output.lines.size() == 2 && output.lines[1] == before.mid(5, 5));
            CHECK(link.RxData.isEmpty());
        } else {
            CHECK(output.lines.size() == 1 && link.RxData == before);
        }
    }

    CheckingOutput output;
    DeviceLink link;
    bool pollMode = false;
};

// Reads the input front to back; past its end every byte reads as 0.
class Input
{
public:
    Input(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    bool atEnd() const { return pos_ >= size_; }
    uchar next() { return pos_ < size_ ? data_[pos_++] : 0; }

private:
    const uint8_t *data_;
    size_t size_;
    size_t pos_ = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Driver driver;
    Input in(data, size);
    while (!in.atEnd()) {
        const uchar op = in.next();
        switch (op % 8) {
        case 0:
        case 1: { // a burst of received bytes
            const int count = 1 + in.next() % 64;
            for (int i = 0; i < count && !in.atEnd(); ++i)
                driver.receive(in.next());
            break;
        }
        case 2: // one received byte
            driver.receive(in.next());
            break;
        case 3: // a configuration frame with the settings bytes that follow
            for (char c : QByteArrayView("QZ4CONFIG"))
                driver.receive(uchar(c));
            for (int i = 0; i < 3; ++i)
                driver.receive(in.next());
            driver.receive(';');
            break;
        case 4: { // a long run of one byte, to fill RxData
            const uchar byte = in.next();
            const int count = 256 * (1 + in.next() % 32);
            for (int i = 0; i < count; ++i)
                driver.receive(byte);
            break;
        }
        case 5:
            driver.toggleMode();
            break;
        case 6:
            driver.tick();
            break;
        case 7: { // "Save", or refused sends
            const uchar kind = in.next();
            if (kind < 16) {
                driver.refuseSends(kind % 4);
            } else {
                const int baud = kind < 32 ? -1 : int(in.next()) * (kind < 40 ? 256 : 1);
                const uchar rts = in.next();
                const uchar dtr = in.next();
                driver.save(baud, rts, dtr);
            }
            break;
        }
        }
    }
    return 0;
}
