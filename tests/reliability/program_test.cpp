// SPDX-License-Identifier: MIT
// program_test.cpp: the whole console in-process (real controls, link and view, the fake tclsh)
// under hostile output, every key a keyboard gives, pasted lines, a read error, a long soak, and
// the console's own writes on a full output pipe.
//
// The program's main runs here as VantrelMain with the fake interpreter first on PATH. Once
// its message loop runs, a timer starts the QtTest suite named on the command line; when the
// suite is done the program is closed (answered Yes) and its end is checked.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "os2.h"
#include "pmdriver.h"
#include "qtdriver.h"
#include "thInterp.h"
#include "transcript.h"
#include "transcript_store.h"
#include "vantrel.h"
#include "program_harness.h"

// ---------------------------------------------------------------- seams and helpers

struct BoxSeen {
    QByteArray text, caption;
    ULONG flStyle;
};
static std::vector<BoxSeen> aBoxes;  // under mtxBoxes: the pump raises its box on its own thread
static QMutex mtxBoxes;

// Every box is recorded; the close question is answered Yes only once the suite is done.
static std::atomic<bool> fClosing;
static ULONG AnswerBox(HWND, HWND, PCSZ pszText, PCSZ pszCaption, ULONG, ULONG flStyle) {
    QMutexLocker lock(&mtxBoxes);
    aBoxes.push_back({pszText, pszCaption, flStyle});
    return (flStyle & MB_YESNO) ? (fClosing ? MBID_YES : MBID_NO) : MBID_OK;
}

static std::vector<BoxSeen> Boxes() {
    QMutexLocker lock(&mtxBoxes);
    return aBoxes;
}

static void ClearBoxes() {
    QMutexLocker lock(&mtxBoxes);
    aBoxes.clear();
}

static QString strLogPath;  // what the fake interpreter received, byte for byte

static QByteArray Log() {
    QFile f(strLogPath);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

static bool WaitFor(const std::function<bool()>& cond, int msTimeout = 30000) { return WaitForWithin(cond, msTimeout); }

static TranscriptView* View() { return qobject_cast<TranscriptView*>(QtWidgetOf(hwndMLE)); }

static qint64 ViewLength() { return LONGFROMMR(WinSendMsg(hwndMLE, MLM_QUERYTEXTLENGTH, MPVOID, MPVOID)); }

// A wait's condition: the view shows token somewhere after from. Each look reads only what
// came since the last one (and the token's length before it): a copy of a whole flood per
// look, one look per append the pump sends, would starve the very sends the wait is for.
static std::function<bool()> ViewShows(qint64 from, const QByteArray& token) {
    auto pibNext = std::make_shared<qint64>(from);
    return [pibNext, token] {
        qint64 cb = ViewLength();
        bool fShown = View()->bytes(*pibNext).contains(token);
        *pibNext = qMax(*pibNext, cb - token.size() + 1);
        return fShown;
    };
}

static QByteArray FrameTitle() {
    CHAR sz[64];
    LONG n = WinQueryWindowText(hwndFrame, sizeof(sz), sz);
    return QByteArray(sz, n < 0 ? 0 : n);
}

// A line straight to the interpreter, without the input line and without an echo. A ring a
// test filled refuses it for a while: it goes as soon as there is room.
static void Tell(const QByteArray& line) {
    QByteArray l = line + "\n";
    WaitForWithin([&] { return WriteInterpCommand(fdsCmd[1], l.constData(), (ULONG)l.size()) != FALSE; }, 30000);
}

// Everything the interpreter printed for the lines told so far, up to a marker line it prints
// last; what came since `from`, the marker cut off.
static bool Sync(qint64 from, QByteArray* pGot = nullptr) {
    static int n;
    QByteArray token = "\nsync-" + QByteArray::number(++n) + "\n";
    Tell("say");  // the marker starts a line of its own
    Tell("say sync-" + QByteArray::number(n));
    bool ok = WaitFor([&] { return View()->bytes(from).contains(token); });
    if (pGot) {
        QByteArray got = View()->bytes(from);
        *pGot = got.left(got.lastIndexOf(token));
    }
    return ok;
}

static QByteArray Hex(const QByteArray& bytes) { return bytes.toHex(); }

// ---------------------------------------------------------------- the suite: output and input

class TestHostile : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void outputShownAsText_data();
    void outputShownAsText();
    void veryLongLineKeptWhole();

    void typedCharactersSentExactly();
    void controlKeysNeitherTypeNorSubmit_data();
    void controlKeysNeitherTypeNorSubmit();
    void pastedLinesSentOneByOne();
    void pasteTooLongLosesNothing();
    void pasteIntoAHeldInterpreter_data();
    void pasteIntoAHeldInterpreter();
};

