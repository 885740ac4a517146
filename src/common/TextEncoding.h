#pragma once

#include <optional>
#include <string>
#include <string_view>

// The program keeps text in UTF-8. Files and peers that need another form get it through
// these conversions: GBK, the code page of the systems whose files and servers we share,
// and UTF-16LE. A conversion fails as a whole (nullopt) on input that is not valid in its
// source encoding or cannot be represented in the target; nothing is dropped silently.

// Converts between two encodings named as iconv names them ("UTF-8", "GBK", "UTF-16LE").
std::optional<std::string> ConvertText(std::string_view text, const char* from, const char* to);

std::optional<std::string> Utf8ToGbk(std::string_view utf8);
std::optional<std::string> GbkToUtf8(std::string_view gbk);
std::optional<std::string> Utf8ToUtf16Le(std::string_view utf8); // no byte order mark
std::optional<std::string> Utf16LeToUtf8(std::string_view utf16le);

// True when text is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool IsValidUtf8(std::string_view text);

// Splits UTF-8 text into its characters (code points), each as its own byte sequence.
// Malformed bytes count as one character each, so nothing is lost.
std::u32string Utf8ToCodePoints(std::string_view utf8);
// The inverse: code points as UTF-8, where the values Utf8ToCodePoints gives malformed
// bytes turn back into those bytes, so that a round trip keeps any text as it was.
std::string CodePointsToUtf8(std::u32string_view codePoints);
