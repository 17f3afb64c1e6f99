// SPDX-License-Identifier: MIT
// entryfield_test.cpp: the entry field's byte limit, pasted lines, selection in bytes and across
// focus changes, clipboard messages, window text, font, and the keys it hands to its owner.
#include <QAbstractButton>
#include <QClipboard>
#include <QFontInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>

#include "driverfixture.h"
#include "transcript.h"

using namespace fixture;

class EntryFieldTest : public QObject {
    Q_OBJECT

    PmThread pm;
    HWND hwndFrame = NULLHANDLE;
    HWND hwndEntry = NULLHANDLE;
    QLineEdit* entry = nullptr;

    void reset(const QString& text, int limit) {
        WinSendMsg(hwndEntry, EM_SETTEXTLIMIT, MPFROMSHORT(limit), MPVOID);
        entry->setText(text);
        entry->setFocus();
        recorded().clear();
    }

private slots:
    void initTestCase();
    void cleanupTestCase();

    void typingStopsAtTheByteLimit_data();
    void typingStopsAtTheByteLimit();
    void pasteOfOneLineKeepsToTheLimit_data();
    void pasteOfOneLineKeepsToTheLimit();
    void pasteWithALineEndGoesToTheOwner_data();
    void pasteWithALineEndGoesToTheOwner();
    void longPasteComesBeforeKeysTypedMeanwhile();
    void querySelInBytes();
    void setSelInBytes();
    void selectionOutlivesTheFocus_data();
    void selectionOutlivesTheFocus();
    void clipboardMessages();
    void windowTextCutsAtACharacter();
    void fixedFontFitsTheLine();
    void keysItDoesNotTakeGoToTheOwner();
    void repeatQtDidNotMarkIsStillARepeat();
    void keySentAsCharMessageIsTyped();
};

void EntryFieldTest::initTestCase() {
    QVERIFY(pm.start());
    hwndFrame = makeFrame(400, 100);
    QVERIFY(hwndFrame);
    hwndEntry = WinCreateWindow(hwndFrame, WC_ENTRYFIELD, "", WS_VISIBLE | ES_AUTOSCROLL | ES_MARGIN, 0, 0, 400, 15,
                                hwndFrame, HWND_TOP, 1, nullptr, nullptr);
    QVERIFY(hwndEntry);
    entry = qobject_cast<QLineEdit*>(QtWidgetOf(hwndEntry));
    QVERIFY(entry);
    QVERIFY(activate(hwndFrame));
    WinSetFocus(HWND_DESKTOP, hwndEntry);
    QTRY_COMPARE(WinQueryFocus(HWND_DESKTOP), hwndEntry);
}

void EntryFieldTest::cleanupTestCase() {
    WinDestroyWindow(hwndFrame);
    pm.stop();
}

void EntryFieldTest::typingStopsAtTheByteLimit_data() {
    QTest::addColumn<int>("limit");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("kept");
    QTest::newRow("ASCII") << 5 << "abcdefg"
                           << "abcde";
    QTest::newRow("two-byte letters") << 5 << QString::fromUtf8("aééé") << QString::fromUtf8("aéé");
    // 4 bytes left room for "a" and one é; a second é would straddle the limit.
    QTest::newRow("no half character") << 4 << QString::fromUtf8("aéé") << QString::fromUtf8("aé");
    QTest::newRow("three-byte sign") << 4 << QString::fromUtf8("€€") << QString::fromUtf8("€");
    QTest::newRow("under the limit") << 300 << "puts hello"
                                     << "puts hello";
}

