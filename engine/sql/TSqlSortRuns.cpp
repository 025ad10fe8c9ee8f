/*
 * Spills rows to temporary tables and reads them back merged. Add encodes each row with its keys
 * into one byte string (total length, key count, row count, then each value tagged by kind) and
 * writes the strings, in the order given, as one run in a new scratch table. The table sits in a
 * temporary folder opened on the first Add. Merge reads every run through a priority queue and
 * hands rows to the visitor in key order, the earlier run first between equal keys. The destructor
 * drops the run cursors before closing the folder.
 */
#include "engine/sql/TSqlSortRuns.h"

#include <algorithm>
#include <cstring>
#include <queue>
#include <stdexcept>

#include "engine/base/ErrorCodes.h"
#include "engine/cursor/TDataCursor.h"
#include "engine/sql/SqlRecordValues.h"
#include "engine/sql/TSqlSources.h"
#include "engine/database/TDataDirectory.h"
#include "engine/database/TDataSession.h"
#include "engine/database/TSessionDirectories.h"
#include "engine/table/TDataTable.h"
#include "engine/table/TTableDefinition.h"
#include "engine/table/TemporaryTables.h"
#include "engine/util/ByteOrder.h"
#include "engine/util/Quietly.h"

namespace vorezi {

namespace {

// The bytes field that holds a row, or its start when a BLOB holds the rest.
constexpr std::size_t kMaxHeadBytes = 512;

// Always four little-endian bytes, whatever the host's order, so TReader::U32 reads them back the
// same way.
void PutU32(std::string& out, std::uint32_t v) {
  char b[4];
  StoreU32LE(reinterpret_cast<std::uint8_t*>(b), v);
  out.append(b, 4);
}

// The low half goes first, which is the order TReader::U64 reads its two halves in.
void PutU64(std::string& out, std::uint64_t v) {
  PutU32(out, static_cast<std::uint32_t>(v));
  PutU32(out, static_cast<std::uint32_t>(v >> 32));
}

// One tag byte with the kind, then its payload. For example, Text "ab" takes 1 + 4 + 2 = 7 bytes,
// and Null takes only its tag.
void PutValue(std::string& out, const TFieldValue& v) {
  out.push_back(static_cast<char>(v.kind));
  switch (v.kind) {
    case TFieldValue::Kind::Null:
      break;
    case TFieldValue::Kind::Text:
    case TFieldValue::Kind::Bytes:
    case TFieldValue::Kind::Bcd:
      PutU32(out, static_cast<std::uint32_t>(v.text.size()));
      out.append(v.text);
      break;
    case TFieldValue::Kind::Float:
    case TFieldValue::Kind::Timestamp: {
      std::uint64_t bits = 0;
      // Copying the double's bits keeps the exact value, and U64 plus memcpy restores it bit for
      // bit.
      std::memcpy(&bits, &v.number, sizeof bits);
      PutU64(out, bits);
      break;
    }
    // Only the integer and blobId are kept, not the BLOB's contents.
    case TFieldValue::Kind::Blob:
      PutU64(out, static_cast<std::uint64_t>(v.integer));
      PutU32(out, v.blobId);
      break;
    // Kinds without a case of their own, such as Integer, Boolean, Date and Time, write their
    // integer.
    default:
      PutU64(out, static_cast<std::uint64_t>(v.integer));
  }
}

// Reads what PutValue wrote; a short or unknown encoding is a fault of this
// process's own temporary data.
class TReader {
 public:
  explicit TReader(const std::string& bytes) : bytes_(bytes) {}
  std::uint32_t U32() {
    Need(4);
    const std::uint32_t v = LoadU32LE(reinterpret_cast<const std::uint8_t*>(bytes_.data()) + at_);
    at_ += 4;
    return v;
  }
  std::uint64_t U64() {
    // The low half is read in its own statement so it is certain to come before the high half.
    const std::uint64_t low = U32();
    return low | (static_cast<std::uint64_t>(U32()) << 32);
  }
  TFieldValue Value() {
    Need(1);
    TFieldValue v;
    v.kind = static_cast<TFieldValue::Kind>(bytes_[at_++]);
    switch (v.kind) {
      case TFieldValue::Kind::Null:
        break;
      case TFieldValue::Kind::Text:
      case TFieldValue::Kind::Bytes:
      case TFieldValue::Kind::Bcd: {
        const std::uint32_t n = U32();
        // Checking before substr makes a length that runs past the data throw, instead of being
        // quietly shortened by substr.
        Need(n);
        v.text = bytes_.substr(at_, n);
        at_ += n;
        break;
      }
      case TFieldValue::Kind::Float:
      case TFieldValue::Kind::Timestamp: {
        const std::uint64_t bits = U64();
        std::memcpy(&v.number, &bits, sizeof bits);
        break;
      }
      case TFieldValue::Kind::Blob:
        v.integer = static_cast<std::int64_t>(U64());
        v.blobId = U32();
        break;
      case TFieldValue::Kind::Integer:
      case TFieldValue::Kind::Boolean:
      case TFieldValue::Kind::Date:
      case TFieldValue::Kind::Time:
        v.integer = static_cast<std::int64_t>(U64());
        break;
      default:
        throw std::runtime_error("sort run: unknown value kind");
    }
    return v;
  }

