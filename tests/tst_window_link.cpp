// SPDX-License-Identifier: MIT
#include "app/application.h"
#include "tests/window_fixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTextDocument>

namespace {

using Chunks = QList<QByteArray>;

QByteArray frame(const char *prefix, char baud, char rts, char dtr)
{
    return QByteArray(prefix) + baud + rts + dtr + ';';
}

// The log's lines, each read back into the characters it shows: \xHH is
// that byte, \\ a backslash.
QStringList logged(const SetupWindow &w)
{
    QStringList lines = w.frameLogText();
    for (QString &line : lines) {
        const QByteArray shown = line.toUtf8();
        QByteArray bytes;
        for (qsizetype i = 0; i < shown.size(); ++i) {
            if (shown[i] == '\\' && i + 1 < shown.size() && shown[i + 1] == '\\') {
                bytes += '\\';
                ++i;
            } else if (shown[i] == '\\' && i + 3 < shown.size() && shown[i + 1] == 'x') {
                bytes += char(shown.mid(i + 2, 2).toInt(nullptr, 16));
                i += 3;
            } else {
                bytes += shown[i];
            }
        }
        line = QString::fromLatin1(bytes);
    }
    return lines;
}

QString latin1(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes);
}

QList<bool> boxes(const SetupWindow &w)
{
    return {ui(w).usbRts->isChecked(),  ui(w).com1Rts->isChecked(), ui(w).com2Rts->isChecked(),
            ui(w).com3Rts->isChecked(), ui(w).usbDtr->isChecked(),  ui(w).com1Dtr->isChecked(),
            ui(w).com2Dtr->isChecked(), ui(w).com3Dtr->isChecked()};
}

QList<bool> fromMasks(int rts, int dtr)
{
    QList<bool> out;
    for (int mask : {rts, dtr})
        for (int bit = 0; bit < 4; ++bit)
            out << bool(mask & (1 << bit));
    return out;
}

} // namespace

class TestWindowLink : public QObject
{
    Q_OBJECT
private:
    // A window with the box's port COM900 open and the tick stopped, so that
    // each test ticks by hand.
    Pty &openBoxPort(WindowFixture &f)
    {
        Pty &pty = f.sys.addVirtualPort("ttyV0");
        f.start();
        f.form->tickTimer().stop();
        f.form->tick();
        f.form->activateWindow();
        [&] { QVERIFY(QTest::qWaitForWindowActive(f.form.get())); }();
        f.click("COM900");
        [&] {
            QTRY_COMPARE_WITH_TIMEOUT(ui(*f.form).portLabel->text(), QString("Using COM900"),
                                      openMs);
        }();
        return pty;
    }
    // Sends `bytes` as the box does and waits until the window has handled them.
    void deliver(WindowFixture &f, Pty &box, const QByteArray &bytes)
    {
        qsizetype handled = 0;
        QObject counter;
        // Connected after the window's handler, so it counts bytes already handled.
        connect(&f.form->session(), &PortSession::received, &counter,
                [&handled](const QByteArray &bytes) { handled += bytes.size(); });
        box.send(bytes);
        QTRY_COMPARE_WITH_TIMEOUT(handled, bytes.size(), 5000);
    }

private slots:
    void receivedBytesUpdateTheConfigurationGroup_data()
    {
        QTest::addColumn<Chunks>("received");
        QTest::addColumn<bool>("pollMode");
        QTest::addColumn<QByteArray>("sentBack");
        QTest::addColumn<QStringList>("log");
        QTest::addColumn<QList<bool>>("checks");
        QTest::addColumn<QString>("baud");
        QTest::addColumn<bool>("updated");
        const QList<bool> cleared = fromMasks(0, 0);

        const QByteArray clean = frame("QZ4CONFIG", 2, 5, 3);
        QTest::newRow("clean frame") << Chunks{clean} << false << QByteArray("QZ4CMD;")
                                     << QStringList{latin1(clean.chopped(1)), "02", "05", "03"}
                                     << fromMasks(5, 3) << "19200" << true;
        QTest::newRow("split over several events")
            << Chunks{"QZ", "4CONF", "IG\x02", "\x05", "\x03;"} << false << QByteArray("QZ4CMD;")
            << QStringList{latin1(clean.chopped(1)), "02", "05", "03"} << fromMasks(5, 3) << "19200"
            << true;
        const QByteArray noisy = frame("\x7fxyQZ4CONFIG", 4, 9, 6);
        QTest::newRow("bytes in front of the marker")
            << Chunks{noisy} << false << QByteArray("QZ4CMD;")
            << QStringList{latin1(noisy.chopped(1)), "04", "09", "06"} << fromMasks(9, 6) << "57600"
            << true;
        // Masks 10 and 13 are line feed and carriage return on the wire.
        QTest::newRow("masks 10 and 13")
            << Chunks{frame("QZ4CONFIG", 1, 10, 13)} << false << QByteArray("QZ4CMD;")
            << QStringList{"QZ4CONFIG\x01\n\r", "01", "0A", "0D"} << fromMasks(10, 13) << "9600"
            << true;
        QTest::newRow("lower-case marker")
            << Chunks{frame("qz4config", 2, 5, 3)} << false << QByteArray() << QStringList{}
            << cleared << "" << false;
        QTest::newRow("baud index of 6 keeps the selection, masks apply")
            << Chunks{frame("QZ4CONFIG", 6, 15, 0)} << false << QByteArray("QZ4CMD;")
            << QStringList{latin1(QByteArray("QZ4CONFIG\x06\x0f\x00", 12)), "06", "0F", "00"}
            << fromMasks(15, 0) << "" << true;
        QTest::newRow("frame shorter than its settings")
            << Chunks{"QZ4CONFIG\x02\x05;"} << false << QByteArray("QZ4CMD;") << QStringList{}
            << cleared << "" << false;
        QTest::newRow("frame in poll mode")
            << Chunks{clean} << true << QByteArray() << QStringList{latin1(clean.chopped(1))}
            << cleared << "" << false;
    }
    void receivedBytesUpdateTheConfigurationGroup()
    {
        QFETCH(Chunks, received);
        QFETCH(bool, pollMode);
        QFETCH(QByteArray, sentBack);
        QFETCH(QStringList, log);
        QFETCH(QList<bool>, checks);
        QFETCH(QString, baud);
        QFETCH(bool, updated);
        WindowFixture f;
        Pty &box = openBoxPort(f);
        ui(*f.form).pollRadioBox->setChecked(pollMode);
        for (const QByteArray &chunk : received)
            deliver(f, box, chunk);
        QCOMPARE(box.receive(100), sentBack);
        QCOMPARE(logged(*f.form), log);
        QCOMPARE(boxes(*f.form), checks);
        QCOMPARE(ui(*f.form).baudRateBox->currentText(), baud);
        QCOMPARE(ui(*f.form).dataUpdatedPanel->isVisible(), updated);
        QCOMPARE(f.form->dataUpdatedTicks(), updated ? 2 : 0);
    }

