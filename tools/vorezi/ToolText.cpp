#include "tools/vorezi/ToolText.h"

#include <unicode/ucnv.h>

#include "engine/locale/TLocaleList.h"

#include <memory>
#include <string>

namespace vorezi::tool {

namespace {

struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

Converter Open(const std::string& name, bool strict) {
  UErrorCode status = U_ZERO_ERROR;
  Converter c(ucnv_open(name.c_str(), &status));
  if (U_FAILURE(status)) return nullptr;
  if (strict) {
    ucnv_setFromUCallBack(c.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    ucnv_setToUCallBack(c.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  }
  return c;
}

// Converts between two ICU converters through UTF-16.
std::optional<std::string> Convert(std::string_view text, const std::string& from,
                                   const std::string& to, bool strict) {
  Converter source = Open(from, strict), target = Open(to, strict);
  if (!source || !target) return std::nullopt;
  std::string out(text.size() * 4 + 16, '\0');
  char* outPtr = out.data();
  const char* inPtr = text.data();
  UChar pivot[256];
  UChar* pivotSource = pivot;
  UChar* pivotTarget = pivot;
  UErrorCode status = U_ZERO_ERROR;
  ucnv_convertEx(target.get(), source.get(), &outPtr, out.data() + out.size(), &inPtr,
                 text.data() + text.size(), pivot, &pivotSource, &pivotTarget, pivot + 256, true,
                 true, &status);
  if (U_FAILURE(status)) return std::nullopt;
  out.resize(static_cast<std::size_t>(outPtr - out.data()));
  return out;
}

}  // namespace

std::optional<std::string> Utf8ToWindows1252(std::string_view utf8) { return Utf8ToAnsi(utf8, 1252); }

std::optional<std::string> Utf8ToAnsi(std::string_view utf8, int codePage) {
  return Convert(utf8, "UTF-8", "windows-" + std::to_string(codePage), true);
}

std::optional<std::string> HexToBytes(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int hi = digit(hex[i]), lo = digit(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  return out;
}

std::string BytesToHex(std::string_view bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

int AnsiCodePageOfLocale(std::uint32_t localeId) { return LocaleCodePage(localeId); }

std::string AnsiToUtf8(std::string_view text, int codePage) {
  auto out = Convert(text, "windows-" + std::to_string(codePage), "UTF-8", false);
  return out ? *out : std::string(text);
}

}  // namespace vorezi::tool
