// SPDX-License-Identifier: MIT
#pragma once
// What the benchmarks of the network port run against and how they measure
// it: a ser2net on 127.0.0.1 serving a pseudo-terminal whose far end plays
// the box, a local pseudo-terminal as the machine's one port (ttyUSB0,
// COM100), the opens of a port at an address and the acknowledge latency of a
// session, and their figures (the median and the 99th percentile).

#include "bench/bench_machine.h"
#include "link/protocol.h"
#include "network/network_address.h"
#include "platform/com_port.h"
#include "session/port_session.h"
#include "tests/ser2net_server.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

using Clock = std::chrono::steady_clock;

// How much a run measures: --opens N and --frames N, 50 and 500 unless given.
struct BenchOptions
{
    int opens = 50;
    int frames = 500;
};

inline BenchOptions parseOptions(int argc, char **argv)
{
    BenchOptions options;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--opens") == 0)
            options.opens = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--frames") == 0)
            options.frames = std::max(1, std::atoi(argv[i + 1]));
    }
    return options;
}

inline double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    const size_t i =
        std::min(values.size() - 1, size_t(std::lround(p * double(values.size() - 1))));
    return values[i];
}

inline void printFigures(const char *what, const std::vector<double> &ms)
{
    if (ms.empty()) {
        std::printf("  %s: no samples\n", what);
        return;
    }
    std::printf("  %-44s median %7.3f ms   p99 %7.3f ms   (%zu samples)\n", what,
                percentile(ms, 0.5), percentile(ms, 0.99), ms.size());
}

// One pseudo-terminal, raw; the master is the box's end.
struct Line
{
    int master = -1;
    int slave = -1;
    QString slavePath;

