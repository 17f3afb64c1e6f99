// text.cpp: text helpers of the driver: mnemonics, UTF-8 boundaries, window-text copies, fonts.
#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QStringList>

#include <cstring>

#include "qtdriver.h"

QString QtMnemonicText(const char* psz) {
    QString s = QString::fromUtf8(psz ? psz : "");
    QString out;
    out.reserve(s.size());
    for (QChar c : s) {
        if (c == u'~') out += u'&';
        else if (c == u'&') out += QStringLiteral("&&");
        else out += c;
    }
    return out;
}

qsizetype QtUtf8Fit(const char* pch, qsizetype cb, qsizetype cbMax) {
    if (cbMax <= 0) return 0;
    if (cb <= cbMax) return cb;
    qsizetype n = cbMax;
    // Step back over continuation bytes to the start of the character that does not fit.
    while (n > 0 && (static_cast<unsigned char>(pch[n]) & 0xC0) == 0x80) --n;
    return n;
}

LONG QtCopyText(const QByteArray& utf8, LONG cchBufferMax, PCHAR pchBuffer) {
    if (!pchBuffer || cchBufferMax <= 0) return 0;
    qsizetype n = QtUtf8Fit(utf8.constData(), utf8.size(), cchBufferMax - 1);
    memcpy(pchBuffer, utf8.constData(), size_t(n));
    pchBuffer[n] = '\0';
    return LONG(n);
}

bool QtIsFixedPitch(const QFont& f) {
    // Some monospaced faces do not say so to fontconfig; their advances do.
    QFontMetrics fm(f);
    return fm.horizontalAdvance(u'i') == fm.horizontalAdvance(u'W') && fm.horizontalAdvance(u'.') == fm.horizontalAdvance(u'M');
}

QFont QtFixedFontForHeight(int cyPixels) {
    QFont system = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    if (!QtIsFixedPitch(system)) {
        // Platforms without a theme (offscreen) answer with the proportional UI font.
        system = QFont(QStringLiteral("monospace"));
        system.setStyleHint(QFont::TypeWriter);
    }
    if (QFontMetrics(system).height() <= cyPixels) return system;
    // Too tall for the line: the system's face at the largest pixel size that fits, unless
    // another installed monospaced face with tighter line spacing fits a larger one (a face
    // shrunk to 9 pixels is hard to read where another reads well at 11).
    QFont best;
    int pxBest = 0;
    QStringList families{QFontInfo(system).family(), QStringLiteral("DejaVu Sans Mono"),
                         QStringLiteral("Liberation Mono")};
    for (const QString& family : families) {
        QFont f(family);
        f.setStyleHint(QFont::TypeWriter);
        if (QFontInfo(f).family() != family || !QtIsFixedPitch(f)) continue;  // not installed
        for (int px = cyPixels; px > pxBest && px >= 6; --px) {
            f.setPixelSize(px);
            if (QFontMetrics(f).height() <= cyPixels) {
                best = f;
                pxBest = px;
                break;
            }
        }
    }
    if (pxBest == 0) {
        best = system;
        best.setPixelSize(qMax(6, cyPixels * 3 / 4));
    }
    return best;
}

bool QtParsePresFont(const char* psz, QFont* pfont) {
    if (!psz) return false;
    const char* dot = strchr(psz, '.');
    if (!dot || dot == psz || !dot[1]) return false;
    int points = atoi(psz);
    if (points <= 0) return false;
    QFont f(QString::fromUtf8(dot + 1));
    f.setPointSize(points);
    // Times, Helv and Courier are the classic faces; let fontconfig pick the nearest.
    QString family = f.family().toLower();
    if (family.startsWith(u"times")) f.setStyleHint(QFont::Serif);
    else if (family.startsWith(u"courier")) f.setStyleHint(QFont::TypeWriter);
    else if (family.startsWith(u"helv")) f.setStyleHint(QFont::SansSerif);
    *pfont = f;
    return true;
}
