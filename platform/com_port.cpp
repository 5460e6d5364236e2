// SPDX-License-Identifier: MIT
#include "platform/com_port.h"
#include "platform/native_path.h"
#include "platform/network_line.h"
#include "platform/port_details.h"

#include <QDeadlineTimer>
#include <QPointer>
#include <QScopeGuard>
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

std::optional<speed_t> speedCode(qint32 rate)
{
    for (const Speed &s : speeds) {
        if (s.rate == rate)
            return s.code;
    }
    return std::nullopt;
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
        return QStringLiteral("Permission denied opening %1.").arg(device);
    if ((st.st_mode & (S_IRGRP | S_IWGRP)) != (S_IRGRP | S_IWGRP)) {
        return QStringLiteral("Permission denied opening %1: only its owner %2 may open it, "
                              "not the members of its group \"%3\". Ask the administrator to "
                              "give you access to the device.")
            .arg(device, userName(st.st_uid), groupName(st.st_gid));
    }
    const QString group = groupName(st.st_gid);
    return QStringLiteral("Permission denied opening %1: the device belongs to the group "
                          "\"%2\". Add your account to that group (for example with "
                          "`sudo adduser $USER %2`), then log out and log in again so that "
                          "the membership takes effect.")
        .arg(device, group);
}

// The failure of a port that another program holds, naming that program where
// it can be found.
EAlreadyOpen inUse(const SystemPaths &paths, const QString &device,
                   std::optional<PortHolder> holder = std::nullopt)
{
    if (!holder)
        holder = findPortHolder(paths, device);
    const QString who = holder ? holder->describe() : QStringLiteral("another program");
    return EAlreadyOpen(
        text(QStringLiteral("%1 is in use by %2. Close that program, or pick another port.")
                 .arg(device, who)));
}

EBadId notPresent(quint16 number, const QString &why)
{
    return EBadId(text(QStringLiteral("COM%1 is not present: %2. Plug the device in again, or "
                                      "pick another port.")
                           .arg(QString::number(number), why)));
}

// How long setBaud waits for queued output to go out: twice the time the
// bytes take on the line at `rate` plus half a second, at most ten seconds. A
// device that never takes them (a line stopped by XOFF, a pseudo-terminal that
// nobody reads) holds the caller no longer than that.
int drainTimeoutMs(qsizetype bytes, qint32 rate)
{
    const qint64 lineMs = rate > 0 ? qint64(bytes) * 10 * 1000 / rate : 0;
    return int(std::min<qint64>(500 + 2 * lineMs, 10000));
}

// Writes the output queued in `queue` with `write` (which writes what the
// device takes now, and is false when the device fails) as fast as the device
// takes it, at most until `deadline`, and leaves `notifier` enabled exactly
// when bytes remain. False when the device stalls, hangs up or fails a write
// before the queue is empty; a device that fails a write has not sent the
// bytes, though the queue is empty then.
template <typename Write>
bool writeOut(int fd, const QByteArray &queue, const QDeadlineTimer &deadline, Write write,
              QSocketNotifier *notifier)
{
    bool written = true;
    while (!queue.isEmpty()) {
        pollfd p = {fd, POLLOUT, 0};
        const int ready = ::poll(&p, 1, int(deadline.remainingTime()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL)) || !write()) {
            written = false;
            break;
        }
    }
    if (notifier)
        notifier->setEnabled(!queue.isEmpty());
    return written;
}

} // namespace

ComPort::ComPort(SystemPaths paths, QObject *parent) : QObject(parent), paths_(std::move(paths))
{
    rx_.reserve(BufferSize);
    tx_.reserve(BufferSize);
}

ComPort::~ComPort()
{
    closeDevice();
}

void ComPort::setComNumber(quint16 number)
{
    if (!Open())
        comNumber_ = number;
}

void ComPort::setAddress(const QString &url)
{
    if (!Open())
        address_ = url;
}

