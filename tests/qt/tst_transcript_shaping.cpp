// SPDX-License-Identifier: MIT
// tst_transcript_shaping.cpp: the transcript view's laid-out lines: bidirectional order, joined
// and combined forms, conjuncts, emoji sequences, missing glyphs, tabs, long lines and selection
// across directions, read from the layout's glyphs and the characters' places, not from pixels.
#include "transcript.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainterPath>
#include <QRawFont>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <vector>

namespace {

bool addAndSettle(TranscriptView& v, const QByteArray& b) {
    QSignalSpy spy(&v, &TranscriptView::textChanged);
    v.append(b.constData(), b.size());
    return spy.wait(5000);
}

QAccessibleTextInterface* textOf(TranscriptView& v) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(&v);
    return a ? a->textInterface() : nullptr;
}

// The character at a character (code point) offset of the whole text, in the viewport's coordinates.
QRect charRect(TranscriptView& v, int offset) {
    const QRect r = textOf(v)->characterRect(offset);
    return QRect(v.viewport()->mapFromGlobal(r.topLeft()), r.size());
}

struct Glyph {
    quint32 index;
    QPointF pos;
    QString family;
};

// The glyphs of a line, left to right on the screen.
std::vector<Glyph> glyphsOf(const TranscriptView& v, qint64 line) {
    std::vector<Glyph> out;
    for (const QGlyphRun& run : v.glyphRuns(line)) {
        const QList<quint32> idx = run.glyphIndexes();
        const QList<QPointF> pos = run.positions();
        for (qsizetype i = 0; i < idx.size(); ++i) out.push_back({idx[i], pos[i], run.rawFont().familyName()});
    }
    std::stable_sort(out.begin(), out.end(), [](const Glyph& a, const Glyph& b) { return a.pos.x() < b.pos.x(); });
    return out;
}

// The glyph a face maps a character to on its own (before any shaping).
quint32 nominalGlyph(const QRawFont& f, const QString& ch) {
    const QList<quint32> g = f.glyphIndexesForString(ch);
    return g.isEmpty() ? 0 : g.first();
}

QRawFont fontOf(const TranscriptView& v, qint64 line, const QString& family) {
    for (const QGlyphRun& run : v.glyphRuns(line))
        if (run.rawFont().familyName() == family) return run.rawFont();
    return QRawFont();
}

bool hasFamilyFor(QFontDatabase::WritingSystem ws) { return !QFontDatabase::families(ws).isEmpty(); }

}  // namespace

class TestTranscriptShaping : public QObject {
    Q_OBJECT

private slots:
    void visualOrder_data();
    void visualOrder();
    void laidOutOrInCells_data();
    void laidOutOrInCells();
    void emojiSequencesAreOneGlyph_data();
    void emojiSequencesAreOneGlyph();
    void shapedForms();
    void tabsInLaidOutLines();
    void longLinesLayOutOnlyTheirWindow_data();
    void longLinesLayOutOnlyTheirWindow();
    void selectionAcrossDirections();
};

void TestTranscriptShaping::visualOrder_data() {
    // A line, and offsets of its characters in the order they must stand on the screen
    // from left to right. The paragraph's direction comes from its first strong character.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<int>>("leftToRight");
    QTest::newRow("Hebrew") << QStringLiteral("שלום") << QList<int>{3, 2, 1, 0};
    QTest::newRow("Arabic") << QStringLiteral("مرحبا") << QList<int>{4, 3, 2, 1, 0};
    // a0 b1 c2 _3 14 25 36 _7 م8 ر9 ح10 ب11 ا12 _13 414 515 616 _17 x18 y19 z20: digits after
    // Arabic letters are Arabic numbers, which keep their own order at the left of the word.
    QTest::newRow("Latin, Arabic and digits") << QStringLiteral("abc 123 مرحبا 456 xyz")
                                              << QList<int>{0, 1, 2, 4, 5, 6, 14, 15, 16, 12, 11, 10, 9, 8, 18, 19, 20};
    // ש0 ל1 ו2 ם3 _4 a5 b6 c7 _8 19 210: a right-to-left line; its Latin run reads left to right.
    QTest::newRow("right-to-left line with Latin")
        << QStringLiteral("שלום abc 12") << QList<int>{5, 6, 7, 9, 10, 3, 2, 1, 0};
    // 10 21 32 _3 ש4 ל5 ו6 ם7: digits are not strong; the Hebrew makes the line right to left.
    QTest::newRow("digits first") << QStringLiteral("123 שלום") << QList<int>{7, 6, 5, 4, 0, 1, 2};
    // The combining accent stands on its letter: the x after it is in the second column.
    QTest::newRow("e and U+0301") << QStringLiteral("e\u0301x") << QList<int>{0, 2};
}

