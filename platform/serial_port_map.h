// SPDX-License-Identifier: MIT
#pragma once
// The machine's serial ports, read from sysfs and the virtual-port folder.
//
// A port is an entry of <sys>/class/tty with a `device` link (ports of the
// serial core count only when their `type` is not 0, and the system console is
// left out), or a symbolic link ttyV<k> in the virtual-port folder that
// resolves to a character device. A port of the known families (ttyS, ttyUSB,
// ttyACM, ttyV and more; SerialPortMap::families() lists them with their
// numbers) takes a number that follows from its name alone, whatever else
// comes and goes. A number written with leading zeros (ttyS00) makes no family
// member. Every other serial tty, out-of-range names included, takes the
// numbers from 1000 up in natural name order. The kernel names USB adapters in
// the order it meets them, so two adapters can swap names, and numbers, across
// a replug. Every call reads the system afresh; no device is ever opened to
// probe it, since opening a tty can pulse DTR and RTS on whatever is attached.
//
// The ports at remote stations that the remote-ports file gives (see
// remote_ports.h) follow the machine's own, as net<n> with the numbers 800 to
// 899 the file gives them, their network address in place of a device.

#include "platform/port_map_keys.h"
#include "platform/remote_ports.h"

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <span>
#include <vector>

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
    // Set when the virtual-port folder is the fallback one, without
    // XDG_RUNTIME_DIR: whether the map has said so. The map says it, on
    // stderr, the first time it lists a virtual port from there; the copies of
    // these paths share the flag, so that it is said once a run.
    std::shared_ptr<bool> runtimeFallbackSaid;

    // The running system's paths: the virtual-port folder is
    // $XDG_RUNTIME_DIR/qz4-vexlin/ports when XDG_RUNTIME_DIR is set, and
    // otherwise qz4-vexlin/ports in the runtime folder Qt falls back to
    // ($TMPDIR or /tmp, then /runtime-<user name>). Nothing is created and
    // nothing is said here.
    // The remote-ports file is qz4-vexlin/remote-ports in $XDG_CONFIG_HOME, or
    // in ~/.config when that is not set.
    static SystemPaths system();
};

// A family of tty names whose COM numbers follow from the name: <prefix><k>,
// with k from 0 to count - 1 written without leading zeros, is COM base + k.
struct PortFamily
{
    const char *prefix;
    int base;
    int count;
};

struct SerialPortEntry
{
    QString name;   // tty name, such as ttyUSB0 or ttyV0; net<n> for a remote port
    int number = 0; // COM number
    QString device; // path to open; for a remote port its address
    // A remote port's address, rfc2217://HOST:PORT or tcp://HOST:PORT; empty for the machine's own.
    QString address;
    QString description; // a remote port's, from the remote-ports file
};

// The COM name of port `number`, as the window lists it: "COM107".
QString comName(int number);

class SerialPortMap : public PortMapKeys
{
public:
    explicit SerialPortMap(SystemPaths paths);

    // All serial ports now present: the machine's own in natural name order
    // (ttyS2 before ttyS10), then the remote ports in number order.
    std::vector<SerialPortEntry> ports() const;
    // The port with COM number `number`, if present now.
    std::optional<SerialPortEntry> port(int number) const;

    // The key-and-value view: HARDWARE\DEVICEMAP\SERIALCOMM exists while the
    // sysfs tty class folder can be read.
    bool keyExists(const QString &subkey) override;
    bool openKey(const QString &subkey) override;
    QStringList valueNames() override;
    QString readString(const QString &valueName) override;
    void closeKey() override;

    // The COM number a tty name takes among `others` (the names outside the
    // known families, in natural order); 0 for a name outside every family
    // that is not among them.
    static int portNumberFor(const QString &name, const QStringList &others = {});
    // Natural order of tty names: letters, then the number by value.
    static bool naturalLess(const QString &a, const QString &b);
    // The known families, by their first number; no two share a number, and
    // all numbers lie below 1000.
    static std::span<const PortFamily> families();

    const SystemPaths &paths() const { return paths_; }

private:
    bool virtualFolderUsable() const;
    // Says, once a run, that virtual ports come from the fallback runtime folder.
    void sayRuntimeFallback() const;

    SystemPaths paths_;
    QStringList path_;                       // the open key, from the root
    std::vector<SerialPortEntry> openPorts_; // what valueNames() read for the open key
};
