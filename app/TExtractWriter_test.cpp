/*
 * Tests the extract line format, the full run of WriteExtractFile against a test site, and the
 * import profile. Line tests call FormatExtractLine on FullRow with one field changed. Run tests
 * use ExtractRunTest, which writes addresses and phones into a TTestSite, records progress through
 * RecordingHost and captures message boxes through TScriptedBoxes. They then check the file, the
 * result and which tables are left open. Profile tests check the profile text and that its ranges
 * pick out the columns of a formatted line.
 */
#include "app/TExtractWriter.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/TProfileWriter.h"
#include "app/TestSite.h"
#include "platform/EDatabaseError.h"
#include "platform/EInOutError.h"

namespace qel {
namespace {

using testing::Rows;

std::string Blanks(std::size_t n) { return std::string(n, ' '); }
// Expects s to be no longer than width; it only pads.
std::string Left(const std::string& s, std::size_t width) { return s + Blanks(width - s.size()); }

// Every value fits its column, so a test can change one field and see only that column change.
TExtractRow FullRow() {
  TExtractRow r;
  r.familyNumber = "42";
  r.individualNumber = 7;
  r.firstName = "Ann";
  r.lastName = "Lee";
  r.address1 = "1 Main St";
  r.city = "Springfield";
  r.state = "IL";
  r.zipCode = "62701";
  r.homePhone = "(217) 555-0100";
  r.dateOfBirth = "01/02/1970";
  r.workPhone = "555-0199";
  r.maritalStatus = "Married";
  return r;
}

TEST(ExtractLineTest, EveryColumnSitsAtItsOffset) {
  const auto line = FormatExtractLine(FullRow());
  ASSERT_TRUE(line);
  ASSERT_EQ(line->size(), kExtractLineLength);
  // Each offset is the previous one plus its width plus one separator: 0+8+1=9, 9+20+1=30,
  // 30+30+1=61, then 102, 128, 131, 142, 153, 168 and 183, ending at 193.
  const struct {
    std::size_t offset;
    std::string text;
  } columns[] = {
      {0, "00004207 "},
      {9, Left("Ann", 20) + " "},
      {30, Left("Lee", 30) + " "},
      {61, Left("1 Main St", 40) + " "},
      {102, Left("Springfield", 25) + " "},
      {128, "IL "},
      {131, Left("62701", 10) + " "},
      {142, "01/02/1970 "},
      {153, "(217) 555-0100 "},
      {168, Blanks(6) + "555-0199 "},
      {183, Left("Married", 10)},
  };
  for (const auto& c : columns)
    EXPECT_EQ(line->substr(c.offset, c.text.size()), c.text) << c.offset;
}

TEST(ExtractLineTest, ValuesAreFilledOrCutToTheirColumns) {
  // "-5" keeps its sign after the zero-filled family. The long work phone is cut to its first 14
  // characters. The "no work phone" case starts at the separator before that column, so its 16
  // blanks are that separator, the 14-wide column and the space that follows.
  const struct {
    const char* what;
    void (*change)(TExtractRow&);
    std::size_t offset;
    std::string expected;
  } cases[] = {
      {"two-digit individual", [](TExtractRow& r) { r.individualNumber = 12; }, 0, "00004212"},
      {"negative one digit", [](TExtractRow& r) { r.individualNumber = -5; }, 0, "000042-5"},
      {"zero", [](TExtractRow& r) { r.individualNumber = 0; }, 0, "00004200"},
      {"full family", [](TExtractRow& r) { r.familyNumber = "123456"; }, 0, "12345607"},
      {"long family", [](TExtractRow& r) { r.familyNumber = "1234567"; }, 0, "12345607"},
      {"long last name", [](TExtractRow& r) { r.lastName = std::string(25, 'x') + "ABCDEFGHIJ"; },
       30, std::string(25, 'x') + "ABCDE "},
      {"long work phone", [](TExtractRow& r) { r.workPhone = "+1 (217) 555-0199 x12"; }, 168,
       "+1 (217) 555-0 "},
      {"no home address",
       [](TExtractRow& r) { r.address1 = r.city = r.state = r.zipCode = r.homePhone = ""; }, 61,
       Blanks(40) + " " + Blanks(25) + " " + Blanks(2) + " " + Blanks(10) + " 01/02/1970 " +
           Blanks(14) + " " + Blanks(6) + "555-0199"},
      {"no work phone", [](TExtractRow& r) { r.workPhone = ""; }, 167, Blanks(16)},
  };
  for (const auto& c : cases) {
    TExtractRow row = FullRow();
    c.change(row);
    const auto line = FormatExtractLine(row);
    ASSERT_TRUE(line) << c.what;
    EXPECT_EQ(line->size(), kExtractLineLength) << c.what;
    EXPECT_EQ(line->substr(c.offset, c.expected.size()), c.expected) << c.what;
  }
}

TEST(ExtractLineTest, IndividualNumbersThatDoNotFitAreNotWritten) {
  // 32767 and -32768 are the Smallint extremes. 99 and -9 are the last values with two characters.
  for (int number : {100, 999, -10, 32767, -32768}) {
    TExtractRow row = FullRow();
    row.individualNumber = number;
    EXPECT_FALSE(FormatExtractLine(row)) << number;
  }
  for (int number : {99, -9}) {
    TExtractRow row = FullRow();
    row.individualNumber = number;
    EXPECT_TRUE(FormatExtractLine(row)) << number;
  }
}

class RecordingHost : public TExtractHost {
 public:
  void SetProgress(int position) override { progress.push_back(position); }
  // Turns true once SetProgress has been called stopAfter times. A stopAfter of 0 never stops.
  bool StopRequested() const override {
    return stopAfter > 0 && static_cast<int>(progress.size()) >= stopAfter;
  }
  std::vector<int> progress;
  int stopAfter = 0;
};

class ExtractRunTest : public ::testing::Test {
 protected:
  // site_ is declared before tables_, so the site exists before Make builds the unopened tables.
  ExtractRunTest() : tables_(TExtractTables::Make()) {
    // .keep creates drive_c, so the extract's folder exists, and FilesInDriveC counts it as an
    // entry.
    site_.Write("drive_c/.keep", "");
    // The second and third addresses must be passed over. One is a Work address of family 42. The
    // other is a Home address of "000042", which would match only if the lookup used the
    // zero-filled column text.
    site_.Addresses({{{"Family_Number", "42"},
                      {"Individual_Number", "0"},
                      {"Address_Type", "Home"},
                      {"Address_1", "1 Main St"},
                      {"City", "Springfield"},
                      {"State", "IL"},
                      {"Zip_Code", "62701"},
                      {"Phone", "(217) 555-0100"}},
                     {{"Family_Number", "42"},
                      {"Individual_Number", "0"},
                      {"Address_Type", "Work"},
                      {"Address_1", "9 Office Rd"}},
                     {{"Family_Number", "000042"},
                      {"Individual_Number", "0"},
                      {"Address_Type", "Home"},
                      {"Address_1", "Wrong family"}}});
    // The two P/Work phones of 42/1 are written highest first, so 555-0200 must win by index
    // order, not row order. Person 42/2's only phone is flagged N, so she gets no work phone.
    site_.Phones({{{"Family_Number", "42"},
                   {"Individual_Number", "1"},
                   {"Phone_Flag", "P"},
                   {"Description", "Work"},
                   {"Phone_Number", "555-0300"}},
                  {{"Family_Number", "42"},
                   {"Individual_Number", "1"},
                   {"Phone_Flag", "P"},
                   {"Description", "Work"},
                   {"Phone_Number", "555-0200"}},
                  {{"Family_Number", "42"},
                   {"Individual_Number", "2"},
                   {"Phone_Flag", "N"},
                   {"Description", "Work"},
                   {"Phone_Number", "555-0900"}}});
    ConnectModule();
  }

