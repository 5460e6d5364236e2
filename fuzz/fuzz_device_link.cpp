// SPDX-License-Identifier: MIT
// Drives the device link with arbitrary input, read as a stream of operations
// the way the window and the line produce them: received bytes in either mode,
// "Poll Radio" toggled, "Save" pressed, ticks, and a port that refuses to write.
//
// It aborts when the link breaks a promise: receivedText grows past maxReceivedText; an
// acknowledge goes out for anything but a ';' in configuration mode after
// receivedText holding the marker, or fails to go out for one; settings are reported
// that are not the three characters after the last marker, or without an
// acknowledge; a failed acknowledge empties receivedText; a radio reply is logged
// wrongly; a command frame has the wrong shape; a failure escapes a byte step.

#include "fuzz/fuzz_check.h"
#include "link/protocol.h"
#include "tests/linked_output.h"

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

constexpr QByteArrayView bytes(std::string_view text)
{
    return QByteArrayView(text.data(), qsizetype(text.size()));
}

const QLatin1StringView Marker = qtText(protocol::configMarker);
constexpr int SettingsLength = protocol::settingsLength;
constexpr uchar Terminator = protocol::terminator;

struct SendRefused
{
};

// Copies that the checks keep of receivedText and of the lines logged. They live as
// long as the fuzzer, so that their buffers are allocated once: a copy that
// shared receivedText's buffer would make the link's next change copy it instead.
struct Scratch
{
    std::array<QString, 4> lines; // a frame logs 4 lines, a radio reply 2
    QString before;               // receivedText before a step
    QString start;                // receivedText at the start of a run's bulk
};
Scratch scratch;

// Makes `copy` hold the characters of `text` in a buffer of its own.
UNTRACED void copyInto(QString &copy, QStringView text)
{
    copy.truncate(0);
    copy.append(text);
}

// Stands for the window: records what one byte step does and refuses sends on
// request. Between steps any call is a broken promise; inside a run's bulk
// (see Driver::receiveRun) the calls are only counted.
class CheckingOutput
{
public:
    enum class Mode { Idle, Step, Bulk };

    UNTRACED void send(const QByteArray &bytes)
    {
        CHECK(mode != Mode::Idle);
        if (mode == Mode::Bulk) {
            ++bulkCalls;
            return;
        }
        CHECK(bytes == ::bytes(protocol::ackFrame));
        ++sendAttempts;
        if (refuseSends > 0) {
            --refuseSends;
            throw SendRefused{};
        }
        ++acks;
    }
    UNTRACED void log(const QString &line)
    {
        CHECK(mode != Mode::Idle);
        if (mode == Mode::Bulk) {
            ++bulkLogs;
            return;
        }
        CHECK(lineCount < int(scratch.lines.size()));
        copyInto(scratch.lines[size_t(lineCount++)], line);
    }
    UNTRACED void showSettings(const DeviceSettings &settings)
    {
        CHECK(mode != Mode::Idle);
        if (mode == Mode::Bulk) {
            ++bulkCalls;
            return;
        }
        CHECK(!reported);
        reported = true;
        this->settings = settings;
    }

    UNTRACED void beginStep()
    {
        mode = Mode::Step;
        sendAttempts = 0;
        acks = 0;
        lineCount = 0;
        reported = false;
    }

    Mode mode = Mode::Idle;
    int refuseSends = 0;
    int sendAttempts = 0;
    int acks = 0;
    int lineCount = 0; // lines logged in the step, held in scratch.lines
    bool reported = false;
    DeviceSettings settings;
    // Sends and reports, and log lines, inside a run's bulk.
    int bulkCalls = 0;
    int bulkLogs = 0;
};

class Driver
{
public:
    Driver() : link(output) {}

