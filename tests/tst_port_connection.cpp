#include "application.h"
#include "window_fixture.h"

#include <QLabel>

#include <sys/file.h>

namespace {

// An event handler that fails.
class FailingHandler : public QObject
{
public:
    bool event(QEvent *e) override
    {
        if (e->type() == QEvent::User)
            throw std::runtime_error("The handler failed.");
        return QObject::event(e);
    }
};

} // namespace

class TestPortConnection : public QObject
{
    Q_OBJECT
private:
    // A window whose list shows COM100, COM101 and Disable, all of them working ports.
    void startWithTwoPorts(WindowFixture &f)
    {
        f.sys.addPtyPort("ttyUSB0");
        f.sys.addPtyPort("ttyUSB1");
        f.start();
        QTRY_COMPARE_WITH_TIMEOUT(f.listed(), (QStringList{"COM100", "COM101", "Disable"}), 1000);
        f.form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(f.form.get()));
        f.form->ComListBox->setFocus();
    }
    QString label(WindowFixture &f) { return f.form->ComLabel->text(); }

private slots:
    void clickOpensThePortRawAt9600()
    {
        WindowFixture f;
        startWithTwoPorts(f);
        f.click("COM101");
        QCOMPARE(label(f), QString("Using COM101"));
        QVERIFY(f.form->Port.Open());
        QCOMPARE(f.form->Port.ComNumber(), 101);
        const termios t = f.sys.pty("ttyUSB1").lineSettings();
        QCOMPARE(cfgetispeed(&t), speed_t(B9600));
        QCOMPARE(t.c_cflag & CSIZE, tcflag_t(CS8));
        QVERIFY(!(t.c_cflag & (PARENB | CSTOPB | CRTSCTS)));
        QVERIFY(!(t.c_iflag & (IXON | IXOFF | ICRNL)));
        QVERIFY(!(t.c_lflag & (ICANON | ECHO)));

        // The entry already in use closes and reopens its port.
        f.click("COM101");
        QCOMPARE(label(f), QString("Using COM101"));
        QVERIFY(f.form->Port.Open());

        f.click("Disable");
        QCOMPARE(label(f), QString("COM disabled"));
        QVERIFY(!f.form->Port.Open());
        QCOMPARE(f.form->Port.ComNumber(), 0);
    }

    void keyboardSelectsAndOpensEachEntryPassed()
    {
        WindowFixture f;
        startWithTwoPorts(f);
        QWidget *list = f.form->ComListBox;
        QTest::keyClick(list, Qt::Key_Home);
        QCOMPARE(label(f), QString("Using COM100"));
        QTest::keyClick(list, Qt::Key_Down);
        QCOMPARE(label(f), QString("Using COM101"));
        QTest::keyClick(list, Qt::Key_End);
        QCOMPARE(label(f), QString("COM disabled"));
        QTest::keyClick(list, Qt::Key_Up);
        QCOMPARE(label(f), QString("Using COM101"));
        QTest::keyClick(list, Qt::Key_PageUp);
        QCOMPARE(label(f), QString("Using COM100"));
    }

    void typeAheadAddsUpLettersTypedQuickly()
    {
        WindowFixture f;
        startWithTwoPorts(f);
        QWidget *list = f.form->ComListBox;
        QTest::keyClicks(list, "d");
        QCOMPARE(label(f), QString("COM disabled"));
        QTest::qWait(600);
        QTest::keyClicks(list, "Com101");
        QCOMPARE(label(f), QString("Using COM101"));
        QTest::qWait(600);
        QTest::keyClicks(list, "C");
        QCOMPARE(label(f), QString("Using COM100"));
        // The same entry typed again reopens it; letters that match nothing change nothing.
        f.form->ComLabel->setText("marker");
        QTest::qWait(600);
        QTest::keyClicks(list, "x");
        QCOMPARE(label(f), QString("marker"));
        QTest::qWait(600);
        QTest::keyClicks(list, "c");
        QCOMPARE(label(f), QString("Using COM100"));
    }

    void expectedOpenFailuresAreReportedByNumber_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("message");
        QTest::newRow("port gone since the scan") << "vanished"
                                                  << "COM 100 not installed";
        QTest::newRow("another program's lock") << "flock"
                                                << "COM 100 already in use";
        QTest::newRow("live lock file") << "lockfile"
                                        << "COM 100 already in use";
    }
    void expectedOpenFailuresAreReportedByNumber()
    {
        QFETCH(QString, how);
        QFETCH(QString, message);
        WindowFixture f;
        startWithTwoPorts(f);
        int holder = -1;
        if (how == "vanished") {
            f.sys.removePort("ttyUSB0");
        } else if (how == "flock") {
            holder = ::open(QFile::encodeName(f.sys.pty("ttyUSB0").slavePath), O_RDWR | O_NOCTTY);
            QVERIFY(::flock(holder, LOCK_EX | LOCK_NB) == 0);
        } else {
            FakeSystem::writeFile(f.sys.path("lock/LCK..ttyUSB0"),
                                  QByteArray::number(::getppid()).rightJustified(10) + "\n");
        }
        QStringList labelsWhileOpen;
        MessageBoxWatch watch([&](QMessageBox *box) {
            labelsWhileOpen << label(f);
            QCOMPARE(box->icon(), QMessageBox::Critical);
            QCOMPARE(box->standardButtons(), QMessageBox::Ok);
        });
        f.click("COM100");
        QCOMPARE(watch.texts, QStringList{message});
        QCOMPARE(labelsWhileOpen, QStringList{"Disabled"});
        QCOMPARE(label(f), QString("COM disabled"));
        QCOMPARE(f.form->Port.ComNumber(), 0);
        QVERIFY(!f.form->Port.Open());
        if (holder >= 0)
            ::close(holder);
    }

    void otherFailureGoesToTheDefaultHandlerAndKeepsDisabled()
    {
        WindowFixture f;
        f.sys.addClassEntry("ttyUSB0");
        QFile::link("/dev/null", f.sys.path("dev/ttyUSB0")); // a device, but no serial line
        f.start();
        QTRY_COMPARE_WITH_TIMEOUT(f.listed(), (QStringList{"COM100", "Disable"}), 1000);
        MessageBoxWatch watch;
        f.click("COM100");
        QCOMPARE(watch.texts.size(), 1);
        QVERIFY2(watch.texts[0].contains("ttyUSB0"), qPrintable(watch.texts[0]));
        QCOMPARE(label(f), QString("Disabled"));
        QCOMPARE(f.form->Port.ComNumber(), 100);
        QVERIFY(!f.form->Port.Open());
        // The window carries on.
        f.click("Disable");
        QCOMPARE(label(f), QString("COM disabled"));
    }

    void deviceGoneClosesQuietlyAndReopensOnceBack()
    {
        WindowFixture f;
        f.sys.addVirtualPort("ttyV0");
        f.start();
        QTRY_COMPARE_WITH_TIMEOUT(f.listed(), (QStringList{"COM900", "Disable"}), 1000);
        f.click("COM900");
        QCOMPARE(label(f), QString("Using COM900"));
        MessageBoxWatch watch;
        f.sys.pty("ttyV0").closeMaster(); // the far end hangs up
        QTRY_COMPARE_WITH_TIMEOUT(label(f), QString("COM disabled"), 1000);
        QCOMPARE(f.form->Port.ComNumber(), 0);
        QVERIFY(!f.form->Port.Open());
        QTest::qWait(100);
        QVERIFY(watch.texts.isEmpty());

        f.sys.removePort("ttyV0");
        Pty &back = f.sys.addVirtualPort("ttyV0");
        f.click("COM900");
        QCOMPARE(label(f), QString("Using COM900"));
        back.send("QZ4CONFIG\x01\x02\x03;");
        QCOMPARE(back.receiveExactly(7), QByteArray("QZ4CMD;"));
    }

    void failureEscapingAnEventHandlerIsShownAndTheApplicationGoesOn()
    {
        FailingHandler handler;
        MessageBoxWatch watch;
        QCoreApplication::postEvent(&handler, new QEvent(QEvent::User));
        QTRY_COMPARE_WITH_TIMEOUT(watch.texts, QStringList{"The handler failed."}, 1000);
        bool later = false;
        QTimer::singleShot(0, [&] { later = true; });
        QTRY_VERIFY(later);
    }

    void portNodeRemovedWhileOpenClosesAtTheNextTick()
    {
        WindowFixture f;
        f.sys.addVirtualPort("ttyV1");
        f.start();
        QTRY_COMPARE_WITH_TIMEOUT(f.listed(), (QStringList{"COM901", "Disable"}), 1000);
        f.click("COM901");
        QCOMPARE(label(f), QString("Using COM901"));
        f.sys.removePort("ttyV1");
        QTRY_COMPARE_WITH_TIMEOUT(label(f), QString("COM disabled"), 1500);
        QVERIFY(!f.form->Port.Open());
    }
};

int main(int argc, char **argv)
{
    TApplication app(argc, argv);
    TestPortConnection test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_port_connection.moc"
