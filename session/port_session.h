// SPDX-License-Identifier: MIT
#pragma once
// PortSession: the owner of a connection's life, for the setup window and the
// command line alike. It holds the serial port, its line and the device link
// wired together inside itself: it opens and closes the port, hands what the
// port receives to the link, and, when the device goes away, waits for a
// device of the same identity and opens it again by itself. The window and
// the command line only ask it and listen to it; neither sees the port, its
// line or its exceptions. Qt Core only, so that the command line needs no
// display.
//
// Its state sits in one place:
//
//   state       event                          next        said
//   Closed      open(n), openAddress(a)        Opening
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
// An open never throws: what is known at once (no such port, a lock file) is
// told from the event loop by openFailed(), as what the open finds out later
// is, with one failure value (open_failure.h).
//
// While Open, the session looks every half second whether the device node is
// still there; while Awaiting, it looks as often for the awaited device (a
// station's port at most once a second). The identity of a device is what
// recognises it after an unplug (port_details.h): its USB serial number, its
// USB port, its kernel name, or a station's address.
//
// Bytes flow one way: what the port receives goes to the link, which takes it
// byte by byte, answers each report at once and says its log lines and
// settings; the session passes them on as logged() and reported(), and the
// raw bytes as received() for a terminal view.
//
//   open(n)                close, then open port n
//   openAddress(a, name)   the same for a network address, named `name` in failures
//   close()                close the port, end any wait for a device gone; port number 0
//   write(bytes)           queue bytes on the port; false (and why) when it does not take them
//   setBaud(rate)          the port's rate, applied once queued output has gone out
//   setPollMode(on)        received bytes go to the radio poll
//   setReading(on)         whether received bytes are handled (else left unread)
//   holdBack()             from a handler of reported(): leave the rest unread
//   flush(ms)              wait at most ms until what is queued has left

#include "link/device_link.h"
#include "platform/com_port.h"
#include "platform/system_paths.h"
#include "session/open_failure.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

class PortSession : public QObject
{
    Q_OBJECT
public:
    enum class State { Closed, Opening, Open, Awaiting, Reopening };
    Q_ENUM(State)

    // How often the open device's node is looked at, and an awaited device looked for.
    static constexpr int watchMs = 500;
    // How often a station whose port went away is asked again, at most.
    static constexpr int stationRetryMs = 1000;
    // How long a network port may take to connect and set up its line, unless set.
    static constexpr int defaultOpenTimeoutMs = 5000;

    explicit PortSession(SystemPaths paths, QObject *parent = nullptr);
    ~PortSession() override;

    State state() const { return state_; }
    // Whether a device gone is waited for and reopened (the window), or the
    // session simply closes (the command line).
    void setReopenWhenBack(bool reopen) { reopenWhenBack_ = reopen; }

    // The number of the port opening or open; 0 for none.
    quint16 portNumber() const { return port_.portNumber(); }
    // Opening or open.
    bool isOpen() const { return port_.isOpen(); }
    // Open and set up: bytes written now go out.
    bool isReady() const { return port_.isReady(); }
    // The open is under way (the search for another holder, a station's set-up).
    bool isSettingUp() const { return port_.settingUp(); }
    // Where the port is: its device path, or a station's address; empty while closed.
    QString location() const { return port_.devicePath(); }
    // Whether the port is a station's, reached over the network, and its address.
    bool isNetwork() const { return port_.entry().isNetwork(); }
    const NetworkAddress &address() const { return port_.entry().address; }
    // What the far end told of itself once the port is set up (a station's server, TLS).
    LineFacts facts() const { return port_.facts(); }

    // Closes the port open and starts opening port `number`; the open ends
    // with opened() or openFailed().
    void open(quint16 number);
    // The same for the network port at `address`, not listed; `name` names
    // it in the failure told (the address as the user wrote it).
    void openAddress(const NetworkAddress &address, const QString &name = {});
    // Closes the port and ends any wait for a device gone; the port number is 0.
    void close();

    // Queues `bytes` on the port; false when the port is not open or has no
    // room for them, with the reason in `why`.
    bool write(const QByteArray &bytes, QString *why = nullptr);
    // The port's rate; a rate serial ports do not know is ignored.
    void setBaud(qint32 rate);
    qint32 baud() const { return port_.baud(); }
    bool flush(int timeoutMs);
    // How long a network port may take to connect and set up its line.
    void setOpenTimeout(int ms) { port_.setOpenTimeout(ms); }

    // Whether "Poll Radio" is on: received bytes go to the radio poll.
    void setPollMode(bool on) { link_.setPollMode(on); }
    // Whether received bytes are handled; while not, they are left unread.
    void setReading(bool on) { link_.setReading(on); }
    // Called from a handler of reported(): the bytes received after that report are left unread.
    void holdBack() { link_.holdBack(); }
    // Empties the received text and returns the radio query, for the tick to send.
    QByteArray pollRequest() { return link_.pollRequest(); }
    // The link's received text (the receive accumulator).
    const QString &receivedText() const { return link_.receivedText; }
    void clearReceivedText() { link_.receivedText.clear(); }

signals:
    // A line for the diagnostic log.
    void logged(const QString &line);
    // The settings of a report the link acknowledged.
    void reported(const DeviceSettings &settings);
    // Every chunk of bytes the port receives, for a terminal view.
    void received(const QByteArray &bytes);
    // The port asked for by open() or openAddress() is open, on portNumber().
    void opened();
    // It could not be opened: the port is closed; the port number is 0 but
    // for a failure that goes to the default error handler, which keeps it.
    void openFailed(const OpenFailure &failure);
    // The open device went away: the port has closed itself and the port number is 0.
    void gone();
    // The awaited device is open again, on portNumber().
    void reopened();
    // The state has changed (the table above).
    void stateChanged(PortSession::State state);

private:
    void startOpening(const QString &name);
    void setState(State state);
    void portOpened();
    void portFailed(const ComPortError &error);
    void portGone();
    void watch();
    void tryReopen();

    SystemPaths paths_;
    ComPort port_;
    DeviceLink link_;
    State state_ = State::Closed;
    bool reopenWhenBack_ = true;
    bool reopened_ = false; // the port open now was opened again by the session
    // How the port opening is named in a failure: "COM 107", or an address.
    QString name_;
    // Counts opens, so that a failure told later belongs to the open that made it.
    quint64 opens_ = 0;
    // The identity of the device open (or being opened), and of the one awaited.
    QString identity_;
    QTimer watch_;
    QElapsedTimer lastStationTry_;
};
