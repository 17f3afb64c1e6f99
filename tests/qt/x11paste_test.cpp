// SPDX-License-Identifier: MIT
// x11paste_test.cpp: under a real X server: text another program holds on the clipboard, or the
// program's own copy, is pasted into an entry field as Qt's clipboard would give it. Its own
// program, which starts no process with QProcess: the thread sanitizer takes a program that
// makes a thread after QProcess's fork for the forked child and ends it, and the paste's fetch
// is such a thread.
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryFile>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include "driverfixture.h"

using namespace fixture;

class X11PasteTest : public QObject {
    Q_OBJECT

    PmThread pm;

private slots:
    void initTestCase() {
        QVERIFY2(QGuiApplication::platformName() == QStringLiteral("xcb"), "needs an X server (run_xvfb.sh)");
        QVERIFY(pm.start());
    }
    void cleanupTestCase() { pm.stop(); }

    void pasteTakesTextAsQtGivesIt_data();
    void pasteTakesTextAsQtGivesIt();
};

// The owner's side of EN_PASTE: it keeps the text it was handed and, as the console does, leaves
// what follows the last line end in the field.
static PFNWP pfnwpBeforeOwning;
static QByteArrayList pastesSeen;
static MRESULT EXPENTRY PasteOwnerProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    if (msg != WM_CONTROL || SHORT2FROMMP(mp1) != EN_PASTE) return pfnwpBeforeOwning(hwnd, msg, mp1, mp2);
    auto* ppi = static_cast<PASTEINFO*>(PVOIDFROMMP(mp2));
    QByteArray text(ppi->pchText, qsizetype(ppi->cbText));
    pastesSeen << text;
    WinSetWindowText(WinWindowFromID(hwnd, 1), text.mid(text.lastIndexOf('\n') + 1).constData());
    return MRFROMLONG(PASTE_END);
}

// The window that owns the clipboard, as the server has it (0: nobody), asked over a connection
// of the test's own.
static xcb_window_t ClipboardOwner() {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    xcb_window_t w = 0;
    if (!xcb_connection_has_error(c)) {
        xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 9, "CLIPBOARD"), nullptr);
        xcb_get_selection_owner_reply_t* owner =
            atom ? xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr) : nullptr;
        w = owner ? owner->owner : 0;
        free(atom);
        free(owner);
    }
    xcb_disconnect(c);
    return w;
}

void X11PasteTest::pasteTakesTextAsQtGivesIt_data() {
    QTest::addColumn<QByteArray>("target");  // what xclip offers the text as; empty: no owner at all;
                                             // "own": copied from a transcript of this program
    QTest::addColumn<QByteArray>("clip");
    QTest::addColumn<QByteArray>("handed");  // what the owner is handed (empty: no EN_PASTE)
    QTest::addColumn<QByteArray>("field");   // the field's text after the paste and a "!" typed at once
    QTest::newRow("lines") << QByteArray("UTF8_STRING") << QByteArray("puts a\nputs \xC3\xBC\r\nrest")
                           << QByteArray("puts a\nputs \xC3\xBC\r\nrest") << QByteArray("rest!");
    QTest::newRow("invalid bytes") << QByteArray("UTF8_STRING") << QByteArray("a\xC0z\n\xFF")
                                   << QByteArray("a\xEF\xBF\xBDz\n\xEF\xBF\xBD") << QByteArray("\xEF\xBF\xBD!");
    QTest::newRow("byte order mark") << QByteArray("UTF8_STRING") << QByteArray("\xEF\xBB\xBFone\ntwo")
                                     << QByteArray("one\ntwo") << QByteArray("two!");
    QByteArray big;  // past what the owner puts in one piece (INCR)
    while (big.size() < 3000000) big += "# a line among many pasted at once, " + QByteArray::number(big.size()) + "\n";
    big += "end";
    QTest::newRow("3 MB, in pieces") << QByteArray("UTF8_STRING") << big << big << QByteArray("end!");
    QTest::newRow("Latin-1 only") << QByteArray("STRING") << QByteArray("caf\xE9\nx") << QByteArray("caf\xC3\xA9\nx")
                                  << QByteArray("x!");
    QTest::newRow("one line") << QByteArray("UTF8_STRING") << QByteArray("no line end") << QByteArray()
                              << QByteArray("no line end!");
    QTest::newRow("one line with a NUL") << QByteArray("UTF8_STRING") << QByteArray("nul\0here", 8) << QByteArray()
                                         << QByteArray("nulhere!");
    QTest::newRow("nothing to paste") << QByteArray() << QByteArray() << QByteArray() << QByteArray("!");
    // Without DISPLAY (Qt may have been given its display otherwise) the fetch has no connection
    // of its own and asks Qt's clipboard.
    QTest::newRow("display not named") << QByteArray("UTF8_STRING") << QByteArray("puts b\nrest")
                                       << QByteArray("puts b\nrest") << QByteArray("rest!");
    QTest::newRow("our own copy") << QByteArray("own") << QByteArray("\xEF\xBB\xBFputs \xC3\xBC\nrest")
                                  << QByteArray("puts \xC3\xBC\nrest") << QByteArray("rest!");
}