  static std::map<std::string, std::string> Person(const std::string& family,
                                                   const std::string& number,
                                                   const std::string& first) {
    return {{"Family_Number", family},       {"Individual_Number", number},
            {"First_Name", first},           {"Last_Name", "Lee"},
            {"Date_Of_Birth", "01/02/1970"}, {"Marital_Status", "Single"}};
  }
  // Records a failure when text ends without CR LF, so every line, including the last, is checked
  // for its line end.
  std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < text.size();) {
      const auto end = text.find("\r\n", start);
      EXPECT_NE(end, std::string::npos) << "last line without CR LF";
      if (end == std::string::npos) break;
      lines.push_back(text.substr(start, end - start));
      start = end + 2;
    }
    return lines;
  }
  // Counts every entry, so a leftover temporary file would raise the count.
  std::size_t FilesInDriveC() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(site_ / "drive_c"))
      ++n;
    return n;
  }

  testing::TTestSite site_;
  testing::TScriptedBoxes boxes_;
  TExtractTables tables_;
  RecordingHost host_;
};

TEST_F(ExtractRunTest, WritesOneLineAPersonWithLookupsByTheStoredFamilyNumber) {
  // The rows are written out of key order, so the output order shows the index at work.
  site_.Individuals({Person("42", "2", "Bea"), Person("42", "1", "Al"), Person("7", "3", "Cy")});
  const TExtractResult result = WriteProfileAndExtract(tables_, host_);
  EXPECT_EQ(result.written, 3);
  const auto lines = Lines(site_.Extract());
  ASSERT_EQ(lines.size(), 3u);
  for (const auto& line : lines) EXPECT_EQ(line.size(), kExtractLineLength);
  // Primary index order: family "42" sorts before "7" as text.
  EXPECT_EQ(lines[0].substr(0, 12), "00004201 Al ");
  EXPECT_EQ(lines[1].substr(0, 13), "00004202 Bea ");
  EXPECT_EQ(lines[2].substr(0, 12), "00000703 Cy ");
  EXPECT_EQ(lines[0].substr(61, 9), "1 Main St");
  EXPECT_EQ(lines[0].substr(153, 14), "(217) 555-0100");
  // The lowest work phone in index order; none flagged "P" for Bea; no home for family 7.
  EXPECT_EQ(lines[0].substr(168, 14), "      555-0200");
  EXPECT_EQ(lines[1].substr(168, 14), Blanks(14));
  EXPECT_EQ(lines[2].substr(61, 40), Blanks(40));
  EXPECT_EQ(lines[2].substr(142, 10), "01/02/1970");
  // 1/3 gives 33, 2/3 gives 67, 3/3 gives 100, and 0 follows after the message box.
  EXPECT_EQ(host_.progress, (std::vector<int>{33, 67, 100, 0}));
  EXPECT_EQ(boxes_.shown, std::vector<std::string>{"Process Complete!"});
  EXPECT_EQ(boxes_.icons, std::vector<plat::TMsgIcon>{plat::TMsgIcon::Information});
  EXPECT_FALSE(tables_.INDVTable->Active());
  EXPECT_FALSE(tables_.PHNETable->Active());
  // The writer leaves the address table open.
  EXPECT_TRUE(tables_.AddrTable->Active());
  EXPECT_EQ(Lines(site_.Profile()).size(), 19u);
}

