// SPDX-License-Identifier: MIT
// The device link without a window: what it sends, logs and reports for the
// bytes the box or a radio sends, and the command frame "Save" writes.

#include "tests/linked_output.h"

#include <QTest>

#include <algorithm>

namespace QTest {
// Lets QCOMPARE print DeviceSettings values that differ as "baudIndex,rtsMask,dtrMask", so a
// report of {2, 5, 3} shows as "2,5,3".
template <> char *toString(const DeviceSettings &s)
{
    return qstrdup(QByteArray::number(s.baudIndex) + ',' + QByteArray::number(s.rtsMask) + ',' +
                   QByteArray::number(s.dtrMask));
}
} // namespace QTest

namespace {

using Reports = QList<DeviceSettings>;

// A send failure as the serial port raises it; deliberately no std::exception.
struct SendFailure
{
};

// Records what the link sends, logs and shows; fails the next `failSends` sends.
class RecordingOutput
{
public:
    // While failSends is above zero, each call uses one up and throws instead of recording. So
    // failSends = 1 makes only the first send fail, and every later send is appended to sent.
    void send(const QByteArray &bytes)
    {
        if (failSends > 0) {
            --failSends;
            throw SendFailure{};
        }
        sent += bytes;
    }
    void log(const QString &line) { lines << line; }
    void showSettings(const DeviceSettings &settings) { reports << settings; }

    // Counts down by one for each failed send. The link's callers set it before feeding bytes.
    int failSends = 0;
    QByteArray sent;
    QStringList lines;
    Reports reports;
};

// Feeds every byte in the same mode. The uchar cast keeps bytes such as 0xFF at 255 rather than
// letting a signed char turn them negative.
void feed(DeviceLink &link, const QByteArray &bytes, bool pollMode)
{
    for (char b : bytes)
        link.byteStep(uchar(b), pollMode);
}

// Received bytes as the text the link holds and logs: one character per byte.
QString text(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes);
}

// CleanFrame is the marker, three settings bytes and the ';' that ends the frame. In configuration
// mode the link answers it by sending Ack and reporting {2, 5, 3}.
const QByteArray CleanFrame("QZ4CONFIG\x02\x05\x03;");
const QByteArray Ack("QZ4CMD;");

} // namespace

class TestDeviceLink : public QObject
{
    Q_OBJECT

private slots:
    void receivedBytes_data();
    void receivedBytes();
    void modeIsReadForEveryByteAndRxDataIsShared();
    void pollRequestEmptiesRxData();
    void lineWithoutTerminatorStaysBoundedAndFrameAfterItApplies();
    void frameAcrossTrimPointIsKept();
    void commandFrame_data();
    void commandFrame();
    void pollBaudFollowsSpeedTable();
};

