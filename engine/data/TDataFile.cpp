/*
 * Manages a table's data file. The file holds a fixed-size header at offset 0, then one descriptor
 * block per field (enciphered when the table is encrypted), then fixed-size record slots numbered
 * from 1. It is built on a buffered page file in which each page is one record, so the slot count,
 * the first page offset and the cache limits all come from the header. Opening reads the header,
 * checks the stamp, finds the key, then reads and checks the descriptors; creating starts a blank
 * header that SetTableProperties and SetFieldDescriptors fill. Header changes stay in memory with
 * the change counter advanced until WriteHeader, and HeaderChanged compares that counter with the
 * disk copy to notice writes by other programs.
 */
#include "engine/data/TDataFile.h"

#include <algorithm>
#include <cstring>

#include "engine/util/ByteOrder.h"
#include "engine/util/Counter32.h"
#include "engine/data/FieldDateTime.h"
#include "engine/data/FieldRules.h"
#include "engine/base/TDataEngine.h"
#include "engine/cache/TableFileHeader.h"
#include "engine/crypto/TMD5.h"
#include "engine/data/TRecord.h"
#include "engine/locale/TableLocaleText.h"

namespace vorezi {

namespace {

// The descriptor area starts right after the header, and record slots start after the descriptor
// area (see FirstPageOffset).
constexpr std::int64_t kDescriptorAreaOffset = kDataHeaderSize;

// The cache's overhead per cached record, counted against the buffer budget.
constexpr std::int64_t kRecordCacheOverhead = 36;

// Computed in 64 bits, so a large field count times the block size cannot overflow before it is
// added to file offsets.
std::int64_t DescriptorAreaBytes(std::size_t count) {
  return static_cast<std::int64_t>(count) * static_cast<std::int64_t>(kFieldDescriptorSize);
}

}  // namespace

// Worked example: dayNumber 693595 with msec at half of kMillisecondsPerDay gives 1.5, from which
// the bias is then subtracted.
double LastUpdatedValue(std::int32_t dayNumber, std::int32_t msec) {
  // Day count since 1899-12-30 (its day number is 693594), less the bias.
  return static_cast<double>(dayNumber - 693594) +
         static_cast<double>(msec) / static_cast<double>(kMillisecondsPerDay) - kLastUpdatedBias;
}

// The password is tied to the registry's engine from the start; OpenDataFile resets it, and
// FindTablePassword or ComputePasswordCheck replace it.
TDataFile::TDataFile(TSessionHooks& session, TTableCacheHooks* table, TFileRegistry& registry)
    : TBufferedFile(table, registry), session_(session), tablePassword_(&registry.Engine()) {}

TDataFile::~TDataFile() = default;

std::string TDataFile::TableName() const { return ErrorName(); }

void TDataFile::Raise(std::uint16_t code) const {
  // Every error carries the database and table name, so the message identifies the file.
  Engine().RaiseError({.code = code, .databaseName = databaseName_, .tableName = TableName()});
}

// ---- Opening and creating ---------------------------------------------------

void TDataFile::OpenDataFile(bool checkLayout) {
  Open();
  // Header and descriptors are cleared before reading, so nothing from a previous open survives a
  // failed read.
  header_.Clear();
  fields_.clear();
  descriptorsModified_ = false;
  // The key is reset before the header is read, so a previous table's key is never used to
  // decipher this file's descriptors.
  tablePassword_ = TDataPassword(&Engine());
  ReadHeader();
  // A nonzero stamp code (wrong version or signature digest) is raised before the field count or
  // descriptors are trusted.
  if (const std::uint16_t stamp = TableFileStampError(
          Engine(), header_.FileVersion(), kDataFileVersion, header_.SignatureDigest())) {
    Raise(stamp);
  }
  // Only a caller that reads no fields (the header check and repair) takes a
  // field count the file cannot hold: the descriptors it does hold are what
  // the repair works the right count out from.
  partialDescriptors_ = !checkLayout;
  layoutInDoubt_ = false;
  if (header_.FieldCount() > kMaxFieldCount && checkLayout) Raise(VOREZI_HEADERCORRUPT);
  // The key must be found before ReadDescriptors, because the descriptor area is deciphered with
  // it.
  if (header_.Encrypted()) FindTablePassword(header_.PasswordCheck());
  ReadDescriptors();
  // The layout check needs the descriptors, so it can only run after they are read.
  if (checkLayout && !LayoutIsSound()) Raise(VOREZI_HEADERCORRUPT);
  BeginUse();
}

// Every field must lie inside the record, or field access would reach past
// the record buffer; a damaged descriptor area (or one decrypted with the
// wrong key) is refused at open whether or not the header check runs.
bool TDataFile::LayoutIsSound() const { return SoundLayout(fields_, header_.RecordSize()); }

// True when the layout is sound and the bytes past the descriptor area are a whole number of
// records; a closed file counts as an empty body. Example: with RecordSize 100, a body of 300
// passes and one of 250 fails.
bool TDataFile::LayoutExplainsFile() {
  const std::int64_t body = (IsOpen() ? Size() : FirstPageOffset()) - FirstPageOffset();
  return LayoutIsSound() && body >= 0 && body % header_.RecordSize() == 0;
}

// Each field takes a one-byte null flag at its offset plus its physical size, hence the +1.
// Example: offset 30 and size 8 end at 39, so the record must be at least 39 bytes.
bool SoundLayout(const TFieldList& fields, std::uint32_t recordSize) {
  // A record shorter than the system area cannot hold any field.
  if (recordSize < kRecordFieldsOffset) return false;
  for (const TFieldDescriptor& f : fields) {
    const std::uint32_t end = static_cast<std::uint32_t>(f.FieldOffset()) + f.PhysicalSize() + 1u;
    // A descriptor never describes a system field; a negative number would
    // make the field's value be read without its null flag.
    if (f.FieldNo() < 1 || f.FieldOffset() < kRecordFieldsOffset || end > recordSize ||
        f.PhysicalSize() < ComputePhysicalSize(f.FieldType(), f.FieldSubType(), 0)) {
      return false;
    }
  }
  return true;
}

// NextRecordNumber 1 means there are no slots yet and the free chain is empty, so the first insert
// appends slot 1; the field count stays 0 until SetFieldDescriptors.
void TDataFile::CreateDataFile(bool mustNotExist) {
  Create(mustNotExist);
  header_.Clear();
  fields_.clear();
  header_.SetFileVersion(kDataFileVersion);
  header_.SetSignatureDigest(Engine().SignatureDigest().data());
  header_.SetNextRecordNumber(1);
  header_.SetModified(true);
  descriptorsModified_ = false;
  partialDescriptors_ = false;
  layoutInDoubt_ = false;
}

// The Encrypted flag set here decides whether later descriptor writes and reads are enciphered.
void TDataFile::SetTableProperties(const TTableProperties& p) {
  header_.SetLocaleID(p.LocaleID);
  header_.SetUserMajorVersion(p.UserMajorVersion);
  header_.SetUserMinorVersion(p.UserMinorVersion);
  header_.SetLastAutoIncValue(p.LastAutoIncValue);
  header_.SetBlobBlockSize(p.BlobBlockSize);
  header_.SetIndexPageSize(p.IndexPageSize);
  header_.SetDescription(p.Description);
  header_.SetEncrypted(p.Encrypted);
  header_.SetPasswordCheck(p.PasswordCheck.data());
  MarkHeaderModified();
}

// Works on a copy, so a limit error leaves fields_ and the header as they were. The record size
// must stay below 65535 because the header stores it in 16 bits.
void TDataFile::SetFieldDescriptors(const TFieldList& fields) {
  if (fields.size() > kMaxFieldCount) Raise(VOREZI_HEADERCORRUPT);
  TFieldList laid = fields;
  std::uint32_t blobs = 0;
  for (const TFieldDescriptor& f : laid) {
    if (f.IsBlob() && ++blobs > kMaxBlobFieldCount) Raise(VOREZI_BLOBLIMIT);
  }
  const std::uint32_t recordSize = LayOutFields(laid);
  if (recordSize >= 65535) Raise(VOREZI_RECTOOBIG);
  fields_ = std::move(laid);
  header_.SetFieldCount(static_cast<std::uint16_t>(fields_.size()));
  header_.SetBlobFieldCount(static_cast<std::uint16_t>(blobs));
  header_.SetRecordSize(static_cast<std::uint16_t>(recordSize));
  descriptorsModified_ = true;
  MarkHeaderModified();
}

// ---- Header and descriptors -------------------------------------------------

void TDataFile::ReadHeader() {
  TDataHeader::Image image{};
  // A file shorter than the header image is treated as a corrupt header.
  if (ReadAt(0, image.data(), kDataHeaderSize, true) !=
      static_cast<std::int64_t>(kDataHeaderSize)) {
    Raise(VOREZI_HEADERCORRUPT);
  }
  header_ = TDataHeader(image);
  header_.SetModified(false);
  // Remembers the counter as read; HeaderChanged compares the disk header against this value.
  diskChangeCount_ = header_.ChangeCount();
}

// Skips the write unless it is forced or the header is modified. The counter is advanced again and
// the time stamped before writing, so other programs see a new value.
void TDataFile::WriteHeader(bool force) {
  if (!force && !header_.Modified()) return;
  header_.SetChangeCount(NextCounter(header_.ChangeCount()));
  const TLocalNow now = LocalNow();
  header_.SetLastUpdated(LastUpdatedValue(now.day, now.msec));
  WriteAt(0, header_.Bytes().data(), kDataHeaderSize);
  if (Table() != nullptr) Table()->MarkWritten();
  header_.SetModified(false);
  diskChangeCount_ = header_.ChangeCount();
}

void TDataFile::MarkHeaderModified() {
  // Every in-memory change moves the counter, and the header stays unwritten until WriteHeader.
  header_.SetChangeCount(NextCounter(header_.ChangeCount()));
  header_.SetModified(true);
  if (Table() != nullptr) Table()->MarkWritten();
}

bool TDataFile::HeaderChanged() {
  // Compared with the counter as this object last read or wrote it: a header
  // this object changed but could not write yet (a write that failed) keeps
  // its changes until another program's write is seen.
  TDataHeader::Image image{};
  if (ReadAt(0, image.data(), kDataHeaderSize, true) !=
      static_cast<std::int64_t>(kDataHeaderSize)) {
    Raise(VOREZI_HEADERCORRUPT);
  }
  const TDataHeader onDisk(image);
  // Equal counters mean no other program has written. Otherwise the disk header replaces the
  // in-memory one.
  if (onDisk.ChangeCount() == diskChangeCount_) return false;
  header_ = onDisk;
  header_.SetModified(false);
  diskChangeCount_ = header_.ChangeCount();
  return true;
}

void TDataFile::ReadDescriptors() {
  // In partial mode at most kMaxFieldCount blocks are read and a short list is accepted; otherwise
  // the file must hold all FieldCount blocks.
  const std::size_t count = header_.FieldCount();
  TFieldList fields = ReadDescriptorBlocks(
      partialDescriptors_ ? std::min<std::size_t>(count, kMaxFieldCount) : count);
  if (fields.size() != count && !partialDescriptors_) Raise(VOREZI_HEADERCORRUPT);
  fields_ = std::move(fields);
  descriptorsModified_ = false;
}

TFieldList TDataFile::ReadDescriptorBlocks(std::size_t count) {
  // held is the number of whole blocks between the descriptor area and the end of file. Example: a
  // file ending 2.5 blocks past the header gives 2, and count is clipped to that.
  const std::int64_t held =
      std::max<std::int64_t>(0, Size() - kDescriptorAreaOffset) / DescriptorAreaBytes(1);
  count = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(count), held));
  // The whole run is deciphered as the one buffer it was enciphered as; a
  // shorter or longer run gives the same plain bytes for the blocks both hold.
  std::vector<std::uint8_t> area(static_cast<std::size_t>(DescriptorAreaBytes(count)));
  if (!area.empty() &&
      ReadAt(kDescriptorAreaOffset, area.data(), static_cast<std::int64_t>(area.size()), true) !=
          static_cast<std::int64_t>(area.size())) {
    Raise(VOREZI_HEADERCORRUPT);
  }
  DecryptTableBuffer(area.data(), area.size());
  TFieldList fields;
  fields.reserve(count);
  // Each descriptor is built from its own block of the deciphered area, in field-number order.
  for (std::size_t i = 0; i < count; ++i) fields.emplace_back(&area[i * kFieldDescriptorSize]);
  return fields;
}

