// SPDX-License-Identifier: MIT
#pragma once
// Whether the window has a display to open on, found out before Qt tries:
// Qt ends a program whose display cannot be opened with an abort, so the
// program asks first and, with none, says so in one line and exits.
//
// The platform is the one Qt would take: -platform from the arguments, else
// QT_QPA_PLATFORM, else Wayland where the session is one and X. A platform
// that needs no display (offscreen, vnc, eglfs, ...) always has one. X is
// there when DISPLAY names a local server whose socket answers, or a remote
// one; Wayland when the compositor's socket in XDG_RUNTIME_DIR answers.
// Qt Core only; nothing here opens a window.

#include <QString>
#include <QStringList>

#include <optional>

// Why the window cannot open with `arguments` (the program's, without its
// name) in this environment; nullopt when a display is there.
std::optional<QString> missingDisplay(const QStringList &arguments);