// Each row feeds `input` in one mode while `failSends` sends fail. It then expects exactly these
// sent bytes, logged lines, reported settings and leftover receivedText.
void TestDeviceLink::receivedBytes_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<bool>("pollMode");
    QTest::addColumn<int>("failSends");
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<Reports>("reports");
    QTest::addColumn<QString>("rxDataAfter");

    // A frame logs its whole line without the ';' as text, then each settings byte as two
    // upper-case hex digits: 0x02 logs "02".
    const QStringList cleanLines{text("QZ4CONFIG\x02\x05\x03"), "02", "05", "03"};

    // Configuration mode.
    QTest::newRow("clean frame") << CleanFrame << false << 0 << Ack << cleanLines
                                 << Reports{{2, 5, 3}} << QString();
    // Only CleanFrame's lines are expected, so the text ended by "\r\n", "\n" or an earlier ';'
    // without a full marker leaves no log or acknowledge.
    QTest::newRow("earlier lines and unmarked frames are dropped")
        << QByteArray("noise\r\nQZ4CON\nQZ4CONFI;") + CleanFrame << false << 0 << Ack << cleanLines
        << Reports{{2, 5, 3}} << QString();
    // The second frame is built with its length of 13 (9 marker characters, 3 settings, ';'),
    // because its 0x00 byte would end a plain C string early.
    QTest::newRow("two frames, two acknowledges")
        << CleanFrame + QByteArray("QZ4CONFIG\x01\x0F\x00;", 13) << false << 0 << Ack + Ack
        << cleanLines + QStringList{text(QByteArray("QZ4CONFIG\x01\x0F\x00", 12)), "01", "0F", "00"}
        << Reports{{2, 5, 3}, {1, 15, 0}} << QString();
    QTest::newRow("bytes before the marker show the real settings")
        << QByteArray("xyQZ4CONFIG\x04\x01\x08;") << false << 0 << Ack
        << QStringList{text("xyQZ4CONFIG\x04\x01\x08"), "04", "01", "08"} << Reports{{4, 1, 8}}
        << QString();
    QTest::newRow("settings follow the last marker")
        << QByteArray("QZ4CONFIGQZ4CONFIG\x01\x02\x03;") << false << 0 << Ack
        << QStringList{text("QZ4CONFIGQZ4CONFIG\x01\x02\x03"), "01", "02", "03"}
        << Reports{{1, 2, 3}} << QString();
    QTest::newRow("RTS mask 10 is data")
        << QByteArray("QZ4CONFIG\x01\x0A\x05;") << false << 0 << Ack
        << QStringList{text("QZ4CONFIG\x01\x0A\x05"), "01", "0A", "05"} << Reports{{1, 10, 5}}
        << QString();
    QTest::newRow("DTR mask 13 is data")
        << QByteArray("QZ4CONFIG\x01\x03\x0D;") << false << 0 << Ack
        << QStringList{text("QZ4CONFIG\x01\x03\x0D"), "01", "03", "0D"} << Reports{{1, 3, 13}}
        << QString();
    QTest::newRow("all three settings line ends")
        << QByteArray("QZ4CONFIG\x0A\x0D\x0A;") << false << 0 << Ack
        << QStringList{text("QZ4CONFIG\x0A\x0D\x0A"), "0A", "0D", "0A"} << Reports{{10, 13, 10}}
        << QString();
    // A carriage return after the settings ends the line before ';' arrives, so nothing is sent,
    // logged or reported.
    QTest::newRow("line end after complete settings ends the line")
        << QByteArray("QZ4CONFIG\x02\x05\x03\r;") << false << 0 << QByteArray() << QStringList()
        << Reports{} << QString();
    QTest::newRow("lower-case marker does not qualify")
        << QByteArray("qz4config\x02\x05\x03;") << false << 0 << QByteArray() << QStringList()
        << Reports{} << QString();
    // Settings bytes are reported as numbers without range checks: 0xFF reports 255, not a mapped
    // baud rate.
    QTest::newRow("baud index of 6 or more is reported raw")
        << QByteArray("QZ4CONFIG\xFF\x0B\xFA;") << false << 0 << Ack
        << QStringList{text("QZ4CONFIG\xFF\x0B\xFA"), "FF", "0B", "FA"} << Reports{{255, 11, 250}}
        << QString();
    // With only two settings bytes after the marker, the frame is still acknowledged, but nothing
    // is logged or reported.
    QTest::newRow("frame shorter than its settings is acknowledged only")
        << QByteArray("QZ4CONFIG\x02\x05;") << false << 0 << Ack << QStringList() << Reports{}
        << QString();
    // When the acknowledge throws, nothing is logged or reported, and the frame's text stays in
    // receivedText for the next frame.
    QTest::newRow("failed acknowledge applies nothing and keeps receivedText")
        << CleanFrame << false << 1 << QByteArray() << QStringList() << Reports{}
        << text("QZ4CONFIG\x02\x05\x03");
    // The kept text of the failed frame joins the repeated one, so the single logged line holds
    // both frames. Settings come from the last marker.
    QTest::newRow("frame repeated after a failed acknowledge applies")
        << CleanFrame + CleanFrame << false << 1 << Ack
        << QStringList{text("QZ4CONFIG\x02\x05\x03QZ4CONFIG\x02\x05\x03"), "02", "05", "03"}
        << Reports{{2, 5, 3}} << QString();

    // Poll mode.
    QTest::newRow("configuration frame in poll mode is not acknowledged")
        << CleanFrame << true << 0 << QByteArray() << QStringList{text("QZ4CONFIG\x02\x05\x03")}
        << Reports{} << text("QZ4CONFIG\x02\x05\x03");
    // "FA00014250000" counted from 1: characters 6 to 10 are "14250", which is logged as a second
    // line.
    QTest::newRow("frequency reply logs characters 6 to 10")
        << QByteArray("FA00014250000;") << true << 0 << QByteArray()
        << QStringList{"FA00014250000", "14250"} << Reports{} << QString();
    // With 11 characters, characters 6 to 10 still exist. With the 10 of the next row, no value is
    // logged and the reply stays in receivedText, so a value needs at least 11.
    QTest::newRow("reply of 11 characters yields its value")
        << QByteArray("FA000142500;") << true << 0 << QByteArray()
        << QStringList{"FA000142500", "14250"} << Reports{} << QString();
    QTest::newRow("reply of 10 characters is kept")
        << QByteArray("FA00014250;") << true << 0 << QByteArray() << QStringList{"FA00014250"}
        << Reports{} << QStringLiteral("FA00014250");
    // "IF1" does not start with "FA", so it is logged but kept. The next reply is appended, and
    // "IF1FA…" again yields no value.
    QTest::newRow("reply not starting with FA grows until the next query")
        << QByteArray("IF1;FA00014250000;") << true << 0 << QByteArray()
        << QStringList{"IF1", "IF1FA00014250000"} << Reports{}
        << QStringLiteral("IF1FA00014250000");
    QTest::newRow("lower-case fa yields no value")
        << QByteArray("fa00014250000;") << true << 0 << QByteArray() << QStringList{"fa00014250000"}
        << Reports{} << QStringLiteral("fa00014250000");
    // The "\r\n" pair counts as two characters, so characters 6 to 10 are again "14250".
    QTest::newRow("line ends are data in poll mode")
        << QByteArray("FA\r\n014250000;") << true << 0 << QByteArray()
        << QStringList{"FA\r\n014250000", "14250"} << Reports{} << QString();
}