// Does nothing unless the descriptors changed. The whole area is enciphered as one buffer,
// matching how ReadDescriptorBlocks deciphers it, and it is flushed when the session asks for it.
void TDataFile::WriteDescriptors() {
  if (!descriptorsModified_) return;
  std::vector<std::uint8_t> area(static_cast<std::size_t>(DescriptorAreaBytes(fields_.size())));
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    std::memcpy(&area[i * kFieldDescriptorSize], fields_[i].Bytes().data(), kFieldDescriptorSize);
  }
  EncryptTableBuffer(area.data(), area.size());
  if (!area.empty())
    WriteAt(kDescriptorAreaOffset, area.data(), static_cast<std::int64_t>(area.size()));
  if (Table() != nullptr) Table()->MarkWritten();
  if (session_.ForceBufferFlush()) Flush();
  descriptorsModified_ = false;
}

void TDataFile::EmptyDataFile() {
  // Cached pages are dropped before truncating, so no record page from before the emptying is
  // written back past the new end.
  DropAll();
  Truncate();
  // The change counter moves on rather than starting again at 0: a reader
  // in another program that remembered a small count (1, say) would
  // otherwise see the same number after the next write and keep the
  // records it cached from before the emptying.
  header_.SetFirstFreeRecord(0);
  // NextRecordNumber 1 with an empty free chain makes the next insert append at slot 1.
  header_.SetNextRecordNumber(1);
  header_.SetLastRecordID(0);
  header_.SetLastAutoIncValue(0);
  header_.SetLiveRecordCount(0);
  header_.SetModified(true);
  if (Table() != nullptr) Table()->MarkWritten();
}

