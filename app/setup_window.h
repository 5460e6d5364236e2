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
//
// The controls, their places, texts, names and focus order are the form
// setup_window.ui; this class wires them to the port and the link, and does
// what a form cannot say.

#include "com_port.h"
#include "device_link.h"
#include "port_details.h"
#include "serial_port_map.h"
#include "ui_setup_window.h"

#include <QTimer>
#include <QWidget>

class QListWidgetItem;
class TGetComPorts;

class TForm18 : public QWidget, private Ui::TForm18, private LinkOutput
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

    // The form's controls, by their names in the design.
    using Ui::TForm18::AdTerminal1;
    using Ui::TForm18::BaudRate;
    using Ui::TForm18::BitBtn1;
    using Ui::TForm18::cbBaudRate;
    using Ui::TForm18::cbPollRadio;
    using Ui::TForm18::Com1DTR;
    using Ui::TForm18::Com1RTS;
    using Ui::TForm18::Com2DTR;
    using Ui::TForm18::Com2RTS;
    using Ui::TForm18::Com3DTR;
    using Ui::TForm18::Com3RTS;
    using Ui::TForm18::ComLabel;
    using Ui::TForm18::ComListBox;
    using Ui::TForm18::DataRcvd;
    using Ui::TForm18::GroupBox1;
    using Ui::TForm18::GroupBox2;
    using Ui::TForm18::Label1;
    using Ui::TForm18::Label13;
    using Ui::TForm18::Label2;
    using Ui::TForm18::Label3;
    using Ui::TForm18::Label4;
    using Ui::TForm18::Label5;
    using Ui::TForm18::Memo1;
    using Ui::TForm18::Panel1;
    using Ui::TForm18::Panel2;
    using Ui::TForm18::Panel3;
    using Ui::TForm18::Panel4;
    using Ui::TForm18::UsbDTR;
    using Ui::TForm18::UsbRTS;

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
