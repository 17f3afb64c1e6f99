// SPDX-License-Identifier: MIT
// tst_transcript_find.cpp: finding text in the transcript view: newest match first, older and
// newer steps, the case rule, dropped lines, shaped text and matches across a long line's pieces.
#include "transcript.h"

#include <QFontMetricsF>
#include <QScrollBar>
#include <QTest>
#include <QtMath>

namespace {

// Runs a step and waits until its slices, the count included, have all run.
template <typename Step>
TranscriptView::FindStatus settle(TranscriptView& v, Step step) {
    step();
    for (int i = 0; i < 5000 && v.findStatus().searching; ++i) QTest::qWait(1);
    return v.findStatus();
}

TranscriptView::FindStatus find(TranscriptView& v, const QString& s) {
    return settle(v, [&] { v.find(s); });
}
TranscriptView::FindStatus next(TranscriptView& v, bool older) {
    return settle(v, [&] { v.findNext(older); });
}

void put(TranscriptView& v, const QByteArray& b) { v.append(b.constData(), b.size()); }

// The held line a match starts in.
qint64 lineOfMatch(const TranscriptView& v, const TranscriptView::FindStatus& st) {
    return v.bytes(0, st.matchFrom).count('\n');
}

}  // namespace

class TestTranscriptFind : public QObject {
    Q_OBJECT

private slots:
    void stepsOlderAndNewer();
    void caseRule_data();
    void caseRule();
    void droppedLinesAreNotFound();
    void shapedText_data();
    void shapedText();
    void acrossPieces_data();
    void acrossPieces();
    void overwrittenInPlace_data();
    void overwrittenInPlace();
};

// Typing finds the newest match; Enter steps to older ones, Shift+Enter back to newer ones,
// and a step past the last one fails without losing the match.
void TestTranscriptFind::stepsOlderAndNewer() {
    TranscriptView v;
    v.resize(400, 200);
    v.show();
    QVERIFY(QTest::qWaitForWindowExposed(&v));
    QByteArray text;
    for (int i = 0; i < 300; ++i) text += i == 10 || i == 150 || i == 290 ? "a needle here\n" : "filler line\n";
    put(v, text);

    struct Step {
        int older;  // -1: the first find
        qint64 line, index;
        bool failed;
    };
    const Step steps[] = {
        {-1, 290, 3, false}, {1, 150, 2, false}, {1, 10, 1, false}, {1, 10, 1, true},
        {0, 150, 2, false},  {0, 290, 3, false}, {0, 290, 3, true},
    };
    for (const Step& s : steps) {
        const auto st = s.older < 0 ? find(v, QStringLiteral("needle")) : next(v, s.older == 1);
        QVERIFY(!st.searching);
        QVERIFY(st.found);
        QCOMPARE(lineOfMatch(v, st), s.line);
        QCOMPARE(st.failed, s.failed);
        QCOMPARE(st.count, 3);
        QCOMPARE(st.index, s.index);
        QCOMPARE(v.selectedText(), QStringLiteral("needle"));
        QCOMPARE(v.findMatchLine(), QStringLiteral("a needle here"));
        // Scrolled so the match shows.
        const qint64 top = v.verticalScrollBar()->value();
        const qint64 rows = v.viewport()->height() / qCeil(QFontMetricsF(v.font()).height());
        QVERIFY2(top <= s.line && s.line < top + rows, qPrintable(QStringLiteral("top %1").arg(top)));
    }
    // Nothing to find: no match, nothing selected anew.
    const auto none = find(v, QStringLiteral("absent"));
    QVERIFY(!none.found);
    QVERIFY(none.failed);
}

