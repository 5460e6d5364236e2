// SPDX-License-Identifier: MIT
#pragma once
// Owners of what the kernel hands out: a descriptor (UniqueFd) and a folder
// listing (UniqueDir). Each has one owner, which closes it when it goes or
// takes another, so that no early return, throw or error path leaves one
// open. Moving hands it on; release() gives it up to a new owner.
//
//   UniqueFd fd(::open(...))     owns the descriptor; fd.get() is -1 for none
//   listFolder(std::move(fd))    the listing of the folder open as fd; it owns
//                                the descriptor, and on failure it is closed

#include <dirent.h>
#include <memory>
#include <unistd.h>
#include <utility>

class UniqueFd
{
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd &&other) noexcept : fd_(other.release()) {}
    UniqueFd &operator=(UniqueFd &&other) noexcept
    {
        reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Gives the descriptor up without closing it; this owns none after.
    int release() { return std::exchange(fd_, -1); }
    // Closes the descriptor owned, if any, and owns `fd` instead. Linux frees
    // the descriptor even when close() fails, so it is never closed twice.
    void reset(int fd = -1)
    {
        const int old = std::exchange(fd_, fd);
        if (old >= 0 && old != fd)
            ::close(old);
    }

private:
    int fd_ = -1;
};

struct FolderCloser
{
    void operator()(DIR *dir) const { ::closedir(dir); }
};
// A folder listing, closed (with its descriptor) when it goes.
using UniqueDir = std::unique_ptr<DIR, FolderCloser>;

// The listing of the folder open as `folder`. fdopendir takes the descriptor
// only when it succeeds; when it fails, `folder` closes it here.
inline UniqueDir listFolder(UniqueFd folder)
{
    if (!folder.valid())
        return nullptr;
    UniqueDir dir(::fdopendir(folder.get()));
    if (dir)
        folder.release();
    return dir;
}
