// SPDX-License-Identifier: MIT
// qz4-box-sim: a QZ-4 Vexlin box on a pseudo-terminal.
//
// The simulator holds the master side of a pseudo-terminal and registers the
// slave as the virtual port ttyV<k> (the first free k) in the virtual-port
// folder, so that qz4-setup lists it as COM900+k. Like the box, it holds a baud
// index and the RTS and DTR masks, reports them in its configuration frame
// "QZ4CONFIG" + baud + RTS + DTR + ';' every interval until the report is
// acknowledged with "QZ4CMD;", and applies each command frame "QZ4CMD" + baud +
// RTS + DTR + ';', reporting its new settings the same way. When the port at
// the far end is closed (its DTR drops), the box starts over and reports again
// until acknowledged, so that each program that opens the port gets a report.
// Every frame it receives is printed as one line on stdout. The link is removed on exit,
// SIGINT, SIGTERM and SIGHUP included.
//
// Without XDG_RUNTIME_DIR the virtual-port folder lies under the runtime folder
// that Qt falls back to, and so the utility: $TMPDIR (or /tmp) followed by
// /runtime-<user name>, created closed to group and others; the simulator says
// so on stderr. The frames' constants come from the protocol header of link/.
//
// SIGUSR1 pulls the cable and plugs it back: the simulator closes the
// pseudo-terminal, so that a port open on it hangs up as for a USB adapter
// pulled out, removes the link, waits the replug delay and registers a new
// pseudo-terminal under the same name. The box then starts as one just
// powered, with the settings it had, reporting them until acknowledged.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "line/unique_fd.h"
#include "link/protocol.h"
#include "platform/private_folder.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr const char *programName = "qz4-box-sim";
using protocol::baudTable;
using protocol::commandMarker;
using protocol::terminator;
// The highest baud index, and the mask with a bit for each of the box's ports.
constexpr int maxBaudIndex = int(baudTable.size()) - 1;
constexpr int maxMask = (1 << protocol::boxPorts.size()) - 1;
constexpr int maxVirtualPorts = 100;
// Input that has not formed a frame is shown once the line has been quiet this long.
constexpr milliseconds quietGap(250);
// How long to wait before looking at a hung-up line again.
constexpr milliseconds hangUpRetry(200);
// Bytes without a frame that are shown at once, however the line goes on.
constexpr std::size_t maxUnparsed = 64;

struct Settings
{
    int baudIndex = 1;
    int rtsMask = 0;
    int dtrMask = 0;
};

struct Options
{
    Settings settings;
    milliseconds interval{2000};
    milliseconds replugDelay{1000};
    std::string portsDir; // empty: $XDG_RUNTIME_DIR/qz4-vexlin/ports
};

volatile sig_atomic_t stopSignal = 0;
volatile sig_atomic_t unplugRequested = 0;

void onStopSignal(int signal)
{
    stopSignal = signal;
}

void onUnplugSignal(int)
{
    unplugRequested = 1;
}

void printUsage(std::FILE *to)
{
    std::fprintf(
        to,
        "Usage: %s [OPTION]...\n"
        "Simulates a QZ-4 Vexlin box on a pseudo-terminal and registers it as the virtual\n"
        "port ttyV<k> (the first free k), which qz4-setup lists as COM900+k.\n"
        "\n"
        "  --baud-index N   the box's baud setting, 0 to 5 (4800, 9600, 19200, 38400,\n"
        "                   57600, 115200); default 1\n"
        "  --rts MASK       RTS mask, 0 to 15 (bit 0 USB, bit 1 COM 1, bit 2 COM 2,\n"
        "                   bit 3 COM 3); default 0\n"
        "  --dtr MASK       DTR mask, 0 to 15, bits as for RTS; default 0\n"
        "  --interval MS    milliseconds between reports until one is acknowledged,\n"
        "                   1 to 3600000; default 2000\n"
        "  --replug-delay MS\n"
        "                   milliseconds the box stays unplugged on SIGUSR1,\n"
        "                   0 to 3600000; default 1000\n"
        "  --dir FOLDER     register the port in FOLDER instead of\n"
        "                   $XDG_RUNTIME_DIR/qz4-vexlin/ports\n"
        "  -h, --help       show this help and exit\n"
        "  --version        show the version and exit\n"
        "Numbers are decimal or hexadecimal with 0x. Stop it with Ctrl+C.\n"
        "Each time the port is closed at the far end, the box reports again until\n"
        "acknowledged, so each program that opens it gets a report.\n"
        "SIGUSR1 (kill -USR1 PID) pulls the cable: the port hangs up and its link goes;\n"
        "after the replug delay the same link comes back on a new pseudo-terminal and\n"
        "the box reports its settings again until acknowledged. A second SIGUSR1\n"
        "while it is unplugged is ignored.\n",
        programName);
}

