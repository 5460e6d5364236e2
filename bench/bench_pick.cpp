// SPDX-License-Identifier: MIT
// Picking a port in the setup window, as the user-interface thread lives it.
// The window runs offscreen in this process on a machine of its own (one port,
// ttyUSB0 as COM100, its node a link to a pseudo-terminal); the box is a thread
// at the pseudo-terminal's far end that writes a configuration frame every
// 5 ms until it reads the acknowledge. Printed, with no goal and no verdict:
// 1. a pick of COM100 by a click on its entry, repeated: the longest single
//    event the user-interface thread handles from the click to the first
//    acknowledge (every outermost notify() timed), and the time from the click
//    to the acknowledge read at the far end; median and maximum;
// 2. the same with a load of processes of this user holding many descriptors,
//    which the search for another holder of the device reads through /proc;
// 3. the longest event while the poll's rate is changed and "Save" pressed
//    with a far end that has stopped reading (output queued in the line);
// 4. the CPU time of the wait for a device that is back but held by another
//    program: the open device goes away, comes back under the same name held
//    open by a child process, and the window waits for it, over 10 s of its
//    event loop; with and without the load.
// The machine's own ports are never looked at; the load's processes and the
// holder are this program's children, ended by their pids, and die with it.
//
//   bench_pick [--picks N] [--processes N] [--descriptors N]
//   (defaults 20 picks, 500 processes holding 100 descriptors each)

#include "app/application.h"
#include "app/setup_window.h"
#include "bench/bench_machine.h"
#include "discovery/port_list_provider.h"
#include "link/protocol.h"

#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QMetaEnum>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// How long a pick may take to be acknowledged before it counts as unanswered.
constexpr int ackTimeoutMs = 10000;
constexpr int waitSeconds = 10;

qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

// The application as the utility runs it, timing every event it handles at
// the outermost level: an event handled inside another one's handler (a
// nested loop, a sendEvent) counts in its caller's time.
class TimingApplication : public Application
{
public:
    using Application::Application;

    bool notify(QObject *receiver, QEvent *event) override
    {
        if (depth_++ > 0) {
            const bool handled = Application::notify(receiver, event);
            --depth_;
            return handled;
        }
        const QEvent::Type type = event->type();
        const qint64 start = nowNs();
        bool handled = false;
        try {
            handled = Application::notify(receiver, event);
        } catch (...) {
            depth_ = 0;
            throw;
        }
        depth_ = 0;
        const qint64 took = nowNs() - start;
        if (recording && took > longestNs) {
            longestNs = took;
            longestType = type;
        }
        return handled;
    }

    void startRecording()
    {
        longestNs = 0;
        longestType = QEvent::None;
        recording = true;
    }

    bool recording = false;
    qint64 longestNs = 0;
    QEvent::Type longestType = QEvent::None;

private:
    int depth_ = 0;
};

// A pseudo-terminal: the slave is the port's device, the master the box's end.
// The slave stays open here as well, so that the line stays up while the
// window has it closed.
struct Line
{
    int master = -1;
    int slave = -1;
    QByteArray slavePath;

    bool open()
    {
        char name[256] = {};
        if (::openpty(&master, &slave, name, nullptr, nullptr) != 0)
            return false;
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
        ::fcntl(master, F_SETFD, FD_CLOEXEC);
        ::fcntl(slave, F_SETFD, FD_CLOEXEC);
        termios t{};
        ::tcgetattr(slave, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(slave, TCSANOW, &t);
        slavePath = name;
        return true;
    }
    void closeMaster()
    {
        if (master >= 0)
            ::close(master);
        master = -1;
    }
    void close()
    {
        closeMaster();
        if (slave >= 0)
            ::close(slave);
        slave = -1;
    }
    // Drops what either side has written and not yet read.
    void drain() const
    {
        char buf[4096];
        while (::read(master, buf, sizeof buf) > 0) {
        }
        ::tcflush(slave, TCIOFLUSH);
    }
};

// The box on a line's master: once told to report, it writes a configuration
// frame every 5 ms until it reads the acknowledge, notes when, and waits for
// the next report.
class Box
{
public:
    explicit Box(int master) : master_(master), thread_([this] { run(); }) {}
    ~Box()
    {
        stop_ = true;
        thread_.join();
    }
    Box(const Box &) = delete;
    Box &operator=(const Box &) = delete;

