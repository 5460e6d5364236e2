#include "device_link.h"

// The frame logic follows.
DeviceLink::DeviceLink(LinkOutput &output) : output_(output) {}
void DeviceLink::byteStep(uchar, bool) {}
QByteArray DeviceLink::pollRequest()
{
    RxData.clear();
    return QByteArrayLiteral("FA;");
}
QByteArray DeviceLink::commandFrame(int, quint8, quint8) { return {}; }
qint32 DeviceLink::pollBaudFor(int) { return 9600; }
