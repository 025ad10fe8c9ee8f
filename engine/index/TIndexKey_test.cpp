/*
 * Checks TIndexKey against value order, fixed byte encodings, locale collation and the per-locale
 * orders read from WindowsOrderData. KeyFixture builds records through TRecordMaker, sizes the
 * definition's key length the way the constructor would, and passes each record to BuildKey. Each
 * test then compares, sorts or pads the keys it gets back.
 */
#include "engine/index/TIndexKey.h"

#include <gtest/gtest.h>

#include "engine/base/TDataEngine.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

#include "engine/util/BcdValue.h"
#include "engine/base/ErrorCodes.h"
#include "engine/testing/IndexTestSupport.h"
#include "engine/testing/WindowsOrderData.h"

namespace vorezi {
namespace {

using testing::TRecordMaker;
using TKeyBytes = std::vector<std::uint8_t>;

// A table locale other than 0, so string keys built with it compare through collation rather than
// bytes.
constexpr std::uint32_t kEnglishUS = 1033;

// Indexes default to unique and case-sensitive, so keys carry no record identifier unless a test
// asks for one.
TIndexDefinition Definition(std::vector<std::uint16_t> fields, std::vector<bool> descending = {},
                            bool unique = true, bool caseInsensitive = false) {
  TIndexDefinition d;
  d.SetName("Test");
  d.SetUnique(unique);
  d.SetCaseInsensitive(caseInsensitive);
  d.SetFields(fields, descending);
  return d;
}

// Keys of one index over records made from value lists.
class KeyFixture {
  TDataEngine engine_;

 public:
  KeyFixture(TFieldList fields, const TIndexDefinition& d, std::uint32_t locale = 0)
      : maker_(std::move(fields)), locale_(locale) {
    TIndexDefinition sized = d;
    // Setting the key length to the segments, plus 4 when not unique, matches what the constructor
    // derives when the stored length is 0.
    sized.SetKeyLength(static_cast<std::uint16_t>(TIndexKey::SegmentsLength(d, maker_.Fields()) +
                                                  (d.Unique() ? 0 : 4)));
    key_ = std::make_unique<TIndexKey>(engine_, sized, maker_.Fields(), locale);
  }
  TKeyBytes Key(const std::vector<TFieldValue>& values, std::int32_t id = 1) const {
    // The record identifier goes into the record image, but only a non-unique key carries it.
    std::vector<std::uint8_t> record = maker_.Make(id, values, locale_);
    TKeyBytes k(key_->KeyLength());
    key_->BuildKey(record.data(), k.data());
    return k;
  }
  // The key of a record whose first field (a string) holds exactly `bytes`,
  // trailing spaces and all.
  TKeyBytes KeyOfBytes(const std::string& bytes, std::int32_t id) const {
    std::vector<std::uint8_t> record = maker_.Make(id, {}, locale_);
    // Writes the null flag 1 and the raw bytes straight into the first field's storage, skipping
    // the maker's text conversion, so the bytes must fit within the field.
    std::uint8_t* field = record.data() + maker_.Fields()[0].FieldOffset();
    field[0] = 1;
    std::memcpy(field + 1, bytes.data(), bytes.size());
    TKeyBytes k(key_->KeyLength());
    key_->BuildKey(record.data(), k.data());
    return k;
  }
  int Compare(const TKeyBytes& a, const TKeyBytes& b) const {
    return key_->Compare(a.data(), b.data());
  }
  const TIndexKey& Index() const { return *key_; }

