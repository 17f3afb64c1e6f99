// SPDX-License-Identifier: MIT
// console_test.cpp: the console in-process: its real start-up, controls, menus and tclsh,
// driven with Qt key events from inside its own message loop.
//
// The program's main runs here as VantrelMain. Once its message loop runs, a zero timer
// starts the QtTest suite named on the command line; when the suite is done the program is
// closed (answered Yes) and the shut-down is checked after VantrelMain returns.
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QUrl>
#include <QWheelEvent>
#include <QFontInfo>
#include <QDragEnterEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <vector>

#include "os2.h"
#include "pmdriver.h"
#include "qtdriver.h"
#include "thInterp.h"
#include "transcript.h"
#include "vantrel.h"
#include "program_harness.h"

// ---------------------------------------------------------------- seams

// Every place the driver was asked to give a window, so the layout can be checked with the
// values passed (negative sizes included), not with what a widget made of them.
struct PlacedWindow {
    HWND hwnd;
    SWP swp;
    ULONG fl;
};
static std::vector<PlacedWindow> aPlaced;

static void RecordWindowPos(HWND hwnd, const SWP* pswpNew, ULONG fl) {
    aPlaced.push_back({hwnd, *pswpNew, fl});
    if (pDriverReal->setWindowPos) pDriverReal->setWindowPos(hwnd, pswpNew, fl);
}

static const SWP* LastPlaced(HWND hwnd) {
    for (auto it = aPlaced.rbegin(); it != aPlaced.rend(); ++it)
        if (it->hwnd == hwnd) return &it->swp;
    return nullptr;
}

// Message boxes: each is recorded and answered with the answer set beforehand.
struct BoxSeen {
    HWND hwndParent;
    HWND hwndOwner;
    QByteArray text;
    QByteArray caption;
    ULONG flStyle;
};
static std::vector<BoxSeen> aBoxes;
static ULONG mbidAnswer = MBID_NO;

static ULONG AnswerBox(HWND hwndParent, HWND hwndOwner, PCSZ pszText, PCSZ pszCaption, ULONG, ULONG flStyle) {
    aBoxes.push_back({hwndParent, hwndOwner, pszText, pszCaption, flStyle});
    return mbidAnswer;
}

// The file dialog: records what it was given and answers with a chosen path or a cancel.
static FILEDLG filedlgSeen;
static QByteArray pathToPick;
static LONG lReturnToGive = DID_OK;
static BOOL fDialogRuns = TRUE;
static int cFileDlg;

static BOOL AnswerFileDlg(PFILEDLG pfild) {
    cFileDlg++;
    filedlgSeen = *pfild;
    if (!fDialogRuns) return FALSE;
    pfild->lReturn = lReturnToGive;
    if (lReturnToGive == DID_OK) {
        memset(pfild->szFullFile, 0, sizeof(pfild->szFullFile));
        memcpy(pfild->szFullFile, pathToPick.constData(), (size_t)pathToPick.size());
    }
    return TRUE;
}

// A recorder under a window: the messages that reached the procedure it replaced.
struct MsgSeen {
    HWND hwnd;
    ULONG msg;
    MPARAM mp1;
    MPARAM mp2;
};
static std::vector<MsgSeen> aMsgs;
static PFNWP pfnwpEntryReal, pfnwpMLEReal, pfnwpFrameReal;

static MRESULT EXPENTRY RecordEntry(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    aMsgs.push_back({hwnd, msg, mp1, mp2});
    return pfnwpEntryReal(hwnd, msg, mp1, mp2);
}
static MRESULT EXPENTRY RecordMLE(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    aMsgs.push_back({hwnd, msg, mp1, mp2});
    return pfnwpMLEReal(hwnd, msg, mp1, mp2);
}
// Sits in pfnwpFrame, below WndProc: what WndProc passed on to the frame's own procedure.
static MRESULT EXPENTRY RecordFrameDefault(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    aMsgs.push_back({hwnd, msg, mp1, mp2});
    return pfnwpFrameReal(hwnd, msg, mp1, mp2);
}

// Above WndProc: how closing went, for the checks after the program ended.
static PFNWP pfnwpConsole;
static PID pidAtStart;
static bool fClosedYes, fInterpGoneAtClose, fWindowAliveAtClose, fDestroySeen, fInterpGoneAtDestroy;

static bool ProcessGone(PID pid) { return pid != 0 && kill((pid_t)pid, 0) != 0 && errno == ESRCH; }

static MRESULT EXPENTRY WatchClose(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    if (msg == WM_DESTROY) {
        fDestroySeen = true;
        fInterpGoneAtDestroy = ProcessGone(pidAtStart);
    }
    MRESULT mr = pfnwpConsole(hwnd, msg, mp1, mp2);
    if (msg == WM_CLOSE && mbidAnswer == MBID_YES) {
        fClosedYes = true;
        fInterpGoneAtClose = ProcessGone(pidAtStart);
        fWindowAliveAtClose = WinIsWindow(hab, hwnd);
    }
    return mr;
}

// ---------------------------------------------------------------- helpers

static QWidget* WidgetOf(HWND hwnd) { return QtWidgetOf(hwnd); }

static bool WaitFor(const std::function<bool()>& cond, int msTimeout = 20000) { return WaitForWithin(cond, msTimeout); }

static bool QuitPending() {
    QMSG qmsg;
    return WinPeekMsg(hab, &qmsg, NULLHANDLE, WM_QUIT, WM_QUIT, PM_NOREMOVE);
}

// The output view's text: its length through the window's own message, the bytes from the
// view itself (the view keeps no window text).
static QByteArray ViewBytes() {
    LONG cb = LONGFROMMR(WinSendMsg(hwndMLE, MLM_QUERYTEXTLENGTH, MPVOID, MPVOID));
    auto* view = qobject_cast<TranscriptView*>(WidgetOf(hwndMLE));
    if (!view) return "<no view>";
    QByteArray bytes = view->bytes();
    if (bytes.size() != cb) return "<length mismatch>";
    return bytes;
}

// What the view gained after the mark.
static QByteArray ViewSince(qsizetype mark) { return ViewBytes().mid(mark); }

static bool ViewGains(qsizetype mark, const QByteArray& expected) {
    return WaitFor([&] { return ViewSince(mark).contains(expected); });
}

// Sends a line straight to the interpreter, without the input line and without an echo.
// Rows the view scrolls through: its lines, and the note on dropped lines once there is one.
static qint64 ScrollRows(TranscriptView* v) { return v->lineCount() + (v->droppedLines() > 0 ? 1 : 0); }

static void Tell(const QByteArray& line) {
    QByteArray l = line + "\n";
    WriteInterpCommand(fdsCmd[1], l.constData(), (ULONG)l.size());
}

// The interpreter has answered everything sent so far.
static bool Sync() {
    static int n;
    QByteArray token = "sync-" + QByteArray::number(++n);
    qsizetype mark = ViewBytes().size();
    Tell("puts " + token);
    return ViewGains(mark, token + "\n");
}

static QWidget* FocusWidget() { return QApplication::focusWidget(); }

static bool FocusOn(HWND hwnd) {
    WinSetFocus(HWND_DESKTOP, hwnd);
    return WaitFor([&] { return WinQueryFocus(HWND_DESKTOP) == hwnd && FocusWidget() == WidgetOf(hwnd); }, 5000);
}

// Types s into the focused widget a character at a time; characters without a key of
// their own come as key events that carry only their text, as an input method sends them.
static void TypeText(const QString& s) {
    for (qsizetype i = 0; i < s.size(); i++) {
        QString ch = s.mid(i, s[i].isHighSurrogate() ? 2 : 1);
        i += ch.size() - 1;
        if (ch[0].unicode() < 0x80)
            QTest::keyClick(FocusWidget(), ch[0].toLatin1());
        else
            QTest::sendKeyEvent(QTest::Click, FocusWidget(), Qt::Key_unknown, ch, Qt::NoModifier);
    }
}

// Enter pressed and released; what the release posts or sends is run before returning.
static void PressEnter() {
    QTest::keyClick(FocusWidget(), Qt::Key_Return);
    RunPending();
}

// The interpreter as a recorder: each line it receives comes back as "rx:<hex>", a CR
// included if one came, until a line "STOP". So the tests see exactly the bytes that were sent.
static const char szRecorder[] =
    "proc record {} {"
    " set t [fconfigure stdin -translation]; set e [fconfigure stdin -encoding];"
    " fconfigure stdin -translation binary; puts RECORDING; flush stdout;"
    " while {[gets stdin l] >= 0} {"
    "  if {$l eq \"STOP\"} break;"
    "  puts \"rx:[binary encode hex $l]\"; flush stdout };"
    " fconfigure stdin -translation $t -encoding $e; puts STOPPED; flush stdout }";

struct Recording {
    qsizetype mark;
    bool ok;
    Recording() {
        mark = ViewBytes().size();
        Tell("record");
        ok = ViewGains(mark, "RECORDING\n");
        mark = ViewBytes().size();
    }
    bool fStopped = false;
    // A test that failed before reading the lines still leaves the interpreter as it was.
    ~Recording() {
        if (!ok || fStopped) return;
        qsizetype markStop = ViewBytes().size();
        Tell("STOP");
        ViewGains(markStop, "STOPPED\n");
    }
    // The lines received since the start, once a closing line has come through too.
    QList<QByteArray> Lines() {
        fStopped = true;
        qsizetype markStop = ViewBytes().size();
        Tell("STOP");
        if (!ViewGains(markStop, "STOPPED\n")) return {"<no STOPPED>"};
        QList<QByteArray> lines;
        for (const QByteArray& l : ViewBytes().mid(mark).split('\n'))
            if (l.startsWith("rx:")) lines << QByteArray::fromHex(l.mid(3));
        return lines;
    }
};

static QMenu* PullDown(const QString& title);
static QAction* Item(QMenu* menu, const QString& text);

// ---------------------------------------------------------------- the suite: a normal start

class TestConsole : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void scansArguments_data();
    void scansArguments();
    void laysOutControls_data();
    void laysOutControls();
    void followsFrameResize();

    void closeAnsweredNoChangesNothing();

    void runsTypedCommands_data();
    void runsTypedCommands();
    void keepsToTheLineLimit_data();
    void keepsToTheLineLimit();
    void pastesLineByLine_data();
    void pastesLineByLine();
    void enterThatClosesABoxSendsNothing_data();
    void enterThatClosesABoxSendsNothing();
    void rolloverSendsTheLineAsAtThePress_data();
    void rolloverSendsTheLineAsAtThePress();
    void enterInOutputViewSendsInputLine();
    void autoRepeatedEnterSendsOneLine();
    void otherKeysNeverSubmit();
    void echoPrecedesAnswerDuringFlood();
    void noCarriageReturnReachesAReader();

    void sourcesHostileFileNames_data();
    void sourcesHostileFileNames();
    void sourcesRelativeNameWithTilde();
    void sourceDialogIsSetUp_data();
    void sourceDialogIsSetUp();
    void sourceCancelledSendsNothing_data();
    void sourceCancelledSendsNothing();

    void dropPutsQuotedPaths_data();
    void dropPutsQuotedPaths();
    void dropOfAnythingElseIsRefused_data();
    void dropOfAnythingElseIsRefused();
    void findBarAndZoomKeepTheLayout_data();
    void findBarAndZoomKeepTheLayout();
    void findBarFindsAndGivesTheKeyboardBack();

    void menuStateFollowsSelectionAndClipboard_data();
    void menuStateFollowsSelectionAndClipboard();
    void clipboardCommandsGoToFocusedControl_data();
    void clipboardCommandsGoToFocusedControl();
    void clipboardCommandsAct();
    void outputSelectionSurvivesFlood();
    void laidOutScriptsAddNothing();
    void outputDragContinuesWhileOutputArrives();
    void outputSelectionTrimmedAwayShrinks();
    void typingInTheViewGoesToTheInputLine_data();
    void typingInTheViewGoesToTheInputLine();
    void viewKeepsItsOwnKeys();
    void escapeFromMenuGivesTheKeyboardBack_data();
    void escapeFromMenuGivesTheKeyboardBack();
    void enterBringsTheViewToTheEnd();
    void helpOnlyFromF1();
    void aboutBoxShowsTemplate();
    void exitAnsweredNoKeepsRunning();

    // Last: ends the program (the rest is checked once VantrelMain has returned).
    void exitAnsweredYesEnds();
};

void TestConsole::initTestCase() {
    QVERIFY(WinIsWindow(hab, hwndFrame));
    QVERIFY(hwndEntry != NULLHANDLE && hwndMLE != NULLHANDLE);
    QVERIFY(WidgetOf(hwndEntry) && WidgetOf(hwndMLE) && WidgetOf(hwndFrame));
    WidgetOf(hwndFrame)->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(WidgetOf(hwndFrame)->window()));
    Tell(szRecorder);
    QVERIFY(Sync());
}

void TestConsole::init() {
    aBoxes.clear();
    aMsgs.clear();
    mbidAnswer = MBID_NO;
    QVERIFY(FocusOn(hwndEntry));
    WinSetWindowText(hwndEntry, "");
}

void TestConsole::cleanup() {
    // Undo the recorders a test put in.
    if (pfnwpEntryReal) WinSubclassWindow(hwndEntry, pfnwpEntryReal), pfnwpEntryReal = nullptr;
    if (pfnwpMLEReal) WinSubclassWindow(hwndMLE, pfnwpMLEReal), pfnwpMLEReal = nullptr;
    if (pfnwpFrameReal) pfnwpFrame = pfnwpFrameReal, pfnwpFrameReal = nullptr;
    boxAnswer = AnswerBox;
}

// ---- start-up

