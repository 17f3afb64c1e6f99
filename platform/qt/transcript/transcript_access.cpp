// SPDX-License-Identifier: MIT
// transcript_access.cpp: the transcript view's accessible text: text, length, caret and
// selection for screen readers, in character (code point) offsets, without building the whole text per query;
// and the output spoken while another control has the focus: the end of each burst.
#include "transcript_p.h"

#include <QAccessible>
#include <QAccessibleObject>
#include <QAccessibleWidget>
#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QPointer>
#include <QScrollBar>

#include <algorithm>
#include <limits>

namespace {
int toInt(qint64 v) { return int(std::clamp<qint64>(v, 0, std::numeric_limits<int>::max())); }
// Above this, the whole text is not handed out as the accessible value (use the text interface).
constexpr qint64 kMaxValueUnits = 1 << 20;

// Spoken output: a burst ends once output has stopped for kQuietMs; then its last lines are
// said (the result or the error), each cut after kSpokenLineBytes, with a count of the lines
// before them. Something is said at most once per kSpokenGapMs: what arrives meanwhile waits,
// and a newer burst takes the place of one not said yet. Output that goes on for longer than
// that (a flood) is heard by its latest line once per kSpokenGapMs, and by its end (counting
// every line before) when it stops.
constexpr qint64 kSpokenLines = 3;
constexpr qint64 kSpokenLineBytes = 240;
constexpr int kQuietMs = 100;
constexpr int kSpokenGapMs = 1000;

// AT-SPI's text-changed event ("insert" or "delete") of `length` characters at `offset`, sent
// on the connection Qt's bridge keeps to the accessibility bus (it names it "a11y"), as the
// bridge would send it but for the length: Qt's bridge takes it from the text, in UTF-16 units
// (an emoji counts two), and a removal by range, as a trim of the scrollback is told, has no
// text to take it from (it would be megabytes). False without that connection.
bool sendTextChanged(QAccessibleInterface* iface, const QString& kind, int offset, int length, const QString& text) {
    QDBusConnection bus(QStringLiteral("a11y"));
    if (!bus.isConnected()) return false;
    const QString path = QStringLiteral("/org/a11y/atspi/accessible/") + QString::number(QAccessible::uniqueId(iface));
    QDBusMessage signal =
        QDBusMessage::createSignal(path, QStringLiteral("org.a11y.atspi.Event.Object"), QStringLiteral("TextChanged"));
    QDBusArgument application;  // the sender's root object, as every AT-SPI event names it
    application.beginStructure();
    application << bus.baseService() << QDBusObjectPath(QStringLiteral("/org/a11y/atspi/accessible/root"));
    application.endStructure();
    signal << kind << offset << length << QVariant::fromValue(QDBusVariant(text)) << QVariant::fromValue(application);
    return bus.send(signal);
}

// A line the shell left open at the end with nothing to read in it: its prompt ("% ").
bool isPrompt(const QString& s) {
    for (const QChar c : s)
        if (c.isLetterOrNumber()) return false;
    return true;
}

// The spoken output: a notification, which screen readers speak when it shows, whatever has
// the focus (the view's own text changes are read only while the view has the focus). It sits
// in a status bar of its own, the view's last child: a reader says a status bar's notification
// by its text alone, without "notification" before each answer.
class AnswerAccessible : public QAccessibleObject {
public:
    AnswerAccessible(QObject* carrier, QObject* bar) : QAccessibleObject(carrier), bar_(bar) {}
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(bar_.data()); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessible::Role role() const override { return QAccessible::Notification; }
    QString text(QAccessible::Text t) const override { return t == QAccessible::Name ? said : QString(); }
    QAccessible::State state() const override {
        QAccessible::State s;
        s.invisible = true;  // nothing on the screen: the text is in the view
        return s;
    }
    QString said;

private:
    QPointer<QObject> bar_;
};

class AnswerBarAccessible : public QAccessibleObject {
public:
    AnswerBarAccessible(QObject* carrier, TranscriptView* view, QObject* answer)
        : QAccessibleObject(carrier), view_(view), answer_(answer) {}
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(view_.data()); }
    QAccessibleInterface* child(int index) const override {
        return index == 0 && answer_ ? QAccessible::queryAccessibleInterface(answer_.data()) : nullptr;
    }
    int childCount() const override { return answer_ ? 1 : 0; }
    int indexOfChild(const QAccessibleInterface* c) const override { return c && c == child(0) ? 0 : -1; }
    QAccessible::Role role() const override { return QAccessible::StatusBar; }
    QString text(QAccessible::Text t) const override {
        return t == QAccessible::Name ? QStringLiteral("Spoken output") : QString();
    }
    QAccessible::State state() const override {
        QAccessible::State s;
        s.invisible = true;
        return s;
    }

private:
    QPointer<TranscriptView> view_;
    QPointer<QObject> answer_;
};
}  // namespace

class TranscriptAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    // Read-only multi-line text that grows at the end. Text, not a terminal: on the focus a
    // screen reader says a text's name and its line (Orca speaks only the line of a terminal),
    // and reviews both alike.
    explicit TranscriptAccessible(TranscriptView* w) : QAccessibleWidget(w, QAccessible::EditableText) {}

    // The spoken output's status bar is the last child.
    int childCount() const override { return QAccessibleWidget::childCount() + (answer() ? 1 : 0); }
    QAccessibleInterface* child(int index) const override {
        const int n = QAccessibleWidget::childCount();
        if (index == n && answer()) return answer();
        return QAccessibleWidget::child(index);
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        if (child && child == answer()) return QAccessibleWidget::childCount();
        return QAccessibleWidget::indexOfChild(child);
    }

    void* interface_cast(QAccessible::InterfaceType t) override {
        if (t == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(t);
    }

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.readOnly = view()->isReadOnly();
        s.editable = !view()->isReadOnly();
        s.multiLine = true;
        s.selectableText = true;
        return s;
    }

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) return store().unitCount() <= kMaxValueUnits ? all() : QString();
        // The note drawn above the first line kept is the view's description.
        if (t == QAccessible::Description && d()->noteRows() > 0) {
            const QString own = QAccessibleWidget::text(t);
            return own.isEmpty() ? d()->droppedNote() : own + u'\n' + d()->droppedNote();
        }
        return QAccessibleWidget::text(t);
    }

    // ---- QAccessibleTextInterface
    void selection(int selectionIndex, int* startOffset, int* endOffset) const override {
        *startOffset = *endOffset = 0;
        if (selectionIndex != 0 || d()->anchor == d()->cursor) return;
        *startOffset = units(std::min(d()->anchor, d()->cursor));
        *endOffset = units(std::max(d()->anchor, d()->cursor));
    }
    int selectionCount() const override { return d()->anchor == d()->cursor ? 0 : 1; }
    void addSelection(int startOffset, int endOffset) override { setSelection(0, startOffset, endOffset); }
    void removeSelection(int selectionIndex) override {
        if (selectionIndex == 0) d()->setSelectionAbs(d()->cursor, d()->cursor);
    }
    void setSelection(int selectionIndex, int startOffset, int endOffset) override {
        if (selectionIndex == 0) d()->setSelectionAbs(pos(startOffset), pos(endOffset));
    }
    int cursorPosition() const override { return units(d()->cursor); }
    void setCursorPosition(int position) override {
        const qint64 p = pos(position);
        d()->setSelectionAbs(p, p);
        d()->ensureVisible(p);
    }
    QString text(int startOffset, int endOffset) const override {
        if (endOffset <= startOffset) return QString();
        return store().toQString(pos(startOffset), pos(endOffset));
    }
    QString textAtOffset(int offset, QAccessible::TextBoundaryType type, int* startOffset,
                         int* endOffset) const override {
        qint64 a, b;
        segment(pos(offset), type, &a, &b);
        return result(a, b, startOffset, endOffset);
    }
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType type, int* startOffset,
                             int* endOffset) const override {
        qint64 a, b;
        segment(pos(offset), type, &a, &b);
        if (a <= store().base() || type == QAccessible::NoBoundary) return result(a, a, startOffset, endOffset);
        segment(d()->prevChar(a), type, &a, &b);
        return result(a, b, startOffset, endOffset);
    }
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType type, int* startOffset,
                            int* endOffset) const override {
        qint64 a, b;
        segment(pos(offset), type, &a, &b);
        if (b >= store().end() || type == QAccessible::NoBoundary) return result(b, b, startOffset, endOffset);
        segment(b, type, &a, &b);
        return result(a, b, startOffset, endOffset);
    }
    int characterCount() const override { return toInt(store().unitCount()); }
    QRect characterRect(int offset) const override {
        const auto& s = store();
        const qint64 p = pos(offset);
        const qint64 line = s.lineOf(p);
        qreal x0, x1;
        d()->charSpan(line, p, &x0, &x1);
        const qint64 row = line - d()->topLine();
        const QRect r(int(x0), int(row * d()->lineH), std::max(1, int(x1 - x0)), d()->lineH);
        return QRect(view()->viewport()->mapToGlobal(r.topLeft()), r.size());
    }
    int offsetAtPoint(const QPoint& point) const override {
        const QPoint local = view()->viewport()->mapFromGlobal(point);
        if (!view()->viewport()->rect().contains(local)) return -1;
        return units(d()->hitTest(local));
    }
    void scrollToSubstring(int startIndex, int endIndex) override {
        d()->ensureVisible(pos(endIndex));
        d()->ensureVisible(pos(startIndex));
    }
    QString attributes(int offset, int* startOffset, int* endOffset) const override {
        Q_UNUSED(offset);
        *startOffset = 0;
        *endOffset = characterCount();
        return QString();
    }

