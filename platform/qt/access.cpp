// SPDX-License-Identifier: MIT
// access.cpp: what a screen reader learns of the driver's widgets beyond Qt's defaults: the
// frame as a frame, names and descriptions given by the program, menu items without their
// accelerator hints.
#include <QAccessible>
#include <QAccessibleWidget>
#include <QWidget>

#include "qtdriver.h"

namespace {

QAccessibleInterface* DriverFactory(const QString& className, QObject* object) {
    (void)className;
    if (!object) return nullptr;
    if (!object->isWidgetType()) return QtMenuItemAccessible(object);
    // A widget under construction is not yet a PmWidget; Qt's interface then stays in its
    // cache, so each widget asks for nothing before its constructor ran.
    if (auto* pw = dynamic_cast<PmWidget*>(object)) return pw->accessible();
    return nullptr;
}

}  // namespace

void QtInstallAccessibility() {
    static const bool fInstalled = [] {
        QAccessible::installFactory(DriverFactory);
        return true;
    }();
    (void)fInstalled;
}

MRESULT QtSetAccessibleName(HWND hwnd, MPARAM mp1) {
    QWidget* w = QtWidgetOf(hwnd);
    const char* psz = static_cast<const char*>(PVOIDFROMMP(mp1));
    if (!w || !psz) return MRFROMLONG(FALSE);
    w->setAccessibleName(QString::fromUtf8(psz));
    return MRFROMLONG(TRUE);
}

MRESULT QtSetAccessibleDescription(HWND hwnd, MPARAM mp1) {
    QWidget* w = QtWidgetOf(hwnd);
    const char* psz = static_cast<const char*>(PVOIDFROMMP(mp1));
    if (!w || !psz) return MRFROMLONG(FALSE);
    w->setAccessibleDescription(QString::fromUtf8(psz));
    return MRFROMLONG(TRUE);
}
