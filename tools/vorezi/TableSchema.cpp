/*
 * Converts between a JSON table schema and a TTableDefinition, in both directions.
 * ParseTableSchema checks each JSON object through a TObject, which refuses unknown members and
 * wrong JSON types. It converts every UTF-8 text exactly into the code page of the schema's locale
 * and turns field names into 1-based field numbers. TableSchemaJson walks a definition the other
 * way, leaving out members at their defaults. Both directions share the name tables below, where a
 * name's position or row gives the stored code. Every error is raised through Fail as an
 * ESchemaError.
 */
#include "tools/vorezi/TableSchema.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "tools/vorezi/ToolText.h"

namespace vorezi::tool {

namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// One row of the type name table. Reading looks a row up by name; writing looks it up by the
// (type, subType) pair and takes the first match.
struct TTypeName {
  std::string_view name;
  std::uint8_t type;
  std::uint8_t subType;
};

// The dataset field types and the stored type and subtype each gives. The
// first name of a type and subtype is the one written; the names that give
// code 0 are read so that the table check refuses them as it refuses any
// field without a type.
constexpr std::array<TTypeName, 38> kTypeNames = {{
    {"ftString", kFieldTypeString, kSubTypeNone},
    {"ftFixedChar", kFieldTypeString, kSubTypeFixedChar},
    {"ftWideString", kFieldTypeString, kSubTypeWideString},
    {"ftGuid", kFieldTypeString, kSubTypeGuid},
    {"ftDate", kFieldTypeDate, kSubTypeNone},
    {"ftBlob", kFieldTypeBlob, kSubTypeNone},
    {"ftParadoxOle", kFieldTypeBlob, kSubTypeNone},
    {"ftDBaseOle", kFieldTypeBlob, kSubTypeNone},
    {"ftTypedBinary", kFieldTypeBlob, kSubTypeNone},
    {"ftOraBlob", kFieldTypeBlob, kSubTypeNone},
    {"ftOraClob", kFieldTypeBlob, kSubTypeNone},
    {"ftMemo", kFieldTypeBlob, kSubTypeMemo},
    {"ftFmtMemo", kFieldTypeBlob, kSubTypeMemo},
    {"ftGraphic", kFieldTypeBlob, kSubTypeGraphic},
    {"ftBoolean", kFieldTypeBoolean, kSubTypeNone},
    {"ftSmallint", kFieldTypeSmallint, kSubTypeNone},
    {"ftInteger", kFieldTypeInteger, kSubTypeNone},
    {"ftAutoInc", kFieldTypeInteger, kSubTypeAutoInc},
    {"ftFloat", kFieldTypeFloat, kSubTypeNone},
    {"ftCurrency", kFieldTypeFloat, kSubTypeCurrency},
    {"ftBCD", kFieldTypeBcd, kSubTypeNone},
    {"ftBytes", kFieldTypeBytes, kSubTypeNone},
    {"ftTime", kFieldTypeTime, kSubTypeNone},
    {"ftDateTime", kFieldTypeTimestamp, kSubTypeNone},
    {"ftWord", kFieldTypeWord, kSubTypeNone},
    {"ftVarBytes", kFieldTypeVarBytes, kSubTypeNone},
    {"ftLargeint", kFieldTypeLargeint, kSubTypeNone},
    {"ftCursor", 17, kSubTypeNone},
    {"ftADT", 20, kSubTypeNone},
    {"ftArray", 21, kSubTypeNone},
    {"ftReference", 22, kSubTypeNone},
    {"ftDataSet", 23, kSubTypeNone},
    {"ftUnknown", kFieldTypeNone, kSubTypeNone},
    {"ftVariant", kFieldTypeNone, kSubTypeNone},
    {"ftInterface", kFieldTypeNone, kSubTypeNone},
    {"ftIDispatch", kFieldTypeNone, kSubTypeNone},
    {"ftTimeStamp", kFieldTypeNone, kSubTypeNone},
    {"ftFMTBcd", kFieldTypeNone, kSubTypeNone},
}};

// A name's position is the stored index compression code, so "icFull" reads as 3. ParseIndex,
// IndexJson and IndexCompressionName all rely on this order.
constexpr std::array<std::string_view, 4> kCompressionNames = {"icNone", "icDuplicateByte",
                                                               "icTrailingByte", "icFull"};
// As with compression, a name's position is the stored char case code: "upper" is stored as 2.
constexpr std::array<std::string_view, 3> kCharCaseNames = {"unchanged", "lower", "upper"};

// Every message gets the "schema: " prefix. Being noreturn lets callers go on using values that a
// failed check would otherwise leave unset.
[[noreturn]] void Fail(const std::string& message) { throw ESchemaError("schema: " + message); }

// Wraps text in double quotes as given, for member paths and labels in error messages.
std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// ---- Reading -----------------------------------------------------------------

// UTF-8 text in a Windows code page; nullopt when a character has no place
// in it (the conversion back then gives other text): a name is kept exactly
// or refused, never replaced by a best fit.
std::optional<std::string> ExactAnsi(const std::string& utf8, int codePage) {
  std::optional<std::string> out = tool::Utf8ToAnsi(utf8, codePage);
  // Comparing the round trip catches both a failed conversion and one that gives different text.
  if (!out || AnsiToUtf8(*out, codePage) != utf8) return std::nullopt;
  return out;
}

// One JSON object of the schema and the words its errors name it with.
class TObject {
 public:
  // Any member not in `members` fails, so a misspelled member is an error rather than silently
  // ignored. json_ is a reference, so a TObject must not outlive the Json it wraps.
  TObject(const Json& json, std::string where, std::initializer_list<std::string_view> members)
      : json_(json), where_(std::move(where)) {
    if (!json.is_object()) Fail(where_ + " must be a JSON object");
    for (auto it = json.begin(); it != json.end(); ++it) {
      if (std::find(members.begin(), members.end(), it.key()) == members.end()) {
        Fail("unknown member " + Quoted(it.key()) + " in " + where_);
      }
    }
  }

