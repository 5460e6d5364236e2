// SPDX-License-Identifier: MIT
// The network port inside TLS: the built command line and the window against
// a real ser2net on 127.0.0.1 with certificates the test makes (the box
// simulator's pseudo-terminal behind it), and against servers of the test's
// own for what ser2net does not do on demand: a server that does not speak
// TLS, one that speaks it at a plain address, a station that presents a
// hostile certificate or floods the line. Also the checks of the key and
// certificate files before any connection, and of the remote-ports entries
// that name them. Skipped where ser2net or openssl is not installed.

#include "app/application.h"
#include "network/network_line.h"
#include "tests/rfc2217_server.h"
#include "tests/ser2net_server.h"
#include "tests/station_fixture.h"
#include "tests/tls_fixture.h"
#include "tests/tls_test_server.h"
#include "tests/window_fixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <memory>

#include <sys/resource.h>
#include <sys/stat.h>

// The most a run of the utility may take whatever the station sends; under
// AddressSanitizer its shadow memory and quarantine come on top.
#if defined(__SANITIZE_ADDRESS__)
constexpr double memoryBoundMiB = 1024;
#else
constexpr double memoryBoundMiB = 200;
#endif

namespace {
// A configuration folder for the built qz4-setup (XDG_CONFIG_HOME), with its
// remote-ports file written as the user's own, mode 600.
struct ConfigHome
{
    QTemporaryDir dir;

    QString folder() const { return dir.filePath(QStringLiteral("qz4-vexlin")); }
    void writeRemotePorts(const QByteArray &content) const
    {
        QDir().mkpath(folder());
        QFile file(folder() + QStringLiteral("/remote-ports"));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
        file.close();
        QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
    }
    // A copy of `file` beside the remote-ports file, named `name`, mode 600.
    void place(const QString &file, const QString &name) const
    {
        QDir().mkpath(folder());
        const QString to = folder() + u'/' + name;
        QFile::remove(to);
        QVERIFY(QFile::copy(file, to));
        QVERIFY(QFile(to).setPermissions(QFile::ReadOwner | QFile::WriteOwner));
    }
};

// The largest resident size of any child of this test so far, in MiB.
double largestChildMiB()
{
    rusage usage = {};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

// Whether `text` holds a control character other than the line end.
bool holdsControlCharacters(const QString &text)
{
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) {
        return c != u'\n' && (c.unicode() < 0x20 || c.unicode() == 0x7f ||
                              (c.unicode() >= 0x80 && c.unicode() < 0xa0));
    });
}

// A fingerprint as hex digits alone, lower case, as a message is searched for it.
QString bareHex(QString text)
{
    return text.remove(u':').toLower();
}

// ser2net's TLS accepter with the certificate and key of `identity`.
Ser2netTls serving(const CertFiles &identity, bool clientauth = false, const QString &authdir = {})
{
    Ser2netTls tls;
    tls.cert = identity.cert;
    tls.key = identity.key;
    tls.clientauth = clientauth;
    tls.authdir = authdir;
    return tls;
}

QRegularExpression words(const QString &pattern)
{
    return QRegularExpression(pattern, QRegularExpression::CaseInsensitiveOption);
}

} // namespace

class TestTls : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // Against ser2net.
    void showAndSetInsideTls_data();
    void showAndSetInsideTls();
    void stationCertificateAndClientCertificate_data();
    void stationCertificateAndClientCertificate();
    void wrongProtocolForTheServer_data();
    void wrongProtocolForTheServer();
    void windowFollowsTheTlsServerAwayAndBack();
    void portInUseInsideTlsWithClientCertificates();
    // Against the test's own servers.
    void serverThatDoesNotSpeakTls_data();
    void serverThatDoesNotSpeakTls();
    void hostileStationCertificate_data();
    void hostileStationCertificate();
    void floodAfterTheHandshake_data();
    void floodAfterTheHandshake();
    void certificateNamesByTheRules_data();
    void certificateNamesByTheRules();
    void plainLineIsNotVerified();
    // Files.
    void keyFileRefusedBeforeConnecting_data();
    void keyFileRefusedBeforeConnecting();
    void remotePortsEntryNamingABadFile_data();
    void remotePortsEntryNamingABadFile();

private:
    void needSer2net();
    std::unique_ptr<TlsFixture> tls_;
};

void TestTls::initTestCase()
{
    if (opensslProgram().isEmpty())
        QSKIP("openssl is not installed (Debian's package openssl; build.sh's test command "
              "installs it)");
    tls_ = std::make_unique<TlsFixture>();
    QVERIFY2(tls_->make(), qPrintable(tls_->error()));
}

