// SPDX-License-Identifier: MIT
#pragma once
// A real ser2net for tests and benchmarks: it serves a device on 127.0.0.1
// only, RFC 2217 on port() and raw TCP on rawPort(), in the foreground as the
// caller's child (ended by its pid, and with the caller however it ends),
// without UUCP lock files.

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

// ser2net serving `device` on 127.0.0.1 only: RFC 2217 on port(), raw TCP on
// rawPort(). It runs in the foreground as the test's child, without UUCP lock
// files, and keeps its ports across a stop and a start.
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

    // Starts it and waits until both its ports listen.
    bool start()
    {
        const QString config = dir_.filePath(QStringLiteral("ser2net.yaml"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        const QString connector = QStringLiteral("serialdev,%1,9600n81,local").arg(device_);
        file.write(QStringLiteral("connection: &box\n"
                                  "  accepter: telnet(rfc2217),tcp,127.0.0.1,%1\n"
                                  "  connector: %3\n"
                                  "  options:\n"
                                  "    mdns: false\n"
                                  "connection: &boxraw\n"
                                  "  accepter: tcp,127.0.0.1,%2\n"
                                  "  connector: %3\n"
                                  "  options:\n"
                                  "    mdns: false\n")
                       .arg(port_)
                       .arg(rawPort_)
                       .arg(connector)
                       .toUtf8());
        file.close();
        process_.start(ser2netProgram(),
                       {"-n", "-d", "-u", "-c", config, "-P", dir_.filePath("ser2net.pid")});
        return process_.waitForStarted(5000) &&
               QTest::qWaitFor(
                   [this] {
                       return process_.state() == QProcess::NotRunning ||
                              (listening(port_) && listening(rawPort_));
                   },
                   5000) &&
               process_.state() == QProcess::Running;
    }
    void stop() { stopProcess(process_); }
    // What it wrote so far.
    QByteArray output() { return log_ += process_.readAll(); }

private:
    QTemporaryDir dir_;
    QString device_;
    quint16 port_;
    quint16 rawPort_;
    QProcess process_;
    QByteArray log_;
};
