// SPDX-License-Identifier: MIT
// The port-list provider's scan over a sysfs tree with 100 tty entries:
// 60 virtual consoles without a device, 30 serial-core ports (half of them
// phantoms), 10 USB adapters, and 4 virtual ports. Then the port details
// over another tree of 100 tty entries, 20 of them USB adapters with their
// attributes: one scan, the first cache update that reads every port's
// details, a steady update with nothing new, and the search for the holder of
// a port that nobody holds (the whole of /proc). Prints the median and 99th
// percentile of each.

#include "discovery/port_list_provider.h"
#include "platform/port_details.h"
#include "platform/serial_port_map.h"
#include "tests/fake_system.h"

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

    PortListProvider provider(sys.paths());
    measure("provider scan, ports unchanged", 2000, [&] { provider.scan(); });

    FakeSystem usb;
    for (int i = 0; i < 60; ++i)
        usb.addVirtualConsole(QStringLiteral("tty%1").arg(i));
    for (int i = 0; i < 20; ++i)
        usb.addClassEntry(QStringLiteral("ttyS%1").arg(i), i % 2 ? "0" : "4");
    for (int i = 0; i < 20; ++i) {
        const QString name =
            i < 15 ? QStringLiteral("ttyUSB%1").arg(i) : QStringLiteral("ttyACM%1").arg(i - 15);
        UsbAttributes attributes;
        attributes.serial = "A10KZP" + QByteArray::number(i);
        attributes.usbPath = QStringLiteral("1-%1.%2").arg(1 + i / 4).arg(1 + i % 4);
        if (i >= 15)
            attributes.driver = QStringLiteral("cdc_acm");
        usb.addUsbPort(name, attributes);
    }
    usb.setConsole("tty0\n");
    SerialPortMap usbMap(usb.paths());
    const std::vector<SerialPortEntry> ports = usbMap.ports();
    std::printf("port details over %d tty entries, %zu serial ports found, 20 of them USB\n", 100,
                ports.size());
    measure("serial-port map, one scan", 2000, [&] { usbMap.ports(); });
    measure("details cache, first update (all read)", 1000, [&] {
        PortDetailsCache fresh(usb.paths());
        fresh.update(ports);
    });
    PortDetailsCache cache(usb.paths());
    cache.update(ports);
    measure("details cache, steady update", 2000, [&] { cache.update(ports); });
    const QString device = usbMap.port(100)->device;
    measure("findPortHolder of a port nobody holds", 200,
            [&] { findPortHolder(usb.paths(), device); });
    return 0;
}
