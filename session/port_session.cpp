// SPDX-License-Identifier: MIT
#include "session/port_session.h"

#include "platform/port_details.h"
#include "platform/serial_port_map.h"

PortSession::PortSession(SystemPaths paths, QObject *parent)
    : QObject(parent), paths_(std::move(paths)), port_(paths_),
      link_([this](const QByteArray &bytes) { port_.write(bytes); })
{
    // The link takes the bytes first, so that a report is answered before
    // anyone else sees them.
    connect(&port_, &ComPort::received, &link_, &DeviceLink::receive);
    connect(&port_, &ComPort::received, this, &PortSession::received);
    connect(&link_, &DeviceLink::logged, this, &PortSession::logged);
    connect(&link_, &DeviceLink::reported, this, &PortSession::reported);
    connect(&port_, &ComPort::opened, this, &PortSession::portOpened);
    connect(&port_, &ComPort::openFailed, this, &PortSession::portFailed);
    connect(&port_, &ComPort::deviceGone, this, &PortSession::portGone);
    port_.setOpenTimeout(defaultOpenTimeoutMs);
    watch_.setInterval(watchMs);
    connect(&watch_, &QTimer::timeout, this, &PortSession::watch);
}

PortSession::~PortSession() = default;

void PortSession::setState(State state)
{
    const bool changed = state != state_;
    state_ = state;
    // The watch runs while there is a device to look at or one to wait for.
    if (state == State::Open || state == State::Awaiting)
        watch_.start();
    else
        watch_.stop();
    if (changed)
        emit stateChanged(state);
}

void PortSession::open(quint16 number)
{
    close();
    port_.setAddress(std::nullopt);
    port_.setPortNumber(number);
    startOpening(comLabel(number));
}

void PortSession::openAddress(const NetworkAddress &address, const QString &name)
{
    close();
    port_.setAddress(address);
    startOpening(name.isEmpty() ? address.url() : name);
}

void PortSession::startOpening(const QString &name)
{
    name_ = name;
    const quint64 open = ++opens_;
    setState(State::Opening);
    try {
        port_.setOpen(true);
    } catch (const ComPortError &error) {
        // What is known at once is told as what is found later: from the
        // event loop, once the caller is done.
        QMetaObject::invokeMethod(
            this,
            [this, open, error = std::make_shared<ComPortError>(error)] {
                if (opens_ == open && state_ == State::Opening)
                    portFailed(*error);
            },
            Qt::QueuedConnection);
        return;
    }
    identity_ = readPortDetails(paths_, port_.entry()).identity();
}

void PortSession::close()
{
    port_.setOpen(false);
    port_.setPortNumber(0);
    identity_.clear();
    ++opens_;
    setState(State::Closed);
}

bool PortSession::write(const QByteArray &bytes, QString *why)
{
    try {
        port_.write(bytes);
        return true;
    } catch (const ComPortError &error) {
        if (why)
            *why = QString::fromLocal8Bit(error.what());
        return false;
    }
}

void PortSession::setBaud(qint32 rate)
{
    try {
        port_.setBaud(rate);
    } catch (const ComPortError &) {
        // Only the rates of the baud table come here; others are not serial rates.
    }
}

bool PortSession::flush(int timeoutMs)
{
    return port_.flush(timeoutMs);
}

void PortSession::portOpened()
{
    const State was = state_;
    reopened_ = was == State::Reopening;
    setState(State::Open);
    if (was == State::Reopening)
        emit reopened();
    else if (was == State::Opening)
        emit opened();
}

void PortSession::portFailed(const ComPortError &error)
{
    if (state_ == State::Reopening) {
        // Not back yet (in use, not yet open to the user, a station that does
        // not answer): the wait goes on, quietly.
        port_.setPortNumber(0);
        setState(State::Awaiting);
        return;
    }
    // A raw TCP station says it is in use only after the connection is up,
    // so the open may fail once the port has said it opened.
    if (state_ == State::Open && reopened_) {
        port_.setPortNumber(0);
        setState(State::Awaiting);
        return;
    }
    if (state_ != State::Opening && state_ != State::Open)
        return;
    const OpenFailure failure =
        describeOpenFailure(name_, error.kind(), QString::fromLocal8Bit(error.what()));
    port_.setOpen(false);
    identity_.clear();
    setState(State::Closed);
    if (!failure.goesToDefaultHandler())
        port_.setPortNumber(0);
    emit openFailed(failure);
}

void PortSession::portGone()
{
    port_.setPortNumber(0);
    if (!reopenWhenBack_) {
        identity_.clear();
        setState(State::Closed);
    } else {
        setState(State::Awaiting);
    }
    emit gone();
}

void PortSession::watch()
{
    if (state_ == State::Open)
        port_.checkPresence();
    else if (state_ == State::Awaiting)
        tryReopen();
}

void PortSession::tryReopen()
{
    for (const SerialPortEntry &entry : SerialPortMap(paths_).ports()) {
        if (readPortDetails(paths_, entry).identity() != identity_)
            continue;
        // A station that does not answer is asked again at most once a second.
        if (entry.isNetwork() && lastStationTry_.isValid() &&
            lastStationTry_.elapsed() < stationRetryMs)
            return;
        if (entry.isNetwork())
            lastStationTry_.start();
        port_.setPortNumber(quint16(entry.number));
        try {
            port_.setOpen(true);
        } catch (const ComPortError &) {
            // Back but not ready (held by another program, say): the next look tries again.
            port_.setPortNumber(0);
            return;
        }
        setState(State::Reopening);
        return;
    }
}
