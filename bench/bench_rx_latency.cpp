// SPDX-License-Identifier: MIT
// Receive latency of ComPort over a pseudo-terminal: the time from a byte
// written at the far end to the dataAvailable event on the event-loop thread,
// and the CPU the process uses while the port is open and the line is quiet.
//
//   bench_rx_latency [samples]     (default 2000)

#include "bench/bench_machine.h"
#include "platform/com_port.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <semaphore>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pty.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

struct Usage
{
    double cpuMs;
    long wakeups; // voluntary context switches
};

Usage usage()
{
    rusage r = {};
    ::getrusage(RUSAGE_SELF, &r);
    const auto ms = [](const timeval &t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
    return {ms(r.ru_utime) + ms(r.ru_stime), r.ru_nvcsw};
}

double percentile(std::vector<double> sorted, double p)
{
    const size_t i =
        std::min(sorted.size() - 1, size_t(std::lround(p * double(sorted.size() - 1))));
    return sorted[i];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int samples = argc > 1 ? std::max(10, atoi(argv[1])) : 2000;
    const int warmUp = 50;

    // A machine with one port, ttyUSB0 (COM100), whose device is a pseudo-terminal.
    int master = -1;
    int slave = -1;
    char slaveName[256] = {};
    if (::openpty(&master, &slave, slaveName, nullptr, nullptr) != 0) {
        std::perror("openpty");
        return 1;
    }
    termios raw = {};
    ::tcgetattr(slave, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(slave, TCSANOW, &raw);

    QTemporaryDir dir;
    const SystemPaths paths = benchMachine(dir.path(), QString::fromLocal8Bit(slaveName));

    ComPort port(paths);
    port.setPortNumber(100);
    try {
        port.setOpen(true);
    } catch (const ComPortError &e) {
        std::fprintf(stderr, "cannot open the port: %s\n", e.what());
        return 1;
    }
    // The open ends on the event loop once the search for a holder is done.
    QDeadlineTimer openDeadline(10000);
    while (port.settingUp() && !openDeadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    if (!port.isReady()) {
        std::fprintf(stderr, "cannot open the port: the open did not complete\n");
        return 1;
    }

    // The far end writes one byte at a time from its own thread, at random
    // gaps, and waits for the event to be seen before writing the next.
    std::atomic<Clock::rep> sentAt{0};
    std::binary_semaphore seen{0};
    std::vector<double> latencies;
    latencies.reserve(size_t(samples) + size_t(warmUp));

    QObject::connect(&port, &ComPort::dataAvailable, &port, [&](quint16 count) {
        const Clock::time_point now = Clock::now();
        const Clock::time_point sent{Clock::duration(sentAt.load())};
        latencies.push_back(std::chrono::duration<double, std::micro>(now - sent).count());
        for (int i = 0; i < count; ++i)
            port.readByte();
        seen.release();
    });

    std::thread farEnd([&] {
        std::mt19937 random(42);
        std::uniform_int_distribution<int> gapUs(200, 1000);
        for (int i = 0; i < samples + warmUp; ++i) {
            std::this_thread::sleep_for(std::chrono::microseconds(gapUs(random)));
            sentAt.store(Clock::now().time_since_epoch().count());
            const char byte = char(i);
            if (::write(master, &byte, 1) != 1 || !seen.try_acquire_for(std::chrono::seconds(2))) {
                std::fprintf(stderr, "byte %d was not delivered\n", i);
                break;
            }
        }
        QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    app.exec();
    farEnd.join();

    if (latencies.size() <= size_t(warmUp))
        return 1;
    std::vector<double> measured(latencies.begin() + warmUp, latencies.end());
    std::sort(measured.begin(), measured.end());
    std::printf("receive latency over a pseudo-terminal, %zu samples (write at the far end to "
                "dataAvailable):\n",
                measured.size());
    std::printf("  median %.1f us   p90 %.1f us   p99 %.1f us   max %.1f us\n",
                percentile(measured, 0.5), percentile(measured, 0.9), percentile(measured, 0.99),
                measured.back());

    // Idle: the port open, nothing arriving.
    const int idleMs = 2000;
    const Usage before = usage();
    const Clock::time_point idleStart = Clock::now();
    QTimer::singleShot(idleMs, Qt::PreciseTimer, &app, &QCoreApplication::quit);
    app.exec();
    const double elapsedMs =
        std::chrono::duration<double, std::milli>(Clock::now() - idleStart).count();
    const Usage after = usage();
    std::printf("idle with the port open for %.0f ms: CPU %.2f ms (%.3f %%), %ld wake-ups\n",
                elapsedMs, after.cpuMs - before.cpuMs,
                100.0 * (after.cpuMs - before.cpuMs) / elapsedMs, after.wakeups - before.wakeups);

    port.setOpen(false);
    ::close(master);
    ::close(slave);
    return 0;
}