// Counts record slots physically present, clamped to 0..PageSlots. Example: 100-byte pages and
// 1050 bytes past the first page give 10; if PageSlots is 8, the result is 8.
std::uint32_t TDataFile::SlotsInFile() {
  const std::int64_t recordSize = PageBytesOnDisk();
  if (recordSize <= 0) return 0;
  const std::int64_t onDisk = (Size() - FirstPageOffset()) / recordSize;
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(onDisk, 0, PageSlots()));
}

void TDataFile::Close() {
  TBufferedFile::Close();
  fields_.clear();
  descriptorsModified_ = false;
}

// ---- Fields -------------------------------------------------------------------

const TFieldDescriptor* TDataFile::FieldByNumber(int number) const {
  if (number == kRecordIDFieldNo || number == kRecordHashFieldNo) {
    return &TFieldDescriptor::SystemField(number);
  }
  if (number < 1 || static_cast<std::size_t>(number) > fields_.size()) return nullptr;
  return &fields_[static_cast<std::size_t>(number - 1)];
}

int TDataFile::FieldNumberOfName(std::string_view name) const {
  // System names are matched first, so they win over a user field that compares equal; 0 means no
  // match.
  if (SameFieldName(name, kRecordIDFieldName)) return kRecordIDFieldNo;
  if (SameFieldName(name, kRecordHashFieldName)) return kRecordHashFieldNo;
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (SameFieldName(name, fields_[i].FieldName())) return static_cast<int>(i + 1);
  }
  return 0;
}

