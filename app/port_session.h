// SPDX-License-Identifier: MIT
#pragma once
// The box on one serial port, as the setup window and the command line both
// drive it: the port and the device link wired together, the receive loop,
// the words of an open failure, the port list's order, and the reopen of a
// device that went away once it is back. Qt Core only, so that the command
// line needs no display.
//
// Bytes flow one way: the port's data-available event hands its Count to
// receive(), which reads them one by one through the link's byte step; the
// link's acknowledges go back to the port, its log lines and the settings of
// each report come out as the signals logged() and reported().
//
// The identity of the open port's device is kept; when the device goes away
// the port closes, gone() is said once, and reconnect() (run by the owner's
// periodic duty) opens a device of that identity again when one is there,
// until close() or another open() ends the wait. A network port is the same
// address tried again, at most once a second; its open ends later, with
// reopened() or, quietly, another wait.
//
// A network port's open returns at once; when its line cannot be set up,
// openFailed() says why and the port is closed.
//
//   open(n)            close, then open port n; throws the port's failure kinds
//   openAddress(url)   the same for a network address
//   close()            close the port and end any wait for a device gone
//   receive(Count, p)  read Count bytes into the link's byte step (p: poll mode)
//   holdBack()         leave the rest of the bytes announced unread
//   reconnect()        close a device gone; reopen the awaited one (then reopened())

#include "link/device_link.h"
#include "platform/platform.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>

// An open failure as the user reads it: the headline says what failed (the
// window's error box shows it as its text), the reason why and what to do
// (the box's informative text). A terminal gets both on one line, text().
struct OpenFailure
{
    enum Kind { NotInstalled, InUse, AccessDenied, Unreachable, Other };
    Kind kind = Other;
    // "COM 107 not installed", "COM 107 already in use", "COM 800 cannot be reached", "COM 107"
    QString headline;
    QString reason; // the port's own sentences

    QString text() const { return headline + QStringLiteral(": ") + reason; }
};

// What the failure `error` of opening port `number` tells the user; a port
// opened by its address is named by `port` in its stead.
OpenFailure describeOpenFailure(quint16 number, const ComPortError &error);
OpenFailure describeOpenFailure(const QString &port, const ComPortError &error);

// A port in the words of the error boxes: "COM 107".
QString comLabel(quint16 number);

// The order of the port list: by text, ignoring case (COM10, COM100, COM2, Disable).
bool portListLess(const QString &a, const QString &b);
void sortPortList(QStringList &entries);

class PortSession : public QObject, private LinkOutput
{
    Q_OBJECT
public:
    explicit PortSession(SystemPaths paths, QObject *parent = nullptr);
    ~PortSession() override;

    ComPort &port() { return port_; }
    const ComPort &port() const { return port_; }
    DeviceLink &link() { return link_; }

    // Stores `number` and opens that port, after closing the one open; the
    // port's failure kinds are thrown as they come, the port then closed.
    void open(quint16 number);
    // The same for the network port at `url` (rfc2217:// or tcp://), not listed.
    void openAddress(const QString &url);
    // Closes the port and ends any wait for a device gone.
    void close();

    // The data-available event's bytes: reads `Count` of them, one at a time,
    // through the link's byte step; a byte that cannot be read or handled is
    // dropped and the next goes on.
    void receive(quint16 Count, bool pollMode);
    // Called while receive() runs (from a handler of reported()): the bytes
    // not read yet are left unread.
    void holdBack() { holdBack_ = true; }

    // Closes the port when its device node has gone; opens the awaited device
    // again when a port of its identity is there, announced by reopened(). A
    // device back but not ready to open stays awaited, quietly.
    void reconnect();

    // The identity of the device of port `number` now; empty when there is none.
    QString identityOf(quint16 number) const;

signals:
    // A line for the diagnostic log.
    void logged(const QString &line);
    // The settings of a report the link acknowledged.
    void reported(const DeviceSettings &settings);
    // The open device went away: the port has closed itself and ComNumber is 0.
    void gone();
    // The awaited device is open again, on port ComNumber.
    void reopened();
    // A network port's line could not be set up; the port has closed.
    void openFailed(const OpenFailure &failure);

private:
    // LinkOutput
    void send(const QByteArray &bytes) override;
    void log(const QString &line) override;
    void showSettings(const DeviceSettings &settings) override;

    void deviceGone();
    void networkOpened();
    void networkFailed(const ComPortError &error);

    SystemPaths paths_;
    ComPort port_;
    DeviceLink link_;
    bool holdBack_ = false;
    // The identity of the open port's device, and of the one whose return is
    // awaited after it went away (empty while none is).
    QString openIdentity_;
    QString awaitedIdentity_;
    // A reopen of a network port under way, and when the last one started.
    bool reopening_ = false;
    QElapsedTimer lastNetworkTry_;
};
