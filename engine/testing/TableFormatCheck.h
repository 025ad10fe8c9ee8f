// Test aid: an independent checker of a table's data file and index file.
// It reads the two files byte by byte at the offsets of the file formats and
// reports every place where they break a rule of those formats, together with
// the facts it found (counters, slots, entries per index), so that tests can
// hold tables the engine makes against a second reading of the formats. It
// uses no engine code: only OpenSSL's MD5 and Blowfish.
#pragma once

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/testing/OpenSSLBlowfish.h"

namespace vorezi::testing {

using TBytes = std::vector<std::uint8_t>;

// ---------------------------------------------------------------------------
// Offsets and sizes of the file formats, one block per table of the formats.

// The leading bytes that the data file header and the index file header
// have in common.
namespace file_header {
// Offsets into the leading bytes shared by both headers. Each trailing comment gives the field's
// width in bytes and, after a comma, the only value the checker accepts there; CheckFileIdentity
// applies these rules to the data header and to the deciphered index header alike.
inline constexpr std::size_t kChangeCount = 0;      // 4
inline constexpr std::size_t kReserved = 4;         // 4, 0
inline constexpr std::size_t kFileVersion = 8;      // 1, 6
inline constexpr std::size_t kSignatureDigest = 9;  // 16
// The only FileVersion byte CheckFileIdentity accepts; any other value at offset 8 is reported
// with the value found.
inline constexpr std::uint8_t kFileVersionNow = 6;
}  // namespace file_header

// Data file: header, then one descriptor per field, then the records.
namespace data_header {
// The data header is 512 bytes, descriptors of 768 bytes each follow, then the records; with 3
// fields the records start at 512 + 3 × 768 = 2816, which CheckDescriptors stores in
// recordsStart_.
inline constexpr std::size_t kSize = 512;
inline constexpr std::size_t kFirstFreeRecord = 25;    // 4
inline constexpr std::size_t kNextRecordNumber = 29;   // 4
inline constexpr std::size_t kLastRecordID = 33;       // 4
inline constexpr std::size_t kLastAutoIncValue = 37;   // 4
inline constexpr std::size_t kLiveRecordCount = 41;    // 4
inline constexpr std::size_t kRecordSize = 45;         // 2
inline constexpr std::size_t kFieldCount = 47;         // 2
inline constexpr std::size_t kBlobFieldCount = 49;     // 2
inline constexpr std::size_t kBlobBlockSize = 51;      // 4
inline constexpr std::size_t kLastBlobID = 55;         // 4
inline constexpr std::size_t kIndexPageSize = 59;      // 4
inline constexpr std::size_t kLastUpdated = 63;        // 8
inline constexpr std::size_t kDescription = 71;        // 101
inline constexpr std::size_t kEncrypted = 172;         // 1
inline constexpr std::size_t kPasswordCheck = 173;     // 16
inline constexpr std::size_t kLocaleID = 189;          // 4
inline constexpr std::size_t kUserMajorVersion = 193;  // 2
inline constexpr std::size_t kUserMinorVersion = 195;  // 2
// At 197, one byte before the reserved tail starts, so neither the reserved-zero check from 198
// nor any other check reads it.
inline constexpr std::size_t kModifiedFlag = 197;      // 1, no meaning on disk
inline constexpr std::size_t kReservedTail = 198;      // 314, 0
// FieldCount is limited to 1024 here; CheckDescriptors also refuses to read a descriptor area for
// a larger count, since the header's own fault does not stop the check.
inline constexpr unsigned kMaxFieldCount = 1024;
inline constexpr unsigned kMaxBlobFields = 128;
}  // namespace data_header

namespace descriptor {
// Each field descriptor is 768 bytes in the file; the descriptor area is deciphered as one buffer
// before any of these offsets is read.
inline constexpr std::size_t kSize = 768;
inline constexpr std::size_t kFieldNo = 0;            // 2
inline constexpr std::size_t kFieldName = 2;          // 61
inline constexpr std::size_t kFieldDescription = 63;  // 101
inline constexpr std::size_t kFieldType = 164;        // 1
inline constexpr std::size_t kFieldSubType = 165;     // 1
inline constexpr std::size_t kFieldSize = 166;        // 2
inline constexpr std::size_t kFieldScale = 168;       // 1
inline constexpr std::size_t kPhysicalSize = 169;     // 2
inline constexpr std::size_t kScaleCopy = 171;        // 1
inline constexpr std::size_t kFieldOffset = 172;      // 2
inline constexpr std::size_t kRequired = 174;         // 1
inline constexpr std::size_t kCharCase = 175;         // 1
inline constexpr std::size_t kMinValue = 176;         // 101
inline constexpr std::size_t kMaxValue = 277;         // 101
inline constexpr std::size_t kDefaultValue = 378;     // 101
inline constexpr std::size_t kCompression = 479;      // 1
inline constexpr std::size_t kVirtualFlag = 480;      // 1, 0 in a stored table
inline constexpr std::size_t kInMemory = 481;         // 287, 0 in a stored table
// Capacities of the length-prefixed texts: a 61-byte name field is a length byte plus 60
// characters, and each 101-byte text field is a length byte plus 100 characters.
inline constexpr std::size_t kNameChars = 60;
inline constexpr std::size_t kTextChars = 100;
}  // namespace descriptor

// Field type codes and the subtypes that matter here.
namespace field_type {
// PhysicalSizeOf, CheckFieldType and FieldSegment switch on these codes; a code outside them only
// gets past PhysicalSizeOf when it is one of the zero-size codes listed there.
inline constexpr std::uint8_t kString = 1, kDate = 2, kBlob = 3, kBoolean = 4, kSmallint = 5,
                              kInteger = 6, kFloat = 7, kBcd = 8, kBytes = 9, kTime = 10,
                              kTimestamp = 11, kWord = 12, kVarBytes = 15, kLargeint = 18;
// A string field with this subtype has PhysicalSize 2 × FieldSize + 1, a FieldSize limit of 256
// instead of 512, and no terminator check in CheckFieldValues.
inline constexpr std::uint8_t kSubWide = 32;
}  // namespace field_type

namespace record {
// Each record slot starts with a 25-byte system part. For a live slot bytes 1..4 hold the slot's
// own number; for a deleted slot they link to the next free slot, with 0 ending the chain.
inline constexpr std::size_t kStatus = 0;      // 1; 1 = deleted
inline constexpr std::size_t kLink = 1;        // 4; next free slot, or the slot's own number
inline constexpr std::size_t kRecordID = 5;    // 4
inline constexpr std::size_t kRecordHash = 9;  // 16
inline constexpr std::size_t kFirstField = 25;
inline constexpr std::uint8_t kDeleted = 1;
}  // namespace record

// Index file: header, definitions block of 32 slots, then the pages.
namespace index_header {
// The index header; kRootPage holds 32 four-byte root page numbers (bytes 34..161) and
// kDataRootPage 32 more (162..289), one per definition slot.
inline constexpr std::size_t kSize = 512;
inline constexpr std::size_t kFirstFreePage = 25;        // 4
inline constexpr std::size_t kNextPageNumber = 29;       // 4
inline constexpr std::size_t kSecondaryIndexCount = 33;  // 1
inline constexpr std::size_t kRootPage = 34;             // 32 x 4
inline constexpr std::size_t kDataRootPage = 162;        // 32 x 4
inline constexpr std::size_t kModifiedFlag = 290;        // 1, ignored on read
inline constexpr std::size_t kReservedTail = 291;        // 221, 0
inline constexpr unsigned kMaxSecondary = 30;
}  // namespace index_header

namespace index_definition {
// 32 definition slots of 768 bytes each start at 512 and end at 512 + 32 × 768 = 25088, which is
// where the first index page lies.
inline constexpr std::size_t kBlockOffset = 512;
inline constexpr std::size_t kSlots = 32;
inline constexpr std::size_t kSize = 768;
inline constexpr std::size_t kName = 0;               // 61
inline constexpr std::size_t kKeyLength = 61;         // 2
inline constexpr std::size_t kReserved1 = 63;         // 63, 0
inline constexpr std::size_t kDescending = 126;       // 1
inline constexpr std::size_t kCaseInsensitive = 127;  // 1
inline constexpr std::size_t kUnique = 128;           // 1
inline constexpr std::size_t kCompression = 129;      // 1, 0..3
inline constexpr std::size_t kFieldCount = 130;       // 1
inline constexpr std::size_t kFieldDescending = 131;  // 128
inline constexpr std::size_t kFieldNumbers = 259;     // 128 x 2
inline constexpr std::size_t kTextIndex = 515;        // 1
inline constexpr std::size_t kReserved2 = 516;        // 1, 0
inline constexpr std::size_t kRemoveMark = 517;       // 1, 0 on disk
inline constexpr std::size_t kReserved3 = 518;        // 250, 0
inline constexpr std::size_t kMaxFields = 128;
inline constexpr std::size_t kTextSlot = 31;
// Field numbers that stand for the record's RecordID and RecordHash rather than for a descriptor;
// their key segments are a null byte plus 4 or 16 bytes, so 5 or 17 bytes in all.
inline constexpr std::uint16_t kRecordIDField = 0xFFFF;
inline constexpr std::uint16_t kRecordHashField = 0xFFFE;
inline constexpr unsigned kMaxSegments = 4106;
// The full-text key length: 3 bytes of field number and marker, 61 bytes of word and 4 bytes of
// record identifier, as the runs in BuildKeyRuns lay out.
inline constexpr std::uint16_t kTextKeyLength = 68;
// Leaf compression codes as Unpack reads them: kDuplicateByte stores a prefix-length byte before
// each entry, kTrailingByte a dropped-trailing-bytes byte, and kFull both, in that order.
inline constexpr std::uint8_t kNone = 0, kDuplicateByte = 1, kTrailingByte = 2, kFull = 3;
}  // namespace index_definition

namespace index_page {
// Page p starts at 25088 + (p − 1) × IndexPageSize; with 1024-byte pages, page 3 starts at 27136.
// Page 0 does not exist and means "none" in every link.
inline constexpr std::size_t kFirstPageOffset = 25088;
// The 13-byte page header: type (1), KeyCount (2), PriorPage (4), NextPage (4) and PackedSize (2);
// entries start right after it.
inline constexpr std::size_t kHeaderSize = 13;
inline constexpr std::size_t kPageType = 0;     // 1
inline constexpr std::size_t kKeyCount = 1;     // 2
inline constexpr std::size_t kPriorPage = 3;    // 4
inline constexpr std::size_t kNextPage = 7;     // 4
inline constexpr std::size_t kPackedSize = 11;  // 2
// Root types are required only at level 1 and the non-root types below it; type 4 belongs only to
// the text-parameter chain of slot 31.
inline constexpr std::uint8_t kInternalRoot = 0, kInternal = 1, kLeaf = 2, kRootLeaf = 3,
                              kTextParameters = 4;
// Bounds on the data header's IndexPageSize; outside them CheckIndexFile stops after the
// definitions are deciphered, since no page could be located.
inline constexpr std::uint32_t kMinPageSize = 1024, kMaxPageSize = 16384;
// WalkPage reports and stops a descent past this depth, which bounds the recursion even before
// Claim would catch a page reached twice.
inline constexpr unsigned kMaxLevels = 64;
}  // namespace index_page

// ---------------------------------------------------------------------------
// What the checker reports.

struct TIndexSlotFacts {
  unsigned slot = 0;
  std::string name;
  std::uint16_t keyLength = 0;
  // Leaf entries collected by the walk in tree order; stays 0 when the tree is empty or its
  // definition is not usable.
  std::size_t entries = 0;  // leaf entries reachable from the slot's root
  unsigned levels = 0;      // 0 for an empty tree
};

// Everything the checker found: the faults as text plus the header values and counts it read,
// filled as far as the check got; a fault does not clear the facts read before it.
struct TTableFormatReport {
  std::vector<std::string> faults;

