// SPDX-License-Identifier: MIT
#pragma once
// What the command line prints on its output stream: the box's settings as
// text for a person (settingsText) or as JSON for a program (settingsJson),
// the machine's ports as --list shows them, each setting a box reports
// otherwise than it was sent (differences, differsJson), what --set found,
// and the results of several ports, each under its port's name, a port that
// failed among them (failedText, failedJson). Pure
// functions of their arguments: nothing here reads the system or writes to a
// stream. Qt Core only.

#include "line/serial_line.h"
#include "link/device_link.h"
#include "network/stations.h"
#include "platform/port_details.h"
#include "platform/serial_port_map.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <map>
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
// The settings of the box on `port` ("COM107", or an address), with the rate and the lines by port.
QJsonObject settingsJson(const QString &port, const DeviceSettings &settings);
// How a port connected over TLS is secured, as JSON: "version" ("TLS 1.3"),
// "cipher", and the station certificate's "subject", "issuer", "expires"
// (ISO 8601, UTC) and "sha256" (colon hex); the members the connection knows.
// Empty for a plain connection.
QJsonObject tlsJson(const LineFacts &facts);
// `object` with "tls": tlsJson(facts) for a port connected over TLS; `object` otherwise.
QJsonObject withTls(QJsonObject object, const LineFacts &facts);
// The station a network port reached, one line for a person: "Station:
// HOST (ADDRESS), port P, verified" or "..., not verified"; empty for a local
// port (facts without a station).
QString stationText(const LineFacts &facts);
// `object` with "station": {"host", "address", "port", "verified"} for a
// network port, and "tls" as withTls() adds it; `object` otherwise.
QJsonObject withStation(QJsonObject object, const LineFacts &facts);
// A JSON object, or an array of them, as printed: indented, with a line end.
QString jsonText(const QJsonObject &object);
QString jsonText(const QJsonArray &array);
// The result `text` of one port among several: under a line with its name, "COM107:".
QString headedText(const QString &port, const QString &text);

// The ports in the order given: the COM name, the device and the summary, in
// columns; for a remote port the address and its description.
QString listText(const std::vector<ListedPort> &ports);
// The ports in the order given as a JSON array, each with the details it has;
// a remote port with its name, number, url and description. The
// description is the one listText() prints.
QString listJson(const std::vector<ListedPort> &ports);

// What --discover prints of the ports announced by mDNS: a block a port (its
// name, address, what it resolves to, kind, station and device attributes),
// or that none is announced; --json: an array of objects.
// A TLS port's certificate, as `certificates` (by name) holds it, read without
// trust: its names and SHA-256, marked not verified.
QString discoverText(const std::vector<AnnouncedPort> &ports,
                     const std::map<QString, PeekedCertificate> &certificates = {});
QString discoverJson(const std::vector<AnnouncedPort> &ports,
                     const std::map<QString, PeekedCertificate> &certificates = {});

// Each setting that the box reports otherwise than it was sent, one line each.
QStringList differences(const DeviceSettings &sent, const DeviceSettings &box);
// The same as JSON: each member of settingsJson() that differs, as
// {"sent": ..., "reported": ...}; for "rts" and "dtr", only the box's ports
// that differ. Empty when the settings are the same.
QJsonObject differsJson(const DeviceSettings &sent, const DeviceSettings &box);

// What the box said to the settings --set sent: nothing, the settings sent, or others.
enum class Confirmation { NotReported, SameSettings, OtherSettings };
// What --set prints for the box on `com` ("COM 107", or an address), which
// reports `now` (for NotReported: the settings sent, without an answer within
// `timeoutMs`). An empty `com` leaves the port unnamed, for a result that
// stands under its port's name already.
QString setResultText(const QString &com, const DeviceSettings &now, Confirmation confirmation,
                      int timeoutMs);
// The same as JSON, for the box on `port` ("COM107", or an address), which was
// sent `sent`: "confirmed" is true only for SameSettings; for OtherSettings
// "differs" holds differsJson(sent, now).
QJsonObject setResultJson(const QString &port, const DeviceSettings &sent,
                          const DeviceSettings &now, Confirmation confirmation);

// What stands under the name of a port that failed and printed nothing else,
// among several: its exit status, the message being on the error stream.
QString failedText(int exitCode);
// The JSON object of a port that failed, among several: its name as the
// others have it ("port") and "error": {"code": exitCode, "message": message}.
QJsonObject failedJson(const QString &port, int exitCode, const QString &message);
// `object` with the "error" of a port that failed, for one that printed settings.
QJsonObject withError(QJsonObject object, int exitCode, const QString &message);