    void report()
    {
        ackAt_ = 0;
        reporting_ = true;
    }
    bool acknowledged() const { return ackAt_ != 0; }
    qint64 ackAt() const { return ackAt_; }

private:
    void run()
    {
        const std::string frame =
            std::string(protocol::configMarker) + "\x01\x02\x03" + protocol::terminator;
        std::string heard;
        while (!stop_) {
            if (!reporting_) {
                ::usleep(500);
                continue;
            }
            heard.clear();
            qint64 nextFrame = 0;
            while (!stop_ && reporting_) {
                if (nowNs() >= nextFrame) {
                    [[maybe_unused]] const ssize_t n = ::write(master_, frame.data(), frame.size());
                    nextFrame = nowNs() + 5'000'000;
                }
                pollfd p = {master_, POLLIN, 0};
                const int waitMs = int(std::max<qint64>(1, (nextFrame - nowNs()) / 1'000'000));
                if (::poll(&p, 1, waitMs) <= 0 || !(p.revents & POLLIN))
                    continue;
                char buf[256];
                const ssize_t n = ::read(master_, buf, sizeof buf);
                if (n <= 0)
                    continue;
                heard.append(buf, size_t(n));
                if (heard.find(protocol::ackFrame) != std::string::npos) {
                    ackAt_ = nowNs();
                    reporting_ = false;
                }
            }
        }
    }

    int master_;
    std::atomic<bool> stop_ = false;
    std::atomic<bool> reporting_ = false;
    std::atomic<qint64> ackAt_ = 0;
    std::thread thread_;
};

// Closes every descriptor of a freshly forked child but `keep`.
void closeAllBut(int keep)
{
    if (keep > 0)
        ::close_range(0, unsigned(keep) - 1, 0);
    ::close_range(unsigned(keep) + 1, ~0U, 0);
}

// Waits up to `ms` for `count` bytes on `fd`; the bytes read.
std::string readFor(int fd, size_t count, int ms)
{
    std::string out;
    const qint64 deadline = nowNs() + qint64(ms) * 1'000'000;
    while (out.size() < count) {
        const qint64 left = (deadline - nowNs()) / 1'000'000;
        if (left <= 0)
            break;
        pollfd p = {fd, POLLIN, 0};
        if (::poll(&p, 1, int(left)) <= 0)
            continue;
        char buf[512];
        const ssize_t n = ::read(fd, buf, std::min(sizeof buf, count - out.size()));
        if (n <= 0)
            break;
        out.append(buf, size_t(n));
    }
    return out;
}

// The number of open descriptors of process `pid`, as /proc lists them.
int descriptorsOf(pid_t pid)
{
    const QByteArray folder = "/proc/" + QByteArray::number(pid) + "/fd";
    DIR *dir = ::opendir(folder.constData());
    if (!dir)
        return 0;
    int count = 0;
    while (const dirent *e = ::readdir(dir))
        count += e->d_name[0] != '.';
    ::closedir(dir);
    return count;
}

// Processes of this user and their descriptors, as the search for a holder meets them.
std::pair<int, long> processesOfUser()
{
    DIR *proc = ::opendir("/proc");
    if (!proc)
        return {0, 0};
    int processes = 0;
    long descriptors = 0;
    while (const dirent *e = ::readdir(proc)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9')
            continue;
        struct stat st = {};
        const QByteArray folder = QByteArray("/proc/") + e->d_name;
        if (::stat(folder.constData(), &st) != 0 || st.st_uid != ::getuid())
            continue;
        ++processes;
        descriptors += descriptorsOf(pid_t(std::atol(e->d_name)));
    }
    ::closedir(proc);
    return {processes, descriptors};
}

// A child process that dies with this one, and is killed and reaped when the
// object goes.
class Child
{
public:
    // Forks a child that closes all it inherited, runs `setup`, reports its
    // result on a pipe and sleeps; nullopt when the fork or the report fails.
    template <typename Setup> static std::optional<Child> start(const char *name, Setup setup)
    {
        int ready[2];
        if (::pipe(ready) != 0)
            return std::nullopt;
        const pid_t parent = ::getpid();
        const pid_t pid = ::fork();
        if (pid < 0) {
            ::close(ready[0]);
            ::close(ready[1]);
            return std::nullopt;
        }
        if (pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent)
                ::_exit(0);
            ::prctl(PR_SET_NAME, name);
            closeAllBut(ready[1]);
            const char done = setup() ? 'y' : 'n';
            [[maybe_unused]] const ssize_t n = ::write(ready[1], &done, 1);
            ::close(ready[1]);
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        Child child(pid);
        const std::string done = readFor(ready[0], 1, 5000);
        ::close(ready[0]);
        if (done != "y")
            return std::nullopt;
        return child;
    }

