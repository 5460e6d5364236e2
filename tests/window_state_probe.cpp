// SPDX-License-Identifier: MIT
// The setup window as the program shows it (in a frame of its own where the
// compositor draws none), asking for the states a user's frame or window
// manager can ask for: maximised, then full screen, a second
// apart once the window is on screen. Prints "state S size WxH" on each change
// of the window's state or size, and runs until it is ended. Used by
// tests/wayland_frame.sh on headless compositors.

#include "app/application.h"
#include "app/setup_window.h"
#include "app/window_frame.h"
#include "platform/system_paths.h"

#include <QTimer>
#include <QWindow>

#include <cstdio>

int main(int argc, char **argv)
{
    Application::preparePlatform();
    Application app(argc, argv);
    SetupWindow setupWindow(SystemPaths::system());
    const std::unique_ptr<WindowFrame> frame = frameIfNeeded(setupWindow);
    QWidget &window = frame ? *static_cast<QWidget *>(frame.get()) : setupWindow;
    window.show();
    QWindow *handle = window.windowHandle();
    const auto report = [handle] {
        std::printf("state %d size %dx%d\n", static_cast<int>(handle->windowStates()),
                    handle->width(), handle->height());
        std::fflush(stdout);
    };
    QObject::connect(handle, &QWindow::windowStateChanged, report);
    QObject::connect(handle, &QWindow::widthChanged, report);
    QObject::connect(handle, &QWindow::heightChanged, report);
    report();
    QTimer::singleShot(1000, &window, [&window] { window.showMaximized(); });
    QTimer::singleShot(2000, &window, [&window] { window.showFullScreen(); });
    QTimer::singleShot(3000, &window, [report] {
        std::printf("requests done\n");
        report();
    });
    return app.exec();
}