  // Gives a label such as "\"size\" of field \"Id\"", used in every member error.
  std::string Path(std::string_view member) const { return Quoted(member) + " of " + where_; }

  // A member whose JSON value is null still counts as present here, so the typed readers then
  // refuse it for its type.
  const Json* Find(std::string_view member) const {
    auto it = json_.find(member);
    return it == json_.end() ? nullptr : &*it;
  }
  const Json& Required(std::string_view member) const {
    const Json* j = Find(member);
    if (j == nullptr) Fail(where_ + " has no " + Quoted(member));
    return *j;
  }

  // An absent member gives nullopt, while a present one of the wrong type or range fails. The
  // bounds default to T's full range, so Integer<std::uint8_t> refuses both 256 and -1.
  template <typename T>
  std::optional<T> Integer(std::string_view member, T low = std::numeric_limits<T>::min(),
                           T high = std::numeric_limits<T>::max()) const {
    const Json* j = Find(member);
    if (j == nullptr) return std::nullopt;
    return IntegerValue<T>(*j, Path(member), low, high);
  }

  // Only JSON true and false are accepted; 0 and 1 are refused.
  std::optional<bool> Boolean(std::string_view member) const {
    const Json* j = Find(member);
    if (j == nullptr) return std::nullopt;
    if (!j->is_boolean()) Fail(Path(member) + " must be true or false");
    return j->get<bool>();
  }

  std::optional<std::string> String(std::string_view member) const {
    const Json* j = Find(member);
    if (j == nullptr) return std::nullopt;
    return StringValue(*j, Path(member));
  }

  // Text stored in the table: in the code page, at most `longest` bytes.
  std::string Stored(std::string_view member, int codePage, std::size_t longest) const {
    const std::optional<std::string> utf8 = String(member);
    return utf8 ? StoredText(*utf8, codePage, longest, Path(member)) : std::string();
  }

