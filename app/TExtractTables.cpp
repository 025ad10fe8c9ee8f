#include "app/TExtractTables.h"

#include "site/SiteEngineSettings.h"
#include "site/SitePaths.h"
#include "site/TFixtureRowSource.h"

namespace qel {

TRowSourceFactory FixtureRowSourceFactory() {
  return [] { return std::make_unique<TFixtureRowSource>(SiteEngineSettings::TableDataExtension); };
}

TExtractTables TExtractTables::Make(const TRowSourceFactory& factory) {
  TExtractTables t{factory(), factory(), factory()};
  t.UsePeopleTable();
  t.INDVTable->SetDeclaredFields({"Family_Number", "Individual_Number", "First_Name", "Last_Name",
                                  "Date_Of_Birth", "Marital_Status"});

  t.AddrTable->SetDatabaseName(kPeopleDatabaseAlias);
  t.AddrTable->SetTableName("ZKPEADDR");
  t.AddrTable->SetDeclaredFields({"Family_Number", "Individual_Number", "City", "State", "Zip_Code",
                                  "Phone", "Address_Type", "Address_1", "Company", "Address_2",
                                  "Carrier_Code", "Listed", "Start_Date", "Stop_Date", "Geographic_Zone",
                                  "Sub_Zone", "MapPage", "MapX", "MapY", "Country", "Delivery_Point",
                                  "LOT", "AD", "DP_Sort"});

  t.PHNETable->SetDatabaseName(kPeopleDatabaseAlias);
  t.PHNETable->SetTableName("ZKPEPHNE");
  t.PHNETable->SetIndexFieldNames("Family_Number;Individual_Number;Phone_Flag;Description;Phone_Number");
  t.PHNETable->SetDeclaredFields({"Family_Number", "Individual_Number", "Phone_Flag", "Description",
                                  "Phone_Number", "Ext", "Listed"});
  return t;
}

void TExtractTables::UsePeopleTable() {
  INDVTable->Close();
  INDVTable->SetDatabaseName(kPeopleDatabaseAlias);
  INDVTable->SetTableName("ZKPEINDV");
}

void TExtractTables::UseSearchResults(const std::string& userFolder) {
  INDVTable->Close();
  INDVTable->SetDatabaseName(userFolder);
  INDVTable->SetTableName("zkgesort");
}

void TExtractTables::CloseAll() {
  INDVTable->Close();
  AddrTable->Close();
  PHNETable->Close();
}

std::string SearchResultsFolder(const std::string& userFolderName) {
  return GetUserDataFolder(userFolderName);
}

std::string SearchResultsFile(const std::string& userFolderName) {
  return SearchResultsFolder(userFolderName) + "/zkgesort" + SiteEngineSettings::TableDataExtension;
}

}  // namespace qel
