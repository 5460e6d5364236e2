// The port-list provider's scan over a sysfs tree with 100 tty entries:
// 60 virtual consoles without a device, 30 serial-core ports (half of them
// phantoms), 10 USB adapters, and 4 virtual ports. Prints the median and
// 99th percentile of one scan.

#include "GetComPorts_U.h"
#include "fake_system.h"
#include "serial_port_map.h"

#include <QApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

template <typename F> void measure(const char *what, int runs, F &&scan)
{
    std::vector<double> us;
    us.reserve(size_t(runs));
    for (int i = 0; i < runs; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        scan();
        const auto t1 = std::chrono::steady_clock::now();
        us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    }
    std::sort(us.begin(), us.end());
    std::printf("%-44s median %7.1f us   p99 %7.1f us   (%d runs)\n", what, us[us.size() / 2],
                us[us.size() * 99 / 100], runs);
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    FakeSystem sys;
    for (int i = 0; i < 60; ++i)
        sys.addVirtualConsole(QStringLiteral("tty%1").arg(i));
    for (int i = 0; i < 30; ++i)
        sys.addClassEntry(QStringLiteral("ttyS%1").arg(i), i % 2 ? "0" : "4");
    for (int i = 0; i < 10; ++i)
        sys.addClassEntry(QStringLiteral("ttyUSB%1").arg(i));
    for (int i = 0; i < 4; ++i)
        sys.addVirtualPort(QStringLiteral("ttyV%1").arg(i));
    sys.setConsole("tty0\n");

    SerialPortMap map(sys.paths());
    std::printf("port scan over %d tty entries, %zu serial ports found\n", 100 + 4,
                map.ports().size());
    measure("serial-port map, one scan", 2000, [&] { map.ports(); });

    TGetComPorts provider(std::make_unique<SerialPortMap>(sys.paths()));
    provider.Timer1.stop();
    measure("provider scan, count unchanged", 2000, [&] { provider.Timer1Timer(); });
    measure("provider scan with rebuild of the list", 2000, [&] {
        provider.PortCount = 0;
        provider.Timer1Timer();
    });
    return 0;
}
