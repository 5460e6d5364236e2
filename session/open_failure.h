// SPDX-License-Identifier: MIT
#pragma once
// The one failure value of an open, as the window's error boxes and the
// command line's messages both say it: its kind, a headline naming the port
// and what failed ("COM 107 already in use"), and the port's own sentences of
// why and what to do. Qt Core only.

#include "line/serial_line.h"

#include <QString>

// An open failure as the user reads it: the headline says what failed (the
// window's error box shows it as its text), the reason why and what to do
// (the box's informative text). A terminal gets both on one line, text().
struct OpenFailure
{
    using Kind = SerialLine::Failure;
    Kind kind = Kind::Other;
    // "COM 107 not installed", "COM 107 already in use", "COM 800 cannot be reached",
    // "COM 810 not verified", "COM 107"
    QString headline;
    QString reason; // the port's own sentences

    QString text() const { return headline + QStringLiteral(": ") + reason; }
    // Access denied, and failures of no special kind, are no expected failure
    // of an open: they go to the default error handler, and the port keeps its number.
    bool goesToDefaultHandler() const { return kind == Kind::AccessDenied || kind == Kind::Other; }
};

// What the failure of kind `kind`, told by `reason`, of opening the port
// named `port` ("COM 107", or an address) tells the user.
OpenFailure describeOpenFailure(const QString &port, OpenFailure::Kind kind, const QString &reason);

// A port in the words of the error boxes: "COM 107".
QString comLabel(quint16 number);
