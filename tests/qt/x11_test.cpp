// SPDX-License-Identifier: MIT
// x11_test.cpp: under a real X server: text typed into an entry field placed 15 pixels high in the
// fixed font is drawn legibly inside that band, and a held key is repeated downs and one up.
#include <QImage>
#include <QLineEdit>
#include <QProcess>
#include <QStandardPaths>

#include "driverfixture.h"
#include "transcript.h"

using namespace fixture;

namespace {

struct Ink {
    int cDark = 0;
    int top = -1, bottom = -1;  // rows holding dark pixels
};

// Dark pixels inside the frame line the entry field draws around itself.
Ink InkOf(const QImage& img) {
    Ink ink;
    for (int y = 1; y < img.height() - 1; ++y)
        for (int x = 1; x < img.width() - 1; ++x)
            if (qGray(img.pixel(x, y)) < 110) {
                ++ink.cDark;
                if (ink.top < 0) ink.top = y;
                ink.bottom = y;
            }
    return ink;
}

}  // namespace

class X11Test : public QObject {
    Q_OBJECT

    PmThread pm;

private slots:
    void initTestCase() {
        QVERIFY2(QGuiApplication::platformName() == QStringLiteral("xcb"), "needs an X server (run_xvfb.sh)");
        QVERIFY(pm.start());
    }
    void cleanupTestCase() { pm.stop(); }

    void typedTextIsLegibleInFifteenPixels();
    void heldKeyIsRepeatedDownsAndOneUp();
};

void X11Test::typedTextIsLegibleInFifteenPixels() {
    for (const char* tool : {"xdotool", "import"})
        QVERIFY2(!QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty(), tool);
    ULONG fl = FCF_TITLEBAR;
    HWND hwndFrame = WinCreateStdWindow(HWND_DESKTOP, 0, &fl, nullptr, "Vantrel/2", 0, NULLHANDLE, 0, nullptr);
    QVERIFY(hwndFrame);
    WinSetWindowPos(hwndFrame, HWND_TOP, 100, 200, 480, 240, SWP_SIZE | SWP_MOVE);
    // The console's layout: the line along the bottom, 15 pixels high, the view above it.
    HWND hwndEntry = WinCreateWindow(hwndFrame, WC_ENTRYFIELD, "", WS_VISIBLE | ES_AUTOSCROLL | ES_MARGIN, 0, 0, 480,
                                     15, hwndFrame, HWND_TOP, 1, nullptr, nullptr);
    HWND hwndMle =
        WinCreateWindow(hwndFrame, WC_MLE, "", WS_VISIBLE | MLS_BORDER | MLS_VSCROLL | MLS_HSCROLL | MLS_READONLY, 3,
                        20, 474, 216, hwndFrame, HWND_TOP, 1, nullptr, nullptr);
    QVERIFY(hwndEntry && hwndMle);
    WinSendMsg(hwndMle, MLM_INSERT, MPFROMP("% puts \"Hello, world\"\r\nHello, world\r\n% "), MPVOID);
    auto* entry = qobject_cast<QLineEdit*>(QtWidgetOf(hwndEntry));
    QVERIFY(entry);
    QCOMPARE(entry->height(), 15);

    WinSetWindowPos(hwndFrame, HWND_TOP, 0, 0, 0, 0, SWP_SHOW | SWP_ACTIVATE);
    QVERIFY(activate(hwndFrame));
    WinSetFocus(HWND_DESKTOP, hwndEntry);
    QTRY_VERIFY(entry->hasFocus());
    Ink empty = InkOf(entry->grab().toImage());

    // Typed as a user types: through the X server.
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("5"),
                                              QStringLiteral("puts [expr {6*7}]")});
    QVERIFY(xdotool.waitForStarted());
    QTRY_COMPARE_WITH_TIMEOUT(entry->text(), QStringLiteral("puts [expr {6*7}]"), 20000);
    QVERIFY(xdotool.state() == QProcess::NotRunning || xdotool.waitForFinished());
    QTest::qWait(50);  // let the last keystroke's repaint reach the screen before the shot

    QString shot = qEnvironmentVariable("VANTREL_SCREENSHOT");
    if (!shot.isEmpty()) {
        QProcess import;
        import.start(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), shot});
        QVERIFY(import.waitForFinished(20000));
        QCOMPARE(import.exitCode(), 0);
    }

    // The text's ink: plenty of it, inside the band, tall enough to read.
    QImage img = entry->grab().toImage();
    Ink ink = InkOf(img);
    QVERIFY2(empty.cDark <= 15, qPrintable(QString::number(empty.cDark)));  // at most the text cursor
    QVERIFY2(ink.cDark > empty.cDark + 100, qPrintable(QString::number(ink.cDark)));
    QVERIFY(ink.top >= 1 && ink.bottom <= 13);
    QVERIFY2(ink.bottom - ink.top + 1 >= 9, qPrintable(QStringLiteral("%1..%2").arg(ink.top).arg(ink.bottom)));
    WinDestroyWindow(hwndFrame);
}

