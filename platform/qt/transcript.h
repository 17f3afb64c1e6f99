// SPDX-License-Identifier: MIT
// transcript.h: the output view's widget: an append-mostly UTF-8 text store with a line
// index, drawn a visible line at a time; read-only for the user, fast for floods.
#pragma once

#include <QAbstractScrollArea>
#include <QByteArray>
#include <QFont>
#include <QGlyphRun>
#include <QList>
#include <QString>

class TranscriptView : public QAbstractScrollArea {
    Q_OBJECT

public:
    explicit TranscriptView(QWidget* parent = nullptr);
    ~TranscriptView() override;

    // ---- the store; lengths and offsets are bytes of UTF-8 as held (invalid bytes kept,
    // drawn as U+FFFD). Offsets are clamped to the text and moved off the inside of a
    // character.

    // Bytes held.
    qint64 length() const;
    // Inserts at the cursor, replacing the selection; the cursor ends after the insert.
    // At the end of the text this costs time in proportion to n only.
    void insert(const char* pch, qint64 n);
    // As insert, for text the user's own key put in (the echo of a typed line): a screen
    // reader is not told it as new output.
    void insertTyped(const char* pch, qint64 n);
    // Appends at the end whatever the selection; the selection is kept.
    void append(const char* pch, qint64 n);
    // Sets anchor and cursor (equal: no selection).
    void setSelection(qint64 anchor, qint64 cursor);
    qint64 anchor() const;
    qint64 cursorPosition() const;
    // Bytes [from, from + n) as held; n < 0: to the end.
    QByteArray bytes(qint64 from = 0, qint64 n = -1) const;
    // The selection as text (invalid bytes as U+FFFD).
    QString selectedText() const;
    // Puts the selection on the clipboard; nothing when there is none.
    void copy() const;
    // Scrollback: when what the view holds would exceed the limit, the oldest whole lines go.
    // The limit counts what the view keeps for its lines (heldBytes), not only their text.
    void setTextLimit(qint64 cbLimit);
    qint64 textLimit() const;
    // What the limit counts: the text, and per line its place in the line index (8 bytes),
    // plus 16 bytes for every KiB of a line longer than that and every 64 KiB of text.
    qint64 heldBytes() const;
    // Read-only (the default): the user cannot change the text; insert/append still work.
    void setReadOnly(bool f);
    bool isReadOnly() const;

    // Lines held; a line ends at CR LF or LF (a CR LF split between two inserts counts once;
    // a lone CR returns within the line). The last line may be empty.
    qint64 lineCount() const;
    // TRUE when the last line held has text: what comes next continues it.
    bool endsInsideLine() const;
    // Lines the limit has dropped from the front; a note above the first line kept says so.
    qint64 droppedLines() const;
    // TRUE while the view follows the end as text arrives.
    bool isFollowing() const;
    // The glyphs held line `line` is drawn with at the current scroll position when it goes
    // through text layout (right-to-left, joining or combining text, emoji), in the viewport's
    // coordinates, runs from left to right; empty for a line drawn in cells.
    QList<QGlyphRun> glyphRuns(qint64 line) const;
    // Scrolls so the character at offset shows at the top left, as near as the text allows:
    // the end of the text brings the view to its last lines, where it follows again.
    void setFirstVisible(qint64 offset);

    // ---- finding: the held text is searched a slice at a time, never holding the window
    // thread for longer than a frame; the match is selected and scrolled into view. Case is
    // ignored unless the text has a capital letter; a match lies within one line and begins
    // and ends between whole characters as drawn (grapheme clusters).
    struct FindStatus {
        bool searching = false;               // slices still to run (a step or the count)
        bool found = false;                   // a match is selected
        bool failed = false;                  // the last step found nothing; a match found before stays
        qint64 matchFrom = -1, matchTo = -1;  // the match, as held offsets
        qint64 index = -1;                    // its number, the oldest being 1, once counted
        qint64 count = -1;                    // the matches held when counted
    };
    // Searches from the end upwards for the newest match of text; empty text finds nothing.
    void find(const QString& text);
    // The next match older (or newer) than the selected one; with none selected, from the end.
    void findNext(bool older);
    // Stops the slices still to run; the match stays selected.
    void stopFind();
    FindStatus findStatus() const;
    // The line the match is in (around the match, for a long line), for a screen reader.
    QString findMatchLine() const;

    static constexpr qint64 kDefaultTextLimit = 64LL * 1024 * 1024;

signals:
    // Emitted (coalesced, at most once per event-loop pass) after the text changed; it comes
    // with the next frame (~16 ms), like the repaint.
    void textChanged();
    // A find step ended, or its count is known.
    void findStatusChanged();

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    // Keys the view does not take are ignored (event->ignore()), so a driver subclass can
    // hand them on to the owner window.
    void keyPressEvent(QKeyEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void scrollContentsBy(int dx, int dy) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    friend class TranscriptAccessible;
    struct Impl;
    Impl* d;
};

namespace transcript {
// TRUE when the printable ASCII characters all advance alike: a face can be fixed-pitch
// without saying so to the font database, and the other way round.
bool hasEvenAdvances(const QFont& f);
// The system's fixed-pitch font; where that is a proportional face (no desktop theme:
// offscreen, a bare X server), the monospace face at the same size.
QFont systemFixedFont();
}  // namespace transcript
