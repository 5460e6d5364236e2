// SPDX-License-Identifier: MIT
// The process's open descriptors over an hour of waiting for a device that
// another program holds: the session tries to open the port every 500 ms,
// 7200 tries an hour, here one right after the other. Each try is an open of
// ComPort on a pseudo-terminal that another process (a forked "minicom") has
// open, without a lock, or holds with an flock; the searches of /proc for
// that program; and, beside them, opens that succeed and unplugs of the device. Figures only: the
// count at the start and every ten simulated minutes.
//
//   bench_descriptors [tries]     (default 7200: an hour at one try per 500 ms)

#include "bench/bench_machine.h"
#include "platform/com_port.h"
#include "platform/port_holder.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEvent>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

int openDescriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd"))
                   .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
                   .size());
}

// Runs the event loop until `done` or five seconds have passed.
bool waitFor(const std::function<bool()> &done)
{
    const QDeadlineTimer deadline(5000);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return done();
}

// One try to open COM100: "opened" (then closed again, unless `keepOpen`),
// "failed", "thrown" or "no end".
std::string tryOpen(ComPort &port, bool keepOpen = false)
{
    std::string end;
    QObject context;
    QObject::connect(&port, &ComPort::opened, &context, [&] { end = "opened"; });
    QObject::connect(&port, &ComPort::openFailed, &context,
                     [&](const ComPortError &) { end = "failed"; });
    port.setPortNumber(100);
    try {
        port.setOpen(true);
    } catch (const ComPortError &) {
        return "thrown";
    }
    if (!waitFor([&] { return !end.empty(); }))
        end = "no end";
    if (!keepOpen)
        port.setOpen(false);
    return end;
}

// A program that has `slave` open, with an flock on it where `lock` says.
pid_t startHolder(const char *slave, bool lock)
{
    int ready[2];
    if (::pipe(ready) != 0)
        return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        // None of the benchmark's descriptors: the master of the line would
        // make this process its far end, which holds no port.
        ::close(ready[0]);
        if (ready[1] > 3)
            ::close_range(3, unsigned(ready[1]) - 1, 0);
        ::close_range(unsigned(ready[1]) + 1, ~0U, 0);
        const int fd = ::open(slave, O_RDWR | O_NOCTTY);
        const char ok = fd >= 0 && (!lock || ::flock(fd, LOCK_EX | LOCK_NB) == 0) ? 'y' : 'n';
        [[maybe_unused]] auto written = ::write(ready[1], &ok, 1);
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char ok = 'n';
    [[maybe_unused]] auto got = ::read(ready[0], &ok, 1);
    ::close(ready[0]);
    if (ok != 'y' && pid > 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return -1;
    }
    return pid;
}

void stopHolder(pid_t pid)
{
    if (pid <= 0)
        return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

struct Pty
{
    int master = -1;
    int slave = -1;
    std::string path;
};

Pty makePty()
{
    Pty pty;
    char name[256] = {};
    if (::openpty(&pty.master, &pty.slave, name, nullptr, nullptr) != 0) {
        std::perror("openpty");
        std::exit(1);
    }
    termios t = {};
    ::tcgetattr(pty.slave, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(pty.slave, TCSANOW, &t);
    pty.path = name;
    return pty;
}

// Runs `tries` tries, printing the descriptors every `every` tries.
void measure(const char *what, int tries, int every, const std::function<std::string()> &once,
             const std::string &expected)
{
    std::printf("  %s\n", what);
    const std::string first = once(); // what Qt opens for good comes with the first try
    if (first != expected) {
        std::printf("    not measured: the first try ended \"%s\", not \"%s\"\n", first.c_str(),
                    expected.c_str());
        return;
    }
    const int start = openDescriptors();
    const auto began = Clock::now();
    int unexpected = 0;
    std::printf("    descriptors at the start: %d\n", start);
    for (int i = 1; i <= tries; ++i) {
        if (once() != expected)
            ++unexpected;
        if (i % every == 0 || i == tries) {
            const int now = openDescriptors();
            std::printf("    after %5d tries (%5.1f min at 500 ms): %d descriptors (%+d)\n", i,
                        i * 0.5 / 60, now, now - start);
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
    std::printf("    %.3f ms a try; %d tries did not end \"%s\"   goal: no descriptor more "
                "at the end\n",
                seconds * 1000 / tries, unexpected, expected.c_str());
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int tries = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7200;
    const int every = std::max(1, tries / 6);
    QTemporaryDir folder;
    if (!folder.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }

    Pty pty = makePty();
    const SystemPaths paths = benchMachine(folder.path(), QString::fromStdString(pty.path));
    ComPort port(paths);
    const QString device = paths.devRoot + QStringLiteral("/ttyUSB0");

    // The device is open in another program: each try's search of /proc
    // looks at the last holder first and finds it there.
    pid_t holder = startHolder(pty.path.c_str(), false);
    measure(
        "waiting for a device another program has open (the search finds it):", tries, every,
        [&] { return tryOpen(port); }, "failed");
    // The same wait where the search does not know the last holder (a copy of
    // the paths of its own each time), so that it lists all of /proc.
    measure(
        "searches of /proc for that program, without the last holder known:", tries, every,
        [&]() -> std::string {
            SystemPaths fresh = paths;
            fresh.lastHolders = std::make_shared<std::map<QString, pid_t>>();
            const std::optional<PortHolder> found = findPortHolder(fresh, device);
            return found && found->pid == holder ? "found" : "not found";
        },
        "found");
    stopHolder(holder);

    // The device is held with an flock: the quick steps name the holder at once.
    holder = startHolder(pty.path.c_str(), true);
    measure(
        "waiting for a device another program holds with an flock:", tries, every,
        [&] { return tryOpen(port); }, "thrown");
    stopHolder(holder);

    // Opens that succeed: each searches all of this user's processes.
    const int opens = std::min(tries, 1000);
    measure(
        "opens and closes of a free device:", opens, std::max(1, opens / 4),
        [&] { return tryOpen(port); }, "opened");

    // Unplugs: the device hangs up under the open port and comes back.
    const int unplugs = std::min(tries, 200);
    bool gone = false;
    QObject::connect(&port, &ComPort::deviceGone, &port, [&] { gone = true; });
    measure(
        "unplugs of the open device:", unplugs, std::max(1, unplugs / 4),
        [&]() -> std::string {
            if (std::string end = tryOpen(port, true); end != "opened") {
                port.setOpen(false);
                return end;
            }
            gone = false;
            ::close(pty.master);
            if (!waitFor([&] { return gone; }))
                return "no hang-up";
            ::close(pty.slave);
            pty = makePty();
            QFile::remove(device);
            QFile::link(QString::fromStdString(pty.path), device);
            return "unplugged";
        },
        "unplugged");

    ::close(pty.master);
    ::close(pty.slave);
    return 0;
}
