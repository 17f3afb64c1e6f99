// SPDX-License-Identifier: MIT
// blink_test.cpp: the input line's cursor stops blinking after a spell without input, keeps no
// timer meanwhile, and blinks again at the next key or click.
#include <QAbstractEventDispatcher>
#include <QLineEdit>
#include <QStyleHints>

#include "driverfixture.h"

using namespace fixture;

class BlinkTest : public QObject {
    Q_OBJECT

    PmThread pm;
    HWND hwndFrame = NULLHANDLE;
    QLineEdit* entry = nullptr;
    QObject* control = nullptr;  // the line edit's text control, which owns the blink timer
    int msFlash = 0;

    bool blinkTimerRuns() const { return !QAbstractEventDispatcher::instance()->registeredTimers(control).isEmpty(); }

private slots:
    void initTestCase();
    void cleanupTestCase();
    void restsThenBlinksAgain_data();
    void restsThenBlinksAgain();
};

void BlinkTest::initTestCase() {
    QVERIFY(pm.start());
    hwndFrame = makeFrame(400, 100);
    QVERIFY(hwndFrame);
    HWND hwndEntry = WinCreateWindow(hwndFrame, WC_ENTRYFIELD, "", WS_VISIBLE | ES_AUTOSCROLL | ES_MARGIN, 0, 0, 400,
                                     15, hwndFrame, HWND_TOP, 1, nullptr, nullptr);
    entry = qobject_cast<QLineEdit*>(QtWidgetOf(hwndEntry));
    QVERIFY(entry);
    for (QObject* o : entry->children())
        if (qstrcmp(o->metaObject()->className(), "QWidgetLineControl") == 0) control = o;
    QVERIFY(control);
    QVERIFY(activate(hwndFrame));
    WinSetFocus(HWND_DESKTOP, hwndEntry);
    QTRY_VERIFY(entry->hasFocus());
    msFlash = QGuiApplication::styleHints()->cursorFlashTime();
    QVERIFY(msFlash > 0);
}

void BlinkTest::cleanupTestCase() {
    WinDestroyWindow(hwndFrame);
    pm.stop();
}

void BlinkTest::restsThenBlinksAgain_data() {
    QTest::addColumn<bool>("byKey");
    QTest::newRow("a key") << true;
    QTest::newRow("a click") << false;
}

void BlinkTest::restsThenBlinksAgain() {
    QFETCH(bool, byKey);
    // Input wakes it: the cursor blinks, with the desktop's flash time.
    QTest::keyClick(entry, Qt::Key_Shift);
    QTRY_VERIFY(blinkTimerRuns());
    QCOMPARE(QGuiApplication::styleHints()->cursorFlashTime(), msFlash);

    // A short spell without input, so the test need not wait 10 s.
    QtSetBlinkRestAfter(50);
    QTRY_COMPARE(QGuiApplication::styleHints()->cursorFlashTime(), 0);
    QVERIFY(!blinkTimerRuns());

    if (byKey)
        QTest::keyClick(entry, Qt::Key_End);
    else
        QTest::mouseClick(entry, Qt::LeftButton, {}, QPoint(5, entry->height() / 2));
    QCOMPARE(QGuiApplication::styleHints()->cursorFlashTime(), msFlash);
    QVERIFY(blinkTimerRuns());
    QtSetBlinkRestAfter(10000);
}

QTEST_MAIN(BlinkTest)
#include "blink_test.moc"
