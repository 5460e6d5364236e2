#include "setup_window.h"

#include "GetComPorts_U.h"
#include "StrFunct.h"
#include "application.h"
#include "port_list_box.h"
#include "style.h"
#include "terminal_view.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QHelpEvent>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>

namespace {

const QStringList baudItems = {QStringLiteral("4800"),  QStringLiteral("9600"),
                               QStringLiteral("19200"), QStringLiteral("38400"),
                               QStringLiteral("57600"), QStringLiteral("115200")};

template <typename W>
W *place(W *widget, const char *name, int left, int top, int width, int height)
{
    widget->setObjectName(QString::fromLatin1(name));
    widget->setGeometry(left, top, width, height);
    return widget;
}

QComboBox *baudCombo(QWidget *parent)
{
    auto *combo = new QComboBox(parent);
    combo->setEditable(true);
    combo->setInsertPolicy(QComboBox::NoInsert);
    combo->addItems(baudItems);
    combo->setCurrentIndex(-1);
    return combo;
}

QCheckBox *checkBox(QWidget *parent, const QString &text)
{
    auto *box = new QCheckBox(text, parent);
    box->setFocusPolicy(Qt::StrongFocus);
    return box;
}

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
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint),
      Port(paths), Link(*this), paths_(paths), details_(paths)
{
    setObjectName(QStringLiteral("Form18"));
    setWindowTitle(QStringLiteral("QZ-4 Vexlin Setup v1.2"));
    setFixedSize(451, 282);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Button);
    // Where the window's fonts are missing, families of about their width stand in,
    // so that every text fits the place the layout gives it.
    const QStringList narrowSans = {
        QStringLiteral("Liberation Sans Narrow"), QStringLiteral("Nimbus Sans Narrow"),
        QStringLiteral("Arial Narrow"), QStringLiteral("DejaVu Sans Condensed")};
    QFont::insertSubstitutions(QStringLiteral("Tahoma"), narrowSans);
    QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"), narrowSans);
    // The window's font is the application's, so that every control, the log's
    // document and the error boxes start with it; under a style sheet, controls
    // inside group boxes would otherwise take the application's font, and each
    // control would first load a font it never shows.
    QFont tahoma(QStringLiteral("Tahoma"));
    tahoma.setPixelSize(13);
    QApplication::setFont(tahoma);
    setFont(tahoma);
    QApplication::setKeyboardInputInterval(500);

    GroupBox1 =
        place(new QGroupBox(QStringLiteral("Communications"), this), "GroupBox1", 8, 15, 209, 217);
    ComLabel =
        place(new QLabel(QStringLiteral("No port open"), GroupBox1), "ComLabel", 4, 20, 161, 21);
    ComLabel->setAlignment(Qt::AlignCenter);
    QFont sansBold(QStringLiteral("MS Sans Serif"));
    sansBold.setPixelSize(13);
    sansBold.setBold(true);
    ComLabel->setFont(sansBold);
    Label13 =
        place(new QLabel(QStringLiteral("Available Ports"), GroupBox1), "Label13", 38, 40, 84, 16);
    ComListBox = place(new PortListBox(GroupBox1), "ComListBox", 11, 62, 189, 148);

    GroupBox2 =
        place(new QGroupBox(QStringLiteral("Configuration"), this), "GroupBox2", 223, 15, 218, 217);
    Label5 = place(new QLabel(QStringLiteral("Baud Rate"), GroupBox2), "Label5", 16, 27, 58, 16);
    BaudRate = place(baudCombo(GroupBox2), "BaudRate", 100, 24, 97, 24);

    QFrame **panels[] = {&Panel1, &Panel2, &Panel3, &Panel4};
    QLabel **labels[] = {&Label1, &Label2, &Label3, &Label4};
    QCheckBox **rts[] = {&UsbRTS, &Com1RTS, &Com2RTS, &Com3RTS};
    QCheckBox **dtr[] = {&UsbDTR, &Com1DTR, &Com2DTR, &Com3DTR};
    const char *panelNames[] = {"Panel1", "Panel2", "Panel3", "Panel4"};
    const char *labelNames[] = {"Label1", "Label2", "Label3", "Label4"};
    const char *rtsNames[] = {"UsbRTS", "Com1RTS", "Com2RTS", "Com3RTS"};
    const char *dtrNames[] = {"UsbDTR", "Com1DTR", "Com2DTR", "Com3DTR"};
    const char *portNames[] = {"USB", "COM 1", "COM 2", "COM 3"};
    for (int i = 0; i < 4; ++i) {
        auto *panel = place(new QFrame(GroupBox2), panelNames[i], 12, 68 + 31 * i, 189, 33);
        panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        *panels[i] = panel;
        *labels[i] = place(new QLabel(QString::fromLatin1(portNames[i]), panel), labelNames[i], 4,
                           8, i == 0 ? 23 : 38, 16);
        *rts[i] = place(checkBox(panel, QStringLiteral("RTS")), rtsNames[i], 56, 8, 53, 17);
        *dtr[i] = place(checkBox(panel, QStringLiteral("DTR")), dtrNames[i], 132, 8, 53, 17);
    }

    BitBtn1 = place(new QPushButton(QStringLiteral("Save"), this), "BitBtn1", 300, 238, 75, 25);
    // The OK glyph is carried with the program: looking it up in the desktop's
    // icon theme costs more than the rest of the window's start.
    loadResources();
    BitBtn1->setIcon(QIcon(QPixmap(QStringLiteral(":/icons/ok.png"))));
    BitBtn1->setDefault(true);
    BitBtn1->setFocusPolicy(Qt::StrongFocus);

    DataRcvd =
        place(new QLabel(QStringLiteral("Data Updated"), this), "DataRcvd", 23, 238, 185, 25);
    DataRcvd->setFrameStyle(QFrame::Panel | QFrame::Raised);
    DataRcvd->setAlignment(Qt::AlignCenter);
    DataRcvd->hide();

    // The diagnostic area, below the client area.
    AdTerminal1 = place(new TerminalView(this), "AdTerminal1", 203, 324, 417, 337);
    Memo1 = place(new QPlainTextEdit(this), "Memo1", 8, 324, 185, 209);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setTabChangesFocus(true);
    Memo1->setMaximumBlockCount(5000);
    Memo1->setPlainText(QStringLiteral("Memo1"));
    cbPollRadio =
        place(checkBox(this, QStringLiteral("Poll Radio")), "cbPollRadio", 46, 548, 97, 17);
    cbBaudRate = place(baudCombo(this), "cbBaudRate", 36, 580, 107, 24);
    cbBaudRate->setEditText(QStringLiteral("cbBaudRate"));

    // Names that say what each control is on its own, for screen readers.
    ComListBox->setAccessibleName(QStringLiteral("Available ports"));
    BaudRate->setAccessibleName(QStringLiteral("Baud rate"));
    for (int i = 0; i < 4; ++i) {
        const QString port = QString::fromLatin1(portNames[i]);
        (*rts[i])->setAccessibleName(port + QStringLiteral(" RTS"));
        (*dtr[i])->setAccessibleName(port + QStringLiteral(" DTR"));
        (*panels[i])->setAccessibleName(port);
    }
    BitBtn1->setAccessibleName(QStringLiteral("Save"));
    ComLabel->setAccessibleName(QStringLiteral("Port in use"));
    DataRcvd->setAccessibleName(QStringLiteral("Data Updated"));
    AdTerminal1->setAccessibleName(QStringLiteral("Terminal"));
    Memo1->setAccessibleName(QStringLiteral("Frame log"));
    cbPollRadio->setAccessibleName(QStringLiteral("Poll radio"));
    cbBaudRate->setAccessibleName(QStringLiteral("Radio poll baud rate"));
    // An editable combo box is announced by its line edit, which holds the focus.
    for (QComboBox *combo : {BaudRate, cbBaudRate})
        combo->lineEdit()->setAccessibleName(combo->accessibleName());
    Label5->setBuddy(BaudRate);

    QWidget *focusOrder[] = {ComListBox, Memo1,   BaudRate,    UsbRTS,    UsbDTR,
                             Com1RTS,    Com1DTR, Com2RTS,     Com2DTR,   Com3RTS,
                             Com3DTR,    BitBtn1, cbPollRadio, cbBaudRate};
    for (size_t i = 0; i + 1 < std::size(focusOrder); ++i)
        setTabOrder(focusOrder[i], focusOrder[i + 1]);
    // Enter anywhere but in the log presses "Save".
    for (QWidget *w : findChildren<QWidget *>())
        if (w != Memo1 && !Memo1->isAncestorOf(w))
            w->installEventFilter(this);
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
        Port.setBaud(9600);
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
    if (settings.baudIndex < 6)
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
