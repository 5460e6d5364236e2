// SPDX-License-Identifier: MIT
#include "network/network_line.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QTcpSocket>

#include <algorithm>
#include <utility>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace {

// The answers to the settings that every RFC 2217 server gives: baud rate,
// data size, parity and stop size. The modem lines and flow control go
// unanswered where the station's port has none (a pseudo-terminal).
constexpr int answersOfTheSettings = 4;

// The bytes a server sends before it closes, kept to tell why it closed.
constexpr qsizetype earlyDataLimit = 256;
// How long after a raw TCP connection is up a close still counts as a refusal
// of the server's (ser2net says "Port already in use" and closes at once).
constexpr int rawRefusalWindowMs = 1000;
// What the socket reads ahead of the port: at most this much. The rest waits
// in the kernel, whose window holds the sender back, so that a flood costs no
// memory here and each piece handed on fits what the port holds while its
// handler runs.
constexpr qint64 readAhead = 16 * 1024;

// Keep-alive: probes after 15 s of silence, every 5 s, 6 unanswered ones end
// the connection: a dead network is noticed within 45 s. Data that the peer
// does not acknowledge within 45 s ends it too.
constexpr int keepIdleS = 15;
constexpr int keepIntervalS = 5;
constexpr int keepCount = 6;
constexpr unsigned userTimeoutMs = 45000;

bool saysInUse(const QByteArray &bytes)
{
    return bytes.toLower().contains("in use");
}

} // namespace

NetworkLine::NetworkLine(NetworkAddress address, int openTimeoutMs, QObject *parent)
    : SerialLine(parent), address_(std::move(address)), openTimeoutMs_(openTimeoutMs),
      socket_(std::make_unique<QTcpSocket>())
{
    socket_->setReadBufferSize(readAhead);
    deadline_.setSingleShot(true);
    connect(&deadline_, &QTimer::timeout, this, [this] {
        if (!ready_) {
            fail(Failure::NotReachable,
                 QCoreApplication::translate(
                     "NetworkLine",
                     "%1 did not answer within %2 s. Check that the station is on the "
                     "network and its serial-to-network server runs.")
                     .arg(address_.hostPort(), QString::number(openTimeoutMs_ / 1000.0, 'g', 3)));
        }
    });
    connect(socket_.get(), &QTcpSocket::connected, this, &NetworkLine::onConnected);
    connect(socket_.get(), &QTcpSocket::readyRead, this, &NetworkLine::onReadable);
    connect(socket_.get(), &QTcpSocket::errorOccurred, this, &NetworkLine::onError);
    connect(socket_.get(), &QTcpSocket::disconnected, this, &NetworkLine::onDisconnected);
}

NetworkLine::~NetworkLine()
{
    ended_ = true;
    socket_->disconnect(this);
    socket_->abort();
}

void NetworkLine::open()
{
    deadline_.start(openTimeoutMs_);
    connectToStation();
}

void NetworkLine::connectToStation()
{
    // The name is resolved and the connection made without waiting here.
    socket_->connectToHost(address_.host, address_.port);
}

void NetworkLine::close()
{
    if (ended_)
        return;
    ended_ = true;
    deadline_.stop();
    waiting_.clear();
    socket_->abort();
}