 private:
  void Need(std::size_t n) const {
    // This cannot wrap, since at_ only grows by amounts that Need has already checked.
    if (bytes_.size() - at_ < n) throw std::runtime_error("sort run: row cut short");
  }
  // This holds a reference to the caller's string, so the reader must not outlive it.
  const std::string& bytes_;
  std::size_t at_ = 0;
};

}  // namespace

TSqlSortRuns::TSqlSortRuns(TDataDirectory& directory) : directory_(directory) {}

TSqlSortRuns::~TSqlSortRuns() {
  // The cursors are cleared first so that the tables are gone before their folder is closed.
  runs_.clear();  // exclusive temporary tables: their files go with the cursors
  if (folder_ != nullptr) Quietly([&] { CloseDirectory(directory_.Session(), folder_); });
}

std::string TSqlSortRuns::EncodeRow(const TSqlRow& keys, const TSqlRow& row) {
  std::string out;
  // This placeholder is patched at the end. Merge uses it to tell whether a BLOB holds the rest
  // and to cut off padding.
  PutU32(out, 0);  // the whole length, filled in below
  PutU32(out, static_cast<std::uint32_t>(keys.size()));
  PutU32(out, static_cast<std::uint32_t>(row.size()));
  for (const TFieldValue& v : keys) PutValue(out, v);
  for (const TFieldValue& v : row) PutValue(out, v);
  // For example, one Null key and a row holding Text "ab" give 12 + 1 + 7 = 20.
  StoreU32LE(reinterpret_cast<std::uint8_t*>(out.data()), static_cast<std::uint32_t>(out.size()));
  return out;
}

void TSqlSortRuns::DecodeRow(const std::string& bytes, TSqlRow& keys, TSqlRow& row) {
  TReader in(bytes);
  // The length is skipped here; Merge has already cut the bytes to it.
  in.U32();
  const std::uint32_t keyCount = in.U32();
  const std::uint32_t rowCount = in.U32();
  keys.clear();
  row.clear();
  for (std::uint32_t i = 0; i < keyCount; ++i) keys.push_back(in.Value());
  for (std::uint32_t i = 0; i < rowCount; ++i) row.push_back(in.Value());
}

void TSqlSortRuns::Add(std::vector<TSqlRow>& rows, std::vector<TSqlRow>& keys) {
  std::vector<std::string> encoded;
  encoded.reserve(rows.size());
  // Starting at 1 keeps the Head field's size from being zero.
  std::size_t longest = 1;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    encoded.push_back(EncodeRow(keys[i], rows[i]));
    longest = std::max(longest, encoded.back().size());
    // Swapping with an empty row frees its capacity, which clear would keep. keys must have an
    // entry for each row.
    TSqlRow().swap(rows[i]);  // the memory goes as the run is written
    TSqlRow().swap(keys[i]);
  }
  rows.clear();
  keys.clear();

