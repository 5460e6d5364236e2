// SPDX-License-Identifier: MIT
#pragma once
// Certificates and keys for the TLS tests, made by the test itself with the
// openssl command, EC P-256 throughout, in a private temporary folder, every
// file mode 600:
//   ca            a CA (CN "QZ4 Test CA")
//   station       signed by the CA, CN "station-ser2net" alone (as ser2net's
//                 own keys are usually made)
//   ipStation     signed by the CA, subjectAltName IP:127.0.0.1
//   expired       signed by the CA, IP:127.0.0.1, valid 2020-01-01 to 2021-01-01
//   selfSigned    self-signed, IP:127.0.0.1
//   client        this computer's certificate the station allows (self-signed,
//                 CN "qz4-client"), under authdir/qz4-client/allowed_certs/, rehashed
//   otherClient   a certificate of the same CN the station does not allow
//   ed25519       an Ed25519 key and its certificate
//   encryptedKey  the client's key, encrypted with a passphrase
// and, on demand, a chain of any length under the CA, a certificate of any
// size, one with any subject, and one with any subject and subjectAltName.

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSslCertificate>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <sys/stat.h>

struct CertFiles
{
    QString cert;
    QString key;
};

inline QString opensslProgram()
{
    return QStandardPaths::findExecutable(QStringLiteral("openssl"));
}

// The SHA-256 fingerprint of the PEM certificate in `file`, as hex pairs
// joined by colons ("AB:CD:..."), as openssl and browsers print it.
inline QString fingerprintOf(const QString &file)
{
    const QList<QSslCertificate> certs = QSslCertificate::fromPath(file, QSsl::Pem);
    if (certs.isEmpty())
        return {};
    return QString::fromLatin1(certs.first().digest(QCryptographicHash::Sha256).toHex(':'))
        .toUpper();
}

