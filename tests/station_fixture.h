// SPDX-License-Identifier: MIT
#pragma once
// The box simulator as a test's child, alone or behind a real ser2net on
// 127.0.0.1 serving its pseudo-terminal, and the built qz4-setup run against
// them without a display. The test defines QZ4_BOX_SIM and QZ4_SETUP, the
// built programs.

#include <QByteArray>
#include <QByteArrayList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QtCore/qtestsupport_core.h>

#include <algorithm>
#include <optional>

#include "tests/ser2net_server.h"
#include "tests/subprocess.h"

// The box simulator, its port registered in a private folder of its own.
class BoxSim
{
public:
    BoxSim() { process.setChildProcessModifier(endWithParent); }
    ~BoxSim() { stopProcess(process); }

    // Starts it and waits for the pseudo-terminal it announces.
    bool start(const QStringList &arguments)
    {
        process.start(QStringLiteral(QZ4_BOX_SIM),
                      QStringList{"--dir", dir.path(), "--interval", "100"} + arguments);
        if (!waitForLine("port: "))
            return false;
        const auto line = std::find_if(lines.cbegin(), lines.cend(),
                                       [](const QByteArray &l) { return l.startsWith("port: "); });
        const QList<QByteArray> parts = line->mid(6).split(' ');
        device = parts.size() == 3 ? QString::fromLocal8Bit(parts[2]) : QString();
        return !device.isEmpty();
    }
    // Waits until `count` lines of its output start with `start`.
    bool waitForLine(const QByteArray &start, qsizetype count = 1, int ms = 10000)
    {
        return QTest::qWaitFor(
            [&] {
                while (process.canReadLine())
                    lines << process.readLine().trimmed();
                return this->count(start) >= count;
            },
            ms);
    }
    qsizetype count(const QByteArray &start) const
    {
        return std::count_if(lines.cbegin(), lines.cend(),
                             [&](const QByteArray &l) { return l.startsWith(start); });
    }

    QTemporaryDir dir; // made closed to group and others
    QProcess process;
    QByteArrayList lines;
    QString device; // the simulator's pseudo-terminal, which ser2net serves
};

// The simulator's settings: baud index 3 (38400), RTS on COM 1, DTR on COM 2.
inline const QStringList boxSettings{"--baud-index", "3", "--rts", "2", "--dtr", "4"};

// The box simulator with boxSettings, started as this is made, and a ser2net
// serving its pseudo-terminal, started by start().
class BoxStation
{
public:
    BoxStation() : server(startTheSim()) {}

    // Starts the server, serving inside TLS as well with `tls`; false, with
    // why() saying what did not start, when the simulator or it did not.
    bool start(const std::optional<Ser2netTls> &tls = std::nullopt)
    {
        if (sim.device.isEmpty())
            return false;
        if (tls)
            server.setTls(*tls);
        return server.start();
    }
    QByteArray why()
    {
        return sim.device.isEmpty() ? "the box simulator did not start:\n" + sim.lines.join('\n')
                                    : server.output();
    }

    BoxSim sim;
    Ser2net server;

private:
    QString startTheSim()
    {
        sim.start(boxSettings);
        return sim.device;
    }
};

// Runs the built qz4-setup without a display, with a runtime folder of its
// own, `configHome` as its configuration folder (XDG_CONFIG_HOME; one of its
// own when empty) and `workdir` as its working folder, while the test's event
// loop runs; one that has not finished after `ms` is stopped.
inline Result runSetup(const QStringList &arguments, const QString &configHome = {},
                       const QString &workdir = {}, int ms = 20000)
{
    QTemporaryDir runtime;
    QTemporaryDir ownConfig;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"),
               configHome.isEmpty() ? ownConfig.path() : configHome);
    QProcess process;
    process.setChildProcessModifier(endWithParent);
    process.setProcessEnvironment(env);
    if (!workdir.isEmpty())
        process.setWorkingDirectory(workdir);
    process.start(QStringLiteral(QZ4_SETUP), arguments);
    return finish(process, ms);
}
