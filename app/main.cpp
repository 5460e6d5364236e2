// qz4-setup: configures a QZ-4 Vexlin box over a serial line. With arguments
// it runs its command line, which needs no display; without, it opens the
// setup window.

#include "GetComPorts_U.h"
#include "application.h"
#include "command_line.h"
#include "serial_port_map.h"
#include "setup_window.h"
#include "style.h"

#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>
#include <memory>
#include <unistd.h>

namespace {

int runCommandLine(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("qz4-setup"));
    QTextStream out(stdout);
    QTextStream err(stderr);
    CommandLine commandLine(SystemPaths::system(), out, err, ::isatty(STDERR_FILENO) == 1);
    return commandLine.run(app.arguments());
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1)
        return runCommandLine(argc, argv);

    TApplication app(argc, argv);
    applyStyle(app, defaultStyleName);

    const SystemPaths paths = SystemPaths::system();
    TForm18 Form18(paths);
    TGetComPorts GetComPorts(std::make_unique<SerialPortMap>(paths));
    Form18.setPortProvider(&GetComPorts);

    Form18.show();
    return app.exec();
}
