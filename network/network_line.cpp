// SPDX-License-Identifier: MIT
#include "network/network_line.h"
#include "line/shown_text.h"
#include "network/stations.h"
#include "network/tls_files.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QSslCertificate>
#include <QSslCertificateExtension>
#include <QSslCipher>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>
#include <QUrl>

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
// How much of a certificate's name or of an error a message shows.
constexpr qsizetype shownLimit = 200;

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

// The longest chain of certificates a station may present, its own included.
constexpr int maxChainDepth = 8;

// Bytes that begin a TLS record (a handshake or an alert), as a server that
// speaks only TLS answers a plain client.
bool speaksTls(const QByteArray &bytes)
{
    return bytes.size() >= 2 && (bytes.at(0) == 0x15 || bytes.at(0) == 0x16) && bytes.at(1) == 0x03;
}

// The same address, plain or inside TLS, for a message that suggests it.
QString plainForm(NetworkAddress address)
{
    address.tls = false;
    address.tlsOptions = {};
    return address.url();
}

QString tlsForm(NetworkAddress address)
{
    address.tls = true;
    return address.url();
}

QString nameOf(const QSslCertificate &certificate, bool issuer)
{
    QStringList parts;
    const auto info = [&](QSslCertificate::SubjectInfo field) {
        return issuer ? certificate.issuerInfo(field) : certificate.subjectInfo(field);
    };
    for (const auto &[field, key] : {std::pair{QSslCertificate::CommonName, "CN"},
                                     {QSslCertificate::Organization, "O"},
                                     {QSslCertificate::OrganizationalUnitName, "OU"},
                                     {QSslCertificate::CountryName, "C"}})
        for (const QString &value : info(field))
            parts << QLatin1StringView(key) + u'=' + printableAtMost(value.toUtf8(), shownLimit);
    return parts.isEmpty() ? QStringLiteral("(none)") : parts.join(QStringLiteral(", "));
}

QString subjectOf(const QSslCertificate &certificate)
{
    return nameOf(certificate, false);
}

QString issuerOf(const QSslCertificate &certificate)
{
    return nameOf(certificate, true);
}

QString fingerprintOf(const QSslCertificate &certificate)
{
    return QString::fromLatin1(certificate.digest(QCryptographicHash::Sha256).toHex(':').toUpper());
}

QString protocolText(QSsl::SslProtocol protocol)
{
    switch (protocol) {
    case QSsl::TlsV1_2:
        return QStringLiteral("TLS 1.2");
    case QSsl::TlsV1_3:
        return QStringLiteral("TLS 1.3");
    default:
        return QStringLiteral("TLS");
    }
}

// What is wrong with the chain, the name left out (it is said later if at all).
QString chainFault(const QList<QSslError> &errors)
{
    for (const QSslError &error : errors)
        if (error.error() != QSslError::HostNameMismatch)
            return printableAtMost(error.errorString().toUtf8(), shownLimit);
    return {};
}

QString dateOf(const QDateTime &when)
{
    return when.toUTC().toString(Qt::ISODate);
}

// A DNS name as names are compared: its ASCII form, lower case, without a final dot.
QString dnsForm(const QString &name)
{
    QString ascii = QString::fromLatin1(QUrl::toAce(name)).toLower();
    if (ascii.isEmpty())
        ascii = name.toLower();
    if (ascii.endsWith(u'.'))
        ascii.chop(1);
    return ascii;
}

// Whether the DNS identifier `pattern` of a certificate names `host`: equal
// but for case, or "*" as the whole left-most label standing for exactly one
// label, with at least two labels after it.
bool dnsNameMatches(const QString &pattern, const QString &host)
{
    const QString p = dnsForm(pattern);
    const QString h = dnsForm(host);
    if (p.isEmpty() || h.isEmpty())
        return false;
    if (!p.startsWith(QLatin1StringView("*.")))
        return !p.contains(u'*') && p == h;
    const QString rest = p.mid(1); // ".example.com"
    if (rest.contains(u'*') || !rest.mid(1).contains(u'.'))
        return false;
    const qsizetype dot = h.indexOf(u'.');
    return dot > 0 && h.mid(dot) == rest;
}

