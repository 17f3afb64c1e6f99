// SPDX-License-Identifier: MIT
// frame_test.cpp: frames from resources (title, menu, accelerators, icon), menu messages,
// PM coordinates, the user's moves and sizes, and closing through the frame procedure.
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>

#include "driverfixture.h"

using namespace fixture;

namespace {

const char* const xpmIcon[] = {
    "8 8 2 1",  ". c None", "# c #000080", "########", "#......#", "#.####.#",
    "#.#..#.#", "#.#..#.#", "#.####.#",    "#......#", "########",
};
const ICONDEF icon = {xpmIcon};

const MENUITEMDEF aFile[] = {
    {MIS_TEXT, 0, 21, "~Source...", nullptr, 0},
    {MIS_SEPARATOR, 0, 0, nullptr, nullptr, 0},
    {MIS_TEXT, 0, 6, "E~xit\tAlt+F4", nullptr, 0},
};
const MENUITEMDEF aEdit[] = {
    {MIS_TEXT, 0, 10, "Cu~t\tShift+Del", nullptr, 0},
    {MIS_TEXT, MIA_DISABLED, 12, "~Paste\tShift+Ins", nullptr, 0},
    {MIS_TEXT, 0, 13, "Fish & ~Chips", nullptr, 0},
};
const MENUITEMDEF aBar[] = {
    {MIS_TEXT | MIS_SUBMENU, 0, 100, "~File", aFile, 3},
    {MIS_TEXT | MIS_SUBMENU, 0, 101, "~Edit", aEdit, 3},
};
const MENUDEF menu = {aBar, 2};
const ACCEL aAccel[] = {
    {AF_VIRTUALKEY, VK_F1, 20},
    {AF_VIRTUALKEY | AF_SHIFT, VK_DELETE, 10},
    {AF_VIRTUALKEY, VK_DELETE, 13},
    {AF_VIRTUALKEY | AF_ALT, VK_F4, 6},
};
const ACCELTABLE accel = {4, 437, aAccel};

const RESOURCEDEF aResources[] = {
    {RT_MENU, 1, &menu},
    {RT_ACCELTABLE, 1, &accel},
    {RT_POINTER, 1, &icon},
    {RT_MENU, 2, &menu},  // id 2: a menu and nothing else
};

}  // namespace

const RESOURCEMODULE pmProgramModule = {aResources, sizeof aResources / sizeof aResources[0]};

class FrameTest : public QObject {
    Q_OBJECT

    PmThread pm;
    HWND hwndStd = NULLHANDLE;

    QMenuBar* menuBar() { return qobject_cast<QMenuBar*>(QtWidgetOf(WinWindowFromID(hwndStd, FID_MENU))); }
    HWND pullDown(USHORT id) { return WinWindowFromID(WinWindowFromID(hwndStd, FID_MENU), id); }
    QAction* item(USHORT idPullDown, USHORT id) {
        auto* m = qobject_cast<QMenu*>(QtWidgetOf(pullDown(idPullDown)));
        if (!m) return nullptr;
        for (QAction* a : m->actions())
            if (!a->isSeparator() && a->data().toUInt() == id) return a;
        return nullptr;
    }

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init() {
        drainPosted(pm.hab);
        recorded().clear();
    }

    void standardFrameHasTitleMenuAndIcon();
    void setItemAttrEnablesAndDisables();
    void initMenuArrivesWhenPullDownOpens();
    void chosenItemPostsCommand();
    void acceleratorPostsCommand();
    void focusedControlWinsItsOwnKeys();
    void missingResourceRefusesFrame_data();
    void missingResourceRefusesFrame();
    void childPlacement_data();
    void childPlacement();
    void childrenKeepTheirDistanceFromTheBottom();
    void usersSizeAndStateReachTheCore();
    void windowPosFlags();
    void metrics();
    void closeEndsTheMessageLoop();
};

void FrameTest::initTestCase() {
    QVERIFY(pm.start());
    ULONG fl = FCF_STANDARD;
    hwndStd =
        WinCreateStdWindow(HWND_DESKTOP, WS_CLIPCHILDREN, &fl, nullptr, "Vantrel test", 0, NULLHANDLE, 1, nullptr);
    QVERIFY(hwndStd);
    framePrevious() = WinSubclassWindow(hwndStd, RecordProc);
    WinSetWindowPos(hwndStd, NULLHANDLE, 0, 0, 0, 0, SWP_SHOW);
}