// The link is built over the recording output, so everything it sends, logs or reports lands in
// `out` for the QTEST comparisons.
void TestDeviceLink::receivedBytes()
{
    QFETCH(QByteArray, input);
    QFETCH(bool, pollMode);
    QFETCH(int, failSends);

    RecordingOutput out;
    out.failSends = failSends;
    LinkedTo link(out);
    feed(link, input, pollMode);

    QTEST(out.sent, "sent");
    QTEST(out.lines, "lines");
    QTEST(out.reports, "reports");
    QTEST(link.receivedText, "rxDataAfter");
}

// The settings bytes arrive in poll mode and the ';' in configuration mode. No line appears until
// the ';', and then the frame applies. The mode of the byte that ends the frame decides, and both
// modes fill the same text.
void TestDeviceLink::modeIsReadForEveryByteAndRxDataIsShared()
{
    RecordingOutput out;
    LinkedTo link(out);
    feed(link, "QZ4CONFIG\x02", false);
    feed(link, "\x05\x03", true);
    QCOMPARE(out.lines, QStringList());
    feed(link, ";", false);
    QCOMPARE(out.sent, Ack);
    QCOMPARE(out.reports, Reports({{2, 5, 3}}));
}

// pollRequest hands back the query bytes and empties receivedText, but does not send them itself.
void TestDeviceLink::pollRequestEmptiesRxData()
{
    RecordingOutput out;
    LinkedTo link(out);
    feed(link, "FA123;", true);
    QCOMPARE(link.receivedText, QStringLiteral("FA123"));
    QCOMPARE(link.pollRequest(), QByteArray("FA;"));
    QVERIFY(link.receivedText.isEmpty());
    QVERIFY(out.sent.isEmpty()); // the window writes the query
}