void TestConsole::scansArguments_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("minimized");
    QTest::newRow("none") << QStringList{} << 0;
    QTest::newRow("alone") << QStringList{"-c"} << 1;
    QTest::newRow("last") << QStringList{"a", "b", "-c"} << 1;
    QTest::newRow("twice") << QStringList{"-c", "-c"} << 1;
    QTest::newRow("upper") << QStringList{"-C"} << 0;
    QTest::newRow("longer") << QStringList{"-cc"} << 0;
    QTest::newRow("inside") << QStringList{"x-c"} << 0;
    QTest::newRow("trailing blank") << QStringList{"-c "} << 0;
    QTest::newRow("bare dash") << QStringList{"-", "c"} << 0;
}

void TestConsole::scansArguments() {
    QFETCH(QStringList, args);
    QFETCH(int, minimized);
    // argv[0] never counts, even when it is "-c".
    std::vector<QByteArray> store{"-c"};
    for (const QString& a : args) store.push_back(a.toUtf8());
    std::vector<char*> argv;
    for (QByteArray& a : store) argv.push_back(a.data());
    argv.push_back(nullptr);
    QCOMPARE(iscArg((int)store.size(), argv.data()), minimized);
}

void TestConsole::laysOutControls_data() {
    // Frame metrics here: borders and title bar 0, the menu bar cyMenu.
    QTest::addColumn<int>("cx");
    QTest::addColumn<int>("cy");
    QTest::addColumn<bool>("placed");
    QTest::newRow("typical") << 640 << 480 << true;
    QTest::newRow("wide and low") << 1200 << 100 << true;
    QTest::newRow("just the margins") << 6 << 24 << true;
    QTest::newRow("too small: negative sizes") << 4 << 10 << true;
    QTest::newRow("zero width") << 0 << 300 << true;
    QTest::newRow("zero height") << 300 << 0 << true;
    QTest::newRow("both zero: nothing") << 0 << 0 << false;
    QTest::newRow("largest 16-bit") << 65535 << 65535 << true;
}

void TestConsole::laysOutControls() {
    QFETCH(int, cx);
    QFETCH(int, cy);
    QFETCH(bool, placed);
    QCOMPARE(cxSizeBorder, 0L);
    QCOMPARE(cySizeBorder, 0L);
    QCOMPARE(cyTitleBar, 0L);
    QCOMPARE(cyMenu, (LONG)WinQuerySysValue(HWND_DESKTOP, SV_CYMENU));
    QVERIFY(cyMenu > 0);

    aPlaced.clear();
    ResizeControls(hwndFrame, (USHORT)cx, (USHORT)cy);
    if (!placed) {
        QVERIFY(aPlaced.empty());
        return;
    }
    QCOMPARE(aPlaced.size(), size_t(2));
    QCOMPARE(aPlaced[0].hwnd, hwndEntry);  // input line first
    QCOMPARE(aPlaced[1].hwnd, hwndMLE);
    const SWP& e = aPlaced[0].swp;
    const SWP& m = aPlaced[1].swp;
    QCOMPARE(aPlaced[0].fl & (SWP_SIZE | SWP_MOVE), ULONG(SWP_SIZE | SWP_MOVE));
    QCOMPARE(aPlaced[1].fl & (SWP_SIZE | SWP_MOVE), ULONG(SWP_SIZE | SWP_MOVE));
    QCOMPARE(QList<LONG>({e.x, e.y, e.cx, e.cy}), QList<LONG>({0, 0, cx, 15}));
    QCOMPARE(QList<LONG>({m.x, m.y, m.cx, m.cy}), QList<LONG>({3, 20, cx - 6, cy - cyMenu - 24}));
}

void TestConsole::followsFrameResize() {
    SWP swpOld;
    QVERIFY(WinQueryWindowPos(hwndFrame, &swpOld));
    for (QSize size : {QSize(500, 360), QSize(321, 207), QSize(swpOld.cx, swpOld.cy)}) {
        WinSetWindowPos(hwndFrame, NULLHANDLE, 0, 0, size.width(), size.height(), SWP_SIZE);
        RunPending();
        SWP swpFrame, swpEntry, swpMLE;
        QVERIFY(WinQueryWindowPos(hwndFrame, &swpFrame));
        QCOMPARE(QSize(swpFrame.cx, swpFrame.cy), size);
        QVERIFY(WinQueryWindowPos(hwndEntry, &swpEntry));
        QVERIFY(WinQueryWindowPos(hwndMLE, &swpMLE));
        QCOMPARE(QRect(swpEntry.x, swpEntry.y, swpEntry.cx, swpEntry.cy), QRect(0, 0, size.width(), 15));
        QCOMPARE(QRect(swpMLE.x, swpMLE.y, swpMLE.cx, swpMLE.cy),
                 QRect(3, 20, size.width() - 6, size.height() - cyMenu - 24));
    }
}

// ---- closing

void TestConsole::closeAnsweredNoChangesNothing() {
    QVERIFY(Sync());
    QByteArray before = ViewBytes();
    mbidAnswer = MBID_NO;
    QCOMPARE(LONGFROMMR(WinSendMsg(hwndFrame, WM_CLOSE, MPVOID, MPVOID)), 0L);
    QCOMPARE(aBoxes.size(), size_t(1));
    QCOMPARE(aBoxes[0].text, QByteArray("Really want to close Vantrelix ?"));
    QCOMPARE(aBoxes[0].caption, QByteArray("Vantrel/2"));
    QCOMPARE(aBoxes[0].flStyle, ULONG(MB_YESNO | MB_ICONQUESTION));
    QCOMPARE(aBoxes[0].hwndParent, HWND_DESKTOP);
    QCOMPARE(aBoxes[0].hwndOwner, hwndFrame);
    RunPending();
    QVERIFY(!QuitPending());
    QVERIFY(WinIsWindow(hab, hwndFrame));
    QVERIFY(!ProcessGone(pidInterp));
    QCOMPARE(ViewBytes(), before);
    QVERIFY(Sync());  // and the interpreter still answers
}

// ---- command entry

void TestConsole::runsTypedCommands_data() {
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<bool>("keypad");  // the keypad's Enter instead of the main one
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("puts") << QStringList{"puts hello"} << false << QByteArray("puts hello\nhello\n");
    QTest::newRow("state kept between lines")
        << QStringList{"set x 5", "puts [expr {$x*2}]"} << false << QByteArray("set x 5\nputs [expr {$x*2}]\n10\n");
    QTest::newRow("error") << QStringList{"foo"} << false << QByteArray("foo\ninvalid command name \"foo\"\n");
    QTest::newRow("non-ASCII") << QStringList{QString::fromUtf8("puts \"gr\u00fc\u00df \u20ac\"")} << false
                               << QByteArray(
                                      "puts \"gr\xc3\xbc\xc3\x9f \xe2\x82\xac\"\ngr\xc3\xbc\xc3\x9f \xe2\x82\xac\n");
    QTest::newRow("keypad Enter") << QStringList{"puts keypad"} << true << QByteArray("puts keypad\nkeypad\n");
}

void TestConsole::runsTypedCommands() {
    QFETCH(QStringList, lines);
    QFETCH(bool, keypad);
    QFETCH(QByteArray, expected);
    QVERIFY(Sync());
    qsizetype mark = ViewBytes().size();
    for (const QString& line : lines) {
        TypeText(line);
        if (keypad) {
            QTest::keyClick(FocusWidget(), Qt::Key_Enter, Qt::KeypadModifier);
            RunPending();
        } else {
            PressEnter();
        }
        QCOMPARE(EntryText(), QByteArray());
    }
    QVERIFY(Sync());
    QByteArray got = ViewSince(mark);
    got.truncate(got.lastIndexOf("sync-"));
    QCOMPARE(got, expected);
}

static QByteArray Repeat(const char* pch, int n) { return QByteArray(pch).repeated(n); }

// The input line takes at most 298 bytes: a key or paste that would go past them is refused
// with a beep and nothing is cut, so the line sent is the line shown.
void TestConsole::keepsToTheLineLimit_data() {
    QTest::addColumn<QByteArray>("input");  // UTF-8
    QTest::addColumn<bool>("paste");        // Shift+Insert of it all, or typed a key at a time
    QTest::addColumn<QByteArray>("kept");   // what the line holds, and so what is sent
    QTest::addColumn<int>("beeps");
    const QByteArray a296(296, 'a'), a297(297, 'a'), a298(298, 'a');
    const char *e2 = "\xc3\xa9", *e3 = "\xe2\x82\xac", *e4 = "\xf0\x9f\x98\x80";
    struct Row {
        const char* name;
        QByteArray input, kept;
        int beeps;  // typed; a paste that does not fit beeps once and leaves the line empty
    };
    const Row rows[] = {
        {"297 bytes", a297, a297, 0},
        {"298 bytes", a298, a298, 0},
        {"299 bytes", a298 + "b", a298, 1},
        {"300 bytes", a298 + "bc", a298, 2},
        {"2-byte: 297", Repeat(e2, 148) + "a", Repeat(e2, 148) + "a", 0},
        {"2-byte: 298", Repeat(e2, 149), Repeat(e2, 149), 0},
        {"2-byte: 299", Repeat(e2, 149) + "a", Repeat(e2, 149), 1},
        {"2-byte: 300", Repeat(e2, 150), Repeat(e2, 149), 1},
        {"2-byte across the limit, then one that fits", a297 + e2 + "x", a297 + "x", 1},
        {"3-byte: 297", Repeat(e3, 99), Repeat(e3, 99), 0},
        {"3-byte: 298", Repeat(e3, 99) + "a", Repeat(e3, 99) + "a", 0},
        {"3-byte: 299", a296 + e3, a296, 1},
        {"3-byte: 300", Repeat(e3, 100), Repeat(e3, 99), 1},
        {"4-byte: 298", Repeat(e4, 74) + "ab", Repeat(e4, 74) + "ab", 0},
        {"4-byte: 299", QByteArray(295, 'a') + e4, QByteArray(295, 'a'), 1},
        {"4-byte: 300", Repeat(e4, 75), Repeat(e4, 74), 1},
    };
    for (const Row& r : rows) {
        QTest::addRow("typed, %s", r.name) << r.input << false << r.kept << r.beeps;
        bool fFits = r.input.size() <= 298;
        QTest::addRow("pasted, %s", r.name) << r.input << true << (fFits ? r.input : QByteArray()) << (fFits ? 0 : 1);
    }
    QTest::newRow("typed, empty line") << QByteArray() << false << QByteArray() << 0;
    QTest::newRow("typed, blanks kept") << QByteArray("  x  ") << false << QByteArray("  x  ") << 0;
}

void TestConsole::keepsToTheLineLimit() {
    QFETCH(QByteArray, input);
    QFETCH(bool, paste);
    QFETCH(QByteArray, kept);
    QFETCH(int, beeps);
    Recording rec;
    QVERIFY(rec.ok);
    int cAlarmsBefore = cAlarms;
    if (paste) {
        QGuiApplication::clipboard()->setText(QString::fromUtf8(input));
        QTest::keyClick(FocusWidget(), Qt::Key_Insert, Qt::ShiftModifier);
    } else {
        TypeText(QString::fromUtf8(input));
    }
    QCOMPARE(EntryText(), kept);
    QCOMPARE(cAlarms - cAlarmsBefore, beeps);
    qsizetype mark = ViewBytes().size();
    PressEnter();
    QCOMPARE(EntryText(), QByteArray());
    // The echo is the line as sent, its LF included, and comes first.
    QVERIFY(ViewSince(mark).startsWith(kept + "\n"));
    QCOMPARE(rec.Lines(), QList<QByteArray>({kept}));
}

void TestConsole::pastesLineByLine_data() {
    QTest::addColumn<QByteArray>("typed");  // UTF-8, in the input line before the paste
    QTest::addColumn<int>("first");         // the selection the paste replaces, in bytes
    QTest::addColumn<int>("last");
    QTest::addColumn<QByteArray>("clip");  // UTF-8
    QTest::addColumn<QByteArrayList>("sent");
    QTest::addColumn<QByteArray>("left");  // what the input line holds afterwards
    QTest::addColumn<int>("beeps");
    const QByteArray a290(290, 'a'), x299(299, 'x');
    QTest::newRow("each line end is an Enter") << QByteArray() << 0 << 0 << QByteArray("set a 1\nputs $a")
                                               << QByteArrayList{"set a 1"} << QByteArray("puts $a") << 0;
    QTest::newRow("CR LF and a lone CR") << QByteArray("x") << 1 << 1 << QByteArray("a\r\nb\rc")
                                         << QByteArrayList{"xa", "b"} << QByteArray("c") << 0;
    QTest::newRow("a last line end sends the last line")
        << QByteArray("ab") << 2 << 2 << QByteArray("c\n") << QByteArrayList{"abc"} << QByteArray() << 0;
    QTest::newRow("empty lines are sent empty")
        << QByteArray() << 0 << 0 << QByteArray("\n\nz") << QByteArrayList{"", ""} << QByteArray("z") << 0;
    QTest::newRow("the first line joins the text around the selection")
        << QByteArray("say XX!") << 4 << 6 << QByteArray("hi\nthere") << QByteArrayList{"say hi!"}
        << QByteArray("there") << 0;
    QTest::newRow("a later line too long: nothing at all")
        << QByteArray() << 0 << 0 << QByteArray("ab\n" + x299 + "\nc") << QByteArrayList{} << QByteArray() << 1;
    QTest::newRow("the first line too long beside the typed text")
        << a290 << 290 << 290 << QByteArray("123456789\nb") << QByteArrayList{} << a290 << 1;
    QTest::newRow("a NUL is dropped, never cuts") << QByteArray() << 0 << 0 << QByteArray("pu\0ts a\n\0\nb\0c", 14)
                                                  << QByteArrayList{"puts a", ""} << QByteArray("bc") << 0;
}