bool hasSubjectAltName(const QSslCertificate &certificate)
{
    const QList<QSslCertificateExtension> extensions = certificate.extensions();
    return std::any_of(extensions.begin(), extensions.end(), [](const QSslCertificateExtension &e) {
        return e.oid() == QLatin1StringView("2.5.29.17");
    });
}

// Whether `certificate` is for `name`, as RFC 6125 has it: an IP address
// against the certificate's IP address entries alone; a DNS name against its
// DNS entries, and against its common name only where the certificate has no
// subjectAltName at all.
bool certificateNames(const QSslCertificate &certificate, const QString &name)
{
    const QMultiMap<QSsl::AlternativeNameEntryType, QString> alternatives =
        certificate.subjectAlternativeNames();
    if (const QHostAddress ip(name); !ip.isNull()) {
        const QList<QString> entries = alternatives.values(QSsl::IpAddressEntry);
        return std::any_of(entries.begin(), entries.end(), [&](const QString &entry) {
            return QHostAddress(entry).isEqual(ip, QHostAddress::StrictConversion);
        });
    }
    const QList<QString> entries = hasSubjectAltName(certificate)
                                       ? alternatives.values(QSsl::DnsEntry)
                                       : certificate.subjectInfo(QSslCertificate::CommonName);
    return std::any_of(entries.begin(), entries.end(),
                       [&](const QString &entry) { return dnsNameMatches(entry, name); });
}

} // namespace

