// SPDX-License-Identifier: MIT
#include "network/tls_files.h"
#include "line/read_at_most.h"

#include <QCoreApplication>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qsizetype fileLimit = 256 * 1024;

// The bytes of `path`, a regular file of at most fileLimit bytes; empty with
// `why` set when it is not one. `st` receives what lstat found.
std::optional<QByteArray> readFile(const QString &path, QString *why, struct stat *st = nullptr)
{
    struct stat node = {};
    const QByteArray native = QFile::encodeName(path);
    if (::stat(native.constData(), &node) != 0) {
        *why = QCoreApplication::translate("TlsFiles", "%1 cannot be read: %2")
                   .arg(path, QString::fromLocal8Bit(std::strerror(errno)).toLower());
        return std::nullopt;
    }
    if (!S_ISREG(node.st_mode)) {
        *why = S_ISDIR(node.st_mode)
                   ? QCoreApplication::translate("TlsFiles", "%1 is a folder, not a file").arg(path)
                   : QCoreApplication::translate("TlsFiles", "%1 is not a regular file").arg(path);
        return std::nullopt;
    }
    if (node.st_size > fileLimit) {
        *why = QCoreApplication::translate("TlsFiles", "%1 is larger than %2 KiB: no certificate "
                                                       "or key file is")
                   .arg(path)
                   .arg(fileLimit / 1024);
        return std::nullopt;
    }
    if (st)
        *st = node;
    bool cutOff = false;
    QByteArray bytes = readSmallFile(AT_FDCWD, native.constData(), fileLimit, &cutOff);
    return bytes;
}

// What kind of key a PEM private key is, where Qt cannot say: PKCS#8 names
// its algorithm by an object identifier.
bool isEd25519(const QByteArray &pem)
{
    if (!pem.contains("-----BEGIN PRIVATE KEY-----"))
        return false;
    const qsizetype begin = pem.indexOf('\n', pem.indexOf("-----BEGIN PRIVATE KEY-----"));
    const qsizetype end = pem.indexOf("-----END PRIVATE KEY-----");
    if (begin < 0 || end < begin)
        return false;
    const QByteArray der = QByteArray::fromBase64(pem.mid(begin, end - begin).simplified());
    // 1.3.101.112, id-Ed25519; 1.3.101.113 is Ed448.
    return der.contains(QByteArray("\x06\x03\x2b\x65\x70", 5)) ||
           der.contains(QByteArray("\x06\x03\x2b\x65\x71", 5));
}

// The content of the DER element at `at` in `der` (its tag `tag`), and in
// `next` where the element ends; empty when there is none.
QByteArrayView derContent(QByteArrayView der, qsizetype at, char tag, qsizetype *next = nullptr)
{
    if (at + 2 > der.size() || der[at] != tag)
        return {};
    qsizetype length = quint8(der[at + 1]);
    qsizetype start = at + 2;
    if (length & 0x80) {
        const int bytes = int(length & 0x7f);
        if (bytes == 0 || bytes > 4 || start + bytes > der.size())
            return {};
        length = 0;
        for (int i = 0; i < bytes; ++i)
            length = (length << 8) | quint8(der[start + i]);
        start += bytes;
    }
    if (length > der.size() - start)
        return {};
    if (next)
        *next = start + length;
    return der.sliced(start, length);
}

// Whether `key`, a private key, is the key of `certificate`: the public key
// the certificate carries (an EC point; an RSA modulus and exponent) is part
// of the private key's encoding.
bool keyFits(const QSslCertificate &certificate, const QSslKey &key)
{
    const QByteArray spki = certificate.publicKey().toDer();
    const QByteArray secret = key.toDer();
    // SubjectPublicKeyInfo: SEQUENCE { SEQUENCE algorithm, BIT STRING key }.
    const QByteArrayView info = derContent(spki, 0, 0x30);
    qsizetype afterAlgorithm = 0;
    if (derContent(info, 0, 0x30, &afterAlgorithm).isEmpty())
        return false;
    QByteArrayView bits = derContent(info, afterAlgorithm, 0x03);
    if (bits.size() < 2 || bits[0] != 0)
        return false;
    bits = bits.sliced(1);
    // RSA's key is SEQUENCE { modulus, exponent }: the two follow each other
    // in the private key too.
    if (const QByteArrayView inner = derContent(bits, 0, 0x30); !inner.isEmpty())
        bits = inner;
    return QByteArrayView(secret).indexOf(bits) >= 0;
}

