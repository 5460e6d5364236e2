// SPDX-License-Identifier: MIT
#pragma once
// The port number written in a port-list entry, and the one rule for a COM
// name that a user writes (on the command line, in the remote-ports file).

#include <QString>

// True when `text` is a non-empty string of decimal digits ('0' to '9' only:
// no sign, blank or point) whose value fits a signed 64-bit integer.
bool ValidInteger(const QString &text);

// The number formed by all decimal digits of `text`, wherever they stand
// ("C1O2" gives 12); 0 when there are none or their value exceeds 65535, the
// largest port number.
int ExtractPortNumber(const QString &text);

// The number of the COM name `name`: "COM" in any case, then decimal digits
// without leading zeros, as the port list writes them (COM107, not COM0107);
// -1 for any other text. A number of more than five digits reads as 100000, so
// that it stays out of every range.
int ComNameNumber(QStringView name);
