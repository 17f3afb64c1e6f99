// mle_test.cpp: the output view's messages in bytes (length, selection, insert), its
// clipboard messages read-only and not, the keys it hands on, and appends sent from
// another thread.
#include <QClipboard>
#include <QScrollBar>
#include <QTimer>

#include <thread>

#include "driverfixture.h"
#include "transcript.h"

using namespace fixture;

namespace {

// The three sends of an append, as the program makes them.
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
        for (int i = 0; i < 500; ++i) Append(hwndMle, ("line " + QByteArray::number(i) + "\n").constData());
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

QTEST_MAIN(MleTest)
#include "mle_test.moc"
