// SPDX-License-Identifier: MIT
#include "platform/port_details.h"
#include "platform/native_path.h"
#include "platform/read_at_most.h"

#include <QFile>
#include <QStringDecoder>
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

namespace {

// Enough for every attribute sysfs has for a USB device and for a process name.
constexpr qsizetype attributeLimit = 256;
// /proc/locks holds one short line per lock on the whole machine.
constexpr qsizetype locksLimit = 4 * 1024 * 1024;

// Reads at most `limit` bytes of a file, relative to `dirFd` (AT_FDCWD for an
// absolute path). Only a regular file is opened, and without blocking, so a
// FIFO or a device node in the place of an attribute neither stalls the caller
// nor gets opened; `cutOff` tells that the file may hold more. Empty when the
// file is missing or cannot be read.
QByteArray readSmallFile(int dirFd, const char *path, qsizetype limit, bool *cutOff = nullptr)
{
    if (cutOff)
        *cutOff = false;
    struct stat st = {};
    if (::fstatat(dirFd, path, &st, 0) != 0 || !S_ISREG(st.st_mode))
        return {};
    const int fd = ::openat(dirFd, path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return {};
    QByteArray out = readAtMost(fd, limit);
    ::close(fd);
    if (cutOff)
        *cutOff = out.size() == limit;
    return out;
}

// The length of the UTF-8 sequence that `lead` starts; 0 for a byte that starts none.
int sequenceLength(uchar lead)
{
    if (lead < 0x80)
        return 1;
    if (lead >= 0xc2 && lead <= 0xdf)
        return 2;
    if (lead >= 0xe0 && lead <= 0xef)
        return 3;
    if (lead >= 0xf0 && lead <= 0xf4)
        return 4;
    return 0;
}

// The text of an attribute as a person may see it: whitespace trimmed, control
// and other unprintable characters dropped. Bytes that are not UTF-8 leave the
// attribute out, since a garbled serial number is no fact to show nor to
// recognise a device by. A file cut off at the reading limit may end inside a
// character; that part is dropped.
QString printableText(QByteArray bytes, bool cutOff)
{
    if (cutOff) {
        for (qsizetype i = bytes.size() - 1; i >= 0 && i >= bytes.size() - 4; --i) {
            const uchar c = uchar(bytes.at(i));
            if ((c & 0xc0) == 0x80)
                continue;
            if (sequenceLength(c) > bytes.size() - i)
                bytes.truncate(i);
            break;
        }
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = decoder.decode(bytes);
    if (decoder.hasError())
        return {};
    QList<uint> kept;
    kept.reserve(decoded.size());
    for (const uint c : decoded.toUcs4()) {
        // Line and paragraph separators count as printable, but would break
        // a tooltip's one fact a line.
        const QChar::Category category = QChar::category(char32_t(c));
        if (QChar::isPrint(char32_t(c)) && category != QChar::Separator_Line &&
            category != QChar::Separator_Paragraph)
            kept.append(c);
    }
    return QString::fromUcs4(reinterpret_cast<const char32_t *>(kept.constData()), kept.size())
        .trimmed();
}

QString readAttribute(int dirFd, const char *name)
{
    bool cutOff = false;
    const QByteArray bytes = readSmallFile(dirFd, name, attributeLimit, &cutOff);
    return printableText(bytes, cutOff);
}

QByteArray fileName(const QByteArray &path)
{
    return path.mid(path.lastIndexOf('/') + 1);
}

QByteArray parentFolder(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return slash > 0 ? path.left(slash) : QByteArray("/");
}

QByteArray realPath(const QByteArray &path)
{
    char resolved[PATH_MAX];
    return ::realpath(path.constData(), resolved) ? QByteArray(resolved) : QByteArray();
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
    int dirFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The USB device is the second folder up from a USB tty's device (its
    // interface lies between them); the walk from any other device ends at the
    // sysfs root within a few levels, and a bound keeps it short in any tree.
    for (int depth = 0; dirFd >= 0 && depth < 16 && folder.startsWith(sysRoot + '/'); ++depth) {
        struct stat st = {};
        if (::fstatat(dirFd, "idVendor", &st, 0) == 0) {
            d.vendorId = readAttribute(dirFd, "idVendor");
            d.productId = readAttribute(dirFd, "idProduct");
            d.manufacturer = readAttribute(dirFd, "manufacturer");
            d.product = readAttribute(dirFd, "product");
            d.serial = readAttribute(dirFd, "serial");
            d.usbPath = printableText(fileName(folder), false);
            // An interface folder is named <usb path>:<configuration>.<interface>.
            const QByteArray interface = fileName(below);
            if (const QByteArray prefix = fileName(folder) + ':'; interface.startsWith(prefix))
                d.usbInterface = printableText(interface.mid(prefix.size()), false);
            break;
        }
        below = folder;
        // The folder is a real path, so ".." is its parent.
        const int parentFd = ::openat(dirFd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(dirFd);
        dirFd = parentFd;
        folder = parentFolder(folder);
    }
    if (dirFd >= 0)
        ::close(dirFd);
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

bool allDigits(QByteArrayView text)
{
    if (text.isEmpty())
        return false;
    for (const char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// The process named by a UUCP lock file, which holds its pid either as ASCII
// digits (usually padded to ten characters) or as a 4-byte binary int; 0 when
// the file names none.
pid_t lockOwner(const QByteArray &content)
{
    const QByteArray trimmed = content.trimmed();
    if (allDigits(trimmed) && trimmed.size() <= 10) {
        const qint64 pid = trimmed.toLongLong();
        return pid > 0 && pid <= std::numeric_limits<pid_t>::max() ? pid_t(pid) : 0;
    }
    if (content.size() == qsizetype(sizeof(qint32))) {
        qint32 binary = 0;
        std::memcpy(&binary, content.constData(), sizeof binary);
        return binary > 0 ? pid_t(binary) : 0;
    }
    return 0;
}

// A process that has exited but is not yet reaped: its state in /proc/PID/stat
// ("1234 (minicom) Z ...") is Z. It holds no descriptor and no lock any more.
bool zombie(const SystemPaths &paths, pid_t pid)
{
    const QByteArray stat = readSmallFile(
        AT_FDCWD, nativePath(paths.procRoot + u'/' + QString::number(pid) + "/stat").constData(),
        attributeLimit);
    // The program's name may itself hold ") ", so the state follows the last one.
    const qsizetype end = stat.lastIndexOf(") ");
    return end >= 0 && stat.mid(end + 2, 1) == "Z";
}

// A live process: one that exists and is no zombie.
bool processExists(const SystemPaths &paths, pid_t pid)
{
    return (::kill(pid, 0) == 0 || errno != ESRCH) && !zombie(paths, pid);
}

// A live process as /proc shows it. A lock outlives the process that took it
// while a child it forked keeps the locked file open, and the kernel's lock
// list then still names the exited process; the child that holds the device
// is found by its descriptors instead.
bool listedInProc(const SystemPaths &paths, pid_t pid)
{
    struct stat st = {};
    return ::stat(nativePath(paths.procRoot + u'/' + QString::number(pid)).constData(), &st) == 0 &&
           S_ISDIR(st.st_mode) && !zombie(paths, pid);
}

// The index of the pseudo-terminal whose slave `node` (at the real path
// `nodePath`) is: N of /dev/pts/N, or the minor of another node of the slave
// device (whose major is 136); nullopt for any other node.
std::optional<qulonglong> ptyIndex(const QByteArray &nodePath, const struct stat &node)
{
    const QByteArray prefix = "/dev/pts/";
    if (nodePath.startsWith(prefix) && allDigits(QByteArrayView(nodePath).sliced(prefix.size()))) {
        bool ok = false;
        const qulonglong index = nodePath.mid(prefix.size()).toULongLong(&ok);
        if (ok)
            return index;
    }
    constexpr unsigned int ptySlaveMajor = 136;
    if (S_ISCHR(node.st_mode) && major(node.st_rdev) == ptySlaveMajor)
        return minor(node.st_rdev);
    return std::nullopt;
}

// The descriptor `fd` of the process `pid` (a folder of the /proc open as
// `procFd`) is the master of the pseudo-terminal `index`: its link names the
// multiplexer and its fdinfo tells the index ("tty-index:\t3").
bool ptyMaster(int procFd, const char *pid, const char *fd, QByteArrayView link, qulonglong index)
{
    if (link != "/dev/ptmx" && link != "/dev/pts/ptmx")
        return false;
    const QByteArray info =
        readSmallFile(procFd, (QByteArray(pid) + "/fdinfo/" + fd).constData(), 4096);
    for (const QByteArray &line : info.split('\n')) {
        if (!line.startsWith("tty-index:"))
            continue;
        bool ok = false;
        const qulonglong shown = line.mid(10).trimmed().toULongLong(&ok);
        return ok && shown == index;
    }
    return false;
}

PortHolder holder(const SystemPaths &paths, pid_t pid, const QString &lockFile = {})
{
    const QByteArray comm = nativePath(paths.procRoot + u'/' + QString::number(pid) + "/comm");
    return {pid, printableText(readSmallFile(AT_FDCWD, comm.constData(), attributeLimit), false),
            lockFile};
}

// A holder of an flock or POSIX lock on `node`, from the kernel's list of file
// locks. Its lines read "1: FLOCK  ADVISORY  WRITE 1234 00:1b:3 0 EOF": type,
// pid, and the major and minor (hex) of the filesystem with the inode (decimal)
// that is locked. Lines of processes waiting for a lock ("1: -> FLOCK ...")
// name no holder.
std::optional<pid_t> lockHolder(const SystemPaths &paths, const struct stat &node)
{
    const QByteArray locks = readSmallFile(
        AT_FDCWD, nativePath(paths.procRoot + QStringLiteral("/locks")).constData(), locksLimit);
    for (const QByteArray &line : locks.split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 6 || (fields[1] != "FLOCK" && fields[1] != "POSIX"))
            continue;
        const QList<QByteArray> file = fields[5].split(':');
        if (file.size() != 3 || !allDigits(fields[4]) || !allDigits(file[2]))
            continue;
        bool majorOk = false;
        bool minorOk = false;
        bool inodeOk = false;
        const uint maj = file[0].toUInt(&majorOk, 16);
        const uint min = file[1].toUInt(&minorOk, 16);
        const qulonglong inode = file[2].toULongLong(&inodeOk);
        const qint64 pid = fields[4].toLongLong();
        if (majorOk && minorOk && inodeOk && pid > 0 && pid <= std::numeric_limits<pid_t>::max() &&
            maj == major(node.st_dev) && min == minor(node.st_dev) && inode == node.st_ino &&
            listedInProc(paths, pid_t(pid)))
            return pid_t(pid);
    }
    return std::nullopt;
}

// `node` is a character device that is no terminal by the kernel's list of
// tty drivers (/proc/tty/drivers: name, node, major, minor or range of minors,
// type), as /dev/null is. False for any other node, and when the list cannot
// be read.
bool nonTerminalDevice(const SystemPaths &paths, const struct stat &node)
{
    if (!S_ISCHR(node.st_mode))
        return false;
    const QByteArray drivers = readSmallFile(
        AT_FDCWD, nativePath(paths.procRoot + QStringLiteral("/tty/drivers")).constData(),
        64 * 1024);
    if (drivers.isEmpty())
        return false;
    for (const QByteArray &line : drivers.split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 4 || !allDigits(fields[2]))
            continue;
        const QList<QByteArray> range = fields[3].split('-');
        if (range.size() > 2 || !allDigits(range.first()) || !allDigits(range.last()))
            continue;
        if (fields[2].toULongLong() == major(node.st_rdev) &&
            range.first().toULongLong() <= minor(node.st_rdev) &&
            minor(node.st_rdev) <= range.last().toULongLong())
            return false;
    }
    return true;
}

// A process of this user, other than this one, with an open descriptor of the
// node: its descriptor links read as the node's path, or lead to a device node
// of the same device. This process is left out: it asks because it wants the
// device, and its own descriptors name no program the user could close. So is
// a process that also holds the master of the pseudo-terminal the node is: it
// is the far end of that line (a simulator or a bridge), which keeps the slave
// open so that the line stays up between two opens, and no user of the port.
std::optional<pid_t> descriptorHolder(const SystemPaths &paths, const QByteArray &nodePath,
                                      const struct stat &node)
{
    DIR *proc = ::opendir(nativePath(paths.procRoot).constData());
    if (!proc)
        return std::nullopt;
    const int procFd = ::dirfd(proc);
    const uid_t user = ::getuid();
    const pid_t self = ::getpid();
    const std::optional<qulonglong> pty = ptyIndex(nodePath, node);
    std::optional<pid_t> found;
    while (!found) {
        const dirent *e = ::readdir(proc);
        if (!e)
            break;
        if (!allDigits(e->d_name) || std::strlen(e->d_name) > 10)
            continue;
        const pid_t pid = pid_t(std::atol(e->d_name));
        struct stat owner = {};
        if (pid == self || ::fstatat(procFd, e->d_name, &owner, 0) != 0 || owner.st_uid != user)
            continue;
        const int fdFolder = ::openat(procFd, (QByteArray(e->d_name) + "/fd").constData(),
                                      O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fdFolder < 0)
            continue;
        DIR *fds = ::fdopendir(fdFolder);
        if (!fds) {
            ::close(fdFolder);
            continue;
        }
        bool holds = false;
        bool farEnd = false;
        while (const dirent *f = ::readdir(fds)) {
            if (f->d_name[0] == '.')
                continue;
            char target[PATH_MAX];
            const ssize_t n = ::readlinkat(fdFolder, f->d_name, target, sizeof target - 1);
            if (n <= 0)
                continue;
            const QByteArrayView link(target, n);
            if (pty && ptyMaster(procFd, e->d_name, f->d_name, link, *pty)) {
                farEnd = true;
                break;
            }
            if (holds)
                continue;
            holds = link == nodePath;
            // Another node of the same device; only nodes under /dev are
            // looked at, so that no descriptor of a network file is followed.
            struct stat opened = {};
            if (!holds && S_ISCHR(node.st_mode) && link.startsWith("/dev/"))
                holds = ::fstatat(fdFolder, f->d_name, &opened, 0) == 0 &&
                        S_ISCHR(opened.st_mode) && opened.st_rdev == node.st_rdev;
            // Only a pseudo-terminal's slave may turn out to be held by its far end.
            if (holds && !pty)
                break;
        }
        ::closedir(fds);
        if (holds && !farEnd)
            found = pid;
    }
    ::closedir(proc);
    return found;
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
    QStringList lines;
    if (isRemote()) {
        lines << QStringLiteral("Network port %1 (%2)").arg(address, protocol);
        if (!remoteDescription.isEmpty())
            lines << remoteDescription;
        if (!serverSignature.isEmpty())
            lines << QStringLiteral("Server: ") + serverSignature;
        if (!resolvedAddress.isEmpty())
            lines << QStringLiteral("Connected to ") + resolvedAddress;
        lines << QStringLiteral("Its number is the one the remote-ports file gives it.");
        return lines.join(u'\n');
    }
    if (virtualPort) {
        lines << (linkTarget.isEmpty() ? device : device + QStringLiteral(" → ") + linkTarget);
        lines << QStringLiteral("Virtual port");
    } else {
        lines << device;
    }
    if (!driver.isEmpty())
        lines << QStringLiteral("Driver: ") + driver;
    QStringList usb;
    if (const QString ids = usbIds(*this); !ids.isEmpty())
        usb << ids;
    if (const QString product = usbName(*this); !product.isEmpty())
        usb << product;
    if (!usb.isEmpty())
        lines << QStringLiteral("USB ") + usb.join(u' ');
    if (!serial.isEmpty())
        lines << QStringLiteral("Serial number: ") + serial;
    if (!usbPath.isEmpty())
        lines << QStringLiteral("USB port: ") + usbPath;

    if (virtualPort) {
        lines << QStringLiteral("Its number follows from the link's name and does not move.");
    } else if (isUsb()) {
        lines << (serial.isEmpty()
                      ? QStringLiteral("USB adapters are numbered in the order the kernel names "
                                       "them; this one has no serial number, so only the USB "
                                       "port it is plugged into tells it apart.")
                      : QStringLiteral("USB adapters are numbered in the order the kernel names "
                                       "them; the serial number tells two of them apart."));
    } else if (SerialPortMap::portNumberFor(name) != 0) {
        lines << QStringLiteral("Its number follows from its kernel name and does not move.");
    } else {
        lines << QStringLiteral("Its number follows from its kernel name's place in name order "
                                "among the ports outside the known families, so it moves when "
                                "such a port comes or goes.");
    }
    return lines.join(u'\n');
}

QString PortDetails::summary() const
{
    if (isRemote())
        return remoteDescription.isEmpty() ? protocol : remoteDescription;
    QString text = usbName(*this);
    if (text.isEmpty() && !usbIds(*this).isEmpty())
        text = QStringLiteral("USB ") + usbIds(*this);
    if (!serial.isEmpty())
        text += (text.isEmpty() ? QStringLiteral("serial ") : QStringLiteral(", serial ")) + serial;
    if (text.isEmpty())
        text = driver;
    if (text.isEmpty() && virtualPort)
        text = QStringLiteral("virtual port");
    return text;
}

PortDetails readPortDetails(const SystemPaths &paths, const SerialPortEntry &entry)
{
    PortDetails d;
    d.name = entry.name;
    d.device = entry.device;
    if (!entry.address.isEmpty()) {
        const std::optional<NetworkAddress> address = parseNetworkAddress(entry.address);
        d.address = address ? address->url() : entry.address;
        d.protocol = address ? address->protocolName() : QString();
        d.remoteDescription = entry.description;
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

QString PortHolder::describe() const
{
    QString text = program.isEmpty()
                       ? QStringLiteral("process %1").arg(pid)
                       : QStringLiteral("%1 (pid %2)").arg(program, QString::number(pid));
    if (!lockFile.isEmpty())
        text += QStringLiteral(" through the lock file ") + lockFile;
    return text;
}

std::optional<PortHolder> findLockFileHolder(const SystemPaths &paths, const QString &device)
{
    if (looksLikeNetworkAddress(device))
        return std::nullopt;
    // Lock files name the device by its node's name; for a link, programs
    // that opened its target name the target.
    const QByteArray path = nativePath(device);
    QList<QByteArray> names = {fileName(path)};
    const QByteArray target = realPath(path);
    if (!target.isEmpty() && !names.contains(fileName(target)))
        names << fileName(target);

    for (const QString &dir : paths.lockDirs) {
        for (const QByteArray &name : std::as_const(names)) {
            const QString lockFile = dir + QStringLiteral("/LCK..") + QFile::decodeName(name);
            const pid_t pid =
                lockOwner(readSmallFile(AT_FDCWD, nativePath(lockFile).constData(), 64));
            if (pid > 0 && processExists(paths, pid))
                return holder(paths, pid, lockFile);
        }
    }
    return std::nullopt;
}

std::optional<PortHolder> findPortHolder(const SystemPaths &paths, const QString &device)
{
    if (looksLikeNetworkAddress(device))
        return std::nullopt;
    if (std::optional<PortHolder> locked = findLockFileHolder(paths, device))
        return locked;
    const QByteArray path = nativePath(device);
    struct stat node = {};
    if (::stat(path.constData(), &node) != 0)
        return std::nullopt;
    if (const std::optional<pid_t> pid = lockHolder(paths, node))
        return holder(paths, *pid);
    // Devices that are no terminal, such as /dev/null, are open in many
    // programs at once without being held by any.
    if (nonTerminalDevice(paths, node))
        return std::nullopt;
    if (const std::optional<pid_t> pid = descriptorHolder(paths, realPath(path), node))
        return holder(paths, *pid);
    return std::nullopt;
}

PortDetailsCache::PortDetailsCache(SystemPaths paths) : paths_(std::move(paths))
{}

PortDetailsCache::NodeStamp PortDetailsCache::stampOf(const SerialPortEntry &entry) const
{
    // The class entry of a tty (a link in real sysfs) and the link of a
    // virtual port are made anew when their device comes back; a remote port
    // has no node.
    if (!entry.address.isEmpty())
        return {};
    const QString node = inside(entry.device, paths_.virtualPortDir)
                             ? entry.device
                             : paths_.sysRoot + QStringLiteral("/class/tty/") + entry.name;
    struct stat st = {};
    if (::lstat(nativePath(node).constData(), &st) != 0)
        return {};
    return {st.st_dev, st.st_ino, qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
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
            it->second.details.remoteDescription == entry.description)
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