// A million digits with no terminator must never push receivedText past maxReceivedText. It must
// still keep at least half of it, so trimming keeps a tail rather than clearing. A frame fed
// afterwards must still apply. Its logged line may carry leftover digits in front, hence endsWith.
void TestDeviceLink::lineWithoutTerminatorStaysBoundedAndFrameAfterItApplies()
{
    for (bool pollMode : {false, true}) {
        RecordingOutput out;
        LinkedTo link(out);
        qsizetype largest = 0;
        for (int i = 0; i < 1024 * 1024; ++i) {
            link.byteStep(uchar('0' + i % 10), pollMode);
            largest = std::max(largest, link.receivedText.size());
        }
        QVERIFY2(largest <= DeviceLink::maxReceivedText, QByteArray::number(largest));
        QVERIFY(largest >= DeviceLink::maxReceivedText / 2);
        QVERIFY(out.lines.isEmpty());

        feed(link, CleanFrame, false);
        QCOMPARE(out.sent, Ack);
        QCOMPARE(out.reports, Reports({{2, 5, 3}}));
        QCOMPARE(out.lines.size(), 4);
        QVERIFY(out.lines[0].endsWith(text("QZ4CONFIG\x02\x05\x03")));
        QCOMPARE(out.lines.mid(1), QStringList({"02", "05", "03"}));
        QVERIFY(link.receivedText.isEmpty());
    }
}

// Prefixes from 16 below to 4 above maxReceivedText place the frame before, across and after the
// point where trimming happens.
void TestDeviceLink::frameAcrossTrimPointIsKept()
{
    // Wherever the frame falls relative to the moment receivedText is trimmed, it survives.
    for (int prefix = DeviceLink::maxReceivedText - 16; prefix <= DeviceLink::maxReceivedText + 4;
         ++prefix) {
        RecordingOutput out;
        LinkedTo link(out);
        feed(link, QByteArray(prefix, 'x') + CleanFrame, false);
        QVERIFY2(out.reports == Reports({{2, 5, 3}}), QByteArray::number(prefix));
        QCOMPARE(out.sent, Ack);
    }
}

// commandFrame turns a baud index and two masks into the frame that "Save" writes, or nothing.
void TestDeviceLink::commandFrame_data()
{
    QTest::addColumn<int>("baudIndex");
    QTest::addColumn<int>("rtsMask");
    QTest::addColumn<int>("dtrMask");
    QTest::addColumn<QByteArray>("frame");

    QTest::newRow("115200, USB RTS, COM 3 DTR") << 5 << 1 << 8 << QByteArray("QZ4CMD\x05\x01\x08;");
    // The frame is 6 marker characters, 3 bytes and ';'. The explicit length 10 keeps the zero
    // bytes, which a plain C string would cut.
    QTest::newRow("masks of 0 are sent whole") << 0 << 0 << 0 << QByteArray("QZ4CMD\0\0\0;", 10);
    QTest::newRow("masks 10 and 13") << 1 << 10 << 13 << QByteArray("QZ4CMD\x01\x0A\x0D;");
    QTest::newRow("all bits set") << 2 << 15 << 15 << QByteArray("QZ4CMD\x02\x0F\x0F;");
    // An index of 300 cannot be one Latin-1 byte, so the frame carries '?' in its place.
    QTest::newRow("index outside Latin-1 becomes ?")
        << 300 << 0 << 0 << QByteArray("QZ4CMD?\0\0;", 10);
    // An index of -1, meaning no rate selected, yields an empty frame whatever the masks are.
    QTest::newRow("no baud rate selected, no frame") << -1 << 3 << 3 << QByteArray();
}

void TestDeviceLink::commandFrame()
{
    QFETCH(int, baudIndex);
    QFETCH(int, rtsMask);
    QFETCH(int, dtrMask);
    QFETCH(QByteArray, frame);

    const QByteArray built = DeviceLink::commandFrame(baudIndex, quint8(rtsMask), quint8(dtrMask));
    QCOMPARE(built, frame);
    // Every frame built is either empty or exactly 10 bytes.
    QCOMPARE(built.size(), frame.isEmpty() ? 0 : 10);
}

// Indices 0 to 5 map to 4800 through 115200. The out-of-range -1 and 6 both fall back to 9600.
void TestDeviceLink::pollBaudFollowsSpeedTable()
{
    QList<qint32> rates;
    for (int index = -1; index <= 6; ++index)
        rates << DeviceLink::pollBaudFor(index);
    QCOMPARE(rates, QList<qint32>({9600, 4800, 9600, 19200, 38400, 57600, 115200, 9600}));
}

QTEST_GUILESS_MAIN(TestDeviceLink)
#include "tst_device_link.moc"
