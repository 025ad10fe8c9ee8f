// The fields of a sample table with one field of every type the verifier
// distinguishes, shared by the expression tests and the fuzz target.
//
// Thread contract: built once on first use, then only read; thread-safe.
#pragma once

#include "engine/data/TFieldDescriptor.h"

namespace vorezi::testing {

// One field of every type the verifier distinguishes.
inline const TFieldList& EveryTypeFields() {
  static const TFieldList fields = [] {
    TFieldList list = {
        TFieldDescriptor::Make("Name", kFieldTypeString, 0, 20),
        TFieldDescriptor::Make("First Name", kFieldTypeString, 0, 30),
        TFieldDescriptor::Make("Code", kFieldTypeString, kSubTypeFixedChar, 4),
        TFieldDescriptor::Make("Small", kFieldTypeSmallint),
        TFieldDescriptor::Make("Num", kFieldTypeInteger),
        TFieldDescriptor::Make("W", kFieldTypeWord),
        TFieldDescriptor::Make("Id", kFieldTypeInteger, kSubTypeAutoInc),
        TFieldDescriptor::Make("Big", kFieldTypeLargeint),
        TFieldDescriptor::Make("Ratio", kFieldTypeFloat),
        TFieldDescriptor::Make("Amount", kFieldTypeFloat, kSubTypeCurrency),
        TFieldDescriptor::Make("Dec", kFieldTypeBcd, 0, 0, 2),
        TFieldDescriptor::Make("Birth", kFieldTypeDate),
        TFieldDescriptor::Make("At", kFieldTypeTime),
        TFieldDescriptor::Make("Stamp", kFieldTypeTimestamp),
        TFieldDescriptor::Make("Flag", kFieldTypeBoolean),
        TFieldDescriptor::Make("Notes", kFieldTypeBlob, kSubTypeMemo),
        TFieldDescriptor::Make("Pic", kFieldTypeBlob, kSubTypeGraphic),
        TFieldDescriptor::Make("Raw", kFieldTypeBytes, 0, 4),
    };
    LayOutFields(list);
    return list;
  }();
  return fields;
}

}  // namespace vorezi::testing
