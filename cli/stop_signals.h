// SPDX-License-Identifier: MIT
#pragma once
// SIGINT and SIGTERM for the command line, turned into an event of the Qt
// event loop by the self-pipe trick: the handler only writes the signal's
// number into a pipe, whose read end a socket notifier watches, and onStop
// runs from the event loop. While a StopSignals lives it owns both signals;
// the handlers before it come back when it goes. One lives at a time.

#include <csignal>
#include <functional>
#include <memory>
#include <stdexcept>

class QSocketNotifier;

class StopSignals
{
public:
    // The pipe cannot be made; the message says why ("cannot watch for Ctrl+C: ...").
    class Unavailable : public std::runtime_error
    {
    public:
        using std::runtime_error::runtime_error;
    };

    // Takes SIGINT and SIGTERM; throws Unavailable.
    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals &) = delete;
    StopSignals &operator=(const StopSignals &) = delete;

    // The stop signal that has come, or 0; takes one that the event loop has not seen yet.
    int check();

    // Called from the event loop when a stop signal has come.
    std::function<void()> onStop;

private:
    static void handler(int signal);

    static inline volatile sig_atomic_t writeFd_ = -1;
    int pipe_[2] = {-1, -1};
    struct sigaction previousInt_ = {};
    struct sigaction previousTerm_ = {};
    std::unique_ptr<QSocketNotifier> notifier_;
    int received_ = 0;
};