void TestTls::needSer2net()
{
    if (ser2netProgram().isEmpty())
        QSKIP("ser2net is not installed (Debian's package ser2net; build.sh's test command "
              "installs it)");
}

// -- against ser2net

void TestTls::showAndSetInsideTls_data()
{
    QTest::addColumn<bool>("raw");    // tcp+tls:// rather than rfc2217+tls://
    QTest::addColumn<bool>("listed"); // COM801 of the remote-ports file rather than the address
    QTest::newRow("rfc2217+tls, the address") << false << false;
    QTest::newRow("tcp+tls, the address") << true << false;
    QTest::newRow("rfc2217+tls, a remote-ports entry") << false << true;
    QTest::newRow("tcp+tls, a remote-ports entry") << true << true;
}

void TestTls::showAndSetInsideTls()
{
    QFETCH(bool, raw);
    QFETCH(bool, listed);
    needSer2net();

    BoxStation box;
    QVERIFY2(box.start(serving(tls_->ipStation)), box.why().constData());

    // By address the CA is named from the working folder, by the entry from
    // the remote-ports file's folder: relative both times.
    ConfigHome config;
    QString port;
    if (listed) {
        config.place(tls_->ca.cert, QStringLiteral("station-ca.pem"));
        const QString query = QStringLiteral("ca=station-ca.pem");
        config.writeRemotePorts(("# the box\nCOM801 " +
                                 (raw ? box.server.tlsRawUrl(query) : box.server.tlsUrl(query)) +
                                 " the box over TLS\n")
                                    .toUtf8());
        port = QStringLiteral("COM801");
    } else {
        const QString query = QStringLiteral("ca=ca.crt");
        port = raw ? box.server.tlsRawUrl(query) : box.server.tlsUrl(query);
    }

    // Generous waits: a busy machine only makes them longer, never the result other.
    const Result shown = runSetup({"--port", port, "--show", "--json", "--timeout", "15"},
                                  config.dir.path(), tls_->dir());
    QVERIFY2(shown.code == 0,
             qPrintable(details(shown) + QString::fromLocal8Bit(box.server.output())));
    const QJsonObject settings = QJsonDocument::fromJson(shown.out.toUtf8()).object();
    QCOMPARE(settings.value("baudIndex").toInt(), 3);
    QCOMPARE(settings.value("rtsMask").toInt(), 2);
    QCOMPARE(settings.value("dtrMask").toInt(), 4);
    const Result set = runSetup(
        {"--port", port, "--set", "--baud", "115200", "--dtr", "usb,com3", "--timeout", "15"},
        config.dir.path(), tls_->dir());
    QVERIFY2(set.code == 0, qPrintable(details(set) + QString::fromLocal8Bit(box.server.output())));
    QVERIFY2(box.sim.waitForLine("command: "), box.sim.lines.join('\n').constData());
    QVERIFY(box.sim.lines.contains("command: baud-index=5 (115200) rts=0x2 dtr=0x9"));
    QCOMPARE(box.sim.count("command"), 1);
    QCOMPARE(box.sim.count("unparsed"), 0);
    // Both runs' acknowledges reached the box's line inside TLS (the show's
    // is the last bytes of its run; whether the box read it before ser2net
    // flushed the pseudo-terminal at the close is the machine's luck).
    QTRY_VERIFY2_WITH_TIMEOUT(box.server.writtenToDevice().count("QZ4CMD;") >= 2,
                              box.server.writtenToDevice().toHex(' ').constData(), 30000);
}

