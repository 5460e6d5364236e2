// SPDX-License-Identifier: MIT
#pragma once
// TermiosLine: the line of a serial device of this machine, over POSIX
// termios, driven by socket notifiers on the event loop of its thread.
//
// Principles of operation: open() checks at once what is quick (the device
// node is there; no live UUCP lock file or flock names it, else NoSuchPortError or
// PortInUseError is thrown), then searches /proc for another process that has
// the device open, a slice at a time (HolderSearch). Only when none has it
// does the line open the device non-blocking without making it the
// controlling terminal, take it for exclusive use (an flock and TIOCEXCL; a
// busy device is in use), set raw 8N1 without flow control at its rate, raise
// DTR and RTS and drop what the device buffered before: the device is never
// touched while another program may hold it, since opening a tty can pulse
// its lines. Then ready(). A read notifier hands everything that has arrived
// (up to 64 KiB) to received() at once; a write notifier drains what write()
// queued. A read of 0 or EIO, a hang-up, or the device node gone or replaced
// (checkPresence) is the device gone: lost(), once.
//
// setBaud never waits for the line. With nothing queued, here or in the
// driver, the rate is set at once. Otherwise it is set once what was queued
// before it has gone out at the old rate: the write notifier hands those
// bytes to the driver, then a timer looks every few milliseconds until the
// driver has sent them (TIOCOUTQ, and the UART's shift register where the
// driver tells). Bytes written after the request wait until the rate is set.
// A later request changes the rate waited for; close() drops it.

#include "line/serial_line.h"
#include "line/unique_fd.h"
#include "platform/system_paths.h"

#include <QByteArray>
#include <QString>
#include <QTimer>

#include <optional>

class HolderSearch;
class QSocketNotifier;

class TermiosLine : public SerialLine
{
    Q_OBJECT
public:
    // The device `device` of port COM`number` (the number names it in messages).
    TermiosLine(SystemPaths paths, QString device, quint16 number, qint32 baud,
                QObject *parent = nullptr);
    ~TermiosLine() override;

    void open() override;
    void close() override;
    bool isReady() const override { return fd_.valid(); }
    bool write(const QByteArray &bytes) override;
    qint64 pendingOutput() const override { return tx_.size(); }
    bool flush(int timeoutMs) override;
    void setBaud(qint32 rate) override;
    void holdReceive(bool held) override;
    void checkPresence() override;

private:
    void searched(bool heldElsewhere, const QString &holder);
    void openDevice();
    void configure(int fd);
    void setLineSpeed(int fd, qint32 rate);
    void onReadable();
    void onWritable();
    bool writeQueued();
    qsizetype writable() const;
    void updateWriteNotifier();
    int queuedInDriver() const;
    void watchPendingBaud();
    void applyPendingBaud();
    void dropPendingBaud();
    bool lineHungUp() const;
    void checkLine();
    void lostDevice();
    void fail(Failure kind, const QString &message);

    SystemPaths paths_;
    QString device_;
    quint16 number_;
    qint32 baud_;
    HolderSearch *search_ = nullptr;
    UniqueFd fd_;
    bool ended_ = false; // closed, failed or lost: the line says nothing more
    bool held_ = false;
    bool drained_ = false; // flush() saw every byte written so far leave
    QSocketNotifier *readNotifier_ = nullptr;
    QSocketNotifier *writeNotifier_ = nullptr;
    QByteArray tx_;
    // A rate asked for while output was queued, and how many bytes at the
    // front of tx_ were queued before it: they go out at the old rate, the
    // rest wait for this one.
    std::optional<qint32> pendingBaud_;
    qsizetype beforeBaud_ = 0;
    QTimer drainWatch_; // while the driver sends the bytes before the pending rate
};
