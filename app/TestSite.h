#pragma once

// A small site for the application's tests: a prefix with its registry, the
// people data set folder C:\winqel\QELDATA and the three people tables as
// fixtures, plus answers for the message boxes.

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/MessageBox.h"
#include "platform/TTempFolder.h"

namespace qel::testing {

// A fixture table file's text: `fields` (":int" marks integers), the index
// lines as name and field list, and the rows as field -> value maps (fields
// a row leaves out are NULL).
inline std::string FixtureTable(const std::vector<std::string>& fields,
                                const std::vector<std::pair<std::string, std::string>>& indexes,
                                const std::vector<std::map<std::string, std::string>>& rows) {
  std::string text = "#vmk-fixture-table\nfields";
  for (const auto& f : fields) text += "\t" + f;
  text += "\n";
  for (const auto& [name, list] : indexes) text += "index\t" + name + "\t" + list + "\n";
  for (const auto& row : rows) {
    text += "row";
    for (const auto& f : fields) {
      const auto it = row.find(f.substr(0, f.find(':')));
      text += "\t" + (it == row.end() ? std::string("\\N") : it->second);
    }
    text += "\n";
  }
  return text;
}

using Rows = std::vector<std::map<std::string, std::string>>;

inline std::string IndividualsTable(const Rows& rows) {
  return FixtureTable({"Family_Number", "Individual_Number:int", "First_Name", "Last_Name", "Date_Of_Birth",
                       "Marital_Status"},
                      {{"PRIMARY", "Family_Number;Individual_Number"}}, rows);
}

inline std::string AddressTable(const Rows& rows) {
  return FixtureTable({"Family_Number", "Individual_Number:int", "City", "State", "Zip_Code", "Phone",
                       "Address_Type", "Address_1", "Company", "Address_2", "Carrier_Code", "Listed",
                       "Start_Date", "Stop_Date", "Geographic_Zone", "Sub_Zone", "MapPage", "MapX", "MapY",
                       "Country", "Delivery_Point", "LOT", "AD", "DP_Sort"},
                      {{"PRIMARY", "Family_Number;Individual_Number;Address_Type"}}, rows);
}

inline std::string PhoneTable(const Rows& rows) {
  return FixtureTable({"Family_Number", "Individual_Number:int", "Phone_Flag", "Description", "Phone_Number",
                       "Ext", "Listed"},
                      {{"PRIMARY", "Phone_Number"},
                       {"ByPerson", "Family_Number;Individual_Number;Phone_Flag;Description;Phone_Number"}},
                      rows);
}

class TTestSite : public plat::TTempPrefix {
 public:
  TTestSite() {
    Write("system.reg",
          "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\NPX_QEL]\r\n"
          "\"FormDirectory\"=\"C:\\\\winqel\"\r\n\"DataDirectory\"=\"C:\\\\winqel\"\r\n");
    ::unsetenv("APPDATA");
  }
  std::string Data(const std::string& rest) const { return *this / ("drive_c/winqel/QELDATA/" + rest); }
  void Individuals(const Rows& rows) { Write("drive_c/winqel/QELDATA/ZKPEINDV.qeldat", IndividualsTable(rows)); }
  void Addresses(const Rows& rows) { Write("drive_c/winqel/QELDATA/ZKPEADDR.qeldat", AddressTable(rows)); }
  void Phones(const Rows& rows) { Write("drive_c/winqel/QELDATA/ZKPEPHNE.qeldat", PhoneTable(rows)); }
  std::string Extract() const { return plat::ReadWholeFile(*this / "drive_c/QELTOVMK.DAT"); }
  std::string Profile() const { return plat::ReadWholeFile(*this / "drive_c/QEL.PRO"); }
};

// Message boxes that record what they show and answer from a list (OK when
// the list is used up).
class TScriptedBoxes : public plat::TMessageBoxes {
 public:
  TScriptedBoxes() { plat::SetMessageBoxes(this); }
  ~TScriptedBoxes() override { plat::SetMessageBoxes(nullptr); }
  plat::TModalResult Show(const std::string& text, plat::TMsgIcon icon, plat::TMsgButtons) override {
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
