/*
 * Builds a seeded random set of person, address and phone rows, writes them to a TTestSite as
 * string-keyed table rows, and renders from the same vectors the fixed-column text that the
 * program's extract should hold. Random fills the three vectors. WriteTo hands them to the site's
 * individuals, addresses and phones tables. Extract reproduces the key order, the home and work
 * lookups and the column widths without the engine. A test calls WriteTo before running the
 * program, then compares its file with Extract of the same people, so both read one unchanged
 * TModelSite.
 */
#pragma once

// Test support: a random site of families written as real tables, and the
// extract that those rows call for, computed here from the rows themselves
// (sorting, lookups and columns by hand), so that a run of the program can
// be compared with it byte for byte.

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "app/TestSite.h"

namespace qel::testing {

// One individuals row. Its number may lie outside -9..99, which makes both Extract and the program
// leave it out, and born or marital may be empty.
struct TModelPerson {
  std::string family;
  int number = 0;
  std::string first, last, born, marital;
};
// Random gives every address individual number 0 and type "Home" or "Mailing". Only the Home rows
// can match Extract's home lookup.
struct TModelAddress {
  std::string family;
  int number = 0;
  std::string type, line1, city, state, zip, phone;
};
// The flag is "P" or "N" and the description is one of kinds. Only "P"/"Work" rows feed the
// work-phone column.
struct TModelPhone {
  std::string family;
  int number = 0;
  std::string flag, description, phoneNumber;
};

struct TModelSite {
  std::vector<TModelPerson> people;
  std::vector<TModelAddress> addresses;
  std::vector<TModelPhone> phones;

  // `families` families of 1 to 5 people: family numbers with and without
  // leading zeros, names with windows-1252 letters, values longer than
  // their extract columns, families without a Home address, people with
  // two work phones or none, and a few individual numbers that do not fit.
  static TModelSite Random(int families, unsigned seed) {
    // The same seed always gives the same site, so a failing comparison can be replayed.
    std::mt19937 rng(seed);
    auto pick = [&](const std::vector<std::string>& list) { return list[rng() % list.size()]; };
    const std::vector<std::string> firsts = {
        "Ann",     "Jos\xE9", "Bj\xF6rn", "Zo\xEB", "Fran\xE7ois", "Li", "Maximiliano-Alejandro",
        "Ren\xE9", "Sam",     "\xC5sa"};
    const std::vector<std::string> lasts = {"Holloway",
                                            "M\xFCller",
                                            "\xD8stergaard",
                                            "Okonkwo-Reyes",
                                            "Vanderbilt-Featherstonehaugh-Smythe",
                                            "Lee",
                                            "Nu\xF1"
                                            "ez"};
    const std::vector<std::string> marital = {"Married", "Single", "Widowed", "", "Divorced"};
    const std::vector<std::string> kinds = {"Work", "Cell", "Home", "Fax"};
    TModelSite site;
    std::map<std::string, bool> used;
    for (int f = 0; f < families; ++f) {
      std::string family;
      do {
        // Family n runs from 1 to 99999. One time in four it is zero-filled to six characters, so
        // 42 becomes "000042". Both spellings can appear as separate families, which checks that
        // lookups use the stored text and not the zero-filled column.
        const int n = 1 + static_cast<int>(rng() % 99999);
        family = rng() % 4 == 0
                     ? (std::string(6 - std::min<std::size_t>(6, std::to_string(n).size()), '0') +
                        std::to_string(n))
                     : std::to_string(n);
      } while (used[family]);
      // used is keyed by the text, so "42" and "000042" count as different families, and the loop
      // above draws again only on an exact repeat.
      used[family] = true;
      const int members = 1 + static_cast<int>(rng() % 5);
      for (int m = 0; m < members; ++m) {
        TModelPerson p;
        p.family = family;
        // Most people get their position m (0 to 4). One in 15 of the rest gets -1-m, which is
        // still two characters. One in 40 gets 100+m or -10-m, three characters, which are left
        // out of the extract. For m from 0 to 4 these ranges never overlap within a family.
        p.number =
            rng() % 40 == 0 ? (rng() % 2 ? 100 + m : -10 - m) : (rng() % 15 == 0 ? -1 - m : m);
        p.first = pick(firsts);
        p.last = pick(lasts);
        // One birth date in six is empty. The others look like "1975/03/14", with a year from 1930
        // to 2019, a month from 01 to 09 and a day from 10 to 19.
        p.born = rng() % 6 == 0
                     ? ""
                     : std::to_string(1930 + rng() % 90) + "/0" + std::to_string(1 + rng() % 9) +
                           "/1" + std::to_string(rng() % 10);
        p.marital = pick(marital);
        site.people.push_back(p);
        // Each person gets 0 to 3 phones carrying their own number, including numbers that are
        // left out. A person may therefore have several P/Work phones or none.
        const int phones = static_cast<int>(rng() % 4);
        for (int k = 0; k < phones; ++k) {
          TModelPhone ph{family, p.number, rng() % 5 == 0 ? "N" : "P", pick(kinds),
                         "555-" + std::to_string(1000 + rng() % 9000)};
          site.phones.push_back(ph);
        }
      }
      // Four families in five get a Home address. The long line1 has 41 characters against a
      // 40-wide column, the long city has 29 against 25, and "62704-1120" fills all 10 zip
      // characters. One phone in four is empty and is then left out of the row.
      if (rng() % 5 != 0) {
        site.addresses.push_back(
            {family, 0, "Home",
             rng() % 7 == 0 ? "4 Harbour View Apartments, Unit 12B Suite" : "1 Elm St",
             rng() % 9 == 0 ? "Saint-Jean-sur-Richelieu Nord" : "Springfield", "IL",
             rng() % 3 == 0 ? "62704-1120" : "62704",
             rng() % 4 == 0 ? "" : "(217) 555-" + std::to_string(1000 + rng() % 9000)});
      }
      // A Mailing address, which the home lookup has to pass over.
      if (rng() % 3 == 0)
        site.addresses.push_back(
            {family, 0, "Mailing", "PO Box 7", "Springfield", "IL", "62705", ""});
    }
    // Keys of the primary indexes are unique.
    std::sort(site.people.begin(), site.people.end(), [](const auto& a, const auto& b) {
      return std::tie(a.family, a.number) < std::tie(b.family, b.number);
    });
    site.people.erase(std::unique(site.people.begin(), site.people.end(),
                                  [](const auto& a, const auto& b) {
                                    return a.family == b.family && a.number == b.number;
                                  }),
                      site.people.end());
    // The shuffle comes after the dedupe, so rows reach the table out of key order and only the
    // index and Extract's sort put them back.
    std::shuffle(site.people.begin(), site.people.end(), rng);
    return site;
  }

