// The index file's header and definition checks: the open-time check that
// raises at the first fault, and verify and repair, which report each fault
// in the words the tools print.
#include "engine/index/TIndexFile.h"

#include <algorithm>
#include <string_view>

#include "engine/base/ErrorCodes.h"
#include "engine/cache/TCheckReport.h"

namespace vorezi {

// The open-time form: no progress callback, no repair, and the first fault raises
// VOREZI_HEADERCORRUPT before anything is reported.
void TIndexFile::CheckHeader() { RunChecks({}, true, true); }

bool TIndexFile::VerifyFile(const TVerifyCallback& progress, bool verifyOnly) {
  return RunChecks(progress, verifyOnly, false);
}

bool TIndexFile::RunChecks(const TVerifyCallback& progress, bool verifyOnly, bool raiseAtFirst) {
  // Repair happens only through VerifyFile with verifyOnly false. The open-time check and
  // verify-only mode leave the definitions as they are.
  const bool repair = !verifyOnly && !raiseAtFirst;
  TCheckReport report(progress, repair);
  // Reports a fault; returns whether it is to be fixed. The open-time check
  // stops at the first fault.
  auto fault = [&](const std::string& message, std::string_view fixedSuffix) {
    // Raising before reporting means the open-time check never reaches the report, so its message
    // arguments are never used.
    if (raiseAtFirst) RaiseIndexError(VOREZI_HEADERCORRUPT);
    return report.Fixable(message, fixedSuffix);
  };
  constexpr std::string_view kFixed = TCheckReport::kFixed;
  // Puts an underscore in front and cuts the result to kMaxIndexNameLength, so "1bad" becomes
  // "_1bad" and a duplicate "ByName" becomes "_ByName".
  auto underscored = [](const std::string& name) {
    return ("_" + name).substr(0, kMaxIndexNameLength);
  };

  if (!ValidPageNumber(FirstFreePage())) {
    // The pages of a lost chain stay unused; the file is sound without them.
    if (fault("Invalid free index page pointer", kFixed)) SetFirstFreePage(0);
  }
  // A damaged count is capped before it picks slots. The slots checked are primary slot 0,
  // secondaries 1 through the count, and the full-text slot.
  const int secondary = std::min<int>(SecondaryIndexCount(), kMaxSecondaryIndexes);
  std::vector<int> slots;
  for (int s = 0; s <= secondary; ++s) slots.push_back(s);
  slots.push_back(kTextIndexSlot);
  // The upper bound for a regular index's key size, checked after its fields are summed.
  const std::size_t payloadThird = PagePayload() / 3;

  for (int slot : slots) {
    TIndexDefinition& d = definitions_[slot];
    auto label = [&] { return d.Name(); };
    const bool regular = slot != kTextIndexSlot;
    if (slot >= 1 && slot <= secondary) {
      const std::string name = d.Name();
      // A name must be non-empty and begin with a name-start character. The first byte is cast to
      // unsigned so that codes above 127 are tested as such.
      if (name.empty() || !IsNameStartCharacter(static_cast<std::uint8_t>(name[0]))) {
        if (fault("Invalid index name for index " + name, kFixed)) {
          d.SetName(underscored(name));
          definitionsModified_ = true;
        }
      }
      if (d.NameLength() > kMaxIndexNameLength) {
        if (fault("Invalid index name (too long) for index " + label(), kFixed)) {
          d.SetName(d.Name());
          definitionsModified_ = true;
        }
      }
      // In repair, the first of two matching slots is renamed, so the later slot no longer matches
      // and only one fault is reported. Verify reports both. The break limits each slot to one
      // duplicate report.
      for (int other = 1; other <= secondary; ++other) {
        if (other != slot && SameIndexName(definitions_[other].Name(), d.Name())) {
          if (fault("Duplicate index name for index " + label(), kFixed)) {
            d.SetName(underscored(d.Name()));
            definitionsModified_ = true;
          }
          break;
        }
      }
    }
    // Slot 0 must have no name, be unique and have a first key field. Repair resets it to the
    // default primary only when it has no field; otherwise it keeps the fields.
    if (slot == kPrimaryIndexSlot &&
        (!d.Name().empty() || d.NameLength() != 0 || !d.Unique() || d.FieldNumber(1) == 0)) {
      if (fault("Invalid primary index definition", kFixed)) {
        if (d.FieldNumber(1) == 0) {
          d = TIndexDefinition::DefaultPrimary();
        } else {
          d.SetName("");
          d.SetUnique(true);
        }
        definitionsModified_ = true;
      }
    }
    if (slot == kTextIndexSlot && (d.Name() != kTextIndexName || d.KeyLength() != kTextKeyLength ||
                                   d.Compression() != icFull || !d.TextIndex())) {
      if (fault("Invalid index definition for index " + label(), kFixed)) {
        d.SetName(kTextIndexName);
        d.SetKeyLength(kTextKeyLength);
        d.SetCompression(icFull);
        d.SetTextIndex(true);
        definitionsModified_ = true;
      }
    }
    // An out-of-range field count refuses the file at open. Verify and repair instead reconcile
    // FieldCount with the counted fields further down.
    if (raiseAtFirst && ((regular && (d.FieldCount() < 1 || d.FieldCount() > kMaxKeyFields)) ||
                         (!regular && d.FieldCount() > kMaxKeyFields))) {
      fault({}, {});
    }
    // Key fields: each must name a field of the table (or a system field);
    // the full-text index takes string and memo fields only.
    std::size_t keySize = 0;
    // i is not advanced after a field is removed, so the field now at position i is checked next.
    for (int i = 1; i <= d.CountedFields();) {
      const std::uint16_t number = d.FieldNumber(i);
      bool exists, blob, text;
      const std::size_t width = KeyFieldWidth(number, exists, blob, text);
      const bool pseudo = number == kKeyFieldRecordID || number == kKeyFieldRecordHash;
      // A BLOB key field in a regular index is a fault only at open time. The full-text index also
      // rejects the record-ID and record-hash fields and any field that is not text.
      const bool bad = regular ? (!exists || (raiseAtFirst && blob)) : (!exists || pseudo || !text);
      if (bad) {
        if (fault("Invalid field number " + std::to_string(number) + " in index " + label(),
                  ", error fixed and field removed from index")) {
          d.RemoveField(i);
          definitionsModified_ = true;
          continue;
        }
      } else {
        // Each good field adds its width plus one byte; twenty record-hash fields sum to 340 in
        // the tests. Removed or bad fields add nothing.
        keySize += width + 1;
      }
      ++i;
    }
    if (regular) {
      // The sum must be at least 1 and within both kMaxKeySegments and a third of the page
      // payload. Otherwise the index is marked, and it is only removed after the loop.
      if (keySize < 1 || keySize > kMaxKeySegments || keySize > payloadThird) {
        if (fault("Invalid key size of " + std::to_string(keySize) + " for index " + label(),
                  ", error fixed and index removed")) {
          d.SetRemoveMark(true);
        }
      } else if (!raiseAtFirst) {
        // A non-unique key carries 4 more bytes than its segments, and the stored key length must
        // match this exactly.
        const std::size_t expected = keySize + (d.Unique() ? 0 : 4);
        if (d.KeyLength() != expected) {
          if (fault(
                  "Invalid key size of " + std::to_string(d.KeyLength()) + " for index " + label(),
                  kFixed)) {
            d.SetKeyLength(static_cast<std::uint16_t>(expected));
            definitionsModified_ = true;
          }
        }
      }
    }
    if (!raiseAtFirst && d.FieldCount() != d.CountedFields()) {
      if (fault("Invalid key field count of " + std::to_string(d.FieldCount()) + " for index " +
                    label(),
                kFixed)) {
        d.SetFieldCount(static_cast<std::uint8_t>(d.CountedFields()));
        definitionsModified_ = true;
      }
    }
    // Root page faults are reported with no suffix and are never fixed, so repair prints the plain
    // message and a later verify still fails.
    if (!ValidPageNumber(RootPage(slot))) {
      fault("Invalid root page pointer for index " + label(), {});
    }
    if (!ValidPageNumber(DataRootPage(slot))) {
      fault("Invalid data root page pointer for index " + label(), {});
    }
  }
  if (repair) {
    // Marked indexes are removed from the highest slot down. Removing a slot moves the later slots
    // down, so going upward would shift slots not yet visited.
    for (int slot = secondary; slot >= 0; --slot) {
      if (definitions_[slot].RemoveMark()) {
        definitions_[slot].SetRemoveMark(false);
        RemoveIndex(slot, true);
      }
    }
    // Byte 8 holds the file version. Repair stamps it and marks header and definitions for writing
    // even when no fault was found.
    header_[8] = kIndexFileVersion;
    headerModified_ = true;
    definitionsModified_ = true;
  }
  return report.Clean();
}

}  // namespace vorezi
