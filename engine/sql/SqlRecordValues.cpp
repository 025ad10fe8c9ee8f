/*
 * Converts statement values into record images and writes BLOB values around a record's post.
 * StoreValue picks the field's value kind, converts the incoming value toward it, and only then
 * calls SetFieldValue, returning an empty string on success or a reason text. PostWithBlobs opens,
 * truncates and writes each listed BLOB on the image before the post runs, and closes every BLOB
 * it opened on both the normal and the exception path. CreateScratchTable wraps the files made by
 * CreateScratchTableFiles in a new cursor that the caller owns.
 */
#include "engine/sql/SqlRecordValues.h"

#include <cmath>

#include "engine/cursor/TDataCursor.h"
#include "engine/data/FieldText.h"
#include "engine/database/TDataDirectory.h"
#include "engine/table/TemporaryTables.h"
#include "engine/util/Quietly.h"

namespace vorezi {

std::string StoreValue(const TFieldDescriptor& field, std::uint8_t* image, const TFieldValue& value,
                       std::uint32_t localeId) {
  // A NULL skips every conversion: it is refused for a required field and otherwise stored as it
  // is.
  if (value.IsNull()) {
    if (field.Required()) return "requires a value";
    SetFieldValue(field, image, value, localeId);
    return {};
  }
  const TFieldValue::Kind kind = ValueKindOf(field);
  TFieldValue v = value;
  // Each branch converts only when nothing is lost: Integer 7 into a Float field becomes 7.0, and
  // Float 7.0 into an Integer field becomes 7, while 7.5 is refused.
  if (v.kind != kind) {
    if (kind == TFieldValue::Kind::Text) {
      v = TFieldValue::OfText(FormatFieldText(value));
    } else if (kind == TFieldValue::Kind::Float && v.kind == TFieldValue::Kind::Integer) {
      v = TFieldValue::OfFloat(static_cast<double>(v.integer));
    } else if (kind == TFieldValue::Kind::Integer && v.kind == TFieldValue::Kind::Float) {
      // The bound sits just under 2^63 (about 9.22e18), so the cast to int64 below stays in range.
      if (!(std::trunc(v.number) == v.number && std::fabs(v.number) < 9.2e18))
        return "takes whole numbers only";
      v = TFieldValue::OfInteger(static_cast<std::int64_t>(v.number));
    } else if (kind == TFieldValue::Kind::Bcd &&
               (v.kind == TFieldValue::Kind::Integer || v.kind == TFieldValue::Kind::Float)) {
      // A decimal field receives the number as its text form.
      v = TFieldValue::OfBcd(FormatFieldText(value));
    } else if (v.kind == TFieldValue::Kind::Bcd || v.kind == TFieldValue::Kind::Bytes) {
      v = TFieldValue::OfText(FormatFieldText(value));
    } else if (v.kind != TFieldValue::Kind::Text) {
      return "holds no value of that type";
    }
  }
  // The length check runs after conversion, so a number turned into text is measured too.
  if (kind == TFieldValue::Kind::Text && v.text.size() > field.FieldSize()) {
    return "holds at most " + std::to_string(field.FieldSize()) + " characters";
  }
  if (!SetFieldValue(field, image, v, localeId))
    return "cannot hold the value " + FormatFieldText(value);
  return {};
}

void PostWithBlobs(TDataCursor& cursor, std::vector<std::uint8_t>& image,
                   const TSqlBlobValues& blobs, const std::function<void()>& post) {
  // A field is recorded only after its OpenBlob returns, so closeAll never closes a BLOB that
  // failed to open.
  std::vector<int> opened;
  const auto closeAll = [&] {
    for (const int field : opened) Quietly([&] { cursor.CloseBlob(field, image.data()); });
  };
  try {
    for (const auto& [field, value] : blobs) {
      const std::string bytes =
          value.kind == TFieldValue::Kind::Text || value.kind == TFieldValue::Kind::Bytes
              ? value.text
          : value.IsNull() ? std::string()
                           : FormatFieldText(value);
      cursor.OpenBlob(field, image.data(), TBlobOpenMode::ReadWrite);
      opened.push_back(field);
      // Truncating first removes earlier content longer than the new bytes; a NULL or empty value
      // leaves the BLOB empty with no write at all.
      cursor.TruncateBlob(field, image.data(), 0);
      if (!bytes.empty()) cursor.WriteBlob(field, image.data(), 0, bytes.size(), bytes.data());
    }
    post();
  } catch (...) {
    closeAll();
    // Rethrowing after closeAll hands the caller the post's or the write's own exception.
    throw;
  }
  closeAll();
}

std::unique_ptr<TDataCursor> CreateScratchTable(TDataDirectory& folder,
                                                const TTableDefinition& definition) {
  return std::make_unique<TDataCursor>(folder, CreateScratchTableFiles(folder, definition));
}

}  // namespace vorezi
