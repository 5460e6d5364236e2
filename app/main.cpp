// SPDX-License-Identifier: MIT
// qz4-setup: configures a QZ-4 Vexlin box over a serial line. With arguments
// it runs its command line, which needs no display; without, or with Qt's own
// options only (-platform offscreen, -style Fusion, -reverse, ...), which Qt
// takes as in every Qt program, it opens the setup window.

#include "app/application.h"
#include "app/display_check.h"
#include "app/setup_window.h"
#include "app/style.h"
#include "app/window_frame.h"
#include "cli/command_line.h"
#include "cli/qt_options.h"
#include "discovery/port_list_provider.h"
#include "translations/translations.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTextStream>

#include <cstdio>
#include <memory>
#include <unistd.h>

namespace {

int runCommandLine(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("qz4-setup"));
    installTranslations(app);
    QTextStream out(stdout);
    QTextStream err(stderr);
    SystemPaths paths = SystemPaths::system();
    paths.stations = std::make_shared<StationBrowser>();
    CommandLine commandLine(paths, out, err, ::isatty(STDERR_FILENO) == 1);
    return commandLine.run(app.arguments());
}

} // namespace

int main(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    if (!onlyQtOptions(arguments))
        return runCommandLine(argc, argv);
    if (const std::optional<QString> why = missingDisplay(arguments)) {
        std::fprintf(stderr, "qz4-setup: %s\n", qPrintable(*why));
        return 1;
    }

    Application::preparePlatform();
    Application app(argc, argv);
    installTranslations(app);
    applyStyle(app, defaultStyleName);

    SystemPaths paths = SystemPaths::system();
    // The ports stations announce, listed as COM850 to COM899; browsing starts
    // here and never holds the window up. A kind this program does not speak
    // is not offered.
    paths.stations = std::make_shared<StationBrowser>();
    paths.listUnsupportedStations = false;
    paths.stations->start();
    SetupWindow window(paths);
    PortListProvider provider(paths);
    window.setPortProvider(&provider);

    // Where the window system draws no frame, the window draws its own.
    const std::unique_ptr<WindowFrame> frame = frameIfNeeded(window);
    if (frame)
        frame->show();
    else
        window.show();
    return app.exec();
}