void ComPort::setOpen(bool open)
{
    if (!open) {
        closeDevice();
        return;
    }
    if (Open())
        return;

    if (!address_.isEmpty()) {
        openNetwork(address_, QStringLiteral("%1 is no network address").arg(address_));
        return;
    }
    const std::optional<SerialPortEntry> entry = SerialPortMap(paths_).port(comNumber_);
    if (!entry)
        throw notPresent(comNumber_, QStringLiteral("no serial port has that number now"));
    if (!entry->address.isEmpty()) {
        openNetwork(entry->address,
                    QStringLiteral("COM%1 names no network address").arg(comNumber_));
        return;
    }
    const QString device = entry->device;
    const QByteArray path = nativePath(device);

    struct stat node = {};
    if (::stat(path.constData(), &node) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
        throw notPresent(comNumber_, QStringLiteral("its device node %1 is missing").arg(device));
    }
    // A lock file keeps out programs that, like this one, look for it first;
    // the device itself knows nothing of it. Nor does it refuse a second open
    // while a program that has not taken it for exclusive use has it open.
    // Both are looked for before the device is opened, since opening it could
    // pulse the lines of a port in use. A lock of this process's own (another
    // open of the device here) is left to the open below to meet.
    if (std::optional<PortHolder> holder = findPortHolder(paths_, device);
        holder && (!holder->lockFile.isEmpty() || holder->pid != ::getpid()))
        throw inUse(paths_, device, holder);

    const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        switch (error) {
        case ENOENT:
            throw notPresent(comNumber_,
                             QStringLiteral("its device node %1 is missing").arg(device));
        case ENXIO:
        case ENODEV:
            throw notPresent(
                comNumber_,
                QStringLiteral("its device node %1 has no device behind it").arg(device));
        case EBUSY:
            throw inUse(paths_, device);
        case EACCES:
        case EPERM:
            throw EAccessDenied(text(permissionMessage(device)));
        default:
            throw ComPortError(text(QStringLiteral("Cannot open %1: %2. Plug the device in "
                                                   "again, or pick another port.")
                                        .arg(device, reason(error))));
        }
    }

    try {
        configure(fd, device);
    } catch (...) {
        ::close(fd);
        throw;
    }

    fd_ = fd;
    device_ = device;
    rx_.clear();
    rxPos_ = 0;
    tx_.clear();
    delivering_ = false;
    readNotifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
    connect(readNotifier_, &QSocketNotifier::activated, this, &ComPort::onReadable);
    writeNotifier_ = new QSocketNotifier(fd_, QSocketNotifier::Write, this);
    writeNotifier_->setEnabled(false);
    connect(writeNotifier_, &QSocketNotifier::activated, this, &ComPort::onWritable);
}

void ComPort::configure(int fd, const QString &device)
{
    // `message` names the device as %1 and the reason as %2.
    const auto fail = [&](const QString &message) {
        const int error = errno;
        throw ComPortError(text(message.arg(device, reason(error))));
    };

    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            throw inUse(paths_, device);
        fail(QStringLiteral("Cannot lock %1: %2."));
    }

    termios t = {};
    if (::tcgetattr(fd, &t) != 0) {
        if (errno == ENOTTY) {
            throw ComPortError(
                text(QStringLiteral("Cannot use %1: it is not a serial device.").arg(device)));
        }
        fail(QStringLiteral("Cannot read the line settings of %1: %2."));
    }
    if (::ioctl(fd, TIOCEXCL) != 0)
        fail(QStringLiteral("Cannot take %1 for exclusive use: %2."));

    ::cfmakeraw(&t);
    t.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    t.c_cflag |= CS8 | CLOCAL | CREAD;
    t.c_iflag &= ~(IXON | IXOFF | IXANY);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (::tcsetattr(fd, TCSANOW, &t) != 0)
        fail(QStringLiteral("Cannot set the line settings of %1: %2."));
    setLineSpeed(fd, device, baud_, TCSANOW);

    // Pseudo-terminals and some adapters have no modem lines; that is no failure.
    const int lines = TIOCM_DTR | TIOCM_RTS;
    ::ioctl(fd, TIOCMBIS, &lines);

    // What arrived before the port opened would have been lost on a real line.
    ::tcflush(fd, TCIOFLUSH);
}

void ComPort::openNetwork(const QString &url, const QString &notAnAddress)
{
    QString why;
    const std::optional<NetworkAddress> address = parseNetworkAddress(url, &why);
    if (!address)
        throw EBadId(text(QStringLiteral("%1: %2.").arg(notAnAddress, why)));
    // The buffers are empty: a closed port holds nothing.
    device_ = address->url();
    net_ = new NetworkLine(*address, openTimeoutMs_, this);
    const quint64 generation = generation_;
    connect(net_, &NetworkLine::ready, this, &ComPort::onNetworkReady);
    connect(net_, &NetworkLine::received, this, &ComPort::onNetworkData);
    connect(net_, &NetworkLine::lost, this, [this] { lostDevice(); });
    connect(net_, &NetworkLine::failed, this,
            [this, generation](NetworkLine::Failure kind, const QString &message) {
                std::shared_ptr<ComPortError> error;
                if (kind == NetworkLine::Failure::InUse)
                    error = std::make_shared<EAlreadyOpen>(text(message));
                else
                    error = std::make_shared<ENotReachable>(text(message));
                closeDevice();
                // Told from the event loop, not from inside the socket's own signal.
                QMetaObject::invokeMethod(
                    this,
                    [this, error, generation] {
                        if (generation_ == generation + 1 && !Open())
                            emit openFailed(*error);
                    },
                    Qt::QueuedConnection);
            });
    net_->setBaud(baud_);
    net_->open();
}

