// SPDX-License-Identifier: MIT
// tst_transcript.cpp: the transcript view: its store and line index, trimming, drawing of long
// lines and special characters, selection and clipboard, following, keys and accessibility.
#include "transcript.h"
#include "transcript_store.h"

#include <QAccessible>
#include <QApplication>
#include <QFontMetricsF>
#include <QClipboard>
#include <QImage>
#include <QKeyEvent>
#include <QPainter>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyle>
#include <QTest>
#include <QtMath>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

using transcript::Store;

namespace {

void add(TranscriptView& v, const QByteArray& b) { v.append(b.constData(), b.size()); }

// Appends and waits for the view's next frame (scroll bars and repaint follow the text).
bool addAndSettle(TranscriptView& v, const QByteArray& b) {
    QSignalSpy spy(&v, &TranscriptView::textChanged);
    add(v, b);
    return spy.wait(5000);
}

QString allText(TranscriptView& v) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(&v);
    return a && a->textInterface() ? a->textInterface()->text(0, a->textInterface()->characterCount()) : QString();
}

// A reference for the store's line index: line starts and content ends of a byte string.
struct NaiveLines {
    std::vector<qint64> starts, ends;
    explicit NaiveLines(const std::string& s) {
        starts.push_back(0);
        for (size_t i = 0; i < s.size(); ++i) {
            if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') {
                ends.push_back(qint64(i));
                starts.push_back(qint64(i) + 2);
                ++i;
            } else if (s[i] == '\r' || s[i] == '\n') {
                ends.push_back(qint64(i));
                starts.push_back(qint64(i) + 1);
            }
        }
        ends.push_back(qint64(s.size()));
    }
};

// Columns and characters (accessibility's offset units) of s[from, to) decoded the view's way.
void naiveMeasure(const std::string& s, size_t from, size_t to, qint64* cols, qint64* units) {
    *cols = *units = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    for (size_t i = from; i < to;) {
        const transcript::Decoded d = transcript::decodeUtf8(p + i, qint64(s.size() - i));
        *cols += transcript::columnsOf(d.cp, *cols);
        ++*units;
        i += size_t(d.len);
    }
}

// Checks every line, column and unit figure of the store against the reference.
void checkAgainstNaive(const Store& st, const std::string& s, bool exactMax) {
    const NaiveLines nl(s);
    QCOMPARE(st.length(), qint64(s.size()));
    QCOMPARE(st.lineCount(), qint64(nl.starts.size()));
    qint64 maxCols = 0;
    for (qint64 i = 0; i < st.lineCount(); ++i) {
        QCOMPARE(st.lineStart(i) - st.base(), nl.starts[size_t(i)]);
        QCOMPARE(st.contentEnd(i) - st.base(), nl.ends[size_t(i)]);
        qint64 cols, units;
        naiveMeasure(s, size_t(nl.starts[size_t(i)]), size_t(nl.ends[size_t(i)]), &cols, &units);
        maxCols = std::max(maxCols, cols);
        QCOMPARE(st.columnOf(i, st.contentEnd(i)), cols);
        // Seeking the middle column lands on the character that covers it.
        const transcript::ColumnPos cp = st.seekColumn(i, cols / 2);
        QVERIFY(cp.col <= cols / 2 && (cp.col + cp.width > cols / 2 || cp.width == 0));
        QCOMPARE(st.columnOf(i, cp.pos), cp.col);
    }
    if (exactMax)
        QCOMPARE(st.maxColumns(), maxCols);
    else
        QVERIFY(st.maxColumns() >= maxCols);
    qint64 cols, units;
    naiveMeasure(s, 0, s.size(), &cols, &units);
    QCOMPARE(st.unitCount(), units);
    const qint64 mid = st.charStart(st.base() + qint64(s.size()) / 2);
    naiveMeasure(s, 0, size_t(mid - st.base()), &cols, &units);
    QCOMPARE(st.unitsBefore(mid), units);
    QCOMPARE(st.posOfUnits(units), mid);
}

}  // namespace

class TestTranscript : public QObject {
    Q_OBJECT

private slots:
    void decode_data();
    void decode();
    void store_data();
    void store();
    void storeAgainstReference_data();
    void storeAgainstReference();
    void overwrite_data();
    void overwrite();
    void overwriteAgainstReference_data();
    void overwriteAgainstReference();
    void overwriteRepaintsItsLine();
    void memoryBound();
    void trimKeepsNewestLines();
    void trimWithinLimit_data();
    void trimWithinLimit();
    void trimLongLine();
    void trimShiftsSelection();
    void droppedLinesNote_data();
    void droppedLinesNote();
    void longLinePaintsItsEnd();
    void specialCharactersTakeTheirColumns();
    void selectionAndCopy();
    void snapshotOutlivesChanges();
    void selectionAndFocusAreDrawn();
    void paintCoversViewport_data();
    void paintCoversViewport();
    void barsLookAsTheStyleDrawsThem_data();
    void barsLookAsTheStyleDrawsThem();
    void mouseSelection();
    void followsUnlessScrolledAway();
    void tinyViewport();
    void keys_data();
    void keys();
    void shiftKeysExtend();
    void reviewCaret();
    void accessibleText();
    void textChangedCoalesced();
};

// ---- UTF-8

void TestTranscript::decode_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<uint>("cp");
    QTest::addColumn<int>("len");
    QTest::addColumn<bool>("partial");
    QTest::newRow("ascii") << QByteArray("a") << 0x61u << 1 << false;
    QTest::newRow("two bytes") << QByteArray("\xc3\xa9") << 0xE9u << 2 << false;
    QTest::newRow("three bytes") << QByteArray("\xe2\x82\xac") << 0x20ACu << 3 << false;
    QTest::newRow("four bytes") << QByteArray("\xf0\x9f\x98\x80") << 0x1F600u << 4 << false;
    QTest::newRow("lone continuation") << QByteArray("\x80") << 0xFFFDu << 1 << false;
    QTest::newRow("overlong two") << QByteArray("\xc0\xaf") << 0xFFFDu << 1 << false;
    QTest::newRow("overlong three") << QByteArray("\xe0\x80\xaf") << 0xFFFDu << 1 << false;
    QTest::newRow("surrogate") << QByteArray("\xed\xa0\x80") << 0xFFFDu << 1 << false;
    QTest::newRow("above max") << QByteArray("\xf4\x90\x80\x80") << 0xFFFDu << 1 << false;
    QTest::newRow("F5") << QByteArray("\xf5\x80\x80\x80") << 0xFFFDu << 1 << false;
    QTest::newRow("cut by end") << QByteArray("\xe2\x82") << 0xFFFDu << 1 << true;
    QTest::newRow("cut by other byte") << QByteArray("\xe2\x82x") << 0xFFFDu << 1 << false;
}

void TestTranscript::decode() {
    QFETCH(QByteArray, bytes);
    QFETCH(uint, cp);
    QFETCH(int, len);
    QFETCH(bool, partial);
    bool gotPartial = false;
    const auto d =
        transcript::decodeUtf8(reinterpret_cast<const unsigned char*>(bytes.constData()), bytes.size(), &gotPartial);
    QCOMPARE(uint(d.cp), cp);
    QCOMPARE(d.len, len);
    QCOMPARE(gotPartial, partial);
}

// ---- the store through the view's interface

