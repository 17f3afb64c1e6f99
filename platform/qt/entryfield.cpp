// SPDX-License-Identifier: MIT
// entryfield.cpp: WC_ENTRYFIELD: a one-line edit in the fixed-pitch font whose limit and
// offsets are bytes of UTF-8; keys it does not take go to its owner as WM_CHAR.
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QFocusEvent>
#include <QInputMethodEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QValidator>

#include <functional>
#include <memory>

#include "qtdriver.h"
#include "x11clip.h"

namespace {

// PM's entry fields start with room for 32.
constexpr qsizetype kDefaultLimit = 32;

// A long paste goes out in slices of this many milliseconds, the window thread's events in
// between, so a paste of any size never holds the window still for longer than a frame.
constexpr qint64 kPasteSliceMs = 5;

// Refuses any edit that would take the text past the limit (typing, drops, input methods);
// nothing is cut away. fRefused tells the key handlers to beep.
class ByteLimit : public QValidator {
public:
    explicit ByteLimit(QObject* parent) : QValidator(parent) {}
    State validate(QString& s, int&) const override {
        if (QtUtf8Length(s) <= limit) return Acceptable;
        fRefused = true;
        return Invalid;
    }
    qsizetype limit = kDefaultLimit;
    mutable bool fRefused = false;
};

class EntryField : public QLineEdit, public PmWidget {
public:
    EntryField(HWND hwnd, QWidget* parent, ULONG flStyle)
        : QLineEdit(parent), PmWidget(hwnd), pLimit(new ByteLimit(this)) {
        setValidator(pLimit);
        // A console's input line: fixed pitch, legible in the layout's 15 pixels.
        setFrame(false);
        fMargin = flStyle & ES_MARGIN;
        setTextMargins(fMargin ? 2 : 0, fMargin ? 1 : 0, fMargin ? 2 : 0, fMargin ? 1 : 0);
        setFont(QtFixedFontForHeight(fMargin ? 13 : 15));
        if (flStyle & ES_CENTER)
            setAlignment(Qt::AlignCenter);
        else if (flStyle & ES_RIGHT)
            setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        setReadOnly(flStyle & ES_READONLY);
        showSelectionMuted(true);  // created without the focus
    }

    bool windowText(QByteArray* pUtf8) const override {
        *pUtf8 = text().toUtf8();
        return true;
    }
    bool setWindowText(const char* psz) override {
        QByteArray utf8(psz);
        utf8.truncate(QtUtf8Fit(utf8.constData(), utf8.size(), pLimit->limit));
        setText(QString::fromUtf8(utf8));
        return true;
    }

    QRect placed(const QRect& r) const override { return QtPlacedInFrame(this, r); }

    // A key sent to the field as WM_CHAR is typed into it, as if it had the keyboard; keys it
    // does not take go on to its owner as usual. The key event behind the message, when it is
    // the one being handed on, comes whole; otherwise it is made again from the message.
    bool typeKey(MPARAM mp1, MPARAM mp2) {
        USHORT fs = SHORT1FROMMP(mp1);
        if (fs & KC_KEYUP) return false;
        const QKeyEvent* pOrig = QtKeyBeingForwarded();
        MPARAM mp1Orig, mp2Orig;
        if (pOrig && pOrig->type() == QEvent::KeyPress &&
            QtKeyToCharMsg(pOrig->type(), pOrig->key(), pOrig->modifiers(), pOrig->text(), pOrig->isAutoRepeat(),
                           pOrig->nativeScanCode(), &mp1Orig, &mp2Orig) &&
            (SHORT1FROMMP(mp1Orig) | KC_PREVDOWN) == (fs | KC_PREVDOWN) && SHORT2FROMMP(mp1Orig) == SHORT2FROMMP(mp1) &&
            mp2Orig == mp2) {
            QKeyEvent e(QEvent::KeyPress, pOrig->key(), pOrig->modifiers(), pOrig->nativeScanCode(),
                        pOrig->nativeVirtualKey(), pOrig->nativeModifiers(), pOrig->text(), pOrig->isAutoRepeat());
            QApplication::sendEvent(this, &e);
            return true;
        }
        USHORT ch = (fs & KC_CHAR) ? SHORT1FROMMP(mp2) : 0;
        USHORT vk = (fs & KC_VIRTUALKEY) ? SHORT2FROMMP(mp2) : 0;
        Qt::KeyboardModifiers mods;
        if (fs & KC_SHIFT) mods |= Qt::ShiftModifier;
        if (fs & KC_CTRL) mods |= Qt::ControlModifier;
        if (fs & KC_ALT) mods |= Qt::AltModifier;
        int key = vk ? QtKeyOfVirtualKey(vk) : 0;
        if (!key && ch)
            key = QChar(ch).isLetterOrNumber() && ch < 0x80 ? int(QChar(ch).toUpper().unicode()) : int(Qt::Key_unknown);
        if (!key) return false;
        QString text = ch && !(mods & (Qt::ControlModifier | Qt::AltModifier)) ? QString(QChar(ch)) : QString();
        QKeyEvent e(QEvent::KeyPress, key, mods, text, fs & KC_PREVDOWN);
        QApplication::sendEvent(this, &e);
        return true;
    }