  template <typename T>
  static T IntegerValue(const Json& j, const std::string& path, T low, T high) {
    if (!j.is_number_integer()) Fail(path + " must be a whole number");
    bool fits;
    if (j.is_number_unsigned()) {
      const std::uint64_t v = j.get<std::uint64_t>();
      // When low is 0 or below, every unsigned value meets it, so low is cast to unsigned only
      // when it is positive. Without that, a negative low would wrap to a huge bound.
      fits = v <= static_cast<std::uint64_t>(high) &&
             (static_cast<std::int64_t>(low) <= 0 || v >= static_cast<std::uint64_t>(low));
    } else {
      // For the types used here (8 to 32 bits), both bounds fit int64 exactly, so this comparison
      // is exact.
      const std::int64_t v = j.get<std::int64_t>();
      fits = v >= static_cast<std::int64_t>(low) && v <= static_cast<std::int64_t>(high);
    }
    // std::to_string promotes a uint8_t bound to int, so the message shows "1..32" and not
    // characters.
    if (!fits) Fail(path + " must lie in " + std::to_string(low) + ".." + std::to_string(high));
    // The cast comes after the range check, so it cannot truncate.
    return j.is_number_unsigned() ? static_cast<T>(j.get<std::uint64_t>())
                                  : static_cast<T>(j.get<std::int64_t>());
  }

  static std::string StringValue(const Json& j, const std::string& path) {
    if (!j.is_string()) Fail(path + " must be a string");
    return j.get<std::string>();
  }

  // Encoding is checked before length, and the length is measured in code-page bytes rather than
  // UTF-8 bytes.
  static std::string StoredText(const std::string& utf8, int codePage, std::size_t longest,
                                const std::string& path) {
    const std::optional<std::string> ansi = ExactAnsi(utf8, codePage);
    if (!ansi)
      Fail(path + " has a character that code page " + std::to_string(codePage) + " lacks");
    if (ansi->size() > longest)
      Fail(path + " is longer than " + std::to_string(longest) + " characters");
    return *ansi;
  }

 private:
  const Json& json_;
  std::string where_;
};

// The number of the field of that name in an index field list (the system
// fields included when `system`), 0 when there is none.
std::uint16_t KeyFieldNumber(const TFieldList& fields, std::string_view name, bool system) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (SameFieldName(fields[i].FieldName(), name)) return static_cast<std::uint16_t>(i + 1);
  }
  if (system && SameFieldName(name, kRecordIDFieldName)) return kKeyFieldRecordID;
  if (system && SameFieldName(name, kRecordHashFieldName)) return kKeyFieldRecordHash;
  return 0;
}

// A list of field names, as field numbers.
std::vector<std::uint16_t> FieldList(const Json& j, const std::string& path,
                                     const TFieldList& fields, int codePage, bool system) {
  if (!j.is_array()) Fail(path + " must be an array of field names");
  std::vector<std::uint16_t> numbers;
  for (const Json& item : j) {
    const std::string name = TObject::StringValue(item, path + " entry");
    const std::optional<std::string> ansi = ExactAnsi(name, codePage);
    // A name the code page cannot hold can match no stored name, so it gets the same "no field"
    // error.
    const std::uint16_t number = ansi ? KeyFieldNumber(fields, *ansi, system) : 0;
    if (number == 0) Fail(path + " names " + Quoted(name) + ", which is no field of the table");
    numbers.push_back(number);
  }
  return numbers;
}

// How errors name an entry of a list: by its name where it has one, else by
// its place.
std::string EntryLabel(const Json& j, std::string_view kind, std::string_view list,
                       std::size_t position) {
  if (j.is_object() && j.contains("name") && j["name"].is_string()) {
    return std::string(kind) + " " + Quoted(j["name"].get<std::string>());
  }
  return std::string(list) + "[" + std::to_string(position) + "]";
}