void TestTls::stationCertificateAndClientCertificate_data()
{
    QTest::addColumn<QString>("station"); // the station's certificate: a fixture's name
    QTest::addColumn<bool>("clientauth"); // the station asks for the client's certificate
    QTest::addColumn<QString>("query");   // the address's parameters, {fp:NAME} the fingerprint
    QTest::addColumn<int>("code");
    QTest::addColumn<QStringList>("said"); // patterns the message must match

    QTest::newRow("a CA-signed certificate for the address")
        << "ipStation" << false << "ca={ca}" << 0 << QStringList{};
    QTest::newRow("a CN-only certificate with its name given")
        << "station" << false << "ca={ca}&name=station-ser2net" << 0 << QStringList{};
    QTest::newRow("a CN-only certificate without its name")
        << "station" << false << "ca={ca}" << 9
        << QStringList{"station-ser2net", "127\\.0\\.0\\.1"};
    QTest::newRow("another name than the certificate's")
        << "station" << false << "ca={ca}&name=another-station" << 9
        << QStringList{"station-ser2net", "another-station"};
    QTest::newRow("a self-signed certificate, its own CA")
        << "selfSigned" << false << "ca={selfSigned}" << 0 << QStringList{};
    QTest::newRow("a self-signed certificate, not under the CA")
        << "selfSigned" << false << "ca={ca}" << 9 << QStringList{"self-signed station"};
    QTest::newRow("the pinned fingerprint, no CA")
        << "selfSigned" << false << "sha256={fp:selfSigned}" << 0 << QStringList{};
    QTest::newRow("another fingerprint pinned")
        << "selfSigned" << false << "sha256={fp:ipStation}" << 9 << QStringList{"{fp:selfSigned}"};
    QTest::newRow("an expired certificate")
        << "expired" << false << "ca={ca}" << 9
        << QStringList{"2020", "2021", "expired|no longer valid|not valid after|valid until"};
    QTest::newRow("asked for this computer's certificate, the allowed one given")
        << "ipStation" << true << "ca={ca}&cert={client}&key={client.key}" << 0 << QStringList{};
    QTest::newRow("asked for this computer's certificate, none given")
        << "ipStation" << true << "ca={ca}" << 9
        << QStringList{"this computer", "certificate", "asks|asked|requires|wants|needs"};
    QTest::newRow("asked for this computer's certificate, one not allowed given")
        << "ipStation" << true << "ca={ca}&cert={otherClient}&key={otherClient.key}" << 9
        << QStringList{"refused|rejected|not allow|did not accept"};
}

void TestTls::stationCertificateAndClientCertificate()
{
    QFETCH(QString, station);
    QFETCH(bool, clientauth);
    QFETCH(QString, query);
    QFETCH(int, code);
    QFETCH(QStringList, said);
    needSer2net();

    const std::map<QString, CertFiles> files{
        {"ca", tls_->ca},
        {"station", tls_->station},
        {"ipStation", tls_->ipStation},
        {"selfSigned", tls_->selfSigned},
        {"expired", tls_->expired},
        {"client", tls_->client},
        {"otherClient", tls_->otherClient},
    };
    const auto fill = [&](QString text) {
        for (const auto &[name, pair] : files) {
            text.replace("{fp:" + name + "}", bareHex(fingerprintOf(pair.cert)));
            text.replace("{" + name + ".key}", pair.key);
            text.replace("{" + name + "}", pair.cert);
        }
        return text;
    };

    BoxStation box;
    QVERIFY2(box.start(serving(files.at(station), clientauth, tls_->authdir)),
             box.why().constData());

    const Result r =
        runSetup({"--port", box.server.tlsUrl(fill(query)), "--show", "--json", "--timeout", "5"});
    const QString why = details(r) + QString::fromLocal8Bit(box.server.output());
    QVERIFY2(r.code == code, qPrintable(why));
    if (code == 0) {
        QCOMPARE(QJsonDocument::fromJson(r.out.toUtf8()).object().value("baudIndex").toInt(), 3);
        return;
    }
    qInfo("%s", qPrintable(r.err.trimmed()));
    QCOMPARE(r.out, QString());
    for (const QString &pattern : said) {
        const QString filled = fill(pattern);
        // A fingerprint is looked for in any of its written forms.
        const QString in = filled == pattern ? r.err : bareHex(r.err);
        QVERIFY2(in.contains(words(filled)), qPrintable(filled + u'\n' + why));
    }
    QCOMPARE(box.sim.count("command"), 0);
}

void TestTls::wrongProtocolForTheServer_data()
{
    QTest::addColumn<bool>("tlsPort");   // ser2net's TLS port rather than its plain one
    QTest::addColumn<QString>("scheme"); // what the address says
    QTest::addColumn<QString>("hint");   // the scheme the message suggests
    QTest::newRow("ser2net's telnet port at a TLS address") << false << "rfc2217+tls"
                                                            << "rfc2217://";
    QTest::newRow("ser2net's TLS port at a plain address") << true << "rfc2217"
                                                           << "rfc2217+tls://";
}

