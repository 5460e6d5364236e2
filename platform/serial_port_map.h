// SPDX-License-Identifier: MIT
#pragma once
// The machine's serial ports, read from sysfs and the virtual-port folder.
//
// A port is an entry of <sys>/class/tty with a `device` link (ports of the
// serial core count only when their `type` is not 0, and the system console is
// left out), or a symbolic link ttyV<k> in the virtual-port folder that
// resolves to a character device. The virtual-port folder counts only when it
// and the two folders above it are the user's own and closed to group and
// others; otherwise its ports are ignored, and the folder at fault is said on
// stderr with what to do, once, and again when that changes. A port of the
// known families (ttyS, ttyUSB, ttyACM, ttyV and more; SerialPortMap::families()
// lists them with their numbers) takes a number that follows from its name
// alone, whatever else comes and goes. A number written with leading zeros
// (ttyS00) makes no family member. Every other serial tty, out-of-range names
// included, takes the numbers from 1000 up in natural name order. The kernel
// names USB adapters in the order it meets them, so two adapters can swap
// names, and numbers, across a replug. Every call reads the system afresh; no
// device is ever opened to probe it, since opening a tty can pulse DTR and RTS
// on whatever is attached.
//
// The ports at remote stations that the remote-ports file gives (see
// remote_ports.h) follow the machine's own, as net<n> with the numbers 800 to
// 899 the file gives them, their network address in place of a device. Then
// the ports that stations announce by mDNS (network/stations.h), when the
// paths carry a browser: those the file does not name, by mdns://NAME or by
// the address they resolve to, as mdns<n> with the numbers 850 to 899 that
// follow from their instance names (announcedNumbers()), after the file's;
// their address is mdns://NAME, resolved afresh at each open.

#include "line/com_name.h"
#include "network/network_address.h"
#include "platform/private_folder.h"
#include "platform/system_paths.h"

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <span>
#include <vector>

// A family of tty names whose COM numbers follow from the name: <prefix><k>,
// with k from 0 to count - 1 written without leading zeros, is COM base + k.
struct PortFamily
{
    const char *prefix;
    int base;
    int count;
};

// One port of the map: a device of this machine, or a port at a remote
// station reached by its network address.
struct SerialPortEntry
{
    enum class Kind { Device, Network };
    Kind kind = Kind::Device;
    QString name;           // tty name, such as ttyUSB0 or ttyV0; net<n> for a remote port
    int number = 0;         // COM number
    QString device;         // a device's path to open; empty for a remote port
    NetworkAddress address; // a remote port's address
    QString description;    // a remote port's, from the remote-ports file
    // A port a station announces (or that the file names and a station
    // announces): what the announcement says.
    std::optional<AnnouncedPort> announced;

    bool isNetwork() const { return kind == Kind::Network; }
    // Where the port is, as messages name it: the device path, or the address.
    QString location() const { return isNetwork() ? address.url() : device; }
};

class SerialPortMap
{
public:
    explicit SerialPortMap(SystemPaths paths);

    // All serial ports now present: the machine's own in natural name order
    // (ttyS2 before ttyS10), then the remote ports in number order.
    std::vector<SerialPortEntry> ports() const;
    // The same; `announcedLeftOut` receives how many announced ports found no
    // number, all of 850 to 899 being taken.
    std::vector<SerialPortEntry> ports(int *announcedLeftOut) const;
    // The port with COM number `number`, if present now.
    std::optional<SerialPortEntry> port(int number) const;

    // Whether the machine's serial ports can be read at all: the sysfs tty
    // class folder can be read.
    bool readable() const;

    // The COM number a tty name takes among `others` (the names outside the
    // known families, in natural order); 0 for a name outside every family
    // that is not among them.
    static int portNumberFor(const QString &name, const QStringList &others = {});
    // Natural order of tty names: letters, then the number by value.
    static bool naturalLess(const QString &a, const QString &b);
    // The known families, by their first number; no two share a number, and
    // all numbers lie below 1000.
    static std::span<const PortFamily> families();

private:
    // Whether the virtual-port folder and the two folders above it are
    // private; when one is not, the ports there are ignored, and each folder
    // at fault is said, with what to do, once (paths_.virtualFolderNotes).
    bool virtualFolderUsable() const;
    QString virtualFolderProblem(const QString &folder, PrivateFolderFault fault, int error,
                                 bool runtime) const;
    // Adds the announced ports to `found` (network/stations.h).
    // Those left without a number are counted in `leftOut`, if given.
    void addAnnouncedPorts(std::vector<SerialPortEntry> &found, int *leftOut) const;
    // Says, once a run, that virtual ports come from the fallback runtime folder.
    void sayRuntimeFallback() const;

    SystemPaths paths_;
};
