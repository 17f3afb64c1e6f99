// SPDX-License-Identifier: MIT
// dialog_test.cpp: a dialog from a template: frame and items placed in dialog units, the
// default button, WM_INITDLG, dismissal by a push button and by Escape.
#include <QDialog>
#include <QFontInfo>
#include <QImage>
#include <QPushButton>

#include <functional>
#include <thread>

#include "driverfixture.h"

using namespace fixture;

namespace {

const char* const xpmIcon[] = {
    "4 4 2 1", ". c None", "# c #FF0000", "####", "#..#", "#..#", "####",
};
const ICONDEF icon = {xpmIcon};

const DLGITEMDEF aItems[] = {
    {WC_STATIC, "Vantrel/2", WS_VISIBLE | WS_GROUP | SS_TEXT | DT_CENTER, 3, 116, 220, 8, -1, nullptr},
    {WC_BUTTON, "~OK", WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON | BS_DEFAULT, 76, 6, 74, 12, DID_OK, nullptr},
    {WC_BUTTON, "Other", WS_VISIBLE | BS_PUSHBUTTON, 160, 6, 60, 12, 7, nullptr},
    {WC_STATIC, "[ ~Tcl ]", WS_VISIBLE | WS_GROUP | SS_TEXT | DT_CENTER | DT_MNEMONIC, 1, 91, 220, 8, -1, "12.Times"},
    {WC_STATIC, "#1", WS_VISIBLE | WS_GROUP | SS_ICON, 98, 61, 30, 20, -1, nullptr},
};
const DLGTEMPLATEDEF about = {"About",
                              WS_VISIBLE | WS_CLIPSIBLINGS | WS_SAVEBITS | FS_DLGBORDER,
                              FCF_NOMOVEWITHOWNER,
                              31,
                              16,
                              226,
                              132,
                              437,
                              aItems,
                              sizeof aItems / sizeof aItems[0]};
const DLGITEMDEF aBadItems[] = {
    {"no such class", "x", WS_VISIBLE, 0, 0, 10, 10, 3, nullptr},
};
const DLGTEMPLATEDEF bad = {"Bad", FS_DLGBORDER, 0, 0, 0, 50, 50, 437, aBadItems, 1};

const RESOURCEDEF aResources[] = {
    {RT_DIALOG, 100, &about},
    {RT_DIALOG, 101, &bad},
    {RT_POINTER, 1, &icon},
};

int cInitDlg = 0;
PVOID pInitParams = nullptr;
bool fFocusOnOk = false;

MRESULT EXPENTRY AboutProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    if (msg == WM_INITDLG) {
        ++cInitDlg;
        pInitParams = PVOIDFROMMP(mp2);
        fFocusOnOk = HWNDFROMMP(mp1) && HWNDFROMMP(mp1) == WinWindowFromID(hwnd, DID_OK);
    }
    return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

// Runs action on the template dialog once it shows.
void whenDialogShows(std::function<void(QDialog*)> action) {
    whenShown<QDialog>(action, [](QDialog* d) { return QtHwndOf(d) != NULLHANDLE; });
}

// The item widget whose window text is psz.
QWidget* itemWithText(QDialog* d, const char* psz) {
    for (QWidget* w : d->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        char sz[64] = "";
        if (HWND h = QtHwndOf(w);
            h && h != QtHwndOf(d) && WinQueryWindowText(h, sizeof sz, sz) >= 0 && QByteArray(sz) == psz)
            return w;
    }
    return nullptr;
}

}  // namespace

const RESOURCEMODULE pmProgramModule = {aResources, sizeof aResources / sizeof aResources[0]};

class DialogTest : public QObject {
    Q_OBJECT

    PmThread pm;
    HWND hwndFrame = NULLHANDLE;

private slots:
    void initTestCase() {
        QVERIFY(pm.start());
        hwndFrame = makeFrame(400, 300);
        QVERIFY(activate(hwndFrame));
    }
    void cleanupTestCase() {
        WinDestroyWindow(hwndFrame);
        pm.stop();
    }
    void init() { cInitDlg = 0; }

    void itemsArePlacedInDialogUnits();
    void okDismissesWithItsId();
    void enterPressesTheDefaultButton();
    void escapeDismissesWithCancel();
    void otherButtonDismissesWithItsId();
    void missingItemClassFailsTheDialog();
    void otherThreadGetsAnError();
};

