// The data file's header check and repair: field descriptors, record layout,
// counters and pointers, each fault reported in the words verify and repair
// print.
#include "engine/data/TDataFile.h"

#include <algorithm>

#include "engine/base/ErrorCodes.h"
#include "engine/cache/TCheckReport.h"
#include "engine/data/FieldText.h"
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
  if (!VerifyDataFile(true, nullptr)) Raise(VOREZI_HEADERCORRUPT);
}

bool TDataFile::VerifyFile(const TVerifyCallback& progress, bool verifyOnly) {
  return VerifyDataFile(verifyOnly, progress);
}

bool TDataFile::VerifyDataFile(bool verifyOnly, const TVerifyCallback& progress) {
  const std::uint32_t locale = header_.LocaleID();
  if (locale != 0 && !TableLocaleInstalled(locale)) Raise(VOREZI_CANNOTLOADLDDRV);

  const bool repair = !verifyOnly;
  TCheckReport report(progress, repair);
  // Field faults end in the header suffix; "fixable" says whether repair can.
  auto fieldFault = [&](const std::string& text, bool fixable) {
    if (fixable) {
      report.Fixable(text + " in table header");
    } else {
      report.Unfixable(text + " in table header");
    }
  };
  auto tableFault = [&](const std::string& text) { report.Fixable(text); };

  std::uint32_t offset = kRecordFieldsOffset;
  std::uint16_t blobCount = 0;
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    TFieldDescriptor& f = fields_[i];
    const std::string n = std::to_string(i + 1);
    const auto& bytes = f.Bytes();
    const std::size_t rawNameLength = bytes[2];
    if (f.FieldName().empty()) {
      fieldFault("Invalid field name (blank) for field # " + n, true);
      if (repair) f.SetFieldName("Repaired_Fld" + n);
    } else if (!AllowedFirstCharacter(static_cast<std::uint8_t>(f.FieldName()[0]))) {
      fieldFault("Invalid field name (first character) for field " + f.FieldName(), true);
      if (repair) f.SetFieldName(PrefixedFieldName("_", f.FieldName()));
    }
    if (rawNameLength > kMaxFieldNameLength) {
      fieldFault("Invalid field name (too long) for field " + f.FieldName(), true);
      if (repair) f.SetFieldName(f.FieldName());  // stores the first 60 characters
    }
    for (std::size_t j = 0; j < i; ++j) {
      if (SameFieldName(f.FieldName(), fields_[j].FieldName())) {
        fieldFault("Invalid field name (duplicate) for field " + f.FieldName(), true);
        // The number in front would itself be a forbidden first character,
        // so the repaired name also gets the "_" of that fix.
        if (repair) f.SetFieldName(PrefixedFieldName("_" + n, f.FieldName()));
        break;
      }
    }
    const std::string name = f.FieldName();
    if (f.FieldType() == kFieldTypeNone) {
      fieldFault("Invalid field data type (Unknown) for field " + name, false);
    }
    if (f.IsBlob()) ++blobCount;
    const std::string lengthText = "Invalid field length for field " + name +
                                   " in table header (" + std::to_string(f.FieldSize());
    if (HasDeclaredSize(f.FieldType())) {
      if (f.FieldSize() > MaxFieldSize(f)) {
        if (report.Fixable(lengthText + ")")) {
          f.SetFieldSize(MaxFieldSize(f));
          f.SetPhysicalSize(ComputePhysicalSize(f.FieldType(), f.FieldSubType(), f.FieldSize()));
        }
      } else if (f.FieldSize() == 0) {
        report.Unfixable(lengthText + ")");
      }
    } else if (f.FieldSize() != 0) {
      if (report.Fixable(lengthText + ")")) f.SetFieldSize(0);
    }
    if (!IsAcceptableFieldText(f, f.DefaultValue(), TTextUse::Default)) {
      fieldFault("Invalid default value for field " + name, true);
      if (repair) f.SetDefaultValue("");
    }
    if (!IsAcceptableFieldText(f, f.MinValue(), TTextUse::Constraint)) {
      fieldFault("Invalid minimum value for field " + name, true);
      if (repair) f.SetMinValue("");
    }
    if (!IsAcceptableFieldText(f, f.MaxValue(), TTextUse::Constraint)) {
      fieldFault("Invalid maximum value for field " + name, true);
      if (repair) f.SetMaxValue("");
    }
    if (f.FieldScale() != 0 && f.FieldType() != kFieldTypeBcd) {
      fieldFault("Invalid field decimals for field " + name, true);
      if (repair) f.SetFieldScale(0);
    }
    if (f.FieldOffset() != offset) {
      fieldFault("Invalid field offset for field " + name, true);
      if (repair) f.SetFieldOffset(static_cast<std::uint16_t>(std::min<std::uint32_t>(offset, 65535)));
    }
    if (f.FieldNo() != static_cast<int>(i + 1)) {
      fieldFault("Invalid field number for field " + name, true);
      if (repair) f.SetFieldNo(static_cast<int>(i + 1));
    }
    offset += f.PhysicalSize() + 1u;
  }

  const std::uint32_t recordSize = (offset + 7u) & ~7u;
  if (header_.RecordSize() != recordSize) {
    tableFault("Invalid physical record length in table header");
    if (repair) header_.SetRecordSize(static_cast<std::uint16_t>(std::min<std::uint32_t>(recordSize, 65535)));
  }
  const std::int64_t headerBytes = FirstPageOffset();
  const std::int64_t size = IsOpen() ? Size() : headerBytes;
  const std::int64_t rsize = header_.RecordSize();
  if (rsize > 0) {
    const std::int64_t body = std::max<std::int64_t>(0, size - headerBytes);
    if (body % rsize != 0) {
      tableFault("Physical records not aligned on even record size boundaries");
      if (repair) {
        DropAll();
        TruncateAt(headerBytes + body / rsize * rsize);
      }
    }
    const std::int64_t slots = body / rsize;
    if (static_cast<std::int64_t>(header_.NextRecordNumber()) != slots + 1) {
      tableFault("Physical record count not correct");
      if (repair) header_.SetNextRecordNumber(static_cast<std::uint32_t>(slots + 1));
    }
    if (static_cast<std::int64_t>(header_.FirstFreeRecord()) > slots) {
      tableFault("Invalid next free record pointer");
      if (repair) header_.SetFirstFreeRecord(0);
    }
  }
  const std::uint32_t pageSize = header_.IndexPageSize();
  if (pageSize < kMinIndexPageSize || pageSize > kMaxIndexPageSize) {
    // Nothing in the data file tells the size the index file was made with.
    report.Unfixable("Invalid index page size in table header");
  }
  if (header_.BlobFieldCount() != blobCount) {
    tableFault("Invalid BLOB field count in table header");
    if (repair) header_.SetBlobFieldCount(blobCount);
  }
  if (repair) {
    header_.SetFileVersion(kDataFileVersion);
    header_.SetFirstFreeRecord(0);
    descriptorsModified_ = true;
    MarkHeaderModified();
  }
  return report.Clean();
}

}  // namespace vorezi
