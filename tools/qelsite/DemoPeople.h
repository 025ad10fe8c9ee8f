// Made-up people for demo and benchmark sites: the rows of the three people
// tables (individuals, their families' addresses, their phones) and of a
// user's saved search results, with the layouts those tables have at a site.
// Rows are plain values, so that tests and the table and CSV writers share
// them. Text is windows-1252, as the tables store it: accented names are
// single bytes, never UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qel {

// The people tables' field types.
enum class TPeopleFieldType { String, Smallint, Date };

struct TPeopleField {
  const char* name;
  TPeopleFieldType type;
  std::uint16_t size;  // characters of a string field
};

// A people table: its fields, its primary index (no fields: the engine's
// default primary index, record identifiers in order) and at most one
// secondary index.
struct TPeopleTableLayout {
  const char* name;
  std::vector<TPeopleField> fields;
  std::vector<std::string> primaryKey;
  const char* secondaryName = nullptr;
  std::vector<std::string> secondaryKey;
};

// The individuals ZKPEINDV; the saved search results zkgesort in a user's
// data folder have the same layout.
const TPeopleTableLayout& IndividualsLayout();
const TPeopleTableLayout& AddressesLayout();  // ZKPEADDR
const TPeopleTableLayout& PhonesLayout();     // ZKPEPHNE
inline constexpr const char* kSearchResultsTableName = "zkgesort";

// A string value that is empty is NULL: the engine stores an empty string
// as NULL, and the program reads NULL as "".
struct TIndividualRow {
  std::string familyNumber;  // up to 6 digits, as stored ("42" or "002315")
  int individualNumber = 0;
  std::string firstName, lastName;
  std::string dateOfBirth;  // "1961/04/17"
  std::string maritalStatus;
};

struct TAddressRow {
  std::string familyNumber;
  int individualNumber = 0;
  std::string city, state, zipCode, phone, addressType, address1, company, address2;
  std::string carrierCode, listed;
  std::int32_t startDate = 0, stopDate = 0;  // day numbers (0001-01-01 is 1); 0 is NULL
  std::string geographicZone, subZone, mapPage, mapX, mapY, country, deliveryPoint, lot, ad, dpSort;
};

struct TPhoneRow {
  std::string familyNumber;
  int individualNumber = 0;
  std::string phoneFlag, description, phoneNumber, ext, listed;
};

struct TPeopleRows {
  std::vector<TIndividualRow> individuals;  // in the order they were made
  std::vector<TAddressRow> addresses;
  std::vector<TPhoneRow> phones;
  std::vector<TIndividualRow> searchResults;  // a subset of the individuals
};

// A field's value as the tables' writers take it: NULL, text, a number, or
// a date's day number.
struct TPeopleDay {
  std::int32_t number;
  bool operator==(const TPeopleDay&) const = default;
};
using TPeopleValue = std::variant<std::monostate, std::string, int, TPeopleDay>;

// `text` as a string field of `size` characters stores it: up to a zero
// byte, cut to its size, without trailing spaces (what is left empty is
// NULL). What a table holds of a value too long for its field.
std::string StoredText(std::string_view text, std::size_t size);

// A row's values in the order of its layout's fields.
std::vector<TPeopleValue> FieldValues(const TIndividualRow& row);
std::vector<TPeopleValue> FieldValues(const TAddressRow& row);
std::vector<TPeopleValue> FieldValues(const TPhoneRow& row);

// What a table of `layout` holds of a row's `values`: each text as its field
// stores it (StoredText), NULL where that leaves nothing.
std::vector<TPeopleValue> StoredValues(std::vector<TPeopleValue> values,
                                       const TPeopleTableLayout& layout);

// The most individuals GeneratePeople makes: their families must number
// below a million to keep within six digits.
inline constexpr std::size_t kMaxDemoIndividuals = 2'000'000;

// Exactly `individuals` individuals in families of one to six, with their
// addresses and phones; the same seed gives the same rows. Individuals are
// numbered from 0 within a family, a rare one with a number above 99 or
// below -9 (numbers the extract has no room for). Families usually have one
// "Home" address (individual 0), a few none and a few also a "Mailing" or
// "Summer" one; most individuals have a phone, a few two work phones. Every
// value fits its field; some are longer than the extract's columns. Throws
// std::invalid_argument above kMaxDemoIndividuals.
TPeopleRows GeneratePeople(std::size_t individuals, std::uint64_t seed);

// The readable families of the demo site, with addresses and phones that
// show the extract's cases: a family with a home and a mailing address, one
// without any, an individual with two work phones, one with a cell phone
// only. Two of them are the demo user's saved search results.
TPeopleRows DemoFamilies();

}  // namespace qel
