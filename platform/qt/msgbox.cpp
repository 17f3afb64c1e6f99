// msgbox.cpp: WinMessageBox as a QMessageBox: modal on the window thread; asked from
// another thread, shown by the window thread while the asking thread waits for the answer.
#include <pthread.h>

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

#include <memory>

#include "qtdriver.h"

namespace {

struct Buttons {
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton defaultButton;
};

Buttons ButtonsOf(ULONG fl) {
    switch (fl & 0x000F) {
    case MB_OKCANCEL:
        return {QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok};
    case MB_RETRYCANCEL:
        return {QMessageBox::Retry | QMessageBox::Cancel, QMessageBox::Retry};
    case MB_ABORTRETRYIGNORE:
        return {QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore, QMessageBox::Abort};
    case MB_YESNO:
        return {QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes};
    case MB_YESNOCANCEL:
        return {QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Yes};
    case MB_CANCEL:
        return {QMessageBox::Cancel, QMessageBox::Cancel};
    case MB_ENTER:
    case MB_OK:
    default:
        return {QMessageBox::Ok, QMessageBox::Ok};
    }
}

QMessageBox::Icon IconOf(ULONG fl) {
    switch (fl & 0x00F0) {
    case MB_ICONHAND:
        return QMessageBox::Critical;
    case MB_ICONQUESTION:
        return QMessageBox::Question;
    case MB_ICONEXCLAMATION:
        return QMessageBox::Warning;
    case MB_ICONASTERISK:
        return QMessageBox::Information;
    default:
        return QMessageBox::NoIcon;
    }
}

ULONG ResultOf(ULONG fl, QMessageBox::StandardButton b) {
    switch (b) {
    case QMessageBox::Ok:
        return (fl & 0x000F) == MB_ENTER ? MBID_ENTER : MBID_OK;
    case QMessageBox::Cancel:
        return MBID_CANCEL;
    case QMessageBox::Abort:
        return MBID_ABORT;
    case QMessageBox::Retry:
        return MBID_RETRY;
    case QMessageBox::Ignore:
        return MBID_IGNORE;
    case QMessageBox::Yes:
        return MBID_YES;
    case QMessageBox::No:
        return MBID_NO;
    default:
        return MBID_ERROR;
    }
}

QMessageBox* MakeBox(HWND hwndOwner, PCSZ pszText, PCSZ pszCaption, ULONG fl) {
    Buttons b = ButtonsOf(fl);
    QWidget* owner = QtWidgetOf(hwndOwner);
    auto* box =
        new QMessageBox(IconOf(fl), QString::fromUtf8(pszCaption ? pszCaption : ""),
                        QString::fromUtf8(pszText ? pszText : ""), b.buttons, owner ? owner->window() : nullptr);
    // Error texts and file names are not markup.
    box->setTextFormat(Qt::PlainText);
    box->setDefaultButton(b.defaultButton);
    if ((fl & 0x000F) == MB_ENTER) box->button(QMessageBox::Ok)->setText(QStringLiteral("&Enter"));
    return box;
}

ULONG ResultOfBox(ULONG fl, QMessageBox* box) {
    QAbstractButton* clicked = box->clickedButton();
    if (!clicked) return (fl & 0x000F) == MB_OK ? MBID_OK : MBID_CANCEL;
    return ResultOf(fl, box->standardButton(clicked));
}

// Without a display the box is the null driver's, a line on standard error; no button was
// pressed, so the answer is MBID_ERROR.
ULONG ToStandardError(HWND hwndParent, HWND hwndOwner, PCSZ pszText, PCSZ pszCaption, ULONG idWindow, ULONG fl) {
    return pmNullDriver.messageBox(hwndParent, hwndOwner, pszText, pszCaption, idWindow, fl);
}

// ---- a box asked for by another thread

struct Request {
    pthread_mutex_t mu = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t cv = PTHREAD_COND_INITIALIZER;
    bool fDone = false;
    bool fCancelled = false;
    ULONG result = MBID_ERROR;
    HWND hwndOwner;
    QByteArray text, caption;
    ULONG fl;
    QPointer<QMessageBox> box;  // the window thread's alone

