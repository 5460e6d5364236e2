// SPDX-License-Identifier: MIT
#pragma once
// The failure kinds of a serial port, thrown by ComPort and its local line,
// and told by openFailed() for what an open finds out later.

#include "line/serial_line.h"

#include <QCoreApplication>
#include <QString>

#include <stdexcept>
#include <string>

// What to do about a device that was there and is not: said after the reason.
inline QString replugAdvice()
{
    return QCoreApplication::translate("PortErrors",
                                       "Plug the device in again, or pick another port.");
}

// Every failure of the port; thrown as such for failures of no special kind.
// Each message is whole sentences a window can show as they are: the device,
// the reason, and the remedy where there is one. Each class says its kind as
// the line names it, so that the session tells it on without asking which
// class it holds.
class ComPortError : public std::runtime_error
{
public:
    explicit ComPortError(const std::string &message,
                          SerialLine::Failure kind = SerialLine::Failure::Other)
        : std::runtime_error(message), kind_(kind)
    {}
    SerialLine::Failure kind() const { return kind_; }

private:
    SerialLine::Failure kind_;
};
// No port with that number, or its device does not exist.
class NoSuchPortError : public ComPortError
{
public:
    explicit NoSuchPortError(const std::string &message)
        : ComPortError(message, SerialLine::Failure::NoSuchPort)
    {}
};
// Another program holds the port; the message names it where it can be found.
class PortInUseError : public ComPortError
{
public:
    explicit PortInUseError(const std::string &message)
        : ComPortError(message, SerialLine::Failure::InUse)
    {}
};
// The user may not open the device; the message names the group to join and
// that a new login is needed, or who may open it.
class AccessDeniedError : public ComPortError
{
public:
    explicit AccessDeniedError(const std::string &message)
        : ComPortError(message, SerialLine::Failure::AccessDenied)
    {}
};
// A network port cannot be reached: its host name is not found, nothing
// listens there, it does not answer in time, or it refuses the line's settings.
class UnreachableError : public ComPortError
{
public:
    explicit UnreachableError(const std::string &message)
        : ComPortError(message, SerialLine::Failure::NotReachable)
    {}
};
// A station's identity could not be verified (its certificate is not trusted,
// names another host, has expired or is not the one pinned), or the station
// refused this computer's certificate or asked for one that was not given.
class UntrustedError : public ComPortError
{
public:
    explicit UntrustedError(const std::string &message)
        : ComPortError(message, SerialLine::Failure::NotTrusted)
    {}
};
class PortClosedError : public ComPortError
{
public:
    using ComPortError::ComPortError;
};
class OutputBufferFullError : public ComPortError
{
public:
    using ComPortError::ComPortError;
};
class ReceiveBufferEmptyError : public ComPortError
{
public:
    using ComPortError::ComPortError;
};
