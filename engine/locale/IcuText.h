// Conversions between the engine's single-byte text and ICU's UTF-16 text, in
// a Windows ANSI code page. Used by the locale list and the locale text
// services.
//
// Thread contract: pure functions; thread-safe.
#pragma once

#include <unicode/unistr.h>

#include <string>
#include <string_view>

namespace vorezi {

// Unicode text in code page `codePage`; characters the code page lacks become
// "?".
std::string ToCodePage(const icu::UnicodeString& text, int codePage);

// One character in the code page, or `fallback` when it has none. Space-like
// characters the code page lacks (narrow no-break space) become 0xA0.
char CharToCodePage(const icu::UnicodeString& text, int codePage, char fallback);

// The Unicode character of each byte of the code page (U+FFFD where the code
// page leaves a byte undefined).
void CodePageTable(int codePage, char16_t (&table)[256]);

}  // namespace vorezi
