// The data file of a table: a 512-byte header, one 768-byte descriptor per
// field, then the records, all of one size, addressed by their 1-based slot
// number. The records are the pages of the buffered file beneath; header and
// descriptors stay in memory while the file is open, each with a modified
// flag, and are written when the table flushes.
//
// In an encrypted table everything but the header is enciphered buffer by
// buffer (the whole descriptor area as one buffer, each record as one) with
// the cipher state of the session password that fits the header's check.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/data/FieldCodec.h"
#include "engine/cache/TBufferedFile.h"
#include "engine/data/TDataHeader.h"
#include "engine/data/TDataPassword.h"
#include "engine/data/TFieldDescriptor.h"
#include "engine/data/TSessionHooks.h"

namespace vorezi {

class TRecord;

// What a table's creator sets in the header besides the fields.
struct TTableProperties {
  std::uint32_t LocaleID = 0;
  std::uint16_t UserMajorVersion = 0;
  std::uint16_t UserMinorVersion = 0;
  std::int32_t LastAutoIncValue = 0;
  std::uint32_t BlobBlockSize = 512;
  std::uint32_t IndexPageSize = 4096;
  std::string Description;
  bool Encrypted = false;
  TPasswordCheck PasswordCheck{};
};

// Whether every field of `fields` lies inside a record of `recordSize` bytes
// with its null flag, and no descriptor claims a system field's number: what
// reading a field of a record needs.
bool SoundLayout(const TFieldList& fields, std::uint32_t recordSize);

// Thread contract: used by one session's thread at a time.
class TDataFile : public TBufferedFile {
 public:
  // `session` gives the passwords and the flush setting; `table` (may be
  // null) the cache hooks and the name errors are raised with.
  TDataFile(TSessionHooks& session, TTableCacheHooks* table, TFileRegistry& registry);
  ~TDataFile() override;

  void SetDatabaseName(std::string databaseName) { databaseName_ = std::move(databaseName); }
  const std::string& DatabaseName() const { return databaseName_; }
  TSessionHooks& Session() const { return session_; }

  // ---- Opening and creating ----------------------------------------------

  // Opens the file and checks in order: version (12035 VOREZI_OLDVERSION below
  // 6, 12036 VOREZI_BADSIGNATURE above), signature digest (the engine's or the
  // default signature's, else 12036 VOREZI_BADSIGNATURE), field count
  // (8961 VOREZI_HEADERCORRUPT above 1024), the password of an encrypted table
  // (10498 VOREZI_NOTSUFFTABLERIGHTS), then reads the descriptors and sets up
  // the cache. A header or descriptor area that cannot be read whole, or a
  // field layout that does not fit the record size, raises
  // 8961 VOREZI_HEADERCORRUPT. The layout check can be left out by a caller
  // that only checks or repairs the header and reads no fields; such a
  // caller also gets a table whose field count is above 1024 or more than
  // the file holds, with the descriptors the file does hold, for the header
  // check to report and repair to work the count out.
  void OpenDataFile(bool checkLayout = true);
  // Creates the file with a zeroed header: version 6, the engine's signature
  // digest, NextRecordNumber 1, header marked modified. With mustNotExist
  // an entry of that name (a file or a link) fails instead of being reused.
  void CreateDataFile(bool mustNotExist = false);
  void SetTableProperties(const TTableProperties& properties);
  // Copies the descriptors, lays them out, counts BLOB fields
  // (9498 VOREZI_BLOBLIMIT above 128) and computes the record size
  // (9477 VOREZI_RECTOOBIG at 65535 or more).
  void SetFieldDescriptors(const TFieldList& fields);

  // ---- Header and descriptors --------------------------------------------
  const TDataHeader& Header() const { return header_; }
  void ReadHeader() override;
  void WriteHeader(bool force) override;
  void MarkHeaderModified() override;
  bool HeaderChanged() override;
  void CheckHeader() override;
  bool VerifyFile(const TVerifyCallback& progress, bool verifyOnly) override;
  void ReadDescriptors();
  void WriteDescriptors();
  bool DescriptorsModified() const { return descriptorsModified_; }
  void EmptyDataFile();

