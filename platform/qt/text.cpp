// SPDX-License-Identifier: MIT
// text.cpp: text helpers of the driver: mnemonics, UTF-8 boundaries, window-text copies, fonts.
#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QStringList>

#include <cstring>

#include "qtdriver.h"
#include "transcript.h"

QString QtMnemonicText(const char* psz) {
    QString s = QString::fromUtf8(psz ? psz : "");
    QString out;
    out.reserve(s.size());
    for (QChar c : s) {
        if (c == u'~')
            out += u'&';
        else if (c == u'&')
            out += QStringLiteral("&&");
        else
            out += c;
    }
    return out;
}

qsizetype QtUtf8Fit(const char* pch, qsizetype cb, qsizetype cbMax) {
    if (cbMax <= 0) return 0;
    if (cb <= cbMax) return cb;
    // Back to the start of the character that does not fit.
    return qsizetype(Utf8CharStart(pch, ULONG(cb), ULONG(cbMax)));
}

qsizetype QtUtf8Length(QStringView s) {
    qsizetype n = 0;
    for (qsizetype i = 0; i < s.size(); ++i) {
        char16_t c = s[i].unicode();
        if (c < 0x80)
            n += 1;
        else if (c < 0x800)
            n += 2;
        else if (QChar::isHighSurrogate(c) && i + 1 < s.size() && QChar::isLowSurrogate(s[i + 1].unicode())) {
            n += 4;
            ++i;
        } else
            n += 3;
    }
    return n;
}

qsizetype QtIndexOfUtf8Offset(QStringView s, qsizetype cb) {
    qsizetype n = 0;
    for (qsizetype i = 0; i < s.size(); ++i) {
        char16_t c = s[i].unicode();
        bool pair = QChar::isHighSurrogate(c) && i + 1 < s.size() && QChar::isLowSurrogate(s[i + 1].unicode());
        qsizetype w = c < 0x80 ? 1 : c < 0x800 ? 2 : pair ? 4 : 3;
        if (n + w > cb) return i;
        n += w;
        if (pair) ++i;
    }
    return s.size();
}

LONG QtCopyText(const QByteArray& utf8, LONG cchBufferMax, PCHAR pchBuffer) {
    if (!pchBuffer || cchBufferMax <= 0) return 0;
    qsizetype n = QtUtf8Fit(utf8.constData(), utf8.size(), cchBufferMax - 1);
    memcpy(pchBuffer, utf8.constData(), size_t(n));
    pchBuffer[n] = '\0';
    return LONG(n);
}

QFont QtFixedFontForHeight(int cyPixels) {
    QFont system = transcript::systemFixedFont();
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
        if (QFontInfo(f).family() != family || !transcript::hasEvenAdvances(f)) continue;  // not installed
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
    if (family.startsWith(u"times"))
        f.setStyleHint(QFont::Serif);
    else if (family.startsWith(u"courier"))
        f.setStyleHint(QFont::TypeWriter);
    else if (family.startsWith(u"helv"))
        f.setStyleHint(QFont::SansSerif);
    *pfont = f;
    return true;
}
