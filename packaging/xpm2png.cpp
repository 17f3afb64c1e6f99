// SPDX-License-Identifier: MIT
// Build-time tool: turns the program's XPM icon into a PNG, enlarged by whole pixels.
//
//   xpm2png INPUT.xpm OUTPUT.png SCALE
//
// Each source pixel becomes a SCALE×SCALE block of the same colour, alpha included, so
// the larger renderings stay faithful to the hand-drawn 32×32 image (no smoothing).
#include <QImage>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The scales we ship are small; the cap keeps a typo from writing a huge file.
constexpr long kMaxScale = 16;

bool parseScale(const char* text, int* scale) {
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < 1 || value > kMaxScale) return false;
    *scale = static_cast<int>(value);
    return true;
}

QImage enlarge(const QImage& source, int scale) {
    QImage out(source.width() * scale, source.height() * scale, QImage::Format_ARGB32);
    for (int y = 0; y < out.height(); ++y) {
        const QRgb* from = reinterpret_cast<const QRgb*>(source.constScanLine(y / scale));
        QRgb* to = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x) to[x] = from[x / scale];
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    int scale = 0;
    if (argc != 4 || !parseScale(argv[3], &scale)) {
        std::fprintf(stderr, "usage: xpm2png INPUT.xpm OUTPUT.png SCALE (1..%ld)\n", kMaxScale);
        return 2;
    }
    QImage source(QString::fromLocal8Bit(argv[1]), "XPM");
    if (source.isNull()) {
        std::fprintf(stderr, "xpm2png: cannot read %s as XPM\n", argv[1]);
        return 1;
    }
    // Non-premultiplied ARGB so a block copy keeps the colour of half-transparent pixels too.
    QImage image = enlarge(source.convertToFormat(QImage::Format_ARGB32), scale);
    if (!image.save(QString::fromLocal8Bit(argv[2]), "PNG")) {
        std::fprintf(stderr, "xpm2png: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