// A paste that holds line ends is sent as Enter sends lines: the first joins what is typed
// around the selection, each whole line goes on its own, and what follows the last line end
// stays to be edited. A line that would not fit refuses the whole paste, with one beep.
void TestConsole::pastesLineByLine() {
    QFETCH(QByteArray, typed);
    QFETCH(int, first);
    QFETCH(int, last);
    QFETCH(QByteArray, clip);
    QFETCH(QByteArrayList, sent);
    QFETCH(QByteArray, left);
    QFETCH(int, beeps);
    Recording rec;
    QVERIFY(rec.ok);
    WinSetWindowText(hwndEntry, typed.constData());
    WinSendMsg(hwndEntry, EM_SETSEL, MPFROM2SHORT(first, last), MPVOID);
    int cAlarmsBefore = cAlarms;
    qsizetype mark = ViewBytes().size();
    QGuiApplication::clipboard()->setText(QString::fromUtf8(clip));
    QTest::keyClick(FocusWidget(), Qt::Key_Insert, Qt::ShiftModifier);
    QVERIFY(WaitFor([] { return !QtEntryPasting(hwndEntry); }));
    QCOMPARE(EntryText(), left);
    QCOMPARE(cAlarms - cAlarmsBefore, beeps);
    QCOMPARE(rec.Lines(), sent);
    // Each line sent was echoed, in its order, before anything else the shell wrote.
    QByteArray echoes;
    for (const QByteArray& line : sent) echoes += line + "\n";
    QVERIFY2(ViewSince(mark).startsWith(echoes), ViewSince(mark).left(200).constData());
    QCOMPARE(QGuiApplication::clipboard()->text(), QString::fromUtf8(clip));
    WinSetWindowText(hwndEntry, "");
}

// What a person dismisses with Enter while a line is half typed.
enum class Box { Help, About, SourceAccepted, SourceCancelled, CloseNo };
Q_DECLARE_METATYPE(Box)

void TestConsole::enterThatClosesABoxSendsNothing_data() {
    QTest::addColumn<Box>("box");
    QTest::newRow("F1 notice") << Box::Help;
    QTest::newRow("About box") << Box::About;
    QTest::newRow("file dialog accepted") << Box::SourceAccepted;
    QTest::newRow("file dialog cancelled") << Box::SourceCancelled;
    QTest::newRow("close question, No with Tab and Enter") << Box::CloseNo;
}

// Enter's press goes to the box and closes it; its release then reaches the console's window.
// That release sends nothing, and the half-typed line stays.
void TestConsole::enterThatClosesABoxSendsNothing() {
    QFETCH(Box, box);
    QTemporaryDir dir(QDir::tempPath() + "/vantrel-keys-XXXXXX");
    QVERIFY(dir.isValid());
    const QByteArray path = QFile::encodeName(dir.filePath("script.tcl"));
    QFile script(QFile::decodeName(path));
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write("puts sourced\n");
    script.close();

    Recording rec;
    QVERIFY(rec.ok);
    TypeText("puts PARTIAL");
    qsizetype mark = ViewBytes().size();
    // The real boxes and the real file dialog, keyboard and all.
    boxAnswer = nullptr;
    fileDlgAnswer = nullptr;
    bool fShown = false;
    auto* t = new QTimer;
    t->setInterval(5);
    QObject::connect(t, &QTimer::timeout, t, [&, t] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible() || !QApplication::focusWidget() ||
            QApplication::focusWidget()->window() != modal)
            return;
        t->stop();
        t->deleteLater();
        fShown = true;
        switch (box) {
        case Box::CloseNo:
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);  // Yes to No
            break;
        case Box::SourceAccepted:
            if (auto* name = modal->findChild<QLineEdit*>("fileNameEdit")) {
                name->setFocus();
                QTest::keyClicks(name, QFile::decodeName(path));
            }
            break;
        case Box::SourceCancelled:
            // Where Tab would get to after a few presses.
            for (QPushButton* b : modal->findChildren<QPushButton*>())
                if (b->text().remove('&') == "Cancel") b->setFocus();
            break;
        default:
            break;
        }
        QTest::keyPress(QApplication::focusWidget(), Qt::Key_Return);
    });
    t->start();
    switch (box) {
    case Box::Help:
        QTest::keyClick(FocusWidget(), Qt::Key_F1);
        break;
    case Box::About:
        Item(PullDown("&File"), "&About Vantrelix...")->trigger();
        break;
    case Box::SourceAccepted:
    case Box::SourceCancelled:
        Item(PullDown("&File"), "&Source...")->trigger();
        break;
    case Box::CloseNo:
        QTest::keyClick(FocusWidget(), Qt::Key_F4, Qt::AltModifier);
        break;
    }
    bool fGone = WaitFor([&] { return fShown && !QApplication::activeModalWidget(); });
    fileDlgAnswer = AnswerFileDlg;
    if (!fShown) delete t;
    QVERIFY(fGone);
    RunPending();
    QVERIFY(FocusWidget() == WidgetOf(hwndEntry));
    QTest::keyRelease(FocusWidget(), Qt::Key_Return);
    RunPending();
    QCOMPARE(EntryText(), QByteArray("puts PARTIAL"));
    QVERIFY(!ViewSince(mark).contains("PARTIAL"));
    const QList<QByteArray> sent =
        box == Box::SourceAccepted ? QList<QByteArray>{"source " + path} : QList<QByteArray>{};
    QCOMPARE(rec.Lines(), sent);
    QVERIFY(!QuitPending());
}

// Keys typed while Enter is held: "\b" Backspace, "\x01" Home, anything else as typed.
static void TypeKeys(const QString& keys) {
    for (QChar c : keys) {
        if (c == '\b')
            QTest::keyClick(FocusWidget(), Qt::Key_Backspace);
        else if (c == '\x01')
            QTest::keyClick(FocusWidget(), Qt::Key_Home);
        else
            TypeText(QString(c));
    }
}

void TestConsole::rolloverSendsTheLineAsAtThePress_data() {
    QTest::addColumn<QString>("during");
    QTest::addColumn<QByteArray>("left");  // what the input line holds afterwards
    QTest::newRow("a letter") << "z" << QByteArray("z");
    QTest::newRow("two letters") << "zy" << QByteArray("zy");
    QTest::newRow("multi-byte") << QString::fromUtf8("\u00e9\u20ac") << QByteArray("\xc3\xa9\xe2\x82\xac");
    QTest::newRow("Backspace") << "\b" << QByteArray();
    QTest::newRow("Home, then a letter") << "\x01x" << QByteArray("x");
}

// Enter down, other keys, Enter up: the line as it stood at the press goes, and what was typed
// in the meantime stays for the next command.
void TestConsole::rolloverSendsTheLineAsAtThePress() {
    QFETCH(QString, during);
    QFETCH(QByteArray, left);
    Recording rec;
    QVERIFY(rec.ok);
    TypeText("puts rollover");
    QTest::keyPress(FocusWidget(), Qt::Key_Return);
    TypeKeys(during);
    QTest::keyRelease(FocusWidget(), Qt::Key_Return);
    RunPending();
    QCOMPARE(EntryText(), left);
    QCOMPARE(rec.Lines(), QList<QByteArray>({"puts rollover"}));
}

void TestConsole::enterInOutputViewSendsInputLine() {
    Recording rec;
    QVERIFY(rec.ok);
    TypeText("from the input line");
    // A selection in the view must not be what is sent.
    WinSendMsg(hwndMLE, MLM_SETSEL, MPFROMLONG(0), MPFROMLONG(5));
    QVERIFY(FocusOn(hwndMLE));
    PressEnter();
    QCOMPARE(EntryText(), QByteArray());
    QCOMPARE(rec.Lines(), QList<QByteArray>({"from the input line"}));
}

void TestConsole::autoRepeatedEnterSendsOneLine() {
    Recording rec;
    QVERIFY(rec.ok);
    TypeText("held");
    QWidget* w = FocusWidget();
    // As X11 delivers a held key: press, then release/press pairs marked auto-repeat, then
    // the real release.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r", false);
    QApplication::sendEvent(w, &press);
    for (int i = 0; i < 4; i++) {
        QKeyEvent up(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier, "\r", true);
        QApplication::sendEvent(w, &up);
        QKeyEvent down(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r", true);
        QApplication::sendEvent(w, &down);
        RunPending();
        QCOMPARE(EntryText(), QByteArray("held"));  // nothing sent while it is held
    }
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier, "\r", false);
    QApplication::sendEvent(w, &release);
    RunPending();
    QCOMPARE(EntryText(), QByteArray());
    QCOMPARE(rec.Lines(), QList<QByteArray>({"held"}));
}

void TestConsole::otherKeysNeverSubmit() {
    pfnwpFrameReal = pfnwpFrame;
    pfnwpFrame = RecordFrameDefault;
    Recording rec;
    QVERIFY(rec.ok);
    TypeText("abc");
    for (Qt::Key key : {Qt::Key_F2, Qt::Key_Escape, Qt::Key_Up, Qt::Key_Down, Qt::Key_PageUp, Qt::Key_Home, Qt::Key_End,
                        Qt::Key_Space, Qt::Key_Backspace, Qt::Key_Tab}) {
        QVERIFY(FocusOn(hwndEntry));
        QTest::keyClick(FocusWidget(), key);
        RunPending();
    }
    QVERIFY(FocusOn(hwndMLE));
    for (Qt::Key key : {Qt::Key_X, Qt::Key_F3, Qt::Key_Down}) {
        QTest::keyClick(FocusWidget(), key);
        RunPending();
    }
    QVERIFY(FocusOn(hwndEntry));
    // Typing and editing keys did what they do in a line edit; the x typed in the view went there.
    QByteArray left = EntryText();
    QCOMPARE(left, QByteArray("abcx"));
    size_t cCharBefore = 0;
    for (const MsgSeen& m : aMsgs) cCharBefore += m.msg == WM_CHAR;
    QVERIFY(cCharBefore > 0);  // key messages reached the frame's own procedure
    PressEnter();
    // Every WM_CHAR WndProc saw went on, the Enter release included.
    size_t cCharAfter = 0;
    bool fEnterUpPassed = false;
    for (const MsgSeen& m : aMsgs) {
        if (m.msg != WM_CHAR) continue;
        cCharAfter++;
        if ((SHORT1FROMMP(m.mp1) & KC_KEYUP) && SHORT2FROMMP(m.mp2) == VK_NEWLINE) fEnterUpPassed = true;
    }
    QVERIFY(cCharAfter > cCharBefore);
    QVERIFY(fEnterUpPassed);
    QCOMPARE(rec.Lines(), QList<QByteArray>({left}));
}

void TestConsole::echoPrecedesAnswerDuringFlood() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QByteArray trigger = QFile::encodeName(dir.filePath("stop"));
    QVERIFY(Sync());
    qsizetype mark = ViewBytes().size();
    // Floods until the test says stop, so the line below is typed in the middle of it.
    Tell("set i 0; while {![file exists {" + trigger + "}]} {puts \"flood [incr i]\"}; puts flood-end");
    QVERIFY(WaitFor([&] { return ViewSince(mark).contains("flood 2000\n"); }));
    TypeText("puts marker");
    QTest::keyClick(FocusWidget(), Qt::Key_Return);
    QByteArray atEcho = ViewSince(mark);
    QVERIFY(WaitFor([&] { return (atEcho = ViewSince(mark)).contains("puts marker\n"); }));
    QVERIFY(!atEcho.contains("flood-end"));  // typed while the flood still ran
    QFile f(QFile::decodeName(trigger));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();
    QVERIFY(ViewGains(mark, "flood-end\nmarker\n"));
    QByteArray all = ViewSince(mark);
    qsizetype atEchoPos = all.indexOf("puts marker\n");
    QVERIFY(atEchoPos > 0);
    QCOMPARE(all.count("puts marker\n"), 1);
    QVERIFY(atEchoPos < all.indexOf("flood-end\nmarker\n"));
}

// A program the shell runs that reads the console's input itself gets the typed line as typed,
// with the platform's line end and no CR.
static bool ChildRunning(PID pidParent, const char* pszComm) {
    QDir proc("/proc");
    for (const QString& strPid : proc.entryList(QDir::Dirs)) {
        QFile f("/proc/" + strPid + "/stat");
        if (!f.open(QIODevice::ReadOnly)) continue;
        QByteArray stat = f.readAll();
        qsizetype iOpen = stat.indexOf('('), iClose = stat.lastIndexOf(')');
        if (iOpen < 0 || iClose < 0) continue;
        QList<QByteArray> rest = stat.mid(iClose + 2).split(' ');
        if (stat.mid(iOpen + 1, iClose - iOpen - 1) == pszComm && rest.size() > 1 && rest[1].toULong() == pidParent)
            return true;
    }
    return false;
}

void TestConsole::noCarriageReturnReachesAReader() {
    QVERIFY(Sync());
    qsizetype mark = ViewBytes().size();
    TypeText("puts [exec head -n 1 <@ stdin | od -An -c]");
    PressEnter();
    // The next line must reach head, not the shell's own buffer.
    QVERIFY(WaitFor([] { return ChildRunning(pidInterp, "head"); }));
    TypeText("abc");
    PressEnter();
    QVERIFY(ViewGains(mark, "\\n\n"));  // od's last column, then the line's end
    QVERIFY(Sync());
    QByteArray got = ViewSince(mark);
    QVERIFY2(got.contains("   a   b   c  \\n\n"), got.constData());
    QVERIFY2(!got.contains("\\r") && !got.contains('\r'), got.constData());
}