    ~Request() {
        pthread_cond_destroy(&cv);
        pthread_mutex_destroy(&mu);
    }
    void Answer(ULONG r) {
        pthread_mutex_lock(&mu);
        if (!fDone) {
            fDone = true;
            result = r;
            pthread_cond_broadcast(&cv);
        }
        pthread_mutex_unlock(&mu);
    }
};

// Window thread: show the box without blocking anything; the answer goes back through finished().
void ShowForRequest(const std::shared_ptr<Request>& req) {
    pthread_mutex_lock(&req->mu);
    bool fCancelled = req->fCancelled;
    pthread_mutex_unlock(&req->mu);
    if (fCancelled) return;
    QMessageBox* box = MakeBox(req->hwndOwner, req->text.constData(), req->caption.constData(), req->fl);
    // A box of the desktop leaves the console's window usable; a box of a window holds that window only.
    box->setWindowModality(box->parentWidget() ? Qt::WindowModal : Qt::NonModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(box, &QMessageBox::finished, box, [req, box] { req->Answer(ResultOfBox(req->fl, box)); });
    req->box = box;
    box->show();
}

// Window thread: the asking thread is gone; so is its box.
void CloseForRequest(const std::shared_ptr<Request>& req) {
    if (QMessageBox* box = req->box) {
        QObject::disconnect(box, &QMessageBox::finished, nullptr, nullptr);
        box->hide();
        box->deleteLater();
    }
}

// Releases the request's lock however the wait ends. If the waiting thread is cancelled
// (pthread_cond_wait is a cancellation point and unwinds through here with the lock
// held), the window thread is told to close the box, without waiting for it.
class WaitGuard {
public:
    explicit WaitGuard(std::shared_ptr<Request> r) : req(std::move(r)) { pthread_mutex_lock(&req->mu); }
    ~WaitGuard() {
        bool fDone = req->fDone;
        if (!fDone) req->fCancelled = true;
        pthread_mutex_unlock(&req->mu);
        if (!fDone) {
            std::shared_ptr<Request> r = req;
            QMetaObject::invokeMethod(
                qApp, [r] { CloseForRequest(r); }, Qt::QueuedConnection);
        }
    }
    WaitGuard(const WaitGuard&) = delete;
    WaitGuard& operator=(const WaitGuard&) = delete;
    std::shared_ptr<Request> req;
};

ULONG AskWindowThread(HWND hwndOwner, PCSZ pszText, PCSZ pszCaption, ULONG fl) {
    auto req = std::make_shared<Request>();
    req->hwndOwner = hwndOwner;
    req->text = pszText ? pszText : "";
    req->caption = pszCaption ? pszCaption : "";
    req->fl = fl;
    if (!QMetaObject::invokeMethod(
            qApp, [req] { ShowForRequest(req); }, Qt::QueuedConnection))
        return MBID_ERROR;
    WaitGuard guard(req);
    while (!req->fDone) pthread_cond_wait(&req->cv, &req->mu);
    return req->result;
}

}  // namespace

ULONG QtMessageBox(HWND hwndParent, HWND hwndOwner, PCSZ pszText, PCSZ pszCaption, ULONG idWindow, ULONG flStyle) {
    if (!QtHaveApplication()) return ToStandardError(hwndParent, hwndOwner, pszText, pszCaption, idWindow, flStyle);
    if (!QtOnWindowThread()) return AskWindowThread(hwndOwner, pszText, pszCaption, flStyle);
    // Window thread: modal to its owner, or to the whole program for the desktop's box;
    // sent messages are still served while it is up (the wake notifier runs them).
    QPointer<QMessageBox> box = MakeBox(hwndOwner, pszText, pszCaption, flStyle);
    box->setWindowModality(box->parentWidget() ? Qt::WindowModal : Qt::ApplicationModal);
    QtExecModal(box);
    if (!box) return MBID_ERROR;  // its owner went while it was up
    ULONG result = ResultOfBox(flStyle, box);
    delete box;
    return result;
}
