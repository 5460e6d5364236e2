// SPDX-License-Identifier: MIT
// Time from start to the window shown, and peak resident memory, of programs
// that open one top-level window, measured the same way for each, in turns.
//
//   bench_window_start [--runs N] [--settle-ms MS] PROGRAM REFERENCE
//
// Each run starts a program on the X server named by DISPLAY and watches the
// server from outside: the time from fork to the MapNotify of its top-level
// window ("mapped"), and to the first paint ("shown"): the moment from which a
// pixel near the window's bottom-right corner, sampled every 0.2 ms, holds the
// colour it still holds at the end of the run. After MS milliseconds
// (default 1500) the program's VmHWM is read and the program is ended. The
// programs take turns, after one warm-up run each; medians are printed.
//
// libxcb is loaded at run time, so that this program needs nothing at link
// time beyond what every benchmark links.

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const std::string &message)
{
    std::fprintf(stderr, "bench_window_start: %s\n", message.c_str());
    std::exit(1);
}

// The few libxcb calls used, looked up in libxcb.so.1.
struct Xcb
{
// NOLINTNEXTLINE(bugprone-macro-parentheses): `name` is a declarator, not an expression
#define XCB_CALL(name) decltype(&::name) name = nullptr
    XCB_CALL(xcb_connect);
    XCB_CALL(xcb_connection_has_error);
    XCB_CALL(xcb_get_setup);
    XCB_CALL(xcb_setup_roots_iterator);
    XCB_CALL(xcb_change_window_attributes);
    XCB_CALL(xcb_flush);
    XCB_CALL(xcb_get_file_descriptor);
    XCB_CALL(xcb_poll_for_event);
    XCB_CALL(xcb_get_image);
    XCB_CALL(xcb_get_image_reply);
    XCB_CALL(xcb_get_image_data);
    XCB_CALL(xcb_get_image_data_length);
    XCB_CALL(xcb_disconnect);
#undef XCB_CALL

    Xcb()
    {
        void *lib = ::dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
        if (!lib)
            fail(std::string("cannot load libxcb: ") + ::dlerror());
        auto resolve = [lib](auto &fn, const char *name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(::dlsym(lib, name));
            if (!fn)
                fail(std::string("libxcb lacks ") + name);
        };
#define XCB_RESOLVE(name) resolve(name, #name)
        XCB_RESOLVE(xcb_connect);
        XCB_RESOLVE(xcb_connection_has_error);
        XCB_RESOLVE(xcb_get_setup);
        XCB_RESOLVE(xcb_setup_roots_iterator);
        XCB_RESOLVE(xcb_change_window_attributes);
        XCB_RESOLVE(xcb_flush);
        XCB_RESOLVE(xcb_get_file_descriptor);
        XCB_RESOLVE(xcb_poll_for_event);
        XCB_RESOLVE(xcb_get_image);
        XCB_RESOLVE(xcb_get_image_reply);
        XCB_RESOLVE(xcb_get_image_data);
        XCB_RESOLVE(xcb_get_image_data_length);
        XCB_RESOLVE(xcb_disconnect);
#undef XCB_RESOLVE
    }
};

struct Run
{
    double mappedMs = 0;
    double shownMs = 0;
    double peakMiB = 0;
};

double peakResidentMiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::strtod(line.c_str() + 6, nullptr) / 1024.0; // kB
    return 0;
}

