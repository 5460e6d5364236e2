// SPDX-License-Identifier: MIT
#pragma once
// The application object: the default handler for failures that escape an
// event handler. Such a failure is shown in an error box and the application
// carries on. One such box is open at a time: a failure that comes while one
// is open (the same duty failing again under the box's loop) opens no second.
// It also makes the application's own settings at start-up.

#include <QApplication>

#include <exception>

// The application's settings, made once at start-up before any window is
// built: where the windows' fonts are missing, families of about their width
// stand in; the application font is Tahoma at 13 pixels, so that message
// boxes and every control start with the windows' font; type-ahead letters
// less than 500 ms apart add up. Application makes them; a program that
// builds windows on a plain QApplication calls this after creating it.
void applyApplicationSettings();

class Application : public QApplication
{
    Q_OBJECT
public:
    Application(int &argc, char **argv);

    // What the platform must know before the application object exists: on
    // Wayland, no OpenGL stack is loaded for a window that draws nothing with
    // it (it would more than triple the window's private memory), and Qt draws
    // no frame of its own. Asks the compositor once, at most half a second,
    // whether it draws the windows' frames (it offers xdg-decoration); where
    // it does not, the windows draw their own (windowsDrawOwnFrames). Where
    // it does not answer, or the user named another shell, Qt decides as it
    // does by itself; what the user set is kept. Qt keeps quiet about what
    // the application says itself (the runtime folder's fallback).
    static void preparePlatform();
    // Whether the windows go on screen in a frame of their own
    // (app/window_frame.h): on a Wayland compositor that draws no frames, as
    // preparePlatform found, unless the user turned frames off
    // (QT_WAYLAND_DISABLE_WINDOWDECORATION).
    static bool windowsDrawOwnFrames();

    bool notify(QObject *receiver, QEvent *event) override;

    // Shows one failure in a modal error box; nothing while such a box is open.
    static void showFailure(const QString &message);
    // Whether the box of a failure is open now.
    static bool showingFailure();
};

// Runs an event handler of the system's own; a failure that escapes it goes
// to the default handler's error box, and the application carries on. Catching
// at the handler keeps exceptions from unwinding through the toolkit's frames.
template <typename Handler> void runHandler(Handler &&handler)
{
    try {
        handler();
    } catch (const std::exception &e) {
        Application::showFailure(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        Application::showFailure(QStringLiteral("An unexpected error occurred."));
    }
}
