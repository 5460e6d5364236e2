// SPDX-License-Identifier: MIT
#include "app/cli_session.h"

#include "app/stop_signals.h"
#include "platform/com_port.h"

#include <QEventLoop>
#include <QTimer>

#include <utility>

namespace {

// How often a wait looks whether the port's device node is still there, as the window's tick does.
constexpr int presenceCheckMs = 500;

} // namespace

// Wires the session's data, report and gone signals to this object and takes over the stop
// callback, so `stop` must outlive it.
CliSession::CliSession(const SystemPaths &paths, StopSignals &stop) : session_(paths), stop_(stop)
{
    QObject::connect(&session_.port(), &ComPort::dataAvailable, &session_, [this](quint16 count) {
        // Once a wait has ended, what comes is left unread until the next one.
        if (!outcome_)
            session_.receive(count, false);
    });
    QObject::connect(&session_, &PortSession::reported, &session_,
                     [this](const DeviceSettings &settings) { onReport(settings); });
    QObject::connect(&session_, &PortSession::gone, &session_, [this] { finish(Outcome::Gone); });
    stop_.onStop = [this] { finish(Outcome::Stopped); };
}

CliSession::~CliSession()
{
    // Cleared so a stop signal after destruction calls nothing here.
    stop_.onStop = {};
}

void CliSession::open(quint16 number)
{
    try {
        session_.open(number);
    } catch (const ComPortError &e) {
        // The port's error becomes the OpenFailure the window would show, with this port's number.
        throw describeOpenFailure(number, e);
    }
    // Kept now so that messages can name the device after the port has closed.
    device_ = session_.port().devicePath();
}

CliSession::Outcome CliSession::waitForReport(int timeoutMs, Accept accept)
{
    if (!isOpen())
        return Outcome::Gone;
    accept_ = std::move(accept);
    // An empty outcome starts the wait and lets the data handler read again.
    outcome_.reset();
    QEventLoop loop;
    loop_ = &loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.setTimerType(Qt::PreciseTimer);
    // Timeout, gone and stop all go through finish(), which quits this loop.
    QObject::connect(&deadline, &QTimer::timeout, &loop, [this] { finish(Outcome::TimedOut); });
    deadline.start(timeoutMs);
    QTimer presence;
    QObject::connect(&presence, &QTimer::timeout, &loop,
                     [this] { session_.port().checkPresence(); });
    presence.start(presenceCheckMs);
    loop.exec();
    loop_ = nullptr;
    accept_ = {};
    // Set by then: the loop only ends through finish(), which sets it first.
    return *outcome_;
}

bool CliSession::send(const DeviceSettings &settings, int timeoutMs)
{
    ComPort &port = session_.port();
    port.PutString(
        DeviceLink::commandFrame(settings.baudIndex, settings.rtsMask, settings.dtrMask));
    return port.flush(timeoutMs);
}

void CliSession::close(int flushMs)
{
    session_.port().flush(flushMs);
    session_.close();
}

void CliSession::onReport(const DeviceSettings &settings)
{
    // A report after the outcome, or one `accept_` refuses, leaves the wait running.
    if (outcome_ || (accept_ && !accept_(settings)))
        return;
    reported_ = settings;
    finish(Outcome::Report);
    // The bytes after the report that ends the wait are left unread.
    session_.holdBack();
}

void CliSession::finish(Outcome outcome)
{
    // The first outcome wins: a timeout firing just after a report cannot replace it.
    if (outcome_)
        return;
    outcome_ = outcome;
    // Outside a wait, only the outcome is recorded.
    if (loop_)
        loop_->quit();
}
