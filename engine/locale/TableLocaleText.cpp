#include "engine/locale/TableLocaleText.h"

#include "engine/locale/TLocaleList.h"
#include "engine/locale/TLocaleText.h"

namespace vorezi {

namespace {
// The services of the table's locale; a locale that is not installed falls
// back on locale 0 (opening such a table with the header check refuses it).
const TLocaleText& LocaleOf(std::uint32_t localeId) {
  const TLocaleText* text = TLocaleText::Find(localeId);
  return text != nullptr ? *text : *TLocaleText::Find(0);
}
}  // namespace

std::string TableUpperCase(std::uint32_t localeId, std::string_view text) {
  return LocaleOf(localeId).UpperCase(text);
}

std::string TableLowerCase(std::uint32_t localeId, std::string_view text) {
  return LocaleOf(localeId).LowerCase(text);
}

int TableCompareStrings(std::uint32_t localeId, std::string_view a, std::string_view b) {
  return LocaleOf(localeId).Compare(a, b);
}

bool TableLocaleInstalled(std::uint32_t localeId) {
  return TLocaleList::Instance().IsValidLocale(localeId);
}

}  // namespace vorezi
