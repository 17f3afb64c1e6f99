// SPDX-License-Identifier: MIT
// transcript_input.cpp: the transcript view's selection, clipboard, keys and mouse.
#include "transcript_p.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStyleHints>

#include <algorithm>
#include <cmath>

using transcript::ColumnPos;
using transcript::Decoded;
using transcript::Reader;

void TranscriptView::copy() const {
    if (d->anchor == d->cursor) return;
    if (QClipboard* cb = QGuiApplication::clipboard())
        cb->setMimeData(
            transcript::clipboardData(d->store, std::min(d->anchor, d->cursor), std::max(d->anchor, d->cursor)),
            QClipboard::Clipboard);
}

void TranscriptView::Impl::setSelectionAbs(qint64 a, qint64 c) {
    if (a == anchor && c == cursor) return;
    anchor = a;
    cursor = c;
    q->viewport()->update();
    notifySelection();
}

void TranscriptView::Impl::notifySelection() {
    // With the next frame: the output pump moves the caret with every chunk.
    selectionDirty = true;
    scheduleFrame();
}

bool TranscriptView::Impl::sendSelectionEvent() {
    selectionDirty = false;
    if (!QAccessible::isActive()) return false;  // nobody listens: spare the offsets
    // A caret that moved with no text selected before or after (output moves it to the end)
    // is no selection change; a reader hears the caret from the keys that move it.
    const qint64 from = std::min(anchor, cursor), to = std::max(anchor, cursor);
    if ((from == to && sentSelFrom == sentSelTo) || (from == sentSelFrom && to == sentSelTo)) return false;
    sentSelFrom = from;
    sentSelTo = to;
    auto units = [this](qint64 abs) {
        return int(std::min<qint64>(store.unitsBefore(abs), std::numeric_limits<int>::max()));
    };
    QAccessibleTextSelectionEvent sel(q, units(std::min(anchor, cursor)), units(std::max(anchor, cursor)));
    sel.setCursorPosition(units(cursor));
    QAccessible::updateAccessibility(&sel);
    return true;
}

qint64 TranscriptView::Impl::nextChar(qint64 abs) const {
    if (abs >= store.end()) return store.end();
    if (store.byteAt(abs) == '\r' && abs + 1 < store.end() && store.byteAt(abs + 1) == '\n') return abs + 2;
    return abs + Reader(store, abs, store.end()).next().len;
}

qint64 TranscriptView::Impl::prevChar(qint64 abs) const {
    return abs <= store.base() ? store.base() : store.charStart(abs - 1);
}

qint64 TranscriptView::Impl::hitTest(QPointF pt) const {
    const qint64 row = qint64(std::floor(pt.y() / lineH));
    const qint64 line = topLine() + row;
    if (line < 0) return store.base();
    if (line >= store.lineCount()) return store.end();
    if (const transcript::Shaped* sh = shapedLine(line))
        return sh->posOf(sh->layout.lineAt(0).xToCursor(pt.x() - originX(*sh, leftColumn())));
    const qreal colF = std::max<qreal>(0, qreal(leftColumn()) + (pt.x() - kMargin) / cellW);
    const ColumnPos c = store.seekColumn(line, qint64(colF));
    // Past the middle of a character the position is after it.
    if (c.width > 0 && colF - qreal(c.col) >= qreal(c.width) / 2)
        return c.pos + Reader(store, c.pos, store.end()).next().len;
    return c.pos;
}

namespace {
int charClass(char32_t cp) {
    if (cp == ' ' || cp == '\t') return 1;
    if (cp == '_' || QChar::isLetterOrNumber(cp)) return 2;
    return 0;  // punctuation and the rest: one at a time
}

// Combining marks, joiners and variation selectors belong to the character before them: a
// word with accents, vowel signs or harakat is one word.
bool continuesCharacter(char32_t cp) {
    if (cp < 0x0300) return false;
    if (cp == 0x200C || cp == 0x200D || (cp >= 0xFE00 && cp <= 0xFE0F) || (cp >= 0xE0100 && cp <= 0xE01EF)) return true;
    const QChar::Category cat = QChar::category(cp);
    return cat == QChar::Mark_NonSpacing || cat == QChar::Mark_SpacingCombining || cat == QChar::Mark_Enclosing;
}
}  // namespace

