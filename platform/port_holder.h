// SPDX-License-Identifier: MIT
#pragma once
// Who holds a serial port: the program that has the device, where that can be
// found without privileges. The quick steps read a few small files: a live
// UUCP lock file LCK..<name>, and the kernel's list of flock and POSIX locks
// (/proc/locks) for the device node. The search of /proc for one of the user's
// own processes with the device open reads a link per descriptor of every
// such process, tens of thousands on a busy desktop: HolderSearch does it a
// slice at a time on the event loop, so that no event of the thread spends
// more than about a slice on it, and looks first at the process that held the
// device the last time, so that waiting for a device another program keeps
// costs one process's descriptors, not the machine's.
//
// The holder named is always a live process: a lock whose process has exited
// while a child of it keeps the device open names that child. The process that
// holds the master of a pseudo-terminal is its far end, not a holder of the
// slave it keeps open. This process is never named by its descriptors, but
// may be by a lock it holds.
//
//   findQuickHolder(paths, device)     the quick steps: lock files and /proc/locks
//   findLockFileHolder(paths, device)  only the live UUCP lock file's holder
//   findPortHolder(paths, device)      the quick steps, then the whole search, at once
//   HolderSearch                       the whole search in slices; finished() tells the holder

#include "platform/system_paths.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>
#include <optional>
#include <sys/types.h>

struct PortHolder
{
    pid_t pid = 0;
    QString program;  // /proc/PID/comm; empty when it cannot be read
    QString lockFile; // the UUCP lock file that names the device, where that is how it is held

    // "minicom (pid 1234)", or "process 1234" when the program's name is unknown,
    // followed by " through the lock file /var/lock/LCK..ttyUSB0" where that applies.
    QString describe() const;
};

// The holder named by a live lock file LCK..<name> in one of the lock folders,
// for the device's name and, for a link, its target's name. A lock file that
// is garbage or names a dead process counts as no holder.
std::optional<PortHolder> findLockFileHolder(const SystemPaths &paths, const QString &device);
// A live lock file's holder, else the holder of an flock or POSIX lock on the
// device node.
std::optional<PortHolder> findQuickHolder(const SystemPaths &paths, const QString &device);
// The quick steps, then the search of /proc, all before returning; nullopt
// when no holder can be found. For a tooltip or a message, not for an open.
std::optional<PortHolder> findPortHolder(const SystemPaths &paths, const QString &device);

class DescriptorScan;

// The search of /proc for another of the user's processes with `device` open,
// a slice at a time on the event loop of the thread that starts it. Only the
// descriptors are looked at: the quick steps are the caller's.
class HolderSearch : public QObject
{
    Q_OBJECT
public:
    // The longest a slice of the search runs before it lets the event loop go on.
    static constexpr int sliceMs = 2;

    HolderSearch(SystemPaths paths, QString device, QObject *parent = nullptr);
    ~HolderSearch() override;

    // Starts the search; finished() comes from the event loop, never from here.
    void start();

signals:
    // The holder found, or nullopt when no other process has the device open.
    void finished(const std::optional<PortHolder> &holder);

private:
    void runSlice();

    SystemPaths paths_;
    QString device_;
    std::unique_ptr<DescriptorScan> scan_;
    QTimer slice_;
};
