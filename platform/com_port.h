// SPDX-License-Identifier: MIT
#pragma once
// ComPort: one serial port, opened by its COM number, driven by the Qt event
// loop on the thread that owns it. No threads of its own.
//
// Principles of operation: the port drives one line (line/serial_line.h):
// the device of a local port (TermiosLine) or the connection to a station's
// port (NetworkLine), whichever the port map's entry for the number says, or
// the network address given with setAddress. The port never asks which kind
// it holds. Opening resolves the number through one fresh scan of the map and
// throws at once what is known at once: no such port (NoSuchPortError), a port that a
// live lock file or flock names (PortInUseError). What takes time (the search
// for another holder of a device, a station's connect and set-up) ends later
// with opened(), or with openFailed() and the port closed; isOpen() is true
// from the start, and output waits in the line until it is set up. The port
// keeps a 4096-byte receive buffer, which the data-available event announces
// with its Count, and a 4096-byte transmit buffer. A line that goes away
// closes the port and is announced once with deviceGone.
//
//   setPortNumber(n)  store the port number (only while closed)
//   setAddress(a)     open this network address in place of port portNumber() (only while closed)
//   setOpen(true)     start opening: throws NoSuchPortError / PortInUseError, then opened() or
//   openFailed() setOpen(false)    close, dropping unread input and output that flush() has not
//   drained setBaud(rate)     store the rate; while open, set it once queued output has gone out
//   readByte()        the next received byte; ReceiveBufferEmptyError when none is left
//   write(bytes)      queue bytes; PortClosedError, OutputBufferFullError (queues nothing)
//   flush(ms)         wait at most ms until queued output has left; false if not
//   checkPresence()   close and announce deviceGone if what the line stands on has gone

#include "line/serial_line.h"
#include "network/network_address.h"
#include "platform/port_errors.h"
#include "platform/serial_port_map.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <optional>

class ComPort : public QObject
{
    Q_OBJECT
public:
    static constexpr int BufferSize = 4096;

    explicit ComPort(SystemPaths paths, QObject *parent = nullptr);
    ~ComPort() override;

    quint16 portNumber() const { return portNumber_; }
    void setPortNumber(quint16 number);

    // Opening or open.
    bool isOpen() const { return line_ != nullptr; }
    void setOpen(bool open);
    // Open and set up: opened() has come.
    bool isReady() const { return line_ && line_->isReady(); }
    // The open is under way: the holder search, or a station's connect and set-up.
    bool settingUp() const { return line_ && !line_->isReady(); }

    // A network address to open in place of the port map's port portNumber();
    // nullopt for none. Only while closed.
    void setAddress(std::optional<NetworkAddress> address);
    const std::optional<NetworkAddress> &address() const { return address_; }
    // How long a network port may take to connect and set up its line.
    void setOpenTimeout(int ms) { openTimeoutMs_ = ms; }

    // The entry of the port opening or open: its kind, its device or address;
    // an empty entry while closed.
    const SerialPortEntry &entry() const { return entry_; }
    // Where the open port is: its device path or its address; empty while closed.
    QString devicePath() const { return entry_.location(); }
    // What the far end told of itself once the line is up.
    LineFacts facts() const;

    qint32 baud() const { return baud_; }
    void setBaud(qint32 rate);

    uchar readByte();
    void write(const QByteArray &bytes);
    // Writes what is queued and waits until it has left this machine, at most
    // `timeoutMs`; closing the port drops output still queued, so a program
    // that closes right after a write flushes first. False when the port is
    // not set up, the line stops taking bytes or the time runs out.
    bool flush(int timeoutMs);

    void checkPresence();

signals:
    // At least one byte has arrived; `Count` bytes are waiting to be read with
    // readByte. Not delivered again while a handler of it runs; bytes that the
    // handler leaves unread are dropped when it returns.
    void dataAvailable(quint16 Count);
    // Every chunk of bytes as it arrives, for a terminal view.
    void received(const QByteArray &bytes);
    // The open line went away; the port has closed itself.
    void deviceGone();
    // The open has completed: the line is set up.
    void opened();
    // The open could not complete (PortInUseError, UnreachableError, NoSuchPortError,
    // AccessDeniedError, ComPortError); the port has closed itself.
    void openFailed(const ComPortError &error);

private:
    void onReceived(const QByteArray &bytes);
    void onFailed(SerialLine::Failure kind, const QString &message);
    bool deliver();
    void lostLine();
    void closeLine();

    SystemPaths paths_;
    quint16 portNumber_ = 0;
    qint32 baud_ = 9600;
    std::optional<NetworkAddress> address_;
    int openTimeoutMs_ = 5000;
    SerialLine *line_ = nullptr; // owned; deleted later, as its signals may be on the stack
    SerialPortEntry entry_;
    QByteArray rx_;
    int rxPos_ = 0;
    QByteArray pending_; // received, not yet announced
    bool delivering_ = false;
    quint64 generation_ = 0; // counts closes, so a handler can tell its port was closed
    // Where the port was closed last, and when: a station may not have seen that close yet.
    QString lastClosed_;
    QElapsedTimer sinceClosed_;
};
