// Case mapping, comparison and character order of one table locale: the text
// services that index keys and string fields of a table use.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace vorezi {

namespace locale_tables {
struct TSortTable;
}

// Case mapping, comparison and character order of one locale. Locales whose
// ANSI code page is single-byte compare and map with the tables measured from
// the Windows calls, so that their keys stand in the order Windows programs
// search them in. Locale 0 compares bytewise, key upper-casing changes a-z
// only, and the case rules of string fields use the windows-1252 mapping.
// Locales of the double-byte code pages have no measured tables: they compare
// through ICU, an order that is near the Windows one but not equal to it.
// Thread contract: an immutable value once built (each thread compares with its
// own copy of an ICU collator); share freely.
class TLocaleText {
 public:
  // The services of a valid locale (cached for the process); nullptr for an
  // identifier that is neither 0 nor an installed locale.
  static const TLocaleText* Find(std::uint32_t id);

  std::uint32_t Id() const { return id_; }
  int CodePage() const { return codePage_; }

  // Linguistic case mapping of the locale (windows-1252 mapping for 0), in
  // place, byte for byte.
  void UpperCase(std::uint8_t* text, std::size_t length) const;
  void LowerCase(std::uint8_t* text, std::size_t length) const;
  std::string UpperCase(std::string_view text) const;
  std::string LowerCase(std::string_view text) const;

  // Upper-casing of case-insensitive index keys: a-z only for locale 0, the
  // linguistic mapping otherwise.
  void KeyUpperCase(std::uint8_t* text, std::size_t length) const;

  // -1, 0 or 1. Bytewise for locale 0; otherwise the locale's string sort,
  // ignoring non-spacing marks but not letter case.
  int Compare(const void* a, std::size_t lengthA, const void* b, std::size_t lengthB) const;
  int Compare(std::string_view a, std::string_view b) const {
    return Compare(a.data(), a.size(), b.data(), b.size());
  }

  // Whether Compare gives exactly the order the Windows programs that share
  // the tables give: true for locale 0 and every locale with measured tables.
  // Checks of key order trust only an exact comparison.
  bool ExactOrder() const { return collation_ == nullptr; }

  // Codes 0..30 unchanged, then 31..255 in the locale's single-character
  // order (identity for locale 0). Used to pad search keys.
  const std::array<std::uint8_t, 256>& CharacterOrder() const { return order_; }

  ~TLocaleText();
  TLocaleText(const TLocaleText&) = delete;
  TLocaleText& operator=(const TLocaleText&) = delete;

 private:
  explicit TLocaleText(std::uint32_t id);
  void BuildIcu(const char* icuName);
  int CompareMeasured(const std::uint8_t* a, std::size_t lengthA, const std::uint8_t* b,
                      std::size_t lengthB) const;

  std::uint32_t id_;
  int codePage_;
  std::array<std::uint8_t, 256> upper_{};
  std::array<std::uint8_t, 256> lower_{};
  std::array<std::uint8_t, 256> keyUpper_{};
  std::array<std::uint8_t, 256> order_{};
  std::array<char16_t, 256> unicode_{};
  // The measured sort table; nullptr for locale 0 and the ICU locales.
  const locale_tables::TSortTable* sort_ = nullptr;
  // Bytes that begin a contraction of the sort table.
  std::array<bool, 256> contractionStart_{};
  struct Collation;
  std::unique_ptr<Collation> collation_;
};

}  // namespace vorezi
