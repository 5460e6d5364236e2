// SPDX-License-Identifier: MIT
#include "platform/serial_port_map.h"
#include "line/read_at_most.h"
#include "line/tell_user.h"
#include "line/unique_fd.h"
#include "platform/private_folder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <pwd.h>
#include <set>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The ranges do not overlap, so no two names share a number.
constexpr PortFamily knownFamilies[] = {
    {"ttyS", 1, 99},      {"ttyUSB", 100, 100}, {"ttyACM", 200, 100},  {"ttyAMA", 300, 100},
    {"rfcomm", 400, 100}, {"ttymxc", 500, 20},  {"ttyO", 520, 20},     {"ttyPS", 540, 20},
    {"ttyTHS", 560, 20},  {"ttyLP", 580, 20},   {"ttySAC", 600, 20},   {"ttyMSM", 620, 20},
    {"ttyAML", 640, 20},  {"ttySC", 660, 20},   {"ttyXRUSB", 700, 20}, {"ttyHS", 740, 20},
    {"ttyGS", 760, 20},   {"ttyV", 900, 100},
};

// Splits a tty name into its letters and a trailing number of ASCII digits (-1 if none).
void splitName(const QString &name, QStringView &letters, long &number)
{
    // Walks back over the trailing ASCII digits: for "ttyUSB12" end stops at 6, so the letters are
    // "ttyUSB" and the number 12.
    qsizetype end = name.size();
    while (end > 0 && name.at(end - 1) >= u'0' && name.at(end - 1) <= u'9')
        --end;
    letters = QStringView(name).left(end);
    number = -1;
    // Nine digits always fit a long; a longer run is not parsed but given as the largest long, so
    // "ttyX1234567890" sorts after every shorter number. A name with no digits keeps -1, which
    // puts "ttyS" before "ttyS0".
    if (end < name.size() && name.size() - end <= 9)
        number = QStringView(name).mid(end).toLong();
    else if (end < name.size())
        number = std::numeric_limits<long>::max();
}

// The fixed number of a name in one of knownFamilies: base plus the name's number when that is
// below count, else 0. ttyUSB3 gives 100 + 3 = 103, ttyV5 gives 905, and ttyS99 gives 0 because
// ttyS has only 99 members.
int familyNumber(const QString &name)
{
    QStringView letters;
    long k = 0;
    splitName(name, letters, k);
    // The digit run itself rather than the parsed number, so that its length and a leading zero
    // can be checked; more than two digits means no family member.
    const QStringView digits = QStringView(name).mid(letters.size());
    // A number written with leading zeros (ttyS01, ttyV00) is no member of a
    // family: ttyV00 is another device than ttyV0 and must not share its number.
    if (digits.isEmpty() || digits.size() > 2 || (digits.size() > 1 && digits.front() == u'0'))
        return 0;
    // The letters must equal a prefix exactly, so ttySAC0 matches only ttySAC and never ttyS.
    for (const PortFamily &f : knownFamilies)
        if (letters == QLatin1StringView(f.prefix))
            return k < f.count ? f.base + int(k) : 0;
    return 0;
}

// A small sysfs attribute relative to an open folder, trimmed; empty when it cannot be read.
QByteArray attributeBytes(int dirFd, const char *relative)
{
    // Sysfs attributes end in a newline, which trimming drops.
    return readSmallFile(dirFd, relative, 256).trimmed();
}

} // namespace

SerialPortMap::SerialPortMap(SystemPaths paths) : paths_(std::move(paths))
{}

// Orders by the letters, then by the trailing number, then by the whole text: ttyS2 comes before
// ttyS10, which plain comparison would reverse, and ttyV0 before ttyV00, whose numbers are equal.
bool SerialPortMap::naturalLess(const QString &a, const QString &b)
{
    QStringView la, lb;
    long na = 0, nb = 0;
    splitName(a, la, na);
    splitName(b, lb, nb);
    if (la != lb)
        return la < lb;
    if (na != nb)
        return na < nb;
    return a < b;
}

std::span<const PortFamily> SerialPortMap::families()
{
    return knownFamilies;
}

// A family member keeps its family number; any other name gets 1000 plus its place in `others`,
// which ports() sorts in natural order, so the second such name gets 1001. A name in neither gets
// 0.
int SerialPortMap::portNumberFor(const QString &name, const QStringList &others)
{
    if (int n = familyNumber(name))
        return n;
    const qsizetype i = others.indexOf(name);
    return i < 0 ? 0 : 1000 + int(i);
}

