// SPDX-License-Identifier: MIT
#include "platform/port_details.h"
#include "line/read_at_most.h"
#include "line/shown_text.h"
#include "line/unique_fd.h"
#include "platform/native_path.h"
#include "platform/port_holder.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <utility>

namespace {

// Enough for every attribute sysfs has for a USB device and for a process name.
constexpr qsizetype attributeLimit = 256;

QString readAttribute(int dirFd, const char *name)
{
    bool cutOff = false;
    const QByteArray bytes = readSmallFile(dirFd, name, attributeLimit, &cutOff);
    return printableText(bytes, cutOff);
}

QByteArray parentFolder(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return slash > 0 ? path.left(slash) : QByteArray("/");
}

// The file name of what the link `path` points to: the driver a `driver` link names.
QString linkName(const QByteArray &path)
{
    char target[PATH_MAX];
    const ssize_t n = ::readlink(path.constData(), target, sizeof target - 1);
    if (n <= 0)
        return {};
    return printableText(fileName(QByteArray(target, n)), false);
}

// `path` lies inside the folder `folder` (both without a trailing slash).
bool inside(const QString &path, const QString &folder)
{
    return !folder.isEmpty() && path.size() > folder.size() + 1 && path.startsWith(folder) &&
           path.at(folder.size()) == u'/';
}

// Reads the USB device's attributes into `d`: the first folder from
// `deviceFolder` up that has an idVendor file, below the sysfs root.
void readUsbDevice(const QByteArray &deviceFolder, const QByteArray &sysRoot, PortDetails &d)
{
    QByteArray folder = deviceFolder;
    QByteArray below; // the folder walked up from: the interface, once the USB device is found
    UniqueFd dirFd(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // The USB device is the second folder up from a USB tty's device (its
    // interface lies between them); the walk from any other device ends at the
    // sysfs root within a few levels, and a bound keeps it short in any tree.
    for (int depth = 0; dirFd.valid() && depth < 16 && folder.startsWith(sysRoot + '/'); ++depth) {
        struct stat st = {};
        if (::fstatat(dirFd.get(), "idVendor", &st, 0) == 0) {
            d.vendorId = readAttribute(dirFd.get(), "idVendor");
            d.productId = readAttribute(dirFd.get(), "idProduct");
            d.manufacturer = readAttribute(dirFd.get(), "manufacturer");
            d.product = readAttribute(dirFd.get(), "product");
            d.serial = readAttribute(dirFd.get(), "serial");
            d.usbPath = printableText(fileName(folder), false);
            // An interface folder is named <usb path>:<configuration>.<interface>.
            const QByteArray interface = fileName(below);
            if (const QByteArray prefix = fileName(folder) + ':'; interface.startsWith(prefix))
                d.usbInterface = printableText(interface.mid(prefix.size()), false);
            break;
        }
        below = folder;
        // The folder is a real path, so ".." is its parent.
        dirFd = UniqueFd(::openat(dirFd.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        folder = parentFolder(folder);
    }
}

// Manufacturer and product as one name; a product that starts with the
// manufacturer's name already says it.
QString usbName(const PortDetails &d)
{
    if (d.product.isEmpty())
        return d.manufacturer;
    if (d.manufacturer.isEmpty() || d.product.startsWith(d.manufacturer))
        return d.product;
    return d.manufacturer + u' ' + d.product;
}

QString usbIds(const PortDetails &d)
{
    if (d.vendorId.isEmpty() || d.productId.isEmpty())
        return {};
    return d.vendorId + u':' + d.productId;
}

// A certificate's expiry in UTC, to the minute: "2027-03-22 14:11 UTC".
QString expiryText(const QDateTime &expiry)
{
    if (!expiry.isValid())
        return {};
    return expiry.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm")) +
           QCoreApplication::translate("PortDetails", " UTC");
}

// What a station's announcement says of a port, one fact a line.
QStringList announcementLines(const PortDetails &d)
{
    QStringList lines;
    lines << QCoreApplication::translate("PortDetails", "Announced by mDNS as %1: %2")
                 .arg(d.announcedName, d.announcedKind);
    if (!d.unsupportedReason.isEmpty())
        lines << QCoreApplication::translate("PortDetails", "Not supported: ") +
                     d.unsupportedReason;
    if (!d.announcedUrl.isEmpty())
        lines << QCoreApplication::translate("PortDetails", "Resolves to ") + d.announcedUrl;
    if (!d.announcedHost.isEmpty())
        lines << QCoreApplication::translate("PortDetails", "Station: ") + d.announcedHost;
    for (const auto &[name, value] : d.announcedAttributes)
        lines << name + QStringLiteral(": ") + value;
    return lines;
}

// What the connection tells: the server, the address reached and, over TLS,
// the protocol, the cipher and the station's certificate.
QStringList connectionLines(const LineFacts &facts)
{
    QStringList lines;
    if (!facts.serverSignature.isEmpty())
        lines << QCoreApplication::translate("PortDetails", "Server: ") + facts.serverSignature;
    if (facts.stationPort != 0) {
        const QString host = printableText(facts.stationHost);
        const QString address = printableText(facts.resolvedAddress);
        lines << QCoreApplication::translate("PortDetails", "Connected to %1, port %2: %3")
                     .arg(address.isEmpty() || address == host
                              ? host
                              : host + QStringLiteral(" (") + address + u')',
                          QString::number(facts.stationPort),
                          facts.verified
                              ? QCoreApplication::translate("PortDetails", "verified")
                              : QCoreApplication::translate("PortDetails", "not verified"));
    } else if (!facts.resolvedAddress.isEmpty()) {
        lines << QCoreApplication::translate("PortDetails", "Connected to ") +
                     facts.resolvedAddress;
    }
    if (facts.tlsVersion.isEmpty())
        return lines;
    const QString cipher = printableText(facts.tlsCipher);
    lines << QCoreApplication::translate("PortDetails", "Encrypted: ") +
                 (cipher.isEmpty() ? facts.tlsVersion
                                   : facts.tlsVersion + QStringLiteral(", ") + cipher);
    const std::pair<const char *, QString> certificate[] = {
        {QT_TRANSLATE_NOOP("PortDetails", "Station certificate: "),
         printableText(facts.certSubject)},
        {QT_TRANSLATE_NOOP("PortDetails", "Issued by: "), printableText(facts.certIssuer)},
        {QT_TRANSLATE_NOOP("PortDetails", "Valid until: "), expiryText(facts.certExpiry)},
        {QT_TRANSLATE_NOOP("PortDetails", "SHA-256: "), printableText(facts.certSha256)}};
    for (const auto &[label, text] : certificate)
        if (!text.isEmpty())
            lines << QCoreApplication::translate("PortDetails", label) + text;
    return lines;
}

// The tooltip of a remote port: its address, its description, what its
// announcement and its connection tell, and what keeps its number.
QStringList remoteLines(const PortDetails &d)
{
    QStringList lines;
    lines << QCoreApplication::translate("PortDetails", "Network port %1 (%2)")
                 .arg(d.address, d.protocol);
    if (!d.remoteDescription.isEmpty() && d.remoteDescription != d.announcedName)
        lines << d.remoteDescription;
    if (d.isAnnounced())
        lines << announcementLines(d);
    lines << connectionLines(d.facts);
    if (d.rawTcp)
        lines << QCoreApplication::translate(
            "PortDetails", "Raw TCP cannot tell a station that stops answering from a quiet "
                           "one: only a connection the station closes shows that it is gone.");
    lines << (d.numberedByName
                  ? QCoreApplication::translate(
                        "PortDetails",
                        "Its number follows from its announced name, the same at each run.")
                  : QCoreApplication::translate(
                        "PortDetails", "Its number is the one the remote-ports file gives it."));
    return lines;
}

// What keeps a port of the machine's own at its number, or moves it.
QString numberingLine(const PortDetails &d)
{
    if (d.virtualPort)
        return QCoreApplication::translate(
            "PortDetails", "Its number follows from the link's name and does not move.");
    if (d.isUsb())
        return d.serial.isEmpty()
                   ? QCoreApplication::translate(
                         "PortDetails", "USB adapters are numbered in the order the kernel names "
                                        "them; this one has no serial number, so only the USB "
                                        "port it is plugged into tells it apart.")
                   : QCoreApplication::translate(
                         "PortDetails", "USB adapters are numbered in the order the kernel names "
                                        "them; the serial number tells two of them apart.");
    if (SerialPortMap::portNumberFor(d.name) != 0)
        return QCoreApplication::translate(
            "PortDetails", "Its number follows from its kernel name and does not move.");
    return QCoreApplication::translate(
        "PortDetails", "Its number follows from its kernel name's place in name order "
                       "among the ports outside the known families, so it moves when "
                       "such a port comes or goes.");
}

// The tooltip of a port of the machine's own: its device, its driver, its
// USB adapter, and what keeps its number.
QStringList localLines(const PortDetails &d)
{
    QStringList lines;
    if (d.virtualPort) {
        lines << (d.linkTarget.isEmpty()
                      ? d.device
                      : d.device + QCoreApplication::translate("PortDetails", " → ") +
                            d.linkTarget);
        lines << QCoreApplication::translate("PortDetails", "Virtual port");
    } else {
        lines << d.device;
    }
    if (!d.driver.isEmpty())
        lines << QCoreApplication::translate("PortDetails", "Driver: ") + d.driver;
    QStringList usb;
    if (const QString ids = usbIds(d); !ids.isEmpty())
        usb << ids;
    if (const QString product = usbName(d); !product.isEmpty())
        usb << product;
    if (!usb.isEmpty())
        lines << QCoreApplication::translate("PortDetails", "USB ") + usb.join(u' ');
    if (!d.serial.isEmpty())
        lines << QCoreApplication::translate("PortDetails", "Serial number: ") + d.serial;
    if (!d.usbPath.isEmpty())
        lines << QCoreApplication::translate("PortDetails", "USB port: ") + d.usbPath;
    lines << numberingLine(d);
    return lines;
}

} // namespace

QString PortDetails::identity() const
{
    if (isRemote())
        return address;
    const QString port = usbInterface.isEmpty() ? QString() : u':' + usbInterface;
    if (!serial.isEmpty())
        return QStringLiteral("usb-serial:%1:%2:%3").arg(vendorId, productId, serial) + port;
    if (!usbPath.isEmpty())
        return QStringLiteral("usb-path:") + usbPath + port;
    return QStringLiteral("name:") + name;
}

QString PortDetails::description() const
{
    return (isRemote() ? remoteLines(*this) : localLines(*this)).join(u'\n');
}

QString PortDetails::summary() const
{
    if (isRemote()) {
        QString text = remoteDescription.isEmpty() ? protocol : remoteDescription;
        if (!unsupportedReason.isEmpty())
            text += QCoreApplication::translate("PortDetails", " (not supported: %1)")
                        .arg(unsupportedReason);
        else if (!isAnnounced() && address.startsWith(QLatin1StringView("mdns://")))
            text += QCoreApplication::translate("PortDetails", " (not resolved yet)");
        return text;
    }
    QString text = usbName(*this);
    if (text.isEmpty() && !usbIds(*this).isEmpty())
        text = QCoreApplication::translate("PortDetails", "USB ") + usbIds(*this);
    if (!serial.isEmpty())
        text += (text.isEmpty() ? QCoreApplication::translate("PortDetails", "serial ")
                                : QCoreApplication::translate("PortDetails", ", serial ")) +
                serial;
    if (text.isEmpty())
        text = driver;
    if (text.isEmpty() && virtualPort)
        text = QCoreApplication::translate("PortDetails", "virtual port");
    return text;
}

PortDetails readPortDetails(const SystemPaths &paths, const SerialPortEntry &entry)
{
    PortDetails d;
    d.name = entry.name;
    d.device = entry.device;
    if (entry.isNetwork()) {
        d.address = entry.address.url();
        d.protocol = entry.address.protocolName();
        d.rawTcp = entry.address.protocol == NetworkAddress::RawTcp;
        d.remoteDescription = entry.description;
        if (entry.announced) {
            const AnnouncedPort &a = *entry.announced;
            const StackClass &stack = a.announcement.stackClass;
            d.announcedName = a.shownName();
            d.announcedKind = stack.kindName();
            d.unsupportedReason = stack.reason;
            d.announcedUrl = a.resolvedUrl();
            d.announcedHost = a.host;
            d.announcedAttributes = a.announcement.attributes;
            d.numberedByName =
                entry.address.isMdns() && entry.name.startsWith(QLatin1StringView("mdns"));
            if (entry.address.isMdns()) {
                d.protocol = stack.kindName();
                d.rawTcp = stack.kind == StackClass::RawTcp;
            }
        }
        return d;
    }
    if (inside(entry.device, paths.virtualPortDir)) {
        d.virtualPort = true;
        d.linkTarget = QFile::decodeName(realPath(nativePath(entry.device)));
        return d;
    }

    const QByteArray device = realPath(
        nativePath(paths.sysRoot + QStringLiteral("/class/tty/") + entry.name + "/device"));
    const QByteArray sysRoot = realPath(nativePath(paths.sysRoot));
    if (device.isEmpty() || sysRoot.isEmpty() || !device.startsWith(sysRoot + '/'))
        return d;
    // A USB serial driver binds the port device; cdc_acm and the drivers of
    // built-in ports bind the device itself or its parent.
    d.driver = linkName(device + "/driver");
    if (const QByteArray parent = parentFolder(device);
        d.driver.isEmpty() && parent.startsWith(sysRoot + '/'))
        d.driver = linkName(parent + "/driver");
    readUsbDevice(device, sysRoot, d);
    return d;
}

PortDetailsCache::PortDetailsCache(SystemPaths paths) : paths_(std::move(paths))
{}

PortDetailsCache::NodeStamp PortDetailsCache::stampOf(const SerialPortEntry &entry) const
{
    // The class entry of a tty (a link in real sysfs) and the link of a
    // virtual port are made anew when their device comes back; a remote port
    // has no node.
    if (entry.isNetwork())
        return {};
    const QString node = inside(entry.device, paths_.virtualPortDir)
                             ? entry.device
                             : paths_.sysRoot + QStringLiteral("/class/tty/") + entry.name;
    struct stat st = {};
    if (::lstat(nativePath(node).constData(), &st) != 0)
        return {};
    return {st.st_dev, st.st_ino, nanosecondsOf(st.st_ctim)};
}

void PortDetailsCache::update(const std::vector<SerialPortEntry> &ports)
{
    std::vector<int> present;
    present.reserve(ports.size());
    for (const SerialPortEntry &entry : ports) {
        present.push_back(entry.number);
        const NodeStamp stamp = stampOf(entry);
        const auto it = byNumber_.find(entry.number);
        if (it != byNumber_.end() && it->second.details.name == entry.name &&
            it->second.details.device == entry.device && it->second.stamp == stamp &&
            it->second.details.remoteDescription == entry.description &&
            it->second.details.announcedUrl ==
                (entry.announced ? entry.announced->resolvedUrl() : QString()) &&
            it->second.details.announcedName ==
                (entry.announced ? entry.announced->shownName() : QString()))
            continue;
        byNumber_.insert_or_assign(entry.number, Cached{readPortDetails(paths_, entry), stamp});
    }
    std::sort(present.begin(), present.end());
    std::erase_if(byNumber_, [&](const auto &cached) {
        return !std::binary_search(present.begin(), present.end(), cached.first);
    });
}

const PortDetails *PortDetailsCache::find(int number) const
{
    const auto it = byNumber_.find(number);
    return it == byNumber_.end() ? nullptr : &it->second.details;
}
