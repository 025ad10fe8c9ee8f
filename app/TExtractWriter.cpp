#include "app/TExtractWriter.h"

#include <cmath>

#include "app/TProfileWriter.h"
#include "platform/DrivePath.h"
#include "platform/MessageBox.h"
#include "platform/Screen.h"
#include "platform/TTextFile.h"

namespace qel {
namespace {

enum class TAlign { Left, Right };

// `value` in exactly `width` characters: cut to its first `width`, or filled
// with `fill` on the side opposite to its alignment.
std::string Fit(const std::string& value, std::size_t width, TAlign align, char fill = ' ') {
  if (value.size() >= width) return value.substr(0, width);
  const std::string padding(width - value.size(), fill);
  return align == TAlign::Left ? value + padding : padding + value;
}

// Closes the individuals and phone tables however the run ends.
struct TCloseOnExit {
  TExtractTables& tables;
  ~TCloseOnExit() {
    tables.INDVTable->Close();
    tables.PHNETable->Close();
  }
};

}  // namespace

TExtractHost::~TExtractHost() = default;

std::optional<std::string> FormatExtractLine(const TExtractRow& row) {
  std::string number = std::to_string(row.individualNumber);
  if (number.size() > 2) return std::nullopt;
  if (number.size() < 2) number = "0" + number;

  std::string line;
  line.reserve(kExtractLineLength);
  line += Fit(row.familyNumber, 6, TAlign::Right, '0') + number;
  line += ' ' + Fit(row.firstName, 20, TAlign::Left);
  line += ' ' + Fit(row.lastName, 30, TAlign::Left);
  line += ' ' + Fit(row.address1, 40, TAlign::Left);
  line += ' ' + Fit(row.city, 25, TAlign::Left);
  line += ' ' + Fit(row.state, 2, TAlign::Left);
  line += ' ' + Fit(row.zipCode, 10, TAlign::Left);
  line += ' ' + Fit(row.dateOfBirth, 10, TAlign::Left);
  line += ' ' + Fit(row.homePhone, 14, TAlign::Right);
  line += ' ' + Fit(row.workPhone, 14, TAlign::Right);
  line += ' ' + Fit(row.maritalStatus, 10, TAlign::Left);
  return line;
}

TExtractResult WriteExtractFile(TExtractTables& tables, TExtractHost& host, const std::string& path) {
  plat::TTextFile out(path);
  TExtractResult result;
  {
    TCloseOnExit closer{tables};
    TRowSource& indv = *tables.INDVTable;
    TRowSource& addr = *tables.AddrTable;
    TRowSource& phne = *tables.PHNETable;
    indv.Open();
    phne.Open();
    addr.Open();

    const int total = indv.RecordCount();
    int counter = 1;
    indv.First();
    while (!indv.Eof()) {
      TExtractRow row;
      // The lookups use the family number as stored, never the zero-filled one.
      row.familyNumber = indv.AsString("Family_Number");
      row.individualNumber = indv.AsInteger("Individual_Number");
      row.firstName = indv.AsString("First_Name");
      row.lastName = indv.AsString("Last_Name");
      row.dateOfBirth = indv.AsString("Date_Of_Birth");
      row.maritalStatus = indv.AsString("Marital_Status");

      // The share of rows begun; an exact half goes to the even neighbour.
      host.SetProgress(static_cast<int>(std::nearbyint(static_cast<double>(counter) / total * 100.0)));
      plat::Screen().ProcessMessages();
      ++counter;

      if (addr.FindKey({row.familyNumber, 0, std::string("Home")})) {
        row.address1 = addr.AsString("Address_1");
        row.city = addr.AsString("City");
        row.state = addr.AsString("State");
        row.zipCode = addr.AsString("Zip_Code");
        row.homePhone = addr.AsString("Phone");
      }
      if (phne.FindKey({row.familyNumber, row.individualNumber, std::string("P"), std::string("Work")})) {
        row.workPhone = phne.AsString("Phone_Number");
      }

      if (const auto line = FormatExtractLine(row)) {
        out.WriteLine(*line);
        ++result.written;
      } else {
        ++result.skipped;
      }
      plat::Screen().ProcessMessages();
      if (host.StopRequested()) {
        result.stopped = true;
        return result;  // `out` goes uncommitted: the earlier extract stays
      }
      indv.Next();
    }
  }
  out.Commit();

  plat::Screen().SetCursor(plat::TCursor::Default);
  plat::Screen().ProcessMessages();
  std::string message = "Process Complete!";
  if (result.skipped > 0) {
    message += "\n";
    message += std::to_string(result.skipped);
    message += result.skipped == 1 ? " individual was" : " individuals were";
    message += " left out: individual numbers above 99 or below -9 do not fit the extract's "
               "two-character column.";
  }
  plat::MessageBox(message, plat::TMsgIcon::Information);
  host.SetProgress(0);
  plat::Screen().ProcessMessages();
  return result;
}

std::string ExtractFilePath() { return plat::NativePath("C:\\QELTOVMK.DAT"); }

TExtractResult WriteProfileAndExtract(TExtractTables& tables, TExtractHost& host) {
  WriteImportProfile(ImportProfilePath());
  return WriteExtractFile(tables, host, ExtractFilePath());
}

}  // namespace qel