const TFieldDescriptor* TDataFile::FieldByName(std::string_view name) const {
  const int number = FieldNumberOfName(name);
  return number == 0 ? nullptr : FieldByNumber(number);
}

// Changes only naming, subtype, required and value attributes. Type, offset and size stay, so the
// record layout and the header record size remain valid. An out-of-range number is ignored, and
// only the descriptors are marked for writing.
void TDataFile::AlterFieldAttributes(int number, const TFieldDescriptor& a) {
  if (number < 1 || static_cast<std::size_t>(number) > fields_.size()) return;
  TFieldDescriptor& f = fields_[static_cast<std::size_t>(number - 1)];
  f.SetFieldNo(a.FieldNo());
  f.SetFieldName(a.FieldName());
  f.SetFieldSubType(a.FieldSubType());
  f.SetFieldDescription(a.FieldDescription());
  f.SetRequired(a.Required());
  f.SetMinValue(a.MinValue());
  f.SetMaxValue(a.MaxValue());
  f.SetDefaultValue(a.DefaultValue());
  descriptorsModified_ = true;
}

// ---- Counters -----------------------------------------------------------------

void TDataFile::IncRecordCount() {
  header_.SetLiveRecordCount(header_.LiveRecordCount() + 1);
  MarkHeaderModified();
}

