// SPDX-License-Identifier: MIT
#pragma once
// NetworkLine: the line of a serial port at a remote station, reached through
// a serial-to-network server: RFC 2217 (telnet COM-PORT-OPTION, which sets
// the station's port remotely) or raw TCP (the bytes as they are). ComPort
// uses it in place of a device; it runs on the event loop of its thread and
// never blocks it: name resolution and connect are asynchronous.
//
// Principles of operation: open() resolves and connects with a deadline. On
// RFC 2217 the client then sends, in one write, its offer of COM-PORT-OPTION
// and the settings 9600 8N1, no flow control, DTR and RTS on, and a purge of
// the server's buffers; the line is ready once the server has answered the
// baud rate, data size, parity and stop size (one round trip; settings it
// does not answer, such as the modem lines of a pseudo-terminal, are no
// failure). A setting answered with another value fails the open. Raw TCP is
// ready once connected. TCP_NODELAY sends each frame at once; TCP keep-alive
// notices a dead network within a minute. The line reads at most 16 KiB ahead
// of its user; the rest waits in the kernel, whose window holds the sender
// back. A connection that ends after the line is ready is announced once with
// lost().
//
//   open()              start resolving and connecting
//   write(bytes)        send data (0xFF doubled on RFC 2217); false when not connected
//   setBaud(rate)       ask the station's port for another rate (RFC 2217 only)
//   flush(ms)           wait at most ms until written data has left this machine

#include "platform/network_address.h"
#include "platform/rfc2217_codec.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>
#include <optional>

class QTcpSocket;

class NetworkLine : public QObject
{
    Q_OBJECT
public:
    enum class Failure {
        NotFound, // the host name is not known
        Refused,  // nothing listens there
        NoAnswer, // no connection, or no answer to the settings, within the time
        Refusing, // the server set a setting otherwise, or speaks no RFC 2217
        InUse,    // the server's port is held by another client
        Closed,   // the server closed the connection before the line was set up
        Other,
    };

    static constexpr int DefaultOpenTimeoutMs = 5000;

    explicit NetworkLine(NetworkAddress address, int openTimeoutMs = DefaultOpenTimeoutMs,
                         QObject *parent = nullptr);
    ~NetworkLine() override;

    const NetworkAddress &address() const { return address_; }
    void open();
    bool isReady() const { return ready_; }

    // Sends `bytes` as data; false when the connection is not up.
    bool write(const QByteArray &bytes);
    // Bytes written but not yet handed to the network.
    qint64 pendingOutput() const;
    // Waits at most `timeoutMs` until the written bytes have left; false if not.
    bool flush(int timeoutMs);
    void setBaud(qint32 rate);

    // Once connected: the server's signature (RFC 2217) and the address that
    // the host resolved to; empty before.
    QString signature() const { return signature_; }
    QString peerAddress() const { return peerAddress_; }

signals:
    // The line is set up: settings sent and the answers that must come are in.
    void ready();
    // The open failed; `message` is whole sentences naming HOST:PORT.
    void failed(NetworkLine::Failure kind, const QString &message);
    // Data bytes from the station's port.
    void received(const QByteArray &bytes);
    // The connection ended after the line was ready: `why` says how.
    void lost(const QString &why);

private:
    void onConnected();
    void onReadable();
    void onError();
    void onDisconnected();
    void fail(Failure kind, const QString &message);
    void handleAnswers();
    void sendReplies();
    void becomeReady();

    NetworkAddress address_;
    int openTimeoutMs_;
    std::unique_ptr<QTcpSocket> socket_;
    QTimer deadline_;
    Rfc2217Codec codec_;
    bool ready_ = false;
    bool ended_ = false;
    int answersAwaited_ = 0;
    quint32 baud_ = 9600;    // the rate asked of the station's port
    QByteArray beforeReady_; // what the server sent before the line was set up
    QString signature_;
    QString peerAddress_;
};