// ---- Source

// File names that would change a command if quoted wrongly, by row name: for Source, and for
// files dropped on the window.
static const std::vector<std::pair<const char*, QByteArray>>& HostileNames() {
    static const std::vector<std::pair<const char*, QByteArray>> names = {
        {"blank", QByteArray("with blank.tcl")},
        {"brackets", QByteArray("a[puts INJECTED]b.tcl")},
        {"lone close bracket", QByteArray("a]b.tcl")},
        {"braces", QByteArray("a{b}c.tcl")},
        {"lone open brace", QByteArray("{open.tcl")},
        {"lone close brace", QByteArray("close}.tcl")},
        {"dollar", QByteArray("$tcl_version.tcl")},
        {"quotes", QByteArray("\"quoted\".tcl")},
        {"semicolon", QByteArray("a;puts INJECTED;b.tcl")},
        {"backslash", QByteArray("back\\slash.tcl")},
        {"trailing backslash", QByteArray("ends\\")},
        {"backslash escapes spelt out", QByteArray("\\n\\u0041\\x41\\.tcl")},
        {"tab", QByteArray("tab\there.tcl")},
        {"newline", QByteArray("line\nputs INJECTED\n.tcl")},
        {"carriage return", QByteArray("cr\rhere.tcl")},
        {"control bytes before hex digits", QByteArray("c\x01"
                                                       "abc\x1f"
                                                       "9\x7f"
                                                       "F.tcl")},
        {"non-ASCII", QByteArray("gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xe6\x97\xa5\xe6\x9c\xac.tcl")},
        {"leading tilde", QByteArray("~tilde.tcl")},
        {"leading dash", QByteArray("-encoding")},
        {"leading hash", QByteArray("#hash.tcl")},
        {"everything", QByteArray("~-#\t [${\"}];\\\n\r\x02\xc3\xa9")},
    };
    return names;
}

void TestConsole::sourcesHostileFileNames_data() {
    QTest::addColumn<QByteArray>("name");
    for (const auto& [tag, name] : HostileNames()) QTest::newRow(tag) << name;
}

void TestConsole::sourcesHostileFileNames() {
    QFETCH(QByteArray, name);
    QTemporaryDir dir(QDir::tempPath() + "/src dir [$x];XXXXXX");
    QVERIFY(dir.isValid());
    QByteArray path = QFile::encodeName(dir.path()) + "/" + name;
    QByteArray marker = QByteArray("sourced ") + QTest::currentDataTag();
    {
        // Written with POSIX calls so the name's bytes are used as they are.
        FILE* f = fopen(path.constData(), "wb");
        QVERIFY2(f, path.constData());
        fprintf(f, "puts {%s}\n", marker.constData());
        fclose(f);
    }
    QVERIFY(Sync());
    qsizetype mark = ViewBytes().size();
    pathToPick = path;
    lReturnToGive = DID_OK;
    fDialogRuns = TRUE;
    WinSendMsg(hwndFrame, WM_COMMAND, MPFROMSHORT(IDM_SOURCE), MPVOID);
    QVERIFY(Sync());
    // The file ran, and nothing else: no error, no injected command, no echo.
    QByteArray got = ViewSince(mark);
    got.truncate(got.lastIndexOf("sync-"));
    QCOMPARE(got, marker + "\n");
}

void TestConsole::sourcesRelativeNameWithTilde() {
    // A name the dialog gives without a directory: a leading "~" must stay a plain name, not
    // become somebody's home directory.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QByteArray dirPath = QFile::encodeName(dir.path());
    FILE* f = fopen((dirPath + "/~rel.tcl").constData(), "wb");
    QVERIFY(f);
    fputs("puts {sourced relative}\n", f);
    fclose(f);
    Tell("cd {" + dirPath + "}");
    QVERIFY(Sync());
    qsizetype mark = ViewBytes().size();
    pathToPick = "~rel.tcl";
    lReturnToGive = DID_OK;
    fDialogRuns = TRUE;
    WinSendMsg(hwndFrame, WM_COMMAND, MPFROMSHORT(IDM_SOURCE), MPVOID);
    Tell("cd /");
    QVERIFY(Sync());
    QByteArray got = ViewSince(mark);
    got.truncate(got.lastIndexOf("sync-"));
    QCOMPARE(got, QByteArray("sourced relative\n"));
}

void TestConsole::sourceDialogIsSetUp_data() {
    QTest::addColumn<bool>("removed");
    QTest::newRow("in the shell's directory") << false;
    QTest::newRow("the shell's directory removed: the console's") << true;
}

void TestConsole::sourceDialogIsSetUp() {
    QFETCH(bool, removed);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray shellDir = QFile::encodeName(QDir(dir.path()).canonicalPath()) + "/sub dir";
    QVERIFY(QDir().mkdir(QFile::decodeName(shellDir)));
    Tell("cd {" + shellDir + "}");
    if (removed) Tell("file delete {" + shellDir + "}");
    QVERIFY(Sync());
    cFileDlg = 0;
    lReturnToGive = DID_CANCEL;
    fDialogRuns = TRUE;
    // Through the menu item, as the user would.
    QAction* pSource = nullptr;
    for (QAction* a : WidgetOf(hwndFrame)->findChildren<QAction*>())
        if (a->text().startsWith("&Source")) pSource = a;
    QVERIFY(pSource);
    pSource->trigger();
    QVERIFY(WaitFor([] { return cFileDlg == 1; }));
    QCOMPARE(filedlgSeen.cbSize, ULONG(sizeof(FILEDLG)));
    QCOMPARE(filedlgSeen.fl, ULONG(FDS_OPEN_DIALOG));
    QCOMPARE(QByteArray(filedlgSeen.pszTitle), QByteArray("Source file"));
    QCOMPARE(QByteArray(filedlgSeen.pszOKButton), QByteArray("~Source"));
    // The mask is the same either way; only where the dialog starts differs.
    QCOMPARE(QByteArray(filedlgSeen.szFullFile), removed ? QByteArray("*.tcl") : shellDir + "/*.tcl");
    QCOMPARE(filedlgSeen.lReturn, 0L);
    QCOMPARE(filedlgSeen.ulUser, 0UL);
    Tell("cd /");
    QVERIFY(Sync());
}

void TestConsole::sourceCancelledSendsNothing_data() {
    QTest::addColumn<bool>("runs");
    QTest::newRow("cancelled") << true;
    QTest::newRow("dialog failed") << false;
}

void TestConsole::sourceCancelledSendsNothing() {
    QFETCH(bool, runs);
    Recording rec;
    QVERIFY(rec.ok);
    qsizetype mark = ViewBytes().size();
    cFileDlg = 0;
    pathToPick = "/nonexistent.tcl";
    lReturnToGive = DID_CANCEL;
    fDialogRuns = runs;
    WinSendMsg(hwndFrame, WM_COMMAND, MPFROMSHORT(IDM_SOURCE), MPVOID);
    QCOMPARE(cFileDlg, 1);
    QCOMPARE(ViewSince(mark), QByteArray());
    QCOMPARE(rec.Lines(), QList<QByteArray>());
}

// ---- files dropped on the window

// Sends a drag over w with the given URLs and, when it was taken, the drop; TRUE if taken.
static bool DropUrls(QWidget* w, const QList<QUrl>& urls) {
    QMimeData mime;
    mime.setUrls(urls);
    const QPointF pt = QRectF(w->rect()).center();
    QDragEnterEvent enter(pt.toPoint(), Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &enter);
    if (!enter.isAccepted()) return false;
    QDropEvent drop(pt, Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &drop);
    return drop.isAccepted();
}

void TestConsole::dropPutsQuotedPaths_data() {
    QTest::addColumn<QList<QByteArray>>("names");
    QTest::addColumn<bool>("ontoView");
    for (const auto& [tag, name] : HostileNames()) QTest::newRow(tag) << QList<QByteArray>{name} << false;
    QList<QByteArray> three;
    for (const auto& [tag, name] : HostileNames())
        if (!strcmp(tag, "brackets") || !strcmp(tag, "newline") || !strcmp(tag, "everything")) three << name;
    QTest::newRow("three files") << three << false;
    QTest::newRow("three files onto the view") << three << true;
}

// Each dropped file's path goes into the input line at the cursor as one word that the shell
// reads back as that path; nothing is sent until Enter.
void TestConsole::dropPutsQuotedPaths() {
    QFETCH(QList<QByteArray>, names);
    QFETCH(bool, ontoView);
    QTemporaryDir dir(QDir::tempPath() + "/drop [$x];XXXXXX");
    QVERIFY(dir.isValid());
    QList<QUrl> urls;
    QByteArray expected;
    for (int i = 0; i < names.size(); ++i) {
        QByteArray path = QFile::encodeName(dir.path()) + "/" + names[i];
        FILE* f = fopen(path.constData(), "wb");
        QVERIFY2(f, path.constData());
        fprintf(f, "puts {dropped %d}\n", i);
        fclose(f);
        urls << QUrl::fromLocalFile(QFile::decodeName(path));
        expected += "dropped " + QByteArray::number(i) + "\n";
    }
    // The cursor stands inside a command waiting for its words.
    const char szBefore[] = "foreach f [list ";
    const char szAfter[] = "] {source $f}";
    WinSetWindowText(hwndEntry, (QByteArray(szBefore) + szAfter).constData());
    WinSendMsg(hwndEntry, EM_SETSEL, MPFROM2SHORT(strlen(szBefore), strlen(szBefore)), MPVOID);
    QVERIFY(Sync());
    qsizetype mark = ViewBytes().size();
    QVERIFY(
        DropUrls(ontoView ? static_cast<TranscriptView*>(WidgetOf(hwndMLE))->viewport() : WidgetOf(hwndEntry), urls));
    QVERIFY(Sync());
    QVERIFY2(!ViewSince(mark).contains("dropped"), ViewSince(mark).constData());  // nothing sent

    CHAR szLine[CCH_LINEBUFFER] = "";
    WinQueryWindowText(hwndEntry, CCH_LINEQUERY, szLine);
    QByteArray line(szLine);
    QVERIFY2(line.startsWith(szBefore) && line.endsWith(QByteArray(" ") + szAfter), szLine);
    MRESULT mrSel = WinSendMsg(hwndEntry, EM_QUERYSEL, MPVOID, MPVOID);
    QCOMPARE(int(SHORT1FROMMR(mrSel)), int(line.size() - strlen(szAfter) - 1));  // after the words
    QCOMPARE(FocusWidget(), WidgetOf(hwndEntry));

    mark = ViewBytes().size();
    PressEnter();
    QVERIFY(Sync());
    QByteArray got = ViewSince(mark);
    got = got.mid(got.indexOf('\n') + 1);  // past the echo
    got.truncate(got.lastIndexOf("sync-"));
    QCOMPARE(got, expected);
}

void TestConsole::dropOfAnythingElseIsRefused_data() {
    QTest::addColumn<QList<QUrl>>("urls");
    QTest::newRow("web address") << QList<QUrl>{QUrl("https://example.org/a.tcl")};
    QTest::newRow("local and remote") << QList<QUrl>{QUrl::fromLocalFile("/tmp/a.tcl"), QUrl("sftp://host/b.tcl")};
    QTest::newRow("no files") << QList<QUrl>{};
}

void TestConsole::dropOfAnythingElseIsRefused() {
    QFETCH(QList<QUrl>, urls);
    WinSetWindowText(hwndEntry, "kept");
    QVERIFY(!DropUrls(WidgetOf(hwndEntry), urls));
    CHAR szLine[CCH_LINEBUFFER] = "";
    WinQueryWindowText(hwndEntry, CCH_LINEQUERY, szLine);
    QCOMPARE(QByteArray(szLine), QByteArray("kept"));
}

// ---- find bar and zoom: keys beyond the accelerator table

// The widget's place as the layout gave it to its window.
static QRect PmPlace(HWND hwnd) {
    SWP swp;
    if (!WinQueryWindowPos(hwnd, &swp)) return QRect();
    return QtRectFromPm(swp.x, swp.y, swp.cx, swp.cy, WidgetOf(hwndFrame)->height());
}

static QWidget* FindBar() {
    QLineEdit* field = QtFindField(WidgetOf(hwndFrame));
    return field ? field->parentWidget() : nullptr;
}

void TestConsole::findBarAndZoomKeepTheLayout_data() {
    QTest::addColumn<QList<QKeyCombination>>("keys");
    QTest::addColumn<int>("wheelSteps");
    QTest::addColumn<int>("zoomSign");  // -1, 0, 1: smaller, as at the start, larger
    QTest::addColumn<bool>("atLimit");
    QTest::addColumn<bool>("bar");
    const QKeyCombination in(Qt::ControlModifier, Qt::Key_Plus), out(Qt::ControlModifier, Qt::Key_Minus);
    const QKeyCombination reset(Qt::ControlModifier, Qt::Key_0), find(Qt::ControlModifier, Qt::Key_F);
    const QKeyCombination esc(Qt::NoModifier, Qt::Key_Escape);
    QTest::newRow("as at the start") << QList<QKeyCombination>{} << 0 << 0 << false << false;
    QTest::newRow("one step in") << QList<QKeyCombination>{in} << 0 << 1 << false << false;
    QTest::newRow("Ctrl+=") << QList<QKeyCombination>{QKeyCombination(Qt::ControlModifier, Qt::Key_Equal)} << 0 << 1
                            << false << false;
    QTest::newRow("in to the limit") << QList<QKeyCombination>(80, in) << 0 << 1 << true << false;
    QTest::newRow("out to the limit") << QList<QKeyCombination>(80, out) << 0 << -1 << true << false;
    QTest::newRow("wheel in") << QList<QKeyCombination>{} << 2 << 1 << false << false;
    QTest::newRow("wheel out") << QList<QKeyCombination>{} << -2 << -1 << false << false;
    QTest::newRow("in, then back") << QList<QKeyCombination>{in, in, in, reset} << 0 << 0 << false << false;
    QTest::newRow("find bar") << QList<QKeyCombination>{find} << 0 << 0 << false << true;
    QTest::newRow("find bar, zoomed") << QList<QKeyCombination>{in, in, find} << 0 << 1 << false << true;
    QTest::newRow("find bar closed") << QList<QKeyCombination>{find, esc} << 0 << 0 << false << false;
}