    qsizetype limit() const { return pLimit->limit; }
    void setLimit(qsizetype cb) { pLimit->limit = cb < 0 ? 0 : cb; }

    // Selection as byte offsets; with none, both are the cursor's.
    void querySelection(qsizetype* pFirst, qsizetype* pLast) const {
        QString s = text();
        if (hasSelectedText()) {
            *pFirst = QtUtf8Length(QStringView(s).left(selectionStart()));
            *pLast = *pFirst + QtUtf8Length(QStringView(s).mid(selectionStart(), selectionLength()));
        } else {
            *pFirst = *pLast = QtUtf8Length(QStringView(s).left(cursorPosition()));
        }
    }
    void setSelectionBytes(qsizetype first, qsizetype last) {
        QString s = text();
        qsizetype a = QtIndexOfUtf8Offset(s, first), b = QtIndexOfUtf8Offset(s, last);
        setSelection(int(a), int(b - a));
    }

    // Clipboard text without a line end goes in as typed text does: if it would not fit within
    // the limit, nothing goes in and the field beeps; the clipboard still holds it all. A NUL
    // cannot be in a line (the owner reads the text up to one), so it is dropped, never cuts.
    // Text that holds a line end is the owner's to take, line by line (EN_PASTE). Another
    // program's text is fetched on a thread (QtTextFetch); the field counts as pasting
    // meanwhile, so keys typed go in after it, as they would after text fetched at once.
    void pasteFrom(QClipboard::Mode mode) {
        if (isReadOnly()) return;
        if (QtTextFetch* fetch = QtTextFetch::start(mode, this)) {
            if (fPasting)
                defer([this, fetch] { awaitFetch(fetch); });
            else
                awaitFetch(fetch);
            return;
        }
        QElapsedTimer timer;
        timer.start();
        QString clip = QGuiApplication::clipboard()->text(mode);
        if (fPasting) {
            // Another paste waits for this one, like keys typed meanwhile.
            defer([this, clip] { pasteText(clip); });
            return;
        }
        // Fetching a large text from another program takes its time: then the paste's first
        // slice waits for the next pass of the event loop.
        pasteText(clip, timer.elapsed() >= kPasteSliceMs);
    }