  // ---- Fields --------------------------------------------------------------
  const TFieldList& Fields() const { return fields_; }
  std::size_t FieldCount() const { return fields_.size(); }
  // -1 and -2 give the system fields, 1..n the descriptors; else null.
  const TFieldDescriptor* FieldByNumber(int number) const;
  const TFieldDescriptor* FieldByName(std::string_view name) const;
  // 0 when no field has the name.
  int FieldNumberOfName(std::string_view name) const;
  // Replaces number, name, subtype, description, required flag, minimum,
  // maximum and default of field n.
  void AlterFieldAttributes(int number, const TFieldDescriptor& attributes);

  // ---- Counters (each change marks the header modified) -------------------
  void IncRecordCount();
  void DecRecordCount();
  void SetRecordCount(std::uint32_t count);
  std::int32_t NextRecordID();
  std::int32_t NextBlobID();
  void SetLastAutoIncValue(std::int32_t value);
  void SetLastRecordID(std::int32_t value);
  std::uint32_t FreeChainHead() const;
  void SetFreeChainHead(std::uint32_t slot);

  // ---- Header check and repair -------------------------------------------
  // Reports every fault of the header and descriptors through `progress`;
  // with repair, also fixes what can be fixed. True when nothing was found.
  //
  // Repair never changes how an intact record reads: the field count,
  // record size and each descriptor's type, subtype, size, physical size and
  // offset are weighed against one another (FieldLayoutEvidence.h), a value
  // the others contradict is set back from them, and where they do not
  // single a value out the layout is in doubt (LayoutInDoubt): every fault
  // is then reported as one that "cannot be fixed" and nothing changes.
  // Record slots are cut or recounted, and the free chain emptied for
  // rebuilding, only under a settled layout that places every field.
  // openCheck (verifyOnly, what opening checks) lets whole record slots
  // beyond the header's count pass: they are what a writer that ended
  // between writing appended records and writing the header left, the count
  // governs until then, and the next append writes over them (verify still
  // reports them, and repair counts them in).
  bool VerifyDataFile(const TVerifyCallback& progress, bool verifyOnly, bool openCheck = false);
  // Whether the last header check left the field layout in doubt: the
  // witnesses of a placement (field count, physical sizes, types and sizes,
  // offsets, record size) disagreed and did not single out one value. A
  // repair then changes nothing, since every guess would change how intact
  // records read.
  bool LayoutInDoubt() const { return layoutInDoubt_; }
  // Whether every field lies inside the record (what opening checks).
  bool LayoutIsSound() const;
  // Whether the layout is sound and the records fill the file exactly, so
  // that every slot lies where the record size puts it.
  bool LayoutExplainsFile();

  // The deleted slots among those the file holds, each with its free-chain
  // link, in slot order.
  using TDeletedSlots = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
  TDeletedSlots DeletedSlots();
  // Whether the chain from `head` visits each deleted slot exactly once (and
  // no live one) and ends.
  static bool FreeChainIsSound(std::uint32_t head, const TDeletedSlots& deleted);
  // Links every deleted slot into the free chain and makes it the header's.
  void RelinkFreeChain(const TDeletedSlots& deleted);
  // The slots among `deleted` that are live records whose status byte was
  // damaged: each links to itself, as a live record's bytes 1..4 hold its
  // own number and no freed slot's link ever does, and the free chain from
  // `head` does not reach it. Taken out of `deleted`.
  static std::vector<std::uint32_t> TakeLiveSlotsMarkedDeleted(std::uint32_t head,
                                                               TDeletedSlots& deleted);
  // Marks the slot's record live again (status 0).
  void RestoreLiveStatus(std::uint32_t slot);

  // ---- Records ------------------------------------------------------------
  // A slot's record, pinned (the caller releases it), asking again while the
  // cache reports that another program changed the table; a table that keeps
  // changing under every attempt raises 8962 VOREZI_FILECORRUPT.
  TRecord* PinnedRecord(std::uint32_t slot, TReadAhead direction = TReadAhead::None,
                        TReadAheadSource* source = nullptr);
  // The record slots both the header and the file hold: a damaged
  // NextRecordNumber may claim slots far beyond the file's end, which checks
  // that visit every slot must not read.
  std::uint32_t SlotsInFile();

