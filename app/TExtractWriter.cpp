/*
 * Turns each individuals row into one fixed-width extract line, looking up the family's home
 * address and the person's work phone by key. Lines go through a text file that is committed only
 * when the loop ends normally. WriteExtractFile drives the run: it checks index files, opens
 * tables, walks the individuals, reports progress, polls for a stop through TExtractHost and shows
 * the completion message. FormatExtractLine and LeftOutText depend only on a row or a result, so
 * the run uses them and they can also be called on their own.
 */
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
  // Fit("42", 6, Right, '0') gives "000042". Fit("1234567", 6, ...) gives "123456".
  if (value.size() >= width) return value.substr(0, width);
  const std::string padding(width - value.size(), fill);
  return align == TAlign::Left ? value + padding : padding + value;
}

// Closes the individuals and phone tables however the run ends. A close
// that fails while an error is already on its way is left unsaid: the first
// error is the one the user needs.
struct TCloseOnExit {
  TExtractTables& tables;
  // Each close has its own try, so a failing individuals close still lets the phone table close.
  // The address table is not touched.
  ~TCloseOnExit() {
    try {
      tables.INDVTable->Close();
    } catch (...) {
    }
    try {
      tables.PHNETable->Close();
    } catch (...) {
    }
  }
};

}  // namespace

TExtractHost::~TExtractHost() = default;

std::optional<std::string> FormatExtractLine(const TExtractRow& row) {
  // 7 gives "07". -5 gives "-5", already two characters. 100 and -10 give three characters and
  // return nullopt.
  std::string number = std::to_string(row.individualNumber);
  if (number.size() > 2) return std::nullopt;
  if (number.size() < 2) number = "0" + number;

  std::string line;
  line.reserve(kExtractLineLength);
  // The family is right-aligned and filled with '0', and the two-character number follows with no
  // separator, for example "00004207".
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

std::string LeftOutText(const TExtractResult& result) {
  // A count of zero or below gives an empty string, so the completion message gets no second line.
  if (result.skipped <= 0) return {};
  std::string text = std::to_string(result.skipped);
  text += result.skipped == 1 ? " individual was" : " individuals were";
  text +=
      " left out: individual numbers above 99 or below -9 do not fit the extract's "
      "two-character column. ";
  for (std::size_t i = 0; i < result.leftOut.size(); ++i)
    text += (i > 0 ? "; " : "") + result.leftOut[i];
  // For example, 13 skipped with 10 named ends the text with "; and 3 more.".
  const int more = result.skipped - static_cast<int>(result.leftOut.size());
  if (more > 0) text += "; and " + std::to_string(more) + " more";
  return text + ".";
}

TExtractResult WriteExtractFile(TExtractTables& tables, TExtractHost& host,
                                const std::string& path) {
  // The file is made outside the closer's scope and committed only after it. A throw or the early
  // return on stop therefore never reaches Commit, and the earlier file stays.
  plat::TTextFile out(path);
  TExtractResult result;
  {
    TCloseOnExit closer{tables};
    TqeltTable& indv = *tables.INDVTable;
    TqeltTable& addr = *tables.AddrTable;
    TqeltTable& phne = *tables.PHNETable;
    // The check runs before any Open, so a missing index file is refused before the engine sees
    // the table.
    tables.CheckIndexFiles();
    // The order is individuals, phone, address. If a later Open throws, the closer still closes
    // the individuals and phone tables.
    indv.Open();
    phne.Open();
    addr.Open();

    // With zero records the loop never runs, so there is no division by zero, and the only
    // progress reported is the final 0.
    const int total = static_cast<int>(indv.RecordCount());
    // The fields, looked up once rather than by name on every row.
    vorezi::TField& familyNumber = indv.FieldByName("Family_Number");
    vorezi::TField& individualNumber = indv.FieldByName("Individual_Number");
    vorezi::TField& firstName = indv.FieldByName("First_Name");
    vorezi::TField& lastName = indv.FieldByName("Last_Name");
    vorezi::TField& dateOfBirth = indv.FieldByName("Date_Of_Birth");
    vorezi::TField& maritalStatus = indv.FieldByName("Marital_Status");
    vorezi::TField& address1 = addr.FieldByName("Address_1");
    vorezi::TField& city = addr.FieldByName("City");
    vorezi::TField& state = addr.FieldByName("State");
    vorezi::TField& zipCode = addr.FieldByName("Zip_Code");
    vorezi::TField& homePhone = addr.FieldByName("Phone");
    vorezi::TField& phoneNumber = phne.FieldByName("Phone_Number");
    int counter = 1;
    indv.First();
    while (!indv.Eof()) {
      TExtractRow row;
      // The lookups use the family number as stored, never the zero-filled one.
      row.familyNumber = familyNumber.AsString();
      row.individualNumber = individualNumber.AsInteger();
      row.firstName = firstName.AsString();
      row.lastName = lastName.AsString();
      row.dateOfBirth = dateOfBirth.AsString();
      row.maritalStatus = maritalStatus.AsString();

      // The share of rows begun; an exact half goes to the even neighbour.
      host.SetProgress(
          static_cast<int>(std::nearbyint(static_cast<double>(counter) / total * 100.0)));
      plat::Screen().ProcessMessages();
      // counter counts rows begun, so with 8 rows the first reports 12.5 and the third 37.5.
      // nearbyint's default round-to-nearest-even turns these into 12 and 38.
      ++counter;

      // The key is the stored family text, individual 0 and "Home". A miss leaves the five home
      // values empty, which gives blank columns.
      if (addr.FindKey({row.familyNumber, 0, "Home"})) {
        row.address1 = address1.AsString();
        row.city = city.AsString();
        row.state = state.AsString();
        row.zipCode = zipCode.AsString();
        row.homePhone = homePhone.AsString();
      }
      // The first P/Work entry in the phone index order is used, which is the lowest phone number.
      if (phne.FindKey({row.familyNumber, row.individualNumber, "P", "Work"})) {
        row.workPhone = phoneNumber.AsString();
      }

      if (const auto line = FormatExtractLine(row)) {
        out.WriteLine(*line);
        ++result.written;
      } else {
        ++result.skipped;
        // Only the first kNamedLeftOut are named; skipped keeps counting all of them.
        if (result.leftOut.size() < TExtractResult::kNamedLeftOut) {
          result.leftOut.push_back("family " + row.familyNumber + ", individual " +
                                   std::to_string(row.individualNumber));
        }
      }
      plat::Screen().ProcessMessages();
      // The stop is checked after the current line is written. A stop requested at the first row
      // therefore returns with written 1 and nothing committed.
      if (host.StopRequested()) {
        result.stopped = true;
        return result;  // `out` goes uncommitted: the earlier extract stays
      }
      indv.Next();
    }
  }
  out.Commit();

  // This runs only on a completed run. Progress is reset to 0 after the message box.
  plat::Screen().SetCursor(plat::TCursor::Default);
  plat::Screen().ProcessMessages();
  std::string message = "Process Complete!";
  if (result.skipped > 0) message += "\n" + LeftOutText(result);
  plat::MessageBox(message, plat::TMsgIcon::Information);
  host.SetProgress(0);
  plat::Screen().ProcessMessages();
  return result;
}

std::string ExtractFilePath() { return plat::NativePath("C:\\QELTOVMK.DAT"); }

TExtractResult WriteProfileAndExtract(TExtractTables& tables, TExtractHost& host) {
  // The profile is written first; if that throws, the extract is not started.
  WriteImportProfile(ImportProfilePath());
  return WriteExtractFile(tables, host, ExtractFilePath());
}

}  // namespace qel
