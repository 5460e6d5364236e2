// qz4-setup: configures a QZ-4 Vexlin box over a serial line.

#include "GetComPorts_U.h"
#include "application.h"
#include "serial_port_map.h"
#include "setup_window.h"
#include "style.h"

#include <memory>

int main(int argc, char **argv)
{
    TApplication app(argc, argv);
    applyStyle(app, defaultStyleName);

    const SystemPaths paths = SystemPaths::system();
    TForm18 Form18(paths);
    TGetComPorts GetComPorts(std::make_unique<SerialPortMap>(paths));
    Form18.setPortProvider(&GetComPorts);

    Form18.show();
    return app.exec();
}