void TestTranscriptShaping::visualOrder() {
    QFETCH(QString, text);
    QFETCH(QList<int>, leftToRight);
    TranscriptView v;
    v.resize(600, 120);
    v.show();
    QVERIFY(addAndSettle(v, (text + "\n").toUtf8()));
    QVERIFY2(!v.glyphRuns(0).isEmpty(), "the line is not laid out");
    for (qsizetype i = 1; i < leftToRight.size(); ++i) {
        const QRect a = charRect(v, leftToRight[i - 1]), b = charRect(v, leftToRight[i]);
        QVERIFY2(a.center().x() < b.center().x(), qPrintable(QString("offset %1 (x %2) is not left of offset %3 (x %4)")
                                                                 .arg(leftToRight[i - 1])
                                                                 .arg(a.center().x())
                                                                 .arg(leftToRight[i])
                                                                 .arg(b.center().x())));
    }
    if (text.startsWith(QLatin1String("e\u0301"))) {
        const qreal cw = QFontMetricsF(v.font()).horizontalAdvance(QLatin1Char('M'));
        const QRect e = charRect(v, 0), x = charRect(v, 2);
        QVERIFY2(qAbs(x.left() - e.left() - cw) <= 1,
                 qPrintable(QString("x at %1, e at %2").arg(x.left()).arg(e.left())));
        // Both glyphs (or one composed one) inside the e's cell.
        for (const Glyph& g : glyphsOf(v, 0))
            if (g.pos.x() < x.left() - 1) QVERIFY(g.pos.x() >= e.left() - 1);
    }
}

void TestTranscriptShaping::laidOutOrInCells_data() {
    // Which lines the text layout draws, from the characters' Unicode properties: scripts
    // that join, reorder or compose, marks, invisible formatting and emoji; and which stay in
    // cells, among them punctuation the Brahmic scripts share and precomposed Hangul.
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("laidOut");
    QTest::newRow("ASCII") << QStringLiteral("plain ascii") << false;
    QTest::newRow("Latin-1 and Greek") << QStringLiteral("caf\u00e9 \u03b1\u03b2\u03b3") << false;
    QTest::newRow("an em dash and Han") << QStringLiteral("a \u2014 \u65e5\u672c") << false;
    QTest::newRow("Hangul syllables") << QStringLiteral("\ud55c\uad6d\uc5b4") << false;
    QTest::newRow("Georgian") << QStringLiteral("\u10e5\u10d0\u10e0") << false;
    QTest::newRow("Thai") << QStringLiteral("\u0e20\u0e32\u0e29\u0e32") << true;
    QTest::newRow("Tamil") << QStringLiteral("\u0ba4\u0bae\u0bbf\u0bb4\u0bcd") << true;
    QTest::newRow("Mongolian") << QStringLiteral("\u182e\u1823\u1829") << true;
    QTest::newRow("conjoining Hangul jamo") << QStringLiteral("\u1112\u1161\u11ab") << true;
    QTest::newRow("a joiner alone") << QStringLiteral("a\u200db") << true;
    QTest::newRow("an isolate") << QStringLiteral("a\u2067b\u2069") << true;
    QTest::newRow("Arabic") << QStringLiteral("\u0645\u0631\u062d\u0628\u0627") << true;
    QTest::newRow("an emoji") << QStringLiteral("ok \U0001F600") << true;
}

void TestTranscriptShaping::laidOutOrInCells() {
    QFETCH(QString, text);
    QFETCH(bool, laidOut);
    TranscriptView v;
    v.resize(600, 120);
    v.show();
    QVERIFY(addAndSettle(v, (text + "\n").toUtf8()));
    QCOMPARE(!v.glyphRuns(0).isEmpty(), laidOut);
}