void TestTls::wrongProtocolForTheServer()
{
    QFETCH(bool, tlsPort);
    QFETCH(QString, scheme);
    QFETCH(QString, hint);
    needSer2net();

    BoxStation box;
    QVERIFY2(box.start(serving(tls_->ipStation)), box.why().constData());

    const quint16 port = tlsPort ? box.server.tlsPort() : box.server.port();
    QString url = QStringLiteral("%1://127.0.0.1:%2").arg(scheme).arg(port);
    if (scheme.endsWith(QStringLiteral("+tls")))
        url += "?ca=" + tls_->ca.cert;
    QElapsedTimer clock;
    clock.start();
    const Result r = runSetup({"--port", url, "--show", "--timeout", "3"});
    qInfo("%s", qPrintable(r.err.trimmed()));
    QVERIFY2(r.code == 8, qPrintable(details(r) + QString::fromLocal8Bit(box.server.output())));
    QVERIFY2(r.err.contains(hint), qPrintable(details(r)));
    QVERIFY2(clock.elapsed() < 3000 + 3000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(box.sim.count("command"), 0);
}

void TestTls::windowFollowsTheTlsServerAwayAndBack()
{
    needSer2net();
    BoxStation box;
    QVERIFY2(box.start(serving(tls_->ipStation)), box.why().constData());

    WindowFixture f;
    f.sys.writeRemotePorts(
        ("COM801 " + box.server.tlsUrl(QStringLiteral("ca=station-ca.pem")) + " the box over TLS\n")
            .toUtf8());
    const QString ca = QFileInfo(f.sys.remotePortsFile()).dir().filePath("station-ca.pem");
    QVERIFY(QFile::copy(tls_->ca.cert, ca));
    QVERIFY(QFile(ca).setPermissions(QFile::ReadOwner | QFile::WriteOwner));
    MessageBoxWatch boxes;
    f.start();
    QVERIFY(f.waitForTicks());
    QVERIFY2(f.listed().contains(QStringLiteral("COM801")),
             qPrintable(f.listed().join(' ') + f.sys.remotePortsMessages.join('\n')));
    const FormControls c = ui(*f.form);

    f.click(QStringLiteral("COM801"));
    QTRY_COMPARE_WITH_TIMEOUT(c.portLabel->text(), QStringLiteral("Using COM801"), openMs);
    QVERIFY2(box.sim.waitForLine("ack"), box.sim.lines.join('\n').constData());
    QTRY_COMPARE(c.baudRateBox->currentIndex(), 3);
    QVERIFY(c.com1Rts->isChecked());
    QVERIFY(c.com2Dtr->isChecked());

    // The server goes: the port is disabled and tried again now and then.
    box.server.stop();
    QTRY_COMPARE(c.portLabel->text(), QStringLiteral("COM disabled"));
    QCOMPARE(c.baudRateBox->currentIndex(), -1);
    QCOMPARE(boxes.texts, QStringList());

    // Back: the window reopens by itself, through TLS again, and the box's
    // next report is acknowledged and shown.
    const qsizetype acks = box.sim.count("ack");
    QVERIFY2(box.server.start(), box.server.output().constData());
    QTRY_COMPARE_WITH_TIMEOUT(c.portLabel->text(), QStringLiteral("Using COM801"), 10000);
    QVERIFY2(box.sim.waitForLine("ack", acks + 1), box.sim.lines.join('\n').constData());
    QTRY_COMPARE(c.baudRateBox->currentIndex(), 3);
    QVERIFY(c.com2Dtr->isChecked());
    QCOMPARE(boxes.texts, QStringList());
    QCOMPARE(box.sim.count("command"), 0);
}

void TestTls::portInUseInsideTlsWithClientCertificates()
{
    needSer2net();
    // ser2net serves one client at a time (no kickolduser) and asks each for its certificate.
    BoxStation box;
    QVERIFY2(box.start(serving(tls_->ipStation, true, tls_->authdir)), box.why().constData());
    const QString url = box.server.tlsUrl("ca=" + tls_->ca.cert + "&cert=" + tls_->client.cert +
                                          "&key=" + tls_->client.key);

    // Another client holds the port.
    NetworkLine holder(*parseNetworkAddress(url));
    QSignalSpy held(&holder, &SerialLine::ready);
    holder.open();
    QVERIFY2(held.wait(10000), box.server.output().constData());

    const Result r = runSetup({"--port", url, "--show", "--timeout", "3"});
    qInfo("%s", qPrintable(r.err.trimmed()));
    QVERIFY2(r.code == 4, qPrintable(details(r) + QString::fromLocal8Bit(box.server.output())));
    QVERIFY2(r.err.contains(words("in use")), qPrintable(details(r)));
    QVERIFY2(!r.err.contains(words("refused")), qPrintable(details(r)));
}

// -- against the test's own servers

void TestTls::serverThatDoesNotSpeakTls_data()
{
    QTest::addColumn<int>("kind"); // a TlsTestServer::Mode, or -1 for a telnet server that greets
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<QString>("said"); // a pattern the message must match
    const int silent = int(TlsTestServer::Mode::Silent);
    const int garbage = int(TlsTestServer::Mode::Garbage);
    const int closes = int(TlsTestServer::Mode::CloseMidHandshake);
    const int tls = int(TlsTestServer::Mode::Tls);
    QTest::newRow("silent, rfc2217+tls") << silent << "rfc2217+tls"
                                         << "may not speak TLS|TLS";
    QTest::newRow("silent, tcp+tls") << silent << "tcp+tls"
                                     << "may not speak TLS|TLS";
    QTest::newRow("garbage for a ServerHello") << garbage << "rfc2217+tls"
                                               << "TLS";
    QTest::newRow("closed in the handshake") << closes << "rfc2217+tls"
                                             << "closed|TLS";
    QTest::newRow("a telnet server at a TLS address") << -1 << "rfc2217+tls"
                                                      << "rfc2217://";
    QTest::newRow("a TLS server at a plain address") << tls << "rfc2217"
                                                     << "rfc2217\\+tls://";
}

void TestTls::serverThatDoesNotSpeakTls()
{
    QFETCH(int, kind);
    QFETCH(QString, scheme);
    QFETCH(QString, said);

    std::unique_ptr<TlsTestServer> server;
    std::unique_ptr<Rfc2217Server> telnetServer;
    QString url;
    const QString query =
        scheme.endsWith(QStringLiteral("+tls")) ? "ca=" + tls_->ca.cert : QString();
    if (kind < 0) {
        // As ser2net's telnet port greets: IAC WILL COM-PORT-OPTION at once.
        telnetServer = std::make_unique<Rfc2217Server>();
        telnetServer->greeting = QByteArray() + telnet::iac + telnet::will + telnet::comPort;
        url = telnetServer->url(qPrintable(scheme)) + u'?' + query;
    } else {
        server = std::make_unique<TlsTestServer>(TlsTestServer::Mode(kind));
        QVERIFY(server->setIdentity({tls_->ipStation.cert}, tls_->ipStation.key));
        url = server->address(scheme, query);
    }

    QElapsedTimer clock;
    clock.start();
    const Result r = runSetup({"--port", url, "--show", "--timeout", "2"});
    const qint64 ms = clock.elapsed();
    qInfo("%s", qPrintable(r.err.trimmed()));
    QVERIFY2(r.code == 8, qPrintable(details(r)));
    QVERIFY2(r.err.contains(words(said)), qPrintable(details(r)));
    QVERIFY2(r.err.contains(QStringLiteral("127.0.0.1:")), qPrintable(details(r)));
    // The open ends at its deadline (--timeout), not at the far longer one of the
    // run (runSetup's); the margin is for a start on a busy machine.
    QVERIFY2(ms < 2000 + 15000, qPrintable(QString::number(ms)));

    // Whatever the server, the first byte the client sends to a TLS address
    // is that of a TLS handshake record.
    if (scheme.endsWith(QStringLiteral("+tls"))) {
        const auto firsts = [&] {
            return server ? server->firstBytes : QByteArrayList{telnetServer->firstRead};
        };
        QTRY_VERIFY_WITH_TIMEOUT(!firsts().isEmpty() && !firsts().constFirst().isEmpty(), 10000);
        for (const QByteArray &first : firsts()) {
            QVERIFY2(!first.isEmpty(), "the client sent nothing");
            QCOMPARE(quint8(first[0]), quint8(0x16));
        }
    }
}

void TestTls::hostileStationCertificate_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("said"); // a pattern the message must match
    QTest::newRow("a chain of 100 certificates") << "chain"
                                                 << "chain|too long|too many|depth";
    QTest::newRow("a certificate of 1 MiB") << "large"
                                            << "large|size|long|excessive";
    QTest::newRow("control characters in the subject") << "controls"
                                                       << "evil";
}

