/*
 * Builds the extract window's three table components and binds each one to a database, a table
 * name and the fields the writer reads. Make must come first; the other members act on the tables
 * it creates. UsePeopleTable and UseSearchResults switch the individuals source between the people
 * table and a user's saved search results. CheckIndexFiles looks for each table's files on disk
 * before anything opens them. The search-results helpers derive the zkgesort file path from the
 * user's data folder and the engine's data extension.
 */
#include "app/TExtractTables.h"

#include "engine/components/TVOREZIEngine.h"
#include "platform/DrivePath.h"
#include "platform/Exception.h"
#include "site/SiteEngineSettings.h"
#include "site/SitePaths.h"
#include "site/TdmConnect.h"

namespace qel {
namespace {

using vorezi::TDateField;
using vorezi::TSmallintField;
using vorezi::TStringField;

// Declares a string field of at most size characters. Widths here can exceed the extract columns,
// for example Last_Name at 50 against the extract's 30.
void String(TqeltTable& t, const char* name, std::uint16_t size) {
  t.AddField(std::make_unique<TStringField>(name, size));
}

void Smallint(TqeltTable& t, const char* name) {
  t.AddField(std::make_unique<TSmallintField>(name));
}

void Date(TqeltTable& t, const char* name) { t.AddField(std::make_unique<TDateField>(name)); }

std::unique_ptr<TqeltTable> Table(const char* componentName) {
  auto t = std::make_unique<TqeltTable>();
  t->SetName(componentName);
  return t;
}

}  // namespace

TExtractTables TExtractTables::Make() {
  // The individuals table is bound through UsePeopleTable, so its people binding is set in one
  // place only.
  TExtractTables t{Table("INDVTable"), Table("AddrTable"), Table("PHNETable")};
  t.UsePeopleTable();
  TqeltTable& indv = *t.INDVTable;
  String(indv, "Family_Number", 6);
  Smallint(indv, "Individual_Number");
  String(indv, "First_Name", 20);
  String(indv, "Last_Name", 50);
  String(indv, "Date_Of_Birth", 10);
  String(indv, "Marital_Status", 10);

  TqeltTable& addr = *t.AddrTable;
  // Unlike the phone table, this table gets no index field names here.
  addr.SetDatabaseName(kPeopleDatabaseAlias);
  addr.SetTableName("ZKPEADDR");
  String(addr, "Family_Number", 6);
  Smallint(addr, "Individual_Number");
  String(addr, "City", 25);
  String(addr, "State", 2);
  String(addr, "Zip_Code", 10);
  String(addr, "Phone", 14);
  String(addr, "Address_Type", 15);
  String(addr, "Address_1", 40);
  String(addr, "Company", 40);
  String(addr, "Address_2", 40);
  String(addr, "Carrier_Code", 7);
  String(addr, "Listed", 1);
  Date(addr, "Start_Date");
  Date(addr, "Stop_Date");
  String(addr, "Geographic_Zone", 20);
  String(addr, "Sub_Zone", 20);
  String(addr, "MapPage", 6);
  String(addr, "MapX", 3);
  String(addr, "MapY", 3);
  String(addr, "Country", 20);
  String(addr, "Delivery_Point", 2);
  String(addr, "LOT", 4);
  String(addr, "AD", 1);
  String(addr, "DP_Sort", 2);

  TqeltTable& phne = *t.PHNETable;
  phne.SetDatabaseName(kPeopleDatabaseAlias);
  phne.SetTableName("ZKPEPHNE");
  // Phone_Number is the last index field, so a FindKey on the first four fields lands on that
  // person's lowest P/Work phone number.
  phne.SetIndexFieldNames("Family_Number;Individual_Number;Phone_Flag;Description;Phone_Number");
  String(phne, "Family_Number", 6);
  Smallint(phne, "Individual_Number");
  String(phne, "Phone_Flag", 1);
  String(phne, "Description", 15);
  String(phne, "Phone_Number", 50);
  String(phne, "Ext", 6);
  String(phne, "Listed", 1);
  return t;
}

void TExtractTables::UsePeopleTable() {
  // Closing comes first, so the new database and table name take effect at the next Open rather
  // than on a table that is already open.
  INDVTable->Close();
  INDVTable->SetDatabaseName(kPeopleDatabaseAlias);
  INDVTable->SetTableName("ZKPEINDV");
}

void TExtractTables::UseSearchResults(const std::string& userFolder) {
  INDVTable->Close();
  // The folder path becomes the database name. CheckIndexFiles treats any name other than the
  // people alias as a folder path.
  INDVTable->SetDatabaseName(userFolder);
  INDVTable->SetTableName("zkgesort");
}

void TExtractTables::CloseAll() {
  // Each pointer is checked, so CloseAll also works when a table was never made or has been moved
  // out.
  if (INDVTable) INDVTable->Close();
  if (AddrTable) AddrTable->Close();
  if (PHNETable) PHNETable->Close();
}

void TExtractTables::CheckIndexFiles() const {
  const vorezi::TVOREZIEngine& engine = ConnectModule().VOREZIEngine;
  for (const TqeltTable* table : {INDVTable.get(), AddrTable.get(), PHNETable.get()}) {
    if (table == nullptr) continue;
    // The people alias is resolved to the people data set folder. The files checked are that
    // folder plus the table name plus the engine's data or index extension, for example ZKPEPHNE
    // with its index extension.
    const std::string folder = plat::IncludeTrailingSeparator(
        table->DatabaseName() == kPeopleDatabaseAlias ? GetPeopleDataSetFolder()
                                                      : table->DatabaseName());
    const std::string data = folder + table->TableName() + engine.TableDataExtension();
    const std::string index = folder + table->TableName() + engine.TableIndexExtension();
    // Only a data file without its index throws. When the data file itself is missing, nothing is
    // thrown here, and the Open that follows reports it instead.
    if (plat::FileExists(data) && !plat::FileExists(index)) {
      throw plat::Exception(
          "The index file " + index + " of table " + table->TableName() +
          " is missing: its indexes are gone. Restore the index file from a backup, or "
          "rebuild the table's indexes (vorezi count --rebuild-index, then vorezi "
          "add-index for each of its other indexes)");
    }
  }
}

std::string SearchResultsFolder(const std::string& userFolderName) {
  return GetUserDataFolder(userFolderName);
}

std::string SearchResultsFile(const std::string& userFolderName) {
  // The folder gets "/zkgesort" and the data extension appended.
  return SearchResultsFolder(userFolderName) + "/zkgesort" +
         ConnectModule().VOREZIEngine.TableDataExtension();
}

}  // namespace qel
