// SPDX-License-Identifier: MIT
#pragma once
// The words of an open failure, as the window's error boxes and the command
// line's messages both say them: a headline naming the port and what failed
// ("COM 107 already in use"), and the port's own sentences of why and what to
// do. Qt Core only.

#include "platform/com_port.h"

#include <QString>

// An open failure as the user reads it: the headline says what failed (the
// window's error box shows it as its text), the reason why and what to do
// (the box's informative text). A terminal gets both on one line, text().
struct OpenFailure
{
    enum Kind { NotInstalled, InUse, AccessDenied, Unreachable, Untrusted, Other };
    Kind kind = Other;
    // "COM 107 not installed", "COM 107 already in use", "COM 800 cannot be reached",
    // "COM 810 not verified", "COM 107"
    QString headline;
    QString reason; // the port's own sentences

    QString text() const { return headline + QStringLiteral(": ") + reason; }
};

// What the failure `error` of opening port `number` tells the user; a port
// opened by its address is named by `port` in its stead.
OpenFailure describeOpenFailure(quint16 number, const ComPortError &error);
OpenFailure describeOpenFailure(const QString &port, const ComPortError &error);

// A port in the words of the error boxes: "COM 107".
QString comLabel(quint16 number);