  // Birth date and marital status are left out of the row map when empty, not written as empty
  // strings.
  static Rows PeopleRows(const std::vector<TModelPerson>& people) {
    Rows rows;
    for (const auto& p : people) {
      std::map<std::string, std::string> r{{"Family_Number", p.family},
                                           {"Individual_Number", std::to_string(p.number)},
                                           {"First_Name", p.first},
                                           {"Last_Name", p.last}};
      if (!p.born.empty()) r["Date_Of_Birth"] = p.born;
      if (!p.marital.empty()) r["Marital_Status"] = p.marital;
      rows.push_back(r);
    }
    return rows;
  }

  // Individuals are written first, then addresses and phones. An empty address phone is dropped
  // from its row the same way PeopleRows drops empty values.
  void WriteTo(TTestSite& site) const {
    site.Individuals(PeopleRows(people));
    Rows addr, phone;
    for (const auto& a : addresses) {
      std::map<std::string, std::string> r{{"Family_Number", a.family},
                                           {"Individual_Number", std::to_string(a.number)},
                                           {"Address_Type", a.type},
                                           {"Address_1", a.line1},
                                           {"City", a.city},
                                           {"State", a.state},
                                           {"Zip_Code", a.zip}};
      if (!a.phone.empty()) r["Phone"] = a.phone;
      addr.push_back(r);
    }
    for (const auto& p : phones) {
      phone.push_back({{"Family_Number", p.family},
                       {"Individual_Number", std::to_string(p.number)},
                       {"Phone_Flag", p.flag},
                       {"Description", p.description},
                       {"Phone_Number", p.phoneNumber}});
    }
    site.Addresses(addr);
    site.Phones(phone);
  }

  // The extract of `source` (the people or a subset), CR LF after each line.
  std::string Extract(std::vector<TModelPerson> source) const {
    // Sorting by family text, then by number, reproduces the primary index order: "42" comes
    // before "7", and -10 comes before 5.
    std::sort(source.begin(), source.end(), [](const auto& a, const auto& b) {
      return std::tie(a.family, a.number) < std::tie(b.family, b.number);
    });
    auto left = [](const std::string& v, std::size_t w) {
      return v.size() >= w ? v.substr(0, w) : v + std::string(w - v.size(), ' ');
    };
    auto right = [](const std::string& v, std::size_t w) {
      return v.size() >= w ? v.substr(0, w) : std::string(w - v.size(), ' ') + v;
    };
    std::string out;
    for (const auto& p : source) {
      std::string number = std::to_string(p.number);
      // Three-character numbers such as "100" or "-10" give no line. "5" becomes "05", and "-5" is
      // kept as it is.
      if (number.size() > 2) continue;
      if (number.size() == 1) number = "0" + number;
      const TModelAddress* home = nullptr;
      // The last Home address with individual number 0 wins. Random writes at most one per family,
      // so there is never a choice.
      for (const auto& a : addresses) {
        if (a.family == p.family && a.number == 0 && a.type == "Home") home = &a;
      }
      const TModelPhone* work = nullptr;
      // Of several P/Work phones the smallest text is kept, as the phone index ordered by
      // Phone_Number yields first. For example, 555-0300 and 555-0200 give 555-0200.
      for (const auto& ph : phones) {
        if (ph.family == p.family && ph.number == p.number && ph.flag == "P" &&
            ph.description == "Work" && (work == nullptr || ph.phoneNumber < work->phoneNumber)) {
          work = &ph;
        }
      }
      // The family is zero-filled or cut to six characters: "42" gives "000042", and "1234567"
      // gives "123456".
      std::string family = p.family.size() >= 6 ? p.family.substr(0, 6)
                                                : std::string(6 - p.family.size(), '0') + p.family;
      // The widths 8+20+30+40+25+2+10+10+14+14+10 make 183, plus ten single-space separators,
      // giving 193 characters before CR LF. Both phones are right-aligned; every other column is
      // left-aligned.
      out += family + number + " " + left(p.first, 20) + " " + left(p.last, 30) + " " +
             left(home ? home->line1 : "", 40) + " " + left(home ? home->city : "", 25) + " " +
             left(home ? home->state : "", 2) + " " + left(home ? home->zip : "", 10) + " " +
             left(p.born, 10) + " " + right(home ? home->phone : "", 14) + " " +
             right(work ? work->phoneNumber : "", 14) + " " + left(p.marital, 10) + "\r\n";
    }
    return out;
  }
};

}  // namespace qel::testing
