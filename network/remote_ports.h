// SPDX-License-Identifier: MIT
#pragma once
// The remote-ports file: serial ports at remote stations, reached over the
// network, that the serial-port map lists beside the machine's own.
//
// One port a line, `COM<n> ADDRESS [description]`: COM in any case, n from 800
// to 899 (a range no kernel family takes), ADDRESS rfc2217://HOST:PORT or
// tcp://HOST:PORT, the description the rest of the line. Fields are separated
// by blanks, `#` starts a comment that runs to the end of the line, and blank
// lines are ignored. A line of another form, one that is not UTF-8 text or
// holds control characters, a number outside the range or a number given on
// an earlier line is skipped; each is named with its line number, the reason
// and, where it helps, its text, escaped (line/shown_text.h) and cut short.
//
// The file decides where the user's box traffic goes, so it counts only when it
// is a regular file of the user's own that neither group nor others may write;
// otherwise it is ignored whole. A file larger than 64 KiB is ignored whole as
// well: a list of a hundred ports is a few kilobytes, and a port list cut off
// at an arbitrary byte would be wrong in ways nobody sees. A line longer than
// 1024 bytes is skipped (a comment alone is ignored, whatever its length).
// Nothing but a regular file is ever opened, and that without blocking, so a
// FIFO or a device in the file's place cannot stall a scan. The file is read
// afresh at each call and never written; what is wrong with it is said once
// for each change of the file (RemotePortsNotes), not at each of the scans
// that run every second.
//
//   readRemotePorts(file, notes)   the ports the file gives now, its problems told to `notes`
//   parseRemotePorts(text, ...)    the ports of the file's text, once the file counts
//   RemotePortsNotes               says each problem of the file once per change of the file

#include "line/tell_user.h"
#include "network/network_address.h"

#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <sys/types.h>
#include <time.h>
#include <vector>

// The numbers the remote ports take: COM800 to COM899.
inline constexpr int firstRemotePort = 800;
inline constexpr int lastRemotePort = 899;

struct RemotePort
{
    int number = 0;
    NetworkAddress address;
    QString description; // may be empty
};

// The remote-ports file as it was found: its node, size and times, or why it
// could not be looked at (errno; 0 when it could).
struct RemotePortsStamp
{
    dev_t dev = 0;
    ino_t ino = 0;
    qint64 size = 0;
    qint64 modifiedNs = 0;
    qint64 changedNs = 0; // a chmod or chown changes this one
    int error = 0;
    bool operator==(const RemotePortsStamp &) const = default;
};

// What has been said of the remote-ports file, shared by the serial-port maps
// that read it, so that a problem is said when the file changes, not at every
// scan. The file as last seen is known by its stamp.
using RemotePortsNotes = SaidOnce<RemotePortsStamp>;

// A file time (st_mtim, st_ctim) in nanoseconds, as file stamps keep it.
inline qint64 nanosecondsOf(const timespec &t)
{
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The ports the file `file` gives now, in number order; none when there is no
// such file. Its problems go to `notes`.
std::vector<RemotePort> readRemotePorts(const QString &file, RemotePortsNotes &notes);
// The ports of the file's text, as readRemotePorts() reads a file that counts: `shown` names
// the file in messages, relative paths are taken from `folder`, and `problems` receives a
// message for each line skipped.
std::vector<RemotePort> parseRemotePorts(QByteArrayView text, const QString &shown,
                                         const QString &folder, QStringList &problems);