 private:
  TRecordMaker maker_;
  std::uint32_t locale_;
  std::unique_ptr<TIndexKey> key_;
};

// Each row: a field type and values in ascending order; the keys must come in
// the same order, and equal values must give equal keys.
TEST(IndexKey, EncodingsOrderLikeTheValues) {
  struct Row {
    const char* what;
    TFieldDescriptor field;
    std::vector<TFieldValue> ascending;
  };
  auto bcd = [](const char* text) { return TFieldValue::OfBcd(text); };
  // Strings use locale 0, so their order is byte order: "A" < "AB" < "B" < "a".
  const std::vector<Row> rows = {
      {"integer",
       TFieldDescriptor::Make("F", kFieldTypeInteger),
       {TFieldValue::OfInteger(-2147483647 - 1), TFieldValue::OfInteger(-1),
        TFieldValue::OfInteger(0), TFieldValue::OfInteger(1), TFieldValue::OfInteger(2147483647)}},
      {"smallint",
       TFieldDescriptor::Make("F", kFieldTypeSmallint),
       {TFieldValue::OfInteger(-32768), TFieldValue::OfInteger(-1), TFieldValue::OfInteger(0),
        TFieldValue::OfInteger(300)}},
      {"word",
       TFieldDescriptor::Make("F", kFieldTypeWord),
       {TFieldValue::OfInteger(0), TFieldValue::OfInteger(255), TFieldValue::OfInteger(256),
        TFieldValue::OfInteger(65535)}},
      {"largeint",
       TFieldDescriptor::Make("F", kFieldTypeLargeint),
       {TFieldValue::OfInteger(-5000000000LL), TFieldValue::OfInteger(-1),
        TFieldValue::OfInteger(5000000000LL)}},
      {"float",
       TFieldDescriptor::Make("F", kFieldTypeFloat),
       {TFieldValue::OfFloat(-1e300), TFieldValue::OfFloat(-1.5), TFieldValue::OfFloat(-1.0),
        TFieldValue::OfFloat(0.0), TFieldValue::OfFloat(1e-300), TFieldValue::OfFloat(2.5)}},
      {"date",
       TFieldDescriptor::Make("F", kFieldTypeDate),
       {TFieldValue::OfDate(1), TFieldValue::OfDate(730000), TFieldValue::OfDate(730001)}},
      {"time",
       TFieldDescriptor::Make("F", kFieldTypeTime),
       {TFieldValue::OfTime(0), TFieldValue::OfTime(1000)}},
      {"timestamp",
       TFieldDescriptor::Make("F", kFieldTypeTimestamp),
       {TFieldValue::OfTimestamp(86400000.0), TFieldValue::OfTimestamp(86400001.0)}},
      {"boolean",
       TFieldDescriptor::Make("F", kFieldTypeBoolean),
       {TFieldValue::OfBoolean(false), TFieldValue::OfBoolean(true)}},
      {"bcd",
       TFieldDescriptor::Make("F", kFieldTypeBcd, 0, 0, 2),
       {bcd("-123.45"), bcd("-0.01"), bcd("0"), bcd("0.01"), bcd("99999.99")}},
      {"bytes",
       TFieldDescriptor::Make("F", kFieldTypeBytes, 0, 3),
       {TFieldValue::OfBytes(std::string("\x00\x00\x01", 3)), TFieldValue::OfBytes("\x01\x00\x00"),
        TFieldValue::OfBytes("\xff\x00\x00")}},
      {"string",
       TFieldDescriptor::Make("F", kFieldTypeString, 0, 10),
       {TFieldValue::OfText("A"), TFieldValue::OfText("AB"), TFieldValue::OfText("B"),
        TFieldValue::OfText("a")}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    KeyFixture f({row.field}, Definition({1}));
    // NULL comes first.
    TKeyBytes previous = f.Key({TFieldValue::Null()});
    for (const TFieldValue& v : row.ascending) {
      const TKeyBytes k = f.Key({v});
      EXPECT_LT(f.Compare(previous, k), 0);
      // Identifier 99 changes nothing, because a unique key has no identifier suffix.
      EXPECT_EQ(f.Compare(k, f.Key({v}, 99)), 0);
      previous = k;
    }
  }
}

TEST(IndexKey, IntegerFloatAndCompositeEncodings) {
  KeyFixture ints({TFieldDescriptor::Make("N", kFieldTypeInteger)}, Definition({1}));
  // These are -1, 0 and 1 after the sign flip, each behind a null-flag byte of 1.
  EXPECT_EQ(ints.Key({TFieldValue::OfInteger(-1)}), (TKeyBytes{1, 0x7F, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(ints.Key({TFieldValue::OfInteger(0)}), (TKeyBytes{1, 0x80, 0x00, 0x00, 0x00}));
  EXPECT_EQ(ints.Key({TFieldValue::OfInteger(1)}), (TKeyBytes{1, 0x80, 0x00, 0x00, 0x01}));

  KeyFixture floats({TFieldDescriptor::Make("F", kFieldTypeFloat)}, Definition({1}));
  // -0.0 and 0.0 encode to the same bytes.
  EXPECT_EQ(floats.Key({TFieldValue::OfFloat(-0.0)}), floats.Key({TFieldValue::OfFloat(0.0)}));
  EXPECT_LT(floats.Compare(floats.Key({TFieldValue::OfFloat(-1.5)}),
                           floats.Key({TFieldValue::OfFloat(-1.0)})),
            0);

  // Name ascending, amount descending.
  KeyFixture both({TFieldDescriptor::Make("Name", kFieldTypeString, 0, 10),
                   TFieldDescriptor::Make("Amount", kFieldTypeInteger)},
                  Definition({1, 2}, {false, true}));
  std::vector<TKeyBytes> keys = {both.Key({TFieldValue::OfText("A"), TFieldValue::OfInteger(5)}),
                                 both.Key({TFieldValue::OfText("B"), TFieldValue::OfInteger(1)}),
                                 both.Key({TFieldValue::OfText("A"), TFieldValue::OfInteger(9)})};
  // Name ascends first and Amount descends among equal names, so A/9 comes before A/5 and both
  // come before B/1.
  std::sort(keys.begin(), keys.end(),
            [&](const TKeyBytes& a, const TKeyBytes& b) { return both.Compare(a, b) < 0; });
  EXPECT_EQ(keys[0], both.Key({TFieldValue::OfText("A"), TFieldValue::OfInteger(9)}));
  EXPECT_EQ(keys[1], both.Key({TFieldValue::OfText("A"), TFieldValue::OfInteger(5)}));
  EXPECT_EQ(keys[2], both.Key({TFieldValue::OfText("B"), TFieldValue::OfInteger(1)}));
}

TEST(IndexKey, NullsOfAUniqueIndexCollideAndRecordIdentifiersSeparateOthers) {
  const TFieldList fields = {TFieldDescriptor::Make("N", kFieldTypeInteger)};
  KeyFixture unique(fields, Definition({1}));
  // With no identifiers, two null keys of a unique index compare equal.
  EXPECT_EQ(
      unique.Compare(unique.Key({TFieldValue::Null()}, 1), unique.Key({TFieldValue::Null()}, 2)),
      0);
  KeyFixture shared(fields, Definition({1}, {}, false));
  const TKeyBytes a = shared.Key({TFieldValue::Null()}, 1),
                  b = shared.Key({TFieldValue::Null()}, 2);
  // The key is a 5-byte segment plus 4 identifier bytes. Identifier 1 ends the key as 80 00 00 01,
  // so it sorts before identifier 2.
  EXPECT_EQ(a.size(), 9u);
  EXPECT_LT(shared.Compare(a, b), 0);
  EXPECT_EQ(std::vector<std::uint8_t>(a.end() - 4, a.end()), (TKeyBytes{0x80, 0, 0, 1}));
}

TEST(IndexKey, CaseInsensitiveKeysMatchEitherCase) {
  const TFieldList fields = {TFieldDescriptor::Make("Name", kFieldTypeString, 0, 20)};
  for (std::uint32_t locale : {0u, kEnglishUS}) {
    SCOPED_TRACE(locale);
    KeyFixture f(fields, Definition({1}, {}, true, true), locale);
    // Both cases build the same bytes, both in locale 0 and in the collated locale.
    EXPECT_EQ(f.Key({TFieldValue::OfText("smith")}), f.Key({TFieldValue::OfText("SMITH")}));
    EXPECT_EQ(
        f.Compare(f.Key({TFieldValue::OfText("Smith")}), f.Key({TFieldValue::OfText("sMITH")})), 0);
  }
  // Locale 0 changes a to z only.
  KeyFixture ansi(fields, Definition({1}, {}, true, true), 0);
  EXPECT_NE(ansi.Key({TFieldValue::OfText("\xE9")}), ansi.Key({TFieldValue::OfText("\xC9")}));
}

TEST(IndexKey, StringsOfATableWithALocaleFollowItsCollation) {
  const TFieldList fields = {TFieldDescriptor::Make("Name", kFieldTypeString, 0, 20)};
  KeyFixture ansi(fields, Definition({1}), 0);
  KeyFixture us(fields, Definition({1}), kEnglishUS);
  const auto a = TFieldValue::OfText("apple"), b = TFieldValue::OfText("Banana");
  EXPECT_GT(ansi.Compare(ansi.Key({a}), ansi.Key({b})), 0);  // bytes: 'B' < 'a'
  // Collation puts apple before Banana, where byte order puts it after.
  EXPECT_LT(us.Compare(us.Key({a}), us.Key({b})), 0);
  // Descending reverses the collation.
  KeyFixture down(fields, Definition({1}, {true}), kEnglishUS);
  EXPECT_GT(down.Compare(down.Key({a}), down.Key({b})), 0);
}

// Every measured locale's corpus as the keys of a case-sensitive and a
// case-insensitive index (not unique: the record identifier, the corpus
// position, orders equal strings) stands in the order Windows gives it.
TEST(IndexKey, KeysOfEveryTableLocaleStandInTheWindowsOrder) {
  const TFieldList fields = {TFieldDescriptor::Make("Name", kFieldTypeString, 0, 40)};
  for (const testing::WindowsOrder& windows : testing::ReadWindowsOrders()) {
    SCOPED_TRACE(windows.localeId);
    // Each key gets identifier i + 1, so equal strings keep corpus order and the sort has only one
    // correct answer.
    const std::vector<std::string> corpus = testing::ReadCorpus(windows.codePage);
    for (const bool caseInsensitive : {false, true}) {
      KeyFixture f(fields, Definition({1}, {}, false, caseInsensitive), windows.localeId);
      std::vector<TKeyBytes> keys;
      for (std::size_t i = 0; i < corpus.size(); ++i)
        keys.push_back(f.KeyOfBytes(corpus[i], static_cast<std::int32_t>(i + 1)));
      std::vector<int> order(corpus.size());
      std::iota(order.begin(), order.end(), 0);
      // Sorts corpus positions by key order; the result must match the expected permutation
      // position by position.
      std::sort(order.begin(), order.end(), [&](int a, int b) {
        return f.Compare(keys[static_cast<std::size_t>(a)], keys[static_cast<std::size_t>(b)]) < 0;
      });
      const std::vector<int>& want =
          caseInsensitive ? windows.caseInsensitive : windows.caseSensitive;
      // mismatch finds the first position where the two orders differ, and the message reports it.
      const auto differs = std::mismatch(order.begin(), order.end(), want.begin(), want.end());
      EXPECT_TRUE(differs.first == order.end() && differs.second == want.end())
          << (caseInsensitive ? "case-insensitive" : "case-sensitive") << ", first difference at "
          << (differs.first - order.begin());
    }
  }
}

TEST(IndexKey, PaddedSearchKeysBracketAPrefix) {
  const TFieldList fields = {TFieldDescriptor::Make("A", kFieldTypeString, 0, 5),
                             TFieldDescriptor::Make("B", kFieldTypeInteger),
                             TFieldDescriptor::Make("C", kFieldTypeString, 0, 5)};
  for (bool descending : {false, true}) {
    for (bool unique : {true, false}) {
      for (std::uint32_t locale : {0u, kEnglishUS}) {
        SCOPED_TRACE(std::to_string(descending) + std::to_string(unique) + std::to_string(locale));
        // Runs over both directions, both uniqueness settings and both locales, since Pad chooses
        // its fills by each of them.
        KeyFixture f(fields, Definition({1, 2, 3}, {descending, descending, descending}, unique),
                     locale);
        auto key = [&](const char* a, int b, const char* c) {
          // The identifiers b + 1000 keep the keys of a non-unique index distinct.
          return f.Key({TFieldValue::OfText(a), TFieldValue::OfInteger(b), TFieldValue::OfText(c)},
                       b + 1000);
        };
        const std::vector<TKeyBytes> inside = {key("M", -5, "zz"), key("M", 0, ""),
                                               key("M", 7, "AAA")};
        // Keys whose first field is not "M" must fall outside the range, including "MA", which has
        // "M" as a text prefix.
        const std::vector<TKeyBytes> outside = {key("L", 100, "zz"), key("MA", -100, "A"),
                                                key("", 0, "")};
        const std::size_t length = f.Index().PartialLength(1, 0);
        // A 5-character string takes 6 bytes plus its null byte, so the first field's segment is 7
        // bytes.
        EXPECT_EQ(length, 7u);
        TKeyBytes low = inside[0], high = inside[0];
        // Both bounds keep the first segment of a key whose first field is "M" and fill the rest
        // low or high.
        f.Index().PadKeyLow(low.data(), length);
        f.Index().PadKeyHigh(high.data(), length);
        for (const TKeyBytes& k : inside) {
          EXPECT_LT(f.Compare(low, k), 0);
          EXPECT_GT(f.Compare(high, k), 0);
        }
        for (const TKeyBytes& k : outside) {
          EXPECT_TRUE(f.Compare(k, low) < 0 || f.Compare(k, high) > 0);
        }
      }
    }
  }
}

TEST(IndexKey, SystemFieldsAndPartialLengths) {
  const TFieldList fields = {TFieldDescriptor::Make("Name", kFieldTypeString, 0, 9)};
  KeyFixture f(fields, Definition({1, kKeyFieldRecordID, kKeyFieldRecordHash}));
  // A string of 9 characters takes 10 bytes and its null byte.
  EXPECT_EQ(f.Index().KeyLength(), 11u + 5u + 17u);
  const TKeyBytes k = f.Key({TFieldValue::OfText("X")}, 7);
  // The record identifier segment is null byte 1 followed by 7 sign-flipped.
  EXPECT_EQ(std::vector<std::uint8_t>(k.begin() + 11, k.begin() + 16),
            (TKeyBytes{1, 0x80, 0, 0, 7}));
  // The hash segment starts at byte 16 with null byte 1; its value bytes are not checked.
  EXPECT_EQ(k[16], 1);
  // PartialLength(0, 3) is 3 characters plus a null byte, (2, 0) is 11 + 5, and (1, 2) is 11 + 3.
  EXPECT_EQ(f.Index().PartialLength(0, 3), 4u);
  EXPECT_EQ(f.Index().PartialLength(2, 0), 16u);
  EXPECT_EQ(f.Index().PartialLength(1, 2), 14u);
}

TEST(IndexKey, FullTextKeysAndTheirOrder) {
  const TFieldList fields = {TFieldDescriptor::Make("Notes", kFieldTypeString, 0, 200)};
  TIndexDefinition d = TIndexDefinition::TextIndexOver({1});
  TDataEngine engine;
  TIndexKey text(engine, d, fields, 0);
  // A full-text index has its fixed key length whatever the definition says.
  EXPECT_EQ(text.KeyLength(), 68u);
  TKeyBytes a(68), b(68), c(68);
  // Field 258 puts 01 02 in bytes 1 and 2, the word is upper-cased even though the index is not
  // case-insensitive, and identifier -1 flips to 7F FF FF FF.
  text.BuildTextKey(258, "cat", -1, a.data());
  EXPECT_EQ(a[0], 1);
  EXPECT_EQ(a[1], 1);
  EXPECT_EQ(a[2], 2);
  EXPECT_EQ(std::string(a.begin() + 3, a.begin() + 6), "CAT");
  EXPECT_EQ(a[6], 0);
  EXPECT_EQ(std::vector<std::uint8_t>(a.begin() + 64, a.end()),
            (TKeyBytes{0x7F, 0xFF, 0xFF, 0xFF}));
  text.BuildTextKey(258, "cat", 5, b.data());
  text.BuildTextKey(258, "CATS", 1, c.data());
  // a and b have the same header and word, so identifier -1 sorts before 5. "CAT" ends in a zero
  // where "CATS" has 'S', so b sorts before c.
  EXPECT_LT(text.Compare(a.data(), b.data()), 0);
  EXPECT_LT(text.Compare(b.data(), c.data()), 0);
  // A word longer than 61 bytes is cut.
  TKeyBytes longer(68);
  // The 80 bytes are cut to 61, filling bytes 3 to 63, and identifier 1 starts at byte 64 as 0x80.
  text.BuildTextKey(1, std::string(80, 'w'), 1, longer.data());
  EXPECT_EQ(longer[63], 'W');
  EXPECT_EQ(longer[64], 0x80);
}

}  // namespace
}  // namespace vorezi