void TestTls::hostileStationCertificate()
{
    QFETCH(QString, kind);
    QFETCH(QString, said);

    QStringList chain;
    QString key;
    if (kind == "chain") {
        QVERIFY2(tls_->makeChain(100, &chain, &key), qPrintable(tls_->error()));
    } else if (kind == "large") {
        CertFiles large;
        QVERIFY2(tls_->makeLargeCert(1 << 20, &large), qPrintable(tls_->error()));
        QVERIFY(QFileInfo(large.cert).size() > (1 << 20));
        chain = {large.cert};
        key = large.key;
    } else {
        // Terminal controls and a line break in the names, and no name for the address.
        CertFiles named;
        QVERIFY2(tls_->makeNamedCert(QStringLiteral("controls"),
                                     "/CN=evil\x1b[2J\x07name/O=line\nbreak\x1b]0;title\x07",
                                     &named),
                 qPrintable(tls_->error()));
        chain = {named.cert};
        key = named.key;
    }
    TlsTestServer server(TlsTestServer::Mode::Tls);
    QVERIFY(server.setIdentity(chain, key));

    const Result r = runSetup({"--port", server.address("rfc2217+tls", "ca=" + tls_->ca.cert),
                               "--show", "--timeout", "5"});
    qInfo("%s", qPrintable(r.err.trimmed().toUtf8().toPercentEncoding(" :/?=&,.'()-")));
    const QString why = details(r) + QStringLiteral("\nthe server: %1 handshakes; %2")
                                         .arg(server.handshakes)
                                         .arg(server.errors.join(QStringLiteral("; ")));
    QVERIFY2(r.code == 8 || r.code == 9, qPrintable(why));
    QVERIFY2(r.err.contains(words(said)), qPrintable(why));
    // The station spoke TLS as far as its certificate: no advice to go without it.
    QVERIFY2(!r.err.contains(QStringLiteral("may not speak TLS")), qPrintable(why));
    QVERIFY2(!holdsControlCharacters(r.err), qPrintable(details(r).toUtf8().toPercentEncoding()));
    QVERIFY2(!r.err.contains(QStringLiteral("line\nbreak")), qPrintable(details(r)));
    QCOMPARE(r.out, QString());
    QVERIFY(server.connections >= 1);
    const double mib = largestChildMiB();
    qInfo("largest child so far: %.1f MiB", mib);
    QVERIFY2(mib < memoryBoundMiB, qPrintable(QString::number(mib)));
}

