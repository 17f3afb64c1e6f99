// SPDX-License-Identifier: MIT
// frametools.cpp: a frame's tools beyond its accelerator table: the find bar over its output
// view (Ctrl+F), zoom of its fixed-pitch controls (Ctrl+plus, Ctrl+minus, Ctrl+0, Ctrl+wheel)
// for this run, and local files dropped on it, reported to the frame's window as paths.
#include <QAccessible>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFontInfo>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPointer>
#include <QShortcut>
#include <QToolButton>
#include <QUrl>
#include <QWheelEvent>

#include <algorithm>
#include <functional>
#include <vector>

#include "qtdriver.h"
#include "transcript.h"

namespace {

// Zoom goes in steps of about an eighth of the starting size, from 6 pixels up to three times it.
constexpr int kMinPixels = 6;
constexpr int kMaxTimes = 3;

// The find bar's field: Enter steps to the next older match, Shift+Enter to the next newer
// one, Escape closes the bar. Its own keys are the field's; none goes on to the frame, where
// the console would take them for the input line's.
class FindField : public QLineEdit {
public:
    std::function<void(bool older)> step;
    std::function<void()> close;
    std::function<bool()> copyMatch;

protected:
    bool event(QEvent* e) override {
        // Escape is the field's, before any shortcut of the window sees it.
        if (e->type() == QEvent::ShortcutOverride && static_cast<QKeyEvent*>(e)->key() == Qt::Key_Escape) {
            e->accept();
            return true;
        }
        return QLineEdit::event(e);
    }
    void keyPressEvent(QKeyEvent* e) override {
        const Qt::KeyboardModifiers mods = e->modifiers() & ~Qt::KeypadModifier;
        if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
            step(!(mods & Qt::ShiftModifier));
        } else if (e->key() == Qt::Key_Escape && mods == Qt::NoModifier) {
            close();
        } else if (e->matches(QKeySequence::Copy) && !hasSelectedText()) {
            // With nothing of its own selected, copy takes the match, as the transcript would.
            copyMatch();
        } else {
            QLineEdit::keyPressEvent(e);
        }
        e->accept();
    }
    void keyReleaseEvent(QKeyEvent* e) override { e->accept(); }
};

class FrameTools : public QObject {
public:
    explicit FrameTools(QWidget* frame) : QObject(frame), frame_(frame) {
        setObjectName(QStringLiteral("frame-tools"));
        addKeys({QKeySequence(Qt::CTRL | Qt::Key_F)}, [this] { openFind(); });
        addKeys({QKeySequence(Qt::CTRL | Qt::Key_Plus), QKeySequence(Qt::CTRL | Qt::Key_Equal),
                 QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Plus), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Equal)},
                [this] { zoomTo(zoom_ + 1); });
        addKeys({QKeySequence(Qt::CTRL | Qt::Key_Minus), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Underscore)},
                [this] { zoomTo(zoom_ - 1); });
        addKeys({QKeySequence(Qt::CTRL | Qt::Key_0)}, [this] { zoomTo(0); });
        frame->setAcceptDrops(true);
        qApp->installEventFilter(this);
    }

    // ---- layout: what the widgets of the frame's output view and input line give up or take

    // The input line grows upwards with its font; the output view gives that up at its bottom
    // edge, and the find bar's height while it shows.
    QRect placed(const QWidget* w, const QRect& r) const {
        QRect out = r;
        if (qobject_cast<const TranscriptView*>(w) && w == view()) {
            out.setBottom(r.bottom() - entryGrowth() - (bar_ && bar_->isVisibleTo(frame_) ? bar_->height() : 0));
            // A frame too small for it all leaves the view no height, never a negative one.
            if (out.bottom() < out.top()) out.setHeight(0);
        } else if (qobject_cast<const QLineEdit*>(w) && w == entry()) {
            out.setTop(r.top() - entryGrowth());
        }
        return out;
    }

    // ---- zoom

    int zoom() const { return zoom_; }
    void zoomTo(int z) {
        TranscriptView* v = view();
        QWidget* ref = v ? static_cast<QWidget*>(v) : entry();
        if (!ref) return;
        const int px0 = basePixels(ref);
        const int step = std::max(1, px0 / 8);
        z = std::clamp(z, -((px0 - kMinPixels) / step), (kMaxTimes - 1) * px0 / step);
        if (z == zoom_) return;
        zoom_ = z;
        for (QWidget* w : {static_cast<QWidget*>(v), static_cast<QWidget*>(entry())}) {
            if (!w) continue;
            const QFont base = baseFont(w);
            if (z == 0) {
                // Back to the very font it had: the same pixels as before any zoom.
                w->setFont(base);
                continue;
            }
            QFont f = base;
            const int px = basePixels(w);
            f.setPixelSize(std::max(kMinPixels, px + z * std::max(1, px / 8)));
            w->setFont(f);
        }
        relayout();
    }

    // ---- finding

    void openFind() {
        TranscriptView* v = view();
        if (!v) return;
        if (!bar_) makeBar();
        QWidget* focus = QApplication::focusWidget();
        if (focus && focus != field_ && focus->window() == frame_) focusBefore_ = focus;
        if (!bar_->isVisibleTo(frame_)) {
            bar_->show();
            relayout();
        }
        field_->setFocus(Qt::ShortcutFocusReason);
        field_->selectAll();
    }
    void closeFind() {
        if (!bar_ || !bar_->isVisibleTo(frame_)) return;
        if (TranscriptView* v = view()) v->stopFind();
        bar_->hide();
        relayout();
        QWidget* back = focusBefore_ ? focusBefore_.data() : entry();
        if (back) back->setFocus(Qt::OtherFocusReason);
    }
    QLineEdit* field() const { return field_; }

