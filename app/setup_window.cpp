// SPDX-License-Identifier: MIT
#include "app/setup_window.h"

#include "app/accessible_interface.h"
#include "app/application.h"
#include "app/port_list_box.h"
#include "app/style.h"
#include "app/terminal_view.h"
#include "discovery/port_list_provider.h"
#include "line/shown_text.h"
#include "link/protocol.h"
#include "ui_setup_window.h"

#include <QAbstractButton>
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
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTimer>
#include <QToolTip>
#include <QValidator>

#include <algorithm>
#include <limits>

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
        return SetupWindow::selectedIndex(combo) >= 0 ? combo->currentText() : QString();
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

// Takes the rates of a table, and what can still become one of them as it is typed.
class RateValidator : public QValidator
{
public:
    RateValidator(QStringList rates, QObject *parent) : QValidator(parent), rates_(std::move(rates))
    {}

    State validate(QString &input, int &) const override
    {
        if (rates_.contains(input))
            return Acceptable;
        for (const QString &rate : rates_)
            if (rate.startsWith(input))
                return Intermediate;
        return Invalid;
    }

private:
    QStringList rates_;
};

// The rates of the radio poll, as its box shows them.
QStringList pollRates()
{
    QStringList rates;
    for (const int rate : protocol::baudTable)
        rates << QString::number(rate);
    return rates;
}

// A status a screen reader speaks when it changes, wherever the focus is:
// Orca speaks a notification as it shows, and ignores the name changes of a
// label it is not on. Its name is the status (the widget's accessible name).
class StatusAccessible : public QAccessibleWidget
{
public:
    explicit StatusAccessible(QWidget *status)
        : QAccessibleWidget(status, QAccessible::Notification)
    {}

    // Tells a screen reader to speak the status now, as it does when the
    // status shows; a shown one is not hidden for it.
    static void announce(QWidget *status)
    {
        QAccessibleEvent event(status, QAccessible::ObjectShow);
        QAccessible::updateAccessibility(&event);
    }
};

} // namespace

SetupWindow::SetupWindow(const SystemPaths &paths, QWidget *parent)
    // Window flags are no property of a form: a minimize button and no maximize one.
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint),
      ui(std::make_unique<Ui::SetupWindow>()), paths_(paths), session_(paths), details_(paths)
{
    // The form's OK glyph lives in the library's resources, which register on first use.
    loadResources();
    ui->setupUi(this);
    // Sharp at every scale where Qt draws SVG, the bitmap glyph elsewhere.
    ui->saveButton->setIcon(
        scalableIcon(QStringLiteral(":/icons/ok.svg"), QStringLiteral(":/icons/ok.png")));
    setWindowIcon(programIcon());
    // The form's size is the client area; shown, the diagnostic area adds its
    // controls' extent.
    compactSize_ = size();
    // Hidden at first.
    for (QWidget *control : diagnosticControls())
        control->hide();

    // The version comes from the build.
    setWindowTitle(tr("QZ-4 Vexlin Setup v%1").arg(QStringLiteral(QZ4_VERSION)));
    // A form cannot name a background role.
    setBackgroundRole(QPalette::Button);
    // The window's font is Tahoma at 13 pixels, and a form's fonts have point
    // sizes only: the form gives the family, the size is set here. The port
    // label's font (the form's family and bold) takes its size from the window's.
    QFont windowFont = font();
    windowFont.setPixelSize(13);
    setFont(windowFont);
    // Texts wider than the form made room for grow their controls, measured
    // in the style they are shown in.
    ensurePolished();
    formCompactSize_ = compactSize_;
    for (QWidget *control : findChildren<QWidget *>())
        if (control->window() == this)
            formGeometry_.insert(control, control->geometry());
    fitTexts();

    // A form's combo box with items starts on its first: the box's baud rate
    // starts with none selected, the radio poll's at the link's own 9600.
    ui->baudRateBox->setCurrentIndex(-1);
    ui->pollBaudBox->setCurrentIndex(
        ui->pollBaudBox->findText(QString::number(protocol::linkBaud)));
    keepToPollRates();
    describeForScreenReaders();
    // "Data Updated" shows only for a while after a report.
    ui->dataUpdatedPanel->hide();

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
    ui->portList->setFocus();

    wireHandlers();
    tick_.setInterval(tickMs);
    tick_.start();
}

