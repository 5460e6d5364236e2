// SPDX-License-Identifier: MIT
// The telnet side of a network serial port without a network: the client's
// requests byte for byte, and what the decoder makes of the server's bytes,
// whole, byte by byte and split at every point.

#include "network/rfc2217_codec.h"

#include <QRandomGenerator>
#include <QTest>

#include <initializer_list>

#include <malloc.h>

using Codec = Rfc2217Codec;
using Answers = QList<QByteArray>; // each the answer's command byte, then its value

namespace {

// Each int is cut to one char, so 255 gives the byte 0xFF and a list can hold bytes and characters
// alike.
QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out.append(char(v));
    return out;
}

// IAC SB COM-PORT-OPTION <command> <value, as written> IAC SE
QByteArray sb(int command, const QByteArray &value = {})
{
    // The value is appended as it is, not escaped, so a test writes any doubled IAC itself and
    // controls the exact bytes.
    return bytes({Codec::Iac, Codec::Sb, Codec::ComPortOption, command}) + value +
           bytes({Codec::Iac, Codec::Se});
}

QByteArray answer(int command, const QByteArray &value = {})
{
    // One Answers element: the command byte followed by its value, the same form that decode()
    // builds from the codec's answers.
    return char(command) + value;
}

// The decoder's output, gathered over all feeds: data bytes, replies to send back, COM-PORT-OPTION
// answers, and whether the server refused port control.
struct Decoded
{
    QByteArray data;
    QByteArray replies;
    Answers answers;
    bool refused = false;

    // One string holding every field, so two decodings compare in a single check that prints all
    // of them when they differ.
    QString toString() const
    {
        QStringList list;
        for (const QByteArray &a : answers)
            list << QString::fromLatin1(a.toHex(' '));
        return QStringLiteral("data [%1] replies [%2] answers [%3] refused %4")
            .arg(QString::fromLatin1(data.toHex(' ')), QString::fromLatin1(replies.toHex(' ')),
                 list.join(u", "))
            .arg(refused);
    }
};

// A fresh decoder fed `pieces` in turn, with what it gives taken after each.
Decoded decode(const QList<QByteArrayView> &pieces)
{
    // A new codec on each call, so no decoder state passes from one call or row to the next.
    Codec codec;
    Decoded out;
    for (QByteArrayView piece : pieces) {
        // feed appends the data bytes it decodes to out.data.
        codec.feed(piece, out.data);
        // Replies and answers are taken after each piece, as a caller would take them between
        // reads, so splitting the input cannot change what is collected.
        out.replies += codec.takeReplies();
        for (const Codec::Answer &a : codec.takeAnswers())
            out.answers << answer(a.command, a.value);
    }
    // Read once after the last piece; a refusal anywhere in the input shows here.
    out.refused = codec.comPortRefused();
    return out;
}

// The bytes the C library's allocator has handed out, large blocks included.
// Under AddressSanitizer, whose allocator it is not, it stays the same.
size_t heapInUse()
{
    // glibc's figures: uordblks counts the bytes allocated from the heap arenas, and hblkhd the
    // bytes in blocks that were mapped separately. Their sum counts a large buffer wherever it was
    // placed.
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// What ser2net 4.3 on a pseudo-terminal sends in reply to the opening request.
const QByteArray Ser2netReply =
    QByteArray::fromHex("fffb03fffd03fffb01fffe01fffd00fffb00fffd2c"
                        "fffa2c6b00fff0fffd03fffa2c7003fff0fffa2c6473657232"
                        "6e6574fff0fffa2c6500002580fff0fffa2c6608fff0fffa2c"
                        "6701fff0fffa2c6801fff0fffa2c6901fff0fffa2c690efff0");

} // namespace