// Operations: "a<text>" appends, "i<text>" inserts at the cursor, "s<anchor>,<cursor>" selects.
void TestTranscript::store_data() {
    QTest::addColumn<QList<QByteArray>>("ops");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("decoded");
    QTest::addColumn<qint64>("lines");
    QTest::addColumn<qint64>("anchor");
    QTest::addColumn<qint64>("cursor");
    using L = QList<QByteArray>;
    QTest::newRow("append") << L{"aabc"} << QByteArray("abc") << "abc" << 1LL << 0LL << 0LL;
    QTest::newRow("LF") << L{"aa\nb"} << QByteArray("a\nb") << "a\nb" << 2LL << 0LL << 0LL;
    QTest::newRow("CR LF once") << L{"aa\r\nb"} << QByteArray("a\r\nb") << "a\r\nb" << 2LL << 0LL << 0LL;
    QTest::newRow("CR LF split") << L{"aa\r", "a\nb"} << QByteArray("a\r\nb") << "a\r\nb" << 2LL << 0LL << 0LL;
    QTest::newRow("lone CR returns") << L{"aa\rb"} << QByteArray("b") << "b" << 1LL << 0LL << 0LL;
    QTest::newRow("CR CR LF") << L{"aa\r\r\nb"} << QByteArray("a\r\nb") << "a\r\nb" << 2LL << 0LL << 0LL;
    QTest::newRow("LF CR") << L{"aa\n\rb"} << QByteArray("a\nb") << "a\nb" << 2LL << 0LL << 0LL;
    QTest::newRow("ends with LF") << L{"aa\n"} << QByteArray("a\n") << "a\n" << 2LL << 0LL << 0LL;
    QTest::newRow("CR then text") << L{"aa\r", "ab"} << QByteArray("b") << "b" << 1LL << 0LL << 0LL;
    QTest::newRow("pump protocol") << L{"aab", "s2,2", "icd"} << QByteArray("abcd") << "abcd" << 1LL << 4LL << 4LL;
    QTest::newRow("insert in middle") << L{"aab\ncd", "s1,1", "iX\nY"} << QByteArray("aX\nYb\ncd") << "aX\nYb\ncd"
                                      << 3LL << 4LL << 4LL;
    QTest::newRow("replace selection") << L{"aabcdef", "s1,4", "iZ"} << QByteArray("aZef") << "aZef" << 1LL << 2LL
                                       << 2LL;
    QTest::newRow("replace reversed") << L{"aabcdef", "s4,1", "iZ"} << QByteArray("aZef") << "aZef" << 1LL << 2LL
                                      << 2LL;
    QTest::newRow("replace to the end") << L{"aab\ncd", "s2,5", "i!"} << QByteArray("ab!") << "ab!" << 1LL << 3LL
                                        << 3LL;
    QTest::newRow("delete by empty insert")
        << L{"aab\ncd", "s1,3", "i"} << QByteArray("acd") << "acd" << 1LL << 1LL << 1LL;
    QTest::newRow("insert joins CR and LF") << L{"aa\r", "s1,1", "i\n"} << QByteArray("a\r\n") << "a\r\n"
                                            << 2LL << 3LL << 3LL;
    QTest::newRow("insert between CR and LF goes before CR")
        << L{"aa\r\nb", "s2,2", "iX"} << QByteArray("aX\r\nb") << "aX\r\nb" << 2LL << 2LL << 2LL;
    QTest::newRow("multibyte lengths") << L{"a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"}
                                       << QByteArray("\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80")
                                       << QString::fromUtf8("\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80") << 1LL << 0LL
                                       << 0LL;
    QTest::newRow("offset inside a character moves to its start") << L{"aa\xe2\x82\xac"
                                                                       "b",
                                                                       "s2,3"}
                                                                  << QByteArray(
                                                                         "a\xe2\x82\xac"
                                                                         "b")
                                                                  << QString::fromUtf8(
                                                                         "a\xe2\x82\xac"
                                                                         "b")
                                                                  << 1LL << 1LL << 1LL;
    QTest::newRow("offset after a character stays") << L{"aa\xe2\x82\xac"
                                                         "b",
                                                         "s4,4"}
                                                    << QByteArray(
                                                           "a\xe2\x82\xac"
                                                           "b")
                                                    << QString::fromUtf8(
                                                           "a\xe2\x82\xac"
                                                           "b")
                                                    << 1LL << 4LL << 4LL;
    QTest::newRow("insert inside a character") << L{"a\xe2\x82\xac", "s1,1", "ix"} << QByteArray("x\xe2\x82\xac")
                                               << QString::fromUtf8("x\xe2\x82\xac") << 1LL << 1LL << 1LL;
    QTest::newRow("character split between appends") << L{"a\xe2\x82", "a\xac\n"} << QByteArray("\xe2\x82\xac\n")
                                                     << QString::fromUtf8("\xe2\x82\xac\n") << 2LL << 0LL << 0LL;
    QTest::newRow("invalid bytes kept, shown as U+FFFD")
        << L{"aa\xff\xc3(\x80"} << QByteArray("a\xff\xc3(\x80") << QString::fromUtf16(u"a\uFFFD\uFFFD(\uFFFD") << 1LL
        << 0LL << 0LL;
    QTest::newRow("offsets clamped") << L{"aabc", "s-5,100"} << QByteArray("abc") << "abc" << 1LL << 0LL << 3LL;
    QTest::newRow("append keeps selection")
        << L{"aabc", "s0,1", "ad"} << QByteArray("abcd") << "abcd" << 1LL << 0LL << 1LL;
}

void TestTranscript::store() {
    QFETCH(QList<QByteArray>, ops);
    QFETCH(QByteArray, text);
    QFETCH(QString, decoded);
    QFETCH(qint64, lines);
    QFETCH(qint64, anchor);
    QFETCH(qint64, cursor);
    TranscriptView v;
    for (const QByteArray& op : ops) {
        const QByteArray arg = op.mid(1);
        if (op[0] == 'a') {
            add(v, arg);
        } else if (op[0] == 'i') {
            v.insert(arg.constData(), arg.size());
        } else {
            const QList<QByteArray> n = arg.split(',');
            v.setSelection(n[0].toLongLong(), n[1].toLongLong());
        }
    }
    QCOMPARE(v.bytes(), text);
    QCOMPARE(v.length(), qint64(text.size()));
    QCOMPARE(v.lineCount(), lines);
    QCOMPARE(v.anchor(), anchor);
    QCOMPARE(v.cursorPosition(), cursor);
    QCOMPARE(allText(v), decoded);
    v.setSelection(0, v.length());
    QCOMPARE(v.selectedText(), decoded);
}

// ---- the store against a reference, through random appends, edits and trims

void TestTranscript::storeAgainstReference_data() {
    QTest::addColumn<int>("lineBias");  // percent of pieces that are line ends
    QTest::addColumn<bool>("edits");
    QTest::addColumn<bool>("trims");
    QTest::newRow("short lines") << 30 << false << false;
    QTest::newRow("long lines") << 1 << false << false;
    QTest::newRow("with edits") << 10 << true << false;
    QTest::newRow("with trims") << 5 << false << true;
    QTest::newRow("one long line with trims") << 0 << false << true;
}

void TestTranscript::storeAgainstReference() {
    QFETCH(int, lineBias);
    QFETCH(bool, edits);
    QFETCH(bool, trims);
    static const char* const pieces[] = {
        "a",    "bc",      "\t",       "\xc3\xa9", "\xe2\x82\xac", "\xe4\xb8\xad", "\xf0\x9f\x98\x80",
        "\xff", "\x1b[0m", "\xe2\x82", "\x80",     "x y"};
    // A lone CR is no line end (overwriteAgainstReference has it).
    static const char* const ends[] = {"\n", "\r\n"};
    QRandomGenerator rng(1234 + lineBias);
    Store st;
    std::string model;
    bool trimmed = false;
    int trimCount = 0;
    for (int round = 0; round < 300; ++round) {
        // A chunk of random pieces, appended in random splits (characters and CR LF may split).
        std::string chunk;
        const int count = int(rng.bounded(1, 400));
        for (int k = 0; k < count; ++k)
            chunk += int(rng.bounded(100)) < lineBias ? ends[rng.bounded(2)] : pieces[rng.bounded(12)];
        for (size_t at = 0; at < chunk.size();) {
            const size_t n = std::min(chunk.size() - at, size_t(rng.bounded(1, 64)));
            st.append(chunk.data() + at, qint64(n));
            at += n;
        }
        model += chunk;
        if (edits && round % 7 == 3) {
            const qint64 cut = st.charStart(st.base() + qint64(rng.bounded(quint32(model.size() + 1))));
            st.truncate(cut);
            model.resize(size_t(cut - st.base()));
        }
        if (trims && round % 9 == 5 && model.size() > 100) {
            const qint64 line = qint64(rng.bounded(quint32(st.lineCount())));
            // At a line start, inside a line at a character boundary, or where the store
            // would rather cut inside a line.
            qint64 cut = st.lineStart(line);
            const qint64 mid = st.charStart((cut + st.lineEnd(line)) / 2);
            if (trimCount % 3 == 1)
                cut = mid;
            else if (trimCount % 3 == 2)
                cut = st.cutInsideLine(mid, st.end());
            model.erase(0, size_t(cut - st.base()));
            st.dropFront(cut);
            trimmed = true;
            ++trimCount;
        }
        {
            // Character offsets asked in any order, as a reader's events ask them between changes.
            const qint64 at = st.charStart(st.base() + qint64(rng.bounded(quint32(model.size() + 1))));
            qint64 cols, units;
            naiveMeasure(model, 0, size_t(at - st.base()), &cols, &units);
            QCOMPARE(st.unitsBefore(at), units);
        }
        if (round % 50 == 49 || round == 299) {
            checkAgainstNaive(st, model, !trimmed);
            if (QTest::currentTestFailed()) return;
        }
    }
    // The bytes themselves, read back across chunk boundaries.
    std::string back(size_t(st.length()), '\0');
    st.copyOut(st.base(), st.length(), back.data());
    QVERIFY(back == model);
}

