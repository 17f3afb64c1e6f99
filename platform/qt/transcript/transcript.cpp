// SPDX-License-Identifier: MIT
// transcript.cpp: the transcript view: its making, its fonts and its store operations (inserts,
// appends, the text limit, what accessibility is told of them). Scrolling is in
// transcript_scroll.cpp, drawing in transcript_paint.cpp.
#include "transcript_p.h"

#include <QAccessible>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QtMath>

#include <algorithm>
#include <climits>
#include <limits>

using transcript::Reader;

namespace transcript {
bool hasEvenAdvances(const QFont& f) {
    const QFontMetricsF fm(f);
    const qreal w = fm.horizontalAdvance(QLatin1Char('M'));
    for (char c : {'i', 'l', 'W', '.', ' ', '@'})
        if (qAbs(fm.horizontalAdvance(QLatin1Char(c)) - w) > 0.01) return false;
    return w > 0;
}

QFont systemFixedFont() {
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    if (!hasEvenAdvances(f)) {
        QFont mono(QStringLiteral("monospace"), f.pointSize());
        mono.setStyleHint(QFont::TypeWriter);
        if (hasEvenAdvances(mono)) f = mono;
    }
    return f;
}
}  // namespace transcript

namespace {

// Notes keys and mouse buttons anywhere in the application, so what they change (the echo of
// a typed line, a selection) shows in the next pass instead of waiting out a frame of a flood.
class InputWatch : public QObject {
public:
    InputWatch(bool* seen, QObject* parent) : QObject(parent), seen_(seen) {
        QCoreApplication::instance()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        switch (e->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
            *seen_ = true;
            break;
        default:
            break;
        }
        return false;
    }

private:
    bool* seen_;
};
}  // namespace

TranscriptView::TranscriptView(QWidget* parent) : QAbstractScrollArea(parent), d(new Impl(this)) {
    transcript::installAccessibility();
    setFocusPolicy(Qt::StrongFocus);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    transcript::drawBarsInBands(verticalScrollBar());
    transcript::drawBarsInBands(horizontalScrollBar());
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(false);
    // The paint fills every pixel it is given (the base colour first), so Qt need not fill the
    // window's background under the viewport before each paint: a resize or a flood's frame
    // would write the view's whole area twice.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    viewport()->setCursor(Qt::IBeamCursor);
    QFont f = transcript::systemFixedFont();
    f.setKerning(false);
    // Every glyph of a plain line sits in its own cell; shaping would cost time and could
    // move glyphs. Lines that need shaping are laid out with a shaping copy of this font.
    f.setStyleStrategy(QFont::PreferNoShaping);
    setFont(f);
    d->setMetrics();

    d->frameTimer.setSingleShot(true);
    d->frameTimer.setTimerType(Qt::PreciseTimer);
    new InputWatch(&d->inputSeen, this);
    connect(&d->frameTimer, &QTimer::timeout, this, [this] { d->onFrame(); });
    d->autoScrollTimer.setInterval(50);
    connect(&d->autoScrollTimer, &QTimer::timeout, this, [this] { d->autoScroll(); });
    d->a11yTimer.setSingleShot(true);
    connect(&d->a11yTimer, &QTimer::timeout, this, [this] { d->flushAccessible(); });
    d->answerTimer.setSingleShot(true);
    connect(&d->answerTimer, &QTimer::timeout, this, [this] { d->speakAnswer(); });
    d->updateScrollBars();
}

TranscriptView::~TranscriptView() { delete d; }

// ---- store

qint64 TranscriptView::length() const { return d->store.length(); }

void TranscriptView::insert(const char* pch, qint64 n) {
    if (!pch || n < 0) return;
    const qint64 from = std::min(d->anchor, d->cursor), to = std::max(d->anchor, d->cursor);
    if (from == to && to == d->store.end()) {
        d->appendBytes(pch, n);
        d->anchor = d->cursor = d->store.end();
    } else {
        d->replace(from, to, pch, n);
    }
    d->notifySelection();
}

void TranscriptView::append(const char* pch, qint64 n) {
    if (!pch || n <= 0) return;
    d->appendBytes(pch, n);
}

void TranscriptView::setSelection(qint64 anchor, qint64 cursor) {
    d->setSelectionAbs(d->clampPos(anchor), d->clampPos(cursor));
}

qint64 TranscriptView::anchor() const { return d->anchor - d->store.base(); }
qint64 TranscriptView::cursorPosition() const { return d->cursor - d->store.base(); }

QByteArray TranscriptView::bytes(qint64 from, qint64 n) const {
    const qint64 len = d->store.length();
    from = std::clamp<qint64>(from, 0, len);
    if (n < 0 || n > len - from) n = len - from;
    QByteArray out(qsizetype(n), Qt::Uninitialized);
    d->store.copyOut(d->store.base() + from, n, out.data());
    return out;
}

