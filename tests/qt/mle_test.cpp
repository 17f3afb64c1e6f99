// SPDX-License-Identifier: MIT
// mle_test.cpp: the output view's messages in bytes (length, selection, insert, append), its
// clipboard messages read-only and not, the keys it hands on, and appends sent from
// another thread.
#include <QClipboard>
#include <QScopeGuard>
#include <QScrollBar>
#include <QTimer>

#include <thread>

#include "driverfixture.h"
#include "transcript.h"

using namespace fixture;

namespace {

// The three sends of an insert at the end, as the console echoes a line.
void Append(HWND hwnd, const char* psz) {
    LONG n = LONGFROMMR(WinSendMsg(hwnd, MLM_QUERYTEXTLENGTH, MPVOID, MPVOID));
    WinSendMsg(hwnd, MLM_SETSEL, MPFROMLONG(n), MPFROMLONG(n));
    WinSendMsg(hwnd, MLM_INSERT, MPFROMP(psz), MPVOID);
}

}  // namespace

class MleTest : public QObject {
    Q_OBJECT

    PmThread pm;
    HWND hwndFrame = NULLHANDLE;
    HWND hwndMle = NULLHANDLE;
    TranscriptView* view = nullptr;

    void reset(const char* psz) {
        view->setSelection(0, view->length());
        view->setReadOnly(false);
        view->insert("", 0);
        view->setReadOnly(true);
        Append(hwndMle, psz);
        recorded().clear();
    }

private slots:
    void initTestCase() {
        QVERIFY(pm.start());
        hwndFrame = makeFrame(400, 300);
        hwndMle =
            WinCreateWindow(hwndFrame, WC_MLE, "", WS_VISIBLE | MLS_BORDER | MLS_VSCROLL | MLS_HSCROLL | MLS_READONLY,
                            3, 20, 394, 256, hwndFrame, HWND_TOP, 1, nullptr, nullptr);
        QVERIFY(hwndMle);
        view = qobject_cast<TranscriptView*>(QtWidgetOf(hwndMle));
        QVERIFY(view);
        QVERIFY(activate(hwndFrame));
    }
    void cleanupTestCase() {
        WinDestroyWindow(hwndFrame);
        pm.stop();
    }

    void stylesMapOntoTheView();
    void appendAndLengthInBytes();
    void selectionInBytes();
    void readOnlyGivesAndTakesNothingAway();
    void editableCutPasteClear();
    void textLimit();
    void keysItDoesNotTakeGoToTheOwner();
    void appendsFromAnotherThreadArriveInOrder();
    void appendTellsWhetherALineIsOpen_data();
    void appendTellsWhetherALineIsOpen();
    void appendKeepsTheSelection_data();
    void appendKeepsTheSelection();
};