// The parts of a message, one after another.
template <typename... Parts> std::string joined(const Parts &...parts)
{
    std::string text;
    ((text += parts), ...);
    return text;
}

[[noreturn]] void failUsage(const std::string &message)
{
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", programName,
                 message.c_str(), programName);
    std::exit(2);
}

[[noreturn]] void fail(const std::string &message)
{
    std::fprintf(stderr, "%s: %s\n", programName, message.c_str());
    std::exit(1);
}

std::string errorText(int error)
{
    return std::strerror(error);
}

// A whole decimal number, or hexadecimal after 0x.
std::optional<long> parseNumber(std::string_view text)
{
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty() || text.size() > 9)
        return std::nullopt;
    long value = 0;
    for (char c : text) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return std::nullopt;
        value = value * base + digit;
    }
    return value;
}

Options parseOptions(int argc, char **argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            printUsage(stdout);
            std::exit(0);
        }
        if (arg == "--version") {
            std::printf("%s %s\n", programName, QZ4_VERSION);
            std::exit(0);
        }
        std::string name = arg;
        std::optional<std::string> value;
        if (auto eq = arg.find('='); arg.starts_with("--") && eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
        }
        // The value of option `name`, which the help calls `valueName`.
        auto takeValue = [&](const char *valueName) -> std::string {
            if (value)
                return *value;
            if (i + 1 >= argc)
                failUsage(joined(name, " needs a value: ", name, " ", valueName));
            return argv[++i];
        };
        auto takeNumber = [&](const char *valueName, long low, long high) -> long {
            std::string text = takeValue(valueName);
            std::optional<long> number = parseNumber(text);
            if (!number || *number < low || *number > high)
                failUsage(joined(name, " '", text, "': give a number from ", std::to_string(low),
                                 " to ", std::to_string(high)));
            return *number;
        };
        if (name == "--baud-index")
            options.settings.baudIndex = int(takeNumber("N", 0, maxBaudIndex));
        else if (name == "--rts")
            options.settings.rtsMask = int(takeNumber("MASK", 0, maxMask));
        else if (name == "--dtr")
            options.settings.dtrMask = int(takeNumber("MASK", 0, maxMask));
        else if (name == "--interval")
            options.interval = milliseconds(takeNumber("MS", 1, 3600000));
        else if (name == "--replug-delay")
            options.replugDelay = milliseconds(takeNumber("MS", 0, 3600000));
        else if (name == "--dir") {
            options.portsDir = takeValue("FOLDER");
            if (options.portsDir.empty())
                failUsage("--dir '': give a folder");
        } else if (name == "--help" || name == "--version")
            failUsage(joined(name, " takes no value ('", arg, "')"));
        else if (arg.starts_with("-"))
            failUsage("unknown option '" + name + "'");
        else
            failUsage("unexpected argument '" + arg + "'");
    }
    return options;
}