void TestTranscriptShaping::emojiSequencesAreOneGlyph_data() {
    // Each a single grapheme cluster, drawn as one glyph of the colour face.
    QTest::addColumn<QString>("text");
    QTest::newRow("a flag") << QStringLiteral("\U0001F1EB\U0001F1F7");
    QTest::newRow("a skin tone") << QStringLiteral("\U0001F44D\U0001F3FD");
    QTest::newRow("a tag sequence") << QStringLiteral(
        "\U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F");
    QTest::newRow("a keycap") << QStringLiteral("#\ufe0f\u20e3");
}

void TestTranscriptShaping::emojiSequencesAreOneGlyph() {
    QFETCH(QString, text);
    if (!QFontDatabase::hasFamily(QStringLiteral("Noto Color Emoji")))
        QFAIL("no colour emoji face installed (scripts/setup.sh --tests installs fonts-noto-color-emoji)");
    TranscriptView v;
    v.resize(600, 120);
    v.show();
    QVERIFY(addAndSettle(v, (text + "\n").toUtf8()));
    const std::vector<Glyph> g = glyphsOf(v, 0);
    QCOMPARE(g.size(), size_t(1));
    QCOMPARE(g[0].family, QStringLiteral("Noto Color Emoji"));
}

void TestTranscriptShaping::shapedForms() {
    TranscriptView v;
    v.resize(800, 200);
    v.show();
    // Hebrew has no contextual forms; Arabic letters join; Devanagari consonants with a virama
    // make conjuncts; the ZWJ family, the keycap and the heart with its emoji selector are one
    // emoji each; a character no face has shows as a box.
    QVERIFY(addAndSettle(
        v,
        QStringLiteral("שלום\nمرحبا\nक्षत्रिय\n👨‍👩‍👧1️⃣❤️\nok 𞤀 ok\n")
            .toUtf8()));

    const std::vector<Glyph> he = glyphsOf(v, 0);
    QCOMPARE(he.size(), size_t(4));
    const QRawFont heFont = fontOf(v, 0, he[0].family);
    const QString heText = QStringLiteral("שלום");
    for (int i = 0; i < 4; ++i)  // right to left, each letter its own glyph
        QCOMPARE(he[size_t(3 - i)].index, nominalGlyph(heFont, heText.mid(i, 1)));

    const std::vector<Glyph> ar = glyphsOf(v, 1);
    QCOMPARE(ar.size(), size_t(5));
    const QRawFont arFont = fontOf(v, 1, ar[0].family);
    const QString arText = QStringLiteral("مرحبا");
    // Initial meem, final reh, initial hah, medial beh, final alef: none is its isolated form.
    for (int i = 0; i < 5; ++i)
        QVERIFY2(ar[size_t(4 - i)].index != nominalGlyph(arFont, arText.mid(i, 1)),
                 qPrintable(QString("letter %1 is not joined").arg(i)));

    if (!hasFamilyFor(QFontDatabase::Devanagari))
        QFAIL("no Devanagari face installed (scripts/setup.sh --tests installs fonts-lohit-deva)");
    const std::vector<Glyph> deva = glyphsOf(v, 2);
    const QString devaText = QStringLiteral("क्षत्रिय");
    QVERIFY(!deva.empty());
    QVERIFY2(deva.size() < size_t(devaText.size()), qPrintable(QString("%1 glyphs").arg(deva.size())));
    const QRawFont devaFont = fontOf(v, 2, deva[0].family);
    const quint32 virama = nominalGlyph(devaFont, QStringLiteral("्"));
    for (const Glyph& g : deva)  // each virama went into a conjunct
        QVERIFY(g.index != virama);

    const std::vector<Glyph> emoji = glyphsOf(v, 3);
    if (!QFontDatabase::hasFamily(QStringLiteral("Noto Color Emoji")))
        QFAIL("no colour emoji face installed (scripts/setup.sh --tests installs fonts-noto-color-emoji)");
    QCOMPARE(emoji.size(), size_t(3));
    for (const Glyph& g : emoji) QCOMPARE(g.family, QStringLiteral("Noto Color Emoji"));

    // The Adlam letter: glyph 0 of some face, which has ink and takes room.
    const std::vector<Glyph> missing = glyphsOf(v, 4);
    bool box = false;
    for (const QGlyphRun& run : v.glyphRuns(4))
        for (quint32 g : run.glyphIndexes())
            if (g == 0)
                box = !run.rawFont().pathForGlyph(0).isEmpty() && run.rawFont().advancesForGlyphIndexes({0})[0].x() > 0;
    QVERIFY2(box, "the missing character shows no box");
    QVERIFY(charRect(v, textOf(v)->characterCount() - 3).left() >
            charRect(v, int(QStringLiteral(
                                "שלום\nمرحبا\nक्षत्रिय\n👨‍👩‍👧1️⃣❤️\nok ")
                                .toUcs4()
                                .size()))
                .right());
}

