// SPDX-License-Identifier: MIT
#pragma once
// Servers on 127.0.0.1 for the network port's tests, run by the test's event
// loop, for what a real serial-to-network server does not do on demand.
//
// Rfc2217Server: a telnet COM-PORT-OPTION server that answers the client's
// settings as asked, with another value (a setting refused) or not at all;
// greets a client and closes (a port in use); sends any bytes, in one write or
// in pieces some milliseconds apart; cuts the connection. It records
// what the client sent, raw and decoded (data, negotiations, settings asked).
//
// Flood: a megabyte without a frame's end, from a thread, so that it arrives
// while the event loop runs.
//
// SilentListener: a listening socket whose queue is kept full, so that a
// connect to it neither completes nor fails.

#include <QByteArray>
#include <QByteArrayList>
#include <QHostAddress>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <map>
#include <memory>
#include <thread>
#include <vector>

namespace telnet {

constexpr char iac = char(255);
constexpr char sb = char(250);
constexpr char se = char(240);
constexpr char will = char(251);
constexpr char wont = char(252);
constexpr char doOption = char(253);
constexpr char dont = char(254);
constexpr char comPort = char(44);

// The COM-PORT-OPTION commands as a client sends them; a server answers with 100 added.
enum Command : quint8 {
    Signature = 0,
    SetBaudRate = 1,
    SetDataSize = 2,
    SetParity = 3,
    SetStopSize = 4,
    SetControl = 5,
    NotifyLineState = 6,
    NotifyModemState = 7,
    PurgeData = 12,
};

inline QByteArray doubled(const QByteArray &data)
{
    QByteArray out;
    for (char c : data) {
        out += c;
        if (c == iac)
            out += iac;
    }
    return out;
}

// IAC SB COM-PORT-OPTION command value IAC SE, the value's IACs doubled.
inline QByteArray subnegotiation(quint8 command, const QByteArray &value)
{
    return QByteArray() + iac + sb + comPort + char(command) + doubled(value) + iac + se;
}

inline QByteArray rateValue(quint32 rate)
{
    return QByteArray() + char(rate >> 24) + char(rate >> 16) + char(rate >> 8) + char(rate);
}

// A COM-PORT-OPTION subnegotiation, its value with doubled IACs made single.
struct Request
{
    quint8 command = 0;
    QByteArray value;
    bool operator==(const Request &) const = default;
};

// What a client sent, sorted: data bytes, negotiations (IAC verb option) and
// COM-PORT-OPTION subnegotiations. Fed in pieces of any size.
class Decoder
{
public:
    QByteArray data;
    QByteArrayList negotiations;
    std::vector<Request> requests;

    bool asked(quint8 command, const QByteArray &value) const
    {
        for (const Request &r : requests)
            if (r.command == command && r.value == value)
                return true;
        return false;
    }

    // The requests completed by `bytes`, as they end.
    std::vector<Request> feed(const QByteArray &bytes)
    {
        std::vector<Request> done;
        for (const char c : bytes) {
            switch (state_) {
            case State::Data:
                if (c == iac)
                    state_ = State::Iac;
                else
                    data += c;
                break;
            case State::Iac:
                if (c == iac) {
                    data += c;
                    state_ = State::Data;
                } else if (c == sb) {
                    sub_.clear();
                    state_ = State::Sub;
                } else if (c == will || c == wont || c == doOption || c == dont) {
                    verb_ = c;
                    state_ = State::Option;
                } else {
                    state_ = State::Data;
                }
                break;
            case State::Option:
                negotiations << QByteArray() + iac + verb_ + c;
                state_ = State::Data;
                break;
            case State::Sub:
                if (c == iac)
                    state_ = State::SubIac;
                else
                    sub_ += c;
                break;
            case State::SubIac:
                if (c == iac) {
                    sub_ += c;
                    state_ = State::Sub;
                } else {
                    if (c == se && sub_.size() >= 2 && sub_[0] == comPort) {
                        done.push_back({quint8(sub_[1]), sub_.mid(2)});
                        requests.push_back(done.back());
                    }
                    state_ = State::Data;
                }
                break;
            }
        }
        return done;
    }

private:
    enum class State { Data, Iac, Option, Sub, SubIac };
    State state_ = State::Data;
    char verb_ = 0;
    QByteArray sub_;
};

} // namespace telnet

