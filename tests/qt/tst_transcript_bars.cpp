// SPDX-License-Identifier: MIT
// tst_transcript_bars.cpp: painting the transcript view, its scroll bars at every position, in
// either direction, wakes no thread of Qt's painting pool.
#include "transcript.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QScrollBar>
#include <QTest>

namespace {

// Threads of this process that Qt's thread pool started.
int pooledThreads() {
    int n = 0;
    for (const QString& tid : QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm("/proc/self/task/" + tid + "/comm");
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().startsWith("Thread (pooled)")) ++n;
    }
    return n;
}

}  // namespace

class TranscriptBarsTest : public QObject {
    Q_OBJECT

private slots:
    void paintingWakesNoPool_data();
    void paintingWakesNoPool();
};

void TranscriptBarsTest::paintingWakesNoPool_data() {
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("vertical");
    QTest::newRow("tall view, vertical bar") << QSize(800, 900) << true;
    QTest::newRow("wide view, horizontal bar") << QSize(1500, 300) << false;
}

void TranscriptBarsTest::paintingWakesNoPool() {
    QFETCH(QSize, size);
    QFETCH(bool, vertical);
    QCOMPARE(pooledThreads(), 0);
    TranscriptView v;
    v.resize(size);
    // Lines long and many enough that both bars have a thumb to move.
    QByteArray text;
    for (int i = 0; i < 2000; ++i) text += QByteArray(400, 'x') + "\n";
    v.append(text.constData(), text.size());
    v.show();
    QVERIFY(QTest::qWaitForWindowExposed(&v));
    QScrollBar* bar = vertical ? v.verticalScrollBar() : v.horizontalScrollBar();
    QImage img(size, QImage::Format_RGB32);
    for (int step = 0; step <= 10; ++step) {
        bar->setValue(bar->minimum() + (bar->maximum() - bar->minimum()) * step / 10);
        v.render(&img);
    }
    QVERIFY(bar->maximum() > bar->minimum());
    QCOMPARE(pooledThreads(), 0);
}

QTEST_MAIN(TranscriptBarsTest)
#include "tst_transcript_bars.moc"
