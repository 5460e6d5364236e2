// SPDX-License-Identifier: MIT
#pragma once
// Reading a file whose size nobody vouches for (a sysfs attribute, a file of
// /proc, a file the user writes): never more than the caller can take, and
// never anything but a regular file.

#include "line/unique_fd.h"

#include <QByteArray>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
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

// Reads at most `limit` bytes of a file, relative to `dirFd` (AT_FDCWD for an
// absolute path). Only a regular file is opened, and without blocking, so a
// FIFO or a device node in the place of an attribute neither stalls the caller
// nor gets opened; `cutOff` tells that the file may hold more. Empty when the
// file is missing or cannot be read.
inline QByteArray readSmallFile(int dirFd, const char *path, qsizetype limit,
                                bool *cutOff = nullptr)
{
    if (cutOff)
        *cutOff = false;
    struct stat st = {};
    if (::fstatat(dirFd, path, &st, 0) != 0 || !S_ISREG(st.st_mode))
        return {};
    const UniqueFd fd(::openat(dirFd, path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd.valid())
        return {};
    QByteArray out = readAtMost(fd.get(), limit);
    if (cutOff)
        *cutOff = out.size() == limit;
    return out;
}
