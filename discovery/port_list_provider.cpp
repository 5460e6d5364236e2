// SPDX-License-Identifier: MIT
#include "discovery/port_list_provider.h"

#include <QCoreApplication>

#include <limits>

bool portListLess(const QString &a, const QString &b)
{
    return QString::compare(a, b, Qt::CaseInsensitive) < 0;
}

bool isDigitString(QStringView text)
{
    if (text.isEmpty())
        return false;
    qint64 value = 0;
    for (QChar c : text) {
        if (c < u'0' || c > u'9')
            return false;
        const int digit = c.unicode() - u'0';
        if (value > (std::numeric_limits<qint64>::max() - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    return true;
}

int portNumberOf(QStringView text)
{
    QString digits;
    for (QChar c : text)
        if (c >= u'0' && c <= u'9')
            digits.append(c);
    if (!isDigitString(digits))
        return 0;
    const qint64 value = digits.toLongLong();
    return value > 65535 ? 0 : int(value);
}

PortListProvider::PortListProvider(SystemPaths paths, QObject *parent)
    : QObject(parent), paths_(std::move(paths))
{
    timer_.setInterval(scanIntervalMs);
    connect(&timer_, &QTimer::timeout, this, &PortListProvider::scan);
    timer_.start();
    scan();
    // The window takes the first list when its own is empty; only a timed scan says "changed".
    changed_ = false;
}

void PortListProvider::scan()
{
    std::vector<PortListEntry> ports;
    try {
        const SerialPortMap map(paths_);
        if (!map.readable())
            return;
        for (const SerialPortEntry &port : map.ports())
            ports.push_back({port.number, comName(port.number), port.kind, port.location()});
    } catch (...) {
        // A scan that fails keeps the list; the next one starts afresh.
        return;
    }
    if (ports == ports_)
        return;
    ports_ = std::move(ports);
    entries_.clear();
    // The entry that closes the port, in the user's language; it sorts by
    // its text like every entry.
    entries_.push_back({0,
                        QCoreApplication::translate("PortListProvider", "Disable"),
                        SerialPortEntry::Kind::Device,
                        {}});
    entries_.insert(entries_.end(), ports_.begin(), ports_.end());
    changed_ = true;
}

std::vector<PortListEntry> PortListProvider::takeEntries()
{
    changed_ = false;
    return entries_;
}