// Reads one field object. The type is resolved first because it decides which of subType, size and
// precision may appear and how size is stored.
TFieldDescriptor ParseField(const Json& j, std::size_t position, int codePage) {
  TObject o(j, EntryLabel(j, "field", "fields", position),
            {"name", "type", "subType", "size", "precision", "required", "default", "min", "max",
             "charCase", "compression", "description"});
  // Makes "name" required and a string. On its own, Stored would turn a missing name into an empty
  // one.
  TObject::StringValue(o.Required("name"), o.Path("name"));
  const std::string name = o.Stored("name", codePage, kMaxFieldNameLength);

  // Type names match exactly, including case, and the first row with that name gives the type and
  // default subtype.
  const std::string typeName = TObject::StringValue(o.Required("type"), o.Path("type"));
  const auto type = std::find_if(kTypeNames.begin(), kTypeNames.end(),
                                 [&](const TTypeName& t) { return t.name == typeName; });
  if (type == kTypeNames.end())
    Fail(o.Path("type") + " is " + Quoted(typeName) + ", which is no field type");
  const bool bcd = type->type == kFieldTypeBcd;

  std::uint8_t subType = type->subType;
  // An explicit subType replaces the type's own subtype and is allowed only on BLOB types. With
  // ftMemo and a subType, the given number is stored.
  if (o.Find("subType") != nullptr) {
    if (type->type != kFieldTypeBlob) Fail(o.Path("subType") + " is only for BLOB fields");
    subType = *o.Integer<std::uint8_t>("subType");
  }
  // The size of a BCD field is its scale, held in one byte.
  const std::uint16_t size = o.Integer<std::uint16_t>("size", 0, bcd ? 255 : 65535).value_or(0);
  // Precision is only checked, against 1..32 and against the scale, and never stored: size 4 with
  // precision 2 fails. Checking it against size relies on size having been read first.
  if (const std::optional<std::uint8_t> precision = o.Integer<std::uint8_t>("precision", 1, 32)) {
    if (!bcd) Fail(o.Path("precision") + " is only for ftBCD fields");
    if (*precision < size) Fail(o.Path("precision") + " is below the field's scale (its \"size\")");
  }
  // A BCD field stores size 0 with its "size" as the scale; every other type stores its size with
  // scale 0. ftBCD with size 4 gives size 0, scale 4.
  TFieldDescriptor f = TFieldDescriptor::Make(name, type->type, subType, bcd ? 0 : size,
                                              bcd ? static_cast<std::uint8_t>(size) : 0);
  f.SetRequired(o.Boolean("required").value_or(false));
  f.SetDefaultValue(o.Stored("default", codePage, kMaxFieldTextLength));
  f.SetMinValue(o.Stored("min", codePage, kMaxFieldTextLength));
  f.SetMaxValue(o.Stored("max", codePage, kMaxFieldTextLength));
  if (const std::optional<std::string> charCase = o.String("charCase")) {
    const auto it = std::find(kCharCaseNames.begin(), kCharCaseNames.end(), *charCase);
    if (it == kCharCaseNames.end())
      Fail(o.Path("charCase") + " is \"unchanged\", \"lower\" or \"upper\"");
    f.SetCharCase(static_cast<std::uint8_t>(it - kCharCaseNames.begin()));
  }
  // Field compression is a plain number 0..255, unlike index compression, which is given by name.
  f.SetCompression(o.Integer<std::uint8_t>("compression").value_or(0));
  f.SetFieldDescription(o.Stored("description", codePage, kMaxFieldTextLength));
  return f;
}

