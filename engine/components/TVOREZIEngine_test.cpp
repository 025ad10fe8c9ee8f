/*
 * Tests of the engine component's settings, activation, single-instance rule, and compression and
 * text-index hooks, each run against the fixture's `engine_`. The storage settings are refused
 * while the engine is active, so each test turns the engine off before changing them and restores
 * what later tests rely on. Hooks are set while inactive and take effect once the engine is active
 * again.
 */
#include "engine/components/TVOREZIEngine.h"

#include <gtest/gtest.h>

#include "engine/cursor/TTableIndexes.h"
#include "engine/testing/ComponentTestSupport.h"
#include "platform/AsciiText.h"

namespace vorezi {
namespace {

using testing::ComponentTest;
using testing::ErrorText;

using EngineComponent = ComponentTest;

TEST_F(EngineComponent, StorageSettingsChangeOnlyWhileInactive) {
  TVOREZIEngine& e = *engine_;
  const std::string dataExtension = e.TableDataExtension();
  // The setter adds the leading dot, so "qeldat" reads back as ".qeldat".
  e.SetTableDataExtension("qeldat");
  EXPECT_EQ(e.TableDataExtension(), ".qeldat");
  e.SetTableIndexBackupExtension(".qelibk");
  EXPECT_EQ(e.TableIndexBackupExtension(), ".qelibk");
  // 101 reads back as 1 and a lock count of 0 as 100, so these setters do not keep every value as
  // given.
  e.SetTableFilterIndexThreshhold(101);
  EXPECT_EQ(e.TableFilterIndexThreshhold(), 1);
  e.SetTableMaxReadLockCount(0);
  EXPECT_EQ(e.TableMaxReadLockCount(), 100);
  EXPECT_EQ(e.EngineVersion(), "4.22 Build 6");

  e.SetActive(true);
  const std::string active = "Cannot perform this operation when the engine is active";
  EXPECT_EQ(ErrorText([&] { e.SetTableDataExtension(".other"); }), active);
  EXPECT_EQ(ErrorText([&] { e.SetMaxTableDataBufferCount(100); }), active);
  EXPECT_EQ(ErrorText([&] { e.SetEngineSignature("other"); }), active);
  // The same value is no change; the filter counts switch at any time.
  EXPECT_EQ(ErrorText([&] { e.SetTableDataExtension("qeldat"); }), "");
  e.SetFilterRecordCounts(false);
  EXPECT_FALSE(e.FilterRecordCounts());
  e.SetFilterRecordCounts(true);

  e.SetActive(false);
  // Restores the extension and backup extension, because the fixture's engine is shared with the
  // tests that follow.
  e.SetTableDataExtension(dataExtension);
  e.SetTableIndexBackupExtension(".ibk");
}

TEST_F(EngineComponent, StoredActiveAppliesWhenLoadingEnds) {
  TVOREZIEngine& e = *engine_;
  // While loading, SetActive only stores the wish, and EndLoading applies it.
  e.BeginLoading();
  e.SetActive(true);
  EXPECT_FALSE(e.Active());
  e.EndLoading();
  EXPECT_TRUE(e.Active());
  // Deactivation takes the sessions down first.
  e.DefaultSession().SetActive(true);
  e.SetActive(false);
  EXPECT_FALSE(e.DefaultSession().Active());
}

TEST_F(EngineComponent, OneEngineComponentBesideTheBuiltInReference) {
  // Acquiring hands back the fixture's existing engine, and a second acquire while that one is
  // held is refused.
  TVOREZIEngine& first = TVOREZIEngine::AcquireComponent();
  EXPECT_EQ(&first, engine_);
  EXPECT_EQ(ErrorText([] { TVOREZIEngine::AcquireComponent(); }),
            "An engine component already exists");
  // After a release the component can be acquired again; the final release leaves the count as the
  // test found it.
  TVOREZIEngine::ReleaseComponent();
  EXPECT_EQ(&TVOREZIEngine::AcquireComponent(), engine_);
  TVOREZIEngine::ReleaseComponent();
}

TEST_F(EngineComponent, CompressionHooksReplaceTheBuiltInRoutineUntilCleared) {
  TVOREZIEngine& e = *engine_;
  int calls = 0;
  e.SetOnCompress([&](TDataEngine&, const void* in, std::int32_t n, std::uint8_t,
                      std::vector<std::uint8_t>& out) {
    ++calls;
    // The hook copies its input unchanged, so the 9-byte text comes back as 9 bytes and proves the
    // hook ran in place of the built-in routine.
    out.assign(static_cast<const std::uint8_t*>(in), static_cast<const std::uint8_t*>(in) + n);
  });
  const std::string text = "abcabcabc";
  EXPECT_EQ(e.Core().Compress(text.data(), 9, 6).size(), 9u);
  EXPECT_EQ(calls, 1);
  // With the hook cleared the built-in routine runs, which is why `calls` stays at 1 and the
  // packed bytes decompress back to the text.
  e.SetOnCompress(nullptr);
  const auto packed = e.Core().Compress(text.data(), 9, 6);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(e.Core().Decompress(packed.data(), static_cast<std::int32_t>(packed.size())),
            std::vector<std::uint8_t>(text.begin(), text.end()));
}

TEST_F(EngineComponent, TextIndexHooksRewriteTheTextAndDropWords) {
  testing::TTextTable table = testing::PeopleTable({});
  table.textIndex = {"Note"};
  Write(table);
  Database();
  TVOREZITable& t = Table();
  t.Open();
  // Builds a blank record image, stores the note in its "Note" field and returns the text-index
  // keys that record would get.
  const auto keysOf = [&](const std::string& note) {
    std::vector<std::uint8_t> image = t.Cursor().NewRecord();
    SetFieldValue(*t.Cursor().Table().FieldByName("Note"), image.data(), TFieldValue::OfText(note),
                  0);
    return TTableIndexes(t.Cursor().Table()).TextKeys(image.data());
  };
  // With no hooks, "alpha extra" gives two keys; this is the reference for the hooked run.
  const TKeyList plain = keysOf("alpha extra");
  ASSERT_EQ(plain.size(), 2u);
  t.Close();
  // Text-index hooks can only be set while the engine is inactive, so the table is closed and the
  // engine switched off first.
  engine_->SetActive(false);

  std::vector<std::string> seen;
  engine_->SetOnTextIndexFilter(
      [&](TDataEngine&, const std::string& tableName, const std::string& field, std::string& text) {
        seen.push_back(tableName + "." + field);
        // "alpha secret" becomes "alpha secret extra", and the token filter then drops "secret",
        // leaving the same two words as `plain`.
        text += " extra";
      });
  engine_->SetOnTextIndexTokenFilter(
      [](TDataEngine&, const std::string&, const std::string&, const std::string& token,
         bool& include) { include = !plat::EqualsIgnoringAsciiCase(token, "secret"); });
  EXPECT_EQ(ErrorText([&] { engine_->SetActive(true); }), "");
  // Clearing a hook counts as a change and is refused while the engine is active.
  EXPECT_EQ(ErrorText([&] { engine_->SetOnTextIndexFilter(nullptr); }),
            "Cannot perform this operation when the engine is active");
  t.Open();
  EXPECT_EQ(keysOf("alpha secret"), plain);
  // The text filter was called once, for the one indexed field of the one table.
  EXPECT_EQ(seen, std::vector<std::string>{"people.Note"});
  t.Close();
  engine_->SetActive(false);
  // Hooks are cleared only after deactivating, so later tests index text unchanged.
  engine_->SetOnTextIndexFilter(nullptr);
  engine_->SetOnTextIndexTokenFilter(nullptr);
}

}  // namespace
}  // namespace vorezi
