/*
 * Converts text between windows-1252 and UTF-8, or from a named charset into windows-1252, by
 * decoding to ICU UTF-16 units and encoding them again. Each conversion opens its own ICU
 * converter, which the unique_ptr closes when it leaves scope. A failing ICU status becomes a
 * plat::Exception naming the charset.
 */
#include "platform/AnsiText.h"

#include <unicode/ucnv.h>

#include <memory>
#include <vector>

#include "platform/Exception.h"

namespace plat {
namespace {

struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

Converter Open(const char* charset) {
  UErrorCode status = U_ZERO_ERROR;
  Converter conv(ucnv_open(charset, &status));
  if (U_FAILURE(status)) throw Exception(std::string("Text conversion unavailable: ") + charset);
  return conv;
}

std::vector<UChar> ToUnicode(const std::string& bytes, const char* charset) {
  Converter conv = Open(charset);
  // One unit per byte is enough for windows-1252 and UTF-8 input, and the extra unit leaves room
  // for the terminator.
  std::vector<UChar> text(bytes.size() + 1);
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = ucnv_toUChars(conv.get(), text.data(), static_cast<int32_t>(text.size()),
                                       bytes.data(), static_cast<int32_t>(bytes.size()), &status);
  if (U_FAILURE(status)) throw Exception(std::string("Text is not valid ") + charset);
  text.resize(static_cast<std::size_t>(length));
  return text;
}

std::string FromUnicode(const std::vector<UChar>& text, const char* charset) {
  Converter conv = Open(charset);
  UErrorCode status = U_ZERO_ERROR;
  // Characters the target charset cannot represent are written as ?.
  ucnv_setSubstChars(conv.get(), "?", 1, &status);
  // Four bytes per UTF-16 unit covers UTF-8, which needs at most three per unit.
  std::string out(text.size() * 4 + 1, '\0');
  const int32_t length = ucnv_fromUChars(conv.get(), out.data(), static_cast<int32_t>(out.size()),
                                         text.data(), static_cast<int32_t>(text.size()), &status);
  if (U_FAILURE(status)) throw Exception(std::string("Text cannot be written as ") + charset);
  out.resize(static_cast<std::size_t>(length));
  return out;
}

}  // namespace

std::string AnsiToUtf8(const std::string& ansi) {
  return FromUnicode(ToUnicode(ansi, "windows-1252"), "UTF-8");
}

std::string Utf8ToAnsi(const std::string& utf8) { return ConvertToAnsi(utf8, "UTF-8"); }

std::string ConvertToAnsi(const std::string& bytes, const char* charset) {
  return FromUnicode(ToUnicode(bytes, charset), "windows-1252");
}

}  // namespace plat
