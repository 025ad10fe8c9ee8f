/*
 * Tests of the demo people generator and of how string fields keep text. They check that a seed
 * repeats its rows, that counts and keys are exact and unique, and that every value fits its field
 * as windows-1252. They also check that the unusual cases the extract meets occur at bounded
 * shares, that the size limit holds, and how StoredText and StoredValues cut text. ForEachRow
 * turns every table's rows into (layout, values) pairs through FieldValues, so one check covers
 * individuals, addresses, phones and search results alike. Each test uses a fixed seed, so its
 * rows are the same on every run.
 */
#include "tools/qelsite/DemoPeople.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <stdexcept>
#include <tuple>

#include "engine/data/FieldDateTime.h"

namespace qel {
namespace {

// Every row of every table as (layout, values), for checks that hold for all.
template <typename F>
void ForEachRow(const TPeopleRows& rows, F&& check) {
  // Individuals and search results both use IndividualsLayout, since zkgesort has the same layout
  // as ZKPEINDV.
  for (const auto& r : rows.individuals) check(IndividualsLayout(), FieldValues(r));
  for (const auto& r : rows.addresses) check(AddressesLayout(), FieldValues(r));
  for (const auto& r : rows.phones) check(PhonesLayout(), FieldValues(r));
  for (const auto& r : rows.searchResults) check(IndividualsLayout(), FieldValues(r));
}

// Whether `text` holds a UTF-8 encoded character of two bytes or more.
bool HoldsUtf8(const std::string& text) {
  // The bound `i + 1 < size` keeps an empty string from underflowing and ensures a following byte
  // exists. UTF-8 "ü" is C3 BC: the lead is in C2..F4 and the next byte matches 10xxxxxx, so it
  // returns true. Windows-1252 "ü" is the single byte FC, above F4, so it is never taken as a
  // lead.
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const auto next = static_cast<unsigned char>(text[i + 1]);
    if (lead >= 0xC2 && lead <= 0xF4 && (next & 0xC0) == 0x80) return true;
  }
  return false;
}

// Every field of every table is compared as a variant, so equal vectors mean identical rows. The
// differing third seed shows the seed is actually used.
TEST(DemoPeopleTest, TheSameSeedMakesTheSameRowsAndAnotherSeedOthers) {
  const TPeopleRows a = GeneratePeople(3000, 7), b = GeneratePeople(3000, 7),
                    c = GeneratePeople(3000, 8);
  std::vector<std::vector<TPeopleValue>> rowsA, rowsB, rowsC;
  ForEachRow(a, [&](const TPeopleTableLayout&, auto values) { rowsA.push_back(values); });
  ForEachRow(b, [&](const TPeopleTableLayout&, auto values) { rowsB.push_back(values); });
  ForEachRow(c, [&](const TPeopleTableLayout&, auto values) { rowsC.push_back(values); });
  EXPECT_EQ(rowsA, rowsB);
  EXPECT_NE(rowsA, rowsC);
}

TEST(DemoPeopleTest, MakesExactlyTheIndividualsAskedForWithKeysThatAreUnique) {
  // Zero and one are the edge counts; 7 and 5000 span several families.
  for (const std::size_t count :
       {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{5000}}) {
    SCOPED_TRACE(count);
    const TPeopleRows rows = GeneratePeople(count, 3);
    ASSERT_EQ(rows.individuals.size(), count);
    // Individuals are unique by (family, number). Addresses are unique by (family, individual,
    // type) and belong to a known family. Phones are unique by all their text fields and belong to
    // a known individual.
    std::set<std::pair<std::string, int>> individuals;
    std::set<std::string> families;
    for (const auto& r : rows.individuals) {
      EXPECT_TRUE(individuals.emplace(r.familyNumber, r.individualNumber).second)
          << r.familyNumber << "/" << r.individualNumber;
      families.insert(r.familyNumber);
    }
    std::set<std::tuple<std::string, int, std::string>> addresses;
    for (const auto& r : rows.addresses) {
      EXPECT_TRUE(addresses.emplace(r.familyNumber, r.individualNumber, r.addressType).second);
      EXPECT_TRUE(families.count(r.familyNumber)) << r.familyNumber;
    }
    std::set<std::vector<std::string>> phones;
    for (const auto& r : rows.phones) {
      // The individual number goes through to_string so the whole phone key fits one set of
      // strings.
      EXPECT_TRUE(phones
                      .insert({r.familyNumber, std::to_string(r.individualNumber), r.phoneFlag,
                               r.description, r.phoneNumber})
                      .second);
      EXPECT_TRUE(individuals.count({r.familyNumber, r.individualNumber}));
    }
    for (const auto& r : rows.searchResults) {
      EXPECT_TRUE(individuals.count({r.familyNumber, r.individualNumber}));
    }
    // Search results are empty exactly when no individuals were made.
    EXPECT_EQ(rows.searchResults.empty(), count == 0);
  }
}

TEST(DemoPeopleTest, EveryValueFitsItsFieldInWindows1252) {
  const TPeopleRows rows = GeneratePeople(20000, 11);
  std::size_t accented = 0;
  ForEachRow(rows, [&](const TPeopleTableLayout& layout, const std::vector<TPeopleValue>& values) {
    // ASSERT inside the lambda returns only from it, so a row with the wrong count ends that row's
    // check, not the test.
    ASSERT_EQ(values.size(), layout.fields.size());
    for (std::size_t f = 0; f < values.size(); ++f) {
      const TPeopleField& field = layout.fields[f];
      if (const auto* text = std::get_if<std::string>(&values[f])) {
        ASSERT_EQ(field.type, TPeopleFieldType::String) << layout.name << "." << field.name;
        // Stored unchanged: within its size, no trailing space, no zero byte.
        EXPECT_EQ(StoredText(*text, field.size), *text) << layout.name << "." << field.name;
        EXPECT_FALSE(HoldsUtf8(*text)) << layout.name << "." << field.name << ": " << *text;
        // `c & 0x80` flags any byte at or above 0x80, signed char or not. With HoldsUtf8 false, a
        // nonzero count shows accents are present as single windows-1252 bytes.
        accented += std::any_of(text->begin(), text->end(), [](char c) { return c & 0x80; });
      } else if (std::holds_alternative<int>(values[f])) {
        EXPECT_EQ(field.type, TPeopleFieldType::Smallint) << layout.name << "." << field.name;
      } else if (std::holds_alternative<TPeopleDay>(values[f])) {
        EXPECT_EQ(field.type, TPeopleFieldType::Date) << layout.name << "." << field.name;
      }
    }
  });
  EXPECT_GT(accented, 0u);
  for (const auto& r : rows.individuals) {
    EXPECT_TRUE(!r.familyNumber.empty() &&
                std::all_of(r.familyNumber.begin(), r.familyNumber.end(), ::isdigit))
        << r.familyNumber;
    if (r.dateOfBirth.empty()) continue;
    int year = 0, month = 0, day = 0;
    // "1961/04/17" scans as 1961, 4, 17. The size check catches "1961/4/17", which sscanf would
    // also accept.
    ASSERT_EQ(std::sscanf(r.dateOfBirth.c_str(), "%4d/%2d/%2d", &year, &month, &day), 3);
    EXPECT_EQ(r.dateOfBirth.size(), 10u);
    // A scan alone would let through a date such as 1961/02/30; IsValidDate rejects it.
    EXPECT_TRUE(vorezi::IsValidDate(year, month, day)) << r.dateOfBirth;
  }
}

// The cases the extract has to handle, each found among the rows, the
// unusual ones rare.
TEST(DemoPeopleTest, RowsHoldEveryCaseTheExtractMeets) {
  const TPeopleRows rows = GeneratePeople(20000, 5);
  // `share` is the fraction of `list` passing `test`; it divides by the list's size, which 20000
  // individuals keep nonzero.
  const auto share = [](const auto& list, auto&& test) {
    return static_cast<double>(std::count_if(list.begin(), list.end(), test)) /
           static_cast<double>(list.size());
  };
  std::map<std::string, int> homes, mailings;
  for (const auto& a : rows.addresses) {
    // `homes` counts Home addresses of individual 0 per family. The keys of `mailings` are the
    // families with any other address type.
    if (a.addressType == "Home" && a.individualNumber == 0) ++homes[a.familyNumber];
    if (a.addressType != "Home") ++mailings[a.familyNumber];
  }
  std::set<std::string> families;
  for (const auto& r : rows.individuals) families.insert(r.familyNumber);
  const double withoutHome = static_cast<double>(std::count_if(
                                 families.begin(), families.end(),
                                 [&](const std::string& f) { return homes.count(f) == 0; })) /
                             static_cast<double>(families.size());
  // Work phones are counted per (family, individual), using the "P" flag with description "Work".
  std::map<std::pair<std::string, int>, int> workPhones;
  for (const auto& p : rows.phones) {
    if (p.phoneFlag == "P" && p.description == "Work")
      ++workPhones[{p.familyNumber, p.individualNumber}];
  }
  const auto twoWork = std::count_if(workPhones.begin(), workPhones.end(),
                                     [](const auto& entry) { return entry.second > 1; });

  // Each case must fall within [least, most]: the lower bound shows it occurs, the upper that it
  // stays rare. For example, 0.00005 of 20000 individuals requires at least one number outside
  // -9..99.
  const struct {
    const char* what;
    double share, least, most;
  } cases[] = {
      {"family numbers with leading zeros",
       share(rows.individuals, [](const auto& r) { return r.familyNumber[0] == '0'; }), 0.1, 0.6},
      {"individual numbers the extract cannot hold",
       share(rows.individuals,
             [](const auto& r) { return r.individualNumber > 99 || r.individualNumber < -9; }),
       0.00005, 0.005},
      {"last names past the 30-character column",
       share(rows.individuals, [](const auto& r) { return r.lastName.size() > 30; }), 0.001, 0.2},
      {"no date of birth",
       share(rows.individuals, [](const auto& r) { return r.dateOfBirth.empty(); }), 0.01, 0.2},
      {"no marital status",
       share(rows.individuals, [](const auto& r) { return r.maritalStatus.empty(); }), 0.01, 0.2},
      {"families without a home address", withoutHome, 0.01, 0.2},
      {"families with a second address", static_cast<double>(mailings.size()) / families.size(),
       0.02, 0.3},
      {"work phones past the 14-character column",
       share(rows.phones, [](const auto& p) { return p.phoneNumber.size() > 14; }), 0.01, 0.3},
      {"individuals with two work phones", static_cast<double>(twoWork) / rows.individuals.size(),
       0.001, 0.1},
  };
  for (const auto& c : cases) {
    EXPECT_GE(c.share, c.least) << c.what;
    EXPECT_LE(c.share, c.most) << c.what;
  }
  // No family has more than one Home address for individual 0.
  for (const auto& [family, count] : homes) EXPECT_EQ(count, 1) << family;
}

TEST(DemoPeopleTest, RefusesMoreIndividualsThanSixDigitFamilyNumbersHold) {
  EXPECT_THROW(GeneratePeople(kMaxDemoIndividuals + 1, 1), std::invalid_argument);
}

// Cases are cut to size first, then trailing spaces go. "Main Street          x" cut to 15 is
// "Main Street" plus four spaces, so it stores "Main Street". The zero byte ends "Ab\0cd" at "Ab",
// and "M\xFCller" is six bytes, so it fits six exactly.
TEST(DemoPeopleTest, StoredTextIsWhatAStringFieldKeeps) {
  const struct {
    std::string text;
    std::size_t size;
    std::string stored;
  } cases[] = {
      {"Holloway", 20, "Holloway"},
      {"4 Harbour View Apartments, Unit 12B, Rear", 40, "4 Harbour View Apartments, Unit 12B, Rea"},
      {"Main Street          x", 15, "Main Street"},  // cut, then trailing spaces go
      {"   ", 10, ""},
      {std::string("Ab\0cd", 5), 10, "Ab"},
      {"M\xFCller", 6, "M\xFCller"},
  };
  for (const auto& c : cases) EXPECT_EQ(StoredText(c.text, c.size), c.stored) << c.text;

  // The fields are family, number, first name, last name, date of birth and marital status. The
  // expected last name is its first 50 characters; the empty first name and date of birth become
  // NULL, and "x " loses its space.
  TIndividualRow row{"42", 3,   "", "Featherstonehaugh-Cholmondeley-Ashby-Fitzwilliam-Smythe",
                     "",   "x "};
  const std::vector<TPeopleValue> stored = StoredValues(FieldValues(row), IndividualsLayout());
  const std::vector<TPeopleValue> expected = {
      std::string("42"),
      3,
      {},
      std::string("Featherstonehaugh-Cholmondeley-Ashby-Fitzwilliam-S"),
      {},
      std::string("x")};
  EXPECT_EQ(stored, expected);
}

}  // namespace
}  // namespace qel
