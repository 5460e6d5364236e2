// SPDX-License-Identifier: MIT
#pragma once
// A private folder: a folder of this user's own, closed to group and others.
// The virtual-port folder and the two folders above it must be private, or
// the ports there are ignored: anyone else who could write there could put a
// link to any device in the list. Plain POSIX, for the utility and the
// simulator alike.
//
//   privateFolderFault(path)   what `path` lacks to be a private folder
//   isPrivateFolder(path)      `path` is a private folder
//   makePrivateFolder(path)    create `path` with mode 700 if missing, then check it

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

enum class PrivateFolderFault {
    None,         // a private folder
    CannotCreate, // mkdir failed; errno tells why
    Unreadable,   // lstat failed; errno tells why
    NotFolder,    // a file, or a symbolic link, whatever it leads to
    OtherOwner,   // not this user's own
    OpenToOthers, // group or others have some access
};

// Looks at `path` itself: a symbolic link there is no private folder, since
// whoever owns the folder it lies in can point it elsewhere. `st` receives
// what lstat tells, when given.
inline PrivateFolderFault privateFolderFault(const char *path, struct stat *st = nullptr)
{
    struct stat own = {};
    if (!st)
        st = &own;
    if (::lstat(path, st) != 0)
        return PrivateFolderFault::Unreadable;
    if (!S_ISDIR(st->st_mode))
        return PrivateFolderFault::NotFolder;
    if (st->st_uid != ::geteuid())
        return PrivateFolderFault::OtherOwner;
    if (st->st_mode & 077)
        return PrivateFolderFault::OpenToOthers;
    return PrivateFolderFault::None;
}

inline bool isPrivateFolder(const char *path)
{
    return privateFolderFault(path) == PrivateFolderFault::None;
}

// A folder it creates gets mode 700 whatever the umask; one that is there
// already is taken as it is, and only checked.
inline PrivateFolderFault makePrivateFolder(const char *path, struct stat *st = nullptr)
{
    if (::mkdir(path, 0700) == 0)
        ::chmod(path, 0700);
    else if (errno != EEXIST)
        return PrivateFolderFault::CannotCreate;
    return privateFolderFault(path, st);
}
