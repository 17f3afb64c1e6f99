// transcript_access.cpp: the transcript view's accessible text: text, length, caret and
// selection for screen readers, in UTF-16 offsets, without building the whole text per query.
#include "transcript_p.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QScrollBar>

#include <algorithm>
#include <limits>

using transcript::Reader;

namespace {
int toInt(qint64 v) { return int(std::clamp<qint64>(v, 0, std::numeric_limits<int>::max())); }
// Above this, the whole text is not handed out as the accessible value (use the text interface).
constexpr qint64 kMaxValueUnits = 1 << 20;
}  // namespace

class TranscriptAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit TranscriptAccessible(TranscriptView* w) : QAccessibleWidget(w, QAccessible::EditableText) {}

    void* interface_cast(QAccessible::InterfaceType t) override
    {
        if (t == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(t);
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.readOnly = view()->isReadOnly();
        s.editable = !view()->isReadOnly();
        s.multiLine = true;
        s.selectableText = true;
        return s;
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return store().unitCount() <= kMaxValueUnits ? all() : QString();
        return QAccessibleWidget::text(t);
    }

    // ---- QAccessibleTextInterface
    void selection(int selectionIndex, int* startOffset, int* endOffset) const override
    {
        *startOffset = *endOffset = 0;
        if (selectionIndex != 0 || d()->anchor == d()->cursor)
            return;
        *startOffset = units(std::min(d()->anchor, d()->cursor));
        *endOffset = units(std::max(d()->anchor, d()->cursor));
    }
    int selectionCount() const override { return d()->anchor == d()->cursor ? 0 : 1; }
    void addSelection(int startOffset, int endOffset) override { setSelection(0, startOffset, endOffset); }
    void removeSelection(int selectionIndex) override
    {
        if (selectionIndex == 0)
            d()->setSelectionAbs(d()->cursor, d()->cursor);
    }
    void setSelection(int selectionIndex, int startOffset, int endOffset) override
    {
        if (selectionIndex == 0)
            d()->setSelectionAbs(pos(startOffset), pos(endOffset));
    }
    int cursorPosition() const override { return units(d()->cursor); }
    void setCursorPosition(int position) override
    {
        const qint64 p = pos(position);
        d()->setSelectionAbs(p, p);
        d()->ensureVisible(p);
    }
    QString text(int startOffset, int endOffset) const override
    {
        if (endOffset <= startOffset)
            return QString();
        return store().toQString(pos(startOffset), pos(endOffset));
    }
    QString textAtOffset(int offset, QAccessible::TextBoundaryType type, int* startOffset,
                         int* endOffset) const override
    {
        qint64 a, b;
        segment(pos(offset), type, &a, &b);
        return result(a, b, startOffset, endOffset);
    }
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType type, int* startOffset,
                             int* endOffset) const override
    {
        qint64 a, b;
        segment(pos(offset), type, &a, &b);
        if (a <= store().base() || type == QAccessible::NoBoundary)
            return result(a, a, startOffset, endOffset);
        segment(d()->prevChar(a), type, &a, &b);
        return result(a, b, startOffset, endOffset);
    }
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType type, int* startOffset,
                            int* endOffset) const override
    {
        qint64 a, b;
        segment(pos(offset), type, &a, &b);
        if (b >= store().end() || type == QAccessible::NoBoundary)
            return result(b, b, startOffset, endOffset);
        segment(b, type, &a, &b);
        return result(a, b, startOffset, endOffset);
    }
    int characterCount() const override { return toInt(store().unitCount()); }
    QRect characterRect(int offset) const override
    {
        const auto& s = store();
        const qint64 p = pos(offset);
        const qint64 line = s.lineOf(p);
        qreal x0, x1;
        d()->charSpan(line, p, &x0, &x1);
        const qint64 row = line - d()->topLine();
        const QRect r(int(x0), int(row * d()->lineH), std::max(1, int(x1 - x0)), d()->lineH);
        return QRect(view()->viewport()->mapToGlobal(r.topLeft()), r.size());
    }
    int offsetAtPoint(const QPoint& point) const override
    {
        const QPoint local = view()->viewport()->mapFromGlobal(point);
        if (!view()->viewport()->rect().contains(local))
            return -1;
        return units(d()->hitTest(local));
    }
    void scrollToSubstring(int startIndex, int endIndex) override
    {
        d()->ensureVisible(pos(endIndex));
        d()->ensureVisible(pos(startIndex));
    }
    QString attributes(int offset, int* startOffset, int* endOffset) const override
    {
        Q_UNUSED(offset);
        *startOffset = 0;
        *endOffset = characterCount();
        return QString();
    }

private:
    TranscriptView* view() const { return static_cast<TranscriptView*>(widget()); }
    TranscriptView::Impl* d() const { return view()->d; }
    const transcript::Store& store() const { return d()->store; }
    int units(qint64 abs) const { return toInt(store().unitsBefore(abs)); }
    qint64 pos(int offset) const { return store().posOfUnits(std::max(0, offset)); }
    QString all() const { return store().toQString(store().base(), store().end()); }

    QString result(qint64 a, qint64 b, int* startOffset, int* endOffset) const
    {
        *startOffset = units(a);
        *endOffset = units(b);
        return store().toQString(a, b);
    }

    // The piece of text of the given kind around p. Words come from the view's own notion
    // (the one double-click uses); sentences and paragraphs are taken as lines.
    void segment(qint64 p, QAccessible::TextBoundaryType type, qint64* a, qint64* b) const
    {
        const auto& s = store();
        switch (type) {
        case QAccessible::CharBoundary:
            *a = p;
            *b = d()->nextChar(p);
            return;
        case QAccessible::WordBoundary:
            d()->wordAt(p, a, b);
            if (*a == *b)
                *b = d()->nextChar(p);
            return;
        case QAccessible::NoBoundary:
            *a = s.base();
            *b = s.end();
            return;
        default:
            d()->lineAt(p, a, b);
            return;
        }
    }
};

namespace transcript {

static QAccessibleInterface* accessibleFactory(const QString& className, QObject* object)
{
    Q_UNUSED(className);
    if (object && object->isWidgetType())
        if (auto* view = qobject_cast<TranscriptView*>(object))
            return new TranscriptAccessible(view);
    return nullptr;
}

void installAccessibility()
{
    static const bool installed = [] {
        QAccessible::installFactory(accessibleFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

}  // namespace transcript
