// SPDX-License-Identifier: MIT
#include "session/open_failure.h"

#include <QCoreApplication>

// Builds what the user reads: the headline starts as the port's name and gains the words of its
// kind, so "COM 107" with InUse becomes "COM 107 already in use".
OpenFailure describeOpenFailure(const QString &port, OpenFailure::Kind kind, const QString &reason)
{
    OpenFailure failure{kind, port, reason};
    switch (kind) {
    case OpenFailure::Kind::NoSuchPort:
        failure.headline += QCoreApplication::translate("OpenFailure", " not installed");
        break;
    case OpenFailure::Kind::InUse:
        failure.headline += QCoreApplication::translate("OpenFailure", " already in use");
        break;
    case OpenFailure::Kind::NotReachable:
        failure.headline += QCoreApplication::translate("OpenFailure", " cannot be reached");
        break;
    case OpenFailure::Kind::NotTrusted:
        failure.headline += QCoreApplication::translate("OpenFailure", " not verified");
        break;
    // These kinds add nothing: the headline stays the bare name, as "COM 107".
    case OpenFailure::Kind::AccessDenied:
    case OpenFailure::Kind::Other:
        break;
    }
    // A reason that begins with the headline's own words says the rest only.
    if (const QString said = failure.headline + QStringLiteral(": "); reason.startsWith(said))
        failure.reason = reason.mid(said.size());
    return failure;
}

QString comLabel(quint16 number)
{
    // The number is appended untranslated after the translated prefix: 107 gives "COM 107".
    return QCoreApplication::translate("OpenFailure", "COM ") + QString::number(number);
}