void TestTranscriptFind::caseRule_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("needle");
    QTest::addColumn<int>("count");
    const QByteArray mixed = "Error error ERROR eRRor\n";
    QTest::newRow("lower ignores case") << mixed << "error" << 4;
    QTest::newRow("a capital keeps it") << mixed << "Error" << 1;
    QTest::newRow("all capitals") << mixed << "ERROR" << 1;
    QTest::newRow("digits are no capitals") << QByteArray("A1 a1\n") << "a1" << 2;
    QTest::newRow("non-ascii lower") << QByteArray("Ärger ärger ÄRGER\n") << QString::fromUtf8("ärger") << 3;
    QTest::newRow("non-ascii capital") << QByteArray("Ärger ärger ÄRGER\n") << QString::fromUtf8("Ärger") << 1;
    QTest::newRow("greek") << QByteArray("ΔΈΛΤΑ δέλτα Δέλτα\n") << QString::fromUtf8("δέλτα") << 3;
    QTest::newRow("ascii text, non-ascii needle") << QByteArray("plain ascii\n") << QString::fromUtf8("ä") << 0;
}

void TestTranscriptFind::caseRule() {
    QFETCH(QByteArray, text);
    QFETCH(QString, needle);
    QFETCH(int, count);
    TranscriptView v;
    put(v, text);
    const auto st = find(v, needle);
    QCOMPARE(st.found, count > 0);
    QCOMPARE(st.count, count > 0 ? count : -1);
    if (count > 0) QCOMPARE(v.selectedText().compare(needle, Qt::CaseInsensitive), 0);
}

// What the scrollback limit dropped is not found, even by a step from a match dropped since.
void TestTranscriptFind::droppedLinesAreNotFound() {
    TranscriptView v;
    v.setTextLimit(8192);
    const QByteArray filler = QByteArray(99, 'f') + "\n";
    put(v, "needle one\n");
    for (int i = 0; i < 30; ++i) put(v, filler);
    put(v, "needle two\n");
    for (int i = 0; i < 30; ++i) put(v, filler);
    const auto both = find(v, QStringLiteral("needle"));
    QCOMPARE(both.count, 2);
    QCOMPARE(next(v, true).index, 1);  // on "needle one"

    // Past the limit: the oldest lines go, down to 7/8 of it.
    for (int i = 0; i < 20; ++i) put(v, filler);
    put(v, "needle three\n");
    QVERIFY(!v.bytes().contains("needle one"));
    QVERIFY(v.bytes().contains("needle two"));
    QVERIFY(!v.findStatus().found);  // the match itself was dropped
    // Older than a dropped match: nothing. Newer: the oldest match held.
    QVERIFY(next(v, true).failed);
    const auto newer = next(v, false);
    QVERIFY(newer.found);
    QCOMPARE(v.findMatchLine(), QStringLiteral("needle two"));
    QCOMPARE(newer.count, 2);
    QCOMPARE(newer.index, 1);

    // Only what is held is counted, the match across the boundary being gone.
    const auto fresh = find(v, QStringLiteral("needle"));
    QCOMPARE(fresh.count, 2);
    QCOMPARE(v.findMatchLine(), QStringLiteral("needle three"));
    QCOMPARE(next(v, true).index, 1);
    QVERIFY(next(v, true).failed);
}

void TestTranscriptFind::shapedText_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("needle");
    QTest::addColumn<int>("count");
    QTest::newRow("hebrew") << QString::fromUtf8("שלום עולם, שלום") << QString::fromUtf8("שלום") << 2;
    QTest::newRow("arabic joined") << QString::fromUtf8("مرحبا بالعالم") << QString::fromUtf8("بالعالم") << 1;
    QTest::newRow("mixed direction") << QString::fromUtf8("error: קובץ file.tcl חסר") << "file.tcl" << 1;
    // A match never takes half of a character as drawn.
    QTest::newRow("combining, whole") << QString::fromUtf8("cafe\u0301 cafe") << QString::fromUtf8("cafe\u0301") << 1;
    QTest::newRow("combining, not half") << QString::fromUtf8("cafe\u0301 cafe") << "cafe" << 1;
    QTest::newRow("devanagari") << QString::fromUtf8("नमस्ते दुनिया") << QString::fromUtf8("दुनिया") << 1;
    QTest::newRow("emoji sequence") << QString::fromUtf8("ok 👍🏽 ok 👍") << QString::fromUtf8("👍") << 1;
}

