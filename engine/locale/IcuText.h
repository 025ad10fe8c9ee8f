// Conversions between ICU's UTF-16 text and the engine's single-byte text in
// a Windows ANSI code page, through the code page tables measured from the
// Windows calls. Used by the locale settings and the ICU text services of the
// double-byte locales.
//
// Thread contract: pure functions; thread-safe.
#pragma once

#include <unicode/unistr.h>

#include <string>
#include <string_view>

namespace vorezi {

// Unicode text in code page `codePage`, best fit included; characters without
// any byte become "?".
std::string ToCodePage(const icu::UnicodeString& text, int codePage);

// One character in the code page, or `fallback` when it has none. Space-like
// characters the code page lacks (narrow no-break space) become 0xA0.
char CharToCodePage(const icu::UnicodeString& text, int codePage, char fallback);

// The Unicode character of each byte of the code page, as Windows gives it.
void CodePageTable(int codePage, char16_t (&table)[256]);

}  // namespace vorezi
