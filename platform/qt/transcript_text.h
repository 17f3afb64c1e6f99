// SPDX-License-Identifier: MIT
// transcript_text.h: UTF-8 decoding and column widths shared by the transcript's store and painting.
#pragma once

#include <QtGlobal>

#include "os2.h"

namespace transcript {

constexpr int kTabWidth = 8;
constexpr char32_t kReplacement = UTF8_REPLACEMENT;

struct Decoded {
    char32_t cp;  // the character; U+FFFD for a byte that starts no valid sequence
    int len;      // bytes it takes, 1..4
};

// Decodes the character at p, n >= 1 bytes available, by the platform's one rule: a byte that
// starts no well-formed sequence is one U+FFFD of one byte, so every byte belongs to exactly
// one character. *partial is set when the bytes are a well-formed prefix cut off by the end
// of the data (the result is then U+FFFD, one byte, as it must show until the rest arrives).
inline Decoded decodeUtf8(const unsigned char* p, qint64 n, bool* partial = nullptr) {
    if (p[0] < 0x80) return {p[0], 1};
    ULONG cp;
    BOOL fCut = FALSE;
    const ULONG len = Utf8Decode(reinterpret_cast<const char*>(p), ULONG(n), &cp, &fCut);
    if (partial && fCut) *partial = true;
    return {char32_t(cp), int(len)};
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