private:
    QAccessibleInterface* answer() const {
        return d()->answerBar ? QAccessible::queryAccessibleInterface(d()->answerBar) : nullptr;
    }
    TranscriptView* view() const { return static_cast<TranscriptView*>(widget()); }
    TranscriptView::Impl* d() const { return view()->d; }
    const transcript::Store& store() const { return d()->store; }
    int units(qint64 abs) const { return toInt(store().unitsBefore(abs)); }
    qint64 pos(int offset) const { return store().posOfUnits(std::max(0, offset)); }
    QString all() const { return store().toQString(store().base(), store().end()); }

    QString result(qint64 a, qint64 b, int* startOffset, int* endOffset) const {
        *startOffset = units(a);
        *endOffset = units(b);
        return store().toQString(a, b);
    }

    // The piece of text of the given kind around p. Words come from the view's own notion
    // (the one double-click uses); sentences and paragraphs are taken as lines.
    void segment(qint64 p, QAccessible::TextBoundaryType type, qint64* a, qint64* b) const {
        const auto& s = store();
        switch (type) {
        case QAccessible::CharBoundary:
            *a = p;
            *b = d()->nextChar(p);
            return;
        case QAccessible::WordBoundary:
            d()->wordAt(p, a, b);
            if (*a == *b) *b = d()->nextChar(p);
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

void TranscriptView::Impl::tellRemoved(qint64 offset, qint64 units) {
    const int at = toInt(offset), n = toInt(units);
    if (n <= 0) return;
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(q);
    if (iface && sendTextChanged(iface, QStringLiteral("delete"), at, n, QString())) return;
    // Another bridge: Qt's own event, whose length is that of its text.
    QAccessibleTextRemoveEvent ev(q, at, QString(qsizetype(n), QLatin1Char(' ')));
    QAccessible::updateAccessibility(&ev);
}

void TranscriptView::Impl::tellInserted(qint64 offset, qint64 units, const QString& text) {
    if (text.isEmpty()) return;
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(q);
    if (iface && sendTextChanged(iface, QStringLiteral("insert"), toInt(offset), toInt(units), text)) return;
    QAccessibleTextInsertEvent ev(q, toInt(offset), text);
    QAccessible::updateAccessibility(&ev);
}

void TranscriptView::insertTyped(const char* pch, qint64 n) {
    insert(pch, n);
    // The user's own line is no output to read out, and what came before it is passed by.
    d->spokenTo = d->heardTo = d->store.end();
}

bool TranscriptView::Impl::speaksAnswers() const {
    // Only while another control of this window has the focus: in the view itself the reader
    // follows the text on its own, and output for a window in the background waits for no one.
    const QWidget* f = QAccessible::isActive() ? QApplication::focusWidget() : nullptr;
    return f && f != q && f->window() == q->window();
}

void TranscriptView::Impl::scheduleAnswer() {
    if (store.end() != heardTo) {
        heardTo = store.end();
        sinceOutput.start();
    }
    if (spokenTo >= store.end()) return;
    if (!speaksAnswers()) {
        spokenTo = store.end();
        answerTimer.stop();
        return;
    }
    if (answerTimer.isActive()) return;
    burstAge.start();
    answerTimer.start(kQuietMs);
}

void TranscriptView::Impl::speakAnswer() {
    if (spokenTo >= store.end()) return;
    if (!speaksAnswers()) {
        spokenTo = store.end();
        return;
    }
    const qint64 since = sinceAnswer.isValid() ? sinceAnswer.elapsed() : kSpokenGapMs;
    if (since < kSpokenGapMs) {
        answerTimer.start(int(kSpokenGapMs - since));
        return;
    }
    const bool flowing = sinceOutput.isValid() && sinceOutput.elapsed() < kQuietMs;
    if (flowing && burstAge.elapsed() < kSpokenGapMs) {
        answerTimer.start(kQuietMs);  // it may yet end soon: then its end is what is said
        return;
    }
    const qint64 from = std::max(spokenTo, store.base());
    qint64 to = store.end();
    spokenTo = to;
    const qint64 first = store.lineOf(from);
    qint64 last = store.lineOf(to);
    if (last > first && store.lineStart(last) == to) --last;  // the output ends with a line end
    auto lineText = [&](qint64 l, qint64 upTo) {
        const qint64 a = std::max(from, store.lineStart(l));
        const qint64 end = std::min(upTo, store.contentEnd(l));
        const qint64 b = end - a > kSpokenLineBytes ? store.charStart(a + kSpokenLineBytes) : end;
        return store.toQString(a, std::max(a, b));
    };
    // A last line without its line end is still being written (a flood), or is the prompt.
    if (store.lineEnd(last) == to && store.contentEnd(last) == to && (flowing || isPrompt(lineText(last, to)))) {
        if (last == first) {
            if (flowing) {
                spokenTo = from;  // nothing whole yet: wait for it
                answerTimer.start(kQuietMs);
            }
            return;
        }
        to = store.lineStart(last);
        --last;
    }
    QString said;
    if (flowing) {
        // A flood: its latest line, and again a second later; once it stops, its end with the
        // count of all it passed over.
        said = lineText(last, to);
        spokenTo = from;
        burstAge.start();
        answerTimer.start(kQuietMs);
    } else {
        const qint64 shown = std::min(last - first + 1, kSpokenLines);
        const qint64 passed = last - first + 1 - shown;
        if (passed > 0)
            said =
                passed == 1 ? QStringLiteral("1 line passed over") : QStringLiteral("%1 lines passed over").arg(passed);
        for (qint64 l = last - shown + 1; l <= last; ++l) {
            if (!said.isEmpty()) said += u'\n';
            said += lineText(l, to);
        }
    }
    if (!said.trimmed().isEmpty()) say(said);
}

void TranscriptView::Impl::say(const QString& text) {
    sinceAnswer.start();
    if (!answer) {
        answer = new QObject(q);
        answerBar = new QObject(q);
        QAccessible::registerAccessibleInterface(new AnswerAccessible(answer, answerBar));
        QAccessible::registerAccessibleInterface(new AnswerBarAccessible(answerBar, q, answer));
    }
    auto* iface = static_cast<AnswerAccessible*>(QAccessible::queryAccessibleInterface(answer));
    if (!iface) return;
    iface->said = text;
    // The name first: a reader that keeps names (Orca does) reads the new one when it shows.
    QAccessibleEvent name(iface, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&name);
    QAccessibleEvent shown(iface, QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&shown);
}

namespace transcript {

static QAccessibleInterface* accessibleFactory(const QString& className, QObject* object) {
    Q_UNUSED(className);
    if (object && object->isWidgetType())
        if (auto* view = qobject_cast<TranscriptView*>(object)) return new TranscriptAccessible(view);
    return nullptr;
}

void installAccessibility() {
    static const bool installed = [] {
        QAccessible::installFactory(accessibleFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

}  // namespace transcript
