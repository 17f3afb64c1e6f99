// SPDX-License-Identifier: MIT
// filedlg_test.cpp: the real file dialog, driven with keys: title, OK label, the initial
// directory and mask, the chosen file's absolute path, names typed with the characters the
// dialog's own syntax uses, Return while the completer shows, and cancelling.
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QCompleter>
#include <QAbstractItemView>
#include <QTemporaryDir>
#include <QTimer>

#include <cstring>
#include <functional>

#include "driverfixture.h"

using namespace fixture;

namespace {

void whenFileDialogShows(std::function<void(QFileDialog*)> action) { whenShown<QFileDialog>(action); }

// Types text a key at a time, letters beyond ASCII too (QTest::keyClicks takes ASCII only).
void typeText(QWidget* w, const QString& text) {
    for (QChar ch : text) {
        if (ch.unicode() < 0x80)
            QTest::keyClick(w, ch.toLatin1());
        else
            QTest::sendKeyEvent(QTest::Click, w, Qt::Key(ch.toUpper().unicode()), QString(ch), Qt::NoModifier);
    }
}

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
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("sub.tcl")));
        for (const char* name : {"a.tcl", "b.txt", "with space [x].tcl", "say \"hi\".tcl", "\"q\" \"r\".tcl",
                                 "back\\slash.tcl", "ünï cödé.tcl", "~tilde.tcl", "-dash.tcl", "$y.tcl", "$HOME"}) {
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
    void typedNameIsTakenAsItStands_data();
    void typedNameIsTakenAsItStands();
    void returnAcceptsWhileTheCompleterShows();
    void okLabelStaysOnADirectoryName();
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

void FileDlgTest::typedNameIsTakenAsItStands_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("fFullPath");
    for (const char* name : {"say \"hi\".tcl", "\"q\" \"r\".tcl", "back\\slash.tcl", "ünï cödé.tcl", "~tilde.tcl",
                             "-dash.tcl", "$y.tcl", "$HOME", "with space [x].tcl"}) {
        for (bool fFull : {false, true})
            QTest::addRow("%s%s", fFull ? "full path: " : "", name) << QString::fromUtf8(name) << fFull;
    }
}

// What is typed is what comes back, as bytes: Qt's quoting, its '~' and '$' expansions and
// its completer do not get in the way of a name that exists.
void FileDlgTest::typedNameIsTakenAsItStands() {
    QFETCH(QString, name);
    QFETCH(bool, fFullPath);
    const QString expected = QDir(dir.path()).absoluteFilePath(name);
    QString okLabel;
    whenFileDialogShows([&](QFileDialog* d) {
        auto* edit = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (!edit) return;
        edit->setFocus();
        typeText(edit, fFullPath ? expected : name);
        QTest::keyClick(edit, Qt::Key_Return);
    });
    FILEDLG fd = sourceDialog();
    QVERIFY(WinFileDlg(HWND_DESKTOP, hwndFrame, &fd) != NULLHANDLE);
    QCOMPARE(fd.lReturn, LONG(DID_OK));
    QCOMPARE(QByteArray(fd.szFullFile), expected.toUtf8());
}

void FileDlgTest::returnAcceptsWhileTheCompleterShows() {
    const QString expected = QDir(dir.path()).absoluteFilePath(QStringLiteral("a.tcl"));
    bool fPopupShown = false;
    whenFileDialogShows([&](QFileDialog* d) {
        auto* edit = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (!edit || !edit->completer()) return;
        edit->setFocus();
        // The directory's own path lists its entries in the completer.
        QTest::keyClicks(edit, dir.path() + QStringLiteral("/"));
        QTest::keyClicks(edit, QStringLiteral("a."));
        QAbstractItemView* popup = edit->completer()->popup();
        QTRY_VERIFY_WITH_TIMEOUT(popup->isVisible(), 2000);
        QTest::keyClicks(edit, QStringLiteral("tcl"));
        fPopupShown = popup->isVisible();
        // With the list up, the key goes to it, as a user's key would.
        QTest::keyClick(popup->isVisible() ? static_cast<QWidget*>(popup) : edit, Qt::Key_Return);
    });
    FILEDLG fd = sourceDialog();
    QVERIFY(WinFileDlg(HWND_DESKTOP, hwndFrame, &fd) != NULLHANDLE);
    QVERIFY(fPopupShown);
    QCOMPARE(fd.lReturn, LONG(DID_OK));
    QCOMPARE(QByteArray(fd.szFullFile), expected.toUtf8());
}

void FileDlgTest::okLabelStaysOnADirectoryName() {
    QStringList labels;
    whenFileDialogShows([&](QFileDialog* d) {
        auto* edit = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        auto* box = d->findChild<QDialogButtonBox*>();
        if (!edit || !box) return;
        edit->setFocus();
        for (QChar ch : QStringLiteral("sub.tcl")) {
            QTest::keyClicks(edit, QString(ch));
            QCoreApplication::processEvents();
            labels << box->button(QDialogButtonBox::Open)->text();
        }
        QTest::keyClick(d, Qt::Key_Escape);
    });
    FILEDLG fd = sourceDialog();
    QVERIFY(WinFileDlg(HWND_DESKTOP, hwndFrame, &fd) != NULLHANDLE);
    QCOMPARE(labels.size(), 7);
    QCOMPARE(labels.filter(QStringLiteral("&Source")).size(), labels.size());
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