void TestHostile::initTestCase() {
    QVERIFY(View());
    QWidget* frame = QtWidgetOf(hwndFrame);
    QVERIFY(frame);
    frame->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(frame->window()));
    QVERIFY(Sync(0));
}

void TestHostile::init() {
    ClearBoxes();
    WinSetFocus(HWND_DESKTOP, hwndEntry);
    QVERIFY(WaitFor([] { return QApplication::focusWidget() == QtWidgetOf(hwndEntry); }, 5000));
    WinSetWindowText(hwndEntry, "");
}

// Bytes the interpreter writes, as written, against what the view then holds and shows: its
// bytes, its text (U+FFFD for a byte that is no character) and the lines it ends. Escape
// sequences are text: no title set, nothing cleared, no other effect.
void TestHostile::outputShownAsText_data() {
    QTest::addColumn<QByteArray>("written");  // hex, one write; the interpreter ends it with nothing
    QTest::addColumn<QByteArray>("held");     // hex
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("lines");  // line ends among the bytes held
    auto row = [](const char* name, const QByteArray& written, const QByteArray& held, const QString& shown,
                  int lines) { QTest::newRow(name) << written.toHex() << held.toHex() << shown << lines; };
    row("NULs dropped", QByteArray("a\0b\0\0c\n", 7), "abc\n", "abc\n", 1);
    row("only NULs", QByteArray("\0\0\0", 3), "", "", 0);
    row("invalid bytes kept, shown as U+FFFD",
        "\xff\xfe"
        "A\xc3(\x80\n",
        "\xff\xfe"
        "A\xc3(\x80\n",
        QString("\uFFFD\uFFFDA\uFFFD(\uFFFD\n"), 1);
    row("overlong and surrogate", "\xc0\xaf\xed\xa0\x80!\n", "\xc0\xaf\xed\xa0\x80!\n",
        QString("\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD!\n"), 1);
    row("valid text", "gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x98\x80\n",
        "gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x98\x80\n", QString::fromUtf8("grüß € \xf0\x9f\x98\x80\n"), 1);
    row("CR-only progress", "10%\r20%\r30%\r\n", "30%\r\n", "30%\r\n", 1);
    row("bare CRs in a row", "a\r\r\rb\n", "b\n", "b\n", 1);
    row("title escape",
        "\x1b]0;pwned\x07"
        "after\n",
        "\x1b]0;pwned\x07"
        "after\n",
        "\x1b]0;pwned\x07"
        "after\n",
        1);
    row("clear screen and home",
        "\x1b[2J\x1b[H\x1b"
        "c\n",
        "\x1b[2J\x1b[H\x1b"
        "c\n",
        "\x1b[2J\x1b[H\x1b"
        "c\n",
        1);
    row("colours", "\x1b[31mred\x1b[0m\n", "\x1b[31mred\x1b[0m\n", "\x1b[31mred\x1b[0m\n", 1);
    row("backspaces move back", "abc\b\bx\n", "axc\n", "axc\n", 1);
    row("C1 controls",
        "\xc2\x9b"
        "2J\xc2\x9d\n",
        "\xc2\x9b"
        "2J\xc2\x9d\n",
        QString("\u009b2J\u009d\n"), 1);
}

void TestHostile::outputShownAsText() {
    QFETCH(QByteArray, written);
    QFETCH(QByteArray, held);
    QFETCH(QString, shown);
    QFETCH(int, lines);
    QVERIFY(Sync(0));
    qint64 mark = ViewLength();
    QByteArray before = View()->bytes();
    qint64 cLinesBefore = View()->lineCount();
    Tell("hex " + written);
    QByteArray got;
    QVERIFY(Sync(mark, &got));
    QCOMPARE(Hex(got), held);
    QCOMPARE(View()->bytes(0, mark), before);  // nothing earlier was touched
    WinSendMsg(hwndMLE, MLM_SETSEL, MPFROMLONG(mark), MPFROMLONG(mark + got.size()));
    QCOMPARE(View()->selectedText(), shown);
    // The marker line ("\nsync-N\n") ends two more lines.
    QCOMPARE(View()->lineCount() - cLinesBefore, qint64(lines + 2));
    QCOMPARE(FrameTitle(), QByteArray("Vantrel/2"));
    QVERIFY(Boxes().empty());
}

