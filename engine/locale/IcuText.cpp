#include "engine/locale/IcuText.h"

#include <unicode/uchar.h>
#include <unicode/ucnv.h>

#include <memory>

namespace vorezi {
namespace {

struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

Converter OpenCodePage(int codePage) {
  UErrorCode status = U_ZERO_ERROR;
  const std::string name = "windows-" + std::to_string(codePage);
  Converter converter(ucnv_open(name.c_str(), &status));
  if (U_FAILURE(status)) {
    status = U_ZERO_ERROR;
    converter.reset(ucnv_open("windows-1252", &status));
  }
  return converter;
}

// Converts with the converter's substitution ("?" is set) or, when `strict`,
// fails on the first character the code page lacks.
bool Convert(const icu::UnicodeString& text, int codePage, bool strict, std::string& out) {
  Converter converter = OpenCodePage(codePage);
  if (!converter) return false;
  UErrorCode status = U_ZERO_ERROR;
  if (strict) {
    ucnv_setFromUCallBack(converter.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr,
                          &status);
  } else {
    ucnv_setSubstChars(converter.get(), "?", 1, &status);
  }
  out.resize(static_cast<std::size_t>(text.length()) * 4 + 4);
  const int32_t n = ucnv_fromUChars(converter.get(), out.data(), static_cast<int32_t>(out.size()),
                                    text.getBuffer(), text.length(), &status);
  if (U_FAILURE(status)) return false;
  out.resize(static_cast<std::size_t>(n));
  return true;
}

}  // namespace

std::string ToCodePage(const icu::UnicodeString& text, int codePage) {
  std::string out;
  if (!Convert(text, codePage, false, out)) out.clear();
  return out;
}

char CharToCodePage(const icu::UnicodeString& text, int codePage, char fallback) {
  std::string out;
  if (text.length() == 0) return fallback;
  if (Convert(text, codePage, true, out) && out.size() == 1) return out[0];
  if (u_charType(text.char32At(0)) == U_SPACE_SEPARATOR) return static_cast<char>(0xA0);
  return fallback;
}

void CodePageTable(int codePage, char16_t (&table)[256]) {
  Converter converter = OpenCodePage(codePage);
  for (int b = 0; b < 256; ++b) {
    const char byte = static_cast<char>(b);
    UChar unit = 0xFFFD;
    UErrorCode status = U_ZERO_ERROR;
    if (converter) {
      ucnv_reset(converter.get());
      const int32_t n = ucnv_toUChars(converter.get(), &unit, 1, &byte, 1, &status);
      if (U_FAILURE(status) || n != 1) unit = 0xFFFD;
    }
    table[b] = unit;
  }
}

}  // namespace vorezi
