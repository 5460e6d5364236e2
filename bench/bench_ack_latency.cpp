// SPDX-License-Identifier: MIT
// Acknowledge latency of the running utility: this program plays the box on a
// pseudo-terminal registered as the virtual port ttyV0, waits until the
// utility opens it (COM900) and acknowledges a report, then writes
// configuration frames "QZ4CONFIG" + baud + RTS + DTR + ';' one at a time and
// measures from the moment the frame's last byte is written to the moment the
// acknowledge "QZ4CMD;" is read. Prints the median, 90th and 99th percentile
// and the maximum. bench/run_benchmarks.sh starts the utility and picks the
// port in it.
//
// Before the link is made, the same frames go to a minimal responder on the
// same pseudo-terminal, a process that answers every ';' at once: the part of
// the latency that the pseudo-terminal and the scheduler take, whatever the
// utility does.
//
//   bench_ack_latency [--frames N] [--gap-ms MS] [--wait-s S]

#include "link/protocol.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

using protocol::ackFrame;
char linkPath[4096];

void removeLink()
{
    if (linkPath[0])
        ::unlink(linkPath);
}

void onSignal(int signal)
{
    removeLink();
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

[[noreturn]] void fail(const std::string &message)
{
    std::fprintf(stderr, "bench_ack_latency: %s\n", message.c_str());
    removeLink();
    std::exit(1);
}

void makePrivateFolder(const std::string &path)
{
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        fail("cannot create " + path + ": " + std::strerror(errno));
}

std::string configFrame(int baud, int rts, int dtr)
{
    std::string frame(protocol::configMarker);
    frame += char(baud);
    frame += char(rts);
    frame += char(dtr);
    frame += protocol::terminator;
    return frame;
}

void writeAll(int fd, const std::string &bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += std::size_t(n);
        } else if (n < 0 && errno == EAGAIN) {
            pollfd pfd{fd, POLLOUT, 0};
            ::poll(&pfd, 1, 100);
        } else if (n < 0 && errno != EINTR) {
            fail(std::string("writing to the line failed: ") + std::strerror(errno));
        }
    }
}

// Reads what arrives until `input` holds an acknowledge or `deadline` passes;
// the acknowledge and everything before it are taken out of `input`.
bool awaitAck(int fd, std::string &input, Clock::time_point deadline)
{
    for (;;) {
        if (std::size_t at = input.find(ackFrame); at != std::string::npos) {
            input.erase(0, at + ackFrame.size());
            return true;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() < 0)
            return false;
        pollfd pfd{fd, POLLIN, 0};
        const int ready = ::poll(&pfd, 1, int(left.count()) + 1);
        if (ready < 0 && errno != EINTR)
            fail(std::string("waiting on the line failed: ") + std::strerror(errno));
        if (ready <= 0)
            continue;
        if (!(pfd.revents & POLLIN)) {
            // Nobody has the port open yet: the master reports a hang-up.
            ::usleep(10000);
            continue;
        }
        char buffer[512];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0)
            input.append(buffer, std::size_t(n));
        else if (n < 0 && errno != EAGAIN && errno != EINTR && errno != EIO)
            fail(std::string("reading the line failed: ") + std::strerror(errno));
    }
}

double percentile(const std::vector<double> &sorted, double p)
{
    const std::size_t rank = std::size_t(std::ceil(p * double(sorted.size())));
    return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
}

struct Figures
{
    std::vector<double> ms; // sorted
    long lost = 0;
};

// Writes `frames` configuration frames after `warmup` more, one at a time,
// `gapMs` apart, and times each acknowledge. With `changing`, every frame
// reports other settings, so that the window repaints after each; otherwise
// every frame repeats the same report, as a box does.
Figures measureFrames(int master, long warmup, long frames, long gapMs, bool changing)
{
    Figures figures;
    figures.ms.reserve(std::size_t(frames));
    std::string input;
    for (long i = 0; i < warmup + frames; ++i) {
        // Every baud index and every mask value, 10 and 13 included.
        const std::string frame = changing ? configFrame(int(i % protocol::baudTable.size()),
                                                         int(i % 16), int((i / 16 + 7 * i) % 16))
                                           : configFrame(3, 5, 2);
        writeAll(master, frame);
        const auto written = Clock::now();
        const bool acked = awaitAck(master, input, written + std::chrono::milliseconds(500));
        const auto read = Clock::now();
        if (i >= warmup) {
            if (acked)
                figures.ms.push_back(
                    std::chrono::duration<double, std::milli>(read - written).count());
            else
                ++figures.lost;
        }
        if (gapMs > 0)
            ::usleep(useconds_t(gapMs * 1000));
    }
    std::sort(figures.ms.begin(), figures.ms.end());
    return figures;
}