void FrameTest::cleanupTestCase() {
    WinDestroyWindow(hwndStd);
    pm.stop();
}

void FrameTest::standardFrameHasTitleMenuAndIcon() {
    QWidget* w = QtWidgetOf(hwndStd);
    QVERIFY(w && w->isWindow() && w->isVisible());
    QCOMPARE(w->windowTitle(), QStringLiteral("Vantrel test"));
    QVERIFY(!w->windowIcon().isNull());
    char sz[64];
    QCOMPARE(WinQueryWindowText(hwndStd, sizeof sz, sz), 12);
    QCOMPARE(QByteArray(sz), QByteArray("Vantrel test"));

    // The shell's place: well inside the screen, a good part of it.
    QRect screen = QGuiApplication::primaryScreen()->geometry();
    SWP swp{};
    QVERIFY(WinQueryWindowPos(hwndStd, &swp));
    QCOMPARE(swp.cx, LONG(w->width()));
    QVERIFY(swp.cx >= screen.width() / 2 && swp.cx < screen.width());
    QVERIFY(swp.cy >= screen.height() / 2 && swp.cy < screen.height());

    QMenuBar* bar = menuBar();
    QVERIFY(bar);
    QCOMPARE(bar->actions().size(), 2);
    QCOMPARE(bar->actions()[0]->text(), QStringLiteral("&File"));
    QCOMPARE(bar->actions()[1]->text(), QStringLiteral("&Edit"));
    // Along the top, the whole width, SV_CYMENU high.
    QCOMPARE(bar->geometry(), QRect(0, 0, w->width(), int(WinQuerySysValue(HWND_DESKTOP, SV_CYMENU))));

    auto* file = qobject_cast<QMenu*>(QtWidgetOf(pullDown(100)));
    QVERIFY(file);
    QCOMPARE(file->actions().size(), 3);
    QCOMPARE(file->actions()[0]->text(), QStringLiteral("&Source..."));
    QVERIFY(file->actions()[1]->isSeparator());
    // The hint after the tab is shown by the menu, not bound as a shortcut.
    QCOMPARE(file->actions()[2]->text(), QStringLiteral("E&xit\tAlt+F4"));
    QVERIFY(file->actions()[2]->shortcut().isEmpty());
    QVERIFY(item(101, 10)->isEnabled());
    QVERIFY(!item(101, 12)->isEnabled());  // MIA_DISABLED in the resource
    QCOMPARE(item(101, 13)->text(), QStringLiteral("Fish && &Chips"));
}

void FrameTest::setItemAttrEnablesAndDisables() {
    HWND hwndEdit = pullDown(101);
    QVERIFY(hwndEdit);
    QVERIFY(WinSendMsg(hwndEdit, MM_SETITEMATTR, MPFROM2SHORT(10, TRUE), MPFROM2SHORT(MIA_DISABLED, MIA_DISABLED)));
    QVERIFY(!item(101, 10)->isEnabled());
    QCOMPARE(SHORT1FROMMR(WinSendMsg(hwndEdit, MM_QUERYITEMATTR, MPFROM2SHORT(10, TRUE), MPFROMSHORT(MIA_DISABLED))),
             USHORT(MIA_DISABLED));
    QVERIFY(WinSendMsg(hwndEdit, MM_SETITEMATTR, MPFROM2SHORT(12, TRUE), MPFROM2SHORT(MIA_DISABLED, 0)));
    QVERIFY(item(101, 12)->isEnabled());
    QVERIFY(WinSendMsg(hwndEdit, MM_SETITEMATTR, MPFROM2SHORT(10, TRUE), MPFROM2SHORT(MIA_DISABLED, 0)));
    QVERIFY(item(101, 10)->isEnabled());

    // From the action bar the search goes into the pull-downs only when asked to.
    HWND hwndBar = WinWindowFromID(hwndStd, FID_MENU);
    QVERIFY(!WinSendMsg(hwndBar, MM_SETITEMATTR, MPFROM2SHORT(21, FALSE), MPFROM2SHORT(MIA_DISABLED, MIA_DISABLED)));
    QVERIFY(item(100, 21)->isEnabled());
    QVERIFY(WinSendMsg(hwndBar, MM_SETITEMATTR, MPFROM2SHORT(21, TRUE), MPFROM2SHORT(MIA_DISABLED, MIA_DISABLED)));
    QVERIFY(!item(100, 21)->isEnabled());
    WinSendMsg(hwndBar, MM_SETITEMATTR, MPFROM2SHORT(21, TRUE), MPFROM2SHORT(MIA_DISABLED, 0));
    // An id no menu has is reported, not guessed.
    QVERIFY(!WinSendMsg(hwndEdit, MM_SETITEMATTR, MPFROM2SHORT(999, TRUE), MPFROM2SHORT(MIA_DISABLED, 0)));
}