void MleTest::stylesMapOntoTheView() {
    QVERIFY(view->isReadOnly());
    QCOMPARE(view->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QCOMPARE(view->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QVERIFY(view->frameShape() != QFrame::NoFrame);
    QCOMPARE(view->geometry(), QRect(3, 24, 394, 256));
    QVERIFY(WinSendMsg(hwndMle, MLM_QUERYREADONLY, MPVOID, MPVOID));
}

void MleTest::appendAndLengthInBytes() {
    reset("");
    Append(hwndMle, "% ");
    Append(hwndMle, "puts \xC3\xA9t\xC3\xA9\r\n");
    QCOMPARE(view->bytes(), QByteArray("% puts \xC3\xA9t\xC3\xA9\r\n"));
    QCOMPARE(LONGFROMMR(WinSendMsg(hwndMle, MLM_QUERYTEXTLENGTH, MPVOID, MPVOID)), 14L);
    // MLM_INSERT answers with the bytes it inserted.
    LONG n = LONGFROMMR(WinSendMsg(hwndMle, MLM_INSERT, MPFROMP("abc"), MPVOID));
    QCOMPARE(n, 3L);
    QCOMPARE(LONGFROMMR(WinSendMsg(hwndMle, MLM_INSERT, MPVOID, MPVOID)), 0L);
}

void MleTest::selectionInBytes() {
    reset("hello world");
    WinSendMsg(hwndMle, MLM_SETSEL, MPFROMLONG(8), MPFROMLONG(2));
    QCOMPARE(LONGFROMMR(WinSendMsg(hwndMle, MLM_QUERYSEL, MPFROMSHORT(MLFQS_ANCHORSEL), MPVOID)), 8L);
    QCOMPARE(LONGFROMMR(WinSendMsg(hwndMle, MLM_QUERYSEL, MPFROMSHORT(MLFQS_CURSORSEL), MPVOID)), 2L);
    QCOMPARE(LONGFROMMR(WinSendMsg(hwndMle, MLM_QUERYSEL, MPFROMSHORT(MLFQS_MINSEL), MPVOID)), 2L);
    QCOMPARE(LONGFROMMR(WinSendMsg(hwndMle, MLM_QUERYSEL, MPFROMSHORT(MLFQS_MAXSEL), MPVOID)), 8L);
    MRESULT mr = WinSendMsg(hwndMle, MLM_QUERYSEL, MPFROMSHORT(MLFQS_MINMAXSEL), MPVOID);
    QCOMPARE(SHORT1FROMMR(mr), USHORT(2));
    QCOMPARE(SHORT2FROMMR(mr), USHORT(8));
    QCOMPARE(view->selectedText(), QStringLiteral("llo wo"));
}

void MleTest::readOnlyGivesAndTakesNothingAway() {
    reset("hello world");
    QClipboard* cb = QGuiApplication::clipboard();
    cb->setText("clip");
    WinSendMsg(hwndMle, MLM_SETSEL, MPFROMLONG(0), MPFROMLONG(5));
    QVERIFY(!WinSendMsg(hwndMle, MLM_CUT, MPVOID, MPVOID));
    QCOMPARE(cb->text(), QStringLiteral("clip"));
    QVERIFY(!WinSendMsg(hwndMle, MLM_PASTE, MPVOID, MPVOID));
    QVERIFY(!WinSendMsg(hwndMle, MLM_CLEAR, MPVOID, MPVOID));
    QCOMPARE(view->bytes(), QByteArray("hello world"));
    // Copy works read-only.
    QVERIFY(WinSendMsg(hwndMle, MLM_COPY, MPVOID, MPVOID));
    QCOMPARE(cb->text(), QStringLiteral("hello"));
    QCOMPARE(view->bytes(), QByteArray("hello world"));
}

void MleTest::editableCutPasteClear() {
    reset("hello world");
    QVERIFY(WinSendMsg(hwndMle, MLM_SETREADONLY, MPFROMSHORT(FALSE), MPVOID));
    QClipboard* cb = QGuiApplication::clipboard();
    WinSendMsg(hwndMle, MLM_SETSEL, MPFROMLONG(5), MPFROMLONG(11));
    QVERIFY(WinSendMsg(hwndMle, MLM_CUT, MPVOID, MPVOID));
    QCOMPARE(cb->text(), QStringLiteral(" world"));
    QCOMPARE(view->bytes(), QByteArray("hello"));
    WinSendMsg(hwndMle, MLM_SETSEL, MPFROMLONG(0), MPFROMLONG(0));
    QVERIFY(WinSendMsg(hwndMle, MLM_PASTE, MPVOID, MPVOID));
    QCOMPARE(view->bytes(), QByteArray(" worldhello"));
    WinSendMsg(hwndMle, MLM_SETSEL, MPFROMLONG(0), MPFROMLONG(1));
    QVERIFY(WinSendMsg(hwndMle, MLM_CLEAR, MPVOID, MPVOID));
    QCOMPARE(view->bytes(), QByteArray("worldhello"));
    QCOMPARE(cb->text(), QStringLiteral(" world"));
    WinSendMsg(hwndMle, MLM_SETREADONLY, MPFROMSHORT(TRUE), MPVOID);
}

void MleTest::textLimit() {
    QCOMPARE(LONGFROMMR(WinSendMsg(hwndMle, MLM_QUERYTEXTLIMIT, MPVOID, MPVOID)),
             LONG(TranscriptView::kDefaultTextLimit));
    WinSendMsg(hwndMle, MLM_SETTEXTLIMIT, MPFROMLONG(1 << 20), MPVOID);
    QCOMPARE(LONGFROMMR(WinSendMsg(hwndMle, MLM_QUERYTEXTLIMIT, MPVOID, MPVOID)), LONG(1 << 20));
    WinSendMsg(hwndMle, MLM_SETTEXTLIMIT, MPFROMLONG(TranscriptView::kDefaultTextLimit), MPVOID);
}

void MleTest::keysItDoesNotTakeGoToTheOwner() {
    reset("a\nb\nc\n");
    WinSetFocus(HWND_DESKTOP, hwndMle);
    QTRY_COMPARE(WinQueryFocus(HWND_DESKTOP), hwndMle);
    QTest::keyClick(view, Qt::Key_Return);
    QCOMPARE(count(WM_CHAR), 2);
    QCOMPARE(last(WM_CHAR)->hwnd, hwndFrame);
    QCOMPARE(SHORT2FROMMP(last(WM_CHAR)->mp2), USHORT(VK_NEWLINE));
    QVERIFY(SHORT1FROMMP(last(WM_CHAR)->mp1) & KC_KEYUP);
    // Typing into a read-only view: the owner hears the letter.
    recorded().clear();
    QTest::keyClick(view, Qt::Key_Q);
    QCOMPARE(count(WM_CHAR), 2);
    // Scrolling keys are the view's own: only their release is handed on.
    recorded().clear();
    QTest::keyClick(view, Qt::Key_PageUp);
    QCOMPARE(count(WM_CHAR), 1);
    QVERIFY(SHORT1FROMMP(last(WM_CHAR)->mp1) & KC_KEYUP);
    QCOMPARE(view->bytes(), QByteArray("a\nb\nc\n"));
}

void MleTest::appendsFromAnotherThreadArriveInOrder() {
    reset("");
    QByteArray expected;
    for (int i = 0; i < 500; ++i) expected += "line " + QByteArray::number(i) + "\n";
    std::thread pump([this] {
        HAB hab = WinInitialize(0);
        HMQ hmq = WinCreateMsgQueue(hab, 0);
        for (int i = 0; i < 500; ++i)
            WinSendMsg(hwndMle, MLM_APPEND, MPFROMP(("line " + QByteArray::number(i) + "\n").constData()), MPVOID);
        WinPostMsg(hwndFrame, WM_USER, MPVOID, MPVOID);
        WinDestroyMsgQueue(hmq);
        WinTerminate(hab);
    });
    QMSG q;
    while (WinGetMsg(pm.hab, &q, NULLHANDLE, 0, 0) && q.msg != WM_USER) WinDispatchMsg(pm.hab, &q);
    pump.join();
    QCOMPARE(view->bytes(), expected);
    QCOMPARE(view->lineCount(), 501);
}

void MleTest::appendTellsWhetherALineIsOpen_data() {
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("appended");
    QTest::addColumn<int>("flags");
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<bool>("open");
    QTest::newRow("a line begun") << QByteArray() << QByteArray("ab") << 0 << QByteArray("ab") << true;
    QTest::newRow("a line ended") << QByteArray("ab") << QByteArray("c\n") << 0 << QByteArray("abc\n") << false;
    QTest::newRow("nothing appended") << QByteArray("ab") << QByteArray() << 0 << QByteArray("ab") << true;
    QTest::newRow("own line after an open one")
        << QByteArray("ab") << QByteArray("end\n") << MLAPP_OWNLINE << QByteArray("ab\nend\n") << false;
    QTest::newRow("own line after a line end")
        << QByteArray("ab\r\n") << QByteArray("end") << MLAPP_OWNLINE << QByteArray("ab\r\nend") << true;
    QTest::newRow("own line in an empty view")
        << QByteArray() << QByteArray("end\n") << MLAPP_OWNLINE << QByteArray("end\n") << false;
}

void MleTest::appendTellsWhetherALineIsOpen() {
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, appended);
    QFETCH(int, flags);
    QFETCH(QByteArray, after);
    QFETCH(bool, open);
    reset(before.constData());
    MRESULT mr = WinSendMsg(hwndMle, MLM_APPEND, MPFROMP(appended.constData()), MPFROMLONG(flags));
    QCOMPARE(view->bytes(), after);
    QCOMPARE(LONGFROMMR(mr) != 0, open);
}

void MleTest::appendKeepsTheSelection_data() {
    QTest::addColumn<int>("anchor");  // in 1000 bytes of old lines
    QTest::addColumn<int>("cursor");
    QTest::addColumn<int>("limit");  // 0: the default scrollback
    QTest::addColumn<int>("cbAppended");
    QTest::addColumn<int>("cEndsTrimmed");  // how many of anchor and cursor the scrollback took
    QTest::newRow("kept through appends") << 800 << 200 << 0 << 100000 << 0;
    QTest::newRow("caret inside kept") << 500 << 500 << 0 << 100000 << 0;
    QTest::newRow("caret at the end follows") << 1000 << 1000 << 0 << 100000 << 0;
    QTest::newRow("shifted by trims") << 990 << 970 << 8000 << 5000 << 0;
    QTest::newRow("anchor trimmed away") << 100 << 990 << 8000 << 5000 << 1;
    QTest::newRow("cursor trimmed away") << 990 << 100 << 8000 << 5000 << 1;
    QTest::newRow("all trimmed away") << 100 << 900 << 8000 << 20000 << 2;
}

// Output appended in the pump's chunks leaves the user's selection on the text selected; where
// the scrollback took an end away, it stays at the oldest text kept, never on text not selected.
void MleTest::appendKeepsTheSelection() {
    QFETCH(int, anchor);
    QFETCH(int, cursor);
    QFETCH(int, limit);
    QFETCH(int, cbAppended);
    QFETCH(int, cEndsTrimmed);
    QByteArray old;
    for (int i = 0; old.size() < 1000; i++) old += "old " + QByteArray::number(i) + "\n";
    old.truncate(999);
    old += '\n';
    QByteArray flood;
    for (int i = 0; flood.size() < cbAppended; i++) flood += "line " + QByteArray::number(i) + " of the flood\n";
    reset(old.constData());
    auto restore = qScopeGuard(
        [this] { WinSendMsg(hwndMle, MLM_SETTEXTLIMIT, MPFROMLONG(TranscriptView::kDefaultTextLimit), MPVOID); });
    if (limit) WinSendMsg(hwndMle, MLM_SETTEXTLIMIT, MPFROMLONG(limit), MPVOID);
    WinSendMsg(hwndMle, MLM_SETSEL, MPFROMLONG(anchor), MPFROMLONG(cursor));
    for (qsizetype ib = 0; ib < flood.size(); ib += 999) {
        QByteArray chunk = flood.mid(ib, 999);
        WinSendMsg(hwndMle, MLM_APPEND, MPFROMP(chunk.constData()), MPVOID);
    }
    const QByteArray all = old + flood;
    const QByteArray held = view->bytes();
    QVERIFY(all.endsWith(held));
    const LONG cbDropped = LONG(all.size() - held.size());
    QCOMPARE(int(anchor < cbDropped) + int(cursor < cbDropped), cEndsTrimmed);
    LONG anchorNow = LONGFROMMR(WinSendMsg(hwndMle, MLM_QUERYSEL, MPFROMSHORT(MLFQS_ANCHORSEL), MPVOID));
    LONG cursorNow = LONGFROMMR(WinSendMsg(hwndMle, MLM_QUERYSEL, MPFROMSHORT(MLFQS_CURSORSEL), MPVOID));
    if (anchor == old.size() && cursor == old.size()) {
        QCOMPARE(anchorNow, LONG(held.size()));
        QCOMPARE(cursorNow, LONG(held.size()));
    } else {
        QCOMPARE(anchorNow, qMax<LONG>(anchor - cbDropped, 0));
        QCOMPARE(cursorNow, qMax<LONG>(cursor - cbDropped, 0));
    }
}

QTEST_MAIN(MleTest)
#include "mle_test.moc"
