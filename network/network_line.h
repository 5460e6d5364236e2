// SPDX-License-Identifier: MIT
#pragma once
// NetworkLine: the line of a serial port at a remote station, reached through
// a serial-to-network server: RFC 2217 (telnet COM-PORT-OPTION, which sets
// the station's port remotely) or raw TCP (the bytes as they are). ComPort
// uses it in place of a device; it runs on the event loop of its thread and
// never blocks it: name resolution and connect are asynchronous.
//
// Principles of operation: open() resolves and connects with a deadline; what
// is written before the line is set up waits and goes out once it is. On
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
// lost(). A server that says its port is in use right after this machine
// closed a connection to it may not have seen that close yet: with
// setRetryWhileInUse() the line asks again until its deadline.
//
// An mdns://NAME address is resolved afresh through Avahi at each open
// (stations.h), within the same deadline, and then connected as the form it
// resolves to; a name not announced in time, or announced with a stack this
// program does not speak, cannot be reached. With TLS parameters, the
// station must be announced with TLS.
//
//   open()              start resolving and connecting
//   write(bytes)        send data (0xFF doubled on RFC 2217), queued until the line is set up
//   setBaud(rate)       ask the station's port for another rate (RFC 2217 only)
//   flush(ms)           wait at most ms until written data has left this machine

#include "line/serial_line.h"
#include "network/network_address.h"
#include "network/rfc2217_codec.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>
#include <optional>

class QSslCertificate;
class QSslError;
class QSslSocket;
class StationLookup;
struct AnnouncedPort;

class NetworkLine : public SerialLine
{
    Q_OBJECT
public:
    static constexpr int DefaultOpenTimeoutMs = 5000;

    explicit NetworkLine(NetworkAddress address, int openTimeoutMs = DefaultOpenTimeoutMs,
                         QObject *parent = nullptr);
    ~NetworkLine() override;

    // The address connected to: for an mdns address, what it resolved to
    // once it has (the mdns address before).
    const NetworkAddress &address() const { return address_; }
    // How long a line set up over RFC 2217 may be quiet before the server is
    // asked whether it still serves it, and how long it has to answer.
    static constexpr int DefaultQuietMs = 15000;
    static constexpr int DefaultAnswerMs = 10000;
    void setQuietLimits(int quietMs, int answerMs);
    // Ask again while the server says its port is in use, until the deadline.
    void setRetryWhileInUse(bool retry) { retryWhileInUse_ = retry; }

    void open() override;
    void close() override;
    bool isReady() const override { return ready_; }
    // Sends `bytes` as data; false when the connection has ended.
    bool write(const QByteArray &bytes) override;
    // Bytes written but not yet handed to the network.
    qint64 pendingOutput() const override;
    // Waits at most `timeoutMs` until the written bytes have left; false if not.
    bool flush(int timeoutMs) override;
    void setBaud(qint32 rate) override;
    void holdReceive(bool held) override;
    // Once connected: the server's signature (RFC 2217), the station's host
    // and port (an announced station's as it resolved) and the address the
    // host resolved to, and whether its certificate was verified.
    LineFacts facts() const override
    {
        LineFacts facts = facts_;
        facts.serverSignature = signature_;
        facts.resolvedAddress = peerAddress_;
        if (!address_.isMdns()) {
            // An announced station's host is the name it announced, not its address.
            facts.stationHost = announcedHost_.isEmpty() ? address_.host : announcedHost_;
            facts.stationPort = address_.port;
        }
        return facts;
    }

private:
    void onConnected();
    void onReadable();
    void onError();
    void onDisconnected();
    void connectToStation();
    // Sets TLS up where the address asks for it, and connects.
    void startConnecting();
    void onAnnounced(const AnnouncedPort &port);
    void startLine();
    void quickAck();
    void onEncrypted();
    void onSslErrors(const QList<QSslError> &errors);
    bool refusedAsInUse();
    bool tlsFailed();
    QString verifyName() const;
    QString pinMismatch(const QSslCertificate &leaf) const;
    QString nameMismatch(const QSslCertificate &leaf) const;
    QString certificateFault(const QList<QSslError> &errors, const QSslCertificate &leaf) const;
    // Why the open failed: `kind`, and whether it is the server saying its port is in use.
    void fail(Failure kind, const QString &message, bool inUse = false);
    void handleAnswers();
    void sendReplies();
    void becomeReady();

    NetworkAddress address_;
    // For an mdns address: the address as written, and its lookup while it runs.
    std::optional<NetworkAddress> announced_;
    std::unique_ptr<StationLookup> lookup_;
    QString announcedHost_; // the host it resolved to, as announced
    int openTimeoutMs_;
    std::unique_ptr<QSslSocket> socket_;
    QTimer deadline_;
    Rfc2217Codec codec_;
    bool ready_ = false;
    bool ended_ = false;
    bool held_ = false;
    bool retryWhileInUse_ = false;
    QByteArray waiting_;      // written before the line was set up
    bool heard_ = false;      // the server has sent a byte on this connection
    bool handshaken_ = false; // the TLS handshake has completed and the station is verified
    QElapsedTimer handshakeDone_;
    LineFacts facts_;   // what TLS told of the station
    QTimer quiet_;      // the line has been quiet: ask the server (RFC 2217)
    QTimer unanswered_; // the server has not answered the question
    int answersAwaited_ = 0;
    quint32 baud_ = 9600;    // the rate asked of the station's port
    QByteArray beforeReady_; // what the server sent before the line was set up
    QString signature_;
    QString peerAddress_;
};