// Reads the members shared by the primary and secondary indexes. The index field list may name the
// system fields.
TIndexDefinition ParseIndex(const TObject& o, const TFieldList& fields, int codePage) {
  TIndexDefinition d;
  const std::vector<std::uint16_t> numbers =
      FieldList(o.Required("fields"), o.Path("fields"), fields, codePage, true);
  if (numbers.size() > static_cast<std::size_t>(kMaxKeyFields)) {
    Fail(o.Path("fields") + " names more than " + std::to_string(kMaxKeyFields) + " fields");
  }
  // One flag per key field, at the same position as its number in `numbers`.
  std::vector<bool> descending(numbers.size(), false);
  if (const Json* j = o.Find("descending")) {
    if (j->is_boolean()) {
      // The descending index option, which orders every field descending.
      d.SetDescending(j->get<bool>());
      // The boolean form sets the index option and every field's flag alike, so false clears both.
      descending.assign(numbers.size(), j->get<bool>());
    } else {
      // The list form sets only the named fields' flags and leaves the index option unset. With
      // fields [A, B, C] and descending [C], the flags are [false, false, true]. A repeated key
      // field gets only its first position flagged.
      for (std::uint16_t n : FieldList(*j, o.Path("descending"), fields, codePage, true)) {
        const auto at = std::find(numbers.begin(), numbers.end(), n);
        if (at == numbers.end())
          Fail(o.Path("descending") + " names a field that is not one of the index's fields");
        descending[static_cast<std::size_t>(at - numbers.begin())] = true;
      }
    }
  }
  // The flags are complete here, so fields and flags go in together.
  d.SetFields(numbers, descending);
  d.SetCaseInsensitive(o.Boolean("caseInsensitive").value_or(false));
  if (const std::optional<std::string> compression = o.String("compression")) {
    const auto it = std::find(kCompressionNames.begin(), kCompressionNames.end(), *compression);
    if (it == kCompressionNames.end()) {
      Fail(o.Path("compression") + " is " + Quoted(*compression) +
           "; the compressions are icNone, icDuplicateByte, icTrailingByte and icFull");
    }
    d.SetCompression(static_cast<std::uint8_t>(it - kCompressionNames.begin()));
  }
  return d;
}

}  // namespace

