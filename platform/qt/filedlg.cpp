// filedlg.cpp: WinFileDlg as Qt's own (non-native) file dialog: title, OK label, the
// current directory and the mask or name from szFullFile; the choice as an absolute path.
#include <QDir>
#include <QFileDialog>
#include <QPointer>

#include <cstring>

#include "qtdriver.h"

HWND QtFileDlg(HWND hwndParent, HWND hwndOwner, PFILEDLG pfild) {
    (void)hwndParent;
    if (!pfild || !QtHaveApplication() || !QtOnWindowThread()) return NULLHANDLE;
    pfild->lReturn = 0;
    pfild->lSRC = 0;
    QWidget* owner = QtWidgetOf(hwndOwner);
    QPointer<QFileDialog> dlg = new QFileDialog(owner ? owner->window() : nullptr);
    dlg->setOption(QFileDialog::DontUseNativeDialog);
    bool fSave = pfild->fl & FDS_SAVEAS_DIALOG;
    dlg->setAcceptMode(fSave ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dlg->setFileMode(fSave ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    if (pfild->pszTitle) dlg->setWindowTitle(QString::fromUtf8(pfild->pszTitle));
    if (pfild->pszOKButton) dlg->setLabelText(QFileDialog::Accept, QtMnemonicText(pfild->pszOKButton));
    dlg->setDirectory(QDir::currentPath());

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
    QStringList chosen = dlg->selectedFiles();
    delete dlg;
    if (r != QDialog::Accepted || chosen.isEmpty()) {
        pfild->lReturn = DID_CANCEL;
        return hwndOwner ? hwndOwner : HWND_DESKTOP;
    }
    QByteArray path = QFileInfo(chosen.first()).absoluteFilePath().toUtf8();
    if (path.size() >= CCHMAXPATH) {
        // A path the structure cannot hold is a failure, not a cut-off name.
        pfild->lReturn = DID_ERROR;
        pfild->lSRC = ERROR_INVALID_PARAMETER;
        return NULLHANDLE;
    }
    memcpy(pfild->szFullFile, path.constData(), size_t(path.size()) + 1);
    pfild->lReturn = DID_OK;
    return hwndOwner ? hwndOwner : HWND_DESKTOP;
}
