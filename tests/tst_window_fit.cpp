// SPDX-License-Identifier: MIT
// The window on a small screen and in the desktop's own font: shown, the
// diagnostic area keeps the whole window on the screen, F12 again puts it
// back as it was, and no text is cut off. Run on the screens and scales that
// tests/CMakeLists.txt gives it (QT_QPA_PLATFORM=offscreen:configfile=...,
// QT_SCALE_FACTOR).
#include "app/application.h"
#include "tests/text_fit.h"
#include "tests/window_fixture.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QPlainTextEdit>
#include <QScreen>

namespace {

QString shown(const QRect &r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

} // namespace

class TestWindowFit : public QObject
{
    Q_OBJECT
private slots:
    void areaStaysOnScreen_data()
    {
        // Where the window stands, as a fraction of the room the screen leaves it.
        QTest::addColumn<double>("across");
        QTest::addColumn<double>("down");
        QTest::newRow("top left") << 0.0 << 0.0;
        QTest::newRow("in the middle") << 0.5 << 0.5;
        QTest::newRow("bottom right") << 1.0 << 1.0;
    }

    void areaStaysOnScreen()
    {
        QFETCH(double, across);
        QFETCH(double, down);
        WindowFixture f;
        f.start();
        SetupWindow &w = *f.form;
        const QRect available = w.screen()->availableGeometry();
        const QSize compact = w.size();
        const QPoint place(available.x() + int(across * (available.width() - compact.width())),
                           available.y() + int(down * (available.height() - compact.height())));
        w.move(place);
        QTRY_COMPARE(w.pos(), place);

        QVERIFY(f.pressF12(true));
        QTRY_VERIFY2(available.contains(w.frameGeometry()),
                     qPrintable(shown(w.frameGeometry()) + " on " + shown(available)));
        QVERIFY2(outsideTheirParent(w).isEmpty(), qPrintable(outsideTheirParent(w).join(", ")));
        // The area lies below the settings, and the log shows a few lines.
        const QRect settings = ui(w).communicationsGroup->geometry() |
                               ui(w).configurationGroup->geometry() | ui(w).saveButton->geometry();
        for (QWidget *c :
             {static_cast<QWidget *>(ui(w).frameLog), static_cast<QWidget *>(ui(w).terminalView),
              static_cast<QWidget *>(ui(w).pollRadioBox),
              static_cast<QWidget *>(ui(w).pollBaudBox)})
            QVERIFY2(!c->geometry().intersects(settings), qPrintable(c->objectName()));
        QVERIFY(ui(w).frameLog->height() >= 3 * ui(w).frameLog->fontMetrics().lineSpacing());

        // Hidden again, the window is as it was, where it was.
        QVERIFY(f.pressF12(false));
        QTRY_COMPARE(w.size(), compact);
        QTRY_COMPARE(w.pos(), place);
    }

    // Moved while the area shows, the window stays where the user put it.
    void movedWindowStaysWhereItWasPut()
    {
        WindowFixture f;
        f.start();
        SetupWindow &w = *f.form;
        const QRect available = w.screen()->availableGeometry();
        w.move(available.bottomRight() - QPoint(w.width(), w.height()));
        QVERIFY(f.pressF12(true));
        QTRY_VERIFY(available.contains(w.frameGeometry()));
        const QPoint put = available.topLeft() + QPoint(1, 1);
        w.move(put);
        QTRY_COMPARE(w.pos(), put);
        QVERIFY(f.pressF12(false));
        QTRY_COMPARE(w.pos(), put);
    }

    // A machine without the narrow faces that stand in for the form's font
    // shows it in the desktop's own face, a wider one: every text fits, and
    // the window grows with it.
    void textsFitTheDesktopsFont()
    {
        const QStringList narrow = QFont::substitutes(QStringLiteral("Tahoma"));
        QFont::removeSubstitutions(QStringLiteral("Tahoma"));
        // Fonts already resolved are resolved again (it empties Qt's font cache).
        QFontDatabase::removeAllApplicationFonts();
        WindowFixture f;
        f.start();
        QFont::removeSubstitutions(QStringLiteral("Tahoma"));
        QFont::insertSubstitutions(QStringLiteral("Tahoma"), narrow);
        QFontDatabase::removeAllApplicationFonts();
        SetupWindow &w = *f.form;
        QVERIFY2(!narrow.contains(QFontInfo(w.font()).family()),
                 qPrintable(QFontInfo(w.font()).family()));
        QVERIFY2(cutTexts(w).isEmpty(), qPrintable(cutTexts(w).join('\n')));
        QVERIFY2(outsideTheirParent(w).isEmpty(), qPrintable(outsideTheirParent(w).join(", ")));
        QVERIFY(f.pressF12(true));
        QVERIFY2(cutTexts(w).isEmpty(), qPrintable(cutTexts(w).join('\n')));
        QVERIFY2(outsideTheirParent(w).isEmpty(), qPrintable(outsideTheirParent(w).join(", ")));
        QTRY_VERIFY(w.screen()->availableGeometry().contains(w.frameGeometry()));
    }

    // A font changed after start-up (as a platform theme applies its own)
    // fits the texts again, from the form's geometry each time.
    void textsFitAFontChangedLater()
    {
        WindowFixture f;
        f.start();
        SetupWindow &w = *f.form;
        const QSize compact = w.size();
        const QFont before = w.font();
        QFont larger = before;
        larger.setPixelSize(17);
        w.setFont(larger);
        QTRY_VERIFY2(cutTexts(w).isEmpty(), qPrintable(cutTexts(w).join('\n')));
        QTRY_VERIFY(w.width() > compact.width());
        QVERIFY2(outsideTheirParent(w).isEmpty(), qPrintable(outsideTheirParent(w).join(", ")));
        QVERIFY(f.pressF12(true));
        QTRY_VERIFY(w.screen()->availableGeometry().contains(w.frameGeometry()));
        QVERIFY2(outsideTheirParent(w).isEmpty(), qPrintable(outsideTheirParent(w).join(", ")));
        QVERIFY(f.pressF12(false));
        w.setFont(before);
        QTRY_COMPARE(w.size(), compact);
        QCOMPARE(ui(w).saveButton->geometry(), QRect(300, 238, 75, 25));
    }
};

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    applyApplicationSettings();
    TestWindowFit test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_window_fit.moc"
