// SPDX-License-Identifier: MIT
#pragma once
// The machine a benchmark's port lives on, made in a folder of its own: one
// port, ttyUSB0 (COM100), whose device node is a link to a pseudo-terminal
// of the benchmark's, and an empty lock folder. No port of the real machine
// is ever looked at.

#include "platform/serial_port_map.h"

#include <QDir>
#include <QFile>
#include <QString>

inline SystemPaths benchMachine(const QString &folder, const QString &device)
{
    const QDir root(folder);
    root.mkpath(QStringLiteral("sys/class/tty/ttyUSB0"));
    root.mkpath(QStringLiteral("sys/devices/bench/ttyUSB0"));
    root.mkpath(QStringLiteral("dev"));
    root.mkpath(QStringLiteral("lock"));
    QFile::link(root.filePath(QStringLiteral("sys/devices/bench/ttyUSB0")),
                root.filePath(QStringLiteral("sys/class/tty/ttyUSB0/device")));
    QFile::link(device, root.filePath(QStringLiteral("dev/ttyUSB0")));
    SystemPaths paths;
    paths.sysRoot = root.filePath(QStringLiteral("sys"));
    paths.devRoot = root.filePath(QStringLiteral("dev"));
    paths.lockDirs = {root.filePath(QStringLiteral("lock"))};
    return paths;
}
