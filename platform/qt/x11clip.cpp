// SPDX-License-Identifier: MIT
// x11clip.cpp: a paste's text fetched from the X selection's owner on a thread of its own, over
// a connection of its own, so a large transfer (10 MB comes in pieces, then is decoded) does not
// hold the window thread as Qt's clipboard would, which fetches and decodes it all in one call.
// Text of our own that is UTF-8 already (the transcript's copy) is only checked there.
#include <QByteArray>
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>
#include <QString>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>
#include <utility>

#include "qtdriver.h"
#include "x11clip.h"

namespace {

// How long the owner may keep the requester waiting for its answer or a next piece, as with
// Qt's own clipboard: after that the paste is given up.
constexpr int kOwnerTimeoutMs = 5000;

// The text as Qt's clipboard would hand it over: Qt decodes it from UTF-8 (invalid bytes
// become U+FFFD, a leading byte order mark goes), and the entry field encodes it again. Text
// that is valid and has no mark is the same bytes, so only the rest makes the round trip.
QByteArray AsQtGivesIt(QByteArray bytes) {
    if (bytes.isValidUtf8() && !bytes.startsWith("\xEF\xBB\xBF")) return bytes;
    return QString::fromUtf8(bytes).toUtf8();
}

// One fetch's X connection: a window to receive the text on, and the atoms the transfer uses.
class SelectionReader {
public:
    SelectionReader(const QByteArray& display, int fdStop) : fdStop_(fdStop) {
        // Named as the window thread read it: libxcb reading the environment here would race
        // with whoever changes it meanwhile.
        if (display.isEmpty()) return;
        int screen = 0;
        c_ = xcb_connect(display.constData(), &screen);
        if (xcb_connection_has_error(c_)) return;
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c_));
        for (; it.rem && screen > 0; --screen) xcb_screen_next(&it);
        if (!it.rem) return;
        win_ = xcb_generate_id(c_);
        const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, win_, it.data->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
        utf8_ = atom("UTF8_STRING");
        incr_ = atom("INCR");
        prop_ = atom("VANTREL_PASTE");
        clipboard_ = atom("CLIPBOARD");
    }
    ~SelectionReader() {
        if (c_) xcb_disconnect(c_);
    }
    SelectionReader(const SelectionReader&) = delete;
    SelectionReader& operator=(const SelectionReader&) = delete;

    enum class Got { Text, NoUtf8, Failed };

    // Asks the selection's owner for its text in UTF-8 and takes it, in pieces where the owner
    // sends it so (INCR). NoUtf8: the owner has no such text (or there is no owner), or this
    // connection could not be made (the display Qt uses may not be the one DISPLAY names).
    Got read(QClipboard::Mode mode, QByteArray* pText) {
        if (!win_ || !utf8_ || !incr_ || !prop_ || !clipboard_) return Got::NoUtf8;
        xcb_atom_t selection = mode == QClipboard::Selection ? xcb_atom_t(XCB_ATOM_PRIMARY) : clipboard_;
        xcb_convert_selection(c_, win_, selection, utf8_, prop_, XCB_CURRENT_TIME);
        xcb_flush(c_);
        std::unique_ptr<xcb_generic_event_t, decltype(&free)> ev(nullptr, free);
        for (;;) {
            ev.reset(next());
            if (!ev) return Got::Failed;
            if ((ev->response_type & 0x7F) != XCB_SELECTION_NOTIFY) continue;
            auto* sn = reinterpret_cast<xcb_selection_notify_event_t*>(ev.get());
            if (sn->requestor != win_) continue;
            if (sn->property == XCB_NONE) return Got::NoUtf8;
            break;
        }
        xcb_atom_t type = XCB_NONE;
        QByteArray first;
        if (!take(&type, &first)) return Got::Failed;
        if (type != incr_) {
            if (type != utf8_) return Got::NoUtf8;
            *pText = std::move(first);
            return Got::Text;
        }
        // The property deleted, the owner puts the pieces one after the other; an empty one ends.
        QByteArray text;
        for (;;) {
            ev.reset(next());
            if (!ev) return Got::Failed;
            if ((ev->response_type & 0x7F) != XCB_PROPERTY_NOTIFY) continue;
            auto* pn = reinterpret_cast<xcb_property_notify_event_t*>(ev.get());
            if (pn->window != win_ || pn->atom != prop_ || pn->state != XCB_PROPERTY_NEW_VALUE) continue;
            QByteArray piece;
            if (!take(&type, &piece)) return Got::Failed;
            if (piece.isEmpty()) break;
            text += piece;
        }
        if (type != utf8_) return Got::NoUtf8;
        *pText = std::move(text);
        return Got::Text;
    }