    void dataUpdatedStaysUpForTwoTicksAndHidesAtTheThird()
    {
        WindowFixture f;
        Pty &box = openBoxPort(f);
        box.send(frame("QZ4CONFIG", 1, 1, 1));
        QTRY_VERIFY_WITH_TIMEOUT(ui(*f.form).dataUpdatedPanel->isVisible(), 1000);
        f.form->tick();
        QVERIFY(ui(*f.form).dataUpdatedPanel->isVisible());
        f.form->tick();
        QVERIFY(ui(*f.form).dataUpdatedPanel->isVisible());
        f.form->tick();
        QVERIFY(!ui(*f.form).dataUpdatedPanel->isVisible());
    }

    void saveSendsTheSettingsShown_data()
    {
        QTest::addColumn<QString>("baud");
        QTest::addColumn<int>("rts");
        QTest::addColumn<int>("dtr");
        QTest::addColumn<bool>("portOpen");
        QTest::addColumn<QByteArray>("sent");
        QTest::newRow("115200, USB RTS, COM 3 DTR")
            << "115200" << 1 << 8 << true << QByteArray("QZ4CMD\x05\x01\x08;", 10);
        QTest::newRow("masks of 0 sent whole")
            << "4800" << 0 << 0 << true << QByteArray("QZ4CMD\x00\x00\x00;", 10);
        QTest::newRow("all set") << "57600" << 15 << 15 << true
                                 << QByteArray("QZ4CMD\x04\x0f\x0f;", 10);
        QTest::newRow("no baud rate selected") << "" << 3 << 3 << true << QByteArray();
        QTest::newRow("text that is no baud rate") << "1234" << 3 << 3 << true << QByteArray();
        QTest::newRow("port closed") << "9600" << 1 << 1 << false << QByteArray();
    }
    void saveSendsTheSettingsShown()
    {
        QFETCH(QString, baud);
        QFETCH(int, rts);
        QFETCH(int, dtr);
        QFETCH(bool, portOpen);
        QFETCH(QByteArray, sent);
        WindowFixture f;
        Pty &box = openBoxPort(f);
        if (!portOpen)
            f.click("Disable");
        SetupWindow &w = *f.form;
        ui(w).baudRateBox->setEditText(baud);
        const QList<bool> checks = fromMasks(rts, dtr);
        QCheckBox *all[] = {ui(w).usbRts, ui(w).com1Rts, ui(w).com2Rts, ui(w).com3Rts,
                            ui(w).usbDtr, ui(w).com1Dtr, ui(w).com2Dtr, ui(w).com3Dtr};
        for (int i = 0; i < 8; ++i)
            all[i]->setChecked(checks[i]);
        QTest::mouseClick(ui(w).saveButton, Qt::LeftButton);
        QCOMPARE(box.receive(100), sent);
        QCOMPARE(logged(w),
                 sent.isEmpty() ? QStringList{} : QStringList{QString::fromLatin1(sent)});
        QVERIFY(w.isVisible());
    }