// The window's places stay the layout's arithmetic whatever the zoom and the find bar do; the
// input line's widget grows upwards with its font, and the output view's gives that up, and
// the find bar's height, at its bottom edge. Ctrl+0 gives back the fonts of the start.
void TestConsole::findBarAndZoomKeepTheLayout() {
    QFETCH(QList<QKeyCombination>, keys);
    QFETCH(int, wheelSteps);
    QFETCH(int, zoomSign);
    QFETCH(bool, atLimit);
    QFETCH(bool, bar);
    QWidget* frame = WidgetOf(hwndFrame);
    QWidget* entry = WidgetOf(hwndEntry);
    auto* view = static_cast<TranscriptView*>(WidgetOf(hwndMLE));
    const QFont entryFont0 = entry->font(), viewFont0 = view->font();

    for (QKeyCombination k : keys) QTest::keyClick(FocusWidget(), k.key(), k.keyboardModifiers());
    for (int i = 0; i < qAbs(wheelSteps); ++i) {
        QWheelEvent wheel(QPointF(10, 10), view->viewport()->mapToGlobal(QPointF(10, 10)), QPoint(),
                          QPoint(0, wheelSteps > 0 ? 120 : -120), Qt::NoButton, Qt::ControlModifier, Qt::NoScrollPhase,
                          false);
        QApplication::sendEvent(view->viewport(), &wheel);
    }
    // The frame resized with the bar open: the bar follows the view.
    SWP swpOld;
    QVERIFY(WinQueryWindowPos(hwndFrame, &swpOld));
    if (bar) WinSetWindowPos(hwndFrame, NULLHANDLE, 0, 0, 500, 360, SWP_SIZE);
    RunPending();
    const int zoom = QtFrameZoom(frame);
    QCOMPARE(zoom > 0 ? 1 : zoom < 0 ? -1 : 0, zoomSign);
    if (atLimit) {
        const QFont f = view->font();
        QTest::keyClick(FocusWidget(), zoomSign > 0 ? Qt::Key_Plus : Qt::Key_Minus, Qt::ControlModifier);
        QCOMPARE(QtFrameZoom(frame), zoom);
        QCOMPARE(view->font(), f);
        const int px = QFontInfo(f).pixelSize(), px0 = QFontInfo(viewFont0).pixelSize();
        if (zoomSign > 0) QVERIFY2(px > 2 * px0 && px <= 3 * px0, qPrintable(QString::number(px)));
        if (zoomSign < 0) QVERIFY2(px >= 6 && px < px0, qPrintable(QString::number(px)));
    }
    if (zoom == 0) {
        QCOMPARE(view->font(), viewFont0);
        QCOMPARE(entry->font(), entryFont0);
    }

    // The windows' own places: the arithmetic, untouched.
    const QSize size = frame->size();
    QCOMPARE(PmPlace(hwndEntry), QtRectFromPm(0, 0, size.width(), 15, size.height()));
    QCOMPARE(PmPlace(hwndMLE), QtRectFromPm(3, 20, size.width() - 6, size.height() - cyMenu - 24, size.height()));
    // The widgets: the input line as tall as its font needs, the view taking the rest.
    const int growth = QFontMetrics(entry->font()).height() - QFontMetrics(entryFont0).height();
    QCOMPARE(growth > 0 ? 1 : growth < 0 ? -1 : 0, zoom == 0 ? 0 : zoomSign);
    QRect e = PmPlace(hwndEntry), m = PmPlace(hwndMLE);
    e.setTop(e.top() - (zoom ? growth : 0));
    QCOMPARE(entry->geometry(), e);
    QWidget* findBar = FindBar();
    const bool shown = findBar && findBar->isVisible();
    QCOMPARE(shown, bar);
    m.setBottom(m.bottom() - (zoom ? growth : 0) - (shown ? findBar->height() : 0));
    QCOMPARE(view->geometry(), m);
    if (shown) {
        QCOMPARE(findBar->geometry().top(), m.bottom() + 1);
        QCOMPARE(findBar->geometry().bottom(), PmPlace(hwndMLE).bottom() - (zoom ? growth : 0));
        QTest::keyClick(QtFindField(frame), Qt::Key_Escape);
    }
    QTest::keyClick(FocusWidget(), Qt::Key_0, Qt::ControlModifier);
    if (bar) WinSetWindowPos(hwndFrame, NULLHANDLE, 0, 0, swpOld.cx, swpOld.cy, SWP_SIZE);
    RunPending();
    QCOMPARE(entry->geometry(), PmPlace(hwndEntry));
    QCOMPARE(view->geometry(), PmPlace(hwndMLE));
}

// Ctrl+F, typed text, Enter for an older match; the bar's own keys stay its own, Escape gives
// the keyboard back to where it was, and the match stays selected in the view for copying.
void TestConsole::findBarFindsAndGivesTheKeyboardBack() {
    QVERIFY(Sync());
    Tell("puts {find-me one}; puts {find-me two}");
    QVERIFY(Sync());
    auto* view = static_cast<TranscriptView*>(WidgetOf(hwndMLE));
    QTest::keyClick(FocusWidget(), Qt::Key_F, Qt::ControlModifier);
    QLineEdit* field = QtFindField(WidgetOf(hwndFrame));
    QVERIFY(field);
    QCOMPARE(FocusWidget(), field);
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(field);
    QVERIFY(a && !a->text(QAccessible::Name).isEmpty());

    Recording rec;
    QVERIFY(rec.ok);
    for (char c : QByteArray("find-me")) QTest::keyClick(field, c);
    QVERIFY(WaitFor([&] { return !view->findStatus().searching; }));
    QCOMPARE(view->findMatchLine(), QStringLiteral("find-me two"));
    QCOMPARE(a->text(QAccessible::Description), QStringLiteral("find-me two"));  // what a reader hears
    QTest::keyClick(field, Qt::Key_Return);
    QVERIFY(WaitFor([&] { return !view->findStatus().searching; }));
    QCOMPARE(view->findMatchLine(), QStringLiteral("find-me one"));
    QTest::keyClick(field, Qt::Key_Return, Qt::ShiftModifier);
    QVERIFY(WaitFor([&] { return !view->findStatus().searching; }));
    QCOMPARE(view->findMatchLine(), QStringLiteral("find-me two"));
    QCOMPARE(view->selectedText(), QStringLiteral("find-me"));
    // Ctrl+Insert in the bar, nothing of its own selected: the match is copied.
    QGuiApplication::clipboard()->setText("before");
    QTest::keyClick(field, Qt::Key_Insert, Qt::ControlModifier);
    QVERIFY(WaitFor([] { return QGuiApplication::clipboard()->text() == "find-me"; }));

    QTest::keyClick(field, Qt::Key_Escape);
    QCOMPARE(FocusWidget(), WidgetOf(hwndEntry));
    QVERIFY(!field->isVisible());
    QCOMPARE(view->selectedText(), QStringLiteral("find-me"));
    // Nothing typed in the bar reached the input line or the shell.
    CHAR szLine[CCH_LINEBUFFER] = "";
    WinQueryWindowText(hwndEntry, CCH_LINEQUERY, szLine);
    QCOMPARE(QByteArray(szLine), QByteArray());
    QCOMPARE(rec.Lines(), QList<QByteArray>());
    // The view stays at the match; the next tests want it following the end again.
    WinSendMsg(hwndMLE, MLM_SETFIRSTCHAR, MPFROMLONG(view->length()), MPVOID);
    QVERIFY(view->isFollowing());
}

// ---- Edit menu and clipboard

enum class Focus { Entry, View, Neither };
Q_DECLARE_METATYPE(Focus)

static bool FocusTo(Focus focus) {
    if (focus == Focus::Entry) return FocusOn(hwndEntry);
    if (focus == Focus::View) return FocusOn(hwndMLE);
    // The menu bar has the keyboard: neither control.
    QMenuBar* bar = WidgetOf(hwndFrame)->findChild<QMenuBar*>();
    if (!bar) return false;
    bar->setFocus(Qt::OtherFocusReason);
    return WaitFor([] { return WinQueryFocus(HWND_DESKTOP) != hwndEntry && WinQueryFocus(HWND_DESKTOP) != hwndMLE; },
                   5000);
}

static QMenu* PullDown(const QString& title) {
    QMenuBar* bar = WidgetOf(hwndFrame)->findChild<QMenuBar*>();
    if (!bar) return nullptr;
    for (QAction* a : bar->actions())
        if (a->text() == title) return a->menu();
    return nullptr;
}

static QAction* Item(QMenu* menu, const QString& text) {
    for (QAction* a : menu->actions())
        if (a->text() == text) return a;
    return nullptr;
}

void TestConsole::menuStateFollowsSelectionAndClipboard_data() {
    QTest::addColumn<int>("selFrom");
    QTest::addColumn<int>("selTo");
    QTest::addColumn<QString>("clipboard");
    QTest::addColumn<Focus>("focus");
    QTest::addColumn<bool>("viewSelection");
    QTest::addColumn<bool>("editEnabled");
    QTest::addColumn<bool>("copyEnabled");
    QTest::addColumn<bool>("pasteEnabled");
    QTest::newRow("selection, text on clipboard") << 0 << 5 << "clip" << Focus::Entry << false << true << true << true;
    QTest::newRow("no selection, empty clipboard") << 3 << 3 << "" << Focus::Entry << false << false << false << false;
    QTest::newRow("selection while the view has focus")
        << 2 << 7 << "" << Focus::View << false << true << true << false;
    QTest::newRow("no selection while the view has focus")
        << 0 << 0 << "clip" << Focus::View << false << false << false << true;
    // The view's own selection enables Copy (only) while the view has the focus.
    QTest::newRow("view selection, view focused") << 3 << 3 << "" << Focus::View << true << false << true << false;
    QTest::newRow("view selection, input line focused")
        << 3 << 3 << "" << Focus::Entry << true << false << false << false;
    QTest::newRow("both selections, view focused") << 0 << 5 << "" << Focus::View << true << true << true << false;
}

void TestConsole::menuStateFollowsSelectionAndClipboard() {
    QFETCH(int, selFrom);
    QFETCH(int, selTo);
    QFETCH(QString, clipboard);
    QFETCH(Focus, focus);
    QFETCH(bool, viewSelection);
    QFETCH(bool, editEnabled);
    QFETCH(bool, copyEnabled);
    QFETCH(bool, pasteEnabled);
    TypeText("hello world");
    WinSendMsg(hwndEntry, EM_SETSEL, MPFROM2SHORT(selFrom, selTo), MPVOID);
    WinSendMsg(hwndMLE, MLM_INSERT, MPFROMP("some output\n"), MPVOID);
    const LONG cchView = LONGFROMMR(WinSendMsg(hwndMLE, MLM_QUERYTEXTLENGTH, MPVOID, MPVOID));
    WinSendMsg(hwndMLE, MLM_SETSEL, MPFROMLONG(viewSelection ? 0 : cchView), MPFROMLONG(cchView));
    if (clipboard.isEmpty())
        QGuiApplication::clipboard()->clear();
    else
        QGuiApplication::clipboard()->setText(clipboard);
    QVERIFY(FocusTo(focus));

    QMenu* edit = PullDown("&Edit");
    QVERIFY(edit);
    QAction* cut = Item(edit, "Cu&t\tShift+Del");
    QAction* copy = Item(edit, "&Copy\tCtrl+Ins");
    QAction* paste = Item(edit, "&Paste\tShift+Ins");
    QAction* del = Item(edit, "De&lete\tDel");
    QVERIFY(cut && copy && paste && del);
    // Set the opposite first, so the pull-down's showing is what sets the state.
    for (QAction* a : {cut, del}) a->setEnabled(!editEnabled);
    copy->setEnabled(!copyEnabled);
    paste->setEnabled(!pasteEnabled);
    edit->popup(QPoint(0, 0));
    QVERIFY(WaitFor([&] { return edit->isVisible(); }));
    RunPending();
    QCOMPARE(cut->isEnabled(), editEnabled);
    QCOMPARE(copy->isEnabled(), copyEnabled);
    QCOMPARE(del->isEnabled(), editEnabled);
    QCOMPARE(paste->isEnabled(), pasteEnabled);
    edit->hide();
    RunPending();
    // The input line's selection and the focus were left alone.
    MRESULT mr = WinSendMsg(hwndEntry, EM_QUERYSEL, MPVOID, MPVOID);
    QCOMPARE(QList<int>({SHORT1FROMMR(mr), SHORT2FROMMR(mr)}),
             QList<int>({qMin(selFrom, selTo), qMax(selFrom, selTo)}));
}