void NetworkLine::onConnected()
{
    socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    socket_->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    const qintptr fd = socket_->socketDescriptor();
    if (fd >= 0) {
        const int idle = keepIdleS, interval = keepIntervalS, count = keepCount;
        const unsigned timeout = userTimeoutMs;
        ::setsockopt(int(fd), IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
        ::setsockopt(int(fd), IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
        ::setsockopt(int(fd), IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
        ::setsockopt(int(fd), IPPROTO_TCP, TCP_USER_TIMEOUT, &timeout, sizeof timeout);
    }
    peerAddress_ = socket_->peerAddress().toString();
    if (address_.protocol == NetworkAddress::RawTcp) {
        becomeReady();
        return;
    }
    answersAwaited_ = answersOfTheSettings;
    socket_->write(Rfc2217Codec::openingRequest(baud_));
}

void NetworkLine::becomeReady()
{
    ready_ = true;
    deadline_.stop();
    if (address_.protocol == NetworkAddress::RawTcp)
        deadline_.start(rawRefusalWindowMs); // a close within it is a refusal, see onDisconnected
    // Output written while the line was set up goes out now, in order.
    if (!waiting_.isEmpty())
        write(std::exchange(waiting_, {}));
    emit ready();
}

void NetworkLine::holdReceive(bool held)
{
    held_ = held;
    if (!held && !ended_)
        QMetaObject::invokeMethod(this, &NetworkLine::onReadable, Qt::QueuedConnection);
}

void NetworkLine::onReadable()
{
    // While held, the bytes wait in the socket and then in the kernel, whose
    // window holds the sender back.
    if (ended_ || (held_ && ready_))
        return;
    const QByteArray bytes = socket_->readAll();
    if (bytes.isEmpty() || ended_)
        return;
    QByteArray data;
    if (address_.protocol == NetworkAddress::RawTcp) {
        data = bytes;
    } else {
        codec_.feed(bytes, data);
        sendReplies();
        handleAnswers();
        if (ended_)
            return;
    }
    const bool early =
        !ready_ || (address_.protocol == NetworkAddress::RawTcp && deadline_.isActive());
    if (early && beforeReady_.size() < earlyDataLimit)
        beforeReady_ += data.left(earlyDataLimit - beforeReady_.size());
    // What arrives before the line is set up is what the station's port had
    // buffered before the open, as a local port drops it.
    if (ready_ && !data.isEmpty())
        emit received(data);
    // The socket does not announce again what came while a handler of
    // received() ran its own event loop, nor what it holds once its read-ahead
    // is full: that is read on the next turn of the loop.
    if (!ended_ && socket_->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &NetworkLine::onReadable, Qt::QueuedConnection);
}

void NetworkLine::sendReplies()
{
    const QByteArray replies = codec_.takeReplies();
    if (!replies.isEmpty())
        socket_->write(replies);
}

void NetworkLine::handleAnswers()
{
    if (codec_.comPortRefused()) {
        fail(Failure::NotReachable,
             QCoreApplication::translate(
                 "NetworkLine", "The server at %1 does not offer RFC 2217 port control, so the "
                                "line cannot be set. Use a tcp:// address for a raw TCP port.")
                 .arg(address_.hostPort()));
        return;
    }
    // The line is ready once the whole reply that holds the last of the four
    // answers is looked at: a flow control or modem line refused in it fails
    // the open.
    bool answered = false;
    for (const Rfc2217Codec::Answer &answer : codec_.takeAnswers()) {
        if (const std::optional<QString> text = Rfc2217Codec::signatureOf(answer)) {
            signature_ = *text;
            continue;
        }
        if (const std::optional<QString> wrong = Rfc2217Codec::mismatch(answer, baud_)) {
            if (!ready_) {
                fail(Failure::NotReachable,
                     QCoreApplication::translate(
                         "NetworkLine",
                         "The server at %1 set %2, so the line cannot talk to the box.")
                         .arg(address_.hostPort(), *wrong));
                return;
            }
            continue; // a rate asked for later and refused keeps the line as it was
        }
        // Answers 101 to 104: the settings that every server answers.
        if (!ready_ && answer.command >= 101 && answer.command <= 104 && --answersAwaited_ == 0)
            answered = true;
    }
    if (answered)
        becomeReady();
}

bool NetworkLine::write(const QByteArray &bytes)
{
    if (ended_)
        return false;
    if (!ready_) {
        waiting_ += bytes;
        return true;
    }
    if (socket_->state() != QAbstractSocket::ConnectedState)
        return false;
    socket_->write(address_.protocol == NetworkAddress::Rfc2217 ? Rfc2217Codec::escape(bytes)
                                                                : bytes);
    return true;
}

qint64 NetworkLine::pendingOutput() const
{
    return waiting_.size() + socket_->bytesToWrite();
}

bool NetworkLine::flush(int timeoutMs)
{
    if (!ready_)
        return false;
    QDeadlineTimer deadline(std::max(timeoutMs, 0));
    while (!ended_ && socket_->bytesToWrite() > 0) {
        if (deadline.hasExpired() || !socket_->waitForBytesWritten(int(deadline.remainingTime())))
            return false;
    }
    return !ended_ && socket_->state() == QAbstractSocket::ConnectedState;
}

void NetworkLine::setBaud(qint32 rate)
{
    baud_ = quint32(rate);
    if (address_.protocol == NetworkAddress::Rfc2217 && !ended_ &&
        socket_->state() == QAbstractSocket::ConnectedState)
        socket_->write(Rfc2217Codec::baudRequest(baud_));
}

void NetworkLine::onError()
{
    if (ended_)
        return;
    const QAbstractSocket::SocketError error = socket_->error();
    if (ready_) {
        if (error != QAbstractSocket::RemoteHostClosedError)
            onDisconnected();
        return;
    }
    switch (error) {
    case QAbstractSocket::HostNotFoundError:
        fail(Failure::NotReachable,
             QCoreApplication::translate("NetworkLine",
                                         "The host name of %1 is not found. Check the "
                                         "address, and that this machine can resolve it.")
                 .arg(address_.hostPort()));
        return;
    case QAbstractSocket::ConnectionRefusedError:
        fail(Failure::NotReachable,
             QCoreApplication::translate(
                 "NetworkLine", "%1 refused the connection: no serial-to-network server listens "
                                "there. Check the port number, and that the server runs at the "
                                "station.")
                 .arg(address_.hostPort()));
        return;
    case QAbstractSocket::RemoteHostClosedError:
        onDisconnected();
        return;
    default:
        fail(Failure::NotReachable,
             QCoreApplication::translate("NetworkLine", "The connection to %1 failed: %2.")
                 .arg(address_.hostPort(), socket_->errorString()));
    }
}

void NetworkLine::onDisconnected()
{
    if (ended_)
        return;
    const bool refusedAtOnce = !ready_ || (address_.protocol == NetworkAddress::RawTcp &&
                                           deadline_.isActive() && saysInUse(beforeReady_));
    if (refusedAtOnce) {
        if (saysInUse(beforeReady_)) {
            fail(Failure::InUse,
                 QCoreApplication::translate(
                     "NetworkLine",
                     "The server at %1 says its port is in use by another client; it "
                     "serves one at a time.")
                     .arg(address_.hostPort()),
                 true);
        } else {
            fail(Failure::NotReachable,
                 QCoreApplication::translate("NetworkLine",
                                             "The server at %1 closed the connection before "
                                             "the line was set up.")
                     .arg(address_.hostPort()));
        }
        return;
    }
    ended_ = true;
    deadline_.stop();
    emit lost(QCoreApplication::translate("NetworkLine", "The connection to %1 ended.")
                  .arg(address_.hostPort()));
}

void NetworkLine::fail(Failure kind, const QString &message, bool inUse)
{
    if (ended_)
        return;
    // Ended before the abort, so that what the socket says while it closes is not heard.
    ended_ = true;
    socket_->abort();
    // The server may still hold this machine's last connection: it lets it go
    // once it sees that close, so the line asks again, a little later, within
    // its deadline.
    constexpr int askAgainMs = 50;
    if (inUse && retryWhileInUse_ && !ready_ && deadline_.remainingTime() > askAgainMs) {
        ended_ = false;
        beforeReady_.clear();
        codec_ = Rfc2217Codec();
        answersAwaited_ = 0;
        QTimer::singleShot(askAgainMs, this, [this] {
            if (!ended_)
                connectToStation();
        });
        return;
    }
    deadline_.stop();
    emit failed(kind, message);
}
