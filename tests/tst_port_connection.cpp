// SPDX-License-Identifier: MIT
#include "app/application.h"
#include "tests/rfc2217_server.h"
#include "tests/window_fixture.h"

#include <QAccessible>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QHostAddress>
#include <QLabel>
#include <QScopeGuard>
#include <QTcpServer>

#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>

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
        ui(*f.form).portList->setFocus();
    }
    QString label(WindowFixture &f) { return ui(*f.form).portLabel->text(); }
    // A window whose list shows COM900 and Disable, with COM900 (ttyV0) open.
    Pty &startWithBoxPortOpen(WindowFixture &f)
    {
        Pty &pty = f.sys.addVirtualPort("ttyV0");
        f.start();
        [&] {
            QTRY_COMPARE_WITH_TIMEOUT(f.listed(), (QStringList{"COM900", "Disable"}), 1000);
            f.click("COM900");
            QTRY_COMPARE_WITH_TIMEOUT(label(f), QString("Using COM900"), openMs);
        }();
        return pty;
    }

private slots:
    void clickOpensThePortRawAt9600()
    {
        WindowFixture f;
        startWithTwoPorts(f);
        f.click("COM101");
        QTRY_COMPARE_WITH_TIMEOUT(label(f), QString("Using COM101"), openMs);
        QVERIFY(f.form->session().isReady());
        QCOMPARE(f.form->session().portNumber(), 101);
        const termios t = f.sys.pty("ttyUSB1").lineSettings();
        QCOMPARE(cfgetispeed(&t), speed_t(B9600));
        QCOMPARE(t.c_cflag & CSIZE, tcflag_t(CS8));
        QVERIFY(!(t.c_cflag & (PARENB | CSTOPB | CRTSCTS)));
        QVERIFY(!(t.c_iflag & (IXON | IXOFF | ICRNL)));
        QVERIFY(!(t.c_lflag & (ICANON | ECHO)));

        // The entry already in use closes and reopens its port.
        f.click("COM101");
        QCOMPARE(label(f), QString("Disabled"));
        QVERIFY(!f.form->session().isReady());
        QTRY_COMPARE_WITH_TIMEOUT(label(f), QString("Using COM101"), openMs);
        QVERIFY(f.form->session().isReady());

        f.click("Disable");
        QCOMPARE(label(f), QString("COM disabled"));
        QVERIFY(!f.form->session().isOpen());
        QCOMPARE(f.form->session().portNumber(), 0);
    }

    // A pick reads "Disabled" while its port opens, a local port (the search
    // for another holder) and a station's alike (its connect and set-up), and
    // "Using COM<n>" once the port has opened, never before.
    void pickReadsDisabledUntilThePortHasOpened_data()
    {
        QTest::addColumn<bool>("network");
        QTest::newRow("local port") << false;
        QTest::newRow("network port") << true;
    }
    void pickReadsDisabledUntilThePortHasOpened()
    {
        QFETCH(bool, network);
        WindowFixture f;
        Rfc2217Server station;
        if (network)
            f.sys.writeRemotePorts("COM800 " + station.url().toLatin1() + " Box in the shed\n");
        else
            f.sys.addPtyPort("ttyUSB0");
        const QString entry = network ? "COM800" : "COM100";
        f.start();
        QTRY_COMPARE_WITH_TIMEOUT(f.listed(), (QStringList{entry, "Disable"}), 1000);
        MessageBoxWatch watch;

        // The label at every turn of the event loop, each text once, and
        // whether the port was set up whenever it named the port.
        QStringList shown;
        bool namedBeforeReady = false;
        QTimer sampler;
        connect(&sampler, &QTimer::timeout, [&] {
            if (shown.isEmpty() || shown.last() != label(f))
                shown << label(f);
            namedBeforeReady |= label(f).startsWith("Using") && !f.form->session().isReady();
        });
        sampler.start(0);

        f.click(entry);
        QCOMPARE(label(f), QString("Disabled"));
        QVERIFY(f.form->session().isSettingUp());
        QTRY_COMPARE_WITH_TIMEOUT(label(f), "Using " + entry, network ? 5000 : openMs);
        QVERIFY(f.form->session().isReady());
        QTest::qWait(50);
        QCOMPARE(shown, (QStringList{"Disabled", "Using " + entry}));
        QVERIFY(!namedBeforeReady);
        QVERIFY(watch.texts.isEmpty());
    }

    void keyboardSelectsAndOpensEachEntryPassed()
    {
        WindowFixture f;
        startWithTwoPorts(f);
        QWidget *list = ui(*f.form).portList;
        QTest::keyClick(list, Qt::Key_Home);
        QTRY_COMPARE_WITH_TIMEOUT(label(f), QString("Using COM100"), openMs);
        QTest::keyClick(list, Qt::Key_Down);
        QTRY_COMPARE_WITH_TIMEOUT(label(f), QString("Using COM101"), openMs);
        QTest::keyClick(list, Qt::Key_End);
        QCOMPARE(label(f), QString("COM disabled"));
        QTest::keyClick(list, Qt::Key_Up);
        QTRY_COMPARE_WITH_TIMEOUT(label(f), QString("Using COM101"), openMs);
        QTest::keyClick(list, Qt::Key_PageUp);
        QTRY_COMPARE_WITH_TIMEOUT(label(f), QString("Using COM100"), openMs);
    }

    void typeAheadAddsUpLettersTypedQuickly()
    {
        WindowFixture f;
        startWithTwoPorts(f);
        QWidget *list = ui(*f.form).portList;
        QElapsedTimer sinceTyped;
        // Types `letters` once the keyboard input interval has passed since
        // the last letter, so that they start a new search.
        const auto typeLater = [&](const char *letters) {
            const bool paused = !sinceTyped.isValid() || QTest::qWaitFor([&] {
                return sinceTyped.hasExpired(QApplication::keyboardInputInterval());
            });
            QTest::keyClicks(list, letters);
            sinceTyped.start();
            return paused;
        };
        QVERIFY(typeLater("d"));
        QCOMPARE(label(f), QString("COM disabled"));
        QVERIFY(typeLater("Com101"));
        QTRY_COMPARE_WITH_TIMEOUT(label(f), QString("Using COM101"), openMs);
        QVERIFY(typeLater("C"));
        QTRY_COMPARE_WITH_TIMEOUT(label(f), QString("Using COM100"), openMs);
        // The same entry typed again reopens it; letters that match nothing change nothing.
        ui(*f.form).portLabel->setText("marker");
        QVERIFY(typeLater("x"));
        QCOMPARE(label(f), QString("marker"));
        QVERIFY(typeLater("c"));
        QCOMPARE(label(f), QString("Disabled"));
        QTRY_COMPARE_WITH_TIMEOUT(label(f), QString("Using COM100"), openMs);
    }

    void expectedOpenFailuresAreReportedByNumber_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("message");
        // What the box's informative text must name: the reason and, where
        // there is one, the remedy.
        QTest::addColumn<QStringList>("reason");
        // Whether the box comes from within the click; else from the event loop.
        QTest::addColumn<bool>("atOnce");
        const QString self = QString::number(::getpid());
        const QString parent = QString::number(::getppid());
        QTest::newRow("port gone since the scan")
            << "vanished"
            << "COM 100 not installed"
            << QStringList{"COM100 is not present", "no serial port has that number"} << true;
        // A lock of this process's own is met by the open itself, after the search.
        QTest::newRow("another program's lock")
            << "flock"
            << "COM 100 already in use"
            << QStringList{"ttyUSB0", "(pid " + self + ")", "Close that program"} << false;
        QTest::newRow("live lock file")
            << "lockfile"
            << "COM 100 already in use"
            << QStringList{"ttyUSB0", "pid " + parent, "LCK..ttyUSB0", "Close that program"}
            << true;
        // Found by the search of /proc, which ends later. The holder's pid is added by the test.
        QTest::newRow("open in another program, no lock")
            << "open"
            << "COM 100 already in use" << QStringList{"ttyUSB0", "Close that program"} << false;
    }
    void expectedOpenFailuresAreReportedByNumber()
    {
        QFETCH(QString, how);
        QFETCH(QString, message);
        QFETCH(QStringList, reason);
        QFETCH(bool, atOnce);
        WindowFixture f;
        startWithTwoPorts(f);
        int holder = -1;
        std::optional<HoldingProcess> program;
        if (how == "vanished") {
            f.sys.removePort("ttyUSB0");
        } else if (how == "open") {
            const QByteArray slave = QFile::encodeName(f.sys.pty("ttyUSB0").slavePath);
            program.emplace([&slave] { return ::open(slave.constData(), O_RDWR | O_NOCTTY) >= 0; },
                            "minicom");
            QVERIFY(program->held());
            reason << QStringLiteral("minicom (pid %1)").arg(program->pid());
        } else if (how == "flock") {
            holder = ::open(QFile::encodeName(f.sys.pty("ttyUSB0").slavePath), O_RDWR | O_NOCTTY);
            QVERIFY(::flock(holder, LOCK_EX | LOCK_NB) == 0);
        } else {
            FakeSystem::writeFile(f.sys.path("lock/LCK..ttyUSB0"),
                                  QByteArray::number(::getppid()).rightJustified(10) + "\n");
        }
        QStringList labelsWhileOpen;
        QString informative;
        MessageBoxWatch watch([&](QMessageBox *box) {
            labelsWhileOpen << label(f);
            informative = box->informativeText();
            QCOMPARE(box->icon(), QMessageBox::Critical);
            QCOMPARE(box->standardButtons(), QMessageBox::Ok);
        });
        f.click("COM100");
        // Every failure comes one way, from the event loop: no box yet, the
        // label "Disabled". What is known at once leaves no port opening;
        // otherwise the search for a holder is under way.
        QVERIFY(watch.texts.isEmpty());
        QCOMPARE(label(f), QString("Disabled"));
        QCOMPARE(f.form->session().isOpen(), !atOnce);
        QTRY_COMPARE_WITH_TIMEOUT(watch.texts, QStringList{message}, openMs);
        for (const QString &part : reason)
            QVERIFY2(informative.contains(part), qPrintable(informative));
        QVERIFY2(!informative.contains("errno"), qPrintable(informative));
        QCOMPARE(labelsWhileOpen, QStringList{"Disabled"});
        QCOMPARE(label(f), QString("COM disabled"));
        QCOMPARE(f.form->session().portNumber(), 0);
        QVERIFY(!f.form->session().isOpen());
        if (holder >= 0)
            ::close(holder);
    }

    // A network port opens as a local one does from the user's side: the label
    // reads "Disabled" until the station has answered, and one that cannot be
    // reached ends in the error box with its reason, as a port that cannot open.
    void unreachableNetworkPortEndsInTheErrorBox()
    {
        WindowFixture f;
        QTcpServer closed; // a port of 127.0.0.1 with nothing listening on it
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const quint16 port = closed.serverPort();
        closed.close();
        f.sys.writeRemotePorts("COM800 rfc2217://127.0.0.1:" + QByteArray::number(port) +
                               " Box in the shed\n");
        f.start();
        QTRY_COMPARE_WITH_TIMEOUT(f.listed(), (QStringList{"COM800", "Disable"}), 1000);
        QString informative;
        QStringList labelsWhileOpen;
        MessageBoxWatch watch([&](QMessageBox *box) {
            labelsWhileOpen << label(f);
            informative = box->informativeText();
        });
        f.click("COM800");
        QCOMPARE(label(f), QString("Disabled"));
        QTRY_COMPARE_WITH_TIMEOUT(watch.texts, QStringList{"COM 800 cannot be reached"}, 5000);
        QVERIFY2(informative.contains("127.0.0.1:" + QString::number(port)),
                 qPrintable(informative));
        QVERIFY2(informative.contains("refused"), qPrintable(informative));
        QCOMPARE(labelsWhileOpen, QStringList{"Disabled"});
        QTRY_COMPARE(label(f), QString("COM disabled"));
        QCOMPARE(f.form->session().portNumber(), 0);
        QVERIFY(!f.form->session().isOpen());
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
        QCOMPARE(label(f), QString("Disabled"));
        QTRY_COMPARE_WITH_TIMEOUT(watch.texts.size(), 1, openMs);
        QVERIFY2(watch.texts[0].contains("ttyUSB0"), qPrintable(watch.texts[0]));
        QCOMPARE(label(f), QString("Disabled"));
        QCOMPARE(f.form->session().portNumber(), 100);
        QVERIFY(!f.form->session().isOpen());
        // The window carries on.
        f.click("Disable");
        QCOMPARE(label(f), QString("COM disabled"));
    }

    void deviceGoneClosesQuietlyAndReopensOnceBack()
    {
        WindowFixture f;
        startWithBoxPortOpen(f);
        MessageBoxWatch watch;
        f.sys.pty("ttyV0").closeMaster(); // the far end hangs up
        QTRY_COMPARE_WITH_TIMEOUT(label(f), QString("COM disabled"), 1000);
        QCOMPARE(f.form->session().portNumber(), 0);
        QVERIFY(!f.form->session().isOpen());
        QVERIFY(f.waitForTicks(1)); // for a box, which must not come
        QVERIFY(watch.texts.isEmpty());

        f.sys.removePort("ttyV0");
        Pty &back = f.sys.addVirtualPort("ttyV0");
        QTRY_COMPARE_WITH_TIMEOUT(f.listed(), (QStringList{"COM900", "Disable"}), 2500);
        f.click("COM900");
        QTRY_COMPARE_WITH_TIMEOUT(label(f), QString("Using COM900"), openMs);
        back.send("QZ4CONFIG\x01\x02\x03;");
        QCOMPARE(back.receiveExactly(7), QByteArray("QZ4CMD;"));
    }

    // A port that comes back while another program has it open is not back
    // yet for the reopen: it is awaited quietly and opens once let go.
    void portBackButInUseElsewhereIsAwaitedQuietly()
    {
        WindowFixture f;
        startWithBoxPortOpen(f).closeMaster();
        MessageBoxWatch watch;
        f.sys.removePort("ttyV0");
        QTRY_COMPARE_WITH_TIMEOUT(label(f), QString("COM disabled"), 1000);

        Pty &back = f.sys.addVirtualPort("ttyV0");
        const QByteArray slave = QFile::encodeName(back.slavePath);
        std::optional<HoldingProcess> program;
        program.emplace([&slave] { return ::open(slave.constData(), O_RDWR | O_NOCTTY) >= 0; },
                        "minicom");
        QVERIFY(program->held());
        QTRY_COMPARE_WITH_TIMEOUT(f.listed(), (QStringList{"COM900", "Disable"}), 2500);
        QVERIFY(f.waitForTicks(2)); // for a reopening, which must not come
        QCOMPARE(label(f), QString("COM disabled"));
        // Tries may be under way (the search for the holder), but none has opened it.
        QVERIFY(!f.form->session().isReady());
        QVERIFY(watch.texts.isEmpty());

        program.reset();
        QTRY_COMPARE_WITH_TIMEOUT(label(f), QString("Using COM900"), 1500);
        back.send("QZ4CONFIG\x01\x02\x03;");
        QCOMPARE(back.receiveExactly(7), QByteArray("QZ4CMD;"));
        QVERIFY(watch.texts.isEmpty());
    }

    void failingPollShowsOneBoxAndGoesOnWhenItCloses()
    {
        WindowFixture f;
        Pty &pty = startWithBoxPortOpen(f);
        ui(*f.form).pollRadioBox->click();
        // The line is stopped (as by XOFF) and the transmit buffer all but full,
        // so that each poll fails.
        ::tcflow(pty.slave, TCOOFF);
        f.form->session().write(QByteArray(ComPort::BufferSize - 2, 'x'));

        // Each box is kept open for four ticks; every opening of a box is counted.
        QList<QMessageBox *> seen, openBefore;
        int mostOpenAtOnce = 0;
        int closed = 0;
        QElapsedTimer openFor;
        QTimer watch;
        watch.setInterval(20);
        connect(&watch, &QTimer::timeout, [&] {
            QList<QMessageBox *> open;
            for (QWidget *w : QApplication::topLevelWidgets())
                if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible()) {
                    open << box;
                    if (!openBefore.contains(box)) {
                        seen << box;
                        openFor.start();
                    }
                }
            openBefore = open;
            mostOpenAtOnce = std::max(mostOpenAtOnce, int(open.size()));
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (box && openFor.elapsed() > 2000) {
                box->done(0);
                ++closed;
            }
        });
        watch.start();
        QTRY_COMPARE_WITH_TIMEOUT(seen.size(), 1, 1500);
        // Four ticks under the box: the poll is not run again there.
        QTRY_COMPARE_WITH_TIMEOUT(closed, 1, 3500);
        QCOMPARE(mostOpenAtOnce, 1);
        // Once the box is closed, the next tick polls again: still failing, one box.
        QTRY_COMPARE_WITH_TIMEOUT(seen.size(), 2, 3500);
        QCOMPARE(mostOpenAtOnce, 1);

        // The line runs again: the queued bytes go out and the poll with them.
        ::tcflow(pty.slave, TCOON);
        QByteArray sent;
        QTRY_VERIFY_WITH_TIMEOUT((sent += pty.receive(10)).contains("FA;"), 5000);
        QCOMPARE(mostOpenAtOnce, 1);
        watch.stop();
    }

    void unpluggedVirtualPortReopensByItselfWhenItsNameReturns()
    {
        WindowFixture f;
        startWithBoxPortOpen(f).closeMaster();
        MessageBoxWatch watch;
        f.sys.removePort("ttyV0");
        QTRY_COMPARE_WITH_TIMEOUT(label(f), QString("COM disabled"), 1000);

        // Back under the same name: open again within a second and a half, no click.
        Pty &back = f.sys.addVirtualPort("ttyV0");
        QElapsedTimer sinceReturn;
        sinceReturn.start();
        QTRY_COMPARE_WITH_TIMEOUT(label(f), QString("Using COM900"), 1500);
        qInfo("reopened %lld ms after the port came back", sinceReturn.elapsed());
        // Its entry is the one selected again, as when it was picked.
        QTRY_VERIFY(ui(*f.form).portList->currentItem() &&
                    ui(*f.form).portList->currentItem()->isSelected() &&
                    ui(*f.form).portList->currentItem()->text() == QString("COM900"));
        back.send("QZ4CONFIG\x02\x05\x03;");
        QCOMPARE(back.receiveExactly(7), QByteArray("QZ4CMD;"));
        QTRY_VERIFY(ui(*f.form).usbRts->isChecked() && ui(*f.form).com2Rts->isChecked());
        QVERIFY(watch.texts.isEmpty());

        // Picking "Disable" ends a wait: a port that returns after it stays closed.
        back.closeMaster();
        f.sys.removePort("ttyV0");
        QTRY_COMPARE_WITH_TIMEOUT(label(f), QString("COM disabled"), 1000);
        QTRY_COMPARE_WITH_TIMEOUT(f.listed(), QStringList{"Disable"}, 2500);
        f.click("Disable");
        f.sys.addVirtualPort("ttyV0");
        QTRY_COMPARE_WITH_TIMEOUT(f.listed(), (QStringList{"COM900", "Disable"}), 2500);
        QVERIFY(f.waitForTicks(1)); // for a reopening, which must not come
        QCOMPARE(label(f), QString("COM disabled"));
        QVERIFY(!f.form->session().isOpen());
        QVERIFY(watch.texts.isEmpty());
    }

    void portEntriesTellTheirDeviceInTooltipAndDescription()
    {
        WindowFixture f;
        f.sys.addUsbPort("ttyUSB0", {.serial = "A10KZP3X", .usbPath = "1-1.2"});
        Pty &held = f.sys.addUsbPort("ttyUSB1", {.serial = "B77", .usbPath = "1-1.3"});
        f.sys.addClassEntry("ttyS1", "4");
        f.sys.addVirtualPort("ttyV0");
        // Another program holds ttyUSB1 with an flock.
        int ready[2];
        QCOMPARE(::pipe(ready), 0);
        const pid_t holder = ::fork();
        if (holder == 0) {
            // It holds nothing else of the test's: no other port's descriptor.
            for (int fd = 3; fd < 1024; ++fd)
                if (fd != ready[1])
                    ::close(fd);
            const int fd = ::open(QFile::encodeName(held.slavePath), O_RDWR | O_NOCTTY);
            const bool locked = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
            [[maybe_unused]] auto n = ::write(ready[1], locked ? "y" : "n", 1);
            ::pause();
            ::_exit(0);
        }
        char answer = 0;
        QCOMPARE(::read(ready[0], &answer, 1), ssize_t(1));
        QCOMPARE(answer, 'y');
        const auto stopHolder = qScopeGuard([&] {
            ::kill(holder, SIGKILL);
            ::waitpid(holder, nullptr, 0);
        });

        f.start();
        QTRY_COMPARE_WITH_TIMEOUT(
            f.listed(), (QStringList{"COM100", "COM101", "COM2", "COM900", "Disable"}), 1000);
        const auto tip = [&](const QString &entry) {
            return ui(*f.form).portList->item(f.row(entry))->toolTip();
        };
        const QList<QPair<QString, QStringList>> expected = {
            {"COM100",
             {f.sys.path("dev/ttyUSB0"), "ftdi_sio", "0403:6001", "FTDI", "FT232R USB UART",
              "A10KZP3X", "1-1.2", "serial number"}},
            {"COM101", {"B77", "in use by", "(pid " + QString::number(holder) + ")"}},
            {"COM2", {f.sys.path("dev/ttyS1")}},
            {"COM900", {f.sys.path("run/qz4-vexlin/ports/ttyV0"), f.sys.pty("ttyV0").slavePath}},
        };
        for (const auto &[entry, parts] : expected)
            for (const QString &part : parts)
                QVERIFY2(tip(entry).contains(part), qPrintable(entry + ": " + tip(entry)));
        QVERIFY(!tip("COM100").contains("in use"));
        QVERIFY(tip("Disable").isEmpty());

        // The same text is the entry's accessible description.
        QAccessibleInterface *list = QAccessible::queryAccessibleInterface(ui(*f.form).portList);
        QVERIFY(list);
        bool found = false;
        for (int i = 0; i < list->childCount(); ++i) {
            QAccessibleInterface *child = list->child(i);
            if (child && child->text(QAccessible::Name) == "COM100") {
                QCOMPARE(child->text(QAccessible::Description), tip("COM100"));
                found = true;
            }
        }
        QVERIFY(found);
    }

    void unpluggedAdapterReopensOnlyWhenTheSameDeviceReturns_data()
    {
        QTest::addColumn<QByteArray>("serial"); // of the adapter first plugged in
        QTest::addColumn<QString>("returnsAs"); // kernel name when it comes back
        QTest::addColumn<QByteArray>("serialBack");
        QTest::addColumn<QString>("usbPathBack");
        QTest::addColumn<QString>("label"); // at the end, without a click
        QTest::newRow("same serial, same name")
            << QByteArray("A1") << "ttyUSB0" << QByteArray("A1") << "1-1"
            << "Using COM100";
        QTest::newRow("same serial, other name, other USB port")
            << QByteArray("A1") << "ttyUSB1" << QByteArray("A1") << "1-2"
            << "Using COM101";
        QTest::newRow("other serial under the same name")
            << QByteArray("A1") << "ttyUSB0" << QByteArray("B2") << "1-1"
            << "COM disabled";
        QTest::newRow("no serial, same USB port")
            << QByteArray() << "ttyUSB0" << QByteArray() << "1-1"
            << "Using COM100";
        QTest::newRow("no serial, other USB port")
            << QByteArray() << "ttyUSB0" << QByteArray() << "1-2"
            << "COM disabled";
    }
    void unpluggedAdapterReopensOnlyWhenTheSameDeviceReturns()
    {
        QFETCH(QByteArray, serial);
        QFETCH(QString, returnsAs);
        QFETCH(QByteArray, serialBack);
        QFETCH(QString, usbPathBack);
        QFETCH(QString, label);
        WindowFixture f;
        f.sys.addUsbPort("ttyUSB0", {.serial = serial, .usbPath = "1-1"});
        f.start();
        QTRY_COMPARE_WITH_TIMEOUT(f.listed(), (QStringList{"COM100", "Disable"}), 1000);
        f.click("COM100");
        QTRY_COMPARE_WITH_TIMEOUT(this->label(f), QString("Using COM100"), openMs);
        MessageBoxWatch watch;

        f.sys.pty("ttyUSB0").closeMaster();
        f.sys.removePort("ttyUSB0");
        QTRY_COMPARE_WITH_TIMEOUT(this->label(f), QString("COM disabled"), 1000);
        // Away: the ticks go on, nothing spins.
        rusage before{}, after{};
        QElapsedTimer away;
        away.start();
        ::getrusage(RUSAGE_SELF, &before);
        QVERIFY(f.waitForTicks(3));
        ::getrusage(RUSAGE_SELF, &after);
        const auto cpuMs = [](const rusage &r) {
            return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1000.0 +
                   (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1000.0;
        };
        const double awayMs = cpuMs(after) - cpuMs(before);
        qInfo("CPU while the adapter is away: %.1f ms in %lld ms, three ticks", awayMs,
              away.elapsed());
        QVERIFY2(awayMs < 300, qPrintable(QString::number(awayMs)));

        // Back, but its node cannot be opened as a serial line yet: tried again
        // at each look, quietly.
        Pty &back = f.sys.addUsbPort(returnsAs, {.serial = serialBack, .usbPath = usbPathBack});
        const QString node = f.sys.path("dev/" + returnsAs);
        QVERIFY(QFile::remove(node));
        QVERIFY(QFile::link("/dev/null", node));
        QVERIFY(f.waitForTicks(2)); // for an opening, which must not come
        QCOMPARE(this->label(f), QString("COM disabled"));
        QVERIFY(QFile::remove(node));
        QVERIFY(QFile::link(back.slavePath, node));

        if (label == "COM disabled") {
            QVERIFY(f.waitForTicks(1)); // for a reopening, which must not come
            QCOMPARE(this->label(f), label);
            QVERIFY(!f.form->session().isOpen());
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(this->label(f), label, 1500);
            back.send("QZ4CONFIG\x01\x02\x03;");
            QCOMPARE(back.receiveExactly(7), QByteArray("QZ4CMD;"));
            QTRY_VERIFY(ui(*f.form).com1Rts->isChecked() && ui(*f.form).usbDtr->isChecked());
        }
        QVERIFY2(watch.texts.isEmpty(), qPrintable(watch.texts.join(" | ")));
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

    // The compositor finds the window's icon and name by its app id, which Qt
    // takes from the desktop file's name; software centres find that entry
    // through the metainfo's launchable.
    void applicationGoesByItsDesktopEntry()
    {
        const QString entry = QGuiApplication::desktopFileName() + QStringLiteral(".desktop");
        QVERIFY2(QFile::exists(QStringLiteral(QZ4_PACKAGING "/") + entry), qPrintable(entry));
        QFile metainfo(QStringLiteral(QZ4_PACKAGING "/qz4-setup.metainfo.xml"));
        QVERIFY(metainfo.open(QIODevice::ReadOnly));
        const QString launchable =
            QStringLiteral(R"(<launchable type="desktop-id">%1</launchable>)");
        QVERIFY2(QString::fromUtf8(metainfo.readAll()).contains(launchable.arg(entry)),
                 qPrintable(entry));
    }

    void portNodeRemovedWhileOpenClosesAtTheNextLook()
    {
        WindowFixture f;
        f.sys.addVirtualPort("ttyV1");
        f.start();
        QTRY_COMPARE_WITH_TIMEOUT(f.listed(), (QStringList{"COM901", "Disable"}), 1000);
        f.click("COM901");
        QTRY_COMPARE_WITH_TIMEOUT(label(f), QString("Using COM901"), openMs);
        f.sys.removePort("ttyV1");
        QTRY_COMPARE_WITH_TIMEOUT(label(f), QString("COM disabled"), 1500);
        QVERIFY(!f.form->session().isOpen());
    }
};

int main(int argc, char **argv)
{
    Application app(argc, argv);
    TestPortConnection test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_port_connection.moc"
