// SPDX-License-Identifier: MIT
#include "app/port_session.h"

#include <algorithm>

OpenFailure describeOpenFailure(quint16 number, const ComPortError &error)
{
    // The port is named by its label, "COM n".
    return describeOpenFailure(comLabel(number), error);
}

OpenFailure describeOpenFailure(const QString &port, const ComPortError &error)
{
    OpenFailure failure;
    failure.reason = QString::fromLocal8Bit(error.what());
    failure.headline = port;
    // The dynamic type of the error picks the kind. AccessDenied keeps the bare port name as its
    // headline, and any other type stays Other with the bare name.
    if (dynamic_cast<const EBadId *>(&error)) {
        failure.kind = OpenFailure::NotInstalled;
        failure.headline += QStringLiteral(" not installed");
    } else if (dynamic_cast<const EAlreadyOpen *>(&error)) {
        failure.kind = OpenFailure::InUse;
        failure.headline += QStringLiteral(" already in use");
    } else if (dynamic_cast<const EAccessDenied *>(&error)) {
        failure.kind = OpenFailure::AccessDenied;
    } else if (dynamic_cast<const ENotReachable *>(&error)) {
        failure.kind = OpenFailure::Unreachable;
        failure.headline += QStringLiteral(" cannot be reached");
    }
    return failure;
}

QString comLabel(quint16 number)
{
    return QStringLiteral("COM ") + QString::number(number);
}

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
    connect(&port_, &ComPort::deviceGone, this, &PortSession::deviceGone);
    connect(&port_, &ComPort::opened, this, &PortSession::networkOpened);
    connect(&port_, &ComPort::openFailed, this, &PortSession::networkFailed);
}

PortSession::~PortSession() = default;

void PortSession::open(quint16 number)
{
    // Closing first ends any wait for a device that went away; the address is cleared so that the
    // number is the one opened.
    close();
    port_.setAddress({});
    port_.setComNumber(number);
    port_.setOpen(true);
    // The identity is set only after setOpen() returns; when setOpen() throws, it stays empty, as
    // close() left it.
    openIdentity_ = identityOf(number);
}

void PortSession::openAddress(const QString &url)
{
    close();
    // Number 0 makes the address the one used; the identity of a network port is its URL.
    port_.setComNumber(0);
    port_.setAddress(url);
    port_.setOpen(true);
    openIdentity_ = url;
}

void PortSession::close()
{
    awaitedIdentity_.clear();
    openIdentity_.clear();
    reopening_ = false;
    port_.setOpen(false);
}

void PortSession::receive(quint16 Count, bool pollMode)
{
    holdBack_ = false;
    // holdBack() from a reported() handler stops the loop before the next byte is read; resetting
    // the flag at both ends keeps it from carrying into another call.
    for (int i = 0; i < Count && !holdBack_; ++i) {
        try {
            // catch (...) also swallows errors thrown by byteStep, not only those of GetChar.
            link_.byteStep(port_.GetChar(), pollMode);
        } catch (...) {
            // A byte that cannot be read is dropped; the next one goes on.
        }
    }
    holdBack_ = false;
}

QString PortSession::identityOf(quint16 number) const
{
    // An empty identity results when the number is not in the port map.
    const std::optional<SerialPortEntry> entry = SerialPortMap(paths_).port(number);
    return entry ? readPortDetails(paths_, *entry).identity() : QString();
}

void PortSession::reconnect()
{
    // Presence is checked on every call; a reopen is searched for only while an identity is
    // awaited and the port is not open.
    port_.checkPresence();
    if (awaitedIdentity_.isEmpty() || port_.Open())
        return;
    // The first port in the map's order whose identity matches is the one tried.
    for (const SerialPortEntry &entry : SerialPortMap(paths_).ports()) {
        if (readPortDetails(paths_, entry).identity() != awaitedIdentity_)
            continue;
        const bool network = !entry.address.isEmpty();
        // A station that does not answer is asked again at most once a second.
        if (network && lastNetworkTry_.isValid() && lastNetworkTry_.elapsed() < 1000)
            return;
        port_.setComNumber(quint16(entry.number));
        try {
            port_.setOpen(true);
        } catch (const std::exception &) {
            // Back but not ready (its node not yet open to the user, say): the
            // next call tries again.
            port_.setComNumber(0);
            return;
        }
        // A network open ends later: the identities move in networkOpened(), or the wait resumes
        // in networkFailed().
        if (network) {
            // Reopened once the line is set up; see networkOpened().
            lastNetworkTry_.start();
            reopening_ = true;
            return;
        }
        openIdentity_ = awaitedIdentity_;
        awaitedIdentity_.clear();
        emit reopened();
        return;
    }
}

void PortSession::networkOpened()
{
    // Opens that reconnect() did not start are ignored here.
    if (!reopening_)
        return;
    reopening_ = false;
    openIdentity_ = awaitedIdentity_;
    awaitedIdentity_.clear();
    emit reopened();
}

void PortSession::networkFailed(const ComPortError &error)
{
    // The number is read before it is reset, so the failure can name the port.
    const quint16 number = port_.ComNumber();
    port_.setComNumber(0);
    // A failed reopen only ends this try; awaitedIdentity_ is kept, so reconnect() tries again
    // after a second.
    if (reopening_) {
        // Not back yet: the wait goes on, quietly.
        reopening_ = false;
        return;
    }
    // An open the user asked for failed: no device is open and nothing is awaited.
    openIdentity_.clear();
    emit openFailed(port_.address().isEmpty() ? describeOpenFailure(number, error)
                                              : describeOpenFailure(port_.address(), error));
}

void PortSession::deviceGone()
{
    // A device that goes away during a reopen ends that try while the same identity stays awaited.
    if (reopening_) {
        reopening_ = false;
        port_.setComNumber(0);
        return;
    }
    // The open identity becomes the awaited one, which reconnect() then looks for.
    awaitedIdentity_ = openIdentity_;
    openIdentity_.clear();
    port_.setComNumber(0);
    emit gone();
}

void PortSession::send(const QByteArray &bytes)
{
    port_.PutString(bytes);
}

void PortSession::log(const QString &line)
{
    emit logged(line);
}

void PortSession::showSettings(const DeviceSettings &settings)
{
    emit reported(settings);
}
