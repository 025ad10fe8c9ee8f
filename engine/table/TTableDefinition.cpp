/*
 * Checks a table definition before any file is made, stopping at the first fault by raising it
 * through the engine, and fills in what follows from the definition. It also rebuilds a definition
 * from an open table's files and compares two definitions. ValidateTableDefinition checks the
 * properties first, then ValidateFields checks, numbers and lays out the fields, then
 * ValidateIndexes checks the primary, secondary and full-text indexes against those fields and
 * sets each key length. TDefinitionErrors carries the engine and table name through every check.
 * Because its Raise never returns, each later check can rely on every earlier one having passed.
 */
#include "engine/table/TTableDefinition.h"

#include <algorithm>
#include <string_view>

#include "engine/base/ErrorCodes.h"
#include "engine/base/TDataEngine.h"
#include "engine/data/FieldText.h"
#include "engine/data/TDataHeader.h"
#include "engine/index/TIndexKey.h"
#include "engine/index/TPage.h"
#include "engine/locale/TableLocaleText.h"
#include "engine/util/BcdValue.h"
#include "platform/AsciiText.h"

namespace vorezi {

namespace {

// Block sizes a BLOB file may have.
constexpr std::uint32_t kMinBlobBlockSize = 64;
constexpr std::uint32_t kMaxBlobBlockSize = 65536;
// Passwords are short strings like every other engine name.
constexpr std::size_t kMaxPasswordLength = 255;
// The name errors and key-size errors call the primary index by this name.
constexpr std::string_view kPrimaryIndexLabel = "Primary";

// Raises through the engine with the table name in place of any the
// description gives; the description adds the field and index names that
// apply.
class TDefinitionErrors {
 public:
  // Holds a reference to the caller's table name, so it must not outlive that string;
  // ValidateTableDefinition makes one for the length of its call.
  TDefinitionErrors(TDataEngine& engine, const std::string& tableName)
      : engine_(engine), tableName_(tableName) {}
  [[noreturn]] void Raise(TErrorDescription description) const {
    // Overrides any table name already in the description before the engine raises it.
    description.tableName = tableName_;
    engine_.RaiseError(description);
  }

