// SPDX-License-Identifier: MIT
// display.cpp: starting Qt's application on whatever display the session offers (X11 or
// Wayland, in Qt's own order), never an abort and without a file written; and Qt's messages,
// which go to the standard error the process was started with, never into the interpreter's pipe.
#include <errno.h>
#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <locale.h>
#include <netdb.h>
#include <poll.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QByteArray>
#include <QList>
#include <QSettings>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <future>

#include "cpenv.h"
#include "cpstderr.h"
#include "qtdriver.h"

namespace {

// The platform Qt falls back to when every platform asked for fails; it needs no display, so
// reaching it means there was none, and the start fails cleanly instead of Qt aborting.
constexpr char kFallback[] = "offscreen";

// Messages come from any thread (Qt's Wayland event thread among them).
std::atomic<bool> fConstructing{false};

// Where nothing can be made: a file, not a directory.
constexpr char kNowhere[] = "/dev/null";
// The session has no runtime directory: Qt's word that it makes one up is not for the user.
bool fNoRuntimeDir = false;

void WriteLine(QByteArray text) {
    if (!text.endsWith('\n')) text.append('\n');
    CpWriteOriginalStdErr(text.constData(), size_t(text.size()));
}

void WriteQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& msg) {
    if (fNoRuntimeDir && msg.startsWith(QLatin1String("QStandardPaths: ")) &&
        (msg.contains(QLatin1String("XDG_RUNTIME_DIR")) || msg.contains(QLatin1String("runtime directory"))))
        return;
    WriteLine(qFormatLogMessage(type, context, msg).toLocal8Bit());
    // Some mean the program cannot go on (a thread Qt could not make, the display gone).
    QtMessageSeen(msg);
    // Qt aborts once this returns. While the application is being made, a fatal message means
    // the window cannot be made: the program ends as the start-up then ends it, with -1 (255);
    // nothing has been started that would need cleaning up.
    if (type == QtFatalMsg && fConstructing) _exit(255);
    // Later, the started programs are ended first; never Qt's abort, which leaves a core.
    if (type == QtFatalMsg) CpEndFatally("cannot go on after that");
}

// libwayland's own complaints (a broken connection, a protocol error) take the same way.
void WriteWaylandLog(const char* fmt, va_list ap) {
    char sz[1024];
    vsnprintf(sz, sizeof sz, fmt, ap);
    WriteLine(QByteArray(sz));
}

// The libraries under Qt write their own diagnostics to the C library's stderr stream
// (libwayland's protocol log under WAYLAND_DEBUG, Xlib's errors, fontconfig's): once the
// console's descriptor 2 is the interpreter's pipe, they would show in the view, and a log of
// the view's own repaints would never end. The stream goes where the user can read it; what
// the program itself writes to descriptor 2 still goes to the pipe.
void MoveStdioStandardError() {
    int fd = CpOriginalStdErr() >= 0 ? fcntl(CpOriginalStdErr(), F_DUPFD_CLOEXEC, 3)
                                     : open("/dev/null", O_WRONLY | O_CLOEXEC);
    FILE* f = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (!f) {
        if (fd >= 0) close(fd);
        return;
    }
    setvbuf(f, nullptr, _IONBF, 0);
    fflush(stderr);
    stderr = f;
}

// The platforms Qt will try, in the order it tries them: QT_QPA_PLATFORM when set, else a
// Wayland session first (a compositor named or the session type says so), then X11.
QList<QByteArray> PlatformOrder() {
    QList<QByteArray> order;
    QByteArray asked = qgetenv("QT_QPA_PLATFORM");
    if (!asked.isEmpty()) {
        for (const QByteArray& name : asked.split(';'))
            if (!name.isEmpty()) order.append(name);
        return order;
    }
    if (qEnvironmentVariableIsSet("WAYLAND_DISPLAY") || qgetenv("XDG_SESSION_TYPE") == "wayland")
        order.append("wayland");
    order.append("xcb");
    return order;
}

// A server that takes the connection but never answers its first request would hold the start
// for good (Qt waits on it without a limit): past this, the display counts as none.
constexpr int kAnswerSeconds = 4;

using Clock = std::chrono::steady_clock;

