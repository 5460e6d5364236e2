// SPDX-License-Identifier: MIT
#include "discovery/GetComPorts_U.h"

#include <QListWidget>
#include <QTest>

namespace {

// A serial-port key held in memory, with the failures a real one can show.
class FakeKeys : public PortMapKeys
{
public:
    struct Value
    {
        QString name, data;
    };
    QList<Value> values;
    bool keyPresent = true;
    QString failingValue; // readString of this name fails
    int openKeys = 0;     // keys opened and not yet closed

    bool keyExists(const QString &subkey) override
    {
        const QStringList chain = {"HARDWARE", "DEVICEMAP", "SERIALCOMM"};
        return subkey == chain.value(depth) && (subkey != "SERIALCOMM" || keyPresent);
    }
    bool openKey(const QString &subkey) override
    {
        if (!keyExists(subkey))
            return false;
        ++depth;
        openKeys = 1;
        return true;
    }
    QStringList valueNames() override
    {
        QStringList names;
        for (const Value &v : values)
            names << v.name;
        return names;
    }
    QString readString(const QString &name) override
    {
        if (name == failingValue)
            throw PortMapError("value vanished");
        for (const Value &v : values)
            if (v.name == name)
                return v.data;
        throw PortMapError("no such value");
    }
    void closeKey() override
    {
        depth = 0;
        openKeys = 0;
    }

    void add(const QString &tty, int number)
    {
        values.append({"\\Device\\" + tty, "COM" + QString::number(number)});
    }

private:
    int depth = 0;
};

QStringList entries(TGetComPorts &provider)
{
    QStringList list;
    for (int i = 0; i < provider.ComListBox->count(); ++i)
        list << provider.ComListBox->item(i)->text();
    return list;
}

} // namespace

class TestPortProvider : public QObject
{
    Q_OBJECT
private slots:
    void firstScanListsDisableThenPortsInScanOrder()
    {
        auto keys = std::make_unique<FakeKeys>();
        keys->add("ttyUSB0", 100);
        keys->add("ttyS1", 2);
        keys->values.append(
            FakeKeys::Value{"Serial0", "COM7"}); // no "\Device\": counted, not listed
        FakeKeys *k = keys.get();
        TGetComPorts provider(std::move(keys));
        QCOMPARE(entries(provider), (QStringList{"Disable", "COM100", "COM2"}));
        QCOMPARE(provider.PortCount, 3);
        QCOMPARE(provider.PortList.size(), 3);
        QCOMPARE(k->openKeys, 0);
        QVERIFY(!provider.PortListChanged());
        QVERIFY(!provider.isVisible());
    }

    void keyEmptyAtFirstStaysEmptyUntilAPortAppears()
    {
        auto keys = std::make_unique<FakeKeys>();
        FakeKeys *k = keys.get();
        TGetComPorts provider(std::move(keys));
        QVERIFY(entries(provider).isEmpty());
        provider.Timer1Timer();
        QVERIFY(entries(provider).isEmpty());
        QVERIFY(!provider.PortListChanged());

        k->add("ttyACM0", 200);
        provider.Timer1Timer();
        QCOMPARE(entries(provider), (QStringList{"Disable", "COM200"}));
        QVERIFY(provider.PortListChanged());
        QCOMPARE(provider.GetPortList(), (QStringList{"Disable", "COM200"}));
        QVERIFY(!provider.PortListChanged());

        // Emptied later: the list becomes "Disable" alone.
        k->values.clear();
        provider.Timer1Timer();
        QCOMPARE(entries(provider), QStringList{"Disable"});
        QVERIFY(provider.PortListChanged());
    }

    void changesAreSeenByCountOnly()
    {
        auto keys = std::make_unique<FakeKeys>();
        keys->add("ttyUSB0", 100);
        FakeKeys *k = keys.get();
        TGetComPorts provider(std::move(keys));
        // One port replaced by another between two scans: the count is equal, nothing is seen.
        k->values.clear();
        k->add("ttyUSB1", 101);
        provider.Timer1Timer();
        QCOMPARE(entries(provider), (QStringList{"Disable", "COM100"}));
        QVERIFY(!provider.PortListChanged());
        // A name without "\Device\" added: a rebuild, but the same number of entries.
        k->values.append(FakeKeys::Value{"Serial0", "COM7"});
        provider.Timer1Timer();
        QCOMPARE(entries(provider), (QStringList{"Disable", "COM101"}));
        QCOMPARE(provider.PortCount, 2);
        QVERIFY(!provider.PortListChanged());
    }

    void missingKeyKeepsTheList()
    {
        auto keys = std::make_unique<FakeKeys>();
        keys->add("ttyS0", 1);
        FakeKeys *k = keys.get();
        TGetComPorts provider(std::move(keys));
        k->keyPresent = false;
        provider.Timer1Timer();
        QCOMPARE(entries(provider), (QStringList{"Disable", "COM1"}));
        QVERIFY(provider.PortList.isEmpty());
        QCOMPARE(k->openKeys, 0);

        auto none = std::make_unique<FakeKeys>();
        none->keyPresent = false;
        TGetComPorts empty(std::move(none));
        QVERIFY(entries(empty).isEmpty());
    }

    void failedReadEndsTheScanKeepingWhatWasAdded()
    {
        auto keys = std::make_unique<FakeKeys>();
        keys->add("ttyS0", 1);
        keys->add("ttyS1", 2);
        keys->add("ttyS2", 3);
        keys->failingValue = "\\Device\\ttyS1";
        FakeKeys *k = keys.get();
        TGetComPorts provider(std::move(keys));
        QCOMPARE(entries(provider), (QStringList{"Disable", "COM1"}));
        QCOMPARE(provider.PortCount, 3);
        QCOMPARE(k->openKeys, 0);
        // The count is unchanged, so the next scan does not rebuild.
        k->failingValue.clear();
        provider.Timer1Timer();
        QCOMPARE(entries(provider), (QStringList{"Disable", "COM1"}));
    }

    void timerScansEverySecond()
    {
        auto keys = std::make_unique<FakeKeys>();
        FakeKeys *k = keys.get();
        TGetComPorts provider(std::move(keys));
        QCOMPARE(provider.Timer1.interval(), 1000);
        QVERIFY(provider.Timer1.isActive());
        k->add("ttyUSB3", 103);
        QTRY_VERIFY_WITH_TIMEOUT(provider.PortListChanged(), 2500);
        QCOMPARE(entries(provider), (QStringList{"Disable", "COM103"}));
    }
};

QTEST_MAIN(TestPortProvider)
#include "tst_port_provider.moc"