    bool pasting() const { return fPasting; }

protected:
    void keyPressEvent(QKeyEvent* e) override {
        if (fPasting) {
            deferKey(e);
            return;
        }
        if (e->matches(QKeySequence::Paste)) {
            pasteFrom(QClipboard::Clipboard);
            e->accept();
            return;
        }
        pLimit->fRefused = false;
        QLineEdit::keyPressEvent(e);
        if (pLimit->fRefused) WinAlarm(HWND_DESKTOP, WA_ERROR);
        if (!e->isAccepted()) QtForwardKey(hwnd, e);
    }
    void inputMethodEvent(QInputMethodEvent* e) override {
        pLimit->fRefused = false;
        QLineEdit::inputMethodEvent(e);
        if (pLimit->fRefused) WinAlarm(HWND_DESKTOP, WA_ERROR);
    }
    void keyReleaseEvent(QKeyEvent* e) override {
        if (fPasting) {
            deferKey(e);
            return;
        }
        QtForwardKey(hwnd, e);
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (e->button() == Qt::MiddleButton && QGuiApplication::clipboard()->supportsSelection()) {
            setCursorPosition(cursorPositionAt(e->position().toPoint()));
            pasteFrom(QClipboard::Selection);
            e->accept();
            return;
        }
        QLineEdit::mouseReleaseEvent(e);
    }
    void contextMenuEvent(QContextMenuEvent* e) override {
        QMenu* menu = createStandardContextMenu();
        for (QAction* a : menu->actions()) {
            if (a->objectName() == QLatin1String("edit-paste")) {
                QObject::disconnect(a, &QAction::triggered, nullptr, nullptr);
                QObject::connect(a, &QAction::triggered, this, [this] { pasteFrom(QClipboard::Clipboard); });
            }
        }
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(e->globalPos());
    }
    // The selection outlives the focus, as in any entry field of the platform; the Edit menu
    // follows the input line's selection whichever control has the focus. QLineEdit keeps it
    // only when a pop-up or another window took the focus, so for any other reason it is told
    // the latter (selecting again afterwards would show the caret in an unfocused field).
    void focusOutEvent(QFocusEvent* e) override {
        QFocusEvent eKeep(QEvent::FocusOut,
                          e->reason() == Qt::PopupFocusReason ? Qt::PopupFocusReason : Qt::ActiveWindowFocusReason);
        QLineEdit::focusOutEvent(&eKeep);
        e->setAccepted(eKeep.isAccepted());
        showSelectionMuted(true);
    }
    void focusInEvent(QFocusEvent* e) override {
        showSelectionMuted(false);
        QLineEdit::focusInEvent(e);
    }
    // ES_MARGIN: a thin frame around the text, inside the given rectangle.
    void paintEvent(QPaintEvent* e) override {
        QLineEdit::paintEvent(e);
        if (!fMargin) return;
        QPainter p(this);
        p.setPen(palette().color(QPalette::Mid));
        p.drawRect(rect().adjusted(0, 0, -1, -1));
    }

private:
    void pasteText(const QString& clip, bool fLater = false) {
        if (clip.isEmpty()) return;
        if (!clip.contains(u'\n') && !clip.contains(u'\r')) {
            insertWithinLimit(clip);
            return;
        }
        strPaste = clip;
        paste = {};
        fPasting = true;
        if (fLater)
            schedulePaste();
        else
            continuePaste();
    }

    // The paste waits for its text; a fetch that found no UTF-8 text asks Qt's clipboard, which
    // knows the older kinds of text.
    void awaitFetch(QtTextFetch* fetch) {
        fPasting = true;
        fetch->whenDone([this, fetch] {
            QByteArray utf8;
            QtTextFetch::Result result = fetch->take(&utf8);
            QClipboard::Mode mode = fetch->mode();
            fetch->deleteLater();
            if (result == QtTextFetch::Result::NoUtf8) {
                fPasting = false;
                pasteText(QGuiApplication::clipboard()->text(mode));
                if (!fPasting) endPaste();
                return;
            }
            pasteUtf8(std::move(utf8));
        });
    }