// Whether the descriptor is ready for `events` (or has failed or hung up, which is also an
// answer) before the deadline.
bool ReadyBefore(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd p{fd, events, 0};
        int r = poll(&p, 1, left > 0 ? int(left) : 0);
        if (r > 0) return true;
        if (r == 0 || errno != EINTR) return false;
    }
}

enum class Reply { kAnswered, kSilent, kUnreached };

// A stream connection made without blocking past the deadline; -1 when it cannot be made
// (the caller's own connection then fails at once, as it would have).
int ConnectBefore(int family, const sockaddr* sa, socklen_t len, Clock::time_point deadline, bool* pfLate) {
    int fd = socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (connect(fd, sa, len) == 0) return fd;
    if (errno == EINPROGRESS) {
        if (ReadyBefore(fd, POLLOUT, deadline)) {
            int err = 0;
            socklen_t cb = sizeof err;
            if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &cb) == 0 && err == 0) return fd;
        } else {
            *pfLate = true;
        }
    }
    ::close(fd);
    return -1;
}

int ConnectLocalX(unsigned n, bool fAbstract, Clock::time_point deadline, bool* pfLate) {
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    // The abstract name is the path behind a NUL; Linux clients try it before the file.
    int cch = snprintf(sa.sun_path + (fAbstract ? 1 : 0), sizeof sa.sun_path - 1, "/tmp/.X11-unix/X%u", n);
    socklen_t len = socklen_t(offsetof(sockaddr_un, sun_path) + (fAbstract ? 1 : 0) + size_t(cch));
    return ConnectBefore(AF_UNIX, reinterpret_cast<sockaddr*>(&sa), len, deadline, pfLate);
}

int ConnectTcpX(const QByteArray& host, unsigned n, Clock::time_point deadline, bool* pfLate) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    QByteArray port = QByteArray::number(6000 + n);
    if (getaddrinfo(host.constData(), port.constData(), &hints, &list) != 0) return -1;
    int fd = -1;
    for (addrinfo* ai = list; ai && fd < 0; ai = ai->ai_next)
        fd = ConnectBefore(ai->ai_family, ai->ai_addr, ai->ai_addrlen, deadline, pfLate);
    freeaddrinfo(list);
    return fd;
}

// Reaches the X server DISPLAY names, read as the X client library reads it
// ([protocol/][host]:display[.screen]), and sends it the connection set-up; whether its reply
// began before the deadline. The descriptor of an answered probe is left in *pfd.
Reply AskXServer(int* pfd) {
    *pfd = -1;
    QByteArray name = qgetenv("DISPLAY");
    QByteArray protocol;
    int slash = name.lastIndexOf('/');
    if (slash >= 0) {
        protocol = name.left(slash);
        name = name.mid(slash + 1);
    }
    int colon = name.lastIndexOf(':');
    if (colon < 0) return Reply::kUnreached;
    QByteArray host = name.left(colon);
    if (host.endsWith(':')) return Reply::kUnreached;  // DECnet: nothing here speaks it
    if (host.startsWith('[') && host.endsWith(']')) host = host.mid(1, host.size() - 2);
    QByteArray number = name.mid(colon + 1);
    int dot = number.indexOf('.');
    if (dot >= 0) number.truncate(dot);
    bool fOk = false;
    unsigned n = number.toUInt(&fOk);
    if (!fOk || n > 59535) return Reply::kUnreached;

    Clock::time_point deadline = Clock::now() + std::chrono::seconds(kAnswerSeconds);
    bool fLate = false;
    int fd = -1;
    bool fLocal = protocol == "unix" || host.isEmpty() || host == "unix";
    if (fLocal) {
        fd = ConnectLocalX(n, true, deadline, &fLate);
        if (fd < 0) fd = ConnectLocalX(n, false, deadline, &fLate);
        // ":N" with no local socket is tried over TCP on this host, as the library does.
        if (fd < 0 && protocol.isEmpty() && host.isEmpty())
            host = "localhost";
        else if (fd < 0)
            return fLate ? Reply::kSilent : Reply::kUnreached;
    }
    if (fd < 0) {
        if (!protocol.isEmpty() && protocol != "tcp" && protocol != "inet" && protocol != "inet6")
            return Reply::kUnreached;
        fd = ConnectTcpX(host, n, deadline, &fLate);
        if (fd < 0) return fLate ? Reply::kSilent : Reply::kUnreached;
    }

    // The set-up request without authorisation: in our byte order, protocol 11.0, no names.
    // A refusal is an answer too; only silence counts.
    const uint16_t one = 1;
    unsigned char request[12] = {};
    request[0] = *reinterpret_cast<const unsigned char*>(&one) ? 'l' : 'B';
    uint16_t major = 11;
    memcpy(request + 2, &major, sizeof major);
    if (send(fd, request, sizeof request, MSG_NOSIGNAL) != ssize_t(sizeof request)) {
        ::close(fd);
        return Reply::kUnreached;
    }
    if (!ReadyBefore(fd, POLLIN, deadline)) {
        ::close(fd);
        return Reply::kSilent;
    }
    *pfd = fd;
    return Reply::kAnswered;
}

