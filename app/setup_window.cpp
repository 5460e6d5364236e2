// SPDX-License-Identifier: MIT
#include "app/setup_window.h"

#include "app/application.h"
#include "app/style.h"
#include "discovery/GetComPorts_U.h"
#include "discovery/StrFunct.h"
#include "link/protocol.h"
#include "ui_setup_window.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QCursor>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QScreen>
#include <QToolTip>

#include <algorithm>

namespace {

// An error box: `text` says what failed, `reason` below it why and what to do.
void errorBox(const QString &text, const QString &reason)
{
    QMessageBox box(QMessageBox::Critical, QApplication::applicationName(), text, QMessageBox::Ok);
    box.setInformativeText(reason);
    box.exec();
}

// The room the shown diagnostic area keeps right of and below its controls.
constexpr int diagnosticMargin = 8;

// A baud box as a screen reader hears it: by its name, whatever its line edit
// holds, with the selected rate as its value (none while no rate is selected).
class BaudBoxAccessible : public QAccessibleWidget
{
public:
    explicit BaudBoxAccessible(QComboBox *combo) : QAccessibleWidget(combo, QAccessible::ComboBox)
    {}

    QString text(QAccessible::Text t) const override
    {
        if (t != QAccessible::Value)
            return QAccessibleWidget::text(t);
        const auto *combo = static_cast<const QComboBox *>(widget());
        return TForm18::selectedIndex(combo) >= 0 ? combo->currentText() : QString();
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.editable = static_cast<const QComboBox *>(widget())->isEditable();
        return state;
    }

    QStringList actionNames() const override
    {
        return QAccessibleWidget::actionNames() << showMenuAction();
    }

