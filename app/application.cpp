#include "application.h"

#include <QMessageBox>

#include <exception>

TApplication::TApplication(int &argc, char **argv) : QApplication(argc, argv)
{
    setApplicationName(QStringLiteral("QZ-4 Vexlin Setup"));
    setApplicationVersion(QStringLiteral("1.2"));
    setDesktopFileName(QStringLiteral("qz4-setup"));
}

bool TApplication::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception &e) {
        showFailure(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        showFailure(QStringLiteral("An unexpected error occurred."));
    }
    return false;
}

namespace {
bool failureBoxOpen = false;
}

void TApplication::showFailure(const QString &message)
{
    if (failureBoxOpen) {
        qWarning("%s", qPrintable(message));
        return;
    }
    failureBoxOpen = true;
    QMessageBox box(QMessageBox::Critical, applicationName(), message, QMessageBox::Ok);
    box.exec();
    failureBoxOpen = false;
}

bool TApplication::showingFailure()
{
    return failureBoxOpen;
}
