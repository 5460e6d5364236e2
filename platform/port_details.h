// SPDX-License-Identifier: MIT
#pragma once
// What the machine tells of a serial port beyond its number, read from sysfs
// and /proc only; no device is ever opened to learn it (opening a tty can
// pulse DTR and RTS on whatever is attached).
//
// PortDetails holds the device path (for a virtual port the link and what it
// resolves to), the kernel driver and, for a USB adapter, the attributes of
// the USB device above its interface: vendor and product ids, manufacturer,
// product, serial number and the USB port path (such as 1-1.2). Attributes
// that are missing, empty or unreadable are left out, and the others are shown
// escaped (line/shown_text.h); at most 256 bytes of each are read, and only
// from a regular file, so no attribute can stall or flood a scan.
//
// The identity of a port is what recognises its device when it comes back
// after an unplug: the USB serial number where the adapter has one, else the
// USB port path, else the kernel name. The kernel names USB adapters in the
// order it meets them, so two adapters can swap names and numbers across a
// replug; the serial number tells them apart. A remote port is its network
// address, so that a station that comes back after a lost connection is the
// same port.
//
// A remote port's details are its address, its protocol and the description
// the remote-ports file gives it; nothing is read from the machine for it. A
// port a station announces by mDNS adds what the announcement says: its
// instance name, its kind, the address it resolves to now, the station's host
// name and the device attributes, all as shown text.
// Once connected, the facts of the connection are added (takeFacts): what
// answered and, over TLS, the protocol, the cipher and the station's
// certificate. Over raw TCP nothing tells a station that stops answering from
// one that is quiet, and the tooltip says so.
//
//   readPortDetails(paths, entry)   the details of one port of the serial-port map
//   PortDetails::identity()         the key that recognises the device after a replug
//   PortDetails::takeFacts(facts)   adds what a remote port's connection tells
//   PortDetails::description()      the multi-line text of the port's tooltip
//   PortDetails::summary()          one short line: product and serial, or the driver
//   PortDetailsCache                details read when an entry first appears, kept while it stays

#include "line/serial_line.h"
#include "platform/port_holder.h"
#include "platform/serial_port_map.h"

#include <QDateTime>
#include <QString>

#include <map>
#include <optional>
#include <sys/types.h>
#include <vector>

struct PortDetails
{
    QString name;             // kernel name: ttyUSB0, ttyS0, ttyV0
    QString device;           // the path that is opened
    QString linkTarget;       // for a virtual port: the device its link resolves to
    bool virtualPort = false; // a link of the virtual-port folder
    QString driver;           // kernel driver, such as ftdi_sio, cp210x, cdc_acm, serial8250
    // The USB device above the interface; all empty for other ports.
    QString vendorId;  // idVendor, four hex digits
    QString productId; // idProduct
    QString manufacturer;
    QString product;
    QString serial;
    QString usbPath; // the USB device's folder name: bus-port.port, such as 1-1.2
    // The interface of the USB device the port belongs to, such as 1.0; an
    // adapter with several ports has one a port, under one serial number.
    QString usbInterface;
    // A remote port: its address (rfc2217://HOST:PORT or tcp://HOST:PORT), its
    // protocol ("RFC 2217" or "raw TCP") and its description; all empty for
    // the machine's own ports.
    QString address;
    QString protocol;
    QString remoteDescription;
    // A port a station announces: its instance name (shown form), its kind
    // ("RFC 2217", ..., "not supported") and why it is not supported, what it
    // resolves to now, the station's host name, and the device attributes
    // (name, value) of its announcement; all empty for other ports.
    QString announcedName;
    QString announcedKind;
    QString unsupportedReason;
    QString announcedUrl;
    QString announcedHost;
    std::vector<std::pair<QString, QString>> announcedAttributes;
    // Its number follows from the instance name, not from the remote-ports file.
    bool numberedByName = false;
    // Raw TCP, plain or inside TLS: no query tells whether the station still answers.
    bool rawTcp = false;
    // What the connection to a remote port tells, once there is one (the
    // line's own record): the server, the address reached and the TLS facts.
    LineFacts facts;

    bool isUsb() const { return !vendorId.isEmpty() || !usbPath.isEmpty(); }
    bool isRemote() const { return !address.isEmpty(); }
    bool isTls() const { return !facts.tlsVersion.isEmpty(); }
    bool isAnnounced() const { return !announcedName.isEmpty(); }
    // Takes what the connection to this remote port tells, in place of what
    // an earlier one told.
    void takeFacts(const LineFacts &lineFacts) { facts = lineFacts; }
    // "usb-serial:<vendor>:<product>:<serial>[:<interface>]", "usb-path:<path>[:<interface>]",
    // "name:<kernel name>", or a remote port's address.
    QString identity() const;
    // The tooltip text, one fact a line; also says what keeps the port's number.
    QString description() const;
    // One short line for a list of ports: product, manufacturer and serial, or
    // the driver; a remote port's description, or its protocol.
    QString summary() const;
};

PortDetails readPortDetails(const SystemPaths &paths, const SerialPortEntry &entry);

// The details of the ports of the serial-port map, read when an entry first
// appears (or its device path changes) and kept while it stays. An entry whose
// sysfs node (or virtual-port link) was made anew since it was read counts as
// a new one, so a device swapped for another between two updates is read again;
// so does a remote port whose description changed.
class PortDetailsCache
{
public:
    explicit PortDetailsCache(SystemPaths paths);

    // Brings the cache in line with `ports`: reads the entries not seen
    // before, keeps the others, drops those that are gone.
    void update(const std::vector<SerialPortEntry> &ports);
    // The details of the port with COM number `number`, if it is cached; the
    // pointer stays valid while the entry stays through later updates.
    const PortDetails *find(int number) const;

private:
    // What tells a node made anew from the one read before: its inode and change time.
    struct NodeStamp
    {
        dev_t dev = 0;
        ino_t ino = 0;
        qint64 changedNs = 0;
        bool operator==(const NodeStamp &) const = default;
    };
    struct Cached
    {
        PortDetails details;
        NodeStamp stamp;
    };
    NodeStamp stampOf(const SerialPortEntry &entry) const;

    SystemPaths paths_;
    std::map<int, Cached> byNumber_;
};