void SetupWindow::wireHandlers()
{
    auto wire = [this](auto *sender, auto signal, void (SetupWindow::*handler)()) {
        connect(sender, signal, this, [this, handler] { runHandler([&] { (this->*handler)(); }); });
    };
    wire(ui->portList, &PortListBox::userSelected, &SetupWindow::pickPort);
    wire(ui->saveButton, &QPushButton::clicked, &SetupWindow::save);
    wire(ui->pollRadioBox, &QCheckBox::clicked, &SetupWindow::togglePollMode);
    wire(ui->pollBaudBox, &QComboBox::editTextChanged, &SetupWindow::applyPollBaud);
    wire(&session_, &PortSession::opened, &SetupWindow::portOpened);
    wire(&session_, &PortSession::gone, &SetupWindow::portGone);
    wire(&session_, &PortSession::reopened, &SetupWindow::portBack);
    connect(&session_, &PortSession::openFailed, this,
            [this](const OpenFailure &failure) { runHandler([&] { portOpenFailed(failure); }); });
    wire(&tick_, &QTimer::timeout, &SetupWindow::tick);
    // Received bytes go through the frame handling whatever the box's mode;
    // the poll box says for each byte which handling takes it.
    connect(ui->pollRadioBox, &QCheckBox::toggled, &session_, &PortSession::setPollMode);
    connect(&session_, &PortSession::received, ui->terminalView, &TerminalView::write);
    connect(&session_, &PortSession::logged, this, &SetupWindow::log);
    connect(&session_, &PortSession::reported, this, &SetupWindow::showSettings);
}

// The port closes and the tick stops as their members go with the window.
// The form's controls outlive its members: the rate box's line edit, which
// loses the focus as the window goes, tells this window no more.
SetupWindow::~SetupWindow()
{
    ui->pollBaudBox->lineEdit()->disconnect(this);
}

int SetupWindow::selectedIndex(const QComboBox *combo)
{
    return combo->findText(combo->currentText(), Qt::MatchExactly);
}

void SetupWindow::closeEvent(QCloseEvent *event)
{
    tick_.stop();
    QWidget::closeEvent(event);
}

// A right click or the Menu key on the window or a control without a menu of its own.
void SetupWindow::contextMenuEvent(QContextMenuEvent *event)
{
    contextMenu_->popup(event->globalPos());
    // Opened by the Menu key, the menu starts on its first entry, so that one
    // Return takes it.
    if (event->reason() == QContextMenuEvent::Keyboard)
        contextMenu_->setActiveAction(contextMenu_->actions().value(0));
    event->accept();
}

// The radio poll's rate box takes only the rates of its table: typing keeps
// to what can still become one, and what is left that is none is refused,
// said in the log, and the box goes back to its rate. The edit controls'
// menus (Undo, Cut, Paste) give way to the window's, as the log's does.
void SetupWindow::keepToPollRates()
{
    ui->pollBaudBox->setValidator(new RateValidator(pollRates(), ui->pollBaudBox));
    // A combo box hands its menu event to its line edit whatever that one's
    // policy: both say no menu of their own.
    for (QComboBox *combo : {ui->baudRateBox, ui->pollBaudBox}) {
        combo->setContextMenuPolicy(Qt::NoContextMenu);
        combo->lineEdit()->setContextMenuPolicy(Qt::NoContextMenu);
    }
    ui->frameLog->setContextMenuPolicy(Qt::NoContextMenu);
    connect(ui->pollBaudBox->lineEdit(), &QLineEdit::editingFinished, this,
            &SetupWindow::refuseOtherPollRates);
    pollRate_ = ui->pollBaudBox->currentIndex();
    connect(ui->pollBaudBox, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index >= 0)
            pollRate_ = index;
    });
}

void SetupWindow::refuseOtherPollRates()
{
    if (selectedIndex(ui->pollBaudBox) >= 0)
        return;
    log(tr("%1 is no rate of the radio poll: it takes %2.")
            .arg(ui->pollBaudBox->currentText(), pollRates().join(QStringLiteral(", "))));
    ui->pollBaudBox->setCurrentIndex(pollRate_);
    ui->pollBaudBox->setEditText(ui->pollBaudBox->itemText(pollRate_));
}

