// SPDX-License-Identifier: MIT
#pragma once
// Text that comes from outside the program (a sysfs attribute, a process
// name, a line of the remote-ports file, what a station announces, a
// certificate's names, bytes a box sends), as a person may see it in a
// message, a tooltip, a list or a log: always one line, and only characters
// that every font shows.
//
// The form, one for all such text:
//   - a printable character of valid UTF-8 stands as it is, a blank included;
//   - a backslash is written \\, so that the form reads back without doubt;
//   - every other byte is written \xHH, two upper-case hex digits: the bytes
//     of a control character (C0, DEL, C1; CR and LF too, so a line never
//     breaks), of a line or paragraph separator, of U+FFFD (which stands
//     where some decoder met bytes it could not read), and each byte that is
//     not part of valid UTF-8 (a stray continuation byte, an overlong form, a
//     surrogate, a sequence cut short).
// "K\xc3\xbchl\\raum\r\n" is shown as "Kühl\\raum\x0D\x0A".
//
//   escapedText(bytes)          every byte in that form: a log line
//   printableText(bytes)        a fact in that form: blanks at its ends dropped
//   printableText(text)         the same for decoded text, through its UTF-8
//   printableAtMost(bytes, n)   at most n bytes of a fact, a cut marked "..."
//   isShownCharacter(c)         what stands as it is

#include <QByteArrayView>
#include <QString>
#include <QStringView>

// Printable, and no line or paragraph separator.
bool isShownCharacter(char32_t c);

// All of `bytes` in the form above, nothing dropped.
QString escapedText(QByteArrayView bytes);

// The bytes of a fact (a file's text, a name) in the form above: spaces,
// tabs and line ends at either end are dropped, since a file's closing line
// end is no part of what it says. `cutOff` says the bytes were cut at a
// reading limit: a character they end inside is dropped, and "..." marks the
// cut.
QString printableText(QByteArrayView bytes, bool cutOff = false);

// Decoded text (an error's or a certificate's) as printableText() shows its UTF-8.
QString printableText(QStringView text);

// The first `limit` bytes of `bytes` as printableText() shows them, marked
// as cut where there are more.
QString printableAtMost(QByteArrayView bytes, qsizetype limit);