void printFigures(const char *what, const Figures &f, const char *goal)
{
    if (f.ms.empty()) {
        std::printf("  %-24s no frame acknowledged\n", what);
        return;
    }
    std::printf("  %-24s median %.3f ms  p90 %.3f ms  p99 %.3f ms  max %.3f ms%s%s\n", what,
                percentile(f.ms, 0.5), percentile(f.ms, 0.9), percentile(f.ms, 0.99), f.ms.back(),
                goal, f.lost ? ("  (" + std::to_string(f.lost) + " lost)").c_str() : "");
}

// Answers every ';' on the slave side with an acknowledge, as fast as it can.
[[noreturn]] void respond(int slave)
{
    char buffer[512];
    for (;;) {
        const ssize_t n = ::read(slave, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            ::_exit(0);
        for (ssize_t i = 0; i < n; ++i)
            if (buffer[i] == protocol::terminator &&
                ::write(slave, ackFrame.data(), ackFrame.size()) < 0)
                ::_exit(1);
    }
}

long parseCount(const char *option, const char *text, long low, long high)
{
    char *end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (!*text || *end || value < low || value > high) {
        std::fprintf(stderr, "bench_ack_latency: %s takes a number from %ld to %ld\n", option, low,
                     high);
        std::exit(2);
    }
    return value;
}

} // namespace

int main(int argc, char **argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    long frames = 1000;
    long gapMs = 10;
    long waitS = 20;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (i + 1 < argc && arg == "--frames")
            frames = parseCount("--frames", argv[++i], 1, 1000000);
        else if (i + 1 < argc && arg == "--gap-ms")
            gapMs = parseCount("--gap-ms", argv[++i], 0, 10000);
        else if (i + 1 < argc && arg == "--wait-s")
            waitS = parseCount("--wait-s", argv[++i], 1, 3600);
        else {
            std::fprintf(stderr,
                         "usage: bench_ack_latency [--frames N] [--gap-ms MS] [--wait-s S]\n");
            return 2;
        }
    }

    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime)
        fail("XDG_RUNTIME_DIR is not set: there is no virtual-port folder");
    const std::string appDir = std::string(runtime) + "/qz4-vexlin";
    const std::string portsDir = appDir + "/ports";
    makePrivateFolder(appDir);
    makePrivateFolder(portsDir);

    int master = -1;
    int slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
        fail(std::string("cannot create a pseudo-terminal: ") + std::strerror(errno));
    char device[256];
    if (::ttyname_r(slave, device, sizeof device) != 0)
        fail("cannot name the pseudo-terminal");
    // The slave stays open here, raw, so that the line stays up and passes
    // every byte unchanged while the utility opens and closes the port.
    termios raw;
    if (::tcgetattr(slave, &raw) == 0) {
        ::cfmakeraw(&raw);
        ::tcsetattr(slave, TCSANOW, &raw);
    }
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);

    const int warmup = 50;
    Figures floor;
    {
        const pid_t responder = ::fork();
        if (responder < 0)
            fail("fork failed");
        if (responder == 0)
            respond(slave);
        floor = measureFrames(master, warmup, frames, gapMs, true);
        ::kill(responder, SIGKILL);
        ::waitpid(responder, nullptr, 0);
        ::tcflush(slave, TCIOFLUSH);
    }

    const std::string link = portsDir + "/ttyV0";
    if (::symlink(device, link.c_str()) != 0)
        fail("cannot create " + link + ": " + std::strerror(errno));
    std::snprintf(linkPath, sizeof linkPath, "%s", link.c_str());
    std::atexit(removeLink);
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        ::signal(signal, onSignal);
    std::printf("port: %s -> %s\n", link.c_str(), device);

    // Report until the utility has the port open and answers.
    std::string input;
    const std::string hello = configFrame(1, 0, 0);
    const auto giveUp = Clock::now() + std::chrono::seconds(waitS);
    bool connected = false;
    while (!connected && Clock::now() < giveUp) {
        writeAll(master, hello);
        connected = awaitAck(master, input, Clock::now() + std::chrono::milliseconds(200));
    }
    if (!connected)
        fail("no acknowledge within " + std::to_string(waitS) + " s: pick COM900 in qz4-setup");
    std::printf("connected\n");

    // Let the first report's repaint and any late acknowledges pass.
    awaitAck(master, input, Clock::now() + std::chrono::seconds(1));
    input.clear();

    const Figures same = measureFrames(master, warmup, frames, gapMs, false);
    const Figures changing = measureFrames(master, warmup, frames, gapMs, true);
    std::printf("ack latency over a pseudo-terminal, %ld frames %ld ms apart:\n", frames, gapMs);
    const char *goal = "   goal: median <= 0.2 ms, p99 <= 1 ms";
    printFigures("qz4-setup, same report", same, goal);
    printFigures("qz4-setup, changing", changing, goal);
    printFigures("minimal responder", floor, "");
    const bool failed = same.lost || changing.lost || same.ms.empty() || changing.ms.empty();
    return failed ? 1 : 0;
}