// Matches in lines drawn through text layout are found, selected and scrolled to.
void TestTranscriptFind::shapedText() {
    QFETCH(QString, line);
    QFETCH(QString, needle);
    QFETCH(int, count);
    TranscriptView v;
    v.resize(400, 200);
    v.show();
    QVERIFY(QTest::qWaitForWindowExposed(&v));
    put(v, line.toUtf8() + "\n");
    for (int i = 0; i < 200; ++i) put(v, "filler\n");
    const auto st = find(v, needle);
    QVERIFY(st.found);
    QCOMPARE(st.count, count);
    QCOMPARE(v.selectedText(), needle);
    QCOMPARE(lineOfMatch(v, st), 0);
    QCOMPARE(v.verticalScrollBar()->value(), 0);
    QCOMPARE(v.findMatchLine(), line);
    QVERIFY(!v.glyphRuns(0).isEmpty());  // drawn as laid out, not in cells
}

void TestTranscriptFind::acrossPieces_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("count");
    // A long line is searched in pieces of 64 KiB: matches on and beside their edges.
    const QByteArray x(65536 - 3, 'x');
    QTest::newRow("ascii on the edge") << x + "needle" + QByteArray(70000, 'x') + "needle" + x + "needle\n" << 3;
    QByteArray wide;
    while (wide.size() < 65530) wide += "ä";
    QTest::newRow("utf-8 on the edge") << wide + "needle" + wide + "ä needle ä" + wide << 2;
    QTest::newRow("end of text") << QByteArray(200000, 'y') + "needle" << 1;
}

void TestTranscriptFind::acrossPieces() {
    QFETCH(QByteArray, text);
    QFETCH(int, count);
    TranscriptView v;
    put(v, text);
    QList<qint64> expect;
    for (qsizetype i = text.indexOf("needle"); i >= 0; i = text.indexOf("needle", i + 1)) expect.append(i);
    QCOMPARE(expect.size(), count);

    auto st = find(v, QStringLiteral("needle"));
    QCOMPARE(st.count, count);
    for (int k = count - 1; k >= 0; --k) {
        QCOMPARE(st.matchFrom, expect[k]);
        QCOMPARE(st.matchTo, expect[k] + 6);
        QCOMPARE(st.index, k + 1);
        if (k > 0) st = next(v, true);
    }
    QVERIFY(next(v, true).failed);
    for (int k = 1; k < count; ++k) QCOMPARE(next(v, false).matchFrom, expect[k]);
}

void TestTranscriptFind::overwrittenInPlace_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("overwrite");
    QTest::addColumn<bool>("older");
    QTest::addColumn<int>("line");
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("count");
    // The last line rewritten after a carriage return, to the same length: the text held
    // starts and ends where it did, but its matches changed.
    QTest::newRow("a match overwritten") << QByteArray("a needle\nb needle\nc needle") << QByteArray("\rc nobody")
                                         << true << 1 << 2 << 2;
    QTest::newRow("a match written") << QByteArray("a needle\nb needle\nc nobody") << QByteArray("\rc needle") << false
                                     << 2 << 3 << 3;
}

// A step after the text changed in place counts again, and does not move on from the old count.
void TestTranscriptFind::overwrittenInPlace() {
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, overwrite);
    QFETCH(bool, older);
    QFETCH(int, line);
    QFETCH(int, index);
    QFETCH(int, count);
    TranscriptView v;
    put(v, text);
    QCOMPARE(find(v, QStringLiteral("needle")).count, text.count("needle"));
    const QByteArray before = v.bytes();
    put(v, overwrite);
    QCOMPARE(v.bytes().size(), before.size());
    QVERIFY(v.bytes() != before);
    const auto st = next(v, older);
    QVERIFY(st.found);
    QVERIFY(!st.failed);
    QCOMPARE(lineOfMatch(v, st), line);
    QCOMPARE(st.count, count);
    QCOMPARE(st.index, index);
}

QTEST_MAIN(TestTranscriptFind)
#include "tst_transcript_find.moc"
