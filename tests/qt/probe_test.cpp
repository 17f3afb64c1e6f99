// SPDX-License-Identifier: MIT
// probe_test.cpp: the benchmarks' probe in the output view: markers found however the inserts
// cut them, reported painted only after the view's frame, Enter reported once, stalls seen.
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "probe.h"
#include "transcript.h"

namespace {

struct Line {
    QByteArray kind;
    QList<QByteArray> fields;
};

}  // namespace

class ProbeTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    TranscriptView* view = nullptr;
    qint64 readUpTo = 0;

    QString path() const { return dir.filePath(QStringLiteral("probe")); }

    // The report lines written since the last call.
    QList<Line> newLines() {
        QFile f(path());
        if (!f.open(QIODevice::ReadOnly)) return {};
        f.seek(readUpTo);
        QList<Line> out;
        while (!f.atEnd()) {
            const QByteArray line = f.readLine();
            if (!line.endsWith('\n')) break;  // still being written
            readUpTo += line.size();
            QList<QByteArray> w = line.trimmed().split(' ');
            out.push_back({w.takeFirst(), w});
        }
        return out;
    }

    static QList<QByteArray> namesOf(const QList<Line>& lines, const char* kind) {
        QList<QByteArray> names;
        for (const Line& l : lines)
            if (l.kind == kind) names.push_back(l.fields.value(0));
        return names;
    }

    // Inserts as the output view's window does: into the view, then tells the probe.
    void insert(const QByteArray& b) {
        view->append(b.constData(), b.size());
        QtProbeInserted(view, b.constData(), b.size());
    }

private slots:
    void initTestCase() {
        QVERIFY(dir.isValid());
        qputenv("VANTREL_PROBE", QFile::encodeName(path()));
        view = new TranscriptView;
        view->resize(400, 300);
        QtProbeAttachView(view);
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view));
        // The view was made, then painted for the first time.
        QList<QByteArray> kinds;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                for (const Line& l : newLines()) kinds.push_back(l.kind);
                return kinds.contains("shown");
            }(),
            5000);
        QCOMPARE(kinds.value(0), QByteArray("attach"));
    }
    void cleanupTestCase() { delete view; }

    void markersHoweverCut_data() {
        QTest::addColumn<QList<QByteArray>>("pieces");
        QTest::addColumn<QList<QByteArray>>("names");
        QTest::newRow("whole") << QList<QByteArray>{"a @@vbench:one@@ b\n"} << QList<QByteArray>{"one"};
        QTest::newRow("cut in the prefix") << QList<QByteArray>{"a @@vb", "ench:one@@ b\n"} << QList<QByteArray>{"one"};
        QTest::newRow("cut in the name") << QList<QByteArray>{"@@vbench:o", "ne@@\n"} << QList<QByteArray>{"one"};
        QTest::newRow("cut between the closing @")
            << QList<QByteArray>{"@@vbench:one@", "@\n"} << QList<QByteArray>{"one"};
        QList<QByteArray> bytes;
        for (char c : QByteArray("x@@vbench:one-2.b_3@@y\n")) bytes.push_back(QByteArray(1, c));
        QTest::newRow("a byte at a time") << bytes << QList<QByteArray>{"one-2.b_3"};
        QTest::newRow("two, an @ before the first")
            << QList<QByteArray>{"@@@vbench:one@@@@vbench:two@@\n"} << QList<QByteArray>{"one", "two"};
        QTest::newRow("cut after a long insert")
            << QList<QByteArray>{QByteArray(5000, 'x') + "@@vbench:on", "e@@\n"} << QList<QByteArray>{"one"};
        QTest::newRow("not markers")
            << QList<QByteArray>{"@@vbench:@@ @@vbench:a b@@ @@vbench:x@ @vbench:y@@ @@vbench:" + QByteArray(65, 'n') +
                                 "@@\n"}
            << QList<QByteArray>{};
    }
    void markersHoweverCut() {
        QFETCH(QList<QByteArray>, pieces);
        QFETCH(QList<QByteArray>, names);
        newLines();
        for (const QByteArray& p : pieces) insert(p);
        QCOMPARE(namesOf(newLines(), "inserted"), names);
        // Every marker found is painted once, after the view's next frame: a fence inserted
        // after them comes out later, so what came before it is all there is.
        insert("@@vbench:fence@@\n");
        QList<QByteArray> painted;
        QTRY_VERIFY_WITH_TIMEOUT((painted += namesOf(newLines(), "painted"), painted.contains("fence")), 5000);
        QCOMPARE(painted, names + QList<QByteArray>{"fence"});
    }

    void paintedOnlyAfterTheFrame() {
        QTRY_VERIFY(view->isFollowing());
        newLines();
        insert("@@vbench:framed@@\n");
        // Taken in, but no frame has passed: a paint now would not show it yet.
        view->viewport()->repaint();
        QList<Line> lines = newLines();
        QCOMPARE(namesOf(lines, "inserted"), QList<QByteArray>{"framed"});
        QCOMPARE(namesOf(lines, "painted"), QList<QByteArray>{});
        QList<Line> later;
        QTRY_VERIFY_WITH_TIMEOUT((later += newLines(), !namesOf(later, "painted").isEmpty()), 5000);
        for (const Line& l : later)
            if (l.kind == "painted") QCOMPARE(l.fields.value(2).toLongLong(), view->length());
    }

    void enterReportedOnce() {
        newLines();
        QWindow* w = view->windowHandle();
        QVERIFY(w);
        QTest::keyClick(w, Qt::Key_A);
        QTest::keyClick(w, Qt::Key_Return);
        QTest::keyClick(w, Qt::Key_Enter, Qt::KeypadModifier);
        QCoreApplication::processEvents();
        int keys = 0;
        for (const Line& l : newLines()) keys += l.kind == "key";
        QCOMPARE(keys, 2);
    }

    void stallReported() {
        newLines();
        // The stimulus: the window thread held up for 40 ms.
        QTimer::singleShot(0, [] {
            QElapsedTimer t;
            t.start();
            while (t.elapsed() < 40) {
            }
        });
        qint64 longest = 0;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                for (const Line& l : newLines())
                    if (l.kind == "gap") longest = std::max(longest, l.fields.value(1).toLongLong());
                return longest >= 40000;
            }(),
            5000);
    }
};

QTEST_MAIN(ProbeTest)
#include "probe_test.moc"
