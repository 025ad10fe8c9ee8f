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

// Case mapping, comparison and character order of one locale. Locale 0 never
// calls ICU: comparison is bytewise, key upper-casing changes a-z only, and
// the case rules of string fields use the windows-1252 mapping.
// Thread contract: an immutable value once built (each thread compares with its
// own copy of the collator); share freely.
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

  // -1, 0 or 1. Bytewise for locale 0; otherwise the locale's collation,
  // ignoring non-spacing marks but not letter case.
  int Compare(const void* a, std::size_t lengthA, const void* b, std::size_t lengthB) const;
  int Compare(std::string_view a, std::string_view b) const {
    return Compare(a.data(), a.size(), b.data(), b.size());
  }

  // Codes 0..30 unchanged, then 31..255 in the locale's single-character
  // order (identity for locale 0). Used to pad search keys.
  const std::array<std::uint8_t, 256>& CharacterOrder() const { return order_; }

  ~TLocaleText();
  TLocaleText(const TLocaleText&) = delete;
  TLocaleText& operator=(const TLocaleText&) = delete;

 private:
  explicit TLocaleText(std::uint32_t id);

  std::uint32_t id_;
  int codePage_;
  std::array<std::uint8_t, 256> upper_{};
  std::array<std::uint8_t, 256> lower_{};
  std::array<std::uint8_t, 256> keyUpper_{};
  std::array<std::uint8_t, 256> order_{};
  std::array<char16_t, 256> unicode_{};
  struct Collation;
  std::unique_ptr<Collation> collation_;
};

}  // namespace vorezi
