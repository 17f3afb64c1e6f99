// clipboard.cpp: the clipboard's format query: text or not.
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include "qtdriver.h"

BOOL QtClipboardHasText(void) {
    if (!QtHaveApplication() || !QtOnWindowThread()) return FALSE;
    const QMimeData* m = QGuiApplication::clipboard()->mimeData();
    return m && m->hasText();
}