    void doAction(const QString &name) override
    {
        if (name != showMenuAction()) {
            QAccessibleWidget::doAction(name);
            return;
        }
        // A box of the hidden diagnostic area shows no list: nothing opens
        // where nothing is shown.
        auto *combo = static_cast<QComboBox *>(widget());
        if (!combo->isVisible())
            return;
        combo->setFocus(Qt::OtherFocusReason);
        combo->showPopup();
    }
};

// Gives `iface`'s widget that interface in place of the one Qt makes for its
// class (Qt's own factory answers first for its classes).
void replaceInterface(QAccessibleInterface *iface)
{
    QAccessible::deleteAccessibleInterface(
        QAccessible::uniqueId(QAccessible::queryAccessibleInterface(iface->object())));
    QAccessible::registerAccessibleInterface(iface);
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
    // Sharp at every scale where Qt draws SVG, the bitmap glyph elsewhere.
    ui->BitBtn1->setIcon(
        scalableIcon(QStringLiteral(":/icons/ok.svg"), QStringLiteral(":/icons/ok.png")));
    setWindowIcon(programIcon());
    // The form's size is the client area; shown, the diagnostic area adds its
    // controls' extent.
    compactSize_ = size();
    QRect area;
    for (const QWidget *control : diagnosticControls())
        area |= control->geometry();
    fullSize_ = QSize(std::max(compactSize_.width(), area.x() + area.width() + diagnosticMargin),
                      std::max(compactSize_.height(), area.y() + area.height() + diagnosticMargin));
    // Hidden at first.
    for (QWidget *control : diagnosticControls())
        control->hide();

    // The version comes from the build.
    setWindowTitle(tr("QZ-4 Vexlin Setup v%1").arg(QStringLiteral(QZ4_VERSION)));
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
    describeForScreenReaders();
    // "Data Updated" shows only for a while after a report.
    ui->DataRcvd->hide();

    // Enter anywhere but in the log presses "Save".
    for (QWidget *w : findChildren<QWidget *>())
        w->installEventFilter(this);
    // The diagnostic area by F12 anywhere in the window, and by the context
    // menu of the window and of every control that has none of its own.
    diagnosticAction_ = new QAction(tr("Show diagnostics"), this);
    diagnosticAction_->setShortcut(Qt::Key_F12);
    diagnosticAction_->setShortcutContext(Qt::WindowShortcut);
    connect(diagnosticAction_, &QAction::triggered, this,
            [this] { showDiagnosticArea(!diagnosticShown_); });
    addAction(diagnosticAction_);
    contextMenu_ = new QMenu(this);
    contextMenu_->addAction(diagnosticAction_);
    // The form gives the focus order; the port list takes the focus first.
    ui->ComListBox->setFocus();

    auto wire = [this](auto *sender, auto signal, void (TForm18::*handler)()) {
        connect(sender, signal, this, [this, handler] { runHandler([&] { (this->*handler)(); }); });
    };
    wire(ui->ComListBox, &PortListBox::userSelected, &TForm18::ComListBoxClick);
    wire(ui->BitBtn1, &QPushButton::clicked, &TForm18::BitBtn1Click);
    wire(ui->cbPollRadio, &QCheckBox::clicked, &TForm18::cbPollRadioClick);
    wire(ui->cbBaudRate, &QComboBox::editTextChanged, &TForm18::cbBaudRateChange);
    wire(&Session, &PortSession::opened, &TForm18::PortOpened);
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

// A right click or the Menu key on the window or a control without a menu of its own.
void TForm18::contextMenuEvent(QContextMenuEvent *event)
{
    contextMenu_->popup(event->globalPos());
    event->accept();
}

bool TForm18::eventFilter(QObject *watched, QEvent *event)
{
    // A tooltip names who holds the port as it is now.
    if (event->type() == QEvent::ToolTip && watched == ui->ComListBox->viewport()) {
        const QPoint at = static_cast<QHelpEvent *>(event)->pos();
        if (QListWidgetItem *item = ui->ComListBox->itemAt(at))
            runHandler([&] { describeHolder(item); });
    }
    const auto *widget = qobject_cast<const QWidget *>(watched);
    const bool inLog = widget && (widget == ui->Memo1 || ui->Memo1->isAncestorOf(widget));
    if (event->type() == QEvent::KeyPress && !inLog) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            ui->BitBtn1->click();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

std::array<QWidget *, 4> TForm18::diagnosticControls() const
{
    return {ui->Memo1, ui->AdTerminal1, ui->cbPollRadio, ui->cbBaudRate};
}

bool TForm18::inDiagnosticArea(const QObject *object) const
{
    const auto *widget = qobject_cast<const QWidget *>(object);
    if (!widget)
        return false;
    const auto controls = diagnosticControls();
    return std::any_of(controls.begin(), controls.end(), [widget](const QWidget *control) {
        return control == widget || control->isAncestorOf(widget);
    });
}

void TForm18::showDiagnosticArea(bool shown)
{
    if (shown == diagnosticShown_)
        return;
    diagnosticShown_ = shown;
    if (!shown) {
        ui->cbBaudRate->hidePopup();
        // The focus leaves the area for the port list, not for the next control.
        if (inDiagnosticArea(QApplication::focusWidget()))
            ui->ComListBox->setFocus(Qt::OtherFocusReason);
    }
    for (QWidget *control : diagnosticControls())
        control->setVisible(shown);
    const QPoint frameTopLeft = frameGeometry().topLeft();
    const QSize margins = frameGeometry().size() - geometry().size();
    // Still not resizable by the user: the window changes size only here.
    setFixedSize(shown ? fullSize_ : compactSize_);
    if (shown)
        keepOnScreen(QRect(frameTopLeft, fullSize_ + margins));
    diagnosticAction_->setText(shown ? tr("Hide diagnostics") : tr("Show diagnostics"));
}

// Moves the window up and left as far as its grown frame leaves the screen's
// available area, and no farther than that area's top left.
// `frame` is where the grown window's frame stands: the window system may not
// have applied the new size yet.
void TForm18::keepOnScreen(const QRect &frame)
{
    if (!isVisible() || !screen())
        return;
    const QRect available = screen()->availableGeometry();
    QPoint shift;
    if (frame.right() > available.right())
        shift.rx() = std::max(available.right() - frame.right(), available.left() - frame.left());
    if (frame.bottom() > available.bottom())
        shift.ry() = std::max(available.bottom() - frame.bottom(), available.top() - frame.top());
    if (!shift.isNull())
        move(pos() + shift);
}

void TForm18::describeForScreenReaders()
{
    // An editable combo box's focus sits in its line edit, which a screen
    // reader announces by the combo box's name; the line edit is the combo
    // box's own, not the form's.
    for (QComboBox *combo : {ui->BaudRate, ui->cbBaudRate}) {
        combo->lineEdit()->setAccessibleName(combo->accessibleName());
        replaceInterface(new BaudBoxAccessible(combo));
    }
    // The rows of line check boxes only group them: groups named by their labels.
    for (QFrame *row : {ui->Panel1, ui->Panel2, ui->Panel3, ui->Panel4})
        replaceInterface(new QAccessibleWidget(row, QAccessible::Grouping));
    // The port-in-use label goes by its text; named, it announces no step
    // of a handler (setComLabel).
    ui->ComLabel->setAccessibleName(ui->ComLabel->text());
}

// The port in use, the label a screen reader knows by its text: by the text
// that stands when the handler is done, and not while a pick's open is under
// way, so that the "Disabled" of an open that succeeds is not heard; the open's
// end sets the label again.
void TForm18::setComLabel(const QString &text)
{
    ui->ComLabel->setText(text);
    if (labelNamePending_)
        return;
    labelNamePending_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            labelNamePending_ = false;
            if (Session.state() == PortSession::State::Opening)
                return;
            // The label announces a new name (and, in Qt 6.4, an unchanged one).
            if (ui->ComLabel->accessibleName() != ui->ComLabel->text())
                ui->ComLabel->setAccessibleName(ui->ComLabel->text());
        },
        Qt::QueuedConnection);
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

    // The radio poll; not while the box of its last failure is open, so that a
    // failing poll is not run again in that box's loop.
    if (ui->cbPollRadio->isChecked() && Port.isReady() && !TApplication::showingFailure())
        Session.send(Link.pollRequest());
}

void TForm18::describePorts()
{
    details_.update(SerialPortMap(paths_).ports());
    for (int row = 0; row < ui->ComListBox->count(); ++row) {
        QListWidgetItem *item = ui->ComListBox->item(row);
        const PortDetails *cached = details_.find(ExtractPortNumber(item->text()));
        describePort(item, cached ? findQuickHolder(paths_, cached->device) : std::nullopt);
    }
}

void TForm18::describePort(QListWidgetItem *item, const std::optional<PortHolder> &holder)
{
    const int number = ExtractPortNumber(item->text());
    const PortDetails *cached = details_.find(number);
    if (!cached)
        return;
    PortDetails details = *cached;
    // A network port in use here tells what answered and, over TLS, how the
    // link is encrypted and which certificate the station showed.
    if (Port.isReady() && Port.ComNumber() == number)
        details.takeFacts(Port.facts());
    QString text = details.description();
    if (holder && holder->pid != QCoreApplication::applicationPid())
        text += u'\n' + tr("Now in use by %1").arg(holder->describe());
    item->setToolTip(text);
    item->setData(Qt::AccessibleDescriptionRole, text);
}

// The tooltip names at once who holds the port by a lock; a program that
// merely has the device open is found by a search of /proc in slices, and
// named when the search ends, in the tooltip still shown.
void TForm18::describeHolder(QListWidgetItem *item)
{
    const int number = ExtractPortNumber(item->text());
    const PortDetails *cached = details_.find(number);
    if (!cached)
        return;
    const QString device = cached->device;
    describePort(item, findQuickHolder(paths_, device));
    if (tipSearch_ || device.isEmpty())
        return;
    tipSearch_ = new HolderSearch(paths_, device, this);
    connect(tipSearch_, &HolderSearch::finished, this,
            [this, number](const std::optional<PortHolder> &holder) {
                tipSearch_->deleteLater();
                if (!holder)
                    return;
                for (int row = 0; row < ui->ComListBox->count(); ++row) {
                    QListWidgetItem *item = ui->ComListBox->item(row);
                    if (ExtractPortNumber(item->text()) != number)
                        continue;
                    describePort(item, holder);
                    if (QToolTip::isVisible())
                        QToolTip::showText(QCursor::pos(), item->toolTip(),
                                           ui->ComListBox->viewport());
                }
            });
    tipSearch_->start();
}

void TForm18::ComListBoxClick()
{
    QListWidgetItem *item = ui->ComListBox->currentItem();
    if (!item || !item->isSelected())
        return;
    // A pick of the user's ends the wait for a device gone.
    Session.close();
    clearSettings();
    setComLabel(tr("Disabled"));
    const auto number = quint16(ExtractPortNumber(item->text()));
    // A port a station announces stays listed while it is open here, though
    // the station stops announcing it.
    if (paths_.stations) {
        const std::optional<SerialPortEntry> entry =
            number != 0 ? SerialPortMap(paths_).port(number) : std::nullopt;
        paths_.stations->keepOnly(entry && entry->address.isMdns() ? entry->address.mdnsName
                                                                   : QString());
    }
    if (number != 0) {
        try {
            // "Using COM" once the port has opened: PortOpened().
            Session.open(number);
        } catch (const ComPortError &e) {
            const OpenFailure failure = describeOpenFailure(number, e);
            if (failure.kind == OpenFailure::AccessDenied || failure.kind == OpenFailure::Other)
                throw; // for the default error handler; the label keeps "Disabled"
            errorBox(failure.headline, failure.reason);
            Session.close();
        }
    }
    if (Port.ComNumber() == 0)
        setComLabel(tr("COM disabled"));
}

void TForm18::PortOpened()
{
    setComLabel(tr("Using COM") + QString::number(Port.ComNumber()));
}

void TForm18::PortOpenFailed(const OpenFailure &failure)
{
    // What the search for a holder or a station's set-up finds out later ends
    // as a failure found at once does: the box says why, and no port is open.
    if (failure.kind == OpenFailure::AccessDenied || failure.kind == OpenFailure::Other) {
        setComLabel(tr("Disabled")); // kept, and now its name too
        TApplication::showFailure(failure.reason);
        return;
    }
    errorBox(failure.headline, failure.reason);
    setComLabel(tr("COM disabled"));
}

void TForm18::PortBack()
{
    clearSettings();
    setComLabel(tr("Using COM") + QString::number(Port.ComNumber()));
}

void TForm18::PortGone()
{
    clearSettings();
    setComLabel(tr("COM disabled"));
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
        Session.send(frame);
    } catch (...) {
        return;
    }
    log(QString::fromLatin1(frame));
    flushLog();
}

void TForm18::cbBaudRateChange()
{
    Session.setBaud(DeviceLink::pollBaudFor(selectedIndex(ui->cbBaudRate)));
}

void TForm18::cbPollRadioClick()
{
    if (ui->cbPollRadio->isChecked())
        cbBaudRateChange();
    else
        Session.setBaud(protocol::linkBaud);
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
