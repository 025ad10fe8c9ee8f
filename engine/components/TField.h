// Field objects: one per column of a dataset, reading and writing the
// column's value of the dataset's active record in the forms the program
// asks for (text, integer, float, boolean, date and time). A field holds no
// value itself; its dataset decodes it from the record image it shows.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/data/FieldCodec.h"

namespace vorezi {

class TDataSet;

// The column types of the data-access framework.
enum class TFieldType : std::uint8_t {
  ftUnknown,
  ftString,
  ftFixedChar,
  ftWideString,
  ftGuid,
  ftSmallint,
  ftInteger,
  ftWord,
  ftLargeint,
  ftAutoInc,
  ftFloat,
  ftCurrency,
  ftBCD,
  ftBoolean,
  ftDate,
  ftTime,
  ftDateTime,
  ftBytes,
  ftVarBytes,
  ftBlob,
  ftMemo,
  ftGraphic,
};

// The type's name, as errors show it ("String", "Smallint", ...).
std::string_view FieldTypeName(TFieldType type);
bool IsBlobType(TFieldType type);

enum class TFieldKind : std::uint8_t { fkData, fkCalculated };

// A value given to a field or a key search: text, a whole number, a float, a
// boolean, or NULL. Converts implicitly from the usual C++ values so that a
// key reads FindKey({"42", 0, "Home"}).
class TVarRec {
 public:
  TVarRec() = default;  // NULL
  TVarRec(std::nullptr_t) {}
  TVarRec(const char* text) : value_(TFieldValue::OfText(text)) {}
  TVarRec(std::string text) : value_(TFieldValue::OfText(std::move(text))) {}
  TVarRec(std::string_view text) : value_(TFieldValue::OfText(std::string(text))) {}
  TVarRec(int v) : value_(TFieldValue::OfInteger(v)) {}
  TVarRec(long v) : value_(TFieldValue::OfInteger(v)) {}
  TVarRec(long long v) : value_(TFieldValue::OfInteger(v)) {}
  TVarRec(double v) : value_(TFieldValue::OfFloat(v)) {}
  TVarRec(bool v) : value_(TFieldValue::OfBoolean(v)) {}
  TVarRec(TFieldValue v) : value_(std::move(v)) {}
  const TFieldValue& Value() const { return value_; }

 private:
  TFieldValue value_;
};

// Thread contract: used with its dataset, by one thread.
class TField {
 public:
  TField(TFieldType type, std::string name, std::uint16_t size = 0);
  virtual ~TField();
  TField(const TField&) = delete;
  TField& operator=(const TField&) = delete;

  TDataSet* DataSet() const { return dataSet_; }
  const std::string& FieldName() const { return fieldName_; }
  TFieldType DataType() const { return dataType_; }
  // Characters of string fields, bytes of bytes fields, digits after the
  // point of BCD fields; 0 for the rest.
  std::uint16_t Size() const { return size_; }
  void SetSize(std::uint16_t size) { size_ = size; }
  TFieldKind FieldKind() const { return fieldKind_; }
  void SetFieldKind(TFieldKind kind) { fieldKind_ = kind; }
  bool Calculated() const { return fieldKind_ == TFieldKind::fkCalculated; }
  // The 1-based number of the table column it is bound to (0: not bound).
  int FieldNo() const { return fieldNo_; }
  bool Required() const { return required_; }
  void SetRequired(bool v) { required_ = v; }
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool v) { readOnly_ = v; }
  // The label shown for the field; its name when none was set.
  const std::string& DisplayLabel() const {
    return displayLabel_.empty() ? fieldName_ : displayLabel_;
  }
  void SetDisplayLabel(std::string label) { displayLabel_ = std::move(label); }
  // "table.field" of the column the value comes from.
  const std::string& Origin() const { return origin_; }
  void SetOrigin(std::string origin) { origin_ = std::move(origin); }

  // ---- Reading ----
  bool IsNull() const;
  // The value in its natural form (Null when the field has none).
  TFieldValue Value() const;
  // Text forms: strings as stored; numbers in decimal; booleans "True" and
  // "False"; dates "yyyy-mm-dd", times "hh:mm:ss", timestamps both; bytes as
  // they are. NULL gives "".
  virtual std::string AsString() const;
  // Numbers as numbers; text that is a number converts; NULL gives 0. A
  // value of another kind fails with the platform's database error.
  std::int32_t AsInteger() const;
  std::int64_t AsLargeInt() const;
  double AsFloat() const;
  bool AsBoolean() const;
  double AsCurrency() const { return AsFloat(); }

