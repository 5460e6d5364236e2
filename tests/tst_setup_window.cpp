// SPDX-License-Identifier: MIT
#include "app/application.h"
#include "app/style.h"
#include "app/terminal_view.h"
#include "link/protocol.h"
#include "tests/window_fixture.h"

#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyleOptionComboBox>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace {

// The contrast ratio of two colours, as the accessibility guidelines define it.
double contrast(QRgb a, QRgb b)
{
    const auto luminance = [](QRgb c) {
        const auto channel = [](int v) {
            const double s = v / 255.0;
            return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
    };
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QAccessibleInterface *accessible(QWidget *widget)
{
    QAccessibleInterface *a = QAccessible::queryAccessibleInterface(widget);
    if (!a)
        qFatal("%s has no accessible interface", qPrintable(widget->objectName()));
    return a;
}

// The window's size with the diagnostic area shown: its lowest and rightmost
// controls (terminalView at 203, 324, 417 by 337) and a margin of 8.
const QSize grownSize(203 + 417 + 8, 324 + 337 + 8);
const QSize compactSize(451, 282);

// The diagnostic area's controls.
QList<QWidget *> diagnosticControls(const SetupWindow &w)
{
    return {ui(w).frameLog, ui(w).terminalView, ui(w).pollRadioBox, ui(w).pollBaudBox};
}

// The window's children as assistive tools find them showing.
QList<QObject *> shownAccessibleChildren(QWidget &w)
{
    QList<QObject *> shown;
    QAccessibleInterface *window = accessible(&w);
    for (int i = 0; i < window->childCount(); ++i)
        if (QAccessibleInterface *child = window->child(i); child && !child->state().invisible)
            shown << child->object();
    return shown;
}

// An editable combo box's focus sits in its line edit.
QWidget *focusedControl()
{
    QWidget *fw = QApplication::focusWidget();
    if (fw && qobject_cast<QComboBox *>(fw->parentWidget()))
        fw = fw->parentWidget();
    return fw;
}

} // namespace

class TestSetupWindow : public QObject
{
    Q_OBJECT
private slots:
    void windowIsLaidOutAsDesigned()
    {
        WindowFixture f;
        f.start();
        SetupWindow &w = *f.form;
        QCOMPARE(w.windowTitle(), QString("QZ-4 Vexlin Setup v1.2"));
        QCOMPARE(w.size(), QSize(451, 282));
        QCOMPARE(w.minimumSize(), w.maximumSize());
        QVERIFY(w.windowFlags() & Qt::WindowMinimizeButtonHint);
        QVERIFY(w.windowFlags() & Qt::WindowSystemMenuHint);
        QVERIFY(!(w.windowFlags() & Qt::WindowMaximizeButtonHint));
        QCOMPARE(w.font().family(), QString("Tahoma"));
        QCOMPARE(w.font().pixelSize(), 13);

        struct Expect
        {
            const char *name;
            QRect geometry;
            QString text;
        };
        const Expect controls[] = {
            {"communicationsGroup", {8, 15, 209, 217}, "Communications"},
            {"portLabel", {4, 20, 161, 21}, "No port open"},
            {"availablePortsLabel", {38, 40, 84, 16}, "Available Ports"},
            {"portList", {11, 62, 189, 148}, {}},
            {"configurationGroup", {223, 15, 218, 217}, "Configuration"},
            {"baudRateLabel", {16, 27, 58, 16}, "Baud Rate"},
            {"baudRateBox", {100, 24, 97, 24}, ""},
            {"usbRow", {12, 68, 189, 33}, {}},
            {"com1Row", {12, 99, 189, 33}, {}},
            {"com2Row", {12, 130, 189, 33}, {}},
            {"com3Row", {12, 161, 189, 33}, {}},
            {"usbLabel", {4, 8, 23, 16}, "USB"},
            {"com1Label", {4, 8, 38, 16}, "COM 1"},
            {"com2Label", {4, 8, 38, 16}, "COM 2"},
            {"com3Label", {4, 8, 38, 16}, "COM 3"},
            {"usbRts", {56, 8, 53, 17}, "RTS"},
            {"com3Rts", {56, 8, 53, 17}, "RTS"},
            {"usbDtr", {132, 8, 53, 17}, "DTR"},
            {"com3Dtr", {132, 8, 53, 17}, "DTR"},
            {"saveButton", {300, 238, 75, 25}, "Save"},
            {"dataUpdatedPanel", {23, 238, 185, 25}, "Data Updated"},
            {"terminalView", {203, 324, 417, 337}, {}},
            {"frameLog", {8, 324, 185, 209}, ""},
            {"pollRadioBox", {46, 548, 97, 17}, "Poll Radio"},
            {"pollBaudBox", {36, 580, 107, 24}, "9600"},
        };
        for (const Expect &e : controls) {
            auto *c = w.findChild<QWidget *>(e.name);
            QVERIFY2(c, e.name);
            // A label whose text's ink is wider than the form made room for
            // in the font that stands in for Tahoma grows just enough.
            QRect expected = e.geometry;
            if (auto *l = qobject_cast<QLabel *>(c))
                expected.setWidth(std::max(expected.width(),
                                           l->fontMetrics().tightBoundingRect(l->text()).right() +
                                               1 + l->width() - l->contentsRect().width()));
            QCOMPARE(c->geometry(), expected);
            QString text;
            if (auto *l = qobject_cast<QLabel *>(c))
                text = l->text();
            else if (auto *b = qobject_cast<QAbstractButton *>(c))
                text = b->text();
            else if (auto *g = qobject_cast<QGroupBox *>(c))
                text = g->title();
            else if (auto *m = qobject_cast<QPlainTextEdit *>(c))
                text = m->toPlainText();
            else if (auto *cb = qobject_cast<QComboBox *>(c))
                text = cb->currentText();
            if (!e.text.isNull())
                QCOMPARE(text, e.text);
        }
        QCOMPARE(ui(w).com1Row->parentWidget(), ui(w).configurationGroup);
        QCOMPARE(ui(w).com2Dtr->parentWidget(), ui(w).com2Row);
        QCOMPARE(ui(w).portList->parentWidget(), ui(w).communicationsGroup);
        QVERIFY(ui(w).portLabel->font().bold());
        QCOMPARE(ui(w).portLabel->alignment(), Qt::AlignCenter);

        // The Configuration group with nothing reported yet.
        QCOMPARE(SetupWindow::selectedIndex(ui(w).baudRateBox), -1);
        QCOMPARE(ui(w).baudRateBox->count(), 6);
        QCOMPARE(ui(w).baudRateBox->itemText(5), QString("115200"));
        QCOMPARE(ui(w).pollBaudBox->itemText(0), QString("4800"));
        // The form's rates are the box's.
        for (QComboBox *combo : {ui(w).baudRateBox, ui(w).pollBaudBox}) {
            QCOMPARE(combo->count(), int(protocol::baudTable.size()));
            for (int i = 0; i < combo->count(); ++i)
                QCOMPARE(combo->itemText(i), QString::number(protocol::baudTable[i]));
        }
        // The radio poll's rate starts at the link's own 9600.
        QCOMPARE(ui(w).pollBaudBox->currentText(), QString("9600"));
        for (QCheckBox *box : w.findChildren<QCheckBox *>())
            QVERIFY(!box->isChecked());
        QVERIFY(!ui(w).dataUpdatedPanel->isVisible());
        QVERIFY(w.session().receivedText().isEmpty());
        QCOMPARE(w.dataUpdatedTicks(), 0);
        QCOMPARE(w.tickTimer().interval(), 500);
        QVERIFY(w.tickTimer().isActive());
        QVERIFY(!w.session().isOpen());
        QCOMPARE(w.session().baud(), 9600);
    }

    void diagnosticAreaIsHiddenAtFirstAndWorksHidden()
    {
        WindowFixture f;
        f.start();
        SetupWindow &w = *f.form;
        QVERIFY(!w.diagnosticAreaShown());
        QCOMPARE(w.size(), compactSize);
        QCOMPARE(w.diagnosticAction()->text(), QString("Show diagnostics"));
        for (QWidget *c : diagnosticControls(w)) {
            QVERIFY2(c->isHidden(), qPrintable(c->objectName()));
            QVERIFY(c->isEnabled());
            // A screen reader is told it is not there: not showing, and not
            // among the window's children that are.
            QVERIFY2(accessible(c)->state().invisible, qPrintable(c->objectName()));
            for (QWidget *inner : c->findChildren<QWidget *>())
                QVERIFY2(accessible(inner)->state().invisible, qPrintable(inner->objectName()));
            QVERIFY(!shownAccessibleChildren(w).contains(c));
        }
        QVERIFY(shownAccessibleChildren(w).contains(ui(w).communicationsGroup));
        // Hidden, not switched off: the terminal and the log take what comes.
        QCOMPARE(ui(w).terminalView->focusPolicy(), Qt::NoFocus);
        ui(w).terminalView->write("ab\r\ncd");
        QCOMPARE(ui(w).terminalView->rowText(0).trimmed(), QString("ab"));
        QCOMPARE(ui(w).terminalView->rowText(1).trimmed(), QString("cd"));
        QCOMPARE(ui(w).frameLog->document()->blockCount(), 1);
        ui(w).pollRadioBox->click();
        QVERIFY(ui(w).pollRadioBox->isChecked());
        QCOMPARE(w.size(), compactSize);
    }

    // F12 shows and hides the area wherever the focus is, in a combo box's
    // line edit and in the log too; hidden with the focus inside, the focus
    // goes to the port list.
    void f12ShowsAndHidesTheDiagnosticArea()
    {
        WindowFixture f;
        f.start();
        SetupWindow &w = *f.form;
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        const auto inView = [&w](QWidget *c) {
            return c->isVisible() && w.rect().contains(c->geometry()) &&
                   !c->visibleRegion().isEmpty() && !accessible(c)->state().invisible;
        };
        struct Case
        {
            QWidget *showFrom;  // the focus as F12 shows the area
            QWidget *hideFrom;  // the focus as F12 hides it
            QWidget *focusThen; // the focus after
        };
        // A combo box's focus is its line edit's.
        const Case cases[] = {
            {ui(w).portList, ui(w).portList, ui(w).portList},
            {ui(w).baudRateBox, ui(w).frameLog, ui(w).portList},
            {ui(w).com2Dtr, ui(w).pollBaudBox, ui(w).portList},
            {ui(w).saveButton, ui(w).pollRadioBox, ui(w).portList},
            {ui(w).saveButton, ui(w).baudRateBox, ui(w).baudRateBox},
        };
        for (const Case &c : cases) {
            c.showFrom->setFocus(Qt::TabFocusReason);
            QVERIFY(f.pressF12(true));
            QCOMPARE(w.size(), grownSize);
            QCOMPARE(w.minimumSize(), w.maximumSize());
            QCOMPARE(w.diagnosticAction()->text(), QString("Hide diagnostics"));
            for (QWidget *d : diagnosticControls(w))
                QVERIFY2(inView(d), qPrintable(d->objectName()));
            c.hideFrom->setFocus(Qt::TabFocusReason);
            QCOMPARE(focusedControl(), c.hideFrom);
            QVERIFY(f.pressF12(false));
            QCOMPARE(w.size(), compactSize);
            QCOMPARE(w.minimumSize(), w.maximumSize());
            QCOMPARE(w.diagnosticAction()->text(), QString("Show diagnostics"));
            QCOMPARE(focusedControl(), c.focusThen);
            for (QWidget *d : diagnosticControls(w))
                QVERIFY(d->isHidden());
        }
        // F12 typed nothing anywhere.
        QCOMPARE(ui(w).frameLog->toPlainText(), QString());
        QCOMPARE(ui(w).baudRateBox->currentText(), QString());
        QCOMPARE(ui(w).pollBaudBox->currentText(), QString("9600"));
    }

    // The window's context menu: a right click on the window's background or
    // on a control without a menu of its own, and the Menu key (the context
    // menu event the platform sends the focused control for it).
    void theContextMenuShowsAndHidesTheDiagnosticArea()
    {
        WindowFixture f;
        f.start();
        SetupWindow &w = *f.form;
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        QSignalSpy saves(ui(w).saveButton, &QPushButton::clicked);
        // The menu that is open now, and its entry for the area.
        const auto openMenu = []() -> QMenu * {
            return qobject_cast<QMenu *>(QApplication::activePopupWidget());
        };
        const auto entry = [](QMenu *menu) {
            const QList<QAction *> actions = menu->actions();
            return actions.size() == 1 ? actions.first() : nullptr;
        };

        // Right clicks, each entry picked by a click on it.
        struct Click
        {
            QWidget *target;
            QPoint at;
            bool shownAfter;
        };
        const Click clicks[] = {
            {&w, {440, 270}, true},                      // the window's background
            {ui(w).configurationGroup, {5, 205}, false}, // a group's background
            {ui(w).com1Rts, {5, 5}, true},               // a check box
            {ui(w).pollRadioBox, {5, 5}, false},         // one in the area
            {ui(w).portList->viewport(), {5, 140}, true},
            {ui(w).saveButton, {5, 5}, false},
        };
        for (const Click &c : clicks) {
            const QString expected =
                w.diagnosticAreaShown() ? "Hide diagnostics" : "Show diagnostics";
            // Through the window, as the platform delivers a click.
            QTest::mouseClick(w.windowHandle(), Qt::RightButton, {}, c.target->mapTo(&w, c.at));
            QMenu *menu = openMenu();
            QVERIFY2(menu, qPrintable(c.target->objectName()));
            QAction *action = entry(menu);
            QVERIFY(action);
            QCOMPARE(action, w.diagnosticAction());
            QCOMPARE(action->text(), expected);
            QCOMPARE(action->shortcut(), QKeySequence(Qt::Key_F12));
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
            QTRY_VERIFY(!openMenu());
            QCOMPARE(w.diagnosticAreaShown(), c.shownAfter);
            QCOMPARE(w.size(), c.shownAfter ? grownSize : compactSize);
        }

        // The Menu key on the focused check box; the entry picked by the keyboard,
        // whose Enter is the menu's and not "Save"'s.
        for (bool shownAfter : {true, false}) {
            ui(w).usbDtr->setFocus(Qt::TabFocusReason);
            const QPoint at = ui(w).usbDtr->rect().center();
            QContextMenuEvent key(QContextMenuEvent::Keyboard, at, ui(w).usbDtr->mapToGlobal(at));
            QApplication::sendEvent(ui(w).usbDtr, &key);
            QMenu *menu = openMenu();
            QVERIFY(menu);
            QTest::keyClick(menu, Qt::Key_Down);
            QCOMPARE(menu->activeAction(), w.diagnosticAction());
            QTest::keyClick(menu, Qt::Key_Return);
            QTRY_VERIFY(!openMenu());
            QCOMPARE(w.diagnosticAreaShown(), shownAfter);
        }
        // Triggered by itself, as an assistive tool does.
        w.diagnosticAction()->trigger();
        QVERIFY(w.diagnosticAreaShown());
        QCOMPARE(w.size(), grownSize);
        QCOMPARE(saves.count(), 0);
        QVERIFY(!ui(w).usbDtr->isChecked());
    }

    // The grown window moves up and left as far as it must to stay within
    // the screen's available area, and never past its top left.
    void theGrownWindowStaysOnTheScreen()
    {
        WindowFixture f;
        f.start();
        SetupWindow &w = *f.form;
        const QRect available = w.screen()->availableGeometry();
        const QSize frame = w.frameGeometry().size() - w.size();
        const QPoint starts[] = {
            {available.right() - compactSize.width() - 20, available.top() + 10},
            {available.left() + 10, available.bottom() - compactSize.height() - 20},
            {available.right() - compactSize.width() - 5,
             available.bottom() - compactSize.height() - 5},
            {available.left() + 30, available.top() + 20},
        };
        for (const QPoint &start : starts) {
            w.move(start);
            QTRY_COMPARE(w.frameGeometry().topLeft(), start);
            QVERIFY(f.pressF12(true));
            const QRect grown = w.frameGeometry();
            QCOMPARE(grown.size(), grownSize + frame);
            // Each way: kept within where it fits, at the area's edge where not.
            const auto check = [](int pos, int extent, int low, int high, int from) {
                if (extent <= high - low + 1)
                    return pos >= low && pos + extent - 1 <= high &&
                           (pos == from || pos + extent - 1 == high);
                return pos == low;
            };
            QVERIFY2(
                check(grown.left(), grown.width(), available.left(), available.right(), start.x()),
                qPrintable(QString("x %1 from %2").arg(grown.left()).arg(start.x())));
            QVERIFY2(
                check(grown.top(), grown.height(), available.top(), available.bottom(), start.y()),
                qPrintable(QString("y %1 from %2").arg(grown.top()).arg(start.y())));
            QVERIFY(f.pressF12(false));
            QCOMPARE(w.size(), compactSize);
        }
    }

    void terminalHasNoScrollBack()
    {
        TerminalView view;
        for (int i = 0; i < 30; ++i)
            view.write(QByteArray::number(i) + "\r\n");
        QCOMPARE(view.rowText(0).trimmed(), QString("7"));
        QCOMPARE(view.rowText(22).trimmed(), QString("29"));
        view.write(QByteArray(85, 'x'));
        // The 81st character wraps onto a new line at the bottom.
        QCOMPARE(view.rowText(22), QString(80, u'x'));
        QCOMPARE(view.rowText(23).trimmed(), QString("xxxxx"));
        QCOMPARE(view.rowText(0).trimmed(), QString("8"));
    }

    void focusStartsOnThePortListAndTabWalksTheDesignedOrder()
    {
        WindowFixture f;
        f.start();
        SetupWindow &w = *f.form;
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        QCOMPARE(QApplication::focusWidget(), ui(w).portList);
        // Tab round and back again, from the port list; the window keeps its size.
        const auto walk = [](const QList<QWidget *> &order) {
            for (int i = 1; i <= order.size(); ++i) {
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
                QCOMPARE(focusedControl(), order[i % order.size()]);
            }
            for (int i = order.size() - 1; i >= 0; --i) {
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
                QCOMPARE(focusedControl(), order[i]);
            }
        };
        // Hidden, the diagnostic area is no Tab stop.
        const QList<QWidget *> compactOrder = {ui(w).portList, ui(w).baudRateBox, ui(w).usbRts,
                                               ui(w).usbDtr,   ui(w).com1Rts,     ui(w).com1Dtr,
                                               ui(w).com2Rts,  ui(w).com2Dtr,     ui(w).com3Rts,
                                               ui(w).com3Dtr,  ui(w).saveButton};
        walk(compactOrder);
        QCOMPARE(w.size(), compactSize);
        QVERIFY(!w.diagnosticAreaShown());

        // Shown, the design's order.
        QVERIFY(f.pressF12(true));
        const QList<QWidget *> order = {
            ui(w).portList, ui(w).frameLog,   ui(w).baudRateBox,  ui(w).usbRts,     ui(w).usbDtr,
            ui(w).com1Rts,  ui(w).com1Dtr,    ui(w).com2Rts,      ui(w).com2Dtr,    ui(w).com3Rts,
            ui(w).com3Dtr,  ui(w).saveButton, ui(w).pollRadioBox, ui(w).pollBaudBox};
        walk(order);
        QCOMPARE(w.size(), grownSize);
        // Tab in the log moves on and types nothing.
        QCOMPARE(ui(w).frameLog->toPlainText(), QString());
    }

    void firstTickFillsTheListSortedIgnoringCase()
    {
        WindowFixture f;
        for (const char *name : {"ttyS1", "ttyS9", "ttyUSB0"})
            f.sys.addClassEntry(name);
        f.start();
        QVERIFY(f.listed().isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(f.listed(), (QStringList{"COM10", "COM100", "COM2", "Disable"}),
                                  1000);
        QVERIFY(ui(*f.form).portList->selectedItems().isEmpty());
    }

    void emptyListCopiedEachTickIsNotRebuilt()
    {
        WindowFixture f;
        f.start();
        f.form->tickTimer().stop();
        QSignalSpy resets(ui(*f.form).portList->model(), &QAbstractItemModel::modelReset);
        QSignalSpy inserts(ui(*f.form).portList->model(), &QAbstractItemModel::rowsInserted);
        for (int tick = 0; tick < 3; ++tick)
            f.form->tick();
        QVERIFY(f.listed().isEmpty());
        QCOMPARE(resets.count() + inserts.count(), 0);
    }

    void handOverClearsTheSelectionWithoutRunningTheHandler()
    {
        WindowFixture f;
        f.sys.addClassEntry("ttyUSB0");
        f.start();
        QTRY_COMPARE_WITH_TIMEOUT(ui(*f.form).portList->count(), 2, 1000);
        f.click("Disable");
        QCOMPARE(ui(*f.form).portLabel->text(), QString("COM disabled"));
        ui(*f.form).portLabel->setText("marker");
        f.sys.addClassEntry("ttyUSB1");
        QTRY_COMPARE_WITH_TIMEOUT(ui(*f.form).portList->count(), 3, 2500);
        QVERIFY(ui(*f.form).portList->selectedItems().isEmpty());
        QCOMPARE(ui(*f.form).portLabel->text(), QString("marker"));
    }

    void closingTheWindowStopsTheTick()
    {
        WindowFixture f;
        f.start();
        f.form->close();
        QVERIFY(!f.form->tickTimer().isActive());
    }

    void controlsKeepTheWindowFontUnderTheStyle()
    {
        QVERIFY(applyStyle(*qApp, defaultStyleName));
        WindowFixture f;
        f.start();
        for (QWidget *c : f.form->findChildren<QWidget *>()) {
            const QString name = c->objectName();
            if (name == "portLabel" || name == "terminalView" ||
                c->parent() == ui(*f.form).terminalView)
                continue;
            QCOMPARE(c->font().families().value(0), QString("Tahoma"));
            QCOMPARE(c->font().pixelSize(), 13);
        }
        QCOMPARE(ui(*f.form).portLabel->font().families().value(0), QString("MS Sans Serif"));
        qApp->setStyleSheet({});
    }

    void everyControlHasANameOfItsOwnForScreenReaders()
    {
        WindowFixture f;
        f.start();
        SetupWindow &w = *f.form;
        const QList<QPair<QWidget *, QString>> expected = {
            {ui(w).portList, "Available ports"}, {ui(w).baudRateBox, "Baud rate"},
            {ui(w).usbRts, "USB RTS"},           {ui(w).usbDtr, "USB DTR"},
            {ui(w).com1Rts, "COM 1 RTS"},        {ui(w).com1Dtr, "COM 1 DTR"},
            {ui(w).com2Rts, "COM 2 RTS"},        {ui(w).com2Dtr, "COM 2 DTR"},
            {ui(w).com3Rts, "COM 3 RTS"},        {ui(w).com3Dtr, "COM 3 DTR"},
            {ui(w).saveButton, "Save"},          {ui(w).frameLog, "Frame log"},
            {ui(w).pollRadioBox, "Poll radio"},  {ui(w).pollBaudBox, "Radio poll baud rate"},
            {ui(w).portLabel, "No port open"},   {ui(w).dataUpdatedPanel, "Data Updated"},
        };
        for (const auto &[widget, name] : expected) {
            QCOMPARE(accessible(widget)->text(QAccessible::Name), name);
            // An editable combo box's focus sits in its line edit, announced by the same name.
            if (auto *combo = qobject_cast<QComboBox *>(widget))
                QCOMPARE(accessible(combo->lineEdit())->text(QAccessible::Name), name);
        }
        // Every control that takes the focus says what it is; one whose focus
        // goes on to another (a scroll area's viewport) leaves it to that one.
        // The diagnostic area's are counted shown.
        QVERIFY(f.pressF12(true));
        int focusable = 0;
        for (QWidget *c : w.findChildren<QWidget *>()) {
            if (c->focusPolicy() == Qt::NoFocus || c->focusProxy() || !c->isVisibleTo(&w))
                continue;
            ++focusable;
            QVERIFY2(!accessible(c)->text(QAccessible::Name).isEmpty(),
                     qPrintable(c->objectName() + " " + c->metaObject()->className()));
        }
        QVERIFY(focusable >= 14);
    }

    void screenReaderHearsWhatIsShown()
    {
        WindowFixture f;
        f.sys.addPtyPort("ttyUSB0");
        f.start();
        SetupWindow &w = *f.form;

        // The label is known by its text, whatever it shows (its announcements:
        // theLabelsChangeIsAnnounced).
        QCOMPARE(accessible(ui(w).portLabel)->text(QAccessible::Name), QString("No port open"));
        QTRY_COMPARE_WITH_TIMEOUT(f.listed(), (QStringList{"COM100", "Disable"}), 1000);
        f.click("COM100");
        QTRY_COMPARE_WITH_TIMEOUT(accessible(ui(w).portLabel)->text(QAccessible::Name),
                                  QString("Using COM100"), 1000);
        f.click("Disable");
        QTRY_COMPARE_WITH_TIMEOUT(accessible(ui(w).portLabel)->text(QAccessible::Name),
                                  QString("COM disabled"), 1000);
        // Statuses a screen reader speaks as they show, in a window it knows as one.
        QCOMPARE(accessible(ui(w).portLabel)->role(), QAccessible::Notification);
        QCOMPARE(accessible(ui(w).dataUpdatedPanel)->role(), QAccessible::Notification);
        QCOMPARE(accessible(&w)->role(), QAccessible::Window);

        // The terminal view reads as its rows without their trailing blanks,
        // the cursor where the next byte goes.
        ui(w).terminalView->write("first\r\nsecond  \r\nab\bc");
        QAccessibleInterface *terminal = accessible(ui(w).terminalView);
        QCOMPARE(terminal->role(), QAccessible::Terminal);
        const QString rows = "first\nsecond\nac" + QString(21, u'\n');
        QCOMPARE(terminal->text(QAccessible::Value), rows);
        QAccessibleTextInterface *text = terminal->textInterface();
        QVERIFY(text);
        QCOMPARE(text->characterCount(), rows.size());
        QCOMPARE(text->text(6, 12), QString("second"));
        QCOMPARE(text->cursorPosition(), 15); // after "ac": the "c" overwrote the "b"

        // A baud box: its name, and the selected rate as its value.
        struct BaudBox
        {
            QComboBox *combo;
            QString name;
        };
        for (const auto &[combo, name] : {BaudBox{ui(w).baudRateBox, "Baud rate"},
                                          BaudBox{ui(w).pollBaudBox, "Radio poll baud rate"}}) {
            QAccessibleInterface *a = accessible(combo);
            QCOMPARE(a->role(), QAccessible::ComboBox);
            QCOMPARE(a->text(QAccessible::Name), name);
            // None selected: no rate, whatever the line edit holds; the poll's starts at 9600.
            QCOMPARE(a->text(QAccessible::Value),
                     combo == ui(w).pollBaudBox ? QString("9600") : QString());
            combo->setCurrentIndex(2);
            QCOMPARE(a->text(QAccessible::Name), name);
            QCOMPARE(a->text(QAccessible::Value), QString("19200"));
            QVERIFY(a->state().editable);
        }

        // The rows only group their check boxes: groups named as their labels.
        const QList<QPair<QWidget *, QString>> groups = {
            {ui(w).usbRow, "USB"},
            {ui(w).com1Row, "COM 1"},
            {ui(w).com2Row, "COM 2"},
            {ui(w).com3Row, "COM 3"},
            {ui(w).communicationsGroup, "Communications"},
            {ui(w).configurationGroup, "Configuration"}};
        for (const auto &[group, name] : groups) {
            QCOMPARE(accessible(group)->role(), QAccessible::Grouping);
            QCOMPARE(accessible(group)->text(QAccessible::Name), name);
        }
        QCOMPARE(accessible(ui(w).com2Dtr)->parent()->object(), ui(w).com2Row);
        QCOMPARE(accessible(ui(w).com2Row)->childCount(), 3);
    }

    // Qt hands accessibility events on only while the platform's bridge is
    // active; the offscreen platform has none, so this runs where there is one:
    // atspi_window_names runs it under X with Qt's AT-SPI bridge on.
    void theLabelsChangeIsAnnounced()
    {
        if (QGuiApplication::platformName() == QLatin1String("offscreen"))
            QSKIP("the offscreen platform has no accessibility bridge");
        QTRY_VERIFY_WITH_TIMEOUT(QAccessible::isActive(), 10000);
        WindowFixture f;
        f.sys.addPtyPort("ttyUSB0");
        // COM101 is open in another program, found only by the search of /proc,
        // which ends later; COM102 is a device but no serial line.
        const QByteArray held = QFile::encodeName(f.sys.addPtyPort("ttyUSB1").slavePath);
        HoldingProcess program([&held] { return ::open(held.constData(), O_RDWR | O_NOCTTY) >= 0; },
                               "minicom");
        QVERIFY(program.held());
        f.sys.addClassEntry("ttyUSB2");
        QFile::link("/dev/null", f.sys.path("dev/ttyUSB2"));
        f.start();
        SetupWindow &w = *f.form;
        QTRY_COMPARE_WITH_TIMEOUT(f.listed(),
                                  (QStringList{"COM100", "COM101", "COM102", "Disable"}), 1000);
        MessageBoxWatch watch;

        // What a screen reader is told of the label: its name as each event arrives.
        static QStringList heard;
        static QLabel *label = nullptr;
        heard.clear();
        label = ui(w).portLabel;
        // As a notification shows itself again, a screen reader speaks it:
        // the same changes, each after its name.
        static QStringList spoken;
        spoken.clear();
        QAccessible::installUpdateHandler([](QAccessibleEvent *event) {
            if (event->object() == label && event->type() == QAccessible::NameChanged)
                heard << event->accessibleInterface()->text(QAccessible::Name);
            if (event->object() == label && event->type() == QAccessible::ObjectShow)
                spoken << event->accessibleInterface()->text(QAccessible::Name);
        });
        const auto restore = qScopeGuard([] { QAccessible::installUpdateHandler(nullptr); });

        // Each pick is heard once, as its open ends, without the "Disabled" it
        // shows while the port opens; the same text again is nothing new to hear.
        f.click("COM100");
        QTRY_COMPARE_WITH_TIMEOUT(heard, QStringList{"Using COM100"}, openMs);
        f.click("COM100");
        QCOMPARE(ui(w).portLabel->text(), QString("Disabled"));
        QTRY_COMPARE_WITH_TIMEOUT(ui(w).portLabel->text(), QString("Using COM100"), openMs);
        QTest::qWait(100);
        QCOMPARE(heard, QStringList{"Using COM100"});
        // An open that fails later: its end, after the box.
        f.click("COM101");
        QTRY_COMPARE_WITH_TIMEOUT(watch.texts, QStringList{"COM 101 already in use"}, openMs);
        QTRY_COMPARE_WITH_TIMEOUT(heard, (QStringList{"Using COM100", "COM disabled"}), 1000);
        // One whose label keeps "Disabled": heard as the open ends.
        f.click("COM102");
        QTRY_COMPARE_WITH_TIMEOUT(watch.texts.size(), 2, openMs);
        QTRY_COMPARE_WITH_TIMEOUT(heard, (QStringList{"Using COM100", "COM disabled", "Disabled"}),
                                  1000);
        f.click("Disable");
        QTRY_COMPARE_WITH_TIMEOUT(
            heard, (QStringList{"Using COM100", "COM disabled", "Disabled", "COM disabled"}), 1000);
        QCOMPARE(accessible(label)->text(QAccessible::Name), QString("COM disabled"));
        QCOMPARE(spoken, heard);
        QCOMPARE(watch.texts.size(), 2);
    }

    void focusedControlWearsAMarkOfAtLeast3To1()
    {
        QVERIFY(applyStyle(*qApp, defaultStyleName));
        WindowFixture f;
        f.start();
        SetupWindow &w = *f.form;
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        QVERIFY(f.pressF12(true));
        const QList<QWidget *> controls = {
            ui(w).portList, ui(w).frameLog,   ui(w).baudRateBox,  ui(w).usbRts,     ui(w).usbDtr,
            ui(w).com1Rts,  ui(w).com1Dtr,    ui(w).com2Rts,      ui(w).com2Dtr,    ui(w).com3Rts,
            ui(w).com3Dtr,  ui(w).saveButton, ui(w).pollRadioBox, ui(w).pollBaudBox};
        for (QWidget *c : controls) {
            if (QWidget *focused = QApplication::focusWidget())
                focused->clearFocus();
            QApplication::processEvents();
            const QImage before = c->grab().toImage().convertToFormat(QImage::Format_RGB32);
            c->setFocus(Qt::TabFocusReason);
            QApplication::processEvents();
            const QImage after = c->grab().toImage().convertToFormat(QImage::Format_RGB32);
            QCOMPARE(after.size(), before.size());
            // The strongest change of a pixel: the mark against what it covers.
            double best = 1;
            for (int y = 0; y < after.height(); ++y)
                for (int x = 0; x < after.width(); ++x)
                    best = std::max(best, contrast(before.pixel(x, y), after.pixel(x, y)));
            QVERIFY2(best >= 3.0, qPrintable(c->objectName() + ": " + QString::number(best)));
        }
        qApp->setStyleSheet({});
    }

    // The drop-down part of both baud boxes holds an arrow, at every scale,
    // under the style sheet and without it.
    void baudBoxesShowTheirDropDownArrowAtEveryScale()
    {
        WindowFixture f;
        f.start();
        SetupWindow &w = *f.form;
        QVERIFY(f.pressF12(true));
        const auto restore = qScopeGuard([] { qApp->setStyleSheet({}); });
        for (bool styled : {true, false}) {
            qApp->setStyleSheet({});
            if (styled)
                QVERIFY(applyStyle(*qApp, defaultStyleName));
            for (QComboBox *combo : {ui(w).baudRateBox, ui(w).pollBaudBox}) {
                QStyleOptionComboBox option;
                option.initFrom(combo);
                option.editable = true;
                option.frame = true;
                option.subControls = QStyle::SC_All;
                const QRect dropDown = combo->style()->subControlRect(
                    QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxArrow, combo);
                QVERIFY(!dropDown.isEmpty());
                // The arrow: the sheet's text colour, or without the sheet
                // what stands out from the drop-down's face.
                const QColor arrow(0xf1, 0xe8, 0xdd);
                for (qreal scale : {1.0, 1.25, 1.5, 2.0}) {
                    QImage image((QSizeF(combo->size()) * scale).toSize(), QImage::Format_RGB32);
                    image.setDevicePixelRatio(scale);
                    image.fill(Qt::magenta);
                    combo->render(&image);
                    const QRect area =
                        QRectF(QRectF(dropDown).topLeft() * scale, QSizeF(dropDown.size()) * scale)
                            .toRect()
                            .adjusted(2, 2, -2, -2);
                    const QRgb face = image.pixel(area.topLeft());
                    int arrowPixels = 0;
                    for (int y = area.top(); y <= area.bottom(); ++y)
                        for (int x = area.left(); x <= area.right(); ++x) {
                            const QColor c = image.pixelColor(x, y);
                            arrowPixels += styled ? std::abs(c.red() - arrow.red()) +
                                                            std::abs(c.green() - arrow.green()) +
                                                            std::abs(c.blue() - arrow.blue()) <
                                                        40
                                                  : contrast(c.rgb(), face) >= 2.0;
                        }
                    // An arrow of at least 3 by 2 pixels at the window's scale.
                    QVERIFY2(arrowPixels >= 6 * scale * scale,
                             qPrintable(QString("%1 %2 at %3: %4 pixels")
                                            .arg(combo->objectName(), styled ? "styled" : "plain")
                                            .arg(scale)
                                            .arg(arrowPixels)));
                }
            }
        }
    }

    // The Save glyph is drawn for each scale at its own size, not enlarged
    // from one bitmap; the window shows the program's icon.
    void saveGlyphAndWindowIconAreSharpAtEveryScale()
    {
        WindowFixture f;
        f.start();
        SetupWindow &w = *f.form;
        const QIcon glyph = ui(w).saveButton->icon();
        QVERIFY(!glyph.isNull());
        QCOMPARE(ui(w).saveButton->iconSize(), QSize(16, 16));
        for (qreal scale : {1.0, 1.25, 1.5, 2.0}) {
            const QPixmap pixmap = glyph.pixmap(QSize(16, 16), scale);
            const int side = qRound(16 * scale);
            QCOMPARE(pixmap.size(), QSize(side, side));
            // The check mark is there: opaque green pixels.
            const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
            int green = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x) {
                    const QColor c = image.pixelColor(x, y);
                    green +=
                        c.alpha() == 255 && c.green() > c.red() + 40 && c.green() > c.blue() + 40;
                }
            QVERIFY2(green >= side, qPrintable(QString::number(scale)));
        }

        const QIcon icon = w.windowIcon();
        QVERIFY(!icon.isNull());
        QCOMPARE(icon.cacheKey(), w.windowHandle()->icon().cacheKey());
        for (int side : {16, 32, 48, 64, 128})
            QCOMPARE(icon.pixmap(QSize(side, side)).size(), QSize(side, side));
    }

    // The terminal is silver on black whatever the style sheet says; the
    // log's scroll bar has a flat groove of the window's colour.
    void terminalAndScrollBarsKeepTheirColoursUnderTheStyle()
    {
        const auto restore = qScopeGuard([] { qApp->setStyleSheet({}); });
        QVERIFY(applyStyle(*qApp, defaultStyleName));
        WindowFixture f;
        f.start();
        SetupWindow &w = *f.form;
        QVERIFY(f.pressF12(true));
        TerminalView *terminal = ui(w).terminalView;
        terminal->write("HELLO #### 0123");
        // The program's sheet, and one that gives the terminal the window's colours.
        const QString sheet = qApp->styleSheet();
        for (const QString &extra :
             {QString(), QString("TerminalView { background-color: #4b423c; color: #f1e8dd; }")}) {
            qApp->setStyleSheet(sheet + extra);
            QApplication::processEvents();
            const QImage screen = terminal->grab().toImage().convertToFormat(QImage::Format_RGB32);
            QCOMPARE(screen.pixelColor(screen.width() - 3, screen.height() - 3), QColor(Qt::black));
            QCOMPARE(screen.pixelColor(1, 1), QColor(Qt::black));
            int silver = 0;
            for (int y = 0; y < screen.height(); ++y)
                for (int x = 0; x < screen.width(); ++x) {
                    const QColor c = screen.pixelColor(x, y);
                    // Grey only: silver, black and the shades between.
                    QVERIFY2(std::abs(c.red() - c.green()) <= 2 &&
                                 std::abs(c.green() - c.blue()) <= 2 && c.red() <= 0xc0,
                             qPrintable(QString("(%1, %2) %3").arg(x).arg(y).arg(c.name())));
                    silver += c.red() >= 0xb8;
                }
            QVERIFY(silver >= 20);
        }

        QPlainTextEdit *log = ui(w).frameLog;
        for (int i = 0; i < 200; ++i)
            log->appendPlainText(QString::number(i));
        QScrollBar *bar = log->verticalScrollBar();
        bar->setValue(0);
        QApplication::processEvents();
        const QImage groove = bar->grab().toImage().convertToFormat(QImage::Format_RGB32);
        // Between the handle at the top and the bottom step button: the groove.
        const int buttons = bar->width();
        QVERIFY(groove.height() > 4 * buttons);
        for (int y = groove.height() - 2 * buttons; y < groove.height() - buttons - 2; ++y)
            for (int x = 0; x < groove.width(); ++x)
                QVERIFY2(
                    groove.pixelColor(x, y) == QColor(0x4b, 0x42, 0x3c),
                    qPrintable(
                        QString("(%1, %2) %3").arg(x).arg(y).arg(groove.pixelColor(x, y).name())));
    }

    void missingStyleIsReportedAndStartUpGoesOn()
    {
        auto &app = *qApp;
        QMessageBox::Icon icon{};
        QList<QAbstractButton *> buttons;
        MessageBoxWatch watch([&](QMessageBox *box) {
            icon = box->icon();
            buttons = box->buttons();
            QCOMPARE(box->standardButtons(), QMessageBox::Close);
        });
        QVERIFY(!applyStyle(app, "Rose Quartz"));
        QCOMPARE(watch.texts, QStringList{"Style 'Rose Quartz' not found"});
        QCOMPARE(icon, QMessageBox::Critical);
        QCOMPARE(buttons.size(), 1);
        QVERIFY(app.styleSheet().isEmpty());

        QVERIFY(applyStyle(app, defaultStyleName));
        QVERIFY(app.styleSheet().contains("QGroupBox"));
        QCOMPARE(watch.texts.size(), 1);
        app.setStyleSheet({});
    }

    // The radio poll's rate box takes only its table's rates: what cannot
    // become one is not typed, what is left that is none is said in the log
    // and the box goes back to its rate.
    void pollRateBoxTakesOnlyItsRates()
    {
        WindowFixture f;
        f.start();
        SetupWindow &w = *f.form;
        QVERIFY(f.pressF12(true));
        QComboBox *box = ui(w).pollBaudBox;
        const QStringList rates = {"4800", "9600", "19200", "38400", "57600", "115200"};
        box->setFocus();
        box->lineEdit()->selectAll();
        QTest::keyClicks(box->lineEdit(), "12345");
        QVERIFY2(box->currentText() != "12345", qPrintable(box->currentText()));
        // What is left that is no rate is refused: on Enter, or when the box is left.
        box->lineEdit()->selectAll();
        QTest::keyClick(box->lineEdit(), Qt::Key_1);
        QTest::keyClick(box->lineEdit(), Qt::Key_Delete); // the completion
        QCOMPARE(box->currentText(), QString("1"));
        QTest::keyClick(box->lineEdit(), Qt::Key_Return);
        QVERIFY2(rates.contains(box->currentText()), qPrintable(box->currentText()));
        QCOMPARE(QString::number(w.session().baud()), box->currentText());
        QVERIFY2(w.frameLogText()
                     .value(w.frameLogText().size() - 1)
                     .contains("1 is no rate of the radio poll"),
                 qPrintable(w.frameLogText().join('\n')));
    }

    // The Menu key opens the window's menu from every control, the edit
    // boxes and the log included, on its first entry.
    void menuKeyOpensTheWindowsMenuEverywhere()
    {
        WindowFixture f;
        f.start();
        SetupWindow &w = *f.form;
        QVERIFY(f.pressF12(true));
        for (QWidget *target : {static_cast<QWidget *>(ui(w).pollBaudBox->lineEdit()),
                                static_cast<QWidget *>(ui(w).baudRateBox->lineEdit()),
                                static_cast<QWidget *>(ui(w).frameLog)}) {
            target->setFocus();
            QContextMenuEvent menu(QContextMenuEvent::Keyboard, QPoint(2, 2),
                                   target->mapToGlobal(QPoint(2, 2)));
            QApplication::sendEvent(target, &menu);
            QMenu *shown = nullptr;
            QTRY_VERIFY((shown = qobject_cast<QMenu *>(QApplication::activePopupWidget())));
            QCOMPARE(shown->actions().value(0), w.diagnosticAction());
            QCOMPARE(shown->activeAction(), w.diagnosticAction());
            shown->close();
        }
    }

    // With no port at all the list says so, and a screen reader hears it.
    void emptyListSaysWhatToDo()
    {
        WindowFixture f;
        f.start();
        QVERIFY(f.waitForTicks(1));
        QCOMPARE(ui(*f.form).portList->count(), 0);
        QCOMPARE(ui(*f.form).portList->accessibleDescription(), PortListBox::emptyText());
    }

    // However many ports there are, every entry, "Disable" last, stays in view.
    void disableStaysInViewWithManyPorts()
    {
        WindowFixture f;
        for (int k = 0; k < 14; ++k)
            f.sys.addClassEntry(QStringLiteral("ttyUSB%1").arg(k));
        f.start();
        QTRY_COMPARE(ui(*f.form).portList->count(), 15);
        PortListBox *list = ui(*f.form).portList;
        // Once the list has laid its entries out, which it does from the event loop.
        const auto allInView = [list] {
            for (int row = 0; row < list->count(); ++row)
                if (!list->viewport()->rect().contains(list->visualItemRect(list->item(row))))
                    return false;
            return true;
        };
        QTRY_VERIFY_WITH_TIMEOUT(allInView(), 5000);
    }
};

// The window's application settings are the application's: made here once,
// as the utility's start-up makes them.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    applyApplicationSettings();
    TestSetupWindow test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_setup_window.moc"
