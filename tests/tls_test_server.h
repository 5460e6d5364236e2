// SPDX-License-Identifier: MIT
#pragma once
// A server on 127.0.0.1 for the TLS tests, run by the test's event loop, for
// what a real station does not do on demand. It records the first bytes of
// each connection as the client sent them, before any TLS, and then:
//   Silent             says nothing, ever (a server that does not speak TLS
//                      and waits for its client to speak first)
//   Garbage            answers the client's first bytes with bytes that are
//                      no TLS record
//   CloseMidHandshake  answers with the start of a TLS handshake record and closes
//   Tls                completes a TLS handshake with the certificate chain
//                      and key it is given, then, with flood(), sends data
//                      without end until the client goes

#include <QByteArray>
#include <QByteArrayList>
#include <QFile>
#include <QHostAddress>
#include <QList>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>

#include <poll.h>
#include <sys/socket.h>

class TlsTestServer : public QTcpServer
{
public:
    enum class Mode { Silent, Garbage, CloseMidHandshake, Tls };

    explicit TlsTestServer(Mode mode) : mode_(mode) { listen(QHostAddress::LocalHost); }
    ~TlsTestServer() override
    {
        for (const QPointer<QTcpSocket> &socket : sockets_)
            if (socket)
                socket->abort();
    }

    // The chain the Tls mode presents, its leaf first, and the leaf's key;
    // false when they cannot be read.
    bool setIdentity(const QStringList &chainFiles, const QString &keyFile)
    {
        chain_.clear();
        for (const QString &file : chainFiles)
            chain_ += QSslCertificate::fromPath(file, QSsl::Pem);
        QFile file(keyFile);
        if (!file.open(QIODevice::ReadOnly))
            return false;
        key_ = QSslKey(file.readAll(), QSsl::Ec);
        return chain_.size() == chainFiles.size() && !key_.isNull();
    }
    // In Tls mode, data after the handshake, 64 KiB at a time, until the client goes.
    void flood() { flood_ = true; }

    QString address(const QString &scheme, const QString &query = {}) const
    {
        const QString url = QStringLiteral("%1://127.0.0.1:%2").arg(scheme).arg(serverPort());
        return query.isEmpty() ? url : url + u'?' + query;
    }

    int connections = 0;
    QByteArrayList firstBytes; // up to 16 bytes of each connection, as they came first
    int handshakes = 0;        // TLS handshakes completed
    qint64 flooded = 0;        // bytes of data written after the handshake
    QStringList errors;        // the TLS errors the server saw

protected:
    void incomingConnection(qintptr descriptor) override
    {
        ++connections;
        const qsizetype index = firstBytes.size();
        firstBytes << QByteArray();
        if (mode_ == Mode::Tls) {
            serveTls(descriptor, index);
            return;
        }
        auto *socket = new QTcpSocket(this);
        socket->setSocketDescriptor(descriptor);
        sockets_ << socket;
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, index] {
            const bool first = firstBytes[index].isEmpty();
            const QByteArray bytes = socket->readAll();
            if (firstBytes[index].size() < 16)
                firstBytes[index] += bytes.left(16 - firstBytes[index].size());
            if (!first)
                return;
            if (mode_ == Mode::Garbage) {
                socket->write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n"
                              "\x01\x02\x03\x04 not a server hello");
            } else if (mode_ == Mode::CloseMidHandshake) {
                // A handshake record of 0x200 bytes announced, a ServerHello
                // begun, and the connection closed.
                socket->write(QByteArray::fromHex("160303020002000200030312345678"));
                socket->flush();
                socket->disconnectFromHost();
            }
        });
    }

private:
    void serveTls(qintptr descriptor, qsizetype index)
    {
        auto *socket = new QSslSocket(this);
        sockets_ << socket;
        // The first bytes, looked at before TLS takes the socket: a peek
        // leaves them there. The client speaks first; it is given half a second.
        char head[16] = {};
        pollfd p{int(descriptor), POLLIN, 0};
        ::poll(&p, 1, 500);
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setLocalCertificateChain(chain_);
        config.setPrivateKey(key_);
        config.setPeerVerifyMode(QSslSocket::VerifyNone);
        socket->setSslConfiguration(config);
        socket->setSocketDescriptor(descriptor);
        const qint64 peeked = ::recv(int(descriptor), head, sizeof head, MSG_PEEK | MSG_DONTWAIT);
        if (peeked > 0)
            firstBytes[index] = QByteArray(head, int(peeked));
        QObject::connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QSslSocket::sslErrors, socket,
                         [this](const QList<QSslError> &list) {
                             for (const QSslError &e : list)
                                 errors << e.errorString();
                         });
        QObject::connect(
            socket, &QSslSocket::errorOccurred, socket,
            [this, socket](QAbstractSocket::SocketError) { errors << socket->errorString(); });
        QObject::connect(socket, &QSslSocket::encrypted, socket, [this, socket] {
            ++handshakes;
            if (flood_)
                writeMore(socket);
        });
        QObject::connect(socket, &QSslSocket::encryptedBytesWritten, socket,
                         [this, socket](qint64) {
                             if (flood_ && socket->bytesToWrite() < (1 << 16))
                                 writeMore(socket);
                         });
        QObject::connect(socket, &QSslSocket::readyRead, socket, [socket] { socket->readAll(); });
        socket->startServerEncryption();
    }

    void writeMore(QSslSocket *socket)
    {
        if (socket->state() != QAbstractSocket::ConnectedState)
            return;
        static const QByteArray chunk(1 << 16, 'Q');
        socket->write(chunk);
        flooded += chunk.size();
    }

    Mode mode_;
    bool flood_ = false;
    QList<QSslCertificate> chain_;
    QSslKey key_;
    QList<QPointer<QTcpSocket>> sockets_;
};
