// SPDX-License-Identifier: MIT
#include "app/display_check.h"

#include <QCoreApplication>
#include <QFile>

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Whether a server listens on the local socket at `path` (with a leading '@':
// in the abstract namespace, where X servers also listen).
bool socketAnswers(const QByteArray &path)
{
    // Zero-initialised, so a filesystem path shorter than sun_path stays terminated by the zeros
    // after it.
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // An empty path, or one that fills sun_path, is refused: a filesystem path needs room for its
    // terminating zero, so with a 108-byte sun_path at most 107 bytes pass.
    if (path.isEmpty() || size_t(path.size()) >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    // The length counts the path's bytes and no terminator: in the abstract namespace every
    // counted byte is part of the name, so the array's trailing zeros must stay outside it.
    socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + size_t(path.size()));
    // The '@' is notation only: its byte becomes the leading zero that selects the abstract
    // namespace, and the length stays the same.
    if (path.startsWith('@'))
        address.sun_path[0] = '\0';
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // Success of connect alone means a server listens; nothing is sent, and the socket is closed
    // either way.
    const bool answers = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), length) == 0;
    ::close(fd);
    return answers;
}

bool xServerThere(const QString &display)
{
    if (display.isEmpty())
        return false;
    const qsizetype colon = display.lastIndexOf(u':');
    if (colon < 0)
        return false;
    // A server on another host (host:0, SSH's localhost:10) is reached by TCP: Qt tries it.
    const QString host = display.left(colon);
    // An empty host or "unix" means a local server, reached through its socket.
    if (!host.isEmpty() && host != QStringLiteral("unix"))
        return true;
    // The screen part is dropped: ":1.0" gives "1", so "@/tmp/.X11-unix/X1" is tried first, then
    // the file "/tmp/.X11-unix/X1".
    const QString number = display.mid(colon + 1).section(u'.', 0, 0);
    const QByteArray socket = "/tmp/.X11-unix/X" + number.toLatin1();
    return socketAnswers('@' + socket) || socketAnswers(socket);
}

bool waylandThere()
{
    // With WAYLAND_DISPLAY unset, the usual first compositor name is tried.
    QByteArray name = qgetenv("WAYLAND_DISPLAY");
    if (name.isEmpty())
        name = "wayland-0";
    // A relative name lives in XDG_RUNTIME_DIR; without that directory no socket can be found.
    if (!name.startsWith('/')) {
        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        if (runtime.isEmpty())
            return false;
        name = runtime + '/' + name;
    }
    return socketAnswers(name);
}

// The platforms Qt would try, first the one the arguments name.
QStringList platformsTried(const QStringList &arguments)
{
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        QString argument = arguments.at(i);
        // "--platform" becomes "-platform", so both spellings match below.
        if (argument.startsWith(QStringLiteral("--")))
            argument.remove(0, 1);
        if (argument.startsWith(QStringLiteral("-platform=")))
            return argument.mid(10).split(u';', Qt::SkipEmptyParts);
        if (argument == QStringLiteral("-platform") && i + 1 < arguments.size())
            return arguments.at(i + 1).split(u';', Qt::SkipEmptyParts);
    }
    const QString fromEnvironment = qEnvironmentVariable("QT_QPA_PLATFORM");
    if (!fromEnvironment.isEmpty())
        return fromEnvironment.split(u';', Qt::SkipEmptyParts);
    if (qEnvironmentVariable("XDG_SESSION_TYPE") == QStringLiteral("wayland"))
        return {QStringLiteral("wayland"), QStringLiteral("xcb")};
    return {QStringLiteral("xcb")};
}

QString displayArgument(const QStringList &arguments)
{
    // The loop stops one short so that a value follows "-display"; a trailing "-display" is
    // ignored and DISPLAY is used.
    for (qsizetype i = 0; i + 1 < arguments.size(); ++i)
        if (arguments.at(i) == QStringLiteral("-display") ||
            arguments.at(i) == QStringLiteral("--display"))
            return arguments.at(i + 1);
    return qEnvironmentVariable("DISPLAY");
}

} // namespace

std::optional<QString> missingDisplay(const QStringList &arguments)
{
    // The platforms are tried in order, and the first that finds a display, or needs none, ends
    // the search. The message is returned only when all fail, or when the list is empty
    // (QT_QPA_PLATFORM=";").
    for (const QString &entry : platformsTried(arguments)) {
        // The part before the first colon names the platform: "xcb:opt" gives "xcb"; "wayland-egl"
        // counts as Wayland by its prefix.
        const QString platform = entry.section(u':', 0, 0);
        if (platform == QStringLiteral("xcb")) {
            if (xServerThere(displayArgument(arguments)))
                return std::nullopt;
        } else if (platform.startsWith(QStringLiteral("wayland"))) {
            if (waylandThere())
                return std::nullopt;
        } else {
            return std::nullopt; // offscreen, vnc, eglfs, ...: Qt needs no display for them
        }
    }
    return QCoreApplication::translate(
        "DisplayCheck", "no display to open the window on: neither an X server (DISPLAY) nor "
                        "a Wayland compositor (WAYLAND_DISPLAY) answers. The command line "
                        "needs no display: see qz4-setup --help");
}
