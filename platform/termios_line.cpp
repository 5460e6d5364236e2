// SPDX-License-Identifier: MIT
#include "platform/termios_line.h"
#include "line/tell_user.h"
#include "platform/native_path.h"
#include "platform/port_errors.h"
#include "platform/port_holder.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QPointer>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <optional>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

struct Speed
{
    qint32 rate;
    speed_t code;
};

constexpr Speed speeds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};
static_assert(std::size(speeds) == std::size(standardRates));

speed_t speedCode(qint32 rate)
{
    for (const Speed &s : speeds) {
        if (s.rate == rate)
            return s.code;
    }
    return B9600;
}

QString reason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error)).toLower();
}

std::string text(const QString &message)
{
    return message.toStdString();
}

QString groupName(gid_t gid)
{
    if (const group *g = ::getgrgid(gid))
        return QString::fromLocal8Bit(g->gr_name);
    return QString::number(gid);
}

QString userName(uid_t uid)
{
    if (const passwd *p = ::getpwuid(uid))
        return QString::fromLocal8Bit(p->pw_name);
    return QString::number(uid);
}

QString permissionMessage(const QString &device)
{
    struct stat st = {};
    if (::stat(nativePath(device).constData(), &st) != 0)
        return QCoreApplication::translate("TermiosLine", "Permission denied opening %1.")
            .arg(device);
    if ((st.st_mode & (S_IRGRP | S_IWGRP)) != (S_IRGRP | S_IWGRP)) {
        return QCoreApplication::translate(
                   "TermiosLine", "Permission denied opening %1: only its owner %2 may open it, "
                                  "not the members of its group \"%3\". Ask the administrator to "
                                  "give you access to the device.")
            .arg(device, userName(st.st_uid), groupName(st.st_gid));
    }
    const QString group = groupName(st.st_gid);
    return QCoreApplication::translate(
               "TermiosLine", "Permission denied opening %1: the device belongs to the group "
                              "\"%2\". Add your account to that group (for example with "
                              "`sudo adduser $USER %2`), then log out and log in again so that "
                              "the membership takes effect.")
        .arg(device, group);
}

// The message of a port that another program holds, naming that program where
// it can be found.
QString inUseMessage(const QString &device, const QString &holder)
{
    return QCoreApplication::translate(
               "TermiosLine", "%1 is in use by %2. Close that program, or pick another port.")
        .arg(device, holder.isEmpty()
                         ? QCoreApplication::translate("TermiosLine", "another program")
                         : holder);
}

QString notPresentMessage(quint16 number, const QString &why)
{
    return QCoreApplication::translate("TermiosLine", "COM%1 is not present: %2. %3")
        .arg(QString::number(number), why, replugAdvice());
}

// How often the driver's queue is looked at while a rate waits for it to empty.
constexpr int drainWatchMs = 5;
// The most one read notification takes from the device.
constexpr qsizetype readLimit = 64 * 1024;

} // namespace

TermiosLine::TermiosLine(SystemPaths paths, QString device, quint16 number, qint32 baud,
                         QObject *parent)
    : SerialLine(parent), paths_(std::move(paths)), device_(std::move(device)), number_(number),
      baud_(baud)
{
    tx_.reserve(4096);
    drainWatch_.setInterval(drainWatchMs);
    connect(&drainWatch_, &QTimer::timeout, this, &TermiosLine::watchPendingBaud);
}

TermiosLine::~TermiosLine()
{
    close();
}

void TermiosLine::open()
{
    struct stat node = {};
    if (::stat(nativePath(device_).constData(), &node) != 0 &&
        (errno == ENOENT || errno == ENOTDIR)) {
        throw NoSuchPortError(text(notPresentMessage(
            number_, QCoreApplication::translate("TermiosLine", "its device node %1 is missing")
                         .arg(device_))));
    }
    // A lock file keeps out programs that, like this one, look for it first;
    // the device itself knows nothing of it. Nor does it refuse a second open
    // while a program that has not taken it for exclusive use has it open.
    // Both are looked for before the device is opened, since opening it could
    // pulse the lines of a port in use. A lock of this process's own (another
    // open of the device here) is left to the open below to meet.
    if (std::optional<PortHolder> holder = findQuickHolder(paths_, device_);
        holder && (!holder->lockFile.isEmpty() || holder->pid != ::getpid()))
        throw PortInUseError(text(inUseMessage(device_, holder->describe())));

    search_ = new HolderSearch(paths_, device_, this);
    connect(search_, &HolderSearch::finished, this,
            [this](const std::optional<PortHolder> &holder) {
                search_->deleteLater();
                search_ = nullptr;
                if (holder)
                    fail(Failure::InUse, inUseMessage(device_, holder->describe()));
                else
                    openDevice();
            });
    search_->start();
}

