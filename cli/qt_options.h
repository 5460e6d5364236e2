// SPDX-License-Identifier: MIT
#pragma once
// Qt's own command-line options for a GUI program, as QGuiApplication,
// QApplication, the xcb platform plugin and QCoreApplication take them out
// of the arguments before the program sees them: -platform offscreen,
// -style Fusion, -reverse and the like, each also with a leading "--"
// (--platform offscreen), and the "-name=value" forms where Qt takes one
// (-style=Fusion, -stylesheet=FILE, -qmljsdebugger=...). main() starts the
// window, not the command line, when the arguments are Qt's options only.
// Qt Core only.

#include <QStringList>

// Whether each of `arguments` (those after the program's name) is one of
// Qt's GUI options or the value of one; true for none. An option that takes
// a value counts only with its value.
bool onlyQtOptions(const QStringList &arguments);
