// transcript_text.h: UTF-8 decoding and column widths shared by the transcript's store and painting.
#pragma once

#include <QtGlobal>

namespace transcript {

constexpr int kTabWidth = 8;
constexpr char32_t kReplacement = 0xFFFD;

struct Decoded {
    char32_t cp;  // the character; U+FFFD for a byte that starts no valid sequence
    int len;      // bytes it takes, 1..4
};

// Decodes the character at p, n >= 1 bytes available. A byte that starts no well-formed
// sequence is one U+FFFD of one byte, so every byte belongs to exactly one character.
// *partial is set when the bytes are a well-formed prefix cut off by the end of the data
// (the result is then U+FFFD, one byte, as it must show until the rest arrives).
inline Decoded decodeUtf8(const unsigned char* p, qint64 n, bool* partial = nullptr) {
    const unsigned char b = p[0];
    if (b < 0x80) return {b, 1};
    int len;
    char32_t cp;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b < 0xC2) {
        return {kReplacement, 1};
    } else if (b < 0xE0) {
        len = 2;
        cp = b & 0x1F;
    } else if (b < 0xF0) {
        len = 3;
        cp = b & 0x0F;
        if (b == 0xE0)
            lo = 0xA0;  // overlong
        else if (b == 0xED)
            hi = 0x9F;  // surrogates
    } else if (b < 0xF5) {
        len = 4;
        cp = b & 0x07;
        if (b == 0xF0)
            lo = 0x90;  // overlong
        else if (b == 0xF4)
            hi = 0x8F;  // above U+10FFFF
    } else {
        return {kReplacement, 1};
    }
    for (int k = 1; k < len; ++k) {
        if (k >= n) {
            if (partial) *partial = true;
            return {kReplacement, 1};
        }
        const unsigned char c = p[k];
        if (c < lo || c > hi) return {kReplacement, 1};
        lo = 0x80;
        hi = 0xBF;
        cp = (cp << 6) | (c & 0x3F);
    }
    return {cp, len};
}

// TRUE for East Asian wide and fullwidth characters, which take two columns.
bool isWide(char32_t cp);

// Columns a character takes when it starts at column col (tabs stop every 8 columns).
// Control characters are drawn visibly, one column each; nothing is zero-width, so column
// arithmetic stays simple and every character can be hit with the mouse.
inline qint64 columnsOf(char32_t cp, qint64 col) {
    if (cp == '\t') return kTabWidth - col % kTabWidth;
    if (cp < 0x1100) return 1;
    return isWide(cp) ? 2 : 1;
}

// The glyph drawn for a character: control pictures for C0 controls and DEL, U+FFFD for C1
// controls; 0 for a tab (drawn as blank columns).
inline char32_t glyphOf(char32_t cp) {
    if (cp == '\t') return 0;
    if (cp < 0x20) return 0x2400 + cp;
    if (cp == 0x7F) return 0x2421;
    if (cp >= 0x80 && cp < 0xA0) return kReplacement;
    return cp;
}

}  // namespace transcript
