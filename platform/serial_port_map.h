#pragma once
// The machine's serial ports, read from sysfs and the virtual-port folder.
//
// A port is an entry of <sys>/class/tty with a `device` link (ports of the
// serial core count only when their `type` is not 0, and the system console is
// left out), or a symbolic link ttyV<k> in the virtual-port folder that
// resolves to a character device. Each port's number follows from its name
// alone, so a device keeps its COM number: ttyS<k> k+1, ttyUSB<k> 100+k,
// ttyACM<k> 200+k, ttyAMA<k> 300+k, rfcomm<k> 400+k, ttyV<k> 900+k, any other
// tty from 1000 up in name order. Every call reads the system afresh; no device
// is ever opened to probe it, since opening a tty can pulse DTR and RTS on
// whatever is attached.

#include "port_map_keys.h"

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

struct SystemPaths
{
    QString sysRoot = QStringLiteral("/sys");
    QString devRoot = QStringLiteral("/dev");
    // The virtual-port folder; empty for none.
    QString virtualPortDir;
    // Where UUCP lock files LCK..<name> are looked for.
    QStringList lockDirs = {QStringLiteral("/var/lock"), QStringLiteral("/run/lock")};

    // The running system's paths: the virtual-port folder is
    // $XDG_RUNTIME_DIR/qz4-vexlin/ports when XDG_RUNTIME_DIR is set.
    static SystemPaths system();
};

struct SerialPortEntry
{
    QString name;   // tty name, such as ttyUSB0 or ttyV0
    int number = 0; // COM number
    QString device; // path to open
};

class SerialPortMap : public PortMapKeys
{
public:
    explicit SerialPortMap(SystemPaths paths);

    // All serial ports now present, in natural name order (ttyS2 before ttyS10).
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

    const SystemPaths &paths() const { return paths_; }

private:
    bool virtualFolderUsable() const;

    SystemPaths paths_;
    QStringList path_;                       // the open key, from the root
    std::vector<SerialPortEntry> openPorts_; // what valueNames() read for the open key
};