void TermiosLine::openDevice()
{
    const QByteArray path = nativePath(device_);
    UniqueFd fd(::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) {
        const int error = errno;
        switch (error) {
        case ENOENT:
            fail(Failure::NoSuchPort,
                 notPresentMessage(number_, QCoreApplication::translate(
                                                "TermiosLine", "its device node %1 is missing")
                                                .arg(device_)));
            return;
        case ENXIO:
        case ENODEV:
            fail(Failure::NoSuchPort,
                 notPresentMessage(number_,
                                   QCoreApplication::translate(
                                       "TermiosLine", "its device node %1 has no device behind it")
                                       .arg(device_)));
            return;
        case EBUSY: {
            // Taken since the search looked: only the quick steps name who took it.
            const std::optional<PortHolder> holder = findQuickHolder(paths_, device_);
            fail(Failure::InUse, inUseMessage(device_, holder ? holder->describe() : QString()));
            return;
        }
        case EACCES:
        case EPERM:
            fail(Failure::AccessDenied, permissionMessage(device_));
            return;
        default:
            fail(Failure::Other,
                 QCoreApplication::translate("TermiosLine", "Cannot open %1: %2. %3")
                     .arg(device_, reason(error), replugAdvice()));
            return;
        }
    }
    try {
        configure(fd.get());
    } catch (const PortInUseError &e) {
        fail(Failure::InUse, QString::fromStdString(e.what()));
        return;
    } catch (const ComPortError &e) {
        fail(Failure::Other, QString::fromStdString(e.what()));
        return;
    }

    fd_ = std::move(fd);
    readNotifier_ = new QSocketNotifier(fd_.get(), QSocketNotifier::Read, this);
    readNotifier_->setEnabled(!held_);
    connect(readNotifier_, &QSocketNotifier::activated, this, &TermiosLine::onReadable);
    writeNotifier_ = new QSocketNotifier(fd_.get(), QSocketNotifier::Write, this);
    writeNotifier_->setEnabled(false);
    connect(writeNotifier_, &QSocketNotifier::activated, this, &TermiosLine::onWritable);
    emit ready();
    // Output queued before the device was open goes out now, in order.
    if (!ended_ && !tx_.isEmpty()) {
        writeQueued();
        updateWriteNotifier();
    }
}

void TermiosLine::configure(int fd)
{
    // `message` names the device as %1 and the reason as %2.
    const auto fail = [&](const QString &message) {
        const int error = errno;
        throw ComPortError(text(message.arg(device_, reason(error))));
    };

    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            const std::optional<PortHolder> holder = findQuickHolder(paths_, device_);
            throw PortInUseError(
                text(inUseMessage(device_, holder ? holder->describe() : QString())));
        }
        fail(QCoreApplication::translate("TermiosLine", "Cannot lock %1: %2."));
    }

    termios t = {};
    if (::tcgetattr(fd, &t) != 0) {
        if (errno == ENOTTY) {
            throw ComPortError(text(QCoreApplication::translate(
                                        "TermiosLine", "Cannot use %1: it is not a serial device.")
                                        .arg(device_)));
        }
        fail(
            QCoreApplication::translate("TermiosLine", "Cannot read the line settings of %1: %2."));
    }
    if (::ioctl(fd, TIOCEXCL) != 0)
        fail(QCoreApplication::translate("TermiosLine", "Cannot take %1 for exclusive use: %2."));

    ::cfmakeraw(&t);
    t.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    t.c_cflag |= CS8 | CLOCAL | CREAD;
    t.c_iflag &= ~(IXON | IXOFF | IXANY);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (::tcsetattr(fd, TCSANOW, &t) != 0)
        fail(QCoreApplication::translate("TermiosLine", "Cannot set the line settings of %1: %2."));
    setLineSpeed(fd, baud_);

    // Pseudo-terminals and some adapters have no modem lines; that is no failure.
    const int lines = TIOCM_DTR | TIOCM_RTS;
    ::ioctl(fd, TIOCMBIS, &lines);

    // What arrived before the port opened would have been lost on a real line.
    ::tcflush(fd, TCIOFLUSH);
}

void TermiosLine::setBaud(qint32 rate)
{
    baud_ = rate;
    if (!fd_.valid())
        return;
    const qsizetype before = pendingBaud_ ? beforeBaud_ : tx_.size();
    if (before == 0 && queuedInDriver() == 0) {
        // Nothing goes out at the old rate any more: the rate is set now, and
        // bytes that waited for an earlier request go out after it.
        dropPendingBaud();
        updateWriteNotifier();
        setLineSpeed(fd_.get(), rate);
        return;
    }
    beforeBaud_ = before;
    pendingBaud_ = rate;
    watchPendingBaud();
}

