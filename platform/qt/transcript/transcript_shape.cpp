// SPDX-License-Identifier: MIT
// transcript_shape.cpp: the transcript's lines that cells cannot show (right-to-left and joining
// scripts, combining marks, emoji): laid out with QTextLayout, only what is on screen, and
// their painting, caret and hit testing.
#include "transcript_p.h"

#include <QFontDatabase>
#include <QGlyphRun>
#include <QRawFont>
#include <QPainter>
#include <QScrollBar>
#include <QTextBoundaryFinder>
#include <QTextLine>
#include <QTimer>
#include <QtMath>

#include <unicode/uchar.h>
#include <unicode/uscript.h>

#include <algorithm>

using transcript::Decoded;
using transcript::Reader;
using transcript::Shaped;

namespace {

// Emoji properties, from ICU: the Unicode version of the system, not a table of ours.
bool isEmojiPresentation(char32_t cp) {
    return cp >= 0x80 && u_hasBinaryProperty(UChar32(cp), UCHAR_EMOJI_PRESENTATION);
}

// Characters an emoji selector (U+FE0F) turns into emoji: those with the Emoji property.
bool takesEmojiSelector(char32_t cp) { return u_hasBinaryProperty(UChar32(cp), UCHAR_EMOJI); }

// A whole line up to this size is laid out at once (its bidirectional ordering is then exact);
// a longer one only around what is visible.
constexpr qint64 kWholeLine = 2048;
// A long line's window starts on a multiple of this many columns before the visible part and
// reaches as far past it, so scrolling lays it out anew only every so many columns.
constexpr qint64 kWindowStep = 64;
// How far a window's ends move to reach a space, so shaping sees whole words.
constexpr int kWordReach = 32;
// Bytes of a line searched for its direction per paint: a 10 MB line without a strong
// character would otherwise hold the paint that first shows it for tens of milliseconds.
constexpr qint64 kDirScanStep = 1 << 20;
// The layouts kept: those of the visible lines, and a few screens more.
constexpr size_t kMaxShapes = 512;
constexpr qint64 kMaxShapedUnits = 1 << 18;

char32_t charAt(const transcript::Store& s, qint64 pos, qint64 end) { return Reader(s, pos, end).next().cp; }

}  // namespace

namespace transcript {

bool needsShaping(char32_t cp) {
    // Nothing below the combining marks needs it: Latin, IPA and the spacing modifiers.
    if (cp < 0x0300) return false;
    // Combining marks (selectors among them), and the invisible formatting characters:
    // joiners, bidirectional marks, embeddings and isolates, tags.
    switch (QChar::category(cp)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
    case QChar::Other_Format:
        return true;
    default:
        break;
    }
    // Right-to-left letters.
    const QChar::Direction dir = QChar::direction(cp);
    if (dir == QChar::DirR || dir == QChar::DirAL) return true;
    // Letters that join their neighbours (Arabic, Syriac, Mongolian, Phags-pa...).
    switch (QChar::joiningType(cp)) {
    case QChar::Joining_Causing:
    case QChar::Joining_Dual:
    case QChar::Joining_Right:
    case QChar::Joining_Left:
        return true;
    default:
        break;
    }
    // The letters, signs and digits of the Brahmic scripts, which form syllables and reorder;
    // punctuation they share with every script (dashes, the dotted circle) does not count.
    if (u_getIntPropertyValue(UChar32(cp), UCHAR_INDIC_SYLLABIC_CATEGORY) != U_INSC_OTHER &&
        u_getIntPropertyValue(UChar32(cp), UCHAR_SCRIPT) > USCRIPT_INHERITED)
        return true;
    // Conjoining Hangul jamo, which compose into syllables (a precomposed syllable needs no
    // shaping: it is a wide cell).
    switch (u_getIntPropertyValue(UChar32(cp), UCHAR_HANGUL_SYLLABLE_TYPE)) {
    case U_HST_LEADING_JAMO:
    case U_HST_VOWEL_JAMO:
    case U_HST_TRAILING_JAMO:
        return true;
    default:
        break;
    }
    return isEmojiPresentation(cp);
}

int Shaped::unitOf(qint64 abs) const {
    const auto it = std::lower_bound(unitPos.begin(), unitPos.end(), abs);
    return int(it - unitPos.begin());
}

qint64 Shaped::posOf(int unit) const { return unitPos[size_t(std::clamp<qint64>(unit, 0, units()))]; }

}  // namespace transcript

