// SPDX-License-Identifier: MIT
// The numbers written in port names: a list entry's text, and a COM name
// as a user writes it.

#include "discovery/port_list_provider.h"
#include "line/com_name.h"

#include <QTest>

// Checks, row by row, the number readers used for port names: isDigitString and portNumberOf on
// list-entry text, and comNameNumber on a COM name as typed. Each _data slot builds a table whose
// columns the matching slot fetches by name, so each check runs once per row. The rows cover empty
// text, signs, blanks, non-ASCII digits and the 16-bit and signed 64-bit limits.
class TestPortNames : public QObject
{
    Q_OBJECT
private slots:
    void digitTestAndPortNumber_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("digitString");
        QTest::addColumn<int>("portNumber");
        QTest::newRow("COM12") << "COM12" << false << 12;
        QTest::newRow("Disable") << "Disable" << false << 0;
        QTest::newRow("empty") << "" << false << 0;
        // portNumberOf joins every ASCII digit wherever it stands, so "C1O2" reads as 12 and
        // "12.5" below as 125.
        QTest::newRow("digits apart") << "C1O2" << false << 12;
        QTest::newRow("007") << "007" << true << 7;
        QTest::newRow("12.5") << "12.5" << false << 125;
        QTest::newRow("-3") << "-3" << false << 3;
        QTest::newRow("+3") << "+3" << false << 3;
        QTest::newRow("blank") << " 3" << false << 3;
        QTest::newRow("non-ASCII digit") << QString::fromUtf8("COM\u0663") << false << 0;
        QTest::newRow("largest port") << "COM65535" << false << 65535;
        QTest::newRow("one past the largest port") << "65536" << true << 0;
        // Above 65535 the number is 0, not cut down: 65537 keeps 1 in its low 16 bits, yet the row
        // expects 0.
        QTest::newRow("low 16 bits would be 1") << "COM65537" << false << 0;
        QTest::newRow("past 32 bits") << "4294967297" << true << 0;
        QTest::newRow("signed 64-bit max") << "9223372036854775807" << true << 0;
        // isDigitString holds only while the digits fit a signed 64-bit value: 9223372036854775807
        // passes, one more fails.
        QTest::newRow("past signed 64 bits") << "9223372036854775808" << false << 0;
        QTest::newRow("eighteen nines") << QString(18, u'9') << true << 0;
        QTest::newRow("twenty nines") << QString(20, u'9') << false << 0;
    }
    void digitTestAndPortNumber()
    {
        QFETCH(QString, text);
        QFETCH(bool, digitString);
        QFETCH(int, portNumber);
        QCOMPARE(isDigitString(text), digitString);
        QCOMPARE(portNumberOf(text), portNumber);
    }

    // A COM name as a user writes it, on the command line and in the
    // remote-ports file alike: written as the port list writes it.
    void comNameNumber_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("number");
        QTest::newRow("COM107") << "COM107" << 107;
        QTest::newRow("any case") << "com800" << 800;
        QTest::newRow("COM0") << "COM0" << 0;
        // Only COM0 may begin with zero; anything but COM and plain ASCII digits gives -1.
        QTest::newRow("leading zero") << "COM0107" << -1;
        QTest::newRow("no digits") << "COM" << -1;
        QTest::newRow("a bare number") << "107" << -1;
        QTest::newRow("a sign") << "COM+1" << -1;
        QTest::newRow("non-ASCII digit") << QString::fromUtf8("COM\u0663") << -1;
        QTest::newRow("the largest port") << "COM65535" << 65535;
        // Seven digits give 100000, past every port number yet not -1.
        QTest::newRow("past five digits") << "COM1234567" << 100000;
    }
    void comNameNumber()
    {
        QFETCH(QString, text);
        QFETCH(int, number);
        QCOMPARE(::comNameNumber(text), number);
    }
};

// Runs the slots without creating an application object.
QTEST_APPLESS_MAIN(TestPortNames)
#include "tst_port_names.moc"
