// Which field layout a data file's records were written with, worked out
// from the witnesses the file holds when they disagree.
//
// Every value that places a field in a record is stated more than once: a
// descriptor's physical size also follows from its type, subtype and size;
// its offset is the end of the field before it; the record size is the end
// of the last field rounded up to 8; the field count is where the run of
// descriptors ends and the records begin. A value that the others
// contradict is the damaged one and is set back from them. Where the
// witnesses do not single one value out, the layout is in doubt: a guess
// would make every intact record read differently, so nothing may be
// changed.
//
// Thread contract: pure functions over the caller's values; thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/data/TFieldDescriptor.h"

namespace vorezi {

// Whether fields of this type declare a size (strings, bytes, varbytes).
bool DeclaresFieldSize(std::uint8_t type);
// The largest size a field that declares one may declare.
std::uint16_t MaxDeclaredFieldSize(const TFieldDescriptor& f);

// One thing the witnesses leave open.
struct TLayoutDoubt {
  enum class What : std::uint8_t {
    FieldCount,    // the header's count does not fit, and no other count does
    PhysicalSize,  // stored size, type and size, and offsets name three sizes
    Declaration,   // type, subtype and size disagree with the physical size in more ways than one
    RecordSize,    // the descriptors' record size does not divide the records' bytes
  };
  What what;
  std::size_t field = 0;  // 0-based, for PhysicalSize and Declaration
};

struct TSettledLayout {
  // The descriptors with type, subtype, size, physical size, offset and
  // number set back where the witnesses single a value out; as stored
  // where they do not.
  TFieldList fields;
  // The record size the descriptors give, or the header's where in doubt.
  std::uint32_t recordSize = 0;
  std::vector<TLayoutDoubt> doubts;

  bool Settled() const { return doubts.empty(); }
  bool InDoubt(TLayoutDoubt::What what, std::size_t field) const;
};

// Settles the layout of `stored`, the descriptors as read, against the
// header's record size and `recordBytes`, the bytes of the file after the
// descriptor area (negative when the file ends inside it).
TSettledLayout SettleFieldLayout(const TFieldList& stored, std::uint32_t headerRecordSize,
                                 std::int64_t recordBytes);

// How many of `blocks`, from the first, read as an unbroken run of
// descriptors: each numbered by its position, named, of a known type whose
// sizes agree, and starting where the one before ends.
std::size_t DescriptorRunLength(const TFieldList& blocks);

// Whether `count` of `blocks` (the descriptor blocks as the file holds
// them) explain the file alone: their layout settles with the header's
// record size, the records fill the rest of the file exactly, and the block
// after them does not continue the run of descriptors. `fileSize` is the
// whole file's.
bool FieldCountFitsFile(const TFieldList& blocks, std::size_t count, std::uint32_t headerRecordSize,
                        std::int64_t fileSize);

// The bytes of the file after a descriptor area of `count` descriptors.
std::int64_t RecordBytesAfter(std::size_t count, std::int64_t fileSize);

}  // namespace vorezi