  // ---- Writing (the dataset must be editing, inserting or taking a key) ----
  void SetValue(const TVarRec& value);
  void SetAsString(const std::string& text) { SetValue(TVarRec(text)); }
  void SetAsInteger(std::int32_t v) { SetValue(TVarRec(v)); }
  void SetAsLargeInt(std::int64_t v) { SetValue(TVarRec(static_cast<long long>(v))); }
  void SetAsFloat(double v) { SetValue(TVarRec(v)); }
  void SetAsBoolean(bool v) { SetValue(TVarRec(v)); }
  void Clear() { SetValue(TVarRec()); }

 protected:
  // The value converted to this field's kind; throws on a value that does
  // not fit.
  TFieldValue Convert(const TFieldValue& value) const;
  [[noreturn]] void ConversionError(const std::string& text, std::string_view target) const;

 private:
  friend class TDataSet;
  TDataSet* dataSet_ = nullptr;
  TFieldType dataType_;
  std::string fieldName_;
  std::uint16_t size_;
  TFieldKind fieldKind_ = TFieldKind::fkData;
  int fieldNo_ = 0;
  bool required_ = false;
  bool readOnly_ = false;
  std::string displayLabel_;
  std::string origin_;
};

// One class per column type, as the framework names them.
#define VOREZI_FIELD_CLASS(Class, Type)                      \
  class Class : public TField {                              \
   public:                                                   \
    explicit Class(std::string name, std::uint16_t size = 0) \
        : TField(Type, std::move(name), size) {}             \
  };
VOREZI_FIELD_CLASS(TStringField, TFieldType::ftString)
VOREZI_FIELD_CLASS(TFixedCharField, TFieldType::ftFixedChar)
VOREZI_FIELD_CLASS(TWideStringField, TFieldType::ftWideString)
VOREZI_FIELD_CLASS(TGuidField, TFieldType::ftGuid)
VOREZI_FIELD_CLASS(TSmallintField, TFieldType::ftSmallint)
VOREZI_FIELD_CLASS(TIntegerField, TFieldType::ftInteger)
VOREZI_FIELD_CLASS(TWordField, TFieldType::ftWord)
VOREZI_FIELD_CLASS(TLargeintField, TFieldType::ftLargeint)
VOREZI_FIELD_CLASS(TAutoIncField, TFieldType::ftAutoInc)
VOREZI_FIELD_CLASS(TFloatField, TFieldType::ftFloat)
VOREZI_FIELD_CLASS(TCurrencyField, TFieldType::ftCurrency)
VOREZI_FIELD_CLASS(TBCDField, TFieldType::ftBCD)
VOREZI_FIELD_CLASS(TBooleanField, TFieldType::ftBoolean)
VOREZI_FIELD_CLASS(TDateField, TFieldType::ftDate)
VOREZI_FIELD_CLASS(TTimeField, TFieldType::ftTime)
VOREZI_FIELD_CLASS(TDateTimeField, TFieldType::ftDateTime)
VOREZI_FIELD_CLASS(TBytesField, TFieldType::ftBytes)
VOREZI_FIELD_CLASS(TVarBytesField, TFieldType::ftVarBytes)
#undef VOREZI_FIELD_CLASS

// BLOB columns: memos, graphics and other binary values. Their contents come
// through the dataset's BLOB streams; the record itself holds only whether a
// value exists.
class TBlobField : public TField {
 public:
  explicit TBlobField(std::string name, TFieldType type = TFieldType::ftBlob)
      : TField(type, std::move(name)) {}
  std::string AsString() const override;
};
class TMemoField : public TBlobField {
 public:
  explicit TMemoField(std::string name, std::uint16_t = 0)
      : TBlobField(std::move(name), TFieldType::ftMemo) {}
};
class TGraphicField : public TBlobField {
 public:
  explicit TGraphicField(std::string name, std::uint16_t = 0)
      : TBlobField(std::move(name), TFieldType::ftGraphic) {}
};

// A field object of the class that belongs to the type.
std::unique_ptr<TField> CreateField(TFieldType type, const std::string& name, std::uint16_t size);

}  // namespace vorezi