// ---- carriage return and backspace, as a terminal shows them

void TestTranscript::overwrite_data() {
    QTest::addColumn<QList<QByteArray>>("appends");
    QTest::addColumn<QByteArray>("text");  // what the store then holds
    using L = QList<QByteArray>;
    const QByteArray longLine(3000, 'x');  // wider than any view, past column samples
    QTest::newRow("CR at the start of a chunk") << L{"abc", "\rX"} << QByteArray("Xbc");
    QTest::newRow("CR in the middle of a chunk") << L{"abc\rX"} << QByteArray("Xbc");
    QTest::newRow("CR at the end of a chunk") << L{"abc\r", "X"} << QByteArray("Xbc");
    QTest::newRow("CR LF split across chunks") << L{"abc\r", "\ndef"} << QByteArray("abc\r\ndef");
    QTest::newRow("CR LF split after an overwrite") << L{"abc\rX\r", "\n"} << QByteArray("Xbc\r\n");
    QTest::newRow("CR CR LF is one line end") << L{"ab\r\r\n"} << QByteArray("ab\r\n");
    QTest::newRow("LF ends the line after all its text") << L{"abcdef\rXY\nnext"} << QByteArray("XYcdef\nnext");
    QTest::newRow("CR then a shorter text") << L{"progress 100%", "\rdone"} << QByteArray("doneress 100%");
    QTest::newRow("CR then a longer text") << L{"ab\rabcd"} << QByteArray("abcd");
    QTest::newRow("CR in a line longer than the view")
        << L{longLine + "tail", "\ryyy"} << QByteArray("yyy") + longLine.mid(3) + "tail";
    QTest::newRow("BS at column 0") << L{"\bX"} << QByteArray("X");
    QTest::newRow("BS never into the line before") << L{"ab\n\b\bX"} << QByteArray("ab\nX");
    QTest::newRow("BS never past the start") << L{"ab\b\b\b\bX"} << QByteArray("Xb");
    QTest::newRow("spinner") << L{"spin|", "\b/", "\b-", "\b\\", "\b|", "\bdone"} << QByteArray("spindone");
    QTest::newRow("BS then CR LF keeps the line") << L{"abc\b\b\r\n"} << QByteArray("abc\r\n");
    QTest::newRow("combining mark overwritten with its base") << L{"e\xcc\x81x", "\rY"} << QByteArray("Yx");
    QTest::newRow("BS over a base and its mark") << L{"ae\xcc\x81", "\bo"} << QByteArray("ao");
    QTest::newRow("base and mark over one character") << L{"abc\r", "a\xcc\x81"}
                                                      << QByteArray(
                                                             "a\xcc\x81"
                                                             "bc");
    QTest::newRow("a mark alone joins the character before") << L{"abc\rX", "\xcc\x81"}
                                                             << QByteArray(
                                                                    "X\xcc\x81"
                                                                    "bc");
    QTest::newRow("wide over two narrow") << L{"abc\r", "\xe4\xb8\xad"}
                                          << QByteArray(
                                                 "\xe4\xb8\xad"
                                                 "c");
    QTest::newRow("narrow over wide leaves its other half blank")
        << L{"\xe4\xb8\xad\xe6\x96\x87", "\rx"} << QByteArray("x \xe6\x96\x87");
    QTest::newRow("narrow over the other half of a wide one") << L{"a\xe4\xb8\xad", "\rxy"} << QByteArray("xy ");
    QTest::newRow("wide split across chunks while overwriting") << L{"abcd\r", "\xe4\xb8", "\xad"}
                                                                << QByteArray(
                                                                       "\xe4\xb8\xad"
                                                                       "cd");
    QTest::newRow("tab moves over what is there") << L{"abcdefghij", "\r\tX"} << QByteArray("abcdefghXj");
    QTest::newRow("tab past the end is written") << L{"ab\r\tX"} << QByteArray("ab\tX");
    QTest::newRow("character over a tab keeps its stop") << L{"\tZ", "\rx"} << QByteArray("x\tZ");
    QTest::newRow("invalid byte over text") << L{"abc\r\xff"}
                                            << QByteArray(
                                                   "\xff"
                                                   "bc");
    QTest::newRow("lines before stay") << L{"one\ntwo\r", "2"} << QByteArray("one\n2wo");
}

void TestTranscript::overwrite() {
    QFETCH(QList<QByteArray>, appends);
    QFETCH(QByteArray, text);
    Store st;
    for (const QByteArray& a : appends) st.append(a.constData(), a.size());
    std::string back(size_t(st.length()), '\0');
    st.copyOut(st.base(), st.length(), back.data());
    QCOMPARE(QByteArray::fromStdString(back), text);
    // Line index, columns and UTF-16 offsets as if the text had been appended as it reads.
    checkAgainstNaive(st, text.toStdString(), true);
    // The copy is what is shown, and so is what a reader gets.
    TranscriptView v;
    for (const QByteArray& a : appends) add(v, a);
    QCOMPARE(v.bytes(), text);
    v.setSelection(0, v.length());
    QCOMPARE(v.selectedText(), QString::fromUtf8(text));
    QCOMPARE(allText(v), QString::fromUtf8(text));
}

void TestTranscript::overwriteAgainstReference_data() {
    QTest::addColumn<int>("lineBias");  // percent of pieces that end a line
    QTest::addColumn<bool>("trims");
    QTest::newRow("short lines") << 10 << false;
    QTest::newRow("long lines") << 0 << false;
    QTest::newRow("long lines with trims") << 0 << true;
}

void TestTranscript::overwriteAgainstReference() {
    // One byte, one cell: a terminal's last line is easy to model, and random CRs and BSs in
    // long lines go past column samples and UTF-16 checkpoints.
    QFETCH(int, lineBias);
    QFETCH(bool, trims);
    static const char* const pieces[] = {"a", "bc", "x y", "\x1b[0m", "0123456789", "\r", "\b"};
    static const char* const ends[] = {"\n", "\r\n"};
    QRandomGenerator rng(99 + lineBias);
    Store st;
    std::string model;     // what a terminal shows
    size_t lineStart = 0;  // of the last line in model
    size_t w = 0;          // the write position in the last line
    bool cr = false;
    auto feed = [&](char b) {
        if (cr && b == '\n') {
            model += "\r\n";
            lineStart = model.size();
            w = 0;
            cr = false;
            return;
        }
        cr = false;
        if (b == '\r') {
            cr = true;
            w = 0;
        } else if (b == '\n') {
            model += '\n';
            lineStart = model.size();
            w = 0;
        } else if (b == '\b') {
            if (w > 0) --w;
        } else if (lineStart + w < model.size()) {
            model[lineStart + w++] = b;
        } else {
            model += b;
            ++w;
        }
    };
    for (int round = 0; round < 300; ++round) {
        std::string chunk;
        const int count = int(rng.bounded(1, 2000));
        for (int k = 0; k < count; ++k)
            chunk += int(rng.bounded(100)) < lineBias ? ends[rng.bounded(2)] : pieces[rng.bounded(7)];
        for (size_t at = 0; at < chunk.size();) {
            const size_t n = std::min(chunk.size() - at, size_t(rng.bounded(1, 700)));
            st.append(chunk.data() + at, qint64(n));
            at += n;
        }
        for (char b : chunk) feed(b);
        if (trims && round % 9 == 5 && model.size() > 100) {
            // Inside the one long line, where a return then goes to what is kept.
            const size_t drop = size_t(rng.bounded(quint32(model.size() / 2)));
            model.erase(0, drop);
            st.dropFront(st.base() + qint64(drop));
            w = w > drop ? w - drop : 0;
        }
        if (round % 50 == 49 || round == 299) {
            checkAgainstNaive(st, model, !trims);
            if (QTest::currentTestFailed()) return;
        }
    }
    std::string back(size_t(st.length()), '\0');
    st.copyOut(st.base(), st.length(), back.data());
    QVERIFY(back == model);
}