// Characters split at every place a read can cut them: each of the pump's 999-byte reads
// ends inside one, and the view still holds and shows whole characters.
void TestHostile::veryLongLineKeptWhole() {
    QByteArray line;
    const QByteArray chars[] = {"\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80"};
    for (int i = 0; line.size() < 300000; i++) line += chars[i % 3] + QByteArray(i % 7, 'a');
    line += "\n";
    QVERIFY(Sync(0));
    qint64 mark = ViewLength();
    qint64 cLinesBefore = View()->lineCount();
    Tell("hex " + line.toHex());
    QByteArray got;
    QVERIFY(Sync(mark, &got));
    QVERIFY2(got == line, qPrintable(QString("held %1 of %2 bytes").arg(got.size()).arg(line.size())));
    WinSendMsg(hwndMLE, MLM_SETSEL, MPFROMLONG(mark), MPFROMLONG(mark + got.size()));
    QVERIFY(!View()->selectedText().contains(QChar(0xFFFD)));
    QCOMPARE(View()->selectedText(), QString::fromUtf8(line));
    QCOMPARE(View()->lineCount() - cLinesBefore, qint64(1 + 2));
}

// Every character a keyboard can type into the input line, one key event each (as an input
// method or a compose key gives them): the line the interpreter gets is the input line's text,
// byte for byte, and a control character never goes in, so no typed key can break the line.
void TestHostile::typedCharactersSentExactly() {
    QWidget* entry = QtWidgetOf(hwndEntry);
    QString typed;
    for (char16_t c = 1; c <= 0xFF; c++) typed += QChar(c);
    QString expected;
    for (QChar c : typed)
        if (c.category() != QChar::Other_Control) expected += c;
    for (QChar c : typed) {
        QTest::sendKeyEvent(QTest::Press, entry, Qt::Key_unknown, QString(c), Qt::NoModifier);
        QTest::sendKeyEvent(QTest::Release, entry, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
    RunPending();
    QCOMPARE(QString::fromUtf8(EntryText()), expected);
    QVERIFY(expected.toUtf8().size() <= 298);  // all of it is sent
    qsizetype cbLog = Log().size();
    qint64 mark = ViewLength();
    QTest::keyClick(entry, Qt::Key_Return);
    RunPending();
    QByteArray line = expected.toUtf8() + "\n";
    QVERIFY(WaitFor([&] { return Log().size() >= cbLog + line.size(); }));
    QCOMPARE(Hex(Log().mid(cbLog)), Hex(line));
    QCOMPARE(Hex(View()->bytes(mark, line.size())), Hex(line));  // the echo is the same bytes
    QCOMPARE(EntryText(), QByteArray());
}

// Keys that carry a control character (Ctrl+J, Ctrl+M, Escape, Tab...): nothing typed, nothing sent.
void TestHostile::controlKeysNeitherTypeNorSubmit_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("text");
    QTest::newRow("Ctrl+J") << int(Qt::Key_J) << int(Qt::ControlModifier) << "\n";
    QTest::newRow("Ctrl+M") << int(Qt::Key_M) << int(Qt::ControlModifier) << "\r";
    QTest::newRow("Escape") << int(Qt::Key_Escape) << 0 << "\x1b";
    QTest::newRow("Ctrl+[") << int(Qt::Key_BracketLeft) << int(Qt::ControlModifier) << "\x1b";
    QTest::newRow("Ctrl+@") << int(Qt::Key_At) << int(Qt::ControlModifier) << QString(QChar(0));
    QTest::newRow("Ctrl+D") << int(Qt::Key_D) << int(Qt::ControlModifier) << "\x04";
    QTest::newRow("Ctrl+G") << int(Qt::Key_G) << int(Qt::ControlModifier) << "\x07";
    QTest::newRow("Backspace") << int(Qt::Key_Backspace) << 0 << "\b";
    QTest::newRow("Delete") << int(Qt::Key_Delete) << 0 << "\x7f";
}

void TestHostile::controlKeysNeitherTypeNorSubmit() {
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, text);
    QWidget* entry = QtWidgetOf(hwndEntry);
    QTest::keyClicks(entry, "abc");
    qobject_cast<QLineEdit*>(entry)->setCursorPosition(3);
    qsizetype cbLog = Log().size();
    qint64 mark = ViewLength();
    QTest::sendKeyEvent(QTest::Press, entry, Qt::Key(key), text, Qt::KeyboardModifiers(modifiers));
    QTest::sendKeyEvent(QTest::Release, entry, Qt::Key(key), text, Qt::KeyboardModifiers(modifiers));
    RunPending();
    QByteArray now = EntryText();
    QVERIFY2(now == "abc" || now == "ab", now.constData());  // an editing key may edit
    for (char c : now) QVERIFY((unsigned char)c >= 0x20);
    QVERIFY(Sync(mark));
    // Only the marker lines went to the interpreter: nothing was submitted.
    QVERIFY2(Log().mid(cbLog).startsWith("say\nsay sync-"), Log().mid(cbLog).constData());
}

