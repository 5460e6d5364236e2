// SPDX-License-Identifier: MIT
#pragma once
// The command line's hold on the box: one port, opened and read through the
// PortSession the window uses too (its receive loop on the port's
// data-available event, its device link acknowledging every report), and
// waits of the command line's own: each runs a local event loop until a
// report that ends it, the timeout, the device's going away (told by the
// session's gone(), or found by a presence check every half second, as the
// window's tick does) or a stop signal. Bytes after the report that ends a
// wait, and bytes that come when no wait runs, are left unread. A change goes
// out as the command frame "Save" writes, drained from the port before it
// closes. Qt Core only.
//
//   open(n)                 open port n; throws the OpenFailure the window would show
//   waitForReport(ms, ok)   wait for a report that `ok` takes (every report is acknowledged)
//   send(settings, ms)      write the command frame and wait until it has left
//   close(ms)               let what is queued leave (at most ms), then close the port

#include "app/port_session.h"

#include <QString>

#include <functional>
#include <optional>

class QEventLoop;
class StopSignals;

class CliSession
{
public:
    enum class Outcome { Report, TimedOut, Gone, Stopped };
    // Whether a report ends the wait; without one, every report does.
    using Accept = std::function<bool(const DeviceSettings &)>;

    // `stop` ends any wait with Stopped; it outlives the session.
    CliSession(const SystemPaths &paths, StopSignals &stop);
    ~CliSession();
    CliSession(const CliSession &) = delete;
    CliSession &operator=(const CliSession &) = delete;

    // Opens port `number`; throws describeOpenFailure()'s OpenFailure.
    void open(quint16 number);
    bool isOpen() const { return session_.port().Open(); }
    // The device path the port was opened on; kept after the port has closed.
    QString device() const { return device_; }

    // Handles what arrives until a report that `accept` takes, the timeout,
    // the device's going or a stop signal; Gone at once when the port is closed.
    Outcome waitForReport(int timeoutMs, Accept accept = {});
    // The settings of the report that ended the last wait.
    const DeviceSettings &reported() const { return reported_; }

    // Queues the command frame of `settings` and waits at most `timeoutMs`
    // until it has left the device: false when it has not (the port may have
    // closed meanwhile). Throws ComPortError when the port does not take it.
    bool send(const DeviceSettings &settings, int timeoutMs);
    // Lets the bytes queued (acknowledges) leave, at most `flushMs`, and closes the port.
    void close(int flushMs);

private:
    void onReport(const DeviceSettings &settings);
    void finish(Outcome outcome);

    PortSession session_;
    StopSignals &stop_;
    QString device_;
    Accept accept_;
    DeviceSettings reported_;
    std::optional<Outcome> outcome_;
    QEventLoop *loop_ = nullptr;
};