void TranscriptView::Impl::wordAt(qint64 abs, qint64* from, qint64* to) const {
    const qint64 line = store.lineOf(abs);
    const qint64 ls = store.lineStart(line), le = store.contentEnd(line);
    if (abs >= le) {
        *from = *to = le;
        return;
    }
    // Look at most a few KiB either way, so a word in a 10 MB line costs little.
    constexpr qint64 kReach = 4096;
    qint64 start = std::max(ls, abs - kReach);
    if (start > ls) {
        const qint64 cs = store.charStart(start);
        if (cs < start) start = cs + Reader(store, cs, le).next().len;
    }
    struct Ch {
        qint64 pos;
        int cls;
    };
    std::vector<Ch> chars;
    Reader r(store, start, std::min(le, abs + kReach));
    qint64 hit = -1;
    while (!r.atEnd()) {
        const qint64 at = r.pos();
        const Decoded d = r.next();
        if (at <= abs && abs < r.pos()) hit = qint64(chars.size());
        chars.push_back({at, !chars.empty() && continuesCharacter(d.cp) ? chars.back().cls : charClass(d.cp)});
    }
    if (hit < 0) {
        *from = *to = abs;
        return;
    }
    const int cls = chars[hit].cls;
    qint64 a = hit, b = hit;
    if (cls != 0) {
        while (a > 0 && chars[a - 1].cls == cls) --a;
        while (b + 1 < qint64(chars.size()) && chars[b + 1].cls == cls) ++b;
    }
    *from = chars[a].pos;
    *to = b + 1 < qint64(chars.size()) ? chars[b + 1].pos : r.pos();
}

void TranscriptView::Impl::lineAt(qint64 abs, qint64* from, qint64* to) const {
    const qint64 line = store.lineOf(abs);
    *from = store.lineStart(line);
    *to = store.lineEnd(line);
}

void TranscriptView::Impl::extendMouseSelection(qint64 pos) {
    if (selectUnit == Unit::Char) {
        // From where the drag began, not from the anchor: text appended meanwhile may have
        // moved the anchor (to the end, when the drag began there).
        setSelectionAbs(unitFrom, pos);
        return;
    }
    qint64 a, b;
    if (selectUnit == Unit::Word)
        wordAt(pos, &a, &b);
    else
        lineAt(pos, &a, &b);
    if (pos < unitFrom)
        setSelectionAbs(unitTo, a);
    else
        setSelectionAbs(unitFrom, std::max(b, unitTo));
}

void TranscriptView::Impl::ensureVisible(qint64 abs) {
    flushMetrics();
    const qint64 line = store.lineOf(abs);
    const qint64 rows = visibleRows();
    const qint64 top = topLine();
    // Going to the first line shows the note on dropped lines above it too.
    if (line < top || (line == 0 && top == 0))
        setTopLine(line == 0 ? -noteRows() : line);
    else if (line >= top + rows)
        setTopLine(line - rows + 1);
    const qint64 col = visualColumn(line, abs);
    const qint64 left = leftColumn(), cols = visibleColumns();
    if (col < left)
        setLeftColumn(col);
    else if (col >= left + cols)
        setLeftColumn(col - cols + 1);
}

void TranscriptView::Impl::autoScroll() {
    if (!mouseSelecting) {
        autoScrollTimer.stop();
        return;
    }
    const QRect r = q->viewport()->rect();
    if (mousePos.y() < r.top())
        setTopLine(topLine() - 1);
    else if (mousePos.y() > r.bottom())
        setTopLine(topLine() + 1);
    if (mousePos.x() < r.left())
        setLeftColumn(leftColumn() - 1);
    else if (mousePos.x() > r.right())
        setLeftColumn(leftColumn() + 1);
    extendMouseSelection(hitTest(mousePos));
}