class TestRfc2217Codec : public QObject
{
    Q_OBJECT

private slots:
    void openingRequestAsksForEverythingInOneWrite();
    void baudRequestDoublesIacInTheRate_data();
    void baudRequestDoublesIacInTheRate();
    void escapeDoublesIac_data();
    void escapeDoublesIac();
    void serverBytes_data();
    void serverBytes();
    void megabyteOfDataInPiecesComesThroughWhole();
    void subnegotiationPastTheLimitIsDroppedAndDecodingGoesOn_data();
    void subnegotiationPastTheLimitIsDroppedAndDecodingGoesOn();
    void mismatch_data();
    void mismatch();
    void signature_data();
    void signature();
};

void TestRfc2217Codec::openingRequestAsksForEverythingInOneWrite()
{
    const QByteArray expected = bytes({
        255, 251, 44,                                    // IAC WILL COM-PORT-OPTION
        255, 251, 0,  255, 253, 0,                       // IAC WILL BINARY, IAC DO BINARY
        255, 251, 3,  255, 253, 3,                       // IAC WILL SGA, IAC DO SGA
        255, 250, 44, 1,   0,   0,   37,  128, 255, 240, // SET-BAUDRATE 9600
        255, 250, 44, 2,   8,   255, 240,                // SET-DATASIZE 8
        255, 250, 44, 3,   1,   255, 240,                // SET-PARITY NONE
        255, 250, 44, 4,   1,   255, 240,                // SET-STOPSIZE 1
        255, 250, 44, 5,   1,   255, 240,                // SET-CONTROL no flow control
        255, 250, 44, 5,   14,  255, 240,                // SET-CONTROL no inbound flow control
        255, 250, 44, 5,   8,   255, 240,                // SET-CONTROL DTR ON
        255, 250, 44, 5,   11,  255, 240,                // SET-CONTROL RTS ON
        255, 250, 44, 12,  3,   255, 240,                // PURGE-DATA both buffers
        255, 250, 44, 0,   255, 240,                     // SIGNATURE, asking for the server's
    });
    // Comparing the hex forms makes a failure print the bytes readably.
    QCOMPARE(Codec::openingRequest().toHex(' '), expected.toHex(' '));

    // Another rate changes the rate's bytes only.
    QByteArray at115200 = expected;
    // SET-BAUDRATE's four rate bytes start at offset 19: 15 bytes of WILL and DO come first, then
    // IAC SB 44 1. 115200 is 0x0001C200, big-endian.
    at115200.replace(19, 4, bytes({0, 1, 0xC2, 0}));
    QCOMPARE(Codec::openingRequest(115200).toHex(' '), at115200.toHex(' '));
}

void TestRfc2217Codec::baudRequestDoublesIacInTheRate_data()
{
    QTest::addColumn<quint32>("baud");
    QTest::addColumn<QByteArray>("value");
    QTest::newRow("9600") << 9600u << bytes({0, 0, 0x25, 0x80});
    // 255 is 00 00 00 FF, and its FF is doubled, giving five value bytes.
    QTest::newRow("255") << 255u << bytes({0, 0, 0, 255, 255});
    // FF 00 FF 00 with each FF doubled gives six bytes.
    QTest::newRow("0xFF00FF00") << 0xFF00FF00u << bytes({255, 255, 0, 255, 255, 0});
    QTest::newRow("all ones") << 0xFFFFFFFFu << QByteArray(8, '\xff');
}

void TestRfc2217Codec::baudRequestDoublesIacInTheRate()
{
    QFETCH(quint32, baud);
    QFETCH(QByteArray, value);
    QCOMPARE(Codec::baudRequest(baud).toHex(' '), sb(Codec::SetBaudRate, value).toHex(' '));
    // The opening request built for the same rate holds the very same SET-BAUDRATE subnegotiation.
    QVERIFY(Codec::openingRequest(baud).contains(sb(Codec::SetBaudRate, value)));
}

void TestRfc2217Codec::escapeDoublesIac_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("escaped");
    QTest::newRow("empty") << QByteArray() << QByteArray();
    QTest::newRow("no IAC, with NUL and high bytes")
        << bytes({'a', 0, 0x80, 0xFE, 'b'}) << bytes({'a', 0, 0x80, 0xFE, 'b'});
    QTest::newRow("one IAC") << bytes({255}) << bytes({255, 255});
    // Adjacent IACs are doubled each on its own, so two in a row become four.
    QTest::newRow("IACs at both ends and together")
        << bytes({255, 'x', 255, 255, 'y', 255})
        << bytes({255, 255, 'x', 255, 255, 255, 255, 'y', 255, 255});
}

