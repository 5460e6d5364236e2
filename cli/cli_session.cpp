// SPDX-License-Identifier: MIT
#include "cli/cli_session.h"

#include <utility>

namespace {

// How often a wait looks whether the bytes queued have left the port, and
// how long each look may take: the millisecond lets a network port's socket
// hand its bytes to the system at once rather than on the next turn of the
// event loop.
constexpr int outputCheckMs = 5;
constexpr int outputLookMs = 1;

} // namespace

CliSession::CliSession(const SystemPaths &paths) : session_(paths)
{
    // A device that goes away ends the run; nothing waits for it to return.
    session_.setReopenWhenBack(false);
    // Only a wait for a report reads; what comes at other times is left unread.
    session_.setReading(false);
    QObject::connect(&session_, &PortSession::received, &session_, [this] { heard_ = true; });
    QObject::connect(&session_, &PortSession::reported, &session_,
                     [this](const DeviceSettings &settings) { onReport(settings); });
    QObject::connect(&session_, &PortSession::gone, &session_, [this] {
        if (phase_ != Phase::Idle)
            finish(phase_ == Phase::Closing ? closed_ : Outcome::Gone);
    });
    QObject::connect(&session_, &PortSession::opened, &session_, [this] {
        if (phase_ == Phase::Opening)
            finish(Outcome::Done);
    });
    QObject::connect(&session_, &PortSession::openFailed, &session_,
                     [this](const OpenFailure &failure) { onOpenFailed(failure); });

    deadline_.setSingleShot(true);
    deadline_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&deadline_, &QTimer::timeout, &session_, [this] { onDeadline(); });
    output_.setInterval(outputCheckMs);
    output_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&output_, &QTimer::timeout, &session_, [this] { checkOutput(); });
}

CliSession::~CliSession() = default;

void CliSession::open(quint16 number, int openTimeoutMs)
{
    session_.setOpenTimeout(openTimeoutMs);
    session_.open(number);
    device_ = session_.location();
    network_ = session_.isNetwork();
    rawTcp_ = network_ && session_.address().protocol == NetworkAddress::RawTcp &&
              !session_.address().tls;
    heard_ = false;
}

void CliSession::openAddress(const NetworkAddress &address, const QString &written,
                             int openTimeoutMs)
{
    session_.setOpenTimeout(openTimeoutMs);
    session_.openAddress(address, written);
    device_ = session_.location();
    network_ = true;
    rawTcp_ = address.protocol == NetworkAddress::RawTcp && !address.tls;
    heard_ = false;
}

CliSession::Wait CliSession::waitForOpen()
{
    Wait wait = begin(Phase::Opening);
    if (phase_ != Phase::Opening || session_.state() == PortSession::State::Opening)
        return wait;
    if (session_.state() == PortSession::State::Open)
        finish(Outcome::Done);
    else
        finish(failedToOpen_ ? Outcome::OpenFailed : Outcome::Gone);
    return wait;
}

CliSession::Wait CliSession::waitForReport(int timeoutMs, Accept accept)
{
    Wait wait = begin(Phase::Reporting);
    if (phase_ != Phase::Reporting)
        return wait;
    if (!isOpen()) {
        finish(Outcome::Gone);
        return wait;
    }
    accept_ = std::move(accept);
    deadline_.start(timeoutMs);
    return wait;
}

CliSession::Wait CliSession::sendAndWaitForReport(const DeviceSettings &settings, int timeoutMs,
                                                  Accept accept)
{
    sent_ = false;
    notSentReason_.clear();
    // A stopped session sends nothing; its wait ends with Stopped.
    const bool taken = stopFlushMs_ || !isOpen() ||
                       session_.write(DeviceLink::commandFrame(settings.baudIndex, settings.rtsMask,
                                                               settings.dtrMask),
                                      &notSentReason_);
    Wait wait = waitForReport(timeoutMs, std::move(accept));
    if (phase_ != Phase::Reporting)
        return wait;
    if (!taken) {
        finish(Outcome::NotSent);
        return wait;
    }
    sending_ = true;
    answerMs_ = timeoutMs;
    checkOutput();
    if (sending_)
        output_.start();
    return wait;
}

CliSession::Wait CliSession::close(int flushMs)
{
    Wait wait = begin(Phase::Closing);
    beginClosing(flushMs, Outcome::Done);
    return wait;
}

void CliSession::stop(int flushMs)
{
    if (stopFlushMs_)
        return;
    stopFlushMs_ = flushMs;
    if (phase_ == Phase::Opening || phase_ == Phase::Reporting)
        beginClosing(flushMs, Outcome::Stopped);
}

// Only a wait for a report reads what arrives.
void CliSession::setPhase(Phase phase)
{
    phase_ = phase;
    session_.setReading(phase == Phase::Reporting);
}

// A stopped session's wait for the open or a report closes the port and ends with Stopped.
CliSession::Wait CliSession::begin(Phase phase)
{
    outcome_.reset();
    setPhase(phase);
    if (stopFlushMs_ && phase != Phase::Closing)
        beginClosing(*stopFlushMs_, Outcome::Stopped);
    return Wait(*this);
}

void CliSession::beginClosing(int flushMs, Outcome then)
{
    setPhase(Phase::Closing);
    closed_ = then;
    sending_ = false;
    accept_ = {};
    deadline_.start(flushMs);
    checkOutput();
    if (!outcome_)
        output_.start();
}

void CliSession::checkOutput()
{
    if (phase_ == Phase::Closing) {
        // A port still opening has nothing to send yet.
        if (!isOpen() || session_.isSettingUp() || session_.flush(outputLookMs)) {
            session_.close();
            finish(closed_);
        }
        return;
    }
    if (phase_ != Phase::Reporting || !sending_)
        return;
    if (!isOpen()) {
        finish(Outcome::Gone);
    } else if (session_.flush(outputLookMs)) {
        // The frame has left: the wait for the box's answer begins.
        sending_ = false;
        sent_ = true;
        output_.stop();
        deadline_.start(answerMs_);
    }
}

void CliSession::onDeadline()
{
    if (phase_ == Phase::Closing) {
        session_.close();
        finish(closed_);
    } else if (phase_ == Phase::Reporting) {
        finish(sending_ ? Outcome::NotSent : Outcome::TimedOut);
    }
}

void CliSession::onReport(const DeviceSettings &settings)
{
    if (phase_ != Phase::Reporting || outcome_ || (accept_ && !accept_(settings)))
        return;
    reported_ = settings;
    finish(Outcome::Report);
    // The bytes after the report that ends the wait are left unread.
    session_.holdBack();
}

void CliSession::onOpenFailed(const OpenFailure &failure)
{
    openFailure_ = failure;
    failedToOpen_ = true;
    if (phase_ == Phase::Closing)
        finish(closed_);
    else if (phase_ != Phase::Idle)
        finish(Outcome::OpenFailed);
}

void CliSession::finish(Outcome outcome)
{
    if (outcome_)
        return;
    outcome_ = outcome;
    setPhase(Phase::Idle);
    sending_ = false;
    accept_ = {};
    deadline_.stop();
    output_.stop();
    // The run goes on from the event loop, once the port's handler that ended
    // the wait has returned.
    if (const std::coroutine_handle<> run = std::exchange(run_, {})) {
        QMetaObject::invokeMethod(
            &session_, [run] { run.resume(); }, Qt::QueuedConnection);
    }
}