void TDataFile::DecRecordCount() {
  // The count never goes below zero.
  if (header_.LiveRecordCount() > 0) header_.SetLiveRecordCount(header_.LiveRecordCount() - 1);
  MarkHeaderModified();
}

void TDataFile::SetRecordCount(std::uint32_t count) {
  header_.SetLiveRecordCount(count);
  MarkHeaderModified();
}

std::int32_t TDataFile::NextRecordID() {
  header_.SetLastRecordID(NextCounter(header_.LastRecordID()));
  MarkHeaderModified();
  return header_.LastRecordID();
}

std::int32_t TDataFile::NextBlobID() {
  header_.SetLastBlobID(NextCounter(header_.LastBlobID()));
  MarkHeaderModified();
  return header_.LastBlobID();
}

void TDataFile::SetLastAutoIncValue(std::int32_t value) {
  header_.SetLastAutoIncValue(value);
  MarkHeaderModified();
}

void TDataFile::SetLastRecordID(std::int32_t value) {
  header_.SetLastRecordID(value);
  MarkHeaderModified();
}

// A first-free of 0 means the chain is empty, and the head is then NextRecordNumber, which tells
// the caller to append.
std::uint32_t TDataFile::FreeChainHead() const {
  return header_.FirstFreeRecord() != 0 ? header_.FirstFreeRecord() : header_.NextRecordNumber();
}

void TDataFile::SetFreeChainHead(std::uint32_t slot) {
  header_.SetFirstFreeRecord(slot);
  MarkHeaderModified();
}

// ---- Records --------------------------------------------------------------------

std::array<std::uint8_t, 16> TDataFile::ComputeRecordHash(const std::uint8_t* image) const {
  const std::size_t size = header_.RecordSize();
  std::vector<std::uint8_t> copy(image + kRecordFieldsOffset, image + size);
  for (const TFieldDescriptor& f : fields_) {
    if (!f.IsBlob()) continue;
    std::memset(&copy[f.FieldOffset() - kRecordFieldsOffset], 0, 9);
  }
  return TMD5::Digest(copy.data(), copy.size());
}

std::vector<std::uint8_t> TDataFile::NewRecordImage() const {
  std::vector<std::uint8_t> image(header_.RecordSize(), 0);
  // Starts from an all-zero image, where every null flag is 0, then applies the field defaults.
  ApplyFieldDefaults(fields_, image.data(), header_.LocaleID());
  return image;
}

TRecord* TDataFile::PinnedRecord(std::uint32_t slot, TReadAhead direction,
                                 TReadAheadSource* source) {
  // A null page means another program changed the table and the caches were
  // dropped (the header re-read); asking again reads the new state.
  for (int attempt = 0; attempt < 16; ++attempt) {
    // Read-ahead is asked for only when a direction is given.
    if (TBuffer* page = GetPage(source, direction, direction != TReadAhead::None, slot)) {
      return static_cast<TRecord*>(page);
    }
  }
  // After 16 attempts that return no page, the slot is reported as corrupt.
  Raise(VOREZI_FILECORRUPT);
}

std::uint32_t TDataFile::AllocateSlot() {
  const std::uint32_t slot = FreeChainHead();
  // The head equals NextRecordNumber only when the chain is empty; this slot does not exist yet
  // and GetPage extends the file when it is pinned.
  if (slot == header_.NextRecordNumber()) return slot;  // appended by GetPage
  if (slot > PageSlots()) Raise(VOREZI_FILECORRUPT);
  TRecord* record = PinnedRecord(slot);
  // A live record at the head ends the chain with 0, so later allocations append.
  const std::uint32_t next = record->Deleted() ? record->NextFree() : 0;
  ReleasePage(record);
  SetFreeChainHead(next);
  return slot;
}