TEST_F(ExtractRunTest, ProgressRoundsExactHalvesToEven) {
  Rows people;
  for (int i = 1; i <= 8; ++i) people.push_back(Person("9", std::to_string(i), "P"));
  site_.Individuals(people);
  WriteExtractFile(tables_, host_, ExtractFilePath());
  // The halves 12.5, 37.5, 62.5 and 87.5 go to their even neighbours 12, 38, 62 and 88.
  EXPECT_EQ(host_.progress, (std::vector<int>{12, 25, 38, 50, 62, 75, 88, 100, 0}));
}

TEST_F(ExtractRunTest, AnEmptySourceGivesAnEmptyFileAndStillCompletes) {
  site_.Individuals({});
  WriteExtractFile(tables_, host_, ExtractFilePath());
  EXPECT_EQ(site_.Extract(), "");
  // No row reports progress, so only the final reset appears.
  EXPECT_EQ(host_.progress, std::vector<int>{0});
  EXPECT_EQ(boxes_.shown, std::vector<std::string>{"Process Complete!"});
}

TEST_F(ExtractRunTest, IndividualsWhoseNumbersDoNotFitAreCountedInTheMessage) {
  // The index puts these in numeric order -10, -5, 5, 100, so the lines written are -5 and then
  // 05.
  site_.Individuals({Person("1", "5", "A"), Person("1", "100", "B"), Person("1", "-10", "C"),
                     Person("1", "-5", "D")});
  const TExtractResult result = WriteExtractFile(tables_, host_, ExtractFilePath());
  EXPECT_EQ(result.written, 2);
  EXPECT_EQ(result.skipped, 2);
  const auto lines = Lines(site_.Extract());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].substr(0, 8), "000001-5");
  EXPECT_EQ(lines[1].substr(0, 8), "00000105");
  EXPECT_EQ(boxes_.shown, std::vector<std::string>{
                              "Process Complete!\n2 individuals were left out: individual numbers "
                              "above 99 or below -9 do not fit the extract's two-character column. "
                              "family 1, individual -10; family 1, individual 100."});
}

