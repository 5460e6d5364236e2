// SPDX-License-Identifier: MIT
#pragma once
// Reading a file whose size nobody vouches for (a sysfs attribute, a file of
// /proc, a file the user writes): never more than the caller can take.

#include <QByteArray>

#include <algorithm>
#include <cerrno>
#include <unistd.h>

// Reads from `fd` until its end or `limit` bytes, a page at a time (files of
// /proc tell no size). `error` receives the errno of a read that failed, 0
// when none did; what was read before it is returned.
inline QByteArray readAtMost(int fd, qsizetype limit, int *error = nullptr)
{
    QByteArray out;
    qsizetype filled = 0;
    int failed = 0;
    while (filled < limit) {
        out.resize(std::min<qsizetype>(limit, filled + 4096));
        const ssize_t n = ::read(fd, out.data() + filled, size_t(out.size() - filled));
        if (n > 0) {
            filled += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            failed = errno;
        break;
    }
    out.truncate(filled);
    if (error)
        *error = failed;
    return out;
}
