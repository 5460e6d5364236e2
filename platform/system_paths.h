// SPDX-License-Identifier: MIT
#pragma once
// Where the platform layer finds the machine: the roots of sysfs, /dev and
// /proc, the virtual-port folder, the lock-file folders and the remote-ports
// file. The program takes the running system's; tests pass folders of their
// own, so that no real port is ever looked at.

#include "line/tell_user.h"
#include "network/remote_ports.h"
#include "network/stations.h"

#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <sys/types.h>

// What has been said of the virtual-port folder and the two folders above it
// when one of them is not private, so that its ports are ignored: said once,
// and again only when what is wrong changes (another folder, mode, owner or
// node), not at every scan; an empty summary says all is well. Shared by the
// copies of SystemPaths.
using VirtualFolderNotes = SaidOnce<QString>;

struct SystemPaths
{
    QString sysRoot = QStringLiteral("/sys");
    QString devRoot = QStringLiteral("/dev");
    // The virtual-port folder; empty for none.
    QString virtualPortDir;
    // Where UUCP lock files LCK..<name> are looked for.
    QStringList lockDirs = {QStringLiteral("/var/lock"), QStringLiteral("/run/lock")};
    // Where the processes and the kernel's file locks are read, to name the holder of a port.
    QString procRoot = QStringLiteral("/proc");
    // The remote-ports file; empty for none.
    QString remotePortsFile;
    // What has been said of the remote-ports file. The copies of these paths
    // share it, so that the maps made for each scan say a problem of the file
    // once, not once a scan; null says nothing.
    std::shared_ptr<RemotePortsNotes> remotePortsNotes = std::make_shared<RemotePortsNotes>();
    // The ports stations announce by mDNS, listed as COM850 to COM899 where
    // the remote-ports file does not name them; shared by the copies of these
    // paths. Null lists none: system() gives none, the window and the command
    // line set theirs.
    std::shared_ptr<StationBrowser> stations;
    // Whether announced ports of a kind this program does not speak are
    // listed too (the command line lists them, with the reason; the window not).
    bool listUnsupportedStations = true;
    // Set when the virtual-port folder is the fallback one, without
    // XDG_RUNTIME_DIR: whether the map has said so. The map says it, on
    // stderr, the first time it lists a virtual port from there; the copies of
    // these paths share the flag, so that it is said once a run.
    std::shared_ptr<bool> runtimeFallbackSaid;
    // What has been said of a virtual-port folder whose ports are ignored;
    // shared by the copies of these paths. Null says nothing.
    std::shared_ptr<VirtualFolderNotes> virtualFolderNotes = std::make_shared<VirtualFolderNotes>();
    // The process that held each device when the holder search last found
    // one, looked at first by the next search; shared by the copies of these
    // paths, so that waiting for a device another program keeps is cheap.
    std::shared_ptr<std::map<QString, pid_t>> lastHolders =
        std::make_shared<std::map<QString, pid_t>>();

    // The running system's paths: the virtual-port folder is
    // $XDG_RUNTIME_DIR/qz4-vexlin/ports when XDG_RUNTIME_DIR is set, and
    // otherwise qz4-vexlin/ports in the runtime folder Qt falls back to
    // ($TMPDIR or /tmp, then /runtime-<user name>). Nothing is created and
    // nothing is said here.
    // The remote-ports file is qz4-vexlin/remote-ports in $XDG_CONFIG_HOME, or
    // in ~/.config when that is not set.
    static SystemPaths system();
};