bool SerialPortMap::virtualFolderUsable() const
{
    if (paths_.virtualPortDir.isEmpty())
        return false;
    const QByteArray ports = QFile::encodeName(paths_.virtualPortDir);
    // The two folders above the ports folder: for "/a/b/c" own is "/a/b" and runtime "/a"; when
    // own lies directly under the root, runtime is "/". A relative path, or a ports folder
    // directly under the root, is never usable.
    const qsizetype slash = ports.lastIndexOf('/');
    if (slash <= 0)
        return false;
    const QByteArray own = ports.left(slash);
    const qsizetype slash2 = own.lastIndexOf('/');
    const QByteArray runtime = slash2 > 0 ? own.left(slash2) : QByteArray("/");

    VirtualFolderNotes silent{VirtualFolderNotes::Sink()};
    VirtualFolderNotes &notes = paths_.virtualFolderNotes ? *paths_.virtualFolderNotes : silent;
    // No folder, no ports to ignore, and nothing to say.
    struct stat st = {};
    // Other lstat errors fall through, so the loop below reports the folder as unreadable.
    if (::lstat(ports.constData(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
        notes.tell({}, {});
        return false;
    }
    QString found;
    QStringList messages;
    // Checks from the top down; each faulty folder adds one line of path, fault code, mode, owner
    // and inode to `found`, and one message for the user.
    for (const QByteArray &folder : {runtime, own, ports}) {
        const PrivateFolderFault fault = privateFolderFault(folder.constData(), &st);
        // Saved right after the check, before the string building below can change errno; it
        // matters only for an unreadable folder.
        const int error = errno;
        if (fault == PrivateFolderFault::None)
            continue;
        found += QStringLiteral("%1 %2 %3 %4 %5\n")
                     .arg(QFile::decodeName(folder))
                     .arg(int(fault))
                     .arg(st.st_mode)
                     .arg(st.st_uid)
                     .arg(st.st_ino);
        messages << virtualFolderProblem(QFile::decodeName(folder), fault, error,
                                         folder == runtime);
    }
    notes.tell(found, messages);
    return found.isEmpty();
}

// The runtime folder gets advice about XDG_RUNTIME_DIR where the two folders below it get the
// install command.
QString SerialPortMap::virtualFolderProblem(const QString &folder, PrivateFolderFault fault,
                                            int error, bool runtime) const
{
    const QString ignored =
        folder == paths_.virtualPortDir
            ? QCoreApplication::translate("SerialPortMap", "so the virtual ports in it are ignored")
            : QCoreApplication::translate("SerialPortMap", "so the virtual ports in %1 are ignored")
                  .arg(paths_.virtualPortDir);
    const QString makeAgain =
        QCoreApplication::translate("SerialPortMap",
                                    "remove it and make it again with install -d -m 700 %1")
            .arg(folder);
    switch (fault) {
    case PrivateFolderFault::OpenToOthers:
        return QCoreApplication::translate("SerialPortMap",
                                           "%1 is open to group or others, %2; run chmod 700 %1")
            .arg(folder, ignored);
    case PrivateFolderFault::OtherOwner:
        return QCoreApplication::translate("SerialPortMap", "%1 belongs to another user, %2; %3")
            .arg(folder, ignored,
                 runtime ? QCoreApplication::translate(
                               "SerialPortMap", "set XDG_RUNTIME_DIR to a folder of your own")
                         : makeAgain);
    case PrivateFolderFault::NotFolder:
        return QCoreApplication::translate("SerialPortMap",
                                           "%1 is a symbolic link or a file, not a folder, %2; %3")
            .arg(folder, ignored,
                 runtime ? QCoreApplication::translate("SerialPortMap",
                                                       "set XDG_RUNTIME_DIR to the folder itself")
                         : makeAgain);
    // These faults get the generic message with the saved errno text; virtualFolderUsable never
    // passes None, since it skips folders without a fault.
    case PrivateFolderFault::Unreadable:
    case PrivateFolderFault::CannotCreate:
    case PrivateFolderFault::None:
        break;
    }
    return QCoreApplication::translate("SerialPortMap", "%1 cannot be looked at (%2), %3")
        .arg(folder, QString::fromLocal8Bit(std::strerror(error)), ignored);
}

namespace {

// Numbers the machine's own ports that have none yet (see portNumberFor) and
// puts them in natural name order.
void numberInNameOrder(std::vector<SerialPortEntry> &found, const QStringList &others)
{
    // Only entries still at 0 are numbered: virtual ports arrive already numbered.
    for (SerialPortEntry &p : found)
        if (p.number == 0)
            p.number = SerialPortMap::portNumberFor(p.name, others);
    // Sorted before remote and announced ports are appended, so those stay after the machine's own
    // ports.
    std::sort(found.begin(), found.end(), [](const SerialPortEntry &a, const SerialPortEntry &b) {
        return SerialPortMap::naturalLess(a.name, b.name);
    });
}

// Adds the ports that the remote-ports file gives, in number order.
void addRemotePorts(const SystemPaths &paths, std::vector<SerialPortEntry> &found)
{
    RemotePortsNotes silent{RemotePortsNotes::Sink()};
    RemotePortsNotes &notes = paths.remotePortsNotes ? *paths.remotePortsNotes : silent;
    for (RemotePort &remote : readRemotePorts(paths.remotePortsFile, notes)) {
        SerialPortEntry entry;
        entry.kind = SerialPortEntry::Kind::Network;
        // A remote port is named "net" plus the number the file gives, such as net3.
        entry.name = QStringLiteral("net") + QString::number(remote.number);
        entry.number = remote.number;
        entry.address = std::move(remote.address);
        entry.description = std::move(remote.description);
        found.push_back(std::move(entry));
    }
}

} // namespace

std::vector<SerialPortEntry> SerialPortMap::ports() const
{
    return ports(nullptr);
}

// Builds the list in order: sysfs ttys, virtual ports, numbering and name sort, then remote ports
// and, when stations are given, announced ones. The counter starts at 0 so that the caller sees
// only this call's omissions.
std::vector<SerialPortEntry> SerialPortMap::ports(int *announcedLeftOut) const
{
    if (announcedLeftOut)
        *announcedLeftOut = 0;
    std::vector<SerialPortEntry> found;
    QStringList others;

    const QByteArray classDir = QFile::encodeName(paths_.sysRoot + QStringLiteral("/class/tty"));
    if (const UniqueDir dir{::opendir(classDir.constData())}) {
        const int dirFd = ::dirfd(dir.get());
        const QList<QByteArray> console = attributeBytes(dirFd, "console/active").split(' ');
        while (const dirent *e = ::readdir(dir.get())) {
            const char *n = e->d_name;
            if (n[0] == '.' || std::strcmp(n, "console") == 0)
                continue;
            // A serial port is a tty with a device behind it; virtual consoles and
            // pseudo-terminals have none. Their class links lead into
            // devices/virtual, which tells so without resolving the link.
            char target[512];
            // A failed read, or a link that does not lead into devices/virtual, does not skip the
            // entry; the device check below then decides. A link longer than the buffer is cut
            // short before the search.
            const ssize_t length = ::readlinkat(dirFd, n, target, sizeof target - 1);
            if (length > 0 && std::string_view(target, size_t(length)).find("/devices/virtual/") !=
                                  std::string_view::npos)
                continue;
            const QByteArray device = QByteArray(n) + "/device";
            struct stat st
            {
            };
            // fstatat follows the device link, so an entry without one, or with a dangling one, is
            // left out.
            if (::fstatat(dirFd, device.constData(), &st, 0) != 0)
                continue;
            const QByteArray type = attributeBytes(dirFd, (QByteArray(n) + "/type").constData());
            if (type == "0")
                continue; // a serial-core port without a UART behind it
            if (console.contains(QByteArray(n)))
                continue; // kernel messages arrive there
            const QString name = QFile::decodeName(n);
            SerialPortEntry entry;
            entry.name = name;
            entry.device = paths_.devRoot + u'/' + name;
            found.push_back(std::move(entry));
            // Names outside every family are gathered so that each gets a number from 1000 up.
            if (!familyNumber(name))
                others.append(name);
        }
    }
    // Sorted naturally so that the numbers from 1000 up follow name order, not the order readdir
    // gave.
    std::sort(others.begin(), others.end(), naturalLess);

    if (virtualFolderUsable()) {
        const QByteArray folder = QFile::encodeName(paths_.virtualPortDir);
        if (const UniqueDir dir{::opendir(folder.constData())}) {
            const int dirFd = ::dirfd(dir.get());
            while (const dirent *e = ::readdir(dir.get())) {
                const QString name = QFile::decodeName(e->d_name);
                // Only ttyV0 to ttyV99 without leading zeros pass, so virtual ports take numbers
                // 900 to 999.
                if (!name.startsWith(QLatin1StringView("ttyV")) || !familyNumber(name))
                    continue;
                struct stat link
                {
                }, target{};
                // The entry itself must be a symbolic link (not followed), and what it leads to
                // must be a character device (followed).
                if (::fstatat(dirFd, e->d_name, &link, AT_SYMLINK_NOFOLLOW) != 0 ||
                    !S_ISLNK(link.st_mode) || ::fstatat(dirFd, e->d_name, &target, 0) != 0 ||
                    !S_ISCHR(target.st_mode))
                    continue;
                SerialPortEntry entry;
                entry.name = name;
                entry.number = familyNumber(name);
                entry.device = paths_.virtualPortDir + u'/' + name;
                found.push_back(std::move(entry));
                sayRuntimeFallback();
            }
        }
    }

    numberInNameOrder(found, others);
    addRemotePorts(paths_, found);
    if (paths_.stations)
        addAnnouncedPorts(found, announcedLeftOut);
    return found;
}

void SerialPortMap::addAnnouncedPorts(std::vector<SerialPortEntry> &found, int *leftOut) const
{
    // Numbers already held by network entries, which so far are only the remote ports; announced
    // ports get numbers outside this set.
    std::set<int> taken;
    for (const SerialPortEntry &entry : found)
        if (entry.isNetwork())
            taken.insert(entry.number);
    // What the file names: an mdns name, or the address a port resolves to.
    const auto sameAddress = [](const NetworkAddress &a, const NetworkAddress &b) {
        return a.protocol == b.protocol && a.tls == b.tls && a.port == b.port &&
               a.host.compare(b.host, Qt::CaseInsensitive) == 0;
    };
    std::vector<AnnouncedPort> unnamed;
    QStringList names;
    for (AnnouncedPort &port : paths_.stations->ports()) {
        const std::optional<NetworkAddress> resolved = port.resolved();
        bool named = false;
        // No break: every network entry that matches records the announcement, and a matched port
        // gets no entry of its own.
        for (SerialPortEntry &entry : found) {
            if (!entry.isNetwork())
                continue;
            // An mdns entry matches by name; any other matches when the port resolves to the same
            // protocol, TLS, port and host, the host compared without case.
            if (entry.address.isMdns() ? entry.address.mdnsName == port.name
                                       : resolved && sameAddress(entry.address, *resolved)) {
                named = true;
                entry.announced = port;
            }
        }
        if (named)
            continue;
        names << port.name;
        unnamed.push_back(std::move(port));
    }
    const std::map<QString, int> numbers = announcedNumbers(names, taken);
    // Everything before this index keeps its order; only the entries appended below are sorted by
    // number.
    const qsizetype first = qsizetype(found.size());
    for (AnnouncedPort &port : unnamed) {
        const auto number = numbers.find(port.name);
        if (number == numbers.end()) {
            if (leftOut) // all fifty numbers are taken
                ++*leftOut;
            continue;
        }
        // Skipped after the numbering, so an unsupported station still holds its number in
        // `numbers` and is not counted as left out.
        if (!paths_.listUnsupportedStations && !port.announcement.stackClass.supported())
            continue;
        SerialPortEntry entry;
        entry.kind = SerialPortEntry::Kind::Network;
        entry.number = number->second;
        entry.name = QStringLiteral("mdns") + QString::number(entry.number);
        entry.address.mdnsName = port.name;
        entry.description = port.shownName();
        entry.announced = std::move(port);
        found.push_back(std::move(entry));
    }
    std::sort(
        found.begin() + first, found.end(),
        [](const SerialPortEntry &a, const SerialPortEntry &b) { return a.number < b.number; });
}

void SerialPortMap::sayRuntimeFallback() const
{
    // Says nothing when the caller gave no flag; the flag is set before telling, so the message
    // comes once per flag however many virtual ports are found.
    if (!paths_.runtimeFallbackSaid || *paths_.runtimeFallbackSaid)
        return;
    *paths_.runtimeFallbackSaid = true;
    tellUser(QCoreApplication::translate(
                 "SerialPortMap", "XDG_RUNTIME_DIR is not set; virtual ports are looked for in %1")
                 .arg(paths_.virtualPortDir));
}

std::optional<SerialPortEntry> SerialPortMap::port(int number) const
{
    // Lists every port afresh on each call and returns the first with that number.
    for (SerialPortEntry &p : ports())
        if (p.number == number)
            return p;
    return std::nullopt;
}

bool SerialPortMap::readable() const
{
    const QByteArray classDir = QFile::encodeName(paths_.sysRoot + QStringLiteral("/class/tty"));
    // Read to list the folder and search to reach its entries, the rights ports() needs to open it
    // and follow its links.
    return ::access(classDir.constData(), R_OK | X_OK) == 0;
}
