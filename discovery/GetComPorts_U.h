// SPDX-License-Identifier: MIT
#pragma once
// The port-list provider: a hidden window that keeps the display list of the
// machine's serial ports ("Disable" first, then one "COM<n>" entry per port in
// the order the serial-port map lists them) and tells the setup window when it
// has changed. It rescans the map every second. A scan rebuilds the list only
// when the number of ports changes; a failure during a scan ends that scan
// silently, keeping what was added before it.

#include "platform/port_map_keys.h"

#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <memory>

class QListWidget;

class TGetComPorts : public QWidget
{
    Q_OBJECT
public:
    explicit TGetComPorts(std::unique_ptr<PortMapKeys> reg, QWidget *parent = nullptr);

    // Scans the serial-port map and rebuilds the display list when the number of ports changed.
    void GetAvailablePorts();
    bool PortListChanged() const { return ListChanged; }
    // Clears the change flag and returns the display list.
    QStringList GetPortList();

    std::unique_ptr<PortMapKeys> Reg;
    QStringList PortList;
    int PortCount = 0;
    int LastCount = 0;
    bool ListChanged = false;
    QListWidget *ComListBox;
    QTimer Timer1;

    // The timed scan.
    void Timer1Timer();
};
