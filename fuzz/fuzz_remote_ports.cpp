// SPDX-License-Identifier: MIT
// Feeds the parser of the remote-ports file arbitrary text, as the file of a
// user or a script may hold it. The TLS files an address names are not read:
// a stand-in for loadTlsFiles() refuses the paths whose file name holds
// "missing", as a file that is not there, and takes the others.
//
// It aborts when the parser breaks a promise: a port is given outside COM800
// to COM899, twice, or out of number order; an address does not read back
// from its url(); a description is not printable or not trimmed; a message is
// not printable, names no line of the text, or is longer than a line can make
// it; a line that is neither blank nor a comment gives neither a port nor a
// message, or gives both; the text with CRLF line ends reads otherwise than
// with LF.

#include "fuzz/fuzz_check.h"
#include "line/shown_text.h"
#include "network/network_address.h"
#include "network/remote_ports.h"
#include "network/tls_files.h"

#include <QByteArray>
#include <QFileInfo>
#include <QList>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

namespace {

const QString shown = QStringLiteral("~/.config/qz4-setup/remote-ports");
const QString folder = QStringLiteral("/fuzz/folder");
// A line's longest message: the reason, the file's name, the line's number
// and the address quoted, each byte escaped in at most 4 characters.
constexpr qsizetype messageLimit = 512 + 4 * 2 * 1024;

// The lines of the text that are neither blank nor a comment alone, as the file reads them.
UNTRACED int contentLines(QByteArrayView text)
{
    if (text.startsWith("\xef\xbb\xbf"))
        text = text.sliced(3);
    int count = 0;
    for (qsizetype at = 0; at < text.size();) {
        qsizetype end = text.indexOf('\n', at);
        if (end < 0)
            end = text.size();
        QByteArrayView line = text.sliced(at, end - at);
        at = end + 1;
        if (line.endsWith('\r'))
            line.chop(1);
        if (const qsizetype hash = line.indexOf('#'); hash >= 0)
            line = line.first(hash);
        if (!std::all_of(line.begin(), line.end(), [](char c) { return c == ' ' || c == '\t'; }))
            ++count;
    }
    return count;
}

UNTRACED void checkAddress(const NetworkAddress &a)
{
    const TlsOptions &o = a.tlsOptions;
    CHECK(a.isMdns() || (!a.host.isEmpty() && a.port != 0));
    CHECK(a.tls || a.isMdns() || o == TlsOptions());
    CHECK(!QFileInfo(o.caFile).fileName().contains(QLatin1StringView("missing")));
    QString why;
    const std::optional<NetworkAddress> back = parseNetworkAddress(a.url(), &why);
    if (!back) {
        std::fprintf(stderr, "'%s' does not read back: %s\n", qPrintable(a.url()), qPrintable(why));
        std::abort();
    }
    CHECK(back->url() == a.url() && back->tlsOptions == a.tlsOptions);
    CHECK(back->host == a.host && back->port == a.port && back->mdnsName == a.mdnsName);
}

UNTRACED void checkPorts(const std::vector<RemotePort> &ports)
{
    int last = firstRemotePort - 1;
    for (const RemotePort &p : ports) {
        CHECK(p.number > last && p.number <= lastRemotePort);
        last = p.number;
        checkAddress(p.address);
        CHECK(printable(p.description) && p.description == p.description.trimmed());
    }
}

UNTRACED void checkProblems(const QStringList &problems, int lines)
{
    const QString start = shown + QStringLiteral(" line ");
    for (const QString &problem : problems) {
        CHECK(printable(problem) && problem.size() <= messageLimit);
        CHECK(problem.startsWith(start) && problem.endsWith(QStringLiteral("; line skipped")));
        bool ok = false;
        const int line = problem.mid(start.size()).section(u':', 0, 0).toInt(&ok);
        CHECK(ok && line >= 1 && line <= lines);
    }
}

UNTRACED bool samePorts(const std::vector<RemotePort> &a, const std::vector<RemotePort> &b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const RemotePort &x, const RemotePort &y) {
                          return x.number == y.number && x.address.url() == y.address.url() &&
                                 x.description == y.description;
                      });
}

} // namespace

// Stands in for the reader of the TLS files: the parser's part is only to
// ask for them, with absolute paths and a certificate beside its key.
std::optional<TlsFiles> loadTlsFiles(const TlsOptions &options, QString *why)
{
    for (const QString *path : {&options.caFile, &options.certFile, &options.keyFile}) {
        CHECK(path->isEmpty() || path->startsWith(u'/'));
        if (QFileInfo(*path).fileName().contains(QLatin1StringView("missing"))) {
            *why = QStringLiteral("%1 cannot be read: No such file or directory")
                       .arg(printableText(*path));
            return std::nullopt;
        }
    }
    CHECK(options.certFile.isEmpty() == options.keyFile.isEmpty());
    return std::make_optional<TlsFiles>();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView text(reinterpret_cast<const char *>(data), qsizetype(size));
    QStringList problems;
    const std::vector<RemotePort> ports = parseRemotePorts(text, shown, folder, problems);
    checkPorts(ports);
    const int lines = int(text.count('\n')) + 1;
    checkProblems(problems, lines);
    CHECK(qsizetype(ports.size()) + problems.size() == contentLines(text));

    // CRLF line ends read as LF ones do.
    if (!text.contains('\r') && text.contains('\n')) {
        QByteArray crlf = text.toByteArray();
        crlf.replace("\n", "\r\n");
        QStringList crlfProblems;
        const std::vector<RemotePort> crlfPorts =
            parseRemotePorts(crlf, shown, folder, crlfProblems);
        CHECK(samePorts(ports, crlfPorts) && problems == crlfProblems);
    }
    return 0;
}