void TestRfc2217Codec::escapeDoublesIac()
{
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, escaped);
    QCOMPARE(Codec::escape(data).toHex(' '), escaped.toHex(' '));
    // The decoder reads it back as the data it was.
    QCOMPARE(decode({escaped}).data.toHex(' '), data.toHex(' '));
}

void TestRfc2217Codec::serverBytes_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("replies");
    QTest::addColumn<Answers>("answers");
    QTest::addColumn<bool>("refused");

    constexpr int Iac = Codec::Iac, Will = Codec::Will, Wont = Codec::Wont, Do = Codec::Do,
                  Dont = Codec::Dont, Sb = Codec::Sb, Se = Codec::Se;
    // Echo and TerminalType are standard telnet option numbers that the codec has no names for;
    // they serve as options it does not take.
    constexpr int ComPort = Codec::ComPortOption, Binary = Codec::Binary,
                  Sga = Codec::SuppressGoAhead, Echo = 1, TerminalType = 24;

    // Data.
    QTest::newRow("plain data, NULs and high bytes")
        << bytes({'o', 'k', 0, 0x80, 0xFE, 0xF0, '\r', '\n'})
        << bytes({'o', 'k', 0, 0x80, 0xFE, 0xF0, '\r', '\n'}) << QByteArray() << Answers() << false;
    // Each IAC IAC pair is one 255 data byte, so four IACs give two of them and the last pair
    // gives one.
    QTest::newRow("doubled IACs are data")
        << bytes({'a', Iac, Iac, Iac, Iac, 'b', Iac, Iac}) << bytes({'a', 255, 255, 'b', 255})
        << QByteArray() << Answers() << false;

    // Negotiation.
    QTest::newRow("agreement to the offers is not answered")
        << bytes({Iac, Do,  ComPort, Iac, Do,  Binary, Iac, Will, Binary, Iac,   Do,
                  Sga, Iac, Will,    Sga, Iac, Do,     Sga, Iac,  Will,   Binary})
        << QByteArray() << QByteArray() << Answers() << false;
    // The second WILL COM-PORT-OPTION gets no reply, because the option is already on.
    QTest::newRow("the server's COM-PORT-OPTION is taken")
        << bytes({Iac, Will, ComPort, Iac, Will, ComPort}) << QByteArray()
        << bytes({Iac, Do, ComPort}) << Answers() << false;
    // The first DO needs no reply because BINARY was offered. DONT gets WONT; a second DONT gets
    // nothing, as the option is already off; DO then gets WILL. Likewise WILL SGA gets nothing,
    // WONT gets DONT, and WILL again gets DO.
    QTest::newRow("an option turned off and on again is answered each time")
        << bytes({Iac,    Do,  Binary, Iac, Dont, Binary, Iac, Dont, Binary, Iac, Do,
                  Binary, Iac, Will,   Sga, Iac,  Wont,   Sga, Iac,  Will,   Sga})
        << QByteArray()
        << bytes({Iac, Wont, Binary, Iac, Will, Binary, Iac, Dont, Sga, Iac, Do, Sga}) << Answers()
        << false;
    // Refusals of the client's own offers turn them off without a reply.
    QTest::newRow("a refusal of the offers is not answered")
        << bytes({Iac, Dont, Binary, Iac, Wont, Binary, Iac, Dont, Sga, Iac, Wont, Sga})
        << QByteArray() << QByteArray() << Answers() << false;
    // The first WILL and DO of ECHO are refused with DONT and WONT. Repeats are not refused again.
    // DO TERMINAL-TYPE gets WONT. WONT ECHO and DONT 99 get nothing, since a negative needs no
    // refusal.
    QTest::newRow("other options are refused once")
        << bytes({Iac,  Will, Echo, Iac,          Do,  Echo, Iac,  Will, Echo, Iac, Do,
                  Echo, Iac,  Do,   TerminalType, Iac, Wont, Echo, Iac,  Dont, 99})
        << QByteArray() << bytes({Iac, Dont, Echo, Iac, Wont, Echo, Iac, Wont, TerminalType})
        << Answers() << false;
    QTest::newRow("DONT COM-PORT-OPTION refuses the port control")
        << bytes({Iac, Dont, ComPort}) << QByteArray() << QByteArray() << Answers() << true;
    QTest::newRow("WONT COM-PORT-OPTION refuses the port control")
        << bytes({Iac, Wont, ComPort}) << QByteArray() << QByteArray() << Answers() << true;
    // After the server's DO, its WONT withdraws only its own side, and refused stays false.
    QTest::newRow("WONT COM-PORT-OPTION after DO is only the server's side")
        << bytes({Iac, Do, ComPort, Iac, Wont, ComPort}) << QByteArray() << QByteArray()
        << Answers() << false;

    // COM-PORT-OPTION answers and notices are events, never data.
    QTest::newRow("every answer and notice")
        << bytes({'a'}) + sb(101, bytes({0, 0, 0x25, 0x80})) + sb(102, bytes({8})) +
               sb(103, bytes({1})) + sb(104, bytes({1})) + sb(105, bytes({14})) +
               sb(112, bytes({3})) + sb(100, "ser2net") + sb(106, bytes({0x60})) +
               sb(107, bytes({0xB0})) + sb(108) + sb(109) + bytes({'b'})
        << QByteArray("ab") << QByteArray()
        << Answers{answer(101, bytes({0, 0, 0x25, 0x80})),
                   answer(102, bytes({8})),
                   answer(103, bytes({1})),
                   answer(104, bytes({1})),
                   answer(105, bytes({14})),
                   answer(112, bytes({3})),
                   answer(100, "ser2net"),
                   answer(106, bytes({0x60})),
                   answer(107, bytes({0xB0})),
                   answer(108),
                   answer(109)}
        << false;
    // Inside a subnegotiation, IAC IAC is a single 255 in the answer's value.
    QTest::newRow("a doubled IAC in a value is one value byte")
        << sb(101, bytes({0, 0, 0, Iac, Iac})) + sb(100, bytes({'a', Iac, Iac})) << QByteArray()
        << QByteArray()
        << Answers{answer(101, bytes({0, 0, 0, 255})), answer(100, bytes({'a', 255}))} << false;
    // Command 1 is a client command and 99 and 113 are no server answers, so they give no answer.
    // The empty subnegotiation gives none either. Another option's subnegotiation is passed over
    // even with IAC IAC inside, and 'd' after it is still data.
    QTest::newRow("client commands, an empty one and other options' are ignored")
        << sb(1, bytes({0, 0, 0x25, 0x80})) + sb(99) + sb(113) +
               bytes({Iac, Sb, ComPort, Iac, Se}) +
               bytes({Iac, Sb, TerminalType, 1, 'x', Iac, Iac, Iac, Se, 'd'})
        << QByteArray("d") << QByteArray() << Answers() << false;

    // Other commands, and bytes after IAC that are no command.
    QTest::newRow("other telnet commands are swallowed")
        << bytes({'a', Iac, 241, Iac, 249, Iac, 242, Iac, 243, Iac, 244, Iac,
                  245, Iac, 246, Iac, 247, Iac, 248, Iac, 239, Iac, Se,  'b'})
        << QByteArray("ab") << QByteArray() << Answers() << false;
    // An IAC and the byte after it are both dropped when that byte is no command: 'a' IAC 0 'b'
    // gives "ab". A lone trailing IAC before 'e' swallows the 'e', which leaves "abcd".
    QTest::newRow("bytes after IAC that are no command are swallowed")
        << bytes({'a', Iac, 0, 'b', Iac, 0x80, 'c', Iac, 238, 'd', Iac, 'e'}) << QByteArray("abcd")
        << QByteArray() << Answers() << false;
    // IAC WILL ECHO inside the subnegotiation ends it unfinished, with no answer, and is handled
    // as negotiation, hence DONT ECHO. 'x' and the next subnegotiation decode as usual.
    QTest::newRow("an IAC command inside a subnegotiation ends it unfinished")
        << bytes({Iac, Sb, ComPort, 101, 0, 0, Iac, Will, Echo, 'x'}) + sb(102, bytes({8}))
        << QByteArray("x") << bytes({Iac, Dont, Echo}) << Answers{answer(102, bytes({8}))} << false;
    // IAC IAC belongs to the unfinished value and is never data. IAC 241 then ends that value
    // without an answer, and 'y' is data.
    QTest::newRow("a doubled IAC of an unfinished subnegotiation is no data")
        << bytes({Iac, Sb, ComPort, 100, Iac, Iac, Iac, 241, 'y'}) << QByteArray("y")
        << QByteArray() << Answers() << false;

    // A real server.
    QTest::newRow("ser2net's reply to the opening request")
        << Ser2netReply << QByteArray() << bytes({Iac, Dont, Echo})
        << Answers{answer(107, bytes({0})), answer(112, bytes({3})),
                   answer(100, "ser2net"),  answer(101, bytes({0, 0, 0x25, 0x80})),
                   answer(102, bytes({8})), answer(103, bytes({1})),
                   answer(104, bytes({1})), answer(105, bytes({1})),
                   answer(105, bytes({14}))}
        << false;
}

