// SPDX-License-Identifier: MIT
#include "platform/system_paths.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <pwd.h>
#include <unistd.h>

SystemPaths SystemPaths::system()
{
    SystemPaths p;
    p.remotePortsFile = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                        QStringLiteral("/qz4-vexlin/remote-ports");
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty()) {
        p.virtualPortDir = QFile::decodeName(runtime) + QStringLiteral("/qz4-vexlin/ports");
        return p;
    }
    // The folder Qt falls back to, $TMPDIR (or /tmp)/runtime-<user name>,
    // found without asking Qt: Qt's function warns on every call and creates
    // the folder. The map takes the folder only when it is the user's own and
    // closed to group and others, as Qt does. The command line creates nothing
    // there; the window's Qt creates the runtime folder, with mode 700.
    QString user;
    passwd entry{};
    passwd *found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(::geteuid(), &entry, buffer, sizeof buffer, &found) == 0 && found)
        user = QFile::decodeName(found->pw_name);
    p.virtualPortDir =
        QDir::tempPath() + QStringLiteral("/runtime-") + user + QStringLiteral("/qz4-vexlin/ports");
    p.runtimeFallbackSaid = std::make_shared<bool>(false);
    return p;
}
