// SPDX-License-Identifier: MIT
#pragma once
// What the checks of every fuzz target share. CHECK aborts with the line of
// a broken promise. UNTRACED keeps the checking code out of the fuzzer's
// coverage: its comparisons would be traced on every input and tell the
// fuzzer nothing that the code under test's own do not; calls into it stay
// calls, so that no caller's coverage spreads into it.

#include "line/shown_text.h"

#include <QList>
#include <QString>

#include <cstdio>
#include <cstdlib>

#define CHECK(condition)                                                                           \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "check failed at line %d: %s\n", __LINE__, #condition);           \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)

#define UNTRACED __attribute__((noinline, no_sanitize("coverage")))

// Whether every character of `text` is one that stands as it is when shown.
UNTRACED inline bool printable(const QString &text)
{
    for (const char32_t c : text.toUcs4())
        if (!isShownCharacter(c))
            return false;
    return true;
}
