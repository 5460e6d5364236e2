// SPDX-License-Identifier: MIT
// The program in German: the locale picks the catalogue, for the window (its
// form's texts and the texts of its code) and for the command line, and Qt's
// own catalogue for the buttons of its dialogs. Run with LC_ALL=de_DE.UTF-8.
#include "app/setup_window.h"
#include "translations/translations.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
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
        QTemporaryDir dir;
        SystemPaths paths;
        paths.sysRoot = dir.filePath(QStringLiteral("sys"));
        paths.devRoot = dir.filePath(QStringLiteral("dev"));
        paths.lockDirs = {dir.filePath(QStringLiteral("lock"))};
        SetupWindow window(paths);
        const auto *save = window.findChild<QPushButton *>(QStringLiteral("saveButton"));
        QVERIFY(save);
        QCOMPARE(save->text(), QStringLiteral("Speichern"));
        // Qt's own words for its buttons.
        QDialogButtonBox buttons(QDialogButtonBox::Cancel);
        QCOMPARE(buttons.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("Abbrechen"));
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

QTEST_MAIN(TestGerman)
#include "tst_german.moc"