private:
    xcb_atom_t atom(const char* psz) {
        xcb_intern_atom_reply_t* r =
            xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, uint16_t(strlen(psz)), psz), nullptr);
        xcb_atom_t a = r ? r->atom : XCB_NONE;
        free(r);
        return a;
    }

    // Reads the property whole and deletes it (which asks an INCR owner for its next piece).
    bool take(xcb_atom_t* pType, QByteArray* pValue) {
        xcb_get_property_reply_t* r = xcb_get_property_reply(
            c_, xcb_get_property(c_, 1, win_, prop_, XCB_GET_PROPERTY_TYPE_ANY, 0, UINT32_MAX / 4), nullptr);
        if (!r) return false;
        *pType = r->type;
        if (r->format == 8)
            *pValue = QByteArray(static_cast<const char*>(xcb_get_property_value(r)), xcb_get_property_value_length(r));
        free(r);
        xcb_flush(c_);
        return true;
    }

    // The next event, or nullptr when the connection broke, the owner kept it waiting too long
    // or the fetch is to stop.
    xcb_generic_event_t* next() {
        for (;;) {
            if (xcb_generic_event_t* ev = xcb_poll_for_event(c_)) return ev;
            if (xcb_connection_has_error(c_)) return nullptr;
            pollfd fds[2] = {{xcb_get_file_descriptor(c_), POLLIN, 0}, {fdStop_, POLLIN, 0}};
            int n = poll(fds, 2, kOwnerTimeoutMs);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0 || fds[1].revents) return nullptr;
        }
    }

    int fdStop_;
    xcb_connection_t* c_ = nullptr;
    xcb_window_t win_ = 0;
    xcb_atom_t utf8_ = XCB_NONE, incr_ = XCB_NONE, prop_ = XCB_NONE, clipboard_ = XCB_NONE;
};

}  // namespace

QtTextFetch::QtTextFetch(QClipboard::Mode mode, QObject* parent, std::optional<QByteArray> own)
    : QObject(parent), mode_(mode), fdStop_(eventfd(0, EFD_CLOEXEC)) {
    QByteArray display = qgetenv("DISPLAY");
    try {
        worker_ = std::thread([this, display, own = std::move(own)]() mutable {
            QByteArray text;
            Result result = Result::Failed;
            if (own) {
                text = AsQtGivesIt(std::move(*own));
                result = Result::Text;
            } else {
                SelectionReader reader(display, fdStop_);
                switch (reader.read(mode_, &text)) {
                case SelectionReader::Got::Text:
                    text = AsQtGivesIt(std::move(text));
                    result = Result::Text;
                    break;
                case SelectionReader::Got::NoUtf8:
                    result = Result::NoUtf8;
                    break;
                case SelectionReader::Got::Failed:
                    break;
                }
            }
            {
                std::lock_guard<std::mutex> lock(mutex_);
                text_ = std::move(text);
                result_ = result;
            }
            // Delivered on the window thread; the destructor joins this thread before the object goes,
            // and a call still queued then is dropped with it.
            QMetaObject::invokeMethod(
                this, [this] { delivered(); }, Qt::QueuedConnection);
        });
    } catch (const std::system_error&) {
        close(fdStop_);  // the object is not made; start() says so
        throw;
    }
}

QtTextFetch::~QtTextFetch() {
    uint64_t one = 1;
    if (write(fdStop_, &one, sizeof one) < 0) {
        // The eventfd cannot be full after one write; the join below still ends the thread
        // once the owner answers or the timeout runs out.
    }
    worker_.join();
    close(fdStop_);
}

QtTextFetch* QtTextFetch::start(QClipboard::Mode mode, QObject* parent) {
    QClipboard* clip = QGuiApplication::clipboard();
    if (mode == QClipboard::Selection ? clip->ownsSelection() : clip->ownsClipboard()) {
        // Our own text: where it is UTF-8 already, its bytes are taken as they are (Qt would
        // decode them for text(), and the field encode them again); other text is at hand.
        static const QString kPlainUtf8 = QStringLiteral("text/plain;charset=utf-8");
        const QMimeData* pData = clip->mimeData(mode);
        if (!pData || !pData->hasFormat(kPlainUtf8)) return nullptr;
        try {
            return new QtTextFetch(mode, parent, pData->data(kPlainUtf8));
        } catch (const std::system_error&) {
            return nullptr;
        }
    }
    // Off X, Qt's clipboard is all there is.
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
    try {
        return new QtTextFetch(mode, parent, std::nullopt);
    } catch (const std::system_error&) {
        return nullptr;  // no thread to be had (a process limit): Qt's clipboard fetches it
    }
}

void QtTextFetch::whenDone(std::function<void()> fn) {
    if (fDelivered_) {
        fn();
        return;
    }
    onDone_ = std::move(fn);
}

QtTextFetch::Result QtTextFetch::take(QByteArray* pText) {
    std::lock_guard<std::mutex> lock(mutex_);
    *pText = std::move(text_);
    text_.clear();
    return result_;
}

void QtTextFetch::delivered() {
    fDelivered_ = true;
    if (onDone_) std::exchange(onDone_, nullptr)();
}