// The locale is read before any text, because its code page governs every later text conversion.
// Fields are read before indexes, because index field names resolve against d.fields. Members left
// out keep the values a new TTableDefinition starts with.
TTableDefinition ParseTableSchema(const std::string& jsonText) {
  Json root;
  try {
    // A JSON syntax error becomes an ESchemaError, so callers handle one exception type.
    root = Json::parse(jsonText);
  } catch (const Json::parse_error& e) {
    Fail(std::string("not valid JSON: ") + e.what());
  }
  const TObject o(
      root, "the schema",
      {"description", "password", "locale", "indexPageSize", "blobBlockSize", "userVersion",
       "lastAutoInc", "fields", "primary", "indexes", "textIndex", "textParameters"});
  TTableDefinition d;
  TTableProperties& p = d.properties;
  p.LocaleID = o.Integer<std::uint32_t>("locale").value_or(p.LocaleID);
  const int codePage = AnsiCodePageOfLocale(p.LocaleID);
  p.Description = o.Stored("description", codePage, kMaxDescriptionLength);
  if (const std::optional<std::string> password = o.String("password")) {
    // The password always uses the engine's code page, whatever the locale, and has no length
    // limit.
    d.password = TObject::StoredText(*password, kEngineCodePage,
                                     std::numeric_limits<std::size_t>::max(), o.Path("password"));
  }
  p.IndexPageSize = o.Integer<std::uint32_t>("indexPageSize").value_or(p.IndexPageSize);
  p.BlobBlockSize = o.Integer<std::uint32_t>("blobBlockSize").value_or(p.BlobBlockSize);
  if (const Json* version = o.Find("userVersion")) {
    const std::string path = o.Path("userVersion");
    // Exactly two numbers are required, each held in 16 bits.
    if (!version->is_array() || version->size() != 2) Fail(path + " must be [major, minor]");
    p.UserMajorVersion = TObject::IntegerValue<std::uint16_t>((*version)[0], path, 0, 65535);
    p.UserMinorVersion = TObject::IntegerValue<std::uint16_t>((*version)[1], path, 0, 65535);
  }
  p.LastAutoIncValue = o.Integer<std::int32_t>("lastAutoInc").value_or(p.LastAutoIncValue);

  const Json& fields = o.Required("fields");
  if (!fields.is_array()) Fail(o.Path("fields") + " must be an array of fields");
  // The position is passed so that a nameless field can still be named in errors.
  for (std::size_t i = 0; i < fields.size(); ++i)
    d.fields.push_back(ParseField(fields[i], i, codePage));

  if (const Json* primary = o.Find("primary")) {
    // The primary takes no name or "unique", and SetUnique(true) after parsing makes it unique
    // whatever the JSON holds.
    const TObject index(*primary, "\"primary\"",
                        {"fields", "descending", "caseInsensitive", "compression"});
    d.primary = ParseIndex(index, d.fields, codePage);
    d.primary.SetUnique(true);
  }
  if (const Json* indexes = o.Find("indexes")) {
    if (!indexes->is_array()) Fail(o.Path("indexes") + " must be an array of indexes");
    for (std::size_t i = 0; i < indexes->size(); ++i) {
      const TObject index(
          (*indexes)[i], EntryLabel((*indexes)[i], "index", "indexes", i),
          {"name", "fields", "descending", "caseInsensitive", "unique", "compression"});
      // A secondary index must have a name, checked as with field names.
      TObject::StringValue(index.Required("name"), index.Path("name"));
      const std::string name = index.Stored("name", codePage, kMaxIndexNameLength);
      TIndexDefinition definition = ParseIndex(index, d.fields, codePage);
      definition.SetName(name);
      // A secondary index is not unique unless "unique" is true.
      definition.SetUnique(index.Boolean("unique").value_or(false));
      d.secondaries.push_back(definition);
    }
  }
  if (const Json* text = o.Find("textIndex")) {
    // The text index passes system as false, so RecordID and RecordHash are refused here, and its
    // count is not limited by kMaxKeyFields.
    d.textIndexFields = FieldList(*text, o.Path("textIndex"), d.fields, codePage, false);
  }
  if (const Json* rules = o.Find("textParameters")) {
    // Members left out keep the engine's defaults.
    const TObject t(*rules, o.Path("textParameters"),
                    {"stopWords", "spaceCharacters", "includeCharacters"});
    // Starting from the defaults lets each member replace only its own rule.
    TTextParameters parameters = TTextParameters::Defaults();
    if (const Json* words = t.Find("stopWords")) {
      if (!words->is_array()) Fail(t.Path("stopWords") + " must be an array of words");
      // A given list replaces the default stop words; an empty array leaves none.
      parameters.stopWords.clear();
      for (const Json& word : *words) {
        const std::string path = t.Path("stopWords") + " entry";
        parameters.stopWords.push_back(
            TObject::StoredText(TObject::StringValue(word, path), codePage, 255, path));
      }
    }
    // An absent member keeps the default set. A present one clears it and sets one bit per
    // code-page byte, so " ,." sets bits 32, 44 and 46 and repeated characters do no harm.
    const auto characters = [&](std::string_view member, std::bitset<256>& set) {
      const std::optional<std::string> utf8 = t.String(member);
      if (!utf8) return;
      set.reset();
      for (const unsigned char c : TObject::StoredText(*utf8, codePage, 256, t.Path(member)))
        set.set(c);
    };
    characters("spaceCharacters", parameters.spaceChars);
    characters("includeCharacters", parameters.includeChars);
    d.textParameters = parameters;
  }
  return d;
}

// ---- Writing ---------------------------------------------------------------------

