// SPDX-License-Identifier: MIT
#include "platform/port_holder.h"
#include "line/read_at_most.h"
#include "line/shown_text.h"
#include "line/unique_fd.h"
#include "platform/native_path.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QList>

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

// Enough for a process name and a lock file.
constexpr qsizetype attributeLimit = 256;
// /proc/locks holds one short line per lock on the whole machine.
constexpr qsizetype locksLimit = 4 * 1024 * 1024;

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

} // namespace

// A process of this user, other than this one, with an open descriptor of the
// node: its descriptor links read as the node's path, or lead to a device node
// of the same device. This process is left out: it asks because it wants the
// device, and its own descriptors name no program the user could close. So is
// a process that also holds the master of the pseudo-terminal the node is: it
// is the far end of that line (a simulator or a bridge), which keeps the slave
// open so that the line stays up between two opens, and no user of the port.
//
// The scan goes a process at a time and, within a process, a batch of
// descriptors at a time, so that it can stop at a deadline and go on later
// where it stopped. It looks first at the process that held the device at
// the last scan, and remembers the holder it finds for the next one.
class DescriptorScan
{
public:
    DescriptorScan(const SystemPaths &paths, const QString &device)
        : paths_(paths), device_(device), self_(::getpid()), user_(::getuid())
    {
        const QByteArray path = nativePath(device);
        nodePath_ = realPath(path);
        // Devices that are no terminal, such as /dev/null, are open in many
        // programs at once without being held by any.
        if (device.isEmpty() || ::stat(path.constData(), &node_) != 0 ||
            nonTerminalDevice(paths, node_)) {
            done_ = true;
            return;
        }
        pty_ = ptyIndex(nodePath_, node_);
        procFd_.reset(
            ::open(nativePath(paths.procRoot).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!procFd_.valid()) {
            done_ = true;
            return;
        }
        if (paths_.lastHolders) {
            if (const auto last = paths_.lastHolders->find(device_);
                last != paths_.lastHolders->end())
                hint_ = last->second;
        }
    }
    DescriptorScan(const DescriptorScan &) = delete;
    DescriptorScan &operator=(const DescriptorScan &) = delete;

    // Goes on until the scan is done (true) or `deadline` has passed (false).
    bool step(const QDeadlineTimer &deadline)
    {
        // Looked at in batches: a clock read per descriptor would cost as much as the look.
        constexpr int batch = 64;
        while (!done_) {
            for (int i = 0; i < batch && !done_; ++i)
                advance();
            if (deadline.hasExpired())
                break;
        }
        if (done_ && paths_.lastHolders) {
            if (found_)
                (*paths_.lastHolders)[device_] = *found_;
            else
                paths_.lastHolders->erase(device_);
        }
        return done_;
    }
    std::optional<pid_t> found() const { return found_; }

private:
    // One step: the next process to look at, or the next descriptor of the one open.
    void advance()
    {
        if (!fds_) {
            nextProcess();
            return;
        }
        const dirent *f = ::readdir(fds_.get());
        if (!f) {
            endProcess();
            return;
        }
        if (f->d_name[0] == '.')
            return;
        char target[PATH_MAX];
        const ssize_t n = ::readlinkat(fdFolder(), f->d_name, target, sizeof target - 1);
        if (n <= 0)
            return;
        const QByteArrayView link(target, n);
        if (pty_ && ptyMaster(procFd_.get(), pid_.constData(), f->d_name, link, *pty_)) {
            farEnd_ = true;
            endProcess();
            return;
        }
        if (holds_)
            return;
        holds_ = link == nodePath_;
        // Another node of the same device; only nodes under /dev are looked
        // at, so that no descriptor of a network file is followed.
        struct stat opened = {};
        if (!holds_ && S_ISCHR(node_.st_mode) && link.startsWith("/dev/"))
            holds_ = ::fstatat(fdFolder(), f->d_name, &opened, 0) == 0 && S_ISCHR(opened.st_mode) &&
                     opened.st_rdev == node_.st_rdev;
        // Only a pseudo-terminal's slave may turn out to be held by its far end.
        if (holds_ && !pty_)
            endProcess();
    }

    // Opens the descriptor folder of the next process of this user's, the
    // last holder first; the scan is done when none is left.
    void nextProcess()
    {
        QByteArray pid;
        if (hint_) {
            pid = QByteArray::number(*hint_);
            hint_.reset();
            hinted_ = pid;
        } else {
            if (!proc_) {
                // A descriptor of its own: procFd_ stays open for the lookups
                // relative to it.
                proc_ = listFolder(UniqueFd(::fcntl(procFd_.get(), F_DUPFD_CLOEXEC, 0)));
                if (!proc_) {
                    done_ = true;
                    return;
                }
            }
            const dirent *e = ::readdir(proc_.get());
            if (!e) {
                done_ = true;
                return;
            }
            pid = e->d_name;
            if (!allDigits(pid) || pid.size() > 10 || pid == hinted_)
                return;
        }
        struct stat owner = {};
        if (pid.toLong() == self_ || ::fstatat(procFd_.get(), pid.constData(), &owner, 0) != 0 ||
            owner.st_uid != user_)
            return;
        fds_ = listFolder(UniqueFd(::openat(procFd_.get(), (pid + "/fd").constData(),
                                            O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
        if (!fds_)
            return;
        pid_ = pid;
        holds_ = false;
        farEnd_ = false;
    }

    // The descriptor of the folder listed by fds_.
    int fdFolder() const { return ::dirfd(fds_.get()); }

    // Closes the process's descriptor folder, and ends the scan when it holds the device.
    void endProcess()
    {
        if (!fds_)
            return;
        fds_.reset();
        if (holds_ && !farEnd_) {
            found_ = pid_t(pid_.toLong());
            done_ = true;
        }
    }

    const SystemPaths &paths_;
    QString device_;
    pid_t self_;
    uid_t user_;
    QByteArray nodePath_;
    struct stat node_ = {};
    std::optional<qulonglong> pty_;
    UniqueFd procFd_; // /proc, for the lookups relative to it
    UniqueDir proc_;  // the listing of /proc, on a descriptor of its own
    std::optional<pid_t> hint_;
    QByteArray hinted_;
    UniqueDir fds_; // the descriptor folder of the process looked at
    QByteArray pid_;
    bool holds_ = false;
    bool farEnd_ = false;
    bool done_ = false;
    std::optional<pid_t> found_;
};

QString PortHolder::describe() const
{
    QString text = program.isEmpty()
                       ? QCoreApplication::translate("PortHolder", "process %1").arg(pid)
                       : QCoreApplication::translate("PortHolder", "%1 (pid %2)")
                             .arg(program, QString::number(pid));
    if (!lockFile.isEmpty())
        text += QCoreApplication::translate("PortHolder", " through the lock file ") + lockFile;
    return text;
}

std::optional<PortHolder> findLockFileHolder(const SystemPaths &paths, const QString &device)
{
    if (device.isEmpty())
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

std::optional<PortHolder> findQuickHolder(const SystemPaths &paths, const QString &device)
{
    if (std::optional<PortHolder> locked = findLockFileHolder(paths, device))
        return locked;
    struct stat node = {};
    if (device.isEmpty() || ::stat(nativePath(device).constData(), &node) != 0)
        return std::nullopt;
    if (const std::optional<pid_t> pid = lockHolder(paths, node))
        return holder(paths, *pid);
    return std::nullopt;
}

std::optional<PortHolder> findPortHolder(const SystemPaths &paths, const QString &device)
{
    if (std::optional<PortHolder> quick = findQuickHolder(paths, device))
        return quick;
    DescriptorScan scan(paths, device);
    while (!scan.step(QDeadlineTimer::Forever)) {
    }
    if (const std::optional<pid_t> pid = scan.found())
        return holder(paths, *pid);
    return std::nullopt;
}

HolderSearch::HolderSearch(SystemPaths paths, QString device, QObject *parent)
    : QObject(parent), paths_(std::move(paths)), device_(std::move(device))
{
    slice_.setSingleShot(true);
    slice_.setInterval(0);
    connect(&slice_, &QTimer::timeout, this, &HolderSearch::runSlice);
}

HolderSearch::~HolderSearch() = default;

void HolderSearch::start()
{
    scan_ = std::make_unique<DescriptorScan>(paths_, device_);
    slice_.start();
}

void HolderSearch::runSlice()
{
    if (!scan_)
        return;
    if (!scan_->step(QDeadlineTimer(sliceMs, Qt::PreciseTimer))) {
        slice_.start();
        return;
    }
    const std::optional<pid_t> pid = scan_->found();
    scan_.reset();
    std::optional<PortHolder> found;
    if (pid)
        found = holder(paths_, *pid);
    emit finished(found);
}
