// SPDX-License-Identifier: MIT
#include "session/open_failure.h"

OpenFailure describeOpenFailure(quint16 number, const ComPortError &error)
{
    return describeOpenFailure(comLabel(number), error);
}

OpenFailure describeOpenFailure(const QString &port, const ComPortError &error)
{
    OpenFailure failure;
    failure.reason = QString::fromLocal8Bit(error.what());
    failure.headline = port;
    if (dynamic_cast<const EBadId *>(&error)) {
        failure.kind = OpenFailure::NotInstalled;
        failure.headline += QCoreApplication::translate("OpenFailure", " not installed");
    } else if (dynamic_cast<const EAlreadyOpen *>(&error)) {
        failure.kind = OpenFailure::InUse;
        failure.headline += QCoreApplication::translate("OpenFailure", " already in use");
    } else if (dynamic_cast<const EAccessDenied *>(&error)) {
        failure.kind = OpenFailure::AccessDenied;
    } else if (dynamic_cast<const ENotReachable *>(&error)) {
        failure.kind = OpenFailure::Unreachable;
        failure.headline += QCoreApplication::translate("OpenFailure", " cannot be reached");
    } else if (dynamic_cast<const ENotTrusted *>(&error)) {
        failure.kind = OpenFailure::Untrusted;
        failure.headline += QCoreApplication::translate("OpenFailure", " not verified");
    }
    return failure;
}

QString comLabel(quint16 number)
{
    return QCoreApplication::translate("OpenFailure", "COM ") + QString::number(number);
}
