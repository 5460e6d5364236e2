// SPDX-License-Identifier: MIT
#pragma once
// The command line's hold on one box: its port, opened and read through the
// PortSession the window uses too (its device link acknowledging every
// report), and waits of the command line's own. A run on a port is a
// coroutine (CliRun) that co_awaits each wait; one event loop serves the
// waits of every port at once, and a wait's end resumes its run from that
// loop, never from inside the session's own signals. A wait for a report
// ends on a report that it takes, the timeout, the device's going away (told
// by the session's gone(): the session watches the device), a failure of the
// open or a stop; the command line does not wait for a device gone to come
// back. Bytes after the report that ends a wait, and bytes that come when no
// wait for a report runs, are left unread. No wait holds up the other ports:
// whether output has left is looked at every few milliseconds, each look a
// millisecond at most. Qt Core only.
//
//   open(n, ms), openAddress(a, w, ms) start opening the port (a network port within ms)
//   waitForOpen()                      the open's end: Done, OpenFailed (openFailure()) or Stopped
//   waitForReport(ms, ok)              a report that `ok` takes (every report is acknowledged)
//   sendAndWaitForReport(s, ms, ok)    the command frame of s, then waitForReport(ms, ok)
//   close(ms)                          let what is queued leave (at most ms), then close
//   stop(ms)                           end this wait and every later one with Stopped, the
//                                      port closed once what is queued has left (at most ms)

#include "session/port_session.h"

#include <QString>
#include <QTimer>

#include <coroutine>
#include <exception>
#include <functional>
#include <optional>
#include <utility>

class CliSession
{
public:
    enum class Outcome {
        Done,       // the open or the close is done
        Report,     // a report that the wait takes came
        TimedOut,   // none came in time
        NotSent,    // the command frame did not leave the port in time
        Gone,       // the device went away, or the connection closed; the port is closed
        Stopped,    // stop(): the port is closed
        OpenFailed, // the port could not be opened (openFailure()); the port is closed
    };
    // Whether a report ends the wait; without one, every report does.
    using Accept = std::function<bool(const DeviceSettings &)>;

    // One wait, to co_await in a run; it yields the wait's Outcome.
    class Wait
    {
    public:
        bool await_ready() const noexcept { return session_.outcome_.has_value(); }
        void await_suspend(std::coroutine_handle<> run) { session_.run_ = run; }
        Outcome await_resume() const { return *session_.outcome_; }

    private:
        friend class CliSession;
        explicit Wait(CliSession &session) : session_(session) {}
        CliSession &session_;
    };

    explicit CliSession(const SystemPaths &paths);
    ~CliSession();
    CliSession(const CliSession &) = delete;
    CliSession &operator=(const CliSession &) = delete;

    // Starts opening port `number`, a network port within `openTimeoutMs`;
    // waitForOpen() tells how it ended.
    void open(quint16 number, int openTimeoutMs);
    // Opens the network port at `address`, named `written` (the address as the
    // user wrote it) in the failures told.
    void openAddress(const NetworkAddress &address, const QString &written, int openTimeoutMs);
    bool isOpen() const { return session_.isOpen(); }
    // The device path the port was opened on (a network port's address);
    // kept after the port has closed.
    QString device() const { return device_; }
    // What the far end told of itself once the port is open (a station's server, TLS).
    LineFacts facts() const { return session_.facts(); }
    // Whether the port is a station's, reached over the network.
    bool isNetwork() const { return network_; }
    // A station's port reached by plain raw TCP, which has sent no byte since
    // the open: a station that serves the port only over TLS says nothing to it.
    bool silentRawStation() const { return rawTcp_ && !heard_; }

    // The open's end: the port is open, or not.
    Wait waitForOpen();
    // Why the port could not be opened, after OpenFailed.
    const OpenFailure &openFailure() const { return openFailure_; }