  // Data file.
  unsigned fieldCount = 0;
  unsigned recordSize = 0;
  // (file size − records start) / RecordSize, rounded down, so a partial trailing record is not
  // counted.
  std::size_t recordSlots = 0;  // whole records in the file
  std::size_t liveRecords = 0;  // slots whose status is not 1
  bool encrypted = false;
  std::int32_t changeCount = 0;
  std::uint32_t firstFreeRecord = 0, nextRecordNumber = 0, lastRecordID = 0, lastAutoIncValue = 0,
                liveRecordCount = 0, blobBlockSize = 0, lastBlobID = 0, indexPageSize = 0;
  unsigned blobFieldCount = 0;

  // Index file.
  bool indexRead = false;  // the index header and definitions could be read
  unsigned secondaryIndexCount = 0;
  std::uint32_t firstFreePage = 0, nextPageNumber = 0;
  // Computed in WalkFreePages as all claimed pages minus the free ones, so the text-parameter
  // pages are counted here too.
  std::size_t pagesReachable = 0;        // pages of the trees and the text-parameter chain
  std::size_t pagesFree = 0;             // pages on the free chain
  // Filled in CheckDefinitions in slot order, one entry for every slot in use, whether or not its
  // tree could be walked.
  std::vector<TIndexSlotFacts> indexes;  // slot 0, the secondary slots, then slot 31 when defined
  bool fullTextDefined = false;