void TestRfc2217Codec::serverBytes()
{
    QFETCH(QByteArray, input);

    // data is fetched for a hex comparison; QTEST fetches the other columns by name.
    QFETCH(QByteArray, data);

    // The whole input at once gives the reference result for the split runs below.
    const Decoded whole = decode({input});
    QCOMPARE(whole.data.toHex(' '), data.toHex(' '));
    QTEST(whole.replies, "replies");
    QTEST(whole.answers, "answers");
    QTEST(whole.refused, "refused");

    // The same, byte by byte and in two pieces split at every point.
    QList<QByteArrayView> single;
    // Each byte as a piece of its own, so every state is left and resumed between feeds.
    for (qsizetype i = 0; i < input.size(); ++i)
        single << QByteArrayView(input).sliced(i, 1);
    QCOMPARE(decode(single).toString(), whole.toString());
    // at runs from 0 to size inclusive, so the first or the second piece is empty at the ends.
    for (qsizetype at = 0; at <= input.size(); ++at) {
        const QByteArrayView view(input);
        const Decoded split = decode({view.first(at), view.sliced(at)});
        QVERIFY2(split.toString() == whole.toString(),
                 qPrintable(QStringLiteral("split at %1: %2").arg(at).arg(split.toString())));
    }
}

void TestRfc2217Codec::megabyteOfDataInPiecesComesThroughWhole()
{
    // Random bytes with every IAC doubled, as the server sends data, fed in
    // pieces of random sizes that split doubled IACs too.
    QRandomGenerator random(2217);
    QByteArray data(1 << 20, Qt::Uninitialized);
    // size() / 4 words of 32 bits fill all 1 MiB. The fixed seed of 2217 above makes the data the
    // same on every run.
    random.fillRange(reinterpret_cast<quint32 *>(data.data()), data.size() / 4);
    const QByteArray sent = Codec::escape(data);
    // Checks that the data holds IACs at all, so the doubling is exercised.
    QVERIFY(sent.size() > data.size());

    QList<QByteArrayView> pieces;
    for (qsizetype at = 0; at < sent.size();) {
        // Pieces of 1 to 9000 bytes; the last is cut to what remains.
        const qsizetype n = std::min<qsizetype>(sent.size() - at, 1 + random.bounded(9000));
        pieces << QByteArrayView(sent).sliced(at, n);
        at += n;
    }
    const Decoded got = decode(pieces);
    // QVERIFY rather than QCOMPARE, so a failure does not print a megabyte.
    QVERIFY(got.data == data);
    QVERIFY(got.replies.isEmpty() && got.answers.isEmpty());
}