    // One received byte, with every promise of its step checked.
    UNTRACED void receive(uchar byte)
    {
        ++steps;
        const bool lineEnd = byte == '\r' || byte == '\n';
        // Only these look back at receivedText; copying it for every byte would cost a copy a byte.
        const QString &before = scratch.before;
        if (byte == Terminator || (lineEnd && !pollMode))
            copyInto(scratch.before, link.receivedText);
        const qsizetype sizeBefore = link.receivedText.size();
        const int refusalsBefore = output.refuseSends;
        output.beginStep();
        link.byteStep(byte, pollMode);
        output.mode = CheckingOutput::Mode::Idle;

        CHECK(link.receivedText.size() <= DeviceLink::maxReceivedText);
        if (pollMode)
            CHECK(output.sendAttempts == 0);
        if (byte == Terminator) {
            if (pollMode)
                checkReply(before);
            else
                checkFrame(before, refusalsBefore > 0);
            return;
        }
        CHECK(output.sendAttempts == 0 && output.lineCount == 0 && !output.reported);
        if (!pollMode && lineEnd) {
            // A line end is a settings byte only right after the marker, else it ends the line.
            if (!awaitingSettings(before)) {
                CHECK(link.receivedText.isEmpty());
                return;
            }
        }
        // Otherwise the byte is appended, after dropping the older half of a full receivedText.
        CHECK(!link.receivedText.isEmpty() && link.receivedText.back() == QChar(char16_t{byte}));
        CHECK(link.receivedText.size() == sizeAfterAppend(sizeBefore));
    }

    // Fast-forwards a run of `byte` until receivedText holds `size` characters, when
    // the byte is one that receivedText keeps and receivedText is not larger already;
    // false otherwise. Up to receivedText's limit each such byte is only appended,
    // so appending them at once leaves receivedText as the steps would, and a run
    // from there crosses the limit in a few checked steps instead of
    // thousands, which would cost the fuzzer most of its time.
    UNTRACED bool fastForward(uchar byte, qsizetype size)
    {
        const bool lineEnd = byte == '\r' || byte == '\n';
        if (byte == Terminator || (lineEnd && !pollMode) || link.receivedText.size() > size)
            return false;
        link.receivedText.append(QString(size - link.receivedText.size(), QChar(char16_t{byte})));
        return true;
    }

    // A run of `count` copies of one byte. Its first few bytes go through receive():
    // after them the link is in a steady state whatever the byte (a frame has ended,
    // refused acknowledges are used up, the settings after a marker are complete),
    // where every further byte either is appended or leaves receivedText as it is. The
    // bulk after them goes straight to the link, except for each byte that meets a
    // full receivedText and for the last byte, which go through receive() too; the bulk's
    // outcome is checked once, at the end: nothing sent or reported, a log line for
    // each ';' of the radio poll and none otherwise, and receivedText the newest
    // characters of what was appended.
    UNTRACED void receiveRun(uchar byte, int count)
    {
        // Refused acknowledges (up to 3) and a marker's settings (3 bytes) settle within these.
        constexpr int Settling = 4;
        const int head = std::min(count, Settling);
        for (int i = 0; i < head; ++i)
            receive(byte);
        qsizetype bulk = count - head - 1;
        if (bulk <= 0) {
            if (bulk == 0)
                receive(byte);
            return;
        }

        const bool lineEnd = byte == '\r' || byte == '\n';
        const bool appends = byte != Terminator && (pollMode || !lineEnd);
        const QString &start = scratch.start;
        copyInto(scratch.start, link.receivedText);
        const qsizetype appended = appends ? bulk : 0;
        qsizetype direct = 0;
        output.bulkCalls = 0;
        output.bulkLogs = 0;
        while (bulk > 0) {
            if (appends && link.receivedText.size() >= DeviceLink::maxReceivedText) {
                receive(byte);
                --bulk;
                continue;
            }
            const qsizetype n =
                appends ? std::min(bulk, DeviceLink::maxReceivedText - link.receivedText.size())
                        : bulk;
            output.mode = CheckingOutput::Mode::Bulk;
            feed(byte, n);
            output.mode = CheckingOutput::Mode::Idle;
            direct += n;
            bulk -= n;
        }
        CHECK(output.bulkCalls == 0);
        CHECK(output.bulkLogs == (pollMode && byte == Terminator ? direct : 0));
        if (appends) {
            // What was kept of receivedText at the run's start, then the run's bytes.
            const qsizetype expectedSize = sizeAfterAppending(start.size(), appended);
            CHECK(link.receivedText.size() == expectedSize);
            const qsizetype kept = std::max<qsizetype>(0, expectedSize - appended);
            const QStringView now(link.receivedText);
            CHECK(now.first(kept) == QStringView(start).last(kept));
            CHECK(now.sliced(kept).count(QChar(char16_t{byte})) == expectedSize - kept);
        } else {
            CHECK(link.receivedText == start);
        }
        receive(byte);
    }