NetworkLine::NetworkLine(NetworkAddress address, int openTimeoutMs, QObject *parent)
    : SerialLine(parent), address_(std::move(address)), openTimeoutMs_(openTimeoutMs),
      socket_(std::make_unique<QSslSocket>())
{
    if (address_.isMdns())
        announced_ = address_;
    // Inside TLS the handshake's messages (the station's certificates) must
    // be read whole: the read-ahead applies once the line is set up.
    if (!address_.tls && !announced_)
        socket_->setReadBufferSize(readAhead);
    deadline_.setSingleShot(true);
    connect(&deadline_, &QTimer::timeout, this, [this] {
        if (!ready_ && lookup_) {
            lookup_.reset();
            fail(Failure::NotReachable,
                 QCoreApplication::translate(
                     "NetworkLine",
                     "No station announced %1 within %2 s. Check that the station is on the "
                     "network, runs Avahi and announces the port (mdns: true in ser2net's "
                     "configuration); qz4-setup --discover lists the ports announced.")
                     .arg(address_.hostPort(), QString::number(openTimeoutMs_ / 1000.0, 'g', 3)));
            return;
        }
        if (!ready_) {
            fail(Failure::NotReachable,
                 QCoreApplication::translate(
                     "NetworkLine",
                     "%1 did not answer within %2 s. Check that the station is on the "
                     "network and its serial-to-network server runs.")
                         .arg(address_.hostPort(),
                              QString::number(openTimeoutMs_ / 1000.0, 'g', 3)) +
                     (address_.tls && !handshaken_
                          ? u' ' + QCoreApplication::translate(
                                       "NetworkLine",
                                       "The TLS handshake did not complete: the server may not "
                                       "speak TLS; for a station that serves without TLS, use %1.")
                                       .arg(plainForm(address_))
                          : QString()));
        }
    });
    connect(socket_.get(), &QTcpSocket::connected, this, &NetworkLine::onConnected);
    connect(socket_.get(), &QSslSocket::encrypted, this, &NetworkLine::onEncrypted);
    connect(socket_.get(), &QSslSocket::sslErrors, this, &NetworkLine::onSslErrors);
    // A line that is set up and quiet asks the server whether it still serves it.
    // The station's kernel answers TCP keep-alive probes even while its server
    // hangs; only the server answers a question of RFC 2217.
    quiet_.setSingleShot(true);
    quiet_.setInterval(DefaultQuietMs);
    connect(&quiet_, &QTimer::timeout, this, [this] {
        if (ended_ || !ready_)
            return;
        socket_->write(Rfc2217Codec::signatureRequest());
        unanswered_.start();
    });
    unanswered_.setSingleShot(true);
    unanswered_.setInterval(DefaultAnswerMs);
    connect(&unanswered_, &QTimer::timeout, this, [this] {
        if (ended_ || !ready_)
            return;
        ended_ = true;
        deadline_.stop();
        socket_->abort();
        emit lost(QCoreApplication::translate(
                      "NetworkLine", "The server at %1 stopped answering: no answer within %2 s.")
                      .arg(address_.hostPort())
                      .arg(unanswered_.interval() / 1000.0));
    });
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

void NetworkLine::setQuietLimits(int quietMs, int answerMs)
{
    quiet_.setInterval(quietMs);
    unanswered_.setInterval(answerMs);
}

void NetworkLine::open()
{
    deadline_.start(openTimeoutMs_);
    if (announced_) {
        // Resolved afresh at each open: a station may have moved since.
        address_ = *announced_;
        announcedHost_.clear();
        lookup_ = std::make_unique<StationLookup>(announced_->mdnsName);
        connect(lookup_.get(), &StationLookup::found, this, &NetworkLine::onAnnounced);
        connect(lookup_.get(), &StationLookup::notFound, this, [this](const QString &reason) {
            lookup_.release()->deleteLater();
            fail(Failure::NotReachable,
                 QCoreApplication::translate("NetworkLine", "%1 cannot be reached: %2.")
                     .arg(address_.hostPort(), reason));
        });
        // The lookup ends a little before the deadline, so that its reason is the one said.
        lookup_->start(std::max(1, openTimeoutMs_ - 50));
        return;
    }
    startConnecting();
}

void NetworkLine::onAnnounced(const AnnouncedPort &port)
{
    lookup_.release()->deleteLater();
    if (ended_)
        return;
    const QString written = announced_->hostPort();
    const StackClass &stack = port.announcement.stackClass;
    if (!stack.supported()) {
        fail(Failure::NotReachable,
             QCoreApplication::translate("NetworkLine",
                                         "%1 is announced with a connection this program does "
                                         "not speak: %2.")
                 .arg(written, stack.reason));
        return;
    }
    const TlsOptions &asked = announced_->tlsOptions;
    if (!stack.tls && asked != TlsOptions()) {
        fail(Failure::NotTrusted,
             QCoreApplication::translate("NetworkLine",
                                         "%1 asks for TLS, but the station announces it as %2, "
                                         "without TLS; it is not opened.")
                 .arg(written, stack.kindName()));
        return;
    }
    address_ = *port.resolved(asked);
    announcedHost_ = port.host;
    if (!address_.tls)
        socket_->setReadBufferSize(readAhead);
    startConnecting();
}

void NetworkLine::startConnecting()
{
    if (address_.tls) {
        // The files were checked when the address was read; they are read
        // again here, as they may have changed since.
        QString why;
        const std::optional<TlsFiles> files = loadTlsFiles(address_.tlsOptions, &why);
        if (!files) {
            QMetaObject::invokeMethod(
                this, [this, why] { fail(Failure::NotTrusted, why + u'.'); }, Qt::QueuedConnection);
            return;
        }
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setProtocol(QSsl::TlsV1_2OrLater);
        tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
        // A station's chain is its certificate, a CA or two: a longer one is refused.
        tls.setPeerVerifyDepth(maxChainDepth);
        if (!files->authorities.isEmpty())
            tls.setCaCertificates(files->authorities);
        if (!files->certificate.isNull()) {
            tls.setLocalCertificate(files->certificate);
            tls.setPrivateKey(files->key);
        }
        socket_->setSslConfiguration(tls);
        socket_->setPeerVerifyName(verifyName());
    }
    connectToStation();
}

QString NetworkLine::verifyName() const
{
    return address_.tlsOptions.peerName.isEmpty() ? address_.host : address_.tlsOptions.peerName;
}

void NetworkLine::connectToStation()
{
    heard_ = false;
    // The name is resolved and the connection made, and TLS negotiated, without waiting here.
    handshaken_ = false;
    if (address_.tls)
        socket_->connectToHostEncrypted(address_.host, address_.port, verifyName());
    else
        socket_->connectToHost(address_.host, address_.port);
}

void NetworkLine::close()
{
    if (ended_)
        return;
    ended_ = true;
    deadline_.stop();
    quiet_.stop();
    unanswered_.stop();
    waiting_.clear();
    lookup_.reset();
    // Inside TLS the station hears the close at once from a close_notify,
    // rather than when its TCP connection ends.
    if (address_.tls && socket_->isEncrypted()) {
        socket_->disconnectFromHost();
        socket_->flush();
    }
    // Bytes the station sent that nobody read would turn the close into a
    // reset, and a reset may cost the station what it has not read yet (the
    // last acknowledge): they are read away first, so that it sees an end.
    const qintptr fd = socket_->socketDescriptor();
    if (fd >= 0) {
        char unread[4096];
        while (::recv(int(fd), unread, sizeof unread, MSG_DONTWAIT) > 0) {
        }
    }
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
        quickAck();
    }
    peerAddress_ = socket_->peerAddress().toString();
    // Inside TLS the line is set up once the station is verified: onEncrypted().
    if (!address_.tls)
        startLine();
}