// A pasted script runs line by line, as typed with an Enter after each line: every line is
// echoed and sent whole, and what follows the last line break stays in the input line.
void TestHostile::pastedLinesSentOneByOne() {
    QWidget* entry = QtWidgetOf(hwndEntry);
    QTest::keyClicks(entry, "say ");
    QGuiApplication::clipboard()->setText("one\nsay two\r\nsay three\rsay fo");
    qsizetype cbLog = Log().size();
    qint64 mark = ViewLength();
    QTest::keyClick(entry, Qt::Key_Insert, Qt::ShiftModifier);
    RunPending();
    QCOMPARE(EntryText(), QByteArray("say fo"));
    QByteArray sent = "say one\nsay two\nsay three\n";
    QVERIFY(WaitFor([&] { return Log().size() >= cbLog + sent.size(); }));
    QCOMPARE(Log().mid(cbLog), sent);
    QByteArray got;
    QVERIFY(Sync(mark, &got));
    for (const char* echo : {"say one\n", "say two\n", "say three\n"}) QVERIFY2(got.contains(echo), got.constData());
    for (const char* answer : {"one\n", "two\n", "three\n"}) QVERIFY2(got.contains(answer), got.constData());
    QVERIFY(got.indexOf("say one\n") < got.indexOf("say two\n"));
    QVERIFY(got.indexOf("say two\n") < got.indexOf("say three\n"));
}

// A pasted line longer than the input line takes: nothing goes in, nothing is sent, and the
// clipboard keeps all of it, so no part of a command runs cut short.
void TestHostile::pasteTooLongLosesNothing() {
    QWidget* entry = QtWidgetOf(hwndEntry);
    QByteArray longLine = "say " + QByteArray(400, 'x');
    QString clip = QString::fromUtf8("say short\n" + longLine + "\nsay after");
    QGuiApplication::clipboard()->setText(clip);
    qsizetype cbLog = Log().size();
    qint64 mark = ViewLength();
    QTest::keyClick(entry, Qt::Key_Insert, Qt::ShiftModifier);
    RunPending();
    QCOMPARE(EntryText(), QByteArray());
    QVERIFY(Sync(mark));
    QVERIFY2(Log().mid(cbLog).startsWith("say\nsay sync-"), Log().mid(cbLog).constData());
    QCOMPARE(QGuiApplication::clipboard()->text(), clip);
}

// An interpreter that reads nothing until told, and a paste of many lines: the console takes
// what its ring and the pipe hold and no more. Every line echoed reaches the interpreter, in
// order, once it reads again; the first line refused stays in the input line, the rest is not
// sent, and there is one beep. A line longer than the input line takes is refused whole.
void TestHostile::pasteIntoAHeldInterpreter_data() {
    QTest::addColumn<int>("cLines");
    QTest::addColumn<int>("cbLine");  // without the line end; 0: empty lines
    QTest::newRow("1 line of 1 byte") << 1 << 1;
    QTest::newRow("1 empty line") << 1 << 0;
    QTest::newRow("100 lines of 298 bytes") << 100 << 298;
    QTest::newRow("60000 lines of 1 byte") << 60000 << 1;
    QTest::newRow("60000 lines of 298 bytes") << 60000 << 298;
    QTest::newRow("120000 empty lines") << 120000 << 0;
    QTest::newRow("200000 empty lines") << 200000 << 0;
    QTest::newRow("a line of 4096 bytes") << 1 << 4096;
    QTest::newRow("3 lines of 70000 bytes") << 3 << 70000;
}