  bool Sound() const { return faults.empty(); }
  // Linear search by slot number; nullptr when the slot was not in use or the index file was never
  // reached.
  const TIndexSlotFacts* Index(unsigned slot) const {
    for (const TIndexSlotFacts& f : indexes) {
      if (f.slot == slot) return &f;
    }
    return nullptr;
  }
  // One fault per line, each ending with a newline, for test failure messages.
  std::string AllFaults() const {
    std::string all;
    for (const std::string& f : faults) all += f + "\n";
    return all;
  }
};

namespace format_check_detail {

// Reads `width` bytes little-endian, the last byte first: bytes 01 02 give 0x0201 = 513. Widths
// above 4 would shift bytes out of the 32-bit result.
inline std::uint32_t Get(const std::uint8_t* p, int width) {
  std::uint32_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
// U16 and U32 read at byte offset `at`; callers keep at + width within `b`, which the size checks
// before each header and page read provide.
inline std::uint16_t U16(const TBytes& b, std::size_t at) {
  return static_cast<std::uint16_t>(Get(b.data() + at, 2));
}
inline std::uint32_t U32(const TBytes& b, std::size_t at) { return Get(b.data() + at, 4); }

// True for n = 0; used for every "reserved bytes are 0" rule.
inline bool AllZero(const std::uint8_t* p, std::size_t n) {
  return std::all_of(p, p + n, [](std::uint8_t c) { return c == 0; });
}

// MD5 through OpenSSL's one-shot EVP digest, 16 bytes; it gives the password key, the signature
// digest and each record's hash.
inline TBytes Md5(const void* data, std::size_t length) {
  TBytes digest(16);
  unsigned int produced = 0;
  EVP_Digest(data, length, digest.data(), &produced, EVP_md5(), nullptr);
  return digest;
}
inline TBytes Md5(const std::string& text) { return Md5(text.data(), text.size()); }

// Reads the whole file; `found` tells whether it could be opened, so an existing empty file is
// found with zero bytes and then fails the length checks.
inline TBytes ReadFile(const std::string& path, bool& found) {
  std::ifstream in(path, std::ios::binary);
  found = static_cast<bool>(in);
  return TBytes(std::istreambuf_iterator<char>(in), {});
}

// A length-prefixed string of `capacity` characters at most: its text, and
// whether the length byte and the zero padding after the text are sound.
struct TPrefixedText {
  std::string text;
  bool sound = true;
};
// A length byte above `capacity` is unsound and the text takes all `capacity` bytes; otherwise the
// text has `length` bytes and is sound only when the remaining capacity − length bytes are zero.
// With capacity 60 and length 5, bytes 6..60 must be 0.
inline TPrefixedText PrefixedText(const std::uint8_t* p, std::size_t capacity) {
  TPrefixedText t;
  const std::size_t length = p[0];
  if (length > capacity) {
    t.sound = false;
    t.text.assign(reinterpret_cast<const char*>(p + 1), capacity);
    return t;
  }
  t.text.assign(reinterpret_cast<const char*>(p + 1), length);
  t.sound = AllZero(p + 1 + length, capacity - length);
  return t;
}

// Only spaces are trimmed; a text of spaces alone becomes empty.
inline std::string Trimmed(const std::string& s) {
  const auto first = s.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(' ') - first + 1);
}
// ASCII letters only; bytes 128 and above stay as they are, so names differing only in those
// bytes' case count as different.
inline std::string Upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}
// Field and index names start with a letter A-Z or a-z, "_", or a code 128-254.
inline bool NameStart(char c) {
  // Byte 255 and all ASCII characters other than letters and "_" are refused as a first character,
  // digits and spaces included.
  const auto u = static_cast<unsigned char>(c);
  return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || u == '_' || (u >= 128 && u <= 254);
}

// Two lower-case hex digits per byte, for showing keys in fault messages.
inline std::string Hex(const std::uint8_t* p, std::size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

// Blowfish in CBC mode from a zero vector, one chain per buffer; the bytes
// after the last whole 8-byte block stay as they are.
class TTableCipher {
 public:
  // Both directions use the first 16 bytes of `key`; the callers pass the 16-byte MD5 of the
  // password.
  explicit TTableCipher(const TBytes& key)
      : encrypt_("BF-CBC", key.data(), 16, true), decrypt_("BF-CBC", key.data(), 16, false) {}
  void Encrypt(std::uint8_t* p, std::size_t n) { Run(encrypt_, p, n); }
  void Decrypt(std::uint8_t* p, std::size_t n) { Run(decrypt_, p, n); }

 private:
  // Only whole 8-byte blocks are transformed: for n = 13 the first 8 bytes are, the last 5 stay.
  // Each call starts a fresh chain from the zero vector, so every buffer deciphered separately
  // (descriptor area, record, page) must be enciphered the same way.
  static void Run(reference::OpenSSLBlowfish& cipher, std::uint8_t* p, std::size_t n) {
    const std::size_t whole = n / 8 * 8;
    if (whole > 0) cipher.Run(p, static_cast<int>(whole));
  }
  reference::OpenSSLBlowfish encrypt_, decrypt_;
};

// One field as its descriptor gives it, with what the checker needs of it.
struct TField {
  unsigned number = 0;
  std::string name;
  std::uint8_t type = 0, subType = 0;
  unsigned physicalSize = 0;
  // The value bytes start one byte later, at offset + 1.
  unsigned offset = 0;  // the null-flag byte
};

// PhysicalSize from type and declared size; nullopt for a code that has none.
inline std::optional<unsigned> PhysicalSizeOf(std::uint8_t type, std::uint8_t subType,
                                              unsigned size) {
  using namespace field_type;
  // A string of size 20 takes 21 bytes, a wide one 41; bytes fields take their declared size;
  // codes 17 and 20 to 23 take none; any other code gives nullopt, which CheckDescriptors reports.
  switch (type) {
    case kString:
      return subType == kSubWide ? 2 * size + 1 : size + 1;
    case kDate:
    case kInteger:
    case kTime:
      return 4u;
    case kBlob:
    case kFloat:
    case kTimestamp:
    case kLargeint:
      return 8u;
    case kBoolean:
    case kSmallint:
    case kWord:
      return 2u;
    case kBcd:
      return 34u;
    case kBytes:
    case kVarBytes:
      return size;
    case 17:
    case 20:
    case 21:
    case 22:
    case 23:
      return 0u;
    default:
      return std::nullopt;
  }
}

// Width of a field's key segment after its null byte: 8 for BCD, else the
// physical size.
inline unsigned KeyWidth(const TField& f) {
  // A BCD key segment is 8 bytes after its null byte, while its record value is 34; FieldSegment
  // cannot build it, so only its null byte is compared.
  return f.type == field_type::kBcd ? 8 : f.physicalSize;
}

// Key comparison. A key is cut into runs that are compared in order; a run
// is compared as unsigned bytes (negated when descending), except a run of
// string characters in a table with a locale: those the engine compares with
// the locale's collation, which the checker does not have, so when such a
// run differs bytewise the order of the two keys is left undecided. Equal
// bytes are equal under any collation.
struct TKeyRun {
  // A stretch of key bytes [offset, offset + length) compared as one unit; `collated` marks string
  // bytes under a locale.
  std::size_t offset = 0, length = 0;
  bool descending = false;
  bool collated = false;
};
enum class EOrder { Less, Equal, Greater, Undecided };

// The first run whose bytes differ decides. For an ascending run, 03 against 05 gives Less; marked
// descending it gives Greater. A collated run that differs gives Undecided, which CheckLeafEntries
// accepts.
inline EOrder CompareKeys(const std::vector<TKeyRun>& runs, const std::uint8_t* a,
                          const std::uint8_t* b) {
  for (const TKeyRun& run : runs) {
    const int c = std::memcmp(a + run.offset, b + run.offset, run.length);
    if (c == 0) continue;
    if (run.collated) return EOrder::Undecided;
    return ((c < 0) != run.descending) ? EOrder::Less : EOrder::Greater;
  }
  return EOrder::Equal;
}

// An index slot's definition as the checker uses it.
struct TIndexDef {
  unsigned slot = 0;
  std::string name;
  std::uint16_t keyLength = 0;
  // Each flag is true only when its byte is exactly 1; other nonzero bytes are reported by
  // CheckDefinitionBytes.
  bool unique = false, caseInsensitive = false, textIndex = false;
  std::uint8_t compression = 0;
  // fieldNumbers and fieldDescending are filled together in ReadDefinition, so entry i of each
  // belongs to the same key field.
  std::vector<std::uint16_t> fieldNumbers;
  std::vector<bool> fieldDescending;
  std::vector<TKeyRun> runs;
  // Set by BuildKeyRuns; WalkTree walks only usable trees, which keeps FieldSegment and KeyMatches
  // away from field numbers that name no field.
  bool usable = false;  // sound enough to walk its tree
};

// One page entry, widened: the key, the reference and (internal pages of
// counted indexes) the subtree's record count.
struct TEntry {
  // Always the full KeyLength bytes, also for compressed leaf entries, which Unpack widens back to
  // the full key.
  TBytes key;
  std::uint32_t reference = 0;
  // Read only from internal pages of indexes that are not full-text; 0 elsewhere.
  std::uint32_t count = 0;
};

// Run moves the report out, so one checker performs one check; CheckTableFormat builds a temporary
// for each call.
class TTableFormatChecker {
 public:
  TTableFormatChecker(const std::string& dataPath, const std::string& indexPath,
                      const std::string& password, const std::string& signature)
      : dataPath_(dataPath), indexPath_(indexPath), password_(password), signature_(signature) {}

  // The index file is checked only after the data file check went through, because its definitions
  // and keys are read against fields_, records_ and the cipher that the data file check sets up.
  TTableFormatReport Run() {
    if (CheckDataFile()) CheckIndexFile();
    return std::move(report_);
  }

 private:
  // Faults accumulate and the check goes on, so a report can list many faults from one cause.
  void Fault(const std::string& text) { report_.faults.push_back(text); }

  // Accepts the digest of the given signature or of the default one; with the default argument
  // both comparisons test the same digest.
  bool SignatureAccepted(const std::uint8_t* digest) const {
    return std::memcmp(digest, Md5(signature_).data(), 16) == 0 ||
           std::memcmp(digest, Md5("LORVEN_TAB").data(), 16) == 0;
  }

  // The leading bytes both headers share: reserved, version and signature.
  void CheckFileIdentity(const TBytes& h, const std::string& which) {
    using namespace file_header;
    // Bytes 4..7 must be zero, byte 8 must be 6 and bytes 9..24 an accepted digest; each rule
    // gives its own fault.
    if (!AllZero(&h[kReserved], 4)) Fault(which + ": reserved bytes 4..7 are not 0");
    if (h[kFileVersion] != kFileVersionNow)
      Fault(which + ": FileVersion is " + std::to_string(h[kFileVersion]) + ", not 6");
    if (!SignatureAccepted(&h[kSignatureDigest]))
      Fault(which + ": SignatureDigest is neither the signature's digest nor the default's");
  }

  // ----------------------------------------------------------------- data file
  bool CheckDataFile() {
    // Header, then password, then descriptors, then records: the descriptors are deciphered with
    // the key the password check sets up, and the records are cut at the offsets the descriptors
    // give.
    bool found = false;
    data_ = ReadFile(dataPath_, found);
    if (!found) {
      Fault("data file: cannot be read");
      return false;
    }
    // The data header is read without deciphering, while the index header is deciphered in
    // CheckIndexFile.
    if (data_.size() < data_header::kSize) {
      Fault("data file: shorter than its 512-byte header");
      return false;
    }
    // Header faults never stop the check; the values are used as read, and the later steps
    // re-check what they depend on.
    CheckDataHeader();
    if (!CheckEncryption()) return false;
    if (!CheckDescriptors()) return false;
    CheckRecords();
    return true;
  }

  void CheckDataHeader() {
    using namespace data_header;
    const TBytes& h = data_;
    TTableFormatReport& r = report_;
    // ChangeCount is read as a signed 32-bit value and only reported, not checked.
    r.changeCount = static_cast<std::int32_t>(U32(h, file_header::kChangeCount));
    r.firstFreeRecord = U32(h, kFirstFreeRecord);
    r.nextRecordNumber = U32(h, kNextRecordNumber);
    r.lastRecordID = U32(h, kLastRecordID);
    r.lastAutoIncValue = U32(h, kLastAutoIncValue);
    r.liveRecordCount = U32(h, kLiveRecordCount);
    r.recordSize = U16(h, kRecordSize);
    r.fieldCount = U16(h, kFieldCount);
    r.blobFieldCount = U16(h, kBlobFieldCount);
    r.blobBlockSize = U32(h, kBlobBlockSize);
    r.lastBlobID = U32(h, kLastBlobID);
    r.indexPageSize = U32(h, kIndexPageSize);
    // Encrypted only when the byte is exactly 1; a byte above 1 is reported below and the table is
    // read as not encrypted.
    r.encrypted = h[kEncrypted] == 1;

    CheckFileIdentity(h, "data header");
    if (r.fieldCount > kMaxFieldCount)
      Fault("data header: FieldCount " + std::to_string(r.fieldCount) + " above 1024");
    if (r.blobFieldCount > kMaxBlobFields) Fault("data header: BlobFieldCount above 128");
    if (r.nextRecordNumber < 1) Fault("data header: NextRecordNumber is 0");
    // CheckIndexFile uses this same value as the page size and stops before the pages when it is
    // outside these bounds.
    if (r.indexPageSize < index_page::kMinPageSize || r.indexPageSize > index_page::kMaxPageSize) {
      Fault("data header: IndexPageSize " + std::to_string(r.indexPageSize) +
            " outside 1024..16384");
    }
    if (r.blobBlockSize < 64 || r.blobBlockSize > 65536) {
      Fault("data header: BlobBlockSize " + std::to_string(r.blobBlockSize) + " outside 64..65536");
    }
    if (!PrefixedText(&h[kDescription], descriptor::kTextChars).sound)
      Fault("data header: Description is not a sound length-prefixed text");
    if (h[kEncrypted] > 1) Fault("data header: Encrypted is neither 0 nor 1");
    // A table without a password must have 16 zero bytes where the password check value would be.
    if (!r.encrypted && !AllZero(&h[kPasswordCheck], 16))
      Fault("data header: PasswordCheck not 0 in a table without a password");
    // Bytes 198..511, 314 of them, must be zero.
    if (!AllZero(&h[kReservedTail], kSize - kReservedTail))
      Fault("data header: reserved bytes 198..511 are not 0");
  }

  // An encrypted table: the password must give the check value, then the
  // descriptors and records are deciphered with it.
  bool CheckEncryption() {
    // For an encrypted table the check value is the MD5 key enciphered with itself, 16 bytes as
    // two CBC blocks, compared with bytes 173..188.
    if (!report_.encrypted) return true;
    if (password_.empty()) {
      Fault("data header: the table is encrypted and no password was given to check it");
      return false;
    }
    const TBytes key = Md5(password_);
    // The cipher is kept for the descriptors, the records, the index header, the definitions and
    // each page; when it is empty, nothing is deciphered anywhere.
    cipher_.emplace(key);
    TBytes check = key;
    cipher_->Encrypt(check.data(), check.size());
    // A wrong password stops the check here, since every later decipherment would yield
    // meaningless bytes and bury the real fault under false ones.
    if (std::memcmp(check.data(), &data_[data_header::kPasswordCheck], 16) != 0) {
      Fault("data header: PasswordCheck does not match the password");
      return false;
    }
    return true;
  }

  bool CheckDescriptors() {
    using namespace descriptor;
    const std::size_t count = report_.fieldCount;
    const std::size_t areaEnd = data_header::kSize + kSize * count;
    // The count is checked again, as a header fault does not stop the check; a file too short for
    // its descriptors ends the check.
    if (count > data_header::kMaxFieldCount || data_.size() < areaEnd) {
      Fault("data file: shorter than its descriptor area");
      return false;
    }
    // The whole descriptor area is one chain: 768 × count bytes are deciphered in one call, not
    // descriptor by descriptor.
    if (cipher_) cipher_->Decrypt(&data_[data_header::kSize], kSize * count);
    // Offsets run from 25, the first byte after the system part of a record.
    unsigned running = record::kFirstField;
    unsigned blobs = 0;
    std::set<std::string> names;
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint8_t* d = &data_[data_header::kSize + i * kSize];
      const std::string where = "descriptor " + std::to_string(i + 1) + ": ";
      TField f;
      f.number = static_cast<unsigned>(Get(d + kFieldNo, 2));
      f.type = d[kFieldType];
      f.subType = d[kFieldSubType];
      f.physicalSize = Get(d + kPhysicalSize, 2);
      f.offset = Get(d + kFieldOffset, 2);
      // The declared FieldSize is used only to check PhysicalSize and its range, never to place
      // bytes.
      const unsigned size = Get(d + kFieldSize, 2);
      const TPrefixedText name = PrefixedText(d + kFieldName, kNameChars);
      f.name = name.text;
      // FieldNo must be the 1-based position: the third descriptor must carry 3.
      if (f.number != i + 1)
        Fault(where + "FieldNo " + std::to_string(f.number) + " is not its position");
      if (!name.sound) Fault(where + "FieldName is not a sound length-prefixed text");
      if (f.name.empty()) {
        Fault(where + "FieldName is blank");
      } else if (!NameStart(f.name[0])) {
        Fault(where + "FieldName starts with a character not allowed");
      }
      // Names compare after trimming spaces and upper-casing ASCII, so "code " and "CODE" collide
      // and the second is reported.
      const std::string key = Upper(Trimmed(f.name));
      if (key == "RECORDID" || key == "RECORDHASH")
        Fault(where + "FieldName takes a system field's name");
      if (!names.insert(key).second)
        Fault(where + "FieldName " + f.name + " is used by another field");
      if (!PrefixedText(d + kFieldDescription, kTextChars).sound)
        Fault(where + "FieldDescription is not a sound text");
      // Each of the three texts must be sound, and a BLOB field must leave all three empty.
      for (std::size_t at : {kMinValue, kMaxValue, kDefaultValue}) {
        const TPrefixedText t = PrefixedText(d + at, kTextChars);
        if (!t.sound) Fault(where + "a minimum, maximum or default is not a sound text");
        if (f.type == field_type::kBlob && !t.text.empty())
          Fault(where + "a BLOB field has a minimum, maximum or default");
      }
      CheckFieldType(where, f, size, d);
      // PhysicalSize must follow from type, subtype and declared size, e.g. a string of size 20
      // must say 21.
      const std::optional<unsigned> physical = PhysicalSizeOf(f.type, f.subType, size);
      if (!physical) {
        Fault(where + "FieldType " + std::to_string(f.type) +
              " is not a type code the format defines a size for");
      } else if (*physical != f.physicalSize) {
        Fault(where + "PhysicalSize " + std::to_string(f.physicalSize) + " is not " +
              std::to_string(*physical) + " for its type and size");
      }
      // Each field takes its physical size plus its null-flag byte: an integer at 25 puts the next
      // field at 30, and a string of physical size 21 there puts the next at 51.
      if (f.offset != running) {
        Fault(where + "FieldOffset " + std::to_string(f.offset) + " is not the running offset " +
              std::to_string(running));
      }
      // The running offset advances by the stored PhysicalSize, so one wrong PhysicalSize is
      // reported once rather than shifting every later field's offset.
      running += f.physicalSize + 1;
      if (f.type == field_type::kBlob) ++blobs;
      if (d[kRequired] > 1) Fault(where + "Required is neither 0 nor 1");
      // Bytes 480..767 of a stored descriptor must all be zero.
      if (d[kVirtualFlag] != 0 || !AllZero(d + kInMemory, kSize - kInMemory))
        Fault(where + "bytes 480..767 are not 0");
      // Fields are kept even when faulted, so the records can still be checked field by field.
      fields_.push_back(f);
    }
    if (blobs != report_.blobFieldCount)
      Fault("data header: BlobFieldCount " + std::to_string(report_.blobFieldCount) + " but " +
            std::to_string(blobs) + " BLOB fields");
    // RecordSize is the end of the last field rounded up to a multiple of 8, so every record
    // deciphers as whole blocks: an end at 51 gives 56.
    const unsigned expectedSize = (running + 7) / 8 * 8;
    if (report_.recordSize != expectedSize) {
      Fault("data header: RecordSize " + std::to_string(report_.recordSize) + " is not " +
            std::to_string(expectedSize) + " from the field layout");
    }
    // Records are read only with the size the layout gives and the header
    // claims alike; otherwise each slot would be checked at a wrong place.
    if (report_.recordSize != expectedSize || report_.recordSize == 0 ||
        running > report_.recordSize)
      return false;
    // The records begin right after the descriptor area.
    recordsStart_ = areaEnd;
    return true;
  }

  // Sized types need FieldSize 1..512 (wide strings 1..256) and the others 0; a scale is allowed
  // only for BCD, up to 32, and must be copied at 171; CharCase only for strings, up to 2;
  // Compression only for BLOBs, up to 9.
  void CheckFieldType(const std::string& where, const TField& f, unsigned size,
                      const std::uint8_t* d) {
    using namespace field_type;
    using namespace descriptor;
    const bool sized = f.type == kString || f.type == kBytes || f.type == kVarBytes;
    const unsigned maxSize = (f.type == kString && f.subType == kSubWide) ? 256 : 512;
    if (f.type == 0) Fault(where + "FieldType 0");
    if (sized && (size < 1 || size > maxSize))
      Fault(where + "FieldSize " + std::to_string(size) + " out of range");
    if (!sized && size != 0)
      Fault(where + "FieldSize " + std::to_string(size) + " not 0 for its type");
    const std::uint8_t scale = d[kFieldScale];
    if ((f.type == kBcd && scale > 32) || (f.type != kBcd && scale != 0))
      Fault(where + "FieldScale " + std::to_string(scale) + " not allowed");
    if (d[kScaleCopy] != scale) Fault(where + "byte 171 is not a copy of FieldScale");
    if ((f.type == kString && d[kCharCase] > 2) || (f.type != kString && d[kCharCase] != 0))
      Fault(where + "CharCase not allowed");
    if ((f.type == kBlob && d[kCompression] > 9) || (f.type != kBlob && d[kCompression] != 0))
      Fault(where + "Compression not allowed");
    // Subtype 0 is allowed for every type; each of string, BLOB, integer and float adds its own
    // list of codes.
    bool subTypeKnown = f.subType == 0;
    if (f.type == kString)
      subTypeKnown = subTypeKnown || f.subType == 31 || f.subType == kSubWide || f.subType == 50;
    if (f.type == kBlob) subTypeKnown = subTypeKnown || (f.subType >= 22 && f.subType <= 36);
    if (f.type == kInteger) subTypeKnown = subTypeKnown || f.subType == 29;
    if (f.type == kFloat) subTypeKnown = subTypeKnown || f.subType == 21;
    if (!subTypeKnown)
      Fault(where + "FieldSubType " + std::to_string(f.subType) + " not defined for its type");
  }

  // --------------------------------------------------------------- records
  void CheckRecords() {
    TTableFormatReport& r = report_;
    const std::size_t size = r.recordSize;
    const std::size_t bytes = data_.size() - recordsStart_;
    // A partial trailing record is reported and then left out, since recordSlots rounds down.
    if (bytes % size != 0) Fault("data file: the records are not a whole number of RecordSize");
    r.recordSlots = bytes / size;
    // Slots are numbered from 1, so a file of 10 slots must say 11.
    if (r.nextRecordNumber != r.recordSlots + 1) {
      Fault("data header: NextRecordNumber " + std::to_string(r.nextRecordNumber) +
            " but the file holds " + std::to_string(r.recordSlots) + " slots");
    }
    if (r.firstFreeRecord > r.recordSlots)
      Fault("data header: FirstFreeRecord beyond the last slot");

    // Each positive RecordID must appear on one live slot only; the map remembers the first slot
    // holding each.
    std::map<std::uint32_t, std::size_t> ids;  // RecordID -> slot
    // Both vectors are indexed by slot number from 1, element 0 staying unused.
    std::vector<bool> deleted(r.recordSlots + 1, false);
    records_.assign(r.recordSlots + 1, TBytes{});
    for (std::size_t n = 1; n <= r.recordSlots; ++n) {
      TBytes& rec = records_[n];
      // Each record is cut out and deciphered on its own, so its chain starts from the zero
      // vector; RecordSize is a multiple of 8, so no tail is left plain.
      rec.assign(data_.begin() + static_cast<std::ptrdiff_t>(recordsStart_ + (n - 1) * size),
                 data_.begin() + static_cast<std::ptrdiff_t>(recordsStart_ + n * size));
      if (cipher_) cipher_->Decrypt(rec.data(), rec.size());
      // A deleted slot gets no further check here; only its link is read, in CheckFreeChain.
      if (rec[record::kStatus] == record::kDeleted) {
        deleted[n] = true;
        continue;
      }
      ++r.liveRecords;
      const std::string where = "record " + std::to_string(n) + ": ";
      if (U32(rec, record::kLink) != n) Fault(where + "bytes 1..4 are not its own number");
      // Read as signed, so 0 and every value with the top bit set are reported as not positive.
      const auto id = static_cast<std::int32_t>(U32(rec, record::kRecordID));
      if (id <= 0) {
        Fault(where + "RecordID " + std::to_string(id) + " is not positive");
      } else {
        if (static_cast<std::uint32_t>(id) > r.lastRecordID)
          Fault(where + "RecordID above LastRecordID");
        auto [it, added] = ids.emplace(static_cast<std::uint32_t>(id), n);
        if (!added)
          Fault(where + "RecordID " + std::to_string(id) + " also held by record " +
                std::to_string(it->second));
      }
      // Bytes 9..24 must equal RecordHash of the slot.
      if (!std::equal(rec.begin() + record::kRecordHash, rec.begin() + record::kFirstField,
                      RecordHash(rec).begin())) {
        Fault(where + "RecordHash is not the MD5 of its bytes");
      }
      CheckFieldValues(where, rec);
    }
    if (r.liveRecords != r.liveRecordCount) {
      Fault("data header: LiveRecordCount " + std::to_string(r.liveRecordCount) + " but " +
            std::to_string(r.liveRecords) + " live records");
    }
    CheckFreeChain(deleted);
  }

  // MD5 over bytes 25 .. RecordSize - 1, each BLOB field's flag and value
  // bytes taken as 0.
  TBytes RecordHash(TBytes rec) const {
    for (const TField& f : fields_) {
      if (f.type == field_type::kBlob) std::fill_n(rec.begin() + f.offset, 9, 0);
    }
    return Md5(rec.data() + record::kFirstField, rec.size() - record::kFirstField);
  }

  // Every field is checked against its null flag; `end` follows the last field so the padding
  // after it can be checked.
  void CheckFieldValues(const std::string& where, const TBytes& rec) {
    unsigned end = record::kFirstField;
    for (const TField& f : fields_) {
      const std::uint8_t flag = rec[f.offset];
      const std::uint8_t* value = &rec[f.offset + 1];
      const std::string field = where + "field " + f.name + ": ";
      end = f.offset + 1 + f.physicalSize;
      if (flag > 1) Fault(field + "null flag neither 0 nor 1");
      if (f.type == field_type::kBlob) {
        // A BLOB's flag must be 1 exactly when the first 4 value bytes, its first block, are
        // nonzero.
        if (flag != (Get(value, 4) > 0 ? 1 : 0))
          Fault(field + "null flag does not follow the BLOB's first block");
        continue;
      }
      // A NULL field must hold only zero value bytes.
      if (flag == 0) {
        if (!AllZero(value, f.physicalSize)) Fault(field + "NULL with value bytes not 0");
        continue;
      }
      // Wide strings may hold 0 bytes inside a character; only single-byte
      // strings are checked for their terminator.
      if (f.type == field_type::kString && f.subType != field_type::kSubWide) {
        // The value must hold a zero byte, and every byte after the first zero must be zero too; a
        // zero in the first byte means an empty string, which must be stored as NULL. With
        // physical size 21, "abc" leaves bytes 3..20 of the value zero.
        const auto* stop = std::find(value, value + f.physicalSize, 0);
        if (stop == value) Fault(field + "an empty string not stored as NULL");
        if (stop == value + f.physicalSize ||
            !AllZero(stop, static_cast<std::size_t>(value + f.physicalSize - stop))) {
          Fault(field + "string not ended by 0 bytes");
        }
      }
      // A boolean is read as 16 bits little-endian and must be 0 or 1.
      if (f.type == field_type::kBoolean && Get(value, 2) > 1)
        Fault(field + "boolean neither 0 nor 1");
    }
    // The bytes from the end of the last field up to RecordSize must be zero.
    if (!AllZero(rec.data() + end, rec.size() - end))
      Fault(where + "padding after the last field is not 0");
  }

  // The free chain, from FirstFreeRecord through bytes 1..4 of each deleted
  // slot, must visit every deleted slot once and end with 0.
  void CheckFreeChain(const std::vector<bool>& deleted) {
    // The walk stops at its first fault; `seen` ends a chain that loops back on itself.
    std::vector<bool> seen(deleted.size(), false);
    std::size_t steps = 0;
    for (std::uint32_t n = report_.firstFreeRecord; n != 0;) {
      if (n >= deleted.size()) {
        Fault("free record chain: link to " + std::to_string(n) + " beyond the last slot");
        break;
      }
      if (!deleted[n]) {
        Fault("free record chain: slot " + std::to_string(n) + " is on the chain but live");
        break;
      }
      if (seen[n]) {
        Fault("free record chain: slot " + std::to_string(n) + " reached twice");
        break;
      }
      seen[n] = true;
      ++steps;
      // A deleted slot's bytes 1..4 give the next slot on the chain.
      n = U32(records_[n], record::kLink);
    }
    // Every deleted slot the walk did not reach is reported, also those past a point where the
    // walk stopped.
    for (std::size_t n = 1; n < deleted.size(); ++n) {
      if (deleted[n] && !seen[n])
        Fault("free record chain: deleted slot " + std::to_string(n) + " is not on the chain");
    }
  }

  // Slot 0 and slots past the file are never live.
  bool Live(std::uint32_t n) const {
    return n >= 1 && n < records_.size() && records_[n][record::kStatus] != record::kDeleted;
  }

  // --------------------------------------------------------------- index file
  void CheckIndexFile() {
    // Needs fields_ and records_ from the data file check and uses the data header's IndexPageSize
    // for every page.
    bool found = false;
    index_ = ReadFile(indexPath_, found);
    if (!found) {
      Fault("index file: cannot be read");
      return;
    }
    // 25088 bytes of header and definitions must be present before any page.
    if (index_.size() < index_page::kFirstPageOffset) {
      Fault("index file: shorter than its header and definitions");
      return;
    }
    // The 512-byte header is one chain and the 32 definitions, 24576 bytes, another; pages are
    // deciphered one at a time in PageBytes.
    if (cipher_) {
      cipher_->Decrypt(index_.data(), index_header::kSize);
      cipher_->Decrypt(&index_[index_definition::kBlockOffset],
                       index_definition::kSlots * index_definition::kSize);
    }
    report_.indexRead = true;
    // Without a sound page size no page can be found; the data header's
    // fault has been reported already.
    if (PageSize() < index_page::kMinPageSize || PageSize() > index_page::kMaxPageSize) return;
    // The header must come first, since the definitions depend on SecondaryIndexCount and pageUse_
    // is sized by NextPageNumber.
    CheckIndexHeader();
    CheckDefinitions();
    // One owner name per page number, element 0 unused; every walk claims its pages here.
    pageUse_.assign(report_.nextPageNumber, {});
    // The trees first, then the text-parameter chain, then the free chain, which must be last
    // because it computes pagesReachable from all claims.
    for (TIndexDef& def : defs_) WalkTree(def);
    WalkTextParameters();
    WalkFreePages();
    // Each page from 1 up to NextPageNumber − 1 must belong to a tree, the text-parameter chain or
    // the free chain.
    for (std::uint32_t p = 1; p < pageUse_.size(); ++p) {
      if (pageUse_[p].empty())
        Fault("index page " + std::to_string(p) + " is in no tree and not on the free chain");
    }
  }

  // The page size comes from the data header; the index header holds none.
  std::size_t PageSize() const { return report_.indexPageSize; }
  // Page 0 passes as "no page"; the upper bound is NextPageNumber after the clamp in
  // CheckIndexHeader.
  bool ValidPage(std::uint32_t p) const { return p < report_.nextPageNumber; }  // 0 = none

  void CheckIndexHeader() {
    using namespace index_header;
    const TBytes& h = index_;
    TTableFormatReport& r = report_;
    r.firstFreePage = U32(h, kFirstFreePage);
    r.nextPageNumber = U32(h, kNextPageNumber);
    r.secondaryIndexCount = h[kSecondaryIndexCount];
    CheckFileIdentity(h, "index header");
    if (r.secondaryIndexCount > kMaxSecondary) Fault("index header: SecondaryIndexCount above 30");
    if (!AllZero(&h[kReservedTail], kSize - kReservedTail))
      Fault("index header: reserved bytes 291..511 are not 0");
    // Pages after the 25088-byte prefix, rounded down; the max guards the division even though
    // page sizes below 1024 stop the check earlier.
    const std::size_t pages =
        (index_.size() - index_page::kFirstPageOffset) / std::max<std::size_t>(PageSize(), 1);
    if ((index_.size() - index_page::kFirstPageOffset) % std::max<std::size_t>(PageSize(), 1) !=
        0) {
      Fault("index file: the pages are not a whole number of the data header's IndexPageSize");
    }
    // A wrong NextPageNumber is clamped to at most pages + 1 and at least 1, so pageUse_ and
    // ValidPage never reach past the file: a header saying 50 over 10 pages becomes 11.
    if (r.nextPageNumber < 1 || r.nextPageNumber != pages + 1) {
      Fault("index header: NextPageNumber " + std::to_string(r.nextPageNumber) +
            " but the file holds " + std::to_string(pages) + " pages");
      r.nextPageNumber =
          static_cast<std::uint32_t>(std::min<std::size_t>(r.nextPageNumber, pages + 1));
      if (r.nextPageNumber == 0) r.nextPageNumber = 1;
    }
    if (!ValidPage(r.firstFreePage))
      Fault("index header: FirstFreePage is not a valid page number");
    // Slot 0 and slots 1..SecondaryIndexCount are in use, plus slot 31; only slot 31 may have a
    // DataRootPage, and a slot out of use may have no root.
    for (unsigned slot = 0; slot < index_definition::kSlots; ++slot) {
      const std::uint32_t root = U32(h, kRootPage + 4 * slot);
      const std::uint32_t dataRoot = U32(h, kDataRootPage + 4 * slot);
      const std::string where = "index header: slot " + std::to_string(slot) + ": ";
      if (!ValidPage(root)) Fault(where + "RootPage is not a valid page number");
      if (!ValidPage(dataRoot)) Fault(where + "DataRootPage is not a valid page number");
      if (slot != index_definition::kTextSlot && dataRoot != 0)
        Fault(where + "DataRootPage is not 0");
      if (slot > r.secondaryIndexCount && slot != index_definition::kTextSlot && root != 0)
        Fault(where + "RootPage of an unused slot");
    }
  }

  const std::uint8_t* Definition(unsigned slot) const {
    return &index_[index_definition::kBlockOffset + slot * index_definition::kSize];
  }

  void CheckDefinitions() {
    using namespace index_definition;
    // Clamped to 30 so that no count can mark slot 31 or past it in use through the count alone.
    const unsigned secondaries = std::min(report_.secondaryIndexCount, index_header::kMaxSecondary);
    std::set<std::string> names;
    for (unsigned slot = 0; slot < kSlots; ++slot) {
      const std::uint8_t* d = Definition(slot);
      // Slot 31 is in use only when its definition has any nonzero byte; every slot out of use
      // must be all zero.
      const bool inUse = slot <= secondaries || (slot == kTextSlot && !AllZero(d, kSize));
      if (!inUse) {
        if (!AllZero(d, kSize))
          Fault("index definition slot " + std::to_string(slot) + ": an unused slot is not all 0");
        continue;
      }
      TIndexDef def = ReadDefinition(slot, d);
      const std::string where =
          "index definition slot " + std::to_string(slot) + " (" + def.name + "): ";
      // Slot 0 is the primary index: an empty name, Unique and at least one field.
      if (slot == 0 && (!def.name.empty() || !def.unique || def.fieldNumbers.empty())) {
        Fault(where + "the primary index must have an empty name, Unique and a first field");
      }
      if (slot > 0 && slot < kTextSlot) {
        if (def.name.empty() || !NameStart(def.name[0]))
          Fault(where + "Name is blank or starts with a character not allowed");
        // Secondary names collide after trimming and ASCII upper-casing, as field names do.
        if (!names.insert(Upper(Trimmed(def.name))).second)
          Fault(where + "Name used by another secondary index");
      }
      if (slot == kTextSlot) {
        report_.fullTextDefined = true;
        if (def.name != "Sys Text" || def.keyLength != kTextKeyLength || def.compression != kFull ||
            !def.textIndex || def.unique) {
          Fault(where +
                "the full-text slot must be \"Sys Text\", KeyLength 68, Compression 3, TextIndex "
                "1, not Unique");
        }
      } else if (def.textIndex) {
        Fault(where + "TextIndex set outside slot 31");
      }
      CheckDefinitionBytes(where, slot, d);
      BuildKeyRuns(where, def);
      // Facts are recorded for every slot in use, so FactsOf finds an entry for each definition
      // WalkTree receives.
      report_.indexes.push_back({slot, def.name, def.keyLength, 0, 0});
      defs_.push_back(def);
    }
  }

  // Reads leniently; the byte rules are checked apart in CheckDefinitionBytes, so one bad byte
  // does not hide the rest of the definition.
  TIndexDef ReadDefinition(unsigned slot, const std::uint8_t* d) {
    using namespace index_definition;
    TIndexDef def;
    def.slot = slot;
    const TPrefixedText name = PrefixedText(d + kName, descriptor::kNameChars);
    def.name = name.text;
    if (!name.sound)
      Fault("index definition slot " + std::to_string(slot) +
            ": Name is not a sound length-prefixed text");
    def.keyLength = static_cast<std::uint16_t>(Get(d + kKeyLength, 2));
    def.caseInsensitive = d[kCaseInsensitive] == 1;
    def.unique = d[kUnique] == 1;
    def.compression = d[kCompression];
    def.textIndex = d[kTextIndex] == 1;
    // At most 128 fields are read whatever FieldCount says.
    const unsigned count = std::min<unsigned>(d[kFieldCount], kMaxFields);
    for (unsigned i = 0; i < count; ++i) {
      def.fieldNumbers.push_back(static_cast<std::uint16_t>(Get(d + kFieldNumbers + 2 * i, 2)));
      def.fieldDescending.push_back(d[kFieldDescending + i] != 0);
    }
    return def;
  }

  void CheckDefinitionBytes(const std::string& where, unsigned slot, const std::uint8_t* d) {
    using namespace index_definition;
    // FieldCount must be 1..128; 0 is allowed only in slot 31.
    const unsigned count = d[kFieldCount];
    if (count > kMaxFields || (count == 0 && slot != kTextSlot))
      Fault(where + "FieldCount " + std::to_string(count) + " out of range");
    // The Descending byte at 126 is checked only as a flag; key order comes from the per-field
    // descending bytes.
    for (std::size_t at : {kDescending, kCaseInsensitive, kUnique, kTextIndex}) {
      if (d[at] > 1) Fault(where + "a flag byte is neither 0 nor 1");
    }
    if (d[kCompression] > kFull) Fault(where + "Compression above 3");
    if (!AllZero(d + kReserved1, 63) || d[kReserved2] != 0 || d[kRemoveMark] != 0 ||
        !AllZero(d + kReserved3, kSize - kReserved3)) {
      Fault(where + "reserved bytes are not 0");
    }
    // The field list entries past the used ones must be zero; the first nonzero entry is reported
    // and the scan stops.
    const unsigned used = std::min<unsigned>(count, kMaxFields);
    for (unsigned i = used; i < kMaxFields; ++i) {
      if (Get(d + kFieldNumbers + 2 * i, 2) != 0 || d[kFieldDescending + i] != 0) {
        Fault(where + "field list entries after the last field are not 0");
        break;
      }
    }
  }

  // The key's runs for comparison (see CompareKeys), from the field list; also
  // checks the field numbers and the key length.
  void BuildKeyRuns(const std::string& where, TIndexDef& def) {
    using namespace index_definition;
    // A nonzero LocaleID at 189 means the engine collates string bytes, so those runs are marked
    // collated.
    const bool locale = U32(data_, data_header::kLocaleID) != 0;
    bool sound = true;
    // A full-text index may name only string fields and BLOB fields of the three memo subtypes.
    if (def.textIndex) {
      for (std::uint16_t n : def.fieldNumbers) {
        const bool memo = n >= 1 && n <= fields_.size() &&
                          fields_[n - 1].type == field_type::kBlob &&
                          (fields_[n - 1].subType == 22 || fields_[n - 1].subType == 24 ||
                           fields_[n - 1].subType == 33);
        if (n < 1 || n > fields_.size() || !(fields_[n - 1].type == field_type::kString || memo)) {
          Fault(where + "field " + std::to_string(n) +
                " is not a string or memo field of the table");
          sound = false;
        }
      }
      // Field number and marker bytes, the word, then the record identifier.
      def.runs = {{0, 3, false, false}, {3, 61, false, locale}, {64, 4, false, false}};
      // A full-text tree is walked only when its fields are sound, its key length is 68 and it is
      // fully compressed.
      def.usable = sound && def.keyLength == kTextKeyLength && def.compression == kFull;
      return;
    }
    // Each field adds a 1-byte null run and a value run: an integer then a string of physical size
    // 21 give runs (0,1), (1,4), (5,1), (6,21) and an offset of 27.
    std::size_t offset = 0;
    for (std::size_t i = 0; i < def.fieldNumbers.size(); ++i) {
      const std::uint16_t n = def.fieldNumbers[i];
      const bool descending = def.fieldDescending[i];
      std::size_t width = 0;
      bool collated = false;
      // The RecordID segment is 4 bytes after its null byte and the RecordHash one 16.
      if (n == kRecordIDField) {
        width = 4;
      } else if (n == kRecordHashField) {
        width = 16;
      } else if (n >= 1 && n <= fields_.size()) {
        const TField& f = fields_[n - 1];
        if (f.type == field_type::kBlob) {
          Fault(where + "key field " + f.name + " is a BLOB");
          sound = false;
        }
        width = KeyWidth(f);
        collated = locale && f.type == field_type::kString;
      } else {
        Fault(where + "field number " + std::to_string(n) + " names no field");
        sound = false;
        // A field number that names no field adds no run; the definition is marked unsound, so its
        // tree is not walked.
        continue;
      }
      def.runs.push_back({offset, 1, descending, false});
      def.runs.push_back({offset + 1, width, descending, collated});
      offset += width + 1;
    }
    // The key segments may take at most a third of the payload: for 1024-byte pages, (1024 − 13) /
    // 3 = 337 bytes.
    const std::size_t payloadThird = (PageSize() - index_page::kHeaderSize) / 3;
    if (sound && (offset < 1 || offset > kMaxSegments || offset > payloadThird)) {
      Fault(where + "key segments total " + std::to_string(offset) +
            ", outside 1..4106 or above a third of the page payload");
      sound = false;
    }
    // An index that is not unique carries the 4-byte record identifier after the segments: 27
    // bytes of segments give a KeyLength of 31.
    const std::size_t expected = offset + (def.unique ? 0 : 4);
    if (sound && def.keyLength != expected) {
      Fault(where + "KeyLength " + std::to_string(def.keyLength) + " is not " +
            std::to_string(expected));
      sound = false;
    }
    // The record identifier of an index that is not unique: unsigned bytes.
    if (!def.unique) def.runs.push_back({offset, 4, false, false});
    // A tree is walked only when its runs and KeyLength are sound and its Compression is one of
    // the four codes.
    def.usable = sound && def.compression <= kFull;
  }

  // ----------------------------------------------------------------- pages
  // A page's bytes, deciphered; empty when it lies outside the file.
  TBytes PageBytes(std::uint32_t p) {
    // Page p = 0, or a page reaching past the file, gives an empty result; each page is deciphered
    // on its own.
    const std::size_t at = index_page::kFirstPageOffset + (p - 1) * PageSize();
    if (p < 1 || at + PageSize() > index_.size()) return {};
    TBytes page(index_.begin() + static_cast<std::ptrdiff_t>(at),
                index_.begin() + static_cast<std::ptrdiff_t>(at + PageSize()));
    if (cipher_) cipher_->Decrypt(page.data(), page.size());
    return page;
  }

  // Claims page p for `owner`; false (and a fault) when something else holds it.
  bool Claim(std::uint32_t p, const std::string& owner) {
    // The first claimant owns the page; a later claim is reported with both owners and refused,
    // which stops cycles and pages shared by two trees or chains.
    if (p < 1 || p >= pageUse_.size()) {
      Fault(owner + ": page " + std::to_string(p) + " is not a valid page number");
      return false;
    }
    if (!pageUse_[p].empty()) {
      Fault(owner + ": page " + std::to_string(p) + " is also used by " + pageUse_[p]);
      return false;
    }
    pageUse_[p] = owner;
    return true;
  }

  struct TPage {
    std::uint8_t type = 0;
    std::uint32_t prior = 0, next = 0;
    std::vector<TEntry> entries;
  };

  // Unpacks the entries of a tree page; false with a fault when they do not
  // fit the page or the packed forms.
  bool Unpack(const TIndexDef& def, std::uint32_t p, const TBytes& bytes, TPage& page,
              const std::string& where) {
    using namespace index_page;
    using namespace index_definition;
    // Leaf pages may be compressed; internal pages always hold fixed-size entries.
    page.type = bytes[kPageType];
    page.prior = U32(bytes, kPriorPage);
    page.next = U32(bytes, kNextPage);
    const unsigned keyCount = U16(bytes, kKeyCount);
    const unsigned packedSize = U16(bytes, kPackedSize);
    const bool leaf = page.type == kLeaf || page.type == kRootLeaf;
    // Internal pages of an index that is not full-text carry a 4-byte record count after each
    // reference.
    const bool counted = !leaf && !def.textIndex;
    const std::size_t payload = PageSize() - kHeaderSize;
    const std::size_t L = def.keyLength;
    const bool compressed = leaf && def.compression != kNone;
    // Fixed entries take KeyLength + 4 bytes, plus 4 when counted: with KeyLength 31 on an
    // internal page that is 39 bytes, so a 1024-byte page holds at most 1011 / 39 = 25.
    if (!compressed) {
      const std::size_t entrySize = L + (counted ? 8 : 4);
      if (keyCount > payload / entrySize) {
        Fault(where + "KeyCount " + std::to_string(keyCount) + " above the page's capacity");
        return false;
      }
      if (packedSize != 0)
        Fault(where + "PackedSize not 0 in a page that is not a compressed leaf");
      for (unsigned i = 0; i < keyCount; ++i) {
        const std::uint8_t* e = &bytes[kHeaderSize + i * entrySize];
        TEntry entry;
        entry.key.assign(e, e + L);
        entry.reference = Get(e + L, 4);
        if (counted) entry.count = Get(e + L + 4, 4);
        page.entries.push_back(std::move(entry));
      }
      return true;
    }
    // Compressed leaf: prefix and/or suffix byte, the kept key bytes, the
    // reference. Dropped trailing bytes are zeros; in an index that is not
    // unique they are dropped before the 4-byte record identifier.
    const bool hasPrefix = def.compression == kDuplicateByte || def.compression == kFull;
    const bool hasSuffix = def.compression == kTrailingByte || def.compression == kFull;
    const std::size_t identifier = def.unique ? 0 : 4;
    std::size_t at = kHeaderSize;
    // Entries are read only up to PackedSize, never past the payload even when PackedSize claims
    // more.
    const std::size_t end = kHeaderSize + std::min<std::size_t>(packedSize, payload);
    if (packedSize > payload) Fault(where + "PackedSize above the page payload");
    // The first entry has no earlier key, so its stored prefix byte is read but taken as 0.
    TBytes previous(L, 0);
    for (unsigned i = 0; i < keyCount; ++i) {
      std::size_t prefix = 0, suffix = 0;
      if (hasPrefix && at < end) prefix = bytes[at++];
      if (hasSuffix && at < end) suffix = bytes[at++];
      if (i == 0) prefix = 0;  // stored and ignored on read
      // Only an entry that drops trailing bytes keeps the identifier apart.
      const std::size_t tail = suffix > 0 ? identifier : 0;
      // A prefix or suffix must leave room in the key, and an entry that drops trailing bytes must
      // keep at least one byte besides the identifier.
      if (prefix > 254 || suffix > 254 || prefix + suffix + tail > L ||
          (suffix > 0 && L - prefix < tail + 1)) {
        Fault(where + "entry " + std::to_string(i + 1) +
              " has a prefix or suffix byte that does not fit the key");
        return false;
      }
      // The stored bytes: KeyLength minus the prefix taken from the previous key and minus the
      // dropped zeros.
      const std::size_t kept = L - prefix - suffix;
      if (at + kept + 4 > end) {
        Fault(where + "entries run past PackedSize");
        return false;
      }
      TEntry entry;
      // The key is rebuilt as prefix bytes of the previous key, stored bytes before the
      // identifier, the dropped zeros, then the identifier. With KeyLength 31 (not unique), prefix
      // 5 and suffix 10, 16 bytes are stored: 5 + 12 + 10 + 4 = 31.
      entry.key.assign(previous.begin(), previous.begin() + static_cast<std::ptrdiff_t>(prefix));
      entry.key.insert(entry.key.end(), bytes.data() + at, bytes.data() + at + (kept - tail));
      entry.key.insert(entry.key.end(), suffix, 0);
      entry.key.insert(entry.key.end(), bytes.data() + at + (kept - tail),
                       bytes.data() + at + kept);
      at += kept;
      entry.reference = Get(&bytes[at], 4);
      at += 4;
      previous = entry.key;
      page.entries.push_back(std::move(entry));
    }
    // The entries must end exactly at PackedSize.
    if (at != end)
      Fault(where + "PackedSize " + std::to_string(packedSize) + " but the entries take " +
            std::to_string(at - kHeaderSize));
    return true;
  }

  struct TWalk {
    const TIndexDef* def = nullptr;
    std::string owner;
    // Page numbers and unpacked pages per level; depth-first order visits each level's pages left
    // to right, which CheckSiblingChains relies on.
    std::vector<std::vector<std::uint32_t>> levels;  // pages per level, left to right
    std::vector<std::vector<TPage>> pagesAtLevel;
    std::vector<TEntry> leafEntries;  // in tree order
    unsigned leafLevel = 0;
  };

  // Walks a page and its subtree; returns the number of leaf entries below it
  // and the page's first key (empty when the page could not be read).
  std::size_t WalkPage(TWalk& w, std::uint32_t p, unsigned level, TBytes& firstKey) {
    const std::string where = w.owner + ": page " + std::to_string(p) + ": ";
    if (level > index_page::kMaxLevels) {
      Fault(where + "deeper than 64 levels");
      return 0;
    }
    // A page already claimed ends this branch with 0 entries, so a cycle cannot recurse.
    if (!Claim(p, w.owner)) return 0;
    const TBytes bytes = PageBytes(p);
    if (bytes.empty()) return 0;
    TPage page;
    if (!Unpack(*w.def, p, bytes, page, where)) return 0;
    const bool root = level == 1;
    const bool leaf = page.type == index_page::kLeaf || page.type == index_page::kRootLeaf;
    const std::uint8_t expected = leaf ? (root ? index_page::kRootLeaf : index_page::kLeaf)
                                       : (root ? index_page::kInternalRoot : index_page::kInternal);
    if (page.type > index_page::kRootLeaf || page.type != expected) {
      Fault(where + "PageType " + std::to_string(page.type) + " where " + std::to_string(expected) +
            " belongs");
    }
    // A tree page with no entries is reported and counts no entries.
    if (page.entries.empty()) {
      Fault(where + "KeyCount 0 in a tree page");
      return 0;
    }
    if (w.levels.size() < level) {
      w.levels.resize(level);
      w.pagesAtLevel.resize(level);
    }
    w.levels[level - 1].push_back(p);
    firstKey = page.entries.front().key;
    if (leaf) {
      // The first leaf reached sets the leaf depth; every later leaf must be at the same level.
      if (w.leafLevel == 0) w.leafLevel = level;
      if (w.leafLevel != level)
        Fault(where + "a leaf at level " + std::to_string(level) + ", others at " +
              std::to_string(w.leafLevel));
      w.leafEntries.insert(w.leafEntries.end(), page.entries.begin(), page.entries.end());
      w.pagesAtLevel[level - 1].push_back(std::move(page));
      return w.pagesAtLevel[level - 1].back().entries.size();
    }
    std::size_t total = 0;
    // Each entry's reference is its child page; its record count must equal the leaf entries
    // below, and its key must equal the child's first key. A child that could not be read counts 0
    // and gives no first key, so only the count is reported.
    for (std::size_t i = 0; i < page.entries.size(); ++i) {
      const TEntry& e = page.entries[i];
      TBytes childFirst;
      const std::size_t below = WalkPage(w, e.reference, level + 1, childFirst);
      total += below;
      const std::string entry = where + "entry " + std::to_string(i + 1) + ": ";
      if (!w.def->textIndex && e.count != below) {
        Fault(entry + "record count " + std::to_string(e.count) + " but its subtree holds " +
              std::to_string(below));
      }
      if (!childFirst.empty() && childFirst != e.key)
        Fault(entry + "key is not the first key of its child");
    }
    // An internal page is stored after its subtree, yet still before its right sibling on the same
    // level.
    w.pagesAtLevel[level - 1].push_back(std::move(page));
    return total;
  }

  void WalkTree(TIndexDef& def) {
    TIndexSlotFacts& facts = *FactsOf(def.slot);
    const std::uint32_t root = U32(index_, index_header::kRootPage + 4 * def.slot);
    const std::string owner =
        "index " + std::to_string(def.slot) + (def.name.empty() ? "" : " (" + def.name + ")");
    // An empty tree is a fault when live records exist, except in the full-text index; a tree that
    // is not usable is skipped without further faults.
    if (root == 0 || !def.usable) {
      if (root == 0 && !def.textIndex && report_.liveRecords != 0) {
        Fault(owner + ": empty tree but " + std::to_string(report_.liveRecords) + " live records");
      }
      return;
    }
    TWalk w;
    w.def = &def;
    w.owner = owner;
    TBytes first;
    WalkPage(w, root, 1, first);
    facts.levels = static_cast<unsigned>(w.levels.size());
    facts.entries = w.leafEntries.size();
    CheckSiblingChains(w);
    CheckLeafEntries(w);
  }

  TIndexSlotFacts* FactsOf(unsigned slot) {
    for (TIndexSlotFacts& f : report_.indexes) {
      if (f.slot == slot) return &f;
    }
    return nullptr;
  }

  // On every level the pages, left to right, are chained through PriorPage
  // and NextPage, with 0 at both ends.
  void CheckSiblingChains(const TWalk& w) {
    // On each level, page i must point back to page i − 1 and on to page i + 1, with 0 at the
    // ends.
    for (std::size_t level = 0; level < w.pagesAtLevel.size(); ++level) {
      // Pages were stored in visiting order, which is left to right per level.
      const std::vector<std::uint32_t>& numbers = w.levels[level];
      const std::vector<TPage>& pages = w.pagesAtLevel[level];
      for (std::size_t i = 0; i < pages.size() && i < numbers.size(); ++i) {
        const std::uint32_t prior = i == 0 ? 0 : numbers[i - 1];
        const std::uint32_t next = i + 1 == numbers.size() ? 0 : numbers[i + 1];
        if (pages[i].prior != prior || pages[i].next != next) {
          Fault(w.owner + ": page " + std::to_string(numbers[i]) + ": PriorPage/NextPage are " +
                std::to_string(pages[i].prior) + "/" + std::to_string(pages[i].next) +
                ", its neighbours on level " + std::to_string(level + 1) + " are " +
                std::to_string(prior) + "/" + std::to_string(next));
        }
      }
    }
  }

  // Leaf entries in tree order: keys ascending by the key comparison, each
  // naming a live record whose key it is, every live record once (not in the
  // full-text index, which holds one entry per word).
  void CheckLeafEntries(const TWalk& w) {
    const TIndexDef& def = *w.def;
    std::vector<unsigned> perRecord(records_.size(), 0);
    for (std::size_t i = 0; i < w.leafEntries.size(); ++i) {
      const TEntry& e = w.leafEntries[i];
      const std::string where = w.owner + ": entry " + std::to_string(i + 1) + " (key " +
                                Hex(e.key.data(), e.key.size()) + "): ";
      // Each key is compared with the one before it; Less and Undecided pass. Equal is a duplicate
      // even in an index that is not unique, since its keys end in distinct record identifiers.
      if (i > 0) {
        const EOrder order = CompareKeys(def.runs, w.leafEntries[i - 1].key.data(), e.key.data());
        if (order == EOrder::Greater) Fault(where + "keys out of order");
        if (order == EOrder::Equal) Fault(where + "duplicate key");
      }
      // Each entry must reference a live slot; otherwise its key is not checked further.
      if (!Live(e.reference)) {
        Fault(where + "record " + std::to_string(e.reference) + " is not a live record");
        continue;
      }
      ++perRecord[e.reference];
      const TBytes& rec = records_[e.reference];
      if (def.textIndex) {
        CheckTextKey(where, def, e.key, rec);
        continue;
      }
      if (!KeyMatches(def, e.key, rec))
        Fault(where + "is not the key of record " + std::to_string(e.reference));
    }
    if (def.textIndex) return;
    // Every live record must have exactly one entry, none missing and none twice.
    for (std::size_t n = 1; n < perRecord.size(); ++n) {
      if (Live(static_cast<std::uint32_t>(n)) && perRecord[n] != 1) {
        Fault(w.owner + ": record " + std::to_string(n) + " has " + std::to_string(perRecord[n]) +
              " entries");
      }
    }
  }

  // A 4-byte integer as keys hold it: big-endian with the sign bit flipped.
  static void PutFlipped(const std::uint8_t* le, std::size_t width, std::uint8_t* out, bool flip) {
    // Reverses `width` little-endian bytes into big-endian and, with `flip`, toggles the top bit:
    // 1 gives 80 00 00 01 and −1 gives 7F FF FF FF, so signed order becomes unsigned byte order.
    for (std::size_t i = 0; i < width; ++i) out[i] = le[width - 1 - i];
    if (flip) out[0] ^= 0x80;
  }

  // Builds the segment of one field from the record. The encodings of the key
  // format; nullopt where the checker cannot build it (BCD, and upper-casing
  // under a table locale).
  std::optional<TBytes> FieldSegment(const TIndexDef& def, std::uint16_t n, const TBytes& rec,
                                     bool zeroNull) const {
    using namespace field_type;
    // A RecordID or RecordHash segment has null byte 1, then the flipped identifier or the 16 hash
    // bytes as they are.
    if (n == index_definition::kRecordIDField || n == index_definition::kRecordHashField) {
      const bool id = n == index_definition::kRecordIDField;
      TBytes s(id ? 5 : 17);
      s[0] = 1;
      if (id)
        PutFlipped(&rec[record::kRecordID], 4, &s[1], true);
      else
        std::copy_n(&rec[record::kRecordHash], 16, &s[1]);
      return s;
    }
    const TField& f = fields_[n - 1];
    const std::uint8_t* v = &rec[f.offset + 1];
    // The segment is the record's null byte plus KeyWidth zero bytes, filled by type below.
    TBytes s(KeyWidth(f) + 1, 0);
    s[0] = rec[f.offset];
    // With `zeroNull`, a NULL field's segment stays all zero; otherwise its zero value bytes are
    // encoded like a value.
    if (s[0] == 0 && zeroNull) return s;
    switch (f.type) {
      case kString: {
        // Upper-casing under a table locale follows the locale, which the checker lacks, so no
        // segment is built.
        if (def.caseInsensitive && U32(data_, data_header::kLocaleID) != 0) return std::nullopt;
        // Characters are copied up to the first zero, ASCII-upper-cased for a case-insensitive
        // index; the rest stays zero.
        for (std::size_t i = 0; i < f.physicalSize && v[i] != 0; ++i) {
          const char c = static_cast<char>(v[i]);
          s[1 + i] = static_cast<std::uint8_t>(
              def.caseInsensitive && c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        }
        return s;
      }
      case kDate:
      case kInteger:
      case kTime:
      case kSmallint:
      case kLargeint:
        // Signed integers of 2, 4 or 8 bytes: big-endian with the sign bit flipped.
        PutFlipped(v, f.physicalSize, &s[1], true);
        return s;
      case kBoolean:
      // Unsigned 2-byte values: big-endian without the flip.
      case kWord:
        PutFlipped(v, 2, &s[1], false);
        return s;
      case kFloat:
      // Doubles become big-endian; a non-negative value gets its sign bit set, a negative one has
      // all bytes inverted. 1.0 (3F F0 00…) becomes BF F0 00… and −1.0 (BF F0 00…) becomes 40 0F
      // FF…, so byte order follows numeric order.
      case kTimestamp: {
        double d = 0;
        std::memcpy(&d, v, 8);
        PutFlipped(v, 8, &s[1], false);
        if (d >= 0) {
          s[1] |= 0x80;
        } else {
          for (std::size_t i = 1; i <= 8; ++i) s[i] = static_cast<std::uint8_t>(~s[i]);
        }
        return s;
      }
      case kBcd:
        return std::nullopt;
      default:
        // Any other type, bytes fields among them, is copied as stored.
        std::copy_n(v, f.physicalSize, &s[1]);
        return s;
    }
  }

  // Whether `key` is the key of the record. A NULL field's segment is taken
  // either as all 0 or as the encoding of its zero value bytes: the format
  // zero-fills the key and says NULL values hold zero bytes, and leaves open
  // whether the encoding runs on them.
  bool KeyMatches(const TIndexDef& def, const TBytes& key, const TBytes& rec) const {
    // Segments are matched in field order, each at the running offset; a segment may match either
    // encoding of a NULL.
    std::size_t offset = 0;
    for (std::uint16_t n : def.fieldNumbers) {
      const std::optional<TBytes> encoded = FieldSegment(def, n, rec, false);
      const std::optional<TBytes> zero = FieldSegment(def, n, rec, true);
      // Pseudo-fields take 5 or 17 bytes, a real field its key width plus the null byte.
      const std::size_t width = n >= 0xFFFE ? (n == index_definition::kRecordIDField ? 5 : 17)
                                            : KeyWidth(fields_[n - 1]) + 1;
      if (offset + width > key.size()) return false;
      if (encoded) {
        const bool same = std::equal(encoded->begin(), encoded->end(),
                                     key.begin() + static_cast<std::ptrdiff_t>(offset));
        const bool sameZero = std::equal(zero->begin(), zero->end(),
                                         key.begin() + static_cast<std::ptrdiff_t>(offset));
        if (!same && !sameZero) return false;
      } else if (key[offset] != rec[fields_[n - 1].offset]) {
        return false;  // the null byte is checked even where the value is not
      }
      offset += width;
    }
    // In an index that is not unique, the flipped RecordID must fill exactly the last 4 bytes of
    // the key.
    if (!def.unique) {
      std::uint8_t id[4];
      PutFlipped(&rec[record::kRecordID], 4, id, true);
      if (offset + 4 != key.size() ||
          !std::equal(id, id + 4, key.begin() + static_cast<std::ptrdiff_t>(offset)))
        return false;
    }
    return true;
  }

  // A full-text key: byte 0 is 1, bytes 1..2 a text-indexed field's number
  // (big-endian), bytes 64..67 the record's RecordID as keys encode it.
  void CheckTextKey(const std::string& where, const TIndexDef& def, const TBytes& key,
                    const TBytes& rec) {
    // Bytes 1..2 are read big-endian and must be one of the index's fields; the word bytes 3..63
    // are not compared with the record.
    const std::uint16_t field = static_cast<std::uint16_t>(key[1] << 8 | key[2]);
    std::uint8_t id[4];
    PutFlipped(&rec[record::kRecordID], 4, id, true);
    if (key[0] != 1 ||
        std::find(def.fieldNumbers.begin(), def.fieldNumbers.end(), field) ==
            def.fieldNumbers.end() ||
        !std::equal(id, id + 4, key.begin() + 64)) {
      // The record is named by its bytes 1..4, which for a live record are its own slot number.
      Fault(where + "is not a full-text key of record " + std::to_string(U32(rec, record::kLink)));
    }
  }

  // The text-parameter chain of slot 31: pages of type 4 through NextPage.
  // Only its leading stop-word count is read: the format leaves open whether
  // a value that does not fit the rest of a page is split or moved whole.
  void WalkTextParameters() {
    // The chain starts at slot 31's DataRootPage; every page is claimed, so a loop ends at the
    // first page met twice.
    const std::uint32_t first =
        U32(index_, index_header::kDataRootPage + 4 * index_definition::kTextSlot);
    for (std::uint32_t p = first; p != 0;) {
      if (!Claim(p, "text parameters")) return;
      const TBytes bytes = PageBytes(p);
      if (bytes.empty()) return;
      if (bytes[index_page::kPageType] != index_page::kTextParameters)
        Fault("text parameters: page " + std::to_string(p) + " is not of type 4");
      // The first page's 4 bytes after the page header are read as a signed stop-word count that
      // must not be negative.
      if (p == first && static_cast<std::int32_t>(U32(bytes, index_page::kHeaderSize)) < 0)
        Fault("text parameters: negative stop-word count");
      p = U32(bytes, index_page::kNextPage);
    }
  }

  // The free-page chain from FirstFreePage through NextPage: emptied pages,
  // each once, ending with 0.
  void WalkFreePages() {
    // Each free page is claimed and counted, must have KeyCount 0, and links on through NextPage
    // until 0.
    for (std::uint32_t p = report_.firstFreePage; p != 0;) {
      if (!Claim(p, "the free chain")) return;
      ++report_.pagesFree;
      const TBytes bytes = PageBytes(p);
      if (bytes.empty()) return;
      if (U16(bytes, index_page::kKeyCount) != 0)
        Fault("the free chain: page " + std::to_string(p) + " has KeyCount not 0");
      p = U32(bytes, index_page::kNextPage);
    }
    // Claims by the trees, the text-parameter chain and the free chain minus the free pages give
    // pagesReachable.
    std::size_t used = 0;
    for (const std::string& owner : pageUse_) used += owner.empty() ? 0 : 1;
    report_.pagesReachable = used - report_.pagesFree;
  }

  std::string dataPath_, indexPath_, password_, signature_;
  TTableFormatReport report_;
  TBytes data_, index_;
  // Set only for an encrypted table whose password passed the check.
  std::optional<TTableCipher> cipher_;
  std::vector<TField> fields_;
  std::size_t recordsStart_ = 0;
  std::vector<TBytes> records_;  // deciphered, by physical number (0 unused)
  std::vector<TIndexDef> defs_;
  std::vector<std::string> pageUse_;  // which tree or chain holds each page
};

}  // namespace format_check_detail

// Checks the data file and index file of a table against the file formats.
// `signature` is the engine signature the files may carry the digest of; the
// digest of the default signature is accepted as well. An encrypted table is
// deciphered with `password`.
inline TTableFormatReport CheckTableFormat(const std::string& dataPath,
                                           const std::string& indexPath,
                                           const std::string& password = {},
                                           const std::string& signature = "LORVEN_TAB") {
  // Builds a checker for the one call and returns its report; the default signature is the string
  // SignatureAccepted always accepts.
  return format_check_detail::TTableFormatChecker(dataPath, indexPath, password, signature).Run();
}

}  // namespace vorezi::testing
