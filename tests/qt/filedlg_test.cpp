// filedlg_test.cpp: the real file dialog, driven with keys: title, OK label, the initial
// directory and mask, the chosen file's absolute path, and cancelling.
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <cstring>
#include <functional>

#include "driverfixture.h"

using namespace fixture;

namespace {

void whenFileDialogShows(std::function<void(QFileDialog*)> action) { whenShown<QFileDialog>(action); }

FILEDLG sourceDialog() {
    static char szTitle[] = "Source file", szOk[] = "~Source";
    FILEDLG fd;
    memset(&fd, 0, sizeof fd);
    fd.cbSize = sizeof fd;
    fd.fl = FDS_OPEN_DIALOG;
    fd.pszTitle = szTitle;
    fd.pszOKButton = szOk;
    strcpy(fd.szFullFile, "*.tcl");
    return fd;
}

}  // namespace

class FileDlgTest : public QObject {
    Q_OBJECT

    PmThread pm;
    HWND hwndFrame = NULLHANDLE;
    QTemporaryDir dir;
    QString previousDir;

private slots:
    void initTestCase() {
        QVERIFY(pm.start());
        hwndFrame = makeFrame(400, 300);
        QVERIFY(dir.isValid());
        for (const char* name : {"a.tcl", "b.txt", "with space [x].tcl"}) {
            QFile f(dir.filePath(QString::fromUtf8(name)));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        previousDir = QDir::currentPath();
        QVERIFY(QDir::setCurrent(dir.path()));
    }
    void cleanupTestCase() {
        QDir::setCurrent(previousDir);
        WinDestroyWindow(hwndFrame);
        pm.stop();
    }

    void chosenFileComesBackAsAnAbsolutePath();
    void cancelRunsButChoosesNothing();
};

void FileDlgTest::chosenFileComesBackAsAnAbsolutePath() {
    QString title, okLabel, shownDir;
    QStringList filters;
    bool fQtDialog = false;
    whenFileDialogShows([&](QFileDialog* d) {
        title = d->windowTitle();
        okLabel = d->labelText(QFileDialog::Accept);
        shownDir = d->directory().absolutePath();
        filters = d->nameFilters();
        fQtDialog = d->testOption(QFileDialog::DontUseNativeDialog);
        auto* name = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (!name) return;  // fails below: the guard closes the dialog
        name->setFocus();
        QTest::keyClicks(name, QStringLiteral("with space [x].tcl"));
        QTest::keyClick(name, Qt::Key_Return);
    });
    FILEDLG fd = sourceDialog();
    QVERIFY(WinFileDlg(HWND_DESKTOP, hwndFrame, &fd) != NULLHANDLE);
    QCOMPARE(fd.lReturn, LONG(DID_OK));
    QCOMPARE(QString::fromUtf8(fd.szFullFile), QDir(dir.path()).absoluteFilePath(QStringLiteral("with space [x].tcl")));
    QCOMPARE(title, QStringLiteral("Source file"));
    QCOMPARE(okLabel, QStringLiteral("&Source"));
    QCOMPARE(shownDir, QDir(dir.path()).absolutePath());
    QCOMPARE(filters, QStringList{QStringLiteral("*.tcl")});
    QVERIFY(fQtDialog);
}

void FileDlgTest::cancelRunsButChoosesNothing() {
    whenFileDialogShows([](QFileDialog* d) { QTest::keyClick(d, Qt::Key_Escape); });
    FILEDLG fd = sourceDialog();
    QVERIFY(WinFileDlg(HWND_DESKTOP, hwndFrame, &fd) != NULLHANDLE);
    QCOMPARE(fd.lReturn, LONG(DID_CANCEL));
    QCOMPARE(QByteArray(fd.szFullFile), QByteArray("*.tcl"));
}

QTEST_MAIN(FileDlgTest)
#include "filedlg_test.moc"
