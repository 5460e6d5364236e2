// SPDX-License-Identifier: MIT
#pragma once
// A device link whose writes, log lines and reports go to one object of the
// test's, with send(bytes), log(line) and showSettings(settings): the link's
// writer and its signals, gathered where a test, a benchmark or a fuzz target
// records or checks them.

#include "link/device_link.h"

template <typename Output> class LinkedTo : public DeviceLink
{
public:
    explicit LinkedTo(Output &output)
        : DeviceLink([&output](const QByteArray &bytes) { output.send(bytes); })
    {
        connect(this, &DeviceLink::logged, this,
                [&output](const QString &line) { output.log(line); });
        connect(this, &DeviceLink::reported, this,
                [&output](const DeviceSettings &settings) { output.showSettings(settings); });
    }
};