 private:
  TDataEngine& engine_;
  const std::string& tableName_;
};

// Whether the subtype is one the data file format gives the type.
bool KnownSubType(std::uint8_t type, std::uint8_t subType) {
  switch (type) {
    case kFieldTypeString:
      return subType == kSubTypeNone || subType == kSubTypeFixedChar ||
             subType == kSubTypeWideString || subType == kSubTypeGuid;
    case kFieldTypeBlob:
      // 0 plain; 22..36 the BLOB subtypes tables may carry (each read as a
      // memo, a graphic or a plain BLOB).
      return subType == kSubTypeNone || (subType >= kSubTypeMemo && subType <= 36);
    case kFieldTypeInteger:
      return subType == kSubTypeNone || subType == kSubTypeAutoInc;
    case kFieldTypeFloat:
      return subType == kSubTypeNone || subType == kSubTypeCurrency;
    default:
      return subType == kSubTypeNone;
  }
}

// The type codes a table is made with: the stored types, and the
// value-less codes of the cursor, ADT, array, reference and dataset fields.
bool MakeableType(std::uint8_t type) {
  switch (type) {
    case kFieldTypeString:
    case kFieldTypeDate:
    case kFieldTypeBlob:
    case kFieldTypeBoolean:
    case kFieldTypeSmallint:
    case kFieldTypeInteger:
    case kFieldTypeFloat:
    case kFieldTypeBcd:
    case kFieldTypeBytes:
    case kFieldTypeTime:
    case kFieldTypeTimestamp:
    case kFieldTypeWord:
    case kFieldTypeVarBytes:
    case kFieldTypeLargeint:
    case 17:
    case 20:
    case 21:
    case 22:
    case 23:
      return true;
    default:
      return false;
  }
}

// Type, subtype, size, scale, case and compression fit together.
bool SoundFieldType(const TFieldDescriptor& f) {
  const std::uint8_t type = f.FieldType();
  // Unknown types and subtypes, and virtual fields, are refused before any size check.
  if (!MakeableType(type) || !KnownSubType(type, f.FieldSubType()) || f.Virtual()) return false;
  const std::uint16_t size = f.FieldSize();
  switch (type) {
    case kFieldTypeString: {
      // A wide-string field allows half the size of a plain one: size 300 passes as a plain string
      // but fails as a wide string.
      const std::uint16_t most = f.FieldSubType() == kSubTypeWideString ? 256 : 512;
      if (size < 1 || size > most) return false;
      break;
    }
    case kFieldTypeBytes:
    case kFieldTypeVarBytes:
      if (size < 1 || size > 512) return false;
      break;
    default:
      // Every other type must leave its size at 0.
      if (size != 0) return false;
  }
  // Only BCD fields may carry a scale, and then at most kMaxBcdScale.
  if (f.FieldScale() != 0 && (type != kFieldTypeBcd || f.FieldScale() > kMaxBcdScale)) return false;
  // Case conversion is allowed only on strings, and compression levels 0..9 only on BLOBs.
  if (f.CharCase() > kCharCaseUpper || (f.CharCase() != 0 && type != kFieldTypeString))
    return false;
  if (f.Compression() > 9 || (f.Compression() != 0 && type != kFieldTypeBlob)) return false;
  return true;
}

bool SoundFieldName(const TFieldDescriptor& f) {
  const std::string name = f.FieldName();
  // The length is read from byte 2 of the descriptor image, not from the string. The && chain
  // reaches name[0] only once the trimmed name is known to be non-empty, and the record-ID and
  // record-hash names are kept for the system fields.
  return f.Bytes()[2] <= kMaxFieldNameLength && !plat::TrimSpaces(name).empty() &&
         IsNameStartCharacter(static_cast<std::uint8_t>(name[0])) &&
         !SameFieldName(name, kRecordIDFieldName) && !SameFieldName(name, kRecordHashFieldName);
}

void ValidateFields(const TDefinitionErrors& errors, TFieldList& fields) {
  // The count is checked before any single field, so an overlong list fails with VOREZI_FLDLIMIT
  // and no field error.
  if (fields.size() > kMaxFieldCount) errors.Raise({.code = VOREZI_FLDLIMIT});
  std::size_t blobs = 0;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const TFieldDescriptor& f = fields[i];
    const std::string name = f.FieldName();
    if (!SoundFieldName(f)) errors.Raise({.code = VOREZI_INVALIDFIELDNAME, .fieldName = name});
    // Each name is compared with every earlier one, so a duplicate is reported under the later
    // field's name.
    for (std::size_t j = 0; j < i; ++j) {
      if (SameFieldName(name, fields[j].FieldName()))
        errors.Raise({.code = VOREZI_INVALIDFIELDNAME, .fieldName = name});
    }
    if (!SoundFieldType(f)) errors.Raise({.code = VOREZI_INVALIDFLDTYPE, .fieldName = name});
    // The default and the two constraint values are each checked as text for this field's type, in
    // their own use.
    if (!IsAcceptableFieldText(f, f.DefaultValue(), TTextUse::Default) ||
        !IsAcceptableFieldText(f, f.MinValue(), TTextUse::Constraint) ||
        !IsAcceptableFieldText(f, f.MaxValue(), TTextUse::Constraint)) {
      errors.Raise({.code = VOREZI_INVALIDVCHKSTRUCT, .fieldName = name});
    }
    // The short circuit counts only BLOB fields, and the error comes on the first BLOB past the
    // limit.
    if (f.IsBlob() && ++blobs > kMaxBlobFieldCount) errors.Raise({.code = VOREZI_BLOBLIMIT});
  }
  // Layout runs only after every field passed its own checks; a returned size of 65535 or more is
  // refused.
  if (LayOutFields(fields) >= 65535) errors.Raise({.code = VOREZI_RECTOOBIG});
}

// The name of a key field for an error message: the field's own name, the
// system field's, or the number that names nothing.
std::string KeyFieldLabel(const TFieldList& fields, std::uint16_t number) {
  if (number == kKeyFieldRecordID) return std::string(kRecordIDFieldName);
  if (number == kKeyFieldRecordHash) return std::string(kRecordHashFieldName);
  if (number >= 1 && number <= fields.size()) return fields[number - 1].FieldName();
  // A number that names no field is shown as its digits.
  return std::to_string(number);
}

bool KeyFieldExists(const TFieldList& fields, std::uint16_t number) {
  return number == kKeyFieldRecordID || number == kKeyFieldRecordHash ||
         (number >= 1 && number <= fields.size());
}

// The checks of a primary or secondary index; sets its key length.
void ValidateIndex(const TDefinitionErrors& errors, TIndexDefinition& d, bool primary,
                   const TFieldList& fields, std::uint32_t pageSize) {
  // The primary index gets a fixed label because its own name is cleared further down.
  const std::string label = primary ? std::string(kPrimaryIndexLabel) : d.Name();
  if (d.FieldCount() > kMaxKeyFields || d.Compression() > icFull) {
    errors.Raise({.code = VOREZI_INDEXLIMIT, .indexName = label});
  }
  // Key field positions run 1..FieldCount(). Raise does not return, so the BLOB test below runs
  // only on numbers that KeyFieldExists accepted.
  for (int i = 1; i <= d.FieldCount(); ++i) {
    const std::uint16_t number = d.FieldNumber(i);
    if (!KeyFieldExists(fields, number))
      errors.Raise(
          {.code = VOREZI_INVALIDIDXDESC, .fieldName = std::to_string(number), .indexName = label});
    // BLOB fields may not be key fields.
    if (number <= fields.size() && fields[number - 1].IsBlob()) {
      errors.Raise({.code = VOREZI_SEARCHCOLREQD,
                    .fieldName = fields[number - 1].FieldName(),
                    .indexName = label});
    }
  }
  // Entries past the field count would be read as key fields by the checks
  // of the stored file.
  for (int i = d.FieldCount() + 1; i <= kMaxKeyFields; ++i) {
    if (d.FieldNumber(i) != 0)
      errors.Raise({.code = VOREZI_INVALIDIDXDESC,
                    .fieldName = KeyFieldLabel(fields, d.FieldNumber(i)),
                    .indexName = label});
  }
  const std::size_t segments = TIndexKey::SegmentsLength(d, fields);
  // The segment length is bounded by kMaxKeySegments and by a third of the page size less its
  // header.
  if (segments < 1 || segments > kMaxKeySegments || segments > (pageSize - kPageHeaderSize) / 3) {
    errors.Raise({.code = VOREZI_INVALIDKEY, .indexName = label});
  }
  // The primary index is forced unique before the key length is computed, so it never gets the 4
  // extra bytes.
  if (primary) {
    d.SetName("");
    d.SetUnique(true);
  }
  // Non-unique keys add 4 bytes: 10 bytes of segments give a key length of 14, or 10 when unique.
  d.SetKeyLength(static_cast<std::uint16_t>(segments + (d.Unique() ? 0 : 4)));
}

void ValidateIndexes(const TDefinitionErrors& errors, TTableDefinition& definition) {
  const TFieldList& fields = definition.fields;
  const std::uint32_t pageSize = definition.properties.IndexPageSize;
  // An empty primary is replaced by the default, which is then checked like any other.
  if (definition.primary.IsEmpty()) definition.primary = TIndexDefinition::DefaultPrimary();
  ValidateIndex(errors, definition.primary, true, fields, pageSize);

  if (definition.secondaries.size() > static_cast<std::size_t>(kMaxSecondaryIndexes)) {
    errors.Raise({.code = VOREZI_INDEXLIMIT});
  }
  for (std::size_t s = 0; s < definition.secondaries.size(); ++s) {
    TIndexDefinition& d = definition.secondaries[s];
    const std::string name = d.Name();
    // A blank name fails here, so name[0] below always reads a non-empty string.
    if (plat::TrimSpaces(name).empty()) errors.Raise({.code = VOREZI_INDEXNAMEREQUIRED});
    if (d.NameLength() > kMaxIndexNameLength ||
        !IsNameStartCharacter(static_cast<std::uint8_t>(name[0]))) {
      errors.Raise({.code = VOREZI_INVALIDINDEXNAME, .indexName = name});
    }
    // Each name is checked only against earlier secondaries, so the second of two equal names is
    // the one reported.
    for (std::size_t other = 0; other < s; ++other) {
      if (SameIndexName(definition.secondaries[other].Name(), name)) {
        errors.Raise({.code = VOREZI_INDEXEXISTS, .indexName = name});
      }
    }
    ValidateIndex(errors, d, false, fields, pageSize);
  }

  // The full-text index has its own field limit, and word rules without fields are refused just
  // below.
  if (definition.textIndexFields.size() > static_cast<std::size_t>(kMaxKeyFields)) {
    errors.Raise({.code = VOREZI_INDEXLIMIT, .indexName = kTextIndexName});
  }
  // Word rules belong to a full-text index.
  if (definition.textParameters && definition.textIndexFields.empty()) {
    errors.Raise({.code = VOREZI_INVALIDIDXDESC, .indexName = kTextIndexName});
  }
  for (std::uint16_t number : definition.textIndexFields) {
    // Raise does not return, so fields[number - 1] below is always in range.
    if (number < 1 || number > fields.size()) {
      errors.Raise({.code = VOREZI_INVALIDIDXDESC,
                    .fieldName = std::to_string(number),
                    .indexName = kTextIndexName});
    }
    const TFieldDescriptor& f = fields[number - 1];
    // String fields and the BLOB subtypes read as memos.
    if (f.FieldType() != kFieldTypeString && !f.IsMemo()) {
      errors.Raise(
          {.code = VOREZI_SEARCHCOLREQD, .fieldName = f.FieldName(), .indexName = kTextIndexName});
    }
  }
}

}  // namespace

