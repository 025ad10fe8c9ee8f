// Numeric codes of every engine error, named as the engine's callers and its
// message table know them. The high byte groups related errors: 0x22 record
// position, 0x23 damaged buffers, 0x24 read/write, 0x25 limits, 0x26 key and
// value constraints, 0x27 invalid requests and lock file, 0x28 table and record
// locks, 0x29 rights, 0x2A BLOB fields, 0x2B operating system, 0x2C server,
// import, export and triggers, 0x2E SQL, 0x2F file version, 0x30 index
// definition, 0x33 table creation, 0x3A compression, 0x3E locale support.
//
// Thread contract: constants only; thread-safe.
#pragma once

#include <cstdint>

namespace vorezi {

// Its message row has a null template, so FormatErrorMessage returns kUnknownErrorText for it
// rather than an empty string.
inline constexpr std::uint16_t VOREZI_NONE = 0;
// Each value here must equal the code of a row in kTable in ErrorMessages.cpp. FindErrorMessage
// binary-searches those rows, so a new code needs its row inserted in ascending order. In hex 8705
// is 0x2201, which puts it in the 0x22 group.
inline constexpr std::uint16_t VOREZI_BOF = 8705;
inline constexpr std::uint16_t VOREZI_EOF = 8706;
inline constexpr std::uint16_t VOREZI_KEYORRECDELETED = 8708;
inline constexpr std::uint16_t VOREZI_NOCURRREC = 8709;
inline constexpr std::uint16_t VOREZI_RECNOTFOUND = 8710;
inline constexpr std::uint16_t VOREZI_ENDOFBLOB = 8711;
inline constexpr std::uint16_t VOREZI_HEADERCORRUPT = 8961;
inline constexpr std::uint16_t VOREZI_FILECORRUPT = 8962;
inline constexpr std::uint16_t VOREZI_MEMOCORRUPT = 8963;
inline constexpr std::uint16_t VOREZI_INDEXCORRUPT = 8965;
inline constexpr std::uint16_t VOREZI_READERR = 9217;
inline constexpr std::uint16_t VOREZI_WRITEERR = 9218;
inline constexpr std::uint16_t VOREZI_RECTOOBIG = 9477;
inline constexpr std::uint16_t VOREZI_TABLEFULL = 9479;
// Its template says "database '%s'", so it takes ErrorDatabaseName, while the other 0x25 codes
// take the table name.
inline constexpr std::uint16_t VOREZI_DATABASEFULL = 9480;
inline constexpr std::uint16_t VOREZI_INTERNALLIMIT = 9482;
inline constexpr std::uint16_t VOREZI_INDEXLIMIT = 9487;
inline constexpr std::uint16_t VOREZI_FLDLIMIT = 9492;
inline constexpr std::uint16_t VOREZI_OPENBLOBLIMIT = 9494;
inline constexpr std::uint16_t VOREZI_BLOBLIMIT = 9498;
// Formatting fills the index name first and the table name second, following the order of "index
// '%s'" and "table '%s'" in its template.
inline constexpr std::uint16_t VOREZI_KEYVIOL = 9729;
inline constexpr std::uint16_t VOREZI_MINVALERR = 9730;
inline constexpr std::uint16_t VOREZI_MAXVALERR = 9731;
inline constexpr std::uint16_t VOREZI_REQDERR = 9732;
// The words "field number or name '%s'" select ErrorFieldName, so no numeric field of the record
// is read for this code.
inline constexpr std::uint16_t VOREZI_OUTOFRANGE = 9985;
inline constexpr std::uint16_t VOREZI_PRIMARYKEYREDEFINE = 9993;
inline constexpr std::uint16_t VOREZI_INVALIDBLOBOFFSET = 9998;
inline constexpr std::uint16_t VOREZI_INVALIDFLDTYPE = 10000;
inline constexpr std::uint16_t VOREZI_INVALIDVCHKSTRUCT = 10006;
inline constexpr std::uint16_t VOREZI_INDEXNAMEREQUIRED = 10010;
inline constexpr std::uint16_t VOREZI_INVALIDPASSWORD = 10015;
inline constexpr std::uint16_t VOREZI_INVALIDINDEXNAME = 10022;
// Three names fill its template: field, then index, then table.
inline constexpr std::uint16_t VOREZI_INVALIDIDXDESC = 10023;
inline constexpr std::uint16_t VOREZI_INVALIDKEY = 10026;
inline constexpr std::uint16_t VOREZI_INDEXEXISTS = 10027;
inline constexpr std::uint16_t VOREZI_INVALIDBLOBLEN = 10029;
inline constexpr std::uint16_t VOREZI_INVALIDBLOBHANDLE = 10030;
inline constexpr std::uint16_t VOREZI_TABLEOPEN = 10031;
inline constexpr std::uint16_t VOREZI_INVALIDFIELDNAME = 10038;
inline constexpr std::uint16_t VOREZI_NOSUCHFILTER = 10050;
// Besides the table name, its template takes ErrorMessage after " - " and ErrorLine and
// ErrorColumn for its two %u.
inline constexpr std::uint16_t VOREZI_INVALIDFILTER = 10051;
// The four lock-file codes up to 10224 name the database and take ErrorDatabaseName. Of the six
// that follow, the table codes take ErrorTableName and the two transaction codes take
// ErrorDatabaseName.
inline constexpr std::uint16_t VOREZI_LOCKREADLOCK = 10221;
inline constexpr std::uint16_t VOREZI_LOCKREADUNLOCK = 10222;
inline constexpr std::uint16_t VOREZI_LOCKWRITELOCK = 10223;
inline constexpr std::uint16_t VOREZI_LOCKWRITEUNLOCK = 10224;
inline constexpr std::uint16_t VOREZI_READLOCK = 10225;
inline constexpr std::uint16_t VOREZI_READUNLOCK = 10226;
inline constexpr std::uint16_t VOREZI_WRITELOCK = 10227;
inline constexpr std::uint16_t VOREZI_WRITEUNLOCK = 10228;
inline constexpr std::uint16_t VOREZI_TRANSLOCK = 10229;
inline constexpr std::uint16_t VOREZI_TRANSUNLOCK = 10230;
// Writes refused because the folder's lock file cannot be used: without its
// locks nothing would keep another program's writes from meeting these.
inline constexpr std::uint16_t VOREZI_LOCKFILEUNUSABLE = 10231;
inline constexpr std::uint16_t VOREZI_LOCKED = 10241;
inline constexpr std::uint16_t VOREZI_UNLOCKFAILED = 10242;
inline constexpr std::uint16_t VOREZI_NEEDEXCLACCESS = 10253;
inline constexpr std::uint16_t VOREZI_RECLOCKFAILED = 10258;
inline constexpr std::uint16_t VOREZI_NOTSUFFTABLERIGHTS = 10498;
inline constexpr std::uint16_t VOREZI_NOTABLOB = 10753;
// The 0x2B texts take ErrorTableName after "table or backup file" or "table". Only 11047 adds a
// number.
inline constexpr std::uint16_t VOREZI_OSENOENT = 11010;
inline constexpr std::uint16_t VOREZI_OSEMFILE = 11012;
inline constexpr std::uint16_t VOREZI_OSEACCES = 11013;
inline constexpr std::uint16_t VOREZI_OSEBADF = 11014;
// Its text has no placeholder, so nothing from the error record appears in it.
inline constexpr std::uint16_t VOREZI_OSENOMEM = 11016;
inline constexpr std::uint16_t VOREZI_OSENODEV = 11023;
inline constexpr std::uint16_t VOREZI_OSENOTSAM = 11025;
// Its %u takes OSErrorCode, which is the fallback for any number not preceded by "line " or
// "column ". For example, OSErrorCode 5 and table "orders" give "An unknown operating system error
// 5 occurred with the table or backup file 'orders'".
inline constexpr std::uint16_t VOREZI_OSUNKNOWN = 11047;
// Server texts take ErrorRemoteName after "database server at ". The texts of 11290, 11293 and
// 11296 have no placeholder.
inline constexpr std::uint16_t VOREZI_REMOTECOMMLOST = 11276;
inline constexpr std::uint16_t VOREZI_REMOTEENCRYPTREQ = 11277;
// Its first %s follows "('", which ends in "(" once the quote is dropped, so it takes
// ErrorMessage; the second takes ErrorRemoteName.
inline constexpr std::uint16_t VOREZI_REMOTEUNKNOWN = 11279;
inline constexpr std::uint16_t VOREZI_REMOTECONNECT = 11280;
inline constexpr std::uint16_t VOREZI_REMOTENOLOGIN = 11281;
inline constexpr std::uint16_t VOREZI_REMOTEMAXCONNECT = 11282;
inline constexpr std::uint16_t VOREZI_REMOTEADDRESSBLOCK = 11283;
// Like VOREZI_NONE, its row has a null template, so formatting it yields kUnknownErrorText.
inline constexpr std::uint16_t VOREZI_REMOTECALLBACK = 11284;
inline constexpr std::uint16_t VOREZI_REMOTECALLBACKERR = 11285;
inline constexpr std::uint16_t VOREZI_REMOTEVERSION = 11286;
inline constexpr std::uint16_t VOREZI_REMOTEINVLOGIN = 11287;
// Fills the user, database and server names, in that order.
inline constexpr std::uint16_t VOREZI_REMOTENOTAUTH = 11288;
inline constexpr std::uint16_t VOREZI_REMOTENOTADMIN = 11289;
inline constexpr std::uint16_t VOREZI_REMOTEINVUSER = 11290;
inline constexpr std::uint16_t VOREZI_REMOTENOUSER = 11291;
inline constexpr std::uint16_t VOREZI_REMOTEDUPUSER = 11292;
inline constexpr std::uint16_t VOREZI_REMOTEINVDB = 11293;
inline constexpr std::uint16_t VOREZI_REMOTENODB = 11294;
inline constexpr std::uint16_t VOREZI_REMOTEDUPDB = 11295;
inline constexpr std::uint16_t VOREZI_REMOTEINVDBUSER = 11296;
inline constexpr std::uint16_t VOREZI_REMOTENODBUSER = 11297;
inline constexpr std::uint16_t VOREZI_REMOTEDUPDBUSER = 11298;
inline constexpr std::uint16_t VOREZI_REMOTEINVREQUEST = 11308;
// The import, export, stream and trigger texts end in " - %s", which takes ErrorMessage after the
// table name.
inline constexpr std::uint16_t VOREZI_IMPORTERROR = 11309;
inline constexpr std::uint16_t VOREZI_EXPORTERROR = 11310;
inline constexpr std::uint16_t VOREZI_LOADSTREAMERROR = 11312;
inline constexpr std::uint16_t VOREZI_SAVESTREAMERROR = 11313;
inline constexpr std::uint16_t VOREZI_TRIGGERERROR = 11314;
// Parse errors fill ErrorMessage, ErrorLine and ErrorColumn. The execution error that follows
// fills only ErrorMessage.
inline constexpr std::uint16_t VOREZI_SQLPARSE = 11949;
inline constexpr std::uint16_t VOREZI_SQLEXEC = 11950;
inline constexpr std::uint16_t VOREZI_OLDVERSION = 12035;
inline constexpr std::uint16_t VOREZI_BADSIGNATURE = 12036;
inline constexpr std::uint16_t VOREZI_SEARCHCOLREQD = 12292;
inline constexpr std::uint16_t VOREZI_TABLEEXISTS = 13060;
// Neither compression text has a placeholder.
inline constexpr std::uint16_t VOREZI_COMPRESS = 15001;
inline constexpr std::uint16_t VOREZI_UNCOMPRESS = 15002;
inline constexpr std::uint16_t VOREZI_CANNOTLOADLDDRV = 15878;

// Codes 11299 to 11307 (server procedures and events) have texts but no
// constant names; callers use the numbers.

}  // namespace vorezi
