// SPDX-License-Identifier: MIT
// Text from outside shown as one printable line: the one escape form.
#include "line/shown_text.h"

#include <QTest>

#include <optional>

// QTest runs these private slots in declared order; factsAreShownEscaped_data supplies the rows
// that factsAreShownEscaped reads by column name.
class TestShownText : public QObject
{
    Q_OBJECT
private slots:
    void factsAreShownEscaped_data();
    void factsAreShownEscaped();
    void everyByteReadsBackFromItsLine();
    void decodedTextIsShownAsItsUtf8();
};

// `shown` read back into the bytes it stands for: \\ is a backslash, \xHH a
// byte, any other character its UTF-8. Empty where the form is broken.
static std::optional<QByteArray> readBack(const QString &shown)
{
    QByteArray bytes;
    for (qsizetype i = 0; i < shown.size(); ++i) {
        if (shown.at(i) != u'\\') {
            // A high surrogate brings its low partner along. mid(i++, 2) reads both units, and i++
            // together with the loop's ++i steps past the pair. For example, U+1F50C, held as two
            // UTF-16 units, becomes the four bytes F0 9F 94 8C.
            bytes += shown.at(i).isHighSurrogate() ? shown.mid(i++, 2).toUtf8()
                                                   : QString(shown.at(i)).toUtf8();
            continue;
        }
        // A doubled backslash stands for one backslash byte, so an input backslash cannot be
        // mistaken for the start of an escape.
        if (shown.mid(i, 2) == QLatin1StringView("\\\\")) {
            bytes += '\\';
            ++i;
            continue;
        }
        bool ok = false;
        // toUInt also accepts lower-case hex, so the test below rejects any digits that change
        // when upper-cased. "\x0a" is refused and only "\x0A" passes.
        const uint byte = shown.mid(i + 2, 2).toUInt(&ok, 16);
        // A backslash that begins neither "\\" nor a valid "\xHH" makes the whole line unreadable,
        // and the result is std::nullopt.
        if (shown.mid(i, 2) != QLatin1StringView("\\x") || !ok ||
            shown.mid(i + 2, 2) != shown.mid(i + 2, 2).toUpper())
            return std::nullopt;
        bytes += char(byte);
        // Together with the loop's ++i, this skips all four characters of "\xHH".
        i += 3;
    }
    return bytes;
}

void TestShownText::factsAreShownEscaped_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("limit"); // -1: printableText, no limit
    QTest::addColumn<QString>("shown");
    const int none = -1;
    QTest::newRow("plain") << QByteArray("box-a") << none << QStringLiteral("box-a");
    QTest::newRow("blank inside kept") << QByteArray("Shed box") << none << "Shed box";
    // Blanks, tabs and the CR LF at both ends are trimmed, but the bytes between them are kept,
    // here including the two-byte é.
    QTest::newRow("blanks and line end at the ends dropped")
        << QByteArray(" \t Adaptateur s\xc3\xa9rie \r\n") << none
        << QString::fromUtf8("Adaptateur s\xc3\xa9rie");
    QTest::newRow("only blanks") << QByteArray(" \t\n \n") << none << "";
    QTest::newRow("umlaut") << QByteArray("K\xc3\xbchlraum") << none
                            << QString::fromUtf8("K\xc3\xbchlraum");
    QTest::newRow("four-byte character")
        << QByteArray("\xf0\x9f\x94\x8c") << none << QString::fromUtf8("\xf0\x9f\x94\x8c");
    // Control bytes inside the text become \xHH with upper-case hex, so the shown text stays on
    // one line.
    QTest::newRow("newline inside") << QByteArray("a\nb\rc") << none << "a\\x0Ab\\x0Dc";
    QTest::newRow("escape sequence") << QByteArray("\x1b[2J") << none << "\\x1B[2J";
    QTest::newRow("nul") << QByteArray("a\0b", 3) << none << "a\\x00b";
    QTest::newRow("delete") << QByteArray("a\x7f") << none << "a\\x7F";
    // The backslash is doubled, so input that already looks like "\x41" reads back as itself and
    // never as 'A'.
    QTest::newRow("backslash") << QByteArray("a\\x41") << none << "a\\\\x41";
    QTest::newRow("invalid byte") << QByteArray("a\xff") << none << "a\\xFF";
    // Overlong forms, surrogates, code points beyond U+10FFFF and lone continuation bytes are not
    // valid UTF-8, so each byte is escaped on its own.
    QTest::newRow("overlong") << QByteArray("\xc0\xaf") << none << "\\xC0\\xAF";
    QTest::newRow("overlong three bytes")
        << QByteArray("\xe0\x80\xaf") << none << "\\xE0\\x80\\xAF";
    QTest::newRow("surrogate") << QByteArray("\xed\xa0\x80") << none << "\\xED\\xA0\\x80";
    QTest::newRow("beyond U+10FFFF")
        << QByteArray("\xf4\x90\x80\x80") << none << "\\xF4\\x90\\x80\\x80";
    QTest::newRow("lone continuation") << QByteArray("\x80z") << none << "\\x80z";
    // Valid UTF-8 that would still break or disguise a line is escaped byte by byte: line
    // separators, C1 controls and U+FFFD.
    QTest::newRow("line separator") << QByteArray("a\xe2\x80\xa8") << none << "a\\xE2\\x80\\xA8";
    QTest::newRow("c1 control") << QByteArray("\xc2\x9b") << none << "\\xC2\\x9B";
    QTest::newRow("replacement character")
        << QByteArray("a\xef\xbf\xbd") << none << "a\\xEF\\xBF\\xBD";
    // A sequence cut short by the end of the input is escaped. Without a limit nothing is cut, so
    // no "..." is added.
    QTest::newRow("truncated at the end, not cut") << QByteArray("ab\xc3") << none << "ab\\xC3";
    QTest::newRow("within the limit") << QByteArray("abc") << 3 << "abc";
    QTest::newRow("cut") << QByteArray("abcdef") << 3 << "abc...";
    // The limit falls inside ü: three bytes would keep only its lead byte, so the whole character
    // is dropped and "ab..." remains.
    QTest::newRow("cut inside a character") << QByteArray("ab\xc3\xbc") << 3 << "ab...";
    QTest::newRow("cut inside a four-byte character")
        << QByteArray("a\xf0\x9f\x94\x8c") << 4 << "a...";
    // Blanks just before the cut are dropped too. The first four bytes are "ab  ", and what is
    // shown is "ab...".
    QTest::newRow("cut after blanks") << QByteArray("ab   cd") << 4 << "ab...";
    // The limit counts input bytes, not shown characters. "a\xff" is 2 bytes even though it is
    // shown as 5 characters.
    QTest::newRow("cut behind an invalid byte") << QByteArray("a\xff\xfe") << 2 << "a\\xFF...";
}

