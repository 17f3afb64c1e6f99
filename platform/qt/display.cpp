// SPDX-License-Identifier: MIT
// display.cpp: starting Qt's application on whatever display the session offers (X11 or
// Wayland, in Qt's own order), never an abort and without a file written; and Qt's messages,
// which go to the standard error the process was started with, never into the interpreter's pipe.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QByteArray>
#include <QList>
#include <QSettings>

#include <atomic>
#include <cstdarg>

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

// Connections the probe opened, held until Qt's own are open: a server whose last client
// leaves resets, and refuses the connections that arrive meanwhile.
struct Probe {
    xcb_connection_t* xcb = nullptr;
    wl_display* wayland = nullptr;

    // Whether the platform named (with any ":arguments") has its display to reach.
    bool reaches(const QByteArray& platform) {
        QByteArray base = platform.split(':').first().toLower();
        if (base == "xcb") {
            if (xcb) return true;
            if (qEnvironmentVariableIsEmpty("DISPLAY")) return false;
            xcb_connection_t* c = xcb_connect(nullptr, nullptr);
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
            return wayland != nullptr;
        }
        return true;  // offscreen, minimal, vnc, eglfs ...: nothing to connect to first
    }

    void close() {
        if (xcb) xcb_disconnect(xcb);
        if (wayland) wl_display_disconnect(wayland);
        xcb = nullptr;
        wayland = nullptr;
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
        new QApplication(argc, argv);
    }
    fConstructing = false;
    probe.close();

    if (fFallbackAdded && QGuiApplication::platformName() == QLatin1String(kFallback)) return false;
    MoveStdioStandardError();
    return true;
}
