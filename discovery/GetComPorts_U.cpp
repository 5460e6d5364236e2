// SPDX-License-Identifier: MIT
#include "discovery/GetComPorts_U.h"

#include <QListWidget>

TGetComPorts::TGetComPorts(std::unique_ptr<PortMapKeys> reg, QWidget *parent)
    : QWidget(parent), Reg(std::move(reg)), ComListBox(new QListWidget(this))
{
    // The widget is never shown; it only holds the display list.
    setAttribute(Qt::WA_DontShowOnScreen);
    ComListBox->setSortingEnabled(false);
    Timer1.setInterval(1000);
    connect(&Timer1, &QTimer::timeout, this, &TGetComPorts::Timer1Timer);
    Timer1.start();
    // The first scan runs at once; the timer's first scan comes a second later.
    GetAvailablePorts();
}

void TGetComPorts::GetAvailablePorts()
{
    static const QString devicePrefix = QStringLiteral("\\Device\\");
    PortList.clear();
    try {
        bool found = true;
        // The keys are opened in turn. A missing key, or one that fails to open, ends the scan
        // with the display list untouched.
        for (const char *subkey : {"HARDWARE", "DEVICEMAP", "SERIALCOMM"}) {
            const QString name = QString::fromLatin1(subkey);
            if (!Reg->keyExists(name) || !Reg->openKey(name)) {
                found = false;
                break;
            }
        }
        if (found) {
            PortList = Reg->valueNames();
            // Only a change in the count rebuilds the list. A port swapped for another keeps the
            // count, so the old entry stays. PortCount starts at 0, so a first scan with no ports
            // adds no "Disable" either.
            if (PortList.size() != PortCount) {
                PortCount = int(PortList.size());
                ComListBox->clear();
                ComListBox->addItem(QStringLiteral("Disable"));
                // Only value names containing "\Device\" give an entry, and the entry's text is
                // that value's data.
                for (const QString &name : std::as_const(PortList))
                    if (name.contains(devicePrefix))
                        ComListBox->addItem(Reg->readString(name));
            }
        }
    } catch (...) {
        // A scan that fails keeps what it added; the next one starts afresh.
    }
    // The key is closed on every path, including a missing key or a failed scan.
    Reg->closeKey();
}

QStringList TGetComPorts::GetPortList()
{
    ListChanged = false;
    QStringList list;
    list.reserve(ComListBox->count());
    for (int i = 0; i < ComListBox->count(); ++i)
        list.append(ComListBox->item(i)->text());
    return list;
}

void TGetComPorts::Timer1Timer()
{
    // The count includes "Disable". ListChanged is only set here and is only cleared by
    // GetPortList().
    LastCount = ComListBox->count();
    GetAvailablePorts();
    if (ComListBox->count() != LastCount)
        ListChanged = true;
}