    // The fetched text, as pasteText takes it from Qt's clipboard, without making a QString of
    // all of it: valid UTF-8, so its bytes without NULs are the length the limit counts.
    void pasteUtf8(QByteArray utf8) {
        if (utf8.isEmpty()) {
            endPaste();
            return;
        }
        if (!utf8.contains('\n') && !utf8.contains('\r')) {
            utf8.removeIf([](char ch) { return ch == '\0'; });
            qsizetype cbRoom = pLimit->limit - (QtUtf8Length(text()) - QtUtf8Length(selectedText()));
            if (utf8.size() > cbRoom)
                WinAlarm(HWND_DESKTOP, WA_ERROR);
            else
                insert(QString::fromUtf8(utf8));
            endPaste();
            return;
        }
        utf8Paste = std::move(utf8);
        paste = {};
        paste.pchText = utf8Paste.constData();
        paste.cbText = ULONG(utf8Paste.size());
        continuePaste();
    }

    void insertWithinLimit(QString piece) {
        piece.remove(QChar(u'\0'));
        qsizetype cbRoom = pLimit->limit - (QtUtf8Length(text()) - QtUtf8Length(selectedText()));
        if (QtUtf8Length(piece) > cbRoom) {
            WinAlarm(HWND_DESKTOP, WA_ERROR);
            return;
        }
        insert(piece);
    }

    // One slice of the paste: the owner takes one line per notification until it says it is
    // done, or asks for the next slice, or the slice's time is up.
    void continuePaste() {
        fPasteScheduled = false;
        QElapsedTimer timer;
        timer.start();
        if (!strPaste.isEmpty()) {
            // The text in UTF-8 for the owner; a large one costs a slice of its own.
            utf8Paste = strPaste.toUtf8();
            strPaste.clear();
            paste.pchText = utf8Paste.constData();
            paste.cbText = ULONG(utf8Paste.size());
            if (timer.elapsed() >= kPasteSliceMs) {
                schedulePaste();
                return;
            }
        }
        QPointer<EntryField> self(this);
        HWND hwndOwner = WinQueryWindow(hwnd, QW_OWNER);
        MPARAM mp1 = MPFROM2SHORT(USHORT(WinQueryWindowULong(hwnd, QWS_ID)), EN_PASTE);
        paste.cSlices++;
        while (hwndOwner) {
            ULONG ulAnswer = LONGFROMMR(WinSendMsg(hwndOwner, WM_CONTROL, mp1, MPFROMP(&paste)));
            if (!self) return;
            if (ulAnswer == PASTE_END) break;
            if (ulAnswer == PASTE_LATER || timer.elapsed() >= kPasteSliceMs) {
                schedulePaste();
                return;
            }
        }
        endPaste();
    }

    // The next slice comes a millisecond later, not at once: the event loop runs its timers
    // (the view's frames among them) only in a pass with nothing else to do, so slices posted
    // or timed at zero one after the other would keep them waiting for several slices.
    void schedulePaste() {
        if (fPasteScheduled) return;
        fPasteScheduled = true;
        QTimer::singleShot(1, Qt::PreciseTimer, this, [this] {
            if (fPasting)
                continuePaste();
            else
                fPasteScheduled = false;
        });
    }

    // The paste is over: what was typed or pasted meanwhile now goes in, in its order.
    void endPaste() {
        fPasting = false;
        strPaste.clear();
        utf8Paste.clear();
        paste = {};
        QPointer<EntryField> self(this);
        while (self && !fPasting && !aDeferred.isEmpty()) aDeferred.takeFirst()();
    }

    void defer(std::function<void()> fn) { aDeferred.append(std::move(fn)); }

    // A key that comes during a paste goes in after it, as it would after pasted text in a
    // terminal; the Enter it may be would otherwise send the paste's line as it stands.
    void deferKey(QKeyEvent* e) {
        std::shared_ptr<QKeyEvent> copy(e->clone());
        defer([this, copy] { QCoreApplication::sendEvent(this, copy.get()); });
        e->accept();
    }

