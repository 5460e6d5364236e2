// SPDX-License-Identifier: MIT
#pragma once
// The folder Qt's runtime location falls back to when XDG_RUNTIME_DIR is not
// set, for a temporary folder standing in for TMPDIR: <tmp>/runtime-<user>.

#include <QDir>
#include <QFile>
#include <QString>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

// The fallback folder under `tmp`, made first with `mode` unless `mode` is 0;
// empty when the user has no name.
inline QString fallbackRuntimeFolder(const QString &tmp, int mode)
{
    const passwd *user = ::getpwuid(::geteuid());
    if (!user)
        return {};
    QString runtime = tmp + QStringLiteral("/runtime-") + QString::fromLocal8Bit(user->pw_name);
    if (mode != 0 && QDir().mkdir(runtime))
        ::chmod(QFile::encodeName(runtime).constData(), mode_t(mode));
    return runtime;
}