void NetworkLine::startLine()
{
    socket_->setReadBufferSize(readAhead);
    if (address_.protocol == NetworkAddress::RawTcp) {
        becomeReady();
        return;
    }
    answersAwaited_ = answersOfTheSettings;
    socket_->write(Rfc2217Codec::openingRequest(baud_));
    // Sending turns delayed acknowledges on again; the answers are wanted at once.
    socket_->flush();
    quickAck();
}

// Acknowledges the station's segments at once rather than 40 ms later: a
// server that writes the steps of its answer in small pieces without
// TCP_NODELAY waits for each acknowledge (Linux forgets the setting again
// after a while, so it is set at each step of the set-up).
void NetworkLine::quickAck()
{
    const qintptr fd = socket_->socketDescriptor();
    const int on = 1;
    if (fd >= 0)
        ::setsockopt(int(fd), IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
}

void NetworkLine::onEncrypted()
{
    if (ended_)
        return;
    quickAck();
    const QSslCertificate leaf = socket_->peerCertificate();
    const QByteArray digest = leaf.digest(QCryptographicHash::Sha256);
    const QByteArray &pin = address_.tlsOptions.sha256;
    if (!pin.isEmpty() && digest != pin) {
        fail(Failure::NotTrusted, pinMismatch(leaf));
        return;
    }
    // A pin stands in for the chain, the expiry and the name.
    if (pin.isEmpty() && !certificateNames(leaf, verifyName())) {
        fail(Failure::NotTrusted, nameMismatch(leaf));
        return;
    }
    // Checked against a name only where the name is the user's: an announced
    // station's host is the announcement's.
    facts_.verified = !pin.isEmpty() || !announced_ || !address_.tlsOptions.peerName.isEmpty();
    handshaken_ = true;
    handshakeDone_.start();
    facts_.tlsVersion = protocolText(socket_->sessionProtocol());
    facts_.tlsCipher = socket_->sessionCipher().name();
    facts_.certSubject = subjectOf(leaf);
    facts_.certIssuer = issuerOf(leaf);
    facts_.certExpiry = leaf.expiryDate();
    facts_.certSha256 = QString::fromLatin1(digest.toHex(':').toUpper());
    startLine();
}

QString NetworkLine::pinMismatch(const QSslCertificate &leaf) const
{
    return QCoreApplication::translate(
               "NetworkLine",
               "The certificate of %1 is not the one pinned: its SHA-256 is %2 (subject %3), the "
               "address pins %4. If the station's certificate was renewed, pin the new one.")
        .arg(address_.hostPort(), fingerprintOf(leaf), subjectOf(leaf),
             QString::fromLatin1(address_.tlsOptions.sha256.toHex(':').toUpper()));
}

// The words for the first fault among `errors` that a user can act on.
QString NetworkLine::certificateFault(const QList<QSslError> &errors,
                                      const QSslCertificate &leaf) const
{
    const QString hostPort = address_.hostPort();
    for (const QSslError &error : errors) {
        switch (error.error()) {
        case QSslError::CertificateExpired:
            return QCoreApplication::translate(
                       "NetworkLine",
                       "The certificate of %1 has expired: it was valid from %2 to %3 (subject "
                       "%4, SHA-256 %5).")
                .arg(hostPort, dateOf(leaf.effectiveDate()), dateOf(leaf.expiryDate()),
                     subjectOf(leaf), fingerprintOf(leaf));
        case QSslError::CertificateNotYetValid:
            return QCoreApplication::translate(
                       "NetworkLine",
                       "The certificate of %1 is not valid yet: it is valid from %2 to %3 "
                       "(subject %4). Check this computer's clock.")
                .arg(hostPort, dateOf(leaf.effectiveDate()), dateOf(leaf.expiryDate()),
                     subjectOf(leaf));
        default:
            break;
        }
    }
    if (const qsizetype length = socket_->peerCertificateChain().size(); length > maxChainDepth) {
        return QCoreApplication::translate(
                   "NetworkLine",
                   "The station at %1 presents a chain of %2 certificates: too long, a station's "
                   "chain holds at most %3 (subject %4).")
            .arg(hostPort)
            .arg(length)
            .arg(maxChainDepth)
            .arg(subjectOf(leaf));
    }
    return QCoreApplication::translate(
               "NetworkLine",
               "The certificate of %1 is not vouched for by a trusted CA (%2): subject %3, "
               "issuer %4, SHA-256 %5. Give the CA that signed it with ca=FILE, or pin this "
               "certificate with sha256=%5 once you have checked the fingerprint with the "
               "station's keeper.")
        .arg(hostPort, chainFault(errors), subjectOf(leaf), issuerOf(leaf), fingerprintOf(leaf));
}

// The words for a certificate that is not for the name looked for; it names
// what the certificate is for: its subjectAltName entries, or its CN where it
// has none.
QString NetworkLine::nameMismatch(const QSslCertificate &leaf) const
{
    const QMultiMap<QSsl::AlternativeNameEntryType, QString> alternatives =
        leaf.subjectAlternativeNames();
    const QStringList names =
        hasSubjectAltName(leaf)
            ? alternatives.values(QSsl::DnsEntry) + alternatives.values(QSsl::IpAddressEntry)
            : leaf.subjectInfo(QSslCertificate::CommonName);
    QStringList shown;
    for (const QString &name : names)
        shown << u'\'' + printableAtMost(name.toUtf8(), shownLimit) + u'\'';
    if (!QHostAddress(verifyName()).isNull()) {
        return QCoreApplication::translate(
                   "NetworkLine",
                   "The certificate of %1 is for %2, and carries no IP address entry for %3: an "
                   "IP address counts only there. If that is the station, add name=NAME with "
                   "the name its certificate carries to the address.")
            .arg(address_.hostPort(),
                 shown.isEmpty() ? QStringLiteral("no name") : shown.join(QStringLiteral(", ")),
                 verifyName());
    }
    return QCoreApplication::translate(
               "NetworkLine",
               "The certificate of %1 is for %2, not for '%3'. If that is the station, "
               "add name=NAME with the name its certificate carries to the address.")
        .arg(address_.hostPort(),
             shown.isEmpty() ? QStringLiteral("no name") : shown.join(QStringLiteral(", ")),
             printableAtMost(verifyName().toUtf8(), shownLimit));
}

void NetworkLine::onSslErrors(const QList<QSslError> &errors)
{
    if (ended_)
        return;
    const QSslCertificate leaf = socket_->peerCertificate();
    // A pinned certificate stands in for the chain: it is the one, or none is.
    if (const QByteArray &pin = address_.tlsOptions.sha256; !pin.isEmpty()) {
        if (leaf.digest(QCryptographicHash::Sha256) == pin)
            socket_->ignoreSslErrors(errors);
        else
            fail(Failure::NotTrusted, pinMismatch(leaf));
        return;
    }
    // The name is checked once the chain is: Qt's own check also takes the
    // CN beside the subjectAltName, and a DNS entry for an IP address.
    const bool onlyTheName = std::all_of(errors.begin(), errors.end(), [](const QSslError &e) {
        return e.error() == QSslError::HostNameMismatch;
    });
    if (onlyTheName) {
        socket_->ignoreSslErrors(errors);
        return;
    }
    fail(Failure::NotTrusted, certificateFault(errors, leaf));
}

void NetworkLine::becomeReady()
{
    ready_ = true;
    deadline_.stop();
    if (address_.protocol == NetworkAddress::RawTcp)
        deadline_.start(rawRefusalWindowMs); // a close within it is a refusal, see onDisconnected
    else
        quiet_.start();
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
    heard_ = true;
    if (!ready_)
        quickAck();
    // Whatever the server sends answers the question of a quiet line.
    if (ready_ && address_.protocol == NetworkAddress::Rfc2217) {
        unanswered_.stop();
        quiet_.start();
    }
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
    // Inside TLS, what is written waits once as plain text and once encrypted.
    return waiting_.size() + socket_->bytesToWrite() + socket_->encryptedBytesToWrite();
}

bool NetworkLine::flush(int timeoutMs)
{
    if (!ready_)
        return false;
    QDeadlineTimer deadline(std::max(timeoutMs, 0));
    while (!ended_ && socket_->bytesToWrite() + socket_->encryptedBytesToWrite() > 0) {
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
    if (refusedAsInUse() || (address_.tls && tlsFailed()))
        return;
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
    if (refusedAsInUse() || (!ready_ && address_.tls && tlsFailed()))
        return;
    if (!ready_) {
        fail(Failure::NotReachable,
             QCoreApplication::translate("NetworkLine",
                                         "The server at %1 closed the connection before "
                                         "the line was set up.")
                     .arg(address_.hostPort()) +
                 (address_.tls || (heard_ && !speaksTls(beforeReady_))
                      ? QString()
                      : u' ' + QCoreApplication::translate(
                                   "NetworkLine",
                                   "It did not answer as an RFC 2217 or raw TCP server does: "
                                   "if the station serves TLS, use %1.")
                                   .arg(tlsForm(address_))));
        return;
    }
    ended_ = true;
    deadline_.stop();
    quiet_.stop();
    unanswered_.stop();
    emit lost(QCoreApplication::translate("NetworkLine", "The connection to %1 ended.")
                  .arg(address_.hostPort()));
}

// A server that said its port is in use before it closed, plain or inside
// TLS: fails the open as in use (true).
bool NetworkLine::refusedAsInUse()
{
    // What came with the close is read first.
    if (!ready_ && socket_->bytesAvailable() > 0)
        onReadable();
    const bool refusedAtOnce =
        !ready_ || (address_.protocol == NetworkAddress::RawTcp && deadline_.isActive());
    if (ended_ || !refusedAtOnce || !saysInUse(beforeReady_))
        return false;
    fail(Failure::InUse,
         QCoreApplication::translate("NetworkLine",
                                     "The server at %1 says its port is in use by another "
                                     "client; it serves one at a time.")
             .arg(address_.hostPort()),
         true);
    return true;
}

// A TLS link whose handshake failed, or that the station closed right after
// it: says why (true), or leaves the failure to the plain words (false).
bool NetworkLine::tlsFailed()
{
    const QString error = socket_->errorString();
    const QString hostPort = address_.hostPort();
    const bool asked =
        error.contains(QLatin1StringView("certificate required"), Qt::CaseInsensitive);
    const bool ownRefused =
        error.contains(QLatin1StringView("unknown ca"), Qt::CaseInsensitive) ||
        error.contains(QLatin1StringView("bad certificate"), Qt::CaseInsensitive) ||
        error.contains(QLatin1StringView("certificate unknown"), Qt::CaseInsensitive);
    const bool haveCertificate = !address_.tlsOptions.certFile.isEmpty();
    if (asked || (!haveCertificate && ownRefused)) {
        fail(Failure::NotTrusted,
             QCoreApplication::translate(
                 "NetworkLine", "The station at %1 asks for this computer's certificate, and "
                                "none is given: add cert=FILE&key=FILE to the address.")
                 .arg(hostPort));
        return true;
    }
    if (haveCertificate && (handshaken_ || ownRefused)) {
        fail(Failure::NotTrusted,
             QCoreApplication::translate(
                 "NetworkLine",
                 "The station at %1 refused this computer's certificate %2: it closed the "
                 "connection right after the TLS handshake. Ask the station's keeper to allow "
                 "that certificate for its name.")
                 .arg(hostPort, address_.tlsOptions.certFile));
        return true;
    }
    // A station that asks for a certificate and gets none may close without
    // a word, as ser2net does: right after the handshake, before any byte.
    constexpr int rightAfterMs = 1000;
    if (handshaken_ && !haveCertificate && !heard_ && handshakeDone_.isValid() &&
        handshakeDone_.elapsed() < rightAfterMs) {
        fail(Failure::NotTrusted,
             QCoreApplication::translate(
                 "NetworkLine",
                 "The station at %1 closed the connection right after the TLS handshake, without "
                 "a word: it most likely asks for this computer's certificate (add "
                 "cert=FILE&key=FILE to the address), or cannot open its serial port.")
                 .arg(hostPort));
        return true;
    }
    const QAbstractSocket::SocketError code = socket_->error();
    if (handshaken_)
        return false; // a station verified that then closes says so in the plain words
    // A fault of the TLS the server speaks (a certificate too large, a chain
    // too long) is said as it is; only a server that answers no TLS at all is
    // told to be reached without it.
    const bool notTls = code == QAbstractSocket::RemoteHostClosedError ||
                        error.contains(QLatin1StringView("wrong version"), Qt::CaseInsensitive) ||
                        error.contains(QLatin1StringView("packet length"), Qt::CaseInsensitive) ||
                        error.contains(QLatin1StringView("unexpected eof"), Qt::CaseInsensitive) ||
                        error.contains(QLatin1StringView("record layer"), Qt::CaseInsensitive) ||
                        error.contains(QLatin1StringView("has been closed"), Qt::CaseInsensitive);
    if (!notTls && (code == QAbstractSocket::SslHandshakeFailedError ||
                    code == QAbstractSocket::SslInternalError)) {
        fail(Failure::NotReachable,
             QCoreApplication::translate("NetworkLine", "The TLS handshake with %1 failed: %2.")
                 .arg(hostPort, printableAtMost(error.toUtf8(), shownLimit)));
        return true;
    }
    if (code == QAbstractSocket::SslHandshakeFailedError ||
        code == QAbstractSocket::SslInternalError ||
        code == QAbstractSocket::RemoteHostClosedError) {
        fail(Failure::NotReachable,
             QCoreApplication::translate(
                 "NetworkLine",
                 "The TLS handshake with %1 failed (%2): the server there may not speak TLS. "
                 "For a station that serves without TLS, use %3.")
                 .arg(hostPort, printableAtMost(error.toUtf8(), shownLimit), plainForm(address_)));
        return true;
    }
    return false;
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
    constexpr int askAgainMs = 10;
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
    quiet_.stop();
    unanswered_.stop();
    emit failed(kind, message);
}