bool SetupWindow::eventFilter(QObject *watched, QEvent *event)
{
    // A tooltip names who holds the port as it is now.
    if (event->type() == QEvent::ToolTip && watched == ui->portList->viewport()) {
        const QPoint at = static_cast<QHelpEvent *>(event)->pos();
        if (QListWidgetItem *item = ui->portList->itemAt(at))
            runHandler([&] { describeHolder(item); });
    }
    const auto *widget = qobject_cast<const QWidget *>(watched);
    const bool inLog = widget && (widget == ui->frameLog || ui->frameLog->isAncestorOf(widget));
    if (event->type() == QEvent::KeyPress && !inLog) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            if (ui->pollBaudBox->isAncestorOf(widget) || widget == ui->pollBaudBox)
                refuseOtherPollRates();
            ui->saveButton->click();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

std::array<QWidget *, 4> SetupWindow::diagnosticControls() const
{
    return {ui->frameLog, ui->terminalView, ui->pollRadioBox, ui->pollBaudBox};
}

bool SetupWindow::inDiagnosticArea(const QObject *object) const
{
    const auto *widget = qobject_cast<const QWidget *>(object);
    if (!widget)
        return false;
    const auto controls = diagnosticControls();
    return std::any_of(controls.begin(), controls.end(), [widget](const QWidget *control) {
        return control == widget || control->isAncestorOf(widget);
    });
}

void SetupWindow::showDiagnosticArea(bool shown)
{
    if (shown == diagnosticShown_)
        return;
    diagnosticShown_ = shown;
    if (!shown) {
        ui->pollBaudBox->hidePopup();
        // The focus leaves the area for the port list, not for the next control.
        if (inDiagnosticArea(QApplication::focusWidget()))
            ui->portList->setFocus(Qt::OtherFocusReason);
    }
    // The window may stand in a frame of its own (app/window_frame.h): its
    // top-level's frame is what moves and what the screen must hold.
    QWidget *top = window();
    const QSize margins = frameExtent();
    const QSize size = shown ? layOutDiagnosticAreaForScreen() : compactSize_;
    for (QWidget *control : diagnosticControls())
        control->setVisible(shown);
    // What the log recorded while hidden is laid out now.
    if (shown)
        flushLog();
    const QPoint frameTopLeft = top->frameGeometry().topLeft();
    // Still not resizable by the user: the window changes size only here.
    setFixedSize(size);
    if (shown) {
        placeBeforeArea_ = top->pos();
        keepOnScreen(QRect(frameTopLeft, size + margins));
        // Again once the window system has applied the new size.
        QTimer::singleShot(0, this, [this] {
            if (diagnosticShown_)
                keepOnScreen(window()->frameGeometry());
        });
    } else if (placeForArea_ && top->pos() == *placeForArea_) {
        // Back where it stood, unless the user moved it meanwhile.
        top->move(placeBeforeArea_);
    }
    if (!shown)
        placeForArea_.reset();
    diagnosticAction_->setText(shown ? tr("Hide diagnostics") : tr("Show diagnostics"));
}

// What the window's frame (its own, or its top-level's) adds to its size.
QSize SetupWindow::frameExtent() const
{
    return window()->frameGeometry().size() - size();
}

// The area laid out for the height the screen leaves the window.
QSize SetupWindow::layOutDiagnosticAreaForScreen()
{
    return layOutDiagnosticArea(screen() ? screen()->availableGeometry().height() -
                                               frameExtent().height()
                                         : std::numeric_limits<int>::max());
}

// The form's layout where it fits `height`; else "Poll Radio" and its baud
// box in a row right below the settings, and the log and the terminal below
// them, as high as the rest of `height` leaves them (a few lines at least).
QSize SetupWindow::layOutDiagnosticArea(int height)
{
    const auto controls = diagnosticControls();
    if (fullSize_.height() <= height) {
        for (std::size_t i = 0; i < controls.size(); ++i)
            controls[i]->setGeometry(areaGeometry_[i]);
        return fullSize_;
    }
    const QRect log = areaGeometry_[0], terminal = areaGeometry_[1];
    const QRect radio = areaGeometry_[2], baud = areaGeometry_[3];
    const int top = compactSize_.height();
    const int row = std::max(radio.height(), baud.height());
    ui->pollRadioBox->setGeometry(log.x(), top + (row - radio.height()) / 2, radio.width(),
                                  radio.height());
    ui->pollBaudBox->setGeometry(log.x() + radio.width() + diagnosticMargin,
                                 top + (row - baud.height()) / 2, baud.width(), baud.height());
    const int y = top + row + diagnosticMargin;
    constexpr int fewLines = 48;
    const int room = std::max(fewLines, height - y - diagnosticMargin);
    ui->frameLog->setGeometry(log.x(), y, log.width(), std::min(room, log.height()));
    ui->terminalView->setGeometry(terminal.x(), y, terminal.width(),
                                  std::min(room, terminal.height()));
    return {fullSize_.width(), y + std::min(room, terminal.height()) + diagnosticMargin};
}

// Moves the window up and left as far as its grown frame leaves the screen's
// available area, and no farther than that area's top left.
// `frame` is where the grown window's frame stands: the window system may not
// have applied the new size yet.
void SetupWindow::keepOnScreen(const QRect &frame)
{
    if (!isVisible() || !screen())
        return;
    const QRect available = screen()->availableGeometry();
    QPoint shift;
    if (frame.right() > available.right())
        shift.rx() = std::max(available.right() - frame.right(), available.left() - frame.left());
    if (frame.bottom() > available.bottom())
        shift.ry() = std::max(available.bottom() - frame.bottom(), available.top() - frame.top());
    if (shift.isNull())
        return;
    window()->move(window()->pos() + shift);
    placeForArea_ = window()->pos();
}

// The width `control` needs for its text to show whole: a label its text's
// ink inside its frame, a push button its glyph and text inside the room its
// style leaves for them, a check box its size hint; 0 for other controls.
static int widthForText(const QWidget *control)
{
    if (const auto *label = qobject_cast<const QLabel *>(control)) {
        if (label->text().isEmpty())
            return 0;
        return control->fontMetrics().tightBoundingRect(label->text()).right() + 1 +
               control->width() - control->contentsRect().width() + 2 * label->margin();
    }
    if (const auto *button = qobject_cast<const QPushButton *>(control)) {
        if (button->text().isEmpty())
            return 0;
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        option.icon = button->icon();
        option.iconSize = button->iconSize();
        const QRect room =
            control->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
        constexpr int iconSpacing = 4;
        const int content =
            control->fontMetrics().horizontalAdvance(button->text()) +
            (button->icon().isNull() ? 0 : button->iconSize().width() + iconSpacing);
        return control->width() - room.width() + content;
    }
    if (const auto *box = qobject_cast<const QAbstractButton *>(control))
        return box->text().isEmpty() ? 0 : box->sizeHint().width();
    return 0;
}

void SetupWindow::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // A platform theme or the desktop may change the font or the style after
    // start-up: the texts are fitted again, once, when the change is done.
    const QEvent::Type type = event->type();
    if ((type == QEvent::FontChange || type == QEvent::StyleChange ||
         type == QEvent::ApplicationFontChange) &&
        !formGeometry_.isEmpty() && !refitPending_) {
        refitPending_ = true;
        QTimer::singleShot(0, this, [this] {
            refitPending_ = false;
            fitTexts();
        });
    }
}

