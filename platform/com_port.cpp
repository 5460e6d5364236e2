#include "com_port.h"

// The termios implementation follows; until then no port opens.
ComPort::ComPort(SystemPaths paths, QObject *parent) : QObject(parent), paths_(std::move(paths)) {}
ComPort::~ComPort() = default;
void ComPort::setComNumber(quint16 number) { comNumber_ = number; }
void ComPort::setOpen(bool open)
{
    if (open)
        throw EBadId("not implemented");
}
void ComPort::setBaud(qint32 rate) { baud_ = rate; }
uchar ComPort::GetChar() { throw EBufferIsEmpty("empty"); }
void ComPort::PutString(const QByteArray &) { throw ECommNotOpen("closed"); }
void ComPort::checkPresence() {}
void ComPort::closeDevice() {}
void ComPort::onReadable() {}
void ComPort::onWritable() {}