// Text another program holds is fetched from it as Qt's clipboard would give it (invalid bytes
// as U+FFFD, no byte order mark, Latin-1 made UTF-8, large text in pieces), and keys typed
// while it comes go in after it; so is the program's own copy, taken as UTF-8.
void X11PasteTest::pasteTakesTextAsQtGivesIt() {
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, clip);
    QFETCH(QByteArray, handed);
    QFETCH(QByteArray, field);
    HWND hwndFrame = makeFrame(300, 100);
    QVERIFY(hwndFrame);
    HWND hwndEntry = WinCreateWindow(hwndFrame, WC_ENTRYFIELD, "", WS_VISIBLE | ES_MARGIN, 0, 0, 300, 15, hwndFrame,
                                     HWND_TOP, 1, nullptr, nullptr);
    WinSendMsg(hwndEntry, EM_SETTEXTLIMIT, MPFROMSHORT(298), MPVOID);
    QWidget* entry = QtWidgetOf(hwndEntry);
    QVERIFY(entry);
    pfnwpBeforeOwning = WinSubclassWindow(hwndFrame, PasteOwnerProc);
    pastesSeen.clear();

    QTemporaryFile file;
    QVERIFY(file.open());
    file.write(clip);
    file.close();
    // The clipboard's owner, spawned (see above).
    pid_t pidClip = -1;
    if (target == "own") {
        HWND hwndMle = WinCreateWindow(hwndFrame, WC_MLE, "", WS_VISIBLE | MLS_READONLY, 0, 20, 300, 80, hwndFrame,
                                       HWND_TOP, 2, nullptr, nullptr);
        QVERIFY(hwndMle);
        WinSendMsg(hwndMle, MLM_INSERT, MPFROMP(clip.constData()), MPVOID);
        WinSendMsg(hwndMle, MLM_SETSEL, MPFROMLONG(0), MPFROMLONG(clip.size()));
        QVERIFY(WinSendMsg(hwndMle, MLM_COPY, MPVOID, MPVOID));
        QTRY_VERIFY(QGuiApplication::clipboard()->ownsClipboard());
    } else if (!target.isEmpty()) {
        QByteArray path = QFile::encodeName(file.fileName());
        char* argv[] = {const_cast<char*>("xclip"),
                        const_cast<char*>("-quiet"),
                        const_cast<char*>("-selection"),
                        const_cast<char*>("clipboard"),
                        const_cast<char*>("-t"),
                        target.data(),
                        const_cast<char*>("-i"),
                        path.data(),
                        nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        int rc = posix_spawnp(&pidClip, "xclip", &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        QCOMPARE(rc, 0);
        QTRY_VERIFY_WITH_TIMEOUT(ClipboardOwner() != 0, 20000);
        QTRY_VERIFY(!QGuiApplication::clipboard()->ownsClipboard());
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(ClipboardOwner() == 0, 20000);
    }

    const QByteArray display = qgetenv("DISPLAY");
    if (QByteArray(QTest::currentDataTag()) == "display not named") qunsetenv("DISPLAY");
    QTest::keyClick(entry, Qt::Key_Insert, Qt::ShiftModifier);
    QTest::keyClicks(entry, QStringLiteral("!"));
    qputenv("DISPLAY", display);
    QTRY_VERIFY_WITH_TIMEOUT(!QtEntryPasting(hwndEntry), 60000);
    QCOMPARE(pastesSeen, handed.isEmpty() ? QByteArrayList() : QByteArrayList({handed}));
    char sz[400] = "";
    WinQueryWindowText(hwndEntry, sizeof sz, sz);
    QCOMPARE(QByteArray(sz), field);

    if (pidClip > 0) {
        kill(pidClip, SIGKILL);
        waitpid(pidClip, nullptr, 0);
    }
    QGuiApplication::clipboard()->clear();
    // Gone or cleared, the owner leaves the clipboard to nobody.
    QTRY_VERIFY_WITH_TIMEOUT(ClipboardOwner() == 0, 20000);
    WinDestroyWindow(hwndFrame);
}

QTEST_MAIN(X11PasteTest)
#include "x11paste_test.moc"
