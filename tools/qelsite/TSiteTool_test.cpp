/*
 * Tests the qelsite tool end to end through RunSiteTool. Each fixture run builds a TSiteToolIo
 * over string streams and a scripted input that hands out lines in order, then checks the exit
 * status, what went to out and err, and the site file and user store left on disk. SiteToolTest
 * makes a temporary prefix whose registry file points the forms folder at C:\winqel, so commands
 * find drive_c/winqel/QELFORM without options; the init tests start from an empty prefix instead.
 * Further tests read the help and the bash completion file, walk SiteToolCommands and
 * SiteToolOptions to check every command's usage errors, and run the built program against a full
 * output device.
 */
#include "tools/qelsite/TSiteTool.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include <filesystem>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string_view>

#include "platform/TTempFolder.h"
#include "security/TUserStore.h"
#include "site/SitePaths.h"
#include "site/TSiteFile.h"
#include "tools/vorezi/ToolOutput.h"
#include "tools/vorezi/CompletionTestSupport.h"

namespace qel {
namespace {

using vorezi::tool::CompletionList;
using vorezi::tool::ListsOption;
using vorezi::tool::TOptionScope;

// An alphabet of 32 characters whose two halves of 16 each hold every hexadecimal digit once,
// which is what check demands (see the case with digits twice below), so it passes as a valid
// --alphabet value anywhere.
const char kAlphabet[] = "0123456789ABCDEFFEDCBA9876543210";

// A case of the tables below: the input lines or arguments, and the error.
struct TWordsAndError {
  // Input lines for set-passwords cases, or the whole argument list for usage-error cases.
  std::vector<std::string> words;
  // The exact text expected on err for set-passwords cases; for usage-error cases only the part
  // between "qelsite: " and the help hint.
  const char* error;
};

// Standard input of `lines`, each prompt noted in `prompts`; after the lines
// the input ends.
std::function<std::optional<std::string>(const std::string&)> Input(
    std::vector<std::string>& lines, std::vector<std::string>& prompts) {
  // Both vectors are captured by reference, so the returned function must not outlive them; Run
  // keeps it inside the call that owns `lines`.
  return [&lines, &prompts](const std::string& prompt) -> std::optional<std::string> {
    // The prompt is noted even when the input has ended, so a test can count how many reads a
    // command tried.
    prompts.push_back(prompt);
    if (lines.empty()) return std::nullopt;
    std::string line = lines.front();
    // Lines are consumed front to back, so the command sees them in the order the test listed
    // them.
    lines.erase(lines.begin());
    return line;
  };
}

// A site whose forms folder is C:\winqel\QELFORM, and the tool run on it
// with the given lines as its input (after them, the input ends).
class SiteToolTest : public ::testing::Test {
 protected:
  // The registry file in REGEDIT4 form names the forms folder's parent; after C++ and registry
  // escaping the value is C:\winqel, which the prefix's drive_c folder stands for.
  SiteToolTest() {
    prefix_.Write("system.reg",
                  "REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\Software\\NPX_QEL]\r\n\"FormDirectory\"=\"C:"
                  "\\\\winqel\"\r\n");
    // An empty file makes the QELFORM folder exist before any command runs, and it is why the
    // folder listing below expects ".keep".
    prefix_.Write("drive_c/winqel/QELFORM/.keep", "");
  }
  // `lines` is taken by value so each call gets its own copy for Input to consume; `terminal`
  // chooses whether passwords are asked for twice.
  int Run(const std::vector<std::string>& args, std::vector<std::string> lines = {},
          bool terminal = false) {
    // Both streams and the prompt record are cleared first, so each assertion sees only what the
    // latest run produced.
    out_.str("");
    err_.str("");
    prompts_.clear();
    TSiteToolIo io{out_, err_, Input(lines, prompts_), terminal, ZKGESEC_PATH};
    return RunSiteTool(args, io);
  }
  // Path of a file in the fixture's forms folder; Forms("") gives the folder itself.
  std::string Forms(const std::string& file) const {
    return prefix_ / ("drive_c/winqel/QELFORM/" + file);
  }
  // Writes a site file directly, bypassing the tool, so check can be fed stored strings and
  // alphabets that set-passwords would never produce.
  void WriteSiteFile(const std::string& stored1, const std::string& stored2,
                     const std::string& alphabet = kAlphabet) {
    TSiteFile{alphabet, stored1, stored2}.Write(Forms("qelsite.ini"));
  }

