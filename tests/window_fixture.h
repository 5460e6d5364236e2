#pragma once
// The setup window on a fake machine, with its port-list provider, as start-up
// builds them.

#include "GetComPorts_U.h"
#include "fake_system.h"
#include "port_list_box.h"
#include "serial_port_map.h"
#include "setup_window.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <functional>
#include <memory>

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
        for (int i = 0; i < form->ComListBox->count(); ++i)
            out << form->ComListBox->item(i)->text();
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

    // Clicks the list entry `text` with the mouse.
    void click(const QString &text)
    {
        PortListBox *list = form->ComListBox;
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