  // A zeroed record image with every field's default applied.
  std::vector<std::uint8_t> NewRecordImage() const;
  // Checks the constraints, gives a NULL auto-increment field its value and
  // the record its RecordID and RecordHash, stores it in a free or new slot
  // and counts it. Returns the slot. The image receives what was filled in.
  std::uint32_t InsertRecord(std::vector<std::uint8_t>& image);
  // The two halves of InsertRecord, for a caller that checks the finished
  // image (its keys) before anything is stored: the first fills the image
  // and changes nothing, the second stores it and moves the counters.
  struct TPreparedInsert {
    std::int32_t lastAutoInc = 0;
    std::int32_t recordID = 0;
  };
  TPreparedInsert PrepareInsert(std::vector<std::uint8_t>& image) const;
  std::uint32_t StoreInsert(std::vector<std::uint8_t>& image, const TPreparedInsert& prepared);
  // Checks the constraints of a changed image and gives it the stored
  // record's status, link and RecordID and its new hash.
  void PrepareUpdate(std::vector<std::uint8_t>& image, const std::uint8_t* stored) const;
  // Rewrites a live record (its RecordID kept, hash recomputed).
  void UpdateRecord(std::uint32_t slot, std::vector<std::uint8_t>& image);
  void DeleteRecord(std::uint32_t slot);
  // Copies a slot's plain image; whether the record is live.
  bool ReadRecord(std::uint32_t slot, std::vector<std::uint8_t>& image);
  // The record hash of an image: MD5 of bytes 25 .. RecordSize-1 with the
  // null flag and the 8 value bytes of every BLOB field taken as 0.
  std::array<std::uint8_t, 16> ComputeRecordHash(const std::uint8_t* image) const;

  // ---- Encryption ---------------------------------------------------------
  bool Encrypted() const { return header_.Encrypted(); }
  // The buffer ciphers of the table: with the table's password entry when
  // the header says the table is encrypted, else nothing.
  void EncryptTableBuffer(std::uint8_t* buffer, std::size_t length) const;
  void DecryptTableBuffer(std::uint8_t* buffer, std::size_t length) const;
  // Adds the password to the session, takes its entry as the table's and
  // returns the check value for the header (10498 VOREZI_NOTSUFFTABLERIGHTS
  // when the session ends up without it).
  TPasswordCheck ComputePasswordCheck(std::string_view password);
  // Takes the session entry that fits the check as the table's
  // (10498 VOREZI_NOTSUFFTABLERIGHTS when none fits and the session's callback
  // adds none).
  void FindTablePassword(const std::uint8_t check[16]);
  const TDataPassword& TablePassword() const { return tablePassword_; }

  // ---- Buffered file parameters -------------------------------------------
  std::unique_ptr<TBuffer> NewBuffer() override;
  std::uint16_t CorruptErrorCode() const override;
  void CheckGrowth() override;
  void IncPageCount() override;
  std::size_t CacheLimit() override;
  std::size_t ReadAheadLimit() override;
  std::int64_t PageBytesOnDisk() override { return header_.RecordSize(); }
  std::int64_t PageBytesInMemory() override { return header_.RecordSize(); }
  std::int64_t FirstPageOffset() override;
  std::uint32_t PageSlots() override;
  std::int32_t HeaderChangeCount() override { return header_.ChangeCount(); }
  std::size_t RecentSearchDepth() override { return 4; }
  std::size_t GrowthStep() override { return 64; }
  void Close() override;

 private:
  [[noreturn]] void Raise(std::uint16_t code) const;
  // The first `count` descriptor blocks, or as many whole ones as the file
  // holds, deciphered.
  TFieldList ReadDescriptorBlocks(std::size_t count);
  // The check's part of VerifyDataFile that settles the field count: the
  // header's when it fits the file, else the run of descriptors that does.
  std::size_t SettledFieldCount(TFieldList& blocks);
  std::string TableName() const;
  std::uint32_t AllocateSlot();

  TSessionHooks& session_;
  std::string databaseName_;
  TDataHeader header_;
  TFieldList fields_;
  bool descriptorsModified_ = false;
  bool partialDescriptors_ = false;
  bool layoutInDoubt_ = false;
  TDataPassword tablePassword_;
  // The change counter as this object last read it from the file or wrote
  // it there.
  std::int32_t diskChangeCount_ = 0;
};

// The LastUpdated value of a local date and time given as a day number and
// milliseconds of the day.
double LastUpdatedValue(std::int32_t dayNumber, std::int32_t msec);

}  // namespace vorezi
