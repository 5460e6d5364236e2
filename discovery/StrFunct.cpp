// SPDX-License-Identifier: MIT
#include "discovery/StrFunct.h"

#include <limits>

bool ValidInteger(const QString &text)
{
    if (text.isEmpty())
        return false;
    qint64 value = 0;
    for (QChar c : text) {
        if (c < u'0' || c > u'9')
            return false;
        const int digit = c.unicode() - u'0';
        if (value > (std::numeric_limits<qint64>::max() - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    return true;
}

int ExtractPortNumber(const QString &text)
{
    QString digits;
    for (QChar c : text)
        if (c >= u'0' && c <= u'9')
            digits.append(c);
    if (!ValidInteger(digits))
        return 0;
    const qint64 value = digits.toLongLong();
    return value > 65535 ? 0 : int(value);
}