    void toggleMode() { pollMode = !pollMode; }

    UNTRACED void tick()
    {
        if (!pollMode)
            return;
        CHECK(link.pollRequest() == bytes(protocol::radioQuery));
        CHECK(link.receivedText.isEmpty());
    }

    UNTRACED void save(int baudIndex, quint8 rts, quint8 dtr)
    {
        const QByteArray frame = DeviceLink::commandFrame(baudIndex, rts, dtr);
        if (baudIndex < 0) {
            CHECK(frame.isEmpty());
            return;
        }
        const qsizetype at = qsizetype(protocol::commandMarker.size());
        CHECK(frame.size() == protocol::commandFrameLength);
        CHECK(frame.startsWith(bytes(protocol::commandMarker)) && frame.endsWith(char(Terminator)));
        CHECK(uchar(frame[at]) == (baudIndex < 256 ? baudIndex : '?'));
        CHECK(uchar(frame[at + 1]) == rts && uchar(frame[at + 2]) == dtr);
    }

    void refuseSends(int count) { output.refuseSends = count; }

    // Back to the state of a window just created: the driver lives as long as
    // the fuzzer, so that its buffers are allocated once, not for every input.
    void reset()
    {
        steps = 0;
        output = CheckingOutput();
        pollMode = false;
        link.receivedText.truncate(0);
    }

    qsizetype rxSize() const { return link.receivedText.size(); }

    int steps = 0; // byte steps of the input so far

private:
    // The bulk of a run.
    UNTRACED void feed(uchar byte, qsizetype count)
    {
        steps += int(count);
        for (qsizetype i = 0; i < count; ++i)
            link.byteStep(byte, pollMode);
    }

    // receivedText's size after `count` bytes are appended to receivedText of `size` characters.
    UNTRACED static qsizetype sizeAfterAppending(qsizetype size, qsizetype count)
    {
        while (count > 0) {
            const qsizetype untilFull = std::min(count, DeviceLink::maxReceivedText - size);
            if (untilFull > 0) {
                size += untilFull;
                count -= untilFull;
            } else {
                size = sizeAfterAppend(size);
                --count;
            }
        }
        return size;
    }

    // receivedText's size after a byte is appended to receivedText of `size` characters.
    static qsizetype sizeAfterAppend(qsizetype size)
    {
        return size >= DeviceLink::maxReceivedText ? DeviceLink::maxReceivedText / 2 + 1 : size + 1;
    }

