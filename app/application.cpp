// SPDX-License-Identifier: MIT
#include "app/application.h"

#include <QFont>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <dlfcn.h>
#include <exception>
#include <poll.h>
#include <type_traits>

void applyApplicationSettings()
{
    // Narrow families stand in for the window's fonts, so that every text
    // fits the place the form gives it.
    const QStringList narrowSans = {
        QStringLiteral("Liberation Sans Narrow"), QStringLiteral("Nimbus Sans Narrow"),
        QStringLiteral("Arial Narrow"), QStringLiteral("DejaVu Sans Condensed")};
    QFont::insertSubstitutions(QStringLiteral("Tahoma"), narrowSans);
    QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"), narrowSans);
    // The terminal view's font: a fixed-pitch family in its stead.
    QFont::insertSubstitutions(QStringLiteral("Terminal"),
                               {QStringLiteral("DejaVu Sans Mono"),
                                QStringLiteral("Liberation Mono"), QStringLiteral("Noto Mono"),
                                QStringLiteral("Monospace")});
    // The windows' font is the application's, so that every control, the
    // log's document and the error boxes start with it, and no control first
    // loads a font it never shows.
    QFont tahoma(QStringLiteral("Tahoma"));
    tahoma.setPixelSize(13);
    QApplication::setFont(tahoma);
    QApplication::setKeyboardInputInterval(500);
}