std::string describe(int baudIndex, int rtsMask, int dtrMask)
{
    char text[96];
    const std::string baud = baudIndex >= 0 && baudIndex < int(baudTable.size())
                                 ? std::to_string(baudTable[size_t(baudIndex)])
                                 : "unknown";
    std::snprintf(text, sizeof text, "baud-index=%d (%s) rts=0x%x dtr=0x%x", baudIndex,
                  baud.c_str(), rtsMask, dtrMask);
    return text;
}

timespec timespecOf(Clock::duration d)
{
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
    return {time_t(ns / 1000000000), long(ns % 1000000000)};
}

std::string hexBytes(std::string_view bytes)
{
    std::string out;
    char hex[4];
    for (unsigned char byte : bytes) {
        std::snprintf(hex, sizeof hex, "%s%02X", out.empty() ? "" : " ", byte);
        out += hex;
    }
    return out;
}

// Makes `path` a folder closed to group and others, creating it if missing.
// An existing folder must be the user's own: the utility trusts nothing else.
void ensurePrivateFolder(const std::string &path)
{
    const PrivateFolderFault fault = makePrivateFolder(path.c_str());
    const int error = errno;
    switch (fault) {
    case PrivateFolderFault::None:
        return;
    case PrivateFolderFault::CannotCreate:
        fail("cannot create the folder " + path + ": " + errorText(error));
    case PrivateFolderFault::Unreadable:
        fail("cannot read the folder " + path + ": " + errorText(error));
    case PrivateFolderFault::NotFolder:
        fail(path + " is not a folder; remove it and start again");
    case PrivateFolderFault::OtherOwner:
        fail("the folder " + path + " belongs to another user; qz4-setup ignores ports there");
    case PrivateFolderFault::OpenToOthers:
        fail("the folder " + path +
             " is open to group or others, so qz4-setup ignores ports there; run chmod 700 " +
             path);
    }
}

// The folder for temporary files as Qt names it: $TMPDIR, or /tmp when that is
// not set, without repeated or trailing slashes.
std::string tempFolder()
{
    const char *tmpdir = std::getenv("TMPDIR");
    std::string path;
    for (char c : std::string_view(tmpdir && *tmpdir ? tmpdir : "/tmp"))
        if (c != '/' || !path.ends_with('/'))
            path += c;
    if (path.size() > 1 && path.ends_with('/'))
        path.pop_back();
    return path;
}

// The runtime folder Qt uses where XDG_RUNTIME_DIR is not set, and so the
// utility: <temp folder>/runtime-<user name>. Like Qt, the simulator creates
// it with mode 700 and takes an existing one only when it is a folder of the
// user's own with mode 700.
std::string fallbackRuntimeDir()
{
    passwd entry;
    passwd *found = nullptr;
    char buffer[4096];
    std::string user;
    if (::getpwuid_r(::geteuid(), &entry, buffer, sizeof buffer, &found) == 0 && found)
        user = found->pw_name;
    std::string path = tempFolder() + "/runtime-" + user;
    struct stat st;
    const PrivateFolderFault fault = makePrivateFolder(path.c_str(), &st);
    const int error = errno;
    switch (fault) {
    case PrivateFolderFault::None:
        // Qt asks for more than a private folder here: mode 700 exactly.
        if ((st.st_mode & 07777) == 0700)
            return path;
        [[fallthrough]];
    case PrivateFolderFault::OpenToOthers:
        fail("the runtime folder " + path + " does not have mode 700, so qz4-setup looks for " +
             "no virtual ports there; run chmod 700 " + path);
    case PrivateFolderFault::CannotCreate:
        fail("cannot create the runtime folder " + path + ": " + errorText(error));
    case PrivateFolderFault::Unreadable:
        fail("cannot read the runtime folder " + path + ": " + errorText(error));
    case PrivateFolderFault::NotFolder:
        fail("the runtime folder " + path +
             " is not a folder, so qz4-setup looks for no "
             "virtual ports there; remove it, or set XDG_RUNTIME_DIR");
    case PrivateFolderFault::OtherOwner:
        fail("the runtime folder " + path +
             " belongs to another user, so qz4-setup looks "
             "for no virtual ports there; remove it, or set XDG_RUNTIME_DIR");
    }
    return path;
}

