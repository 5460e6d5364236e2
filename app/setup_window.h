#pragma once
// The setup window of the QZ-4 Vexlin: the port list and the port in use on
// the left, the box's settings (baud rate; RTS and DTR for USB, COM 1, COM 2
// and COM 3) on the right, and "Save", which writes the settings shown back to
// the box. Below the visible client area lies the diagnostic area: the frame
// log Memo1, a terminal view of the port and the radio-polling controls; they
// work and take the focus by Tab, but are never in view.
//
// The window owns the serial port and the device link. Received bytes go from
// the port through the link into the controls and the log; the 500 ms tick
// hands over the port list, counts down "Data Updated" and sends the radio poll.
//
// Each port entry tells what the machine knows of its device (path, driver,
// USB ids, serial number, who holds it) in its tooltip. When the open port's
// device goes away, the window waits for a device of the same identity and
// reopens it by itself at a tick, quietly, until the user picks another entry.

#include "com_port.h"
#include "device_link.h"
#include "port_details.h"
#include "serial_port_map.h"

#include <QTimer>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QListWidgetItem;
class QPlainTextEdit;
class QPushButton;
class PortListBox;
class TerminalView;
class TGetComPorts;

class TForm18 : public QWidget, private LinkOutput
{
    Q_OBJECT
public:
    explicit TForm18(const SystemPaths &paths, QWidget *parent = nullptr);
    ~TForm18() override;

    // The port-list provider whose list the tick hands over.
    void setPortProvider(TGetComPorts *provider) { provider_ = provider; }

    // The selected index of an editable combo box: the item whose text equals
    // the edit text, or -1.
    static int selectedIndex(const QComboBox *combo);

    QGroupBox *GroupBox1;
    QLabel *ComLabel;
    QLabel *Label13;
    PortListBox *ComListBox;
    QGroupBox *GroupBox2;
    QLabel *Label5;
    QComboBox *BaudRate;
    QFrame *Panel1, *Panel2, *Panel3, *Panel4;
    QLabel *Label1, *Label2, *Label3, *Label4;
    QCheckBox *UsbRTS, *Com1RTS, *Com2RTS, *Com3RTS;
    QCheckBox *UsbDTR, *Com1DTR, *Com2DTR, *Com3DTR;
    QPushButton *BitBtn1;
    QLabel *DataRcvd;
    TerminalView *AdTerminal1;
    QPlainTextEdit *Memo1;
    QCheckBox *cbPollRadio;
    QComboBox *cbBaudRate;
    QTimer Timer1;
    ComPort Port;

    // The device link; its RxData is the receive accumulator.
    DeviceLink Link;
    // Ticks left before "Data Updated" hides.
    int DataTimer = 0;

    void Timer1Timer();
    void ComListBoxClick();
    void BitBtn1Click();
    void PortTriggerAvail(quint16 Count);
    void cbPollRadioClick();
    void cbBaudRateChange();

protected:
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void FormCreate();
    void FormClose();
    void PortGone();
    void describePorts();
    void describePort(QListWidgetItem *item);
    void reopenReturnedPort();
    QString identityOf(quint16 number) const;

    // LinkOutput
    void send(const QByteArray &bytes) override;
    void log(const QString &line) override;
    void showSettings(const DeviceSettings &settings) override;

    void flushLog();

    SystemPaths paths_;
    TGetComPorts *provider_ = nullptr;
    QStringList pendingLog_;
    // What the machine tells of each listed port, read when its entry first appears.
    PortDetailsCache details_;
    // The identity of the device of the open port, and of the one whose return
    // is awaited after it went away (empty while none is).
    QString openIdentity_;
    QString awaitedIdentity_;
};
