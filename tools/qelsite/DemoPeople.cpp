/*
 * Makes demonstration data for the individuals, addresses and phones tables plus a list of search
 * results. GeneratePeople draws the requested number of individuals, grouped in families, from
 * fixed lists with one seeded generator, so a seed gives the same rows on every platform.
 * DemoFamilies returns a small fixed set. The layout functions give each table's name, fields and
 * sizes. FieldValues turns a row into values in that field order, with empty text and day 0 as
 * null values, and StoredValues cuts text to field sizes as StoredText does. Some generated values
 * run past field or column widths.
 */
#include "tools/qelsite/DemoPeople.h"

#include <array>
#include <stdexcept>
#include <string_view>

#include "engine/data/FieldDateTime.h"

namespace qel {
namespace {

using T = TPeopleFieldType;

// Names and places, windows-1252 (in octal where a letter that is also a
// hexadecimal digit follows). Some are as long as their fields allow: the
// last names run past the extract's 30-character column.
// clang-format off
constexpr std::string_view kFirstNames[] = {
    "Margaret", "Thomas", "Emily", "Samuel", "Ingrid", "Oskar", "Jos\xE9", "Ren\351e", "Zo\xEB",
    "Bj\xF6rn", "Fran\xE7ois", "J\xFCrgen", "S\xF8ren", "In\xEAs", "\xC9lodie", "Ma\xEBlle",
    "Chlo\xE9", "Andr\xE9", "M\xE5ns", "A\357da", "Nu\xF1o", "Olivia", "Liam", "Noah", "Ava", "Mia",
    "Lucas", "Harper", "Evelyn", "Mateo", "Aaliyah", "Kwame", "Priya", "Hiroshi", "Siobh\xE1n",
    "\x8Aimon", "Mary-Catherine", "Maximilian-Alexander", "Christopher", "Elizabeth"};
constexpr std::string_view kLastNames[] = {
    "Holloway", "Okonkwo-Reyes", "Lindqvist", "M\xFCller", "Bj\xF6rk", "Garc\355a", "N\xFA\361ez",
    "\xD8stergaard", "O'Brien", "Smith", "Johnson", "Williams", "Brown", "Jones", "Miller", "Davis",
    "Rodr\xEDguez", "Mart\xEDnez", "Hern\xE1ndez", "L\xF3pez", "Gonzalez", "Wilson", "Anderson",
    "Thomas", "Taylor", "Moore", "Nguyen", "Kowalski", "Dubois", "Schr\366der",
    "Featherstonehaugh-Cholmondeley", "Vandenberghe-Oyelaran-Whitmore",
    "Fitzgerald-Montgomery-Wolstenholme-Ashby", "St. John"};
constexpr std::string_view kStreets[] = {
    "Orchard Lane", "Main Street", "Maple Avenue", "Oak Drive", "Cedar Court", "Elm Street",
    "Lakeview Road", "Hillcrest Boulevard", "Rue de l'\xC9glise", "Stra\337e des Friedens",
    "Pine Ridge Trail", "Washington Avenue", "Harbour View Apartments", "Willow Way",
    "Old Mill Road", "Chemin du Moulin"};
// clang-format on
struct TCity {
  // `area` is the telephone area code that PhoneNumber puts first.
  std::string_view city, state, zip, area;
};
// The state "QC" alone decides that MakeAddress writes "Canada" as the country.
constexpr std::array<TCity, 12> kCities = {{{"Springfield", "IL", "62704", "217"},
                                            {"Port Clinton", "OH", "43452", "419"},
                                            {"Madison", "WI", "53703", "608"},
                                            {"Montr\351al", "QC", "H2X 1Y4", "514"},
                                            {"Saint-J\xE9r\xF4me", "QC", "J7Z 5T3", "450"},
                                            {"Rancho Santa Margarita", "CA", "92688", "949"},
                                            {"Truth or Consequences", "NM", "87901", "575"},
                                            {"Burlington", "VT", "05401", "802"},
                                            {"Austin", "TX", "78701", "512"},
                                            {"Portland", "OR", "97205", "503"},
                                            {"Duluth", "MN", "55802", "218"},
                                            {"Asheville", "NC", "28801", "828"}}};
constexpr std::string_view kMaritalStatuses[] = {"Married", "Single", "Widowed", "Divorced",
                                                 "Separated"};
constexpr std::string_view kZones[] = {"North", "South", "East", "West"};
constexpr std::string_view kCompanies[] = {"Holloway & Sons Hardware", "Lakeview Dental Associates",
                                           "Caf\xE9 du March\xE9",
                                           "Northern Prairie Farmers Cooperative"};

// A small, fast generator whose sequence is the same on every platform and
// library, which std::uniform_int_distribution does not promise.
class TRandom {
 public:
  explicit TRandom(std::uint64_t seed) : state_(seed) {}
  // Each call adds a fixed odd constant to the state and mixes the sum with shifts and multiplies.
  // Every later value depends on how many draws came before, so adding or removing a draw changes
  // all rows after it for a given seed.
  std::uint64_t Next() {  // splitmix64
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // `n` must be positive: 0 divides by zero. The modulo leaves a bias too small to matter for the
  // small ranges used here.
  int Below(int n) { return static_cast<int>(Next() % static_cast<std::uint64_t>(n)); }
  // Both ends are included: Between(1, 12) is 1 + Below(12), giving 1 to 12.
  int Between(int low, int high) { return low + Below(high - low + 1); }
  // Draws once from 0 to 999: Percent(85) is true for 850 of the 1000 values. PerMille(2) is true
  // for 2 of them.
  bool Percent(int p) { return Below(1000) < p * 10; }
  bool PerMille(int p) { return Below(1000) < p; }
  template <typename A>
  std::string Pick(const A& list) {
    // Each entry is equally likely, and a copy is returned.
    return std::string(list[static_cast<std::size_t>(Below(static_cast<int>(std::size(list))))]);
  }

 private:
  std::uint64_t state_;
};

// Pads with leading zeros to `width`: Digits(7, 4) is "0007", and Digits(12345, 4) stays "12345".
std::string Digits(int value, int width) {
  std::string text = std::to_string(value);
  return std::string(text.size() < static_cast<std::size_t>(width) ? width - text.size() : 0, '0') +
         text;
}

// Gives year/month/day, such as 1961/04/17 for (1961, 4, 17).
std::string DateText(int year, int month, int day) {
  return Digits(year, 4) + "/" + Digits(month, 2) + "/" + Digits(day, 2);
}

// A phone number; a long one (with an extension, past the extract's
// 14-character column) only where `longOnes`.
std::string PhoneNumber(TRandom& random, std::string_view area, bool longOnes) {
  // For area "217" and a draw of 42, this is "217-555-0042".
  const std::string number = std::string(area) + "-555-" + Digits(random.Below(10000), 4);
  // Forms 0 to 6 are plain and 7 to 8 are parenthesised. Form 9 can only be drawn when `longOnes`
  // is set, one time in ten.
  const int form = random.Below(longOnes ? 10 : 9);
  if (form < 7) return number;                                                // 12 characters
  // substr(4) skips the area and its dash: "(217) 555-0042".
  if (form < 9) return "(" + number.substr(0, 3) + ") " + number.substr(4);   // 14, the column
  return "+1 " + number + " ext. " + std::to_string(random.Between(1, 999));  // past the column
}

std::string AddressLine(TRandom& random) {
  const std::string street = random.Pick(kStreets);
  std::string line = std::to_string(random.Between(1, 9999)) + " " + street;
  // Only this street gets a unit, such as ", Unit 12B".
  if (street == "Harbour View Apartments")
    line += ", Unit " + std::to_string(random.Between(1, 40)) + "B";
  // Now and then a line that fills its 40 characters exactly.
  if (random.PerMille(20)) {
    // Appending a long tail and cutting at 40 fills the Address_1 field exactly. Spaces left at
    // the cut are dropped, so such a line may end a little shorter. The line is never empty, since
    // it starts with a number.
    line = (line + ", Building C, Rear Entrance Door").substr(0, 40);
    while (line.back() == ' ') line.pop_back();
  }
  return line;
}

// Days run only to 28, so every month has the drawn day.
std::int32_t RandomDay(TRandom& random, int fromYear, int toYear) {
  return vorezi::DayNumberOf(random.Between(fromYear, toYear), random.Between(1, 12),
                             random.Between(1, 28));
}

// Address rows belong to a family as a whole, with individual number 0.
TAddressRow MakeAddress(TRandom& random, const std::string& family, const std::string& type,
                        const TCity& city) {
  TAddressRow a;
  a.familyNumber = family;
  a.individualNumber = 0;
  a.addressType = type;
  a.city = std::string(city.city);
  a.state = std::string(city.state);
  a.zipCode = std::string(city.zip);
  // A ZIP+4 such as "62704-0042" is 10 characters and fits.
  if (random.Percent(30)) a.zipCode += "-" + Digits(random.Below(10000), 4);
  // A Canadian code such as "H2X 1Y4" plus five characters makes 12, which is over the
  // 10-character field, so it falls back to the bare code.
  if (a.zipCode.size() > 10) a.zipCode = std::string(city.zip);
  // Because of short-circuiting, the 50% draw is taken only for mailing addresses. Half of those
  // become PO boxes.
  a.address1 = type == "Mailing" && random.Percent(50)
                   ? "PO Box " + std::to_string(random.Between(1, 9999))
                   : AddressLine(random);
  if (random.Percent(85)) a.phone = PhoneNumber(random, city.area, false);
  if (random.Percent(5)) a.company = random.Pick(kCompanies);
  if (random.Percent(10)) a.address2 = "Apt " + std::to_string(random.Between(1, 30)) + "C";
  if (random.Percent(60)) a.carrierCode = "C" + Digits(random.Below(1000), 3);
  a.listed = random.Percent(80) ? "Y" : "N";
  if (random.Percent(30)) a.startDate = RandomDay(random, 1990, 2020);
  // Summer addresses always get a 2021 start date, replacing any drawn earlier, and stop 90 days
  // later.
  if (type == "Summer") {
    a.startDate = RandomDay(random, 2021, 2021);
    a.stopDate = a.startDate + 90;
  }
  if (random.Percent(40)) a.geographicZone = random.Pick(kZones);
  if (random.Percent(10))
    a.subZone = random.Pick(kZones) + " " + std::to_string(random.Between(1, 9));
  if (random.Percent(20)) {
    a.mapPage = std::to_string(random.Between(1, 999));
    a.mapX = std::to_string(random.Between(1, 99));
    a.mapY = std::string(1, static_cast<char>('A' + random.Below(26)));
  }
  if (random.Percent(10)) a.country = city.state == "QC" ? "Canada" : "USA";
  if (random.Percent(50)) {
    a.deliveryPoint = Digits(random.Below(100), 2);
    a.lot = Digits(random.Below(10000), 4);
    a.ad = random.Percent(50) ? "A" : "D";
    a.dpSort = Digits(random.Below(100), 2);
  }
  return a;
}

// One individual's phones: usually one, now and then two at work, never the
// same number twice in one description.
void AddPhones(TRandom& random, const TIndividualRow& person, std::string_view area,
               std::vector<TPhoneRow>& phones) {
  // A quarter of individuals get no phone at all.
  if (!random.Percent(75)) return;
  const auto phone = [&](const char* description) {
    TPhoneRow p;
    p.familyNumber = person.familyNumber;
    p.individualNumber = person.individualNumber;
    p.phoneFlag = "P";
    p.description = description;
    p.phoneNumber = PhoneNumber(random, area, true);
    if (random.Percent(10)) p.ext = std::to_string(random.Between(1, 9999));
    p.listed = random.Percent(70) ? "Y" : "N";
    return p;
  };
  // 0 to 39 is Work, 40 to 79 is Cell, and 80 to 99 is Home.
  const int kind = random.Below(100);
  phones.push_back(phone(kind < 40 ? "Work" : kind < 80 ? "Cell" : "Home"));
  // Only a person whose first phone is a work phone can get a second, 8% of the time.
  if (kind < 40 && random.Percent(8)) {
    TPhoneRow second = phone("Work");
    while (second.phoneNumber == phones.back().phoneNumber) second.phoneNumber += "0";
    phones.push_back(second);
  }
}

}  // namespace

// Fields are name, type and size, and the Smallint field has size 0. Rows are keyed on family and
// individual number.
const TPeopleTableLayout& IndividualsLayout() {
  static const TPeopleTableLayout layout{"ZKPEINDV",
                                         {{"Family_Number", T::String, 6},
                                          {"Individual_Number", T::Smallint, 0},
                                          {"First_Name", T::String, 20},
                                          {"Last_Name", T::String, 50},
                                          {"Date_Of_Birth", T::String, 10},
                                          {"Marital_Status", T::String, 10}},
                                         {"Family_Number", "Individual_Number"},
                                         nullptr,
                                         {}};
  return layout;
}

const TPeopleTableLayout& AddressesLayout() {
  static const TPeopleTableLayout layout{"ZKPEADDR",
                                         {{"Family_Number", T::String, 6},
                                          {"Individual_Number", T::Smallint, 0},
                                          {"City", T::String, 25},
                                          {"State", T::String, 2},
                                          {"Zip_Code", T::String, 10},
                                          {"Phone", T::String, 14},
                                          {"Address_Type", T::String, 15},
                                          {"Address_1", T::String, 40},
                                          {"Company", T::String, 40},
                                          {"Address_2", T::String, 40},
                                          {"Carrier_Code", T::String, 7},
                                          {"Listed", T::String, 1},
                                          {"Start_Date", T::Date, 0},
                                          {"Stop_Date", T::Date, 0},
                                          {"Geographic_Zone", T::String, 20},
                                          {"Sub_Zone", T::String, 20},
                                          {"MapPage", T::String, 6},
                                          {"MapX", T::String, 3},
                                          {"MapY", T::String, 3},
                                          {"Country", T::String, 20},
                                          {"Delivery_Point", T::String, 2},
                                          {"LOT", T::String, 4},
                                          {"AD", T::String, 1},
                                          {"DP_Sort", T::String, 2}},
                                         {"Family_Number", "Individual_Number", "Address_Type"},
                                         nullptr,
                                         {}};
  return layout;
}

// The other layouts give key fields and a null name. This one gives no key fields and instead the
// name ByFamilyPhone with five fields.
const TPeopleTableLayout& PhonesLayout() {
  static const TPeopleTableLayout layout{
      "ZKPEPHNE",
      {{"Family_Number", T::String, 6},
       {"Individual_Number", T::Smallint, 0},
       {"Phone_Flag", T::String, 1},
       {"Description", T::String, 15},
       {"Phone_Number", T::String, 50},
       {"Ext", T::String, 6},
       {"Listed", T::String, 1}},
      {},
      "ByFamilyPhone",
      {"Family_Number", "Individual_Number", "Phone_Flag", "Description", "Phone_Number"}};
  return layout;
}

// Cuts at the first NUL or at `size`, whichever comes first; with no NUL, find gives npos and min
// picks `size`. Trailing spaces are then dropped: "abc  " with size 10 becomes "abc", and "abcdef"
// with size 3 becomes "abc".
std::string StoredText(std::string_view text, std::size_t size) {
  text = text.substr(0, std::min(size, text.find('\0')));
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return std::string(text);
}

namespace {

// Empty text is stored as a null value, not as an empty string.
TPeopleValue Text(const std::string& s) { return s.empty() ? TPeopleValue{} : TPeopleValue{s}; }
// Day 0 means no date and becomes null.
TPeopleValue Day(std::int32_t day) {
  return day == 0 ? TPeopleValue{} : TPeopleValue{TPeopleDay{day}};
}

}  // namespace

// The values must stay in IndividualsLayout's field order, because StoredValues pairs them by
// position.
std::vector<TPeopleValue> FieldValues(const TIndividualRow& r) {
  return {Text(r.familyNumber), r.individualNumber,  Text(r.firstName),
          Text(r.lastName),     Text(r.dateOfBirth), Text(r.maritalStatus)};
}

std::vector<TPeopleValue> FieldValues(const TAddressRow& r) {
  return {Text(r.familyNumber), r.individualNumber,  Text(r.city),
          Text(r.state),        Text(r.zipCode),     Text(r.phone),
          Text(r.addressType),  Text(r.address1),    Text(r.company),
          Text(r.address2),     Text(r.carrierCode), Text(r.listed),
          Day(r.startDate),     Day(r.stopDate),     Text(r.geographicZone),
          Text(r.subZone),      Text(r.mapPage),     Text(r.mapX),
          Text(r.mapY),         Text(r.country),     Text(r.deliveryPoint),
          Text(r.lot),          Text(r.ad),          Text(r.dpSort)};
}

std::vector<TPeopleValue> FieldValues(const TPhoneRow& r) {
  return {Text(r.familyNumber), r.individualNumber, Text(r.phoneFlag), Text(r.description),
          Text(r.phoneNumber),  Text(r.ext),        Text(r.listed)};
}

// Only text values are cut; numbers and days are kept. Text that ends up empty becomes null, as
// FieldValues does. Values beyond the layout's field count are left as they are. For example, a
// 45-character Address_1 keeps its first 40 characters, minus any trailing spaces.
std::vector<TPeopleValue> StoredValues(std::vector<TPeopleValue> values,
                                       const TPeopleTableLayout& layout) {
  for (std::size_t f = 0; f < values.size() && f < layout.fields.size(); ++f) {
    if (const auto* text = std::get_if<std::string>(&values[f])) {
      const std::string stored = StoredText(*text, layout.fields[f].size);
      values[f] = stored.empty() ? TPeopleValue{} : TPeopleValue{stored};
    }
  }
  return values;
}

TPeopleRows GeneratePeople(std::size_t individuals, std::uint64_t seed) {
  if (individuals > kMaxDemoIndividuals) {
    throw std::invalid_argument("At most " + std::to_string(kMaxDemoIndividuals) +
                                " individuals can be made, not " + std::to_string(individuals));
  }
  TRandom random(seed);
  TPeopleRows rows;
  rows.individuals.reserve(individuals);
  // The reserves are only estimates; the vectors grow past them when needed.
  rows.addresses.reserve(individuals / 2);
  rows.phones.reserve(individuals);
  int familyNumber = 0;
  while (rows.individuals.size() < individuals) {
    // Numbers mostly rise by 1. One family in ten skips one or two numbers, leaving gaps.
    familyNumber += random.Percent(10) ? random.Between(2, 3) : 1;
    // 30% of families are zero-padded to six digits: 42 becomes "000042", otherwise "42". All of a
    // family's rows use the same form.
    const std::string family =
        random.Percent(30) ? Digits(familyNumber, 6) : std::to_string(familyNumber);
    // One city per family, shared by its members' phones and its addresses.
    const TCity& city = kCities[static_cast<std::size_t>(random.Below(kCities.size()))];
    // A family has 1, 2 or 4 members three times in 13 each, 3 members twice in 13, and 5 or 6
    // members once in 13.
    const int sizes[] = {1, 1, 1, 2, 2, 2, 3, 3, 4, 4, 4, 5, 6};
    // The last family is cut short so that exactly `individuals` rows are made.
    const std::size_t members =
        std::min<std::size_t>(static_cast<std::size_t>(sizes[random.Below(std::size(sizes))]),
                              individuals - rows.individuals.size());
    const std::string lastName = random.Pick(kLastNames);
    int number = 0;
    for (std::size_t m = 0; m < members; ++m, ++number) {
      // Skipping a number leaves a gap within the family.
      if (m > 0 && random.Percent(3)) ++number;  // a member who has left the family
      TIndividualRow person;
      person.familyNumber = family;
      person.individualNumber = number;
      // Rarely a number the extract has no room for: imported from an old
      // system or mistyped, and left out of the extract.
      if (m + 1 == members && random.PerMille(2)) {
        person.individualNumber =
            random.Percent(50) ? random.Between(100, 140) : -random.Between(10, 25);
      }
      person.firstName = random.Pick(kFirstNames);
      // A tenth of members after the first get a different last name.
      person.lastName = m > 0 && random.Percent(10) ? random.Pick(kLastNames) : lastName;
      if (random.Percent(92)) {
        // The first two members are born 1925 to 1995 and the rest 1990 to 2023. 8% get no birth
        // date.
        person.dateOfBirth = m < 2 ? DateText(random.Between(1925, 1995), random.Between(1, 12),
                                              random.Between(1, 28))
                                   : DateText(random.Between(1990, 2023), random.Between(1, 12),
                                              random.Between(1, 28));
      }
      if (random.Percent(90)) {
        // Members after the first two are always "Single" when a status is given.
        person.maritalStatus = m < 2 ? random.Pick(kMaritalStatuses) : "Single";
      }
      // Phones are drawn per person inside the loop, so their draws interleave with the people's
      // draws.
      AddPhones(random, person, city.area, rows.phones);
      rows.individuals.push_back(std::move(person));
    }
    // A family may have no home address at all, 5% of the time. Mailing and summer addresses are
    // added independently.
    if (random.Percent(95)) rows.addresses.push_back(MakeAddress(random, family, "Home", city));
    if (random.Percent(10)) rows.addresses.push_back(MakeAddress(random, family, "Mailing", city));
    if (random.Percent(4)) rows.addresses.push_back(MakeAddress(random, family, "Summer", city));
  }
  // Checked only after all rows are drawn. A number past 999999 no longer fits the six-character
  // Family_Number field.
  if (familyNumber > 999999) {
    throw std::invalid_argument("The families need numbers above six digits");
  }
  // About one individual in fifty was found by the user's last search.
  for (const TIndividualRow& person : rows.individuals) {
    // Each individual is picked independently, so the count varies around one in fifty.
    if (random.Percent(2)) rows.searchResults.push_back(person);
  }
  // There is always at least one search result unless no individuals were asked for.
  if (rows.searchResults.empty() && !rows.individuals.empty()) {
    rows.searchResults.push_back(rows.individuals.front());
  }
  return rows;
}

TPeopleRows DemoFamilies() {
  TPeopleRows rows;
  rows.individuals = {{"42", 0, "Margaret", "Holloway", "1961/04/17", "Married"},
                      {"42", 1, "Thomas", "Holloway", "1959/11/02", "Married"},
                      {"42", 2, "Emily", "Holloway", "1994/06/30", "Single"},
                      {"107", 0, "Samuel", "Okonkwo-Reyes", "1978/01/09", "Widowed"},
                      {"2315", 0, "Ingrid", "Lindqvist", "1985/08/21", "Single"},
                      {"2315", 1, "Oskar", "Lindqvist", "2012/03/14", ""}};
  // Copies of the third and fifth individuals.
  rows.searchResults = {rows.individuals[2], rows.individuals[4]};
  const auto address = [](std::string family, std::string type, std::string line, std::string city,
                          std::string state, std::string zip, std::string phone) {
    TAddressRow a;
    a.familyNumber = std::move(family);
    a.addressType = std::move(type);
    a.address1 = std::move(line);
    a.city = std::move(city);
    a.state = std::move(state);
    a.zipCode = std::move(zip);
    a.phone = std::move(phone);
    return a;
  };
  rows.addresses = {
      address("42", "Home", "118 Orchard Lane", "Springfield", "IL", "62704", "217-555-0142"),
      address("42", "Mailing", "PO Box 77", "Springfield", "IL", "62705", ""),
      address("107", "Home", "4 Harbour View Apartments, Unit 12B", "Port Clinton", "OH",
              "43452-1120", "419-555-0107")};
  // The two work phones of one person have different numbers, the same rule AddPhones keeps.
  rows.phones = {{"42", 1, "P", "Work", "217-555-0199", "12", "Y"},
                 {"42", 1, "P", "Work", "217-555-0188", "", "Y"},
                 {"42", 2, "P", "Cell", "217-555-0123", "", "N"},
                 {"2315", 0, "P", "Work", "608-555-2315", "", "Y"}};
  return rows;
}

}  // namespace qel
