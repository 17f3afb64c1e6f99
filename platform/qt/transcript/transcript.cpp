// transcript.cpp: the transcript view: its store operations, scrolling, following the end,
// coalesced repaints and the drawing of the visible lines.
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

using transcript::ColumnPos;
using transcript::Decoded;
using transcript::Reader;

namespace transcript {
bool hasEvenAdvances(const QFont& f)
{
    const QFontMetricsF fm(f);
    const qreal w = fm.horizontalAdvance(QLatin1Char('M'));
    for (char c : {'i', 'l', 'W', '.', ' ', '@'})
        if (qAbs(fm.horizontalAdvance(QLatin1Char(c)) - w) > 0.01)
            return false;
    return w > 0;
}

QFont systemFixedFont()
{
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    if (!hasEvenAdvances(f)) {
        QFont mono(QStringLiteral("monospace"), f.pointSize());
        mono.setStyleHint(QFont::TypeWriter);
        if (hasEvenAdvances(mono))
            f = mono;
    }
    return f;
}
}  // namespace transcript

namespace {
constexpr qint64 kBarMax = std::numeric_limits<int>::max() / 2;
constexpr int kFrameMs = 16;

// Notes keys and mouse buttons anywhere in the application, so what they change (the echo of
// a typed line, a selection) shows in the next pass instead of waiting out a frame of a flood.
class InputWatch : public QObject {
public:
    InputWatch(bool* seen, QObject* parent) : QObject(parent), seen_(seen)
    {
        QCoreApplication::instance()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* e) override
    {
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

TranscriptView::TranscriptView(QWidget* parent) : QAbstractScrollArea(parent), d(new Impl(this))
{
    transcript::installAccessibility();
    setFocusPolicy(Qt::StrongFocus);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(false);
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
    d->answerTimer.setSingleShot(true);
    connect(&d->answerTimer, &QTimer::timeout, this, [this] { d->speakAnswer(); });
    d->updateScrollBars();
}

TranscriptView::~TranscriptView() { delete d; }

// ---- store

qint64 TranscriptView::length() const { return d->store.length(); }

void TranscriptView::insert(const char* pch, qint64 n)
{
    if (!pch || n < 0)
        return;
    const qint64 from = std::min(d->anchor, d->cursor), to = std::max(d->anchor, d->cursor);
    if (from == to && to == d->store.end()) {
        d->appendBytes(pch, n);
        d->anchor = d->cursor = d->store.end();
    } else {
        d->replace(from, to, pch, n);
    }
    d->notifySelection();
}

void TranscriptView::append(const char* pch, qint64 n)
{
    if (!pch || n <= 0)
        return;
    d->appendBytes(pch, n);
}

void TranscriptView::setSelection(qint64 anchor, qint64 cursor)
{
    d->setSelectionAbs(d->clampPos(anchor), d->clampPos(cursor));
}

qint64 TranscriptView::anchor() const { return d->anchor - d->store.base(); }
qint64 TranscriptView::cursorPosition() const { return d->cursor - d->store.base(); }

QByteArray TranscriptView::bytes(qint64 from, qint64 n) const
{
    const qint64 len = d->store.length();
    from = std::clamp<qint64>(from, 0, len);
    if (n < 0 || n > len - from)
        n = len - from;
    QByteArray out(qsizetype(n), Qt::Uninitialized);
    d->store.copyOut(d->store.base() + from, n, out.data());
    return out;
}

QString TranscriptView::selectedText() const
{
    return d->store.toQString(std::min(d->anchor, d->cursor), std::max(d->anchor, d->cursor));
}

void TranscriptView::setTextLimit(qint64 cbLimit)
{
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
bool TranscriptView::isFollowing() const { return d->following && !d->mouseSelecting; }

qint64 TranscriptView::Impl::clampPos(qint64 heldOffset) const
{
    const qint64 abs = store.base() + std::clamp<qint64>(heldOffset, 0, store.length());
    return store.charStart(abs);
}

void TranscriptView::Impl::appendBytes(const char* p, qint64 n)
{
    if (n <= 0)
        return;
    if (n > limit) {
        // Only the newest bytes can stay: the oldest whole lines go before anything is stored;
        // a single line longer than the limit keeps its tail from a character boundary.
        const qint64 first = n - limit;
        qint64 k = first;
        while (k < n && !(p[k - 1] == '\n' || (p[k - 1] == '\r' && p[k] != '\n')))
            ++k;
        if (k >= n) {
            k = first;
            for (int i = 0; i < 3 && k < n && (static_cast<unsigned char>(p[k]) & 0xC0) == 0x80; ++i)
                ++k;
            if (k < n && p[k - 1] == '\r' && p[k] == '\n')
                ++k;
        }
        flushAccessibleInsert();
        const qint64 units = store.unitCount();
        store.clear();
        sendAccessibleRemove(units);
        anchor = cursor = store.end();
        p += k;
        n -= k;
    }
    const qint64 start = store.end();
    if (a11yInsertFrom < 0)
        a11yInsertFrom = start;
    store.append(p, n);
    enforceLimit(start);
    changed();
}

void TranscriptView::Impl::replace(qint64 from, qint64 to, const char* p, qint64 n)
{
    // Rare (the view is read-only for the user): costs the text after the edit.
    flushAccessibleInsert();
    const bool tell = QAccessible::isActive();
    const qint64 units = tell ? store.unitsBefore(from) : 0;
    const QString removed = tell ? store.toQString(from, to) : QString();
    const qint64 tailLen = store.end() - to;
    QByteArray tail(qsizetype(tailLen), Qt::Uninitialized);
    store.copyOut(to, tailLen, tail.data());
    store.truncate(from);
    store.append(p, n);
    store.append(tail.constData(), tailLen);
    forgetShapes();  // positions from `from` on now hold other text
    if (tell) {
        QAccessibleTextUpdateEvent ev(q, int(std::min<qint64>(units, INT_MAX)), removed,
                                      store.toQString(from, from + n));
        QAccessible::updateAccessibility(&ev);
    }
    anchor = cursor = from + n;
    enforceLimit(from);
    changed();
}

void TranscriptView::Impl::enforceLimit(qint64 insertStart)
{
    // The limit counts all the store holds for its lines, not just their text: a flood of
    // empty lines costs more in its index than in its bytes.
    if (store.heldBytes() <= limit)
        return;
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
            if (cut < want)
                cut = Reader(store, cut, store.end()).next().len + cut;
            cut = store.cutInsideLine(cut, upTo);
        }
    }
    flushAccessibleInsert();
    const qint64 removedUnits = QAccessible::isActive() ? store.unitsBefore(cut) : 0;
    const qint64 lines = store.dropFront(cut);
    sendAccessibleRemove(removedUnits);
    anchor = std::max(anchor, store.base());
    cursor = std::max(cursor, store.base());
    unitFrom = std::max(unitFrom, store.base());
    unitTo = std::max(unitTo, store.base());
    if ((!following || mouseSelecting) && lines > 0) {
        // Keep showing the same text while the user reads back or selects.
        const qint64 top = std::max<qint64>(0, topLine() - lines);
        adjusting = true;
        q->verticalScrollBar()->setValue(int(top / vScale));
        adjusting = false;
    }
    metricsDirty = true;
}

void TranscriptView::Impl::flushAccessibleInsert()
{
    // One insert event per frame for everything appended since the last; the text itself
    // only when a reader listens, and not more than a MiB of it.
    if (a11yInsertFrom < 0)
        return;
    const qint64 from = std::max(a11yInsertFrom, store.base());
    a11yInsertFrom = -1;
    if (from >= store.end())
        return;
    const QString text =
        QAccessible::isActive() ? store.toQString(from, std::min(store.end(), from + (1 << 20))) : QString();
    QAccessibleTextInsertEvent ev(q, int(std::min<qint64>(store.unitsBefore(from), INT_MAX)), text);
    QAccessible::updateAccessibility(&ev);
}

void TranscriptView::Impl::sendAccessibleRemove(qint64 units)
{
    // The text is gone; its length is what a reader needs.
    if (units <= 0 || !QAccessible::isActive())
        return;
    QAccessibleTextRemoveEvent ev(q, 0, QString(qsizetype(std::min<qint64>(units, INT_MAX / 2)), QLatin1Char(' ')));
    QAccessible::updateAccessibility(&ev);
}

void TranscriptView::Impl::changed()
{
    metricsDirty = true;
    // The signal goes out with the next frame: a posted event per append would wake the
    // event loop once per chunk of a flood.
    textChangedPending = true;
    scheduleFrame();
}

// ---- scrolling and following

void TranscriptView::Impl::setMetrics()
{
    font = q->font();
    const QFontMetricsF fm(font);
    cellW = std::max<qreal>(1, fm.horizontalAdvance(QLatin1Char('M')));
    lineH = std::max(1, qCeil(fm.height()));
    ascent = fm.ascent();
    // ASCII goes out in runs only where its glyphs keep to the cells.
    for (int c = 0; c < 128; ++c)
        asciiFits[c] = c >= 0x20 && c < 0x7F && qAbs(fm.horizontalAdvance(QLatin1Char(char(c))) - cellW) < 0.01;
    shapedOverflow = 0;
    setShapeFonts();
}

int TranscriptView::Impl::visibleRows() const { return std::max(1, q->viewport()->height() / lineH); }

qint64 TranscriptView::Impl::visibleColumns() const
{
    return std::max<qint64>(1, qint64((q->viewport()->width() - kMargin) / cellW));
}

qint64 TranscriptView::Impl::topLine() const
{
    const QScrollBar* vb = q->verticalScrollBar();
    const qint64 v = vb->value() >= vb->maximum() ? vMax : qint64(vb->value()) * vScale;
    return std::clamp<qint64>(v, 0, store.lineCount() - 1);
}

qint64 TranscriptView::Impl::leftColumn() const
{
    const QScrollBar* hb = q->horizontalScrollBar();
    return hb->value() >= hb->maximum() ? hMax : qint64(hb->value()) * hScale;
}

void TranscriptView::Impl::setTopLine(qint64 line)
{
    flushMetrics();
    line = std::clamp<qint64>(line, 0, vMax);
    q->verticalScrollBar()->setValue(line >= vMax ? q->verticalScrollBar()->maximum() : int(line / vScale));
}

void TranscriptView::Impl::setLeftColumn(qint64 col)
{
    flushMetrics();
    col = std::clamp<qint64>(col, 0, hMax);
    q->horizontalScrollBar()->setValue(col >= hMax ? q->horizontalScrollBar()->maximum() : int(col / hScale));
}

static void setBar(QScrollBar* bar, qint64 maxUnits, qint64 page, qint64* scale)
{
    *scale = maxUnits > kBarMax ? maxUnits / kBarMax + 1 : 1;
    bar->setRange(0, int(maxUnits / *scale));
    bar->setPageStep(int(std::max<qint64>(1, page / *scale)));
    bar->setSingleStep(1);
}

void TranscriptView::Impl::updateScrollBars()
{
    const bool was = adjusting;
    adjusting = true;
    const int rows = visibleRows();
    vMax = std::max<qint64>(0, store.lineCount() - rows);
    setBar(q->verticalScrollBar(), vMax, rows, &vScale);
    const qint64 cols = visibleColumns();
    // One more column than the widest line, for the caret after its end, and what a laid-out
    // line needed beyond its columns.
    hMax = std::max<qint64>(0, store.maxColumns() + shapedOverflow + 1 - cols);
    setBar(q->horizontalScrollBar(), hMax, cols, &hScale);
    adjusting = was;
    metricsDirty = false;
}

void TranscriptView::Impl::flushMetrics()
{
    if (metricsDirty)
        updateScrollBars();
}

void TranscriptView::Impl::scrollToEnd()
{
    const bool was = adjusting;
    adjusting = true;
    q->verticalScrollBar()->setValue(q->verticalScrollBar()->maximum());
    adjusting = was;
}

void TranscriptView::setFirstVisible(qint64 offset)
{
    const qint64 abs = d->clampPos(offset);
    const qint64 line = d->store.lineOf(abs);
    // Already following the end from column 0 (the usual case for an echo): the next frame
    // shows it, and the scroll range need not be worked out before then.
    if (abs == d->store.end() && abs == d->store.lineStart(line) && d->following && !d->mouseSelecting &&
        horizontalScrollBar()->value() == 0)
        return;
    d->flushMetrics();
    d->adjusting = true;
    d->setTopLine(line);
    d->setLeftColumn(d->store.columnOf(line, abs));
    d->adjusting = false;
    d->following = d->topLine() >= d->vMax;
    viewport()->update();
}

void TranscriptView::Impl::scheduleFrame()
{
    if (inputSeen) {
        inputSeen = false;
        frameTimer.start(0);
        return;
    }
    if (frameTimer.isActive())
        return;
    const qint64 since = sinceFrame.isValid() ? sinceFrame.elapsed() : kFrameMs;
    frameTimer.start(int(std::clamp<qint64>(kFrameMs - since, 0, kFrameMs)));
}

void TranscriptView::Impl::onFrame()
{
    sinceFrame.start();
    flushMetrics();
    if (following && !mouseSelecting)
        scrollToEnd();
    q->viewport()->update();
    if (textChangedPending) {
        textChangedPending = false;
        emit q->textChanged();
    }
    flushAccessibleInsert();
    if (selectionDirty)
        sendSelectionEvent();
    scheduleAnswer();
}

void TranscriptView::scrollContentsBy(int dx, int dy)
{
    Q_UNUSED(dx);
    viewport()->update();
    if (dy != 0 && !d->adjusting)
        d->following = verticalScrollBar()->value() >= verticalScrollBar()->maximum();
}

void TranscriptView::resizeEvent(QResizeEvent* e)
{
    QAbstractScrollArea::resizeEvent(e);
    d->updateScrollBars();
    if (d->following && !d->mouseSelecting)
        d->scrollToEnd();
}

void TranscriptView::changeEvent(QEvent* e)
{
    QAbstractScrollArea::changeEvent(e);
    if (e->type() == QEvent::FontChange) {
        d->cellFit.clear();
        d->setMetrics();
        d->updateScrollBars();
        viewport()->update();
    }
}

void TranscriptView::focusInEvent(QFocusEvent* e)
{
    QAbstractScrollArea::focusInEvent(e);
    viewport()->update();
}

void TranscriptView::focusOutEvent(QFocusEvent* e)
{
    QAbstractScrollArea::focusOutEvent(e);
    viewport()->update();
}

// ---- painting

void TranscriptView::paintEvent(QPaintEvent* e)
{
    QPainter p(viewport());
    const QRect area = e->rect();
    const QPalette& pal = palette();
    p.fillRect(area, pal.base());
    p.setFont(d->font);
    const auto& s = d->store;
    const qint64 top = d->topLine(), left = d->leftColumn();
    const qint64 cols = d->visibleColumns() + 2;
    const qint64 selA = std::min(d->anchor, d->cursor), selB = std::max(d->anchor, d->cursor);
    const int firstRow = std::max(0, area.top() / d->lineH), lastRow = area.bottom() / d->lineH;
    for (int row = firstRow; row <= lastRow && top + row < s.lineCount(); ++row)
        d->paintLine(p, top + row, row * d->lineH, left, cols, selA, selB);

    if (hasFocus()) {
        const qint64 line = s.lineOf(d->cursor);
        const qint64 row = line - top;
        if (row >= 0 && row <= lastRow) {
            const qreal x = d->caretX(line, d->cursor);
            if (x >= 0 && x < viewport()->width())
                p.fillRect(QRectF(std::floor(x), row * d->lineH, 1, d->lineH), pal.text());
        }
        p.setPen(QPen(pal.highlight(), 1));
        p.setBrush(Qt::NoBrush);
        p.drawRect(viewport()->rect().adjusted(0, 0, -1, -1));
    }
    // A laid-out line wider than its columns widens the scroll range with the next frame.
    if (d->metricsDirty)
        d->scheduleFrame();
}

bool TranscriptView::Impl::fitsCells(char32_t g, qint64 w) const
{
    // Only scripts drawn without contextual shaping (up to Armenian, and the wide East Asian
    // ones), no combining marks, and a glyph as wide as its cells in the font used.
    if (!(g < 0x0590 || transcript::isWide(g)))
        return false;
    if (const auto it = cellFit.constFind(g); it != cellFit.constEnd())
        return *it;
    const QChar::Category cat = QChar::category(g);
    bool fit = cat != QChar::Mark_NonSpacing && cat != QChar::Mark_SpacingCombining && cat != QChar::Mark_Enclosing;
    if (fit)
        fit = qAbs(QFontMetricsF(font).horizontalAdvance(QString::fromUcs4(&g, 1)) - qreal(w) * cellW) < 0.01;
    cellFit.insert(g, fit);
    return fit;
}

void TranscriptView::Impl::paintLine(QPainter& p, qint64 line, int y, qint64 left, qint64 cols, qint64 selA,
                                     qint64 selB) const
{
    if (const transcript::Shaped* sh = shapedLine(line)) {
        paintShaped(p, *sh, line, y, left, selA, selB);
        return;
    }
    const QPalette& pal = q->palette();
    const qint64 end = store.contentEnd(line);
    const ColumnPos start = store.seekColumn(line, left);
    Reader r(store, start.pos, end);
    qint64 col = start.col;
    const qint64 stop = left + cols;
    const qreal base = y + ascent;

    // Characters whose glyphs fill exactly their cells go out in runs; anything else is
    // drawn in its own cell so a glyph from a fallback font cannot push the columns after it.
    QString run;
    qint64 runCol = 0;
    bool runSel = false;
    auto flush = [&] {
        if (run.isEmpty())
            return;
        p.setPen(runSel ? pal.color(QPalette::HighlightedText) : pal.color(QPalette::Text));
        p.drawText(QPointF(xOf(runCol, left), base), run);
        run.clear();
    };
    while (!r.atEnd() && col < stop) {
        const qint64 at = r.pos();
        const Decoded c = r.next();
        const qint64 w = transcript::columnsOf(c.cp, col);
        const bool sel = at >= selA && at < selB;
        const char32_t g = transcript::glyphOf(c.cp);
        const bool plain = g < 0x80 ? asciiFits[g] : g >= 0xA0 && fitsCells(g, w);
        if (!plain || sel != runSel)
            flush();
        if (sel)
            p.fillRect(QRectF(xOf(col, left), y, qreal(w) * cellW, lineH), pal.highlight());
        if (plain) {
            if (run.isEmpty()) {
                runCol = col;
                runSel = sel;
            }
            if (g > 0xFFFF) {
                run.append(QChar(QChar::highSurrogate(g)));
                run.append(QChar(QChar::lowSurrogate(g)));
            } else {
                run.append(QChar(char16_t(g)));
            }
        } else if (g != 0) {
            p.setPen(sel ? pal.color(QPalette::HighlightedText) : pal.color(QPalette::Text));
            p.drawText(QPointF(xOf(col, left), base), QString::fromUcs4(&g, 1));
        }
        col += w;
    }
    flush();
    // A selected line end shows as one highlighted cell after the text.
    if (r.atEnd() && col < stop && end < store.lineEnd(line) && selA <= end && selB > end)
        p.fillRect(QRectF(xOf(col, left), y, cellW, lineH), pal.highlight());
}