void TranscriptView::keyPressEvent(QKeyEvent* e) {
    const Qt::KeyboardModifiers mods = e->modifiers() & ~Qt::KeypadModifier;
    const int key = e->key();
    if (mods == Qt::ControlModifier && (key == Qt::Key_C || key == Qt::Key_Insert)) {
        copy();
        e->accept();
        return;
    }
    // Review: the keys move a caret through the text, as in an editor that cannot change it,
    // so a screen reader can read the transcript line by line; with Shift they select from
    // the caret. Ctrl+Up and Ctrl+Down scroll and leave the caret where it is.
    const bool shift = mods & Qt::ShiftModifier;
    const bool ctrl = mods & Qt::ControlModifier;
    if ((mods & ~(Qt::ShiftModifier | Qt::ControlModifier)) == Qt::NoModifier) {
        if (ctrl && !shift && (key == Qt::Key_Up || key == Qt::Key_Down)) {
            verticalScrollBar()->triggerAction(key == Qt::Key_Up ? QAbstractSlider::SliderSingleStepSub
                                                                 : QAbstractSlider::SliderSingleStepAdd);
            e->accept();
            return;
        }
        const qint64 pos = d->caretTarget(key, ctrl);
        if (pos >= 0) {
            // A page key turns the page, and the caret goes along.
            if (key == Qt::Key_PageUp || key == Qt::Key_PageDown)
                d->setTopLine(d->topLine() + (key == Qt::Key_PageUp ? -1 : 1) * d->visibleRows());
            d->setSelectionAbs(shift ? d->anchor : pos, pos);
            d->ensureVisible(pos);
            // A caret at the end follows new output; anywhere else the user reads back.
            d->following = pos == d->store.end();
            if (d->following) d->scrollToEnd();
            d->sendCaretEvent();
            e->accept();
            return;
        }
    }
    if (!d->readOnly && (mods & ~Qt::ShiftModifier) == Qt::NoModifier) {
        // Editable (never the case for the console's view): typing and deleting.
        const qint64 from = std::min(d->anchor, d->cursor), to = std::max(d->anchor, d->cursor);
        if (key == Qt::Key_Backspace || key == Qt::Key_Delete) {
            const qint64 a = from < to ? from : key == Qt::Key_Backspace ? d->prevChar(from) : from;
            const qint64 b = from < to ? to : key == Qt::Key_Backspace ? from : d->nextChar(from);
            if (a < b) d->replace(a, b, "", 0);
            e->accept();
            return;
        }
        const QString text = key == Qt::Key_Return || key == Qt::Key_Enter ? QStringLiteral("\n") : e->text();
        if (!text.isEmpty() && (text.at(0).isPrint() || text == QLatin1String("\n"))) {
            const QByteArray utf8 = text.toUtf8();
            insert(utf8.constData(), utf8.size());
            d->ensureVisible(d->cursor);
            e->accept();
            return;
        }
    }
    // Not ours: the owner window gets it.
    e->ignore();
}

qint64 TranscriptView::Impl::caretTarget(int key, bool ctrl) const {
    const qint64 cur = cursor;
    const qint64 line = store.lineOf(cur);
    // Up and Down keep the column the caret is in, as far as the other line reaches.
    auto toLine = [&](qint64 l) {
        if (l < 0) return store.base();
        if (l >= store.lineCount()) return store.end();
        return store.seekColumn(l, store.columnOf(line, cur)).pos;
    };
    // Words: blanks and line ends between them are passed over, so Ctrl+Left and Ctrl+Right
    // land on the starts of words.
    auto blank = [&](qint64 p) {
        const char c = store.byteAt(p);
        return c == ' ' || c == '\t' || c == '\r' || c == '\n';
    };
    qint64 a, b;
    switch (key) {
    case Qt::Key_Left: {
        if (!ctrl) return prevChar(cur);
        qint64 p = prevChar(cur);
        while (p > store.base() && blank(p)) p = prevChar(p);
        wordAt(p, &a, &b);
        return a < b ? std::min(a, p) : p;
    }
    case Qt::Key_Right: {
        if (!ctrl) return nextChar(cur);
        wordAt(cur, &a, &b);
        qint64 p = std::max(b, nextChar(cur));
        while (p < store.end() && blank(p)) p = nextChar(p);
        return p;
    }
    case Qt::Key_Up:
        return toLine(line - 1);
    case Qt::Key_Down:
        return toLine(line + 1);
    case Qt::Key_PageUp:
        return toLine(line - visibleRows());
    case Qt::Key_PageDown:
        return toLine(line + visibleRows());
    case Qt::Key_Home:
        return ctrl ? store.base() : store.lineStart(line);
    case Qt::Key_End:
        return ctrl ? store.end() : store.contentEnd(line);
    default:
        return -1;
    }
}