// A held key is repeated downs and one up for the owner, however late the window thread reads
// the server's events: the server is asked to repeat it as presses alone (XKB), so no release
// comes before the key is really up.
void X11Test::heldKeyIsRepeatedDownsAndOneUp() {
    QVERIFY2(QtKeyRepeatDetectable(), "the server repeats held keys as presses alone");
    HWND hwndFrame = makeFrame(300, 100);
    QVERIFY(hwndFrame);
    HWND hwndEntry = WinCreateWindow(hwndFrame, WC_ENTRYFIELD, "", WS_VISIBLE | ES_MARGIN, 0, 0, 300, 15, hwndFrame,
                                     HWND_TOP, 1, nullptr, nullptr);
    QVERIFY(activate(hwndFrame));
    WinSetFocus(HWND_DESKTOP, hwndEntry);
    QTRY_VERIFY(QtWidgetOf(hwndEntry)->hasFocus());
    recorded().clear();
    auto count = [](USHORT vk, USHORT fsWanted) {
        int n = 0;
        for (const Recorded& r : recorded())
            if (r.msg == WM_CHAR && SHORT2FROMMP(r.mp2) == vk && (SHORT1FROMMP(r.mp1) & fsWanted)) ++n;
        return n;
    };
    auto ups = [&] { return count(VK_NEWLINE, KC_KEYUP); };
    // Held until the server has repeated it twice (after 660 ms, then 25 a second), however
    // slowly the server and this thread get to run, then released.
    auto xdotool = [](const char* pszAction, const char* pszKey) {
        QProcess p;
        p.start(QStringLiteral("xdotool"), {QString::fromLatin1(pszAction), QString::fromLatin1(pszKey)});
        return p.waitForFinished(20000) && p.exitCode() == 0;
    };
    QVERIFY(xdotool("keydown", "Return"));
    QTRY_VERIFY_WITH_TIMEOUT(count(VK_NEWLINE, KC_PREVDOWN) >= 2, 20000);
    QVERIFY(xdotool("keyup", "Return"));
    // Nothing more comes after the release: F2, pressed after it, arrives after anything the
    // held key still brings.
    QVERIFY(xdotool("key", "F2"));
    QTRY_VERIFY_WITH_TIMEOUT(count(VK_F2, KC_KEYUP) >= 1, 10000);
    int cDowns = 0, cRepeats = 0;
    for (const Recorded& r : recorded()) {
        if (r.msg != WM_CHAR) continue;
        USHORT fs = SHORT1FROMMP(r.mp1);
        if (SHORT2FROMMP(r.mp2) == VK_F2) break;
        QCOMPARE(SHORT2FROMMP(r.mp2), USHORT(VK_NEWLINE));
        if (fs & KC_KEYUP) continue;
        ++cDowns;
        if (fs & KC_PREVDOWN) ++cRepeats;
    }
    QCOMPARE(ups(), 1);
    QVERIFY2(cRepeats >= 2, qPrintable(QString::number(cRepeats)));
    QCOMPARE(cDowns, cRepeats + 1);
    WinDestroyWindow(hwndFrame);
}

QTEST_MAIN(X11Test)
#include "x11_test.moc"
