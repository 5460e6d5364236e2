#include "setup_window.h"

#include "GetComPorts_U.h"
#include "StrFunct.h"
#include "application.h"
#include "protocol.h"
#include "style.h"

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

QString messageOf(const std::exception &e)
{
    return QString::fromLocal8Bit(e.what());
}

} // namespace

TForm18::TForm18(const SystemPaths &paths, QWidget *parent)
    // Window flags are no property of a form: a minimize button and no maximize one.
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint),
      Port(paths), Link(*this), paths_(paths), details_(paths)
{
    // The form's OK glyph lives in the library's resources, which register on first use.
    loadResources();
    setupUi(this);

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
    BaudRate->setCurrentIndex(-1);
    cbBaudRate->setCurrentIndex(-1);
    cbBaudRate->setEditText(QStringLiteral("cbBaudRate"));
    // An editable combo box is announced by its line edit, which holds the
    // focus; the line edit is the combo box's own, not the form's.
    for (QComboBox *combo : {BaudRate, cbBaudRate})
        combo->lineEdit()->setAccessibleName(combo->accessibleName());
    // "Data Updated" shows only for a while after a report.
    DataRcvd->hide();

    // Enter anywhere but in the log presses "Save".
    for (QWidget *w : findChildren<QWidget *>())
        if (w != Memo1 && !Memo1->isAncestorOf(w))
            w->installEventFilter(this);
    // The form gives the focus order; the port list takes the focus first.
    ComListBox->setFocus();

    auto wire = [this](auto *sender, auto signal, void (TForm18::*handler)()) {
        connect(sender, signal, this, [this, handler] { runHandler([&] { (this->*handler)(); }); });
    };
    wire(ComListBox, &PortListBox::userSelected, &TForm18::ComListBoxClick);
    wire(BitBtn1, &QPushButton::clicked, &TForm18::BitBtn1Click);
    wire(cbPollRadio, &QCheckBox::clicked, &TForm18::cbPollRadioClick);
    wire(cbBaudRate, &QComboBox::editTextChanged, &TForm18::cbBaudRateChange);
    wire(&Port, &ComPort::deviceGone, &TForm18::PortGone);
    wire(&Timer1, &QTimer::timeout, &TForm18::Timer1Timer);
    connect(&Port, &ComPort::dataAvailable, this,
            [this](quint16 count) { runHandler([&] { PortTriggerAvail(count); }); });
    connect(&Port, &ComPort::bytesReceived, AdTerminal1, &TerminalView::write);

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
    if (event->type() == QEvent::ToolTip && watched == ComListBox->viewport()) {
        const QPoint at = static_cast<QHelpEvent *>(event)->pos();
        if (QListWidgetItem *item = ComListBox->itemAt(at))
            runHandler([&] { describePort(item); });
    }
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            BitBtn1->click();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TForm18::Timer1Timer()
{
    // The port list, handed over when the window's is empty or the provider's changed.
    if (provider_ && (ComListBox->count() == 0 || provider_->PortListChanged())) {
        ComListBox->replaceItems(provider_->GetPortList());
        describePorts();
    }

    // "Data Updated" countdown.
    if (DataTimer > 0)
        --DataTimer;
    else
        DataRcvd->hide();

    // A device gone is closed; one awaited is reopened when it is back.
    Port.checkPresence();
    reopenReturnedPort();

    // The radio poll; not while the box of its last failure is open, so that a
    // failing poll is not run again in that box's loop.
    if (cbPollRadio->isChecked() && Port.Open() && !TApplication::showingFailure())
        Port.PutString(Link.pollRequest());
}

void TForm18::describePorts()
{
    details_.update(SerialPortMap(paths_).ports());
    for (int row = 0; row < ComListBox->count(); ++row)
        describePort(ComListBox->item(row));
}

void TForm18::describePort(QListWidgetItem *item)
{
    const PortDetails *details = details_.find(ExtractPortNumber(item->text()));
    if (!details)
        return;
    QString text = details->description();
    if (const std::optional<PortHolder> holder = findPortHolder(paths_, details->device);
        holder && holder->pid != QCoreApplication::applicationPid())
        text += QStringLiteral("\nNow in use by ") + holder->describe();
    item->setToolTip(text);
    item->setData(Qt::AccessibleDescriptionRole, text);
}

QString TForm18::identityOf(quint16 number) const
{
    const std::optional<SerialPortEntry> entry = SerialPortMap(paths_).port(number);
    return entry ? readPortDetails(paths_, *entry).identity() : QString();
}

void TForm18::reopenReturnedPort()
{
    if (awaitedIdentity_.isEmpty() || Port.Open())
        return;
    for (const SerialPortEntry &entry : SerialPortMap(paths_).ports()) {
        if (readPortDetails(paths_, entry).identity() != awaitedIdentity_)
            continue;
        Port.setComNumber(quint16(entry.number));
        try {
            Port.setOpen(true);
        } catch (const std::exception &) {
            // Back but not ready (its node not yet open to the user, say): the
            // next tick tries again.
            Port.setComNumber(0);
            return;
        }
        openIdentity_ = awaitedIdentity_;
        awaitedIdentity_.clear();
        ComLabel->setText(QStringLiteral("Using COM") + QString::number(Port.ComNumber()));
        return;
    }
}

void TForm18::ComListBoxClick()
{
    QListWidgetItem *item = ComListBox->currentItem();
    if (!item || !item->isSelected())
        return;
    // A pick of the user's ends the wait for a device gone.
    awaitedIdentity_.clear();
    openIdentity_.clear();
    Port.setOpen(false);
    ComLabel->setText(QStringLiteral("Disabled"));
    Port.setComNumber(quint16(ExtractPortNumber(item->text())));
    if (Port.ComNumber() != 0) {
        const QString number = QString::number(Port.ComNumber());
        try {
            Port.setOpen(true);
            ComLabel->setText(QStringLiteral("Using COM") + number);
            openIdentity_ = identityOf(Port.ComNumber());
        } catch (const EBadId &e) {
            errorBox(QStringLiteral("COM ") + number + QStringLiteral(" not installed"),
                     messageOf(e));
            Port.setOpen(false);
            Port.setComNumber(0);
        } catch (const EAlreadyOpen &e) {
            errorBox(QStringLiteral("COM ") + number + QStringLiteral(" already in use"),
                     messageOf(e));
            Port.setOpen(false);
            Port.setComNumber(0);
        }
    }
    if (Port.ComNumber() == 0)
        ComLabel->setText(QStringLiteral("COM disabled"));
}

void TForm18::PortGone()
{
    awaitedIdentity_ = openIdentity_;
    openIdentity_.clear();
    Port.setComNumber(0);
    ComLabel->setText(QStringLiteral("COM disabled"));
}

void TForm18::PortTriggerAvail(quint16 Count)
{
    for (int i = 0; i < Count; ++i) {
        try {
            Link.byteStep(Port.GetChar(), cbPollRadio->isChecked());
        } catch (...) {
            // A byte that cannot be read is dropped; the next one goes on.
        }
    }
    flushLog();
}

void TForm18::BitBtn1Click()
{
    quint8 rts = 0, dtr = 0;
    const QCheckBox *rtsBoxes[] = {UsbRTS, Com1RTS, Com2RTS, Com3RTS};
    const QCheckBox *dtrBoxes[] = {UsbDTR, Com1DTR, Com2DTR, Com3DTR};
    for (int bit = 0; bit < 4; ++bit) {
        rts |= rtsBoxes[bit]->isChecked() ? 1 << bit : 0;
        dtr |= dtrBoxes[bit]->isChecked() ? 1 << bit : 0;
    }
    const QByteArray frame = DeviceLink::commandFrame(selectedIndex(BaudRate), rts, dtr);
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
    Port.setBaud(DeviceLink::pollBaudFor(selectedIndex(cbBaudRate)));
}

void TForm18::cbPollRadioClick()
{
    if (cbPollRadio->isChecked())
        cbBaudRateChange();
    else
        Port.setBaud(protocol::linkBaud);
}

void TForm18::send(const QByteArray &bytes)
{
    Port.PutString(bytes);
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
    Memo1->appendPlainText(pendingLog_.join(u'\n'));
    pendingLog_.clear();
}

void TForm18::showSettings(const DeviceSettings &settings)
{
    if (settings.baudIndex < protocol::baudTable.size())
        BaudRate->setCurrentIndex(settings.baudIndex);
    QCheckBox *rtsBoxes[] = {UsbRTS, Com1RTS, Com2RTS, Com3RTS};
    QCheckBox *dtrBoxes[] = {UsbDTR, Com1DTR, Com2DTR, Com3DTR};
    for (int bit = 0; bit < 4; ++bit) {
        rtsBoxes[bit]->setChecked(settings.rtsMask & (1 << bit));
        dtrBoxes[bit]->setChecked(settings.dtrMask & (1 << bit));
    }
    DataRcvd->show();
    DataTimer = 2;
}
