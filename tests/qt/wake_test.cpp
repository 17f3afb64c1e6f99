// SPDX-License-Identifier: MIT
// wake_test.cpp: the window thread waits inside Qt's event loop yet serves messages sent
// and posted from other threads at once, also while a modal box of its own is up.
#include <QMessageBox>
#include <QAbstractButton>
#include <QThread>
#include <QTimer>

#include <time.h>

#include <atomic>
#include <thread>
#include <vector>

#include "driverfixture.h"

using namespace fixture;

namespace {

constexpr ULONG WM_ECHO = WM_USER + 1;
constexpr ULONG WM_DONE = WM_USER + 2;

std::atomic<int> cEchoes{0};
std::atomic<bool> fOffThread{false};
std::atomic<bool> fBoxUpDuringEcho{false};

MRESULT EXPENTRY EchoProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    if (msg == WM_ECHO) {
        if (!QtOnWindowThread()) fOffThread = true;
        if (QApplication::activeModalWidget()) fBoxUpDuringEcho = true;
        ++cEchoes;
        return MRFROMLONG(LONGFROMMP(mp1) + 1);
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

// Another PM thread sending n echoes, then posting WM_DONE.
void Sender(HWND hwnd, int n, std::atomic<int>* pcWrong) {
    HAB hab = WinInitialize(0);
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    for (int i = 0; i < n; ++i)
        if (LONGFROMMR(WinSendMsg(hwnd, WM_ECHO, MPFROMLONG(i), MPVOID)) != i + 1) ++*pcWrong;
    WinPostMsg(hwnd, WM_DONE, MPVOID, MPVOID);
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
}

}  // namespace

class WakeTest : public QObject {
    Q_OBJECT

    PmThread pm;
    HWND hwnd = NULLHANDLE;

    // WinGetMsg until cDone WM_DONEs came, with a guard against hanging.
    int loopUntilDone(int cDone) {
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [this] { WinPostMsg(hwnd, WM_QUIT, MPVOID, MPVOID); });
        guard.start(30000);
        int n = 0;
        QMSG q;
        while (n < cDone && WinGetMsg(pm.hab, &q, NULLHANDLE, 0, 0)) {
            if (q.msg == WM_DONE)
                ++n;
            else
                WinDispatchMsg(pm.hab, &q);
        }
        return n;
    }

private slots:
    void initTestCase() {
        QVERIFY(pm.start());
        QVERIFY(WinRegisterClass(pm.hab, "qt.test.echo", EchoProc, 0, 0));
        hwnd =
            WinCreateWindow(HWND_OBJECT, "qt.test.echo", "", 0, 0, 0, 0, 0, NULLHANDLE, HWND_TOP, 1, nullptr, nullptr);
        QVERIFY(hwnd);
    }
    void cleanupTestCase() {
        WinDestroyWindow(hwnd);
        pm.stop();
    }
    void init() {
        cEchoes = 0;
        fOffThread = false;
        fBoxUpDuringEcho = false;
    }

    void sendsFromManyThreadsAreAllServed();
    void qtKeepsRunningWhileWaiting();
    void sendIsServedWhileAModalBoxIsUp();
    void postWakesTheWait();
    void filteredGetMsgWaitsWithoutSpinning();
};

void WakeTest::sendsFromManyThreadsAreAllServed() {
    std::atomic<int> cWrong{0};
    std::vector<std::thread> senders;
    for (int i = 0; i < 4; ++i) senders.emplace_back(Sender, hwnd, 2000, &cWrong);
    QCOMPARE(loopUntilDone(4), 4);
    for (auto& t : senders) t.join();
    QCOMPARE(cEchoes.load(), 8000);
    QCOMPARE(cWrong.load(), 0);
    QVERIFY(!fOffThread);
}

void WakeTest::qtKeepsRunningWhileWaiting() {
    // A Qt timer fires while the thread waits in WinGetMsg; it is what ends the wait.
    bool fFired = false;
    QTimer::singleShot(20, [&] {
        fFired = true;
        WinPostMsg(hwnd, WM_DONE, MPVOID, MPVOID);
    });
    QCOMPARE(loopUntilDone(1), 1);
    QVERIFY(fFired);
}

void WakeTest::sendIsServedWhileAModalBoxIsUp() {
    std::atomic<int> cWrong{0};
    std::thread sender;
    // Once the box is up, another thread sends; the box is closed only after every reply.
    auto* poll = new QTimer;
    poll->setInterval(5);
    QObject::connect(poll, &QTimer::timeout, poll, [&, poll] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        if (!sender.joinable()) sender = std::thread(Sender, hwnd, 200, &cWrong);
        if (cEchoes.load() == 200) {
            poll->stop();
            poll->deleteLater();
            box->button(QMessageBox::Ok)->click();
        }
    });
    poll->start();
    QCOMPARE(WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, "wait", "t", 0, MB_OK), ULONG(MBID_OK));
    QCOMPARE(loopUntilDone(1), 1);  // the sender's WM_DONE, posted while the box was up
    sender.join();
    QCOMPARE(cEchoes.load(), 200);
    QCOMPARE(cWrong.load(), 0);
    QVERIFY(fBoxUpDuringEcho);
}

void WakeTest::postWakesTheWait() {
    std::thread poster([this] {
        HAB hab = WinInitialize(0);
        HMQ hmq = WinCreateMsgQueue(hab, 0);
        for (int i = 0; i < 100; ++i) WinPostMsg(hwnd, WM_ECHO, MPFROMLONG(i), MPVOID);
        WinPostMsg(hwnd, WM_DONE, MPVOID, MPVOID);
        WinDestroyMsgQueue(hmq);
        WinTerminate(hab);
    });
    QCOMPARE(loopUntilDone(1), 1);
    poster.join();
    QCOMPARE(cEchoes.load(), 100);  // dispatched in order, before WM_DONE
}

// A posted message the filter leaves waiting is work for the core but not for this
// WinGetMsg: the wait still sleeps in Qt's loop instead of spinning on it.
void WakeTest::filteredGetMsgWaitsWithoutSpinning() {
    WinPostMsg(hwnd, WM_ECHO, MPVOID, MPVOID);  // not wanted by the filter below
    QTimer::singleShot(300, [this] { WinPostMsg(hwnd, WM_DONE, MPVOID, MPVOID); });
    timespec t0, t1;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t0);
    QMSG q;
    QVERIFY(WinGetMsg(pm.hab, &q, NULLHANDLE, WM_DONE, WM_DONE));
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t1);
    QCOMPARE(q.msg, WM_DONE);
    double cpuMs = (t1.tv_sec - t0.tv_sec) * 1e3 + (t1.tv_nsec - t0.tv_nsec) / 1e6;
    QVERIFY2(cpuMs < 150, qPrintable(QString::number(cpuMs)));  // a spin would burn all 300 ms
    QVERIFY(WinGetMsg(pm.hab, &q, NULLHANDLE, 0, 0));
    QCOMPARE(q.msg, WM_ECHO);
}

QTEST_MAIN(WakeTest)
#include "wake_test.moc"