    bool open()
    {
        char name[256] = {};
        if (::openpty(&master, &slave, name, nullptr, nullptr) != 0)
            return false;
        termios raw = {};
        ::tcgetattr(slave, &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(slave, TCSANOW, &raw);
        slavePath = QString::fromLocal8Bit(name);
        return true;
    }
};

// Runs the event loop until `done` holds or `ms` have passed.
inline bool runUntil(const std::function<bool()> &done, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

// ser2net's program; empty, having said that nothing is measured, where it
// is not installed.
inline QString ser2netToMeasure()
{
    QString program = ser2netProgram();
    if (program.isEmpty())
        std::printf("  not measured: ser2net is not installed\n");
    return program;
}

// The version ser2net's `program` says it is.
inline QByteArray ser2netVersion(const QString &program)
{
    QProcess version;
    version.start(program, {"-v"});
    version.waitForFinished(2000);
    return version.readAll().trimmed().split(' ').last();
}

// The station: a ser2net on 127.0.0.1 serving the pseudo-terminal `remote`,
// whose master plays the box, and the machine whose one port's device is the
// pseudo-terminal `local`. ser2net runs in the foreground as this program's
// child and is ended by its pid.
struct BenchStation
{
    // Opens both pseudo-terminals and makes the machine and the server, not
    // started; false, having said why, when a pseudo-terminal did not open.
    bool make()
    {
        if (!remote.open() || !local.open()) {
            std::perror("openpty");
            return false;
        }
        paths = benchMachine(dir.path(), local.slavePath);
        server.emplace(remote.slavePath);
        return true;
    }
    // Starts the server; false, having said why, when it did not start.
    bool start()
    {
        if (!server->start()) {
            std::fprintf(stderr, "ser2net did not start: %s\n", server->output().constData());
            return false;
        }
        return true;
    }

    Line remote;
    Line local;
    QTemporaryDir dir;
    SystemPaths paths;
    std::optional<Ser2net> server;
};

// The box at the far end of `master`, in a thread of its own: writes a report,
// then reads until the acknowledge has come, `frames` times, 2 to 5 ms apart.
// The latencies in milliseconds; the first `warmUp` are left out.
inline std::vector<double> playTheBox(int master, int frames, int warmUp)
{
    const std::string report =
        std::string(protocol::configMarker) + '\x01' + '\0' + '\0' + protocol::terminator;
    const std::string ack(protocol::ackFrame);
    std::vector<double> latencies;
    std::mt19937 random(7);
    std::uniform_int_distribution<int> gapUs(2000, 5000);
    std::string pending;
    for (int i = 0; i < frames + warmUp; ++i) {
        std::this_thread::sleep_for(std::chrono::microseconds(gapUs(random)));
        const Clock::time_point sent = Clock::now();
        if (::write(master, report.data(), report.size()) != ssize_t(report.size()))
            break;
        const Clock::time_point deadline = sent + std::chrono::seconds(2);
        bool acknowledged = false;
        while (!acknowledged && Clock::now() < deadline) {
            pollfd p{master, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            char buffer[4096];
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n <= 0)
                continue;
            pending.append(buffer, size_t(n));
            if (const size_t at = pending.find(ack); at != std::string::npos) {
                pending.erase(0, at + ack.size());
                acknowledged = true;
            }
        }
        if (!acknowledged) {
            std::fprintf(stderr, "report %d was not acknowledged\n", i);
            break;
        }
        if (i >= warmUp)
            latencies.push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
    }
    return latencies;
}

// The acknowledge latency of `session`, open on the line whose far end is
// `master`: the session answers each report itself.
inline std::vector<double> acknowledgeLatency(const PortSession &session, int master, int frames)
{
    if (!session.isReady())
        return {};
    std::vector<double> latencies;
    std::atomic<bool> done = false;
    std::thread box([&] {
        latencies = playTheBox(master, frames, 20);
        done = true;
    });
    runUntil([&] { return bool(done); }, 600000);
    box.join();
    return latencies;
}

// Opens `session` at `url`, trying again while ser2net may still be closing
// the last connection; whether it opened.
inline bool openWhenFree(PortSession &session, const QString &url)
{
    bool opened = false;
    const QMetaObject::Connection watch =
        QObject::connect(&session, &PortSession::opened, &session, [&] { opened = true; });
    for (int attempt = 0; attempt < 10 && !opened; ++attempt) {
        session.openAddress(*parseNetworkAddress(url));
        runUntil([&] { return opened || !session.isOpen(); }, 10000);
        if (!opened)
            runUntil([] { return false; }, 50);
    }
    QObject::disconnect(watch);
    return opened;
}

// The open, `opens` times, of the port at `url`; an open that finds the
// server still closing the last connection is made again and counted in `retries`.
inline std::vector<double> measureOpens(const SystemPaths &paths, const QString &url, int opens,
                                        int *retries)
{
    std::vector<double> openMs;
    const std::optional<NetworkAddress> address = parseNetworkAddress(url);
    if (!address)
        return openMs;
    for (int i = 0; i < opens; ++i) {
        ComPort com(paths);
        com.setAddress(address);
        bool opened = false;
        bool failed = false;
        QString why;
        QObject::connect(&com, &ComPort::opened, &com, [&] { opened = true; });
        QObject::connect(&com, &ComPort::openFailed, &com, [&](const ComPortError &e) {
            failed = true;
            why = QString::fromLocal8Bit(e.what());
        });
        QElapsedTimer clock;
        clock.start();
        com.setOpen(true);
        runUntil([&] { return opened || failed; }, 10000);
        const double ms = double(clock.nsecsElapsed()) / 1e6;
        com.setOpen(false);
        if (!opened) {
            // ser2net still closing the last connection: "in use" for a moment.
            if (++*retries > 5 * opens) {
                std::fprintf(stderr, "the open keeps failing: %s\n", qPrintable(why));
                break;
            }
            --i;
        } else {
            openMs.push_back(ms);
        }
        // The closed connection's events run before the next open.
        runUntil([] { return false; }, 20);
    }
    return openMs;
}

// The figures of `opens` opens of the port at `url`, as `what`, and how many
// were made again.
inline void benchOpens(const char *what, const SystemPaths &paths, const QString &url, int opens)
{
    int retries = 0;
    printFigures(what, measureOpens(paths, url, opens, &retries));
    if (retries > 0)
        std::printf("  (%d opens found the server still closing the last connection and were "
                    "made again)\n",
                    retries);
}