protected:
    bool eventFilter(QObject* o, QEvent* e) override {
        switch (e->type()) {
        case QEvent::Wheel:
            return wheel(o, static_cast<QWheelEvent*>(e));
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
            return drag(o, static_cast<QDropEvent*>(e));
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
            if (o == view()) placeBar();
            return false;
        default:
            return false;
        }
    }

private:
    template <typename Fn>
    void addKeys(std::initializer_list<QKeySequence> keys, Fn fn) {
        for (const QKeySequence& k : keys) {
            // A window shortcut: a focused control that takes the key itself wins.
            auto* sc = new QShortcut(k, frame_);
            sc->setContext(Qt::WindowShortcut);
            QObject::connect(sc, &QShortcut::activated, this, fn);
            QObject::connect(sc, &QShortcut::activatedAmbiguously, this, fn);
        }
    }

    bool inFrame(QObject* o) const {
        auto* w = qobject_cast<QWidget*>(o);
        return w && w->window() == frame_;
    }

    // The frame's own output view and input line: the first of each among its windows.
    template <typename T>
    T* control() const {
        for (QObject* o : frame_->children()) {
            auto* w = qobject_cast<T*>(o);
            if (w && dynamic_cast<PmWidget*>(w)) return w;
        }
        return nullptr;
    }
    TranscriptView* view() const { return control<TranscriptView>(); }
    QLineEdit* entry() const { return control<QLineEdit>(); }

    // The font a control had before the first zoom.
    static QFont baseFont(QWidget* w) {
        const QVariant v = w->property("zoomBaseFont");
        if (v.isValid()) return v.value<QFont>();
        w->setProperty("zoomBaseFont", w->font());
        return w->font();
    }
    static int basePixels(QWidget* w) {
        const QFont f = baseFont(w);
        return f.pixelSize() > 0 ? f.pixelSize() : QFontInfo(f).pixelSize();
    }
    // How much taller the input line's font made it than its window.
    int entryGrowth() const {
        QLineEdit* e = entry();
        if (!e || zoom_ == 0) return 0;
        return QFontMetrics(e->font()).height() - QFontMetrics(baseFont(e)).height();
    }

    void relayout() {
        QtReplaceChildren(frame_);
        placeBar();
    }

    // The bar sits under the output view, in the room the view gave up for it.
    void placeBar() {
        TranscriptView* v = view();
        if (!bar_ || !v || !bar_->isVisibleTo(frame_)) return;
        const QRect g = v->geometry();
        bar_->setGeometry(g.x(), g.bottom() + 1, g.width(), bar_->sizeHint().height());
        bar_->raise();
    }

    void makeBar() {
        bar_ = new QWidget(frame_);
        bar_->setAccessibleName(QStringLiteral("Find"));
        auto* lay = new QHBoxLayout(bar_);
        lay->setContentsMargins(0, 1, 0, 1);
        lay->setSpacing(4);
        field_ = new FindField;
        field_->setAccessibleName(QStringLiteral("Find in transcript"));
        field_->setPlaceholderText(QStringLiteral("Find"));
        field_->step = [this](bool older) {
            lastOlder_ = older;
            if (TranscriptView* v = view()) v->findNext(older);
        };
        field_->close = [this] { closeFind(); };
        field_->copyMatch = [this] {
            TranscriptView* v = view();
            if (v && v->findStatus().found) v->copy();
            return true;
        };
        auto* prev = new QToolButton;
        prev->setText(QStringLiteral("Previous"));
        prev->setToolTip(QStringLiteral("Newer match (Shift+Enter)"));
        prev->setAccessibleName(QStringLiteral("Previous match"));
        prev->setFocusPolicy(Qt::NoFocus);
        auto* next = new QToolButton;
        next->setText(QStringLiteral("Next"));
        next->setToolTip(QStringLiteral("Older match (Enter)"));
        next->setAccessibleName(QStringLiteral("Next match"));
        next->setFocusPolicy(Qt::NoFocus);
        status_ = new QLabel;
        status_->setMinimumWidth(status_->fontMetrics().horizontalAdvance(QStringLiteral("No newer match ")));
        lay->addWidget(field_, 1);
        lay->addWidget(prev);
        lay->addWidget(next);
        lay->addWidget(status_);
        QObject::connect(prev, &QToolButton::clicked, this, [this] { field_->step(false); });
        QObject::connect(next, &QToolButton::clicked, this, [this] { field_->step(true); });
        QObject::connect(field_, &QLineEdit::textEdited, this, [this](const QString& s) {
            lastOlder_ = true;
            if (TranscriptView* v = view()) v->find(s);
            showStatus();
        });
        if (TranscriptView* v = view()) {
            v->installEventFilter(this);
            QObject::connect(v, &TranscriptView::findStatusChanged, this, [this] { showStatus(); });
        }
        bar_->hide();
    }

    void showStatus() {
        TranscriptView* v = view();
        if (!v || !status_) return;
        const TranscriptView::FindStatus st = v->findStatus();
        QString s;
        if (field_->text().isEmpty())
            s.clear();
        else if (st.failed)
            s = st.found ? (lastOlder_ ? QStringLiteral("No older match") : QStringLiteral("No newer match"))
                         : QStringLiteral("No match");
        else if (st.found && st.count >= 0)
            s = QStringLiteral("%1 of %2").arg(st.index).arg(st.count);
        else if (st.searching)
            s = QStringLiteral("Searching");
        status_->setText(s);
        // A screen reader hears the line the match is in, as the field's description.
        const QString line = st.found && !st.failed ? v->findMatchLine() : s;
        if (line != field_->accessibleDescription()) {
            field_->setAccessibleDescription(line);
            if (QAccessible::isActive()) {
                QAccessibleEvent ev(field_, QAccessible::DescriptionChanged);
                QAccessible::updateAccessibility(&ev);
            }
        }
    }

    bool wheel(QObject* o, QWheelEvent* e) {
        if (!inFrame(o) || !(e->modifiers() & Qt::ControlModifier)) return false;
        wheelRest_ += e->angleDelta().y();
        const int steps = wheelRest_ / 120;
        wheelRest_ -= steps * 120;
        if (steps) zoomTo(zoom_ + steps);
        e->accept();
        return true;
    }

    // A drop of local files goes to the frame's window as their paths; anything else is
    // refused where it would land, so no control takes a file's address as text.
    bool drag(QObject* o, QDropEvent* e) {
        if (!inFrame(o) || !e->mimeData() || !e->mimeData()->hasUrls()) return false;
        const QList<QUrl> urls = e->mimeData()->urls();
        const bool local = !urls.isEmpty() && std::all_of(urls.begin(), urls.end(), [](const QUrl& u) {
            return u.isLocalFile() && !u.toLocalFile().isEmpty();
        });
        if (!local) {
            e->ignore();
            return true;
        }
        e->setDropAction(Qt::CopyAction);
        e->accept();
        if (e->type() != QEvent::Drop) return true;
        HWND hwnd = QtHwndOf(frame_);
        if (!hwnd) return true;
        std::vector<QByteArray> paths;
        for (const QUrl& u : urls) paths.push_back(QFile::encodeName(u.toLocalFile()));
        std::vector<PCSZ> apsz;
        for (const QByteArray& p : paths) apsz.push_back(p.constData());
        frame_->activateWindow();
        WinSendMsg(hwnd, WM_DROPFILES, MPFROMLONG(ULONG(apsz.size())), MPFROMP(apsz.data()));
        return true;
    }

    QWidget* frame_;
    int zoom_ = 0;
    int wheelRest_ = 0;
    bool lastOlder_ = true;  // the last step went to older matches
    QWidget* bar_ = nullptr;
    FindField* field_ = nullptr;
    QLabel* status_ = nullptr;
    QPointer<QWidget> focusBefore_;
};

FrameTools* ToolsOf(const QWidget* frame) {
    return frame ? frame->findChild<FrameTools*>(QStringLiteral("frame-tools"), Qt::FindDirectChildrenOnly) : nullptr;
}

}  // namespace

void QtAddFrameTools(QWidget* frame) {
    if (frame && !ToolsOf(frame)) new FrameTools(frame);
}

QRect QtPlacedInFrame(const QWidget* w, const QRect& r) {
    FrameTools* t = w ? ToolsOf(w->parentWidget()) : nullptr;
    return t ? t->placed(w, r) : r;
}

int QtFrameZoom(const QWidget* frame) {
    FrameTools* t = ToolsOf(frame);
    return t ? t->zoom() : 0;
}

void QtSetFrameZoom(QWidget* frame, int zoom) {
    if (FrameTools* t = ToolsOf(frame)) t->zoomTo(zoom);
}

QLineEdit* QtFindField(QWidget* frame) {
    FrameTools* t = ToolsOf(frame);
    return t ? t->field() : nullptr;
}