// Reads the header without changing it; StoreInsert commits the returned counters. Example: with
// last value 41, a null auto-inc field followed by one holding 50 gives 42 and then 50; in the
// reverse order the null field gets 51.
TDataFile::TPreparedInsert TDataFile::PrepareInsert(std::vector<std::uint8_t>& image) const {
  image.resize(header_.RecordSize(), 0);
  const std::uint32_t locale = header_.LocaleID();
  // A NULL auto-increment field is given its value below, so it is not
  // missing even when the field is required.
  TFieldList checked = fields_;
  for (TFieldDescriptor& f : checked) {
    // The byte at FieldOffset is the null flag, and 0 means NULL.
    if (f.IsAutoInc() && image[f.FieldOffset()] == 0) f.SetRequired(false);
  }
  CheckFieldConstraints(Engine(), checked, image.data(), locale, databaseName_, TableName());

  // A value the counter produced replaces the stored last value, so that the
  // counter can wrap; an explicitly given value only moves it forward.
  TPreparedInsert prepared;
  prepared.lastAutoInc = header_.LastAutoIncValue();
  for (const TFieldDescriptor& f : fields_) {
    if (!f.IsAutoInc()) continue;
    TFieldValue v = GetFieldValue(f, image.data());
    if (v.IsNull()) {
      prepared.lastAutoInc = NextCounter(prepared.lastAutoInc);
      SetFieldValue(f, image.data(), TFieldValue::OfInteger(prepared.lastAutoInc), locale);
    } else {
      prepared.lastAutoInc =
          std::max<std::int32_t>(prepared.lastAutoInc, static_cast<std::int32_t>(v.integer));
    }
  }
  // The record ID is only predicted here and is stored in the header by StoreInsert.
  prepared.recordID = NextCounter(header_.LastRecordID());

  // Record ID at bytes 5..8, status at 0 and hash at 9..24; the slot goes into bytes 1..4 in
  // StoreInsert. The hash covers only bytes from kRecordFieldsOffset on.
  StoreU32LE(&image[5], static_cast<std::uint32_t>(prepared.recordID));
  image[0] = kRecordStatusLive;
  const auto hash = ComputeRecordHash(image.data());
  std::memcpy(&image[9], hash.data(), 16);
  return prepared;
}

std::uint32_t TDataFile::StoreInsert(std::vector<std::uint8_t>& image,
                                     const TPreparedInsert& prepared) {
  // The slot is taken from the free chain (or appended) only now, so a rejected PrepareInsert
  // leaves the chain untouched.
  const std::uint32_t slot = AllocateSlot();
  StoreU32LE(&image[1], slot);
  TRecord* record = PinnedRecord(slot);
  std::memcpy(record->Data(), image.data(), image.size());
  record->MarkDirty();
  ReleasePage(record);

  header_.SetLastAutoIncValue(prepared.lastAutoInc);
  header_.SetLastRecordID(prepared.recordID);
  // IncRecordCount also marks the header modified, which covers the two counters set just before
  // it.
  IncRecordCount();
  return slot;
}

std::uint32_t TDataFile::InsertRecord(std::vector<std::uint8_t>& image) {
  const TPreparedInsert prepared = PrepareInsert(image);
  return StoreInsert(image, prepared);
}

void TDataFile::PrepareUpdate(std::vector<std::uint8_t>& image, const std::uint8_t* stored) const {
  image.resize(header_.RecordSize(), 0);
  CheckFieldConstraints(Engine(), fields_, image.data(), header_.LocaleID(), databaseName_,
                        TableName());
  // Status, slot link and record ID always come from the stored record, whatever the caller's
  // image holds.
  std::memcpy(&image[0], stored, 9);  // status, link and RecordID stay
  const auto hash = ComputeRecordHash(image.data());
  std::memcpy(&image[9], hash.data(), 16);
}

void TDataFile::UpdateRecord(std::uint32_t slot, std::vector<std::uint8_t>& image) {
  if (slot == 0 || slot > PageSlots()) Raise(VOREZI_FILECORRUPT);
  TRecord* record = PinnedRecord(slot);
  // Any error during the checks releases the pinned page before rethrowing, so a rejected update
  // leaves the stored record unchanged.
  try {
    if (record->Deleted()) Raise(VOREZI_KEYORRECDELETED);
    PrepareUpdate(image, record->Data());
  } catch (...) {
    ReleasePage(record);
    throw;
  }
  std::memcpy(record->Data(), image.data(), image.size());
  record->MarkDirty();
  ReleasePage(record);
  MarkHeaderModified();
}