// Each label's, check box's and button's text that is wider than its
// control (another language, a larger font) widens the control just enough;
// what stands right of it in its parent moves along, and the parent, up to
// the window, grows by what its children now reach farther.
void SetupWindow::fitTexts()
{
    // From the form's own geometry each time.
    for (auto it = formGeometry_.cbegin(); it != formGeometry_.cend(); ++it)
        it.key()->setGeometry(it.value());
    compactSize_ = formCompactSize_;
    for (QWidget *control : findChildren<QWidget *>()) {
        // Not the controls of a popup or a dialog of the window's.
        if (control->window() != window())
            continue;
        int grow = widthForText(control) - control->width();
        for (QWidget *w = control; grow > 0 && w != this;) {
            QWidget *parent = w->parentWidget();
            const QList<QWidget *> siblings =
                parent->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
            // The window's compact size holds the controls outside the area.
            const auto reach = [this, &siblings] {
                int right = 0;
                for (const QWidget *s : siblings)
                    if (!s->isWindow() && !inDiagnosticArea(s))
                        right = std::max(right, s->geometry().right());
                return right;
            };
            const int before = reach();
            const QRect old = w->geometry();
            w->resize(w->width() + grow, w->height());
            // Siblings beside it, left to right, keep clear of what grew.
            QList<QWidget *> beside;
            for (QWidget *s : siblings)
                if (s != w && !s->isWindow() && s->x() > old.right() && s->y() <= old.bottom() &&
                    s->geometry().bottom() >= old.top())
                    beside.append(s);
            std::sort(beside.begin(), beside.end(),
                      [](const QWidget *a, const QWidget *b) { return a->x() < b->x(); });
            int edge = w->geometry().right();
            for (QWidget *s : beside) {
                const int gap = s->x() - old.right() - 1;
                const int shift = std::max(0, edge + 1 + std::min(gap, 4) - s->x());
                s->move(s->x() + shift, s->y());
                edge = std::max(edge, s->geometry().right());
            }
            grow = reach() - before;
            if (parent == this)
                compactSize_.rwidth() += std::max(0, grow);
            w = parent;
        }
    }
    // The area's controls as the form (now widened) places them, and the
    // window's size with the area shown in that layout.
    const auto controls = diagnosticControls();
    QRect area;
    for (std::size_t i = 0; i < controls.size(); ++i) {
        areaGeometry_[i] = controls[i]->geometry();
        area |= areaGeometry_[i];
    }
    fullSize_ = QSize(std::max(compactSize_.width(), area.x() + area.width() + diagnosticMargin),
                      std::max(compactSize_.height(), area.y() + area.height() + diagnosticMargin));
    if (!diagnosticShown_) {
        setFixedSize(compactSize_);
        return;
    }
    // Shown, the area is laid out again for the grown form.
    setFixedSize(layOutDiagnosticAreaForScreen());
    keepOnScreen(window()->frameGeometry());
}

