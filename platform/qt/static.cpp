// SPDX-License-Identifier: MIT
// static.cpp: WC_STATIC: text (aligned, "~" drawn as the mnemonic underline with
// DT_MNEMONIC) or an icon from the program's resources (SS_ICON, text "#id").
#include <QAccessibleWidget>
#include <QFontMetrics>
#include <QPainter>
#include <QPixmap>
#include <QWidget>

#include "qtdriver.h"

namespace {

class StaticWidget;

// A static text reads as a label with its text as the name (a plain QWidget is an unnamed
// filler); an icon as an image.
class StaticAccessible : public QAccessibleWidget {
public:
    StaticAccessible(QWidget* w, bool fIcon)
        : QAccessibleWidget(w, fIcon ? QAccessible::Graphic : QAccessible::StaticText) {}
    QString text(QAccessible::Text t) const override;
};

class StaticWidget : public QWidget, public PmWidget {
public:
    StaticWidget(HWND hwnd, QWidget* parent, ULONG flStyle) : QWidget(parent), PmWidget(hwnd), flStyle(flStyle) {}

    bool windowText(QByteArray* pUtf8) const override {
        *pUtf8 = text;
        return true;
    }
    bool setWindowText(const char* psz) override {
        text = psz;
        LoadIcon();
        update();
        if ((flStyle & 0xFF) != SS_ICON && QAccessible::isActive()) {
            QAccessibleEvent ev(this, QAccessible::NameChanged);
            QAccessible::updateAccessibility(&ev);
        }
        return true;
    }

    QAccessibleInterface* accessible() override { return new StaticAccessible(this, (flStyle & 0xFF) == SS_ICON); }

    // The text as drawn, without the mnemonic marker.
    QString shownText() const {
        if ((flStyle & 0xFF) == SS_ICON) return QString();
        if (!(flStyle & DT_MNEMONIC)) return QString::fromUtf8(text);
        QString s = QtMnemonicText(text.constData());
        s.replace(QLatin1String("&&"), QLatin1String("\x01"));
        s.remove(u'&');
        s.replace(u'\x01', u'&');
        return s;
    }

    // A text line taller than the item (a large presentation font) grows evenly above and
    // below rather than losing its lower half.
    QRect placed(const QRect& r) const override {
        if ((flStyle & 0xFF) == SS_ICON) return r;
        int cyLine = QFontMetrics(font()).height();
        if (cyLine <= r.height()) return r;
        int grow = cyLine - r.height();
        return r.adjusted(0, -grow / 2, 0, grow - grow / 2);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        if ((flStyle & 0xFF) == SS_ICON) {
            if (!icon.isNull()) {
                QPixmap pm = icon.size().width() > width() || icon.size().height() > height()
                                 ? icon.scaled(size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)
                                 : icon;
                p.drawPixmap((width() - pm.width()) / 2, (height() - pm.height()) / 2, pm);
            }
            return;
        }
        int align = flStyle & DT_CENTER ? Qt::AlignHCenter : flStyle & DT_RIGHT ? Qt::AlignRight : Qt::AlignLeft;
        align |= flStyle & DT_VCENTER ? Qt::AlignVCenter : Qt::AlignTop;
        QString s;
        if (flStyle & DT_MNEMONIC) {
            s = QtMnemonicText(text.constData());
            align |= Qt::TextShowMnemonic;
        } else {
            s = QString::fromUtf8(text);
        }
        p.setPen(palette().color(QPalette::WindowText));
        p.drawText(rect(), align, s);
    }

private:
    void LoadIcon() {
        icon = QPixmap();
        if ((flStyle & 0xFF) != SS_ICON || !text.startsWith('#')) return;
        bool ok = false;
        ULONG id = text.mid(1).toULong(&ok);
        if (!ok) return;
        auto* pIcon = static_cast<const ICONDEF*>(WinLoadResource(NULLHANDLE, RT_POINTER, id));
        if (pIcon && pIcon->xpm) icon = QPixmap(pIcon->xpm);
    }

    ULONG flStyle;
    QByteArray text;
    QPixmap icon;
};

QString StaticAccessible::text(QAccessible::Text t) const {
    if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
        return static_cast<const StaticWidget*>(widget())->shownText();
    return QAccessibleWidget::text(t);
}

MRESULT StaticCreate(HWND hwnd, const CREATESTRUCT* pcs) {
    QWidget* parent = QtControlParent(pcs);
    if (!parent) return MRFROMLONG(TRUE);
    auto* w = new StaticWidget(hwnd, parent, pcs->flStyle);
    QFont font;
    if (QtParsePresFont(static_cast<const char*>(pcs->pPresParams), &font)) w->setFont(font);
    w->setWindowText(pcs->pszText ? pcs->pszText : "");
    w->setGeometry(w->placed(QtControlRect(pcs, parent)));
    PmSetDriverData(hwnd, w);
    return MRFROMLONG(FALSE);
}

}  // namespace

MRESULT EXPENTRY QtStaticProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    if (msg == WM_CREATE) return StaticCreate(hwnd, static_cast<const CREATESTRUCT*>(PVOIDFROMMP(mp2)));
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}