void TranscriptView::Impl::setShapeFonts() {
    // The view's own face first, shaped; what it lacks comes from fontconfig's fallback.
    shapeFont = font;
    shapeFont.setStyleStrategy(QFont::PreferDefault);
    emojiFont = shapeFont;
    haveEmojiFont = false;
    static const char* const kEmojiFamilies[] = {"Noto Color Emoji", "Twemoji", "JoyPixels", "EmojiOne Color"};
    for (const char* family : kEmojiFamilies) {
        if (QFontDatabase::hasFamily(QString::fromLatin1(family))) {
            emojiFont.setFamilies({QString::fromLatin1(family)});
            haveEmojiFont = true;
            break;
        }
    }
    forgetShapes();
}

void TranscriptView::Impl::forgetShapes() {
    shapes.clear();
    shapedUnits = 0;
    dirScans.clear();
}

void TranscriptView::Impl::forgetShapesFrom(qint64 abs) {
    for (auto it = shapes.begin(); it != shapes.end();) {
        if (it->second->to > abs) {
            shapedUnits -= std::max<qint64>(0, it->second->units());
            it = shapes.erase(it);
        } else {
            ++it;
        }
    }
    dirScans.remove(store.lineStart(store.lineOf(abs)));
}

bool TranscriptView::Impl::lineIsRtl(qint64 line) const {
    // The paragraph's direction is that of its first strong character, skipping what stands
    // inside isolates; none yet means left to right. The search resumes where it stopped, so
    // a long line without a strong character is read once, and a growing one as it grows.
    const qint64 ls = store.lineStart(line), ce = store.contentEnd(line);
    auto it = dirScans.find(ls);
    if (it == dirScans.end()) {
        if (dirScans.size() > 4096) dirScans.clear();
        it = dirScans.insert(ls, DirScan{ls, 0, 0});
    }
    DirScan& ds = *it;
    if (ds.dir == 0 && ds.scanned < ce) {
        // A step at a time; until the end is reached the line reads left to right, and the
        // next frame goes on with the search.
        Reader r(store, ds.scanned, ce);
        const qint64 stop = ds.scanned + kDirScanStep;
        while (!r.atEnd() && ds.dir == 0 && r.pos() < stop) {
            const char32_t cp = r.next().cp;
            if (cp < 0x80) {
                if (ds.isolates == 0 && ((cp | 0x20) >= 'a' && (cp | 0x20) <= 'z')) ds.dir = 1;
                continue;
            }
            switch (QChar::direction(cp)) {
            case QChar::DirL:
                if (ds.isolates == 0) ds.dir = 1;
                break;
            case QChar::DirR:
            case QChar::DirAL:
                if (ds.isolates == 0) ds.dir = 2;
                break;
            case QChar::DirLRI:
            case QChar::DirRLI:
            case QChar::DirFSI:
                ++ds.isolates;
                break;
            case QChar::DirPDI:
                if (ds.isolates > 0) --ds.isolates;
                break;
            default:
                break;
            }
        }
        ds.scanned = r.pos();
        if (ds.dir == 0 && ds.scanned < ce)
            QTimer::singleShot(0, q->viewport(), [vp = q->viewport()] { vp->update(); });
    }
    return ds.dir == 2;
}

