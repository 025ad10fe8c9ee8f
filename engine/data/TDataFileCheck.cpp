// The data file's header check and repair: field descriptors, record layout,
// counters and pointers, each fault reported in the words verify and repair
// print.
#include "engine/data/TDataFile.h"

#include <algorithm>
#include <vector>

#include "engine/base/ErrorCodes.h"
#include "engine/cache/TCheckReport.h"
#include "engine/data/FieldText.h"
#include "engine/data/TRecord.h"
#include "engine/locale/TableLocaleText.h"

namespace vorezi {

namespace {

bool AllowedFirstCharacter(std::uint8_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || (c >= 128 && c <= 254);
}

// The largest size a string-like field may declare.
std::uint16_t MaxFieldSize(const TFieldDescriptor& f) {
  return f.FieldType() == kFieldTypeString && f.FieldSubType() == kSubTypeWideString ? 256 : 512;
}

bool HasDeclaredSize(std::uint8_t type) {
  return type == kFieldTypeString || type == kFieldTypeBytes || type == kFieldTypeVarBytes;
}

// A repaired field name: `prefix` in front of `name`, the whole cut to the
// longest name a descriptor holds.
std::string PrefixedFieldName(const std::string& prefix, const std::string& name) {
  std::string result = prefix.substr(0, kMaxFieldNameLength);
  result.append(name, 0, kMaxFieldNameLength - result.size());
  return result;
}

}  // namespace

void TDataFile::CheckHeader() {
  if (!VerifyDataFile(true, nullptr, true)) Raise(VOREZI_HEADERCORRUPT);
}

bool TDataFile::VerifyFile(const TVerifyCallback& progress, bool verifyOnly) {
  return VerifyDataFile(verifyOnly, progress);
}

namespace {

// The layout that the descriptors give once repaired: offsets laid end to
// end, sizes within their bounds (when asked), numbers in order, and the record size that
// follows from them.
struct TRepairedLayout {
  TFieldList fields;
  std::vector<std::uint32_t> offsets;  // as laid out, before the 16-bit descriptor field bounds them
  std::uint32_t recordSize = 0;
};

TRepairedLayout RepairLayout(const TFieldList& fields, bool boundSizes) {
  TRepairedLayout layout;
  layout.fields = fields;
  std::uint32_t offset = kRecordFieldsOffset;
  for (std::size_t i = 0; i < layout.fields.size(); ++i) {
    TFieldDescriptor& f = layout.fields[i];
    if (boundSizes && HasDeclaredSize(f.FieldType()) && f.FieldSize() > MaxFieldSize(f)) {
      f.SetFieldSize(MaxFieldSize(f));
      f.SetPhysicalSize(ComputePhysicalSize(f.FieldType(), f.FieldSubType(), f.FieldSize()));
    }
    layout.offsets.push_back(offset);
    f.SetFieldOffset(static_cast<std::uint16_t>(std::min<std::uint32_t>(offset, 65535)));
    f.SetFieldNo(static_cast<int>(i + 1));
    offset += f.PhysicalSize() + 1u;
  }
  layout.recordSize = (offset + 7u) & ~7u;
  return layout;
}

// Whether two field lists place every value alike.
bool SameLayout(const TFieldList& a, const TFieldList& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].FieldOffset() != b[i].FieldOffset() || a[i].PhysicalSize() != b[i].PhysicalSize()) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool TDataFile::VerifyDataFile(bool verifyOnly, const TVerifyCallback& progress, bool openCheck) {
  const std::uint32_t locale = header_.LocaleID();
  if (locale != 0 && !TableLocaleInstalled(locale)) Raise(VOREZI_CANNOTLOADLDDRV);

  const bool repair = !verifyOnly;
  TCheckReport report(progress, repair);
  // Field faults end in the header suffix; "fixable" says whether repair can.
  auto fieldFault = [&](const std::string& text, bool fixable) {
    if (fixable) {
      return report.Fixable(text + " in table header");
    }
    report.Unfixable(text + " in table header");
    return false;
  };
  auto tableFault = [&](const std::string& text, bool fixable) {
    if (fixable) return report.Fixable(text);
    report.Unfixable(text);
    return false;
  };

  // Which layout the records are read with. The descriptors and the header
  // may be the damaged part, so no repair moves the bytes of records that
  // read correctly: when the descriptors' offsets and the header's record
  // size agree, that placement stays (a fix that would change it cannot be
  // made); when they disagree, the one that fills the file exactly with
  // whole records wins, the placement in use first. Field numbers place
  // nothing and are always put in order.
  const std::int64_t headerBytes = FirstPageOffset();
  const std::int64_t body = std::max<std::int64_t>(0, (IsOpen() ? Size() : headerBytes) - headerBytes);
  auto exact = [&](const TFieldList& fields, std::uint32_t rsize) {
    return rsize > 0 && SoundLayout(fields, rsize) && body % rsize == 0;
  };
  const std::uint32_t headerRecordSize = header_.RecordSize();
  const TRepairedLayout current = RepairLayout(fields_, false);
  const TRepairedLayout repaired = RepairLayout(fields_, true);
  TFieldList numbered = fields_;
  for (std::size_t i = 0; i < numbered.size(); ++i) numbered[i].SetFieldNo(static_cast<int>(i + 1));
  bool takeRepaired = false;  // offsets, bounded sizes and the record size from the descriptors
  bool slotsTrusted = false;  // slots may be cut, recounted and relinked
  if (SameLayout(current.fields, fields_) && current.recordSize == headerRecordSize) {
    takeRepaired = SameLayout(repaired.fields, fields_);
    slotsTrusted = SoundLayout(numbered, headerRecordSize);
  } else if (exact(numbered, headerRecordSize)) {
    takeRepaired = repaired.recordSize == headerRecordSize && SoundLayout(repaired.fields, headerRecordSize);
    slotsTrusted = true;
  } else if (exact(repaired.fields, repaired.recordSize)) {
    takeRepaired = true;
    slotsTrusted = true;
  }

  // The layout the loop below checks against: the repaired one where repair
  // takes it (its size fixes are made below), else the one the descriptors give.
  const TRepairedLayout& target = repair && takeRepaired ? repaired : current;
  std::uint16_t blobCount = 0;
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    TFieldDescriptor& f = fields_[i];
    const std::string n = std::to_string(i + 1);
    const auto& bytes = f.Bytes();
    const std::size_t rawNameLength = bytes[2];
    if (f.FieldName().empty()) {
      if (fieldFault("Invalid field name (blank) for field # " + n, true)) f.SetFieldName("Repaired_Fld" + n);
    } else if (!AllowedFirstCharacter(static_cast<std::uint8_t>(f.FieldName()[0]))) {
      if (fieldFault("Invalid field name (first character) for field " + f.FieldName(), true)) {
        f.SetFieldName(PrefixedFieldName("_", f.FieldName()));
      }
    }
    if (rawNameLength > kMaxFieldNameLength) {
      // Setting the name again stores its first 60 characters.
      if (fieldFault("Invalid field name (too long) for field " + f.FieldName(), true)) f.SetFieldName(f.FieldName());
    }
    for (std::size_t j = 0; j < i; ++j) {
      if (SameFieldName(f.FieldName(), fields_[j].FieldName())) {
        // The number in front would itself be a forbidden first character,
        // so the repaired name also gets the "_" of that fix.
        if (fieldFault("Invalid field name (duplicate) for field " + f.FieldName(), true)) {
          f.SetFieldName(PrefixedFieldName("_" + n, f.FieldName()));
        }
        break;
      }
    }
    const std::string name = f.FieldName();
    if (f.FieldType() == kFieldTypeNone) {
      fieldFault("Invalid field data type (Unknown) for field " + name, false);
    }
    if (f.IsBlob()) ++blobCount;
    const std::string lengthText = "Invalid field length for field " + name +
                                   " in table header (" + std::to_string(f.FieldSize()) + ")";
    if (HasDeclaredSize(f.FieldType())) {
      if (f.FieldSize() > MaxFieldSize(f)) {
        if (tableFault(lengthText, takeRepaired)) {
          f.SetFieldSize(repaired.fields[i].FieldSize());
          f.SetPhysicalSize(repaired.fields[i].PhysicalSize());
        }
      } else if (f.FieldSize() == 0) {
        report.Unfixable(lengthText);
      }
    } else if (f.FieldSize() != 0) {
      if (report.Fixable(lengthText)) f.SetFieldSize(0);
    }
    if (!IsAcceptableFieldText(f, f.DefaultValue(), TTextUse::Default)) {
      if (fieldFault("Invalid default value for field " + name, true)) f.SetDefaultValue("");
    }
    if (!IsAcceptableFieldText(f, f.MinValue(), TTextUse::Constraint)) {
      if (fieldFault("Invalid minimum value for field " + name, true)) f.SetMinValue("");
    }
    if (!IsAcceptableFieldText(f, f.MaxValue(), TTextUse::Constraint)) {
      if (fieldFault("Invalid maximum value for field " + name, true)) f.SetMaxValue("");
    }
    if (f.FieldScale() != 0 && f.FieldType() != kFieldTypeBcd) {
      if (fieldFault("Invalid field decimals for field " + name, true)) f.SetFieldScale(0);
    }
    if (f.FieldOffset() != target.offsets[i]) {
      if (fieldFault("Invalid field offset for field " + name, takeRepaired)) {
        f.SetFieldOffset(target.fields[i].FieldOffset());
      }
    }
    if (f.FieldNo() != static_cast<int>(i + 1)) {
      if (fieldFault("Invalid field number for field " + name, true)) {
        f.SetFieldNo(static_cast<int>(i + 1));
      }
    }
  }