// Whether the compositor answers a round trip before the deadline.
bool WaylandAnswers(wl_display* display) {
    Clock::time_point deadline = Clock::now() + std::chrono::seconds(kAnswerSeconds);
    wl_callback* done = wl_display_sync(display);
    bool fAnswered = wl_display_flush(display) >= 0 && ReadyBefore(wl_display_get_fd(display), POLLIN, deadline);
    if (done) wl_callback_destroy(done);
    return fAnswered;
}

void SaySilent(const char* what, const QByteArray& name) {
    WriteLine(QByteArray("Vantrel/2: the ") + what + " \"" + name + "\" did not answer within " +
              QByteArray::number(kAnswerSeconds) + " s");
}

// Connections the probe opened, held until Qt's own are open: a server whose last client
// leaves resets, and refuses the connections that arrive meanwhile.
struct Probe {
    xcb_connection_t* xcb = nullptr;
    wl_display* wayland = nullptr;
    int xAsked = -1;  // the set-up probe, held until the library's connection stands

    // Whether the platform named (with any ":arguments") has its display to reach.
    bool reaches(const QByteArray& platform) {
        QByteArray base = platform.split(':').first().toLower();
        if (base == "xcb") {
            if (xcb) return true;
            if (qEnvironmentVariableIsEmpty("DISPLAY")) return false;
            if (AskXServer(&xAsked) == Reply::kSilent) {
                SaySilent("X display", qgetenv("DISPLAY"));
                return false;
            }
            xcb_connection_t* c = xcb_connect(nullptr, nullptr);
            if (xAsked >= 0) ::close(xAsked);
            xAsked = -1;
            if (xcb_connection_has_error(c)) {
                xcb_disconnect(c);
                return false;
            }
            xcb = c;
            return true;
        }
        if (base.startsWith("wayland")) {
            if (wayland) return true;
            // A socket handed over by the compositor can be taken only once: Qt's.
            if (qEnvironmentVariableIsSet("WAYLAND_SOCKET")) return true;
            wayland = wl_display_connect(nullptr);
            if (wayland && !WaylandAnswers(wayland)) {
                SaySilent("Wayland display", qgetenv("WAYLAND_DISPLAY"));
                wl_display_disconnect(wayland);
                wayland = nullptr;
            }
            return wayland != nullptr;
        }
        return true;  // offscreen, minimal, vnc, eglfs ...: nothing to connect to first
    }

    void close() {
        if (xAsked >= 0) ::close(xAsked);
        if (xcb) xcb_disconnect(xcb);
        if (wayland) wl_display_disconnect(wayland);
        xcb = nullptr;
        wayland = nullptr;
        xAsked = -1;
    }
};

// The console stores nothing. Qt keeps its settings (the file dialog's history, its last
// directory, its sidebar) in the user's configuration: they go nowhere. Without a session bus,
// libdbus would launch one that outlives the console (the accessibility bridge asks for it), and
// a screen reader needs a bus anyway: the console's own address says there is none. The started
// programs get the user's environment.
void KeepFilesAndBusesAway() {
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QLatin1String(kNowhere));
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QLatin1String(kNowhere));
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        CpSetOwnEnvironment("DBUS_SESSION_BUS_ADDRESS", "disabled:");
}

