// SPDX-License-Identifier: MIT
#pragma once
// A word for the user of the platform layer's own, such as why ports are
// looked for where they are: one line on stderr after the program's file
// name ("qz4-setup: ..."), through Qt's message handler as information. The
// window and the command line are one program, qz4-setup, and say so alike,
// whatever name the application goes by (the window's is its menu entry's).

#include <QString>
#include <QtGlobal>

inline void tellUser(const QString &message)
{
    qInfo("qz4-setup: %ls", qUtf16Printable(message));
}
