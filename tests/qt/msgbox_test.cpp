// SPDX-License-Identifier: MIT
// msgbox_test.cpp: message boxes: styles and answers on the window thread, a box asked for
// by another thread shown by the window thread while that thread serves its own messages, and
// the asking thread cancelled.
#include <QAbstractButton>
#include <QMessageBox>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <functional>

#include "driverfixture.h"

using namespace fixture;

namespace {

QMessageBox* visibleBox() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible()) return b;
    return nullptr;
}

void whenBoxShows(std::function<void(QMessageBox*)> action) { whenShown<QMessageBox>(action); }

struct Asker {
    HWND hwndOwner = HWND_DESKTOP;
    const char* text = "Broken pipe";
    ULONG style = MB_OK | MB_ICONHAND;
    std::atomic<ULONG> result{0};
    std::atomic<bool> fReturned{false};
    std::atomic<bool> fAsking{false};
    HWND hwndNotify = NULLHANDLE;  // gets WM_USER when the answer is back
    bool fWindow = false;          // the asking thread makes a window of its own first
    std::atomic<HWND> hwndAsker{NULLHANDLE};
};

#define WM_ASKERPING (WM_USER + 7)
constexpr LONG kPong = 0x5E47;

// The asking thread's own window: answers a ping, so a send to it shows the thread serving.
MRESULT EXPENTRY AskerWindowProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    if (msg == WM_ASKERPING) return MRFROMLONG(kPong);
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

void AskThread(void* p) {
    auto* a = static_cast<Asker*>(p);
    HAB hab = WinInitialize(0);
    WinCreateMsgQueue(hab, 0);
    if (a->fWindow) {
        WinRegisterClass(hab, "MsgBoxTestAsker", AskerWindowProc, 0, 0);
        a->hwndAsker = WinCreateWindow(HWND_OBJECT, "MsgBoxTestAsker", "", 0, 0, 0, 0, 0, NULLHANDLE, HWND_TOP, 0,
                                       nullptr, nullptr);
    }
    a->fAsking = true;
    a->result = WinMessageBox(HWND_DESKTOP, a->hwndOwner, a->text, "Error!", 0, a->style);
    a->fReturned = true;
    if (a->hwndNotify) WinPostMsg(a->hwndNotify, WM_USER, MPVOID, MPVOID);
}

}  // namespace

class MsgBoxTest : public QObject {
    Q_OBJECT

    PmThread pm;
    HWND hwndFrame = NULLHANDLE;

    // The posted messages of the window thread, dispatched; then whether no box is up.
    bool dispatchedAndNoBox() {
        QMSG q;
        while (WinPeekMsg(pm.hab, &q, NULLHANDLE, 0, 0, PM_REMOVE)) WinDispatchMsg(pm.hab, &q);
        return !visibleBox();
    }

    // The window thread's message loop until WM_USER reaches the frame.
    bool runLoopUntilUser() {
        QMSG q;
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [this] { WinPostMsg(hwndFrame, WM_QUIT, MPVOID, MPVOID); });
        guard.start(20000);
        while (WinGetMsg(pm.hab, &q, NULLHANDLE, 0, 0)) {
            if (q.msg == WM_USER) return true;
            WinDispatchMsg(pm.hab, &q);
        }
        return false;
    }

private slots:
    void initTestCase() {
        QVERIFY(pm.start());
        hwndFrame = makeFrame(300, 200);
        QVERIFY(hwndFrame);
    }
    void cleanupTestCase() {
        WinDestroyWindow(hwndFrame);
        pm.stop();
    }
    void cleanup() { QTRY_VERIFY(dispatchedAndNoBox()); }

    void windowThreadBox_data();
    void windowThreadBox();
    void textIsNotMarkup();
    void otherThreadsBoxIsShownByTheWindowThread();
    void desktopBoxFromAnotherThreadLeavesTheWindowUsable();
    void askerServesSendsWhileItsBoxIsUp();
    void cancellingTheAskerClosesItsBox();
};

void MsgBoxTest::windowThreadBox_data() {
    QTest::addColumn<ULONG>("style");
    QTest::addColumn<int>("icon");
    QTest::addColumn<int>("buttons");
    QTest::addColumn<int>("press");
    QTest::addColumn<ULONG>("result");
    QTest::addColumn<bool>("owned");
    QTest::newRow("OK, hand") << ULONG(MB_OK | MB_ICONHAND) << int(QMessageBox::Critical) << int(QMessageBox::Ok)
                              << int(QMessageBox::Ok) << ULONG(MBID_OK) << false;
    QTest::newRow("yes/no, question, yes")
        << ULONG(MB_YESNO | MB_ICONQUESTION) << int(QMessageBox::Question) << int(QMessageBox::Yes | QMessageBox::No)
        << int(QMessageBox::Yes) << ULONG(MBID_YES) << true;
    QTest::newRow("yes/no, no") << ULONG(MB_YESNO | MB_ICONQUESTION) << int(QMessageBox::Question)
                                << int(QMessageBox::Yes | QMessageBox::No) << int(QMessageBox::No) << ULONG(MBID_NO)
                                << true;
    QTest::newRow("OK, exclamation") << ULONG(MB_OK | MB_ICONEXCLAMATION) << int(QMessageBox::Warning)
                                     << int(QMessageBox::Ok) << int(QMessageBox::Ok) << ULONG(MBID_OK) << true;
    QTest::newRow("OK/cancel, cancel") << ULONG(MB_OKCANCEL) << int(QMessageBox::NoIcon)
                                       << int(QMessageBox::Ok | QMessageBox::Cancel) << int(QMessageBox::Cancel)
                                       << ULONG(MBID_CANCEL) << false;
    QTest::newRow("abort/retry/ignore, retry")
        << ULONG(MB_ABORTRETRYIGNORE | MB_ICONASTERISK) << int(QMessageBox::Information)
        << int(QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore) << int(QMessageBox::Retry)
        << ULONG(MBID_RETRY) << false;
}