class TlsFixture
{
public:
    // Makes the fixed set; false with error() saying why.
    bool make()
    {
        if (!dir_.isValid())
            return fail(QStringLiteral("no temporary folder"));
        if (opensslProgram().isEmpty())
            return fail(QStringLiteral("openssl is not installed"));
        writeFile(QStringLiteral("req.cnf"), "[req]\ndistinguished_name=dn\n[dn]\n");
        ca = {path("ca.crt"), path("ca.key")};
        if (!run(newCertArguments(ca, QStringLiteral("/CN=QZ4 Test CA")) +
                 QStringList{"-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                             "keyUsage=critical,keyCertSign,cRLSign"}))
            return false;
        if (!signedLeaf(QStringLiteral("station"), QStringLiteral("/CN=station-ser2net"), {},
                        &station) ||
            !signedLeaf(QStringLiteral("ip-station"), QStringLiteral("/CN=QZ4 station"),
                        QStringLiteral("IP:127.0.0.1"), &ipStation) ||
            !expiredLeaf(&expired) ||
            !selfSignedCert(QStringLiteral("self-signed"),
                            QStringLiteral("/CN=self-signed station"),
                            QStringLiteral("IP:127.0.0.1"), &selfSigned) ||
            !selfSignedCert(QStringLiteral("client"), QStringLiteral("/CN=qz4-client"), {},
                            &client) ||
            !selfSignedCert(QStringLiteral("other-client"), QStringLiteral("/CN=qz4-client"), {},
                            &otherClient))
            return false;
        ed25519 = {path("ed25519.crt"), path("ed25519.key")};
        if (!run({"req", "-config", path("req.cnf"), "-x509", "-new", "-newkey", "ed25519",
                  "-nodes", "-keyout", ed25519.key, "-out", ed25519.cert, "-subj", "/CN=qz4-client",
                  "-days", "30"}))
            return false;
        encryptedKey = path("client-encrypted.key");
        if (!run({"pkcs8", "-topk8", "-in", client.key, "-out", encryptedKey, "-v2", "aes-256-cbc",
                  "-passout", "pass:a passphrase"}))
            return false;
        // The station's allowed certificates for the user qz4-client, as
        // ser2net's clientauth looks for them.
        authdir = path("auth");
        const QString allowed = authdir + QStringLiteral("/qz4-client/allowed_certs");
        if (!QDir().mkpath(allowed) ||
            !QFile::copy(client.cert, allowed + QStringLiteral("/qz4-client.crt")) ||
            !run({"rehash", allowed}))
            return fail(QStringLiteral("the allowed certificates could not be laid out"));
        return true;
    }

    QString error() const { return error_; }
    QString dir() const { return dir_.path(); }
    QString path(const char *name) const { return dir_.filePath(QString::fromUtf8(name)); }
    QString path(const QString &name) const { return dir_.filePath(name); }

    // A chain of `length` certificates: a leaf (IP:127.0.0.1) under
    // length - 1 intermediate CAs under the CA, the leaf first; its key in `key`.
    bool makeChain(int length, QStringList *chain, QString *key)
    {
        CertFiles issuer = ca;
        QStringList upward;
        for (int i = 1; i < length; ++i) {
            const QString name = QStringLiteral("int%1").arg(i);
            CertFiles next{path(name + ".crt"), path(name + ".key")};
            if (!run(newCertArguments(next, "/CN=QZ4 intermediate " + QString::number(i), &issuer) +
                     QStringList{"-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                                 "keyUsage=critical,keyCertSign"}))
                return false;
            upward.prepend(next.cert);
            issuer = next;
        }
        CertFiles leaf;
        if (!issuedCert(QStringLiteral("chain-leaf"), QStringLiteral("/CN=QZ4 station"),
                        QStringLiteral("IP:127.0.0.1"), &issuer, &leaf))
            return false;
        *chain = QStringList{leaf.cert} + upward;
        *key = leaf.key;
        return true;
    }

    // A certificate under the CA, IP:127.0.0.1, of at least `bytes` bytes
    // (a comment extension of that size).
    bool makeLargeCert(int bytes, CertFiles *out)
    {
        writeFile(QStringLiteral("large.cnf"),
                  "[req]\ndistinguished_name=dn\n[dn]\n[ext]\nsubjectAltName=IP:127.0.0.1\n"
                  "nsComment=\"" +
                      QByteArray(bytes, 'x') + "\"\n");
        *out = {path("large.crt"), path("large.key")};
        return run(newCertArguments(*out, QStringLiteral("/CN=QZ4 large station"), &ca,
                                    path("large.cnf")) +
                   QStringList{"-extensions", "ext"});
    }

    // A certificate under the CA whose subject is `subject` (openssl's
    // /TYPE=value form, UTF-8, any bytes), without subjectAltName.
    bool makeNamedCert(const QString &name, const QByteArray &subject, CertFiles *out)
    {
        *out = {path(name + ".crt"), path(name + ".key")};
        return run(newCertArguments(*out, QString::fromUtf8(subject), &ca) + QStringList{"-utf8"});
    }

    // A certificate under the CA with `subject` and subjectAltName `san`
    // (none when empty), named `name`.
    bool makeSignedCert(const QString &name, const QString &subject, const QString &san,
                        CertFiles *out)
    {
        return signedLeaf(name, subject, san, out);
    }

    // A copy of `file` in this folder, named `name`, with `mode`.
    QString copy(const QString &file, const QString &name, mode_t mode = 0600) const
    {
        QString to = path(name);
        QFile::remove(to);
        QFile::copy(file, to);
        ::chmod(QFile::encodeName(to).constData(), mode);
        return to;
    }

    CertFiles ca, station, ipStation, expired, selfSigned, client, otherClient, ed25519;
    QString encryptedKey;
    QString authdir;

private:
    bool fail(const QString &why)
    {
        error_ = why;
        return false;
    }

    void writeFile(const QString &name, const QByteArray &content) const
    {
        QFile file(path(name));
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(content);
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    }

    // Runs openssl with `arguments`; every file it made is then mode 600.
    bool run(const QStringList &arguments)
    {
        QProcess openssl;
        openssl.setProcessChannelMode(QProcess::MergedChannels);
        openssl.setWorkingDirectory(dir_.path());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("OPENSSL_CONF"));
        openssl.setProcessEnvironment(env);
        openssl.start(opensslProgram(), arguments);
        const bool ok = openssl.waitForFinished(30000) &&
                        openssl.exitStatus() == QProcess::NormalExit && openssl.exitCode() == 0;
        const QByteArray said = openssl.readAll();
        closeFiles(dir_.path());
        if (!ok)
            return fail(QStringLiteral("openssl %1: %2")
                            .arg(arguments.join(u' ').left(300), QString::fromLocal8Bit(said)));
        return true;
    }

    static void closeFiles(const QString &folder)
    {
        QDir dir(folder);
        for (const QFileInfo &entry :
             dir.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::System)) {
            if (entry.isDir() && !entry.isSymLink())
                closeFiles(entry.filePath());
            else if (entry.isFile() && !entry.isSymLink())
                ::chmod(QFile::encodeName(entry.filePath()).constData(), 0600);
        }
    }

    // openssl req's arguments for a new EC P-256 key in `out.key` and a
    // certificate for it in `out.cert` with `subject`, valid 30 days, signed
    // by `issuer` (by its own key when null), made from the request
    // configuration `config` (req.cnf when empty).
    QStringList newCertArguments(const CertFiles &out, const QString &subject,
                                 const CertFiles *issuer = nullptr,
                                 const QString &config = {}) const
    {
        QStringList arguments{"req",    "-config",  config.isEmpty() ? path("req.cnf") : config,
                              "-x509",  "-new",     "-newkey",
                              "ec",     "-pkeyopt", "ec_paramgen_curve:P-256",
                              "-nodes", "-keyout",  out.key,
                              "-out",   out.cert};
        if (issuer)
            arguments << "-CA" << issuer->cert << "-CAkey" << issuer->key;
        arguments << "-subj" << subject << "-days"
                  << "30";
        return arguments;
    }

    // A self-signed certificate, with subjectAltName `san` unless empty.
    bool selfSignedCert(const QString &name, const QString &subject, const QString &san,
                        CertFiles *out)
    {
        return issuedCert(name, subject, san, nullptr, out);
    }

    // A certificate signed by `issuer` (self-signed when null), with
    // subjectAltName `san` unless empty.
    bool issuedCert(const QString &name, const QString &subject, const QString &san,
                    const CertFiles *issuer, CertFiles *out)
    {
        *out = {path(name + ".crt"), path(name + ".key")};
        QStringList arguments = newCertArguments(*out, subject, issuer);
        if (!san.isEmpty())
            arguments << "-addext"
                      << "subjectAltName=" + san;
        return run(arguments);
    }

    bool signedLeaf(const QString &name, const QString &subject, const QString &san, CertFiles *out)
    {
        return issuedCert(name, subject, san, &ca, out);
    }

    // Signed by the CA with fixed dates long past, through `openssl ca`,
    // which takes a start and an end date as given.
    bool expiredLeaf(CertFiles *out)
    {
        *out = {path("expired.crt"), path("expired.key")};
        QDir().mkpath(path("ca-db/new"));
        writeFile(QStringLiteral("ca-db/index.txt"), "");
        writeFile(QStringLiteral("ca-db/serial"), "1000\n");
        writeFile(
            QStringLiteral("ca.cnf"),
            "[ca]\ndefault_ca=d\n[d]\ndatabase=" + QFile::encodeName(path("ca-db/index.txt")) +
                "\nnew_certs_dir=" + QFile::encodeName(path("ca-db/new")) +
                "\nserial=" + QFile::encodeName(path("ca-db/serial")) +
                "\ndefault_md=sha256\npolicy=p\nunique_subject=no\ncopy_extensions=copy\n"
                "[p]\ncommonName=supplied\n");
        return run({"req", "-config", path("req.cnf"), "-new", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:P-256", "-nodes", "-keyout", out->key, "-out",
                    path("expired.csr"), "-subj", "/CN=QZ4 expired station", "-addext",
                    "subjectAltName=IP:127.0.0.1"}) &&
               run({"ca", "-batch", "-config", path("ca.cnf"), "-cert", ca.cert, "-keyfile", ca.key,
                    "-in", path("expired.csr"), "-out", out->cert, "-startdate", "20200101000000Z",
                    "-enddate", "20210101000000Z", "-notext"});
    }

    QTemporaryDir dir_; // closed to group and others
    QString error_;
};