    UNTRACED void checkFrame(const QString &before, bool refused)
    {
        const qsizetype marker = before.lastIndexOf(Marker);
        if (marker < 0) {
            CHECK(output.sendAttempts == 0 && output.lineCount == 0 && !output.reported);
            CHECK(link.receivedText.isEmpty());
            return;
        }
        CHECK(output.sendAttempts == 1);
        if (refused) {
            CHECK(output.acks == 0 && output.lineCount == 0 && !output.reported);
            CHECK(link.receivedText == before);
            return;
        }
        CHECK(output.acks == 1);
        CHECK(link.receivedText.isEmpty());
        const qsizetype at = marker + Marker.size();
        if (before.size() - at < SettingsLength) {
            CHECK(output.lineCount == 0 && !output.reported);
            return;
        }
        CHECK(output.reported);
        CHECK(output.settings.baudIndex == before[at].unicode());
        CHECK(output.settings.rtsMask == before[at + 1].unicode());
        CHECK(output.settings.dtrMask == before[at + 2].unicode());
        CHECK(output.lineCount == 1 + SettingsLength && scratch.lines[0] == before);
        for (int k = 0; k < SettingsLength; ++k)
            CHECK(scratch.lines[size_t(k + 1)] ==
                  QString::number(before[at + k].unicode(), 16).rightJustified(2, u'0').toUpper());
    }

    UNTRACED static bool awaitingSettings(const QString &text)
    {
        const qsizetype marker = text.lastIndexOf(Marker);
        return marker >= 0 && text.size() - marker - Marker.size() < SettingsLength;
    }

    UNTRACED void checkReply(const QString &before)
    {
        CHECK(!output.reported && output.lineCount > 0 && scratch.lines[0] == before);
        if (before.startsWith(qtText(protocol::radioReplyPrefix)) &&
            before.size() > protocol::radioReplyMinimum) {
            CHECK(output.lineCount == 2 &&
                  scratch.lines[1] ==
                      before.mid(protocol::radioValueOffset, protocol::radioValueLength));
            CHECK(link.receivedText.isEmpty());
        } else {
            CHECK(output.lineCount == 1 && link.receivedText == before);
        }
    }

    CheckingOutput output;
    LinkedTo<CheckingOutput> link;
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

// The length of a run of one byte, for receivedText of `size` characters and `budget`
// bytes of runs left to the input. Most runs are short; one in 32 is long: up to
// one short of a full receivedText, up to full, or across its limit once or twice,
// ending at the crossing, since nothing new happens between crossings. Each long
// run costs thousands of byte steps, so the budget bounds an input's cost.
int runLength(uchar shape, qsizetype size, int budget)
{
    constexpr int Max = DeviceLink::maxReceivedText;
    const int untilFull = Max - int(size);
    int length = 0;
    if (shape < 0xF8) {
        length = 1 + shape % 64;
    } else {
        switch (shape % 4) {
        case 0:
            length = untilFull - 1;
            break;
        case 1:
            length = untilFull;
            break;
        case 2:
            length = untilFull + 1;
            break;
        default: // after the first crossing receivedText holds Max / 2 + 1 characters
            length = untilFull + 1 + (Max / 2 - 1) + 1;
            break;
        }
    }
    return std::clamp(length, std::min(budget, 1), budget);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Driver driver;
    driver.reset();
    Input in(data, size);
    // Enough for receivedText filled from empty and across its limit twice.
    int runBudget = DeviceLink::maxReceivedText + DeviceLink::maxReceivedText / 2 + 64;
    // Every state lies a few hundred steps from the start at most (a full
    // receivedText is fast-forwarded), so an input's cost is bounded there.
    constexpr int StepBudget = 1024;
    while (!in.atEnd() && driver.steps < StepBudget) {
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
            for (char c : protocol::configMarker)
                driver.receive(uchar(c));
            for (int i = 0; i < SettingsLength; ++i)
                driver.receive(in.next());
            driver.receive(Terminator);
            break;
        case 4: { // a long run of one byte, to fill receivedText
            const uchar byte = in.next();
            const uchar shape = in.next();
            // A run that reaches receivedText's limit is fast-forwarded to just short
            // of it; what is left goes through checked steps.
            if (shape >= 0xF8 &&
                driver.fastForward(byte, DeviceLink::maxReceivedText - 1 - shape % 4)) {
                driver.receiveRun(byte, 1 + shape % 4 + in.next() % 3);
                break;
            }
            const int count = runLength(shape, driver.rxSize(), runBudget);
            driver.receiveRun(byte, count);
            runBudget -= count;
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