void TestConsole::clipboardCommandsGoToFocusedControl_data() {
    QTest::addColumn<Focus>("focus");
    QTest::addColumn<int>("cmd");
    QTest::addColumn<int>("msgEntry");  // 0: nothing to that control
    QTest::addColumn<int>("msgView");
    QTest::newRow("cut, entry") << Focus::Entry << IDM_CUT << EM_CUT << 0;
    QTest::newRow("copy, entry") << Focus::Entry << IDM_COPY << EM_COPY << 0;
    QTest::newRow("paste, entry") << Focus::Entry << IDM_PASTE << EM_PASTE << 0;
    QTest::newRow("delete, entry") << Focus::Entry << IDM_DELETE << EM_CLEAR << 0;
    QTest::newRow("cut, view") << Focus::View << IDM_CUT << 0 << MLM_CUT;
    QTest::newRow("copy, view") << Focus::View << IDM_COPY << 0 << MLM_COPY;
    QTest::newRow("paste, view") << Focus::View << IDM_PASTE << 0 << MLM_PASTE;
    QTest::newRow("delete, view") << Focus::View << IDM_DELETE << 0 << MLM_CLEAR;
    QTest::newRow("cut, neither") << Focus::Neither << IDM_CUT << 0 << 0;
    QTest::newRow("copy, neither") << Focus::Neither << IDM_COPY << 0 << 0;
    QTest::newRow("paste, neither") << Focus::Neither << IDM_PASTE << 0 << 0;
    QTest::newRow("delete, neither") << Focus::Neither << IDM_DELETE << 0 << 0;
}

void TestConsole::clipboardCommandsGoToFocusedControl() {
    QFETCH(Focus, focus);
    QFETCH(int, cmd);
    QFETCH(int, msgEntry);
    QFETCH(int, msgView);
    QVERIFY(FocusTo(focus));
    pfnwpEntryReal = WinSubclassWindow(hwndEntry, RecordEntry);
    pfnwpMLEReal = WinSubclassWindow(hwndMLE, RecordMLE);
    QVERIFY(pfnwpEntryReal && pfnwpMLEReal);
    aMsgs.clear();
    QCOMPARE(LONGFROMMR(WinSendMsg(hwndFrame, WM_COMMAND, MPFROMSHORT(cmd), MPVOID)), 0L);
    std::vector<std::pair<HWND, ULONG>> edits, expected;
    for (const MsgSeen& m : aMsgs)
        if ((m.msg >= EM_CUT && m.msg <= EM_PASTE) || (m.msg >= MLM_CUT && m.msg <= MLM_CLEAR))
            edits.push_back({m.hwnd, m.msg});
    if (msgEntry) expected.push_back({hwndEntry, (ULONG)msgEntry});
    if (msgView) expected.push_back({hwndMLE, (ULONG)msgView});
    QCOMPARE(edits, expected);
    for (const MsgSeen& m : aMsgs)
        if (m.msg == (ULONG)msgEntry || m.msg == (ULONG)msgView) QVERIFY(m.mp1 == MPVOID && m.mp2 == MPVOID);
}

void TestConsole::clipboardCommandsAct() {
    QClipboard* clip = QGuiApplication::clipboard();
    TypeText("hello world");
    auto command = [](USHORT cmd) { WinSendMsg(hwndFrame, WM_COMMAND, MPFROMSHORT(cmd), MPVOID); };

    WinSendMsg(hwndEntry, EM_SETSEL, MPFROM2SHORT(6, 11), MPVOID);
    command(IDM_CUT);
    QCOMPARE(EntryText(), QByteArray("hello "));
    QCOMPARE(clip->text(), QString("world"));

    WinSendMsg(hwndEntry, EM_SETSEL, MPFROM2SHORT(0, 5), MPVOID);
    command(IDM_COPY);
    QCOMPARE(EntryText(), QByteArray("hello "));
    QCOMPARE(clip->text(), QString("hello"));

    WinSendMsg(hwndEntry, EM_SETSEL, MPFROM2SHORT(6, 6), MPVOID);
    command(IDM_PASTE);
    QCOMPARE(EntryText(), QByteArray("hello hello"));

    WinSendMsg(hwndEntry, EM_SETSEL, MPFROM2SHORT(0, 6), MPVOID);
    command(IDM_DELETE);
    QCOMPARE(EntryText(), QByteArray("hello"));
    QCOMPARE(clip->text(), QString("hello"));  // Delete does not touch the clipboard

    // The view: Copy takes its selection; it stays read-only for the others.
    QVERIFY(Sync());
    QByteArray view = ViewBytes();
    qsizetype at = view.lastIndexOf("sync-");
    WinSendMsg(hwndMLE, MLM_SETSEL, MPFROMLONG(at), MPFROMLONG(at + 5));
    QVERIFY(FocusOn(hwndMLE));
    command(IDM_COPY);
    QCOMPARE(clip->text(), QString("sync-"));
    clip->setText("pasted");
    command(IDM_CUT);
    command(IDM_PASTE);
    command(IDM_DELETE);
    QCOMPARE(ViewBytes(), view);
    QCOMPARE(EntryText(), QByteArray("hello"));

    // Neither control: nothing changes anywhere.
    QVERIFY(FocusTo(Focus::Neither));
    WinSendMsg(hwndEntry, EM_SETSEL, MPFROM2SHORT(0, 5), MPVOID);
    for (USHORT cmd : {IDM_CUT, IDM_PASTE, IDM_DELETE}) command(cmd);
    QCOMPARE(EntryText(), QByteArray("hello"));
    QCOMPARE(clip->text(), QString("pasted"));
    QCOMPARE(ViewBytes(), view);
}

// ---- the output view's selection while output arrives

static TranscriptView* View() { return qobject_cast<TranscriptView*>(WidgetOf(hwndMLE)); }

// The middle of the character cell at row, column of the view's visible text, in the
// viewport's coordinates; the cell's size read from the first character shown.
static QPoint CellPoint(int row, int col) {
    TranscriptView* v = View();
    QAccessibleTextInterface* t = QAccessible::queryAccessibleInterface(v)->textInterface();
    QRect r = t->characterRect(t->offsetAtPoint(v->viewport()->mapToGlobal(QPoint(4, 2))));
    if (!r.isValid()) return QPoint(-1, -1);
    QPoint topLeft = v->viewport()->mapFromGlobal(r.topLeft());
    return QPoint(topLeft.x() + col * r.width() + r.width() / 2, topLeft.y() + row * r.height() + r.height() / 2);
}

static QList<LONG> ViewSelection() {
    return {LONGFROMMR(WinSendMsg(hwndMLE, MLM_QUERYSEL, MPFROMSHORT(MLFQS_ANCHORSEL), MPVOID)),
            LONGFROMMR(WinSendMsg(hwndMLE, MLM_QUERYSEL, MPFROMSHORT(MLFQS_CURSORSEL), MPVOID))};
}

// No selection, the cursor at the end, as after an echo: for the tests that follow.
static void ViewSelectionToEnd() {
    LONG cb = LONGFROMMR(WinSendMsg(hwndMLE, MLM_QUERYTEXTLENGTH, MPVOID, MPVOID));
    WinSendMsg(hwndMLE, MLM_SETSEL, MPFROMLONG(cb), MPFROMLONG(cb));
}

// Lines in scripts that are laid out (right to left, joined, Indic, emoji, combining marks),
// some in scripts no installed face may cover, show as written and drawing them adds nothing
// to the transcript: Qt's complaints about missing OpenType support go elsewhere.
void TestConsole::laidOutScriptsAddNothing() {
    const QByteArray lines = QStringLiteral(
                                 "héllo — 日本語 😀 مرحبا שלום e\u0301\n"
                                 "ܫܠܡܐ ܥܠܡܐ\n"
                                 "தமிழ் ꯃꯤꯇꯩ ខ្មែរ ߒߞߏ\n"
                                 "क्षत्रिय 👨\u200d👩\u200d👧 क्ष 😀\n")
                                 .toUtf8();
    auto* view = qobject_cast<TranscriptView*>(WidgetOf(hwndMLE));
    QVERIFY(view);
    const qsizetype mark = ViewBytes().size();
    Tell("puts -nonewline \"" + lines + "\"; flush stdout");
    QVERIFY(ViewGains(mark, "😀\n"));
    // Drawn, hit and measured, line by line at the end and then scrolled to the start.
    for (int i = 0; i < 2; ++i) {
        view->viewport()->grab();
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, QPoint(20, view->viewport()->height() - 8));
        view->horizontalScrollBar()->setValue(0);
        RunPending();
    }
    QVERIFY(Sync());
    const QByteArray got = ViewSince(mark);
    QVERIFY2(got.startsWith(lines), got.constData());
    QCOMPARE(got.count('\n'), lines.count('\n') + 1);  // and the sync line
}

// Text selected with the mouse while the user reads back survives a flood: the same bytes,
// the view not scrolled, and Copy gives exactly them.
void TestConsole::outputSelectionSurvivesFlood() {
    TranscriptView* v = View();
    QVERIFY(v);
    Tell("for {set i 0} {$i < 1000} {incr i} {puts \"row $i of the earlier output\"}");
    QVERIFY(Sync());
    QScrollBar* vb = v->verticalScrollBar();
    // The scroll range has caught up with the text (it follows with the next frame).
    QVERIFY(WaitFor([&] { return vb->maximum() + vb->pageStep() == ScrollRows(v) && vb->value() == vb->maximum(); }));
    QVERIFY(FocusOn(hwndMLE));
    // The review caret at the end, as an echo leaves it: a page up from there.
    ViewSelectionToEnd();
    QTest::keyClick(v, Qt::Key_PageUp);
    QVERIFY(!v->isFollowing());
    RunPending();
    QTest::mousePress(v->viewport(), Qt::LeftButton, {}, CellPoint(1, 4));
    QTest::mouseMove(v->viewport(), CellPoint(4, 9));
    QTest::mouseRelease(v->viewport(), Qt::LeftButton, {}, CellPoint(4, 9));
    const QString selected = v->selectedText();
    const QList<LONG> sel = ViewSelection();
    QVERIFY2(selected.count(u'\n') == 3 && selected.contains("of the earlier output"), qPrintable(selected));
    const int scrolled = vb->value();

    qsizetype mark = ViewBytes().size();
    Tell("for {set i 0} {$i < 20000} {incr i} {puts \"flood line $i\"}; puts flood-done");
    QVERIFY(ViewGains(mark, "flood line 19999\nflood-done\n"));
    RunPending();
    QCOMPARE(ViewSelection(), sel);
    QCOMPARE(v->selectedText(), selected);
    QCOMPARE(vb->value(), scrolled);
    QGuiApplication::clipboard()->setText("before");
    WinSendMsg(hwndFrame, WM_COMMAND, MPFROMSHORT(IDM_COPY), MPVOID);
    QCOMPARE(QGuiApplication::clipboard()->text(), selected);
    ViewSelectionToEnd();
}

// A drag that began at the end of the text, while output went on arriving, selects from
// where it began to where the mouse went: none of what arrived meanwhile.
void TestConsole::outputDragContinuesWhileOutputArrives() {
    TranscriptView* v = View();
    QVERIFY(v);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QByteArray trigger = QFile::encodeName(dir.filePath("go"));
    qsizetype mark = ViewBytes().size();
    Tell(
        "for {set i 0} {$i < 60} {incr i} {puts \"before $i\"}; flush stdout;"
        " while {![file exists {" +
        trigger +
        "}]} {after 5};"
        " for {set i 0} {$i < 5000} {incr i} {puts \"during $i\"}; puts drag-done; flush stdout");
    QVERIFY(ViewGains(mark, "before 59\n"));
    QVERIFY(FocusOn(hwndMLE));
    QTest::keyClick(v, Qt::Key_End, Qt::ControlModifier);  // following the end
    QScrollBar* vb = v->verticalScrollBar();
    QVERIFY(WaitFor([&] { return vb->maximum() + vb->pageStep() == ScrollRows(v) && vb->value() == vb->maximum(); }));
    QVERIFY(v->isFollowing());
    // Below the last line: the end of the text.
    QWidget* vp = v->viewport();
    QTest::mousePress(vp, Qt::LeftButton, {}, QPoint(vp->width() - 4, vp->height() - 2));
    const qint64 cbAtPress = v->length();
    QCOMPARE(v->anchor(), cbAtPress);
    QFile f(QFile::decodeName(trigger));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();
    QVERIFY(ViewGains(mark, "during 4999\ndrag-done\n"));
    RunPending();
    QTest::mouseMove(vp, CellPoint(2, 3));
    QTest::mouseRelease(vp, Qt::LeftButton, {}, CellPoint(2, 3));
    QCOMPARE(v->anchor(), cbAtPress);
    QVERIFY(v->cursorPosition() < cbAtPress);
    const QByteArray expected = v->bytes(v->cursorPosition(), cbAtPress - v->cursorPosition());
    QVERIFY(expected.endsWith("before 59\n"));
    QCOMPARE(v->selectedText(), QString::fromUtf8(expected));
    ViewSelectionToEnd();
}