const Shaped* TranscriptView::Impl::shapedLine(qint64 line) const {
    const qint64 ls = store.lineStart(line), ce = store.contentEnd(line);
    if (ls >= ce) return nullptr;
    const bool rtl = lineIsRtl(line);
    qint64 from = ls, to = ce, colFrom = 0, lineCols = 0;
    const bool whole = ce - ls <= kWholeLine;
    if (!whole) {
        // The visible columns, mirrored in a right-to-left line, widened to the window.
        const qint64 cols = visibleColumns();
        lineCols = store.columnOf(line, ce);
        const qint64 seen = rtl ? lineCols - leftColumn() - cols : leftColumn();
        const qint64 c0 = std::max<qint64>(0, seen / kWindowStep * kWindowStep - kWindowStep);
        from = store.seekColumn(line, c0).pos;
        to = store.seekColumn(line, c0 + cols + 3 * kWindowStep).pos;
        for (int k = 0; k < kWordReach && from > ls; ++k) {
            const qint64 prev = store.charStart(from - 1);
            if (charAt(store, prev, ce) == ' ') break;
            from = prev;
        }
        for (int k = 0; k < kWordReach && to < ce; ++k) {
            const Decoded c = Reader(store, to, ce).next();
            if (c.cp == ' ') break;
            to += c.len;
        }
        colFrom = store.columnOf(line, from);
    }
    const auto key = std::make_tuple(from, to, rtl);
    if (auto it = shapes.find(key); it != shapes.end()) {
        it->second->used = ++shapeClock;
        return it->second->plain ? nullptr : it->second.get();
    }

    auto sh = std::make_unique<Shaped>();
    sh->from = from;
    sh->to = to;
    sh->colFrom = colFrom;
    sh->lineCols = lineCols;
    sh->rtl = rtl;
    sh->whole = whole;
    sh->used = ++shapeClock;
    // The characters as the cells would show them (control pictures, U+FFFD for invalid
    // bytes), with their store positions.
    struct Ch {
        char32_t g;
        qint64 at;
    };
    std::vector<Ch> chars;
    chars.reserve(size_t(to - from));
    bool shaped = rtl, anyEmoji = false;
    for (Reader r(store, from, to); !r.atEnd();) {
        const qint64 at = r.pos();
        const char32_t cp = r.next().cp;
        if (cp >= 0x80) {
            shaped = shaped || transcript::needsShaping(cp);
            anyEmoji = anyEmoji || cp == 0xFE0F || isEmojiPresentation(cp);
        }
        chars.push_back({cp == '\t' ? U'\t' : transcript::glyphOf(cp), at});
    }
    if (!shaped) {
        sh->plain = true;
    } else {
        // Emoji and their sequences (joiners, selectors, skin tones, keycaps, flags) go in the
        // colour face, the rest in the text faces. The emoji selector is left out of the
        // text: the colour face has no glyph for it, and the one a text face lends would cut
        // the sequence in two (a keycap would fall apart).
        QList<QTextLayout::FormatRange> ranges;
        QString text;
        text.reserve(qsizetype(chars.size()));
        sh->unitPos.reserve(chars.size() + 1);
        auto put = [&](const Ch& c) {
            if (c.g > 0xFFFF) {
                text.append(QChar(QChar::highSurrogate(c.g)));
                text.append(QChar(QChar::lowSurrogate(c.g)));
                sh->unitPos.push_back(c.at);
            } else {
                text.append(QChar(char16_t(c.g)));
            }
            sh->unitPos.push_back(c.at);
        };
        QTextCharFormat ef;
        ef.setFont(emojiFont);
        const size_t n = chars.size();
        // Where each character's grapheme cluster ends, from Qt's boundary finder: an emoji
        // sequence (joined, selected, toned, a keycap, a flag, a tag sequence) is one cluster.
        std::vector<size_t> clusterEnd;
        if (haveEmojiFont && anyEmoji) {
            QString all;
            all.reserve(qsizetype(n));
            std::vector<qsizetype> unitOf(n + 1);
            for (size_t i = 0; i < n; ++i) {
                unitOf[i] = all.size();
                all.append(QString::fromUcs4(&chars[i].g, 1));
            }
            unitOf[n] = all.size();
            clusterEnd.resize(n);
            QTextBoundaryFinder bf(QTextBoundaryFinder::Grapheme, all);
            size_t i = 0;
            while (i < n) {
                bf.setPosition(unitOf[i]);
                qsizetype e = bf.toNextBoundary();
                if (e < 0) e = all.size();
                size_t j = i + 1;
                while (j < n && unitOf[j] < e) ++j;
                for (size_t k = i; k < j; ++k) clusterEnd[k] = j;
                i = j;
            }
        }
        for (size_t i = 0; i < n;) {
            const char32_t cp = chars[i].g, next = i + 1 < n ? chars[i + 1].g : 0;
            const bool emoji = !clusterEnd.empty() && ((isEmojiPresentation(cp) && next != 0xFE0E) ||
                                                       (next == 0xFE0F && takesEmojiSelector(cp)));
            if (!emoji) {
                put(chars[i++]);
                continue;
            }
            const qsizetype first = text.size();
            for (const size_t j = clusterEnd[i]; i < j; ++i)
                if (chars[i].g != 0xFE0F) put(chars[i]);
            QTextLayout::FormatRange fr;
            fr.start = int(first);
            fr.length = int(text.size() - first);
            fr.format = ef;
            ranges.append(fr);
        }
        sh->unitPos.push_back(to);
        QTextLayout& lay = sh->layout;
        lay.setText(text);
        lay.setFont(shapeFont);
        lay.setFormats(ranges);
        QTextOption opt;
        opt.setWrapMode(QTextOption::NoWrap);
        opt.setTextDirection(rtl ? Qt::RightToLeft : Qt::LeftToRight);
        // Drawn from x = 0 whatever the direction; the view places it.
        opt.setAlignment(Qt::AlignLeft | Qt::AlignAbsolute);
        opt.setFlags(QTextOption::IncludeTrailingSpaces);
        // Tab stops every 8 columns of the line, counted from where this text starts.
        const qreal stop = transcript::kTabWidth * cellW;
        if (colFrom % transcript::kTabWidth == 0) {
            opt.setTabStopDistance(stop);
        } else {
            QList<QTextOption::Tab> tabs;
            const qreal firstStop = qreal(transcript::kTabWidth - colFrom % transcript::kTabWidth) * cellW;
            for (qint64 k = 0; k < qint64(n) + 2 && k < 4096; ++k)
                tabs.append(QTextOption::Tab(firstStop + qreal(k) * stop, QTextOption::LeftTab));
            opt.setTabs(tabs);
        }
        lay.setTextOption(opt);
        lay.setCacheEnabled(true);
        lay.beginLayout();
        QTextLine tl = lay.createLine();
        tl.setLineWidth(1e6);
        // On the cells' baseline, whatever the fallback faces' own ascent.
        tl.setPosition(QPointF(0, ascent - tl.ascent()));
        lay.endLayout();
        sh->width = tl.horizontalAdvance();
        if (whole) {
            const qint64 cols = store.columnOf(line, ce);
            const qint64 over = qint64(std::ceil(sh->width / cellW)) - cols;
            if (over > shapedOverflow) {
                shapedOverflow = over;
                const_cast<Impl*>(this)->metricsDirty = true;
            }
        }
        shapedUnits += sh->units();
    }

    // Beyond the bounds, the less recently used half goes at once (a flood makes new layouts
    // every frame: one by one, each would cost a look through all).
    if (shapes.size() >= kMaxShapes || shapedUnits > kMaxShapedUnits) {
        std::vector<quint64> uses;
        uses.reserve(shapes.size());
        for (const auto& e : shapes) uses.push_back(e.second->used);
        auto mid = uses.begin() + qsizetype(uses.size() / 2);
        std::nth_element(uses.begin(), mid, uses.end());
        const quint64 keepFrom = uses.empty() ? 0 : *mid;
        for (auto it = shapes.begin(); it != shapes.end();) {
            if (it->second->used < keepFrom) {
                shapedUnits -= std::max<qint64>(0, it->second->units());
                it = shapes.erase(it);
            } else {
                ++it;
            }
        }
    }
    const Shaped* out = sh->plain ? nullptr : sh.get();
    shapes.emplace(key, std::move(sh));
    return out;
}