void TestTranscriptShaping::tabsInLaidOutLines() {
    // In a left-to-right line that is laid out, tabs still stop every 8 columns, whatever the
    // widths of the faces before them.
    TranscriptView v;
    v.resize(800, 120);
    v.show();
    const QString text = QStringLiteral("e\u0301\tx\na\tשלום\tb\n");
    QVERIFY(addAndSettle(v, text.toUtf8()));
    const qreal cw = QFontMetricsF(v.font()).horizontalAdvance(QLatin1Char('M'));
    const int x0 = charRect(v, 0).left();
    QVERIFY(!v.glyphRuns(0).isEmpty() && !v.glyphRuns(1).isEmpty());
    QVERIFY(qAbs(charRect(v, int(text.indexOf('x'))).left() - x0 - 8 * cw) <= 1);
    QVERIFY(qAbs(charRect(v, int(text.indexOf('b'))).left() - x0 - 16 * cw) <= 1);
}

void TestTranscriptShaping::longLinesLayOutOnlyTheirWindow_data() {
    QTest::addColumn<QString>("unit");
    QTest::addColumn<QString>("word");  // a right-to-left word in the unit, "" for none
    QTest::addColumn<bool>("rtl");      // the line reads right to left: scrolling right goes back
    QTest::newRow("mixed scripts") << QStringLiteral("abc مرحبا שלום क्ष 😀 e\u0301 ") << QStringLiteral("مرحبا")
                                   << false;
    QTest::newRow("right to left") << QStringLiteral("مرحبا abc 12 שלום ") << QStringLiteral("مرحبا") << true;
    QTest::newRow("combining marks") << QStringLiteral("\u0301") << QString() << false;
}

void TestTranscriptShaping::longLinesLayOutOnlyTheirWindow() {
    // A 1 MB line: at its start, middle and end only what is on screen is laid out, and what is
    // laid out reads right.
    QFETCH(QString, unit);
    QFETCH(QString, word);
    QFETCH(bool, rtl);
    const QByteArray u = unit.toUtf8();
    QByteArray line = word.isEmpty() ? QByteArray("e") : QByteArray();
    while (line.size() < 1000 * 1000) line += u;
    line += "\n";
    TranscriptView v;
    v.resize(500, 120);
    v.show();
    QSignalSpy spy(&v, &TranscriptView::textChanged);
    for (qsizetype at = 0; at < line.size(); at += 999)
        v.append(line.constData() + at, std::min<qsizetype>(999, line.size() - at));
    QVERIFY(spy.wait(5000));
    QTRY_VERIFY(v.horizontalScrollBar()->maximum() > 100000);
    QScrollBar* hb = v.horizontalScrollBar();
    const qreal cw = QFontMetricsF(v.font()).horizontalAdvance(QLatin1Char('M'));
    const qsizetype visible = qsizetype(v.viewport()->width() / cw);
    QAccessibleTextInterface* t = textOf(v);
    std::vector<int> centre;  // the offset in the middle of the line's row at each scroll position
    for (int value : {0, hb->maximum() / 2, hb->maximum()}) {
        hb->setValue(value);
        v.viewport()->grab();
        const std::vector<Glyph> g = glyphsOf(v, 0);
        QVERIFY2(!g.empty(), qPrintable(QString("nothing laid out at %1").arg(value)));
        QVERIFY2(qsizetype(g.size()) < 4 * visible + 600,
                 qPrintable(QString("%1 glyphs at %2").arg(g.size()).arg(value)));
        const int y = int(g.front().pos.y()) - 2;  // on the line's row
        centre.push_back(t->offsetAtPoint(v.viewport()->mapToGlobal(QPoint(v.viewport()->width() / 2, y))));
        if (word.isEmpty()) continue;
        // An Arabic word near the middle of the view reads right to left.
        const int at = std::max(0, centre.back() - 20);
        const QString near = t->text(at, std::min(at + 40, t->characterCount()));
        const qsizetype k = near.indexOf(word);
        QVERIFY(k >= 0);
        for (int i = 1; i < word.size(); ++i)
            QVERIFY(charRect(v, int(at + k + i)).center().x() < charRect(v, int(at + k + i - 1)).center().x());
    }
    // Scrolling right reads on in a left-to-right line, back towards the start in a right-to-left
    // one. (A line of marks after one letter is a single character: nowhere to read on.)
    if (!word.isEmpty())
        QVERIFY2(rtl ? centre[0] > centre[1] && centre[1] > centre[2] : centre[0] < centre[1] && centre[1] < centre[2],
                 qPrintable(QString("%1 %2 %3").arg(centre[0]).arg(centre[1]).arg(centre[2])));
}

