// BLOB fields through the cursor: values of every awkward size at every
// compression level, plain and encrypted, written, read back, shrunk, grown
// and deleted with their blocks reused; the open-buffer rules; another
// program rewriting a BLOB under a cursor; memo words in the full-text
// index; a table whose files were written by hand from the format tables;
// the chain checks of verify and repair; backup and restore.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/base/ErrorCodes.h"
#include "engine/blob/BlobLayout.h"
#include "engine/cursor/TDataCursor.h"
#include "engine/cursor/TableIndexCheck.h"
#include "engine/table/TDatabaseBackup.h"
#include "engine/util/ByteOrder.h"
#include "engine/testing/BlobTestSupport.h"
#include "engine/testing/FileTestSupport.h"
#include "engine/testing/TableTestSupport.h"

namespace vorezi {
namespace {

using testing::EngineErrorOf;
using testing::ReadBytes;
using testing::TBlobBytes;
using testing::TTableFolder;
using testing::TTableSession;
using testing::WriteBytes;

constexpr int kId = 1, kTitle = 2, kNotes = 3, kPicture = 4;

// "notes": Id integer, Title string(20), Notes memo, Picture BLOB; a unique
// index ById; the full-text index over Title and Notes.
TTableDefinition NotesDefinition(std::uint8_t notesLevel, std::uint32_t blockSize,
                                 const std::string& password = {}) {
  TTableDefinition d;
  d.properties.IndexPageSize = 1024;
  d.properties.BlobBlockSize = blockSize;
  d.password = password;
  TFieldDescriptor notes = TFieldDescriptor::Make("Notes", kFieldTypeBlob, kSubTypeMemo);
  notes.SetCompression(notesLevel);
  d.fields = {TFieldDescriptor::Make("Id", kFieldTypeInteger),
              TFieldDescriptor::Make("Title", kFieldTypeString, 0, 20), notes,
              TFieldDescriptor::Make("Picture", kFieldTypeBlob, 0)};
  d.secondaries = {IndexDefinitionOn("ById", {1}, true)};
  d.textIndexFields = {2, 3};
  return d;
}

TBlobBytes Bytes(const std::string& s) { return TBlobBytes(s.begin(), s.end()); }

// Text that compresses (words from a small list), or noise that does not.
TBlobBytes Value(std::size_t size, unsigned seed, bool text) {
  static const char* const kWords[] = {"alpha ", "beta ", "gamma ", "delta ", "river ", "stone "};
  std::mt19937 random(seed);
  TBlobBytes v;
  v.reserve(size);
  while (v.size() < size) {
    if (text) {
      for (const char* c = kWords[random() % 6]; *c != 0 && v.size() < size; ++c)
        v.push_back(static_cast<std::uint8_t>(*c));
    } else {
      v.push_back(static_cast<std::uint8_t>(random()));
    }
  }
  return v;
}

struct TNotesTable {
  TTableFolder folder;
  std::unique_ptr<TTableSession> session;
  std::unique_ptr<TDataCursor> cursor;
  std::string password;

  TNotesTable(std::uint8_t level = 6, std::uint32_t blockSize = 256, const std::string& pw = {})
      : password(pw) {
    session = std::make_unique<TTableSession>(folder.engine, folder.dir.Path());
    session->Close(session->Create("notes", NotesDefinition(level, blockSize, pw)));
    Open();
  }
  explicit TNotesTable(const std::function<void(const std::string& folder)>& write) {
    write(folder.dir.Path());
    session = std::make_unique<TTableSession>(folder.engine, folder.dir.Path());
  }
  void Open() {
    cursor.reset();
    TTableRequest request;
    request.name = "notes";
    request.password = password;
    cursor = std::make_unique<TDataCursor>(*session->directory, request);
  }
  TDataTable& Table() { return cursor->Table(); }
  std::string BlobPath() const { return folder.Path("notes.blb"); }