// The virtual-port folder, made ready for a link.
std::string preparePortsDir(const Options &options)
{
    if (!options.portsDir.empty()) {
        if (::mkdir(options.portsDir.c_str(), 0700) != 0 && errno != EEXIST)
            fail("cannot create the folder " + options.portsDir + ": " + errorText(errno));
        return options.portsDir;
    }
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string runtimeDir;
    if (runtime && *runtime) {
        runtimeDir = runtime;
        struct stat st;
        if (::stat(runtimeDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            fail("XDG_RUNTIME_DIR names " + runtimeDir + ", which is no folder");
        if (!isPrivateFolder(runtimeDir.c_str()))
            std::fprintf(stderr,
                         "%s: warning: %s is not the user's own folder closed to group and "
                         "others, so qz4-setup ignores the virtual ports under it; run chmod "
                         "700 %s, or set XDG_RUNTIME_DIR to a folder of your own\n",
                         programName, runtimeDir.c_str(), runtimeDir.c_str());
    } else {
        runtimeDir = fallbackRuntimeDir();
        std::fprintf(
            stderr,
            "%s: XDG_RUNTIME_DIR is not set; the virtual port goes into %s/qz4-vexlin/ports\n",
            programName, runtimeDir.c_str());
    }
    std::string appDir = runtimeDir + "/qz4-vexlin";
    ensurePrivateFolder(appDir);
    std::string portsDir = appDir + "/ports";
    ensurePrivateFolder(portsDir);
    return portsDir;
}

// Links `link` to `device`; false when the name is taken. A link whose device
// is gone is left over from a simulator that was killed; its name is free again.
bool linkPort(const std::string &link, const std::string &device)
{
    if (::symlink(device.c_str(), link.c_str()) == 0)
        return true;
    if (errno != EEXIST)
        fail("cannot create the link " + link + ": " + errorText(errno));
    struct stat target;
    struct stat self;
    return ::stat(link.c_str(), &target) != 0 && errno == ENOENT &&
           ::lstat(link.c_str(), &self) == 0 && S_ISLNK(self.st_mode) &&
           ::unlink(link.c_str()) == 0 && ::symlink(device.c_str(), link.c_str()) == 0;
}

// Links ttyV<k> to `device` for the first free k.
std::string registerPort(const std::string &portsDir, const std::string &device)
{
    for (int k = 0; k < maxVirtualPorts; ++k) {
        std::string link = portsDir + "/ttyV" + std::to_string(k);
        if (linkPort(link, device))
            return link;
    }
    fail("all of ttyV0 to ttyV99 in " + portsDir + " are taken");
}

// Removes the link if it still names this simulator's device.
void unregisterPort(const std::string &link, const std::string &device)
{
    char target[4096];
    ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n >= 0 && std::string_view(target, size_t(n)) == device)
        ::unlink(link.c_str());
}

struct Frame
{
    enum Kind { Ack, Command, Unparsed } kind;
    std::string bytes;
};

// Takes the complete frames, and the bytes that can form none, from the front
// of `input`, leaving what may still grow into a frame. An acknowledge is the
// marker followed by ';'; a command frame is the marker, three settings bytes
// and ';'. Bytes that are neither run up to the next ';' or the next marker.
// With `flush`, what is left is taken as unparsed too.
std::vector<Frame> takeFrames(std::string &input, bool flush)
{
    std::vector<Frame> frames;
    while (!input.empty()) {
        std::size_t from = 0;
        if (input.starts_with(commandMarker)) {
            constexpr std::size_t commandLength = protocol::commandFrameLength;
            if (input.starts_with(protocol::ackFrame)) {
                frames.push_back({Frame::Ack, input.substr(0, protocol::ackFrame.size())});
                input.erase(0, protocol::ackFrame.size());
                continue;
            }
            if (input.size() >= commandLength && input[commandLength - 1] == terminator) {
                frames.push_back({Frame::Command, input.substr(0, commandLength)});
                input.erase(0, commandLength);
                continue;
            }
            if (input.size() < commandLength && !flush)
                break;
            from = 1;
        }
        std::size_t end = input.find(commandMarker, from);
        if (std::size_t semicolon = input.find(terminator, from); semicolon < end)
            end = semicolon + 1;
        if (end == std::string::npos) {
            if (!flush && input.size() <= maxUnparsed)
                break;
            end = input.size();
        }
        frames.push_back({Frame::Unparsed, input.substr(0, end)});
        input.erase(0, end);
    }
    return frames;
}

class Box
{
public:
    enum class Outcome { Stopped, Unplugged, Failed };

    Box(Settings settings, milliseconds interval) : settings_(settings), interval_(interval) {}

    Settings settings() const { return settings_; }

    // Runs the box on the line `master` as one just powered, until a stop or
    // an unplug signal; Failed when waiting on the line fails.
    Outcome run(int master, const sigset_t &waitMask)
    {
        master_ = master;
        reporting_ = true;
        hungUp_ = false;
        input_.clear();
        output_.clear();
        nextReport_ = Clock::now();
        while (!stopSignal && !unplugRequested) {
            Clock::time_point now = Clock::now();
            if (reporting_ && now >= nextReport_)
                sendReport(now);
            if (!input_.empty() && now - lastInput_ >= quietGap)
                handle(takeFrames(input_, true));

            std::optional<Clock::duration> wait;
            auto waitAtMost = [&](Clock::duration d) {
                d = std::max(d, Clock::duration::zero());
                wait = wait ? std::min(*wait, d) : d;
            };
            if (reporting_)
                waitAtMost(nextReport_ - now);
            if (!input_.empty())
                waitAtMost(lastInput_ + quietGap - now);
            if (hungUp_)
                waitAtMost(hangUpRetry);

            // On a hung-up line the master polls ready at once; it sits out one retry period.
            pollfd pfd{hungUp_ ? -1 : master_, short(POLLIN | (output_.empty() ? 0 : POLLOUT)), 0};
            timespec timeout = timespecOf(wait.value_or(Clock::duration::zero()));
            hungUp_ = false;
            int ready = ::ppoll(&pfd, 1, wait ? &timeout : nullptr, &waitMask);
            if (ready < 0) {
                if (errno == EINTR)
                    continue;
                std::fprintf(stderr, "%s: waiting for the line failed: %s\n", programName,
                             errorText(errno).c_str());
                return Outcome::Failed;
            }
            if (pfd.revents & POLLIN)
                receive();
            else if (pfd.revents & (POLLHUP | POLLERR))
                hangUp();
            if (pfd.revents & POLLOUT)
                flushOutput();
        }
        // Bytes that have formed no frame are shown before the line goes.
        if (!input_.empty())
            handle(takeFrames(input_, true));
        return stopSignal ? Outcome::Stopped : Outcome::Unplugged;
    }

private:
    // The port at the far end was opened or closed: a serial port flushes the
    // line as it opens, and a box whose DTR drops starts over, reporting again
    // until it is acknowledged.
    void portReset()
    {
        if (!reporting_) {
            reporting_ = true;
            nextReport_ = Clock::now() + interval_ / 4;
        }
    }

    // Every program at the far end has closed the port: the next one to
    // open it is reported to, whether or not it flushes the line as it opens.
    void hangUp()
    {
        hungUp_ = true;
        portReset();
    }

    void receive()
    {
        char buffer[4096];
        ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n <= 0) {
            if (n == 0 || (errno != EAGAIN && errno != EINTR))
                hangUp();
            return;
        }
        // Packet mode: each read starts with a status byte; TIOCPKT_DATA
        // (0) is followed by the bytes received, anything else tells of
        // what the far end did to the line.
        if (buffer[0] != TIOCPKT_DATA) {
            if (buffer[0] & (TIOCPKT_FLUSHREAD | TIOCPKT_FLUSHWRITE))
                portReset();
            return;
        }
        if (n == 1)
            return;
        input_.append(buffer + 1, size_t(n - 1));
        lastInput_ = Clock::now();
        handle(takeFrames(input_, false));
    }

    void handle(const std::vector<Frame> &frames)
    {
        for (const Frame &frame : frames) {
            switch (frame.kind) {
            case Frame::Ack:
                reporting_ = false;
                std::printf("ack\n");
                break;
            case Frame::Command:
                applyCommand(frame.bytes);
                break;
            case Frame::Unparsed:
                std::printf("unparsed: %s\n", hexBytes(frame.bytes).c_str());
                break;
            }
        }
    }

    void applyCommand(const std::string &frame)
    {
        std::size_t at = commandMarker.size();
        Settings sent{(unsigned char)frame[at], (unsigned char)frame[at + 1],
                      (unsigned char)frame[at + 2]};
        std::string text = describe(sent.baudIndex, sent.rtsMask, sent.dtrMask);
        const char *reason = sent.baudIndex > maxBaudIndex ? "baud index above 5"
                             : sent.rtsMask > maxMask      ? "RTS mask above 15"
                             : sent.dtrMask > maxMask      ? "DTR mask above 15"
                                                           : nullptr;
        if (reason) {
            std::printf("command rejected: %s (%s)\n", text.c_str(), reason);
            return;
        }
        settings_ = sent;
        // The report goes out before the line is printed, so that whoever reads
        // the line finds the report already on its way.
        reporting_ = true;
        sendReport(Clock::now());
        std::printf("command: %s\n", text.c_str());
    }

    void sendReport(Clock::time_point now)
    {
        nextReport_ = now + interval_;
        // While nobody reads the line, the previous report may still be queued
        // in full; a real box would lose it, the simulator does not pile up more.
        if (!output_.empty())
            return;
        static_assert(protocol::settingsLength == 3, "baud index, RTS mask, DTR mask");
        output_ = std::string(protocol::configMarker);
        output_ += char(settings_.baudIndex);
        output_ += char(settings_.rtsMask);
        output_ += char(settings_.dtrMask);
        output_ += terminator;
        flushOutput();
    }

    void flushOutput()
    {
        while (!output_.empty()) {
            ssize_t n = ::write(master_, output_.data(), output_.size());
            if (n > 0) {
                output_.erase(0, size_t(n));
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno != EAGAIN)
                hungUp_ = true;
            return;
        }
    }

    int master_ = -1;
    Settings settings_;
    milliseconds interval_;
    bool reporting_ = true;
    bool hungUp_ = false;
    Clock::time_point nextReport_;
    Clock::time_point lastInput_;
    std::string input_;
    std::string output_;
};

