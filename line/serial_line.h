// SPDX-License-Identifier: MIT
#pragma once
// The line under a serial port: the one small interface that ComPort drives,
// whatever carries the bytes (a local device over termios, a station's port
// over the network). A line runs on the event loop of its thread and never
// blocks it; what takes time (a search for another holder of a device, a
// connect and the set-up of a station's port) ends later with ready() or
// failed(). ComPort owns the 4096-byte buffers and the data-available event;
// a line only carries bytes.
//
//   open()              start: throws what is known at once, then ready() or failed()
//   close()             drop what is unsent, release the device or the connection; silent after
//   write(bytes)        send bytes once ready; false when the line no longer takes them
//   pendingOutput()     bytes written and not yet handed on
//   flush(ms)           wait at most ms until written bytes have left this machine
//   setBaud(rate)       the line's rate, applied once queued output has gone out;
//                       returns at once, and bytes written after it wait for the rate
//   holdReceive(held)   while held, nothing is read: the bytes wait where they are
//   checkPresence()     announce lost() when what the line stands on is gone
//   facts()             what the far end told of itself, once ready
//
// Signals: received(bytes) for data, ready() once the line is set up, failed()
// when the open cannot complete (the line is then dead), lost() when a line
// that was ready goes away; each of the last three is said once.

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>

// The rates a serial line may run at: those of POSIX termios and Linux's
// extensions, from 50 to 4 000 000 baud.
inline constexpr qint32 standardRates[] = {
    50,     75,     110,     134,     150,     200,     300,     600,     1200,    1800,
    2400,   4800,   9600,    19200,   38400,   57600,   115200,  230400,  460800,  500000,
    576000, 921600, 1000000, 1152000, 1500000, 2000000, 2500000, 3000000, 3500000, 4000000,
};

constexpr bool isStandardRate(qint32 rate)
{
    for (const qint32 r : standardRates)
        if (r == rate)
            return true;
    return false;
}

// What a line that is up knows of its far end; empty where it knows nothing.
struct LineFacts
{
    QString serverSignature; // how a station's server names itself
    QString resolvedAddress; // the address a station's host name resolved to
    // The station reached: the host as the address names it (an announced
    // station's host as it was resolved), and its port. Empty and 0 for a
    // local line.
    QString stationHost;
    quint16 stationPort = 0;
    // The station's certificate was checked against the name looked for or a
    // pin; false for a plain link, and for TLS that checked neither.
    bool verified = false;
    // A TLS link: the protocol ("TLS 1.3") and cipher, and the station's own
    // certificate (the leaf): subject, issuer, expiry, SHA-256 fingerprint as
    // colon-separated hex. Empty for a plain link.
    QString tlsVersion;
    QString tlsCipher;
    QString certSubject;
    QString certIssuer;
    QDateTime certExpiry;
    QString certSha256;
};

class SerialLine : public QObject
{
    Q_OBJECT
public:
    // Why an open did not complete, as the port's failure kinds tell it.
    enum class Failure {
        NoSuchPort,   // the device is not there
        InUse,        // another program, or another client of a station, holds it
        AccessDenied, // the user may not open it
        NotReachable, // a station that cannot be reached or set up
        NotTrusted,   // a station whose identity is not verified, or that refused this computer's
        Other,
    };
    Q_ENUM(Failure)

    using QObject::QObject;

    virtual void open() = 0;
    virtual void close() = 0;
    virtual bool isReady() const = 0;
    virtual bool write(const QByteArray &bytes) = 0;
    virtual qint64 pendingOutput() const = 0;
    virtual bool flush(int timeoutMs) = 0;
    virtual void setBaud(qint32 rate) = 0;
    virtual void holdReceive(bool held) = 0;
    virtual void checkPresence() {}
    virtual LineFacts facts() const { return {}; }

signals:
    void received(const QByteArray &bytes);
    void ready();
    // `message` is whole sentences: the device or address, the reason, the remedy.
    void failed(SerialLine::Failure kind, const QString &message);
    void lost(const QString &why);
};