void TestRfc2217Codec::subnegotiationPastTheLimitIsDroppedAndDecodingGoesOn_data()
{
    QTest::addColumn<qsizetype>("length"); // of the signature text
    QTest::addColumn<bool>("kept");
    // The limit counts the command byte too.
    QTest::newRow("at the limit") << Codec::MaxSubnegotiation - 1 << true;
    QTest::newRow("one past the limit") << Codec::MaxSubnegotiation << false;
    QTest::newRow("a megabyte") << qsizetype(1 << 20) << false;
}

void TestRfc2217Codec::subnegotiationPastTheLimitIsDroppedAndDecodingGoesOn()
{
    QFETCH(qsizetype, length);
    QFETCH(bool, kept);

    const QByteArray text(length, 's');
    // A signature of the row's length, data, then a short answer that has to survive whatever
    // happened to the long one.
    const QByteArray input = sb(100, text) + "data" + sb(102, bytes({8}));
    // The long one's bytes up to its IAC SE, in pieces of 4096 bytes across
    // many feeds; then the rest.
    const qsizetype end = 4 + length;
    QList<QByteArrayView> pieces;
    for (qsizetype at = 0; at < end; at += 4096)
        pieces << QByteArrayView(input).sliced(at, std::min<qsizetype>(4096, end - at));

    Codec codec;
    QByteArray data;
    // Measured after the input is built, so only what the codec keeps while fed counts.
    const size_t heapBefore = heapInUse();
    for (QByteArrayView piece : pieces)
        codec.feed(piece, data);
    // Whatever the length, the decoder holds no more than the limit of it.
    QVERIFY2(heapInUse() < heapBefore + 16 * 1024,
             qPrintable(QStringLiteral("%1 bytes more on the heap").arg(heapInUse() - heapBefore)));
    // The rest: IAC SE of the long one, "data" and the short subnegotiation.
    codec.feed(QByteArrayView(input).sliced(end), data);

    // The data after a dropped subnegotiation still comes through, unharmed.
    QCOMPARE(data, QByteArray("data"));
    std::vector<Codec::Answer> answers = codec.takeAnswers();
    // Past the limit the signature gives no answer, and only command 102 is left.
    QCOMPARE(answers.size(), kept ? 2u : 1u);
    if (kept)
        QCOMPARE(answers.front().value, text);
    QCOMPARE(answers.back().command, 102);
    QCOMPARE(answers.back().value, bytes({8}));
}

