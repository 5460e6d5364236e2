// SPDX-License-Identifier: MIT
#pragma once
// Text that comes from outside the program (a sysfs attribute, a process
// name, a line of the remote-ports file, what a station sends), as a person
// may see it in a message, a tooltip or a list: printable characters only,
// never a control character or a line break that would split one fact in two.

#include <QByteArray>
#include <QString>

// Printable, and no line or paragraph separator.
bool isShownCharacter(char32_t c);

// The UTF-8 `bytes` as shown text: whitespace trimmed, every character that is
// not shown dropped. Bytes that are not UTF-8 give no text, since a garbled
// name is no fact to show. `cutOff` says the bytes were cut at a reading
// limit, so they may end inside a character: that part is dropped.
QString printableText(QByteArray bytes, bool cutOff = false);