    void enterPressesSaveExceptInTheLog()
    {
        WindowFixture f;
        Pty &box = openBoxPort(f);
        SetupWindow &w = *f.form;
        ui(w).baudRateBox->setCurrentIndex(1);
        const QByteArray command("QZ4CMD\x01\x00\x00;", 10);
        for (QWidget *target :
             {static_cast<QWidget *>(ui(w).portList), static_cast<QWidget *>(ui(w).com2Dtr),
              static_cast<QWidget *>(ui(w).saveButton),
              static_cast<QWidget *>(ui(w).baudRateBox)}) {
            target->setFocus();
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
            QCOMPARE(box.receive(100), command);
        }
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Enter);
        QCOMPARE(box.receive(100), command);
        QCOMPARE(ui(w).baudRateBox->count(), 6); // Enter in the combo box adds no item

        // In the log, shown by F12.
        QVERIFY(f.pressF12(true));
        ui(w).frameLog->setFocus();
        QCOMPARE(QApplication::focusWidget(), ui(w).frameLog);
        QTest::keyClick(ui(w).frameLog, Qt::Key_Return);
        QCOMPARE(box.receive(100), QByteArray()); // waits for a frame, which must not come
        QVERIFY(w.isVisible());
    }

    void endlessLineStaysBoundedAndAFrameAfterItStillApplies()
    {
        WindowFixture f;
        Pty &box = openBoxPort(f);
        QByteArray line(1 << 20, 'x');
        for (qsizetype i = 0; i < line.size(); i += 7919)
            line[i] = char(0x80 + i % 100);
        // The accumulator's length after each receive event.
        int longest = 0;
        QObject sampler;
        connect(&f.form->session(), &PortSession::received, &sampler,
                [&] { longest = std::max(longest, int(f.form->session().receivedText().size())); });
        for (qsizetype sent = 0; sent < line.size(); sent += 65536)
            deliver(f, box, line.mid(sent, 65536));
        QVERIFY(f.form->session().receivedText().size() <= 4096);
        QVERIFY(longest <= 4096);
        deliver(f, box, frame("QZ4CONFIG", 3, 4, 2));
        QCOMPARE(box.receiveExactly(7), QByteArray("QZ4CMD;"));
        QCOMPARE(boxes(*f.form), fromMasks(4, 2));
        QCOMPARE(ui(*f.form).baudRateBox->currentText(), QString("38400"));
        QVERIFY(logged(*f.form).size() <= 5000);
    }

    void logKeepsItsLast5000Lines()
    {
        WindowFixture f;
        Pty &radio = openBoxPort(f);
        ui(*f.form).pollRadioBox->setChecked(true);
        // Each reply logs two lines: the reply and its value.
        QByteArray replies;
        for (int i = 0; i < 2600; ++i)
            replies += "FA" + QByteArray::number(i).rightJustified(9, '0') + ';';
        radio.send(replies);
        const QString last = "FA000002599";
        QTRY_VERIFY_WITH_TIMEOUT(logged(*f.form).value(4999) == "00259", 5000);
        // Hidden, the log has laid out none of it; shown, it holds the last 5000 lines.
        QTextDocument *log = ui(*f.form).frameLog->document();
        QVERIFY(log->isEmpty());
        f.form->showDiagnosticArea(true);
        QTRY_COMPARE(log->lastBlock().text(), QString("00259"));
        QCOMPARE(log->blockCount(), 5000);
        QCOMPARE(log->lastBlock().previous().text(), last);
        QCOMPARE(log->firstBlock().text(), QString("FA000000100"));
    }

    void pollModeQueriesTheRadioEachTickWhileAPortIsOpen()
    {
        WindowFixture f;
        Pty &radio = openBoxPort(f);
        SetupWindow &w = *f.form;
        // Reach the poll controls as a user does: F12 shows them, then Tab
        // on from "Save".
        QVERIFY(f.pressF12(true));
        ui(w).saveButton->setFocus();
        QTest::keyClick(ui(w).saveButton, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), ui(w).pollRadioBox);
        QTest::keyClick(ui(w).pollRadioBox, Qt::Key_Space);
        QVERIFY(ui(w).pollRadioBox->isChecked());
        QCOMPARE(w.session().baud(), 9600); // pollBaudBox shows no speed

        w.tick();
        QCOMPARE(radio.receive(100), QByteArray("FA;"));
        deliver(f, radio, "FA00014250000;");
        QCOMPARE(logged(w), (QStringList{"FA00014250000", "14250"}));
        QVERIFY(w.session().receivedText().isEmpty());

        // A short reply is logged and kept until the next query.
        deliver(f, radio, "FA0001;");
        QCOMPARE(logged(w).last(), QString("FA0001"));
        QCOMPARE(w.session().receivedText(), QString("FA0001"));
        w.tick();
        QCOMPARE(radio.receive(100), QByteArray("FA;"));
        QVERIFY(w.session().receivedText().isEmpty());

        // No port, no query.
        f.click("Disable");
        w.tick();
        QCOMPARE(radio.receive(100), QByteArray()); // waits for a query, which must not come
    }

    void pollSpeedFollowsTheDiagnosticBaudRate()
    {
        WindowFixture f;
        Pty &radio = openBoxPort(f);
        SetupWindow &w = *f.form;
        auto lineSpeed = [&] {
            const termios t = radio.lineSettings();
            return cfgetospeed(&t);
        };
        // The change applies at once, poll mode or not.
        QVERIFY(f.pressF12(true));
        ui(w).pollBaudBox->setFocus();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up); // from 9600
        QCOMPARE(ui(w).pollBaudBox->currentText(), QString("4800"));
        QCOMPARE(lineSpeed(), speed_t(B4800));
        ui(w).pollBaudBox->setCurrentIndex(3);
        QCOMPARE(lineSpeed(), speed_t(B38400));

        QTest::mouseClick(ui(w).pollRadioBox, Qt::LeftButton);
        QVERIFY(ui(w).pollRadioBox->isChecked());
        QCOMPARE(lineSpeed(), speed_t(B38400));
        ui(w).pollBaudBox->setCurrentIndex(5);
        QCOMPARE(lineSpeed(), speed_t(B115200));
        QTest::mouseClick(ui(w).pollRadioBox, Qt::LeftButton);
        QVERIFY(!ui(w).pollRadioBox->isChecked());
        QCOMPARE(lineSpeed(), speed_t(B9600));
        QCOMPARE(ui(w).pollBaudBox->currentText(), QString("115200"));
    }

    // A far end that stops reading holds the window up nowhere: the rate
    // change waits for the queued output in the line, not on the window's
    // thread, and "Save" still goes out, after it, at the new rate.
    void rateChangeWithAFarEndThatStopsReadingKeepsTheWindowAnswering()
    {
        WindowFixture f;
        Pty &box = openBoxPort(f);
        SetupWindow &w = *f.form;
        deliver(f, box, frame("QZ4CONFIG", 1, 1, 0));
        QCOMPARE(box.receiveExactly(7), QByteArray("QZ4CMD;"));
        // The far end reads nothing more: output fills the kernel's queue and
        // then the port's own buffer.
        const QByteArray filler(1000, 'f');
        qsizetype queued = 0;
        for (int i = 0; i < 1000 && w.session().write(filler); ++i) {
            queued += filler.size();
            QCoreApplication::processEvents();
        }
        QVERIFY2(!w.session().write(filler), "the far end's queue never filled");

        QVERIFY(f.pressF12(true));
        ui(w).pollBaudBox->setCurrentIndex(2); // 19200, applied once the output has gone
        // The window goes on answering: a queued call runs, and "Save" is taken.
        bool answered = false;
        QMetaObject::invokeMethod(
            &w, [&answered] { answered = true; }, Qt::QueuedConnection);
        QTRY_VERIFY(answered);
        const QStringList before = logged(w);
        QTest::mouseClick(ui(w).saveButton, Qt::LeftButton);
        QTRY_COMPARE(logged(w).size(), before.size() + 1);
        QCOMPARE(logged(w).last(), latin1(frame("QZ4CMD", 1, 1, 0)));

        // Once the far end reads again, all of it arrives in order, and the
        // line runs at the new rate.
        const QByteArray got = box.receiveExactly(queued + 10, 30000);
        QCOMPARE(got.size(), queued + 10);
        QVERIFY(got.startsWith(QByteArray(queued, 'f')));
        QCOMPARE(got.right(10), frame("QZ4CMD", 1, 1, 0));
        const auto speed = [&box] {
            const termios t = box.lineSettings();
            return cfgetospeed(&t);
        };
        QTRY_COMPARE(speed(), speed_t(B19200));
    }

    void switchingModesKeepsRxData()
    {
        WindowFixture f;
        Pty &box = openBoxPort(f);
        SetupWindow &w = *f.form;
        deliver(f, box, "QZ4CONF");
        ui(w).pollRadioBox->setChecked(true);
        deliver(f, box, "IG");
        ui(w).pollRadioBox->setChecked(false);
        deliver(f, box, QByteArray("\x01\x02\x03;"));
        QCOMPARE(box.receiveExactly(7), QByteArray("QZ4CMD;"));
        QCOMPARE(boxes(w), fromMasks(2, 3));
    }

    // Box A on COM900 reports; the user moves to COM901, whose box B has not
    // reported yet, and presses Enter: nothing may reach box B until it has
    // reported, and box A's values are gone from the window. The same after
    // "Disable", after the device is gone and after it is reopened.
    void aBoxsSettingsGoToThatBoxOnly_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("another entry") << "another entry";
        QTest::newRow("Disable") << "Disable";
        QTest::newRow("device gone") << "device gone";
        QTest::newRow("reopened") << "reopened";
    }
    void aBoxsSettingsGoToThatBoxOnly()
    {
        QFETCH(QString, change);
        WindowFixture f;
        Pty &boxA = f.sys.addVirtualPort("ttyV0");
        Pty &boxB = f.sys.addVirtualPort("ttyV1");
        f.start();
        SetupWindow &w = *f.form;
        w.tickTimer().stop();
        w.tick();
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        f.click("COM900");
        QTRY_COMPARE_WITH_TIMEOUT(ui(w).portLabel->text(), QString("Using COM900"), openMs);
        deliver(f, boxA, frame("QZ4CONFIG", 3, 5, 9));
        QCOMPARE(boxA.receiveExactly(7), QByteArray("QZ4CMD;"));
        QCOMPARE(ui(w).baudRateBox->currentText(), QString("38400"));
        QCOMPARE(boxes(w), fromMasks(5, 9));

        Pty *next = &boxB;
        if (change == "another entry") {
            f.click("COM901");
            QTRY_COMPARE_WITH_TIMEOUT(ui(w).portLabel->text(), QString("Using COM901"), openMs);
        } else if (change == "Disable") {
            f.click("Disable");
            QCOMPARE(ui(w).portLabel->text(), QString("COM disabled"));
        } else {
            // Box A's line hangs up; "reopened" brings the same device back.
            boxA.closeMaster();
            QTRY_COMPARE(ui(w).portLabel->text(), QString("COM disabled"));
            next = &boxA;
            if (change == "reopened") {
                // The session looks for it by itself, the window's tick stopped.
                f.sys.removePort("ttyV0");
                boxA = f.sys.addVirtualPort("ttyV0");
                QTRY_COMPARE_WITH_TIMEOUT(ui(w).portLabel->text(), QString("Using COM900"),
                                          PortSession::watchMs + openMs);
                // What the old line still held is no report of the box now there.
                boxA.receive(50);
            }
        }
        QCOMPARE(SetupWindow::selectedIndex(ui(w).baudRateBox), -1);
        QCOMPARE(ui(w).baudRateBox->currentText(), QString());
        QCOMPARE(boxes(w), fromMasks(0, 0));

        // Enter, and "Save" clicked: nothing is sent and nothing logged.
        const QStringList logBefore = logged(w);
        ui(w).portList->setFocus();
        QTest::keyClick(ui(w).portList, Qt::Key_Return);
        ui(w).saveButton->click();
        QCOMPARE(logged(w), logBefore);
        if (next->master >= 0)
            QCOMPARE(next->receive(100), QByteArray()); // waits for what must not come

        if (change == "another entry") {
            // Once box B reports, its own settings are shown and "Save" writes them.
            deliver(f, boxB, frame("QZ4CONFIG", 0, 2, 4));
            QCOMPARE(boxB.receiveExactly(7), QByteArray("QZ4CMD;"));
            QCOMPARE(boxes(w), fromMasks(2, 4));
            ui(w).saveButton->click();
            QCOMPARE(boxB.receiveExactly(10), QByteArray("QZ4CMD\x00\x02\x04;", 10));
        }
    }
};

// The window's application settings are the application's: made here once,
// as the utility's start-up makes them.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    applyApplicationSettings();
    TestWindowLink test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_window_link.moc"