void TestTranscript::overwriteRepaintsItsLine() {
    struct Recording : TranscriptView {
        QRegion painted;
        void paintEvent(QPaintEvent* e) override {
            painted += e->region();
            TranscriptView::paintEvent(e);
        }
    };
    Recording v;
    v.resize(400, 300);
    v.show();
    QVERIFY(QTest::qWaitForWindowExposed(&v));
    v.painted = QRegion();
    QVERIFY(addAndSettle(v, "one\ntwo\nprogress 1"));
    QTRY_VERIFY(!v.painted.isEmpty());  // the frame's repaint
    v.painted = QRegion();
    for (int i = 2; i <= 100; ++i) add(v, "\rprogress " + QByteArray::number(i));
    QTRY_VERIFY(!v.painted.isEmpty());
    QCOMPARE(v.lineCount(), 3LL);
    QCOMPARE(v.bytes(), QByteArray("one\ntwo\nprogress 100"));
    // Only the progress line's row (and the empty space below it) is drawn again.
    const int lineH = qCeil(QFontMetricsF(v.font()).height());
    QCOMPARE(v.painted.boundingRect().top(), 2 * lineH);
    QCOMPARE(allText(v), QStringLiteral("one\ntwo\nprogress 100"));
}

void TestTranscript::memoryBound() {
    // A flood of ~47-byte lines: text, line index and slack stay within 1.5 x the text.
    Store st;
    const std::string line = std::string(46, 'x') + "\n";
    std::string chunk;
    while (chunk.size() < 999) chunk += line;
    chunk.resize(999);
    qint64 n = 0;
    while (n < 20 * 1024 * 1024) {
        st.append(chunk.data(), qint64(chunk.size()));
        n += qint64(chunk.size());
    }
    QVERIFY2(double(st.allocatedBytes()) <= 1.5 * double(st.length()),
             qPrintable(QString("allocated %1 for %2 bytes").arg(st.allocatedBytes()).arg(st.length())));
    // A 10 MB line adds only its column samples.
    Store one;
    const std::string text(1 << 20, 'y');
    for (int i = 0; i < 10; ++i) one.append(text.data(), qint64(text.size()));
    QCOMPARE(one.lineCount(), 1LL);
    QVERIFY(double(one.allocatedBytes()) <= 1.1 * double(one.length()));
    // Whatever the shape, what the limit counts covers what is allocated, but for the chunks
    // only partly used at either end.
    const qint64 slack = 2 * Store::kChunk + 2 * (qint64(sizeof(qint64)) << 16);
    for (const char* unit : {"\n", "\r", "\r\n", "\t\xe4\xb8\x80 wide and tabbed \n", "\rprogress 99%"}) {
        Store st;
        const std::string u(unit);
        std::string chunk;
        while (chunk.size() < 999) chunk += u;
        for (qint64 fed = 0; fed < 8 * 1024 * 1024; fed += qint64(chunk.size()))
            st.append(chunk.data(), qint64(chunk.size()));
        QVERIFY2(st.allocatedBytes() <= st.heldBytes() + slack,
                 qPrintable(QString("%1 allocated, %2 counted").arg(st.allocatedBytes()).arg(st.heldBytes())));
        QVERIFY(st.heldBytes() >= st.length() + Store::kLineCost * st.lineCount());
        // Updates of one line in place hold that one line, however many came.
        if (u[0] == '\r' && u.find('\n') == std::string::npos) QVERIFY(st.length() < qint64(u.size()));
    }
    QVERIFY(one.allocatedBytes() <= one.heldBytes() + slack);
}

// ---- trimming (scrollback)

void TestTranscript::trimKeepsNewestLines() {
    TranscriptView v;
    v.setTextLimit(10000);
    QByteArray all;
    for (int i = 0; i < 5000; ++i) {
        const QByteArray line = "line " + QByteArray::number(i) + (i % 3 ? "\n" : "\r\n");
        all += line;
        add(v, line);
        QVERIFY(v.heldBytes() <= 10000);
    }
    const QByteArray held = v.bytes();
    QVERIFY(all.endsWith(held));
    // Whole lines went: the first line held is a complete one, and the index matches the text.
    QVERIFY(held.startsWith("line "));
    const qsizetype skipped = all.size() - held.size();
    QVERIFY(all[skipped - 1] == '\n');
    QCOMPARE(v.lineCount(), qint64(held.count('\n')) + 1);
    // Batches: after a trim there is room for an eighth of the limit.
    QVERIFY(v.heldBytes() >= 10000 - 10000 / 8 - 40);
    // A newer insert bigger than the limit keeps its newest lines only.
    QByteArray big;
    for (int i = 0; i < 3000; ++i) big += "big " + QByteArray::number(i) + "\n";
    add(v, big);
    QVERIFY(v.heldBytes() <= 10000);
    QVERIFY(big.endsWith(v.bytes()));
    QVERIFY(v.bytes().startsWith("big "));
    // Lowering the limit trims at once.
    v.setTextLimit(500);
    QVERIFY(v.heldBytes() <= 500);
    QVERIFY(v.bytes().startsWith("big "));
    QVERIFY(big.endsWith(v.bytes()));
}

// Output of every shape, in pump-sized chunks, into a view with a small limit.
void TestTranscript::trimWithinLimit_data() {
    QTest::addColumn<QByteArray>("unit");  // repeated to make the output
    QTest::addColumn<int>("repeats");
    QTest::addColumn<QByteArray>("tail");  // written after it
    QTest::addColumn<bool>("wholeLines");  // the held text starts at a line start
    QTest::newRow("empty LF lines") << QByteArray("\n") << 200000 << QByteArray() << true;
    QTest::newRow("empty CR LF lines") << QByteArray("\r\n") << 100000 << QByteArray() << true;
    QTest::newRow("one line longer than the limit")
        << QByteArray("\xe2\x82\xac long line\t") << 5000 << QByteArray() << false;
    QTest::newRow("a long line, then short ones")
        << QByteArray("0123456789abcdef") << 4000 << "\n" + QByteArray("short\n").repeated(300) + "end" << true;
    QByteArray mixed;
    QRandomGenerator rng(17);
    for (int i = 0; i < 400; ++i) {
        const int len = int(rng.bounded(i % 50 == 0 ? 3000 : 60));
        for (int k = 0; k < len; ++k) mixed += "ab\tc\xe4\xb8\x80 "[rng.bounded(7)];
        mixed += i % 2 == 0 ? "\r\n" : "\n";
    }
    QTest::newRow("mixed lines") << mixed << 40 << QByteArray() << true;
}

void TestTranscript::trimWithinLimit() {
    QFETCH(QByteArray, unit);
    QFETCH(int, repeats);
    QFETCH(QByteArray, tail);
    QFETCH(bool, wholeLines);
    constexpr qint64 kLimit = 20000;
    TranscriptView v;
    v.setTextLimit(kLimit);
    const QByteArray all = unit.repeated(repeats) + tail;
    // Odd-sized chunks, so CR LF pairs and characters are split between appends.
    for (qsizetype at = 0; at < all.size(); at += 999) {
        v.append(all.constData() + at, std::min<qsizetype>(999, all.size() - at));
        QVERIFY2(v.heldBytes() <= kLimit, qPrintable(QString("%1 held").arg(v.heldBytes())));
    }
    const QByteArray held = v.bytes();
    QVERIFY(all.endsWith(held));
    // The newest output, and no less than the batch trimming leaves (the long line goes whole
    // once whole lines follow it).
    QVERIFY2(tail.isEmpty() ? v.heldBytes() >= kLimit / 2 : held == tail.mid(1),
             qPrintable(QString("%1 held").arg(v.heldBytes())));
    QVERIFY(v.heldBytes() >= held.size() + transcript::Store::kLineCost * v.lineCount());
    const qsizetype skipped = all.size() - held.size();
    QVERIFY(skipped > 0);
    if (wholeLines) {
        // Cut at a line end, never between a CR and its LF.
        QVERIFY(all[skipped - 1] == '\n' || (all[skipped - 1] == '\r' && held[0] != '\n'));
        QCOMPARE(v.lineCount(), qint64(NaiveLines(held.toStdString()).starts.size()));
    } else {
        QCOMPARE(v.lineCount(), 1LL);
        QVERIFY((held[0] & 0xC0) != 0x80);  // not inside a character
    }
}