class Rfc2217Server : public QObject
{
public:
    Rfc2217Server()
    {
        if (!server_.listen(QHostAddress::LocalHost))
            qFatal("cannot listen on 127.0.0.1: %s", qPrintable(server_.errorString()));
        connect(&server_, &QTcpServer::newConnection, this, &Rfc2217Server::accept);
    }

    // How the settings the client asks for are answered.
    bool answers = true;                  // false: none is ever answered
    QSet<quint8> unanswered;              // commands left unanswered, as ser2net leaves
                                          // DTR and RTS on a pseudo-terminal
    std::map<quint8, QByteArray> refused; // command -> the value answered in place of the asked
    QByteArray signature = "qz4 test server";
    // Sent as a client connects; with closeAfterGreeting the connection then ends.
    QByteArray greeting;
    bool closeAfterGreeting = false;

    quint16 port() const { return server_.serverPort(); }
    QString hostPort() const { return QStringLiteral("127.0.0.1:%1").arg(port()); }
    QString url(const char *scheme = "rfc2217") const
    {
        return QLatin1StringView(scheme) + QStringLiteral("://") + hostPort();
    }

    // Once a client has connected: what it sent.
    int connections = 0;
    QByteArray firstRead; // the bytes of the first read from the client
    QByteArray raw;       // every byte, as it came
    telnet::Decoder from; // the same, decoded

    bool connected() const
    {
        return client_ && client_->state() == QAbstractSocket::ConnectedState;
    }
    bool waitForClient(int ms = 5000)
    {
        return QTest::qWaitFor([this] { return connected(); }, ms);
    }

    // Sends `bytes` as they are; sendData() doubles the IACs of data.
    void send(const QByteArray &bytes)
    {
        if (client_)
            client_->write(bytes);
    }
    void sendData(const QByteArray &data) { send(telnet::doubled(data)); }
    // Sends each piece in a write of its own, `gapMs` apart, so that the
    // client reads them apart.
    void sendPieces(const QByteArrayList &pieces, int gapMs = 20)
    {
        for (qsizetype i = 0; i < pieces.size(); ++i)
            QTimer::singleShot(int(i) * gapMs, this, [this, piece = pieces[i]] {
                send(piece);
                if (client_)
                    client_->flush();
            });
    }
    // The connection's descriptor, for a writer outside the event loop (Flood).
    qintptr socketDescriptor() const { return client_ ? client_->socketDescriptor() : -1; }
    // The client's port: its end of the connection, in this process too.
    quint16 clientPort() const { return client_ ? client_->peerPort() : 0; }

