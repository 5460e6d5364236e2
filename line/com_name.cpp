// SPDX-License-Identifier: MIT
#include "line/com_name.h"

QString comName(int number)
{
    return QStringLiteral("COM") + QString::number(number);
}

int comNameNumber(QStringView name)
{
    // "COM" alone has no digits and gives -1; the prefix ignores case, so "com7" reads as 7.
    if (!name.startsWith(QLatin1StringView("COM"), Qt::CaseInsensitive) || name.size() == 3)
        return -1;
    const QStringView digits = name.mid(3);
    for (const QChar c : digits)
        if (c < u'0' || c > u'9')
            return -1;
    // A lone "0" passes, so "COM0" is 0, but "COM0107" gives -1.
    if (digits.size() > 1 && digits.front() == u'0')
        return -1;
    // Capping at five digits keeps toInt() from ever seeing a number too large for int.
    return digits.size() > 5 ? 100000 : digits.toInt();
}