// Beyond the first ten, the message counts the rest.
TEST_F(ExtractRunTest, TheFirstTenLeftOutAreNamedAndTheRestCounted) {
  Rows people;
  // Family numbers "1" to "13" sort as text: 1, 10, 11, 12, 13, 2 … 6 are named, and 7, 8, 9 make
  // the "3 more".
  for (int i = 0; i < 13; ++i) people.push_back(Person(std::to_string(i + 1), "100", "P"));
  site_.Individuals(people);
  const TExtractResult result = WriteExtractFile(tables_, host_, ExtractFilePath());
  EXPECT_EQ(result.skipped, 13);
  ASSERT_EQ(result.leftOut.size(), 10u);
  const std::string text = LeftOutText(result);
  EXPECT_NE(text.find("family 1, individual 100; family 10, individual 100;"), std::string::npos)
      << text;
  EXPECT_EQ(text.substr(text.size() - 13), "; and 3 more.") << text;
}

TEST_F(ExtractRunTest, AFailedRunLeavesTheEarlierExtractAndNoTemporaryFile) {
  site_.Write("drive_c/QELTOVMK.DAT", "earlier\r\n");
  site_.Individuals({Person("1", "1", "A")});
  // With only the phone data file gone, CheckIndexFiles passes, and the phone table's Open throws
  // after the individuals table is already open.
  std::filesystem::remove(site_.Data("ZKPEPHNE.qeldat"));
  EXPECT_THROW(WriteExtractFile(tables_, host_, ExtractFilePath()), plat::EDatabaseError);
  EXPECT_EQ(site_.Extract(), "earlier\r\n");
  EXPECT_EQ(FilesInDriveC(), 3u);  // .keep, QELTOVMK.DAT, winqel
  EXPECT_FALSE(tables_.INDVTable->Active());
  EXPECT_TRUE(boxes_.shown.empty());
}

// A lost index file is reported with the table, the file and what to do,
// and not made anew with the primary index only (which would lose the
// lookup's index for this and every later run).
TEST_F(ExtractRunTest, AMissingIndexFileNamesTheTableAndWhatToDo) {
  site_.Write("drive_c/QELTOVMK.DAT", "earlier\r\n");
  site_.Individuals({Person("1", "1", "A")});
  // Removing only the index file makes CheckIndexFiles throw before any table opens.
  std::filesystem::remove(site_.Data("ZKPEPHNE.qelidx"));
  try {
    WriteExtractFile(tables_, host_, ExtractFilePath());
    FAIL() << "the extract ran";
  } catch (const plat::Exception& e) {
    const std::string message = e.what();
    EXPECT_NE(message.find("ZKPEPHNE.qelidx of table ZKPEPHNE is missing"), std::string::npos)
        << message;
    EXPECT_NE(message.find("Restore the index file from a backup"), std::string::npos) << message;
  }
  // The index file was reported, not created again.
  EXPECT_FALSE(std::filesystem::exists(site_.Data("ZKPEPHNE.qelidx")));
  EXPECT_EQ(site_.Extract(), "earlier\r\n");
  // The engine refuses such a table too, whoever opens it on the site.
  EXPECT_THROW(tables_.PHNETable->Open(), std::exception);
  EXPECT_FALSE(std::filesystem::exists(site_.Data("ZKPEPHNE.qelidx")));
}

TEST_F(ExtractRunTest, AStoppedRunEndsAfterTheCurrentLineAndKeepsTheEarlierExtract) {
  site_.Write("drive_c/QELTOVMK.DAT", "earlier\r\n");
  site_.Individuals({Person("1", "1", "A"), Person("1", "2", "B"), Person("1", "3", "C")});
  // The stop comes after the first SetProgress, so one line goes to the uncommitted file.
  host_.stopAfter = 1;
  const TExtractResult result = WriteExtractFile(tables_, host_, ExtractFilePath());
  EXPECT_TRUE(result.stopped);
  EXPECT_EQ(result.written, 1);
  EXPECT_EQ(site_.Extract(), "earlier\r\n");
  EXPECT_EQ(FilesInDriveC(), 3u);
  EXPECT_FALSE(tables_.INDVTable->Active());
  EXPECT_FALSE(tables_.PHNETable->Active());
  EXPECT_TRUE(boxes_.shown.empty());
}