void TestTranscript::trimLongLine() {
    // One line longer than the limit keeps its newest bytes, cut between characters.
    TranscriptView v;
    v.setTextLimit(1000);
    QByteArray all = "start\n";
    add(v, all);
    for (int i = 0; i < 400; ++i) {
        const QByteArray piece = "\xe2\x82\xac" + QByteArray::number(i % 10);
        all += piece;
        add(v, piece);
    }
    QVERIFY(v.length() <= 1000);
    const QByteArray held = v.bytes();
    QVERIFY(all.endsWith(held));
    QCOMPARE(v.lineCount(), 1LL);
    // Valid UTF-8 throughout: the cut did not split a character.
    QVERIFY(!allText(v).contains(QChar(0xFFFD)));
    QVERIFY(held.startsWith("\xe2\x82\xac") || (held[0] >= '0' && held[0] <= '9'));
}

void TestTranscript::trimShiftsSelection() {
    TranscriptView v;
    v.setTextLimit(4000);
    for (int i = 0; i < 100; ++i) add(v, "old " + QByteArray::number(i) + "\n");
    add(v, "keep me\n");
    const qint64 at = v.length() - 8;
    v.setSelection(at, at + 7);
    QCOMPARE(v.selectedText(), QStringLiteral("keep me"));
    for (int i = 0; i < 200; ++i) add(v, "new " + QByteArray::number(i) + "\n");
    QVERIFY(!v.bytes().startsWith("old 0\n"));
    QVERIFY(v.heldBytes() <= 4000);
    QCOMPARE(v.selectedText(), QStringLiteral("keep me"));
    // A selection whose text was trimmed away is clamped to the start.
    for (int i = 0; i < 300; ++i) add(v, "newer " + QByteArray::number(i) + "\n");
    QCOMPARE(v.anchor(), 0LL);
    QVERIFY(v.cursorPosition() == 0);
}

// ---- drawing

void TestTranscript::droppedLinesNote_data() {
    QTest::addColumn<int>("chunk");
    QTest::newRow("in pump-sized chunks") << 999;
    QTest::newRow("in one chunk over the limit") << (1 << 30);
}

void TestTranscript::droppedLinesNote() {
    QFETCH(int, chunk);
    TranscriptView v;
    v.resize(400, 200);
    v.show();
    QVERIFY(QTest::qWaitForWindowExposed(&v));
    v.setTextLimit(4000);
    QByteArray all;
    for (int i = 0; i < 900; ++i) all += "line " + QByteArray::number(i) + "\n";
    for (qsizetype at = 0; at < all.size(); at += chunk) add(v, all.mid(at, chunk));
    QVERIFY(addAndSettle(v, "end\n"));
    // The copy of everything starts at the oldest line kept: the note is no text.
    const QByteArray held = v.bytes();
    QVERIFY2(held.startsWith("line "), held.left(20).constData());
    const qint64 firstKept = held.mid(5, held.indexOf('\n') - 5).toLongLong();
    QVERIFY(firstKept > 100);
    v.setSelection(0, v.length());
    QCOMPARE(v.selectedText(), QString::fromUtf8(held));
    QVERIFY(allText(v).startsWith(QStringLiteral("line %1\n").arg(firstKept)));
    // Ctrl+Home shows it above the first line kept, and a reader is told it.
    v.setFocus();
    QTest::keyClick(&v, Qt::Key_Home, Qt::ControlModifier);
    QCOMPARE(v.cursorPosition(), 0LL);
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(&v);
    QCOMPARE(a->text(QAccessible::Description), QStringLiteral("%1 earlier lines were dropped").arg(firstKept));
    const QRect first = a->textInterface()->characterRect(0);
    const int lineH = qCeil(QFontMetricsF(v.font()).height());
    QCOMPARE(v.viewport()->mapFromGlobal(first.topLeft()).y(), lineH);
    // Drawn in the row above it.
    const QImage img = v.viewport()->grab().toImage();
    const QRgb bg = img.pixel(img.width() - 2, lineH / 2);
    bool inked = false;
    for (int x = 2; x < img.width() / 2 && !inked; ++x)  // inside the focus frame
        for (int y = 2; y < lineH - 1 && !inked; ++y) inked = img.pixel(x, y) != bg;
    QVERIFY(inked);
    // One row down, the first line kept is at the top and the note is gone.
    QTest::keyClick(&v, Qt::Key_Down, Qt::ControlModifier);
    QVERIFY(v.viewport()->mapFromGlobal(a->textInterface()->characterRect(0).topLeft()).y() == 0);
}

void TestTranscript::longLinePaintsItsEnd() {
    // A 10 MB line scrolled to its end paints exactly what a short line holding only the
    // visible tail paints at column 0.
    QByteArray line(10 * 1000 * 1000, 'a');
    static const char pattern[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ#";
    for (int i = 0; i < 4000; ++i) line[line.size() - 4000 + i] = pattern[i % 37];
    TranscriptView v;
    v.resize(400, 200);
    v.show();
    for (qsizetype at = 0; at < line.size(); at += 999)
        v.append(line.constData() + at, std::min<qsizetype>(999, line.size() - at));
    QCOMPARE(v.lineCount(), 1LL);
    QTRY_VERIFY(v.horizontalScrollBar()->maximum() > 9000000);
    QTest::keyClick(&v, Qt::Key_End);
    const int left = v.horizontalScrollBar()->value();
    QCOMPARE(left, v.horizontalScrollBar()->maximum());
    QVERIFY(left > line.size() - 4000);

    TranscriptView ref;
    ref.resize(400, 200);
    ref.show();
    QVERIFY(addAndSettle(ref, line.mid(left)));
    const QImage got = v.viewport()->grab().toImage();
    const QImage want = ref.viewport()->grab().toImage();
    QCOMPARE(got.size(), want.size());
    QVERIFY(got == want);
    // And not blank: the tail has ink.
    int ink = 0;
    const QRgb bg = got.pixel(got.width() - 1, got.height() - 1);
    for (int x = 0; x < got.width(); ++x)
        for (int y = 0; y < 20 && y < got.height(); ++y) ink += got.pixel(x, y) != bg;
    QVERIFY(ink > 50);
    // One column to the left, the picture differs (the pattern moved).
    v.horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
    QCOMPARE(v.horizontalScrollBar()->value(), left - 1);
    QVERIFY(v.viewport()->grab().toImage() != want);
}

void TestTranscript::specialCharactersTakeTheirColumns() {
    // Tabs to 8 columns, wide characters two, a control character and an invalid byte one
    // visible cell each, never interpreted: where each following "x" lands shows it.
    TranscriptView v;
    v.resize(600, 200);
    v.show();
    QVERIFY(addAndSettle(v,
                         "a\tx\n\xe4\xb8\xad"
                         "x\n\x1b[31mx\n\xffx\n12345678\tx"));
    QAccessibleTextInterface* t = QAccessible::queryAccessibleInterface(&v)->textInterface();
    QVERIFY(t);
    const QString text = allText(v);
    const QImage img = v.viewport()->grab().toImage();
    const QRgb bg = img.pixel(img.width() - 2, img.height() - 2);
    auto cellOf = [&](int offset) {
        QRect r = t->characterRect(offset);
        return QRect(v.viewport()->mapFromGlobal(r.topLeft()), r.size());
    };
    auto inked = [&](const QRect& r) {
        for (int x = r.left(); x <= r.right(); ++x)
            for (int y = r.top(); y <= r.bottom(); ++y)
                if (img.rect().contains(x, y) && img.pixel(x, y) != bg) return true;
        return false;
    };
    const QRect a = cellOf(0);
    const qreal cw = QFontMetricsF(v.font()).horizontalAdvance(QLatin1Char('M'));
    QVERIFY(cw > 0);
    struct Case {
        int xOffset;  // offset of the "x"
        int column;   // the column it must stand in
    };
    int lineStart = 0;
    std::vector<Case> cases;
    for (const QString& l : text.split('\n')) {
        cases.push_back({int(lineStart + l.indexOf('x')), 0});
        lineStart += int(l.size()) + 1;
    }
    const int columns[] = {8, 2, 5, 1, 16};
    for (size_t i = 0; i < cases.size(); ++i) {
        const QRect r = cellOf(cases[i].xOffset);
        QVERIFY2(qAbs(r.left() - a.left() - columns[i] * cw) <= 1, qPrintable(QString("x of line %1").arg(i)));
        QVERIFY2(inked(r), qPrintable(QString("no ink for x of line %1").arg(i)));
    }
    // The escape shows as a glyph in column 0 of its line; the tab's columns stay blank.
    QVERIFY(inked(cellOf(int(text.indexOf(QChar(0x1b))))));
    QVERIFY(inked(cellOf(int(text.indexOf(QChar(0xFFFD))))));
    const QRect tab = cellOf(1);
    QVERIFY(!inked(QRect(int(a.left() + cw + 1), tab.top() + 1, int(6 * cw), tab.height() - 2)));
}

// ---- selection, clipboard, following, keys

void TestTranscript::selectionAndCopy() {
    TranscriptView v;
    add(v, "alpha beta\r\ngamma \xc3\xa9t\xc3\xa9\n");
    QGuiApplication::clipboard()->setText("before");
    v.copy();  // nothing selected: the clipboard stays
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
    v.setSelection(6, 19);  // 19 is inside the "é": the selection stops before it
    QCOMPARE(v.selectedText(), QStringLiteral("beta\r\ngamma "));
    v.setSelection(6, 20);
    QCOMPARE(v.selectedText(), QString::fromUtf8("beta\r\ngamma \xc3\xa9"));
    v.copy();
    QCOMPARE(QGuiApplication::clipboard()->text(), QString::fromUtf8("beta\r\ngamma \xc3\xa9"));
    // Ctrl+C and Ctrl+Insert copy too.
    for (int key : {int(Qt::Key_C), int(Qt::Key_Insert)}) {
        QGuiApplication::clipboard()->clear();
        v.setSelection(0, 5);
        QKeyEvent ev(QEvent::KeyPress, key, Qt::ControlModifier);
        QCoreApplication::sendEvent(&v, &ev);
        QVERIFY(ev.isAccepted());
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("alpha"));
    }
    // Megabytes read back whole, and the clipboard letting go of them (freed aside) leaves
    // what replaced them.
    TranscriptView big;
    QByteArray lines;
    for (int i = 0; lines.size() < 3 * (1 << 20); ++i) lines += "line " + QByteArray::number(i) + '\n';
    add(big, lines);
    big.setSelection(0, lines.size());
    big.copy();
    QCOMPARE(QGuiApplication::clipboard()->text().toUtf8(), lines);
    QGuiApplication::clipboard()->setText("after");
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("after"));
}

