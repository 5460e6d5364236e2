// SPDX-License-Identifier: MIT
#pragma once
// The one rule for a COM name, both ways: the name of a port number as the
// port list writes it ("COM107"), and the number of a name that a user writes
// (on the command line, in the remote-ports file).

#include <QString>
#include <QStringView>

// The COM name of port `number`: "COM107".
QString comName(int number);

// The number of the COM name `name`: "COM" in any case, then decimal digits
// without leading zeros, as the port list writes them (COM107, not COM0107);
// -1 for any other text. A number of more than five digits reads as 100000, so
// that it stays out of every range.
int comNameNumber(QStringView name);
