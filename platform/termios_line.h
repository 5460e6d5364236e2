// SPDX-License-Identifier: MIT
#pragma once
// TermiosLine: the line of a serial device of this machine, over POSIX
// termios, driven by socket notifiers on the event loop of its thread.
//
// Principles of operation: open() checks at once what is quick (the device
// node is there; no live UUCP lock file or flock names it, else EBadId or
// EAlreadyOpen is thrown), then searches /proc for another process that has
// the device open, a slice at a time (HolderSearch). Only when none has it
// does the line open the device non-blocking without making it the
// controlling terminal, take it for exclusive use (an flock and TIOCEXCL; a
// busy device is in use), set raw 8N1 without flow control at its rate, raise
// DTR and RTS and drop what the device buffered before: the device is never
// touched while another program may hold it, since opening a tty can pulse
// its lines. Then ready(). A read notifier hands up to 4096 bytes at a time
// to received(); a write notifier drains what write() queued. A read of 0 or
// EIO, a hang-up, or the device node gone or replaced (checkPresence) is the
// device gone: lost(), once.

#include "line/serial_line.h"
#include "platform/system_paths.h"

#include <QByteArray>
#include <QString>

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
    bool isReady() const override { return fd_ >= 0; }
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
    void setLineSpeed(int fd, qint32 rate, int when);
    void onReadable();
    void onWritable();
    bool writeQueued();
    bool lineHungUp() const;
    void checkLine();
    void lostDevice();
    void fail(Failure kind, const QString &message);

    SystemPaths paths_;
    QString device_;
    quint16 number_;
    qint32 baud_;
    HolderSearch *search_ = nullptr;
    int fd_ = -1;
    bool ended_ = false; // closed, failed or lost: the line says nothing more
    bool held_ = false;
    bool drained_ = false; // flush() saw every byte written so far leave
    QSocketNotifier *readNotifier_ = nullptr;
    QSocketNotifier *writeNotifier_ = nullptr;
    QByteArray tx_;
};