void TestTranscript::snapshotOutlivesChanges() {
    // A copy is a snapshot of the text as shown: characters split between chunks, invalid
    // bytes as U+FFFD, an unfinished character at the end; appending, trimming the front and
    // cutting the end afterwards change nothing in it.
    Store st;
    std::string text(size_t(Store::kChunk) - 1, 'a');
    text += "\xe2\x82\xac";  // across the first chunk boundary
    text += "ok \xff\xc3( \xed\xa0\x80 end\n";
    text += std::string(size_t(Store::kChunk), 'b');
    text += "\xf0\x9f";  // unfinished
    st.append(text.data(), qint64(text.size()));
    const qint64 from = 100;
    const transcript::TextSnapshot snap = st.snapshot(from, st.end());
    const QByteArray expected = st.toQString(from, st.end()).toUtf8();
    QCOMPARE(snap.size(), st.end() - from);
    st.truncate(Store::kChunk + 10);
    const std::string over(size_t(Store::kChunk) * 2, 'z');
    st.append(over.data(), qint64(over.size()));
    st.dropFront(Store::kChunk * 2);
    QCOMPARE(snap.toUtf8(), expected);
    QVERIFY(expected.contains("\xe2\x82\xacok \xef\xbf\xbd\xef\xbf\xbd("));
    QVERIFY(expected.endsWith("b\xef\xbf\xbd\xef\xbf\xbd"));
    // Valid text comes back byte for byte.
    const transcript::TextSnapshot plain = st.snapshot(st.base(), st.base() + 5000);
    QCOMPARE(plain.toUtf8(), QByteArray(5000, 'z'));
}

void TestTranscript::selectionAndFocusAreDrawn() {
    TranscriptView v;
    v.resize(300, 120);
    v.show();
    QVERIFY(QTest::qWaitForWindowExposed(&v));
    QVERIFY(addAndSettle(v, "selected plain\n"));
    QAccessibleTextInterface* t = QAccessible::queryAccessibleInterface(&v)->textInterface();
    auto cell = [&](int offset) {
        const QRect r = t->characterRect(offset);
        return QRect(v.viewport()->mapFromGlobal(r.topLeft()), r.size()).adjusted(1, 2, -1, -2);
    };
    auto has = [](const QImage& img, const QRect& r, QColor c) {
        for (int x = r.left(); x <= r.right(); ++x)
            for (int y = r.top(); y <= r.bottom(); ++y)
                if (img.rect().contains(x, y) && QColor(img.pixel(x, y)) == c) return true;
        return false;
    };
    const QColor hl = v.palette().color(QPalette::Highlight);
    v.clearFocus();
    v.setSelection(0, 8);
    const QImage img = v.viewport()->grab().toImage();
    QVERIFY(has(img, cell(3), hl));
    QVERIFY(!has(img, cell(11), hl));
    // Focus shows (a frame and the caret); without it the picture is the plain one.
    v.setSelection(0, 0);
    const QImage unfocused = v.viewport()->grab().toImage();
    v.activateWindow();
    v.setFocus();
    QTRY_VERIFY(v.hasFocus());
    QVERIFY(v.viewport()->grab().toImage() != unfocused);
}

// The viewport promises Qt an opaque paint (nothing is drawn under it first): every pixel it is
// asked for is its own, whatever it shows.
void TestTranscript::paintCoversViewport_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("select");
    QTest::addColumn<int>("scrollRight");
    QTest::newRow("empty") << QByteArray() << false << 0;
    QTest::newRow("short lines, selected") << QByteArray("one\ntwo\nthree\n") << true << 0;
    QTest::newRow("laid-out line") << QByteArray("\xd9\x85\xd8\xb1\xd8\xad\xd8\xa8\xd8\xa7 abc\n") << false << 0;
    QTest::newRow("long line scrolled sideways") << QByteArray(3000, 'x') + "\n" << false << 500;
}

void TestTranscript::paintCoversViewport() {
    QFETCH(QByteArray, text);
    QFETCH(bool, select);
    QFETCH(int, scrollRight);
    TranscriptView v;
    v.resize(300, 160);
    v.show();
    QVERIFY(QTest::qWaitForWindowExposed(&v));
    if (!text.isEmpty()) QVERIFY(addAndSettle(v, text));
    if (select) v.setSelection(0, v.length() / 2);
    v.horizontalScrollBar()->setValue(scrollRight);
    const QRgb marker = qRgb(1, 254, 3);
    QImage img(v.viewport()->size(), QImage::Format_RGB32);
    img.fill(marker);
    // No background is drawn for it: what the paint leaves keeps the marker.
    v.viewport()->render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
    int left = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) left += img.pixel(x, y) == marker;
    QCOMPARE(left, 0);
}

// The bars are drawn in pieces (so that no fill wakes Qt's painting pool): together they make
// the bar the style draws whole, at every position of its thumb. Blending a piece's image
// rounds a little differently, so channels may differ by a few steps, not by a shape.
void TestTranscript::barsLookAsTheStyleDrawsThem_data() {
    QTest::addColumn<bool>("vertical");
    QTest::newRow("vertical") << true;
    QTest::newRow("horizontal") << false;
}

void TestTranscript::barsLookAsTheStyleDrawsThem() {
    QFETCH(bool, vertical);
    TranscriptView v;
    v.resize(700, 500);
    QByteArray text;
    for (int i = 0; i < 1000; ++i) text += QByteArray(300, 'x') + "\n";
    v.show();
    QVERIFY(QTest::qWaitForWindowExposed(&v));
    QVERIFY(addAndSettle(v, text));
    QScrollBar* bar = vertical ? v.verticalScrollBar() : v.horizontalScrollBar();
    QVERIFY(bar->maximum() > bar->minimum());
    QStyle* banded = bar->style();
    for (int step = 0; step <= 4; ++step) {
        bar->setValue(bar->minimum() + (bar->maximum() - bar->minimum()) * step / 4);
        QImage pieces(bar->size(), QImage::Format_RGB32), whole(bar->size(), QImage::Format_RGB32);
        pieces.fill(Qt::white);
        whole.fill(Qt::white);
        bar->render(&pieces);
        bar->setStyle(QApplication::style());
        bar->render(&whole);
        bar->setStyle(banded);
        int worst = 0;
        for (int y = 0; y < whole.height(); ++y)
            for (int x = 0; x < whole.width(); ++x) {
                const QRgb a = pieces.pixel(x, y), b = whole.pixel(x, y);
                worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                  std::abs(qBlue(a) - qBlue(b))});
            }
        QVERIFY2(worst <= 24, qPrintable(QStringLiteral("step %1: a channel differs by %2").arg(step).arg(worst)));
    }
}

