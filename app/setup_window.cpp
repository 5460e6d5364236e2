// SPDX-License-Identifier: MIT
#include "app/setup_window.h"

#include "app/application.h"
#include "app/style.h"
#include "discovery/GetComPorts_U.h"
#include "discovery/StrFunct.h"
#include "link/protocol.h"
#include "ui_setup_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>

namespace {

// An error box: `text` says what failed, `reason` below it why and what to do.
void errorBox(const QString &text, const QString &reason)
{
    QMessageBox box(QMessageBox::Critical, QApplication::applicationName(), text, QMessageBox::Ok);
    box.setInformativeText(reason);
    box.exec();
}

} // namespace

TForm18::TForm18(const SystemPaths &paths, QWidget *parent)
    // Window flags are no property of a form: a minimize button and no maximize one.
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint),
      Session(paths), Port(Session.port()), Link(Session.link()),
      ui(std::make_unique<Ui::TForm18>()), paths_(paths), details_(paths)
{
    // The form's OK glyph lives in the library's resources, which register on first use.
    loadResources();
    ui->setupUi(this);

    // The version comes from the build.
    setWindowTitle(QStringLiteral("QZ-4 Vexlin Setup v" QZ4_VERSION));
    // A form cannot name a background role.
    setBackgroundRole(QPalette::Button);
    // The window's font is Tahoma at 13 pixels, and a form's fonts have point
    // sizes only: the form gives the family, the size is set here. ComLabel's
    // font (the form's family and bold) takes its size from the window's.
    QFont windowFont = font();
    windowFont.setPixelSize(13);
    setFont(windowFont);

    // A form's combo box with items starts on its first: these start with none
    // selected, and the radio poll's shows its name until a rate is picked.
    ui->BaudRate->setCurrentIndex(-1);
    ui->cbBaudRate->setCurrentIndex(-1);
    ui->cbBaudRate->setEditText(QStringLiteral("cbBaudRate"));
    // An editable combo box is announced by its line edit, which holds the
    // focus; the line edit is the combo box's own, not the form's.
    for (QComboBox *combo : {ui->BaudRate, ui->cbBaudRate})
        combo->lineEdit()->setAccessibleName(combo->accessibleName());
    // "Data Updated" shows only for a while after a report.
    ui->DataRcvd->hide();

    // Enter anywhere but in the log presses "Save".
    for (QWidget *w : findChildren<QWidget *>())
        if (w != ui->Memo1 && !ui->Memo1->isAncestorOf(w))
            w->installEventFilter(this);
    // The form gives the focus order; the port list takes the focus first.
    ui->ComListBox->setFocus();

    auto wire = [this](auto *sender, auto signal, void (TForm18::*handler)()) {
        connect(sender, signal, this, [this, handler] { runHandler([&] { (this->*handler)(); }); });
    };
    wire(ui->ComListBox, &PortListBox::userSelected, &TForm18::ComListBoxClick);
    wire(ui->BitBtn1, &QPushButton::clicked, &TForm18::BitBtn1Click);
    wire(ui->cbPollRadio, &QCheckBox::clicked, &TForm18::cbPollRadioClick);
    wire(ui->cbBaudRate, &QComboBox::editTextChanged, &TForm18::cbBaudRateChange);
    wire(&Session, &PortSession::gone, &TForm18::PortGone);
    wire(&Session, &PortSession::reopened, &TForm18::PortBack);
    connect(&Session, &PortSession::openFailed, this,
            [this](const OpenFailure &failure) { runHandler([&] { PortOpenFailed(failure); }); });
    wire(&Timer1, &QTimer::timeout, &TForm18::Timer1Timer);
    connect(&Port, &ComPort::dataAvailable, this,
            [this](quint16 count) { runHandler([&] { PortTriggerAvail(count); }); });
    connect(&Port, &ComPort::bytesReceived, ui->AdTerminal1, &TerminalView::write);
    connect(&Session, &PortSession::logged, this, &TForm18::log);
    connect(&Session, &PortSession::reported, this, &TForm18::showSettings);

    FormCreate();
    Timer1.setInterval(500);
    Timer1.start();
}