  // A bytes field as long as the run's longest row (at most 512 bytes) and,
  // for longer rows, a BLOB with the rest.
  const std::size_t head = std::min(longest, kMaxHeadBytes);
  const bool rest = longest > kMaxHeadBytes;
  TTableDefinition definition;
  definition.fields.push_back(
      TFieldDescriptor::Make("Head", kFieldTypeBytes, 0, static_cast<std::uint16_t>(head)));
  if (rest) definition.fields.push_back(TFieldDescriptor::Make("Rest", kFieldTypeBlob, 0));
  // The folder is opened once and reused for every later run.
  if (folder_ == nullptr) folder_ = &OpenTemporaryTableFolder(directory_.Session(), directory_);
  std::unique_ptr<TDataCursor> cursor = CreateScratchTable(*folder_, definition);
  const TDataTable& table = cursor->Table();
  // Field 1 is Head, and field 2 (Rest) exists only when some row is longer than 512 bytes.
  const TFieldDescriptor& headField = *table.FieldByNumber(1);
  for (std::string& row : encoded) {
    std::vector<std::uint8_t> image = cursor->NewRecord();
    // With head 512, a 700-byte row puts 512 bytes here and 188 in Rest. Shorter rows fit entirely
    // here.
    SetFieldValue(headField, image.data(), TFieldValue::OfBytes(row.substr(0, head)),
                  table.LocaleID());
    TSqlBlobValues blobs;
    if (row.size() > head) blobs.emplace_back(2, TFieldValue::OfBytes(row.substr(head)));
    PostWithBlobs(*cursor, image, blobs, [&] { cursor->InsertRecord(image, false); });
    // Each encoded string is freed as soon as its record is written.
    std::string().swap(row);
  }
  runs_.push_back(std::move(cursor));
}

void TSqlSortRuns::Merge(const TCompare& compare, const TVisit& visit) {
  struct THead {
    std::vector<std::uint8_t> image;
    TSqlRow keys, row;
  };
  // heads[r] holds the current row of runs_[r], so only one row per run is in memory.
  std::vector<THead> heads(runs_.size());
  // Reads the next row of run r into its head; false at the run's end.
  const auto advance = [&](std::size_t r) {
    TDataCursor& cursor = *runs_[r];
    const TDataTable& table = cursor.Table();
    THead& h = heads[r];
    h.image.resize(table.RecordSize());
    const int result = cursor.GetNextRecord(h.image.data());
    if (result == VOREZI_EOF) return false;
    // Any result other than the end or success is raised as the table's error with that code.
    if (result != kCursorOk) table.RaiseError({.code = static_cast<std::uint16_t>(result)});
    const TFieldValue head = GetFieldValue(*table.FieldByNumber(1), h.image.data());
    std::string bytes = head.text;
    if (bytes.size() < 4) throw std::runtime_error("sort run: row cut short");
    const std::uint32_t length = LoadU32LE(reinterpret_cast<const std::uint8_t*>(bytes.data()));
    // A length beyond Head's bytes means the rest of the row is in the BLOB field 2.
    if (length > bytes.size()) {
      const std::vector<std::uint8_t> rest = cursor.BlobContents(2, h.image.data());
      bytes.append(rest.begin(), rest.end());
    }
    // Cutting to the length drops any padding of the bytes field. The min leaves a short row
    // short, so DecodeRow throws.
    bytes.resize(std::min<std::size_t>(length, bytes.size()));
    DecodeRow(bytes, h.keys, h.row);
    return true;
  };
  // The smallest head first; between equal ones the earlier run.
  const auto later = [&](std::size_t a, std::size_t b) {
    const int c = compare(heads[a].keys, heads[b].keys);
    // priority_queue puts the largest element by this order on top, so the top is the smallest
    // key. With equal keys in runs 0 and 1, later(1,0) holds, so run 0 comes first and rows keep
    // their order across runs.
    return c != 0 ? c > 0 : a > b;
  };
  std::priority_queue<std::size_t, std::vector<std::size_t>, decltype(later)> queue(later);
  for (std::size_t r = 0; r < runs_.size(); ++r) {
    // Each run is read from its first record.
    runs_[r]->First();
    if (advance(r)) queue.push(r);
  }
  while (!queue.empty()) {
    const std::size_t r = queue.top();
    queue.pop();
    // When visit returns false the merge stops and the remaining rows stay unread.
    if (!visit(heads[r].keys, heads[r].row)) return;
    // Only the run that just gave its row moves on.
    if (advance(r)) queue.push(r);
  }
}

}  // namespace vorezi
