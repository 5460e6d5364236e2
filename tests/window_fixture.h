// SPDX-License-Identifier: MIT
#pragma once
// The setup window on a fake machine, with its port-list provider, as start-up
// builds them.

#include "app/port_list_box.h"
#include "app/setup_window.h"
#include "app/terminal_view.h"
#include "discovery/GetComPorts_U.h"
#include "platform/serial_port_map.h"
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
    QGroupBox *GroupBox1 = find<QGroupBox>("GroupBox1");
    QLabel *ComLabel = find<QLabel>("ComLabel");
    QLabel *Label13 = find<QLabel>("Label13");
    PortListBox *ComListBox = find<PortListBox>("ComListBox");
    QGroupBox *GroupBox2 = find<QGroupBox>("GroupBox2");
    QLabel *Label5 = find<QLabel>("Label5");
    QComboBox *BaudRate = find<QComboBox>("BaudRate");
    QFrame *Panel1 = find<QFrame>("Panel1");
    QLabel *Label1 = find<QLabel>("Label1");
    QCheckBox *UsbRTS = find<QCheckBox>("UsbRTS");
    QCheckBox *UsbDTR = find<QCheckBox>("UsbDTR");
    QFrame *Panel2 = find<QFrame>("Panel2");
    QLabel *Label2 = find<QLabel>("Label2");
    QCheckBox *Com1RTS = find<QCheckBox>("Com1RTS");
    QCheckBox *Com1DTR = find<QCheckBox>("Com1DTR");
    QFrame *Panel3 = find<QFrame>("Panel3");
    QLabel *Label3 = find<QLabel>("Label3");
    QCheckBox *Com2RTS = find<QCheckBox>("Com2RTS");
    QCheckBox *Com2DTR = find<QCheckBox>("Com2DTR");
    QFrame *Panel4 = find<QFrame>("Panel4");
    QLabel *Label4 = find<QLabel>("Label4");
    QCheckBox *Com3RTS = find<QCheckBox>("Com3RTS");
    QCheckBox *Com3DTR = find<QCheckBox>("Com3DTR");
    QPushButton *BitBtn1 = find<QPushButton>("BitBtn1");
    QLabel *DataRcvd = find<QLabel>("DataRcvd");
    TerminalView *AdTerminal1 = find<TerminalView>("AdTerminal1");
    QPlainTextEdit *Memo1 = find<QPlainTextEdit>("Memo1");
    QCheckBox *cbPollRadio = find<QCheckBox>("cbPollRadio");
    QComboBox *cbBaudRate = find<QComboBox>("cbBaudRate");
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
    std::unique_ptr<TForm18> form;
    std::unique_ptr<TGetComPorts> provider;

    void start()
    {
        form = std::make_unique<TForm18>(sys.paths());
        provider = std::make_unique<TGetComPorts>(std::make_unique<SerialPortMap>(sys.paths()));
        form->setPortProvider(provider.get());
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    }

    QStringList listed() const
    {
        QStringList out;
        for (int i = 0; i < ui(*form).ComListBox->count(); ++i)
            out << ui(*form).ComListBox->item(i)->text();
        return out;
    }
    int row(const QString &text) const { return listed().indexOf(text); }

    // Waits until the window's tick has run `count` more times; false when it
    // has not within a second more than they take.
    bool waitForTicks(int count = 1)
    {
        int ticks = 0;
        QObject counter;
        QObject::connect(&form->Timer1, &QTimer::timeout, &counter, [&ticks] { ++ticks; });
        return QTest::qWaitFor([&] { return ticks >= count; },
                               count * form->Timer1.interval() + 1000);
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
        PortListBox *list = ui(*form).ComListBox;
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