  // Sets a BLOB of an image: opened for writing, written, left open for
  // the post.
  void SetBlob(std::vector<std::uint8_t>& image, int field, const TBlobBytes& value) {
    cursor->OpenBlob(field, image.data(), TBlobOpenMode::ReadWrite);
    cursor->TruncateBlob(field, image.data(), 0);
    cursor->WriteBlob(field, image.data(), 0, value.size(), value.data());
  }
  void CloseBlobs(std::vector<std::uint8_t>& image) {
    for (int field : {kNotes, kPicture}) {
      const std::int32_t word = static_cast<std::int32_t>(
          LoadU32LE(image.data() + Table().FieldByNumber(field)->FieldOffset() + 1));
      if (word < 0) cursor->CloseBlob(field, image.data());
    }
  }
  void Insert(std::int64_t id, const TBlobBytes& notes, const TBlobBytes& picture,
              const std::string& title = "t") {
    std::vector<std::uint8_t> image = cursor->NewRecord();
    SetFieldValue(*Table().FieldByNumber(kId), image.data(), TFieldValue::OfInteger(id), 0);
    SetFieldValue(*Table().FieldByNumber(kTitle), image.data(), TFieldValue::OfText(title), 0);
    SetBlob(image, kNotes, notes);
    SetBlob(image, kPicture, picture);
    cursor->InsertRecord(image);
    CloseBlobs(image);
    EXPECT_EQ(cursor->OpenBlobCount(), 0);
  }
  // The stored image of record `id` (current afterwards).
  std::vector<std::uint8_t> Find(std::int64_t id) {
    cursor->SetIndexByName("ById");
    std::vector<std::uint8_t> key = cursor->NewRecord();
    SetFieldValue(*Table().FieldByNumber(kId), key.data(), TFieldValue::OfInteger(id), 0);
    EXPECT_TRUE(cursor->FindKey(false, key.data(), nullptr, 0, false, 0)) << id;
    std::vector<std::uint8_t> image(Table().RecordSize());
    EXPECT_EQ(cursor->GetCurrentRecord(image.data()), 0);
    return image;
  }
  TBlobBytes Read(std::vector<std::uint8_t>& image, int field) {
    const std::size_t size = cursor->OpenBlob(field, image.data(), TBlobOpenMode::Read);
    TBlobBytes value(size);
    EXPECT_EQ(cursor->ReadBlob(field, image.data(), 0, size + 10, value.data()), size);
    cursor->CloseBlob(field, image.data());
    return value;
  }
  TBlobBytes Get(std::int64_t id, int field) {
    std::vector<std::uint8_t> image = Find(id);
    return Read(image, field);
  }
  void Modify(std::int64_t id, int field, const TBlobBytes& value) {
    std::vector<std::uint8_t> image = Find(id);
    SetBlob(image, field, value);
    cursor->ModifyRecord(image);
    CloseBlobs(image);
  }
  // Every chain the records name, for the hand reading of the BLOB file.
  std::vector<std::pair<std::uint32_t, std::int32_t>> Slots() {
    std::vector<std::pair<std::uint32_t, std::int32_t>> slots;
    TDataFile& data = Table().DataFile();
    std::vector<std::uint8_t> image;
    for (std::uint32_t slot = 1; slot <= data.PageSlots(); ++slot) {
      if (!data.ReadRecord(slot, image)) continue;
      for (int field : {kNotes, kPicture}) {
        const std::uint8_t* p = image.data() + Table().FieldByNumber(field)->FieldOffset() + 1;
        if (LoadU32LE(p) != 0)
          slots.emplace_back(LoadU32LE(p), static_cast<std::int32_t>(LoadU32LE(p + 4)));
      }
    }
    return slots;
  }
  std::vector<std::string> Verify(bool repair) {
    std::vector<std::string> messages;
    TTableProgress progress;
    progress.message = [&](const std::string& m) { messages.push_back(m); };
    InstallIndexCheck(Table());
    if (repair) {
      Table().RepairTable(progress);
    } else {
      Table().VerifyTable(progress);
    }
    return messages;
  }
};

std::string Md5Key(const std::string& password) {
  unsigned char digest[16];
  unsigned int n = 0;
  EVP_Digest(password.data(), password.size(), digest, &n, EVP_md5(), nullptr);
  return std::string(reinterpret_cast<char*>(digest), 16);
}

bool Has(const std::vector<std::string>& messages, const std::string& text) {
  return std::any_of(messages.begin(), messages.end(),
                     [&](const std::string& m) { return m.find(text) != std::string::npos; });
}

// ---------------------------------------------------------------------------

TEST(CursorBlob, ValuesOfEverySizeAtEveryLevelRoundTripAndReuseTheirBlocks) {
  constexpr std::uint32_t kBlockSize = 256;
  constexpr std::size_t kPayload = kBlockSize - 18;
  const std::vector<std::size_t> sizes = {
      0, 1, kPayload - 1, kPayload, kPayload + 1, 5 * kPayload + 7};
  for (const std::string password : {"", "Pa55word"}) {
    for (int level = 0; level <= 9; ++level) {
      SCOPED_TRACE("level " + std::to_string(level) + (password.empty() ? "" : " encrypted"));
      TNotesTable t(static_cast<std::uint8_t>(level), kBlockSize, password);
      std::vector<TBlobBytes> notes, pictures;
      for (std::size_t i = 0; i < sizes.size(); ++i) {
        notes.push_back(Value(sizes[i], static_cast<unsigned>(i), true));
        pictures.push_back(
            Value(sizes[sizes.size() - 1 - i], static_cast<unsigned>(i + 50), false));
        t.Insert(static_cast<std::int64_t>(i), notes[i], pictures[i]);
      }
      t.Open();
      for (std::size_t i = 0; i < sizes.size(); ++i) {
        EXPECT_EQ(t.Get(static_cast<std::int64_t>(i), kNotes), notes[i]) << i;
        EXPECT_EQ(t.Get(static_cast<std::int64_t>(i), kPicture), pictures[i]) << i;
      }
      // Shrunk to a third, then grown past the old size.
      for (std::size_t i = 0; i < sizes.size(); ++i) {
        notes[i].resize(notes[i].size() / 3);
        t.Modify(static_cast<std::int64_t>(i), kNotes, notes[i]);
        pictures[i] = Value(pictures[i].size() * 2 + 1, static_cast<unsigned>(i + 90), false);
        t.Modify(static_cast<std::int64_t>(i), kPicture, pictures[i]);
      }
      t.Open();
      for (std::size_t i = 0; i < sizes.size(); ++i) {
        EXPECT_EQ(t.Get(static_cast<std::int64_t>(i), kNotes), notes[i]) << i;
        EXPECT_EQ(t.Get(static_cast<std::int64_t>(i), kPicture), pictures[i]) << i;
      }
      // Rewrites of the same size keep the file's size: each new value goes
      // beside the old one, whose blocks are freed once the record names the
      // new one, and the next rewrite takes them. A first round may grow the
      // file by what the free chain lacked; a second one finds enough.
      auto rewriteAll = [&] {
        for (std::size_t i = 0; i < sizes.size(); ++i) {
          std::reverse(pictures[i].begin(), pictures[i].end());
          t.Modify(static_cast<std::int64_t>(i), kPicture, pictures[i]);
        }
        t.Table().FlushTable();
      };
      rewriteAll();
      const std::size_t before = ReadBytes(t.BlobPath()).size();
      rewriteAll();
      EXPECT_EQ(ReadBytes(t.BlobPath()).size(), before);
      for (std::size_t i = 0; i < sizes.size(); ++i) {
        EXPECT_EQ(t.Get(static_cast<std::int64_t>(i), kPicture), pictures[i]) << i;
      }
      // The file as written satisfies a reading by the format's tables.
      t.Table().FlushTable();
      const auto reading = testing::ReadBlobFileByHand(
          ReadBytes(t.BlobPath()), kBlockSize, t.Slots(), !password.empty(), Md5Key(password));
      EXPECT_TRUE(reading.faults.empty()) << reading.faults.front();
      // Deleting every record puts every block on the free chain, and new
      // values take them again before the file grows.
      while (t.cursor->RecordCount() > 0) {
        t.cursor->First();
        t.cursor->GetNextRecord();
        t.cursor->DeleteRecord();
      }
      t.Table().FlushTable();
      const auto empty = testing::ReadBlobFileByHand(ReadBytes(t.BlobPath()), kBlockSize, {},
                                                     !password.empty(), Md5Key(password));
      EXPECT_TRUE(empty.faults.empty()) << empty.faults.front();
      EXPECT_EQ(empty.freeChain.size() + 1, empty.nextBlockNumber);
      // The deleted slots hold no BLOB references.
      const std::vector<std::string> messages = t.Verify(false);
      EXPECT_EQ(messages.size(), 2u) << messages[1];
      t.Insert(1, Value(3 * kPayload, 7, false), Value(kPayload, 8, false));
      t.Table().FlushTable();
      EXPECT_EQ(ReadBytes(t.BlobPath()).size(), before);
    }
  }
}

TEST(CursorBlob, SeveralMegabytesAtTheExtremeLevels) {
  for (int level : {0, 1, 9}) {
    SCOPED_TRACE(level);
    TNotesTable t(static_cast<std::uint8_t>(level), 4096, "Pa55word");
    const TBlobBytes big = Value(3 * 1024 * 1024 + 5, 3, true);
    const TBlobBytes noise = Value(2 * 1024 * 1024, 4, false);
    t.Insert(1, big, noise);
    t.Open();
    EXPECT_EQ(t.Get(1, kNotes), big);
    EXPECT_EQ(t.Get(1, kPicture), noise);
  }
}

TEST(CursorBlob, OpenBuffersAndTheirHandles) {
  TNotesTable t;
  t.Insert(1, Bytes("first notes"), Bytes("picture"));
  std::vector<std::uint8_t> image = t.Find(1);

  // Reading a BLOB that is not open, or through a handle that is no open
  // BLOB of the cursor, is refused.
  TBlobBytes target(32);
  EXPECT_EQ(EngineErrorOf([&] { t.cursor->ReadBlob(kNotes, image.data(), 0, 4, target.data()); }),
            VOREZI_INVALIDBLOBHANDLE);
  std::vector<std::uint8_t> forged = image;
  StoreU32LE(forged.data() + t.Table().FieldByNumber(kNotes)->FieldOffset() + 1,
             static_cast<std::uint32_t>(-77));
  EXPECT_EQ(EngineErrorOf([&] { t.cursor->BlobSize(kNotes, forged.data()); }),
            VOREZI_INVALIDBLOBOFFSET);
  EXPECT_EQ(EngineErrorOf([&] { t.cursor->OpenBlob(kTitle, image.data(), TBlobOpenMode::Read); }),
            VOREZI_NOTABLOB);

  // The same BLOB opened twice shares one buffer, freed by the second close.
  EXPECT_EQ(t.cursor->OpenBlob(kNotes, image.data(), TBlobOpenMode::Read), 11u);
  EXPECT_EQ(t.cursor->OpenBlob(kNotes, image.data(), TBlobOpenMode::Read), 11u);
  EXPECT_EQ(t.cursor->OpenBlobCount(), 1);
  // A read-only BLOB is not written.
  t.cursor->WriteBlob(kNotes, image.data(), 0, 3, "xyz");
  EXPECT_EQ(t.cursor->ReadBlob(kNotes, image.data(), 0, 5, target.data()), 5u);
  EXPECT_EQ(std::string(target.begin(), target.begin() + 5), "first");
  EXPECT_EQ(t.cursor->ReadBlob(kNotes, image.data(), 11, 5, target.data()), 0u);
  t.cursor->CloseBlob(kNotes, image.data());
  EXPECT_EQ(t.cursor->OpenBlobCount(), 1);
  t.cursor->CloseBlob(kNotes, image.data());
  EXPECT_EQ(t.cursor->OpenBlobCount(), 0);
  EXPECT_EQ(image, t.Find(1));  // the slot holds its block number again

  // 128 open BLOBs at most.
  std::vector<std::vector<std::uint8_t>> copies(TDataCursor::kMaxOpenBlobs + 1, image);
  for (int i = 0; i < TDataCursor::kMaxOpenBlobs; ++i) {
    t.cursor->OpenBlob(kNotes, copies[static_cast<std::size_t>(i)].data(), TBlobOpenMode::Read);
  }
  EXPECT_EQ(
      EngineErrorOf([&] { t.cursor->OpenBlob(kNotes, copies.back().data(), TBlobOpenMode::Read); }),
      VOREZI_OPENBLOBLIMIT);
  for (int i = 0; i < TDataCursor::kMaxOpenBlobs; ++i)
    t.cursor->CloseBlob(kNotes, copies[static_cast<std::size_t>(i)].data());

  // A change that is closed without a post is dropped.
  t.cursor->OpenBlob(kPicture, image.data(), TBlobOpenMode::ReadWrite);
  t.cursor->TruncateBlob(kPicture, image.data(), 0);
  t.cursor->CloseBlob(kPicture, image.data());
  EXPECT_EQ(t.Get(1, kPicture), Bytes("picture"));

  // Two BLOB fields of one record change in one post; emptying one makes
  // the field NULL.
  image = t.Find(1);
  t.SetBlob(image, kNotes, Bytes("second notes"));
  t.SetBlob(image, kPicture, {});
  t.cursor->ModifyRecord(image);
  t.CloseBlobs(image);
  image = t.Find(1);
  EXPECT_EQ(t.Read(image, kNotes), Bytes("second notes"));
  EXPECT_EQ(image[t.Table().FieldByNumber(kPicture)->FieldOffset()], 0);
  EXPECT_EQ(LoadU32LE(image.data() + t.Table().FieldByNumber(kPicture)->FieldOffset() + 1), 0u);

  // A record copied with its BLOBs gets chains of its own: changing the
  // copy leaves the original as it was.
  image = t.Find(1);
  SetFieldValue(*t.Table().FieldByNumber(kId), image.data(), TFieldValue::OfInteger(2), 0);
  t.cursor->InsertRecord(image);
  t.Modify(2, kNotes, Bytes("the copy's notes"));
  EXPECT_EQ(t.Get(1, kNotes), Bytes("second notes"));
  EXPECT_EQ(t.Get(2, kNotes), Bytes("the copy's notes"));
  t.Table().FlushTable();
  const auto reading = testing::ReadBlobFileByHand(ReadBytes(t.BlobPath()), 256, t.Slots(), false);
  EXPECT_TRUE(reading.faults.empty()) << reading.faults.front();
}

TEST(CursorBlob, AnotherProgramRewritesABlobUnderTheCursor) {
  TNotesTable t;
  t.Insert(1, Bytes("as first written"), Bytes("p"));
  t.session->session.SetLockProtocol(TLockProtocol::lpOptimistic);
  std::vector<std::uint8_t> held = t.Find(1);
  // The edit starts: the image it began from is the one a post checks.
  ASSERT_EQ(t.cursor->GetCurrentRecord(held.data(), true), 0);

  // Another program rewrites the BLOB under a new identifier; the blocks of
  // the old value are freed.
  {
    TTableSession other(t.folder.engine, t.folder.dir.Path());
    TTableRequest request;
    request.name = "notes";
    TDataCursor cursor(*other.directory, request);
    cursor.SetIndexByName("ById");
    std::vector<std::uint8_t> key = cursor.NewRecord();
    SetFieldValue(*cursor.Table().FieldByNumber(kId), key.data(), TFieldValue::OfInteger(1), 0);
    ASSERT_TRUE(cursor.FindKey(false, key.data(), nullptr, 0, false, 0));
    std::vector<std::uint8_t> image(cursor.Table().RecordSize());
    cursor.GetCurrentRecord(image.data());
    const TBlobBytes value = Bytes("rewritten by another program");
    cursor.OpenBlob(kNotes, image.data(), TBlobOpenMode::ReadWrite);
    cursor.TruncateBlob(kNotes, image.data(), 0);
    cursor.WriteBlob(kNotes, image.data(), 0, value.size(), value.data());
    cursor.ModifyRecord(image);
    cursor.CloseBlob(kNotes, image.data());
  }
  // The held image names blocks that no longer carry its identifier: the
  // record is read again and its new value loaded. (Without strict change
  // detection the blocks cached with the held image would be trusted, and
  // the old value read, consistent with the image.)
  t.session->session.SetStrictChangeDetection(true);
  EXPECT_EQ(t.Read(held, kNotes), Bytes("rewritten by another program"));
  // Posting the edit would write over the other program's change: refused.
  t.SetBlob(held, kNotes, Bytes("stale edit"));
  EXPECT_EQ(EngineErrorOf([&] { t.cursor->ModifyRecord(held); }), VOREZI_KEYORRECDELETED);
  t.CloseBlobs(held);
  EXPECT_EQ(t.Get(1, kNotes), Bytes("rewritten by another program"));
}

TEST(CursorBlob, MemoWordsFollowTheRecordInTheFullTextIndex) {
  TNotesTable t;
  auto sound = [&] {
    return CheckTableIndexes(
        t.Table(), [](const std::string& m) { ADD_FAILURE() << m; }, false);
  };
  auto words = [&](std::int64_t id) {
    TTableIndexes indexes(t.Table());
    return indexes.TextKeys(t.Find(id).data()).size();
  };
  t.Insert(1, Bytes("river stone river"), Bytes("x"), "Harbour");
  // Harbour, RIVER and STONE, each once.
  EXPECT_EQ(words(1), 3u);
  EXPECT_TRUE(sound());
  t.Modify(1, kNotes, Bytes("quiet meadow lantern orchard"));
  EXPECT_EQ(words(1), 5u);
  EXPECT_TRUE(sound());
  t.Modify(1, kNotes, {});
  EXPECT_EQ(words(1), 1u);
  EXPECT_TRUE(sound());
  t.Modify(1, kNotes, Bytes("orchard"));
  t.cursor->DeleteRecord();
  EXPECT_TRUE(sound());
}

TEST(CursorBlob, ChangingOnlyABlobMovesTheDataChangeCounter) {
  TNotesTable t;
  t.Insert(1, Bytes("one"), Bytes("two"));
  const std::string before = ReadBytes(t.folder.Path("notes.dat"));
  t.Modify(1, kPicture, Bytes("three"));
  const std::string after = ReadBytes(t.folder.Path("notes.dat"));
  EXPECT_NE(after.substr(0, 4), before.substr(0, 4));
}

// A table written by hand from the format tables: the data file's header,
// descriptors and records, the BLOB file's chains (the memo compressed by
// zlib itself), all enciphered with OpenSSL's Blowfish; no index file, so
// the engine makes one and builds the primary index from the records.
TEST(CursorBlob, ATableWrittenByHandReadsValueForValue) {
  using testing::StoreLE;
  for (const std::string password : {"", "Hand5ome"}) {
    SCOPED_TRACE(password);
    constexpr std::uint32_t kBlockSize = 128;
    constexpr std::size_t kRecordSize = 48;  // 25 + 5 (Id) + 9 (Memo) + 9 (Data)
    const std::size_t records = 512 + 3 * 768;
    const std::vector<TBlobBytes> memos = {Value(1000, 1, true), {}, Value(30, 2, true)};
    const std::vector<TBlobBytes> data = {Value(5, 3, false), Value(400, 4, false), {}};
    testing::THandBlobFile blob(kBlockSize);
    std::string dat(records + memos.size() * kRecordSize, '\0');
    StoreLE(dat, 8, 6, 1);
    unsigned int n = 0;
    EVP_Digest(kDefaultEngineSignature.data(), kDefaultEngineSignature.size(),
               reinterpret_cast<unsigned char*>(&dat[9]), &n, EVP_md5(), nullptr);
    StoreLE(dat, 29, memos.size() + 1, 4);  // NextRecordNumber
    StoreLE(dat, 33, memos.size(), 4);      // LastRecordID
    StoreLE(dat, 41, memos.size(), 4);      // LiveRecordCount
    StoreLE(dat, 45, kRecordSize, 2);
    StoreLE(dat, 47, 3, 2);
    StoreLE(dat, 49, 2, 2);  // BlobFieldCount
    StoreLE(dat, 51, kBlockSize, 4);
    StoreLE(dat, 59, 1024, 4);
    auto field = [&](std::size_t number, const std::string& name, int type, int sub, int physical,
                     int offset, int level) {
      const std::size_t d = 512 + (number - 1) * 768;
      StoreLE(dat, d, number, 2);
      dat[d + 2] = static_cast<char>(name.size());
      dat.replace(d + 3, name.size(), name);
      StoreLE(dat, d + 164, type, 1);
      StoreLE(dat, d + 165, sub, 1);
      StoreLE(dat, d + 169, physical, 2);
      StoreLE(dat, d + 172, offset, 2);
      StoreLE(dat, d + 479, level, 1);
    };
    field(1, "Id", 6, 0, 4, 25, 0);
    field(2, "Memo", 3, 22, 8, 30, 6);
    field(3, "Data", 3, 0, 8, 39, 0);
    std::int32_t blobId = 0;
    for (std::size_t i = 0; i < memos.size(); ++i) {
      const std::size_t r = records + i * kRecordSize;
      StoreLE(dat, r + 1, i + 1, 4);
      StoreLE(dat, r + 5, i + 1, 4);
      dat[r + 25] = 1;
      StoreLE(dat, r + 26, 100 + i, 4);
      auto slot = [&](std::size_t at, const TBlobBytes& stored) {
        if (stored.empty()) return;
        const std::uint32_t first = blob.AddChain(stored, ++blobId);
        dat[r + at] = 1;
        StoreLE(dat, r + at + 1, first, 4);
        StoreLE(dat, r + at + 5, static_cast<std::uint32_t>(blobId), 4);
      };
      slot(30, memos[i].empty() ? TBlobBytes{} : testing::ZlibStream(memos[i], 6));
      slot(39, data[i]);
      // The hash leaves the BLOB slots out (taken as zeros).
      std::string hashed = dat.substr(r + 25, kRecordSize - 25);
      std::fill_n(hashed.begin() + 5, 9, '\0');
      std::fill_n(hashed.begin() + 14, 9, '\0');
      EVP_Digest(hashed.data(), hashed.size(), reinterpret_cast<unsigned char*>(&dat[r + 9]), &n,
                 EVP_md5(), nullptr);
    }
    StoreLE(dat, 55, static_cast<std::uint32_t>(blobId), 4);  // LastBlobID
    const std::string key = Md5Key(password);
    if (!password.empty()) {
      auto run = [&](std::size_t at, std::size_t bytes) {
        reference::OpenSSLBlowfish unit("BF-CBC", key.data(), 16, true);
        unit.Run(reinterpret_cast<std::uint8_t*>(&dat[at]), static_cast<int>(bytes));
      };
      dat[172] = 1;
      dat.replace(173, 16, key);
      run(173, 16);
      run(512, 3 * 768);
      for (std::size_t i = 0; i < memos.size(); ++i) run(records + i * kRecordSize, kRecordSize);
    }
    TNotesTable t([&](const std::string& folder) {
      WriteBytes(folder + "/notes.dat", dat);
      WriteBytes(folder + "/notes.blb", blob.Bytes(!password.empty(), key));
    });
    t.password = password;
    t.Open();
    std::vector<std::uint8_t> image(t.Table().RecordSize());
    t.cursor->First();
    for (std::size_t i = 0; i < memos.size(); ++i) {
      ASSERT_EQ(t.cursor->GetNextRecord(image.data()), 0);
      EXPECT_EQ(GetFieldValue(*t.Table().FieldByNumber(1), image.data()).integer,
                static_cast<std::int64_t>(100 + i));
      EXPECT_EQ(t.Read(image, 2), memos[i]) << i;
      EXPECT_EQ(t.Read(image, 3), data[i]) << i;
    }
    EXPECT_TRUE(t.Verify(false).size() == 2) << t.Verify(false).back();
  }
}

TEST(CursorBlob, DamagedChainsFailWithTheirErrorsAndRepairMendsThem) {
  constexpr std::uint32_t kBlockSize = 64;  // payload 46: values of several blocks
  using namespace blob_layout;
  struct TCase {
    const char* what;
    std::function<void(std::string& file, std::uint32_t first)> damage;
    std::uint16_t code;
    const char* message;
  };
  auto at = [](std::uint32_t block, std::size_t offset) {
    return static_cast<std::size_t>(BlockOffset(kBlockSize, block)) + offset;
  };
  const TCase cases[] = {
      {"a loop back to the first block",
       [&](std::string& f, std::uint32_t first) {
         testing::StoreLE(f, at(first + 1, kNextBlockAt), first, 4);
       },
       VOREZI_MEMOCORRUPT, "Recursive intra-block pointer in BLOB file for physical record # 1"},
      {"an early end",
       [&](std::string& f, std::uint32_t first) {
         testing::StoreLE(f, at(first + 1, kNextBlockAt), 0, 4);
       },
       VOREZI_ENDOFBLOB, "BLOB size mismatch in BLOB file for physical record # 1"},
      {"a block beyond the file",
       [&](std::string& f, std::uint32_t first) {
         testing::StoreLE(f, at(first, kNextBlockAt), 99999, 4);
       },
       VOREZI_MEMOCORRUPT, "Invalid intra-block pointer in BLOB file for physical record # 1"},
      {"a wrong BlobID in a later block",
       [&](std::string& f, std::uint32_t first) {
         testing::StoreLE(f, at(first + 2, kBlobIdAt), 4242, 4);
       },
       VOREZI_MEMOCORRUPT, "Invalid intra-block pointer in BLOB file for physical record # 1"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    TNotesTable t(0, kBlockSize);
    const TBlobBytes value = Value(4 * 46 + 10, 9, false);
    t.Insert(1, value, Bytes("small"));
    t.Insert(2, Bytes("other"), Value(100, 10, false));
    const std::uint32_t first = t.Slots().front().first;
    t.cursor.reset();
    std::string file = ReadBytes(t.BlobPath());
    c.damage(file, first);
    WriteBytes(t.BlobPath(), file);
    t.Open();
    std::vector<std::uint8_t> image = t.Find(1);
    EXPECT_EQ(EngineErrorOf([&] { t.cursor->OpenBlob(kNotes, image.data(), TBlobOpenMode::Read); }),
              c.code);
    EXPECT_EQ(t.cursor->OpenBlobCount(), 0);
    EXPECT_TRUE(Has(t.Verify(false), c.message));
    // Repair cuts the chain, makes the record's value what the chain still
    // holds, and gives the blocks cut off back to the free chain.
    t.cursor.reset();
    {
      TTableRequest request;
      request.name = "notes";
      request.exclusive = true;
      t.cursor = std::make_unique<TDataCursor>(*t.session->directory, request);
      EXPECT_TRUE(
          Has(t.Verify(true), std::string(c.message) + " (logical record ID of 1), error fixed"));
      const std::vector<std::string> after = t.Verify(false);
      EXPECT_EQ(after.size(), 2u) << after[1];
      EXPECT_EQ(t.Get(2, kPicture), Value(100, 10, false));
      const TBlobBytes kept = t.Get(1, kNotes);
      EXPECT_TRUE(std::equal(kept.begin(), kept.end(), value.begin()));
      t.Table().FlushTable();
      const auto reading =
          testing::ReadBlobFileByHand(ReadBytes(t.BlobPath()), kBlockSize, t.Slots(), false);
      EXPECT_TRUE(reading.faults.empty()) << reading.faults.front();
    }
  }
}

// A BLOB file whose header counts 2^32 blocks on a file of a few: verify,
// which leaves the count as it is, walks the blocks the file holds (it had
// sized its tables and loops by the count, a gigabyte and billions of steps,
// and then called the sound free chain broken); repair sets the count from
// the file and every value reads back.
TEST(CursorBlob, ABlockCountBeyondTheFileIsReportedAndNotWalked) {
  TNotesTable t(0, 64);
  t.Insert(1, Value(300, 3, false), Bytes("one"));
  t.Insert(2, Bytes("two"), Value(200, 4, false));
  t.Insert(3, Value(250, 5, false), Bytes("three"));
  t.Find(3);
  t.cursor->DeleteRecord();  // its blocks go to the free chain
  t.cursor.reset();
  std::string file = ReadBytes(t.BlobPath());
  testing::StoreLE(file, blob_layout::kNextBlockNumberAt, 0xFFFFFFFFu, 4);
  WriteBytes(t.BlobPath(), file);

  TTableRequest request;
  request.name = "notes";
  request.checkHeaders = false;  // as verify opens a table
  t.cursor = std::make_unique<TDataCursor>(*t.session->directory, request);
  const std::vector<std::string> found = t.Verify(false);
  EXPECT_TRUE(Has(found, "Physical BLOB block count not correct"));
  EXPECT_FALSE(Has(found, "Invalid free BLOB block chain"));
  EXPECT_FALSE(Has(found, "physical record #"));

  t.cursor.reset();
  request.exclusive = true;
  t.cursor = std::make_unique<TDataCursor>(*t.session->directory, request);
  EXPECT_TRUE(Has(t.Verify(true), "Physical BLOB block count not correct, error fixed"));
  const std::vector<std::string> after = t.Verify(false);
  EXPECT_EQ(after.size(), 2u) << after[1];
  EXPECT_EQ(t.Get(1, kNotes), Value(300, 3, false));
  EXPECT_EQ(t.Get(2, kPicture), Value(200, 4, false));
}

// A compressed memo whose chain was cut cannot be inflated any more; the
// record still keeps its other fields and keys through a repair (whose index
// rebuild would otherwise delete it), and its other fields change and it is
// deleted as any other.
TEST(CursorBlob, ARecordWhoseMemoCannotBeReadSurvivesRepair) {
  TNotesTable t(9, 64);
  t.Insert(1, Value(2000, 5, false), Bytes("p"), "Kept");
  t.Insert(2, Bytes("second"), Bytes("q"), "Other");
  const std::uint32_t first = t.Slots().front().first;
  t.cursor.reset();
  std::string file = ReadBytes(t.BlobPath());
  testing::StoreLE(
      file,
      static_cast<std::size_t>(blob_layout::BlockOffset(64, first + 1)) + blob_layout::kNextBlockAt,
      0, 4);
  WriteBytes(t.BlobPath(), file);
  TTableRequest request;
  request.name = "notes";
  request.exclusive = true;
  t.cursor = std::make_unique<TDataCursor>(*t.session->directory, request);
  t.Verify(true);
  EXPECT_EQ(t.cursor->RecordCount(), 2u);
  std::vector<std::uint8_t> image = t.Find(1);
  EXPECT_EQ(GetFieldValue(*t.Table().FieldByNumber(kTitle), image.data()).text, "Kept");
  EXPECT_EQ(EngineErrorOf([&] { t.Read(image, kNotes); }), VOREZI_UNCOMPRESS);
  const std::vector<std::string> after = t.Verify(false);
  EXPECT_EQ(after.size(), 2u) << after[1];
  // Its other fields change; the record can go, its blocks with it.
  image = t.Find(1);
  SetFieldValue(*t.Table().FieldByNumber(kTitle), image.data(), TFieldValue::OfText("Renamed"), 0);
  t.cursor->ModifyRecord(image);
  EXPECT_EQ(GetFieldValue(*t.Table().FieldByNumber(kTitle), t.Find(1).data()).text, "Renamed");
  t.cursor->DeleteRecord();
  const std::vector<std::string> last = t.Verify(false);
  EXPECT_EQ(last.size(), 2u) << last[1] << "\n" << last[2];
}

TEST(CursorBlob, BackupAndRestoreCarryTheBlobFile) {
  TNotesTable t(6, 128, "Pa55word");
  const TBlobBytes notes = Value(5000, 11, true);
  t.Insert(1, notes, Value(700, 12, false));
  t.cursor.reset();
  const std::string backup = t.folder.Path("all.bak");
  std::vector<std::string> log;
  TBackupCallbacks callbacks;
  callbacks.log = [&](const std::string& line) { log.push_back(line); };
  ASSERT_TRUE(BackupDatabase(*t.session->directory, backup, {}, "", 6, callbacks)) << log.back();
  EXPECT_TRUE(Has(log, "Backing up table notes (BLOBs) "));
  const std::string blobBefore = ReadBytes(t.BlobPath());
  WriteBytes(t.BlobPath(), std::string(blobBefore.size(), '\0'));
  ASSERT_TRUE(RestoreDatabase(*t.session->directory, backup, {}, callbacks)) << log.back();
  EXPECT_TRUE(Has(log, "Restoring table notes (BLOBs) "));
  EXPECT_EQ(ReadBytes(t.BlobPath()), blobBefore);
  t.Open();
  EXPECT_EQ(t.Get(1, kNotes), notes);
}

}  // namespace
}  // namespace vorezi
