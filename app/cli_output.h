// SPDX-License-Identifier: MIT
#pragma once
// What the command line prints on its output stream: the box's settings as
// text for a person (settingsText) or as JSON for a program (settingsJson),
// the machine's ports as --list shows them, each setting a box reports
// otherwise than it was sent (differences), and what --set found. Pure
// functions of their arguments: nothing here reads the system or writes to a
// stream. Qt Core only.

#include "link/device_link.h"
#include "platform/port_details.h"
#include "platform/serial_port_map.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <vector>

// A port as --list shows it.
struct ListedPort
{
    SerialPortEntry entry;
    PortDetails details;
};

// A time as the messages give it: "0.5 s".
QString secondsText(int ms);
// The rate of a baud setting, "9600", or "unknown (setting 7)" for one that names none.
QString baudText(quint8 baudIndex);

// The settings, one line for the rate and one for each of the box's ports.
QString settingsText(const DeviceSettings &settings);
// The settings of the box on port `number`, with the rate and the lines by port.
QJsonObject settingsJson(quint16 number, const DeviceSettings &settings);
// A JSON object as printed: indented, with a line end.
QString jsonText(const QJsonObject &object);

// The ports in the order given: the COM name, the device and the summary, in columns.
QString listText(const std::vector<ListedPort> &ports);
// The ports in the order given as a JSON array, each with the details it has.
QString listJson(const std::vector<ListedPort> &ports);

// Each setting that the box reports otherwise than it was sent, one line each.
QStringList differences(const DeviceSettings &sent, const DeviceSettings &box);

// What the box said to the settings --set sent: nothing, the settings sent, or others.
enum class Confirmation { NotReported, SameSettings, OtherSettings };
// What --set prints for the box on port `number`, which reports `now` (for
// NotReported: the settings sent, without an answer within `timeoutMs`).
QString setResultText(quint16 number, const DeviceSettings &now, Confirmation confirmation,
                      int timeoutMs);
QString setResultJson(quint16 number, const DeviceSettings &now, Confirmation confirmation);
