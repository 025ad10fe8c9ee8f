/*
 * Tests password entries and the session's password list built on them. The tests cover digests,
 * header checks and cipher states shared by copies, and whether a destroyed entry wipes its own
 * memory. They also cover how duplicate, empty, long and removed passwords are added, found and
 * reused, and the lookup loop that throws or asks the callback. The last tests check the progress
 * step arithmetic, the lock and remote defaults, and private folder normalization.
 */
#include "engine/database/TDataSession.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <new>
#include <string_view>

#include "engine/base/TDataEngine.h"
#include "engine/crypto/TMD5.h"

namespace vorezi {
namespace {

// The check value a table made with `password` stores in its header.
TPasswordCheck CheckFor(std::string_view password) {
  // A throwaway engine and entry, so the check depends only on the password text.
  TDataEngine engine;
  TDataPassword entry(&engine);
  entry.SetPassword(password);
  return entry.ComputeCheck();
}

TEST(TDataPassword, DigestStateAndCheck) {
  TDataEngine engine;
  TDataPassword entry(&engine);
  entry.SetPassword("secret");
  // The digest is the MD5 of the text, while the stored check differs from that raw digest yet is
  // still recognized.
  EXPECT_EQ(entry.Digest(), TMD5::Digest("secret"));
  EXPECT_GT(entry.CipherStateSize(), 0);
  const TPasswordCheck check = entry.ComputeCheck();
  EXPECT_NE(std::vector<std::uint8_t>(check.begin(), check.end()),
            std::vector<std::uint8_t>(entry.Digest().begin(), entry.Digest().end()));
  EXPECT_TRUE(entry.MatchesCheck(check.data()));
  EXPECT_EQ(entry.ComputeCheck(), check);  // a fresh chain for every buffer

  // A copy shares the state and does not own it.
  TDataPassword copy(entry);
  EXPECT_EQ(copy.CipherState(), entry.CipherState());
  EXPECT_EQ(copy.CipherStateSize(), 0);
  EXPECT_TRUE(copy.MatchesCheck(check.data()));
  // One letter's case changes the check, so it cannot match.
  EXPECT_FALSE(CheckFor("Secret") == check);
}

// A password entry leaves neither its text nor its digest (the cipher key)
// behind in the memory it occupied: both fit inside the object here, so its
// own bytes show what a later reader of that memory would find.
TEST(TDataPassword, DestroyedEntryLeavesNoTextOrKeyInItsMemory) {
  TDataEngine engine;
  // Placement new into a local buffer lets the test read the object's bytes after its destructor
  // has run, since the storage itself stays alive.
  alignas(TDataPassword) unsigned char storage[sizeof(TDataPassword)];
  auto* entry = new (storage) TDataPassword(&engine);
  entry->SetPassword("Short#pw1");
  const auto digest = entry->Digest();
  const std::string_view memory(reinterpret_cast<const char*>(storage), sizeof storage);
  const std::string_view key(reinterpret_cast<const char*>(digest.data()), digest.size());
  ASSERT_NE(memory.find("Short#pw1"), std::string_view::npos)
      << "the text is kept inside the object";
  // Both the text and the key must be found before destruction, or the later absence checks would
  // prove nothing.
  ASSERT_NE(memory.find(key), std::string_view::npos);
  // An explicit destructor call; the two finds below read whatever the destructor left in storage.
  entry->~TDataPassword();
  EXPECT_EQ(memory.find("Short#pw1"), std::string_view::npos);
  EXPECT_EQ(memory.find(key), std::string_view::npos);
}

// A duplicate and an empty text add nothing, so four calls leave two entries; both plain lookup
// and check lookup are case sensitive.
TEST(TDataSession, AddingPasswords) {
  TDataEngine engine;
  TDataSession session(engine);
  session.AddPassword("alpha");
  session.AddPassword("alpha");
  session.AddPassword("");
  session.AddPassword("Alpha");
  ASSERT_EQ(session.PasswordCount(), 2u);
  EXPECT_EQ(session.PasswordAt(0).Password(), "alpha");
  EXPECT_EQ(session.PasswordAt(1).Password(), "Alpha");
  EXPECT_EQ(session.FindPassword("ALPHA"), nullptr);
  // Case matters for the table check too.
  const TPasswordCheck upper = CheckFor("Alpha");
  EXPECT_EQ(session.FindPasswordForCheck(upper.data()), &session.PasswordAt(1));
}

// Removing moves an entry to a removed list instead of dropping its cipher state, so a copy handed
// out earlier keeps matching. Adding the same text again takes that entry back, appended at the
// end with its old state.
TEST(TDataSession, RemovedEntriesAreReusedAndKeepTablesWorking) {
  TDataEngine engine;
  TDataSession session(engine);
  session.AddPassword("one");
  session.AddPassword("two");
  const TDataPassword* original = session.FindPassword("one");
  void* state = original->CipherState();
  const TPasswordCheck check = CheckFor("one");
  // The returned copy shares the listed entry's cipher state, which is what keeps it usable after
  // the removal below.
  TDataPassword table = session.PasswordForCheck(check.data(), "people", "db");

  session.RemovePassword("one");
  EXPECT_EQ(session.FindPassword("one"), nullptr);
  EXPECT_EQ(session.RemovedPasswordCount(), 1u);
  // The open table still decrypts with the shared state.
  EXPECT_TRUE(table.MatchesCheck(check.data()));

  session.AddPassword("one");
  EXPECT_EQ(session.RemovedPasswordCount(), 0u);
  ASSERT_EQ(session.PasswordCount(), 2u);
  EXPECT_EQ(session.PasswordAt(1).Password(), "one");     // back at the end
  EXPECT_EQ(session.PasswordAt(1).CipherState(), state);  // no new cipher state

  // Both listed entries move to the removed list, giving a count of 2, and the earlier copy still
  // matches.
  session.RemoveAllPasswords();
  EXPECT_EQ(session.PasswordCount(), 0u);
  EXPECT_EQ(session.RemovedPasswordCount(), 2u);
  EXPECT_TRUE(table.MatchesCheck(check.data()));
}

// A 300-byte text is cut to its first 255 bytes. The 'A' at index 254 is kept and the 'B' at 255
// is dropped. Both the full and the cut text find the same entry, the digest is of the cut text,
// and the second add counts as a duplicate.
TEST(TDataSession, PasswordsLongerThan255BytesAreKeptAndFoundByTheirFirst255) {
  std::string text(300, 'k');
  text[254] = 'A';  // last byte kept
  text[255] = 'B';  // first byte cut
  const std::string kept = text.substr(0, 255);
  TDataEngine engine;
  TDataSession session(engine);
  session.AddPassword(text);
  session.AddPassword(text);
  ASSERT_EQ(session.PasswordCount(), 1u);
  EXPECT_EQ(session.PasswordAt(0).Password(), kept);
  EXPECT_EQ(session.PasswordAt(0).Digest(), TMD5::Digest(kept));
  ASSERT_NE(session.FindPassword(text), nullptr);
  EXPECT_EQ(session.FindPassword(kept), session.FindPassword(text));

  // A table given the long password gets the check of the kept text.
  const TDataPassword entry = session.PasswordForText(text, "t", "");
  EXPECT_EQ(entry.ComputeCheck(), CheckFor(kept));

  // Removal also matches by the cut text, and the next add restores the entry from the removed
  // list.
  session.RemovePassword(text);
  EXPECT_EQ(session.PasswordCount(), 0u);
  session.AddPassword(text);  // back from the removed list
  EXPECT_EQ(session.PasswordCount(), 1u);
  EXPECT_EQ(session.RemovedPasswordCount(), 0u);
}

TEST(TDataSession, FirstFittingEntryInListOrder) {
  TDataEngine engine;
  TDataSession session(engine);
  session.AddPassword("x");
  session.AddPassword("y");
  session.AddPassword("z");
  const TPasswordCheck check = CheckFor("y");
  // A check made from "y" is matched by the second of three entries.
  EXPECT_EQ(session.PasswordForCheck(check.data(), "t", "d").Password(), "y");
}

// Without a fitting password the lookup throws an engine error carrying the code and the table and
// database names, and it leaves the list unchanged. A callback that adds the password and returns
// true makes the lookup try again.
TEST(TDataSession, NoFittingPasswordRaises10498UnlessTheCallbackAddsIt) {
  TDataEngine engine;
  TDataSession session(engine);
  session.AddPassword("wrong");
  const TPasswordCheck check = CheckFor("right");
  try {
    session.PasswordForCheck(check.data(), "people", "QEL_DATA");
    FAIL();
  } catch (const EVOREZIEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), VOREZI_NOTSUFFTABLERIGHTS);
    EXPECT_EQ(e.ErrorTableName(), "people");
    EXPECT_EQ(e.ErrorDatabaseName(), "QEL_DATA");
    EXPECT_STREQ(e.what(),
                 "VOREZI Engine Error # 10498 Insufficient rights to the table 'people', a "
                 "password is required");
  }
  EXPECT_EQ(session.PasswordCount(), 1u);

