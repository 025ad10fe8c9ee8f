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
#include "engine/locale/LocaleTables.h"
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

namespace {

// A case map for the character-case rules of string fields: the locale's
// mapping, except that a letter whose other case the code page lacks stays as
// it is. (The Windows call writes '?' for it, which would destroy the letter
// in a stored value; index keys keep the call's mapping exactly.)
void FieldCaseMap(const std::uint8_t (&measured)[256], std::array<std::uint8_t, 256>& table) {
  for (int b = 0; b < 256; ++b) {
    table[b] = measured[b] == '?' && b != '?' ? static_cast<std::uint8_t>(b) : measured[b];
  }
}

// The locale whose case mapping the system's default conversion uses on a
// Western Windows: English (United States).
constexpr std::uint32_t kDefaultCaseLocale = 0x0409;

}  // namespace

TLocaleText::TLocaleText(std::uint32_t id) : id_(id), codePage_(LocaleCodePage(id)) {
  std::iota(order_.begin(), order_.end(), 0);

  const locale_tables::TLocaleEntry* measured =
      locale_tables::FindLocale(id == 0 ? kDefaultCaseLocale : id);
  if (measured != nullptr && measured->sortTable >= 0) {
    const locale_tables::TCaseMap& cases = locale_tables::kCaseMaps[measured->caseMap];
    FieldCaseMap(cases.upper, upper_);
    FieldCaseMap(cases.lower, lower_);
    if (id == 0) {
      // Index keys of locale-less tables upper-case only the letters a to z.
      std::iota(keyUpper_.begin(), keyUpper_.end(), 0);
      for (int c = 'a'; c <= 'z'; ++c) keyUpper_[c] = static_cast<std::uint8_t>(c - 'a' + 'A');
      return;
    }
    std::copy(std::begin(cases.upper), std::end(cases.upper), keyUpper_.begin());
    sort_ = &locale_tables::kSortTables[measured->sortTable];
    for (std::size_t i = 0; i < sort_->contractionCount; ++i) {
      contractionStart_[sort_->contractions[i].text[0]] = true;
    }
  } else {
    BuildIcu(TLocaleList::Instance().IcuLocaleName(id).c_str());
  }
  std::stable_sort(order_.begin() + 31, order_.end(),
                   [this](std::uint8_t a, std::uint8_t b) { return Compare(&a, 1, &b, 1) < 0; });
}

