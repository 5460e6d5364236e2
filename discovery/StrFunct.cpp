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
        // This tests for overflow before multiplying: value * 10 + digit stays within the maximum
        // exactly when value <= (max - digit) / 10. So "9223372036854775807" passes, while
        // "9223372036854775808" fails at its last digit.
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
    // Empty digits (as in "COM") and values too large for 64 bits both give 0.
    if (!ValidInteger(digits))
        return 0;
    const qint64 value = digits.toLongLong();
    return value > 65535 ? 0 : int(value);
}

int ComNameNumber(QStringView name)
{
    // "COM" alone has no number, so it gives -1.
    if (!name.startsWith(QLatin1StringView("COM"), Qt::CaseInsensitive) || name.size() == 3)
        return -1;
    const QStringView digits = name.mid(3);
    for (const QChar c : digits)
        if (c < u'0' || c > u'9')
            return -1;
    // A single "0" is allowed ("COM0" gives 0), but "COM07" gives -1.
    if (digits.size() > 1 && digits.front() == u'0')
        return -1;
    // Five digits at most fit toInt() safely; "COM1234567" gives 100000.
    return digits.size() > 5 ? 100000 : digits.toInt();
}