  int calls = 0;
  session.SetPasswordCallback([&] {
    ++calls;
    session.AddPassword("right");
    return true;
  });
  // The callback runs exactly once: it adds "right", and its true result makes the lookup retry
  // and succeed.
  EXPECT_EQ(session.PasswordForCheck(check.data(), "people", "").Password(), "right");
  EXPECT_EQ(calls, 1);

  // Giving a new table a password follows the same loop.
  session.SetPasswordCallback([] { return false; });
  // A callback that returns false ends the loop with the error, while a text already in the list
  // is found directly.
  EXPECT_THROW(session.PasswordForText("absent", "t", ""), EVOREZIEngineError);
  EXPECT_EQ(session.PasswordForText("right", "t", "").Password(), "right");
}

// The first SetCallbackSaved(true) keeps a copy of the current callback, and a second true while
// set keeps that first copy. False puts the saved copy back, so RequestPassword runs the first
// callback. A fresh session with no callback returns false.
TEST(TDataSession, CallbackSavedFlagRestoresTheCallback) {
  TDataEngine engine;
  TDataSession session(engine);
  int which = 0;
  session.SetPasswordCallback([&] { return (which = 1), false; });
  session.SetCallbackSaved(true);
  session.SetPasswordCallback([&] { return (which = 2), false; });
  session.SetCallbackSaved(true);  // already set: the saved copy stays the first
  session.SetCallbackSaved(false);
  session.RequestPassword();
  EXPECT_EQ(which, 1);
  EXPECT_FALSE(TDataSession(engine).RequestPassword());
}