    // Ends the connection at once, without a further byte.
    void cut()
    {
        if (client_)
            client_->abort();
    }

private:
    void accept()
    {
        while (QTcpSocket *socket = server_.nextPendingConnection()) {
            ++connections;
            client_.reset(socket);
            socket->setParent(nullptr);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readable(socket); });
            if (!greeting.isEmpty()) {
                socket->write(greeting);
                socket->flush();
            }
            if (closeAfterGreeting)
                socket->disconnectFromHost();
        }
    }

    void readable(QTcpSocket *socket)
    {
        if (socket != client_.get())
            return;
        const QByteArray bytes = socket->readAll();
        if (raw.isEmpty())
            firstRead = bytes;
        raw += bytes;
        const qsizetype negotiated = from.negotiations.size();
        const std::vector<telnet::Request> requests = from.feed(bytes);
        QByteArray reply;
        // Agrees to what a client of ser2net offers: BINARY, SUPPRESS-GO-AHEAD, COM-PORT-OPTION.
        for (qsizetype i = negotiated; i < from.negotiations.size(); ++i) {
            const QByteArray &n = from.negotiations[i];
            const char option = n[2];
            if (option != 0 && option != 3 && option != telnet::comPort)
                continue;
            if (n[1] == telnet::will)
                reply += QByteArray() + telnet::iac + telnet::doOption + option;
            else if (n[1] == telnet::doOption)
                reply += QByteArray() + telnet::iac + telnet::will + option;
        }
        for (const telnet::Request &r : requests) {
            if (!answers || unanswered.contains(r.command) || r.command > telnet::PurgeData)
                continue;
            QByteArray value = r.value;
            if (const auto other = refused.find(r.command); other != refused.end())
                value = other->second;
            else if (r.command == telnet::Signature && r.value.isEmpty())
                value = signature;
            reply += telnet::subnegotiation(quint8(r.command + 100), value);
        }
        if (!reply.isEmpty())
            socket->write(reply);
    }

    QTcpServer server_;
    std::unique_ptr<QTcpSocket> client_;
};

// A flood from outside the event loop: `total` bytes of 'x' (no frame's end)
// written to the connection `fd` by a thread of its own, 64 KiB at a time 3 ms
// apart, then `tail`, as fast as the kernel takes them.
class Flood
{
public:
    Flood(qintptr fd, qsizetype total, QByteArray tail)
        : thread_([this, fd = int(fd), total, tail = std::move(tail)] {
              const QByteArray piece(64 * 1024, 'x');
              for (qsizetype left = total; left > 0; left -= piece.size()) {
                  writeAll(fd, piece.left(std::min(left, piece.size())));
                  std::this_thread::sleep_for(std::chrono::milliseconds(3));
              }
              writeAll(fd, tail);
              done = true;
          })
    {}
    ~Flood() { thread_.join(); }
    Flood(const Flood &) = delete;
    Flood &operator=(const Flood &) = delete;

    std::atomic<bool> done = false;
    std::atomic<qint64> sent = 0; // the bytes the kernel has taken so far

private:
    void writeAll(int fd, const QByteArray &bytes)
    {
        for (qsizetype written = 0; written < bytes.size();) {
            const ssize_t n = ::send(fd, bytes.constData() + written,
                                     size_t(bytes.size() - written), MSG_NOSIGNAL);
            if (n > 0) {
                written += n;
                sent += n;
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                return;
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 100);
        }
    }
    std::thread thread_;
};

// A listening socket on 127.0.0.1 with a queue of one, filled by connects of
// its own: the kernel drops further SYNs, so a client's connect hangs until
// its own deadline.
class SilentListener
{
public:
    SilentListener()
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (listener_ < 0 ||
            ::bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
            ::listen(listener_, 0) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &size) != 0)
            qFatal("cannot listen on 127.0.0.1");
        port_ = ntohs(address.sin_port);
        // The first connect fills the queue; the others only wait.
        for (int &filler : fillers_) {
            filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            // Non-blocking: EINPROGRESS, whether it completes or waits.
            [[maybe_unused]] const int started =
                ::connect(filler, reinterpret_cast<sockaddr *>(&address), sizeof address);
        }
        pollfd first{fillers_[0], POLLOUT, 0};
        ::poll(&first, 1, 2000);
    }
    ~SilentListener()
    {
        for (int fd : fillers_)
            ::close(fd);
        ::close(listener_);
    }
    SilentListener(const SilentListener &) = delete;
    SilentListener &operator=(const SilentListener &) = delete;

    quint16 port() const { return port_; }
    QString url() const { return QStringLiteral("rfc2217://127.0.0.1:%1").arg(port_); }

private:
    int listener_ = -1;
    int fillers_[3] = {-1, -1, -1};
    quint16 port_ = 0;
};