void FrameTest::initMenuArrivesWhenPullDownOpens() {
    auto* edit = qobject_cast<QMenu*>(QtWidgetOf(pullDown(101)));
    QVERIFY(edit);
    // Disabling an item from WM_INITMENU takes effect in the pull-down about to show.
    edit->popup(QPoint(10, 10));
    QTRY_VERIFY(edit->isVisible());
    const Recorded* r = last(WM_INITMENU);
    QVERIFY(r);
    QCOMPARE(SHORT1FROMMP(r->mp1), USHORT(101));
    QCOMPARE(HWNDFROMMP(r->mp2), pullDown(101));
    edit->hide();
    auto* file = qobject_cast<QMenu*>(QtWidgetOf(pullDown(100)));
    file->popup(QPoint(10, 10));
    QTRY_VERIFY(file->isVisible());
    QCOMPARE(count(WM_INITMENU), 2);
    QCOMPARE(HWNDFROMMP(last(WM_INITMENU)->mp2), pullDown(100));
    file->hide();
}

void FrameTest::chosenItemPostsCommand() {
    item(100, 21)->trigger();
    QMSG q;
    QVERIFY(nextPosted(pm.hab, &q));
    QCOMPARE(q.hwnd, hwndStd);
    QCOMPARE(q.msg, ULONG(WM_COMMAND));
    QCOMPARE(SHORT1FROMMP(q.mp1), USHORT(21));
    QCOMPARE(SHORT1FROMMP(q.mp2), USHORT(CMDSRC_MENU));
}

void FrameTest::acceleratorPostsCommand() {
    QVERIFY(activate(hwndStd));
    QWidget* w = QtWidgetOf(hwndStd);
    w->setFocus();
    QTest::keyClick(w, Qt::Key_F1);
    QMSG q;
    QVERIFY(nextPosted(pm.hab, &q));
    QCOMPARE(q.msg, ULONG(WM_COMMAND));
    QCOMPARE(SHORT1FROMMP(q.mp1), USHORT(20));
    QCOMPARE(SHORT1FROMMP(q.mp2), USHORT(CMDSRC_ACCELERATOR));
    QTest::keyClick(w, Qt::Key_Delete);
    QVERIFY(nextPosted(pm.hab, &q));
    QCOMPARE(SHORT1FROMMP(q.mp1), USHORT(13));
}

void FrameTest::focusedControlWinsItsOwnKeys() {
    QVERIFY(activate(hwndStd));
    HWND hwndEntry = WinCreateWindow(hwndStd, WC_ENTRYFIELD, "abc", WS_VISIBLE, 0, 0, 200, 15, hwndStd, HWND_TOP, 1,
                                     nullptr, nullptr);
    QVERIFY(hwndEntry);
    auto* entry = qobject_cast<QLineEdit*>(QtWidgetOf(hwndEntry));
    WinSetFocus(HWND_DESKTOP, hwndEntry);
    QTRY_COMPARE(WinQueryFocus(HWND_DESKTOP), hwndEntry);
    entry->setCursorPosition(0);
    QTest::keyClick(entry, Qt::Key_Delete);
    QCOMPARE(entry->text(), QStringLiteral("bc"));
    entry->selectAll();
    QTest::keyClick(entry, Qt::Key_Delete, Qt::ShiftModifier);  // the line's own cut
    QCOMPARE(entry->text(), QString());
    QCoreApplication::processEvents();
    QMSG q;
    QVERIFY(!WinPeekMsg(pm.hab, &q, NULLHANDLE, 0, 0, PM_REMOVE));
    // Keys the line does not take still reach the frame's accelerators.
    QTest::keyClick(entry, Qt::Key_F1);
    QVERIFY(nextPosted(pm.hab, &q));
    QCOMPARE(SHORT1FROMMP(q.mp1), USHORT(20));
    WinDestroyWindow(hwndEntry);
}