void TestHostile::pasteIntoAHeldInterpreter() {
    QFETCH(int, cLines);
    QFETCH(int, cbLine);
    QWidget* entry = QtWidgetOf(hwndEntry);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QByteArray trigger = QFile::encodeName(dir.filePath("go"));
    QVERIFY(Sync(ViewLength()));
    Tell("hold " + trigger);
    QVERIFY(WaitFor([&] { return Log().endsWith("hold " + trigger + "\n"); }));  // it holds from here

    // Comment lines (the fake runs nothing for them), each telling its number.
    QList<QByteArray> lines;
    QByteArray clip;
    for (int i = 0; i < cLines; i++) {
        QByteArray line =
            cbLine == 0 ? QByteArray() : ("#" + QByteArray::number(i) + QByteArray(cbLine, '.')).left(cbLine);
        lines << line;
        clip += line + "\n";
    }
    QGuiApplication::clipboard()->setText(QString::fromLatin1(clip));
    qint64 mark = ViewLength();
    qsizetype cbLog = Log().size();
    int cAlarmsBefore = cAlarms;
    QTest::keyClick(entry, Qt::Key_Insert, Qt::ShiftModifier);
    QVERIFY(WaitFor([] { return !QtEntryPasting(hwndEntry); }, 300000));
    QByteArray echoed = View()->bytes(mark);
    QByteArray left = EntryText();
    int cBeeps = cAlarms - cAlarmsBefore;

    // The interpreter reads again and takes all that was queued.
    QFile go(QFile::decodeName(trigger));
    QVERIFY(go.open(QIODevice::WriteOnly));
    go.close();
    QVERIFY(Sync(mark + echoed.size()));
    QByteArray received = Log().mid(cbLog);
    received.truncate(received.lastIndexOf("say\nsay sync-"));

    QVERIFY2(received == echoed,
             qPrintable(QString("%1 bytes echoed, %2 received").arg(echoed.size()).arg(received.size())));
    QVERIFY(clip.startsWith(echoed));  // whole lines, the paste's first ones
    qsizetype cEchoed = echoed.count('\n');
    if (cbLine > 298) {
        QCOMPARE(cEchoed, 0);
        QCOMPARE(left, QByteArray());
        QCOMPARE(cBeeps, 1);
    } else if (cEchoed < cLines) {
        QCOMPARE(left, lines[cEchoed]);
        QCOMPARE(cBeeps, 1);
    } else {
        QCOMPARE(left, QByteArray());
        QCOMPARE(cBeeps, 0);
    }
    // More than the ring and the pipe could ever hold must have stopped somewhere.
    if (qint64(cLines) * (cbLine + 1 + qint64(sizeof(RINGREC))) > 2 * qint64(CB_RING)) QVERIFY(cEchoed < cLines);
    qInfo("%lld of %d lines taken", (long long)cEchoed, cLines);
}

// ---------------------------------------------------------------- the suite: a read error

class TestReadError : public QObject {
    Q_OBJECT

private slots:
    void oneBoxAndTheWindowStaysUsable();
};

