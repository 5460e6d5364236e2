// SPDX-License-Identifier: MIT
#include "network/remote_ports.h"
#include "line/com_name.h"
#include "line/read_at_most.h"
#include "line/shown_text.h"
#include "network/tls_files.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qsizetype fileLimit = 64 * 1024;
constexpr qsizetype lineLimit = 1024;
// How much of a bad line a message quotes.
constexpr qsizetype quoteLimit = 60;

RemotePortsStamp stampOf(const struct stat &st, int error = 0)
{
    return {st.st_dev,
            st.st_ino,
            qint64(st.st_size),
            nanosecondsOf(st.st_mtim),
            nanosecondsOf(st.st_ctim),
            error};
}

// The file as messages name it: the home folder as ~.
QString shownPath(const QString &file)
{
    const QString home = QDir::homePath();
    if (home.size() > 1 && file.startsWith(home + u'/'))
        return u'~' + file.mid(home.size());
    return file;
}

bool blank(QChar c)
{
    return c == u' ' || c == u'\t';
}

// Text of the file as a message may show it, whatever bytes it holds: in
// quotes, escaped as printableAtMost() escapes it, cut after quoteLimit bytes.
QString quoted(QByteArrayView bytes)
{
    return u'\'' + printableAtMost(bytes, quoteLimit) + u'\'';
}

// The next field of `text` from `at`, which moves past it and the blanks after it.
QStringView nextField(QStringView text, qsizetype &at)
{
    const qsizetype start = at;
    while (at < text.size() && !blank(text.at(at)))
        ++at;
    const QStringView field = text.mid(start, at - start);
    while (at < text.size() && blank(text.at(at)))
        ++at;
    return field;
}

// The fields of a line that is not blank (`content` is the line without its
// comment), tabs as blanks; nullopt with the reason for a line that is too
// long, no UTF-8 text, or holds control characters.
std::optional<QString> fieldsOf(QByteArrayView line, QByteArrayView content, QString *why)
{
    if (line.size() > lineLimit) {
        *why = QCoreApplication::translate("RemotePorts", "the line is longer than %1 bytes")
                   .arg(lineLimit);
        return std::nullopt;
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString fields = decoder.decode(content);
    if (decoder.hasError()) {
        *why = QCoreApplication::translate("RemotePorts", "the line is not UTF-8 text: %1")
                   .arg(quoted(line));
        return std::nullopt;
    }
    const QList<uint> characters = fields.toUcs4();
    if (!std::all_of(characters.begin(), characters.end(),
                     [](uint c) { return c == '\t' || isShownCharacter(char32_t(c)); })) {
        *why = QCoreApplication::translate("RemotePorts", "the line holds control characters: %1")
                   .arg(quoted(line));
        return std::nullopt;
    }
    return fields.replace(u'\t', u' ');
}

// The port that a line's fields give; nullopt with the reason where the name
// is none, its number outside the range, or the address missing, wrong or
// with TLS files that cannot be loaded (relative paths are `folder`'s).
std::optional<RemotePort> portOf(QStringView fields, const QString &folder, QString *why)
{
    qsizetype field = 0;
    while (field < fields.size() && blank(fields.at(field)))
        ++field;
    const QStringView name = nextField(fields, field);
    const QStringView address = nextField(fields, field);
    const QString description = fields.mid(field).trimmed().toString();
    const int number = comNameNumber(name);
    const QString shownName = quoted(name.toUtf8());
    if (number < 0) {
        *why =
            QCoreApplication::translate(
                "RemotePorts", "%1 is no port name: a line reads COM<n> ADDRESS [description], "
                               "with n from %2 to %3")
                .arg(shownName, QString::number(firstRemotePort), QString::number(lastRemotePort));
        return std::nullopt;
    }
    const QString com = QStringLiteral("COM") + QString::number(number);
    if (number < firstRemotePort || number > lastRemotePort) {
        const QString range = QCoreApplication::translate("RemotePorts", "COM%1 to COM%2")
                                  .arg(firstRemotePort)
                                  .arg(lastRemotePort);
        *why = QCoreApplication::translate("RemotePorts", "%1 is outside %2")
                   .arg(number > 9999 ? shownName : com, range);
        return std::nullopt;
    }
    if (address.isEmpty()) {
        *why = QCoreApplication::translate(
                   "RemotePorts", "%1 has no address: rfc2217://HOST:PORT or tcp://HOST:PORT "
                                  "follows the port's name")
                   .arg(com);
        return std::nullopt;
    }
    QString problem;
    const std::optional<NetworkAddress> parsed =
        parseNetworkAddress(address.toString(), &problem, folder);
    if (!parsed) {
        *why = QCoreApplication::translate("RemotePorts", "%1 is no address: %2")
                   .arg(quoted(address.toUtf8()), problem);
        return std::nullopt;
    }
    if ((parsed->tls || (parsed->isMdns() && parsed->tlsOptions != TlsOptions())) &&
        !loadTlsFiles(parsed->tlsOptions, why))
        return std::nullopt;
    return RemotePort{number, *parsed, description};
}

} // namespace

