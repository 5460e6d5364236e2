// SPDX-License-Identifier: MIT
#pragma once
// ComPort: one serial port, opened by its COM number, driven by the Qt event
// loop on the thread that owns it. No threads of its own.
//
// Principles of operation: opening resolves the COM number through a fresh
// scan of the serial-port map, opens the device non-blocking without making it
// the controlling terminal, takes it for exclusive use (TIOCEXCL and an flock;
// a busy device, another process's flock, a live UUCP lock file or another of
// the user's programs having it open mean it is in use), sets raw 8N1 without
// flow control at the stored rate, raises DTR and RTS and drops what the
// device buffered before. A read notifier moves arriving bytes into a
// 4096-byte receive buffer and announces them with dataAvailable; a write
// notifier drains a 4096-byte transmit buffer. A device that goes away closes
// the port and is announced once with deviceGone.
//
// A network port (an entry of the remote-ports file, or an address given with
// setAddress) is the same port with a NetworkLine in place of the device: the
// open starts the connection and returns at once, Open() is true from then
// on, output waits in the transmit buffer until the line is set up, and the
// open ends with opened() or with openFailed() and the port closed. A
// connection that ends is a device gone.
//
//   setComNumber(n)   store the port number (only while closed)
//   setOpen(true)     open port ComNumber(), or throw EBadId / EAlreadyOpen / EAccessDenied /
//                     ComPortError; a network port goes on to opened() or openFailed()
//   setAddress(url)   open this network address in place of port ComNumber()
//   setOpen(false)    close, dropping unread input and output that flush() has not drained
//   setBaud(rate)     store the rate; while open, set it once queued output has gone out
//   GetChar()         the next received byte; EBufferIsEmpty when none is left
//   PutString(bytes)  queue bytes; ECommNotOpen, EOutputBufferTooSmall (queues nothing)
//   flush(ms)         wait at most ms until queued output has left the device; false if not
//   checkPresence()   close and announce deviceGone if the open device's node has gone

#include "platform/network_address.h"
#include "platform/serial_port_map.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <stdexcept>

class NetworkLine;
class QSocketNotifier;

// Every failure of the port; thrown as such for failures of no special kind.
// Each message is whole sentences a window can show as they are: the device,
// the reason, and the remedy where there is one.
class ComPortError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};
// No port with that number, or its device does not exist.
class EBadId : public ComPortError
{
public:
    using ComPortError::ComPortError;
};
// Another program holds the port; the message names it where it can be found.
class EAlreadyOpen : public ComPortError
{
public:
    using ComPortError::ComPortError;
};
// The user may not open the device; the message names the group to join and
// that a new login is needed, or who may open it.
class EAccessDenied : public ComPortError
{
public:
    using ComPortError::ComPortError;
};
// A network port cannot be reached: its host name is not found, nothing
// listens there, it does not answer in time, or it refuses the line's settings.
class ENotReachable : public ComPortError
{
public:
    using ComPortError::ComPortError;
};
class ECommNotOpen : public ComPortError
{
public:
    using ComPortError::ComPortError;
};
class EOutputBufferTooSmall : public ComPortError
{
public:
    using ComPortError::ComPortError;
};
class EBufferIsEmpty : public ComPortError
{
public:
    using ComPortError::ComPortError;
};

class ComPort : public QObject
{
    Q_OBJECT
public:
    static constexpr int BufferSize = 4096;

    explicit ComPort(SystemPaths paths, QObject *parent = nullptr);
    ~ComPort() override;

    quint16 ComNumber() const { return comNumber_; }
    void setComNumber(quint16 number);

    bool Open() const { return fd_ >= 0 || net_ != nullptr; }
    void setOpen(bool open);

    // A network address to open in place of the port map's port ComNumber();
    // empty for none. Only while closed.
    void setAddress(const QString &url);
    QString address() const { return address_; }
    // How long a network port may take to connect and set up its line.
    void setOpenTimeout(int ms) { openTimeoutMs_ = ms; }
    // A network port's line is being set up: open, but not yet ready.
    bool settingUp() const;
    // Once a network port is connected: the server's signature and the
    // address its host resolved to; empty otherwise.
    QString serverSignature() const;
    QString resolvedAddress() const;

    qint32 Baud() const { return baud_; }
    void setBaud(qint32 rate);

    uchar GetChar();
    void PutString(const QByteArray &bytes);
    // Writes what is queued and waits until the driver has sent it on the line,
    // at most `timeoutMs`; closing the port drops output still queued, so a
    // program that closes right after a write flushes first. False when the
    // port is closed, the device stops taking bytes or the time runs out.
    bool flush(int timeoutMs);

    void checkPresence();

    // The device path of the open port; empty while closed.
    QString devicePath() const { return device_; }

signals:
    // At least one byte has arrived; `Count` bytes are waiting to be read with
    // GetChar. Not delivered again while a handler of it runs; bytes that the
    // handler leaves unread are dropped when it returns.
    void dataAvailable(quint16 Count);
    // Every chunk of bytes as it arrives, for a terminal view.
    void bytesReceived(const QByteArray &bytes);
    // The open device went away; the port has closed itself.
    void deviceGone();
    // A network port's line is set up.
    void opened();
    // A network port could not be opened (ENotReachable, EAlreadyOpen); the
    // port has closed itself.
    void openFailed(const ComPortError &error);

private:
    // implementation details are the port's own
    void configure(int fd, const QString &device);
    static void setLineSpeed(int fd, const QString &device, qint32 rate, int when);
    void closeDevice();
    void closeLocalDevice(); // the device, its notifiers and its locks
    void lostDevice();
    void onReadable();
    bool deliver();
    bool lineHungUp() const;
    void checkLine();
    void onWritable();
    bool writeQueued();
    void drainOutput(int timeoutMs);
    // Opens the network port at `url`; EBadId says `notAnAddress` and why when it is none.
    void openNetwork(const QString &url, const QString &notAnAddress);
    void onNetworkReady();
    void onNetworkData(const QByteArray &bytes);
    void deliverNetworkData();

    SystemPaths paths_;
    quint16 comNumber_ = 0;
    qint32 baud_ = 9600;
    int fd_ = -1;
    QString device_;
    QSocketNotifier *readNotifier_ = nullptr;
    QSocketNotifier *writeNotifier_ = nullptr;
    QByteArray rx_;
    int rxPos_ = 0;
    QByteArray tx_;
    QString address_;
    int openTimeoutMs_ = 5000;
    NetworkLine *net_ = nullptr; // owned; deleted later, as its signals may be on the stack
    QByteArray netPending_;      // network bytes not yet announced
    bool delivering_ = false;
    bool drained_ = false;   // flush() saw every byte written so far leave
    quint64 generation_ = 0; // counts closes, so a handler can tell its port was closed
};
