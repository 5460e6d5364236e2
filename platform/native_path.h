// SPDX-License-Identifier: MIT
#pragma once
// The platform layer's paths as the system calls take them: the bytes of the
// file name in the locale's encoding, as Qt itself writes them; and the two
// things asked of such a path, its last part and where its links lead.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <climits>
#include <cstdlib>

inline QByteArray nativePath(const QString &path)
{
    return QFile::encodeName(path);
}

// The last part of `path`: what follows its last slash.
inline QByteArray fileName(const QByteArray &path)
{
    return path.mid(path.lastIndexOf('/') + 1);
}

// `path` with every link resolved; empty when it does not resolve.
inline QByteArray realPath(const QByteArray &path)
{
    char resolved[PATH_MAX];
    return ::realpath(path.constData(), resolved) ? QByteArray(resolved) : QByteArray();
}
