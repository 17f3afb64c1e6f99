// SPDX-License-Identifier: MIT
// transcript_bars.cpp: the view's scroll bars drawn by the application's style, in pieces, so a
// paint of a few pixels never wakes Qt's painting thread pool.
#include <QImage>
#include <QPainter>
#include <QProxyStyle>
#include <QScrollBar>
#include <QStyleOptionComplex>

#include <algorithm>

#include "transcript_p.h"

namespace {

// Qt's raster engine hands any translucent or gradient fill of 96 spans or more to a pool of
// threads (one per CPU here) and waits for them, and this Qt has no switch to turn that off. A
// translucent line is a span per pixel, a fill a span per row, and the styles draw a scroll
// bar's groove, thumb and edges so, on every frame of a flood: waking the pool cost a fifth of a
// flood's CPU and made each paint slower, not faster. Drawn in pieces along the bar, each
// clipped to fewer pixels than that, every fill stays on this thread. Each piece is a whole
// pass of the style, so they are as long as that allows (95 pixels; 96 wakes the pool): a
// resize repaints both bars, and in pieces of 64 they took a third of its time.
constexpr int kPiece = 95;

class BandedBars : public QProxyStyle {
public:
    void drawComplexControl(ComplexControl cc, const QStyleOptionComplex* opt, QPainter* p,
                            const QWidget* w) const override {
        const QRect r = opt->rect;
        const bool across = r.width() > r.height();  // a horizontal bar: pieces side by side
        if (cc != CC_ScrollBar || (across ? r.width() : r.height()) <= kPiece)
            return QProxyStyle::drawComplexControl(cc, opt, p, w);
        // The spans are the device's pixels: on a scaled screen a piece is shorter.
        const qreal dpr = p->device() ? p->device()->devicePixelRatioF() : 1.0;
        const int step = std::max(1, int(kPiece / dpr));
        const int end = across ? r.right() : r.bottom();
        for (int at = across ? r.left() : r.top(); at <= end; at += step) {
            const QRect piece =
                r & (across ? QRect(at, r.top(), step, r.height()) : QRect(r.left(), at, r.width(), step));
            // Each piece is drawn on its own small image, laid over the bar: the style's
            // lines along the whole bar are then cut at the image's edge before they are
            // drawn, not pixel by pixel against a clip, and translucent strokes blend as the
            // style draws them whole. The clip keeps each fill within the piece.
            QImage img(piece.size() * dpr, QImage::Format_ARGB32_Premultiplied);
            img.setDevicePixelRatio(dpr);
            img.fill(Qt::transparent);
            {
                QPainter ip(&img);
                ip.translate(-piece.topLeft());
                ip.setClipRect(piece);
                QProxyStyle::drawComplexControl(cc, opt, &ip, w);
            }
            p->drawImage(piece.topLeft(), img);
        }
    }
};

}  // namespace

void transcript::drawBarsInBands(QScrollBar* bar) {
    // One for the application, made on first use: a widget does not own its style.
    static BandedBars* style = new BandedBars;
    bar->setStyle(style);
}