void TestRfc2217Codec::mismatch_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<quint32>("baud");
    QTest::addColumn<QString>("text"); // empty: no mismatch

    // 0x2580 is 9600, the rate asked for.
    QTest::newRow("rate as asked") << 101 << bytes({0, 0, 0x25, 0x80}) << 9600u << QString();
    // 0x12C0 is 4800, which is named in the text next to the 9600 asked for.
    QTest::newRow("rate not as asked") << 101 << bytes({0, 0, 0x12, 0xC0}) << 9600u
                                       << QStringLiteral("the baud rate 4800 in place of 9600");
    QTest::newRow("rate as asked, not the default")
        << 101 << bytes({0, 1, 0xC2, 0}) << 115200u << QString();
    QTest::newRow("rate of the wrong length")
        << 101 << bytes({0x25, 0x80}) << 9600u
        << QStringLiteral("a baud rate answer of 2 bytes in place of 4");
    QTest::newRow("8 data bits") << 102 << bytes({8}) << 9600u << QString();
    QTest::newRow("7 data bits") << 102 << bytes({7}) << 9600u
                                 << QStringLiteral("7 data bits in place of 8");
    QTest::newRow("empty data size")
        << 102 << QByteArray() << 9600u
        << QStringLiteral("a data size answer of 0 bytes in place of 1");
    QTest::newRow("no parity") << 103 << bytes({1}) << 9600u << QString();
    QTest::newRow("even parity") << 103 << bytes({3}) << 9600u
                                 << QStringLiteral("parity even in place of none");
    QTest::newRow("unknown parity")
        << 103 << bytes({9}) << 9600u << QStringLiteral("parity 9 in place of none");
    QTest::newRow("1 stop bit") << 104 << bytes({1}) << 9600u << QString();
    QTest::newRow("2 stop bits") << 104 << bytes({2}) << 9600u
                                 << QStringLiteral("2 stop bits in place of 1");
    QTest::newRow("1.5 stop bits")
        << 104 << bytes({3}) << 9600u << QStringLiteral("1.5 stop bits in place of 1");

    // Values with no text bring no mismatch: the flow control, inbound flow control, DTR and RTS
    // settings the opening request asks for, and break off. Each of the others is named against
    // what was asked.
    const struct
    {
        int value;
        const char *text;
    } controls[] = {
        {1, nullptr},
        {14, nullptr},
        {8, nullptr},
        {11, nullptr},
        {6, nullptr}, // break off
        {2, "XON/XOFF flow control in place of none"},
        {3, "hardware flow control in place of none"},
        {17, "DCD flow control in place of none"},
        {19, "DSR flow control in place of none"},
        {15, "inbound XON/XOFF flow control in place of none"},
        {16, "inbound hardware flow control in place of none"},
        {18, "inbound DTR flow control in place of none"},
        {9, "DTR off in place of on"},
        {12, "RTS off in place of on"},
    };
    // Rows are named by their control value, such as "control 2".
    for (const auto &c : controls)
        QTest::addRow("control %d", c.value)
            << 105 << bytes({c.value}) << 9600u << QString::fromLatin1(c.text);

    // Answers that carry no port setting never mismatch, whatever their value.
    QTest::newRow("purge is no setting") << 112 << bytes({1}) << 9600u << QString();
    QTest::newRow("a modem state notice is no setting") << 107 << bytes({0}) << 9600u << QString();
    QTest::newRow("a signature is no setting") << 100 << QByteArray("x") << 9600u << QString();
}