void TestTranscript::mouseSelection() {
    TranscriptView v;
    v.resize(500, 200);
    v.show();
    QVERIFY(QTest::qWaitForWindowExposed(&v));
    QVERIFY(addAndSettle(v, "first line here\nsecond line_word there\nthird\n"));
    QAccessibleTextInterface* t = QAccessible::queryAccessibleInterface(&v)->textInterface();
    auto centre = [&](int offset) { return v.viewport()->mapFromGlobal(t->characterRect(offset).center()); };
    auto leftEdge = [&](int offset) {
        const QRect r = t->characterRect(offset);
        return v.viewport()->mapFromGlobal(QPoint(r.left() + 1, r.center().y()));
    };
    QWidget* vp = v.viewport();
    // Drag from "line" of the first line into the second.
    QTest::mousePress(vp, Qt::LeftButton, {}, leftEdge(6));
    QVERIFY(!v.isFollowing());  // holds still while selecting
    QTest::mouseMove(vp, leftEdge(22));
    QTest::mouseRelease(vp, Qt::LeftButton, {}, leftEdge(22));
    QCOMPARE(v.selectedText(), QStringLiteral("line here\nsecond"));
    QVERIFY(v.isFollowing());
    // Double-click selects a word (underscores belong to it), a third click the line.
    QTest::mouseDClick(vp, Qt::LeftButton, {}, centre(25));
    QCOMPARE(v.selectedText(), QStringLiteral("line_word"));
    QTest::mouseClick(vp, Qt::LeftButton, {}, centre(25));
    QCOMPARE(v.selectedText(), QStringLiteral("second line_word there\n"));
    // Shift+click extends from the anchor.
    QTest::mouseClick(vp, Qt::LeftButton, {}, leftEdge(2));
    QTest::mouseClick(vp, Qt::LeftButton, Qt::ShiftModifier, leftEdge(5));
    QCOMPARE(v.selectedText(), QStringLiteral("rst"));
}

void TestTranscript::followsUnlessScrolledAway() {
    TranscriptView v;
    v.resize(300, 150);
    v.show();
    QScrollBar* vb = v.verticalScrollBar();
    for (int i = 0; i < 200; ++i) add(v, "line " + QByteArray::number(i) + "\n");
    QTRY_VERIFY(vb->maximum() > 100);
    QTRY_COMPARE(vb->value(), vb->maximum());
    QVERIFY(v.isFollowing());
    // The user scrolls up: new text does not move the view.
    QTest::keyClick(&v, Qt::Key_PageUp);
    const int held = vb->value();
    QVERIFY(held < vb->maximum());
    QVERIFY(!v.isFollowing());
    const int oldMax = vb->maximum();
    for (int i = 0; i < 50; ++i) add(v, "more\n");
    QTRY_VERIFY(vb->maximum() > oldMax);
    QCOMPARE(vb->value(), held);
    // Back at the end (Ctrl+End, or the scroll bar dragged down): following resumes.
    QTest::keyClick(&v, Qt::Key_End, Qt::ControlModifier);
    QVERIFY(v.isFollowing());
    add(v, "again\n");
    QTRY_COMPARE(vb->value(), vb->maximum());
    // The caret moved off the end: the user reads back, even with the end still in view.
    QTest::keyClick(&v, Qt::Key_Up);
    QVERIFY(!v.isFollowing());
    QTest::keyClick(&v, Qt::Key_End, Qt::ControlModifier);
    QVERIFY(v.isFollowing());
    vb->triggerAction(QAbstractSlider::SliderSingleStepSub);
    QVERIFY(!v.isFollowing());
    vb->setValue(vb->maximum());
    QVERIFY(v.isFollowing());
    // While scrolled back, a trim keeps the same text in view.
    v.setTextLimit(v.heldBytes() + 400);
    vb->setValue(vb->maximum() / 2);
    QAccessibleTextInterface* t = QAccessible::queryAccessibleInterface(&v)->textInterface();
    const QPoint topLeft = v.viewport()->mapToGlobal(QPoint(4, 2));
    int s, e;
    const QString before = t->textAtOffset(t->offsetAtPoint(topLeft), QAccessible::LineBoundary, &s, &e);
    for (int i = 0; i < 30; ++i) add(v, "trim " + QByteArray::number(i) + "\n");
    QVERIFY(v.bytes().startsWith("line "));
    QVERIFY(!v.bytes().startsWith("line 0\n"));
    QCOMPARE(t->textAtOffset(t->offsetAtPoint(topLeft), QAccessible::LineBoundary, &s, &e), before);
}

void TestTranscript::tinyViewport() {
    // The frame's layout can leave the view no room at all; it must still take text, paint,
    // scroll and select.
    for (const QSize size : {QSize(0, 0), QSize(1, 1), QSize(30, 3)}) {
        TranscriptView v;
        v.resize(size);
        v.show();
        QVERIFY(addAndSettle(v, "one\ntwo\nthree\tfour\n"));
        QVERIFY(v.isFollowing());
        v.grab();
        QTest::keyClick(&v, Qt::Key_PageDown, Qt::ShiftModifier);
        QTest::keyClick(&v, Qt::Key_End);
        QTest::mouseClick(v.viewport(), Qt::LeftButton, {}, QPoint(0, 0));
        QVERIFY(v.cursorPosition() >= 0 && v.cursorPosition() <= v.length());
    }
}

void TestTranscript::keys_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("mods");
    QTest::addColumn<bool>("taken");
    const int none = Qt::NoModifier, shift = Qt::ShiftModifier, ctrl = Qt::ControlModifier;
    QTest::newRow("Enter") << int(Qt::Key_Return) << none << false;
    QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << false;
    QTest::newRow("F1") << int(Qt::Key_F1) << none << false;
    QTest::newRow("Delete") << int(Qt::Key_Delete) << none << false;
    QTest::newRow("Shift+Delete") << int(Qt::Key_Delete) << shift << false;
    QTest::newRow("Shift+Insert") << int(Qt::Key_Insert) << shift << false;
    QTest::newRow("letter") << int(Qt::Key_A) << none << false;
    QTest::newRow("Ctrl+V") << int(Qt::Key_V) << ctrl << false;
    QTest::newRow("Ctrl+X") << int(Qt::Key_X) << ctrl << false;
    QTest::newRow("Backspace") << int(Qt::Key_Backspace) << none << false;
    QTest::newRow("Escape") << int(Qt::Key_Escape) << none << false;
    QTest::newRow("Alt+F") << int(Qt::Key_F) << int(Qt::AltModifier) << false;
    QTest::newRow("Up") << int(Qt::Key_Up) << none << true;
    QTest::newRow("Down") << int(Qt::Key_Down) << none << true;
    QTest::newRow("PageUp") << int(Qt::Key_PageUp) << none << true;
    QTest::newRow("PageDown") << int(Qt::Key_PageDown) << none << true;
    QTest::newRow("Ctrl+Home") << int(Qt::Key_Home) << ctrl << true;
    QTest::newRow("Ctrl+End") << int(Qt::Key_End) << ctrl << true;
    QTest::newRow("Shift+Left") << int(Qt::Key_Left) << shift << true;
    QTest::newRow("Shift+PageDown") << int(Qt::Key_PageDown) << shift << true;
    QTest::newRow("Ctrl+C") << int(Qt::Key_C) << ctrl << true;
    QTest::newRow("Ctrl+Insert") << int(Qt::Key_Insert) << ctrl << true;
}

void TestTranscript::keys() {
    QFETCH(int, key);
    QFETCH(int, mods);
    QFETCH(bool, taken);
    TranscriptView v;
    add(v, "some text\nmore\n");
    const QByteArray before = v.bytes();
    QKeyEvent ev(QEvent::KeyPress, key, Qt::KeyboardModifiers(mods), key == Qt::Key_A ? "a" : "");
    QCoreApplication::sendEvent(&v, &ev);
    QCOMPARE(ev.isAccepted(), taken);
    QCOMPARE(v.bytes(), before);  // read-only: no key changes the text
}

