// SPDX-License-Identifier: MIT
// clipboard.cpp: the clipboard's format query (text or not), and the alarm.
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include "qtdriver.h"

BOOL QtClipboardHasText(void) {
    if (!QtHaveApplication() || !QtOnWindowThread()) return FALSE;
    const QMimeData* m = QGuiApplication::clipboard()->mimeData();
    return m && m->hasText();
}

// Every kind of alarm is the display's one bell.
BOOL QtAlarm(ULONG rgfType) {
    (void)rgfType;
    if (!QtHaveApplication() || !QtOnWindowThread()) return FALSE;
    QApplication::beep();
    return TRUE;
}
