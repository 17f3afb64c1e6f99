// SPDX-License-Identifier: MIT
// filedlg.cpp: WinFileDlg as Qt's own (non-native) file dialog: title, OK label, the
// current directory and the mask or name from szFullFile; the choice as an absolute path.
#include <sys/stat.h>

#include <QAbstractItemView>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

#include <cstring>

#include "qtdriver.h"

namespace {

// Bytes of a name as the file system holds them.
bool NamesExistingFile(const QByteArray& path) {
    struct stat st;
    return !path.isEmpty() && stat(path.constData(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// Qt's dialog reads its name field as its own syntax: a '"' quotes a list of names, a leading
// '~' is the home directory, and Return goes to the completer while its list shows. A name
// that names an existing file is the user's choice as it stands; anything else is left to Qt.
class FileDialog : public QFileDialog {
public:
    explicit FileDialog(QWidget* parent) : QFileDialog(parent) { setOption(QFileDialog::DontUseNativeDialog); }

    // Call once the dialog's widgets exist and its labels are set.
    void keepOkLabel() {
        okLabel = labelText(QFileDialog::Accept);
        QLineEdit* edit = nameEdit();
        if (!edit) return;
        // Qt shows "Open" on the button while the name is a directory's; the label is ours.
        connect(edit, &QLineEdit::textChanged, this, [this] { restoreOkLabel(); });
        connect(this, &QFileDialog::currentChanged, this, [this] { restoreOkLabel(); });
        connect(this, &QFileDialog::directoryEntered, this, [this] { restoreOkLabel(); });
        if (QCompleter* c = edit->completer()) c->popup()->installEventFilter(this);
    }

    // The choice, as an absolute path in the file system's bytes; empty for none.
    QByteArray choice() const {
        if (!typedChoice.isEmpty()) return typedChoice;
        QStringList chosen = selectedFiles();
        if (chosen.isEmpty()) return QByteArray();
        return QFile::encodeName(QFileInfo(chosen.first()).absoluteFilePath());
    }

    void accept() override {
        typedChoice = existingTyped();
        if (!typedChoice.isEmpty()) {
            QDialog::accept();
            return;
        }
        QFileDialog::accept();
    }

protected:
    bool eventFilter(QObject* o, QEvent* e) override {
        QCompleter* c = nameEdit() ? nameEdit()->completer() : nullptr;
        if (c && o == c->popup() && e->type() == QEvent::KeyPress) {
            int key = static_cast<QKeyEvent*>(e)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                // Once the completer has taken a highlighted completion (it sees the key
                // after this filter), the dialog answers, as it does without the list.
                QMetaObject::invokeMethod(this, &FileDialog::accept, Qt::QueuedConnection);
                if (c->popup()->currentIndex().isValid()) return false;
                c->popup()->hide();
                return true;
            }
        }
        return QFileDialog::eventFilter(o, e);
    }

    bool event(QEvent* e) override {
        if (e->type() == QEvent::Show) restoreOkLabel();
        return QFileDialog::event(e);
    }

private:
    QLineEdit* nameEdit() const { return findChild<QLineEdit*>(QStringLiteral("fileNameEdit")); }

    void restoreOkLabel() {
        auto* box = findChild<QDialogButtonBox*>();
        if (!box || okLabel.isEmpty()) return;
        for (QDialogButtonBox::StandardButton b : {QDialogButtonBox::Open, QDialogButtonBox::Save}) {
            if (QPushButton* button = box->button(b)) {
                if (button->text() != okLabel) button->setText(okLabel);
            }
        }
    }

    // The name field's text, when it names an existing file as it stands (relative to the
    // directory shown); its bytes, so nothing is lost on the way back.
    QByteArray existingTyped() const {
        if (fileMode() != QFileDialog::ExistingFile || !nameEdit()) return QByteArray();
        QString text = nameEdit()->text();
        if (text.isEmpty()) return QByteArray();
        QString path = QDir::isAbsolutePath(text) ? text : directory().absolutePath() + u'/' + text;
        QByteArray bytes = QFile::encodeName(path);
        return NamesExistingFile(bytes) ? bytes : QByteArray();
    }

    QString okLabel;
    QByteArray typedChoice;
};

}  // namespace

HWND QtFileDlg(HWND hwndParent, HWND hwndOwner, PFILEDLG pfild) {
    (void)hwndParent;
    if (!pfild || !QtHaveApplication() || !QtOnWindowThread()) return NULLHANDLE;
    pfild->lReturn = 0;
    pfild->lSRC = 0;
    QWidget* owner = QtWidgetOf(hwndOwner);
    QPointer<FileDialog> dlg = new FileDialog(owner ? owner->window() : nullptr);
    bool fSave = pfild->fl & FDS_SAVEAS_DIALOG;
    dlg->setAcceptMode(fSave ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dlg->setFileMode(fSave ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    if (pfild->pszTitle) dlg->setWindowTitle(QString::fromUtf8(pfild->pszTitle));
    if (pfild->pszOKButton) dlg->setLabelText(QFileDialog::Accept, QtMnemonicText(pfild->pszOKButton));
    dlg->setDirectory(QDir::currentPath());
    dlg->keepOkLabel();

    // szFullFile: a mask ("*.tcl") filters the list; a name is preselected.
    QString initial = QString::fromUtf8(pfild->szFullFile, int(strnlen(pfild->szFullFile, CCHMAXPATH)));
    if (initial.contains(u'*') || initial.contains(u'?')) {
        QFileInfo fi(initial);
        if (fi.path() != QStringLiteral(".")) dlg->setDirectory(fi.path());
        dlg->setNameFilter(fi.fileName());
    } else if (!initial.isEmpty()) {
        dlg->selectFile(initial);
    }

    int r = QtExecModal(dlg);
    if (!dlg) return NULLHANDLE;
    QByteArray path = dlg->choice();
    delete dlg;
    if (r != QDialog::Accepted || path.isEmpty()) {
        pfild->lReturn = DID_CANCEL;
        return hwndOwner ? hwndOwner : HWND_DESKTOP;
    }
    // Qt holds names as text: a name that is not UTF-8 comes back changed, and is refused
    // rather than passed on as another name.
    bool fLossy = !fSave && !NamesExistingFile(path);
    if (path.size() >= CCHMAXPATH || fLossy) {
        // A path the structure cannot hold is a failure, not a cut-off name.
        pfild->lReturn = DID_ERROR;
        pfild->lSRC = ERROR_INVALID_PARAMETER;
        return NULLHANDLE;
    }
    memcpy(pfild->szFullFile, path.constData(), size_t(path.size()) + 1);
    pfild->lReturn = DID_OK;
    return hwndOwner ? hwndOwner : HWND_DESKTOP;
}
