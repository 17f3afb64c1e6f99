// SPDX-License-Identifier: MIT
// keys_test.cpp: Qt key events become WM_CHAR with the flags, character and virtual key.
#include <QTest>

#include "qtdriver.h"

class KeysTest : public QObject {
    Q_OBJECT

private slots:
    void translate_data();
    void translate();
    void virtualKeysRoundTrip();
};

void KeysTest::translate_data() {
    QTest::addColumn<bool>("release");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("mods");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("repeat");
    QTest::addColumn<bool>("produced");
    QTest::addColumn<int>("fs");
    QTest::addColumn<int>("ch");
    QTest::addColumn<int>("vk");

    const int shift = int(Qt::ShiftModifier), ctrl = int(Qt::ControlModifier), alt = int(Qt::AltModifier);
    const int keypad = int(Qt::KeypadModifier);
    QTest::newRow("Return") << false << int(Qt::Key_Return) << 0 << "\r" << false << true << (KC_VIRTUALKEY | KC_CHAR)
                            << int('\r') << VK_NEWLINE;
    QTest::newRow("Return released") << true << int(Qt::Key_Return) << 0 << "\r" << false << true
                                     << (KC_VIRTUALKEY | KC_CHAR | KC_KEYUP) << int('\r') << VK_NEWLINE;
    QTest::newRow("keypad Enter") << false << int(Qt::Key_Enter) << keypad << "\r" << false << true
                                  << (KC_VIRTUALKEY | KC_CHAR) << int('\r') << VK_ENTER;
    QTest::newRow("keypad Return is Enter") << false << int(Qt::Key_Return) << keypad << "\r" << false << true
                                            << (KC_VIRTUALKEY | KC_CHAR) << int('\r') << VK_ENTER;
    QTest::newRow("F1") << false << int(Qt::Key_F1) << 0 << "" << false << true << KC_VIRTUALKEY << 0 << VK_F1;
    QTest::newRow("F12") << false << int(Qt::Key_F12) << 0 << "" << false << true << KC_VIRTUALKEY << 0 << VK_F12;
    QTest::newRow("Alt+F4") << false << int(Qt::Key_F4) << alt << "" << false << true << (KC_VIRTUALKEY | KC_ALT) << 0
                            << VK_F4;
    // X11 gives Delete the text DEL; it is no character.
    QTest::newRow("Delete") << false << int(Qt::Key_Delete) << 0 << "\x7f" << false << true << KC_VIRTUALKEY << 0
                            << VK_DELETE;
    QTest::newRow("Shift+Insert") << false << int(Qt::Key_Insert) << shift << "" << false << true
                                  << (KC_VIRTUALKEY | KC_SHIFT) << 0 << VK_INSERT;
    QTest::newRow("Escape") << false << int(Qt::Key_Escape) << 0 << "\x1b" << false << true << (KC_VIRTUALKEY | KC_CHAR)
                            << 0x1B << VK_ESC;
    QTest::newRow("Backspace") << false << int(Qt::Key_Backspace) << 0 << "\b" << false << true
                               << (KC_VIRTUALKEY | KC_CHAR) << 8 << VK_BACKSPACE;
    QTest::newRow("Tab") << false << int(Qt::Key_Tab) << 0 << "\t" << false << true << (KC_VIRTUALKEY | KC_CHAR) << 9
                         << VK_TAB;
    QTest::newRow("Space") << false << int(Qt::Key_Space) << 0 << " " << false << true << (KC_VIRTUALKEY | KC_CHAR)
                           << int(' ') << VK_SPACE;
    QTest::newRow("arrow up") << false << int(Qt::Key_Up) << 0 << "" << false << true << KC_VIRTUALKEY << 0 << VK_UP;
    QTest::newRow("a") << false << int(Qt::Key_A) << 0 << "a" << false << true << KC_CHAR << int('a') << 0;
    QTest::newRow("Shift+A") << false << int(Qt::Key_A) << shift << "A" << false << true << (KC_CHAR | KC_SHIFT)
                             << int('A') << 0;
    QTest::newRow("Ctrl+C is the letter")
        << false << int(Qt::Key_C) << ctrl << "\x03" << false << true << (KC_CHAR | KC_CTRL) << int('c') << 0;
    QTest::newRow("a released") << true << int(Qt::Key_A) << 0 << "a" << false << true << (KC_CHAR | KC_KEYUP)
                                << int('a') << 0;
    QTest::newRow("non-ASCII letter") << false << int(Qt::Key_Adiaeresis) << 0 << QString(QChar(0xE4)) << false << true
                                      << KC_CHAR << 0xE4 << 0;
    // A held key on X11: release/press pairs marked auto-repeat, then one real release.
    QTest::newRow("auto-repeat press") << false << int(Qt::Key_Return) << 0 << "\r" << true << true
                                       << (KC_VIRTUALKEY | KC_CHAR | KC_PREVDOWN) << int('\r') << VK_NEWLINE;
    QTest::newRow("auto-repeat release dropped")
        << true << int(Qt::Key_Return) << 0 << "\r" << true << false << 0 << 0 << 0;
    QTest::newRow("auto-repeat letter") << false << int(Qt::Key_X) << 0 << "x" << true << true
                                        << (KC_CHAR | KC_PREVDOWN) << int('x') << 0;
    QTest::newRow("Shift alone") << false << int(Qt::Key_Shift) << shift << "" << false << true
                                 << (KC_VIRTUALKEY | KC_SHIFT) << 0 << VK_SHIFT;
}

