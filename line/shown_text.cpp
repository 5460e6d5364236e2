// SPDX-License-Identifier: MIT
#include "line/shown_text.h"

#include <algorithm>

namespace {

// What the UTF-8 at the start of `bytes` holds: a character of `length`
// bytes; no character (length 0); or the start of one that the bytes end
// inside (`cutShort`).
struct Sequence
{
    char32_t character = 0;
    int length = 0;
    bool cutShort = false;
};

// Decodes the sequence at the start of `bytes`, which must hold at least one byte; every caller
// passes a non-empty slice. A refused sequence has length 0, and the caller then escapes only its
// first byte.
Sequence firstSequence(QByteArrayView bytes)
{
    const auto lead = uchar(bytes.front());
    if (lead < 0x80)
        return {lead, 1};
    int length = 0;
    char32_t character = 0;
    char32_t least = 0; // below it, a shorter form says the same: overlong
    if ((lead & 0xe0) == 0xc0) {
        length = 2;
        character = lead & 0x1f;
        least = 0x80;
    } else if ((lead & 0xf0) == 0xe0) {
        length = 3;
        character = lead & 0x0f;
        least = 0x800;
    } else if ((lead & 0xf8) == 0xf0) {
        length = 4;
        character = lead & 0x07;
        least = 0x10000;
    } else {
        return {};
    }
    // Each continuation byte adds six bits. The bytes E2 82 end before the third byte, so they
    // count as cut short rather than refused.
    for (int k = 1; k < length; ++k) {
        if (k == bytes.size())
            return {0, 0, true};
        const auto next = uchar(bytes.at(k));
        if ((next & 0xc0) != 0x80)
            return {};
        character = (character << 6) | (next & 0x3f);
    }
    // Refuses overlong forms, code points past U+10FFFF and UTF-16 surrogates: C0 80 decodes to 0,
    // which is below 0x80, so it is refused.
    if (character < least || character > 0x10ffff || (character >= 0xd800 && character <= 0xdfff))
        return {};
    return {character, length};
}

void appendEscaped(QString &out, QByteArrayView bytes)
{
    // The high and low nibbles index this table, so byte 13 is written \x0D.
    static constexpr char hex[] = "0123456789ABCDEF";
    for (const char byte : bytes) {
        out += QLatin1StringView("\\x");
        out += QLatin1Char(hex[uchar(byte) >> 4]);
        out += QLatin1Char(hex[uchar(byte) & 0xf]);
    }
}

bool blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// `bytes` without the start of a character that they end inside.
QByteArrayView withoutCutCharacter(QByteArrayView bytes)
{
    // A character is at most 4 bytes long: its lead byte is among the last 4.
    for (qsizetype i = bytes.size() - 1; i >= 0 && i >= bytes.size() - 4; --i) {
        if ((uchar(bytes.at(i)) & 0xc0) == 0x80)
            continue; // a continuation byte
        // The scan stops at the last byte that is not a continuation byte. For "A\xE2\x82" that
        // byte is 0xE2, whose sequence is cut short, so only "A" is kept. An ASCII or complete
        // lead keeps every byte.
        return firstSequence(bytes.sliced(i)).cutShort ? bytes.first(i) : bytes;
    }
    // No bytes, or four trailing continuation bytes, leave `bytes` unchanged; escapedText() later
    // writes stray continuation bytes as \xHH.
    return bytes;
}

QByteArrayView trimmed(QByteArrayView bytes)
{
    const auto first = std::find_if_not(bytes.begin(), bytes.end(), blank);
    auto last = bytes.end();
    while (last != first && blank(*(last - 1)))
        --last;
    return {first, last};
}

} // namespace

bool isShownCharacter(char32_t c)
{
    const QChar::Category category = QChar::category(c);
    return QChar::isPrint(c) && category != QChar::Separator_Line &&
           category != QChar::Separator_Paragraph;
}

QString escapedText(QByteArrayView bytes)
{
    QString out;
    out.reserve(bytes.size());
    qsizetype i = 0;
    while (i < bytes.size()) {
        const QByteArrayView rest = bytes.sliced(i);
        const Sequence s = firstSequence(rest);
        // An invalid lead or a broken sequence escapes one byte, and decoding resumes at the next
        // byte, so a valid character that follows is still shown.
        if (s.length == 0) {
            appendEscaped(out, rest.first(1));
            ++i;
            continue;
        }
        if (s.character == u'\\')
            out += QLatin1StringView("\\\\");
        else if (isShownCharacter(s.character) && s.character != QChar::ReplacementCharacter)
            out += QChar::fromUcs4(s.character);
        else
            appendEscaped(out, rest.first(s.length));
        i += s.length;
    }
    return out;
}

QString printableText(QByteArrayView bytes, bool cutOff)
{
    if (!cutOff)
        return escapedText(trimmed(bytes));
    // The cut character is dropped before trimming, so blanks just before the cut go too, and
    // "..." follows the last shown character.
    return escapedText(trimmed(withoutCutCharacter(bytes))) + QLatin1StringView("...");
}

QString printableText(QStringView text)
{
    return printableText(text.toUtf8());
}

QString printableAtMost(QByteArrayView bytes, qsizetype limit)
{
    if (bytes.size() <= limit)
        return printableText(bytes);
    // Only a source longer than `limit` gets "...": exactly `limit` bytes are shown in full.
    return printableText(bytes.first(limit), true);
}
