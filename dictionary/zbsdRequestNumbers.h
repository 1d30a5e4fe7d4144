/*
 * Request numbers are laid out in blocks of 256 by kind of object: sessions in 256 to 511,
 * databases in 512 to 767, cursors in 768 to 1023, statements in 1024 to 1279, tasks in 1280 to
 * 1535 and transaction contexts in 2304 to 2559. Operations shared by several kinds sit at the
 * same distance into the block: the time-out at 240, the options at 243 to 248, the close at 255.
 * A second form is a further number in its block or lies 1280 above an earlier form. Both ends
 * must agree on the values, so a number in use has to keep its meaning.
 */
#pragma once
// The client request numbers of the cursor and statement operations: one
// table, shared by the server's command handler (which dispatches on them)
// and by whoever speaks the protocol as a client. Cursor requests are
// numbered family by family along the abstract cursor's operations; a second
// form of a request (an older or newer layout) has its own number.

#include <cstdint>

namespace zbsdRequest {

// Cursor: positioning
inline constexpr uint32_t CursorSetToBegin = 769;
inline constexpr uint32_t CursorSetToCursor = 770;
inline constexpr uint32_t CursorSetToEnd = 771;
inline constexpr uint32_t CursorSetToFilter = 772;
// Cursor: bookmarks and record numbers
inline constexpr uint32_t CursorGetBookmark = 785;
inline constexpr uint32_t CursorCompareBookmarks = 786;
inline constexpr uint32_t CursorSetToBookmark = 787;
// 788 and 789 are unassigned in this table, so the numbers of a group are not contiguous. A range
// test or an array index built on them would meet holes.
inline constexpr uint32_t CursorRecNoGet = 790;
inline constexpr uint32_t CursorRecNoSet = 791;
// Cursor: records
inline constexpr uint32_t CursorRecordGet = 801;
inline constexpr uint32_t CursorRecordGetNext = 802;
inline constexpr uint32_t CursorRecordGetPrior = 803;
// The writing requests open a new group of sixteen: reading starts at 801, writing at 817, which
// is 801 + 16. Later cursor groups keep the step, as in 833, 849, 865 and 881.
inline constexpr uint32_t CursorRecordInsert = 817;
inline constexpr uint32_t CursorRecordModify = 818;
inline constexpr uint32_t CursorRecordDelete = 819;
// Cursor: record locks and auto-increment
inline constexpr uint32_t CursorRecordIsLocked = 833;
inline constexpr uint32_t CursorRecordLockRelease = 834;
inline constexpr uint32_t CursorAutoIncGet = 849;
inline constexpr uint32_t CursorAutoIncSet = 850;
// Cursor: filters and key filters
inline constexpr uint32_t CursorFilterAddCustom = 865;
inline constexpr uint32_t CursorFilterSetTimeout = 866;
inline constexpr uint32_t CursorFilterActivate = 867;
inline constexpr uint32_t CursorFilterDeactivate = 868;
inline constexpr uint32_t CursorFilterRemove = 869;
// Key filters share the group of the record filters but start at 874 and have no time-out request,
// so the two series do not run parallel: activating is 867 for a filter and 875 for a key filter.
inline constexpr uint32_t CursorKeyFilterAddCustom = 874;
inline constexpr uint32_t CursorKeyFilterActivate = 875;
inline constexpr uint32_t CursorKeyFilterDeactivate = 876;
inline constexpr uint32_t CursorKeyFilterRemove = 877;
// Cursor: indices, keys and ranges
inline constexpr uint32_t CursorSwitchToIndex = 881;
inline constexpr uint32_t CursorGetIndexID = 882;
inline constexpr uint32_t CursorSetToKey = 883;
inline constexpr uint32_t CursorRecordGetForKey = 884;
inline constexpr uint32_t CursorRangeReset = 885;
inline constexpr uint32_t CursorRangeSet = 886;
inline constexpr uint32_t CursorCompareKeys = 887;
// The second form takes the number after the group's last request, 887, and is not derived from
// 881. One form cannot be computed from the other here.
inline constexpr uint32_t CursorSwitchToIndex2 = 888;
// Cursor: batches
inline constexpr uint32_t CursorRecordGetBatch = 897;
inline constexpr uint32_t CursorRecordInsertBatch = 898;
inline constexpr uint32_t CursorCopyRecords = 899;
inline constexpr uint32_t CursorDeleteRecords = 900;
inline constexpr uint32_t CursorRecordGetBatch2 = 901;
inline constexpr uint32_t CursorCopyRecordsEx = 902;
// Cursor: BLOBs (the older forms, without a field number, first)
inline constexpr uint32_t CursorBlobCreate = 913;
inline constexpr uint32_t CursorBlobCreateFile = 914;
inline constexpr uint32_t CursorBlobDelete = 915;
inline constexpr uint32_t CursorBlobFree = 916;
inline constexpr uint32_t CursorBlobRead = 917;
inline constexpr uint32_t CursorBlobWrite = 918;
inline constexpr uint32_t CursorBlobTruncate = 919;
inline constexpr uint32_t CursorBlobGetLength = 920;
inline constexpr uint32_t CursorBlobGetLength2 = 922;
// From here on the second forms are earlier ones plus 1280: creating goes from 913 to 2193 and
// truncating from 919 to 2199.
inline constexpr uint32_t CursorBlobCreate2 = 2193;
inline constexpr uint32_t CursorBlobCreateFile2 = 2194;
inline constexpr uint32_t CursorBlobDelete2 = 2195;
inline constexpr uint32_t CursorBlobFree2 = 2196;
inline constexpr uint32_t CursorBlobRead2 = 2197;
inline constexpr uint32_t CursorBlobWrite2 = 2198;
inline constexpr uint32_t CursorBlobTruncate2 = 2199;
// 2202 is 922 + 1280, so this form follows CursorBlobGetLength2 and not CursorBlobGetLength, whose
// 920 would give 2200. Neither 2200 nor 2201 is in the table.
inline constexpr uint32_t CursorBlobGetLength3 = 2202;
// Cursor: named table streams
inline constexpr uint32_t CursorTableStreamGetList = 929;
inline constexpr uint32_t CursorTableStreamWrite = 930;
inline constexpr uint32_t CursorTableStreamRead = 931;
inline constexpr uint32_t CursorTableStreamDelete = 932;
// The second forms of the stream requests run on from the first ones in an order of their own:
// delete, read, list against list, write, read, delete. Writing has no second form.
inline constexpr uint32_t CursorTableStreamDelete2 = 933;
inline constexpr uint32_t CursorTableStreamRead2 = 934;
inline constexpr uint32_t CursorTableStreamGetList2 = 935;
// Cursor: table locks
inline constexpr uint32_t CursorTableIsLocked = 945;
inline constexpr uint32_t CursorTableLockAcquire = 946;
inline constexpr uint32_t CursorTableLockRelease = 947;
// Cursor: the cursor itself and its table
inline constexpr uint32_t CursorDuplicate = 961;
inline constexpr uint32_t CursorChangePassword = 962;
// Cursor: record counts
inline constexpr uint32_t CursorGetRecordCount = 977;
inline constexpr uint32_t CursorGetRecordCountAsync = 978;
inline constexpr uint32_t CursorGetRecordCountEx = 979;
inline constexpr uint32_t CursorGetRecordCountExAsync = 980;
// Cursor: the operations every server object has
inline constexpr uint32_t CursorCreateInstance = 993;
// 1008 is 768 + 240. The same distance gives 496 for sessions, 752 for databases, 1264 for
// statements and 2544 for transaction contexts, and the six option requests follow from 243 on in
// one order for these kinds.
inline constexpr uint32_t CursorSetTimeout = 1008;
inline constexpr uint32_t CursorOptionClear = 1011;
inline constexpr uint32_t CursorOptionSet = 1012;
inline constexpr uint32_t CursorOptionGet = 1013;
inline constexpr uint32_t CursorOptionGetEffective = 1014;
inline constexpr uint32_t CursorOptionList = 1015;
inline constexpr uint32_t CursorOptionListEffective = 1016;
// 1023 is 768 + 255, the last number of the cursor block. Databases (767), statements (1279),
// tasks (1535) and transaction contexts (2559) close at the end of their blocks too.
inline constexpr uint32_t CursorClose = 1023;

// --- Database statement requests (index/BLOB/lock/statement block)
inline constexpr uint32_t DatabaseStatementAlloc = 577;
// Both statement requests made on a database lie in the database block, 577 being 512 + 65.
// Requests on an existing statement are numbered from 1025.
inline constexpr uint32_t DatabaseStatementExecDirect = 578;

// Statement
inline constexpr uint32_t StatementPrepare = 1025;
inline constexpr uint32_t StatementExec = 1026;
inline constexpr uint32_t StatementSetParams = 1027;
inline constexpr uint32_t StatementGetParams = 1028;
// 1249 is 1024 + 225, the same place in its block as CursorCreateInstance, 768 + 225 = 993.
inline constexpr uint32_t StatementCreateInstance = 1249;
inline constexpr uint32_t StatementSetTimeout = 1264;
inline constexpr uint32_t StatementOptionClear = 1267;
inline constexpr uint32_t StatementOptionSet = 1268;
inline constexpr uint32_t StatementOptionGet = 1269;
inline constexpr uint32_t StatementOptionGetEffective = 1270;
inline constexpr uint32_t StatementOptionList = 1271;
inline constexpr uint32_t StatementOptionListEffective = 1272;
inline constexpr uint32_t StatementClose = 1279;

// --- Table, task, transaction and object requests
// Session: time-out and options
inline constexpr uint32_t SessionSetTimeout = 496;
inline constexpr uint32_t SessionOptionClear = 499;
inline constexpr uint32_t SessionOptionSet = 500;
inline constexpr uint32_t SessionOptionGet = 501;
inline constexpr uint32_t SessionOptionGetEffective = 502;
inline constexpr uint32_t SessionOptionList = 503;
inline constexpr uint32_t SessionOptionListEffective = 504;
// Database: transactions
inline constexpr uint32_t DatabaseTransactionStart = 513;
inline constexpr uint32_t DatabaseTransactionStartWith = 514;
inline constexpr uint32_t DatabaseTransactionCommit = 515;
inline constexpr uint32_t DatabaseTransactionRollback = 516;
inline constexpr uint32_t DatabaseTransactionCorrupted = 517;
inline constexpr uint32_t DatabaseTransactionGetLevel = 518;
// Database: table maintenance (the older forms first)
inline constexpr uint32_t DatabaseTableBuild = 529;
inline constexpr uint32_t DatabaseTablePack = 530;
inline constexpr uint32_t DatabaseTableRebuildIndex = 531;
inline constexpr uint32_t DatabaseTableRestructure = 532;
inline constexpr uint32_t DatabaseTableAddIndex = 533;
inline constexpr uint32_t DatabaseTableDropIndex = 534;
inline constexpr uint32_t DatabaseTableRename = 535;
inline constexpr uint32_t DatabaseTableDelete = 536;
inline constexpr uint32_t DatabaseTableEmpty = 537;
inline constexpr uint32_t DatabaseTableRecover = 538;
inline constexpr uint32_t DatabaseTableChangePassword = 539;
inline constexpr uint32_t DatabaseTableBackup = 540;
inline constexpr uint32_t DatabaseTableVerifyChecksum = 541;
// 542 to 544 are unassigned; the queries about tables start a new group at 545, after the
// maintenance operations that began at 529.
inline constexpr uint32_t DatabaseTableExists = 545;
inline constexpr uint32_t DatabaseTableGetDictionary = 546;
inline constexpr uint32_t DatabaseTableGetList = 547;
inline constexpr uint32_t DatabaseTableAutoIncGet = 548;
// The second forms of table maintenance are the first ones plus 1280: 530 becomes 1810 and 546
// becomes 1826. Operations without a second form leave holes, such as 1813, which would belong to
// DatabaseTableAddIndex.
inline constexpr uint32_t DatabaseTablePack2 = 1810;
inline constexpr uint32_t DatabaseTableRebuildIndex2 = 1811;
inline constexpr uint32_t DatabaseTableRestructure2 = 1812;
inline constexpr uint32_t DatabaseTableDropIndex2 = 1814;
inline constexpr uint32_t DatabaseTableRename2 = 1815;
inline constexpr uint32_t DatabaseTableDelete2 = 1816;
inline constexpr uint32_t DatabaseTableEmpty2 = 1817;
inline constexpr uint32_t DatabaseTableRecover2 = 1818;
inline constexpr uint32_t DatabaseTableExists2 = 1825;
inline constexpr uint32_t DatabaseTableGetDictionary2 = 1826;
// Database: time-out, options and close (8703 is the same close under its
// first number)
inline constexpr uint32_t DatabaseSetTimeout = 752;
inline constexpr uint32_t DatabaseOptionClear = 755;
inline constexpr uint32_t DatabaseOptionSet = 756;
inline constexpr uint32_t DatabaseOptionGet = 757;
inline constexpr uint32_t DatabaseOptionGetEffective = 758;
inline constexpr uint32_t DatabaseOptionList = 759;
inline constexpr uint32_t DatabaseOptionListEffective = 760;
inline constexpr uint32_t DatabaseClose = 767;
inline constexpr uint32_t DatabaseCloseV1 = 8703;
// Task
inline constexpr uint32_t TaskGetStatus = 1281;
inline constexpr uint32_t TaskCancel = 1282;
inline constexpr uint32_t TaskGetStatus30500 = 1283;
// Tasks have options but no time-out request: 1520, which would be 1280 + 240, is not in the
// table, and the options start at their usual 1280 + 243.
inline constexpr uint32_t TaskOptionClear = 1523;
inline constexpr uint32_t TaskOptionSet = 1524;
inline constexpr uint32_t TaskOptionGet = 1525;
inline constexpr uint32_t TaskOptionGetEffective = 1526;
inline constexpr uint32_t TaskOptionList = 1527;
inline constexpr uint32_t TaskOptionListEffective = 1528;
inline constexpr uint32_t TaskClose = 1535;
// Transaction context
inline constexpr uint32_t TransContextTransactionStart = 2305;
// The six transaction requests keep the order of the database's own, moved up by 1792: 514 becomes
// 2306 and 518 becomes 2310.
inline constexpr uint32_t TransContextTransactionStartWith = 2306;
inline constexpr uint32_t TransContextTransactionCommit = 2307;
inline constexpr uint32_t TransContextTransactionRollback = 2308;
inline constexpr uint32_t TransContextTransactionCorrupted = 2309;
inline constexpr uint32_t TransContextTransactionGetLevel = 2310;
inline constexpr uint32_t TransContextSetTimeout = 2544;
inline constexpr uint32_t TransContextOptionClear = 2547;
inline constexpr uint32_t TransContextOptionSet = 2548;
inline constexpr uint32_t TransContextOptionGet = 2549;
inline constexpr uint32_t TransContextOptionGetEffective = 2550;
inline constexpr uint32_t TransContextOptionList = 2551;
inline constexpr uint32_t TransContextOptionListEffective = 2552;
inline constexpr uint32_t TransContextClose = 2559;

}  // namespace zbsdRequest