TEST_F(ExtractRunTest, AMissingDriveIsAFileError) {
  site_.Individuals({Person("1", "1", "A")});
  // Moving drive_c away removes the folder that both output files go to.
  std::filesystem::rename(site_ / "drive_c", site_ / "elsewhere");
  EXPECT_THROW(WriteExtractFile(tables_, host_, ExtractFilePath()), plat::EInOutError);
  EXPECT_THROW(WriteImportProfile(ImportProfilePath()), plat::EInOutError);
}

TEST(ImportProfileTest, NineteenFixedLinesReplaceAnyEarlierFile) {
  plat::TTempFolder dir;
  // 5000 x's are longer than the profile, so equality shows the file is replaced, not overwritten
  // in place.
  const std::string path = dir.Write("QEL.PRO", std::string(5000, 'x'));
  WriteImportProfile(path);
  const std::string expected =
      "Address                          ::t:[61-101]\r\n"
      "Birthdate                        :::[147-148]/[150-151]/[142-146]\r\n"
      "City                             ::t:[102-127]\r\n"
      "Comment                          :::\r\n"
      "Family Of                        :::\r\n"
      "Home Phone                       :::[155-157]/[159-161]-[163-166]\r\n"
      "Last Updated By                  :::QEL\r\n"
      "Marital Status                   ::t:[183-192]\r\n"
      "Patron Class                     :::\r\n"
      "Patron First Name                ::t:[9-28]\r\n"
      "Patron Last Name                 ::t:[30-58]\r\n"
      "PatronID                         :::[0-7]\r\n"
      "State                            :::[128-129]\r\n"
      "User Def 1                       :::\r\n"
      "User Def 2                       :::\r\n"
      "User Def 3                       :::\r\n"
      "Work Phone                       :::[170-172]/[174-177]-[178-181]\r\n"
      "Zipcode                          :::[131-140]\r\n"
      "PLink                            :::[0-7]\r\n";
  EXPECT_EQ(plat::ReadWholeFile(path), expected);
  // A second write gives the same text.
  WriteImportProfile(path);
  EXPECT_EQ(plat::ReadWholeFile(path), expected);
}

TEST(ImportProfileTest, RangesPointAtTheExtractsColumns) {
  // Each range of the profile must cover the value it names in a line of the
  // extract, or the receiving product reads the wrong text.
  TExtractRow row = FullRow();
  // The date and phones are given in the shapes the profile splits: "1970/01/02" puts the year at
  // 142-145, the month at 147-148 and the day at 150-151.
  row.dateOfBirth = "1970/01/02";
  row.homePhone = "217-555-0100";
  row.workPhone = "312-555-0199";
  const auto line = *FormatExtractLine(row);
  // Both ends are inclusive, as in the profile's [first-last].
  const auto range = [&](std::size_t first, std::size_t last) {
    return line.substr(first, last - first + 1);
  };
  EXPECT_EQ(range(0, 7), "00004207");
  EXPECT_EQ(range(9, 28), Left("Ann", 20));
  EXPECT_EQ(range(30, 58), Left("Lee", 29));
  EXPECT_EQ(range(61, 101), Left("1 Main St", 41));
  EXPECT_EQ(range(102, 127), Left("Springfield", 26));
  EXPECT_EQ(range(128, 129), "IL");
  EXPECT_EQ(range(131, 140), Left("62701", 10));
  EXPECT_EQ(range(147, 148) + "/" + range(150, 151) + "/" + range(142, 145), "01/02/1970");
  // "217-555-0100" has 12 characters, right-aligned in 14 at 153, so its digits start at 155. The
  // work phone likewise starts at 168+2=170.
  EXPECT_EQ(range(155, 157) + "/" + range(159, 161) + "-" + range(163, 166), "217/555-0100");
  EXPECT_EQ(range(170, 172) + "/" + range(174, 176) + "-" + range(178, 181), "312/555-0199");
  EXPECT_EQ(range(183, 192), Left("Married", 10));
}

}  // namespace
}  // namespace qel