void TDataFile::DeleteRecord(std::uint32_t slot) {
  if (slot == 0 || slot > PageSlots()) Raise(VOREZI_FILECORRUPT);
  TRecord* record = PinnedRecord(slot);
  if (record->Deleted()) {
    // Freeing a slot twice would loop the free chain and miscount.
    ReleasePage(record);
    Raise(VOREZI_KEYORRECDELETED);
  }
  // The freed slot links to the old head, or to 0 when the chain is empty. Example: with head 7,
  // deleting slot 3 links 3 to 7 and makes 3 the head.
  const std::uint32_t link =
      FreeChainHead() == header_.NextRecordNumber() ? 0 : header_.FirstFreeRecord();
  record->SetStatus(kRecordStatusDeleted);
  record->SetNextFree(link);
  // A deleted slot holds no BLOB reference: its chains go back to the free
  // chain with the record (the caller frees them), and a slot that still
  // named them would hand them to whoever reads the slot.
  for (const TFieldDescriptor& f : fields_) {
    if (f.IsBlob()) std::memset(record->Data() + f.FieldOffset(), 0, 1 + 8u);
  }
  record->MarkDirty();
  ReleasePage(record);
  SetFreeChainHead(slot);
  DecRecordCount();
}

bool TDataFile::ReadRecord(std::uint32_t slot, std::vector<std::uint8_t>& image) {
  if (slot == 0 || slot > PageSlots()) Raise(VOREZI_FILECORRUPT);
  TRecord* record = PinnedRecord(slot);
  // Copies the whole page, deleted or not; the return value tells whether it is live.
  image.assign(record->Data(), record->Data() + record->PageBytes());
  const bool live = !record->Deleted();
  ReleasePage(record);
  return live;
}

// ---- Encryption -------------------------------------------------------------------

void TDataFile::EncryptTableBuffer(std::uint8_t* buffer, std::size_t length) const {
  // Enciphering happens only when the header's Encrypted flag is set; decryption below follows the
  // same rule.
  if (header_.Encrypted()) tablePassword_.EncryptBuffer(buffer, length);
}

void TDataFile::DecryptTableBuffer(std::uint8_t* buffer, std::size_t length) const {
  if (header_.Encrypted()) tablePassword_.DecryptBuffer(buffer, length);
}

// Registers the password with the session and makes it this table's key, then returns that key's
// check value.
TPasswordCheck TDataFile::ComputePasswordCheck(std::string_view password) {
  session_.AddPassword(password);
  tablePassword_ = session_.PasswordForText(password, TableName(), databaseName_);
  return tablePassword_.ComputeCheck();
}

void TDataFile::FindTablePassword(const std::uint8_t check[16]) {
  // Replaces the key with the one the session matches to the stored check value.
  tablePassword_ = session_.PasswordForCheck(check, TableName(), databaseName_);
}

// ---- Buffered file parameters ---------------------------------------------------------

std::unique_ptr<TBuffer> TDataFile::NewBuffer() {
  // Each buffer holds one record of the header's record size, so RecordSize must be set before any
  // page is made.
  return std::make_unique<TRecord>(*this, header_.RecordSize());
}

std::uint16_t TDataFile::CorruptErrorCode() const { return VOREZI_FILECORRUPT; }

void TDataFile::CheckGrowth() {
  // Growth is refused once the slot count reaches the engine's maximum record count.
  if (static_cast<std::int64_t>(PageSlots()) >= Engine().MaxRecordCount()) {
    Raise(VOREZI_TABLEFULL);
  }
  TBufferedFile::CheckGrowth();
}

void TDataFile::IncPageCount() {
  // Adding a page means advancing NextRecordNumber, which also moves an empty free chain's head.
  header_.SetNextRecordNumber(header_.NextRecordNumber() + 1);
  MarkHeaderModified();
}

std::size_t TDataFile::CacheLimit() {
  return ComputeCacheLimit(Engine().MaxTableDataBufferSize(), Engine().MaxTableDataBufferCount(),
                           header_.RecordSize(), kRecordCacheOverhead);
}

// Read-ahead fills at most half the cache, and always at least one page.
std::size_t TDataFile::ReadAheadLimit() { return std::max<std::size_t>(1, Capacity() / 2); }

std::int64_t TDataFile::FirstPageOffset() {
  // Depends on FieldCount, so changing the field count moves every record slot.
  return static_cast<std::int64_t>(kDataHeaderSize) + DescriptorAreaBytes(header_.FieldCount());
}

std::uint32_t TDataFile::PageSlots() {
  // Slots run from 1 to NextRecordNumber-1; a zero next number gives no slots.
  return header_.NextRecordNumber() > 0 ? header_.NextRecordNumber() - 1 : 0;
}

}  // namespace vorezi