// Scrollback that drops the start of a selection leaves the rest of it selected, no more;
// once all of it has gone nothing is selected and Copy leaves the clipboard alone.
void TestConsole::outputSelectionTrimmedAwayShrinks() {
    TranscriptView* v = View();
    QVERIFY(v);
    // Offsets move as the front goes: wait for each answer at the end of the text.
    int cSteps = 0;
    auto tellAndWait = [&](const QByteArray& command) {
        QByteArray token = "trim-step-" + QByteArray::number(++cSteps);
        Tell(command + "; puts " + token);
        return WaitFor([&] { return ViewBytes().endsWith(token + "\n"); });
    };
    WinSendMsg(hwndMLE, MLM_SETTEXTLIMIT, MPFROMLONG(20000), MPVOID);
    QVERIFY(tellAndWait("for {set i 0} {$i < 3000} {incr i} {puts \"kept $i\"}"));
    const LONG cb = (LONG)v->length();
    QVERIFY(v->heldBytes() > 15000 && v->heldBytes() <= 20000);              // the limit counts the line index too
    WinSendMsg(hwndMLE, MLM_SETSEL, MPFROMLONG(cb - 200), MPFROMLONG(100));  // backwards, as a drag upwards
    const QString selected = v->selectedText();
    const QByteArray after = v->bytes(cb - 200, 100);  // what follows the selection
    bool fShrunk = false, fGone = false;
    for (int i = 0; i < 100 && !fGone; i++) {
        QVERIFY(tellAndWait("puts [string repeat - 999]"));
        const QList<LONG> sel = ViewSelection();
        const QString now = v->selectedText();
        if (sel[0] == sel[1]) {
            fGone = true;
            QCOMPARE(sel, QList<LONG>({0, 0}));
        } else if (now != selected) {
            fShrunk = true;
            // The part of it still held, from the oldest byte kept, and its end where it was.
            QCOMPARE(sel[1], 0L);
            QVERIFY2(selected.endsWith(now), qPrintable(now.left(80)));
            QCOMPARE(v->bytes(sel[0], 100), after);
        } else {
            QVERIFY(!fShrunk);
        }
    }
    QVERIFY(fShrunk);
    QVERIFY(fGone);
    QVERIFY(FocusOn(hwndMLE));
    QGuiApplication::clipboard()->setText("untouched");
    WinSendMsg(hwndFrame, WM_COMMAND, MPFROMSHORT(IDM_COPY), MPVOID);
    QCOMPARE(QGuiApplication::clipboard()->text(), QString("untouched"));
    WinSendMsg(hwndMLE, MLM_SETTEXTLIMIT, MPFROMLONG(TranscriptView::kDefaultTextLimit), MPVOID);
    ViewSelectionToEnd();
}

void TestConsole::typingInTheViewGoesToTheInputLine_data() {
    QTest::addColumn<QString>("keys");  // "\b" Backspace, "\x7f" Delete
    QTest::addColumn<int>("cursor");    // in the input line, which holds "xyz"
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("letters") << "abc" << 3 << QByteArray("xyzabc");
    QTest::newRow("a blank and a capital") << " A" << 3 << QByteArray("xyz A");
    QTest::newRow("multi-byte") << QString::fromUtf8("\u00e9") << 3 << QByteArray("xyz\xc3\xa9");
    QTest::newRow("at the line's cursor") << "ab" << 1 << QByteArray("xabyz");
    QTest::newRow("Backspace") << "\b" << 3 << QByteArray("xy");
    QTest::newRow("Delete") << "\x7f" << 0 << QByteArray("yz");
}

// A key that types or deletes, pressed while the output view has the focus, moves the focus to
// the input line and acts there; the view keeps its selection.
void TestConsole::typingInTheViewGoesToTheInputLine() {
    QFETCH(QString, keys);
    QFETCH(int, cursor);
    QFETCH(QByteArray, line);
    TypeText("xyz");
    WinSendMsg(hwndEntry, EM_SETSEL, MPFROM2SHORT(cursor, cursor), MPVOID);
    QVERIFY(Sync());
    const LONG cb = LONGFROMMR(WinSendMsg(hwndMLE, MLM_QUERYTEXTLENGTH, MPVOID, MPVOID));
    WinSendMsg(hwndMLE, MLM_SETSEL, MPFROMLONG(cb - 7), MPFROMLONG(cb - 2));
    QVERIFY(FocusOn(hwndMLE));
    for (QChar c : keys) {
        if (c == '\b')
            QTest::keyClick(FocusWidget(), Qt::Key_Backspace);
        else if (c == '\x7f')
            QTest::keyClick(FocusWidget(), Qt::Key_Delete);
        else
            TypeText(QString(c));
        RunPending();
    }
    QCOMPARE(EntryText(), line);
    QVERIFY(FocusWidget() == WidgetOf(hwndEntry));
    QCOMPARE(WinQueryFocus(HWND_DESKTOP), hwndEntry);
    QCOMPARE(ViewSelection(), QList<LONG>({cb - 7, cb - 2}));
    ViewSelectionToEnd();
}

// Moving, selecting and copying keys stay with the view.
void TestConsole::viewKeepsItsOwnKeys() {
    QVERIFY(Sync());
    TypeText("xyz");
    QVERIFY(FocusOn(hwndMLE));
    const QList<QPair<int, Qt::KeyboardModifiers>> keys = {{Qt::Key_Up, {}},
                                                           {Qt::Key_Down, {}},
                                                           {Qt::Key_PageUp, {}},
                                                           {Qt::Key_PageDown, {}},
                                                           {Qt::Key_Left, {}},
                                                           {Qt::Key_Right, {}},
                                                           {Qt::Key_Home, {}},
                                                           {Qt::Key_End, {}},
                                                           {Qt::Key_Home, Qt::ControlModifier},
                                                           {Qt::Key_End, Qt::ControlModifier},
                                                           {Qt::Key_Left, Qt::ShiftModifier},
                                                           {Qt::Key_Home, Qt::ShiftModifier | Qt::ControlModifier},
                                                           {Qt::Key_C, Qt::ControlModifier},
                                                           {Qt::Key_Insert, Qt::ControlModifier},
                                                           {Qt::Key_F2, {}}};
    for (const auto& k : keys) {
        QTest::keyClick(FocusWidget(), Qt::Key(k.first), k.second);
        RunPending();
        QVERIFY2(FocusWidget() == WidgetOf(hwndMLE), qPrintable(QKeySequence(k.first | k.second).toString()));
    }
    QCOMPARE(EntryText(), QByteArray("xyz"));
    ViewSelectionToEnd();
}

void TestConsole::escapeFromMenuGivesTheKeyboardBack_data() {
    QTest::addColumn<Focus>("focus");
    QTest::addColumn<int>("how");  // 0 Alt+F; 1 Alt+F, then Right to the next pull-down; 2 a click on File
    QTest::newRow("Alt+F, from the input line") << Focus::Entry << 0;
    QTest::newRow("Alt+F, Right, from the input line") << Focus::Entry << 1;
    QTest::newRow("a click, from the input line") << Focus::Entry << 2;
    QTest::newRow("Alt+F, from the output view") << Focus::View << 0;
}

// One Escape from an open pull-down gives the keyboard back to the control that had it: the
// letters typed next are text, not mnemonics.
void TestConsole::escapeFromMenuGivesTheKeyboardBack() {
    QFETCH(Focus, focus);
    QFETCH(int, how);
    QVERIFY(FocusTo(focus));
    QWidget* had = FocusWidget();
    QMenuBar* bar = WidgetOf(hwndFrame)->findChild<QMenuBar*>();
    QVERIFY(bar);
    if (how == 2) {
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(bar->actions().first()).center());
    } else {
        QTest::keyClick(FocusWidget(), Qt::Key_F, Qt::AltModifier);
    }
    QVERIFY(WaitFor([] { return QApplication::activePopupWidget() != nullptr; }, 5000));
    QCOMPARE(QApplication::activePopupWidget(), PullDown("&File"));
    if (how == 1) {
        QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Right);
        QVERIFY(WaitFor([] { return QApplication::activePopupWidget() == PullDown("&Edit"); }, 5000));
    }
    QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Escape);
    QVERIFY(WaitFor([] { return QApplication::activePopupWidget() == nullptr; }, 5000));
    RunPending();
    // The offscreen platform leaves the closed pop-up as the active window; a display gives
    // the frame back its activation, and with it the focus of the widget that holds it.
    QWidget* window = WidgetOf(hwndFrame)->window();
    if (QApplication::activeWindow() != window) QApplication::setActiveWindow(window);
    QVERIFY(FocusWidget() == had);
    TypeText("exit 3");
    RunPending();
    QVERIFY(!QApplication::activePopupWidget());
    QCOMPARE(EntryText(), QByteArray("exit 3"));
    WinSetWindowText(hwndEntry, "");
}

// Scrolled up and to the right, the view stays put while output comes; an Enter that sends
// brings it to the end and to column 0, where it follows the output again.
void TestConsole::enterBringsTheViewToTheEnd() {
    TranscriptView* v = View();
    QVERIFY(v);
    QScrollBar* vb = v->verticalScrollBar();
    QScrollBar* hb = v->horizontalScrollBar();
    QVERIFY(FocusOn(hwndMLE));
    QTest::keyClick(v, Qt::Key_End, Qt::ControlModifier);  // following the end
    Tell("for {set i 0} {$i < 300} {incr i} {puts \"row $i [string repeat . 200]\"}");
    QVERIFY(Sync());
    QVERIFY(WaitFor([&] { return vb->maximum() + vb->pageStep() == ScrollRows(v) && vb->value() == vb->maximum(); }));
    QVERIFY(FocusOn(hwndMLE));
    QTest::keyClick(v, Qt::Key_PageUp);
    QTest::keyClick(v, Qt::Key_End);  // the right end of the lines
    RunPending();
    QVERIFY(!v->isFollowing());
    const int vAway = vb->value(), hAway = hb->value();
    QVERIFY(vAway < vb->maximum() && hAway > 0);
    Tell("puts while-away");
    QVERIFY(Sync());
    RunPending();
    QCOMPARE(vb->value(), vAway);
    QCOMPARE(hb->value(), hAway);

    qsizetype mark = ViewBytes().size();
    QVERIFY(FocusOn(hwndEntry));
    TypeText("puts back");
    PressEnter();
    QCOMPARE(vb->value(), vb->maximum());
    QCOMPARE(hb->value(), 0);
    QVERIFY(v->isFollowing());
    QVERIFY(ViewGains(mark, "puts back\nback\n"));
    Tell("for {set i 0} {$i < 100} {incr i} {puts \"after $i\"}");
    QVERIFY(Sync());
    QVERIFY(WaitFor([&] { return vb->maximum() + vb->pageStep() == ScrollRows(v) && vb->value() == vb->maximum(); }));
    QCOMPARE(hb->value(), 0);
}

static bool MenuHasCommand(const MENUITEMDEF* pItems, ULONG cItems, USHORT id) {
    for (ULONG i = 0; i < cItems; i++) {
        if (pItems[i].id == id) return true;
        if (pItems[i].pSubmenu && MenuHasCommand(pItems[i].pSubmenu, pItems[i].cSubmenu, id)) return true;
    }
    return false;
}

void TestConsole::helpOnlyFromF1() {
    mbidAnswer = MBID_OK;
    for (Focus focus : {Focus::Entry, Focus::View}) {
        aBoxes.clear();
        QVERIFY(FocusTo(focus));
        QTest::keyClick(FocusWidget(), Qt::Key_F1);
        QVERIFY(WaitFor([] { return !aBoxes.empty(); }));
        QCOMPARE(aBoxes.size(), size_t(1));
        QCOMPARE(aBoxes[0].text, QByteArray("Help not yet implemented!"));
        QCOMPARE(aBoxes[0].caption, QByteArray("Vantrel/2"));
        QCOMPARE(aBoxes[0].flStyle, ULONG(MB_OK | MB_ICONEXCLAMATION));
        QCOMPARE(aBoxes[0].hwndParent, HWND_DESKTOP);
        QCOMPARE(aBoxes[0].hwndOwner, hwndFrame);
    }
    // No menu item carries Help, in the resources or in the menus built from them.
    const MENUDEF* pMenu = static_cast<const MENUDEF*>(WinLoadResource(NULLHANDLE, RT_MENU, ID_MAINWND));
    QVERIFY(pMenu);
    QVERIFY(MenuHasCommand(pMenu->pItems, pMenu->cItems, IDM_ABOUT));
    QVERIFY(!MenuHasCommand(pMenu->pItems, pMenu->cItems, IDM_HELP));
    for (QAction* a : WidgetOf(hwndFrame)->findChildren<QAction*>())
        QVERIFY2(!a->text().contains("F1") && !a->text().contains("Help"), qPrintable(a->text()));
}