double msSince(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

class Watcher
{
public:
    Watcher()
    {
        conn_ = x_.xcb_connect(nullptr, nullptr);
        if (x_.xcb_connection_has_error(conn_))
            fail("cannot connect to the X server named by DISPLAY");
        root_ = x_.xcb_setup_roots_iterator(x_.xcb_get_setup(conn_)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        x_.xcb_change_window_attributes(conn_, root_, XCB_CW_EVENT_MASK, &mask);
        x_.xcb_flush(conn_);
    }
    ~Watcher() { x_.xcb_disconnect(conn_); }

    Run measure(const char *program, int settleMs)
    {
        drainEvents();
        const auto start = Clock::now();
        const pid_t pid = ::fork();
        if (pid < 0)
            fail("fork failed");
        if (pid == 0) {
            // Only async-signal-safe calls between fork and exec.
            const int null = ::open("/dev/null", O_WRONLY);
            if (null >= 0) {
                ::dup2(null, STDOUT_FILENO);
                ::dup2(null, STDERR_FILENO);
            }
            ::execl(program, program, static_cast<char *>(nullptr));
            ::_exit(127);
        }

        xcb_window_t window = 0;
        Clock::time_point mapped;
        while (!window) {
            if (xcb_generic_event_t *event = x_.xcb_poll_for_event(conn_)) {
                if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY) {
                    auto *map = reinterpret_cast<xcb_map_notify_event_t *>(event);
                    if (!map->override_redirect) {
                        window = map->window;
                        mapped = Clock::now();
                    }
                }
                std::free(event);
                continue;
            }
            if (msSince(start, Clock::now()) > 20000 || ::waitpid(pid, nullptr, WNOHANG) == pid)
                fail(std::string(program) + " showed no window");
            pollfd pfd{x_.xcb_get_file_descriptor(conn_), POLLIN, 0};
            ::poll(&pfd, 1, 20);
        }

        struct Sample
        {
            Clock::time_point at;
            uint32_t pixel;
        };
        std::vector<Sample> samples;
        samples.reserve(8192);
        while (msSince(mapped, Clock::now()) < settleMs) {
            // Near the bottom-right corner of a 451 by 282 window: plain background.
            auto cookie =
                x_.xcb_get_image(conn_, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 440, 272, 1, 1, ~0u);
            if (xcb_get_image_reply_t *reply = x_.xcb_get_image_reply(conn_, cookie, nullptr)) {
                uint32_t pixel = 0;
                std::memcpy(&pixel, x_.xcb_get_image_data(reply),
                            std::min<size_t>(sizeof pixel, x_.xcb_get_image_data_length(reply)));
                samples.push_back({Clock::now(), pixel});
                std::free(reply);
            }
            drainEvents();
            ::usleep(200);
        }

        Run run;
        run.peakMiB = peakResidentMiB(pid);
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
        if (samples.empty())
            fail(std::string("cannot read the window of ") + program);
        std::size_t first = samples.size() - 1;
        while (first > 0 && samples[first - 1].pixel == samples.back().pixel)
            --first;
        run.mappedMs = msSince(start, mapped);
        run.shownMs = msSince(start, samples[first].at);
        return run;
    }

private:
    void drainEvents()
    {
        x_.xcb_flush(conn_);
        while (xcb_generic_event_t *event = x_.xcb_poll_for_event(conn_))
            std::free(event);
    }

    Xcb x_;
    xcb_connection_t *conn_ = nullptr;
    xcb_window_t root_ = 0;
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

int main(int argc, char **argv)
{
    int runs = 11;
    int settleMs = 1500;
    std::vector<const char *> programs;
    for (int i = 1; i < argc; ++i) {
        if (i + 1 < argc && std::strcmp(argv[i], "--runs") == 0)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (i + 1 < argc && std::strcmp(argv[i], "--settle-ms") == 0)
            settleMs = std::max(100, std::atoi(argv[++i]));
        else
            programs.push_back(argv[i]);
    }
    if (programs.size() != 2) {
        std::fprintf(stderr, "usage: bench_window_start [--runs N] [--settle-ms MS] PROGRAM "
                             "REFERENCE\n");
        return 2;
    }
    for (const char *program : programs)
        if (::access(program, X_OK) != 0)
            fail(std::string(program) + " is not an executable");

    Watcher watcher;
    std::vector<Run> results[2];
    for (int i = 0; i <= runs; ++i)
        for (int p = 0; p < 2; ++p) {
            const Run run = watcher.measure(programs[p], settleMs);
            if (i > 0) // the first run of each warms the caches
                results[p].push_back(run);
        }

    double shown[2], mapped[2], peak[2];
    for (int p = 0; p < 2; ++p) {
        std::vector<double> s, m, r;
        for (const Run &run : results[p]) {
            s.push_back(run.shownMs);
            m.push_back(run.mappedMs);
            r.push_back(run.peakMiB);
        }
        shown[p] = median(s);
        mapped[p] = median(m);
        peak[p] = median(r);
    }
    std::printf("start to window shown (first paint), median of %d runs each, in turns:\n", runs);
    for (int p = 0; p < 2; ++p) {
        const char *name = std::strrchr(programs[p], '/');
        std::printf("  %-24s shown %7.1f ms  (mapped %7.1f ms)  peak RSS %6.1f MiB\n",
                    name ? name + 1 : programs[p], shown[p], mapped[p], peak[p]);
    }
    std::printf("  %-24s shown %7.2f x   goal <= 1.15 x     peak RSS %6.2f x   goal <= 1.15 x\n",
                "ratio", shown[0] / shown[1], peak[0] / peak[1]);
    return 0;
}
