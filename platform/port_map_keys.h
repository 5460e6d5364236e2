// SPDX-License-Identifier: MIT
#pragma once
// The read-only key-and-value view of the machine's serial ports that the
// port-list provider reads. One key, HARDWARE\DEVICEMAP\SERIALCOMM, holds one
// value per serial port: its name "\Device\<tty name>", its data "COM<n>".
// Operations fail by throwing PortMapError.

#include <QString>
#include <QStringList>
#include <stdexcept>

class PortMapError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

class PortMapKeys
{
public:
    virtual ~PortMapKeys() = default;
    // Whether `subkey` exists below the current key (the root after closeKey).
    virtual bool keyExists(const QString &subkey) = 0;
    // Descends into an existing `subkey`; never creates one. False when it is not there.
    virtual bool openKey(const QString &subkey) = 0;
    // The value names of the current key, read afresh.
    virtual QStringList valueNames() = 0;
    // The string data of one value of the current key.
    virtual QString readString(const QString &valueName) = 0;
    // Returns to the root.
    virtual void closeKey() = 0;
};
