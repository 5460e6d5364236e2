// SPDX-License-Identifier: MIT
#include "session/port_session.h"

#include <algorithm>

bool portListLess(const QString &a, const QString &b)
{
    return QString::compare(a, b, Qt::CaseInsensitive) < 0;
}

void sortPortList(QStringList &entries)
{
    std::stable_sort(entries.begin(), entries.end(), portListLess);
}

PortSession::PortSession(SystemPaths paths, QObject *parent)
    : QObject(parent), paths_(std::move(paths)), port_(paths_), link_(*this)
{
    connect(&port_, &ComPort::opened, this, &PortSession::portOpened);
    connect(&port_, &ComPort::openFailed, this, &PortSession::portFailed);
    connect(&port_, &ComPort::deviceGone, this, &PortSession::portGone);
    watch_.setInterval(watchMs);
    connect(&watch_, &QTimer::timeout, this, &PortSession::watch);
}

PortSession::~PortSession() = default;

void PortSession::setState(State state)
{
    state_ = state;
    // The watch runs while there is a device to look at or one to wait for.
    if (state == State::Open || state == State::Awaiting)
        watch_.start();
    else
        watch_.stop();
}

void PortSession::open(quint16 number)
{
    close();
    port_.setAddress(std::nullopt);
    port_.setComNumber(number);
    port_.setOpen(true);
    identity_ = readPortDetails(paths_, port_.entry()).identity();
    setState(State::Opening);
}

void PortSession::openAddress(const NetworkAddress &address)
{
    close();
    port_.setAddress(address);
    port_.setOpen(true);
    identity_ = readPortDetails(paths_, port_.entry()).identity();
    setState(State::Opening);
}

void PortSession::close()
{
    port_.setOpen(false);
    port_.setComNumber(0);
    identity_.clear();
    setState(State::Closed);
}

void PortSession::send(const QByteArray &bytes)
{
    port_.PutString(bytes);
}

void PortSession::setBaud(qint32 rate)
{
    port_.setBaud(rate);
}

bool PortSession::flush(int timeoutMs)
{
    return port_.flush(timeoutMs);
}

void PortSession::receive(quint16 Count, bool pollMode)
{
    holdBack_ = false;
    for (int i = 0; i < Count && !holdBack_; ++i) {
        try {
            link_.byteStep(port_.GetChar(), pollMode);
        } catch (...) {
            // A byte that cannot be read is dropped; the next one goes on.
        }
    }
    holdBack_ = false;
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

OpenFailure PortSession::failureOf(const ComPortError &error) const
{
    if (const std::optional<NetworkAddress> &address = port_.address())
        return describeOpenFailure(address->url(), error);
    return describeOpenFailure(port_.ComNumber(), error);
}

void PortSession::portFailed(const ComPortError &error)
{
    if (state_ == State::Reopening) {
        // Not back yet (in use, not yet open to the user, a station that does
        // not answer): the wait goes on, quietly.
        port_.setComNumber(0);
        setState(State::Awaiting);
        return;
    }
    // A raw TCP station says it is in use only after the connection is up,
    // so the open may fail once the port has said it opened.
    if (state_ == State::Open && reopened_) {
        port_.setComNumber(0);
        setState(State::Awaiting);
        return;
    }
    if (state_ != State::Opening && state_ != State::Open)
        return;
    const OpenFailure failure = failureOf(error);
    identity_.clear();
    setState(State::Closed);
    if (failure.kind != OpenFailure::AccessDenied && failure.kind != OpenFailure::Other)
        port_.setComNumber(0);
    emit openFailed(failure);
}

void PortSession::portGone()
{
    port_.setComNumber(0);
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
        port_.setComNumber(quint16(entry.number));
        try {
            port_.setOpen(true);
        } catch (const std::exception &) {
            // Back but not ready (held by another program, say): the next look tries again.
            port_.setComNumber(0);
            return;
        }
        setState(State::Reopening);
        return;
    }
}

void PortSession::log(const QString &line)
{
    emit logged(line);
}

void PortSession::showSettings(const DeviceSettings &settings)
{
    emit reported(settings);
}