void SetupWindow::describeForScreenReaders()
{
    // An editable combo box's focus sits in its line edit, which a screen
    // reader announces by the combo box's name; the line edit is the combo
    // box's own, not the form's.
    for (QComboBox *combo : {ui->baudRateBox, ui->pollBaudBox}) {
        combo->lineEdit()->setAccessibleName(combo->accessibleName());
        replaceAccessibleInterface(new BaudBoxAccessible(combo));
    }
    // The rows of line check boxes only group them: groups named by their labels.
    for (QFrame *row : {ui->usbRow, ui->com1Row, ui->com2Row, ui->com3Row})
        replaceAccessibleRole(row, QAccessible::Grouping);
    // The port-in-use label goes by its text; named, it announces no step
    // of a handler (setPortLabel). It and "Data Updated" are statuses, spoken
    // as they change.
    ui->portLabel->setAccessibleName(ui->portLabel->text());
    replaceAccessibleInterface(new StatusAccessible(ui->portLabel));
    replaceAccessibleInterface(new StatusAccessible(ui->dataUpdatedPanel));
    // A top-level widget is a filler to assistive tools unless told it is a window.
    replaceAccessibleRole(this, QAccessible::Window);
}

// The port in use, the label a screen reader knows by its text: by the text
// that stands when the handler is done, and not while a pick's open is under
// way, so that the "Disabled" of an open that succeeds is not heard; the open's
// end sets the label again.
void SetupWindow::setPortLabel(const QString &text)
{
    ui->portLabel->setText(text);
    if (labelNamePending_)
        return;
    labelNamePending_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            labelNamePending_ = false;
            if (session_.state() == PortSession::State::Opening)
                return;
            // The label announces a new name (and, in Qt 6.4, an unchanged one).
            if (ui->portLabel->accessibleName() == ui->portLabel->text())
                return;
            ui->portLabel->setAccessibleName(ui->portLabel->text());
            StatusAccessible::announce(ui->portLabel);
        },
        Qt::QueuedConnection);
}

