// SPDX-License-Identifier: MIT
// Whether the window has a display, asked before Qt is: with none, the
// program says so in one line and exits with 1, where Qt would abort.

#include "app/display_check.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// A listening local socket at `path` ('@' first: in the abstract namespace),
// as a display server has one.
class ListeningSocket
{
public:
    // Copies `path` into sun_path and, for a leading '@', replaces it with NUL to use the abstract
    // namespace. The address length counts only the path's bytes, so the abstract name is not
    // padded with zeros.
    explicit ListeningSocket(const QByteArray &path)
    {
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        if (path.startsWith('@'))
            address.sun_path[0] = '\0';
        const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + size_t(path.size()));
        // SOCK_CLOEXEC keeps the socket out of any program this test starts.
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // A socket that cannot listen stops the whole run, since every case relies on it.
        if (::bind(fd_, reinterpret_cast<const sockaddr *>(&address), length) != 0 ||
            ::listen(fd_, 4) != 0)
            qFatal("cannot listen on %s", path.constData());
    }
    ~ListeningSocket() { ::close(fd_); }
    ListeningSocket(const ListeningSocket &) = delete;
    ListeningSocket &operator=(const ListeningSocket &) = delete;

private:
    int fd_ = -1;
};

// Sets the display environment for one case, and puts it back after.
class DisplayEnvironment
{
public:
    // Saves the current values in the order of `names` before overwriting them. The destructor
    // restores them by the same index.
    DisplayEnvironment(const QByteArray &display, const QByteArray &wayland,
                       const QByteArray &runtime, const QByteArray &platform)
    {
        for (const char *name : names)
            saved_ << qgetenv(name);
        set("DISPLAY", display);
        set("WAYLAND_DISPLAY", wayland);
        set("XDG_RUNTIME_DIR", runtime);
        set("QT_QPA_PLATFORM", platform);
        set("XDG_SESSION_TYPE", wayland.isEmpty() ? QByteArray() : QByteArray("wayland"));
    }
    ~DisplayEnvironment()
    {
        for (int i = 0; i < int(std::size(names)); ++i)
            set(names[i], saved_.at(i));
    }
    DisplayEnvironment(const DisplayEnvironment &) = delete;
    DisplayEnvironment &operator=(const DisplayEnvironment &) = delete;

private:
    // An empty value unsets the variable, so a variable that was unset before is restored as
    // unset.
    static void set(const char *name, const QByteArray &value)
    {
        if (value.isEmpty())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    static constexpr const char *names[] = {"DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR",
                                            "QT_QPA_PLATFORM", "XDG_SESSION_TYPE"};
    QByteArrayList saved_;
};

} // namespace

class TestDisplayCheck : public QObject
{
    Q_OBJECT
private slots:
    // Each row gives the command-line arguments, DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM, and
    // whether the window may open.
    void windowOpensOnlyWhereADisplayAnswers_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("display");
        QTest::addColumn<QByteArray>("wayland");
        QTest::addColumn<QByteArray>("platform");
        QTest::addColumn<bool>("opens");
        // X server :87 and compositor "wl-test" listen in the cases that name them.
        QTest::newRow("nothing set")
            << QStringList{} << QByteArray() << QByteArray() << QByteArray() << false;
        QTest::newRow("X server there")
            << QStringList{} << QByteArray(":87") << QByteArray() << QByteArray() << true;
        QTest::newRow("X screen of that server")
            << QStringList{} << QByteArray(":87.0") << QByteArray() << QByteArray() << true;
        // No socket listens for :88, so the check must report it missing.
        QTest::newRow("no X server on :88")
            << QStringList{} << QByteArray(":88") << QByteArray() << QByteArray() << false;
        // Nothing listens for this one, yet the case expects a host-qualified display to count as
        // present.
        QTest::newRow("remote X server")
            << QStringList{} << QByteArray("localhost:10") << QByteArray() << QByteArray() << true;
        QTest::newRow("Wayland compositor there")
            << QStringList{} << QByteArray() << QByteArray("wl-test") << QByteArray("wayland")
            << true;
        QTest::newRow("no compositor of that name")
            << QStringList{} << QByteArray() << QByteArray("wl-gone") << QByteArray("wayland")
            << false;
        // A compositor name with no socket does not block the X server that does listen.
        QTest::newRow("Wayland gone, X there")
            << QStringList{} << QByteArray(":87") << QByteArray("wl-gone") << QByteArray() << true;
        QTest::newRow("-platform offscreen needs none")
            << QStringList{"-platform", "offscreen"} << QByteArray() << QByteArray() << QByteArray()
            << true;
        QTest::newRow("--platform=offscreen needs none")
            << QStringList{"--platform=offscreen"} << QByteArray() << QByteArray() << QByteArray()
            << true;
        QTest::newRow("QT_QPA_PLATFORM offscreen needs none")
            << QStringList{} << QByteArray() << QByteArray() << QByteArray("offscreen") << true;
        // With xcb named, the listening compositor does not help, and with DISPLAY unset the check
        // must fail.
        QTest::newRow("-platform xcb without a server")
            << QStringList{"-platform", "xcb"} << QByteArray() << QByteArray("wl-test")
            << QByteArray() << false;
    }
    void windowOpensOnlyWhereADisplayAnswers()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, display);
        QFETCH(QByteArray, wayland);
        QFETCH(QByteArray, platform);
        QFETCH(bool, opens);
        // The temporary directory becomes XDG_RUNTIME_DIR, so "wl-test" is found as a socket
        // inside it.
        QTemporaryDir runtime;
        // This abstract socket is what :87 and :87.0 must reach.
        const ListeningSocket x("@/tmp/.X11-unix/X87");
        const ListeningSocket compositor(QFile::encodeName(runtime.filePath("wl-test")));
        const DisplayEnvironment environment(display, wayland, QFile::encodeName(runtime.path()),
                                             platform);
        // missingDisplay returns a reason only when no display answers, so "opens" means no value.
        const std::optional<QString> why = missingDisplay(arguments);
        QCOMPARE(!why.has_value(), opens);
    }

    // The program itself: one line naming the cause and the way out, status 1.
    void noDisplayIsOneLineAndStatus1()
    {
        // Runs the built program with DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM removed. It
        // expects a normal exit with status 1 within ten seconds, exactly one line on standard
        // error naming "no display" and "qz4-setup --help", and nothing on standard output.
        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            environment.remove(QString::fromLatin1(name));
        program.setProcessEnvironment(environment);
        program.start(QStringLiteral(QZ4_SETUP), {});
        QVERIFY(program.waitForFinished(10000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 1);
        const QString err = QString::fromLocal8Bit(program.readAllStandardError());
        QCOMPARE(err.count(u'\n'), 1);
        QVERIFY2(err.contains("no display") && err.contains("qz4-setup --help"), qPrintable(err));
        QVERIFY(program.readAllStandardOutput().isEmpty());
    }
};

// A core application needs no display, so these checks run even on a machine without one.
QTEST_GUILESS_MAIN(TestDisplayCheck)
#include "tst_display_check.moc"