    Child(Child &&other) noexcept : pid_(std::exchange(other.pid_, -1)) {}
    Child &operator=(Child &&) = delete;
    Child(const Child &) = delete;
    ~Child()
    {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    pid_t pid() const { return pid_; }

private:
    explicit Child(pid_t pid) : pid_(pid) {}
    pid_t pid_;
};

// Processes of this user, each with `descriptors` descriptors open on /dev/null.
std::vector<Child> makeLoad(int processes, int descriptors)
{
    std::vector<Child> load;
    load.reserve(size_t(processes));
    for (int i = 0; i < processes; ++i) {
        std::optional<Child> child = Child::start("bench-load", [descriptors] {
            rlimit limit = {};
            ::getrlimit(RLIMIT_NOFILE, &limit);
            if (limit.rlim_cur < rlim_t(descriptors) + 8) {
                limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, rlim_t(descriptors) + 8);
                ::setrlimit(RLIMIT_NOFILE, &limit);
            }
            const int null = ::open("/dev/null", O_RDONLY);
            if (null < 0)
                return false;
            for (int k = 1; k < descriptors; ++k)
                if (::dup(null) < 0)
                    return false;
            return true;
        });
        if (!child)
            break;
        load.push_back(std::move(*child));
    }
    return load;
}

const char *eventName(QEvent::Type type)
{
    const char *name = QMetaEnum::fromType<QEvent::Type>().valueToKey(type);
    return name ? name : "an event of the program's own";
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

double maximum(const std::vector<double> &values)
{
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

class Bench
{
public:
    Bench(TimingApplication &app, const QString &folder, Line &line)
        : app_(app), folder_(folder),
          paths_(benchMachine(folder, QFile::decodeName(line.slavePath))), form_(paths_),
          provider_(paths_)
    {
        form_.setPortProvider(&provider_);
        form_.show();
        list_ = form_.findChild<QListWidget *>(QStringLiteral("portList"));
        label_ = form_.findChild<QLabel *>(QStringLiteral("portLabel"));
    }

    // The window is shown and lists COM100.
    bool ready()
    {
        return list_ && label_ && QTest::qWaitForWindowExposed(&form_) &&
               QTest::qWaitFor([&] { return row(QStringLiteral("COM100")) >= 0; }, 5000);
    }

    QString label() const { return label_->text(); }

    void click(const QString &entry)
    {
        const QRect r = list_->visualItemRect(list_->item(row(entry)));
        QTest::mouseClick(list_->viewport(), Qt::LeftButton, {}, r.center());
    }

    // Runs the event loop until `done` or `ms` have passed; whether `done` came.
    template <typename Done> bool runUntil(Done done, int ms)
    {
        QEventLoop loop;
        QTimer check;
        check.setTimerType(Qt::PreciseTimer);
        check.setInterval(1);
        QObject::connect(&check, &QTimer::timeout, &loop, [&] {
            if (done())
                loop.quit();
        });
        QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
        check.start();
        if (!done())
            loop.exec();
        return done();
    }
    // Runs the event loop for `ms`.
    void run(int ms)
    {
        QEventLoop loop;
        QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
        loop.exec();
    }

    // Picks COM100 `picks` times, with "Disable" clicked before each pick so
    // that every pick opens the port; prints the figures.
    void picks(const char *what, Line &line, int picks)
    {
        Box box(line.master);
        std::vector<double> longestMs, ackMs;
        QEvent::Type worstType = QEvent::None;
        double worst = -1;
        int unanswered = 0;
        for (int i = 0; i < picks; ++i) {
            if (label() != QStringLiteral("COM disabled"))
                click(QStringLiteral("Disable"));
            run(30);
            line.drain();
            app_.startRecording();
            box.report();
            const qint64 clicked = nowNs();
            click(QStringLiteral("COM100"));
            const bool acked = runUntil([&] { return box.acknowledged(); }, ackTimeoutMs);
            app_.recording = false;
            const double longest = double(app_.longestNs) / 1e6;
            longestMs.push_back(longest);
            if (longest > worst) {
                worst = longest;
                worstType = app_.longestType;
            }
            if (!acked) {
                ++unanswered;
                std::printf("  pick %d: no acknowledge within %d s (label \"%s\")\n", i + 1,
                            ackTimeoutMs / 1000, qPrintable(label()));
                continue;
            }
            ackMs.push_back(double(box.ackAt() - clicked) / 1e6);
        }
        std::printf("%s, %d picks of COM100:\n", what, picks);
        std::printf("  longest event on the user-interface thread: median %8.2f ms   max %8.2f ms"
                    "   (the longest: %s)\n",
                    median(longestMs), maximum(longestMs), eventName(worstType));
        if (ackMs.empty())
            std::printf("  click to acknowledge: no pick acknowledged\n");
        else
            std::printf(
                "  click to acknowledge:                       median %8.2f ms   max "
                "%8.2f ms%s\n",
                median(ackMs), maximum(ackMs),
                unanswered ? qPrintable(QStringLiteral("   (%1 unanswered)").arg(unanswered)) : "");
        std::fflush(stdout);
    }

    // With COM100 open on `line` and a box that has reported, the far end
    // stops reading: output fills the line, the poll's rate is changed and
    // "Save" pressed. Prints the longest event of the user-interface thread
    // meanwhile, and whether the rate and the frame went out once the far end
    // read again.
    bool rateChange(Line &line)
    {
        std::printf("a rate change with the far end not reading:\n");
        if (label() != QStringLiteral("Using COM100"))
            click(QStringLiteral("COM100"));
        if (!runUntil([&] { return label() == QStringLiteral("Using COM100"); }, 5000)) {
            std::printf("  not measured: COM100 did not open\n");
            return false;
        }
        // Baud index 1, RTS on USB, no DTR: the last byte is a NUL.
        std::string report(protocol::configMarker);
        report += {'\x01', '\x01', '\x00', protocol::terminator};
        [[maybe_unused]] const auto sent = ::write(line.master, report.data(), report.size());
        auto *baud = form_.findChild<QComboBox *>(QStringLiteral("baudRateBox"));
        runUntil([&] { return baud->currentIndex() == 1; }, 5000);
        line.drain();
        const QByteArray filler(1000, 'f');
        qsizetype queued = 0;
        for (int i = 0; i < 1000 && form_.session().write(filler); ++i) {
            queued += filler.size();
            run(1);
        }
        app_.startRecording();
        form_.findChild<QComboBox *>(QStringLiteral("pollBaudBox"))->setCurrentIndex(2);
        auto *save = form_.findChild<QPushButton *>(QStringLiteral("saveButton"));
        QTest::mouseClick(save, Qt::LeftButton);
        run(500);
        app_.recording = false;
        std::printf("  %lld bytes queued; longest event over 0.5 s: %.2f ms (%s)\n",
                    qlonglong(queued), double(app_.longestNs) / 1e6, eventName(app_.longestType));
        qsizetype read = 0;
        char buf[4096];
        runUntil(
            [&] {
                ssize_t n;
                while ((n = ::read(line.master, buf, sizeof buf)) > 0)
                    read += n;
                termios t{};
                ::tcgetattr(line.slave, &t);
                return read >= queued + protocol::commandFrameLength && ::cfgetospeed(&t) == B19200;
            },
            10000);
        termios t{};
        ::tcgetattr(line.slave, &t);
        const bool done =
            ::cfgetospeed(&t) == B19200 && read >= queued + protocol::commandFrameLength;
        std::printf("  then read %lld bytes, rate %s\n", qlonglong(read),
                    done ? "19200 as asked" : "NOT changed");
        form_.findChild<QComboBox *>(QStringLiteral("pollBaudBox"))->setCurrentIndex(1);
        std::fflush(stdout);
        return done;
    }

    // With COM100 open on `line`: the device goes away, comes back under the
    // same name on a new pseudo-terminal held open by a child process, and the
    // window waits; its CPU time over the wait is printed. Afterwards the
    // holder lets go and the window reopens the port on the new line, which
    // takes `line`'s place. False when the window did not go along.
    bool heldWait(const char *what, Line &line)
    {
        std::printf("%s, the wait for COM100 back but held by another process:\n", what);
        if (label() != QStringLiteral("Using COM100"))
            click(QStringLiteral("COM100"));
        if (label() != QStringLiteral("Using COM100")) {
            std::printf("  not measured: COM100 did not open (label \"%s\")\n",
                        qPrintable(label()));
            return false;
        }
        const auto disabled = [&] { return label() == QStringLiteral("COM disabled"); };
        line.closeMaster(); // the far end hangs up
        if (!runUntil(disabled, 3000)) {
            QFile::remove(node());
            if (!runUntil(disabled, 3000)) {
                std::printf("  not measured: the window did not see the device go (label \"%s\")\n",
                            qPrintable(label()));
                return false;
            }
        }
        line.close();

        Line back;
        if (!back.open()) {
            std::printf("  not measured: openpty failed\n");
            return false;
        }
        const QByteArray slave = back.slavePath;
        std::optional<Child> holder = Child::start(
            "bench-holder", [&slave] { return ::open(slave.constData(), O_RDWR | O_NOCTTY) >= 0; });
        if (!holder) {
            std::printf("  not measured: no process to hold the device\n");
            back.close();
            return false;
        }
        relink(back.slavePath);
        // Two ticks at least, for a reopening that must not come.
        run(1200);
        if (!disabled()) {
            std::printf("  not measured: the window reopened the held device (label \"%s\")\n",
                        qPrintable(label()));
            holder.reset();
            line = back;
            return false;
        }

        int ticks = 0;
        QObject counter;
        QObject::connect(&form_.tickTimer(), &QTimer::timeout, &counter, [&ticks] { ++ticks; });
        rusage before = {}, after = {};
        ::getrusage(RUSAGE_SELF, &before);
        QElapsedTimer wall;
        wall.start();
        run(waitSeconds * 1000);
        ::getrusage(RUSAGE_SELF, &after);
        const double wallMs = double(wall.nsecsElapsed()) / 1e6;
        const auto ms = [](const timeval &t) { return double(t.tv_sec) * 1e3 + t.tv_usec / 1e3; };
        const double cpuMs =
            ms(after.ru_utime) - ms(before.ru_utime) + ms(after.ru_stime) - ms(before.ru_stime);
        std::printf("  CPU %.2f %% of a core over %.1f s (%.1f ms user+sys; %d ticks, %.2f ms "
                    "a tick); label \"%s\"\n",
                    100 * cpuMs / wallMs, wallMs / 1000, cpuMs, ticks, ticks ? cpuMs / ticks : 0.0,
                    qPrintable(label()));

        holder.reset();
        if (!runUntil([&] { return label() == QStringLiteral("Using COM100"); }, 3000))
            std::printf("  (the window did not reopen COM100 once let go: label \"%s\")\n",
                        qPrintable(label()));
        line = back;
        std::fflush(stdout);
        return label() == QStringLiteral("Using COM100");
    }

private:
    int row(const QString &text) const
    {
        for (int i = 0; i < list_->count(); ++i)
            if (list_->item(i)->text() == text)
                return i;
        return -1;
    }
    QString node() const { return folder_ + QStringLiteral("/dev/ttyUSB0"); }
    // Points the port's node at another device, in one step.
    void relink(const QByteArray &device)
    {
        const QString next = node() + QStringLiteral(".next");
        QFile::remove(next);
        QFile::link(QFile::decodeName(device), next);
        ::rename(QFile::encodeName(next).constData(), QFile::encodeName(node()).constData());
    }

    TimingApplication &app_;
    QString folder_;
    SystemPaths paths_;
    SetupWindow form_;
    PortListProvider provider_;
    QListWidget *list_ = nullptr;
    QLabel *label_ = nullptr;
};

int argument(const QStringList &args, const QString &name, int fallback)
{
    const qsizetype i = args.indexOf(name);
    bool ok = false;
    const int value = i >= 0 && i + 1 < args.size() ? args.at(i + 1).toInt(&ok) : 0;
    return ok && value > 0 ? value : fallback;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    Application::preparePlatform();
    TimingApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int picks = argument(args, QStringLiteral("--picks"), 20);
    const int processes = argument(args, QStringLiteral("--processes"), 500);
    const int descriptors = argument(args, QStringLiteral("--descriptors"), 100);

    QTemporaryDir dir;
    Line line;
    if (!dir.isValid() || !line.open()) {
        std::fprintf(stderr, "bench_pick: no temporary folder or no pseudo-terminal\n");
        return 1;
    }
    int status = 0;
    {
        Bench bench(app, dir.path(), line);
        if (!bench.ready()) {
            std::fprintf(stderr, "bench_pick: the window did not list COM100\n");
            return 1;
        }
        const auto [userProcesses, userDescriptors] = processesOfUser();
        std::printf("this user's processes before the load: %d, with %ld descriptors\n",
                    userProcesses, userDescriptors);
        bench.picks("no load", line, picks);
        if (!bench.rateChange(line))
            status = 1;
        if (!bench.heldWait("no load", line))
            status = 1;

        std::vector<Child> load = makeLoad(processes, descriptors);
        long made = 0;
        for (const Child &child : load)
            made += descriptorsOf(child.pid());
        const auto [loadedProcesses, loadedDescriptors] = processesOfUser();
        std::printf("load: %zu processes made, holding %ld descriptors on /dev/null; this "
                    "user's processes now %d, with %ld descriptors\n",
                    load.size(), made, loadedProcesses, loadedDescriptors);
        std::fflush(stdout);
        if (status == 0)
            bench.picks("with the load", line, picks);
        if (status == 0 && !bench.heldWait("with the load", line))
            status = 1;
        load.clear();
    }
    line.close();
    return status;
}
