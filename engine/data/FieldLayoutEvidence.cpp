#include "engine/data/FieldLayoutEvidence.h"

#include <algorithm>
#include <initializer_list>
#include <optional>

#include "engine/data/TDataHeader.h"

namespace vorezi {

namespace {

constexpr std::int64_t kDescriptorAreaOffset = kDataHeaderSize;

std::uint32_t RoundedRecordSize(std::uint32_t end) { return (end + 7u) & ~7u; }

// The type codes the engine makes, and the subtypes each may carry.
constexpr std::uint8_t kMadeTypes[] = {1,  2,  3,  4,  5,  6,  7,  8,  9, 10,
                                       11, 12, 15, 17, 18, 20, 21, 22, 23};

bool SubTypeFits(std::uint8_t type, std::uint8_t sub) {
  if (sub == kSubTypeNone) return true;
  switch (type) {
    case kFieldTypeString:
      return sub == kSubTypeFixedChar || sub == kSubTypeWideString || sub == kSubTypeGuid;
    case kFieldTypeBlob:
      return sub >= kSubTypeMemo && sub <= 36;
    case kFieldTypeInteger:
      return sub == kSubTypeAutoInc;
    case kFieldTypeFloat:
      return sub == kSubTypeCurrency;
    default:
      return false;
  }
}

std::uint16_t MaxSizeOf(std::uint8_t type, std::uint8_t sub) {
  return type == kFieldTypeString && sub == kSubTypeWideString ? 256 : 512;
}

bool SizeFits(std::uint8_t type, std::uint8_t sub, std::uint16_t size) {
  if (!DeclaresFieldSize(type)) return size == 0;
  return size >= 1 && size <= MaxSizeOf(type, sub);
}

// Whether the type code is one a stored field may have: one the engine
// makes, or one it reads (13 and 19 as integer and largeint).
bool KnownType(std::uint8_t type) {
  return type == kFieldTypeLongWord || type == kFieldTypeLargeWord ||
         std::find(std::begin(kMadeTypes), std::end(kMadeTypes), type) != std::end(kMadeTypes);
}

bool DeclarationGives(std::uint8_t type, std::uint8_t sub, std::uint16_t size,
                      std::uint16_t physical) {
  return KnownType(type) && SubTypeFits(type, sub) && SizeFits(type, sub, size) &&
         ComputePhysicalSize(type, sub, size) == physical;
}

// The changes of one of type, subtype or size that make the declaration
// give `physical`: how many there are, and the last one found.
struct TDeclarationFixes {
  int count = 0;
  TFieldDescriptor fix;
};

TDeclarationFixes DeclarationFixes(const TFieldDescriptor& f, std::uint16_t physical) {
  TDeclarationFixes fixes;
  auto consider = [&](std::uint8_t type, std::uint8_t sub, std::uint16_t size) {
    if (!DeclarationGives(type, sub, size, physical)) return;
    // Decimals belong to BCD fields and a compression level to BLOB fields
    // only: the other attributes of the descriptor witness its type too.
    if ((f.FieldScale() != 0 && type != kFieldTypeBcd) ||
        (f.Compression() != 0 && type != kFieldTypeBlob)) {
      return;
    }
    ++fixes.count;
    TFieldDescriptor fixed = f;
    fixed.SetFieldType(type);
    fixed.SetFieldSubType(sub);
    fixed.SetFieldSize(size);
    fixes.fix = fixed;
  };
  const std::uint8_t type = f.FieldType();
  const std::uint8_t sub = f.FieldSubType();
  const std::uint16_t size = f.FieldSize();
  if (DeclaresFieldSize(type)) {
    // The size is the one unknown: each type gives at most one size.
    for (std::uint32_t s : {std::uint32_t{physical} - 1u, (std::uint32_t{physical} - 1u) / 2u,
                            std::uint32_t{physical}}) {
      if (s != size && s <= 0xFFFF &&
          ComputePhysicalSize(type, sub, static_cast<std::uint16_t>(s)) == physical) {
        consider(type, sub, static_cast<std::uint16_t>(s));
        break;
      }
    }
  }
  for (std::uint8_t t : kMadeTypes) {
    if (t != type) consider(t, sub, size);
  }
  if (type == kFieldTypeString) {
    for (std::uint8_t s : {kSubTypeNone, kSubTypeFixedChar, kSubTypeWideString, kSubTypeGuid}) {
      if (s != sub) consider(type, s, size);
    }
  }
  return fixes;
}

// The one change of type, subtype or size that makes the declaration give
// `physical`; none when no such change or more than one exists.
std::optional<TFieldDescriptor> SingleDeclarationFix(const TFieldDescriptor& f,
                                                     std::uint16_t physical) {
  const TDeclarationFixes fixes = DeclarationFixes(f, physical);
  if (fixes.count != 1) return std::nullopt;
  return fixes.fix;
}

// Whether a field of `physical` bytes starting at `offset` ends where the
// evidence after it says: at the next descriptor's offset, or for the last
// field inside the header's record size.
bool EndFits(std::uint32_t offset, std::uint32_t physical, const TFieldDescriptor* next,
             std::uint32_t recordSize) {
  const std::uint32_t end = offset + physical + 1u;
  return next != nullptr ? end == next->FieldOffset() : RoundedRecordSize(end) == recordSize;
}

}  // namespace

bool DeclaresFieldSize(std::uint8_t type) {
  return type == kFieldTypeString || type == kFieldTypeBytes || type == kFieldTypeVarBytes;
}

std::uint16_t MaxDeclaredFieldSize(const TFieldDescriptor& f) {
  return MaxSizeOf(f.FieldType(), f.FieldSubType());
}

bool TSettledLayout::InDoubt(TLayoutDoubt::What what, std::size_t field) const {
  return std::any_of(doubts.begin(), doubts.end(),
                     [&](const TLayoutDoubt& d) { return d.what == what && d.field == field; });
}

TSettledLayout SettleFieldLayout(const TFieldList& stored, std::uint32_t headerRecordSize,
                                 std::int64_t recordBytes) {
  TSettledLayout layout;
  layout.fields = stored;
  std::uint32_t offset = kRecordFieldsOffset;
  for (std::size_t i = 0; i < stored.size(); ++i) {
    TFieldDescriptor& f = layout.fields[i];
    const TFieldDescriptor* next = i + 1 < stored.size() ? &stored[i + 1] : nullptr;
    const std::uint16_t kept = f.PhysicalSize();
    const std::uint16_t declared =
        ComputePhysicalSize(f.FieldType(), f.FieldSubType(), f.FieldSize());
    const bool declarationSound =
        DeclarationGives(f.FieldType(), f.FieldSubType(), f.FieldSize(), kept);
    // Stored size and declaration agree: two witnesses against the offsets,
    // whatever those say. Otherwise the offsets decide between them.
    std::optional<std::uint16_t> physical;
    if (declarationSound || (kept == declared && KnownType(f.FieldType()))) {
      physical = kept;
    } else {
      const bool keptFits = EndFits(offset, kept, next, headerRecordSize);
      const bool declaredFits = KnownType(f.FieldType()) &&
                                SubTypeFits(f.FieldType(), f.FieldSubType()) &&
                                SizeFits(f.FieldType(), f.FieldSubType(), f.FieldSize()) &&
                                EndFits(offset, declared, next, headerRecordSize);
      if (declaredFits && !keptFits) physical = declared;
      if (keptFits && !declaredFits) physical = kept;
      // The last field's end only has to round to the record size, so both
      // may fit: the stored size is the damaged one when no change of one
      // part of a sound declaration would give it.
      if (keptFits && declaredFits && DeclarationFixes(f, kept).count == 0) physical = declared;
    }
    if (!physical) {
      layout.doubts.push_back({TLayoutDoubt::What::PhysicalSize, i});
    } else {
      f.SetPhysicalSize(*physical);
      if (!DeclarationGives(f.FieldType(), f.FieldSubType(), f.FieldSize(), *physical) &&
          ComputePhysicalSize(f.FieldType(), f.FieldSubType(), f.FieldSize()) != *physical) {
        // The declaration is what disagrees: set back the one part of it
        // that makes it give the physical size, when only one does.
        if (std::optional<TFieldDescriptor> fixed = SingleDeclarationFix(f, *physical)) {
          f = *fixed;
        } else {
          layout.doubts.push_back({TLayoutDoubt::What::Declaration, i});
        }
      } else if (!KnownType(f.FieldType())) {
        if (std::optional<TFieldDescriptor> fixed = SingleDeclarationFix(f, *physical)) {
          f = *fixed;
        } else {
          layout.doubts.push_back({TLayoutDoubt::What::Declaration, i});
        }
      }
    }
    f.SetFieldNo(static_cast<int>(i + 1));
    f.SetFieldOffset(static_cast<std::uint16_t>(std::min<std::uint32_t>(offset, 0xFFFF)));
    offset += f.PhysicalSize() + 1u;
  }

  const std::uint32_t recordSize = RoundedRecordSize(offset);
  layout.recordSize = headerRecordSize;
  if (!layout.Settled() || recordSize == headerRecordSize) {
    if (layout.Settled()) layout.recordSize = recordSize;
  } else if (recordSize < 0xFFFF && recordBytes >= 0 && recordBytes % recordSize == 0) {
    layout.recordSize = recordSize;
  } else {
    layout.doubts.push_back({TLayoutDoubt::What::RecordSize, 0});
  }
  if (!layout.Settled()) {
    // Nothing that places a field changes while anything is in doubt.
    for (std::size_t i = 0; i < stored.size(); ++i) {
      TFieldDescriptor& f = layout.fields[i];
      f.SetFieldType(stored[i].FieldType());
      f.SetFieldSubType(stored[i].FieldSubType());
      f.SetFieldSize(stored[i].FieldSize());
      f.SetPhysicalSize(stored[i].PhysicalSize());
      f.SetFieldOffset(stored[i].FieldOffset());
    }
  }
  return layout;
}

std::size_t DescriptorRunLength(const TFieldList& blocks) {
  std::uint32_t offset = kRecordFieldsOffset;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const TFieldDescriptor& f = blocks[i];
    if (f.FieldNo() != static_cast<int>(i + 1) || f.FieldName().empty() ||
        f.FieldOffset() != offset ||
        !DeclarationGives(f.FieldType(), f.FieldSubType(), f.FieldSize(), f.PhysicalSize())) {
      return i;
    }
    offset += f.PhysicalSize() + 1u;
  }
  return blocks.size();
}

