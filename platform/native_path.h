// SPDX-License-Identifier: MIT
#pragma once
// The platform layer's paths as the system calls take them: the bytes of the
// file name in the locale's encoding, as Qt itself writes them.

#include <QByteArray>
#include <QFile>
#include <QString>

inline QByteArray nativePath(const QString &path)
{
    return QFile::encodeName(path);
}