qreal TranscriptView::Impl::originX(const Shaped& sh, qint64 left) const {
    // A whole line starts at the margin in either direction; a window of a long line sits
    // where its first character's column is, which a right-to-left line counts from its end.
    if (sh.whole || !sh.rtl) return xOf(sh.colFrom, left);
    return xOf(sh.lineCols - sh.colFrom, left) - sh.width;
}

void TranscriptView::Impl::paintShaped(QPainter& p, const Shaped& sh, qint64 line, int y, qint64 left, qint64 selA,
                                       qint64 selB) const {
    const QPalette& pal = q->palette();
    const qreal x = originX(sh, left);
    p.setPen(pal.color(QPalette::Text));
    const qint64 a = std::max(selA, sh.from), b = std::min(selB, sh.to);
    if (a < b) {
        QTextLayout::FormatRange fr;
        fr.start = sh.unitOf(a);
        fr.length = sh.unitOf(b) - fr.start;
        fr.format.setBackground(pal.highlight());
        fr.format.setForeground(pal.highlightedText());
        // The highlight keeps to the row, whatever the height of the faces in the line.
        p.save();
        p.setClipRect(QRectF(0, y, q->viewport()->width(), lineH), Qt::IntersectClip);
        sh.layout.draw(&p, QPointF(x, y), {fr});
        p.restore();
    } else {
        sh.layout.draw(&p, QPointF(x, y));
    }
    // A selected line end shows as one highlighted cell after the text.
    const qint64 end = store.contentEnd(line);
    if (sh.to == end && end < store.lineEnd(line) && selA <= end && selB > end)
        p.fillRect(QRectF(x + sh.width, y, cellW, lineH), pal.highlight());
}