void TestTls::floodAfterTheHandshake_data()
{
    QTest::addColumn<QString>("scheme");
    QTest::newRow("rfc2217+tls") << "rfc2217+tls";
    QTest::newRow("tcp+tls") << "tcp+tls";
}

void TestTls::floodAfterTheHandshake()
{
    QFETCH(QString, scheme);

    TlsTestServer server(TlsTestServer::Mode::Tls);
    QVERIFY(server.setIdentity({tls_->ipStation.cert}, tls_->ipStation.key));
    server.flood();

    QElapsedTimer clock;
    clock.start();
    const Result r = runSetup(
        {"--port", server.address(scheme, "ca=" + tls_->ca.cert), "--show", "--timeout", "3"});
    const qint64 ms = clock.elapsed();
    qInfo("%s; %lld MiB sent in %lld ms", qPrintable(r.err.trimmed()),
          qlonglong(server.flooded >> 20), qlonglong(ms));
    // No report in the flood: the run ends at its timeout, neither hung nor crashed.
    QVERIFY2(r.code == 6 || r.code == 8, qPrintable(details(r)));
    QCOMPARE(server.handshakes, 1);
    QVERIFY2(server.flooded > (4 << 20), qPrintable(QString::number(server.flooded)));
    QVERIFY2(ms < 3000 + 3000, qPrintable(QString::number(ms)));
    const double mib = largestChildMiB();
    qInfo("largest child so far: %.1f MiB", mib);
    QVERIFY2(mib < memoryBoundMiB, qPrintable(QString::number(mib)));
}

void TestTls::certificateNamesByTheRules_data()
{
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("san");   // the subjectAltName, none when empty
    QTest::addColumn<QString>("query"); // after ca=: name=, or a pin ({pin})
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("named"); // what a refusal says the certificate is for

    QTest::newRow("a subjectAltName, and the name only in the CN")
        << "/CN=station.example"
        << "DNS:other.example"
        << "name=station.example" << false << "other.example";
    QTest::newRow("a subjectAltName, and the name in it") << "/CN=station.example"
                                                          << "DNS:other.example"
                                                          << "name=OTHER.example" << true << "";
    QTest::newRow("a DNS entry that spells the IP address") << "/CN=127.0.0.1"
                                                            << "DNS:127.0.0.1"
                                                            << "" << false << "127.0.0.1";
    QTest::newRow("an IP entry for the IP address") << "/CN=QZ4 station"
                                                    << "IP:127.0.0.1"
                                                    << "" << true << "";
    QTest::newRow("an IP entry, a DNS name looked for")
        << "/CN=QZ4 station"
        << "IP:127.0.0.1"
        << "name=station.example" << false << "127.0.0.1";
    QTest::newRow("a wildcard for one label") << "/CN=QZ4 station"
                                              << "DNS:*.lab.example"
                                              << "name=box.lab.example" << true << "";
    QTest::newRow("a wildcard for two labels")
        << "/CN=QZ4 station"
        << "DNS:*.lab.example"
        << "name=a.box.lab.example" << false << "*.lab.example";
    QTest::newRow("a wildcard for no label") << "/CN=QZ4 station"
                                             << "DNS:*.lab.example"
                                             << "name=lab.example" << false << "*.lab.example";
    QTest::newRow("a wildcard inside a label")
        << "/CN=QZ4 station"
        << "DNS:b*.lab.example"
        << "name=box.lab.example" << false << "b*.lab.example";
    QTest::newRow("a wildcard over a top-level domain")
        << "/CN=QZ4 station"
        << "DNS:*.example"
        << "name=lab.example" << false << "*.example";
    QTest::newRow("CN only, its name given") << "/CN=station-ser2net"
                                             << ""
                                             << "name=Station-Ser2net" << true << "";
    QTest::newRow("CN only, an IP address looked for") << "/CN=127.0.0.1"
                                                       << ""
                                                       << "" << false << "127.0.0.1";
    QTest::newRow("a pin stands in for the name") << "/CN=station.example"
                                                  << "DNS:other.example"
                                                  << "{pin}" << true << "";
}

