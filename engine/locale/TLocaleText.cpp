#include "engine/locale/TLocaleText.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <numeric>
#include <unordered_map>

#include "engine/locale/IcuText.h"
#include "engine/locale/TLocaleList.h"

namespace vorezi {

// The locale's collator. ICU collators are cloned per thread: a session may
// run on any thread, and one collator object is not meant to serve several
// threads at once.
struct TLocaleText::Collation {
  std::unique_ptr<icu::Collator> prototype;

  icu::Collator* ForThisThread() const {
    thread_local std::unordered_map<const Collation*, std::unique_ptr<icu::Collator>> clones;
    auto& clone = clones[this];
    if (!clone) clone.reset(prototype->clone());
    return clone.get();
  }
};

namespace {

// Maps one character through ICU's case mapping for the locale; the result
// counts only when it is a single character that the code page has.
template <typename MapFn>
void BuildCaseTable(const std::array<char16_t, 256>& unicode,
                    const std::map<char16_t, std::uint8_t>& bytes, const char* locale, MapFn map,
                    std::array<std::uint8_t, 256>& table) {
  for (int b = 0; b < 256; ++b) {
    table[b] = static_cast<std::uint8_t>(b);
    if (unicode[b] == 0xFFFD) continue;
    UChar in[1] = {unicode[b]};
    UChar out[4] = {};
    UErrorCode status = U_ZERO_ERROR;
    const int32_t n = map(out, 4, in, 1, locale, &status);
    if (U_FAILURE(status) || n != 1) continue;
    auto it = bytes.find(out[0]);
    if (it != bytes.end()) table[b] = it->second;
  }
}

}  // namespace

const TLocaleText* TLocaleText::Find(std::uint32_t id) {
  if (!TLocaleList::Instance().IsValidLocale(id)) return nullptr;
  static std::mutex lock;
  static auto* cache = new std::map<std::uint32_t, std::unique_ptr<TLocaleText>>();
  std::lock_guard<std::mutex> guard(lock);
  auto& entry = (*cache)[id];
  if (!entry) entry.reset(new TLocaleText(id));
  return entry.get();
}

TLocaleText::TLocaleText(std::uint32_t id) : id_(id), codePage_(LocaleCodePage(id)) {
  char16_t table[256];
  CodePageTable(codePage_, table);
  std::copy(std::begin(table), std::end(table), unicode_.begin());
  std::map<char16_t, std::uint8_t> bytes;
  for (int b = 255; b >= 0; --b) {
    if (unicode_[b] != 0xFFFD) bytes[unicode_[b]] = static_cast<std::uint8_t>(b);
  }

  const std::string icuName = id == 0 ? "en_US" : TLocaleList::Instance().IcuLocaleName(id);
  BuildCaseTable(unicode_, bytes, icuName.c_str(), u_strToUpper, upper_);
  BuildCaseTable(unicode_, bytes, icuName.c_str(), u_strToLower, lower_);
  std::iota(order_.begin(), order_.end(), 0);
  if (id == 0) {
    // Index keys of locale-less tables upper-case only the letters a to z.
    std::iota(keyUpper_.begin(), keyUpper_.end(), 0);
    for (int c = 'a'; c <= 'z'; ++c) keyUpper_[c] = static_cast<std::uint8_t>(c - 'a' + 'A');
    return;
  }
  keyUpper_ = upper_;

  UErrorCode status = U_ZERO_ERROR;
  collation_ = std::make_unique<Collation>();
  collation_->prototype.reset(icu::Collator::createInstance(icu::Locale(icuName.c_str()), status));
  if (U_FAILURE(status) || !collation_->prototype) {
    collation_.reset();
    return;
  }
  // Ignore non-spacing marks, keep letter case significant.
  collation_->prototype->setStrength(icu::Collator::PRIMARY);
  collation_->prototype->setAttribute(UCOL_CASE_LEVEL, UCOL_ON, status);

  std::stable_sort(order_.begin() + 31, order_.end(),
                   [this](std::uint8_t a, std::uint8_t b) { return Compare(&a, 1, &b, 1) < 0; });
}

TLocaleText::~TLocaleText() = default;

void TLocaleText::UpperCase(std::uint8_t* text, std::size_t length) const {
  for (std::size_t i = 0; i < length; ++i) text[i] = upper_[text[i]];
}

void TLocaleText::LowerCase(std::uint8_t* text, std::size_t length) const {
  for (std::size_t i = 0; i < length; ++i) text[i] = lower_[text[i]];
}

std::string TLocaleText::UpperCase(std::string_view text) const {
  std::string out(text);
  UpperCase(reinterpret_cast<std::uint8_t*>(out.data()), out.size());
  return out;
}

std::string TLocaleText::LowerCase(std::string_view text) const {
  std::string out(text);
  LowerCase(reinterpret_cast<std::uint8_t*>(out.data()), out.size());
  return out;
}

void TLocaleText::KeyUpperCase(std::uint8_t* text, std::size_t length) const {
  for (std::size_t i = 0; i < length; ++i) text[i] = keyUpper_[text[i]];
}

int TLocaleText::Compare(const void* a, std::size_t lengthA, const void* b,
                         std::size_t lengthB) const {
  const auto* pa = static_cast<const std::uint8_t*>(a);
  const auto* pb = static_cast<const std::uint8_t*>(b);
  if (!collation_) {
    const int c = std::memcmp(pa, pb, std::min(lengthA, lengthB));
    if (c != 0) return c < 0 ? -1 : 1;
    return lengthA < lengthB ? -1 : (lengthA > lengthB ? 1 : 0);
  }
  // Keys are short; convert on the stack when they fit.
  constexpr std::size_t kStack = 512;
  char16_t stackA[kStack], stackB[kStack];
  std::u16string heapA, heapB;
  char16_t* ua = stackA;
  char16_t* ub = stackB;
  if (lengthA > kStack) {
    heapA.resize(lengthA);
    ua = heapA.data();
  }
  if (lengthB > kStack) {
    heapB.resize(lengthB);
    ub = heapB.data();
  }
  for (std::size_t i = 0; i < lengthA; ++i) ua[i] = unicode_[pa[i]];
  for (std::size_t i = 0; i < lengthB; ++i) ub[i] = unicode_[pb[i]];
  UErrorCode status = U_ZERO_ERROR;
  const UCollationResult r = collation_->ForThisThread()->compare(
      ua, static_cast<int32_t>(lengthA), ub, static_cast<int32_t>(lengthB), status);
  return r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0);
}

}  // namespace vorezi
