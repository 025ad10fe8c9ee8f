/*
 * Tests how TDataEngine turns an error description into an EVOREZIEngineError. It checks each
 * code's text with the description's names in place, and that the record is copied into both the
 * exception and the engine. It also covers cutting long names and texts, mapping errno values to
 * engine codes, and one-shot capture of operating-system and socket errors. Code lookup from
 * exceptions and raises from several threads on one engine are checked too. Raised lets each test
 * hold the thrown exception as a value, and kMessages pins the full text of every table code.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/ErrorMessages.h"
#include "engine/base/TDataEngine.h"

namespace vorezi {
namespace {

// Raises the described error on `engine` and returns the thrown engine error.
EVOREZIEngineError Raised(TDataEngine& engine, const TErrorDescription& description) {
  // RaiseError is expected always to throw the engine error.
  try {
    engine.RaiseError(description);
  } catch (const EVOREZIEngineError& e) {
    // Returning copies the caught exception, so the value outlives the handler.
    return e;
  }
  // If RaiseError returns, the test is marked failed and an empty code-0 error is handed back so
  // the caller can go on.
  ADD_FAILURE() << "RaiseError returned";
  return EVOREZIEngineError(0, TErrorRecord());
}

// One row of kMessages: a code and the exact text it must produce when every name is given.
struct MessageCase {
  std::uint16_t code;
  const char* text;
};

// Every code of the message table with all names given, each distinct, so a
// name in the wrong place or a missing one shows.
const MessageCase kMessages[] = {
    {0, "An unknown error occurred"},
    {8705, "Beginning of table 'Tbl' unexpectedly encountered"},
    {8706, "End of table 'Tbl' unexpectedly encountered"},
    {8708,
     "Record has been changed or deleted by another user, session, or table cursor in the table "
     "'Tbl'"},
    {8709, "No current record in the table 'Tbl'"},
    {8710, "Record not found in the table 'Tbl'"},
    {8711, "End of BLOB field in the table 'Tbl' reached prematurely"},
    {8961, "Header information corrupt in the table 'Tbl'"},
    {8962, "Data record buffers corrupt in the table 'Tbl'"},
    {8963, "BLOB block buffers corrupt in the table 'Tbl'"},
    {8965, "Index page buffers corrupt in the table 'Tbl'"},
    {9217, "Error reading from the table or backup file 'Tbl'"},
    {9218, "Error writing to the table or backup file 'Tbl'"},
    {9477, "Maximum record size exceeded in the table 'Tbl'"},
    {9479, "The table 'Tbl' is full and cannot contain any more data"},
    {9480, "The database 'Db' is full and cannot contain any more tables"},
    {9482, "Too many filters defined for the table 'Tbl'"},
    {9487,
     "Maximum or minimum limits on the index page size, the number of indexes, or the number of "
     "fields in an index exceeded in the table 'Tbl'"},
    {9492, "Maximum or minimum limits on number of fields exceeded in the table 'Tbl'"},
    {9494, "Too many BLOBs opened in the table 'Tbl'"},
    {9498, "Too many BLOB fields or invalid BLOB block size specified for the table 'Tbl'"},
    {9729, "Duplicate key found in the index 'Idx' of the table 'Tbl'"},
    {9730, "The value for the field 'Fld' in the table 'Tbl' is below the minimum allowable value"},
    {9731, "The value for the field 'Fld' in the table 'Tbl' is above the maximum allowable value"},
    {9732, "A value must be provided for the field 'Fld' in the table 'Tbl'"},
    {9985, "Invalid field number or name 'Fld' specified for the table 'Tbl'"},
    {9993, "A primary index is already defined for the table 'Tbl' and cannot be added again"},
    {9998, "Invalid BLOB offset into the table 'Tbl' specified"},
    {10000, "Invalid field definition specified for the field 'Fld' in the table 'Tbl'"},
    {10006,
     "Invalid default expression or min/max constraint specified for the field 'Fld' in the table "
     "'Tbl'"},
    {10010, "The secondary index name is missing or not specified for the table 'Tbl'"},
    {10015, "Password provided for the table 'Tbl' is invalid"},
    {10022, "Invalid secondary index name 'Idx' specified for the table 'Tbl'"},
    {10023, "Invalid field number 'Fld' specified in the index 'Idx' for the table 'Tbl'"},
    {10026, "Invalid key size specified in the index 'Idx' for the table 'Tbl'"},
    {10027, "The secondary index 'Idx' already exists for the table 'Tbl'"},
    {10029, "Invalid BLOB length in the table 'Tbl'"},
    {10030, "Invalid BLOB handle for the table 'Tbl' specified"},
    {10031, "The table 'Tbl' is already in use"},
    {10038, "Invalid or duplicate field name 'Fld' specified for the table 'Tbl'"},
    {10050, "Invalid filter handle specified for the table 'Tbl'"},
    {10051, "Filter error for the table 'Tbl' - Msg at line 7, column 9"},
    {10221, "Cannot read lock the lock file for the database 'Db'"},
    {10222, "Cannot read unlock the lock file for the database 'Db'"},
    {10223, "Cannot write lock the lock file for the database 'Db'"},
    {10224, "Cannot write unlock the lock file for the database 'Db'"},
    {10225, "Cannot read lock the table 'Tbl'"},
    {10226, "Cannot read unlock the table 'Tbl'"},
    {10227, "Cannot write lock the table 'Tbl'"},
    {10228, "Cannot write unlock the table 'Tbl'"},
    {10229, "Transaction cannot lock the database 'Db'"},
    {10230, "Transaction cannot unlock the database 'Db'"},
    {10231,
     "The table 'Tbl' cannot be changed: the lock file of the database 'Db' cannot be read "
     "or written, so changes cannot be locked against other programs"},
    {10241, "Cannot lock the table 'Tbl'"},
    {10242, "Cannot unlock the table or record in the table 'Tbl'"},
    {10253, "The table 'Tbl' must be opened exclusively"},
    {10258, "Cannot lock record in the table 'Tbl'"},
    {10498, "Insufficient rights to the table 'Tbl', a password is required"},
    {10753, "Invalid BLOB field 'Fld' specified for the table 'Tbl'"},
    {11010, "Table or backup file 'Tbl' does not exist"},
    {11012, "Too many operating system files open while attempting to open the table 'Tbl'"},
    {11013, "Access denied to table or backup file 'Tbl'"},
    {11014, "Invalid operating system file handle for the table 'Tbl'"},
    {11016, "There is insufficient operating system memory available for the current operation"},
    {11023, "Access denied to logical operating system device for the table 'Tbl'"},
    {11025, "The table or backup file 'Tbl' has been moved"},
    {11047, "An unknown operating system error 11047 occurred with the table or backup file 'Tbl'"},
    {11276, "The connection to the database server at '10.0.0.5' has been lost"},
    {11277, "The database server at '10.0.0.5' requires an encrypted connection"},
    {11279,
     "An unknown error ('Msg') occurred with the connection to the database server at '10.0.0.5', "
     "please check the server log"},
    {11280, "A connection to the database server at '10.0.0.5' cannot be established"},
    {11281,
     "A connection to the database server at '10.0.0.5' cannot be established, the server is not "
     "accepting new logins"},
    {11282,
     "A connection to the database server at '10.0.0.5' cannot be established, the maximum number "
     "of server or user connections has been reached"},
    {11283,
     "A connection to the database server at '10.0.0.5' cannot be established, the client address "
     "is blocked"},
    {11284, "An unknown error occurred"},
    {11285, "A server callback error occurred for the database server at '10.0.0.5'"},
    {11286,
     "A call to the database server at '10.0.0.5' failed, the client engine version does not match "
     "the server"},
    {11287,
     "A connection to the database server at '10.0.0.5' cannot be established, the login "
     "information provided is invalid"},
    {11288,
     "The user 'Usr' is not authorized to perform this operation with the database 'Db' on the "
     "database server at '10.0.0.5'"},
    {11289,
     "The user 'Usr' is not authorized to perform administration functions on the database server "
     "at '10.0.0.5'"},
    {11290, "The user name is either invalid or blank"},
    {11291, "The user 'Usr' does not exist on the database server at '10.0.0.5'"},
    {11292, "The user 'Usr' already exists on the database server at '10.0.0.5'"},
    {11293, "The database name or directory is either invalid or blank"},
    {11294, "The database 'Db' does not exist on the database server at '10.0.0.5'"},
    {11295, "The database 'Db' already exists on the database server at '10.0.0.5'"},
    {11296, "The database user name is either invalid or blank"},
    {11297,
     "The database user 'Usr' does not exist for the database 'Db' on the database server at "
     "'10.0.0.5'"},
    {11298,
     "The database user 'Usr' already exists for the database 'Db' on the database server at "
     "'10.0.0.5'"},
    {11299, "The procedure name is either invalid or blank"},
    {11300, "The procedure 'Proc' does not exist on the database server at '10.0.0.5'"},
    {11301, "The procedure 'Proc' already exists on the database server at '10.0.0.5'"},
    {11302, "The procedure user name is either invalid or blank"},
    {11303,
     "The procedure user 'Usr' does not exist for the database 'Db' on the database server at "
     "'10.0.0.5'"},
    {11304,
     "The procedure user 'Usr' already exists for the database 'Db' on the database server at "
     "'10.0.0.5'"},
    {11305, "The event name is either invalid or blank"},
    {11306, "The event 'Evt' does not exist on the database server at '10.0.0.5'"},
    {11307, "The event 'Evt' already exists on the database server at '10.0.0.5'"},
    {11308, "An invalid or unknown request was made to the database server at '10.0.0.5'"},
    {11309, "An error occurred during the import into the table 'Tbl' - Msg"},
    {11310, "An error occurred during the export from the table 'Tbl' - Msg"},
    {11312, "An error occurred during the loading of a stream into the table 'Tbl' - Msg"},
    {11313, "An error occurred during the saving of the table 'Tbl' to a stream - Msg"},
    {11314, "An error occurred during a trigger on the table 'Tbl' - Msg"},
    {11949, "SQL parsing error - Msg at line 7, column 9"},
    {11950, "SQL execution error - Msg"},
    {12035, "The table 'Tbl' is not the correct version"},
    {12036, "The table or backup file 'Tbl' is not valid"},
    {12292, "Invalid field 'Fld' specified for the index 'Idx' in the table 'Tbl'"},
    {13060, "The table 'Tbl' already exists"},
    {15001, "Error compressing data"},
    {15002, "Error uncompressing data"},
    {15878, "The locale support for the table 'Tbl' is not available or installed"},
};

// The count check keeps kMessages and the table in step, so a table code with no row here fails
// the test.
TEST(EngineErrorMessages, EveryCodeFillsItsNamesInTheRightPlaces) {
  std::size_t count = 0;
  // ErrorMessageTable reports its length through count; the returned pointer is not needed here.
  ErrorMessageTable(&count);
  ASSERT_EQ(std::size(kMessages), count);
  for (const MessageCase& c : kMessages) {
    // A fresh engine for each code keeps one row's captured error and record away from the next
    // row.
    TDataEngine engine;
    // Capture has to come before the raise, because the raise takes the captured code and clears
    // it. EIO maps to 11047, so that row prints "error 11047".
    engine.CaptureOSError(EIO);  // 11047 shows the captured code
    EVOREZIEngineError e = Raised(engine, {.code = c.code,
                                           .remoteName = "10.0.0.5",
                                           .userName = "Usr",
                                           .databaseName = "Db",
                                           .tableName = "Tbl",
                                           .fieldName = "Fld",
                                           .indexName = "Idx",
                                           .message = "Msg",
                                           .procedureName = "Proc",
                                           .eventName = "Evt",
                                           .line = 7,
                                           .column = 9});
    // The trace names the code in any failing expectation below.
    SCOPED_TRACE(c.code);
    // GetErrorMessage gives the text of the most recent raise of that code, with its names filled
    // in, not a bare template.
    EXPECT_EQ(engine.GetErrorMessage(c.code), c.text);
    // The exception's message is the fixed prefix, the code in decimal, one space, then that same
    // text.
    EXPECT_EQ(e.Message(), "VOREZI Engine Error # " + std::to_string(c.code) + " " + c.text);
    // The stored code is the one asked for, even where the text is the fallback.
    EXPECT_EQ(e.ErrorCode(), c.code);
  }
}

// Each name of the record must come from the description member of the same
// name, and a name the description leaves out must stay empty.
void ExpectRecordHolds(const TErrorRecord& r, const TErrorDescription& d) {
  EXPECT_EQ(r.ErrorCode, d.code);
  EXPECT_EQ(r.ErrorRemoteName, d.remoteName);
  EXPECT_EQ(r.ErrorUserName, d.userName);
  EXPECT_EQ(r.ErrorDatabaseName, d.databaseName);
  EXPECT_EQ(r.ErrorTableName, d.tableName);
  EXPECT_EQ(r.ErrorFieldName, d.fieldName);
  EXPECT_EQ(r.ErrorIndexName, d.indexName);
  EXPECT_EQ(r.ErrorMessage, d.message);
  EXPECT_EQ(r.ErrorProcedureName, d.procedureName);
  EXPECT_EQ(r.ErrorEventName, d.eventName);
  // Line and column pass through as plain numbers, and stay 0 when the description leaves them
  // out.
  EXPECT_EQ(r.ErrorLine, d.line);
  EXPECT_EQ(r.ErrorColumn, d.column);
}

// Unlike the full-name loop, each case gives only some names. A template that read a name it was
// not given would show an empty '' in the text.
TEST(EngineErrorMessages, DescriptionNamesReachTheirFieldsAndPlacesInTheText) {
  // Codes whose texts use different names, each description giving only the
  // names its text uses, as a caller does.
  const struct {
    TErrorDescription description;
    const char* text;
  } kCases[] = {
      {{.code = VOREZI_KEYVIOL,
        .databaseName = "Sales",
        .tableName = "orders",
        .indexName = "ByCustomer"},
       "Duplicate key found in the index 'ByCustomer' of the table 'orders'"},
      {{.code = VOREZI_MINVALERR, .tableName = "orders", .fieldName = "Quantity"},
       "The value for the field 'Quantity' in the table 'orders' is below the minimum allowable "
       "value"},
      {{.code = VOREZI_LOCKFILEUNUSABLE, .databaseName = "Sales", .tableName = "orders"},
       "The table 'orders' cannot be changed: the lock file of the database 'Sales' cannot be "
       "read or written, so changes cannot be locked against other programs"},
      {{.code = VOREZI_REMOTEDUPDBUSER,
        .remoteName = "10.0.0.5",
        .userName = "clerk",
        .databaseName = "Sales"},
       "The database user 'clerk' already exists for the database 'Sales' on the database server "
       "at '10.0.0.5'"},
      {{.code = VOREZI_INVALIDFILTER,
        .tableName = "orders",
        .message = "Unknown column",
        .line = 2,
        .column = 14},
       "Filter error for the table 'orders' - Unknown column at line 2, column 14"},
      // The procedure and event codes have no constant names.
      {{.code = 11300, .remoteName = "10.0.0.5", .procedureName = "Nightly"},
       "The procedure 'Nightly' does not exist on the database server at '10.0.0.5'"},
      {{.code = 11306, .remoteName = "10.0.0.5", .eventName = "Purge"},
       "The event 'Purge' does not exist on the database server at '10.0.0.5'"},
  };
  // Each case checks the text, then checks the record twice. First as the exception copied it,
  // then as the engine still holds it after the raise.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.description.code);
    TDataEngine engine;
    EVOREZIEngineError e = Raised(engine, c.description);
    EXPECT_EQ(e.Message(),
              "VOREZI Engine Error # " + std::to_string(c.description.code) + " " + c.text);
    ExpectRecordHolds(e.Fields(), c.description);
    ExpectRecordHolds(engine.ErrorRecord(), c.description);
  }
}

TEST(EngineErrorMessages, TableIsSortedWithUniqueCodes) {
  std::size_t count = 0;
  const TErrorMessageEntry* table = ErrorMessageTable(&count);
  // EXPECT_LT on each neighbouring pair proves order and uniqueness together, because two equal
  // codes fail it as well.
  for (std::size_t i = 1; i < count; ++i) EXPECT_LT(table[i - 1].Code, table[i].Code);
}

TEST(EngineErrorMessages, WorkedExamples) {
  TDataEngine engine;
  // Only tableName is given, so every other name accessor must read empty.
  EVOREZIEngineError e = Raised(engine, {.code = VOREZI_READLOCK, .tableName = "contacts"});
  EXPECT_EQ(e.Message(), "VOREZI Engine Error # 10225 Cannot read lock the table 'contacts'");
  EXPECT_EQ(e.ErrorTableName(), "contacts");
  // Pointers to the returned references let one loop check eight names; they stay valid while e
  // lives.
  for (const std::string* name :
       {&e.ErrorRemoteName(), &e.ErrorUserName(), &e.ErrorDatabaseName(), &e.ErrorFieldName(),
        &e.ErrorIndexName(), &e.ErrorMessage(), &e.ErrorProcedureName(), &e.ErrorEventName()}) {
    EXPECT_EQ(*name, "");
  }

  // Assigning to e replaces the previous error; the same engine raises every time.
  e = Raised(engine, {.code = VOREZI_KEYVIOL, .tableName = "people", .indexName = "ByName"});
  EXPECT_EQ(e.Message(),
            "VOREZI Engine Error # 9729 Duplicate key found in the index 'ByName' of the table "
            "'people'");

  // 11016's text names nothing, so all the names given here stay out of the message.
  e = Raised(engine, {.code = VOREZI_OSENOMEM,
                      .remoteName = "srv",
                      .userName = "usr",
                      .databaseName = "db",
                      .tableName = "tbl",
                      .fieldName = "fld",
                      .indexName = "idx",
                      .message = "msg"});
  EXPECT_EQ(e.Message(),
            "VOREZI Engine Error # 11016 There is insufficient operating system memory "
            "available for the current operation");

  e = Raised(engine, {.code = VOREZI_TABLEOPEN, .tableName = "people"});
  EXPECT_EQ(e.Message(), "VOREZI Engine Error # 10031 The table 'people' is already in use");
  // what() and Message() give the same text. ClassName reports the derived name through the base's
  // virtual.
  EXPECT_STREQ(e.what(), e.Message().c_str());
  EXPECT_STREQ(e.ClassName(), "EVOREZIEngineError");

  // Import shows no line or column even when they are given.
  e = Raised(
      engine,
      {.code = VOREZI_IMPORTERROR, .tableName = "t", .message = "bad row", .line = 3, .column = 4});
  EXPECT_EQ(e.Message(),
            "VOREZI Engine Error # 11309 An error occurred during the import into the table 't' "
            "- bad row");
  // The record keeps the line and column even though the text leaves them out.
  EXPECT_EQ(e.ErrorLine(), 3);
  EXPECT_EQ(e.ErrorColumn(), 4);
}

TEST(EngineErrorMessages, CodesWithoutTextGiveTheFallback) {
  TDataEngine engine;
  // 0 and 11284 have table rows whose text is the fallback itself, while 1, 9999 and 65535 have no
  // row at all. All five read the same.
  for (std::uint16_t code : {0, 11284, 1, 9999, 65535}) {
    EXPECT_EQ(engine.GetErrorMessage(code), "An unknown error occurred");
    // The code is kept as given even without a text, so ErrorCode can return a number the table
    // lacks.
    EVOREZIEngineError e = Raised(engine, {.code = code, .tableName = "t"});
    EXPECT_EQ(e.ErrorCode(), code);
    EXPECT_EQ(e.Message(),
              "VOREZI Engine Error # " + std::to_string(code) + " An unknown error occurred");
  }
}

// Every name of 300 characters comes back cut to 255, and the composed text is cut to 254.
TEST(EngineErrorMessages, NamesAreCutTo255AndTextsTo254) {
  TDataEngine engine;
  const std::string longName(300, 'n');
  // Only the key-violation template is used, but all nine names are given so that each one's cut
  // is checked.
  EVOREZIEngineError e = Raised(engine, {.code = VOREZI_KEYVIOL,
                                         .remoteName = longName,
                                         .userName = longName,
                                         .databaseName = longName,
                                         .tableName = longName,
                                         .fieldName = longName,
                                         .indexName = longName,
                                         .message = longName,
                                         .procedureName = longName,
                                         .eventName = longName});
  for (const std::string* name :
       {&e.ErrorRemoteName(), &e.ErrorUserName(), &e.ErrorDatabaseName(), &e.ErrorTableName(),
        &e.ErrorFieldName(), &e.ErrorIndexName(), &e.ErrorMessage(), &e.ErrorProcedureName(),
        &e.ErrorEventName()}) {
    EXPECT_EQ(*name, std::string(255, 'n'));
  }
  const std::string text = engine.GetErrorMessage(VOREZI_KEYVIOL);
  ASSERT_EQ(text.size(), 254u);
  // The text's lead "Duplicate key found in the index '" is 34 characters. The 254-character cut
  // therefore falls inside the 255-character index name, leaving 220 n's, and the table name never
  // appears.
  EXPECT_EQ(text, ("Duplicate key found in the index '" + std::string(255, 'n')).substr(0, 254));
  // The exception message carries the text already cut, so its length is the prefix plus 254.
  EXPECT_EQ(e.Message(), "VOREZI Engine Error # 9729 " + text);

  // The buffer form writes the same text with a terminating zero: 254 characters plus the zero
  // fill all 255 bytes.
  char buffer[255];
  engine.GetErrorMessage(VOREZI_KEYVIOL, buffer);
  EXPECT_EQ(std::string(buffer), text);
}

// Several errno values share one code. ENOENT and ENOTDIR both give 11010, and eight different
// values give 11013. The rest listed, 0 and -1 included, give 11047.
TEST(EngineErrors, OSErrorMapping) {
  const struct {
    int error;
    std::int32_t code;
  } kCases[] = {
      {ENOENT, 11010}, {ENOTDIR, 11010}, {EMFILE, 11012}, {ENFILE, 11012},  {EACCES, 11013},
      {EPERM, 11013},  {EEXIST, 11013},  {EBUSY, 11013},  {ETXTBSY, 11013}, {EROFS, 11013},
      {ELOOP, 11013},  {EISDIR, 11013},  {EBADF, 11014},  {ENOMEM, 11016},  {ENODEV, 11023},
      {ENXIO, 11023},  {EXDEV, 11025},   {EIO, 11047},    {EAGAIN, 11047},  {0, 11047},
      {-1, 11047},     {ENOSPC, 11047},
  };
  // MapOSError is called on the class, with no engine.
  for (const auto& c : kCases) EXPECT_EQ(TDataEngine::MapOSError(c.error), c.code) << c.error;
}

// A captured error goes into exactly one raise. The first exception carries it and the engine's
// slots then read zero, so the second raise carries zeros.
TEST(EngineErrors, CapturedOSErrorGoesIntoTheNextRaiseOnly) {
  TDataEngine engine;
  // With no argument, CaptureOSError reads errno. EBUSY maps to VOREZI_OSEACCES, which the call
  // both returns and stores.
  errno = EBUSY;
  EXPECT_EQ(engine.CaptureOSError(), VOREZI_OSEACCES);
  EXPECT_EQ(engine.LastOSError(), VOREZI_OSEACCES);
  // The socket error is stored as given, not mapped, and comes back unchanged in the exception.
  engine.SetLastSocketError(10054);

  EVOREZIEngineError first = Raised(engine, {.code = VOREZI_OSEACCES, .tableName = "people"});
  EXPECT_EQ(first.OSErrorCode(), VOREZI_OSEACCES);
  EXPECT_EQ(first.SocketErrorCode(), 10054);
  EXPECT_EQ(engine.LastOSError(), 0);
  EXPECT_EQ(engine.LastSocketError(), 0);

  EVOREZIEngineError second = Raised(engine, {.code = VOREZI_TABLEOPEN, .tableName = "people"});
  EXPECT_EQ(second.OSErrorCode(), 0);
  EXPECT_EQ(second.SocketErrorCode(), 0);

  // An unmapped system error shows the mapped code where the template puts the
  // operating-system error number.
  engine.CaptureOSError(1117);
  // 1117 is not in the mapping, so it is stored as 11047. The text then prints 11047, not 1117.
  EVOREZIEngineError third = Raised(engine, {.code = VOREZI_OSUNKNOWN, .tableName = "people"});
  EXPECT_EQ(third.Message(),
            "VOREZI Engine Error # 11047 An unknown operating system error 11047 occurred with "
            "the table or backup file 'people'");
}

// RaiseError clears the whole record before filling it. Names, line and column from the
// key-violation raise do not carry into the table-open raise.
TEST(EngineErrors, RecordDescribesTheLastRaiseAndIsClearedFirst) {
  TDataEngine engine;
  Raised(engine, {.code = VOREZI_KEYVIOL,
                  .databaseName = "db",
                  .tableName = "people",
                  .indexName = "ByName",
                  .line = 5,
                  .column = 6});
  Raised(engine, {.code = VOREZI_TABLEOPEN, .tableName = "other"});
  // ErrorRecord returns the record of the most recent raise on this engine.
  const TErrorRecord r = engine.ErrorRecord();
  EXPECT_EQ(r.ErrorCode, VOREZI_TABLEOPEN);
  EXPECT_EQ(r.ErrorTableName, "other");
  EXPECT_EQ(r.ErrorIndexName, "");
  EXPECT_EQ(r.ErrorDatabaseName, "");
  EXPECT_EQ(r.ErrorLine, 0);
  EXPECT_EQ(r.ErrorColumn, 0);
  EXPECT_EQ(engine.GetErrorMessage(VOREZI_TABLEOPEN), "The table 'other' is already in use");
}

TEST(EngineErrors, GetErrorCodeAndConstantNames) {
  TDataEngine engine;
  EVOREZIEngineError e = Raised(engine, {.code = VOREZI_NOCURRREC, .tableName = "t"});
  // GetErrorCode accepts an exception or an exception_ptr. Anything that is not an engine error
  // gives 11047, including a base database error, a thrown int and a null pointer.
  EXPECT_EQ(TDataEngine::GetErrorCode(e), 8709);
  EXPECT_EQ(TDataEngine::GetErrorCode(std::runtime_error("x")), 11047);
  EXPECT_EQ(TDataEngine::GetErrorCode(plat::EDatabaseError("x")), 11047);
  EXPECT_EQ(TDataEngine::GetErrorCode(std::make_exception_ptr(e)), 8709);
  EXPECT_EQ(TDataEngine::GetErrorCode(std::make_exception_ptr(42)), 11047);
  EXPECT_EQ(TDataEngine::GetErrorCode(std::exception_ptr()), 11047);

  // Constant names exist only for codes that have a named constant. 11303, a table code without
  // one, and 12345, in no table, both give empty. 11284 has a name even though its text is the
  // fallback.
  EXPECT_EQ(TDataEngine::GetErrorConstantName(10031), "VOREZI_TABLEOPEN");
  EXPECT_EQ(TDataEngine::GetErrorConstantName(0), "VOREZI_NONE");
  EXPECT_EQ(TDataEngine::GetErrorConstantName(11284), "VOREZI_REMOTECALLBACK");
  EXPECT_EQ(TDataEngine::GetErrorConstantName(11276), "VOREZI_REMOTECOMMLOST");
  EXPECT_EQ(TDataEngine::GetErrorConstantName(11303), "");
  EXPECT_EQ(TDataEngine::GetErrorConstantName(12345), "");
}

TEST(EngineErrors, CaughtAsTheDatabaseErrorFamily) {
  try {
    // The engine is local to the try block, so it is destroyed during unwinding before the handler
    // runs.
    TDataEngine engine;
    engine.RaiseError({.code = VOREZI_TABLEEXISTS, .tableName = "people"});
  } catch (const plat::EDatabaseError& e) {
    // Catching by the base class still yields the derived ClassName and the full message.
    EXPECT_STREQ(e.ClassName(), "EVOREZIEngineError");
    EXPECT_EQ(e.Message(), "VOREZI Engine Error # 13060 The table 'people' already exists");
    return;
  }
  FAIL() << "not caught";
}

// Four threads each raise 500 times on one shared engine. The test passes only if every raise
// composes its text from its own description while the others raise.
TEST(EngineErrors, ConcurrentRaisesNeverMixTheirNames) {
  TDataEngine engine;
  std::vector<std::thread> threads;
  // Atomic because several threads may count at once.
  std::atomic<int> mixed{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      const std::string table = "table" + std::to_string(t);
      const std::string index = "index" + std::to_string(t);
      for (int i = 0; i < 500; ++i) {
        EVOREZIEngineError e =
            Raised(engine, {.code = VOREZI_KEYVIOL, .tableName = table, .indexName = index});
        // Thread 2, for example, expects "Duplicate key found in the index 'index2' of the table
        // 'table2'".
        if (e.Message() != "VOREZI Engine Error # 9729 Duplicate key found in the index '" + index +
                               "' of the table '" + table + "'") {
          ++mixed;
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(mixed.load(), 0);
}

TEST(EngineErrors, OneProcessWideInstance) {
  // Instance returns the same object on every call.
  EXPECT_EQ(&TDataEngine::Instance(), &TDataEngine::Instance());
}

}  // namespace
}  // namespace vorezi