namespace {

// Maps a key field number back to its name, the inverse of KeyFieldNumber. The system codes are
// checked first, and a number outside 1..fields.size() fails with the index's label.
std::string KeyFieldName(const TFieldList& fields, std::uint16_t number, const std::string& index) {
  if (number == kKeyFieldRecordID) return std::string(kRecordIDFieldName);
  if (number == kKeyFieldRecordHash) return std::string(kRecordHashFieldName);
  if (number < 1 || number > fields.size()) {
    Fail(index + " names field number " + std::to_string(number) +
         ", which the table does not have");
  }
  return fields[number - 1].FieldName();
}

// Writes one field object. `text` turns stored code-page text into UTF-8, and members equal to
// what reading assumes when absent are left out.
OrderedJson FieldJson(const TFieldDescriptor& f,
                      const std::function<std::string(const std::string&)>& text) {
  const std::uint8_t type = f.FieldType();
  // Takes the first row with the pair, so a plain BLOB is written as ftBlob and not as any later
  // row with the same codes.
  auto named = [&](std::uint8_t subType) {
    return std::find_if(kTypeNames.begin(), kTypeNames.end(),
                        [&](const TTypeName& t) { return t.type == type && t.subType == subType; });
  };
  auto name = named(f.FieldSubType());
  // A BLOB subtype that no name gives is written beside the plain BLOB's.
  const bool subTypeMember = name == kTypeNames.end() && type == kFieldTypeBlob;
  if (subTypeMember) name = named(kSubTypeNone);
  const std::string label = "field " + Quoted(text(f.FieldName()));
  // Any other unnamed type and subtype pair fails, since no schema text could read it back.
  if (name == kTypeNames.end()) {
    Fail(label + " has type code " + std::to_string(type) + " subtype " +
         std::to_string(f.FieldSubType()) + ", which no schema type name gives");
  }
  OrderedJson j = OrderedJson::object();
  j["name"] = text(f.FieldName());
  j["type"] = std::string(name->name);
  if (subTypeMember) j["subType"] = f.FieldSubType();
  // A BCD field writes its scale as "size", mirroring ParseField; precision is never written.
  if (type == kFieldTypeBcd) {
    if (f.FieldScale() != 0) j["size"] = f.FieldScale();
  } else if (f.FieldSize() != 0) {
    j["size"] = f.FieldSize();
  }
  if (f.Required()) j["required"] = true;
  if (!f.DefaultValue().empty()) j["default"] = text(f.DefaultValue());
  if (!f.MinValue().empty()) j["min"] = text(f.MinValue());
  if (!f.MaxValue().empty()) j["max"] = text(f.MaxValue());
  if (f.CharCase() != kCharCaseUnchanged) {
    if (f.CharCase() >= kCharCaseNames.size())
      Fail(label + " has char case code " + std::to_string(f.CharCase()));
    j["charCase"] = std::string(kCharCaseNames[f.CharCase()]);
  }
  if (f.Compression() != 0) j["compression"] = f.Compression();
  if (!f.FieldDescription().empty()) j["description"] = text(f.FieldDescription());
  return j;
}

// Writes one index object; the primary gets no name or "unique", as ParseTableSchema expects.
OrderedJson IndexJson(const TIndexDefinition& d, bool primary, const TFieldList& fields,
                      const std::function<std::string(const std::string&)>& text) {
  const std::string label =
      primary ? std::string("the primary index") : "index " + Quoted(text(d.Name()));
  OrderedJson j = OrderedJson::object();
  if (!primary) j["name"] = text(d.Name());
  OrderedJson names = OrderedJson::array();
  OrderedJson descending = OrderedJson::array();
  bool allDescending = true;
  // Field positions count from 1, and at most kMaxKeyFields are written, the most ParseIndex
  // accepts.
  for (int i = 1; i <= std::min<int>(d.FieldCount(), kMaxKeyFields); ++i) {
    const std::string name = text(KeyFieldName(fields, d.FieldNumber(i), label));
    names.push_back(name);
    if (d.FieldDescending(i)) descending.push_back(name);
    allDescending = allDescending && d.FieldDescending(i);
  }
  j["fields"] = names;
  // true is written only when the index option is set and every field descends. Otherwise the list
  // of descending names is written, and it is left out when no field descends.
  if (d.Descending() && allDescending) {
    j["descending"] = true;
  } else if (!descending.empty()) {
    j["descending"] = descending;
  }
  if (d.CaseInsensitive()) j["caseInsensitive"] = true;
  // "unique" is always written for a secondary index, false included.
  if (!primary) j["unique"] = d.Unique();
  // A code with no name fails rather than being written as a number ParseIndex would refuse.
  if (d.Compression() != icNone) {
    if (d.Compression() >= kCompressionNames.size()) {
      Fail(label + " has compression code " + std::to_string(d.Compression()) +
           ", which has no name");
    }
    j["compression"] = std::string(kCompressionNames[d.Compression()]);
  }
  return j;
}

}  // namespace