void TranscriptView::Impl::sendCaretEvent() {
    if (!QAccessible::isActive()) return;
    QAccessibleTextCursorEvent ev(q, int(std::min<qint64>(store.unitsBefore(cursor), std::numeric_limits<int>::max())));
    QAccessible::updateAccessibility(&ev);
    if (noteRows() > 0 && store.lineOf(cursor) == 0) {
        // At the first line kept, the reader is told that earlier ones were dropped.
        QAccessibleEvent note(q, QAccessible::DescriptionChanged);
        QAccessible::updateAccessibility(&note);
    }
}

void TranscriptView::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) {
        e->ignore();
        return;
    }
    d->mousePos = e->position().toPoint();
    const qint64 pos = d->hitTest(e->position());
    const bool triple = d->sinceDoubleClick.isValid() &&
                        d->sinceDoubleClick.elapsed() < QGuiApplication::styleHints()->mouseDoubleClickInterval() &&
                        (d->mousePos - d->doubleClickPos).manhattanLength() <= QApplication::startDragDistance();
    d->sinceDoubleClick.invalidate();
    if (triple) {
        d->selectUnit = Impl::Unit::Line;
        d->lineAt(pos, &d->unitFrom, &d->unitTo);
        d->setSelectionAbs(d->unitFrom, d->unitTo);
    } else if (e->modifiers() & Qt::ShiftModifier) {
        d->selectUnit = Impl::Unit::Char;
        d->unitFrom = d->unitTo = d->anchor;
        d->setSelectionAbs(d->anchor, pos);
    } else {
        d->selectUnit = Impl::Unit::Char;
        d->unitFrom = d->unitTo = pos;
        d->setSelectionAbs(pos, pos);
    }
    d->mouseSelecting = true;
    e->accept();
}

void TranscriptView::mouseMoveEvent(QMouseEvent* e) {
    if (!d->mouseSelecting || !(e->buttons() & Qt::LeftButton)) {
        e->ignore();
        return;
    }
    d->mousePos = e->position().toPoint();
    d->extendMouseSelection(d->hitTest(e->position()));
    if (viewport()->rect().contains(d->mousePos))
        d->autoScrollTimer.stop();
    else if (!d->autoScrollTimer.isActive())
        d->autoScrollTimer.start();
    e->accept();
}

void TranscriptView::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton || !d->mouseSelecting) {
        e->ignore();
        return;
    }
    d->mouseSelecting = false;
    d->autoScrollTimer.stop();
    QClipboard* cb = QGuiApplication::clipboard();
    if (cb && cb->supportsSelection() && d->anchor != d->cursor)
        cb->setMimeData(
            transcript::clipboardData(d->store, std::min(d->anchor, d->cursor), std::max(d->anchor, d->cursor)),
            QClipboard::Selection);
    // Text that came while selecting shows now, if the view was following.
    if (d->following) d->scheduleFrame();
    e->accept();
}

void TranscriptView::mouseDoubleClickEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) {
        e->ignore();
        return;
    }
    d->mousePos = e->position().toPoint();
    const qint64 pos = d->hitTest(e->position());
    d->selectUnit = Impl::Unit::Word;
    d->wordAt(pos, &d->unitFrom, &d->unitTo);
    d->setSelectionAbs(d->unitFrom, d->unitTo);
    d->mouseSelecting = true;
    d->sinceDoubleClick.start();
    d->doubleClickPos = d->mousePos;
    e->accept();
}
