// SPDX-License-Identifier: MIT
// The port-list provider over a fake machine: the list's entries, and when a
// scan changes them.

#include "discovery/port_list_provider.h"
#include "tests/fake_system.h"

#include <QTest>

namespace {

// The list as text and number, in the provider's order.
QStringList listed(const std::vector<PortListEntry> &entries)
{
    QStringList out;
    for (const PortListEntry &e : entries)
        out << QStringLiteral("%1=%2").arg(e.text).arg(e.number);
    return out;
}

} // namespace

class TestPortProvider : public QObject
{
    Q_OBJECT
private slots:
    void firstScanListsDisableThenEntriesInMapOrder()
    {
        FakeSystem sys;
        sys.addUsbPort(QStringLiteral("ttyUSB0"));
        sys.addPtyPort(QStringLiteral("ttyS1"));
        PortListProvider provider(sys.paths());
        QCOMPARE(listed(provider.entries()), (QStringList{"Disable=0", "COM2=2", "COM100=100"}));
        const PortListEntry &usb = provider.entries().back();
        QCOMPARE(usb.kind, SerialPortEntry::Kind::Device);
        QVERIFY(usb.location.endsWith(QLatin1StringView("/dev/ttyUSB0")));
        // The window takes the first list because its own is empty.
        QVERIFY(!provider.hasChanged());
    }

    void noPortsAtFirstStaysEmptyUntilAPortAppears()
    {
        FakeSystem sys;
        PortListProvider provider(sys.paths());
        QVERIFY(provider.entries().empty());
        provider.scan();
        QVERIFY(provider.entries().empty());
        QVERIFY(!provider.hasChanged());

        sys.addUsbPort(QStringLiteral("ttyACM0"));
        provider.scan();
        QVERIFY(provider.hasChanged());
        QCOMPARE(listed(provider.takeEntries()), (QStringList{"Disable=0", "COM200=200"}));
        QVERIFY(!provider.hasChanged());

        // Emptied later: the list becomes "Disable" alone.
        sys.removePort(QStringLiteral("ttyACM0"));
        provider.scan();
        QVERIFY(provider.hasChanged());
        QCOMPARE(listed(provider.entries()), QStringList{"Disable=0"});
    }

    // A port that leaves and another that arrives between two scans, the
    // count staying the same, shows at the next scan.
    void portSwappedForAnotherShowsWithinOneScan()
    {
        FakeSystem sys;
        sys.addUsbPort(QStringLiteral("ttyUSB7"));
        PortListProvider provider(sys.paths());
        sys.removePort(QStringLiteral("ttyUSB7"));
        sys.addUsbPort(QStringLiteral("ttyUSB8"));
        provider.scan();
        QVERIFY(provider.hasChanged());
        QCOMPARE(listed(provider.takeEntries()), (QStringList{"Disable=0", "COM108=108"}));
        // The same ports again change nothing.
        provider.scan();
        QVERIFY(!provider.hasChanged());
    }

    void unreadableMapKeepsTheList()
    {
        FakeSystem sys;
        sys.addPtyPort(QStringLiteral("ttyS0"));
        PortListProvider provider(sys.paths());
        QDir(sys.path(QStringLiteral("sys/class/tty"))).removeRecursively();
        provider.scan();
        QVERIFY(!provider.hasChanged());
        QCOMPARE(listed(provider.entries()), (QStringList{"Disable=0", "COM1=1"}));
    }

    void scansEverySecond()
    {
        FakeSystem sys;
        PortListProvider provider(sys.paths());
        QCOMPARE(provider.scanTimer().interval(), 1000);
        QVERIFY(provider.scanTimer().isActive());
        sys.addUsbPort(QStringLiteral("ttyUSB3"));
        QTRY_VERIFY_WITH_TIMEOUT(provider.hasChanged(), 5000);
        QCOMPARE(listed(provider.entries()), (QStringList{"Disable=0", "COM103=103"}));
    }
};

QTEST_MAIN(TestPortProvider)
#include "tst_port_provider.moc"