void ValidateTableDefinition(TDataEngine& engine, TTableDefinition& definition,
                             const std::string& tableName) {
  const TDefinitionErrors errors(engine, tableName);
  TTableProperties& p = definition.properties;
  // Locale 0 needs no installed locale; any other must be installed.
  if (p.LocaleID != 0 && !TableLocaleInstalled(p.LocaleID))
    errors.Raise({.code = VOREZI_CANNOTLOADLDDRV});
  if (p.IndexPageSize < kMinIndexPageSize || p.IndexPageSize > kMaxIndexPageSize) {
    errors.Raise({.code = VOREZI_INDEXLIMIT});
  }
  if (p.BlobBlockSize < kMinBlobBlockSize || p.BlobBlockSize > kMaxBlobBlockSize) {
    errors.Raise({.code = VOREZI_BLOBLIMIT});
  }
  if (definition.password.size() > kMaxPasswordLength)
    errors.Raise({.code = VOREZI_INVALIDPASSWORD});
  // The encrypted flag follows from the password and overrides whatever the caller set.
  p.Encrypted = !definition.password.empty();

  // Fields are checked and laid out before the indexes, which look up their key fields in the same
  // list.
  ValidateFields(errors, definition.fields);
  ValidateIndexes(errors, definition);
}

TIndexDefinition IndexDefinitionOn(std::string_view name, const std::vector<std::uint16_t>& fields,
                                   bool unique, const std::vector<bool>& descending) {
  TIndexDefinition d;
  d.SetName(name);
  d.SetFields(fields, descending);
  d.SetUnique(unique);
  return d;
}