// Straight against the network line, so that its facts can be looked at:
// tcp+tls is set up once the station is verified.
void TestTls::certificateNamesByTheRules()
{
    QFETCH(QString, subject);
    QFETCH(QString, san);
    QFETCH(QString, query);
    QFETCH(bool, accepted);
    QFETCH(QString, named);

    CertFiles cert;
    QVERIFY2(
        tls_->makeSignedCert(QStringLiteral("named-%1").arg(QTest::currentDataTag()).remove(u' '),
                             subject, san, &cert),
        qPrintable(tls_->error()));
    TlsTestServer server(TlsTestServer::Mode::Tls);
    QVERIFY(server.setIdentity({cert.cert}, cert.key));
    QString parameters = "ca=" + tls_->ca.cert;
    if (query == "{pin}")
        parameters = "sha256=" + bareHex(fingerprintOf(cert.cert));
    else if (!query.isEmpty())
        parameters += u'&' + query;

    QString why;
    const std::optional<NetworkAddress> address =
        parseNetworkAddress(server.address("tcp+tls", parameters), &why);
    QVERIFY2(address, qPrintable(why));
    NetworkLine line(*address);
    QSignalSpy ready(&line, &SerialLine::ready);
    QSignalSpy failed(&line, &SerialLine::failed);
    line.open();
    QTRY_VERIFY_WITH_TIMEOUT(!ready.isEmpty() || !failed.isEmpty(), 10000);
    if (accepted) {
        QVERIFY2(failed.isEmpty(), failed.isEmpty() ? "" : qPrintable(failed[0][1].toString()));
        const LineFacts facts = line.facts();
        QVERIFY(facts.verified);
        QCOMPARE(facts.stationHost, QStringLiteral("127.0.0.1"));
        QCOMPARE(facts.stationPort, server.serverPort());
        return;
    }
    QCOMPARE(ready.size(), 0);
    const QString message = failed[0][1].toString();
    qInfo("%s", qPrintable(message));
    QCOMPARE(failed[0][0].value<SerialLine::Failure>(), SerialLine::Failure::NotTrusted);
    QVERIFY2(message.contains(u'\'' + named + u'\''), qPrintable(message));
}

void TestTls::plainLineIsNotVerified()
{
    TlsTestServer server(TlsTestServer::Mode::Silent);
    NetworkLine line(*parseNetworkAddress(server.address("tcp")));
    QSignalSpy ready(&line, &SerialLine::ready);
    line.open();
    QVERIFY(ready.wait(10000));
    const LineFacts facts = line.facts();
    QVERIFY(!facts.verified);
    QCOMPARE(facts.stationHost, QStringLiteral("127.0.0.1"));
    QCOMPARE(facts.stationPort, server.serverPort());
    QCOMPARE(facts.certSha256, QString());
}

// -- files

void TestTls::keyFileRefusedBeforeConnecting_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QStringList>("said"); // patterns the message must match
    QTest::newRow("a key readable by group")
        << "group" << QStringList{"client-group\\.key", "chmod 600"};
    QTest::newRow("an Ed25519 key") << "ed25519" << QStringList{"Ed25519", "P-256"};
    QTest::newRow("an encrypted key")
        << "encrypted" << QStringList{"encrypted|passphrase|password"};
    QTest::newRow("the key of another certificate")
        << "another" << QStringList{"other-client\\.key", "client\\.crt", "not the key"};
}