// The box's end of the cable: a pseudo-terminal in raw mode.
struct Line
{
    UniqueFd master;
    UniqueFd slave;
    std::string device;
};

Line openLine()
{
    Line line;
    int master = -1;
    int slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
        fail("cannot create a pseudo-terminal: " + errorText(errno));
    line.master.reset(master);
    line.slave.reset(slave);
    char device[256];
    if (::ttyname_r(line.slave.get(), device, sizeof device) != 0)
        fail("cannot name the pseudo-terminal: " + errorText(errno));
    line.device = device;
    // The slave stays open in the simulator, so that the line stays up while
    // the utility closes and reopens the port; raw, so that every byte passes
    // unchanged both ways.
    termios raw;
    if (::tcgetattr(line.slave.get(), &raw) == 0) {
        ::cfmakeraw(&raw);
        static_assert(protocol::linkBaud == 9600, "the line runs at B9600");
        ::cfsetspeed(&raw, B9600);
        ::tcsetattr(line.slave.get(), TCSANOW, &raw);
    }
    ::fcntl(line.master.get(), F_SETFL, ::fcntl(line.master.get(), F_GETFL) | O_NONBLOCK);
    ::fcntl(line.master.get(), F_SETFD, FD_CLOEXEC);
    // Packet mode tells the box when the far end flushes the line, as a port
    // does when it opens.
    int packetMode = 1;
    if (::ioctl(line.master.get(), TIOCPKT, &packetMode) != 0)
        fail("cannot put the pseudo-terminal into packet mode: " + errorText(errno));
    ::fcntl(line.slave.get(), F_SETFD, FD_CLOEXEC);
    return line;
}

