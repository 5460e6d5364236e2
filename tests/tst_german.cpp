// SPDX-License-Identifier: MIT
// The program in German: the locale picks the catalogue, for the window (its
// form's texts and the texts of its code) and for the command line, and Qt's
// own catalogue for the buttons of its dialogs. Run with LC_ALL=de_DE.UTF-8.
#include "app/application.h"
#include "app/setup_window.h"
#include "app/style.h"
#include "app/window_frame.h"
#include "discovery/port_list_provider.h"
#include "tests/fake_system.h"
#include "tests/text_fit.h"
#include "translations/translations.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QProcess>
#include <QPushButton>
#include <QTest>

class TestGerman : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QCOMPARE(QLocale().language(), QLocale::German);
        installTranslations(*qApp);
    }

    void windowSpeaksGerman()
    {
        FakeSystem sys;
        SetupWindow window(sys.paths());
        const auto *save = window.findChild<QPushButton *>(QStringLiteral("saveButton"));
        QVERIFY(save);
        QCOMPARE(save->text(), QStringLiteral("Speichern"));
        // Qt's own words for its buttons.
        QDialogButtonBox buttons(QDialogButtonBox::Cancel);
        QCOMPARE(buttons.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("Abbrechen"));
    }

    // The buttons of the window's own frame are named in German too.
    void frameSpeaksGerman()
    {
        QWidget window;
        WindowFrame frame(&window);
        QStringList names;
        for (const QAbstractButton *b : frame.findChildren<QAbstractButton *>())
            names << b->accessibleName() + QLatin1Char('/') + b->toolTip();
        QCOMPARE(names, (QStringList{QStringLiteral("Minimieren/Minimieren"),
                                     QStringLiteral("Schließen/Schließen")}));
    }

    // The entry that closes the port is named in German too.
    void disableEntrySpeaksGerman()
    {
        FakeSystem sys;
        sys.addUsbPort(QStringLiteral("ttyUSB0"));
        PortListProvider provider(sys.paths());
        QStringList texts;
        for (const PortListEntry &e : provider.entries())
            texts << e.text;
        QCOMPARE(texts, (QStringList{QStringLiteral("Deaktivieren"), QStringLiteral("COM100")}));
    }

    // The German texts are longer than the form made room for: their controls
    // grow, and the window with them; none is cut off, the area shown or not.
    void germanTextsFit()
    {
        // In the program's own look, whose style sheet pads the buttons.
        QVERIFY(applyStyle(*qApp, defaultStyleName));
        FakeSystem sys;
        SetupWindow window(sys.paths());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY2(cutTexts(window).isEmpty(), qPrintable(cutTexts(window).join('\n')));
        QVERIFY2(outsideTheirParent(window).isEmpty(),
                 qPrintable(outsideTheirParent(window).join(", ")));
        window.diagnosticAction()->trigger();
        QVERIFY(window.diagnosticAreaShown());
        QVERIFY2(cutTexts(window).isEmpty(), qPrintable(cutTexts(window).join('\n')));
        QVERIFY2(outsideTheirParent(window).isEmpty(),
                 qPrintable(outsideTheirParent(window).join(", ")));
    }

    void commandLineSpeaksGerman()
    {
        QProcess program;
        program.start(QStringLiteral(QZ4_SETUP), {QStringLiteral("--help")});
        QVERIFY(program.waitForFinished(15000));
        const QString out = QString::fromUtf8(program.readAllStandardOutput());
        QCOMPARE(program.exitCode(), 0);
        QVERIFY2(out.contains(QStringLiteral("Einstellungen")), qPrintable(out));
    }
};

// The application's settings (its fonts among them) as the utility's start-up makes them.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    applyApplicationSettings();
    TestGerman test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_german.moc"