QString TranscriptView::selectedText() const {
    return d->store.toQString(std::min(d->anchor, d->cursor), std::max(d->anchor, d->cursor));
}

void TranscriptView::setTextLimit(qint64 cbLimit) {
    d->limit = std::max<qint64>(1, cbLimit);
    if (d->store.heldBytes() > d->limit) {
        d->enforceLimit(d->store.end());
        d->changed();
    }
}

qint64 TranscriptView::textLimit() const { return d->limit; }
qint64 TranscriptView::heldBytes() const { return d->store.heldBytes(); }
void TranscriptView::setReadOnly(bool f) { d->readOnly = f; }
bool TranscriptView::isReadOnly() const { return d->readOnly; }
qint64 TranscriptView::lineCount() const { return d->store.lineCount(); }
bool TranscriptView::endsInsideLine() const {
    const qint64 last = d->store.lineCount() - 1;
    return last >= 0 && d->store.lineStart(last) < d->store.end();
}
qint64 TranscriptView::droppedLines() const { return d->store.lineBase(); }
bool TranscriptView::isFollowing() const { return d->following && !d->mouseSelecting; }

qint64 TranscriptView::Impl::clampPos(qint64 heldOffset) const {
    const qint64 abs = store.base() + std::clamp<qint64>(heldOffset, 0, store.length());
    return store.charStart(abs);
}

void TranscriptView::Impl::appendBytes(const char* p, qint64 n) {
    if (n <= 0) return;
    if (n > limit) {
        // Only the newest bytes can stay: the oldest whole lines go before anything is stored;
        // a single line longer than the limit keeps its tail from a character boundary.
        const qint64 first = n - limit;
        qint64 k = first;
        while (k < n && p[k - 1] != '\n') ++k;
        if (k >= n) {
            k = qint64(Utf8NextCharStart(p, ULONG(n), ULONG(first)));
            if (k < n && p[k - 1] == '\r' && p[k] == '\n') ++k;
        }
        noteFrontDropped(store.end());
        store.clear(std::count(p, p + k, '\n'));
        anchor = cursor = store.end();
        p += k;
        n -= k;
    }
    const qint64 start = store.end();
    // A carriage return or backspace may have the last line overwritten from `from` on.
    const qint64 from = store.append(p, n);
    if (a11yInsertFrom < 0 || from < a11yInsertFrom) a11yInsertFrom = from;
    if (from < start) {
        forgetShapesFrom(from);
        spokenTo = std::min(spokenTo, from);  // what now stands there is news
        anchor = store.charStart(std::min(anchor, store.end()));
        cursor = store.charStart(std::min(cursor, store.end()));
    }
    enforceLimit(from);
    changed(from);
}

void TranscriptView::Impl::replace(qint64 from, qint64 to, const char* p, qint64 n) {
    // Rare (the view is read-only for the user): costs the text after the edit. What a reader
    // has not heard yet goes first, at once, so the offsets of the edit are the ones it knows.
    sendAccessibleRemove();
    while (flushAccessibleInsert() && a11yInsertFrom >= 0) {
    }
    const bool tell = QAccessible::isActive();
    const qint64 units = tell ? store.unitsBefore(from) : 0;
    const qint64 removedUnits = tell ? store.unitsBefore(to) - units : 0;
    const qint64 tailLen = store.end() - to;
    QByteArray tail(qsizetype(tailLen), Qt::Uninitialized);
    store.copyOut(to, tailLen, tail.data());
    store.truncate(from);
    store.append(p, n);
    store.append(tail.constData(), tailLen);
    forgetShapes();  // positions from `from` on now hold other text
    if (tell) {
        tellRemoved(units, removedUnits);
        tellInserted(units, store.unitsBefore(from + n) - units, store.toQString(from, from + n));
    }
    a11yUnits = store.unitCount();
    anchor = cursor = from + n;
    enforceLimit(from);
    changed();
}