void DialogTest::itemsArePlacedInDialogUnits() {
    QStringList wrong;
    auto expect = [&](bool f, const QString& what) {
        if (!f) wrong << what;
    };
    whenDialogShows([&](QDialog* d) {
        QRect size = QtDialogUnitsToPixels(0, 0, 226, 132);
        expect(size.width() > 226 && size.height() > 132, "a dialog unit is more than a pixel");
        expect(d->size() == size.size(), "dialog size");
        // A dialog border and no title bar.
        expect(d->windowFlags() & Qt::FramelessWindowHint, "frameless");
        expect(d->windowTitle() == QStringLiteral("About"), "title");
        int h = d->height();
        for (const DLGITEMDEF& it : aItems) {
            QWidget* w = itemWithText(d, it.pszText);
            if (!w) {
                wrong << QString::fromUtf8(it.pszText) + ": missing";
                continue;
            }
            // The window is where the template says; its widget may draw a tall font's line
            // a little above and below it.
            QRect du = QtDialogUnitsToPixels(it.x, it.y, it.cx, it.cy);
            QRect want = QtRectFromPm(du.x(), du.y(), du.width(), du.height(), h);
            SWP swp{};
            WinQueryWindowPos(QtHwndOf(w), &swp);
            expect(QRect(swp.x, swp.y, swp.cx, swp.cy) == du, QString::fromUtf8(it.pszText) + ": window place");
            QRect g = w->geometry();
            expect(g.x() == want.x() && g.width() == want.width() && g.height() >= want.height() &&
                       qAbs(g.center().y() - want.center().y()) <= 1,
                   QString::fromUtf8(it.pszText) + ": widget place");
        }
        auto* ok = qobject_cast<QPushButton*>(itemWithText(d, "~OK"));
        expect(ok && ok->isDefault() && ok->text() == QStringLiteral("&OK"), "OK is the default button");
        expect(!qobject_cast<QPushButton*>(itemWithText(d, "Other"))->isDefault(), "Other is not");
        // The presentation font: 12 points of a serif face standing in for Times, its line
        // whole even though the item is only 8 dialog units high.
        QWidget* tcl = itemWithText(d, "[ ~Tcl ]");
        QFontInfo fi(tcl->font());
        expect(fi.pointSize() == 12, "12 points");
        expect(fi.family() != QFontInfo(QApplication::font()).family(), "not the system font");
        expect(tcl->height() >= QFontMetrics(tcl->font()).height(), "the line fits");
        // The icon item draws the program's 4 x 4 icon in its middle: a red corner there.
        QImage img = itemWithText(d, "#1")->grab().toImage();
        QColor corner = img.pixelColor((img.width() - 4) / 2, (img.height() - 4) / 2);
        expect(corner == QColor(Qt::red), "icon drawn");
        if (ok) ok->click();
    });
    int token = 0;
    QCOMPARE(WinDlgBox(HWND_DESKTOP, hwndFrame, AboutProc, NULLHANDLE, 100, &token), ULONG(DID_OK));
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(u"; ")));
    QCOMPARE(cInitDlg, 1);
    QCOMPARE(pInitParams, static_cast<PVOID>(&token));
    // Nothing of the dialog is left.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!QApplication::activeModalWidget());
}

void DialogTest::okDismissesWithItsId() {
    whenDialogShows([](QDialog* d) { QTest::mouseClick(itemWithText(d, "~OK"), Qt::LeftButton); });
    QCOMPARE(WinDlgBox(HWND_DESKTOP, hwndFrame, AboutProc, NULLHANDLE, 100, nullptr), ULONG(DID_OK));
}

void DialogTest::enterPressesTheDefaultButton() {
    whenDialogShows([](QDialog* d) {
        // The focus sits on the first tab stop, the OK button; Enter presses the default.
        QTest::keyClick(d, Qt::Key_Return);
    });
    QCOMPARE(WinDlgBox(HWND_DESKTOP, hwndFrame, AboutProc, NULLHANDLE, 100, nullptr), ULONG(DID_OK));
    QVERIFY(fFocusOnOk);
}

void DialogTest::escapeDismissesWithCancel() {
    whenDialogShows([](QDialog* d) { QTest::keyClick(d, Qt::Key_Escape); });
    QCOMPARE(WinDlgBox(HWND_DESKTOP, hwndFrame, AboutProc, NULLHANDLE, 100, nullptr), ULONG(DID_CANCEL));
}

void DialogTest::otherButtonDismissesWithItsId() {
    whenDialogShows([](QDialog* d) { QTest::mouseClick(itemWithText(d, "Other"), Qt::LeftButton); });
    QCOMPARE(WinDlgBox(HWND_DESKTOP, hwndFrame, AboutProc, NULLHANDLE, 100, nullptr), ULONG(7));
}

void DialogTest::missingItemClassFailsTheDialog() {
    int cTopLevels = QApplication::topLevelWidgets().size();
    QCOMPARE(WinDlgBox(HWND_DESKTOP, hwndFrame, AboutProc, NULLHANDLE, 101, nullptr), ULONG(DID_ERROR));
    QCOMPARE(cInitDlg, 0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(QApplication::topLevelWidgets().size(), cTopLevels);
}

void DialogTest::otherThreadGetsAnError() {
    ULONG result = 0;
    std::thread t([&] {
        HAB hab = WinInitialize(0);
        HMQ hmq = WinCreateMsgQueue(hab, 0);
        result = WinDlgBox(HWND_DESKTOP, HWND_DESKTOP, AboutProc, NULLHANDLE, 100, nullptr);
        WinDestroyMsgQueue(hmq);
        WinTerminate(hab);
    });
    t.join();
    QCOMPARE(result, ULONG(DID_ERROR));
}

QTEST_MAIN(DialogTest)
#include "dialog_test.moc"