// Sets the rate once the bytes queued before it have left: while some are
// still here, the write notifier hands them on and comes back; then the timer
// looks at the driver's queue until it is empty.
void TermiosLine::watchPendingBaud()
{
    if (!pendingBaud_ || !fd_.valid())
        return;
    if (beforeBaud_ > 0) {
        drainWatch_.stop();
        updateWriteNotifier();
        return;
    }
    if (queuedInDriver() == 0) {
        applyPendingBaud();
        return;
    }
    updateWriteNotifier();
    if (!drainWatch_.isActive())
        drainWatch_.start();
}

void TermiosLine::applyPendingBaud()
{
    const qint32 rate = *pendingBaud_;
    dropPendingBaud();
    try {
        setLineSpeed(fd_.get(), rate);
    } catch (const ComPortError &e) {
        // Nobody waits for the answer any more; the line goes on at the rate it has.
        tellUser(QString::fromStdString(e.what()));
    }
    writeQueued();
    updateWriteNotifier();
}

void TermiosLine::dropPendingBaud()
{
    pendingBaud_.reset();
    beforeBaud_ = 0;
    drainWatch_.stop();
}

// The bytes the driver still has to send: those in its queue (TIOCOUTQ), or 1
// for the last one still in a UART's shift register (where the driver tells).
// A pseudo-terminal keeps nothing here: its bytes are with the other end.
int TermiosLine::queuedInDriver() const
{
    int queued = 0;
    if (::ioctl(fd_.get(), TIOCOUTQ, &queued) != 0 || queued < 0)
        queued = 0;
    if (queued > 0)
        return queued;
    unsigned int status = TIOCSER_TEMT;
    if (::ioctl(fd_.get(), TIOCSERGETLSR, &status) != 0)
        status = TIOCSER_TEMT;
    return (status & TIOCSER_TEMT) ? 0 : 1;
}

// The bytes of tx_ that may be written now: those queued before a pending rate, else all.
qsizetype TermiosLine::writable() const
{
    return pendingBaud_ ? beforeBaud_ : tx_.size();
}

void TermiosLine::updateWriteNotifier()
{
    if (writeNotifier_)
        writeNotifier_->setEnabled(writable() > 0);
}

void TermiosLine::setLineSpeed(int fd, qint32 rate)
{
    const speed_t speed = speedCode(rate);
    termios t = {};
    bool done = ::tcgetattr(fd, &t) == 0;
    if (done) {
        ::cfsetispeed(&t, speed);
        ::cfsetospeed(&t, speed);
        done = ::tcsetattr(fd, TCSANOW, &t) == 0;
    }
    if (!done) {
        const int error = errno;
        throw ComPortError(
            text(QCoreApplication::translate("TermiosLine", "Cannot set %1 to %2 baud: %3.")
                     .arg(device_, QString::number(rate), reason(error))));
    }
    // A driver that cannot run at a rate keeps another one without failing.
    termios applied = {};
    if (::tcgetattr(fd, &applied) == 0 && ::cfgetospeed(&applied) != speed) {
        throw ComPortError(text(
            QCoreApplication::translate(
                "TermiosLine", "Cannot set %1 to %2 baud: the device does not support that rate.")
                .arg(device_, QString::number(rate))));
    }
}

bool TermiosLine::write(const QByteArray &bytes)
{
    if (ended_)
        return false;
    const bool idle = tx_.isEmpty();
    tx_.append(bytes);
    drained_ = false;
    if (!fd_.valid())
        return true; // goes out once the device is open
    // Writing at once when nothing waits saves a trip through the event loop.
    if (idle)
        writeQueued();
    updateWriteNotifier();
    return true;
}

bool TermiosLine::flush(int timeoutMs)
{
    if (!fd_.valid())
        return false;
    const QDeadlineTimer deadline(std::max(timeoutMs, 0));
    while (true) {
        if (writable() > 0) {
            pollfd p = {fd_.get(), POLLOUT, 0};
            const int ready = ::poll(&p, 1, int(deadline.remainingTime()));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL)) || !writeQueued()) {
                updateWriteNotifier();
                return false;
            }
            continue;
        }
        // Written is not sent: the driver holds the bytes until the line has
        // taken them. tcdrain() would wait the same, but without a bound. A
        // pseudo-terminal holds nothing here; close() leaves its bytes alone
        // once they are drained.
        const int queued = queuedInDriver();
        if (queued == 0) {
            if (!pendingBaud_) {
                updateWriteNotifier();
                drained_ = true;
                return true;
            }
            // The bytes before a rate have gone: the rate, then the bytes after it.
            applyPendingBaud();
            if (!fd_.valid())
                return false;
            continue;
        }
        if (deadline.hasExpired()) {
            updateWriteNotifier();
            return false;
        }
        // Sleeps about the time the bytes take on the line, 1 to 20 ms at a time.
        const qint64 lineMs = baud_ > 0 ? qint64(queued) * 10 * 1000 / baud_ : 1;
        const int sleepMs = int(std::clamp<qint64>(lineMs, 1, 20));
        ::poll(nullptr, 0, int(std::min<qint64>(sleepMs, deadline.remainingTime())));
    }
}

