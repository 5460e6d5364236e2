// SPDX-License-Identifier: MIT
#pragma once
// A word for the user of the platform layer's own, such as why ports are
// looked for where they are: one line on stderr after the program's name
// ("qz4-setup: ..."), through Qt's message handler as information.

#include <QCoreApplication>
#include <QString>

inline void tellUser(const QString &message)
{
    QString program = QCoreApplication::applicationName();
    if (!program.isEmpty())
        program += QStringLiteral(": ");
    qInfo("%ls%ls", qUtf16Printable(program), qUtf16Printable(message));
}