    // Without the focus the kept selection shows in a paler shade of the highlight, so it does
    // not look like a second place where keys would go.
    void showSelectionMuted(bool fMuted) {
        if (fMuted == fSelectionMuted) return;
        fSelectionMuted = fMuted;
        if (!fMuted) {
            setPalette(palNormal);
            return;
        }
        palNormal = testAttribute(Qt::WA_SetPalette) ? palette() : QPalette();
        QPalette pal = palette();
        for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive}) {
            QColor clrHigh = pal.color(g, QPalette::Highlight), clrBase = pal.color(g, QPalette::Base);
            QColor clrMuted((clrHigh.red() + 2 * clrBase.red()) / 3, (clrHigh.green() + 2 * clrBase.green()) / 3,
                            (clrHigh.blue() + 2 * clrBase.blue()) / 3);
            pal.setColor(g, QPalette::Highlight, clrMuted);
            pal.setColor(g, QPalette::HighlightedText, pal.color(g, QPalette::Text));
        }
        setPalette(pal);
    }

    ByteLimit* pLimit;
    bool fPasting = false;
    bool fPasteScheduled = false;
    QString strPaste;                        // the paste's text until it is made UTF-8 for the owner
    QByteArray utf8Paste;                    // the text the owner is taking, held until it is done
    PASTEINFO paste = {};                    // what the owner is told, and where it is
    QList<std::function<void()>> aDeferred;  // keys and pastes that came during the paste
    bool fMargin = false;
    bool fSelectionMuted = false;
    QPalette palNormal;  // the palette to return to with the focus (empty: the inherited one)
};

EntryField* EntryOf(HWND hwnd) { return dynamic_cast<EntryField*>(QtWidgetOf(hwnd)); }

MRESULT EntryCreate(HWND hwnd, const CREATESTRUCT* pcs) {
    QWidget* parent = QtControlParent(pcs);
    if (!parent) return MRFROMLONG(TRUE);
    auto* w = new EntryField(hwnd, parent, pcs->flStyle);
    w->setWindowText(pcs->pszText ? pcs->pszText : "");
    w->setGeometry(QtControlRect(pcs, parent));
    PmSetDriverData(hwnd, w);
    return MRFROMLONG(FALSE);
}

}  // namespace

bool QtEntryPasting(HWND hwnd) {
    EntryField* w = EntryOf(hwnd);
    return w && w->pasting();
}

MRESULT EXPENTRY QtEntryFieldProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    if (msg == WM_CREATE) return EntryCreate(hwnd, static_cast<const CREATESTRUCT*>(PVOIDFROMMP(mp2)));
    EntryField* w = EntryOf(hwnd);
    if (!w) return WinDefWindowProc(hwnd, msg, mp1, mp2);
    switch (msg) {
    case WM_SETACCNAME:
        return QtSetAccessibleName(hwnd, mp1);
    case WM_SETACCDESC:
        return QtSetAccessibleDescription(hwnd, mp1);
    case WM_CHAR:
        return MRFROMLONG(w->typeKey(mp1, mp2));
    case EM_SETTEXTLIMIT:
        w->setLimit(SHORT1FROMMP(mp1));
        return MRFROMLONG(TRUE);
    case EM_QUERYSEL: {
        qsizetype first, last;
        w->querySelection(&first, &last);
        return MRFROM2SHORT(first, last);
    }
    case EM_SETSEL:
        w->setSelectionBytes(SHORT1FROMMP(mp1), SHORT2FROMMP(mp1));
        return MRFROMLONG(TRUE);
    case EM_CUT:
        if (!w->hasSelectedText()) return MRFROMLONG(FALSE);
        if (w->isReadOnly())
            w->copy();
        else
            w->cut();
        return MRFROMLONG(TRUE);
    case EM_COPY:
        if (!w->hasSelectedText()) return MRFROMLONG(FALSE);
        w->copy();
        return MRFROMLONG(TRUE);
    case EM_PASTE:
        w->pasteFrom(QClipboard::Clipboard);
        return MRFROMLONG(TRUE);
    case EM_CLEAR:
        // The selection only; with none there is nothing to clear.
        if (!w->hasSelectedText() || w->isReadOnly()) return MRFROMLONG(FALSE);
        w->del();
        return MRFROMLONG(TRUE);
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}
