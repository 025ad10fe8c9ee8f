#pragma once

// A small site for the application's tests: a prefix with its registry, the
// site file, the people data set folder C:\winqel\QELDATA and the three
// people tables written with the engine, plus answers for the message boxes.

#include <map>
#include <string>
#include <utility>
#include <vector>

#include <filesystem>
#include <optional>

#include "engine/testing/TextTableWriter.h"
#include "platform/MessageBox.h"
#include "platform/TTempFolder.h"
#include "site/SiteEngineSettings.h"
#include "site/TPasswordDecoder.h"
#include "site/TSiteFile.h"
#include "site/TdmConnect.h"
#include "tools/qelsite/DemoPeople.h"
#include "tools/qelsite/SiteEngine.h"

namespace qel::testing {

using Rows = std::vector<std::map<std::string, std::string>>;

// The two table passwords of the test sites, as the site file stores them.
inline constexpr const char* kTablePassword1 = "TestTable#01";
inline constexpr const char* kTablePassword2 = "TestPeople#02";

// The people tables' columns, as the site tool lays the tables out.
inline std::vector<vorezi::testing::TTextColumn> Columns(const TPeopleTableLayout& layout) {
  std::vector<vorezi::testing::TTextColumn> columns;
  for (const TPeopleField& f : layout.fields) {
    const std::uint8_t type = f.type == TPeopleFieldType::String     ? vorezi::kFieldTypeString
                              : f.type == TPeopleFieldType::Smallint ? vorezi::kFieldTypeSmallint
                                                                     : vorezi::kFieldTypeDate;
    columns.emplace_back(f.name, type, f.size);
  }
  return columns;
}
inline std::vector<vorezi::testing::TTextColumn> IndividualColumns() {
  return Columns(IndividualsLayout());
}
inline std::vector<vorezi::testing::TTextColumn> AddressColumns() {
  return Columns(AddressesLayout());
}
inline std::vector<vorezi::testing::TTextColumn> PhoneColumns() { return Columns(PhonesLayout()); }

// A table of `layout` with `rows`, encrypted with `password`.
inline vorezi::testing::TTextTable LayoutTable(const TPeopleTableLayout& layout,
                                               const std::string& name, const std::string& password,
                                               std::vector<vorezi::testing::TTextRow> rows) {
  vorezi::testing::TTextTable t;
  t.name = name;
  t.password = password;
  t.columns = Columns(layout);
  t.primary = layout.primaryKey;
  if (layout.secondaryName != nullptr)
    t.secondaries.push_back({layout.secondaryName, layout.secondaryKey, false, false});
  t.rows = std::move(rows);
  return t;
}

// Rows given as field -> value maps, in the columns' order (fields a row
// leaves out are NULL).
inline std::vector<vorezi::testing::TTextRow> TextRows(
    const std::vector<vorezi::testing::TTextColumn>& columns, const Rows& rows) {
  std::vector<vorezi::testing::TTextRow> out;
  for (const auto& row : rows) {
    vorezi::testing::TTextRow r;
    for (const auto& c : columns) {
      const auto it = row.find(c.name);
      r.push_back(it == row.end() ? std::nullopt : std::optional<std::string>(it->second));
    }
    out.push_back(std::move(r));
  }
  return out;
}

// A site under a temporary prefix: its registry, the forms folder with the
// site file (the two table passwords), the people data set folder
// C:\winqel\QELDATA, and the people tables written as another program of
// the site writes them: encrypted, with the site's signature and
// extensions. The connection module that a test creates goes with the site.
class TTestSite : public plat::TTempPrefix {
 public:
  TTestSite() {
    Write("system.reg",
          "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\NPX_QEL]\r\n"
          "\"FormDirectory\"=\"C:\\\\winqel\"\r\n\"DataDirectory\"=\"C:\\\\winqel\"\r\n");
    ::unsetenv("APPDATA");
    std::filesystem::create_directories(*this / "drive_c/winqel/QELDATA");
    std::filesystem::create_directories(*this / "drive_c/winqel/QELFORM");
    const std::string alphabet = "0123456789ABCDEFFEDCBA9876543210";
    const TPasswordDecoder coder(alphabet);
    TSiteFile site;
    site.alphabet = alphabet;
    site.stored1 = coder.EncodeStoredPassword(kTablePassword1, 7);
    site.stored2 = coder.EncodeStoredPassword(kTablePassword2, 10);
    site.Write(*this / "drive_c/winqel/QELFORM/qelsite.ini");
    StartSiteEngine(engine_);
  }
  ~TTestSite() { FreeConnectModule(); }

  std::string Data(const std::string& rest) const {
    return *this / ("drive_c/winqel/QELDATA/" + rest);
  }
  void Individuals(const Rows& rows) { People(Data(""), "ZKPEINDV", rows); }
  // A user's saved search results, in the user's folder.
  void SearchResults(const std::string& folder, const Rows& rows,
                     const std::string& name = "zkgesort") {
    std::filesystem::create_directories(Data(folder));
    People(Data(folder), name, rows);
  }
  void Addresses(const Rows& rows) {
    Table(Data(""), LayoutTable(AddressesLayout(), "ZKPEADDR", kTablePassword1,
                                TextRows(AddressColumns(), rows)));
  }
  void Phones(const Rows& rows) {
    Table(Data(""),
          LayoutTable(PhonesLayout(), "ZKPEPHNE", kTablePassword1, TextRows(PhoneColumns(), rows)));
  }
  void Table(const std::string& folder, const vorezi::testing::TTextTable& table) {
    vorezi::testing::WriteTextTable(engine_, folder, table);
  }
  std::string Extract() const { return plat::ReadWholeFile(*this / "drive_c/QELTOVMK.DAT"); }
  std::string Profile() const { return plat::ReadWholeFile(*this / "drive_c/QEL.PRO"); }

 private:
  void People(const std::string& folder, const std::string& name, const Rows& rows) {
    Table(folder, LayoutTable(IndividualsLayout(), name, kTablePassword2,
                              TextRows(IndividualColumns(), rows)));
  }

  vorezi::TDataEngine engine_;
};

// Message boxes that record what they show and answer from a list (OK when
// the list is used up).
class TScriptedBoxes : public plat::TMessageBoxes {
 public:
  TScriptedBoxes() { plat::SetMessageBoxes(this); }
  ~TScriptedBoxes() override { plat::SetMessageBoxes(nullptr); }
  plat::TModalResult Show(const std::string& text, plat::TMsgIcon icon,
                          plat::TMsgButtons) override {
    shown.push_back(text);
    icons.push_back(icon);
    if (answers.empty()) return plat::TModalResult::OK;
    const auto answer = answers.front();
    answers.erase(answers.begin());
    return answer;
  }
  std::vector<std::string> shown;
  std::vector<plat::TMsgIcon> icons;
  std::vector<plat::TModalResult> answers;
};

}  // namespace qel::testing