void SetupWindow::tick()
{
    handOverPortList();

    // "Data Updated" countdown.
    if (dataUpdatedTicks_ > 0)
        --dataUpdatedTicks_;
    else
        ui->dataUpdatedPanel->hide();

    // The radio poll; not while the box of its last failure is open, so that a
    // failing poll is not run again in that box's loop. A poll that cannot be
    // sent goes to the default error handler.
    if (ui->pollRadioBox->isChecked() && session_.isReady() && !Application::showingFailure()) {
        QString why;
        if (!session_.write(session_.pollRequest(), &why))
            Application::showFailure(why);
    }
}

// The port list, handed over when the window's is empty or the provider's changed.
void SetupWindow::handOverPortList()
{
    if (!provider_ || (ui->portList->count() != 0 && !provider_->hasChanged()))
        return;
    ui->portList->replaceEntries(provider_->takeEntries());
    describePorts();
}

void SetupWindow::describePorts()
{
    details_.update(SerialPortMap(paths_).ports());
    for (int row = 0; row < ui->portList->count(); ++row) {
        QListWidgetItem *item = ui->portList->item(row);
        const PortDetails *cached = details_.find(PortListBox::portNumber(item));
        describePort(item, cached ? findQuickHolder(paths_, cached->device) : std::nullopt);
    }
}

void SetupWindow::describePort(QListWidgetItem *item, const std::optional<PortHolder> &holder)
{
    const int number = PortListBox::portNumber(item);
    const PortDetails *cached = details_.find(number);
    if (!cached)
        return;
    PortDetails details = *cached;
    // A network port in use here tells what answered and, over TLS, how the
    // link is encrypted and which certificate the station showed.
    if (session_.isReady() && session_.portNumber() == number)
        details.takeFacts(session_.facts());
    QString text = details.description();
    if (holder && holder->pid != QCoreApplication::applicationPid())
        text += u'\n' + tr("Now in use by %1").arg(holder->describe());
    item->setToolTip(text);
    item->setData(Qt::AccessibleDescriptionRole, text);
}

// The tooltip names at once who holds the port by a lock; a program that
// merely has the device open is found by a search of /proc in slices, and
// named when the search ends, in the tooltip still shown.
void SetupWindow::describeHolder(QListWidgetItem *item)
{
    const int number = PortListBox::portNumber(item);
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
                QListWidgetItem *item = ui->portList->itemOf(number);
                if (!holder || !item)
                    return;
                describePort(item, holder);
                if (QToolTip::isVisible())
                    QToolTip::showText(QCursor::pos(), item->toolTip(), ui->portList->viewport());
            });
    tipSearch_->start();
}

void SetupWindow::pickPort()
{
    QListWidgetItem *item = ui->portList->currentItem();
    if (!item || !item->isSelected())
        return;
    // A pick of the user's ends the wait for a device gone.
    session_.close();
    clearSettings();
    setPortLabel(tr("Disabled"));
    const auto number = quint16(PortListBox::portNumber(item));
    // A port a station announces stays listed while it is open here, though
    // the station stops announcing it.
    if (paths_.stations) {
        const std::optional<SerialPortEntry> entry =
            number != 0 ? SerialPortMap(paths_).port(number) : std::nullopt;
        paths_.stations->keepOnly(entry && entry->address.isMdns() ? entry->address.mdnsName
                                                                   : QString());
    }
    // "Using COM" once the port has opened (portOpened), or why not (portOpenFailed).
    if (number != 0)
        session_.open(number);
    else
        setPortLabel(tr("COM disabled"));
}

void SetupWindow::portOpened()
{
    setPortLabel(tr("Using COM") + QString::number(session_.portNumber()));
}

void SetupWindow::portOpenFailed(const OpenFailure &failure)
{
    // Every failure of an open ends here, found at once or later: the box
    // says why, and no port is open.
    if (failure.goesToDefaultHandler()) {
        setPortLabel(tr("Disabled")); // kept, and now its name too
        Application::showFailure(failure.reason);
        return;
    }
    errorBox(failure.headline, failure.reason);
    setPortLabel(tr("COM disabled"));
}