qint64 TranscriptView::Impl::visualColumn(qint64 line, qint64 abs) const {
    const qint64 col = store.columnOf(line, abs);
    const qint64 ls = store.lineStart(line), ce = store.contentEnd(line);
    if (ce - ls > kWholeLine && lineIsRtl(line)) return store.columnOf(line, ce) - col;
    return col;
}

qreal TranscriptView::Impl::caretX(qint64 line, qint64 abs) const {
    if (const Shaped* sh = shapedLine(line); sh && abs >= sh->from && abs <= sh->to)
        return originX(*sh, leftColumn()) + sh->layout.lineAt(0).cursorToX(sh->unitOf(abs));
    return xOf(visualColumn(line, abs), leftColumn());
}

void TranscriptView::Impl::charSpan(qint64 line, qint64 abs, qreal* x0, qreal* x1) const {
    const qint64 ce = store.contentEnd(line);
    const qint64 next = abs < ce ? abs + Reader(store, abs, ce).next().len : abs;
    if (const Shaped* sh = shapedLine(line); sh && abs >= sh->from && next <= sh->to) {
        // From the character's glyphs (those of its cluster): cursor positions are ambiguous
        // where the direction changes.
        const qreal ox = originX(*sh, leftColumn());
        const int u = sh->unitOf(abs);
        qreal lo = 0, hi = 0;
        bool any = false;
        if (abs < ce) {
            for (const QGlyphRun& run : sh->layout.glyphRuns(u, sh->unitOf(next) - u)) {
                const QList<quint32> glyphs = run.glyphIndexes();
                const QList<QPointF> pos = run.positions();
                const QList<QPointF> adv = run.rawFont().advancesForGlyphIndexes(glyphs);
                for (qsizetype i = 0; i < glyphs.size(); ++i) {
                    const qreal a = pos[i].x(), b = a + adv.value(i).x();
                    lo = any ? std::min(lo, a) : a;
                    hi = any ? std::max(hi, b) : b;
                    any = true;
                }
            }
        }
        if (!any) {
            lo = sh->layout.lineAt(0).cursorToX(u);
            hi = lo + (abs < ce ? 0 : cellW);
        }
        *x0 = ox + lo;
        *x1 = ox + hi;
        return;
    }
    const qint64 col = store.columnOf(line, abs);
    const qint64 w = abs < ce ? transcript::columnsOf(charAt(store, abs, ce), col) : 1;
    qint64 v = visualColumn(line, abs);
    if (v != col) v -= w;  // mirrored: the character ends where the caret before it stands
    *x0 = xOf(v, leftColumn());
    *x1 = *x0 + qreal(w) * cellW;
}

QList<QGlyphRun> TranscriptView::glyphRuns(qint64 line) const {
    if (line < 0 || line >= d->store.lineCount()) return {};
    const Shaped* sh = d->shapedLine(line);
    if (!sh) return {};
    const QPointF at(d->originX(*sh, d->leftColumn()), qreal((line - d->topLine()) * d->lineH));
    QList<QGlyphRun> runs = sh->layout.glyphRuns();
    for (QGlyphRun& run : runs) {
        QList<QPointF> pos = run.positions();
        for (QPointF& p : pos) p += at;
        run.setPositions(pos);
    }
    // Left to right on the screen.
    std::sort(runs.begin(), runs.end(),
              [](const QGlyphRun& a, const QGlyphRun& b) { return a.boundingRect().left() < b.boundingRect().left(); });
    return runs;
}
