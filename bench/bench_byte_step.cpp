// SPDX-License-Identifier: MIT
// Throughput of the device link's byte step: MB/s (10^6 bytes a second of the
// thread's CPU time), for random bytes in configuration mode, for a line that never ends
// (receivedText full and trimmed all the time), and for random bytes in poll mode.

#include "link/protocol.h"
#include "tests/linked_output.h"

#include <QByteArray>

#include <algorithm>
#include <cstdio>
#include <random>

#include <time.h>

namespace {

class NullOutput
{
public:
    void send(const QByteArray &) {}
    void log(const QString &) {}
    void showSettings(const DeviceSettings &) {}
};

constexpr qsizetype StreamSize = 64 * 1024 * 1024;
constexpr int Rounds = 5;

// CPU time of this thread, so that other work on the machine does not count.
double threadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

QByteArray randomBytes(bool withTerminators)
{
    QByteArray bytes(StreamSize, Qt::Uninitialized);
    std::mt19937_64 generator(20240601);
    for (qsizetype i = 0; i < bytes.size(); i += 8) {
        const quint64 word = generator();
        for (int k = 0; k < 8; ++k)
            bytes[i + k] = char(word >> (8 * k));
    }
    if (!withTerminators)
        std::replace_if(
            bytes.begin(), bytes.end(),
            [](char c) { return c == protocol::terminator || c == '\r' || c == '\n'; }, 'x');
    return bytes;
}

// Best of a few rounds, each through a fresh link.
double megabytesPerSecond(const QByteArray &bytes, bool pollMode)
{
    double best = 0;
    for (int round = 0; round < Rounds; ++round) {
        NullOutput output;
        LinkedTo link(output);
        const auto *data = reinterpret_cast<const uchar *>(bytes.constData());
        const double start = threadSeconds();
        for (qsizetype i = 0; i < bytes.size(); ++i)
            link.byteStep(data[i], pollMode);
        const double elapsed = threadSeconds() - start;
        best = std::max(best, double(bytes.size()) / elapsed / 1e6);
    }
    return best;
}

} // namespace

int main()
{
    const QByteArray random = randomBytes(true);
    const QByteArray endless = randomBytes(false);
    std::printf("byte step over %lld MiB, thread CPU time, best of %d rounds:\n",
                static_cast<long long>(StreamSize / (1024 * 1024)), Rounds);
    std::printf("  configuration mode, random bytes:        %8.1f MB/s\n",
                megabytesPerSecond(random, false));
    std::printf("  configuration mode, no terminators:      %8.1f MB/s\n",
                megabytesPerSecond(endless, false));
    std::printf("  poll mode, random bytes:                 %8.1f MB/s\n",
                megabytesPerSecond(random, true));
    return 0;
}