  const std::uint32_t recordSize = target.recordSize;
  if (header_.RecordSize() != recordSize) {
    if (tableFault("Invalid physical record length in table header", takeRepaired)) {
      header_.SetRecordSize(static_cast<std::uint16_t>(std::min<std::uint32_t>(recordSize, 65535)));
    }
  }
  const std::int64_t rsize = header_.RecordSize();
  if (rsize > 0) {
    if (body % rsize != 0) {
      // Only the part of a last record that a crash left half-written goes,
      // and only when nothing disputes the record size.
      if (tableFault("Physical records not aligned on even record size boundaries", slotsTrusted)) {
        DropAll();
        TruncateAt(headerBytes + body / rsize * rsize);
      }
    }
    const std::int64_t slots = body / rsize;
    const bool unwrittenAppend = openCheck && body % rsize == 0 && header_.NextRecordNumber() > 0 &&
                                 static_cast<std::int64_t>(header_.NextRecordNumber()) < slots + 1;
    if (static_cast<std::int64_t>(header_.NextRecordNumber()) != slots + 1 && !unwrittenAppend) {
      if (tableFault("Physical record count not correct", slotsTrusted)) {
        header_.SetNextRecordNumber(static_cast<std::uint32_t>(slots + 1));
      }
    }
    if (static_cast<std::int64_t>(header_.FirstFreeRecord()) > slots) {
      if (tableFault("Invalid next free record pointer", slotsTrusted)) header_.SetFirstFreeRecord(0);
    }
  }
  const std::uint32_t pageSize = header_.IndexPageSize();
  if (pageSize < kMinIndexPageSize || pageSize > kMaxIndexPageSize) {
    // Nothing in the data file tells the size the index file was made with.
    report.Unfixable("Invalid index page size in table header");
  }
  if (header_.BlobFieldCount() != blobCount) {
    if (tableFault("Invalid BLOB field count in table header", true)) header_.SetBlobFieldCount(blobCount);
  }
  if (repair) {
    header_.SetFileVersion(kDataFileVersion);
    // The free chain is rebuilt from the records' status bytes, which only a
    // layout that places every slot can find.
    if (slotsTrusted) header_.SetFirstFreeRecord(0);
    descriptorsModified_ = true;
    MarkHeaderModified();
  }
  return report.Clean();
}