std::int64_t RecordBytesAfter(std::size_t count, std::int64_t fileSize) {
  return fileSize - kDescriptorAreaOffset - static_cast<std::int64_t>(count * kFieldDescriptorSize);
}

bool FieldCountFitsFile(const TFieldList& blocks, std::size_t count, std::uint32_t headerRecordSize,
                        std::int64_t fileSize) {
  if (count > blocks.size() || headerRecordSize == 0) return false;
  const std::int64_t recordBytes = RecordBytesAfter(count, fileSize);
  if (recordBytes < 0 || recordBytes % headerRecordSize != 0) return false;
  const TFieldList fields(blocks.begin(), blocks.begin() + static_cast<std::ptrdiff_t>(count));
  const TSettledLayout layout = SettleFieldLayout(fields, headerRecordSize, recordBytes);
  if (!layout.Settled() || layout.recordSize != headerRecordSize) return false;
  // A next block numbered as the next descriptor, or carrying on the run,
  // is a descriptor the count leaves out.
  return count == blocks.size() ||
         (blocks[count].FieldNo() != static_cast<int>(count + 1) &&
          DescriptorRunLength(TFieldList(
              blocks.begin(), blocks.begin() + static_cast<std::ptrdiff_t>(count + 1))) <= count);
}

}  // namespace vorezi