void TestTls::keyFileRefusedBeforeConnecting()
{
    QFETCH(QString, kind);
    QFETCH(QStringList, said);

    CertFiles pair = tls_->client;
    if (kind == "group")
        pair.key = tls_->copy(tls_->client.key, QStringLiteral("client-group.key"), 0640);
    else if (kind == "ed25519")
        pair = tls_->ed25519;
    else if (kind == "another")
        pair.key = tls_->otherClient.key;
    else
        pair.key = tls_->encryptedKey;

    TlsTestServer server(TlsTestServer::Mode::Silent);
    const Result r =
        runSetup({"--port",
                  server.address("rfc2217+tls",
                                 "ca=" + tls_->ca.cert + "&cert=" + pair.cert + "&key=" + pair.key),
                  "--show", "--timeout", "2"});
    qInfo("%s", qPrintable(r.err.trimmed()));
    QVERIFY2(r.code == 2, qPrintable(details(r)));
    for (const QString &pattern : said)
        QVERIFY2(r.err.contains(words(pattern)), qPrintable(pattern + u'\n' + details(r)));
    QTest::qWait(100);
    QCOMPARE(server.connections, 0);
}

void TestTls::remotePortsEntryNamingABadFile_data()
{
    QTest::addColumn<QString>("parameters"); // of the bad entry, relative to its folder
    QTest::addColumn<QString>("named");      // the file the message names
    QTest::addColumn<QString>("reason");     // a pattern the message must match
    QTest::newRow("a missing CA") << "ca=missing-ca.pem"
                                  << "missing-ca.pem"
                                  << "no such|not exist|missing|not found";
    QTest::newRow("a folder as the certificate") << "ca=ca.pem&cert=a-folder&key=client.key"
                                                 << "a-folder"
                                                 << "folder|directory";
    QTest::newRow("a FIFO as the key") << "ca=ca.pem&cert=client.crt&key=a-fifo"
                                       << "a-fifo"
                                       << "regular file|fifo|not a file";
    QTest::newRow("junk as the CA") << "ca=junk.pem"
                                    << "junk.pem"
                                    << "certificate|PEM";
    QTest::newRow("junk as the key") << "ca=ca.pem&cert=client.crt&key=junk.pem"
                                     << "junk.pem"
                                     << "key|PEM";
    QTest::newRow("the key of another certificate")
        << "ca=ca.pem&cert=client.crt&key=other.key"
        << "other.key"
        << "not the key of the certificate .*client\\.crt";
}

void TestTls::remotePortsEntryNamingABadFile()
{
    QFETCH(QString, parameters);
    QFETCH(QString, named);
    QFETCH(QString, reason);

    ConfigHome config;
    config.place(tls_->ca.cert, QStringLiteral("ca.pem"));
    config.place(tls_->client.cert, QStringLiteral("client.crt"));
    config.place(tls_->client.key, QStringLiteral("client.key"));
    config.place(tls_->otherClient.key, QStringLiteral("other.key"));
    QVERIFY(QDir(config.folder()).mkdir(QStringLiteral("a-folder")));
    const QByteArray fifo = QFile::encodeName(config.folder() + QStringLiteral("/a-fifo"));
    QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
    QFile junk(config.folder() + QStringLiteral("/junk.pem"));
    QVERIFY(junk.open(QIODevice::WriteOnly));
    junk.write(
        "-----BEGIN CERTIFICATE-----\nnot base64 at all \x01\x02\n-----END CERTIFICATE-----\n"
        "-----BEGIN PRIVATE KEY-----\n!!!!\n-----END PRIVATE KEY-----\n");
    junk.close();
    QVERIFY(junk.setPermissions(QFile::ReadOwner | QFile::WriteOwner));

    config.writeRemotePorts("# the station's ports\n"
                            "COM801 rfc2217+tls://127.0.0.1:4001?ca=ca.pem the box\n"
                            "COM802 rfc2217+tls://127.0.0.1:4002?" +
                            parameters.toUtf8() +
                            " another box\n"
                            "COM803 rfc2217://127.0.0.1:4003 a plain box\n");

    const Result r = runSetup({"--list"}, config.dir.path(), {}, 10000);
    qInfo("%s", qPrintable(r.err.trimmed()));
    QVERIFY2(r.code == 0, qPrintable(details(r)));
    QVERIFY2(r.out.contains(QStringLiteral("COM801")), qPrintable(details(r)));
    QVERIFY2(r.out.contains(QStringLiteral("COM803")), qPrintable(details(r)));
    QVERIFY2(r.err.contains(words("line 3")), qPrintable(details(r)));
    QVERIFY2(r.err.contains(named), qPrintable(details(r)));
    QVERIFY2(r.err.contains(words(reason)), qPrintable(details(r)));
    // Only the bad entry is named.
    QVERIFY2(!r.err.contains(words("line [24]\\b")), qPrintable(details(r)));
}

// The window's application settings are the application's: made here once,
// as the utility's start-up makes them.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    applyApplicationSettings();
    TestTls test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_tls.moc"