TEST(TDataSession, ProgressStepAndDefaults) {
  TDataEngine engine;
  TDataSession session(engine);
  EXPECT_EQ(session.ProgressSteps(), 20);
  // The step is 100 divided by steps in integer arithmetic, with 0 steps giving 100; so 3 gives 33
  // and 200 gives 0.
  for (auto [steps, step] : {std::pair{0, 100}, {20, 5}, {3, 33}, {1, 100}, {200, 0}}) {
    session.SetProgressSteps(static_cast<std::uint16_t>(steps));
    EXPECT_EQ(session.ProgressStep(), step) << steps;
  }
  EXPECT_EQ(session.LockRetryCount(), 15);
  EXPECT_EQ(session.LockWaitTime(), 100);
  EXPECT_EQ(session.LockProtocol(), TLockProtocol::lpPessimistic);
  EXPECT_EQ(session.RemoteSettings().RemotePort, 12005);
  EXPECT_EQ(session.RemoteSettings().RemoteEncryptionPassword, "mapletrunks");
  // The default taken from plat::TempFolder is expected to end with a slash.
  EXPECT_EQ(session.StoredPrivateDir().back(), '/');
}

TEST(TDataSession, PrivateDirIsTrimmedWithOneTrailingSeparator) {
  TDataEngine engine;
  TDataSession session(engine);
  session.SetPrivateDir("  /var/tmp/qel  ");
  EXPECT_EQ(session.GetPrivateDir(), "/var/tmp/qel/");
  session.SetPrivateDir("/var/tmp/qel/");
  EXPECT_EQ(session.GetPrivateDir(), "/var/tmp/qel/");
  session.SetPrivateDir("C:\\Qel\\TEMP");
  EXPECT_EQ(session.GetPrivateDir(), "C:/Qel/TEMP/");
  // An empty setting stores empty, and GetPrivateDir then returns the working folder from getcwd
  // plus a slash.
  session.SetPrivateDir("");
  EXPECT_EQ(session.StoredPrivateDir(), "");
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(session.GetPrivateDir(), std::string(cwd) + "/");
}

}  // namespace
}  // namespace vorezi