bool operator==(const TTableDefinition& a, const TTableDefinition& b) {
  const TTableProperties& p = a.properties;
  const TTableProperties& q = b.properties;
  // The four-iterator std::equal makes lists of different length unequal; elements are compared by
  // their stored byte images.
  auto sameImages = [](const auto& x, const auto& y) {
    return std::equal(x.begin(), x.end(), y.begin(), y.end(),
                      [](const auto& u, const auto& v) { return u.Bytes() == v.Bytes(); });
  };
  // Properties are compared member by member, so members not listed here do not affect equality.
  return p.LocaleID == q.LocaleID && p.UserMajorVersion == q.UserMajorVersion &&
         p.UserMinorVersion == q.UserMinorVersion && p.LastAutoIncValue == q.LastAutoIncValue &&
         p.BlobBlockSize == q.BlobBlockSize && p.IndexPageSize == q.IndexPageSize &&
         p.Description == q.Description && p.Encrypted == q.Encrypted && a.password == b.password &&
         sameImages(a.fields, b.fields) && a.primary.Bytes() == b.primary.Bytes() &&
         sameImages(a.secondaries, b.secondaries) && a.textIndexFields == b.textIndexFields &&
         a.textParameters == b.textParameters;
}

TTableDefinition DefinitionOfTable(const TDataFile& data, TIndexFile& index) {
  TTableDefinition definition;
  const TDataHeader& h = data.Header();
  TTableProperties& p = definition.properties;
  p.LocaleID = h.LocaleID();
  p.UserMajorVersion = h.UserMajorVersion();
  p.UserMinorVersion = h.UserMinorVersion();
  p.LastAutoIncValue = h.LastAutoIncValue();
  p.BlobBlockSize = h.BlobBlockSize();
  p.IndexPageSize = h.IndexPageSize();
  p.Description = h.Description();
  p.Encrypted = h.Encrypted();
  // The password is copied only for encrypted tables; otherwise it stays empty, matching
  // validation, which derives the flag from the password.
  if (p.Encrypted) definition.password = data.TablePassword().Password();
  definition.fields = data.Fields();
  definition.primary = index.IndexDefinition(kPrimaryIndexSlot);
  // The stored count is clamped to the secondary limit, so a larger count in the file cannot read
  // slots beyond it.
  const int secondaries = std::min<int>(index.SecondaryIndexCount(), kMaxSecondaryIndexes);
  for (int slot = 1; slot <= secondaries; ++slot) {
    definition.secondaries.push_back(index.IndexDefinition(slot));
  }
  const TIndexDefinition& text = index.IndexDefinition(kTextIndexSlot);
  // Takes at most kMaxKeyFields numbers from the full-text slot, the same limit validation
  // applies.
  for (int i = 1; i <= std::min<int>(text.FieldCount(), kMaxKeyFields); ++i) {
    definition.textIndexFields.push_back(text.FieldNumber(i));
  }
  // Word rules are read only when the index has fields, since validation refuses rules without
  // them.
  if (!definition.textIndexFields.empty() && index.HasTextParameters()) {
    definition.textParameters = index.ReadTextParameters();
  }
  return definition;
}

}  // namespace vorezi