namespace {

// The name of a client buffer integration that does not exist: Qt's Wayland
// plugin then draws the window in shared memory, as it does for every window
// that uses no OpenGL, without loading EGL and the Mesa drivers first (about
// 10 MiB of private memory, most of it the relocations of the LLVM library
// Mesa's drivers link). Qt 6.4 then draws no frame of its own either: its
// decorations need a client buffer integration that says it supports them,
// and the EGL one is the only one it has. The window needs neither: where the
// compositor draws no frame, it draws its own (app/window_frame.h).
constexpr char noBufferIntegration[] = "none";

// Whether the windows go to a Wayland compositor.
bool onWayland()
{
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

QtMessageHandler previousHandler = nullptr;
bool bufferIntegrationNamed = false;
bool ownFrameNeeded = false;

// Qt says twice that the integration named is not there; that is the point.
bool aboutBufferIntegration(const QMessageLogContext &context, const QString &message)
{
    return bufferIntegrationNamed && context.category &&
           std::strcmp(context.category, "qt.qpa.wayland") == 0 &&
           message.contains(QStringLiteral("client buffer integration"));
}

// Qt's word that XDG_RUNTIME_DIR is not set: the port map says which folder
// stands in for it, once, and only when a virtual port lives there.
bool aboutRuntimeFallback(const QString &message)
{
    return message.startsWith(QStringLiteral("QStandardPaths: XDG_RUNTIME_DIR not set"));
}

void quietAboutWhatIsSaid(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (aboutBufferIntegration(context, message) || aboutRuntimeFallback(message))
        return;
    if (previousHandler)
        previousHandler(type, context, message);
}

// What the Wayland compositor that Qt would connect to says about frames.
enum class CompositorFrames {
    NoCompositor, // none answers at that name: the window does not go there
    ServerSide,   // it offers xdg-decoration: it draws the frame itself
    ClientSide,   // it offers no xdg-decoration: the window draws its own
    Unknown,      // not asked, or no clear answer in time
};

// The few calls of libwayland-client the question needs, looked up at run
// time: the library comes with Qt's Wayland plugin, and a machine without it
// has no Wayland window to make. Its ABI is stable; only opaque pointers and
// the two request numbers of wl_display cross it.
struct WaylandClient
{
    struct Display;
    struct Proxy;
    struct Interface;
    using Listener = void (*)();

    Display *(*connect)(const char *) = nullptr;
    void (*disconnect)(Display *) = nullptr;
    int (*getFd)(Display *) = nullptr;
    int (*flush)(Display *) = nullptr;
    int (*prepareRead)(Display *) = nullptr;
    int (*readEvents)(Display *) = nullptr;
    void (*cancelRead)(Display *) = nullptr;
    int (*dispatchPending)(Display *) = nullptr;
    Proxy *(*marshalConstructor)(Proxy *, std::uint32_t, const Interface *, ...) = nullptr;
    int (*addListener)(Proxy *, Listener *, void *) = nullptr;
    void (*destroy)(Proxy *) = nullptr;
    const Interface *registryInterface = nullptr;
    const Interface *callbackInterface = nullptr;

    static constexpr std::uint32_t displaySync = 0;
    static constexpr std::uint32_t displayGetRegistry = 1;

    void *library = nullptr;

    WaylandClient()
    {
        library = ::dlopen("libwayland-client.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!library)
            return;
        const bool found =
            resolve(connect, "wl_display_connect") &&
            resolve(disconnect, "wl_display_disconnect") && resolve(getFd, "wl_display_get_fd") &&
            resolve(flush, "wl_display_flush") && resolve(prepareRead, "wl_display_prepare_read") &&
            resolve(readEvents, "wl_display_read_events") &&
            resolve(cancelRead, "wl_display_cancel_read") &&
            resolve(dispatchPending, "wl_display_dispatch_pending") &&
            resolve(marshalConstructor, "wl_proxy_marshal_constructor") &&
            resolve(addListener, "wl_proxy_add_listener") && resolve(destroy, "wl_proxy_destroy") &&
            resolve(registryInterface, "wl_registry_interface") &&
            resolve(callbackInterface, "wl_callback_interface");
        if (!found) {
            ::dlclose(library);
            library = nullptr;
        }
    }
    ~WaylandClient()
    {
        if (library)
            ::dlclose(library);
    }
    WaylandClient(const WaylandClient &) = delete;
    WaylandClient &operator=(const WaylandClient &) = delete;

    template <typename T> bool resolve(T &target, const char *name)
    {
        void *symbol = ::dlsym(library, name);
        if constexpr (std::is_pointer_v<T> && std::is_object_v<std::remove_pointer_t<T>>)
            target = static_cast<T>(symbol);
        else
            target = reinterpret_cast<T>(symbol);
        return symbol != nullptr;
    }
};

// What the registry's first burst of globals holds, and whether the sync
// request that follows it has been answered (all globals are in by then).
struct Globals
{
    bool shell = false;
    bool decorationManager = false;
    bool complete = false;
};

void onGlobal(void *data, WaylandClient::Proxy *, std::uint32_t, const char *interface,
              std::uint32_t)
{
    auto *globals = static_cast<Globals *>(data);
    if (std::strcmp(interface, "xdg_wm_base") == 0)
        globals->shell = true;
    else if (std::strcmp(interface, "zxdg_decoration_manager_v1") == 0)
        globals->decorationManager = true;
}

void onGlobalRemove(void *, WaylandClient::Proxy *, std::uint32_t)
{}

void onSyncDone(void *data, WaylandClient::Proxy *, std::uint32_t)
{
    static_cast<Globals *>(data)->complete = true;
}

// Reads and dispatches the compositor's events until `globals` is complete,
// a protocol error, or the deadline. Never blocks past the deadline.
bool dispatchUntilComplete(const WaylandClient &wl, WaylandClient::Display *display,
                           Globals &globals, std::chrono::steady_clock::time_point deadline)
{
    const int fd = wl.getFd(display);
    while (!globals.complete) {
        if (wl.prepareRead(display) != 0) {
            if (wl.dispatchPending(display) < 0)
                return false;
            continue;
        }
        if (wl.flush(display) < 0 && errno != EAGAIN) {
            wl.cancelRead(display);
            return false;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd pfd{fd, POLLIN, 0};
        const int ready = left.count() > 0 ? ::poll(&pfd, 1, static_cast<int>(left.count())) : 0;
        if (ready <= 0) {
            if (ready < 0 && errno == EINTR) {
                wl.cancelRead(display);
                continue;
            }
            wl.cancelRead(display);
            return false;
        }
        if (wl.readEvents(display) < 0 || wl.dispatchPending(display) < 0)
            return false;
    }
    return true;
}

// Asks the compositor at WAYLAND_DISPLAY (or wayland-0, as Qt would) which
// globals it offers: one connection, one round trip, at most half a second.
CompositorFrames askCompositor()
{
    // A socket handed over in WAYLAND_SOCKET is Qt's to take, once.
    if (qEnvironmentVariableIsSet("WAYLAND_SOCKET"))
        return CompositorFrames::Unknown;
    // Without a runtime folder a relative name leads nowhere (and
    // libwayland would say so on stderr): Qt finds no compositor either.
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR") &&
        !qEnvironmentVariable("WAYLAND_DISPLAY").startsWith(QLatin1Char('/')))
        return CompositorFrames::NoCompositor;
    const WaylandClient wl;
    if (!wl.library)
        return CompositorFrames::NoCompositor;
    WaylandClient::Display *display = wl.connect(nullptr);
    if (!display)
        return CompositorFrames::NoCompositor;

    Globals globals;
    static WaylandClient::Listener registryListener[] = {
        reinterpret_cast<WaylandClient::Listener>(&onGlobal),
        reinterpret_cast<WaylandClient::Listener>(&onGlobalRemove)};
    static WaylandClient::Listener syncListener[] = {
        reinterpret_cast<WaylandClient::Listener>(&onSyncDone)};
    auto *displayProxy = reinterpret_cast<WaylandClient::Proxy *>(display);
    WaylandClient::Proxy *registry = wl.marshalConstructor(
        displayProxy, WaylandClient::displayGetRegistry, wl.registryInterface, nullptr);
    WaylandClient::Proxy *sync =
        registry ? wl.marshalConstructor(displayProxy, WaylandClient::displaySync,
                                         wl.callbackInterface, nullptr)
                 : nullptr;
    bool answered = false;
    if (registry && sync) {
        wl.addListener(registry, registryListener, &globals);
        wl.addListener(sync, syncListener, &globals);
        answered = dispatchUntilComplete(wl, display, globals,
                                         std::chrono::steady_clock::now() +
                                             std::chrono::milliseconds(500));
    }
    if (sync)
        wl.destroy(sync);
    if (registry)
        wl.destroy(registry);
    wl.disconnect(display);

    if (!answered)
        return CompositorFrames::Unknown;
    return globals.shell && globals.decorationManager ? CompositorFrames::ServerSide
                                                      : CompositorFrames::ClientSide;
}

// Who draws the window's frame on the Wayland compositor Qt would connect to.
enum class FrameDrawer {
    Nobody,     // no compositor, or frames turned off by the user
    Compositor, // it offers xdg-decoration
    Window,     // it offers none: the window draws its own
    Qt,         // another shell named by the user, or no clear answer: Qt decides
};

FrameDrawer frameDrawer()
{
    if (qEnvironmentVariableIntValue("QT_WAYLAND_DISABLE_WINDOWDECORATION") != 0)
        return FrameDrawer::Nobody;
    // The frame is asked of the compositor through the xdg-shell; another
    // shell named by the user asks nothing.
    const QByteArray shell = qgetenv("QT_WAYLAND_SHELL_INTEGRATION");
    if (!shell.isEmpty() && shell != "xdg-shell")
        return FrameDrawer::Qt;
    switch (askCompositor()) {
    case CompositorFrames::NoCompositor: // the window goes to X, or nowhere
        return FrameDrawer::Nobody;
    case CompositorFrames::ServerSide:
        return FrameDrawer::Compositor;
    case CompositorFrames::ClientSide:
        return FrameDrawer::Window;
    case CompositorFrames::Unknown:
        break;
    }
    return FrameDrawer::Qt;
}

} // namespace

void Application::preparePlatform()
{
    // Only where Qt decides about the frame does it choose its integration
    // (EGL, and with it its decoration, bradient).
    const FrameDrawer drawer = frameDrawer();
    ownFrameNeeded = drawer == FrameDrawer::Window;
    if (!qEnvironmentVariableIsSet("QT_WAYLAND_CLIENT_BUFFER_INTEGRATION") &&
        drawer != FrameDrawer::Qt) {
        qputenv("QT_WAYLAND_CLIENT_BUFFER_INTEGRATION", noBufferIntegration);
        bufferIntegrationNamed = true;
    }
    previousHandler = qInstallMessageHandler(quietAboutWhatIsSaid);
}

bool Application::windowsDrawOwnFrames()
{
    return ownFrameNeeded && onWayland();
}

namespace {

constexpr Qt::WindowStates sizedStates = Qt::WindowMaximized | Qt::WindowFullScreen;

bool fixedSize(const QWidget *widget)
{
    return widget && widget->minimumSize() == widget->maximumSize();
}

// A window of a fixed size has no maximised or full-screen state: a request
// for one, the window's own frame's (Qt's decoration on Wayland draws a
// maximise button whatever the window's hints) or the compositor's, is
// answered by a return to the normal state. On Wayland a compositor may
// insist that a maximised window's surface fill the size it configured
// (weston ends the client with a protocol error otherwise), so while that
// state is in force the window may take the size given; it takes its own
// size back with the normal state.
void holdNormalState(QWidget *widget)
{
    QWindow *window = widget->windowHandle();
    if (!window || window->property("qz4NormalStateHeld").toBool())
        return;
    window->setProperty("qz4NormalStateHeld", true);
    const QPointer<QWidget> owner(widget);
    QObject::connect(window, &QWindow::windowStateChanged, window,
                     [window, owner](Qt::WindowState state) {
                         if (!(Qt::WindowStates(state) & sizedStates) || !fixedSize(owner))
                             return;
                         if (state == Qt::WindowMaximized && onWayland())
                             window->setMaximumSize(QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
                         QMetaObject::invokeMethod(
                             window,
                             [window] {
                                 if (window->windowStates() & sizedStates)
                                     window->setWindowStates(window->windowStates() & ~sizedStates);
                             },
                             Qt::QueuedConnection);
                     });
    const auto takeOwnSize = [window, owner] {
        if (fixedSize(owner) && !(window->windowStates() & sizedStates) &&
            window->maximumSize() != owner->maximumSize() && window->size() == owner->maximumSize())
            window->setMaximumSize(owner->maximumSize());
    };
    QObject::connect(window, &QWindow::widthChanged, window, takeOwnSize);
    QObject::connect(window, &QWindow::heightChanged, window, takeOwnSize);
}

} // namespace

Application::Application(int &argc, char **argv) : QApplication(argc, argv)
{
    setApplicationName(QStringLiteral("QZ-4 Vexlin Setup"));
    setApplicationVersion(QStringLiteral(QZ4_VERSION));
    setDesktopFileName(QStringLiteral("qz4-setup"));
    applyApplicationSettings();
}

bool Application::notify(QObject *receiver, QEvent *event)
{
    if (event->type() == QEvent::Show && receiver->isWidgetType()) {
        auto *widget = static_cast<QWidget *>(receiver);
        if (widget->isWindow())
            holdNormalState(widget);
    }
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception &e) {
        showFailure(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        showFailure(tr("An unexpected error occurred."));
    }
    return false;
}

namespace {
bool failureBoxOpen = false;
}

void Application::showFailure(const QString &message)
{
    if (failureBoxOpen) {
        qWarning("%s", qPrintable(message));
        return;
    }
    failureBoxOpen = true;
    QMessageBox box(QMessageBox::Critical, applicationName(), message, QMessageBox::Ok);
    box.exec();
    failureBoxOpen = false;
}

bool Application::showingFailure()
{
    return failureBoxOpen;
}