    // Handles what arrives until a report that `accept` takes, the timeout,
    // the device's going or a stop; Gone at once when the port is closed.
    Wait waitForReport(int timeoutMs, Accept accept = {});
    // Queues the command frame of `settings`, then waits as waitForReport()
    // does, with `timeoutMs` first for the frame to leave the port (NotSent
    // when it has not), then for the report. NotSent at once, with the port's
    // reason in notSentReason(), when the port does not take the frame.
    Wait sendAndWaitForReport(const DeviceSettings &settings, int timeoutMs, Accept accept);
    // Why the port did not take the last command frame; empty when it did.
    const QString &notSentReason() const { return notSentReason_; }
    // Whether the last command frame has left the port.
    bool sent() const { return sent_; }
    // The settings of the report that ended the last wait.
    const DeviceSettings &reported() const { return reported_; }

    // Lets the bytes queued (acknowledges) leave, at most `flushMs`, and closes the port.
    Wait close(int flushMs);
    // Ends the wait for the open or for a report, and every later one, with
    // Stopped, once the bytes queued have left (at most `flushMs`) and the
    // port is closed. A close under way goes on.
    void stop(int flushMs);

private:
    enum class Phase { Idle, Opening, Reporting, Closing };

    void setPhase(Phase phase);
    Wait begin(Phase phase);
    void beginClosing(int flushMs, Outcome then);
    void checkOutput();
    void onDeadline();
    void onReport(const DeviceSettings &settings);
    void onOpenFailed(const OpenFailure &failure);
    void finish(Outcome outcome);

    PortSession session_;
    QString device_;
    bool network_ = false;
    bool rawTcp_ = false;
    bool heard_ = false;
    QString notSentReason_;
    Phase phase_ = Phase::Idle;
    Accept accept_;
    DeviceSettings reported_;
    OpenFailure openFailure_;
    bool failedToOpen_ = false;
    bool sending_ = false; // the command frame is still leaving the port
    bool sent_ = false;
    int answerMs_ = 0;               // the wait for the report once the frame has left
    Outcome closed_ = Outcome::Done; // what a close ends with
    std::optional<int> stopFlushMs_;
    std::optional<Outcome> outcome_;
    std::coroutine_handle<> run_; // the run awaiting the wait under way
    QTimer deadline_;
    QTimer output_;
};

// A run on one port: a coroutine that co_returns its exit code, or ends with
// the failure it throws. It begins with start(), suspends at each of its
// session's waits and goes on from the event loop; `ended` is called once it
// has ended, and result() then gives its code or throws its failure again.
class CliRun
{
public:
    struct promise_type;
    using Handle = std::coroutine_handle<promise_type>;

    struct promise_type
    {
        int code = 0;
        std::exception_ptr failure;
        std::function<void()> ended;

        CliRun get_return_object() { return CliRun(Handle::from_promise(*this)); }
        std::suspend_always initial_suspend() noexcept { return {}; }
        auto final_suspend() noexcept
        {
            struct Ended
            {
                bool await_ready() const noexcept { return false; }
                void await_suspend(Handle run) const noexcept
                {
                    if (run.promise().ended)
                        run.promise().ended();
                }
                void await_resume() const noexcept {}
            };
            return Ended{};
        }
        void return_value(int exitCode) { code = exitCode; }
        void unhandled_exception() { failure = std::current_exception(); }
    };

    CliRun(CliRun &&other) noexcept : run_(std::exchange(other.run_, {})) {}
    CliRun &operator=(CliRun &&) = delete;
    CliRun(const CliRun &) = delete;
    CliRun &operator=(const CliRun &) = delete;
    ~CliRun()
    {
        if (run_)
            run_.destroy();
    }

    void start(std::function<void()> ended)
    {
        run_.promise().ended = std::move(ended);
        run_.resume();
    }
    bool done() const { return run_.done(); }
    int result() const
    {
        if (run_.promise().failure)
            std::rethrow_exception(run_.promise().failure);
        return run_.promise().code;
    }

private:
    explicit CliRun(Handle run) : run_(run) {}
    Handle run_;
};