void TestShownText::factsAreShownEscaped()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, limit);
    QFETCH(QString, shown);
    QCOMPARE(limit < 0 ? printableText(bytes) : printableAtMost(bytes, limit), shown);
}

// Every byte value, alone and inside text, becomes one line of printable
// characters that reads back into the very bytes: nothing lost, nothing
// that two inputs share.
void TestShownText::everyByteReadsBackFromItsLine()
{
    QByteArray all;
    for (int byte = 0; byte < 256; ++byte)
        all += char(byte);
    // A 4096-byte pattern computed from the index, so every run repeats exactly.
    QByteArray noise(4096, Qt::Uninitialized);
    for (qsizetype i = 0; i < noise.size(); ++i)
        noise[i] = char((i * 7919 + i / 251) & 0xff);
    const QByteArray text = "\r\n Gr\xc3\xbc\xc3\x9f\xe2\x82\xac\\\\x41\xe2\x80\xa9\xc2\x85 \t";
    // The concatenation also checks escapes where one input meets the next.
    for (const QByteArray &bytes : {all, noise, text, all + text + noise}) {
        const QString shown = escapedText(bytes);
        for (const char32_t c : shown.toUcs4())
            QVERIFY2(isShownCharacter(c) && c >= u' ', qPrintable(QString::number(c, 16)));
        // Reading back to the exact input proves that escaping is reversible, so two different
        // inputs can never be shown alike.
        QCOMPARE(readBack(shown), std::optional<QByteArray>(bytes));
    }
    // A fact keeps its bytes but for the blanks at its ends.
    QCOMPARE(readBack(printableText(text)), std::optional<QByteArray>(text.trimmed()));
}

void TestShownText::decodedTextIsShownAsItsUtf8()
{
    // The QStringView overload escapes decoded text through its UTF-8. ESC and LF become \x1B and
    // \x0A, while é stays as it is.
    QCOMPARE(printableText(QStringView(u"CN=evil\x1b[2J\nname\u00e9")),
             QString::fromUtf8("CN=evil\\x1B[2J\\x0Aname\xc3\xa9"));
    // U+2028 is escaped as its three UTF-8 bytes, and the blanks around it are trimmed away.
    QCOMPARE(printableText(QStringView(u" \u2028 ")), QStringLiteral("\\xE2\\x80\\xA8"));
}

// No QCoreApplication is created, since these checks need no event loop.
QTEST_APPLESS_MAIN(TestShownText)
#include "tst_shown_text.moc"
