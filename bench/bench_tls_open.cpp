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

#include "bench/bench_station.h"
#include "tests/tls_fixture.h"

#include <QCoreApplication>

#include <cstdio>
#include <utility>

namespace {

// The acknowledge latency through the port at `url`, whose line's far end is `master`.
void measureAcknowledge(const SystemPaths &paths, const QString &url, int master, int frames,
                        const char *what)
{
    PortSession session(paths);
    if (!openWhenFree(session, url)) {
        std::printf("  %s: the line was not set up\n", what);
        return;
    }
    printFigures(what, acknowledgeLatency(session, master, frames));
    session.close();
    runUntil([] { return false; }, 50);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const BenchOptions options = parseOptions(argc, argv);
    const QString program = ser2netToMeasure();
    if (program.isEmpty())
        return 0;
    if (opensslProgram().isEmpty()) {
        std::printf("  not measured: openssl is not installed\n");
        return 0;
    }
    TlsFixture tls;
    if (!tls.make()) {
        std::fprintf(stderr, "the certificates were not made: %s\n", qPrintable(tls.error()));
        return 1;
    }

    BenchStation station;
    if (!station.make())
        return 1;
    Ser2netTls serving;
    serving.cert = tls.ipStation.cert;
    serving.key = tls.ipStation.key;
    station.server->setTls(serving);
    if (!station.start())
        return 1;
    const SystemPaths &paths = station.paths;
    const QString plainUrl = station.server->url();
    const QString tlsUrl = station.server->tlsUrl("ca=" + tls.ca.cert);
    std::printf("  ser2net %s on 127.0.0.1 serving a pseudo-terminal, EC P-256 certificates; "
                "%d opens, %d frames\n",
                ser2netVersion(program).constData(), options.opens, options.frames);

    // -- the open, in the same ser2net, plain and inside TLS
    std::printf("== the open: setOpen(true) to opened(), through ser2net\n");
    for (const auto &[what, url] :
         {std::pair{"RFC 2217", plainUrl}, std::pair{"RFC 2217 inside TLS", tlsUrl}})
        benchOpens(what, paths, url, options.opens);

    // -- the acknowledge latency
    std::printf("== acknowledge latency: report written at the far end to \"QZ4CMD;\" read "
                "there\n");
    measureAcknowledge(paths, plainUrl, station.remote.master, options.frames,
                       "through ser2net, RFC 2217 on 127.0.0.1");
    measureAcknowledge(paths, tlsUrl, station.remote.master, options.frames,
                       "through ser2net, RFC 2217 inside TLS");
    station.server->stop();
    return 0;
}
