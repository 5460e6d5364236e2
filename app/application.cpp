// SPDX-License-Identifier: MIT
#include "app/application.h"

#include <QFont>
#include <QMessageBox>

#include <cstring>
#include <exception>

void applyApplicationSettings()
{
    // Narrow families stand in for the window's fonts, so that every text
    // fits the place the form gives it.
    const QStringList narrowSans = {
        QStringLiteral("Liberation Sans Narrow"), QStringLiteral("Nimbus Sans Narrow"),
        QStringLiteral("Arial Narrow"), QStringLiteral("DejaVu Sans Condensed")};
    QFont::insertSubstitutions(QStringLiteral("Tahoma"), narrowSans);
    QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"), narrowSans);
    // The terminal view's font: a fixed-pitch family in its stead.
    QFont::insertSubstitutions(QStringLiteral("Terminal"),
                               {QStringLiteral("DejaVu Sans Mono"),
                                QStringLiteral("Liberation Mono"), QStringLiteral("Noto Mono"),
                                QStringLiteral("Monospace")});
    // The windows' font is the application's, so that every control, the
    // log's document and the error boxes start with it, and no control first
    // loads a font it never shows.
    QFont tahoma(QStringLiteral("Tahoma"));
    tahoma.setPixelSize(13);
    QApplication::setFont(tahoma);
    QApplication::setKeyboardInputInterval(500);
}

namespace {

// The name of a client buffer integration that does not exist: Qt's Wayland
// plugin then draws the window in shared memory, as it does for every window
// that uses no OpenGL, without loading EGL and the Mesa drivers first.
constexpr char noBufferIntegration[] = "none";

QtMessageHandler previousHandler = nullptr;
bool bufferIntegrationNamed = false;

// Qt says twice that the integration named is not there; that is the point.
bool aboutBufferIntegration(const QMessageLogContext &context, const QString &message)
{
    return bufferIntegrationNamed && context.category &&
           std::strcmp(context.category, "qt.qpa.wayland") == 0 &&
           message.contains(QStringLiteral("client buffer integration"));
}

// Qt's word that XDG_RUNTIME_DIR is not set: the port map says which folder
// stands in for it, once, and only when a virtual port lives there.
bool aboutRuntimeFallback(const QString &message)
{
    return message.startsWith(QStringLiteral("QStandardPaths: XDG_RUNTIME_DIR not set"));
}

void quietAboutWhatIsSaid(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (aboutBufferIntegration(context, message) || aboutRuntimeFallback(message))
        return;
    if (previousHandler)
        previousHandler(type, context, message);
}

} // namespace

void TApplication::preparePlatform()
{
    if (!qEnvironmentVariableIsSet("QT_WAYLAND_CLIENT_BUFFER_INTEGRATION")) {
        qputenv("QT_WAYLAND_CLIENT_BUFFER_INTEGRATION", noBufferIntegration);
        bufferIntegrationNamed = true;
    }
    previousHandler = qInstallMessageHandler(quietAboutWhatIsSaid);
}

TApplication::TApplication(int &argc, char **argv) : QApplication(argc, argv)
{
    setApplicationName(QStringLiteral("QZ-4 Vexlin Setup"));
    setApplicationVersion(QStringLiteral(QZ4_VERSION));
    setDesktopFileName(QStringLiteral("qz4-setup"));
    applyApplicationSettings();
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