// ---- Free chain ------------------------------------------------------------------

TDataFile::TDeletedSlots TDataFile::DeletedSlots() {
  TDeletedSlots deleted;
  const std::uint32_t slots = SlotsInFile();
  for (std::uint32_t slot = 1; slot <= slots; ++slot) {
    TRecord* record = PinnedRecord(slot, TReadAhead::Forward);
    if (record->Deleted()) deleted.emplace_back(slot, record->NextFree());
    ReleasePage(record);
  }
  return deleted;
}

bool TDataFile::FreeChainIsSound(std::uint32_t head, const TDeletedSlots& deleted) {
  std::size_t visited = 0;
  for (std::uint32_t slot = head; slot != 0; ++visited) {
    if (visited == deleted.size()) return false;  // a loop, or a live slot on the chain
    const auto at = std::lower_bound(deleted.begin(), deleted.end(), std::make_pair(slot, std::uint32_t{0}));
    if (at == deleted.end() || at->first != slot) return false;
    slot = at->second;
  }
  return visited == deleted.size();
}

void TDataFile::RelinkFreeChain(const TDeletedSlots& deleted) {
  std::uint32_t head = 0;
  for (const auto& entry : deleted) {
    TRecord* record = PinnedRecord(entry.first);
    record->SetNextFree(head);
    ReleasePage(record);
    head = entry.first;
  }
  SetFreeChainHead(head);
}

}  // namespace vorezi