void TestRfc2217Codec::mismatch()
{
    QFETCH(int, command);
    QFETCH(QByteArray, value);
    QFETCH(quint32, baud);
    QFETCH(QString, text);
    // An answer is built from command and value and checked against the asked baud; nullopt means
    // it matches.
    const std::optional<QString> got = Codec::mismatch({quint8(command), value}, baud);
    QCOMPARE(got.value_or(QString()), text);
    // A mismatch always comes with text, and no text means no mismatch.
    QCOMPARE(got.has_value(), !text.isEmpty());
}

void TestRfc2217Codec::signature_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QString>("text"); // empty: none
    QTest::newRow("plain") << 100 << QByteArray("ser2net 4.3") << QStringLiteral("ser2net 4.3");
    // Control bytes, DEL and bytes above 0x7F are dropped, and the printable ones are joined.
    QTest::newRow("control and high bytes left out")
        << 100 << bytes({'a', 0, '\n', 0x1B, 0x80, 0xFF, 'b', 0x7F, 'c'}) << QStringLiteral("abc");
    // 200 bytes are cut to 128 characters.
    QTest::newRow("cut at 128 characters") << 100 << QByteArray(200, 'x') << QString(128, u'x');
    // An empty value gives no signature: it is the server asking for the client's.
    QTest::newRow("empty: the server asks for the client's") << 100 << QByteArray() << QString();
    QTest::newRow("nothing printable") << 100 << bytes({1, 2, 0xC0}) << QString();
    // Only command 100 carries a signature, so the same text under 102 gives none.
    QTest::newRow("not a signature") << 102 << QByteArray("ser2net") << QString();
}

void TestRfc2217Codec::signature()
{
    QFETCH(int, command);
    QFETCH(QByteArray, value);
    QFETCH(QString, text);
    const std::optional<QString> got = Codec::signatureOf({quint8(command), value});
    QCOMPARE(got.value_or(QString()), text);
    QCOMPARE(got.has_value(), !text.isEmpty());
}

// No application object is built, since the codec is tested without an event loop.
QTEST_APPLESS_MAIN(TestRfc2217Codec)
#include "tst_rfc2217_codec.moc"
