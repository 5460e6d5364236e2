// SPDX-License-Identifier: MIT
#pragma once
// A real ser2net for tests and benchmarks: it serves a device on 127.0.0.1
// only, RFC 2217 on port() and raw TCP on rawPort(), in the foreground as the
// caller's child (ended by its pid, and with the caller however it ends),
// without UUCP lock files; on request also inside TLS (setTls), RFC 2217 on
// tlsPort() and raw TCP on tlsRawPort(), with the station's certificate and
// key, and optionally asking for the client's certificate (clientauth), which
// it checks against <authdir>/<CN>/allowed_certs/.

#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtCore/qtestsupport_core.h>

#include "tests/subprocess.h"

// A TCP port on 127.0.0.1 that nothing listens on now.
inline quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

// Whether something listens on 127.0.0.1:`port`, as the kernel's table tells.
inline bool listening(quint16 port)
{
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return false;
    const QByteArray local =
        "0100007F:" + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    for (const QByteArray &line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 3 && fields[1] == local && fields[3] == "0A")
            return true;
    }
    return false;
}

inline QString ser2netProgram()
{
    return QStandardPaths::findExecutable(
        QStringLiteral("ser2net"),
        {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin"), QStringLiteral("/sbin")});
}

// What a TLS accepter of ser2net serves with: its certificate and key, and,
// with clientauth, the folder of the users' allowed certificates
// (<authdir>/<CN>/allowed_certs/, rehashed).
struct Ser2netTls
{
    QString cert;
    QString key;
    bool clientauth = false;
    QString authdir;
};

// ser2net serving `device` on 127.0.0.1 only: RFC 2217 on port(), raw TCP on
// rawPort(), and with setTls() both inside TLS on tlsPort() and tlsRawPort(). It runs in the
// foreground as the test's child, without UUCP lock files, and keeps its ports across a stop and a
// start.
class Ser2net
{
public:
    explicit Ser2net(QString device)
        : device_(std::move(device)), port_(freePort()), rawPort_(freePort())
    {
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.setChildProcessModifier(endWithParent);
    }
    ~Ser2net() { stop(); }

    quint16 port() const { return port_; }
    QString url() const { return QStringLiteral("rfc2217://127.0.0.1:%1").arg(port_); }
    QString rawUrl() const { return QStringLiteral("tcp://127.0.0.1:%1").arg(rawPort_); }

    // Serves the device inside TLS as well, from the next start().
    void setTls(const Ser2netTls &tls)
    {
        tls_ = tls;
        if (tlsPort_ == 0) {
            tlsPort_ = freePort();
            tlsRawPort_ = freePort();
        }
    }
    quint16 tlsPort() const { return tlsPort_; }
    quint16 tlsRawPort() const { return tlsRawPort_; }
    // The TLS addresses, with `query` (ca=...&name=...) after a '?' unless empty.
    QString tlsUrl(const QString &query = {}) const
    {
        return withQuery(QStringLiteral("rfc2217+tls://127.0.0.1:%1").arg(tlsPort_), query);
    }
    QString tlsRawUrl(const QString &query = {}) const
    {
        return withQuery(QStringLiteral("tcp+tls://127.0.0.1:%1").arg(tlsRawPort_), query);
    }

    // The RFC 2217 port takes a new client from the one it serves, as a
    // station configured for reconnects after a network cut does.
    bool kickOldUser = false;

    // Starts it and waits until both its ports listen.
    bool start()
    {
        const QString config = dir_.filePath(QStringLiteral("ser2net.yaml"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        const QString connector = QStringLiteral("serialdev,%1,9600n81,local").arg(device_);
        file.write(
            QStringLiteral("connection: &box\n"
                           "  accepter: telnet(rfc2217),tcp,127.0.0.1,%1\n"
                           "  connector: %3\n"
                           "  options:\n"
                           "    mdns: false\n"
                           "%4"
                           "connection: &boxraw\n"
                           "  accepter: tcp,127.0.0.1,%2\n"
                           "  connector: %3\n"
                           "  options:\n"
                           "    mdns: false\n")
                .arg(port_)
                .arg(rawPort_)
                .arg(connector, kickOldUser ? QStringLiteral("    kickolduser: true\n") : QString())
                .toUtf8());
        if (tlsPort_ != 0) {
            const QString ssl =
                QStringLiteral("ssl(key=\"%1\",cert=\"%2\"%3)")
                    .arg(tls_.key, tls_.cert,
                         tls_.clientauth ? QStringLiteral(",clientauth") : QString());
            const QString authdir =
                tls_.authdir.isEmpty() ? QString()
                                       : QStringLiteral("    authdir: \"%1/\"\n").arg(tls_.authdir);
            file.write(QStringLiteral("connection: &boxtls\n"
                                      "  accepter: telnet(rfc2217),%1,tcp,127.0.0.1,%2\n"
                                      "  connector: %4\n"
                                      "  options:\n"
                                      "    mdns: false\n"
                                      "%5"
                                      "connection: &boxtlsraw\n"
                                      "  accepter: %1,tcp,127.0.0.1,%3\n"
                                      "  connector: %4\n"
                                      "  options:\n"
                                      "    mdns: false\n"
                                      "%5")
                           .arg(ssl)
                           .arg(tlsPort_)
                           .arg(tlsRawPort_)
                           .arg(connector, authdir)
                           .toUtf8());
        }
        file.close();
        // What ser2net writes to the device, each connection's appended: it
        // flushes the device as it closes, which on a pseudo-terminal drops
        // what the box has not read yet, so the box alone cannot tell that
        // the last bytes of a run reached its line.
        if (!file.open(QIODevice::ReadOnly))
            return false;
        QByteArray text = file.readAll();
        file.close();
        text.replace("    mdns: false\n",
                     "    mdns: false\n    trace-write: \"" + writtenFile().toUtf8() + "\"\n");
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(text) != text.size())
            return false;
        file.close();
        process_.start(ser2netProgram(),
                       {"-n", "-d", "-u", "-c", config, "-P", dir_.filePath("ser2net.pid")});
        return process_.waitForStarted(5000) &&
               QTest::qWaitFor(
                   [this] {
                       return process_.state() == QProcess::NotRunning ||
                              (listening(port_) && listening(rawPort_) &&
                               (tlsPort_ == 0 || (listening(tlsPort_) && listening(tlsRawPort_))));
                   },
                   5000) &&
               process_.state() == QProcess::Running;
    }
    void stop() { stopProcess(process_); }
    // What it has written to the box's line so far, over all connections.
    QByteArray writtenToDevice() const
    {
        QFile file(writtenFile());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // What it wrote so far.
    QByteArray output() { return log_ += process_.readAll(); }

private:
    QString writtenFile() const { return dir_.filePath(QStringLiteral("written-to-device")); }
    static QString withQuery(const QString &url, const QString &query)
    {
        return query.isEmpty() ? url : url + u'?' + query;
    }

    QTemporaryDir dir_;
    QString device_;
    quint16 port_;
    quint16 rawPort_;
    quint16 tlsPort_ = 0;
    quint16 tlsRawPort_ = 0;
    Ser2netTls tls_;
    QProcess process_;
    QByteArray log_;
};
