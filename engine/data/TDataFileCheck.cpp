// The data file's header check and repair: field descriptors, record layout,
// counters and pointers, each fault reported in the words verify and repair
// print.
#include "engine/data/TDataFile.h"

#include <algorithm>
#include <vector>

#include "engine/base/ErrorCodes.h"
#include "engine/cache/TCheckReport.h"
#include "engine/data/FieldLayoutEvidence.h"
#include "engine/data/FieldText.h"
#include "engine/data/TRecord.h"
#include "engine/locale/TableLocaleText.h"

namespace vorezi {

namespace {

bool AllowedFirstCharacter(std::uint8_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || (c >= 128 && c <= 254);
}

// A repaired field name: `prefix` in front of `name`, the whole cut to the
// longest name a descriptor holds.
std::string PrefixedFieldName(const std::string& prefix, const std::string& name) {
  std::string result = prefix.substr(0, kMaxFieldNameLength);
  result.append(name, 0, kMaxFieldNameLength - result.size());
  return result;
}

// A field's type, subtype, size and physical size against the ones the
// layout settled on: each that differs is reported and set back; where the
// witnesses left the field in doubt, that is reported instead.
void CheckFieldPlacement(TFieldDescriptor& f, const TFieldDescriptor& settled, bool physicalInDoubt,
                         bool declarationInDoubt, const std::string& lengthText,
                         TCheckReport& report) {
  const std::string name = f.FieldName();
  const std::string suffix = " in table header";
  if (physicalInDoubt) {
    report.Unfixable("Invalid physical field length for field " + name + suffix);
    return;
  }
  if (declarationInDoubt) {
    if (f.FieldType() == kFieldTypeNone) {
      report.Unfixable("Invalid field data type (Unknown) for field " + name + suffix);
    } else {
      report.Unfixable(lengthText);
    }
    return;
  }
  if (settled.FieldType() != f.FieldType()) {
    const std::string code =
        f.FieldType() == kFieldTypeNone ? "Unknown" : std::to_string(f.FieldType());
    if (report.Fixable("Invalid field data type (" + code + ") for field " + name + suffix)) {
      f.SetFieldType(settled.FieldType());
    }
  }
  if (settled.FieldSubType() != f.FieldSubType()) {
    if (report.Fixable("Invalid field data subtype for field " + name + suffix))
      f.SetFieldSubType(settled.FieldSubType());
  }
  if (settled.FieldSize() != f.FieldSize()) {
    if (report.Fixable(lengthText)) f.SetFieldSize(settled.FieldSize());
  } else if (DeclaresFieldSize(settled.FieldType())) {
    // The physical size the records use agrees with the declared size: a
    // size within bounds would make them read differently.
    if (f.FieldSize() == 0 || f.FieldSize() > MaxDeclaredFieldSize(settled))
      report.Unfixable(lengthText);
  } else if (f.FieldSize() != 0) {
    if (report.Fixable(lengthText)) f.SetFieldSize(0);
  }
  if (settled.PhysicalSize() != f.PhysicalSize()) {
    if (report.Fixable("Invalid physical field length for field " + name + suffix)) {
      f.SetPhysicalSize(settled.PhysicalSize());
    }
  }
}

}  // namespace

void TDataFile::CheckHeader() {
  if (!VerifyDataFile(nullptr, true, true)) Raise(VOREZI_HEADERCORRUPT);
}

bool TDataFile::VerifyFile(const TVerifyCallback& progress, bool verifyOnly) {
  return VerifyDataFile(progress, verifyOnly);
}

std::size_t TDataFile::SettledFieldCount(TFieldList& blocks) {
  const std::size_t count = header_.FieldCount();
  if (!IsOpen()) {
    blocks = fields_;
    return count;
  }
  const std::int64_t fileSize = Size();
  const std::uint32_t recordSize = header_.RecordSize();
  blocks = ReadDescriptorBlocks(std::min<std::size_t>(count, kMaxFieldCount) + 1);
  if (count <= kMaxFieldCount && FieldCountFitsFile(blocks, count, recordSize, fileSize))
    return count;
  // The header's count does not explain the file: the run of descriptors
  // may, when it ends where the records begin.
  blocks = ReadDescriptorBlocks(kMaxFieldCount + 1);
  const std::size_t run = std::min<std::size_t>(DescriptorRunLength(blocks), kMaxFieldCount);
  if (run != count && run > 0 && FieldCountFitsFile(blocks, run, recordSize, fileSize)) return run;
  return count;
}

bool TDataFile::VerifyDataFile(const TVerifyCallback& progress, bool verifyOnly, bool openCheck) {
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

  // The layout the records were written with, from the witnesses the file
  // holds (see FieldLayoutEvidence.h). While any of it is in doubt repair
  // changes nothing at all: every fault is reported as one it cannot fix.
  TFieldList blocks;
  const std::size_t count = SettledFieldCount(blocks);
  const bool countFixed = count != header_.FieldCount();
  const TFieldList stored =
      countFixed ? TFieldList(blocks.begin(), blocks.begin() + static_cast<std::ptrdiff_t>(count))
                 : fields_;
  const std::int64_t headerBytes =
      static_cast<std::int64_t>(kDataHeaderSize + count * kFieldDescriptorSize);
  const std::int64_t fileBytes = IsOpen() ? Size() : headerBytes;
  const std::int64_t body = std::max<std::int64_t>(0, fileBytes - headerBytes);
  const TSettledLayout layout =
      SettleFieldLayout(stored, header_.RecordSize(), fileBytes - headerBytes);
  // A count the file does not hold, with no other count that fits it.
  const bool countInDoubt = !countFixed && stored.size() != count;
  layoutInDoubt_ = !layout.Settled() || countInDoubt;
  if (layoutInDoubt_) report.RefuseFixes();
  if (countFixed || countInDoubt) tableFault("Invalid field count in table header", countFixed);

  TFieldList work = stored;
  std::uint16_t blobCount = 0;
  for (std::size_t i = 0; i < work.size(); ++i) {
    TFieldDescriptor& f = work[i];
    const TFieldDescriptor& settled = layout.fields[i];
    const std::string n = std::to_string(i + 1);
    const auto& bytes = f.Bytes();
    const std::size_t rawNameLength = bytes[2];
    if (f.FieldName().empty()) {
      if (fieldFault("Invalid field name (blank) for field # " + n, true))
        f.SetFieldName("Repaired_Fld" + n);
    } else if (!AllowedFirstCharacter(static_cast<std::uint8_t>(f.FieldName()[0]))) {
      if (fieldFault("Invalid field name (first character) for field " + f.FieldName(), true)) {
        f.SetFieldName(PrefixedFieldName("_", f.FieldName()));
      }
    }
    if (rawNameLength > kMaxFieldNameLength) {
      // Setting the name again stores its first 60 characters.
      if (fieldFault("Invalid field name (too long) for field " + f.FieldName(), true))
        f.SetFieldName(f.FieldName());
    }
    for (std::size_t j = 0; j < i; ++j) {
      if (SameFieldName(f.FieldName(), work[j].FieldName())) {
        // The number in front would itself be a forbidden first character,
        // so the repaired name also gets the "_" of that fix.
        if (fieldFault("Invalid field name (duplicate) for field " + f.FieldName(), true)) {
          f.SetFieldName(PrefixedFieldName("_" + n, f.FieldName()));
        }
        break;
      }
    }
    const std::string name = f.FieldName();
    if (settled.IsBlob()) ++blobCount;
    const std::string lengthText = "Invalid field length for field " + name + " in table header (" +
                                   std::to_string(f.FieldSize()) + ")";
    CheckFieldPlacement(f, settled, layout.InDoubt(TLayoutDoubt::What::PhysicalSize, i),
                        layout.InDoubt(TLayoutDoubt::What::Declaration, i), lengthText, report);
    // Texts and scale are judged by the type the field settles on.
    if (!IsAcceptableFieldText(settled, f.DefaultValue(), TTextUse::Default)) {
      if (fieldFault("Invalid default value for field " + name, true)) f.SetDefaultValue("");
    }
    if (!IsAcceptableFieldText(settled, f.MinValue(), TTextUse::Constraint)) {
      if (fieldFault("Invalid minimum value for field " + name, true)) f.SetMinValue("");
    }
    if (!IsAcceptableFieldText(settled, f.MaxValue(), TTextUse::Constraint)) {
      if (fieldFault("Invalid maximum value for field " + name, true)) f.SetMaxValue("");
    }
    if (f.FieldScale() != 0 && settled.FieldType() != kFieldTypeBcd) {
      if (fieldFault("Invalid field decimals for field " + name, true)) f.SetFieldScale(0);
    }
    if (f.FieldOffset() != settled.FieldOffset()) {
      if (fieldFault("Invalid field offset for field " + name, true))
        f.SetFieldOffset(settled.FieldOffset());
    }
    if (f.FieldNo() != static_cast<int>(i + 1)) {
      if (fieldFault("Invalid field number for field " + name, true)) {
        f.SetFieldNo(static_cast<int>(i + 1));
      }
    }
  }
  if (repair && !layoutInDoubt_) {
    if (countFixed) {
      // The records begin elsewhere: nothing cached under the old count stays.
      DropAll();
      header_.SetFieldCount(static_cast<std::uint16_t>(count));
    }
    fields_ = work;
  }

  if (layout.InDoubt(TLayoutDoubt::What::RecordSize, 0)) {
    tableFault("Invalid physical record length in table header", false);
  } else if (header_.RecordSize() != layout.recordSize) {
    if (tableFault("Invalid physical record length in table header", true)) {
      header_.SetRecordSize(static_cast<std::uint16_t>(layout.recordSize));
    }
  }
  // Slots are cut, recounted and relinked only under a settled layout that
  // places every field inside the record.
  const bool slotsTrusted = !layoutInDoubt_ && SoundLayout(layout.fields, layout.recordSize);
  const std::int64_t rsize = layout.recordSize;
  if (rsize > 0) {
    if (body % rsize != 0) {
      // Only the part of a last record that a crash left half-written goes.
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
      if (tableFault("Invalid next free record pointer", slotsTrusted))
        header_.SetFirstFreeRecord(0);
    }
  }
  const std::uint32_t pageSize = header_.IndexPageSize();
  if (pageSize < kMinIndexPageSize || pageSize > kMaxIndexPageSize) {
    // Nothing in the data file tells the size the index file was made with.
    report.Unfixable("Invalid index page size in table header");
  }
  if (header_.BlobFieldCount() != blobCount) {
    if (tableFault("Invalid BLOB field count in table header", true))
      header_.SetBlobFieldCount(blobCount);
  }
  if (repair && !layoutInDoubt_) {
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
    const auto at =
        std::lower_bound(deleted.begin(), deleted.end(), std::make_pair(slot, std::uint32_t{0}));
    if (at == deleted.end() || at->first != slot) return false;
    slot = at->second;
  }
  return visited == deleted.size();
}

std::vector<std::uint32_t> TDataFile::TakeLiveSlotsMarkedDeleted(std::uint32_t head,
                                                                 TDeletedSlots& deleted) {
  std::vector<bool> reached(deleted.size(), false);
  for (std::uint32_t slot = head, steps = 0; slot != 0 && steps < deleted.size(); ++steps) {
    const auto at =
        std::lower_bound(deleted.begin(), deleted.end(), std::make_pair(slot, std::uint32_t{0}));
    if (at == deleted.end() || at->first != slot) break;
    const auto i = static_cast<std::size_t>(at - deleted.begin());
    if (reached[i]) break;
    reached[i] = true;
    slot = at->second;
  }
  std::vector<std::uint32_t> live;
  TDeletedSlots kept;
  for (std::size_t i = 0; i < deleted.size(); ++i) {
    if (deleted[i].second == deleted[i].first && !reached[i]) {
      live.push_back(deleted[i].first);
    } else {
      kept.push_back(deleted[i]);
    }
  }
  deleted = std::move(kept);
  return live;
}

void TDataFile::RestoreLiveStatus(std::uint32_t slot) {
  TRecord* record = PinnedRecord(slot);
  record->SetStatus(0);
  ReleasePage(record);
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
