// SPDX-License-Identifier: MIT
#include "cli/stop_signals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

StopSignals::StopSignals()
{
    // The write end is non-blocking so the handler never blocks on a full pipe. The read end is
    // non-blocking so the loop in check() stops once the pipe is empty. O_CLOEXEC keeps both
    // descriptors out of programs started by exec.
    if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0)
        throw Unavailable(std::string("cannot watch for Ctrl+C: ") + std::strerror(errno));
    // The write end is published before the handlers are installed, so a signal that comes right
    // after installation already finds the pipe.
    writeFd_ = pipe_[1];
    struct sigaction action = {};
    action.sa_handler = &StopSignals::handler;
    sigemptyset(&action.sa_mask);
    // With SA_RESTART, system calls cut short by the signal are restarted instead of failing with
    // EINTR.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, &previousInt_);
    ::sigaction(SIGTERM, &action, &previousTerm_);
    notifier_ = std::make_unique<QSocketNotifier>(pipe_[0], QSocketNotifier::Read);
    // The notifier is the connection's context, so the lambda is disconnected when the notifier is
    // destroyed.
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] {
        if (check() && onStop)
            onStop();
    });
}

StopSignals::~StopSignals()
{
    ::sigaction(SIGINT, &previousInt_, nullptr);
    ::sigaction(SIGTERM, &previousTerm_, nullptr);
    // From here on, a handler still running writes nothing.
    writeFd_ = -1;
    // The notifier goes before the descriptors are closed, so it never watches a closed
    // descriptor.
    notifier_.reset();
    ::close(pipe_[0]);
    ::close(pipe_[1]);
}

int StopSignals::check()
{
    unsigned char signal = 0;
    // Each call drains the pipe. Only the first signal ever read is kept, and it is returned from
    // then on.
    while (::read(pipe_[0], &signal, 1) == 1)
        if (received_ == 0)
            received_ = signal;
    return received_;
}

void StopSignals::handler(int signal)
{
    // write() may change errno, and the code the signal interrupted may still need its old value.
    const int savedErrno = errno;
    const auto byte = static_cast<unsigned char>(signal);
    if (writeFd_ >= 0) {
        [[maybe_unused]] const ssize_t written = ::write(writeFd_, &byte, 1);
    }
    errno = savedErrno;
}
