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
inline constexpr uint32_t CursorRecNoGet = 790;
inline constexpr uint32_t CursorRecNoSet = 791;
// Cursor: records
inline constexpr uint32_t CursorRecordGet = 801;
inline constexpr uint32_t CursorRecordGetNext = 802;
inline constexpr uint32_t CursorRecordGetPrior = 803;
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
inline constexpr uint32_t CursorBlobCreate2 = 2193;
inline constexpr uint32_t CursorBlobCreateFile2 = 2194;
inline constexpr uint32_t CursorBlobDelete2 = 2195;
inline constexpr uint32_t CursorBlobFree2 = 2196;
inline constexpr uint32_t CursorBlobRead2 = 2197;
inline constexpr uint32_t CursorBlobWrite2 = 2198;
inline constexpr uint32_t CursorBlobTruncate2 = 2199;
inline constexpr uint32_t CursorBlobGetLength3 = 2202;
// Cursor: named table streams
inline constexpr uint32_t CursorTableStreamGetList = 929;
inline constexpr uint32_t CursorTableStreamWrite = 930;
inline constexpr uint32_t CursorTableStreamRead = 931;
inline constexpr uint32_t CursorTableStreamDelete = 932;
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
inline constexpr uint32_t CursorSetTimeout = 1008;
inline constexpr uint32_t CursorOptionClear = 1011;
inline constexpr uint32_t CursorOptionSet = 1012;
inline constexpr uint32_t CursorOptionGet = 1013;
inline constexpr uint32_t CursorOptionGetEffective = 1014;
inline constexpr uint32_t CursorOptionList = 1015;
inline constexpr uint32_t CursorOptionListEffective = 1016;
inline constexpr uint32_t CursorClose = 1023;

// --- Database statement requests (index/BLOB/lock/statement block)
inline constexpr uint32_t DatabaseStatementAlloc = 577;
inline constexpr uint32_t DatabaseStatementExecDirect = 578;

// Statement
inline constexpr uint32_t StatementPrepare = 1025;
inline constexpr uint32_t StatementExec = 1026;
inline constexpr uint32_t StatementSetParams = 1027;
inline constexpr uint32_t StatementGetParams = 1028;
inline constexpr uint32_t StatementCreateInstance = 1249;
inline constexpr uint32_t StatementSetTimeout = 1264;
inline constexpr uint32_t StatementOptionClear = 1267;
inline constexpr uint32_t StatementOptionSet = 1268;
inline constexpr uint32_t StatementOptionGet = 1269;
inline constexpr uint32_t StatementOptionGetEffective = 1270;
inline constexpr uint32_t StatementOptionList = 1271;
inline constexpr uint32_t StatementOptionListEffective = 1272;
inline constexpr uint32_t StatementClose = 1279;

}  // namespace zbsdRequest
