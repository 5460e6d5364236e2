// SPDX-License-Identifier: MIT
// The network port against ser2net on 127.0.0.1, serving a pseudo-terminal:
// - the open: the time from setOpen(true) to opened() over RFC 2217, the line
//   set up through the server, over a number of opens;
// - the acknowledge latency: a box report written at the pseudo-terminal's far
//   end to the acknowledge "QZ4CMD;" read back there, with the utility's
//   session (the port, the byte step and the link) acknowledging, through
//   ser2net over RFC 2217 beside the same through a local pseudo-terminal port.
// Prints the median and the 99th percentile of each. ser2net runs in the
// foreground as this program's child, on 127.0.0.1 only, and is ended by its
// pid; without ser2net the benchmark says so and measures nothing.
//
//   bench_network_open [--opens N] [--frames N]   (defaults 50 and 500)

#include "bench/bench_station.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const BenchOptions options = parseOptions(argc, argv);
    const QString program = ser2netToMeasure();
    if (program.isEmpty())
        return 0;

    // A machine with one port, ttyUSB0 (COM100), whose device is the local
    // pseudo-terminal; the network ports are opened by their address.
    BenchStation station;
    if (!station.make() || !station.start())
        return 1;
    const SystemPaths &paths = station.paths;
    const QString url = station.server->url();
    std::printf("  ser2net %s on 127.0.0.1 serving a pseudo-terminal; %d opens, %d frames\n",
                ser2netVersion(program).constData(), options.opens, options.frames);

    // -- the open
    std::printf("== the open: setOpen(true) to opened(), RFC 2217 through ser2net\n");
    benchOpens("open", paths, url, options.opens);

    // -- the acknowledge latency
    std::printf("== acknowledge latency: report written at the far end to \"QZ4CMD;\" read "
                "there\n");
    {
        PortSession session(paths);
        if (openWhenFree(session, url))
            printFigures("through ser2net, RFC 2217 on 127.0.0.1",
                         acknowledgeLatency(session, station.remote.master, options.frames));
        else
            std::printf("  through ser2net: the line was not set up\n");
    }
    {
        PortSession session(paths);
        try {
            session.open(100);
            // The open ends on the event loop once the search for a holder is done.
            runUntil([&] { return session.state() != PortSession::State::Opening; }, 10000);
            printFigures("local pseudo-terminal port",
                         acknowledgeLatency(session, station.local.master, options.frames));
        } catch (const ComPortError &e) {
            std::printf("  local pseudo-terminal port: %s\n", e.what());
        }
    }
    station.server->stop();
    return 0;
}
