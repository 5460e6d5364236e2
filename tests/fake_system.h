#pragma once
// A machine in a temporary folder: a sysfs tree, a /dev folder, a private
// virtual-port folder and a lock-file folder, with serial ports that are
// pseudo-terminals. Tests point SystemPaths at it; no real port is touched.

#include "serial_port_map.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <map>

// One pseudo-terminal; the master is the far end of the line.
struct Pty
{
    int master = -1;
    int slave = -1; // kept open so that the line stays up until closeMaster()
    QString slavePath;

    // Writes bytes as the far end would send them.
    void send(const QByteArray &bytes) const
    {
        qsizetype done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::write(master, bytes.constData() + done, size_t(bytes.size() - done));
            if (n > 0)
                done += n;
            else
                QTest::qWait(1);
        }
    }
    // Everything the near end has sent so far (waits up to `ms` for the first byte).
    QByteArray receive(int ms = 1000) const
    {
        QByteArray out;
        QDeadlineTimer deadline(ms);
        while (true) {
            char buf[4096];
            ssize_t n = ::read(master, buf, sizeof buf);
            if (n > 0) {
                out.append(buf, n);
                continue;
            }
            if (!out.isEmpty() || deadline.hasExpired())
                return out;
            QTest::qWait(1);
        }
    }
    // Reads until `count` bytes have come or `ms` have passed.
    QByteArray receiveExactly(qsizetype count, int ms = 2000) const
    {
        QByteArray out;
        QDeadlineTimer deadline(ms);
        while (out.size() < count && !deadline.hasExpired())
            out += receive(10);
        return out;
    }
    // The line settings as the near end left them.
    termios lineSettings() const
    {
        termios t{};
        ::tcgetattr(slave, &t);
        return t;
    }
    void closeMaster()
    {
        if (master >= 0)
            ::close(master);
        master = -1;
    }
};

class FakeSystem
{
public:
    FakeSystem()
    {
        QDir root(dir.path());
        root.mkpath(QStringLiteral("sys/class/tty"));
        root.mkpath(QStringLiteral("sys/devices/platform"));
        root.mkpath(QStringLiteral("dev"));
        root.mkpath(QStringLiteral("lock"));
        root.mkpath(QStringLiteral("run/qz4-vexlin/ports"));
        for (const char *d : {"run", "run/qz4-vexlin", "run/qz4-vexlin/ports"})
            ::chmod(QFile::encodeName(path(QString::fromLatin1(d))).constData(), 0700);
    }
    ~FakeSystem()
    {
        for (auto &[name, pty] : ptys_) {
            pty.closeMaster();
            ::close(pty.slave);
        }
    }

    QString path(const QString &relative) const { return dir.path() + u'/' + relative; }

    SystemPaths paths() const
    {
        SystemPaths p;
        p.sysRoot = path(QStringLiteral("sys"));
        p.devRoot = path(QStringLiteral("dev"));
        p.virtualPortDir = path(QStringLiteral("run/qz4-vexlin/ports"));
        p.lockDirs = {path(QStringLiteral("lock"))};
        return p;
    }

    // A class entry as real sysfs has it: a symbolic link into the devices
    // tree, whose folder holds a `device` link and, for serial-core ports, `type`.
    void addClassEntry(const QString &name, const char *type = nullptr, bool asLink = true)
    {
        const QString devFolder = path(QStringLiteral("sys/devices/platform/") + name);
        QDir().mkpath(devFolder + QStringLiteral("/tty/") + name);
        const QString entry = asLink ? devFolder + QStringLiteral("/tty/") + name
                                     : path(QStringLiteral("sys/class/tty/") + name);
        QDir().mkpath(entry);
        QFile::link(devFolder, entry + QStringLiteral("/device"));
        if (type)
            writeFile(entry + QStringLiteral("/type"), type);
        if (asLink)
            QFile::link(entry, path(QStringLiteral("sys/class/tty/") + name));
    }
    // A tty without a device behind it (a virtual console).
    void addVirtualConsole(const QString &name)
    {
        QDir().mkpath(path(QStringLiteral("sys/devices/virtual/tty/") + name));
        QFile::link(path(QStringLiteral("sys/devices/virtual/tty/") + name),
                    path(QStringLiteral("sys/class/tty/") + name));
    }
    void setConsole(const QByteArray &active)
    {
        QDir().mkpath(path(QStringLiteral("sys/class/tty/console")));
        writeFile(path(QStringLiteral("sys/class/tty/console/active")), active);
    }

    // A serial port of the sysfs tree whose device node is a pseudo-terminal.
    Pty &addPtyPort(const QString &name)
    {
        addClassEntry(name);
        Pty &pty = openPty(name);
        QFile::link(pty.slavePath, path(QStringLiteral("dev/") + name));
        return pty;
    }
    // A virtual port ttyV<k>: a link in the virtual-port folder to a pseudo-terminal.
    Pty &addVirtualPort(const QString &name)
    {
        Pty &pty = openPty(name);
        QFile::link(pty.slavePath, path(QStringLiteral("run/qz4-vexlin/ports/") + name));
        return pty;
    }
    // Removes a port's entries; its pseudo-terminal stays as it is.
    void removePort(const QString &name)
    {
        QFile::remove(path(QStringLiteral("sys/class/tty/") + name));
        QDir(path(QStringLiteral("sys/class/tty/") + name)).removeRecursively();
        QFile::remove(path(QStringLiteral("dev/") + name));
        QFile::remove(path(QStringLiteral("run/qz4-vexlin/ports/") + name));
    }
    Pty &pty(const QString &name) { return ptys_.at(name); }

    static void writeFile(const QString &file, const QByteArray &content)
    {
        QFile f(file);
        QVERIFY2(f.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(file));
        f.write(content);
    }

    QTemporaryDir dir;

private:
    Pty &openPty(const QString &name)
    {
        Pty pty;
        char slaveName[256] = {};
        if (::openpty(&pty.master, &pty.slave, slaveName, nullptr, nullptr) != 0)
            qFatal("openpty failed");
        ::fcntl(pty.master, F_SETFL, ::fcntl(pty.master, F_GETFL) | O_NONBLOCK);
        // The far end sees bytes as they are, without echo or line editing.
        termios t{};
        ::tcgetattr(pty.slave, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(pty.slave, TCSANOW, &t);
        pty.slavePath = QString::fromLocal8Bit(slaveName);
        return ptys_[name] = pty;
    }

    std::map<QString, Pty> ptys_;
};