void EntryFieldTest::typingStopsAtTheByteLimit() {
    QFETCH(int, limit);
    QFETCH(QString, typed);
    QFETCH(QString, kept);
    reset(QString(), limit);
    // Each character as a key with its text, as an input method would give it.
    for (QChar c : typed) {
        QTest::sendKeyEvent(QTest::Press, entry, Qt::Key_unknown, QString(c), Qt::NoModifier);
        QTest::sendKeyEvent(QTest::Release, entry, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
    QCOMPARE(entry->text(), kept);
    QVERIFY(entry->text().toUtf8().size() <= limit);
}

// An owner that takes the line at each released Enter, as a console does: records it, empties
// it. A line starting with "!" it cannot send: it leaves it in the field, as a console does.
// Beeps, counted on their way to the driver.
static int cAlarms;
static const PmDriver* pDriverUncounted;
static PmDriver driverCounting;
static BOOL CountAlarm(ULONG rgfType) {
    cAlarms++;
    return pDriverUncounted->alarm ? pDriverUncounted->alarm(rgfType) : FALSE;
}
// The beeps since the last call.
static int alarms() {
    if (!pDriverUncounted) {
        pDriverUncounted = PmCurrentDriver();
        driverCounting = *pDriverUncounted;
        driverCounting.alarm = CountAlarm;
        PmUseDriver(&driverCounting);
    }
    int c = cAlarms;
    cAlarms = 0;
    return c;
}

// The owner's side of EN_PASTE, as a test sets it: what it was handed, and how many lines it
// takes (one per notification) before it says the paste is over. With fAsConsole it takes
// them as the console does, the whole lines into linesTaken and the last one into the field.
static PFNWP pfnwpBeforeOwning;
static QByteArrayList pastesSeen;  // the text of each paste, as at its first notification
static int cNotifications;
static int cLinesToTake;
static bool fAsConsole;
static bool fLaterFirst;
static QList<ULONG> slicesSeen;  // the slice of each notification
static QStringList linesTaken;
static MRESULT EXPENTRY PasteOwnerProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    if (msg != WM_CONTROL || SHORT2FROMMP(mp1) != EN_PASTE) return pfnwpBeforeOwning(hwnd, msg, mp1, mp2);
    auto* ppi = static_cast<PASTEINFO*>(PVOIDFROMMP(mp2));
    ++cNotifications;
    if (cNotifications == 1) pastesSeen << QByteArray(ppi->pchText, qsizetype(ppi->cbText));
    slicesSeen << ppi->cSlices;
    // Asked to, the owner first waits a slice, as it does while the interpreter is behind.
    if (fLaterFirst && cNotifications == 1) return MRFROMLONG(PASTE_LATER);
    if (!fAsConsole) return MRFROMLONG(++ppi->ibNext <= ULONG(cLinesToTake) ? PASTE_NEXT : PASTE_END);
    const char* pch = ppi->pchText + ppi->ibNext;
    const char* pchEnd = static_cast<const char*>(memchr(pch, '\n', ppi->cbText - ppi->ibNext));
    if (!pchEnd) {
        WinSetWindowText(WinWindowFromID(hwnd, 1), QByteArray(pch, ppi->pchText + ppi->cbText - pch).constData());
        return MRFROMLONG(PASTE_END);
    }
    linesTaken << QString::fromUtf8(pch, pchEnd - pch);
    ppi->ibNext = ULONG(pchEnd + 1 - ppi->pchText);
    return MRFROMLONG(PASTE_NEXT);
}

void EntryFieldTest::pasteOfOneLineKeepsToTheLimit_data() {
    QTest::addColumn<int>("limit");
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("clip");
    QTest::addColumn<QString>("after");
    QTest::addColumn<int>("beeps");
    QTest::addColumn<int>("how");  // 0 EM_PASTE, 1 Shift+Insert, 2 Ctrl+V
    QTest::newRow("fits exactly") << 6 << "ab" << QString::fromUtf8("cdé") << QString::fromUtf8("abcdé") << 0 << 0;
    QTest::newRow("too long: nothing goes in") << 6 << "ab"
                                               << "cdefgh"
                                               << "ab" << 1 << 2;
    QTest::newRow("too long by half a character") << 6 << "ab" << QString::fromUtf8("cdé€") << "ab" << 1 << 0;
    QTest::newRow("full: nothing goes in") << 3 << "abc"
                                           << "d"
                                           << "abc" << 1 << 1;
    QTest::newRow("NULs take no room") << 3 << "" << QString::fromUtf8("a\0\0\0bc", 6) << "abc" << 0 << 0;
}

// Text without a line end is the field's own: it goes in whole, or not at all with a beep.
void EntryFieldTest::pasteOfOneLineKeepsToTheLimit() {
    QFETCH(int, limit);
    QFETCH(QString, before);
    QFETCH(QString, clip);
    QFETCH(QString, after);
    QFETCH(int, beeps);
    QFETCH(int, how);
    reset(before, limit);
    entry->end(false);
    QGuiApplication::clipboard()->setText(clip);
    pastesSeen.clear();
    pfnwpBeforeOwning = WinSubclassWindow(hwndFrame, PasteOwnerProc);
    alarms();
    if (how == 0)
        QVERIFY(WinSendMsg(hwndEntry, EM_PASTE, MPVOID, MPVOID));
    else if (how == 1)
        QTest::keyClick(entry, Qt::Key_Insert, Qt::ShiftModifier);
    else
        QTest::keyClick(entry, Qt::Key_V, Qt::ControlModifier);
    WinSubclassWindow(hwndFrame, pfnwpBeforeOwning);
    QVERIFY(!QtEntryPasting(hwndEntry));
    QCOMPARE(pastesSeen, QByteArrayList());
    QCOMPARE(entry->text(), after);
    QCOMPARE(alarms(), beeps);
    QCOMPARE(QGuiApplication::clipboard()->text(), clip);  // nothing taken from it
}

void EntryFieldTest::pasteWithALineEndGoesToTheOwner_data() {
    QTest::addColumn<QString>("clip");
    QTest::addColumn<int>("lines");  // the owner takes this many, then ends the paste
    QTest::addColumn<int>("how");
    QTest::addColumn<bool>("later");  // the owner first asks for the next slice
    QTest::newRow("a line end") << "set a 1\nputs $a" << 1 << 0 << false;
    QTest::newRow("CR LF and a lone CR, as they came") << "a\r\nb\rc" << 2 << 1 << false;
    QTest::newRow("ends with a line end") << "c\n" << 0 << 2 << false;
    QTest::newRow("NULs and other scripts, as they came")
        << QString::fromUtf8("pu\0ts é\n\0\n€\0c", 16) << 3 << 0 << false;
    QTest::newRow("the owner waits a slice") << "a\nb\nc" << 2 << 0 << true;
}

// Text that holds a line end goes to the owner whole, as UTF-8, one notification per line it
// takes; the field itself changes nothing, and the clipboard keeps it all.
void EntryFieldTest::pasteWithALineEndGoesToTheOwner() {
    QFETCH(QString, clip);
    QFETCH(int, lines);
    QFETCH(int, how);
    QFETCH(bool, later);
    reset("typed", 300);
    QGuiApplication::clipboard()->setText(clip);
    pastesSeen.clear();
    slicesSeen.clear();
    fLaterFirst = later;
    cNotifications = 0;
    cLinesToTake = lines;
    fAsConsole = false;
    pfnwpBeforeOwning = WinSubclassWindow(hwndFrame, PasteOwnerProc);
    alarms();
    if (how == 0)
        QVERIFY(WinSendMsg(hwndEntry, EM_PASTE, MPVOID, MPVOID));
    else if (how == 1)
        QTest::keyClick(entry, Qt::Key_Insert, Qt::ShiftModifier);
    else
        QTest::keyClick(entry, Qt::Key_V, Qt::ControlModifier);
    QTRY_VERIFY(!QtEntryPasting(hwndEntry));
    WinSubclassWindow(hwndFrame, pfnwpBeforeOwning);
    QCOMPARE(pastesSeen, QByteArrayList({clip.toUtf8()}));
    fLaterFirst = false;
    QCOMPARE(cNotifications, lines + 1 + int(later));
    // All in the first slice, or the rest in the one after the owner asked for it.
    QCOMPARE(slicesSeen.first(), 1u);
    QCOMPARE(slicesSeen.last(), later ? 2u : 1u);
    QCOMPARE(entry->text(), QString("typed"));
    QCOMPARE(alarms(), 0);
    QCOMPARE(QGuiApplication::clipboard()->text(), clip);
}

// A paste too long for one pass of the event loop goes on in later passes; keys typed while
// it goes on (an Enter among them) wait for its end, so they act on what the paste left.
void EntryFieldTest::longPasteComesBeforeKeysTypedMeanwhile() {
    reset(QString(), 300);
    QStringList lines;
    for (int i = 0; i < 20000; i++) lines << QString("line %1").arg(i);
    QGuiApplication::clipboard()->setText(lines.join(u'\n') + "\nta");
    linesTaken.clear();
    fAsConsole = true;
    pfnwpBeforeOwning = WinSubclassWindow(hwndFrame, PasteOwnerProc);
    QVERIFY(WinSendMsg(hwndEntry, EM_PASTE, MPVOID, MPVOID));
    QTest::keyClicks(entry, "il");
    QTest::keyClick(entry, Qt::Key_Return);
    QTest::keyClick(entry, Qt::Key_X);
    QTRY_VERIFY_WITH_TIMEOUT(!QtEntryPasting(hwndEntry), 60000);
    WinSubclassWindow(hwndFrame, pfnwpBeforeOwning);
    fAsConsole = false;
    QCOMPARE(linesTaken, lines);
    QCOMPARE(entry->text(), QString("tailx"));
    // The Enter came after the paste, to the owner, with the line the paste left and the keys.
    const Recorded* enter = nullptr;
    for (const Recorded& r : recorded())
        if (r.msg == WM_CHAR && SHORT2FROMMP(r.mp2) == VK_NEWLINE && !(SHORT1FROMMP(r.mp1) & KC_KEYUP)) enter = &r;
    QVERIFY(enter);
}

void EntryFieldTest::querySelInBytes() {
    reset(QString::fromUtf8("aé€b"), 300);
    entry->setSelection(1, 2);  // "é€": bytes 1 to 6
    MRESULT mr = WinSendMsg(hwndEntry, EM_QUERYSEL, MPVOID, MPVOID);
    QCOMPARE(SHORT1FROMMR(mr), USHORT(1));
    QCOMPARE(SHORT2FROMMR(mr), USHORT(6));
    entry->end(false);
    mr = WinSendMsg(hwndEntry, EM_QUERYSEL, MPVOID, MPVOID);
    QCOMPARE(SHORT1FROMMR(mr), USHORT(7));
    QCOMPARE(SHORT2FROMMR(mr), USHORT(7));
}

void EntryFieldTest::setSelInBytes() {
    reset(QString::fromUtf8("aé€b"), 300);
    WinSendMsg(hwndEntry, EM_SETSEL, MPFROM2SHORT(1, 6), MPVOID);
    QCOMPARE(entry->selectedText(), QString::fromUtf8("é€"));
    // An offset inside a character moves back to its start.
    WinSendMsg(hwndEntry, EM_SETSEL, MPFROM2SHORT(2, 4), MPVOID);
    QCOMPARE(entry->selectedText(), QString::fromUtf8("é"));
}

// What takes the focus away from the entry field.
enum class Away { OtherControl, ClickOnOtherControl, PopupMenu, ModalBox };
Q_DECLARE_METATYPE(Away)

void EntryFieldTest::selectionOutlivesTheFocus_data() {
    QTest::addColumn<Away>("away");
    QTest::addColumn<bool>("backwards");  // selected with Shift+Left: the cursor at its start
    QTest::newRow("another control") << Away::OtherControl << false;
    QTest::newRow("a click on another control, backwards") << Away::ClickOnOtherControl << true;
    QTest::newRow("a pop-up menu") << Away::PopupMenu << false;
    QTest::newRow("a modal box, backwards") << Away::ModalBox << true;
}

// The selection stays, reported by EM_QUERYSEL, while another control, a menu or a box has
// the focus and once the field has it back; meanwhile it shows in a paler highlight.
void EntryFieldTest::selectionOutlivesTheFocus() {
    QFETCH(Away, away);
    QFETCH(bool, backwards);
    reset(QString::fromUtf8("h\u00e9llo world"), 300);
    QTRY_VERIFY(entry->hasFocus());
    entry->end(false);
    if (backwards) {
        for (int i = 0; i < 5; i++) QTest::keyClick(entry, Qt::Key_Left, Qt::ShiftModifier);
    } else {
        WinSendMsg(hwndEntry, EM_SETSEL, MPFROM2SHORT(7, 12), MPVOID);
    }
    QCOMPARE(entry->selectedText(), QStringLiteral("world"));
    const int iCursor = entry->cursorPosition();
    QCOMPARE(iCursor, backwards ? 6 : 11);  // in characters
    const QColor clrFocused = entry->palette().color(QPalette::Active, QPalette::Highlight);
    auto checkKept = [&] {
        MRESULT mr = WinSendMsg(hwndEntry, EM_QUERYSEL, MPVOID, MPVOID);
        QCOMPARE(QList<int>({SHORT1FROMMR(mr), SHORT2FROMMR(mr)}), QList<int>({7, 12}));
        QCOMPARE(entry->selectedText(), QStringLiteral("world"));
        QCOMPARE(entry->cursorPosition(), iCursor);
    };
    // Unfocused, the selection is still drawn, in a paler colour.
    auto checkShownMuted = [&] {
        const QColor clrMuted = entry->palette().color(QPalette::Active, QPalette::Highlight);
        QVERIFY(clrMuted != clrFocused);
        const QImage img = entry->grab().toImage();
        int cMuted = 0;
        for (int y = 0; y < img.height(); y++)
            for (int x = 0; x < img.width(); x++) cMuted += img.pixelColor(x, y) == clrMuted;
        QVERIFY(cMuted > 20);
    };

    HWND hwndOther = WinCreateWindow(hwndFrame, WC_ENTRYFIELD, "other", WS_VISIBLE, 0, 40, 200, 15, hwndFrame, HWND_TOP,
                                     2, nullptr, nullptr);
    QVERIFY(hwndOther);
    QWidget* other = QtWidgetOf(hwndOther);
    switch (away) {
    case Away::OtherControl:
        WinSetFocus(HWND_DESKTOP, hwndOther);
        QTRY_VERIFY(other->hasFocus());
        checkKept();
        checkShownMuted();
        break;
    case Away::ClickOnOtherControl:
        QTest::mouseClick(other, Qt::LeftButton, {}, QPoint(5, 5));
        QTRY_VERIFY(other->hasFocus());
        checkKept();
        checkShownMuted();
        break;
    case Away::PopupMenu: {
        QMenu menu;
        menu.addAction("item");
        menu.popup(entry->mapToGlobal(QPoint(0, 0)));
        QTRY_VERIFY(menu.isVisible());
        checkKept();
        menu.close();
        QTRY_VERIFY(!menu.isVisible());
        break;
    }
    case Away::ModalBox: {
        bool fSeen = false;
        whenShown<QMessageBox>([&](QMessageBox* box) {
            // The box takes the focus once its window is activated, which may come after it shows.
            fSeen = QTest::qWaitFor([&] { return QApplication::focusWidget() != entry; }, 10000);
            checkKept();
            box->button(QMessageBox::Ok)->click();
        });
        WinMessageBox(HWND_DESKTOP, hwndFrame, "text", "caption", 0, MB_OK);
        QVERIFY(fSeen);
        break;
    }
    }
    WinSetFocus(HWND_DESKTOP, hwndEntry);
    QTRY_VERIFY(entry->hasFocus());
    WinDestroyWindow(hwndOther);
    checkKept();
    QCOMPARE(entry->palette().color(QPalette::Active, QPalette::Highlight), clrFocused);
    // Typing replaces it, as with a selection never left.
    QTest::keyClicks(entry, "there");
    QCOMPARE(entry->text(), QString::fromUtf8("h\u00e9llo there"));
}

void EntryFieldTest::clipboardMessages() {
    QClipboard* cb = QGuiApplication::clipboard();
    reset("hello world", 300);
    cb->setText("old");
    entry->setSelection(6, 5);
    QVERIFY(WinSendMsg(hwndEntry, EM_COPY, MPVOID, MPVOID));
    QCOMPARE(cb->text(), QStringLiteral("world"));
    QCOMPARE(entry->text(), QStringLiteral("hello world"));
    QVERIFY(WinSendMsg(hwndEntry, EM_CUT, MPVOID, MPVOID));
    QCOMPARE(cb->text(), QStringLiteral("world"));
    QCOMPARE(entry->text(), QStringLiteral("hello "));
    entry->setSelection(0, 5);
    QVERIFY(WinSendMsg(hwndEntry, EM_CLEAR, MPVOID, MPVOID));
    QCOMPARE(entry->text(), QStringLiteral(" "));
    QCOMPARE(cb->text(), QStringLiteral("world"));  // clear leaves the clipboard alone
    // With no selection: clear removes nothing, cut and copy leave the clipboard.
    reset("abc", 300);
    entry->setCursorPosition(1);
    cb->setText("keep");
    QVERIFY(!WinSendMsg(hwndEntry, EM_CLEAR, MPVOID, MPVOID));
    QVERIFY(!WinSendMsg(hwndEntry, EM_CUT, MPVOID, MPVOID));
    QCOMPARE(entry->text(), QStringLiteral("abc"));
    QCOMPARE(cb->text(), QStringLiteral("keep"));
    QVERIFY(WinSendMsg(hwndEntry, EM_PASTE, MPVOID, MPVOID));
    QCOMPARE(entry->text(), QStringLiteral("akeepbc"));
    // The clipboard's format query follows.
    QVERIFY(WinQueryClipbrdFmtInfo(pm.hab, CF_TEXT, nullptr));
    cb->clear();
    QVERIFY(!WinQueryClipbrdFmtInfo(pm.hab, CF_TEXT, nullptr));
}

void EntryFieldTest::windowTextCutsAtACharacter() {
    reset(QString(), 300);
    QVERIFY(WinSetWindowText(hwndEntry, "xyz"));
    QCOMPARE(entry->text(), QStringLiteral("xyz"));
    char sz[8];
    QCOMPARE(WinQueryWindowText(hwndEntry, 3, sz), 2L);
    QCOMPARE(QByteArray(sz), QByteArray("xy"));
    QCOMPARE(WinQueryWindowTextLength(hwndEntry), 3L);
    WinSetWindowText(hwndEntry, "a\xC3\xA9");
    QCOMPARE(WinQueryWindowText(hwndEntry, 3, sz), 1L);  // "é" needs two bytes and the NUL one more
    QCOMPARE(QByteArray(sz), QByteArray("a"));
    // Set beyond the limit, the text is cut to it.
    WinSendMsg(hwndEntry, EM_SETTEXTLIMIT, MPFROMSHORT(4), MPVOID);
    WinSetWindowText(hwndEntry, "abcdef");
    QCOMPARE(entry->text(), QStringLiteral("abcd"));
    WinSetWindowText(hwndEntry, "");
    QCOMPARE(WinQueryWindowText(hwndEntry, sizeof sz, sz), 0L);
}

void EntryFieldTest::fixedFontFitsTheLine() {
    QVERIFY(transcript::hasEvenAdvances(entry->font()));
    QVERIFY(QFontMetrics(entry->font()).height() <= 13);
    QCOMPARE(entry->height(), 15);
}

void EntryFieldTest::keysItDoesNotTakeGoToTheOwner() {
    reset("ls", 300);
    QTest::keyPress(entry, Qt::Key_Return);
    QCOMPARE(count(WM_CHAR), 1);
    const Recorded* r = last(WM_CHAR);
    QCOMPARE(r->hwnd, hwndFrame);
    QCOMPARE(SHORT2FROMMP(r->mp2), USHORT(VK_NEWLINE));
    QVERIFY(!(SHORT1FROMMP(r->mp1) & KC_KEYUP));
    QTest::keyRelease(entry, Qt::Key_Return);
    QCOMPARE(count(WM_CHAR), 2);
    QVERIFY(SHORT1FROMMP(last(WM_CHAR)->mp1) & KC_KEYUP);
    QCOMPARE(entry->text(), QStringLiteral("ls"));

    // A letter the line takes: only its release reaches the owner.
    recorded().clear();
    QTest::keyPress(entry, Qt::Key_X, Qt::NoModifier);
    QCOMPARE(count(WM_CHAR), 0);
    QTest::keyRelease(entry, Qt::Key_X, Qt::NoModifier);
    QCOMPARE(count(WM_CHAR), 1);
    QCOMPARE(SHORT1FROMMP(last(WM_CHAR)->mp1) & (KC_KEYUP | KC_CHAR), KC_KEYUP | KC_CHAR);
    QCOMPARE(entry->text(), QStringLiteral("lsx"));

    // Keypad Enter is the other Enter.
    recorded().clear();
    QTest::keyClick(entry, Qt::Key_Enter, Qt::KeypadModifier);
    QCOMPARE(count(WM_CHAR), 2);
    QCOMPARE(SHORT2FROMMP(last(WM_CHAR)->mp2), USHORT(VK_ENTER));
}

// X11 repeats a held key as a release and a press at one time; when Qt reads the release before
// the press has arrived it marks neither, and the press still reaches the owner as a repeat.
void EntryFieldTest::repeatQtDidNotMarkIsStillARepeat() {
    reset("ls", 300);
    auto send = [&](QEvent::Type type, quint64 time, quint32 scan) {
        QKeyEvent e(type, Qt::Key_Return, Qt::NoModifier, scan, 0, 0, "\r", false);
        e.setTimestamp(time);
        QApplication::sendEvent(entry, &e);
        return SHORT1FROMMP(last(WM_CHAR)->mp1);
    };
    QVERIFY(!(send(QEvent::KeyPress, 1000, 36) & KC_PREVDOWN));
    QVERIFY(send(QEvent::KeyRelease, 1500, 36) & KC_KEYUP);
    QVERIFY(send(QEvent::KeyPress, 1500, 36) & KC_PREVDOWN);  // the repeat's half
    QVERIFY(send(QEvent::KeyRelease, 1540, 36) & KC_KEYUP);
    QVERIFY(!(send(QEvent::KeyPress, 2000, 36) & KC_PREVDOWN));  // pressed again later
    QVERIFY(send(QEvent::KeyRelease, 2000, 36) & KC_KEYUP);
    QVERIFY(!(send(QEvent::KeyPress, 2000, 37) & KC_PREVDOWN));  // another key at that time
}

// WM_CHAR sent to the field types the key there, as if the field had the keyboard.
void EntryFieldTest::keySentAsCharMessageIsTyped() {
    reset("ab", 4);
    entry->end(false);
    auto charMsg = [](USHORT fs, USHORT ch, USHORT vk) { return std::pair(MPFROM2SHORT(fs, 1), MPFROM2SHORT(ch, vk)); };
    auto [mp1, mp2] = charMsg(KC_CHAR, 'c', 0);
    QVERIFY(WinSendMsg(hwndEntry, WM_CHAR, mp1, mp2));
    QCOMPARE(entry->text(), QStringLiteral("abc"));
    std::tie(mp1, mp2) = charMsg(KC_CHAR, 0xE9, 0);  // 2 bytes: past the limit of 4
    WinSendMsg(hwndEntry, WM_CHAR, mp1, mp2);
    QCOMPARE(entry->text(), QStringLiteral("abc"));
    std::tie(mp1, mp2) = charMsg(KC_VIRTUALKEY | KC_CHAR, '\b', VK_BACKSPACE);
    WinSendMsg(hwndEntry, WM_CHAR, mp1, mp2);
    QCOMPARE(entry->text(), QStringLiteral("ab"));
    entry->home(false);
    std::tie(mp1, mp2) = charMsg(KC_VIRTUALKEY, 0, VK_DELETE);
    WinSendMsg(hwndEntry, WM_CHAR, mp1, mp2);
    QCOMPARE(entry->text(), QStringLiteral("b"));
    std::tie(mp1, mp2) = charMsg(KC_CHAR | KC_KEYUP, 'x', 0);  // a release types nothing
    QVERIFY(!WinSendMsg(hwndEntry, WM_CHAR, mp1, mp2));
    QCOMPARE(entry->text(), QStringLiteral("b"));
}

QTEST_MAIN(EntryFieldTest)
#include "entryfield_test.moc"