bool ComPort::settingUp() const
{
    return net_ && !net_->isReady();
}

QString ComPort::serverSignature() const
{
    return net_ ? net_->signature() : QString();
}

QString ComPort::resolvedAddress() const
{
    return net_ ? net_->peerAddress() : QString();
}

void ComPort::onNetworkReady()
{
    if (!net_)
        return;
    // Output queued while the line was set up goes out now, in order.
    if (!tx_.isEmpty()) {
        net_->write(tx_);
        tx_.clear();
    }
    emit opened();
}

void ComPort::onNetworkData(const QByteArray &bytes)
{
    // A peer that sends faster than the handler reads loses what overflows,
    // as a serial line's buffer does; memory stays bounded.
    const qsizetype room = 16 * BufferSize - netPending_.size();
    netPending_.append(bytes.left(std::max<qsizetype>(room, 0)));
    if (!delivering_)
        deliverNetworkData();
}

void ComPort::deliverNetworkData()
{
    while (net_ && !delivering_ && !netPending_.isEmpty()) {
        rx_ = netPending_.left(BufferSize);
        netPending_.remove(0, rx_.size());
        rxPos_ = 0;
        if (!deliver())
            return;
    }
}

void ComPort::setBaud(qint32 rate)
{
    if (!speedCode(rate)) {
        throw ComPortError(
            text(QStringLiteral("The baud rate %1 is not supported by serial ports.").arg(rate)));
    }
    const qint32 previous = baud_;
    baud_ = rate;
    if (net_) {
        // The request follows the data already written, in order.
        net_->setBaud(rate);
        return;
    }
    if (fd_ < 0)
        return;

    drainOutput(drainTimeoutMs(tx_.size(), previous));
    setLineSpeed(fd_, device_, rate, TCSADRAIN);
}

void ComPort::setLineSpeed(int fd, const QString &device, qint32 rate, int when)
{
    const speed_t speed = speedCode(rate).value_or(B9600);
    termios t = {};
    bool done = ::tcgetattr(fd, &t) == 0;
    if (done) {
        ::cfsetispeed(&t, speed);
        ::cfsetospeed(&t, speed);
        done = ::tcsetattr(fd, when, &t) == 0;
    }
    if (!done) {
        const int error = errno;
        throw ComPortError(text(QStringLiteral("Cannot set %1 to %2 baud: %3.")
                                    .arg(device, QString::number(rate), reason(error))));
    }
    // A driver that cannot run at a rate keeps another one without failing.
    termios applied = {};
    if (::tcgetattr(fd, &applied) == 0 && ::cfgetospeed(&applied) != speed) {
        throw ComPortError(
            text(QStringLiteral("Cannot set %1 to %2 baud: the device does not support that rate.")
                     .arg(device, QString::number(rate))));
    }
}

void ComPort::drainOutput(int timeoutMs)
{
    const auto write = [this] { return writeQueued(); };
    writeOut(fd_, tx_, QDeadlineTimer(timeoutMs), write, writeNotifier_);
}

uchar ComPort::GetChar()
{
    if (rxPos_ >= rx_.size())
        throw EBufferIsEmpty("The receive buffer is empty.");
    return uchar(rx_.at(rxPos_++));
}

void ComPort::PutString(const QByteArray &bytes)
{
    if (!Open())
        throw ECommNotOpen("The serial port is not open.");
    const qsizetype queued = tx_.size() + (net_ ? qsizetype(net_->pendingOutput()) : 0);
    if (bytes.size() > BufferSize - queued) {
        throw EOutputBufferTooSmall(
            text(QStringLiteral("%1 bytes do not fit into the %2 free bytes of the transmit "
                                "buffer of %3.")
                     .arg(bytes.size())
                     .arg(std::max<qsizetype>(BufferSize - queued, 0))
                     .arg(device_)));
    }
    if (net_) {
        if (net_->isReady())
            net_->write(bytes);
        else
            tx_.append(bytes);
        return;
    }
    const bool idle = tx_.isEmpty();
    tx_.append(bytes);
    drained_ = false;
    // Writing at once when nothing waits saves a trip through the event loop.
    if (idle)
        writeQueued();
    writeNotifier_->setEnabled(!tx_.isEmpty());
}

