// SPDX-License-Identifier: MIT
#pragma once
// The options of qz4-setup's command line: parseRequest() reads the arguments
// into a Request, what the run is to do, and checks every value against what
// it may be before anything is opened. A command line that cannot be used
// throws a UsageFailure, whose message names the value and what is allowed.
// The settings of --set --from are read here too, from the JSON that --show
// --json prints, so that a bad file is a bad command line.
// settingsToSend() applies a --set Request to the settings the box reports:
// what is not named keeps the box's value, and only the box's port bits of a
// mask go out. Qt Core only.

#include "link/device_link.h"
#include "network/network_address.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The command line cannot be used as given: the message names the value and what is allowed.
struct UsageFailure
{
    QString message;
};

// A port as --port names it.
struct PortArgument
{
    QString text;       // as given: a COM name, a number, a device path or a network address
    quint16 number = 0; // the number a COM name or number gives; 0 for a path or an address
    std::optional<NetworkAddress> address; // a network address; nullopt for none
};

struct Request
{
    enum Command { Help, Version, List, Show, Set, Discover };
    static constexpr int defaultTimeoutMs = 10000;
    // How long --discover browses without --timeout.
    static constexpr int defaultDiscoverMs = 3000;

    Command command = Help;
    QString helpText; // for Help: the text --help prints
    bool json = false;
    QList<PortArgument> ports; // in the order given, each once
    int timeoutMs = defaultTimeoutMs;
    // The changes of --set: --baud, --rts and --dtr, and what --from names besides.
    std::optional<int> baudIndex; // by DeviceSettings::baudIndex
    std::optional<quint8> rtsMask;
    std::optional<quint8> dtrMask;
};

// The most --from reads; a larger file is no settings file.
inline constexpr qint64 maxSettingsFileBytes = 1 << 20;

// What `arguments` ask for, the program's name first (as
// QCoreApplication::arguments() has it); throws UsageFailure. For --set
// --from it reads the file (standard input for "-").
Request parseRequest(const QStringList &arguments);

// The settings --set sends to the box on `port` ("COM 107") that reported
// `reported`: the request's changes over the box's values, the masks cut to
// protocol::boxPortBits. Throws UsageFailure when the box's baud setting
// names no rate and the request gives none.
DeviceSettings settingsToSend(const Request &request, const DeviceSettings &reported,
                              const QString &port);