// The output pipe fails under the pump (its descriptor becomes a directory, whose read fails
// with EISDIR): one "Error!" box with the error's text; then typing, echoes, menus and the
// interpreter all go on, only its output is no longer shown, and no second box comes.
void TestReadError::oneBoxAndTheWindowStaysUsable() {
    QWidget* frame = QtWidgetOf(hwndFrame);
    frame->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(frame->window()));
    QVERIFY(Sync(0));
    QTemporaryDir dir;
    int fdDir = open(QFile::encodeName(dir.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    QVERIFY(fdDir >= 0);
    ClearBoxes();
    // The pump's next read fails, or the one it waits for ends with the next output; either way
    // the interpreter has read that line before the test goes on.
    QVERIFY(dup2(fdDir, fdsOut[0]) == fdsOut[0]);
    close(fdDir);
    Tell("say wake the pump");
    QVERIFY(WaitFor([] { return !Boxes().empty() && Log().endsWith("say wake the pump\n"); }));
    std::vector<BoxSeen> boxes = Boxes();
    QCOMPARE(boxes.size(), size_t(1));
    QCOMPARE(boxes[0].caption, QByteArray("Error!"));
    QCOMPARE(boxes[0].text, QByteArray(strerror(EISDIR)));
    QCOMPARE(boxes[0].flStyle, ULONG(MB_OK | MB_ICONHAND));

    // Typed lines are still echoed and reach the interpreter.
    WinSetFocus(HWND_DESKTOP, hwndEntry);
    QVERIFY(WaitFor([] { return QApplication::focusWidget() == QtWidgetOf(hwndEntry); }, 5000));
    QWidget* entry = QtWidgetOf(hwndEntry);
    qint64 mark = ViewLength();
    qsizetype cbLog = Log().size();
    QTest::keyClicks(entry, "say after the error");
    QTest::keyClick(entry, Qt::Key_Return);
    RunPending();
    QCOMPARE(View()->bytes(mark), QByteArray("say after the error\n"));
    QVERIFY2(WaitFor([&] { return Log().mid(cbLog) == "say after the error\n"; }), Log().mid(cbLog).constData());
    QCOMPARE(EntryText(), QByteArray());
    // The menus answer: F1 shows its notice.
    QTest::keyClick(entry, Qt::Key_F1);
    QVERIFY(WaitFor([] { return Boxes().size() == 2; }));
    QCOMPARE(Boxes()[1].text, QByteArray("Help not yet implemented!"));
    // More output, and nothing more is shown, nor reported.
    Tell("flood 100000");
    Tell("say done");
    QVERIFY(WaitFor([&] { return Log().endsWith("say done\n"); }));
    RunPending();
    QCOMPARE(View()->bytes(mark), QByteArray("say after the error\n"));
    QCOMPARE(Boxes().size(), size_t(2));
}

// ---------------------------------------------------------------- the suite: the console's own output

static int fdConsoleErr = -1;  // the program's own standard error, as its start-up made it

class TestOwnOutput : public QObject {
    Q_OBJECT

private slots:
    void ownWritesNeverWaitOnAFullPipe();
};

// The console's standard error is the interpreter's output pipe. With that pipe full (the fake
// floods while the pump waits for the window thread, which runs this test), the window thread
// writes 1 MB to its standard error: every write comes back (one that waited for room would
// wait for ever, as nothing drains the pipe until this thread serves the pump), and those that
// find no room are refused as such and dropped. Then the flood arrives, and once there is
// room again, what the console writes shows in the view.
void TestOwnOutput::ownWritesNeverWaitOnAFullPipe() {
    QVERIFY(Sync(0));
    qint64 mark = ViewLength();
    const qint64 cbFlood = 4000000;
    Tell("flood " + QByteArray::number(cbFlood));
    Tell("say flood done");
    int cbPipe = fcntl(fdsOut[0], F_GETPIPE_SZ);
    QVERIFY(cbPipe > 0);
    int cbQueued = 0;
    // Not serving the window thread meanwhile: the pump's next send waits, the pipe fills.
    PollUntil([&] { return ioctl(fdsOut[0], FIONREAD, &cbQueued) == 0 && cbQueued >= cbPipe - 4096; },
              std::chrono::seconds(30));
    QVERIFY2(cbQueued >= cbPipe - 4096, QByteArray::number(cbQueued).constData());

    QByteArray chunk(4096, 'e');
    chunk.back() = '\n';
    QVERIFY(dup2(fdConsoleErr, 2) == 2);
    int cRefused = 0, cOther = 0;
    for (int i = 0; i < 256; i++) {
        if (write(2, chunk.constData(), chunk.size()) >= 0) continue;
        if (errno == EAGAIN)
            cRefused++;
        else
            cOther++;
    }
    dup2(fdTestStderr, 2);
    // At most the one page left free takes a chunk; the rest are refused, none fails otherwise.
    QVERIFY2(cRefused >= 255 && cOther == 0, qPrintable(QString("%1 refused, %2 failed").arg(cRefused).arg(cOther)));

    QVERIFY(WaitFor(ViewShows(mark, "flood done\n")));
    QVERIFY(View()->bytes(mark).size() >= cbFlood);
    QVERIFY(dup2(fdConsoleErr, 2) == 2);
    static const char szOwn[] = "the console's own words\n";
    (void)!write(2, szOwn, sizeof szOwn - 1);
    dup2(fdTestStderr, 2);
    QVERIFY(WaitFor([&] { return View()->bytes(qMax(mark, ViewLength() - 64)).endsWith(szOwn); }));
}

// ---------------------------------------------------------------- the suite: a soak

class TestSoak : public QObject {
    Q_OBJECT

private slots:
    // First: the resident base is the program's before any flood has grown its heap.
    void emptyLinesKeepTheNewestWithinTheLimit();
    void gigabyteKeepsTheNewestWithinTheLimit();
};

// A line of the fake's `flood`.
static QByteArray FloodLine(quint64 line) {
    char rec[65];
    snprintf(rec, sizeof rec, "%08llu ", (unsigned long long)(line % 100000000ULL));
    for (int i = 0; i < 54; i++) rec[9 + i] = (char)('a' + (line + i) % 26);
    rec[63] = '\n';
    return QByteArray(rec, 64);
}

// kB of the process's resident size, now or at its peak.
static qint64 StatusKb(const char* pszField) {
    QFile f("/proc/self/status");
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(pszField)) return line.mid(qstrlen(pszField)).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// 1 GiB of output in 64-byte lines: the view ends with the last bytes written, holds a
// contiguous run of whole lines up to them within its limit, and the console's resident size
// stays within its base plus 1.5 times the limit.
void TestSoak::gigabyteKeepsTheNewestWithinTheLimit() {
#if defined(__SANITIZE_THREAD__)
    // The thread sanitizer runs this path some two hundred times slower; an eighth still
    // overruns the limit twice, which is what the soak is about.
    const quint64 cbFlood = 1ULL << 27;
#else
    const quint64 cbFlood = 1ULL << 30;
#endif
    const quint64 cLines = cbFlood / 64;
    QVERIFY(Sync(0));
    qint64 cbLimit = View()->textLimit();
    QVERIFY(cbLimit > 0 && quint64(cbLimit) * 2 <= cbFlood);  // the flood overruns the limit
    QFile clear("/proc/self/clear_refs");
    bool fPeakReset = clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;  // peak := now
    clear.close();
    qint64 kbBase = StatusKb("VmRSS:");
    QElapsedTimer timer;
    timer.start();
    Tell("flood " + QByteArray::number(cbFlood));
    static int n;
    QByteArray token = "\nsoak-" + QByteArray::number(++n) + "\n";
    Tell("say");
    Tell("say soak-" + QByteArray::number(n));
    QVERIFY(WaitFor([&] { return View()->bytes(qMax<qint64>(0, ViewLength() - 64)).endsWith(token); }, 900000));
    qint64 msFlood = timer.elapsed();
    qint64 kbPeak = fPeakReset ? StatusKb("VmHWM:") : -1;

    QByteArray all = View()->bytes();
    QVERIFY(all.size() <= cbLimit);
    QByteArray held = all.left(all.size() - token.size());
    QVERIFY2(held.size() > cbLimit / 2, qPrintable(QString::number(held.size())));  // trimmed, not emptied
    QVERIFY(held.endsWith(FloodLine(cLines - 1)));
    // From its first whole line on, the view is the flood's last lines without a gap.
    qsizetype ibFirst = held.indexOf('\n') + 1;
    quint64 cHeld = quint64(held.size() - ibFirst) / 64;
    QCOMPARE(quint64(held.size() - ibFirst) % 64, 0ULL);
    for (quint64 i = 0; i < cHeld; i++) {
        const char* pch = held.constData() + ibFirst + i * 64;
        if (memcmp(pch, FloodLine(cLines - cHeld + i).constData(), 64) != 0)
            QFAIL(qPrintable(QString("line %1 of the %2 held differs").arg(i).arg(cHeld)));
    }
    qInfo("%llu MiB in %lld ms; resident base %lld kB, peak %lld kB, limit %lld kB", cbFlood >> 20, msFlood, kbBase,
          kbPeak, cbLimit / 1024);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // The sanitizers' shadow memory and quarantine are no part of the program's.
    if (kbPeak < 0) QSKIP("no peak resident size to read here");
    QVERIFY2(kbPeak <= kbBase + cbLimit * 3 / 2 / 1024 + 16 * 1024,
             qPrintable(QString("peak %1 kB over a base of %2 kB").arg(kbPeak).arg(kbBase)));
#endif
}

// Empty lines cost the view more in its line index than in their text: a flood of them under
// a small limit leaves the view ending with the last lines written, every one of them held
// within the limit, and the resident size within the base plus 1.5 times the limit.
void TestSoak::emptyLinesKeepTheNewestWithinTheLimit() {
#if defined(__SANITIZE_THREAD__)
    const quint64 cLines = 8ULL << 20;
#else
    const quint64 cLines = 64ULL << 20;
#endif
    const LONG cbLimit = 4 << 20;
    const LONG cbWas = LONGFROMMR(WinSendMsg(hwndMLE, MLM_QUERYTEXTLIMIT, MPVOID, MPVOID));
    WinSendMsg(hwndMLE, MLM_SETTEXTLIMIT, MPFROMLONG(cbLimit), MPVOID);  // trims what is held now
    QVERIFY(Sync(ViewLength()));
    QFile clear("/proc/self/clear_refs");
    bool fPeakReset = clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;  // peak := now
    clear.close();
    qint64 kbBase = StatusKb("VmRSS:");
    Tell("repeat " + QByteArray::number(cLines) + " 0a");
    static int n;
    QByteArray token = "\nempty-" + QByteArray::number(++n) + "\n";
    Tell("say empty-" + QByteArray::number(n));
    QVERIFY(WaitFor([&] { return View()->bytes(qMax<qint64>(0, ViewLength() - 64)).endsWith(token); }, 900000));
    qint64 kbPeak = fPeakReset ? StatusKb("VmHWM:") : -1;

    QVERIFY2(View()->heldBytes() <= cbLimit, qPrintable(QString::number(View()->heldBytes())));
    QByteArray held = View()->bytes();
    held.chop(token.size() - 1);  // the marker's own line end is the last empty line's
    // Nothing but the flood's newest empty lines, as many as the limit holds after a trim.
    QVERIFY(held.count('\n') == held.size());
    QVERIFY2(quint64(held.size()) > quint64(cbLimit) / 2 / (1 + transcript::Store::kLineCost),
             qPrintable(QString::number(held.size())));
    QCOMPARE(View()->lineCount(), qint64(held.size()) + 2);
    WinSendMsg(hwndMLE, MLM_SETTEXTLIMIT, MPFROMLONG(cbWas), MPVOID);
    qInfo("%llu empty lines; resident base %lld kB, peak %lld kB, limit %d kB", cLines, kbBase, kbPeak,
          int(cbLimit / 1024));
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    if (kbPeak < 0) QSKIP("no peak resident size to read here");
    QVERIFY2(kbPeak <= kbBase + cbLimit * 3 / 2 / 1024 + 16 * 1024,
             qPrintable(QString("peak %1 kB over a base of %2 kB").arg(kbPeak).arg(kbBase)));
#endif
}

// ---------------------------------------------------------------- running the program

static QObject* pSuite;
static std::vector<char*> argvTest;
static int rcSuite = -1;
static PID pidAtStart;

static void StartSuite() {
    fdConsoleErr = dup(2);
    ReportToTest();
    pidAtStart = pidInterp;
    boxAnswer = AnswerBox;
    rcSuite = QTest::qExec(pSuite, (int)argvTest.size(), argvTest.data());
    fClosing = true;
    WinPostMsg(hwndFrame, WM_CLOSE, MPVOID, MPVOID);
}

int main(int argc, char* argv[]) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    TestHostile suiteHostile;
    TestReadError suiteReadError;
    TestSoak suiteSoak;
    TestOwnOutput suiteOwnOutput;
    if (argc >= 2 && strcmp(argv[1], "hostile") == 0) {
        pSuite = &suiteHostile;
    } else if (argc >= 2 && strcmp(argv[1], "readerror") == 0) {
        pSuite = &suiteReadError;
    } else if (argc >= 2 && strcmp(argv[1], "soak") == 0) {
        pSuite = &suiteSoak;
    } else if (argc >= 2 && strcmp(argv[1], "ownoutput") == 0) {
        pSuite = &suiteOwnOutput;
    } else {
        fprintf(stderr, "usage: %s hostile|readerror|soak|ownoutput [QtTest options]\n", argv[0]);
        return 2;
    }
    argvTest.push_back(argv[0]);
    for (int i = 2; i < argc; i++) argvTest.push_back(argv[i]);

    QTemporaryDir dir;
    if (!dir.isValid()) return 1;
    strLogPath = dir.filePath("received");
    setenv("FAKE_LOG", QFile::encodeName(strLogPath).constData(), 1);
    const char* pszPath = getenv("PATH");
    setenv("PATH", (std::string(FAKE_TCLSH_DIR) + ":" + (pszPath ? pszPath : "/usr/bin:/bin")).c_str(), 1);

    UseHarnessDriver();
    char szProg[] = "vantrel";
    char* argvProg[] = {szProg, nullptr};
    int rc = RunProgram(1, argvProg, StartSuite);

    bool fGone = pidAtStart != 0 && kill((pid_t)pidAtStart, 0) != 0 && errno == ESRCH;
    if (rc != 1) fprintf(stderr, "FAIL: the program returned %d, not 1\n", rc);
    if (!fGone) fprintf(stderr, "FAIL: the interpreter outlived the program\n");
    return rcSuite == 0 && rc == 1 && fGone ? 0 : 1;
}

#include "program_test.moc"
