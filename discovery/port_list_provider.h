// SPDX-License-Identifier: MIT
#pragma once
// The port-list provider: it keeps the list of the machine's serial ports as
// entries ("Disable" first, then one "COM<n>" entry per port of the serial-port
// map, in the map's order), rescans the map every second and tells the setup
// window when the list has changed. A change is any change in the set of
// entries (a port that came, one that went, one swapped for another under a
// number), not of their count. While the map cannot be read (no sysfs tty
// folder), the list stays as it was; a map with no ports at the first scan
// leaves the list empty, without "Disable", until a port appears. A scan that
// fails keeps the list it had. Qt Core only.
//
//   scan()          read the map now; the list changes when its entries do
//   hasChanged()    whether a scan changed the list since it was last taken
//   takeEntries()   clears the change flag and returns the list
//
// The number of a port travels with its entry; nothing reads it back out of
// the entry's text. portNumberOf() is the number written in a text, for text
// that comes from elsewhere.

#include "platform/serial_port_map.h"
#include "platform/system_paths.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <vector>

// One entry of the port list: a port, or "Disable" (number 0).
struct PortListEntry
{
    int number = 0;
    QString text; // "COM107", or "Disable"
    SerialPortEntry::Kind kind = SerialPortEntry::Kind::Device;
    QString location; // device path or address; empty for "Disable"

    bool isDisable() const { return number == 0; }
    bool operator==(const PortListEntry &) const = default;
};

// The order of the port list: by text, ignoring case (COM10, COM100, COM2, Disable).
bool portListLess(const QString &a, const QString &b);

// True when `text` is a non-empty string of decimal digits ('0' to '9' only:
// no sign, blank or point) whose value fits a signed 64-bit integer.
bool isDigitString(QStringView text);
// The number formed by all decimal digits of `text`, wherever they stand
// ("C1O2" gives 12); 0 when there are none or their value exceeds 65535, the
// largest port number.
int portNumberOf(QStringView text);

class PortListProvider : public QObject
{
    Q_OBJECT
public:
    static constexpr int scanIntervalMs = 1000;

    // Scans once at once, then every second.
    explicit PortListProvider(SystemPaths paths, QObject *parent = nullptr);

    void scan();
    bool hasChanged() const { return changed_; }
    std::vector<PortListEntry> takeEntries();
    const std::vector<PortListEntry> &entries() const { return entries_; }
    const QTimer &scanTimer() const { return timer_; }

private:
    SystemPaths paths_;
    // The ports the list was last built from.
    std::vector<PortListEntry> ports_;
    std::vector<PortListEntry> entries_;
    bool changed_ = false;
    QTimer timer_;
};
