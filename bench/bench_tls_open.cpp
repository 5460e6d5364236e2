// SPDX-License-Identifier: MIT
// The network port inside TLS beside the same without it, through one ser2net
// on 127.0.0.1 serving a pseudo-terminal, with EC P-256 certificates made here
// (the tests' fixture):
// - the open: the time from setOpen(true) to opened(), the line set up,
//   over RFC 2217 and over RFC 2217 inside TLS (the TCP connect, the TLS
//   handshake, the check of the station's certificate and the COM-PORT-OPTION
//   set-up);
// - the acknowledge latency: a box report written at the pseudo-terminal's far
//   end to the acknowledge "QZ4CMD;" read back there, with the utility's
//   session acknowledging, through ser2net over RFC 2217 and inside TLS.
// Prints the median and the 99th percentile of each. ser2net runs in the
// foreground as this program's child, on 127.0.0.1 only, and is ended by its
// pid; without ser2net or openssl the benchmark says so and measures nothing.
//
//   bench_tls_open [--opens N] [--frames N]   (defaults 50 and 500)

#include "bench/bench_machine.h"
#include "link/protocol.h"
#include "network/network_address.h"
#include "platform/com_port.h"
#include "session/port_session.h"
#include "tests/ser2net_server.h"
#include "tests/tls_fixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    const size_t i =
        std::min(values.size() - 1, size_t(std::lround(p * double(values.size() - 1))));
    return values[i];
}

void printFigures(const char *what, const std::vector<double> &ms)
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
bool runUntil(const std::function<bool()> &done, int ms)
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

// The box at the far end of `master`, in a thread of its own: writes a report,
// then reads until the acknowledge has come, `frames` times, 2 to 5 ms apart.
// The latencies in milliseconds; the first `warmUp` are left out.
std::vector<double> playTheBox(int master, int frames, int warmUp)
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

// The open, `opens` times, of the port at `url`; an open that finds the
// server still closing the last connection is made again and counted in `retries`.
std::vector<double> measureOpens(const SystemPaths &paths, const QString &url, int opens,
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

// The acknowledge latency through the port at `url`, whose line's far end is `master`.
void measureAcknowledge(const SystemPaths &paths, const QString &url, int master, int frames,
                        const char *what)
{
    PortSession session(paths);
    bool opened = false;
    QObject::connect(&session.port(), &ComPort::opened, &session, [&] { opened = true; });
    // ser2net may still be closing the last connection of the opens.
    for (int attempt = 0; attempt < 10 && !opened; ++attempt) {
        session.openAddress(*parseNetworkAddress(url));
        runUntil([&] { return opened || !session.port().Open(); }, 10000);
        if (!opened)
            runUntil([] { return false; }, 50);
    }
    if (!opened) {
        std::printf("  %s: the line was not set up\n", what);
        return;
    }
    QObject::connect(&session.port(), &ComPort::dataAvailable, &session,
                     [&session](quint16 count) { session.receive(count, false); });
    std::vector<double> latencies;
    std::atomic<bool> done = false;
    std::thread box([&] {
        latencies = playTheBox(master, frames, 20);
        done = true;
    });
    runUntil([&] { return bool(done); }, 600000);
    box.join();
    printFigures(what, latencies);
    session.close();
    runUntil([] { return false; }, 50);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int opens = 50;
    int frames = 500;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--opens") == 0)
            opens = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--frames") == 0)
            frames = std::max(1, std::atoi(argv[i + 1]));
    }

    const QString program = ser2netProgram();
    if (program.isEmpty()) {
        std::printf("  not measured: ser2net is not installed\n");
        return 0;
    }
    if (opensslProgram().isEmpty()) {
        std::printf("  not measured: openssl is not installed\n");
        return 0;
    }
    TlsFixture tls;
    if (!tls.make()) {
        std::fprintf(stderr, "the certificates were not made: %s\n", qPrintable(tls.error()));
        return 1;
    }

    Line remote;
    Line local;
    if (!remote.open() || !local.open()) {
        std::perror("openpty");
        return 1;
    }
    QTemporaryDir dir;
    const SystemPaths paths = benchMachine(dir.path(), local.slavePath);

    Ser2net server(remote.slavePath);
    Ser2netTls serving;
    serving.cert = tls.ipStation.cert;
    serving.key = tls.ipStation.key;
    server.setTls(serving);
    if (!server.start()) {
        std::fprintf(stderr, "ser2net did not start: %s\n", server.output().constData());
        return 1;
    }
    const QString plainUrl = server.url();
    const QString tlsUrl = server.tlsUrl("ca=" + tls.ca.cert);
    QProcess version;
    version.start(program, {"-v"});
    version.waitForFinished(2000);
    std::printf("  ser2net %s on 127.0.0.1 serving a pseudo-terminal, EC P-256 certificates; "
                "%d opens, %d frames\n",
                version.readAll().trimmed().split(' ').last().constData(), opens, frames);

    // -- the open, in the same ser2net, plain and inside TLS
    std::printf("== the open: setOpen(true) to opened(), through ser2net\n");
    for (const auto &[what, url] :
         {std::pair{"RFC 2217", plainUrl}, std::pair{"RFC 2217 inside TLS", tlsUrl}}) {
        int retries = 0;
        printFigures(what, measureOpens(paths, url, opens, &retries));
        if (retries > 0)
            std::printf("  (%d opens found the server still closing the last connection and "
                        "were made again)\n",
                        retries);
    }

    // -- the acknowledge latency
    std::printf("== acknowledge latency: report written at the far end to \"QZ4CMD;\" read "
                "there\n");
    measureAcknowledge(paths, plainUrl, remote.master, frames,
                       "through ser2net, RFC 2217 on 127.0.0.1");
    measureAcknowledge(paths, tlsUrl, remote.master, frames,
                       "through ser2net, RFC 2217 inside TLS");
    server.stop();
    return 0;
}