bool ComPort::flush(int timeoutMs)
{
    if (net_)
        return net_->isReady() && net_->flush(timeoutMs);
    if (fd_ < 0)
        return false;
    const QDeadlineTimer deadline(std::max(timeoutMs, 0));
    const auto write = [this] { return writeQueued(); };
    if (!writeOut(fd_, tx_, deadline, write, writeNotifier_))
        return false;

    // Written is not sent: the driver holds the bytes until the line has taken
    // them (TIOCOUTQ), and a UART's shift register the last one (TEMT, where the
    // driver reports it). tcdrain() would wait the same, but without a bound.
    // A pseudo-terminal holds nothing here; closeDevice() leaves its bytes
    // alone once they are drained.
    while (true) {
        int queued = 0;
        if (::ioctl(fd_, TIOCOUTQ, &queued) != 0)
            queued = 0;
        unsigned int status = TIOCSER_TEMT;
        if (queued == 0 && ::ioctl(fd_, TIOCSERGETLSR, &status) != 0)
            status = TIOCSER_TEMT;
        if (queued == 0 && (status & TIOCSER_TEMT)) {
            drained_ = true;
            return true;
        }
        if (deadline.hasExpired())
            return false;
        // Sleeps about the time the bytes take on the line, 1 to 20 ms at a time.
        const qint64 lineMs = baud_ > 0 ? qint64(std::max(queued, 1)) * 10 * 1000 / baud_ : 1;
        const int sleepMs = int(std::clamp<qint64>(lineMs, 1, 20));
        ::poll(nullptr, 0, int(std::min<qint64>(sleepMs, deadline.remainingTime())));
    }
}

bool ComPort::writeQueued()
{
    while (!tx_.isEmpty()) {
        const ssize_t n = ::write(fd_, tx_.constData(), size_t(tx_.size()));
        if (n > 0) {
            tx_.remove(0, n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        // The device no longer takes bytes; the read side finds out why.
        tx_.clear();
        QMetaObject::invokeMethod(this, &ComPort::checkLine, Qt::QueuedConnection);
        return false;
    }
    return true;
}

void ComPort::onWritable()
{
    writeQueued();
    if (writeNotifier_)
        writeNotifier_->setEnabled(!tx_.isEmpty());
}

void ComPort::onReadable()
{
    if (fd_ < 0 || delivering_)
        return;
    // The handler may run a nested event loop; the notifier stays off until
    // it returns, so that no event overtakes the one being handled.
    readNotifier_->setEnabled(false);

    rx_.resize(BufferSize);
    qsizetype filled = 0;
    bool gone = false;
    while (filled < BufferSize) {
        const ssize_t n = ::read(fd_, rx_.data() + filled, size_t(BufferSize - filled));
        if (n > 0) {
            filled += n;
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
    rx_.resize(filled);
    rxPos_ = 0;

    if (filled > 0 && !deliver())
        return;
    if (gone)
        lostDevice();
    else
        readNotifier_->setEnabled(true);
}

// Announces the received bytes; false when the handler closed or destroyed the port.
bool ComPort::deliver()
{
    const quint64 generation = generation_;
    const QPointer<ComPort> self(this);
    const auto stillOpen = [&] { return self && generation_ == generation; };
    delivering_ = true;
    const auto finish = qScopeGuard([&] {
        if (!stillOpen())
            return;
        delivering_ = false;
        // Bytes the handler left unread are dropped. A local port reads the
        // next ones when its device has them; a network port's that came while
        // the handler ran wait in netPending_ for deliverNetworkData's loop.
        rx_.clear();
        rxPos_ = 0;
        if (readNotifier_)
            readNotifier_->setEnabled(true);
    });
    emit bytesReceived(rx_);
    if (stillOpen())
        emit dataAvailable(quint16(rx_.size() - rxPos_));
    return stillOpen();
}

bool ComPort::lineHungUp() const
{
    pollfd p = {fd_, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL));
}

void ComPort::checkLine()
{
    if (fd_ >= 0 && !delivering_ && lineHungUp())
        lostDevice();
}

void ComPort::checkPresence()
{
    // A network port's connection tells by itself when it ends.
    if (fd_ < 0)
        return;
    // The node is gone, or it now stands for another device.
    struct stat node = {};
    struct stat open = {};
    const bool present = ::stat(nativePath(device_).constData(), &node) == 0;
    if (!present || (::fstat(fd_, &open) == 0 && node.st_rdev != open.st_rdev))
        lostDevice();
}

void ComPort::lostDevice()
{
    if (!Open())
        return;
    closeDevice();
    emit deviceGone();
}

void ComPort::closeDevice()
{
    if (net_) {
        net_->disconnect(this);
        net_->deleteLater();
        net_ = nullptr;
        netPending_.clear();
    } else if (fd_ >= 0) {
        closeLocalDevice();
    } else {
        return;
    }
    device_.clear();
    rx_.clear();
    rxPos_ = 0;
    tx_.clear();
    delivering_ = false;
    ++generation_;
}

void ComPort::closeLocalDevice()
{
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
    ::tcflush(fd_, drained_ ? TCIFLUSH : TCIOFLUSH);
    ::ioctl(fd_, TIOCNXCL);
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
    fd_ = -1;
    drained_ = false;
}