std::vector<RemotePort> parseRemotePorts(QByteArrayView text, const QString &shown,
                                         const QString &folder, QStringList &problems)
{
    std::map<int, RemotePort> ports;
    std::map<int, int> lineOf; // where each number was given
    int lineNumber = 0;
    // Some editors start a UTF-8 file with a byte order mark.
    if (text.startsWith("\xef\xbb\xbf"))
        text = text.sliced(3);
    qsizetype at = 0;
    while (at < text.size()) {
        qsizetype end = text.indexOf('\n', at);
        if (end < 0)
            end = text.size();
        QByteArrayView line = text.sliced(at, end - at);
        at = end + 1;
        ++lineNumber;
        if (line.endsWith('\r'))
            line.chop(1);

        const auto skip = [&](const QString &reason) {
            // One arg() for all, so that a '%1' in the text quoted stays as it is.
            problems << QCoreApplication::translate("RemotePorts", "%1 line %2: %3; line skipped")
                            .arg(shown, QString::number(lineNumber), reason);
        };
        const qsizetype hash = line.indexOf('#');
        const QByteArrayView content = hash < 0 ? line : line.first(hash);
        if (std::all_of(content.begin(), content.end(),
                        [](char c) { return c == ' ' || c == '\t'; }))
            continue; // blank, or a comment alone
        QString why;
        const std::optional<QString> fields = fieldsOf(line, content, &why);
        std::optional<RemotePort> port = fields ? portOf(*fields, folder, &why) : std::nullopt;
        if (!port) {
            skip(why);
            continue;
        }
        if (const auto earlier = lineOf.find(port->number); earlier != lineOf.end()) {
            skip(QCoreApplication::translate("RemotePorts", "%1 is given on line %2 already")
                     .arg(QStringLiteral("COM") + QString::number(port->number))
                     .arg(earlier->second));
            continue;
        }
        lineOf[port->number] = lineNumber;
        ports[port->number] = std::move(*port);
    }
    std::vector<RemotePort> out;
    out.reserve(ports.size());
    for (auto &[number, port] : ports)
        out.push_back(std::move(port));
    return out;
}

namespace {

QString readFailure(int error)
{
    switch (error) {
    case ELOOP:
        return QCoreApplication::translate("RemotePorts", "its symbolic links go round in a loop");
    case EACCES:
        return QCoreApplication::translate("RemotePorts", "permission denied");
    case ENOTDIR:
        return QCoreApplication::translate("RemotePorts", "a folder on its path is a file");
    case ENOENT:
        return QCoreApplication::translate("RemotePorts", "it is a symbolic link to nothing");
    default:
        break;
    }
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

std::vector<RemotePort> readRemotePorts(const QString &file, RemotePortsNotes &notes)
{
    if (file.isEmpty())
        return {};
    const QString shown = shownPath(file);
    const QByteArray path = QFile::encodeName(file);
    const auto cannotRead = [&](const RemotePortsStamp &stamp) {
        notes.tell(stamp, {QCoreApplication::translate(
                               "RemotePorts", "%1 cannot be read: %2; no remote ports are listed")
                               .arg(shown, readFailure(stamp.error))});
        return std::vector<RemotePort>();
    };
    const auto ignored = [&](const RemotePortsStamp &stamp, const QString &reason) {
        notes.tell(
            stamp,
            {QCoreApplication::translate("RemotePorts", "%1 is ignored: %2").arg(shown, reason)});
        return std::vector<RemotePort>();
    };

    struct stat st = {};
    if (::stat(path.constData(), &st) != 0) {
        const int error = errno;
        // No file is no remote port, and nothing to say, unless a link stands there.
        struct stat link = {};
        if (error == ENOENT && ::lstat(path.constData(), &link) != 0) {
            notes.tell({.error = error}, {});
            return {};
        }
        return cannotRead({.error = error});
    }
    // Only a regular file is opened: opening a FIFO could block, and opening a
    // tty could pulse its modem lines.
    if (!S_ISREG(st.st_mode))
        return ignored(stampOf(st),
                       QCoreApplication::translate("RemotePorts", "it is not a regular file"));
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return cannotRead(stampOf(st, errno));
    QByteArray text;
    int readError = 0;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
        !(st.st_mode & (S_IWGRP | S_IWOTH)) && st.st_size <= fileLimit) {
        // One byte more than the limit tells a file that grew past it since.
        text = readAtMost(fd, fileLimit + 1, &readError);
    }
    ::close(fd);

    const RemotePortsStamp stamp = stampOf(st);
    if (!S_ISREG(st.st_mode))
        return ignored(stamp,
                       QCoreApplication::translate("RemotePorts", "it is not a regular file"));
    const QString why = QCoreApplication::translate(
        "RemotePorts",
        "it decides where your box's traffic goes, so only a file of your own counts that no one "
        "else may write");
    if (st.st_uid != ::geteuid())
        return ignored(stamp, QCoreApplication::translate("RemotePorts",
                                                          "it belongs to user %1, not to you; %2")
                                  .arg(st.st_uid)
                                  .arg(why));
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return ignored(stamp, QCoreApplication::translate(
                                  "RemotePorts", "group or others may write it (mode %1); %2. "
                                                 "Run: chmod go-w %3")
                                  .arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'))
                                  .arg(why, shown));
    if (readError != 0)
        return cannotRead(stampOf(st, readError));
    if (st.st_size > fileLimit || text.size() > fileLimit)
        return ignored(stamp, QCoreApplication::translate("RemotePorts", "it is larger than %1 KiB")
                                  .arg(fileLimit / 1024));

    QStringList problems;
    std::vector<RemotePort> ports =
        parseRemotePorts(text, shown, QFileInfo(file).absolutePath(), problems);
    notes.tell(stamp, problems);
    return ports;
}
