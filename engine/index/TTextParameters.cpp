/*
 * Defaults builds the engine's built-in word rules. Read walks the text-parameter page chain from
 * the text index's data root and decodes a value stream, and Write encodes the same stream and
 * lays it out over that chain again. Both sides use one layout: little-endian 32-bit numbers, then
 * a stop-word count, each word's length and bytes, and each character set as a length and its
 * bitmap bytes. A value that does not fit in the rest of a page moves whole to the next page, so
 * Read and Write must place page breaks the same way or the stream decodes wrongly.
 */
#include "engine/index/TTextParameters.h"

#include <cstring>
#include <string_view>

#include "engine/base/ErrorCodes.h"
#include "engine/index/TIndexFile.h"
#include "engine/util/ByteOrder.h"

namespace vorezi {

TTextParameters TTextParameters::Defaults() {
  TTextParameters t;
  t.stopWords = {"A",  "AN",   "AND", "BE",   "FOR", "HOW", "IN",   "IS",   "IT",    "OF",  "ON",
                 "OR", "THAT", "THE", "THIS", "TO",  "WAS", "WHAT", "WHEN", "WHICH", "WHY", "WILL"};
  // Codes 1 to 32 (control characters and the space) separate words; code 0 is in neither set.
  for (int c = 1; c <= 32; ++c) t.spaceChars.set(c);
  for (unsigned char c : std::string_view("*+,-./:;<=>\\`")) t.spaceChars.set(c);
  for (int c = 'A'; c <= 'Z'; ++c) t.includeChars.set(c);
  for (int c = 'a'; c <= 'z'; ++c) t.includeChars.set(c);
  for (int c = '0'; c <= '9'; ++c) t.includeChars.set(c);
  t.includeChars.set('_');
  // Every code from 128 to 254 is a word character; 255 is left out.
  for (int c = 128; c <= 254; ++c) t.includeChars.set(c);
  return t;
}

TTextParameters TTextParameterChain::Read() {
  const std::uint32_t first = file_.DataRootPage(kTextIndexSlot);
  // A data root of 0 means no chain was ever written, so no page is read.
  if (first == 0) return TTextParameters::Defaults();
  const std::size_t payload = file_.PagePayload();
  std::vector<std::uint8_t> chunk;
  std::uint32_t pageNo = first;
  std::size_t pos = 0;
  std::vector<std::uint8_t> current(payload);
  std::uint32_t visited = 0;
  // Copies page n into current and moves pageNo to its successor. Page number 0 means the chain
  // ended while values remain, and more loads than the file has page slots means the chain loops;
  // both are corruption. The type is checked only after the page is released, so the raise never
  // leaves the page held.
  auto load = [&](std::uint32_t n) {
    if (n == 0 || ++visited > file_.PageSlots()) file_.RaiseIndexError(VOREZI_INDEXCORRUPT);
    TPage* page = file_.GetIndexPage(n);
    if (page == nullptr) file_.RaiseIndexError(VOREZI_INDEXCORRUPT);
    const bool ok = page->PageType() == ptTextParameter;
    std::memcpy(current.data(), page->Payload(), payload);
    const std::uint32_t next = page->NextPage();
    file_.ReleasePage(page);
    if (!ok) file_.RaiseIndexError(VOREZI_INDEXCORRUPT);
    pageNo = next;
    pos = 0;
  };
  load(first);
  // A value that does not fit in the rest of a page starts on the next one.
  auto take = [&](std::size_t n) -> const std::uint8_t* {
    // A value longer than a whole payload could never have been written, so it cannot be read
    // either.
    if (n > payload) file_.RaiseIndexError(VOREZI_INDEXCORRUPT);
    // Mirrors Write's packing: with a payload of 100 and pos at 98, take(4) loads the next page
    // and returns its bytes 0 to 3, skipping the two padding bytes.
    if (pos + n > payload) load(pageNo);
    const std::uint8_t* at = current.data() + pos;
    pos += n;
    return at;
  };
  // A negative number is corruption; so is a length that no page can hold
  // (a count of stop words may exceed the payload: the list spans pages).
  auto number = [&](bool isLength) -> std::size_t {
    const std::int32_t v = static_cast<std::int32_t>(LoadU32LE(take(4)));
    if (v < 0 || (isLength && static_cast<std::size_t>(v) > payload)) {
      file_.RaiseIndexError(VOREZI_INDEXCORRUPT);
    }
    return static_cast<std::size_t>(v);
  };
  auto length = [&] { return number(true); };
  TTextParameters t;
  // The count is not a length, so it may exceed the payload; each word's own length is still
  // checked.
  const std::size_t words = number(false);
  for (std::size_t i = 0; i < words; ++i) {
    const std::size_t n = length();
    const std::uint8_t* w = take(n);
    t.stopWords.emplace_back(reinterpret_cast<const char*>(w), n);
  }
  // A set stored with no bytes was not given: the engine's set for that
  // role applies (with no word characters at all the index would hold no
  // word). This engine always stores both sets whole.
  const TTextParameters defaults = TTextParameters::Defaults();
  for (std::bitset<256>* set : {&t.spaceChars, &t.includeChars}) {
    const std::size_t n = length();
    if (n == 0) {
      *set = set == &t.spaceChars ? defaults.spaceChars : defaults.includeChars;
      continue;
    }
    const std::uint8_t* bytes = take(n);
    // Bit c lives in byte c/8 at bit c%8, so 'A' (65) is bit 1 of byte 8. A shorter stored set,
    // say 16 bytes, fills codes 0 to 127 and leaves the rest clear.
    for (std::size_t c = 0; c < 256 && c / 8 < n; ++c) {
      if ((bytes[c / 8] >> (c % 8)) & 1) set->set(c);
    }
  }
  return t;
}

void TTextParameterChain::Write(const TTextParameters& t) {
  // The values in stream order; each is laid out whole on one page.
  std::vector<std::vector<std::uint8_t>> values;
  auto number = [&](std::size_t v) {
    std::vector<std::uint8_t> b(4);
    StoreU32LE(b.data(), static_cast<std::uint32_t>(v));
    values.push_back(std::move(b));
  };
  number(t.stopWords.size());
  for (const std::string& w : t.stopWords) {
    number(w.size());
    values.emplace_back(w.begin(), w.end());
  }
  for (const std::bitset<256>* set : {&t.spaceChars, &t.includeChars}) {
    // Both sets are always written as full 32-byte bitmaps, so Read never takes the empty-set
    // default for data written here.
    std::vector<std::uint8_t> b(32, 0);
    for (std::size_t c = 0; c < 256; ++c) {
      if (set->test(c)) b[c / 8] = static_cast<std::uint8_t>(b[c / 8] | (1u << (c % 8)));
    }
    number(b.size());
    values.push_back(std::move(b));
  }
  const std::size_t payload = file_.PagePayload();
  // At least one page always exists, even for empty rules, so used is never empty and used.front()
  // below has a page.
  std::vector<std::vector<std::uint8_t>> pages(1, std::vector<std::uint8_t>(payload, 0));
  std::size_t pos = 0;
  for (const auto& v : values) {
    // Checked while packing, before any page of the file is touched, so a stop word that is too
    // long leaves the stored chain as it was.
    if (v.size() > payload) file_.RaiseIndexError(VOREZI_INDEXLIMIT);
    if (pos + v.size() > payload) {
      pages.emplace_back(payload, 0);
      pos = 0;
    }
    std::memcpy(pages.back().data() + pos, v.data(), v.size());
    pos += v.size();
  }
  // Reuse the pages of the chain there is, take more as needed, free the
  // rest.
  std::vector<std::uint32_t> chain;
  // Collects the old chain's page numbers. The walk ends after a page of another type, or once it
  // holds more numbers than the file has page slots, so a looping chain still ends.
  for (std::uint32_t n = file_.DataRootPage(kTextIndexSlot);
       n != 0 && chain.size() <= file_.PageSlots();) {
    TPage* page = file_.GetIndexPage(n);
    if (page == nullptr) file_.RaiseIndexError(VOREZI_INDEXCORRUPT);
    chain.push_back(n);
    n = page->PageType() == ptTextParameter ? page->NextPage() : 0;
    file_.ReleasePage(page);
  }
  std::vector<TPage*> used;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    TPage* page =
        i < chain.size() ? file_.GetIndexPage(chain[i]) : file_.AllocatePage(TPageFormat{});
    if (page == nullptr) file_.RaiseIndexError(VOREZI_INDEXCORRUPT);
    page->InitRaw();
    page->SetPageType(ptTextParameter);
    std::memcpy(page->Payload(), pages[i].data(), payload);
    used.push_back(page);
  }
  for (std::size_t i = 0; i < used.size(); ++i) {
    // Links are set only once every page is held, because a newly allocated page's number is known
    // only then; the last page ends the chain with 0.
    used[i]->SetNextPage(i + 1 < used.size() ? used[i + 1]->PageNumber() : 0);
  }
  // The root points at the new first page before the leftover old pages are freed.
  file_.SetDataRootPage(kTextIndexSlot, used.front()->PageNumber());
  for (TPage* page : used) file_.ReleasePage(page);
  // Old chain pages beyond the new page count are no longer linked from the chain and go back to
  // the file.
  for (std::size_t i = pages.size(); i < chain.size(); ++i) {
    TPage* page = file_.GetIndexPage(chain[i]);
    if (page == nullptr) file_.RaiseIndexError(VOREZI_INDEXCORRUPT);
    file_.FreePage(page);
    file_.ReleasePage(page);
  }
}

}  // namespace vorezi
