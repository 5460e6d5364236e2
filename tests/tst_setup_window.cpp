// SPDX-License-Identifier: MIT
#include "app/application.h"
#include "app/style.h"
#include "app/terminal_view.h"
#include "link/protocol.h"
#include "tests/window_fixture.h"

#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>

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
// controls (AdTerminal1 at 203, 324, 417 by 337) and a margin of 8.
const QSize grownSize(203 + 417 + 8, 324 + 337 + 8);
const QSize compactSize(451, 282);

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
        TForm18 &w = *f.form;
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
            {"GroupBox1", {8, 15, 209, 217}, "Communications"},
            {"ComLabel", {4, 20, 161, 21}, "No port open"},
            {"Label13", {38, 40, 84, 16}, "Available Ports"},
            {"ComListBox", {11, 62, 189, 148}, {}},
            {"GroupBox2", {223, 15, 218, 217}, "Configuration"},
            {"Label5", {16, 27, 58, 16}, "Baud Rate"},
            {"BaudRate", {100, 24, 97, 24}, ""},
            {"Panel1", {12, 68, 189, 33}, {}},
            {"Panel2", {12, 99, 189, 33}, {}},
            {"Panel3", {12, 130, 189, 33}, {}},
            {"Panel4", {12, 161, 189, 33}, {}},
            {"Label1", {4, 8, 23, 16}, "USB"},
            {"Label2", {4, 8, 38, 16}, "COM 1"},
            {"Label3", {4, 8, 38, 16}, "COM 2"},
            {"Label4", {4, 8, 38, 16}, "COM 3"},
            {"UsbRTS", {56, 8, 53, 17}, "RTS"},
            {"Com3RTS", {56, 8, 53, 17}, "RTS"},
            {"UsbDTR", {132, 8, 53, 17}, "DTR"},
            {"Com3DTR", {132, 8, 53, 17}, "DTR"},
            {"BitBtn1", {300, 238, 75, 25}, "Save"},
            {"DataRcvd", {23, 238, 185, 25}, "Data Updated"},
            {"AdTerminal1", {203, 324, 417, 337}, {}},
            {"Memo1", {8, 324, 185, 209}, "Memo1"},
            {"cbPollRadio", {46, 548, 97, 17}, "Poll Radio"},
            {"cbBaudRate", {36, 580, 107, 24}, "cbBaudRate"},
        };
        for (const Expect &e : controls) {
            auto *c = w.findChild<QWidget *>(e.name);
            QVERIFY2(c, e.name);
            QCOMPARE(c->geometry(), e.geometry);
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
        QCOMPARE(ui(w).Panel2->parentWidget(), ui(w).GroupBox2);
        QCOMPARE(ui(w).Com2DTR->parentWidget(), ui(w).Panel3);
        QCOMPARE(ui(w).ComListBox->parentWidget(), ui(w).GroupBox1);
        QVERIFY(ui(w).ComLabel->font().bold());
        QCOMPARE(ui(w).ComLabel->alignment(), Qt::AlignCenter);

        // The Configuration group with nothing reported yet.
        QCOMPARE(TForm18::selectedIndex(ui(w).BaudRate), -1);
        QCOMPARE(ui(w).BaudRate->count(), 6);
        QCOMPARE(ui(w).BaudRate->itemText(5), QString("115200"));
        QCOMPARE(ui(w).cbBaudRate->itemText(0), QString("4800"));
        // The form's rates are the box's.
        for (QComboBox *combo : {ui(w).BaudRate, ui(w).cbBaudRate}) {
            QCOMPARE(combo->count(), int(protocol::baudTable.size()));
            for (int i = 0; i < combo->count(); ++i)
                QCOMPARE(combo->itemText(i), QString::number(protocol::baudTable[i]));
        }
        QCOMPARE(TForm18::selectedIndex(ui(w).cbBaudRate), -1);
        for (QCheckBox *box : w.findChildren<QCheckBox *>())
            QVERIFY(!box->isChecked());
        QVERIFY(!ui(w).DataRcvd->isVisible());
        QVERIFY(w.Link.RxData.isEmpty());
        QCOMPARE(w.DataTimer, 0);
        QCOMPARE(w.Timer1.interval(), 500);
        QVERIFY(w.Timer1.isActive());
        QVERIFY(!w.Port.Open());
        QCOMPARE(w.Port.Baud(), 9600);
    }

    void diagnosticAreaWorksAndIsHiddenAtFirst()
    {
        WindowFixture f;
        f.start();
        TForm18 &w = *f.form;
        const QRect client = w.rect();
        for (QWidget *c :
             {static_cast<QWidget *>(ui(w).AdTerminal1), static_cast<QWidget *>(ui(w).Memo1),
              static_cast<QWidget *>(ui(w).cbPollRadio),
              static_cast<QWidget *>(ui(w).cbBaudRate)}) {
            QVERIFY(c->isVisible());
            QVERIFY(!client.intersects(c->geometry()));
            QVERIFY(c->visibleRegion().isEmpty());
        }
        QCOMPARE(ui(w).AdTerminal1->focusPolicy(), Qt::NoFocus);
        QCOMPARE(ui(w).AdTerminal1->palette().color(QPalette::Window), QColor(Qt::black));
        QCOMPARE(ui(w).AdTerminal1->palette().color(QPalette::WindowText),
                 QColor(0xc0, 0xc0, 0xc0));
        ui(w).AdTerminal1->write("ab\r\ncd");
        QCOMPARE(ui(w).AdTerminal1->rowText(0).trimmed(), QString("ab"));
        QCOMPARE(ui(w).AdTerminal1->rowText(1).trimmed(), QString("cd"));
        QCOMPARE(ui(w).Memo1->document()->blockCount(), 1);
    }

    void focusInTheDiagnosticAreaShowsItAndFocusAboveHidesIt()
    {
        WindowFixture f;
        f.start();
        TForm18 &w = *f.form;
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        const auto tab = [](Qt::Key key = Qt::Key_Tab) {
            QTest::keyClick(QApplication::focusWidget(), key);
        };
        const auto inView = [&w](QWidget *c) {
            return w.rect().contains(c->geometry()) && !c->visibleRegion().isEmpty();
        };

        tab();
        QCOMPARE(focusedControl(), ui(w).Memo1);
        QTRY_COMPARE(w.size(), grownSize);
        QCOMPARE(w.minimumSize(), w.maximumSize());
        for (QWidget *c :
             {static_cast<QWidget *>(ui(w).Memo1), static_cast<QWidget *>(ui(w).AdTerminal1),
              static_cast<QWidget *>(ui(w).cbPollRadio), static_cast<QWidget *>(ui(w).cbBaudRate)})
            QVERIFY2(inView(c), qPrintable(c->objectName()));
        tab(Qt::Key_Backtab);
        QCOMPARE(focusedControl(), ui(w).ComListBox);
        QTRY_COMPARE(w.size(), compactSize);
        QCOMPARE(w.minimumSize(), w.maximumSize());

        // Past "Save" to "Poll Radio": shown, and Space toggles it there.
        ui(w).BitBtn1->setFocus(Qt::TabFocusReason);
        QCOMPARE(w.size(), compactSize);
        tab();
        QCOMPARE(focusedControl(), ui(w).cbPollRadio);
        QTRY_COMPARE(w.size(), grownSize);
        QTest::keyClick(ui(w).cbPollRadio, Qt::Key_Space);
        QVERIFY(ui(w).cbPollRadio->isChecked());
        // Within the area the window stays grown; back to the top it shrinks.
        tab();
        QCOMPARE(focusedControl(), ui(w).cbBaudRate);
        QCOMPARE(w.size(), grownSize);
        tab();
        QCOMPARE(focusedControl(), ui(w).ComListBox);
        QTRY_COMPARE(w.size(), compactSize);

        // Any focus-in shows it, a programmatic one too.
        ui(w).cbBaudRate->setFocus();
        QTRY_COMPARE(w.size(), grownSize);
        QVERIFY(inView(ui(w).cbBaudRate));
    }

    void hiddenDiagnosticControlsTakeNoInput()
    {
        WindowFixture f;
        f.start();
        TForm18 &w = *f.form;
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        QComboBox *poll = ui(w).cbBaudRate;
        poll->setCurrentIndex(0);
        const auto unchanged = [&] {
            return ui(w).Memo1->toPlainText() == "Memo1" && !ui(w).cbPollRadio->isChecked() &&
                   poll->currentIndex() == 0 && w.size() == compactSize &&
                   QApplication::focusWidget() == ui(w).ComListBox;
        };
        // Keys and clicks sent straight to the hidden controls, the focus elsewhere.
        QTest::keyClicks(ui(w).Memo1, "typed");
        QTest::keyClicks(ui(w).Memo1->viewport(), "typed");
        QTest::keyClick(ui(w).cbPollRadio, Qt::Key_Space);
        QTest::mouseClick(ui(w).cbPollRadio, Qt::LeftButton);
        QTest::keyClick(poll->lineEdit(), Qt::Key_Down);
        QTest::keyClick(poll, Qt::Key_Down);
        QTest::mouseClick(poll, Qt::LeftButton);
        QApplication::processEvents();
        QVERIFY(unchanged());
        QVERIFY(!poll->view()->isVisible());

        // Shown, the same input acts.
        poll->setFocus();
        QTRY_COMPARE(w.size(), grownSize);
        QTest::keyClick(poll->lineEdit(), Qt::Key_Down);
        QCOMPARE(poll->currentIndex(), 1);
        QTest::mouseClick(ui(w).cbPollRadio, Qt::LeftButton);
        QVERIFY(ui(w).cbPollRadio->isChecked());
        QCOMPARE(QApplication::focusWidget(), ui(w).cbPollRadio);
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
        TForm18 &w = *f.form;
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        QCOMPARE(QApplication::focusWidget(), ui(w).ComListBox);
        const QList<QWidget *> order = {
            ui(w).ComListBox, ui(w).Memo1,   ui(w).BaudRate,    ui(w).UsbRTS,    ui(w).UsbDTR,
            ui(w).Com1RTS,    ui(w).Com1DTR, ui(w).Com2RTS,     ui(w).Com2DTR,   ui(w).Com3RTS,
            ui(w).Com3DTR,    ui(w).BitBtn1, ui(w).cbPollRadio, ui(w).cbBaudRate};
        auto focused = [] {
            QWidget *fw = QApplication::focusWidget();
            // An editable combo box's focus sits in its line edit.
            if (fw && qobject_cast<QComboBox *>(fw->parentWidget()))
                fw = fw->parentWidget();
            return fw;
        };
        for (int i = 1; i <= order.size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(focused(), order[i % order.size()]);
        }
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        QCOMPARE(focused(), ui(w).cbBaudRate);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        QCOMPARE(focused(), ui(w).cbPollRadio);
        // Tab in the log moves on and types nothing.
        QCOMPARE(ui(w).Memo1->toPlainText(), QString("Memo1"));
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
        QVERIFY(ui(*f.form).ComListBox->selectedItems().isEmpty());
    }

    void emptyListCopiedEachTickIsNotRebuilt()
    {
        WindowFixture f;
        f.start();
        f.form->Timer1.stop();
        QSignalSpy resets(ui(*f.form).ComListBox->model(), &QAbstractItemModel::modelReset);
        QSignalSpy inserts(ui(*f.form).ComListBox->model(), &QAbstractItemModel::rowsInserted);
        for (int tick = 0; tick < 3; ++tick)
            f.form->Timer1Timer();
        QVERIFY(f.listed().isEmpty());
        QCOMPARE(resets.count() + inserts.count(), 0);
    }

    void handOverClearsTheSelectionWithoutRunningTheHandler()
    {
        WindowFixture f;
        f.sys.addClassEntry("ttyUSB0");
        f.start();
        QTRY_COMPARE_WITH_TIMEOUT(ui(*f.form).ComListBox->count(), 2, 1000);
        f.click("Disable");
        QCOMPARE(ui(*f.form).ComLabel->text(), QString("COM disabled"));
        ui(*f.form).ComLabel->setText("marker");
        f.sys.addClassEntry("ttyUSB1");
        QTRY_COMPARE_WITH_TIMEOUT(ui(*f.form).ComListBox->count(), 3, 2500);
        QVERIFY(ui(*f.form).ComListBox->selectedItems().isEmpty());
        QCOMPARE(ui(*f.form).ComLabel->text(), QString("marker"));
    }

    void closingTheWindowStopsTheTick()
    {
        WindowFixture f;
        f.start();
        f.form->close();
        QVERIFY(!f.form->Timer1.isActive());
    }

    void controlsKeepTheWindowFontUnderTheStyle()
    {
        QVERIFY(applyStyle(*qApp, defaultStyleName));
        WindowFixture f;
        f.start();
        for (QWidget *c : f.form->findChildren<QWidget *>()) {
            const QString name = c->objectName();
            if (name == "ComLabel" || name == "AdTerminal1" ||
                c->parent() == ui(*f.form).AdTerminal1)
                continue;
            QCOMPARE(c->font().families().value(0), QString("Tahoma"));
            QCOMPARE(c->font().pixelSize(), 13);
        }
        QCOMPARE(ui(*f.form).ComLabel->font().families().value(0), QString("MS Sans Serif"));
        qApp->setStyleSheet({});
    }

    void everyControlHasANameOfItsOwnForScreenReaders()
    {
        WindowFixture f;
        f.start();
        TForm18 &w = *f.form;
        const QList<QPair<QWidget *, QString>> expected = {
            {ui(w).ComListBox, "Available ports"},
            {ui(w).BaudRate, "Baud rate"},
            {ui(w).UsbRTS, "USB RTS"},
            {ui(w).UsbDTR, "USB DTR"},
            {ui(w).Com1RTS, "COM 1 RTS"},
            {ui(w).Com1DTR, "COM 1 DTR"},
            {ui(w).Com2RTS, "COM 2 RTS"},
            {ui(w).Com2DTR, "COM 2 DTR"},
            {ui(w).Com3RTS, "COM 3 RTS"},
            {ui(w).Com3DTR, "COM 3 DTR"},
            {ui(w).BitBtn1, "Save"},
            {ui(w).Memo1, "Frame log"},
            {ui(w).cbPollRadio, "Poll radio"},
            {ui(w).cbBaudRate, "Radio poll baud rate"},
            {ui(w).ComLabel, "No port open"},
            {ui(w).DataRcvd, "Data Updated"},
        };
        for (const auto &[widget, name] : expected) {
            QCOMPARE(accessible(widget)->text(QAccessible::Name), name);
            // An editable combo box's focus sits in its line edit, announced by the same name.
            if (auto *combo = qobject_cast<QComboBox *>(widget))
                QCOMPARE(accessible(combo->lineEdit())->text(QAccessible::Name), name);
        }
        // Every control that takes the focus says what it is; one whose focus
        // goes on to another (a scroll area's viewport) leaves it to that one.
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
        TForm18 &w = *f.form;

        // The label is known by its text, whatever it shows (its announcements:
        // theLabelsChangeIsAnnounced).
        QCOMPARE(accessible(ui(w).ComLabel)->text(QAccessible::Name), QString("No port open"));
        QTRY_COMPARE_WITH_TIMEOUT(f.listed(), (QStringList{"COM100", "Disable"}), 1000);
        f.click("COM100");
        QTRY_COMPARE_WITH_TIMEOUT(accessible(ui(w).ComLabel)->text(QAccessible::Name),
                                  QString("Using COM100"), 1000);
        f.click("Disable");
        QTRY_COMPARE_WITH_TIMEOUT(accessible(ui(w).ComLabel)->text(QAccessible::Name),
                                  QString("COM disabled"), 1000);
        QCOMPARE(accessible(ui(w).ComLabel)->role(), QAccessible::StaticText);

        // A baud box: its name, and the selected rate as its value.
        struct BaudBox
        {
            QComboBox *combo;
            QString name;
        };
        for (const auto &[combo, name] : {BaudBox{ui(w).BaudRate, "Baud rate"},
                                          BaudBox{ui(w).cbBaudRate, "Radio poll baud rate"}}) {
            QAccessibleInterface *a = accessible(combo);
            QCOMPARE(a->role(), QAccessible::ComboBox);
            QCOMPARE(a->text(QAccessible::Name), name);
            // None selected: no rate, whatever the line edit holds.
            QCOMPARE(a->text(QAccessible::Value), QString());
            combo->setCurrentIndex(2);
            QCOMPARE(a->text(QAccessible::Name), name);
            QCOMPARE(a->text(QAccessible::Value), QString("19200"));
            QVERIFY(a->state().editable);
        }

        // The rows only group their check boxes: groups named as their labels.
        const QList<QPair<QWidget *, QString>> groups = {{ui(w).Panel1, "USB"},
                                                         {ui(w).Panel2, "COM 1"},
                                                         {ui(w).Panel3, "COM 2"},
                                                         {ui(w).Panel4, "COM 3"},
                                                         {ui(w).GroupBox1, "Communications"},
                                                         {ui(w).GroupBox2, "Configuration"}};
        for (const auto &[group, name] : groups) {
            QCOMPARE(accessible(group)->role(), QAccessible::Grouping);
            QCOMPARE(accessible(group)->text(QAccessible::Name), name);
        }
        QCOMPARE(accessible(ui(w).Com2DTR)->parent()->object(), ui(w).Panel3);
        QCOMPARE(accessible(ui(w).Panel3)->childCount(), 3);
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
        TForm18 &w = *f.form;
        QTRY_COMPARE_WITH_TIMEOUT(f.listed(),
                                  (QStringList{"COM100", "COM101", "COM102", "Disable"}), 1000);
        MessageBoxWatch watch;

        // What a screen reader is told of the label: its name as each event arrives.
        static QStringList heard;
        static QLabel *label = nullptr;
        heard.clear();
        label = ui(w).ComLabel;
        QAccessible::installUpdateHandler([](QAccessibleEvent *event) {
            if (event->object() == label && event->type() == QAccessible::NameChanged)
                heard << event->accessibleInterface()->text(QAccessible::Name);
        });
        const auto restore = qScopeGuard([] { QAccessible::installUpdateHandler(nullptr); });

        // Each pick is heard once, as its open ends, without the "Disabled" it
        // shows while the port opens; the same text again is nothing new to hear.
        f.click("COM100");
        QTRY_COMPARE_WITH_TIMEOUT(heard, QStringList{"Using COM100"}, openMs);
        f.click("COM100");
        QCOMPARE(ui(w).ComLabel->text(), QString("Disabled"));
        QTRY_COMPARE_WITH_TIMEOUT(ui(w).ComLabel->text(), QString("Using COM100"), openMs);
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
        QCOMPARE(watch.texts.size(), 2);
    }

    void focusedControlWearsAMarkOfAtLeast3To1()
    {
        QVERIFY(applyStyle(*qApp, defaultStyleName));
        WindowFixture f;
        f.start();
        TForm18 &w = *f.form;
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        const QList<QWidget *> controls = {
            ui(w).ComListBox, ui(w).Memo1,   ui(w).BaudRate,    ui(w).UsbRTS,    ui(w).UsbDTR,
            ui(w).Com1RTS,    ui(w).Com1DTR, ui(w).Com2RTS,     ui(w).Com2DTR,   ui(w).Com3RTS,
            ui(w).Com3DTR,    ui(w).BitBtn1, ui(w).cbPollRadio, ui(w).cbBaudRate};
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
