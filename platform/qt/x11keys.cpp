// SPDX-License-Identifier: MIT
// x11keys.cpp: a held key on X11, told apart from one pressed again. The server is asked for
// XKB's detectable auto-repeat on Qt's connection: it then repeats a held key as presses alone
// and sends the release once the key is really up. Qt's own test for a repeat (the press that
// follows a release at the same time, if it is already in Qt's queue as the release is read)
// fails on a busy machine, where the press is not read yet, and a held key would look released.
#include <xcb/xcb.h>
// The XKB header names a field `explicit`, which C++ reserves.
#define explicit explicit_field
#include <xcb/xkb.h>
#undef explicit

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <QKeyEvent>

#include <algorithm>
#include <cstdlib>

#include "qtdriver.h"

namespace {

// The presses the filter judged repeats, newest last, matched to Qt's key events by key and
// time (Qt delivers its events after the filter has seen them, a few at a time).
struct RepeatSeen {
    xcb_keycode_t code;
    xcb_timestamp_t time;
};
constexpr int kRepeatsKept = 32;

class RepeatFilter : public QAbstractNativeEventFilter {
public:
    RepeatFilter(unsigned msDelay, unsigned msInterval) : msStale_(std::max(msDelay, msInterval) + kMsLate) {}

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") return false;
        auto* ev = static_cast<xcb_generic_event_t*>(message);
        uint8_t kind = ev->response_type & 0x7F;
        if (kind == XCB_KEY_PRESS) {
            auto* key = reinterpret_cast<xcb_key_press_event_t*>(ev);
            Key& k = keys_[key->detail];
            // Down since its last press, and pressed again within the repeat's own delay: a
            // repeat. A release that went to another program's window (the focus moved while
            // the key was down) is never seen; a press long after is a new one.
            if (k.down && key->time - k.timeLastPress <= msStale_) Remember(key->detail, key->time);
            k.down = true;
            k.timeLastPress = key->time;
        } else if (kind == XCB_KEY_RELEASE) {
            keys_[reinterpret_cast<xcb_key_release_event_t*>(ev)->detail].down = false;
        }
        return false;  // Qt goes on with every event as usual
    }

    bool IsRepeat(quint32 code, quint64 time) const {
        for (const RepeatSeen& r : aSeen_)
            if (r.code == code && r.time == xcb_timestamp_t(time) && r.code != 0) return true;
        return false;
    }

private:
    // The server's own timer may run late on a busy machine.
    static constexpr unsigned kMsLate = 1000;

    struct Key {
        bool down = false;
        xcb_timestamp_t timeLastPress = 0;
    };

    void Remember(xcb_keycode_t code, xcb_timestamp_t time) {
        aSeen_[iNext_] = RepeatSeen{code, time};
        iNext_ = (iNext_ + 1) % kRepeatsKept;
    }

    xcb_timestamp_t msStale_;
    Key keys_[256];
    RepeatSeen aSeen_[kRepeatsKept] = {};
    int iNext_ = 0;
};

RepeatFilter* pFilter = nullptr;

}  // namespace

bool QtSetUpKeyRepeat() {
    if (pFilter) return true;
    auto* pX11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    // Other platforms may offer the interface too (offscreen does), without a connection.
    xcb_connection_t* c =
        pX11 && QGuiApplication::platformName() == QLatin1String("xcb") ? pX11->connection() : nullptr;
    if (!c) return false;
    free(xcb_xkb_use_extension_reply(c, xcb_xkb_use_extension(c, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION),
                                     nullptr));
    const uint32_t fl = XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT;
    xcb_xkb_per_client_flags_reply_t* pFlags = xcb_xkb_per_client_flags_reply(
        c, xcb_xkb_per_client_flags(c, XCB_XKB_ID_USE_CORE_KBD, fl, fl, 0, 0, 0), nullptr);
    bool fDetectable = pFlags && (pFlags->value & fl);
    free(pFlags);
    if (!fDetectable) return false;  // a server without XKB: the timestamp rule in keys.cpp
    unsigned msDelay = 660, msInterval = 40;
    if (xcb_xkb_get_controls_reply_t* pCtl =
            xcb_xkb_get_controls_reply(c, xcb_xkb_get_controls(c, XCB_XKB_ID_USE_CORE_KBD), nullptr)) {
        msDelay = pCtl->repeatDelay;
        msInterval = pCtl->repeatInterval;
        free(pCtl);
    }
    pFilter = new RepeatFilter(msDelay, msInterval);
    qGuiApp->installNativeEventFilter(pFilter);
    return true;
}

bool QtKeyRepeatDetectable() { return pFilter != nullptr; }

bool QtIsHeldKeyRepeat(const QKeyEvent* e) {
    return pFilter && e->type() == QEvent::KeyPress && pFilter->IsRepeat(e->nativeScanCode(), e->timestamp());
}