// The ICU services of a locale without measured tables.
void TLocaleText::BuildIcu(const char* icuName) {
  char16_t table[256];
  CodePageTable(codePage_, table);
  std::copy(std::begin(table), std::end(table), unicode_.begin());
  std::map<char16_t, std::uint8_t> bytes;
  for (int b = 255; b >= 0; --b) {
    if (unicode_[b] != 0xFFFD) bytes[unicode_[b]] = static_cast<std::uint8_t>(b);
  }
  BuildCaseTable(unicode_, bytes, icuName, u_strToUpper, upper_);
  BuildCaseTable(unicode_, bytes, icuName, u_strToLower, lower_);
  keyUpper_ = upper_;
  UErrorCode status = U_ZERO_ERROR;
  collation_ = std::make_unique<Collation>();
  collation_->prototype.reset(icu::Collator::createInstance(icu::Locale(icuName), status));
  if (U_FAILURE(status) || !collation_->prototype) {
    collation_->prototype.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
  }
  // Ignore non-spacing marks, keep letter case significant.
  collation_->prototype->setStrength(icu::Collator::PRIMARY);
  collation_->prototype->setAttribute(UCOL_CASE_LEVEL, UCOL_ON, status);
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
  if (sort_ != nullptr) return CompareMeasured(pa, lengthA, pb, lengthB);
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

namespace {

// The weights of a text in a measured sort table, one byte or contraction at a
// time: at each place the longest contraction that starts there, else the byte.
class WeightWalk {
 public:
  WeightWalk(const locale_tables::TSortTable& table, const std::array<bool, 256>& starts,
             const std::uint8_t* text, std::size_t length)
      : table_(table), starts_(starts), text_(text), end_(text + length) {}

  const locale_tables::TWeights* Next() {
    if (text_ == end_) return nullptr;
    if (starts_[*text_] && end_ - text_ > 1) {
      const locale_tables::TContraction* best = nullptr;
      const auto* end = table_.contractions + table_.contractionCount;
      const auto* c = std::lower_bound(table_.contractions, end, *text_,
                                       [](const locale_tables::TContraction& e,
                                          std::uint8_t first) { return e.text[0] < first; });
      for (; c != end && c->text[0] == *text_; ++c) {
        if (c->length > end_ - text_ || std::memcmp(c->text, text_, c->length) != 0) continue;
        if (best == nullptr || c->length > best->length) best = c;
      }
      if (best != nullptr) {
        text_ += best->length;
        return &best->weights;
      }
    }
    return &table_.bytes[*text_++];
  }

 private:
  const locale_tables::TSortTable& table_;
  const std::array<bool, 256>& starts_;
  const std::uint8_t* text_;
  const std::uint8_t* end_;
};

// One level of weights of a text as a stream of bytes.
template <bool kPrimary>
class LevelStream {
 public:
  explicit LevelStream(WeightWalk walk) : walk_(walk) {}

  // The next weight byte; 0 once the text has no more.
  std::uint8_t Next() {
    while (left_ == 0) {
      const locale_tables::TWeights* w = walk_.Next();
      if (w == nullptr) return 0;
      at_ = kPrimary ? w->primary : w->caseWeights;
      left_ = kPrimary ? w->primaryLength : w->caseLength;
    }
    --left_;
    return *at_++;
  }

 private:
  WeightWalk walk_;
  const std::uint8_t* at_ = nullptr;
  std::size_t left_ = 0;
};

}  // namespace

// Compares as the Windows sort keys of the two texts compare: first the
// primary weights (a text whose weights end first is less), then the case
// weights. A sort key leaves out the default case weight (2) at its end;
// continuing the shorter case stream with 2 instead gives the same result,
// since every weight is at least 2.
int TLocaleText::CompareMeasured(const std::uint8_t* a, std::size_t lengthA, const std::uint8_t* b,
                                 std::size_t lengthB) const {
  // Zero bytes weigh nothing and take part in no contraction: the zeros that
  // fill a key field out to its width change nothing.
  while (lengthA > 0 && a[lengthA - 1] == 0) --lengthA;
  while (lengthB > 0 && b[lengthB - 1] == 0) --lengthB;
  // Equal bytes before the first byte that may begin a contraction give equal
  // weights on both levels, one byte at a time: only what follows decides.
  std::size_t same = 0;
  const std::size_t shorter = std::min(lengthA, lengthB);
  while (same < shorter && a[same] == b[same] && !contractionStart_[a[same]]) ++same;
  if (same == lengthA && same == lengthB) return 0;
  a += same, b += same, lengthA -= same, lengthB -= same;
  {
    LevelStream<true> x(WeightWalk(*sort_, contractionStart_, a, lengthA));
    LevelStream<true> y(WeightWalk(*sort_, contractionStart_, b, lengthB));
    for (;;) {
      const std::uint8_t wa = x.Next(), wb = y.Next();
      if (wa != wb) return wa < wb ? -1 : 1;
      if (wa == 0) break;
    }
  }
  LevelStream<false> x(WeightWalk(*sort_, contractionStart_, a, lengthA));
  LevelStream<false> y(WeightWalk(*sort_, contractionStart_, b, lengthB));
  constexpr std::uint8_t kDefaultCase = 2;
  for (;;) {
    std::uint8_t wa = x.Next(), wb = y.Next();
    if (wa == 0 && wb == 0) return 0;
    if (wa == 0) wa = kDefaultCase;
    if (wb == 0) wb = kDefaultCase;
    if (wa != wb) return wa < wb ? -1 : 1;
  }
}

}  // namespace vorezi