// The locale, index page size and BLOB block size are always written; every other member only when
// it differs from zero or empty. Text is converted with the code page of the definition's locale,
// as in reading.
std::string TableSchemaJson(const TTableDefinition& d, bool includePassword) {
  const TTableProperties& p = d.properties;
  const int codePage = AnsiCodePageOfLocale(p.LocaleID);
  const std::function<std::string(const std::string&)> text = [codePage](const std::string& ansi) {
    return AnsiToUtf8(ansi, codePage);
  };
  OrderedJson root = OrderedJson::object();
  if (!p.Description.empty()) root["description"] = text(p.Description);
  if (includePassword && !d.password.empty())
    root["password"] = AnsiToUtf8(d.password, kEngineCodePage);
  root["locale"] = p.LocaleID;
  root["indexPageSize"] = p.IndexPageSize;
  root["blobBlockSize"] = p.BlobBlockSize;
  if (p.UserMajorVersion != 0 || p.UserMinorVersion != 0) {
    // Written as [major, minor], the form ParseTableSchema requires.
    root["userVersion"] = {p.UserMajorVersion, p.UserMinorVersion};
  }
  if (p.LastAutoIncValue != 0) root["lastAutoInc"] = p.LastAutoIncValue;
  OrderedJson fields = OrderedJson::array();
  for (const TFieldDescriptor& f : d.fields) fields.push_back(FieldJson(f, text));
  root["fields"] = fields;
  // The primary is written only when it is non-empty and not the default primary.
  if (!d.primary.IsEmpty() && !d.primary.IsDefaultPrimary()) {
    root["primary"] = IndexJson(d.primary, true, d.fields, text);
  }
  if (!d.secondaries.empty()) {
    OrderedJson indexes = OrderedJson::array();
    for (const TIndexDefinition& s : d.secondaries)
      indexes.push_back(IndexJson(s, false, d.fields, text));
    root["indexes"] = indexes;
  }
  if (!d.textIndexFields.empty()) {
    OrderedJson names = OrderedJson::array();
    for (std::uint16_t n : d.textIndexFields)
      names.push_back(text(KeyFieldName(d.fields, n, "the text index")));
    root["textIndex"] = names;
  }
  if (d.textParameters) {
    OrderedJson rules = OrderedJson::object();
    OrderedJson words = OrderedJson::array();
    for (const std::string& word : d.textParameters->stopWords) words.push_back(text(word));
    rules["stopWords"] = words;
    // Gives each set's bytes in ascending order as one text, so bits 32, 44 and 46 give " ,.".
    const auto characters = [&](const std::bitset<256>& set) {
      std::string codes;
      for (int c = 0; c < 256; ++c) {
        if (set[static_cast<std::size_t>(c)]) codes.push_back(static_cast<char>(c));
      }
      return text(codes);
    };
    rules["spaceCharacters"] = characters(d.textParameters->spaceChars);
    rules["includeCharacters"] = characters(d.textParameters->includeChars);
    root["textParameters"] = rules;
  }
  try {
    // Indents by two spaces and ends with a newline. nlohmann's dump throws type_error on a string
    // that is not valid UTF-8, which is reported as a schema error.
    return root.dump(2) + "\n";
  } catch (const OrderedJson::type_error& e) {
    Fail(std::string("a text of the table cannot be written as UTF-8: ") + e.what());
  }
}

// Positions in kCompressionNames give the names: 3 gives "icFull", 9 gives "code 9".
std::string IndexCompressionName(std::uint8_t code) {
  return code < kCompressionNames.size() ? std::string(kCompressionNames[code])
                                         : "code " + std::to_string(code);
}

}  // namespace vorezi::tool