void TranscriptView::Impl::enforceLimit(qint64 insertStart) {
    // The limit counts all the store holds for its lines, not just their text: a flood of
    // empty lines costs more in its index than in its bytes.
    if (store.heldBytes() <= limit) return;
    // Trim in batches, down to 7/8 of the limit, so a flood trims once per limit/8 bytes.
    const qint64 target = limit - limit / 8;
    const qint64 lo = store.firstPosWithin(limit);   // at least this much must go
    const qint64 hi = store.firstPosWithin(target);  // this much would be a full batch
    // Keep the newest insert whole unless it alone is over the limit.
    const bool newFits = insertStart >= lo;
    const qint64 want = newFits ? std::max(lo, std::min(hi, insertStart)) : hi;
    const qint64 upTo = newFits ? insertStart : store.end();
    qint64 cut = -1;
    // The oldest whole lines: the first line start at or after want...
    const qint64 l = store.lineOf(want);
    if (store.lineStart(l) == want)
        cut = want;
    else if (l + 1 < store.lineCount())
        cut = store.lineStart(l + 1);
    if (cut < 0 || cut > upTo) {
        // ...else the last line start between lo and want, else inside the one long line.
        cut = store.lineStart(l);
        if (cut < lo) {
            cut = store.charStart(want);
            if (cut < want) cut = Reader(store, cut, store.end()).next().len + cut;
            cut = store.cutInsideLine(cut, upTo);
        }
    }
    noteFrontDropped(cut);
    const qint64 topBefore = topLine();  // counted with the note as it stood
    const qint64 lines = store.dropFront(cut);
    anchor = std::max(anchor, store.base());
    cursor = std::max(cursor, store.base());
    unitFrom = std::max(unitFrom, store.base());
    unitTo = std::max(unitTo, store.base());
    if ((!following || mouseSelecting) && lines > 0) {
        // Keep showing the same text while the user reads back or selects.
        // In rows, with the note (there is one now) above line 0.
        const qint64 top = std::max<qint64>(-1, topBefore - lines);
        adjusting = true;
        const OwnBarMoves quiet(q);
        q->verticalScrollBar()->setValue(int((top + 1) / vScale));
        adjusting = false;
    }
    metricsDirty = true;
}

void TranscriptView::Impl::flushAccessible() {
    if (a11yRemoved == 0 && a11yInsertFrom < 0 && !selectionDirty) return;
    // A reader reads a view without the focus only when asked: it can wait longer between news
    // of it, and keeps its time for the keys and the control the user is in.
    const int gap = q->hasFocus() ? kA11yGapMs : kA11yAsideGapMs;
    const qint64 since = sinceA11y.isValid() ? sinceA11y.elapsed() : gap;
    if (since < gap) {
        if (!a11yTimer.isActive()) a11yTimer.start(int(gap - since));
        return;
    }
    // One event: the front that went first, as a reader's offsets after it depend on it.
    const bool sent = sendAccessibleRemove() || (selectionDirty && sendSelectionEvent()) || flushAccessibleInsert();
    if (sent) sinceA11y.start();
    if (a11yRemoved != 0 || a11yInsertFrom >= 0 || selectionDirty) a11yTimer.start(sent ? gap : 0);
}

bool TranscriptView::Impl::flushAccessibleInsert() {
    // What was appended since the last: an insert, after a removal when a carriage return had
    // text a reader already heard overwritten. Only when a reader listens, and kA11yInsertBytes
    // of it at the most: an insert's length is that of its text, so the rest is not cut off but
    // waits for the next (megabytes built and sent at once would hold the window thread).
    if (a11yInsertFrom < 0) return false;
    const qint64 from = store.charStart(std::max(a11yInsertFrom, store.base()));
    const qint64 at = store.unitsBefore(from);
    const qint64 gone = a11yUnits - at;  // heard of from `from` on, and now other text
    if (!QAccessible::isActive()) {
        a11yInsertFrom = -1;
        a11yUnits = store.unitCount();
        return false;
    }
    const qint64 to = store.end() - from > kA11yInsertBytes ? store.charStart(from + kA11yInsertBytes) : store.end();
    a11yInsertFrom = to < store.end() ? to : -1;
    a11yUnits = store.unitsBefore(to);
    if (to <= from && gone <= 0) return false;
    const QString text = store.toQString(from, to);
    const int offset = int(std::min<qint64>(at, INT_MAX));
    if (gone > 0) tellRemoved(offset, gone);  // what the overwritten text was is not rebuilt
    tellInserted(offset, a11yUnits - at, text);
    return true;
}

void TranscriptView::Impl::noteFrontDropped(qint64 cut) {
    // Text appended since the last insert event was never heard of: only what comes before it.
    const qint64 known = a11yInsertFrom >= 0 ? std::min(cut, std::max(a11yInsertFrom, store.base())) : cut;
    const qint64 units = store.unitsBefore(known);
    a11yUnits -= units;
    if (QAccessible::isActive()) a11yRemoved += units;
}

bool TranscriptView::Impl::sendAccessibleRemove() {
    const qint64 units = a11yRemoved;
    a11yRemoved = 0;
    if (units <= 0 || !QAccessible::isActive()) return false;
    tellRemoved(0, units);  // the text is gone and is not rebuilt
    return true;
}

void TranscriptView::Impl::changed(qint64 from) {
    // What a frame repaints: from the line that holds `from` down, or everything.
    if (from < 0 || repaintAll)
        repaintAll = true;
    else
        repaintFrom = repaintFrom < 0 ? from : std::min(repaintFrom, from);
    metricsDirty = true;
    // The signal goes out with the next frame: a posted event per append would wake the
    // event loop once per chunk of a flood.
    textChangedPending = true;
    scheduleFrame();
}