void TestTranscript::shiftKeysExtend() {
    TranscriptView v;
    v.resize(300, 200);
    add(v,
        "ab\xe2\x82\xac"
        "cd\r\nefghij\nk");
    v.setSelection(1, 1);
    QTest::keyClick(&v, Qt::Key_Right, Qt::ShiftModifier);
    QTest::keyClick(&v, Qt::Key_Right, Qt::ShiftModifier);
    QCOMPARE(v.selectedText(), QString::fromUtf8("b\xe2\x82\xac"));
    QTest::keyClick(&v, Qt::Key_End, Qt::ShiftModifier);
    QCOMPARE(v.selectedText(), QString::fromUtf8("b\xe2\x82\xac"
                                                 "cd"));
    QTest::keyClick(&v, Qt::Key_Right, Qt::ShiftModifier);  // over CR LF at once
    QCOMPARE(v.cursorPosition(), 9LL);
    QTest::keyClick(&v, Qt::Key_Down, Qt::ShiftModifier);
    QCOMPARE(v.cursorPosition(), 16LL);  // column 0 of the last line
    QTest::keyClick(&v, Qt::Key_Up, Qt::ShiftModifier);
    QTest::keyClick(&v, Qt::Key_End, Qt::ShiftModifier);
    QCOMPARE(v.cursorPosition(), 15LL);
    QTest::keyClick(&v, Qt::Key_Home, Qt::ShiftModifier | Qt::ControlModifier);
    QCOMPARE(v.selectedText(), QStringLiteral("a"));
    QCOMPARE(v.anchor(), 1LL);
    QTest::keyClick(&v, Qt::Key_End, Qt::ShiftModifier | Qt::ControlModifier);
    QCOMPARE(v.cursorPosition(), v.length());
}

// Plain movement keys move a caret without selecting, over whole characters and CR LF, and
// keep the column on Up and Down; Shift then selects from where the caret stands.
void TestTranscript::reviewCaret() {
    TranscriptView v;
    v.resize(300, 200);
    // Offsets: "ab€cd" 0..7, CR LF 7..9, "efghij" 9..15, LF 15, "k" 16, end 17.
    add(v,
        "ab\xe2\x82\xac"
        "cd\r\nefghij\nk");
    v.setSelection(0, 0);
    const int none = Qt::NoModifier, ctrl = Qt::ControlModifier;
    const struct {
        int key, mods;
        qint64 cursor;
    } steps[] = {
        {Qt::Key_Right, none, 1},  {Qt::Key_Right, none, 2},     {Qt::Key_Right, none, 5},  // over the euro sign
        {Qt::Key_End, none, 7},    {Qt::Key_Right, none, 9},                                // over CR LF at once
        {Qt::Key_Left, none, 7},   {Qt::Key_Down, none, 14},                                // column 5 kept
        {Qt::Key_Down, none, 17},  {Qt::Key_Up, none, 10},       {Qt::Key_Home, none, 9},
        {Qt::Key_Left, none, 7},   {Qt::Key_Home, ctrl, 0},      {Qt::Key_Left, none, 0},  // stays at the start
        {Qt::Key_End, ctrl, 17},   {Qt::Key_Right, none, 17},                              // stays at the end
        {Qt::Key_Right, ctrl, 17}, {Qt::Key_Home, none, 16},     {Qt::Key_Left, ctrl, 9},  // words
        {Qt::Key_PageUp, none, 0}, {Qt::Key_PageDown, none, 17},
    };
    for (const auto& st : steps) {
        QTest::keyClick(&v, Qt::Key(st.key), Qt::KeyboardModifiers(st.mods));
        QCOMPARE(v.cursorPosition(), st.cursor);
        QCOMPARE(v.anchor(), st.cursor);
    }
    // Shift selects from the caret.
    QTest::keyClick(&v, Qt::Key_Up, Qt::ControlModifier);  // scrolls, the caret stays
    QCOMPARE(v.cursorPosition(), 17LL);
    QTest::keyClick(&v, Qt::Key_Home, Qt::NoModifier);
    QTest::keyClick(&v, Qt::Key_Up, Qt::NoModifier);
    QTest::keyClick(&v, Qt::Key_Right, Qt::ShiftModifier);
    QTest::keyClick(&v, Qt::Key_Right, Qt::ShiftModifier);
    QCOMPARE(v.selectedText(), QStringLiteral("ef"));
    QCOMPARE(v.anchor(), 9LL);
    // A plain move drops the selection.
    QTest::keyClick(&v, Qt::Key_Left, Qt::NoModifier);
    QCOMPARE(v.selectedText(), QString());

    // From the end of a long transcript a page up turns one page, caret and view together.
    TranscriptView w;
    w.resize(300, 150);
    w.show();
    QByteArray many;
    for (int i = 0; i < 200; ++i) many += "line " + QByteArray::number(i) + "\n";
    QVERIFY(addAndSettle(w, many));
    w.setSelection(w.length(), w.length());
    QScrollBar* vb = w.verticalScrollBar();
    QTRY_COMPARE(vb->value(), vb->maximum());
    const int top = vb->value();
    QTest::keyClick(&w, Qt::Key_PageUp);
    QCOMPARE(vb->value(), top - vb->pageStep());
    QAccessibleTextInterface* t = QAccessible::queryAccessibleInterface(&w)->textInterface();
    int a, b;
    const int rows = vb->pageStep();
    QCOMPARE(t->textAtOffset(t->cursorPosition(), QAccessible::LineBoundary, &a, &b),
             QStringLiteral("line %1\n").arg(200 - rows));
}

// ---- accessibility and signals

void TestTranscript::accessibleText() {
    TranscriptView v;
    add(v, "one\r\ntwo \xf0\x9f\x98\x80 three\n\xff!");
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(&v);
    QVERIFY(a);
    QAccessibleTextInterface* t = a->textInterface();
    QVERIFY(t);
    QVERIFY(a->state().readOnly);
    const QString want = QString::fromUtf8("one\r\ntwo \xf0\x9f\x98\x80 three\n") + QChar(0xFFFD) + "!";
    // Offsets count characters, as AT-SPI does: the emoji is one.
    QCOMPARE(t->characterCount(), int(want.toUcs4().size()));
    QCOMPARE(t->text(0, t->characterCount()), want);
    QCOMPARE(t->text(5, 8), QStringLiteral("two"));
    QCOMPARE(a->text(QAccessible::Value), want);
    int s, e;
    QCOMPARE(t->textAtOffset(6, QAccessible::LineBoundary, &s, &e), QString::fromUtf8("two \xf0\x9f\x98\x80 three\n"));
    QCOMPARE(s, 5);
    QCOMPARE(t->textAtOffset(6, QAccessible::WordBoundary, &s, &e), QStringLiteral("two"));
    QCOMPARE(t->textAfterOffset(0, QAccessible::LineBoundary, &s, &e),
             QString::fromUtf8("two \xf0\x9f\x98\x80 three\n"));
    // A line with an emoji reads whole, and the offsets after it are one further on.
    QCOMPARE(t->textAtOffset(13, QAccessible::LineBoundary, &s, &e), QString::fromUtf8("two \xf0\x9f\x98\x80 three\n"));
    QCOMPARE(e, 17);
    QCOMPARE(t->textAtOffset(9, QAccessible::CharBoundary, &s, &e), QString::fromUtf8("\xf0\x9f\x98\x80"));
    QCOMPARE(e - s, 1);
    v.setSelection(9, 13);  // bytes of the emoji
    QCOMPARE(t->selectionCount(), 1);
    t->selection(0, &s, &e);
    QCOMPARE(s, 9);
    QCOMPARE(e, 10);
    QCOMPARE(t->cursorPosition(), 10);
    t->setSelection(0, 11, 16);
    QCOMPARE(v.selectedText(), QStringLiteral("three"));
    t->setCursorPosition(3);
    QCOMPARE(v.cursorPosition(), 3LL);
    QCOMPARE(t->selectionCount(), 0);
    // Through the driver's subclass too.
    struct Sub : TranscriptView {};
    Sub sub;
    add(sub, "sub");
    QCOMPARE(allText(sub), QStringLiteral("sub"));
}

void TestTranscript::textChangedCoalesced() {
    TranscriptView v;
    QSignalSpy spy(&v, &TranscriptView::textChanged);
    for (int i = 0; i < 100; ++i) add(v, "x");
    QCOMPARE(spy.count(), 0);
    QTRY_COMPARE(spy.count(), 1);
    QCoreApplication::processEvents();
    QCOMPARE(spy.count(), 1);
}

QTEST_MAIN(TestTranscript)
#include "tst_transcript.moc"
