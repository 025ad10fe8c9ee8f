/*
 * Holds one row per error code, with its constant name and message template, and turns a code plus
 * an error record into the text callers show. FindErrorMessage binary-searches the rows, so they
 * must stay sorted by code, and both ErrorConstantName and FormatErrorMessage go through it.
 * FormatErrorMessage walks the template, replacing each %s with whichever name of the record the
 * words in front of it select (NameBefore) and each %u with a line, column or operating-system
 * error number (NumberBefore). The table is a const array that is only read, and the functions
 * keep no other state.
 */
#include "engine/base/ErrorMessages.h"

#include <algorithm>
#include <cctype>
#include <iterator>

namespace vorezi {
namespace {

// Rows ascending by code. The texts are the default-language message texts.
const TErrorMessageEntry kTable[] = {
    {0, "VOREZI_NONE", nullptr},
    {8705, "VOREZI_BOF", "Beginning of table '%s' unexpectedly encountered"},
    {8706, "VOREZI_EOF", "End of table '%s' unexpectedly encountered"},
    {8708, "VOREZI_KEYORRECDELETED",
     "Record has been changed or deleted by another user, session, or table cursor in the table "
     "'%s'"},
    {8709, "VOREZI_NOCURRREC", "No current record in the table '%s'"},
    {8710, "VOREZI_RECNOTFOUND", "Record not found in the table '%s'"},
    {8711, "VOREZI_ENDOFBLOB", "End of BLOB field in the table '%s' reached prematurely"},
    {8961, "VOREZI_HEADERCORRUPT", "Header information corrupt in the table '%s'"},
    {8962, "VOREZI_FILECORRUPT", "Data record buffers corrupt in the table '%s'"},
    {8963, "VOREZI_MEMOCORRUPT", "BLOB block buffers corrupt in the table '%s'"},
    {8965, "VOREZI_INDEXCORRUPT", "Index page buffers corrupt in the table '%s'"},
    {9217, "VOREZI_READERR", "Error reading from the table or backup file '%s'"},
    {9218, "VOREZI_WRITEERR", "Error writing to the table or backup file '%s'"},
    {9477, "VOREZI_RECTOOBIG", "Maximum record size exceeded in the table '%s'"},
    {9479, "VOREZI_TABLEFULL", "The table '%s' is full and cannot contain any more data"},
    {9480, "VOREZI_DATABASEFULL", "The database '%s' is full and cannot contain any more tables"},
    {9482, "VOREZI_INTERNALLIMIT", "Too many filters defined for the table '%s'"},
    {9487, "VOREZI_INDEXLIMIT",
     "Maximum or minimum limits on the index page size, the number of indexes, or the number of "
     "fields in an index exceeded in the table '%s'"},
    {9492, "VOREZI_FLDLIMIT",
     "Maximum or minimum limits on number of fields exceeded in the table '%s'"},
    {9494, "VOREZI_OPENBLOBLIMIT", "Too many BLOBs opened in the table '%s'"},
    {9498, "VOREZI_BLOBLIMIT",
     "Too many BLOB fields or invalid BLOB block size specified for the table '%s'"},
    {9729, "VOREZI_KEYVIOL", "Duplicate key found in the index '%s' of the table '%s'"},
    {9730, "VOREZI_MINVALERR",
     "The value for the field '%s' in the table '%s' is below the minimum allowable value"},
    {9731, "VOREZI_MAXVALERR",
     "The value for the field '%s' in the table '%s' is above the maximum allowable value"},
    {9732, "VOREZI_REQDERR", "A value must be provided for the field '%s' in the table '%s'"},
    {9985, "VOREZI_OUTOFRANGE", "Invalid field number or name '%s' specified for the table '%s'"},
    {9993, "VOREZI_PRIMARYKEYREDEFINE",
     "A primary index is already defined for the table '%s' and cannot be added again"},
    {9998, "VOREZI_INVALIDBLOBOFFSET", "Invalid BLOB offset into the table '%s' specified"},
    {10000, "VOREZI_INVALIDFLDTYPE",
     "Invalid field definition specified for the field '%s' in the table '%s'"},
    {10006, "VOREZI_INVALIDVCHKSTRUCT",
     "Invalid default expression or min/max constraint specified for the field '%s' in the table "
     "'%s'"},
    {10010, "VOREZI_INDEXNAMEREQUIRED",
     "The secondary index name is missing or not specified for the table '%s'"},
    {10015, "VOREZI_INVALIDPASSWORD", "Password provided for the table '%s' is invalid"},
    {10022, "VOREZI_INVALIDINDEXNAME",
     "Invalid secondary index name '%s' specified for the table '%s'"},
    {10023, "VOREZI_INVALIDIDXDESC",
     "Invalid field number '%s' specified in the index '%s' for the table '%s'"},
    {10026, "VOREZI_INVALIDKEY", "Invalid key size specified in the index '%s' for the table '%s'"},
    {10027, "VOREZI_INDEXEXISTS", "The secondary index '%s' already exists for the table '%s'"},
    {10029, "VOREZI_INVALIDBLOBLEN", "Invalid BLOB length in the table '%s'"},
    {10030, "VOREZI_INVALIDBLOBHANDLE", "Invalid BLOB handle for the table '%s' specified"},
    {10031, "VOREZI_TABLEOPEN", "The table '%s' is already in use"},
    {10038, "VOREZI_INVALIDFIELDNAME",
     "Invalid or duplicate field name '%s' specified for the table '%s'"},
    {10050, "VOREZI_NOSUCHFILTER", "Invalid filter handle specified for the table '%s'"},
    {10051, "VOREZI_INVALIDFILTER", "Filter error for the table '%s' - %s at line %u, column %u"},
    {10221, "VOREZI_LOCKREADLOCK", "Cannot read lock the lock file for the database '%s'"},
    {10222, "VOREZI_LOCKREADUNLOCK", "Cannot read unlock the lock file for the database '%s'"},
    {10223, "VOREZI_LOCKWRITELOCK", "Cannot write lock the lock file for the database '%s'"},
    {10224, "VOREZI_LOCKWRITEUNLOCK", "Cannot write unlock the lock file for the database '%s'"},
    {10225, "VOREZI_READLOCK", "Cannot read lock the table '%s'"},
    {10226, "VOREZI_READUNLOCK", "Cannot read unlock the table '%s'"},
    {10227, "VOREZI_WRITELOCK", "Cannot write lock the table '%s'"},
    {10228, "VOREZI_WRITEUNLOCK", "Cannot write unlock the table '%s'"},
    {10229, "VOREZI_TRANSLOCK", "Transaction cannot lock the database '%s'"},
    {10230, "VOREZI_TRANSUNLOCK", "Transaction cannot unlock the database '%s'"},
    {10231, "VOREZI_LOCKFILEUNUSABLE",
     "The table '%s' cannot be changed: the lock file of the database '%s' cannot be read "
     "or written, so changes cannot be locked against other programs"},
    {10241, "VOREZI_LOCKED", "Cannot lock the table '%s'"},
    {10242, "VOREZI_UNLOCKFAILED", "Cannot unlock the table or record in the table '%s'"},
    {10253, "VOREZI_NEEDEXCLACCESS", "The table '%s' must be opened exclusively"},
    {10258, "VOREZI_RECLOCKFAILED", "Cannot lock record in the table '%s'"},
    {10498, "VOREZI_NOTSUFFTABLERIGHTS",
     "Insufficient rights to the table '%s', a password is required"},
    {10753, "VOREZI_NOTABLOB", "Invalid BLOB field '%s' specified for the table '%s'"},
    {11010, "VOREZI_OSENOENT", "Table or backup file '%s' does not exist"},
    {11012, "VOREZI_OSEMFILE",
     "Too many operating system files open while attempting to open the table '%s'"},
    {11013, "VOREZI_OSEACCES", "Access denied to table or backup file '%s'"},
    {11014, "VOREZI_OSEBADF", "Invalid operating system file handle for the table '%s'"},
    {11016, "VOREZI_OSENOMEM",
     "There is insufficient operating system memory available for the current operation"},
    {11023, "VOREZI_OSENODEV",
     "Access denied to logical operating system device for the table '%s'"},
    {11025, "VOREZI_OSENOTSAM", "The table or backup file '%s' has been moved"},
    {11047, "VOREZI_OSUNKNOWN",
     "An unknown operating system error %u occurred with the table or backup file '%s'"},
    {11276, "VOREZI_REMOTECOMMLOST", "The connection to the database server at '%s' has been lost"},
    {11277, "VOREZI_REMOTEENCRYPTREQ",
     "The database server at '%s' requires an encrypted connection"},
    {11279, "VOREZI_REMOTEUNKNOWN",
     "An unknown error ('%s') occurred with the connection to the database server at '%s', please "
     "check the server log"},
    {11280, "VOREZI_REMOTECONNECT",
     "A connection to the database server at '%s' cannot be established"},
    {11281, "VOREZI_REMOTENOLOGIN",
     "A connection to the database server at '%s' cannot be established, the server is not "
     "accepting new logins"},
    {11282, "VOREZI_REMOTEMAXCONNECT",
     "A connection to the database server at '%s' cannot be established, the maximum number of "
     "server or user connections has been reached"},
    {11283, "VOREZI_REMOTEADDRESSBLOCK",
     "A connection to the database server at '%s' cannot be established, the client address is "
     "blocked"},
    {11284, "VOREZI_REMOTECALLBACK", nullptr},
    {11285, "VOREZI_REMOTECALLBACKERR",
     "A server callback error occurred for the database server at '%s'"},
    {11286, "VOREZI_REMOTEVERSION",
     "A call to the database server at '%s' failed, the client engine version does not match the "
     "server"},
    {11287, "VOREZI_REMOTEINVLOGIN",
     "A connection to the database server at '%s' cannot be established, the login information "
     "provided is invalid"},
    {11288, "VOREZI_REMOTENOTAUTH",
     "The user '%s' is not authorized to perform this operation with the database '%s' on the "
     "database server at '%s'"},
    {11289, "VOREZI_REMOTENOTADMIN",
     "The user '%s' is not authorized to perform administration functions on the database server "
     "at '%s'"},
    {11290, "VOREZI_REMOTEINVUSER", "The user name is either invalid or blank"},
    {11291, "VOREZI_REMOTENOUSER", "The user '%s' does not exist on the database server at '%s'"},
    {11292, "VOREZI_REMOTEDUPUSER", "The user '%s' already exists on the database server at '%s'"},
    {11293, "VOREZI_REMOTEINVDB", "The database name or directory is either invalid or blank"},
    {11294, "VOREZI_REMOTENODB", "The database '%s' does not exist on the database server at '%s'"},
    {11295, "VOREZI_REMOTEDUPDB",
     "The database '%s' already exists on the database server at '%s'"},
    {11296, "VOREZI_REMOTEINVDBUSER", "The database user name is either invalid or blank"},
    {11297, "VOREZI_REMOTENODBUSER",
     "The database user '%s' does not exist for the database '%s' on the database server at '%s'"},
    {11298, "VOREZI_REMOTEDUPDBUSER",
     "The database user '%s' already exists for the database '%s' on the database server at '%s'"},
    {11299, "", "The procedure name is either invalid or blank"},
    {11300, "", "The procedure '%s' does not exist on the database server at '%s'"},
    {11301, "", "The procedure '%s' already exists on the database server at '%s'"},
    {11302, "", "The procedure user name is either invalid or blank"},
    {11303, "",
     "The procedure user '%s' does not exist for the database '%s' on the database server at '%s'"},
    {11304, "",
     "The procedure user '%s' already exists for the database '%s' on the database server at '%s'"},
    {11305, "", "The event name is either invalid or blank"},
    {11306, "", "The event '%s' does not exist on the database server at '%s'"},
    {11307, "", "The event '%s' already exists on the database server at '%s'"},
    {11308, "VOREZI_REMOTEINVREQUEST",
     "An invalid or unknown request was made to the database server at '%s'"},
    {11309, "VOREZI_IMPORTERROR", "An error occurred during the import into the table '%s' - %s"},
    {11310, "VOREZI_EXPORTERROR", "An error occurred during the export from the table '%s' - %s"},
    {11312, "VOREZI_LOADSTREAMERROR",
     "An error occurred during the loading of a stream into the table '%s' - %s"},
    {11313, "VOREZI_SAVESTREAMERROR",
     "An error occurred during the saving of the table '%s' to a stream - %s"},
    {11314, "VOREZI_TRIGGERERROR", "An error occurred during a trigger on the table '%s' - %s"},
    {11949, "VOREZI_SQLPARSE", "SQL parsing error - %s at line %u, column %u"},
    {11950, "VOREZI_SQLEXEC", "SQL execution error - %s"},
    {12035, "VOREZI_OLDVERSION", "The table '%s' is not the correct version"},
    {12036, "VOREZI_BADSIGNATURE", "The table or backup file '%s' is not valid"},
    {12292, "VOREZI_SEARCHCOLREQD",
     "Invalid field '%s' specified for the index '%s' in the table '%s'"},
    {13060, "VOREZI_TABLEEXISTS", "The table '%s' already exists"},
    {15001, "VOREZI_COMPRESS", "Error compressing data"},
    {15002, "VOREZI_UNCOMPRESS", "Error uncompressing data"},
    {15878, "VOREZI_CANNOTLOADLDDRV",
     "The locale support for the table '%s' is not available or installed"},
};

// Compares the tail of text with suffix but folds only text to lowercase, so suffix must already
// be lowercase: one with capitals never matches. For example, "Invalid Field " matches "field ".
// An empty suffix always matches.
bool EndsWithNoCase(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  // Keeps exactly suffix.size() characters, so std::equal compares two ranges of equal length.
  text.remove_prefix(text.size() - suffix.size());
  return std::equal(text.begin(), text.end(), suffix.begin(), [](char a, char b) {
    // The cast to unsigned char keeps negative char values away from std::tolower, where they are
    // undefined.
    return std::tolower(static_cast<unsigned char>(a)) == b;
  });
}

// Which name of the record a "%s" takes is told by the words in front of it:
// "table '%s'" takes the table name, "field '%s'" the field name, and so on,
// the same for every template. `before` is the template text up to the
// placeholder, without the opening quote.
const std::string* NameBefore(std::string_view before, const TErrorRecord& r) {
  struct Rule {
    std::string_view suffix;
    // A pointer to member lets one loop pick a different string of the record for each rule.
    std::string TErrorRecord::*name;
  };
  // No suffix here ends with another, so at most one rule matches a given text and the order of
  // the rows does not change the result. For code 11288, "…with the database " selects
  // ErrorDatabaseName and "…on the database server at " selects ErrorRemoteName.
  static constexpr Rule kRules[] = {
      {" - ", &TErrorRecord::ErrorMessage},
      {"(", &TErrorRecord::ErrorMessage},
      {"database server at ", &TErrorRecord::ErrorRemoteName},
      {"user ", &TErrorRecord::ErrorUserName},
      {"field number or name ", &TErrorRecord::ErrorFieldName},
      {"field name ", &TErrorRecord::ErrorFieldName},
      {"field number ", &TErrorRecord::ErrorFieldName},
      {"field ", &TErrorRecord::ErrorFieldName},
      {"index name ", &TErrorRecord::ErrorIndexName},
      {"index ", &TErrorRecord::ErrorIndexName},
      {"table or backup file ", &TErrorRecord::ErrorTableName},
      {"table ", &TErrorRecord::ErrorTableName},
      {"database ", &TErrorRecord::ErrorDatabaseName},
      {"procedure ", &TErrorRecord::ErrorProcedureName},
      {"event ", &TErrorRecord::ErrorEventName},
  };
  for (const Rule& rule : kRules) {
    // Returns the address of a string inside r itself, so the pointer is valid only as long as the
    // caller's record.
    if (EndsWithNoCase(before, rule.suffix)) return &(r.*(rule.name));
  }
  // When no rule matches, FormatErrorMessage writes nothing in place of that %s.
  return nullptr;
}

// The number a "%u" takes: line and column of a parse error, or the captured
// operating-system error of 11047.
std::uint32_t NumberBefore(std::string_view before, const TErrorRecord& r) {
  // Parse-error templates such as "at line %u, column %u" read ErrorLine and ErrorColumn.
  if (EndsWithNoCase(before, "line ")) return static_cast<std::uint32_t>(r.ErrorLine);
  if (EndsWithNoCase(before, "column ")) return static_cast<std::uint32_t>(r.ErrorColumn);
  // Every other %u takes the operating-system error code.
  return static_cast<std::uint32_t>(r.OSErrorCode);
}

}  // namespace

// count is written without a check, so it must point to writable storage. The returned array lives
// for the whole program, so callers may keep the pointer.
const TErrorMessageEntry* ErrorMessageTable(std::size_t* count) {
  *count = std::size(kTable);
  return kTable;
}

// The comparator e.Code < c relies on kTable being ascending. For a code with no row, such as
// 11311, lower_bound lands on 11312, the codes differ and the result is null.
const TErrorMessageEntry* FindErrorMessage(std::uint16_t code) {
  auto it =
      std::lower_bound(std::begin(kTable), std::end(kTable), code,
                       [](const TErrorMessageEntry& e, std::uint16_t c) { return e.Code < c; });
  return (it != std::end(kTable) && it->Code == code) ? it : nullptr;
}

// Returns an empty view both for codes with no row and for the rows 11299 to 11307, whose names
// are empty strings.
std::string_view ErrorConstantName(std::uint16_t code) {
  const TErrorMessageEntry* entry = FindErrorMessage(code);
  return entry ? std::string_view(entry->ConstantName) : std::string_view();
}

// Codes with no row, and rows whose template is null (0 and 11284), return kUnknownErrorText
// instead.
std::string FormatErrorMessage(std::uint16_t code, const TErrorRecord& record) {
  const TErrorMessageEntry* entry = FindErrorMessage(code);
  if (entry == nullptr || entry->Template == nullptr) return std::string(kUnknownErrorText);

  const std::string_view tmpl = entry->Template;
  std::string out;
  // The extra 64 bytes only reserve room for the substituted names; longer output still grows as
  // needed.
  out.reserve(tmpl.size() + 64);
  for (std::size_t i = 0; i < tmpl.size(); ++i) {
    // Ordinary characters, and a '%' that is the template's last character, are copied unchanged.
    if (tmpl[i] != '%' || i + 1 >= tmpl.size()) {
      out += tmpl[i];
      continue;
    }
    // `before` runs from the start of the template, so the rules look only at the words closest to
    // the placeholder.
    std::string_view before = tmpl.substr(0, i);
    // Drops the opening quote so that "table '" ends with "table " and matches its rule.
    if (!before.empty() && before.back() == '\'') before.remove_suffix(1);
    if (tmpl[i + 1] == 's') {
      // For 9729 with index "ByName" and table "orders", this gives "Duplicate key found in the
      // index 'ByName' of the table 'orders'".
      if (const std::string* name = NameBefore(before, record)) out += *name;
      // Skips the 's' so it is not copied as text.
      ++i;
    } else if (tmpl[i + 1] == 'u') {
      out += std::to_string(NumberBefore(before, record));
      ++i;
    } else {
      // For any other letter, only the '%' is written here and the next pass copies the letter, so
      // "%d" stays literal.
      out += tmpl[i];
    }
  }
  // The formatted text is a short string (255 bytes); callers get at most 254.
  if (out.size() > kMaxErrorMessage) out.resize(kMaxErrorMessage);
  // Unused record fields never appear: only the placeholders present in the template read from the
  // record.
  return out;
}

}  // namespace vorezi