  plat::TTempPrefix prefix_;
  std::ostringstream out_, err_;
  std::vector<std::string> prompts_;
};

// A password of 12 characters is stored as 26 digits: two per character plus the two digits of the
// key, and 14 characters give 30. The second password comes in as UTF-8 with a two-byte character
// but decodes to a single windows-1252 byte, so it counts as 14 characters, not 15.
TEST_F(SiteToolTest, StoredPasswordsInTheSiteFileDecodeToThePasswordsGiven) {
  ASSERT_EQ(Run({"set-passwords"}, {"Secret#2008x", "Tables\xC2\xA7Pass901"}), 0) << err_.str();
  const TSiteFile site = TSiteFile::Read(Forms("qelsite.ini"));
  EXPECT_EQ(site.stored1.size(), 26u);
  EXPECT_EQ(site.stored2.size(), 30u);
  EXPECT_EQ(site.DecodedPassword1(), "Secret#2008x");
  EXPECT_EQ(site.DecodedPassword2(), "Tables\xA7Pass901");  // stored as windows-1252
  ASSERT_EQ(Run({"check"}), 0);
  EXPECT_EQ(out_.str(),
            "Stored1 (26 digits) gives a password of 12 characters\n"
            "Stored2 (30 digits) gives a password of 14 characters\n");
  // A second run keeps the site's alphabet.
  ASSERT_EQ(Run({"set-passwords"}, {"a", "b"}), 0);
  EXPECT_EQ(TSiteFile::Read(Forms("qelsite.ini")).alphabet, site.alphabet);
}

// The mode is changed to 0640 before the run so the test can tell whether the replaced file kept
// the old file's mode or got a default one.
TEST_F(SiteToolTest, SetPasswordsReplacesTheSiteFileWholeAndKeepsItsMode) {
  WriteSiteFile("", "");
  ASSERT_EQ(::chmod(Forms("qelsite.ini").c_str(), 0640), 0);
  ASSERT_EQ(Run({"set-passwords"}, {"one", "two"}), 0) << err_.str();
  struct stat st;
  ASSERT_EQ(::stat(Forms("qelsite.ini").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(TSiteFile::Read(Forms("qelsite.ini")).DecodedPassword2(), "two");
  // Only the site file in its folder: no new file left beside it.
  std::vector<std::string> names;
  // The sorted listing must hold just the two expected names, so a run that leaves any other file
  // in the folder fails here.
  for (const auto& entry : std::filesystem::directory_iterator(Forms(""))) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".keep", "qelsite.ini"}));
}

TEST_F(SiteToolTest, SetPasswordsNeedsExactlyTwoNonEmptyPasswordsAndChangesNothingOtherwise) {
  WriteSiteFile("", "");
  const std::string before = plat::ReadWholeFile(Forms("qelsite.ini"));
  // Every refusal must happen before anything is written: an ended input, an empty password, or a
  // third line, even an empty one, all leave the file byte for byte as it was.
  const TWordsAndError cases[] = {
      {{}, "qelsite: No first table password was given: the input ended\n"},
      {{"first"}, "qelsite: No second table password was given: the input ended\n"},
      {{""}, "qelsite: The first table password is empty; empty passwords are refused\n"},
      {{"first", ""}, "qelsite: The second table password is empty; empty passwords are refused\n"},
      {{"", "second"}, "qelsite: The first table password is empty; empty passwords are refused\n"},
      {{"first", "second", "third"},
       "qelsite: More than two passwords were given; set-passwords reads exactly two lines\n"},
      {{"first", "second", ""},
       "qelsite: More than two passwords were given; set-passwords reads exactly two lines\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Run({"set-passwords"}, c.words), 1) << c.error;
    EXPECT_EQ(err_.str(), c.error);
    EXPECT_EQ(out_.str(), "");
    EXPECT_EQ(plat::ReadWholeFile(Forms("qelsite.ini")), before) << c.error;
  }
}

TEST_F(SiteToolTest, OnATerminalEachPasswordIsAskedForTwice) {
  // With terminal set, four lines are needed: each password, then the same password again.
  ASSERT_EQ(Run({"set-passwords"}, {"one", "one", "two", "two"}, true), 0) << err_.str();
  EXPECT_EQ(prompts_,
            (std::vector<std::string>{
                "Enter the first table password: ", "Enter the first table password again: ",
                "Enter the second table password: ", "Enter the second table password again: "}));
  EXPECT_EQ(TSiteFile::Read(Forms("qelsite.ini")).DecodedPassword2(), "two");

  // When the second pair differs, the run fails with status 1 and the earlier stored password is
  // still there.
  EXPECT_EQ(Run({"set-passwords"}, {"one", "one", "two", "tow"}, true), 1);
  EXPECT_EQ(err_.str(), "qelsite: The two entries of the second table password differ\n");
  EXPECT_EQ(TSiteFile::Read(Forms("qelsite.ini")).DecodedPassword2(), "two");
  // Entries are compared exactly, so a trailing space makes them differ.
  EXPECT_EQ(Run({"add-user", "anne", "ANNE"}, {"pw", "pw "}, true), 1);
  EXPECT_EQ(err_.str(), "qelsite: The two entries of the password for anne differ\n");
  EXPECT_EQ(Run({"add-user", "anne", "ANNE"}, {"pw"}, true),
            1);  // the input ends before the second
  // Neither failed add-user above left a user behind.
  EXPECT_FALSE(TUserStore::Load(Forms("zkgesec.users")).HasUser("anne"));
  ASSERT_EQ(Run({"add-user", "anne", "ANNE"}, {"pw", "pw"}, true), 0);
  EXPECT_EQ(TUserStore::Load(Forms("zkgesec.users")).Verify("anne", "pw"),
            std::optional<std::string>("ANNE"));
}

TEST_F(SiteToolTest, EncodeWithAGivenAlphabetAndKeyIsRepeatable) {
  const std::vector<std::string> args = {"encode", "--alphabet", kAlphabet, "--key", "74"};
  // Four input characters give 2 × 4 + 2 = 10 digits. Because the alphabet and the key are both
  // fixed, the output is the same on every run.
  ASSERT_EQ(Run(args, {"g\xC3\x91[D"}), 0) << err_.str();  // "g", U+00D1, "[", "D"
  EXPECT_EQ(out_.str(), "123456789A\n");
  // Thirty-two copies of one character have the right length, but neither half holds each digit
  // once, so encode refuses the alphabet with status 1 rather than a usage error.
  EXPECT_EQ(Run({"encode", "--alphabet", std::string(32, 'x')}, {"pw"}), 1);
  EXPECT_EQ(Run(args, {""}), 1);
  EXPECT_EQ(Run(args, {}), 1);
  // Run cleared out_ before the last failing run, and that run printed nothing.
  EXPECT_EQ(out_.str(), "");
}

// Names compare without regard to case: "Bob" finds bob and "ANNE" removes anne, and each message
// repeats the name as it was typed.
TEST_F(SiteToolTest, ManagesTheUsersOfTheSecurityLibraryAndSaysWhatItDid) {
  ASSERT_EQ(Run({"add-user", "anne", "ANNE"}, {"pw1"}), 0) << err_.str();
  EXPECT_EQ(out_.str(), "Added user anne with folder ANNE\n");
  ASSERT_EQ(Run({"add-user", "bob", "BOB"}, {"pw2"}), 0);
  ASSERT_EQ(Run({"set-folder", "Bob", "ROBERT"}), 0);
  EXPECT_EQ(out_.str(), "Set the folder of user Bob to ROBERT\n");
  ASSERT_EQ(Run({"remove-user", "ANNE"}), 0);
  EXPECT_EQ(out_.str(), "Removed user ANNE\n");
  EXPECT_EQ(Run({"remove-user", "anne"}), 1);
  EXPECT_EQ(err_.str(), "qelsite: No user anne\n");
  EXPECT_EQ(Run({"set-folder", "anne", "X"}), 1);
  EXPECT_EQ(err_.str(), "qelsite: No user anne\n");
  ASSERT_EQ(Run({"users"}), 0);
  EXPECT_EQ(out_.str(), "bob\tROBERT\n");
  EXPECT_EQ(TUserStore::Load(Forms("zkgesec.users")).Verify("bob", "pw2"),
            std::optional<std::string>("ROBERT"));
}

TEST_F(SiteToolTest, AFailedWriteOfTheOutputIsAnError) {
  // A user is added first so that "users" has a line to print and must actually write to the full
  // device.
  ASSERT_EQ(Run({"add-user", "anne", "ANNE"}, {"pw1"}), 0) << err_.str();
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  int status = 0;
  {
    // The inner block destroys the stream and its buffer before ::close, so the buffer never
    // outlives the descriptor it writes to. Writes to /dev/full fail with ENOSPC.
    vorezi::tool::TDescriptorBuffer buffer(full);
    std::ostream out(&buffer);
    std::vector<std::string> lines, prompts;
    TSiteToolIo io{out, err_, Input(lines, prompts), false, ZKGESEC_PATH};
    // Cleared by hand because this run does not go through Run.
    err_.str("");
    status = RunSiteTool({"users"}, io);
  }
  ::close(full);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(err_.str(), "qelsite: the output could not be written: No space left on device\n");
}

TEST(SiteToolProgram, ReportsAFullDisk) {
  // 2>&1 comes before >/dev/full, so stderr reaches the pipe while stdout goes to the full device.
  // PIPESTATUS[0] is qelsite's status rather than cat's, which is why the command runs under bash
  // inside the single quotes; the path must therefore hold no single quote.
  const std::string command =
      std::string(QELSITE_PATH) + " --help 2>&1 >/dev/full | cat; exit ${PIPESTATUS[0]}";
  std::FILE* pipe = ::popen(("bash -c '" + command + "'").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string said;
  char chunk[256];
  while (std::fgets(chunk, sizeof chunk, pipe) != nullptr) said += chunk;
  const int status = ::pclose(pipe);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  EXPECT_EQ(said, "qelsite: the output could not be written: No space left on device\n");
}

TEST_F(SiteToolTest, AddUserReplacesAUserOnlyWhenAskedTo) {
  ASSERT_EQ(Run({"add-user", "anne", "ANNE"}, {"first"}), 0);
  // Each spelling of the existing name is refused before a password is read, so no prompt is
  // recorded.
  for (const char* name : {"anne", "ANNE", "Anne"}) {
    EXPECT_EQ(Run({"add-user", name, "OTHER"}, {"second"}), 1) << name;
    EXPECT_EQ(err_.str(),
              "qelsite: There is a user " + std::string(name) +
                  " already (names compare without regard to case); --replace replaces it\n");
    EXPECT_TRUE(prompts_.empty()) << "no password is asked for a user that is refused";
  }
  const TUserStore kept = TUserStore::Load(Forms("zkgesec.users"));
  ASSERT_EQ(kept.Users().size(), 1u);
  EXPECT_EQ(kept.Verify("anne", "first"), std::optional<std::string>("ANNE"));

  ASSERT_EQ(Run({"add-user", "Anne", "OTHER", "--replace"}, {"second"}), 0) << err_.str();
  EXPECT_EQ(out_.str(), "Replaced user Anne with folder OTHER\n");
  const TUserStore replaced = TUserStore::Load(Forms("zkgesec.users"));
  ASSERT_EQ(replaced.Users().size(), 1u);
  // After --replace, the old password no longer verifies and the new one gives the new folder: the
  // entry is replaced, not added beside the old one.
  EXPECT_EQ(replaced.Verify("anne", "first"), std::nullopt);
  EXPECT_EQ(replaced.Verify("anne", "second"), std::optional<std::string>("OTHER"));
}

TEST_F(SiteToolTest, RefusesEmptyOrMissingUserPasswordsAndFoldersOutsideTheDataSet) {
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> lines;
  } cases[] = {
      {{"add-user", "anne", "ANNE"}, {""}},      {{"add-user", "anne", "ANNE"}, {}},
      {{"add-user", "anne", "../ANNE"}, {"pw"}}, {{"add-user", "anne", "a/b"}, {"pw"}},
      {{"add-user", "anne", "a\\b"}, {"pw"}},    {{"add-user", "anne", ".."}, {"pw"}},
      {{"add-user", "anne", ""}, {"pw"}},
  };
  for (const auto& c : cases) {
    // args[2] is the folder, shown to tell the failing case apart.
    EXPECT_EQ(Run(c.args, c.lines), 1) << c.args[2];
    EXPECT_EQ(out_.str(), "");
  }
  EXPECT_TRUE(TUserStore::Load(Forms("zkgesec.users")).Users().empty());
  ASSERT_EQ(Run({"add-user", "anne", "ANNE"}, {"pw"}), 0);
  // set-folder applies the same folder rule, and the refused call leaves the stored folder
  // unchanged.
  EXPECT_EQ(Run({"set-folder", "anne", "../../etc"}), 1);
  EXPECT_EQ(TUserStore::Load(Forms("zkgesec.users")).Users()[0].folder, "ANNE");
}

TEST_F(SiteToolTest, CheckReportsEveryFaultOfTheStoredStringsAndFails) {
  // The key's digits stand first and last in a string of up to 8 digits, 4th
  // and last in a longer one, whose other digits must be in the key's half of
  // the alphabet.
  const struct {
    const char* name;
    std::string alphabet, stored1, stored2;
    const char* errors;
  } cases[] = {
      {"both missing", kAlphabet, "", "", "qelsite: Stored1: missing\nqelsite: Stored2: missing\n"},
      {"second missing", kAlphabet, "123456789A", "", "qelsite: Stored2: missing\n"},
      {"bad key digits", kAlphabet, "X234567Z", "123G56789A00000000000000001X",
       "qelsite: Stored1: digit 1, 'X', part of the key, is not a hexadecimal digit\n"
       "qelsite: Stored1: digit 8, 'Z', part of the key, is not a hexadecimal digit\n"
       "qelsite: Stored2: digit 4, 'G', part of the key, is not a hexadecimal digit\n"
       "qelsite: Stored2: digit 28, 'X', part of the key, is not a hexadecimal digit\n"},
      {"bad digits of a short string", kAlphabet, "1G34X67A", "",
       "qelsite: Stored1: digit 2, 'G', is not a hexadecimal digit\n"
       "qelsite: Stored1: digit 5, 'X', is not a hexadecimal digit\n"
       "qelsite: Stored2: missing\n"},
      {"digits outside the key's alphabet", kAlphabet, "1230456G9ABxCB", "123",
       "qelsite: Stored1: digit 8, 'G', is not in the alphabet of key 11\n"
       "qelsite: Stored1: digit 12, 'x', is not in the alphabet of key 11\n"
       "qelsite: Stored2: 3 digits; a stored password has an even number, at least 4\n"},
      {"an odd number of digits", kAlphabet, "123456789", "12345678",
       "qelsite: Stored1: 9 digits; a stored password has an even number, at least 4\n"},
      {"an alphabet too short", std::string(31, 'x'), "123456789A", "",
       "qelsite: the alphabet has 31 characters, not 32\nqelsite: Stored2: missing\n"},
      {"an alphabet with digits twice", "0123456789ABCDEFFEDCB09876543220", "123456789A",
       "123456789A",
       "qelsite: half 2 of the alphabet holds '0' 2 times, not once\n"
       "qelsite: half 2 of the alphabet holds '1' 0 times, not once\n"
       "qelsite: half 2 of the alphabet holds '2' 2 times, not once\n"
       "qelsite: half 2 of the alphabet holds 'A' 0 times, not once\n"},
  };
  for (const auto& c : cases) {
    WriteSiteFile(c.stored1, c.stored2, c.alphabet);
    EXPECT_EQ(Run({"check"}), 1) << c.name;
    const std::string errors = err_.str();
    // The final "qelsite: " line is cut off before comparing and is checked on its own for "
    // fault", so each case pins every listed fault while the summary's wording stays open.
    EXPECT_EQ(errors.substr(0, errors.rfind("qelsite: ")), c.errors) << c.name;
    EXPECT_NE(errors.find(" fault"), std::string::npos) << c.name;
  }
}

TEST_F(SiteToolTest, HelpVersionAndUsageErrors) {
  for (const char* help : {"--help", "-h"}) {
    EXPECT_EQ(Run({help}), 0);
    // rfind with position 0 only tests whether the text starts with the usage line.
    EXPECT_EQ(out_.str().rfind("usage: qelsite", 0), 0u);
    EXPECT_NE(out_.str().find("Exit status: 0 done, 1 failed"), std::string::npos);
    EXPECT_EQ(err_.str(), "");
  }
  EXPECT_EQ(Run({"users", "--help"}), 0);
  EXPECT_EQ(Run({"--version"}), 0);
  EXPECT_EQ(out_.str(), std::string("qelsite ") + VMK_VERSION + "\n");

  const TWordsAndError cases[] = {
      {{}, "no command given"},
      {{"frobnicate"}, "unknown command \"frobnicate\""},
      {{"add-user", "anne"}, "add-user takes NAME FOLDER"},
      {{"check", "extra"}, "check takes no arguments"},
      {{"check", "--bogus"}, "unknown option --bogus"},
      {{"users", "--replace"}, "users takes no option --replace"},
      {{"--forms"}, "--forms needs a value"},
      {{"encode"}, "encode needs --alphabet"},
      {{"encode", "--alphabet", kAlphabet, "--key", "256"},
       "--key takes a number from 0 to 255, not \"256\""},
  };
  for (const auto& c : cases) {
    // A line of input is supplied so that no case can fail for lack of input, which would give
    // status 1; each case must be caught as a usage error (status 2) with nothing printed on out.
    EXPECT_EQ(Run(c.words, {"pw"}), 2) << c.error;
    EXPECT_EQ(err_.str(), std::string("qelsite: ") + c.error +
                              "\nTry 'qelsite --help' for more information.\n");
    EXPECT_EQ(out_.str(), "");
  }
}

// The entry of a command in the help's list: from its name at the start of
// a line to the next entry or the end of the list.
std::string HelpEntryOf(const std::string& help, std::string_view name) {
  // The name must be followed by a space or a line end, so a name that starts another command's
  // name does not match it; whichever form is missing yields npos and min picks the other.
  const std::size_t at = help.find("\n  " + std::string(name) + " ");
  const std::size_t after = help.find("\n  " + std::string(name) + "\n");
  const std::size_t start = std::min(at, after);
  if (start == std::string::npos) return {};
  // The search starts after the entry's own leading newline and walks to the end of each line. Any
  // following line indented by three or more spaces continues the entry; a line indented by
  // exactly two spaces starts the next entry and ends the loop. For example "\n  check  Reports\n
  // more\n  users" gives "  check  Reports\n      more".
  std::size_t end = start + 1;
  while ((end = help.find('\n', end)) != std::string::npos && end + 3 < help.size() &&
         help.compare(end + 1, 2, "  ") == 0 && help[end + 3] == ' ')
    ++end;
  // With end at npos the entry runs to the end of the help; otherwise the newline before the next
  // entry is left out.
  return help.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
}

// Each command of the table but "help" (the same as --help) is one the help
// lists, with each of its options, and one the bash completion offers, with
// each of its options; neither lists a command the table lacks.
TEST_F(SiteToolTest, TheHelpAndTheCompletionOfferEveryCommandWithItsOptions) {
  ASSERT_EQ(Run({"--help"}), 0);
  const std::string help = out_.str();
  const std::string completion = plat::ReadWholeFile(QELSITE_COMPLETION_PATH);
  const std::set<std::string> offeredOptions = CompletionList(completion, "options");
  ASSERT_FALSE(offeredOptions.empty());
  std::set<std::string> listed;
  for (const TSiteCommand& c : SiteToolCommands()) {
    if (c.name == "help") continue;
    listed.emplace(c.name);
    const std::string entry = HelpEntryOf(help, c.name);
    ASSERT_FALSE(entry.empty()) << c.name;
    for (std::string_view option : c.options) {
      // --forms stands in the usage line, before every command.
      const std::string& where = option == "--forms" ? help.substr(0, help.find('\n')) : entry;
      EXPECT_NE(where.find(std::string(option)), std::string::npos) << c.name << " " << option;
      EXPECT_EQ(offeredOptions.count(std::string(option)), 1u) << option;
    }
  }
  // Sets are compared, so the completion's commands must match the table minus "help" exactly,
  // with none extra and none missing.
  EXPECT_EQ(CompletionList(completion, "commands"), listed);
}

// For every command: a wrong number of arguments, an unknown option and an
// option of other commands only are usage errors, and nothing runs.
TEST_F(SiteToolTest, EveryCommandRefusesWhatItDoesNotTake) {
  for (const TSiteCommand& c : SiteToolCommands()) {
    SCOPED_TRACE(std::string(c.name));
    // The shortest fitting command line: the name, each required option with kAlphabet as its
    // value, then `least` words. The test takes each command to accept exactly `least` words, so
    // one more is too many.
    std::vector<std::string> fits = {std::string(c.name)};
    for (std::string_view required : c.required)
      fits.insert(fits.end(), {std::string(required), kAlphabet});
    for (std::size_t i = 0; i < c.least; ++i) fits.push_back("word");
    auto usageError = [&](const std::vector<std::string>& args) {
      EXPECT_EQ(Run(args), 2) << ::testing::PrintToString(args);
      EXPECT_EQ(out_.str(), "");
      const std::string err = err_.str();
      EXPECT_EQ(err.rfind("qelsite: ", 0), 0u) << err;
      EXPECT_TRUE(err.ends_with("\nTry 'qelsite --help' for more information.\n")) << err;
      // Keeps the first error line without its 9-character "qelsite: " prefix.
      return err.substr(9, err.find('\n') - 9);
    };
    std::vector<std::string> tooMany = fits;
    tooMany.push_back("extra");
    const std::string countError = usageError(tooMany);
    EXPECT_EQ(countError.rfind(std::string(c.name) + " takes ", 0), 0u) << countError;
    // Commands taking no words have no too-few case; otherwise dropping the last word must give
    // the same "takes" message as adding one.
    if (c.least > 0) {
      std::vector<std::string> tooFew = fits;
      tooFew.pop_back();
      EXPECT_EQ(usageError(tooFew), countError);
    }
    std::vector<std::string> unknown = fits;
    unknown.push_back("--no-such-option");
    EXPECT_EQ(usageError(unknown), "unknown option --no-such-option");
    for (const TSiteOption& option : SiteToolOptions()) {
      // Only options scoped to their commands and not listed for this one are tried; options that
      // apply everywhere are skipped.
      if (option.scope != TOptionScope::kItsCommands || ListsOption(c, option.spelling)) continue;
      std::vector<std::string> args = fits;
      args.emplace_back(option.spelling);
      // Options that take a value get one, so the error is about the option itself and not a
      // missing value.
      if (!option.value.empty()) args.push_back("1");
      EXPECT_EQ(usageError(args),
                std::string(c.name) + " takes no option " + std::string(option.spelling));
    }
  }
}

TEST_F(SiteToolTest, SiteErrors) {
  EXPECT_EQ(Run({"check"}), 1);  // no site file yet
  // A registry file with no QEL key makes every command that looks up the forms folder fail with
  // status 1.
  prefix_.Write("system.reg", "REGEDIT4\r\n");
  EXPECT_EQ(Run({"users"}), 1);
  EXPECT_EQ(err_.str(), "qelsite: Unable to open QEL registry key.\n");
  // --forms names the folder directly and skips the registry lookup.
  EXPECT_EQ(Run({"--forms", prefix_ / "drive_c/winqel/QELFORM", "users"}), 0);
}

TEST(SiteToolInitTest, MakesASiteTheOtherCommandsAndTheSecurityLibraryWorkWith) {
  plat::TTempPrefix prefix;  // QEL_PREFIX points here
  std::ostringstream out, err;
  std::vector<std::string> prompts;
  const auto run = [&](const std::vector<std::string>& args, std::vector<std::string> lines = {}) {
    err.str("");
    TSiteToolIo io{out, err, Input(lines, prompts), false, ZKGESEC_PATH};
    return RunSiteTool(args, io);
  };
  // init writes the registry file under the prefix, which is how the GetFormsFolder calls below
  // find the new forms folder.
  ASSERT_EQ(run({"init", prefix.Path()}), 0) << err.str();
  EXPECT_EQ(GetFormsFolder(), prefix / "drive_c/winqel/QELFORM");
  EXPECT_EQ(GetPeopleDataSetFolder(), prefix / "drive_c/winqel/QELDATA");
  EXPECT_TRUE(std::filesystem::is_directory(GetPeopleDataSetFolder()));
  // The installed library given in TSiteToolIo is copied byte for byte into the forms folder.
  EXPECT_EQ(plat::ReadWholeFile(prefix / "drive_c/winqel/QELFORM/libzkgesec.so"),
            plat::ReadWholeFile(ZKGESEC_PATH));
  // The site file has an alphabet and no passwords yet: check says so.
  EXPECT_EQ(run({"check"}), 1);
  EXPECT_EQ(err.str().substr(0, err.str().rfind("qelsite: ")),
            "qelsite: Stored1: missing\nqelsite: Stored2: missing\n");
  EXPECT_EQ(run({"set-passwords"}, {"Table#1", "Table#2"}), 0) << err.str();
  EXPECT_EQ(run({"add-user", "anne", "ANNE"}, {"pw"}), 0) << err.str();
  EXPECT_EQ(TSiteFile::Read(prefix / "drive_c/winqel/QELFORM/qelsite.ini").DecodedPassword1(),
            "Table#1");
  EXPECT_EQ(TUserStore::Load(prefix / "drive_c/winqel/QELFORM/zkgesec.users").Verify("anne", "pw"),
            std::optional<std::string>("ANNE"));

  // A second init leaves the site alone; a missing library makes nothing.
  EXPECT_EQ(run({"init", prefix.Path()}), 1);
  EXPECT_NE(err.str().find("exists already"), std::string::npos);
  EXPECT_EQ(run({"check"}), 0) << err.str();
  // A missing --library is found before anything is made, so not even the target folder exists
  // afterwards.
  EXPECT_EQ(run({"init", prefix / "other", "--library", prefix / "none.so"}), 1);
  EXPECT_FALSE(std::filesystem::exists(prefix / "other"));
}

// init writes only new files of its own: a link planted where the registry
// file or the security library goes is refused, and what it leads to stays
// as it was (or is not made).
TEST(SiteToolInitTest, NeverWritesThroughALinkPlantedInTheSitesPlace) {
  plat::TTempPrefix prefix;
  std::ostringstream out, err;
  std::vector<std::string> prompts;
  const auto run = [&](const std::vector<std::string>& args) {
    err.str("");
    std::vector<std::string> lines;
    TSiteToolIo io{out, err, Input(lines, prompts), false, ZKGESEC_PATH};
    return RunSiteTool(args, io);
  };
  const std::string victim = prefix.Write("victim", "another user's file");
  // A registry link that leads nowhere: init would have made the file behind it.
  std::filesystem::create_directories(prefix / "one");
  // A dangling link counts as an existing registry file: init refuses instead of creating the file
  // the link leads to.
  std::filesystem::create_symlink(prefix / "made-through-link", prefix / "one/system.reg");
  EXPECT_EQ(run({"init", prefix / "one"}), 1);
  EXPECT_NE(err.str().find("exists already"), std::string::npos) << err.str();
  EXPECT_FALSE(std::filesystem::exists(prefix / "made-through-link"));
  // A link in the security library's place.
  std::filesystem::create_directories(prefix / "two/drive_c/winqel/QELFORM");
  // The link leads to an existing file outside the site; a copy through it would overwrite that
  // file.
  std::filesystem::create_symlink(victim, prefix / "two/drive_c/winqel/QELFORM/libzkgesec.so");
  EXPECT_EQ(run({"init", prefix / "two"}), 1);
  EXPECT_NE(err.str().find("a symbolic link"), std::string::npos) << err.str();
  EXPECT_EQ(plat::ReadWholeFile(victim), "another user's file");
  // symlink_status also sees a link, so this checks that no registry file of any kind was made
  // after the library was refused.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(prefix / "two/system.reg")));
}

}  // namespace
}  // namespace qel
