// SPDX-License-Identifier: MIT
#pragma once
// The files a TLS address names, read and checked before any connection: the
// CA certificates that vouch for the station (PEM), and this computer's
// certificate and private key. A private key counts only in a regular file of
// the user's own that neither group nor others may read; an encrypted key
// (no password is asked for) and a key of a kind Qt cannot use (Ed25519) are
// refused with what to do instead, and so is a key that is not the one of
// the certificate beside it. Only regular files are opened, and no more
// than 256 KiB of each is read, so a FIFO, a device or a huge file in a path's
// place neither stalls nor floods the program.
//
//   loadTlsFiles(options, why)   the material, or nullopt with `why` naming the file and the fault

#include "network/network_address.h"

#include <QList>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>

#include <optional>

struct TlsFiles
{
    QList<QSslCertificate> authorities; // empty: the system's CAs
    QSslCertificate certificate;        // null for none
    QSslKey key;                        // null for none
};

std::optional<TlsFiles> loadTlsFiles(const TlsOptions &options, QString *why);