void TestConsole::aboutBoxShowsTemplate() {
    // What the box held, read through the window manager while it was up.
    struct Item {
        QByteArray cls, text;
        ULONG style;
        SHORT id;
        QRect place;  // PM pixels inside the box
        // Read from the widget while the box was up.
        bool fShown;
        QFont font;
        bool fDefault;
        QRect rectWidget;
    };
    struct Seen {
        bool fUp = false;
        HWND hwndDlg = NULLHANDLE;
        QSize size;
        QByteArray title;
        std::vector<Item> items;
        QImage grab;
    } seen;
    int cTries = 0;
    // Runs inside the box's modal loop: reads the box, then presses its OK button.
    std::function<void()> inspect = [&] {
        QWidget* dlg = QApplication::activeModalWidget();
        if (!dlg) {
            if (++cTries < 1000) QTimer::singleShot(10, inspect);
            return;
        }
        seen.fUp = true;
        seen.hwndDlg = QtHwndOf(dlg);
        seen.size = dlg->size();
        CHAR sz[256];
        WinQueryWindowText(seen.hwndDlg, sizeof sz, sz);
        seen.title = sz;
        seen.grab = dlg->grab().toImage();
        for (HWND h = WinQueryWindow(seen.hwndDlg, QW_TOP); h; h = WinQueryWindow(h, QW_NEXT)) {
            SWP swp;
            WinQueryWindowPos(h, &swp);
            WinQueryWindowText(h, sizeof sz, sz);
            QWidget* w = QtWidgetOf(h);
            auto* b = qobject_cast<QPushButton*>(w);
            seen.items.push_back({PmQueryClassName(h), sz, WinQueryWindowULong(h, QWL_STYLE),
                                  (SHORT)WinQueryWindowULong(h, QWS_ID), QRect(swp.x, swp.y, swp.cx, swp.cy),
                                  w && w->isVisibleTo(dlg), w ? w->font() : QFont(), b && b->isDefault(),
                                  w ? w->geometry() : QRect()});
        }
        for (HWND h = WinQueryWindow(seen.hwndDlg, QW_TOP); h; h = WinQueryWindow(h, QW_NEXT))
            if (PmQueryClassName(h) == QByteArray(WC_BUTTON)) {
                QTest::mouseClick(QtWidgetOf(h), Qt::LeftButton);
                break;
            }
    };
    QTimer::singleShot(0, inspect);
    // Modal: returns once OK has closed the box.
    QCOMPARE(LONGFROMMR(WinSendMsg(hwndFrame, WM_COMMAND, MPFROMSHORT(IDM_ABOUT), MPVOID)), 0L);
    QVERIFY(seen.fUp);
    QVERIFY(!QApplication::activeModalWidget());
    QVERIFY(!WinIsWindow(hab, seen.hwndDlg));  // OK closed it

    QCOMPARE(seen.title, QByteArray("About"));
    QCOMPARE(seen.size, QtDialogUnitsToPixels(31, 16, 226, 132).size());
    struct Want {
        PCSZ cls;
        QByteArray text;
        ULONG style;
        SHORT id;
        SHORT x, y, cx, cy;
    };
    const ULONG flText = SS_TEXT | DT_CENTER | WS_GROUP | WS_VISIBLE;
    const Want want[] = {
        {WC_STATIC, "Vantrel/2", flText, -1, 3, 116, 220, 8},
        {WC_STATIC, "for OS/2 ver 1.0", flText, -1, 2, 104, 220, 8},
        {WC_BUTTON, "OK", BS_DEFAULT | WS_TABSTOP | WS_VISIBLE, DID_OK, 76, 6, 74, 12},
        {WC_STATIC, "[ Tcl 7.4 for O/2 Presentasion Manager ]", flText | DT_MNEMONIC, -1, 1, 91, 220, 8},
        {WC_STATIC, "#1", SS_ICON | WS_GROUP | WS_VISIBLE, -1, 98, 61, 30, 20},
    };
    QCOMPARE(seen.items.size(), std::size(want));
    for (const Want& w : want) {
        auto it = std::find_if(seen.items.begin(), seen.items.end(), [&](const Item& i) { return i.text == w.text; });
        QVERIFY2(it != seen.items.end(), w.text.constData());
        QCOMPARE(it->cls, QByteArray(w.cls));
        QCOMPARE(it->style & w.style, w.style);
        QCOMPARE(it->id, w.id);
        QCOMPARE(it->place, QtDialogUnitsToPixels(w.x, w.y, w.cx, w.cy));
        QVERIFY(it->fShown);
        if (w.text.startsWith("[ Tcl")) {
            QCOMPARE(it->font.family(), QString("Times"));
            QCOMPARE(it->font.pointSizeF(), 12.0);
        }
        if (w.cls == QByteArray(WC_BUTTON)) QVERIFY(it->fDefault);
    }
    // The icon is drawn in its place: more than one colour there.
    auto icon = std::find_if(seen.items.begin(), seen.items.end(), [](const Item& i) { return i.text == "#1"; });
    QRect iconPx = icon->rectWidget;
    QSet<QRgb> colours;
    for (int y = iconPx.top(); y <= iconPx.bottom(); y++)
        for (int x = iconPx.left(); x <= iconPx.right(); x++) colours.insert(seen.grab.pixel(x, y));
    QVERIFY(colours.size() >= 4);
    // The grab is kept beside the test for a look.
    QVERIFY(seen.grab.save(QDir::current().filePath("about-box.png")));
}

// ---- Exit

void TestConsole::exitAnsweredNoKeepsRunning() {
    QVERIFY(Sync());
    QByteArray before = ViewBytes();
    mbidAnswer = MBID_NO;
    // Alt+F4 and the menu's Exit item.
    QTest::keyClick(FocusWidget(), Qt::Key_F4, Qt::AltModifier);
    QVERIFY(WaitFor([] { return aBoxes.size() == 1; }));
    QAction* exit = Item(PullDown("&File"), "E&xit\tAlt+F4");
    QVERIFY(exit);
    exit->trigger();
    QVERIFY(WaitFor([] { return aBoxes.size() == 2; }));
    for (const BoxSeen& b : aBoxes) QCOMPARE(b.text, QByteArray("Really want to close Vantrelix ?"));
    RunPending();
    QVERIFY(!QuitPending());
    QVERIFY(WinIsWindow(hab, hwndFrame));
    QVERIFY(!ProcessGone(pidInterp));
    QCOMPARE(ViewBytes(), before);
    QVERIFY(Sync());
}

void TestConsole::exitAnsweredYesEnds() {
    mbidAnswer = MBID_YES;
    WinSendMsg(hwndFrame, WM_COMMAND, MPFROMSHORT(IDM_EXIT), MPVOID);
    QCOMPARE(aBoxes.size(), size_t(1));
    QVERIFY(fClosedYes);
    QVERIFY(fInterpGoneAtClose);
    QVERIFY(fWindowAliveAtClose);
    QVERIFY(QuitPending());
}

// ---------------------------------------------------------------- the suite: started with -c

class TestMinimized : public QObject {
    Q_OBJECT

private slots:
    void startsMinimizedWithInterpreter();
    void restoredIsLaidOut();
};

void TestMinimized::startsMinimizedWithInterpreter() {
    QVERIFY(WinIsWindow(hab, hwndFrame));
    QWidget* frame = WidgetOf(hwndFrame);
    QVERIFY(frame);
    QVERIFY(frame->window()->isMinimized());
    QVERIFY(WinQueryWindowULong(hwndFrame, QWL_STYLE) & WS_MINIMIZED);
    QVERIFY(!ProcessGone(pidInterp));
    QVERIFY(Sync());
}

void TestMinimized::restoredIsLaidOut() {
    QWidget* frame = WidgetOf(hwndFrame)->window();
    // As the window manager restores it.
    frame->showNormal();
    QVERIFY(WaitFor([&] { return !frame->isMinimized(); }));
    SWP swpFrame;
    QVERIFY(WaitFor([&] {
        const SWP* e = LastPlaced(hwndEntry);
        return WinQueryWindowPos(hwndFrame, &swpFrame) && swpFrame.cx > 0 && e && e->cx == swpFrame.cx;
    }));
    const SWP* e = LastPlaced(hwndEntry);
    const SWP* m = LastPlaced(hwndMLE);
    QVERIFY(e && m);
    QCOMPARE(QRect(e->x, e->y, e->cx, e->cy), QRect(0, 0, swpFrame.cx, 15));
    QCOMPARE(QRect(m->x, m->y, m->cx, m->cy), QRect(3, 20, swpFrame.cx - 6, swpFrame.cy - cyMenu - 24));
    QVERIFY(m->cy > 0);
    QVERIFY(Sync());
}

// ---------------------------------------------------------------- the suite: the shell ends

class TestEnded : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void endShownOnceAfterItsOutput();
    void enterKeepsTheText_data();
    void enterKeepsTheText();
    void pasteKeepsItsFirstLine();
    void sourceBeeps();
    void exitStillAsks();
};

void TestEnded::initTestCase() {
    WidgetOf(hwndFrame)->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(WidgetOf(hwndFrame)->window()));
    QVERIFY(Sync());
}

void TestEnded::init() {
    aBoxes.clear();
    mbidAnswer = MBID_NO;
    QVERIFY(FocusOn(hwndEntry));
    WinSetWindowText(hwndEntry, "");
}

// The shell's end is one line, after the last thing it wrote, on a line of its own.
void TestEnded::endShownOnceAfterItsOutput() {
    qsizetype mark = ViewBytes().size();
    TypeText("puts -nonewline bye; flush stdout; exit 3");
    PressEnter();
    QVERIFY(ViewGains(mark, "tclsh ended (exit status 3)\n"));
    QVERIFY(WaitFor([] { return ProcessGone(pidInterp); }));
    RunPending();
    QCOMPARE(ViewSince(mark),
             QByteArray("puts -nonewline bye; flush stdout; exit 3\nbye\ntclsh ended (exit status 3)\n"));
}

// Afterwards an Enter sends nothing and echoes nothing; the text stays, and the console beeps.
void TestEnded::enterKeepsTheText_data() {
    QTest::addColumn<int>("how");  // 0 the main Enter, 1 the keypad's, 2 the main one in the view
    QTest::newRow("Enter") << 0;
    QTest::newRow("keypad Enter") << 1;
    QTest::newRow("Enter in the output view") << 2;
}

void TestEnded::enterKeepsTheText() {
    QFETCH(int, how);
    QByteArray before = ViewBytes();
    int cAlarmsBefore = cAlarms;
    TypeText("puts hello");
    if (how == 2) QVERIFY(FocusOn(hwndMLE));
    if (how == 1) {
        QTest::keyClick(FocusWidget(), Qt::Key_Enter, Qt::KeypadModifier);
        RunPending();
    } else {
        PressEnter();
    }
    QCOMPARE(EntryText(), QByteArray("puts hello"));
    QCOMPARE(ViewBytes(), before);
    QCOMPARE(cAlarms - cAlarmsBefore, 1);
}

// A paste stops at its first line, which stays in the input line; one beep.
void TestEnded::pasteKeepsItsFirstLine() {
    QByteArray before = ViewBytes();
    int cAlarmsBefore = cAlarms;
    QGuiApplication::clipboard()->setText("one\ntwo\nthree\n");
    QTest::keyClick(FocusWidget(), Qt::Key_Insert, Qt::ShiftModifier);
    QVERIFY(WaitFor([] { return !QtEntryPasting(hwndEntry); }));
    QCOMPARE(EntryText(), QByteArray("one"));
    QCOMPARE(ViewBytes(), before);
    QCOMPARE(cAlarms - cAlarmsBefore, 1);
}

void TestEnded::sourceBeeps() {
    QByteArray before = ViewBytes();
    int cAlarmsBefore = cAlarms;
    pathToPick = "/tmp/any.tcl";
    lReturnToGive = DID_OK;
    fDialogRuns = TRUE;
    WinSendMsg(hwndFrame, WM_COMMAND, MPFROMSHORT(IDM_SOURCE), MPVOID);
    RunPending();
    QCOMPARE(cAlarms - cAlarmsBefore, 1);
    QCOMPARE(ViewBytes(), before);
}

// The window stays, and closing still asks.
void TestEnded::exitStillAsks() {
    mbidAnswer = MBID_NO;
    WinSendMsg(hwndFrame, WM_COMMAND, MPFROMSHORT(IDM_EXIT), MPVOID);
    QCOMPARE(aBoxes.size(), size_t(1));
    QCOMPARE(aBoxes[0].text, QByteArray("Really want to close Vantrelix ?"));
    RunPending();
    QVERIFY(!QuitPending());
    QVERIFY(WinIsWindow(hab, hwndFrame));
}

// ---------------------------------------------------------------- running the program

static QObject* pSuite;
static std::vector<char*> argvTest;
static int rcSuite = -1;

static void StartSuite() {
    ReportToTest();
    pidAtStart = pidInterp;
    pfnwpConsole = WinSubclassWindow(hwndFrame, WatchClose);
    boxAnswer = AnswerBox;
    fileDlgAnswer = AnswerFileDlg;
    rcSuite = QTest::qExec(pSuite, (int)argvTest.size(), argvTest.data());
    // Whatever the suite did, the program ends now, through its own close.
    mbidAnswer = MBID_YES;
    WinPostMsg(hwndFrame, WM_CLOSE, MPVOID, MPVOID);
}

int main(int argc, char* argv[]) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc < 2 ||
        (strcmp(argv[1], "normal") != 0 && strcmp(argv[1], "minimized") != 0 && strcmp(argv[1], "ended") != 0)) {
        fprintf(stderr, "usage: %s normal|minimized|ended [QtTest options]\n", argv[0]);
        return 2;
    }
    bool fMinimized = strcmp(argv[1], "minimized") == 0;
    TestConsole suiteNormal;
    TestMinimized suiteMinimized;
    TestEnded suiteEnded;
    pSuite = fMinimized                      ? static_cast<QObject*>(&suiteMinimized)
             : strcmp(argv[1], "ended") == 0 ? static_cast<QObject*>(&suiteEnded)
                                             : static_cast<QObject*>(&suiteNormal);
    argvTest.push_back(argv[0]);
    for (int i = 2; i < argc; i++) argvTest.push_back(argv[i]);

    UseHarnessDriver();
    driverTest.setWindowPos = RecordWindowPos;

    // Arguments that must not minimize, or one that must, among others.
    char szProg[] = "vantrel", szUpper[] = "-C", szLonger[] = "-cc", szMin[] = "-c", szOther[] = "x-c";
    char* argvNormal[] = {szProg, szUpper, szLonger, szOther, nullptr};
    char* argvMin[] = {szProg, szOther, szMin, szUpper, nullptr};
    int rc = RunProgram(4, fMinimized ? argvMin : argvNormal, StartSuite);

    int cFailed = 0;
    auto check = [&](bool ok, const char* what) {
        if (!ok) {
            fprintf(stderr, "FAIL after the program ended: %s\n", what);
            cFailed++;
        }
    };
    check(rcSuite >= 0, "the suite ran inside the message loop");
    check(rc == 1, "the program returned WinTerminate's TRUE");
    check(fClosedYes && fInterpGoneAtClose, "the interpreter was gone once the close was confirmed");
    check(fWindowAliveAtClose, "the window was still there when the interpreter went");
    check(fDestroySeen && fInterpGoneAtDestroy, "WM_DESTROY came, with the interpreter already gone");
    check(ProcessGone(pidAtStart), "no interpreter left behind");
    if (cFailed == 0) printf("PASS: shut-down (status %d)\n", rc);
    return (rcSuite == 0 && cFailed == 0) ? 0 : 1;
}

#include "console_test.moc"