// The port closes and the tick stops as their members go with the window.
TForm18::~TForm18() = default;

int TForm18::selectedIndex(const QComboBox *combo)
{
    return combo->findText(combo->currentText(), Qt::MatchExactly);
}

void TForm18::FormCreate()
{
    Link.RxData.clear();
}

void TForm18::FormClose()
{
    Timer1.stop();
}

void TForm18::closeEvent(QCloseEvent *event)
{
    FormClose();
    QWidget::closeEvent(event);
}

bool TForm18::eventFilter(QObject *watched, QEvent *event)
{
    // A tooltip names who holds the port as it is now.
    if (event->type() == QEvent::ToolTip && watched == ui->ComListBox->viewport()) {
        const QPoint at = static_cast<QHelpEvent *>(event)->pos();
        if (QListWidgetItem *item = ui->ComListBox->itemAt(at))
            runHandler([&] { describePort(item); });
    }
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            ui->BitBtn1->click();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TForm18::Timer1Timer()
{
    // The port list, handed over when the window's is empty or the provider's changed.
    if (provider_ && (ui->ComListBox->count() == 0 || provider_->PortListChanged())) {
        ui->ComListBox->replaceItems(provider_->GetPortList());
        describePorts();
    }

    // "Data Updated" countdown.
    if (DataTimer > 0)
        --DataTimer;
    else
        ui->DataRcvd->hide();

    // A device gone is closed; one awaited is reopened when it is back.
    Session.reconnect();

    // The radio poll; not while the box of its last failure is open, so that a
    // failing poll is not run again in that box's loop.
    if (ui->cbPollRadio->isChecked() && Port.Open() && !TApplication::showingFailure())
        Port.PutString(Link.pollRequest());
}

void TForm18::describePorts()
{
    details_.update(SerialPortMap(paths_).ports());
    for (int row = 0; row < ui->ComListBox->count(); ++row)
        describePort(ui->ComListBox->item(row));
}

void TForm18::describePort(QListWidgetItem *item)
{
    const int number = ExtractPortNumber(item->text());
    const PortDetails *details = details_.find(number);
    if (!details)
        return;
    QString text = details->description();
    // A network port in use here tells what answered.
    if (Port.Open() && Port.ComNumber() == number && !Port.resolvedAddress().isEmpty()) {
        text += QStringLiteral("\nConnected to ") + Port.resolvedAddress();
        if (!Port.serverSignature().isEmpty())
            text += QStringLiteral("\nServer: ") + Port.serverSignature();
    }
    if (const std::optional<PortHolder> holder = findPortHolder(paths_, details->device);
        holder && holder->pid != QCoreApplication::applicationPid())
        text += QStringLiteral("\nNow in use by ") + holder->describe();
    item->setToolTip(text);
    item->setData(Qt::AccessibleDescriptionRole, text);
}

void TForm18::ComListBoxClick()
{
    QListWidgetItem *item = ui->ComListBox->currentItem();
    if (!item || !item->isSelected())
        return;
    // A pick of the user's ends the wait for a device gone.
    Session.close();
    clearSettings();
    ui->ComLabel->setText(QStringLiteral("Disabled"));
    const auto number = quint16(ExtractPortNumber(item->text()));
    Port.setComNumber(number);
    if (number != 0) {
        try {
            Session.open(number);
            ui->ComLabel->setText(QStringLiteral("Using COM") + QString::number(number));
        } catch (const ComPortError &e) {
            const OpenFailure failure = describeOpenFailure(number, e);
            if (failure.kind == OpenFailure::AccessDenied || failure.kind == OpenFailure::Other)
                throw; // for the default error handler; the label keeps "Disabled"
            errorBox(failure.headline, failure.reason);
            Port.setOpen(false);
            Port.setComNumber(0);
        }
    }
    if (Port.ComNumber() == 0)
        ui->ComLabel->setText(QStringLiteral("COM disabled"));
}

void TForm18::PortOpenFailed(const OpenFailure &failure)
{
    // A network port whose line could not be set up ends as a failed open of a
    // local port does: the box says why, and no port is open.
    clearSettings();
    ui->ComLabel->setText(QStringLiteral("Disabled"));
    errorBox(failure.headline, failure.reason);
    Port.setOpen(false);
    Port.setComNumber(0);
    ui->ComLabel->setText(QStringLiteral("COM disabled"));
}

void TForm18::PortBack()
{
    clearSettings();
    ui->ComLabel->setText(QStringLiteral("Using COM") + QString::number(Port.ComNumber()));
}

void TForm18::PortGone()
{
    clearSettings();
    ui->ComLabel->setText(QStringLiteral("COM disabled"));
}

void TForm18::PortTriggerAvail(quint16 Count)
{
    Session.receive(Count, ui->cbPollRadio->isChecked());
    flushLog();
}

// The check boxes of the box's ports, by bit of the masks: RTS, then DTR.
std::array<std::array<QCheckBox *, 2>, protocol::boxPortCount> TForm18::lineBoxes() const
{
    return {{{ui->UsbRTS, ui->UsbDTR},
             {ui->Com1RTS, ui->Com1DTR},
             {ui->Com2RTS, ui->Com2DTR},
             {ui->Com3RTS, ui->Com3DTR}}};
}

void TForm18::BitBtn1Click()
{
    quint8 rts = 0, dtr = 0;
    const auto boxes = lineBoxes();
    for (int bit = 0; bit < protocol::boxPortCount; ++bit) {
        rts |= boxes[bit][0]->isChecked() ? 1 << bit : 0;
        dtr |= boxes[bit][1]->isChecked() ? 1 << bit : 0;
    }
    const QByteArray frame = DeviceLink::commandFrame(selectedIndex(ui->BaudRate), rts, dtr);
    if (frame.isEmpty())
        return; // no baud rate selected: nothing valid to write
    try {
        Port.PutString(frame);
    } catch (...) {
        return;
    }
    log(QString::fromLatin1(frame));
    flushLog();
}

void TForm18::cbBaudRateChange()
{
    Port.setBaud(DeviceLink::pollBaudFor(selectedIndex(ui->cbBaudRate)));
}

void TForm18::cbPollRadioClick()
{
    if (ui->cbPollRadio->isChecked())
        cbBaudRateChange();
    else
        Port.setBaud(protocol::linkBaud);
}

void TForm18::log(const QString &line)
{
    // Each entry stays one line: control characters, carriage return and line
    // feed among them, are shown as their control pictures.
    QString shown = line;
    for (QChar &c : shown)
        if (c.unicode() < 0x20)
            c = QChar(0x2400 + c.unicode());
        else if (c.unicode() == 0x7f)
            c = QChar(0x2421);
    // The lines of one handler go into the log in one edit when it ends.
    pendingLog_.append(shown);
}

void TForm18::flushLog()
{
    if (pendingLog_.isEmpty())
        return;
    ui->Memo1->appendPlainText(pendingLog_.join(u'\n'));
    pendingLog_.clear();
}

void TForm18::showSettings(const DeviceSettings &settings)
{
    if (settings.baudIndex < protocol::baudTable.size())
        ui->BaudRate->setCurrentIndex(settings.baudIndex);
    const auto boxes = lineBoxes();
    for (int bit = 0; bit < protocol::boxPortCount; ++bit) {
        boxes[bit][0]->setChecked(settings.rtsMask & (1 << bit));
        boxes[bit][1]->setChecked(settings.dtrMask & (1 << bit));
    }
    ui->DataRcvd->show();
    DataTimer = 2;
}

void TForm18::clearSettings()
{
    ui->BaudRate->setCurrentIndex(-1);
    for (const auto &row : lineBoxes())
        for (QCheckBox *box : row)
            box->setChecked(false);
}