// Writes what the device takes now; false when the device no longer takes bytes.
bool TermiosLine::writeQueued()
{
    while (writable() > 0) {
        const ssize_t n = ::write(fd_.get(), tx_.constData(), size_t(writable()));
        if (n > 0) {
            tx_.remove(0, n);
            if (pendingBaud_)
                beforeBaud_ -= n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        // The device no longer takes bytes; the read side finds out why.
        tx_.clear();
        dropPendingBaud();
        QMetaObject::invokeMethod(this, &TermiosLine::checkLine, Qt::QueuedConnection);
        return false;
    }
    return true;
}

void TermiosLine::onWritable()
{
    writeQueued();
    if (pendingBaud_)
        watchPendingBaud();
    updateWriteNotifier();
}

void TermiosLine::holdReceive(bool held)
{
    held_ = held;
    if (readNotifier_)
        readNotifier_->setEnabled(!held);
}

void TermiosLine::onReadable()
{
    if (!fd_.valid() || held_)
        return;
    // Everything that has arrived, in one piece: a read the size the driver
    // tells (FIONREAD), and another only when that one filled its buffer.
    QByteArray bytes;
    qsizetype filled = 0;
    bool gone = false;
    while (filled < readLimit) {
        int waiting = 0;
        if (::ioctl(fd_.get(), FIONREAD, &waiting) != 0 || waiting < 0)
            waiting = 0;
        if (waiting == 0 && filled > 0)
            break;
        // Woken with nothing counted: a read tells an end of the line from bytes just come.
        const qsizetype want = std::min<qsizetype>(readLimit - filled, std::max(waiting, 4096));
        bytes.resize(filled + want);
        const ssize_t n = ::read(fd_.get(), bytes.data() + filled, size_t(want));
        if (n > 0) {
            filled += n;
            if (n < want)
                break;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Woken with nothing to read: a hang-up or an error on the line.
            if (filled == 0)
                gone = lineHungUp();
            break;
        }
        // End of file or EIO: the device went away.
        gone = true;
        break;
    }
    bytes.truncate(filled);
    const QPointer<TermiosLine> self(this);
    if (!bytes.isEmpty())
        emit received(bytes);
    if (self && gone)
        lostDevice();
}

bool TermiosLine::lineHungUp() const
{
    pollfd p = {fd_.get(), POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL));
}

void TermiosLine::checkLine()
{
    if (fd_.valid() && !held_ && lineHungUp())
        lostDevice();
}

void TermiosLine::checkPresence()
{
    if (!fd_.valid())
        return;
    // The node is gone, or it now stands for another device.
    struct stat node = {};
    struct stat open = {};
    const bool present = ::stat(nativePath(device_).constData(), &node) == 0;
    if (!present || (::fstat(fd_.get(), &open) == 0 && node.st_rdev != open.st_rdev))
        lostDevice();
}

void TermiosLine::lostDevice()
{
    if (ended_ || !fd_.valid())
        return;
    close();
    emit lost(
        QCoreApplication::translate("TermiosLine", "%1 hung up or was removed.").arg(device_));
}

void TermiosLine::fail(Failure kind, const QString &message)
{
    if (ended_)
        return;
    close();
    emit failed(kind, message);
}

void TermiosLine::close()
{
    ended_ = true;
    if (search_) {
        search_->disconnect(this);
        search_->deleteLater();
        search_ = nullptr;
    }
    dropPendingBaud();
    if (!fd_.valid()) {
        tx_.clear();
        return;
    }
    for (QSocketNotifier *notifier : {readNotifier_, writeNotifier_}) {
        notifier->setEnabled(false);
        notifier->deleteLater();
    }
    readNotifier_ = nullptr;
    writeNotifier_ = nullptr;
    // Flushing first also keeps close() from waiting for output to drain. Output
    // that flush() has seen leave is not flushed: a pseudo-terminal hands its
    // bytes to the other end by a kernel worker a moment after the write, and
    // an output flush drops those not yet handed over.
    ::tcflush(fd_.get(), drained_ ? TCIFLUSH : TCIOFLUSH);
    ::ioctl(fd_.get(), TIOCNXCL);
    ::flock(fd_.get(), LOCK_UN);
    fd_.reset();
    drained_ = false;
    tx_.clear();
}
