// SPDX-License-Identifier: MIT
#include "platform/com_port.h"
#include "platform/port_lines.h"

#include <QCoreApplication>
#include <QPointer>
#include <QScopeGuard>

#include <algorithm>
#include <memory>

namespace {

std::string text(const QString &message)
{
    return message.toStdString();
}

std::shared_ptr<ComPortError> errorOf(SerialLine::Failure kind, const QString &message)
{
    switch (kind) {
    case SerialLine::Failure::NoSuchPort:
        return std::make_shared<NoSuchPortError>(text(message));
    case SerialLine::Failure::InUse:
        return std::make_shared<PortInUseError>(text(message));
    case SerialLine::Failure::AccessDenied:
        return std::make_shared<AccessDeniedError>(text(message));
    case SerialLine::Failure::NotReachable:
        return std::make_shared<UnreachableError>(text(message));
    case SerialLine::Failure::NotTrusted:
        return std::make_shared<UntrustedError>(text(message));
    case SerialLine::Failure::Other:
        break;
    }
    return std::make_shared<ComPortError>(text(message));
}

} // namespace

ComPort::ComPort(SystemPaths paths, QObject *parent) : QObject(parent), paths_(std::move(paths))
{
    rx_.reserve(BufferSize);
}

ComPort::~ComPort()
{
    closeLine();
}

void ComPort::setPortNumber(quint16 number)
{
    if (!isOpen())
        portNumber_ = number;
}

void ComPort::setAddress(std::optional<NetworkAddress> address)
{
    if (!isOpen())
        address_ = std::move(address);
}

void ComPort::setOpen(bool open)
{
    if (!open) {
        if (line_) {
            lastClosed_ = entry_.location();
            sinceClosed_.start();
        }
        closeLine();
        return;
    }
    if (isOpen())
        return;

    SerialPortEntry entry;
    if (address_) {
        entry.kind = SerialPortEntry::Kind::Network;
        entry.number = portNumber_;
        entry.address = *address_;
    } else if (std::optional<SerialPortEntry> listed = SerialPortMap(paths_).port(portNumber_)) {
        entry = std::move(*listed);
    } else {
        throw NoSuchPortError(
            text(QCoreApplication::translate(
                     "ComPort", "COM%1 is not present: no serial port has that number now.")
                     .arg(portNumber_)));
    }
    LineSettings settings;
    settings.baud = baud_;
    settings.openTimeoutMs = openTimeoutMs_;
    settings.justClosed = lastClosed_ == entry.location() && sinceClosed_.isValid() &&
                          sinceClosed_.elapsed() < openTimeoutMs_;

    // The buffers are empty: a closed port holds nothing.
    line_ = lineFor(paths_, entry, settings).release();
    line_->setParent(this);
    entry_ = std::move(entry);
    connect(line_, &SerialLine::received, this, &ComPort::onReceived);
    connect(line_, &SerialLine::ready, this, &ComPort::opened);
    connect(line_, &SerialLine::failed, this, &ComPort::onFailed);
    connect(line_, &SerialLine::lost, this, [this] { lostLine(); });
    try {
        line_->open();
    } catch (...) {
        closeLine();
        throw;
    }
}

void ComPort::onFailed(SerialLine::Failure kind, const QString &message)
{
    const std::shared_ptr<ComPortError> error = errorOf(kind, message);
    closeLine();
    const quint64 generation = generation_;
    // Told from the event loop, not from inside the line's own signal.
    QMetaObject::invokeMethod(
        this,
        [this, error, generation] {
            if (generation_ == generation && !isOpen())
                emit openFailed(*error);
        },
        Qt::QueuedConnection);
}

LineFacts ComPort::facts() const
{
    return line_ && line_->isReady() ? line_->facts() : LineFacts();
}

void ComPort::setBaud(qint32 rate)
{
    if (!isStandardRate(rate)) {
        throw ComPortError(text(QCoreApplication::translate(
                                    "ComPort", "The baud rate %1 is not supported by serial ports.")
                                    .arg(rate)));
    }
    baud_ = rate;
    // The request follows the data already queued, in order.
    if (line_)
        line_->setBaud(rate);
}

uchar ComPort::readByte()
{
    if (rxPos_ >= rx_.size())
        throw ReceiveBufferEmptyError("The receive buffer is empty.");
    return uchar(rx_.at(rxPos_++));
}

void ComPort::write(const QByteArray &bytes)
{
    if (!isOpen())
        throw PortClosedError("The serial port is not open.");
    const qsizetype queued = qsizetype(line_->pendingOutput());
    if (bytes.size() > BufferSize - queued) {
        throw OutputBufferFullError(
            text(QCoreApplication::translate(
                     "ComPort", "%1 bytes do not fit into the %2 free bytes of the transmit "
                                "buffer of %3.")
                     .arg(bytes.size())
                     .arg(std::max<qsizetype>(BufferSize - queued, 0))
                     .arg(devicePath())));
    }
    line_->write(bytes);
}

bool ComPort::flush(int timeoutMs)
{
    return isReady() && line_->flush(timeoutMs);
}

void ComPort::checkPresence()
{
    if (isReady())
        line_->checkPresence();
}

void ComPort::onReceived(const QByteArray &bytes)
{
    // A line hands on at most what it reads ahead; it says nothing while the
    // handler runs, so this holds one piece at a time.
    pending_ += bytes;
    while (line_ && !delivering_ && !pending_.isEmpty()) {
        rx_ = pending_.left(BufferSize);
        pending_.remove(0, rx_.size());
        rxPos_ = 0;
        if (!deliver())
            return;
    }
}

// Announces the received bytes; false when the handler closed or destroyed the port.
bool ComPort::deliver()
{
    const quint64 generation = generation_;
    const QPointer<ComPort> self(this);
    const auto stillOpen = [&] { return self && generation_ == generation; };
    delivering_ = true;
    // The handler may run a nested event loop; the line reads nothing until it
    // returns, so that no event overtakes the one being handled.
    line_->holdReceive(true);
    const auto finish = qScopeGuard([&] {
        if (!stillOpen())
            return;
        delivering_ = false;
        // Bytes the handler left unread are dropped.
        rx_.clear();
        rxPos_ = 0;
        if (pending_.isEmpty())
            line_->holdReceive(false);
    });
    emit received(rx_);
    if (stillOpen())
        emit dataAvailable(quint16(rx_.size() - rxPos_));
    return stillOpen();
}

void ComPort::lostLine()
{
    if (!isOpen())
        return;
    closeLine();
    emit deviceGone();
}

void ComPort::closeLine()
{
    if (!line_)
        return;
    line_->disconnect(this);
    line_->close();
    line_->deleteLater();
    line_ = nullptr;
    entry_ = {};
    rx_.clear();
    rxPos_ = 0;
    pending_.clear();
    delivering_ = false;
    ++generation_;
}