void SetupWindow::portBack()
{
    clearSettings();
    setPortLabel(tr("Using COM") + QString::number(session_.portNumber()));
    // The entry of the port open again is the one selected, as when it was picked.
    if (QListWidgetItem *item = ui->portList->itemOf(session_.portNumber()))
        ui->portList->setCurrentItem(item);
}

void SetupWindow::portGone()
{
    clearSettings();
    setPortLabel(tr("COM disabled"));
}

// The check boxes of the box's ports, by bit of the masks: RTS, then DTR.
std::array<std::array<QCheckBox *, 2>, protocol::boxPortCount> SetupWindow::lineBoxes() const
{
    return {{{ui->usbRts, ui->usbDtr},
             {ui->com1Rts, ui->com1Dtr},
             {ui->com2Rts, ui->com2Dtr},
             {ui->com3Rts, ui->com3Dtr}}};
}

void SetupWindow::save()
{
    quint8 rts = 0, dtr = 0;
    const auto boxes = lineBoxes();
    for (int bit = 0; bit < protocol::boxPortCount; ++bit) {
        rts |= boxes[bit][0]->isChecked() ? 1 << bit : 0;
        dtr |= boxes[bit][1]->isChecked() ? 1 << bit : 0;
    }
    const QByteArray frame = DeviceLink::commandFrame(selectedIndex(ui->baudRateBox), rts, dtr);
    // No baud rate selected: nothing valid to write. A frame the port does
    // not take is neither logged nor reported.
    if (frame.isEmpty() || !session_.write(frame))
        return;
    log(QString::fromLatin1(frame));
}

void SetupWindow::applyPollBaud()
{
    session_.setBaud(DeviceLink::pollBaudFor(selectedIndex(ui->pollBaudBox)));
}

void SetupWindow::togglePollMode()
{
    if (ui->pollRadioBox->isChecked())
        applyPollBaud();
    else
        session_.setBaud(protocol::linkBaud);
}

void SetupWindow::log(const QString &line)
{
    // Each entry stays one line, in characters every font has: the line holds
    // one character per byte, and control bytes (carriage return and line
    // feed among them) are shown as \xHH.
    pendingLog_.append(escapedText(line.toLatin1()));
    // A hidden log keeps only what it would show.
    if (pendingLog_.size() > frameLogLines)
        pendingLog_.remove(0, pendingLog_.size() - frameLogLines);
    // The lines of one handler go into the log in one edit once it is done;
    // a hidden log lays out nothing until it is shown.
    if (logFlushQueued_ || !ui->frameLog->isVisible())
        return;
    logFlushQueued_ = true;
    QMetaObject::invokeMethod(this, &SetupWindow::flushLog, Qt::QueuedConnection);
}

QStringList SetupWindow::frameLogText() const
{
    const QString shown = ui->frameLog->toPlainText();
    QStringList lines = shown.isEmpty() ? QStringList() : shown.split(u'\n');
    lines += pendingLog_;
    if (lines.size() > frameLogLines)
        lines.remove(0, lines.size() - frameLogLines);
    return lines;
}

void SetupWindow::flushLog()
{
    logFlushQueued_ = false;
    if (pendingLog_.isEmpty() || !ui->frameLog->isVisible())
        return;
    ui->frameLog->appendPlainText(pendingLog_.join(u'\n'));
    pendingLog_.clear();
}

void SetupWindow::showSettings(const DeviceSettings &settings)
{
    if (settings.baudIndex < protocol::baudTable.size())
        ui->baudRateBox->setCurrentIndex(settings.baudIndex);
    const auto boxes = lineBoxes();
    for (int bit = 0; bit < protocol::boxPortCount; ++bit) {
        boxes[bit][0]->setChecked(settings.rtsMask & (1 << bit));
        boxes[bit][1]->setChecked(settings.dtrMask & (1 << bit));
    }
    // Shown, it is spoken; still shown from the last report, it is spoken again.
    if (ui->dataUpdatedPanel->isVisible())
        StatusAccessible::announce(ui->dataUpdatedPanel);
    ui->dataUpdatedPanel->show();
    dataUpdatedTicks_ = 2;
}

void SetupWindow::clearSettings()
{
    ui->baudRateBox->setCurrentIndex(-1);
    for (const auto &row : lineBoxes())
        for (QCheckBox *box : row)
            box->setChecked(false);
}