void TestTranscriptShaping::selectionAcrossDirections() {
    // Dragging across a line that mixes directions selects, and copies, a range of the text as
    // it was written, whatever the screen order; the highlight shows where those characters are.
    TranscriptView v;
    v.resize(500, 120);
    v.show();
    QVERIFY(QTest::qWaitForWindowExposed(&v));
    // a0 b1 c2 _3 ש4 ל5 ו6 ם7 _8 d9 e10 f11: on the screen "abc םולש def".
    const QString text = QStringLiteral("abc שלום def\n");
    QVERIFY(addAndSettle(v, text.toUtf8()));
    QWidget* vp = v.viewport();
    const int y = charRect(v, 0).center().y();
    // From before "b" to the boundary between ל and ו (at the left edge of ל).
    QTest::mousePress(vp, Qt::LeftButton, {}, QPoint(charRect(v, 1).left() + 1, y));
    QTest::mouseMove(vp, QPoint(charRect(v, 5).left() + 1, y));
    QTest::mouseRelease(vp, Qt::LeftButton, {}, QPoint(charRect(v, 5).left() + 1, y));
    QCOMPARE(v.selectedText(), QStringLiteral("bc של"));
    QCOMPARE(v.bytes(v.anchor(), v.cursorPosition() - v.anchor()), QStringLiteral("bc של").toUtf8());
    v.copy();
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("bc של"));
    // The two selected Hebrew letters are highlighted at the right of the word, the others not.
    const QImage img = vp->grab().toImage();
    const QColor hl = v.palette().color(QPalette::Highlight);
    auto lit = [&](int offset) {
        const QRect r = charRect(v, offset).adjusted(1, 2, -1, -2);
        int n = 0;
        for (int x = r.left(); x <= r.right(); ++x)
            for (int yy = r.top(); yy <= r.bottom(); ++yy) n += QColor(img.pixel(x, yy)) == hl;
        return n > r.width() * r.height() / 4;
    };
    QVERIFY(lit(1) && lit(4) && lit(5));
    QVERIFY(!lit(0) && !lit(6) && !lit(7) && !lit(9));
    // Backwards, from inside the Hebrew word to before "e".
    QTest::mousePress(vp, Qt::LeftButton, {}, QPoint(charRect(v, 10).left() + 1, y));
    QTest::mouseMove(vp, QPoint(charRect(v, 5).left() + 1, y));
    QTest::mouseRelease(vp, Qt::LeftButton, {}, QPoint(charRect(v, 5).left() + 1, y));
    QCOMPARE(v.selectedText(), QStringLiteral("ום d"));
    QVERIFY(v.cursorPosition() < v.anchor());
    // A double-click takes a word whole, with its combining marks, vowel signs and harakat.
    const QString words = QStringLiteral("x he\u0301llo y\nx हिन्दी y\nx مَرْحَبًا y\n");
    QVERIFY(addAndSettle(v, words.toUtf8()));
    for (int line = 0; line < 3; ++line) {
        const QString w = words.split('\n')[line].mid(2).chopped(2);
        const int at = int(text.size() + words.indexOf(w));
        QTest::mouseDClick(vp, Qt::LeftButton, {}, charRect(v, at + 1).center());
        QCOMPARE(v.selectedText(), w);
    }
}

QTEST_MAIN(TestTranscriptShaping)
#include "tst_transcript_shaping.moc"