// Without a runtime directory, Qt makes one up under TMPDIR as it picks its platform theme (a
// look for a sandbox's file there). While the application is made, TMPDIR leads nowhere, so
// nothing is made; afterwards it is the user's again, for Qt and for the started programs.
class NoRuntimeDirMadeUp {
public:
    NoRuntimeDirMadeUp() {
        fNoRuntimeDir = qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR");
        if (!fNoRuntimeDir) return;
        const char* pszUser = getenv("TMPDIR");
        fUserSet_ = pszUser != nullptr;
        if (fUserSet_) strUser_ = pszUser;
        setenv("TMPDIR", kNowhere, 1);
    }
    ~NoRuntimeDirMadeUp() {
        if (!fNoRuntimeDir) return;
        if (fUserSet_)
            setenv("TMPDIR", strUser_.constData(), 1);
        else
            unsetenv("TMPDIR");
    }
    NoRuntimeDirMadeUp(const NoRuntimeDirMadeUp&) = delete;
    NoRuntimeDirMadeUp& operator=(const NoRuntimeDirMadeUp&) = delete;

private:
    bool fUserSet_ = false;
    QByteArray strUser_;
};

// Fontconfig reads its whole configuration (its XML files and the font caches) when Qt first
// looks up a font, just after the application is made: 6 to 10 ms of the start-up here. Read on
// a thread of its own while Qt makes the application (which mostly waits for the display), it
// is there when Qt asks: FcInit keeps the first configuration made. What it reads besides its
// files is the environment and the locale, so both are settled first: the locale is set now as
// the application sets it, and nothing is read ahead when Qt will take a launcher's start-up
// token out of the environment meanwhile. A thread takes address space of its own (its stack
// and a heap of the C library's, 72 MB here), which the display's libraries then lack under a
// low limit on it: with a limit, nothing is read ahead either. Without a thread, Qt reads it as
// before.
class FontsReadAhead {
public:
    FontsReadAhead() {
        if (getenv("DESKTOP_STARTUP_ID") || getenv("XDG_ACTIVATION_TOKEN")) return;
        rlimit lim{};
        if (getrlimit(RLIMIT_AS, &lim) != 0 || lim.rlim_cur != RLIM_INFINITY) return;
        setlocale(LC_ALL, "");
        // Detached, and waited for by its end instead of joined: a way out that ends the
        // program while Qt makes the application (a thread Qt could not make) leaves no
        // finished thread unjoined.
        auto* pDone = new std::promise<void>;
        done_ = pDone->get_future();
        pthread_attr_t attr;
        bool fStarted = pthread_attr_init(&attr) == 0;
        if (fStarted) {
            pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
            pthread_t thread;
            fStarted = pthread_create(&thread, &attr, Read, pDone) == 0;
            pthread_attr_destroy(&attr);
        }
        if (!fStarted) {
            delete pDone;
            done_ = {};
        }
    }
    ~FontsReadAhead() {
        if (done_.valid()) done_.wait();
    }
    FontsReadAhead(const FontsReadAhead&) = delete;
    FontsReadAhead& operator=(const FontsReadAhead&) = delete;

private:
    static void* Read(void* p) {
        auto* pDone = static_cast<std::promise<void>*>(p);
        FcInit();
        pDone->set_value();
        delete pDone;
        return nullptr;
    }

    std::future<void> done_;
};

}  // namespace

bool QtStartApplication() {
    qInstallMessageHandler(WriteQtMessage);
    wl_log_set_handler_client(WriteWaylandLog);
    KeepFilesAndBusesAway();

    Probe probe;
    QList<QByteArray> order = PlatformOrder();
    // Qt would try the ones before the first that answers and fail on each: start there.
    while (!order.isEmpty() && !probe.reaches(order.first())) order.removeFirst();
    if (order.isEmpty()) {
        probe.close();
        return false;
    }
    bool fFallbackAdded = !order.contains(kFallback);
    if (fFallbackAdded) order.append(kFallback);

    static QByteArray platforms = order.join(';');
    static char szArg0[64], szPlatform[] = "-platform";
    static char* argv[] = {szArg0, szPlatform, platforms.data(), nullptr};
    static int argc = 3;
    qstrncpy(szArg0, program_invocation_short_name, sizeof szArg0);
    fConstructing = true;
    {
        NoRuntimeDirMadeUp noRuntimeDir;
        FontsReadAhead fonts;  // done before the environment is the user's again
        new QApplication(argc, argv);
    }
    fConstructing = false;
    probe.close();

    if (fFallbackAdded && QGuiApplication::platformName() == QLatin1String(kFallback)) return false;
    MoveStdioStandardError();
    return true;
}
