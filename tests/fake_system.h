// SPDX-License-Identifier: MIT
#pragma once
// A machine in a temporary folder: a sysfs tree, a /dev folder, a private
// virtual-port folder, a lock-file folder and a place for the remote-ports
// file, with serial ports that are pseudo-terminals, USB adapters among them.
// Tests point SystemPaths at it; no real port is touched.

#include "platform/private_folder.h"
#include "platform/serial_port_map.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <pty.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>

// What sysfs tells of a USB serial adapter. An empty attribute is left out of
// the tree, as a device without that string descriptor has it.
struct UsbAttributes
{
    QByteArray vendor = "0403";                 // idVendor
    QByteArray product = "6001";                // idProduct
    QByteArray manufacturer = "FTDI";           // manufacturer
    QByteArray productName = "FT232R USB UART"; // product
    QByteArray serial = "A10KZP3X";             // serial
    QString usbPath = QStringLiteral("1-1");    // the USB device's folder: bus-port.port
    QString driver = QStringLiteral("ftdi_sio");
};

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
    QByteArray receiveExactly(qsizetype count, int ms = 10000) const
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

// Another program holding a port: a forked process named `program` that runs
// `hold` (such as opening the device and taking an flock on it), then waits
// until the object goes and kills it. It keeps none of the test's descriptors,
// so it holds no port but those `hold` opens.
//
// With `handOver`, the process forks a child once `hold` has run and exits, as
// a program that leaves a device (and its locks) to a child does: pid() is the
// child, which keeps what was held, and exitedPid() the process that took it,
// already reaped.
class HoldingProcess
{
public:
    explicit HoldingProcess(const std::function<bool()> &hold, const char *program = "qz4-holder",
                            bool handOver = false)
    {
        int ready[2];
        if (::pipe(ready) != 0)
            qFatal("pipe failed");
        pid_ = ::fork();
        if (pid_ < 0)
            qFatal("fork failed");
        if (pid_ == 0) {
            ::close(ready[0]);
            if (ready[1] > 3)
                ::close_range(3, unsigned(ready[1]) - 1, 0);
            ::close_range(unsigned(ready[1]) + 1, ~0U, 0);
            ::prctl(PR_SET_NAME, program);
            const bool held = hold();
            if (handOver) {
                const pid_t child = ::fork();
                if (child != 0) {
                    if (child < 0) {
                        const Report failed{'n', ::getpid()};
                        [[maybe_unused]] auto written = ::write(ready[1], &failed, sizeof failed);
                    }
                    ::_exit(0);
                }
            }
            const Report report{held ? 'y' : 'n', ::getpid()};
            [[maybe_unused]] auto written = ::write(ready[1], &report, sizeof report);
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        Report report{};
        held_ = ::read(ready[0], &report, sizeof report) == ssize_t(sizeof report) &&
                report.done == 'y';
        ::close(ready[0]);
        if (handOver) {
            ::waitpid(pid_, nullptr, 0);
            exited_ = pid_;
            pid_ = held_ ? report.pid : -1;
        }
    }
    ~HoldingProcess()
    {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGKILL);
        if (exited_ < 0) {
            ::waitpid(pid_, nullptr, 0);
            return;
        }
        // A child handed over to is no child of the test's: it is gone once it
        // has no /proc entry or is a zombie, which holds nothing.
        const QByteArray stat = "/proc/" + QByteArray::number(pid_) + "/stat";
        QDeadlineTimer deadline(5000);
        while (!deadline.hasExpired()) {
            QFile f(QString::fromLatin1(stat));
            if (!f.open(QIODevice::ReadOnly))
                return;
            const QByteArray line = f.readAll();
            const qsizetype end = line.lastIndexOf(") ");
            if (end < 0 || line.mid(end + 2, 1) == "Z")
                return;
            ::usleep(1000);
        }
    }
    HoldingProcess(const HoldingProcess &) = delete;
    HoldingProcess &operator=(const HoldingProcess &) = delete;

