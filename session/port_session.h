// SPDX-License-Identifier: MIT
#pragma once
// PortSession: the owner of a connection's life, for the setup window and the
// command line alike. It holds the box's port and the device link wired
// together, opens and closes the port, reads what arrives through the link's
// byte step, and, when the device goes away, waits for a device of the same
// identity and opens it again by itself. The window and the command line only
// ask it and listen to it; neither touches the port. Qt Core only, so that the
// command line needs no display.
//
// Its state sits in one place:
//
//   state       event                          next        said
//   Closed      open(n), openAddress(a)        Opening     (throws what is known at once)
//   Opening     the port has opened            Open        opened()
//   Opening     the open failed                Closed      openFailed(failure)
//   Open        the open failed after all      Closed      openFailed(failure)  (a raw TCP
//                                                          station refuses once connected)
//   Open        the device went away           Awaiting    gone()   (Closed without reopen)
//   Awaiting    its identity is there again    Reopening
//   Reopening   the port has opened            Open        reopened()
//   Reopening   the open failed                Awaiting    (quietly: not back yet; so too
//                                                          a reopen that fails once Open)
//   any         close()                        Closed
//
// While Open, the session looks every half second whether the device node is
// still there; while Awaiting, it looks as often for the awaited device (a
// station's port at most once a second). The identity of a device is what
// recognises it after an unplug (port_details.h): its USB serial number, its
// USB port, its kernel name, or a station's address.
//
// Bytes flow one way: the port's data-available event hands its Count to
// receive(), which reads them one by one through the link's byte step; the
// link's acknowledges go back to the port, its log lines and the settings of
// each report come out as logged() and reported().
//
//   open(n)            close, then open port n; throws EBadId / EAlreadyOpen at once
//   openAddress(a)     the same for a network address
//   close()            close the port, end any wait for a device gone; ComNumber 0
//   send(bytes)        queue bytes on the port (ECommNotOpen, EOutputBufferTooSmall)
//   setBaud(rate)      the port's rate
//   flush(ms)          wait at most ms until what is queued has left
//   receive(Count, p)  read Count bytes into the link's byte step (p: poll mode)
//   holdBack()         leave the rest of the bytes announced unread

#include "link/device_link.h"
#include "platform/platform.h"
#include "session/open_failure.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

// The order of the port list: by text, ignoring case (COM10, COM100, COM2, Disable).
bool portListLess(const QString &a, const QString &b);
void sortPortList(QStringList &entries);

class PortSession : public QObject, private LinkOutput
{
    Q_OBJECT
public:
    enum class State { Closed, Opening, Open, Awaiting, Reopening };
    Q_ENUM(State)

    // How often the open device's node is looked at, and an awaited device looked for.
    static constexpr int watchMs = 500;
    // How often a station whose port went away is asked again, at most.
    static constexpr int stationRetryMs = 1000;

    explicit PortSession(SystemPaths paths, QObject *parent = nullptr);
    ~PortSession() override;

    State state() const { return state_; }
    // Whether a device gone is waited for and reopened (the window), or the
    // session simply closes (the command line).
    void setReopenWhenBack(bool reopen) { reopenWhenBack_ = reopen; }

    const ComPort &port() const { return port_; }
    // The port's events, for those who listen (data-available, bytes for a terminal view).
    ComPort &port() { return port_; }
    DeviceLink &link() { return link_; }

    // Stores `number` and starts opening that port, after closing the one
    // open; what is known at once is thrown, the port then closed and
    // ComNumber kept. The open ends with opened() or openFailed().
    void open(quint16 number);
    // The same for the network port at `address`, not listed.
    void openAddress(const NetworkAddress &address);
    // Closes the port and ends any wait for a device gone; ComNumber is 0.
    void close();

    void send(const QByteArray &bytes) override;
    void setBaud(qint32 rate);
    bool flush(int timeoutMs);
    // How long a network port may take to connect and set up its line.
    void setOpenTimeout(int ms) { port_.setOpenTimeout(ms); }

    // The data-available event's bytes: reads `Count` of them, one at a time,
    // through the link's byte step; a byte that cannot be read or handled is
    // dropped and the next goes on.
    void receive(quint16 Count, bool pollMode);
    // Called while receive() runs (from a handler of reported()): the bytes
    // not read yet are left unread.
    void holdBack() { holdBack_ = true; }

signals:
    // A line for the diagnostic log.
    void logged(const QString &line);
    // The settings of a report the link acknowledged.
    void reported(const DeviceSettings &settings);
    // The port asked for by open() or openAddress() is open, on port ComNumber.
    void opened();
    // It could not be opened: the port is closed; ComNumber is 0 for a port
    // not installed, in use or unreachable, and kept otherwise.
    void openFailed(const OpenFailure &failure);
    // The open device went away: the port has closed itself and ComNumber is 0.
    void gone();
    // The awaited device is open again, on port ComNumber.
    void reopened();

private:
    // LinkOutput
    void log(const QString &line) override;
    void showSettings(const DeviceSettings &settings) override;

    void setState(State state);
    void portOpened();
    void portFailed(const ComPortError &error);
    void portGone();
    void watch();
    void tryReopen();
    OpenFailure failureOf(const ComPortError &error) const;

    SystemPaths paths_;
    ComPort port_;
    DeviceLink link_;
    State state_ = State::Closed;
    bool reopenWhenBack_ = true;
    bool holdBack_ = false;
    bool reopened_ = false; // the port open now was opened again by the session
    // The identity of the device open (or being opened), and of the one awaited.
    QString identity_;
    QTimer watch_;
    QElapsedTimer lastStationTry_;
};
