// SPDX-License-Identifier: MIT
#pragma once
// The setup window on a fake machine, with its port-list provider, as start-up
// builds them.

#include "app/port_list_box.h"
#include "app/setup_window.h"
#include "app/terminal_view.h"
#include "discovery/port_list_provider.h"
#include "tests/fake_system.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <functional>
#include <memory>

// The form's controls, found by their object names as the form gives them.
struct FormControls
{
    explicit FormControls(const QWidget &form) : form_(form) {}

private:
    const QWidget &form_;
    template <typename T> T *find(const char *name) const
    {
        T *control = form_.findChild<T *>(QLatin1StringView(name));
        if (!control)
            qFatal("the window has no control %s", name);
        return control;
    }

public:
    QGroupBox *communicationsGroup = find<QGroupBox>("communicationsGroup");
    QLabel *portLabel = find<QLabel>("portLabel");
    QLabel *availablePortsLabel = find<QLabel>("availablePortsLabel");
    PortListBox *portList = find<PortListBox>("portList");
    QGroupBox *configurationGroup = find<QGroupBox>("configurationGroup");
    QLabel *baudRateLabel = find<QLabel>("baudRateLabel");
    QComboBox *baudRateBox = find<QComboBox>("baudRateBox");
    QFrame *usbRow = find<QFrame>("usbRow");
    QLabel *usbLabel = find<QLabel>("usbLabel");
    QCheckBox *usbRts = find<QCheckBox>("usbRts");
    QCheckBox *usbDtr = find<QCheckBox>("usbDtr");
    QFrame *com1Row = find<QFrame>("com1Row");
    QLabel *com1Label = find<QLabel>("com1Label");
    QCheckBox *com1Rts = find<QCheckBox>("com1Rts");
    QCheckBox *com1Dtr = find<QCheckBox>("com1Dtr");
    QFrame *com2Row = find<QFrame>("com2Row");
    QLabel *com2Label = find<QLabel>("com2Label");
    QCheckBox *com2Rts = find<QCheckBox>("com2Rts");
    QCheckBox *com2Dtr = find<QCheckBox>("com2Dtr");
    QFrame *com3Row = find<QFrame>("com3Row");
    QLabel *com3Label = find<QLabel>("com3Label");
    QCheckBox *com3Rts = find<QCheckBox>("com3Rts");
    QCheckBox *com3Dtr = find<QCheckBox>("com3Dtr");
    QPushButton *saveButton = find<QPushButton>("saveButton");
    QLabel *dataUpdatedPanel = find<QLabel>("dataUpdatedPanel");
    TerminalView *terminalView = find<TerminalView>("terminalView");
    QPlainTextEdit *frameLog = find<QPlainTextEdit>("frameLog");
    QCheckBox *pollRadioBox = find<QCheckBox>("pollRadioBox");
    QComboBox *pollBaudBox = find<QComboBox>("pollBaudBox");
};

inline FormControls ui(const QWidget &form)
{
    return FormControls(form);
}

// The longest a pick of a working port here takes to open, from the click to
// "Using COM<n>": the search of /proc for another holder runs in slices on
// the event loop before the device opens.
constexpr int openMs = 3000;

struct WindowFixture
{
    FakeSystem sys;
    std::unique_ptr<SetupWindow> form;
    std::unique_ptr<PortListProvider> provider;

    void start()
    {
        form = std::make_unique<SetupWindow>(sys.paths());
        provider = std::make_unique<PortListProvider>(sys.paths());
        form->setPortProvider(provider.get());
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    }

    QStringList listed() const
    {
        QStringList out;
        for (int i = 0; i < ui(*form).portList->count(); ++i)
            out << ui(*form).portList->item(i)->text();
        return out;
    }
    int row(const QString &text) const { return listed().indexOf(text); }

    // Waits until the window's tick has run `count` more times; false when it
    // has not within a second more than they take.
    bool waitForTicks(int count = 1)
    {
        int ticks = 0;
        QObject counter;
        QObject::connect(&form->tickTimer(), &QTimer::timeout, &counter, [&ticks] { ++ticks; });
        return QTest::qWaitFor([&] { return ticks >= count; },
                               count * form->tickTimer().interval() + 1000);
    }

    // Presses F12 where the focus is, as a user shows or hides the
    // diagnostic area; true when the area then is `shown`.
    bool pressF12(bool shown)
    {
        QWidget *target = QApplication::focusWidget();
        QTest::keyClick(target && target->window() == form.get() ? target : form.get(),
                        Qt::Key_F12);
        return form->diagnosticAreaShown() == shown;
    }

    // Clicks the list entry `text` with the mouse.
    void click(const QString &text)
    {
        PortListBox *list = ui(*form).portList;
        const QRect r = list->visualItemRect(list->item(row(text)));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, r.center());
    }
};

// Runs `inspect` on the first modal message box that opens, then dismisses it.
// Returns the boxes' texts as they were seen.
class MessageBoxWatch : public QObject
{
public:
    explicit MessageBoxWatch(std::function<void(QMessageBox *)> inspect = {})
        : inspect_(std::move(inspect))
    {
        timer_.setInterval(10);
        connect(&timer_, &QTimer::timeout, this, [this] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            texts << box->text();
            if (inspect_)
                inspect_(box);
            box->done(0);
        });
        timer_.start();
    }
    QStringList texts;

private:
    std::function<void(QMessageBox *)> inspect_;
    QTimer timer_;
};