    pid_t pid() const { return pid_; }
    // With handOver: the process that ran `hold` and exited.
    pid_t exitedPid() const { return exited_; }
    // `hold` succeeded.
    bool held() const { return held_; }

private:
    struct Report
    {
        char done;
        pid_t pid;
    };
    pid_t pid_ = -1;
    pid_t exited_ = -1;
    bool held_ = false;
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
        for (const char *d : {"run", "run/qz4-vexlin", "run/qz4-vexlin/ports"}) {
            const QByteArray folder = QFile::encodeName(path(QString::fromLatin1(d)));
            if (makePrivateFolder(folder.constData()) != PrivateFolderFault::None)
                qFatal("cannot make the private folder %s", folder.constData());
        }
        root.mkpath(QStringLiteral("config/qz4-vexlin"));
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
        p.remotePortsFile = remotePortsFile();
        p.remotePortsNotes = remotePortsNotes_;
        return p;
    }

    // The remote-ports file of the machine; there is none until it is written.
    QString remotePortsFile() const
    {
        return path(QStringLiteral("config/qz4-vexlin/remote-ports"));
    }
    // Writes the remote-ports file with `mode` as an editor does, into a new
    // file put in the old one's place.
    void writeRemotePorts(const QByteArray &content, mode_t mode = 0600) const
    {
        const QString next = remotePortsFile() + QStringLiteral(".new");
        writeFile(next, content);
        QVERIFY(::chmod(QFile::encodeName(next).constData(), mode) == 0);
        QVERIFY(::rename(QFile::encodeName(next).constData(),
                         QFile::encodeName(remotePortsFile()).constData()) == 0);
    }
    // What the serial-port maps of these paths said of the remote-ports file, in order.
    QStringList remotePortsMessages;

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
    // A USB serial adapter as the kernel shows it, whose device node is a
    // pseudo-terminal:
    //   sys/devices/pci0000:00/0000:00:14.0/usb1/<usbPath>/       idVendor, idProduct, ...
    //     <usbPath>:1.0/                                          driver ->
    //     bus/usb/drivers/<driver>
    //       <name>/                                               driver ->
    //       bus/usb-serial/drivers/<driver>
    //         tty/<name>/                                         device -> ../.. (the class
    //         folder)
    //   sys/class/tty/<name> -> the class folder
    // The port device of a ttyACM has no driver of its own: cdc_acm binds the interface.
    // Each adapter needs a usbPath of its own.
    Pty &addUsbPort(const QString &name, const UsbAttributes &usb = {})
    {
        const QString usbDevice =
            path(QStringLiteral("sys/devices/pci0000:00/0000:00:14.0/usb1/") + usb.usbPath);
        const QString interface = usbDevice + u'/' + usb.usbPath + QStringLiteral(":1.0");
        const QString port = interface + u'/' + name;
        const QString classFolder = port + QStringLiteral("/tty/") + name;
        QDir().mkpath(classFolder);
        const std::pair<const char *, QByteArray> attributes[] = {
            {"idVendor", usb.vendor},
            {"idProduct", usb.product},
            {"manufacturer", usb.manufacturer},
            {"product", usb.productName},
            {"serial", usb.serial}};
        for (const auto &[file, value] : attributes)
            if (!value.isEmpty())
                writeFile(usbDevice + u'/' + QLatin1StringView(file), value + '\n');
        const QString usbDriver = path(QStringLiteral("sys/bus/usb/drivers/") + usb.driver);
        QDir().mkpath(usbDriver);
        QFile::link(usbDriver, interface + QStringLiteral("/driver"));
        if (!name.startsWith(QLatin1StringView("ttyACM"))) {
            const QString serialDriver =
                path(QStringLiteral("sys/bus/usb-serial/drivers/") + usb.driver);
            QDir().mkpath(serialDriver);
            QFile::link(serialDriver, port + QStringLiteral("/driver"));
        }
        QFile::link(port, classFolder + QStringLiteral("/device"));
        QFile::link(classFolder, path(QStringLiteral("sys/class/tty/") + name));
        usbDevices_[name] = usbDevice;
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
    // Removes a port's entries, a USB adapter's device tree with them, as an
    // unplug does; its pseudo-terminal stays as it is.
    void removePort(const QString &name)
    {
        QFile::remove(path(QStringLiteral("sys/class/tty/") + name));
        QDir(path(QStringLiteral("sys/class/tty/") + name)).removeRecursively();
        QFile::remove(path(QStringLiteral("dev/") + name));
        QFile::remove(path(QStringLiteral("run/qz4-vexlin/ports/") + name));
        if (const auto usb = usbDevices_.find(name); usb != usbDevices_.end()) {
            QDir(usb->second).removeRecursively();
            usbDevices_.erase(usb);
        }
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
    std::map<QString, QString> usbDevices_; // port name -> its USB device folder
    std::shared_ptr<RemotePortsNotes> remotePortsNotes_ = std::make_shared<RemotePortsNotes>(
        [this](const QString &message) { remotePortsMessages << message; });
};