void FrameTest::missingResourceRefusesFrame_data() {
    QTest::addColumn<ULONG>("flags");
    QTest::addColumn<ULONG>("id");
    QTest::addColumn<bool>("created");
    QTest::newRow("all three there") << ULONG(FCF_STANDARD) << ULONG(1) << true;
    QTest::newRow("no accelerator table") << ULONG(FCF_STANDARD) << ULONG(2) << false;
    QTest::newRow("no icon") << ULONG(FCF_TITLEBAR | FCF_MENU | FCF_ICON) << ULONG(2) << false;
    QTest::newRow("menu only, asked for menu only") << ULONG(FCF_TITLEBAR | FCF_MENU) << ULONG(2) << true;
    QTest::newRow("nothing under the id") << ULONG(FCF_MENU) << ULONG(7) << false;
    QTest::newRow("nothing asked for") << ULONG(FCF_TITLEBAR) << ULONG(7) << true;
}

void FrameTest::missingResourceRefusesFrame() {
    QFETCH(ULONG, flags);
    QFETCH(ULONG, id);
    QFETCH(bool, created);
    int cTopLevels = QApplication::topLevelWidgets().size();
    HWND hwnd = WinCreateStdWindow(HWND_DESKTOP, 0, &flags, nullptr, "t", 0, NULLHANDLE, id, nullptr);
    QCOMPARE(hwnd != NULLHANDLE, created);
    if (hwnd) {
        QVERIFY(WinDestroyWindow(hwnd));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // A refused frame leaves no widget behind.
    QCOMPARE(QApplication::topLevelWidgets().size(), cTopLevels);
}

void FrameTest::childPlacement_data() {
    QTest::addColumn<QRect>("pm");  // x, y, cx, cy in PM terms
    QTest::addColumn<QRect>("qt");
    // The frame is 400 x 300; y counts up from its bottom edge.
    QTest::newRow("along the bottom") << QRect(0, 0, 400, 15) << QRect(0, 285, 400, 15);
    QTest::newRow("above it") << QRect(3, 20, 394, 256) << QRect(3, 24, 394, 256);
    QTest::newRow("top left corner") << QRect(0, 290, 10, 10) << QRect(0, 0, 10, 10);
    QTest::newRow("negative width and height") << QRect(3, 20, -6, -24) << QRect(3, 280, 0, 0);
    QTest::newRow("outside below") << QRect(0, -10, 50, 5) << QRect(0, 305, 50, 5);
}

void FrameTest::childPlacement() {
    QFETCH(QRect, pm);
    QFETCH(QRect, qt);
    HWND hwndFrame = makeFrame(400, 300);
    QVERIFY(hwndFrame);
    QCOMPARE(QtWidgetOf(hwndFrame)->size(), QSize(400, 300));
    HWND hwnd = WinCreateWindow(hwndFrame, WC_ENTRYFIELD, "", WS_VISIBLE, 0, 0, 10, 10, hwndFrame, HWND_TOP, 1, nullptr,
                                nullptr);
    QVERIFY(hwnd);
    QVERIFY(WinSetWindowPos(hwnd, HWND_TOP, pm.x(), pm.y(), pm.width(), pm.height(), SWP_SIZE | SWP_MOVE));
    QCOMPARE(QtWidgetOf(hwnd)->geometry(), qt);
    QCOMPARE(QtRectFromPm(pm.x(), pm.y(), pm.width(), pm.height(), 300), qt);
    WinDestroyWindow(hwndFrame);
}

void FrameTest::childrenKeepTheirDistanceFromTheBottom() {
    HWND hwndFrame = makeFrame(400, 300);
    HWND hwnd = WinCreateWindow(hwndFrame, WC_ENTRYFIELD, "", WS_VISIBLE, 0, 0, 400, 15, hwndFrame, HWND_TOP, 1,
                                nullptr, nullptr);
    QWidget* child = QtWidgetOf(hwnd);
    QCOMPARE(child->geometry(), QRect(0, 285, 400, 15));
    WinSetWindowPos(hwndFrame, HWND_TOP, 0, 0, 400, 500, SWP_SIZE);
    QCOMPARE(child->geometry(), QRect(0, 485, 400, 15));
    // The same when the user resizes.
    QtWidgetOf(hwndFrame)->resize(420, 200);
    QTRY_COMPARE(child->geometry(), QRect(0, 185, 400, 15));
    WinDestroyWindow(hwndFrame);
}

void FrameTest::usersSizeAndStateReachTheCore() {
    HWND hwndFrame = makeFrame(400, 300);
    QWidget* w = QtWidgetOf(hwndFrame);
    w->resize(450, 320);
    QTRY_VERIFY(count(WM_WINDOWPOSCHANGED) >= 1);
    QCOMPARE(last(WM_WINDOWPOSCHANGED)->swp.cx, 450L);
    QCOMPARE(last(WM_WINDOWPOSCHANGED)->swp.cy, 320L);
    SWP swp{};
    QVERIFY(WinQueryWindowPos(hwndFrame, &swp));
    QCOMPARE(swp.cx, 450L);
    QCOMPARE(swp.cy, 320L);

    // The driver's own placing is reported once, by WinSetWindowPos, not again by the widget.
    recorded().clear();
    WinSetWindowPos(hwndFrame, HWND_TOP, 20, 20, 300, 200, SWP_SIZE | SWP_MOVE);
    QCoreApplication::processEvents();
    QCOMPARE(count(WM_WINDOWPOSCHANGED), 1);

    recorded().clear();
    w->showMinimized();
    QTRY_VERIFY(count(WM_WINDOWPOSCHANGED) >= 1);
    QVERIFY(last(WM_WINDOWPOSCHANGED)->swp.fl & SWP_MINIMIZE);
    recorded().clear();
    w->showNormal();
    QTRY_VERIFY(count(WM_WINDOWPOSCHANGED) >= 1);
    const SWP& restored = last(WM_WINDOWPOSCHANGED)->swp;
    QVERIFY(restored.fl & SWP_RESTORE);
    QCOMPARE(restored.cx, 300L);
    QCOMPARE(restored.cy, 200L);
    WinDestroyWindow(hwndFrame);
}

void FrameTest::windowPosFlags() {
    HWND hwndFrame = makeFrame(300, 200);
    QWidget* w = QtWidgetOf(hwndFrame);
    QVERIFY(w->isVisible());
    WinSetWindowPos(hwndFrame, NULLHANDLE, 0, 0, 0, 0, SWP_HIDE);
    QVERIFY(!w->isVisible());
    QVERIFY(!WinIsWindowVisible(hwndFrame));
    // Minimised alone shows the window, minimised, at the size it had.
    WinSetWindowPos(hwndFrame, NULLHANDLE, 0, 0, 0, 0, SWP_MINIMIZE);
    QVERIFY(w->isVisible());
    QVERIFY(w->isMinimized());
    WinSetWindowPos(hwndFrame, NULLHANDLE, 0, 0, 0, 0, SWP_RESTORE);
    QVERIFY(!w->isMinimized());
    QCOMPARE(w->size(), QSize(300, 200));
    WinSetWindowPos(hwndFrame, NULLHANDLE, 0, 0, 0, 0, SWP_MAXIMIZE);
    QVERIFY(w->isMaximized());
    WinDestroyWindow(hwndFrame);
}

void FrameTest::metrics() {
    QCOMPARE(WinQuerySysValue(HWND_DESKTOP, SV_CXSIZEBORDER), 0L);
    QCOMPARE(WinQuerySysValue(HWND_DESKTOP, SV_CYSIZEBORDER), 0L);
    QCOMPARE(WinQuerySysValue(HWND_DESKTOP, SV_CYTITLEBAR), 0L);
    QCOMPARE(WinQuerySysValue(HWND_DESKTOP, SV_CYMENU), LONG(menuBar()->height()));
    QVERIFY(WinQuerySysValue(HWND_DESKTOP, SV_CYMENU) > 10);
    QRect screen = QGuiApplication::primaryScreen()->geometry();
    QCOMPARE(WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN), LONG(screen.width()));
    QCOMPARE(WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN), LONG(screen.height()));
}

void FrameTest::closeEndsTheMessageLoop() {
    HWND hwndFrame = makeFrame(300, 200);
    QWidget* w = QtWidgetOf(hwndFrame);
    // The window manager's close button: the widget stays, the program hears WM_CLOSE.
    w->close();
    QVERIFY(w->isVisible());
    QMSG q;
    QVERIFY(WinGetMsg(pm.hab, &q, NULLHANDLE, 0, 0));
    QCOMPARE(q.msg, ULONG(WM_CLOSE));
    QCOMPARE(q.hwnd, hwndFrame);
    WinDispatchMsg(pm.hab, &q);
    // A frame without a client answers WM_CLOSE with WM_QUIT.
    QVERIFY(!WinGetMsg(pm.hab, &q, NULLHANDLE, 0, 0));
    QCOMPARE(q.msg, ULONG(WM_QUIT));
    WinDestroyWindow(hwndFrame);
}

QTEST_MAIN(FrameTest)
#include "frame_test.moc"