const char *makeAKey =
    QT_TRANSLATE_NOOP("TlsFiles", "make an EC P-256 key that works with: openssl ecparam -name "
                                  "prime256v1 -genkey -noout -out key.pem");

} // namespace

std::optional<TlsFiles> loadTlsFiles(const TlsOptions &options, QString *why)
{
    TlsFiles files;
    if (!options.caFile.isEmpty()) {
        const std::optional<QByteArray> pem = readFile(options.caFile, why);
        if (!pem)
            return std::nullopt;
        files.authorities = QSslCertificate::fromData(*pem, QSsl::Pem);
        if (files.authorities.isEmpty()) {
            *why = QCoreApplication::translate("TlsFiles", "%1 holds no PEM certificate")
                       .arg(options.caFile);
            return std::nullopt;
        }
    }
    if (!options.certFile.isEmpty()) {
        const std::optional<QByteArray> pem = readFile(options.certFile, why);
        if (!pem)
            return std::nullopt;
        const QList<QSslCertificate> certificates = QSslCertificate::fromData(*pem, QSsl::Pem);
        if (certificates.isEmpty()) {
            *why = QCoreApplication::translate("TlsFiles", "%1 holds no PEM certificate")
                       .arg(options.certFile);
            return std::nullopt;
        }
        files.certificate = certificates.first();
    }
    if (!options.keyFile.isEmpty()) {
        struct stat st = {};
        const std::optional<QByteArray> pem = readFile(options.keyFile, why, &st);
        if (!pem)
            return std::nullopt;
        if (st.st_uid != ::getuid()) {
            *why = QCoreApplication::translate("TlsFiles", "%1 is not your own file: a private key "
                                                           "must be; copy it and run chmod 600 on "
                                                           "the copy")
                       .arg(options.keyFile);
            return std::nullopt;
        }
        if (st.st_mode & (S_IRWXG | S_IRWXO)) {
            *why = QCoreApplication::translate("TlsFiles", "%1 may be read by group or others "
                                                           "(mode %2): a private key must not; "
                                                           "run chmod 600 %1")
                       .arg(options.keyFile)
                       .arg(QString::number(st.st_mode & 0777, 8));
            return std::nullopt;
        }
        if (pem->contains("ENCRYPTED")) {
            *why = QCoreApplication::translate("TlsFiles", "%1 is an encrypted key, and no "
                                                           "password is asked for; decrypt it "
                                                           "into a file of mode 600 with: openssl "
                                                           "pkey -in %1 -out key.pem")
                       .arg(options.keyFile);
            return std::nullopt;
        }
        if (isEd25519(*pem)) {
            *why = QCoreApplication::translate("TlsFiles", "%1 is an Ed25519 key, which this "
                                                           "program cannot use; %2")
                       .arg(options.keyFile, QCoreApplication::translate("TlsFiles", makeAKey));
            return std::nullopt;
        }
        for (const QSsl::KeyAlgorithm algorithm : {QSsl::Ec, QSsl::Rsa}) {
            files.key = QSslKey(*pem, algorithm, QSsl::Pem, QSsl::PrivateKey);
            if (!files.key.isNull())
                break;
        }
        if (files.key.isNull()) {
            *why = QCoreApplication::translate("TlsFiles", "%1 holds no private key this program "
                                                           "can use (PEM, EC or RSA); %2")
                       .arg(options.keyFile, QCoreApplication::translate("TlsFiles", makeAKey));
            return std::nullopt;
        }
    }
    if (!files.certificate.isNull() && !files.key.isNull() &&
        !keyFits(files.certificate, files.key)) {
        *why = QCoreApplication::translate("TlsFiles", "%1 is not the key of the certificate "
                                                       "%2: give the key that certificate was "
                                                       "made with")
                   .arg(options.keyFile, options.certFile);
        return std::nullopt;
    }
    return files;
}