void MsgBoxTest::windowThreadBox() {
    QFETCH(ULONG, style);
    QFETCH(int, icon);
    QFETCH(int, buttons);
    QFETCH(int, press);
    QFETCH(ULONG, result);
    QFETCH(bool, owned);
    bool fChecked = false;
    whenBoxShows([&](QMessageBox* b) {
        fChecked = b->icon() == QMessageBox::Icon(icon) && int(b->standardButtons()) == buttons &&
                   b->text() == QStringLiteral("Really?") && b->windowTitle() == QStringLiteral("Vantrel/2") &&
                   b->isModal() &&
                   (owned ? b->parentWidget() == QtWidgetOf(hwndFrame) && b->windowModality() == Qt::WindowModal
                          : b->windowModality() == Qt::ApplicationModal);
        b->button(QMessageBox::StandardButton(press))->click();
    });
    QCOMPARE(WinMessageBox(HWND_DESKTOP, owned ? hwndFrame : HWND_DESKTOP, "Really?", "Vantrel/2", 0, style), result);
    QVERIFY(fChecked);
}

void MsgBoxTest::textIsNotMarkup() {
    QString shown;
    bool fPlain = false;
    whenBoxShows([&](QMessageBox* b) {
        shown = b->text();
        fPlain = b->textFormat() == Qt::PlainText;
        b->button(QMessageBox::Ok)->click();
    });
    WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, "<b>a & b</b>", "x", 0, MB_OK);
    QCOMPARE(shown, QStringLiteral("<b>a & b</b>"));
    QVERIFY(fPlain);
}

void MsgBoxTest::otherThreadsBoxIsShownByTheWindowThread() {
    Asker a;
    a.style = MB_YESNO | MB_ICONQUESTION;
    a.hwndNotify = hwndFrame;
    QThread* shownOn = nullptr;
    QString caption;
    whenBoxShows([&](QMessageBox* b) {
        shownOn = b->thread();
        caption = b->windowTitle();
        b->button(QMessageBox::No)->click();
    });
    QVERIFY(_beginthread(AskThread, nullptr, 8192, &a) > 0);
    QVERIFY(runLoopUntilUser());
    QVERIFY(a.fReturned);
    QCOMPARE(a.result.load(), ULONG(MBID_NO));
    QCOMPARE(shownOn, QThread::currentThread());
    QCOMPARE(caption, QStringLiteral("Error!"));
}

void MsgBoxTest::desktopBoxFromAnotherThreadLeavesTheWindowUsable() {
    Asker a;
    a.hwndNotify = hwndFrame;
    bool fModal = true, fFrameEnabled = false;
    whenBoxShows([&](QMessageBox* b) {
        fModal = b->isModal() || b->windowModality() != Qt::NonModal;
        fFrameEnabled = QtWidgetOf(hwndFrame)->isEnabled() && !QApplication::activeModalWidget();
        b->button(QMessageBox::Ok)->click();
    });
    QVERIFY(_beginthread(AskThread, nullptr, 8192, &a) > 0);
    QVERIFY(runLoopUntilUser());
    QCOMPARE(a.result.load(), ULONG(MBID_OK));
    QVERIFY(!fModal);
    QVERIFY(fFrameEnabled);
}

// The asking thread waits for the answer in its own message loop: a message sent to its
// window meanwhile (here by the window thread, while the box is up) is answered at once.
void MsgBoxTest::askerServesSendsWhileItsBoxIsUp() {
    Asker a;
    a.hwndNotify = hwndFrame;
    a.fWindow = true;
    LONG served = 0;
    bool fStillAsking = false;
    whenBoxShows([&](QMessageBox* b) {
        served = LONGFROMMR(WinSendMsg(a.hwndAsker.load(), WM_ASKERPING, MPVOID, MPVOID));
        fStillAsking = b->isVisible() && !a.fReturned;
        b->button(QMessageBox::Ok)->click();
    });
    QVERIFY(_beginthread(AskThread, nullptr, 8192, &a) > 0);
    QVERIFY(runLoopUntilUser());
    QCOMPARE(served, kPong);
    QVERIFY(fStillAsking);
    QCOMPARE(a.result.load(), ULONG(MBID_OK));
}

void MsgBoxTest::cancellingTheAskerClosesItsBox() {
    Asker a;
    TID tid = TID(_beginthread(AskThread, nullptr, 8192, &a));
    QVERIFY(tid > 0);
    QTRY_VERIFY(visibleBox());
    QCOMPARE(DosKillThread(tid), APIRET(NO_ERROR));
    QVERIFY(!a.fReturned);
    // The window thread closes the box once its message loop runs again; nothing is left waiting.
    QTRY_VERIFY(dispatchedAndNoBox());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (QWidget* w : QApplication::topLevelWidgets()) QVERIFY(!qobject_cast<QMessageBox*>(w));
}

QTEST_MAIN(MsgBoxTest)
#include "msgbox_test.moc"