// Closing the master hangs up every descriptor open on the slave, the
// utility's included: its reads see the end of the line, its writes EIO, as
// for a USB adapter pulled out. The device node goes with the master.
void closeLine(Line &line)
{
    line.master.reset();
    line.slave.reset();
}

// Sits out the replug delay; false when a stop signal ends it. A second
// unplug signal meanwhile changes nothing: the cable is out already.
bool stayUnplugged(milliseconds delay, const sigset_t &waitMask)
{
    Clock::time_point end = Clock::now() + delay;
    while (true) {
        // Waits even with no time left, so that a signal already pending is taken here.
        timespec timeout = timespecOf(std::max(end - Clock::now(), Clock::duration::zero()));
        ::ppoll(nullptr, 0, &timeout, &waitMask);
        unplugRequested = 0;
        if (stopSignal)
            return false;
        if (Clock::now() >= end)
            return true;
    }
}

void announce(const std::string &link, const Line &line, Settings settings)
{
    std::printf("port: %s -> %s\n", link.c_str(), line.device.c_str());
    std::printf("settings: %s\n",
                describe(settings.baudIndex, settings.rtsMask, settings.dtrMask).c_str());
}

} // namespace

int main(int argc, char **argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    Options options = parseOptions(argc, argv);

    // The stop and unplug signals stay blocked except while the simulator
    // waits, so that one arriving at any other moment is seen at the next wait
    // and the link is still removed.
    constexpr std::array handledSignals = {SIGINT, SIGTERM, SIGHUP, SIGUSR1};
    sigset_t blocked;
    sigset_t waitMask;
    sigemptyset(&blocked);
    for (int signal : handledSignals)
        sigaddset(&blocked, signal);
    sigprocmask(SIG_BLOCK, &blocked, &waitMask);
    for (int signal : handledSignals) {
        struct sigaction action
        {
        };
        action.sa_handler = signal == SIGUSR1 ? onUnplugSignal : onStopSignal;
        sigemptyset(&action.sa_mask);
        sigaction(signal, &action, nullptr);
        sigdelset(&waitMask, signal);
    }

    std::string portsDir = preparePortsDir(options);
    Line line = openLine();
    std::string link = registerPort(portsDir, line.device);

    Box box(options.settings, options.interval);
    Box::Outcome outcome;
    while (true) {
        announce(link, line, box.settings());
        outcome = box.run(line.master.get(), waitMask);
        if (outcome != Box::Outcome::Unplugged)
            break;
        closeLine(line);
        unregisterPort(link, line.device);
        std::printf("unplugged: %s\n", link.c_str());
        if (!stayUnplugged(options.replugDelay, waitMask)) {
            outcome = Box::Outcome::Stopped;
            break;
        }
        line = openLine();
        if (!linkPort(link, line.device))
            fail("cannot plug the box back in: " + link + " was taken by another port meanwhile");
    }

    unregisterPort(link, line.device);
    if (outcome == Box::Outcome::Stopped)
        std::printf("stopped by SIG%s; %s removed\n", sigabbrev_np(stopSignal), link.c_str());
    closeLine(line);
    return outcome == Box::Outcome::Stopped ? 0 : 1;
}