void KeysTest::translate() {
    QFETCH(bool, release);
    QFETCH(int, key);
    QFETCH(int, mods);
    QFETCH(QString, text);
    QFETCH(bool, repeat);
    QFETCH(bool, produced);
    QFETCH(int, fs);
    QFETCH(int, ch);
    QFETCH(int, vk);

    MPARAM mp1 = MPVOID, mp2 = MPVOID;
    bool r = QtKeyToCharMsg(release ? QEvent::KeyRelease : QEvent::KeyPress, key, Qt::KeyboardModifiers(mods), text,
                            repeat, 0, &mp1, &mp2);
    QCOMPARE(r, produced);
    if (!produced) return;
    QCOMPARE(int(SHORT1FROMMP(mp1)), fs);
    QCOMPARE(int(CHAR3FROMMP(mp1)), 1);  // repeat count
    QCOMPARE(int(SHORT1FROMMP(mp2)), ch);
    QCOMPARE(int(SHORT2FROMMP(mp2)), vk);

    // A scan code, when the platform gives one, rides along in the top byte.
    QVERIFY(QtKeyToCharMsg(release ? QEvent::KeyRelease : QEvent::KeyPress, key, Qt::KeyboardModifiers(mods), text,
                           repeat, 36, &mp1, &mp2));
    QCOMPARE(int(SHORT1FROMMP(mp1)), fs | KC_SCANCODE);
    QCOMPARE(int(CHAR4FROMMP(mp1)), 36);
}

// Accelerator tables name virtual keys; every one must map back to the key it came from.
void KeysTest::virtualKeysRoundTrip() {
    for (USHORT vk : {VK_DELETE, VK_INSERT, VK_F1, VK_F4, VK_NEWLINE, VK_ENTER, VK_ESC, VK_TAB, VK_BACKSPACE}) {
        int key = QtKeyOfVirtualKey(vk);
        QVERIFY2(key != 0, qPrintable(QString::number(vk)));
        QCOMPARE(QtVirtualKeyOf(key, vk == VK_ENTER), vk);
    }
    QCOMPARE(QtKeyOfVirtualKey(0x7F), 0);
}

QTEST_MAIN(KeysTest)
#include "keys_test.moc"
