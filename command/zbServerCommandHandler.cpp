/*
 * Turns the messages a client sends into method calls on the server and answers them through the
 * transport. bchProcess looks the message id up in a table sorted by id and calls the method
 * stored there; an id without a row goes to the base handler. The helpers in the middle are shared
 * by those methods: they read request bodies within their bounds, check sizes and ranges, write
 * the log and send the reply. The session callbacks depend on schServerEngine, which is tested
 * before use, and report a missing engine as an error code or an empty value. The create-instance
 * methods at the end all run through one routine, which finds the session first, then the object,
 * and then creates the instance.
 */
#include "command/zbServerCommandHandler.h"

#include <algorithm>
#include <cstring>

#include "command/zbRemotingRegistry.h"
#include "dictionary/zbsdBookmarkHandling.h"
#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdRequestNumbers.h"
#include "engine/zbsrServerBaseCursor.h"
#include "engine/zbsrServerSession.h"
#include "foundation/zbllList.h"
#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllException.h"
#include "foundation/zbllReaderWriter.h"
#include "foundation/zbllStreams.h"
#include "platform/zbCodePage.h"
#include "platform/zbFormat.h"
#include "platform/zbUnicode.h"
#include "platform/zbVariant.h"

namespace {

// The handler is a component class while this unit is part of the program,
// so configurations can create it by name.
struct TServerCommandHandlerUnit {
  // Runs during static initialisation, when gServerCommandHandlerUnit is built, and the destructor
  // undoes it at unload, so the registration lasts exactly as long as this unit.
  TServerCommandHandlerUnit() { TzbRegisterableComponent::zbcRegister<TzbServerCommandHandler>(); }
  ~TServerCommandHandlerUnit() { TzbRegisterableComponent::zbcUnregister<TzbServerCommandHandler>(); }
} gServerCommandHandlerUnit;

using H = TzbServerCommandHandler;

// One row of the dispatch table. Id is the search key, and Method is a pointer to member, so it
// needs a handler object to be called on.
struct TMessageEntry {
  TzbMsgID Id;
  const char* LogName;  // the message name without "nm"
  H::TzbMessageMethod Method;
};

// The name is used twice, as the log text and as the method name after "nm": ZB_MSG(257,
// SessionAliasAdd) gives {257, "SessionAliasAdd", &H::nmSessionAliasAdd}. Where the id constant
// and the method differ, as with CursorSwitchToIndex2 and CursorSwitchToIndex3, the log therefore
// shows the method's name.
#define ZB_MSG(aId, aName) {aId, #aName, &H::nm##aName}

// One row per request id that has a method, ascending. Cursor and statement
// ids come from the shared request-number table.
constexpr TMessageEntry kMessages[] = {
    // Session requests
    ZB_MSG(257, SessionAliasAdd),
    ZB_MSG(258, SessionAliasDelete),
    ZB_MSG(259, SessionAliasModify),
    ZB_MSG(260, SessionAliasGetList),
    ZB_MSG(261, SessionAliasGetPath),
    ZB_MSG(262, SessionAliasAdd3),
    ZB_MSG(263, SessionAliasDelete3),
    ZB_MSG(264, SessionAliasModify3),
    ZB_MSG(265, SessionAliasGetPath3),
    ZB_MSG(273, SessionCloseInactiveFolders),
    ZB_MSG(274, SessionCloseInactiveTables),
    ZB_MSG(289, SessionDatabaseOpen),
    ZB_MSG(290, SessionDatabaseOpen2),
    ZB_MSG(305, SessionGetRegisteredEngines),
    ZB_MSG(321, SessionPasswordAdd),
    ZB_MSG(322, SessionPasswordRemove),
    ZB_MSG(323, SessionPasswordRemoveAll),
    ZB_MSG(337, SessionTransContextCreate),
    ZB_MSG(353, SessionCreateInstance),
    ZB_MSG(zbsdRequest::SessionSetTimeout, SessionSetTimeout),
    ZB_MSG(497, SessionFailed),
    ZB_MSG(498, SessionFailedPermanent),
    ZB_MSG(zbsdRequest::SessionOptionClear, SessionOptionClear),
    ZB_MSG(zbsdRequest::SessionOptionSet, SessionOptionSet),
    ZB_MSG(zbsdRequest::SessionOptionGet, SessionOptionGet),
    ZB_MSG(zbsdRequest::SessionOptionGetEffective, SessionOptionGetEffective),
    ZB_MSG(zbsdRequest::SessionOptionList, SessionOptionList),
    ZB_MSG(zbsdRequest::SessionOptionListEffective, SessionOptionListEffective),
    // Database transactions and table maintenance
    ZB_MSG(zbsdRequest::DatabaseTransactionStart, DatabaseTransactionStart),
    ZB_MSG(zbsdRequest::DatabaseTransactionStartWith, DatabaseTransactionStartWith),
    ZB_MSG(zbsdRequest::DatabaseTransactionCommit, DatabaseTransactionCommit),
    ZB_MSG(zbsdRequest::DatabaseTransactionRollback, DatabaseTransactionRollback),
    ZB_MSG(zbsdRequest::DatabaseTransactionCorrupted, DatabaseTransactionCorrupted),
    ZB_MSG(zbsdRequest::DatabaseTransactionGetLevel, DatabaseTransactionGetLevel),
    ZB_MSG(zbsdRequest::DatabaseTableBuild, DatabaseTableBuild),
    ZB_MSG(zbsdRequest::DatabaseTablePack, DatabaseTablePack),
    ZB_MSG(zbsdRequest::DatabaseTableRebuildIndex, DatabaseTableRebuildIndex),
    ZB_MSG(zbsdRequest::DatabaseTableRestructure, DatabaseTableRestructure),
    ZB_MSG(zbsdRequest::DatabaseTableAddIndex, DatabaseTableAddIndex),
    ZB_MSG(zbsdRequest::DatabaseTableDropIndex, DatabaseTableDropIndex),
    ZB_MSG(zbsdRequest::DatabaseTableRename, DatabaseTableRename),
    ZB_MSG(zbsdRequest::DatabaseTableDelete, DatabaseTableDelete),
    ZB_MSG(zbsdRequest::DatabaseTableEmpty, DatabaseTableEmpty),
    ZB_MSG(zbsdRequest::DatabaseTableRecover, DatabaseTableRecover),
    ZB_MSG(zbsdRequest::DatabaseTableChangePassword, DatabaseTableChangePassword),
    ZB_MSG(zbsdRequest::DatabaseTableBackup, DatabaseTableBackup),
    ZB_MSG(zbsdRequest::DatabaseTableVerifyChecksum, DatabaseTableVerifyChecksum),
    ZB_MSG(zbsdRequest::DatabaseTableExists, DatabaseTableExists),
    ZB_MSG(zbsdRequest::DatabaseTableGetDictionary, DatabaseTableGetDictionary),
    ZB_MSG(zbsdRequest::DatabaseTableGetList, DatabaseTableGetList),
    ZB_MSG(zbsdRequest::DatabaseTableAutoIncGet, DatabaseTableAutoIncGet),
    // Database cursor-open and information requests
    ZB_MSG(550, DatabaseGetChangedTables),
    ZB_MSG(561, DatabaseCursorOpen),
    ZB_MSG(562, DatabaseCursorOpen2),
    ZB_MSG(zbsdRequest::DatabaseStatementAlloc, DatabaseStatementAlloc),
    ZB_MSG(zbsdRequest::DatabaseStatementExecDirect, DatabaseStatementExecDirect),
    ZB_MSG(593, DatabaseGetFreeSpace),
    ZB_MSG(594, DatabaseGetPath),
    ZB_MSG(595, DatabaseGetPath3),
    ZB_MSG(609, DatabaseCreateInstance),
    // Database time-out, options and close
    ZB_MSG(zbsdRequest::DatabaseSetTimeout, DatabaseSetTimeout),
    ZB_MSG(zbsdRequest::DatabaseOptionClear, DatabaseOptionClear),
    ZB_MSG(zbsdRequest::DatabaseOptionSet, DatabaseOptionSet),
    ZB_MSG(zbsdRequest::DatabaseOptionGet, DatabaseOptionGet),
    ZB_MSG(zbsdRequest::DatabaseOptionGetEffective, DatabaseOptionGetEffective),
    ZB_MSG(zbsdRequest::DatabaseOptionList, DatabaseOptionList),
    ZB_MSG(zbsdRequest::DatabaseOptionListEffective, DatabaseOptionListEffective),
    ZB_MSG(zbsdRequest::DatabaseClose, DatabaseClose),
    // Cursor positioning and record requests
    ZB_MSG(zbsdRequest::CursorSetToBegin, CursorSetToBegin),
    ZB_MSG(zbsdRequest::CursorSetToCursor, CursorSetToCursor),
    ZB_MSG(zbsdRequest::CursorSetToEnd, CursorSetToEnd),
    ZB_MSG(zbsdRequest::CursorSetToFilter, CursorSetToFilter),
    ZB_MSG(zbsdRequest::CursorGetBookmark, CursorGetBookmark),
    ZB_MSG(zbsdRequest::CursorCompareBookmarks, CursorCompareBookmarks),
    ZB_MSG(zbsdRequest::CursorSetToBookmark, CursorSetToBookmark),
    ZB_MSG(zbsdRequest::CursorRecNoGet, CursorRecNoGet),
    ZB_MSG(zbsdRequest::CursorRecNoSet, CursorRecNoSet),
    ZB_MSG(zbsdRequest::CursorRecordGet, CursorRecordGet),
    ZB_MSG(zbsdRequest::CursorRecordGetNext, CursorRecordGetNext),
    ZB_MSG(zbsdRequest::CursorRecordGetPrior, CursorRecordGetPrior),
    ZB_MSG(zbsdRequest::CursorRecordInsert, CursorRecordInsert),
    ZB_MSG(zbsdRequest::CursorRecordModify, CursorRecordModify),
    ZB_MSG(zbsdRequest::CursorRecordDelete, CursorRecordDelete),
    ZB_MSG(zbsdRequest::CursorRecordIsLocked, CursorRecordIsLocked),
    ZB_MSG(zbsdRequest::CursorRecordLockRelease, CursorRecordLockRelease),
    ZB_MSG(zbsdRequest::CursorAutoIncGet, CursorAutoIncGet),
    ZB_MSG(zbsdRequest::CursorAutoIncSet, CursorAutoIncSet),
    ZB_MSG(zbsdRequest::CursorFilterAddCustom, CursorFilterAddCustom),
    ZB_MSG(zbsdRequest::CursorFilterSetTimeout, CursorFilterSetTimeout),
    ZB_MSG(zbsdRequest::CursorFilterActivate, CursorFilterActivate),
    ZB_MSG(zbsdRequest::CursorFilterDeactivate, CursorFilterDeactivate),
    ZB_MSG(zbsdRequest::CursorFilterRemove, CursorFilterRemove),
    ZB_MSG(zbsdRequest::CursorKeyFilterAddCustom, CursorKeyFilterAddCustom),
    ZB_MSG(zbsdRequest::CursorKeyFilterActivate, CursorKeyFilterActivate),
    ZB_MSG(zbsdRequest::CursorKeyFilterDeactivate, CursorKeyFilterDeactivate),
    ZB_MSG(zbsdRequest::CursorKeyFilterRemove, CursorKeyFilterRemove),
    ZB_MSG(zbsdRequest::CursorSwitchToIndex, CursorSwitchToIndex),
    ZB_MSG(zbsdRequest::CursorGetIndexID, CursorGetIndexID),
    ZB_MSG(zbsdRequest::CursorSetToKey, CursorSetToKey),
    ZB_MSG(zbsdRequest::CursorRecordGetForKey, CursorRecordGetForKey),
    ZB_MSG(zbsdRequest::CursorRangeReset, CursorRangeReset),
    ZB_MSG(zbsdRequest::CursorRangeSet, CursorRangeSet),
    ZB_MSG(zbsdRequest::CursorCompareKeys, CursorCompareKeys),
    ZB_MSG(zbsdRequest::CursorSwitchToIndex2, CursorSwitchToIndex3),
    ZB_MSG(zbsdRequest::CursorRecordGetBatch, CursorRecordGetBatch),
    ZB_MSG(zbsdRequest::CursorRecordInsertBatch, CursorRecordInsertBatch),
    ZB_MSG(zbsdRequest::CursorCopyRecords, CursorCopyRecords),
    ZB_MSG(zbsdRequest::CursorDeleteRecords, CursorDeleteRecords),
    ZB_MSG(zbsdRequest::CursorRecordGetBatch2, CursorRecordGetBatch2),
    ZB_MSG(zbsdRequest::CursorCopyRecordsEx, CursorCopyRecordsEx),
    ZB_MSG(zbsdRequest::CursorBlobCreate, CursorBlobCreate),
    ZB_MSG(zbsdRequest::CursorBlobCreateFile, CursorBlobCreateFile),
    ZB_MSG(zbsdRequest::CursorBlobDelete, CursorBlobDelete),
    ZB_MSG(zbsdRequest::CursorBlobFree, CursorBlobFree),
    ZB_MSG(zbsdRequest::CursorBlobRead, CursorBlobRead),
    ZB_MSG(zbsdRequest::CursorBlobWrite, CursorBlobWrite),
    ZB_MSG(zbsdRequest::CursorBlobTruncate, CursorBlobTruncate),
    ZB_MSG(zbsdRequest::CursorBlobGetLength, CursorBlobGetLength),
    ZB_MSG(zbsdRequest::CursorBlobGetLength2, CursorBlobGetLengthEx),
    ZB_MSG(zbsdRequest::CursorTableStreamGetList, CursorTableStreamGetList),
    ZB_MSG(zbsdRequest::CursorTableStreamWrite, CursorTableStreamWrite),
    ZB_MSG(zbsdRequest::CursorTableStreamRead, CursorTableStreamRead),
    ZB_MSG(zbsdRequest::CursorTableStreamDelete, CursorTableStreamDelete),
    ZB_MSG(zbsdRequest::CursorTableStreamDelete2, CursorTableStreamDelete3),
    ZB_MSG(zbsdRequest::CursorTableStreamRead2, CursorTableStreamRead3),
    ZB_MSG(zbsdRequest::CursorTableStreamGetList2, CursorTableStreamGetList3),
    ZB_MSG(zbsdRequest::CursorTableIsLocked, CursorTableIsLocked),
    ZB_MSG(zbsdRequest::CursorTableLockAcquire, CursorTableLockAcquire),
    ZB_MSG(zbsdRequest::CursorTableLockRelease, CursorTableLockRelease),
    ZB_MSG(zbsdRequest::CursorDuplicate, CursorDuplicate),
    ZB_MSG(zbsdRequest::CursorChangePassword, CursorChangePassword),
    ZB_MSG(zbsdRequest::CursorGetRecordCount, CursorGetRecordCount),
    ZB_MSG(zbsdRequest::CursorGetRecordCountAsync, CursorGetRecordCountAsync),
    ZB_MSG(zbsdRequest::CursorGetRecordCountEx, CursorGetRecordCountEx),
    ZB_MSG(zbsdRequest::CursorGetRecordCountExAsync, CursorGetRecordCountExAsync),
    ZB_MSG(zbsdRequest::CursorCreateInstance, CursorCreateInstance),
    ZB_MSG(zbsdRequest::CursorSetTimeout, CursorSetTimeout),
    ZB_MSG(zbsdRequest::CursorOptionClear, CursorOptionClear),
    ZB_MSG(zbsdRequest::CursorOptionSet, CursorOptionSet),
    ZB_MSG(zbsdRequest::CursorOptionGet, CursorOptionGet),
    ZB_MSG(zbsdRequest::CursorOptionGetEffective, CursorOptionGetEffective),
    ZB_MSG(zbsdRequest::CursorOptionList, CursorOptionList),
    ZB_MSG(zbsdRequest::CursorOptionListEffective, CursorOptionListEffective),
    ZB_MSG(zbsdRequest::CursorClose, CursorClose),
    // Statement requests
    ZB_MSG(zbsdRequest::StatementPrepare, StatementPrepare),
    ZB_MSG(zbsdRequest::StatementExec, StatementExec),
    ZB_MSG(zbsdRequest::StatementSetParams, StatementSetParams),
    ZB_MSG(zbsdRequest::StatementGetParams, StatementGetParams),
    // Create-instance requests of the other families
    ZB_MSG(zbsdRequest::StatementCreateInstance, StatementCreateInstance),
    // Statement time-out, options and close; tasks
    ZB_MSG(zbsdRequest::StatementSetTimeout, StatementSetTimeout),
    ZB_MSG(zbsdRequest::StatementOptionClear, StatementOptionClear),
    ZB_MSG(zbsdRequest::StatementOptionSet, StatementOptionSet),
    ZB_MSG(zbsdRequest::StatementOptionGet, StatementOptionGet),
    ZB_MSG(zbsdRequest::StatementOptionGetEffective, StatementOptionGetEffective),
    ZB_MSG(zbsdRequest::StatementOptionList, StatementOptionList),
    ZB_MSG(zbsdRequest::StatementOptionListEffective, StatementOptionListEffective),
    ZB_MSG(zbsdRequest::StatementClose, StatementClose),
    ZB_MSG(zbsdRequest::TaskGetStatus, TaskGetStatus),
    ZB_MSG(zbsdRequest::TaskCancel, TaskCancel),
    ZB_MSG(zbsdRequest::TaskGetStatus30500, TaskGetStatus30500),
    ZB_MSG(1505, TaskCreateInstance),
    ZB_MSG(zbsdRequest::TaskOptionClear, TaskOptionClear),
    ZB_MSG(zbsdRequest::TaskOptionSet, TaskOptionSet),
    ZB_MSG(zbsdRequest::TaskOptionGet, TaskOptionGet),
    ZB_MSG(zbsdRequest::TaskOptionGetEffective, TaskOptionGetEffective),
    ZB_MSG(zbsdRequest::TaskOptionList, TaskOptionList),
    ZB_MSG(zbsdRequest::TaskOptionListEffective, TaskOptionListEffective),
    ZB_MSG(zbsdRequest::TaskClose, TaskClose),
    // Table maintenance, newer forms
    ZB_MSG(zbsdRequest::DatabaseTablePack2, DatabaseTablePack2),
    ZB_MSG(zbsdRequest::DatabaseTableRebuildIndex2, DatabaseTableRebuildIndex2),
    ZB_MSG(zbsdRequest::DatabaseTableRestructure2, DatabaseTableRestructure2),
    ZB_MSG(zbsdRequest::DatabaseTableDropIndex2, DatabaseTableDropIndex2),
    ZB_MSG(zbsdRequest::DatabaseTableRename2, DatabaseTableRename2),
    ZB_MSG(zbsdRequest::DatabaseTableDelete2, DatabaseTableDelete2),
    ZB_MSG(zbsdRequest::DatabaseTableEmpty2, DatabaseTableEmpty2),
    ZB_MSG(zbsdRequest::DatabaseTableRecover2, DatabaseTableRecover2),
    ZB_MSG(zbsdRequest::DatabaseTableExists2, DatabaseTableExists2),
    ZB_MSG(zbsdRequest::DatabaseTableGetDictionary2, DatabaseTableGetDictionary2),
    // Cursor BLOB requests with a field number
    ZB_MSG(zbsdRequest::CursorBlobCreate2, CursorBlobCreate2),
    ZB_MSG(zbsdRequest::CursorBlobCreateFile2, CursorBlobCreateFile2),
    ZB_MSG(zbsdRequest::CursorBlobDelete2, CursorBlobDelete2),
    ZB_MSG(zbsdRequest::CursorBlobFree2, CursorBlobFree2),
    ZB_MSG(zbsdRequest::CursorBlobRead2, CursorBlobRead2),
    ZB_MSG(zbsdRequest::CursorBlobWrite2, CursorBlobWrite2),
    ZB_MSG(zbsdRequest::CursorBlobTruncate2, CursorBlobTruncate2),
    ZB_MSG(zbsdRequest::CursorBlobGetLength3, CursorBlobGetLength2),
    // Transaction contexts
    ZB_MSG(zbsdRequest::TransContextTransactionStart, TransContextTransactionStart),
    ZB_MSG(zbsdRequest::TransContextTransactionStartWith, TransContextTransactionStartWith),
    ZB_MSG(zbsdRequest::TransContextTransactionCommit, TransContextTransactionCommit),
    ZB_MSG(zbsdRequest::TransContextTransactionRollback, TransContextTransactionRollback),
    ZB_MSG(zbsdRequest::TransContextTransactionCorrupted, TransContextTransactionCorrupted),
    ZB_MSG(zbsdRequest::TransContextTransactionGetLevel, TransContextTransactionGetLevel),
    ZB_MSG(2401, TransContextCreateInstance),
    ZB_MSG(zbsdRequest::TransContextSetTimeout, TransContextSetTimeout),
    ZB_MSG(zbsdRequest::TransContextOptionClear, TransContextOptionClear),
    ZB_MSG(zbsdRequest::TransContextOptionSet, TransContextOptionSet),
    ZB_MSG(zbsdRequest::TransContextOptionGet, TransContextOptionGet),
    ZB_MSG(zbsdRequest::TransContextOptionGetEffective, TransContextOptionGetEffective),
    ZB_MSG(zbsdRequest::TransContextOptionList, TransContextOptionList),
    ZB_MSG(zbsdRequest::TransContextOptionListEffective, TransContextOptionListEffective),
    ZB_MSG(zbsdRequest::TransContextClose, TransContextClose),
    // The legacy database close
    ZB_MSG(zbsdRequest::DatabaseCloseV1, DatabaseCloseV1),
};

#undef ZB_MSG

// The comparison is strict, so a duplicate id fails the check just as a misplaced one does. That
// also guarantees that an id can lead to one method only.
constexpr bool IsAscending() {
  for (size_t i = 1; i < std::size(kMessages); ++i)
    if (kMessages[i - 1].Id >= kMessages[i].Id) return false;
  return true;
}
// A new row in the wrong place stops the build here. Without this check a binary search over
// unsorted rows could miss ids that are in the table.
static_assert(IsAscending(), "the message table is looked up by binary search");

// Binary search for the first row whose id is not below the one wanted. That row may belong to a
// larger id, so the id is compared once more: 266 lands on the row of 273 and yields nullptr.
const TMessageEntry* FindEntry(TzbMsgID aMsgID) noexcept {
  const auto* end = std::end(kMessages);
  const auto* it = std::lower_bound(std::begin(kMessages), end, aMsgID,
                                    [](const TMessageEntry& aEntry, TzbMsgID aId) { return aEntry.Id < aId; });
  // An id above the last row gives end, which must not be dereferenced, so that test comes first.
  return it != end && it->Id == aMsgID ? it : nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// Fixed records and short strings

TzbFixedRecord::TzbFixedRecord(const TzbDataMessage& aMsg) noexcept
    : frData(static_cast<const uint8_t*>(aMsg.dmData)),
      frLength(aMsg.dmData && aMsg.dmDataLen > 0 ? static_cast<size_t>(aMsg.dmDataLen) : 0) {}

// An offset equal to the length is allowed and gives the position just past the data, which suits
// an empty tail of zero bytes. Only a larger offset gives nullptr, so a result other than nullptr
// does not mean that there is a byte to read.
const uint8_t* TzbFixedRecord::At(size_t aOffset) const noexcept {
  return aOffset <= frLength ? frData + aOffset : nullptr;
}

// Past the end the answer is 0, as in the wider readers below. A missing field thus looks like a
// zero field; a method that must tell them apart calls schCheckFixedSize first.
uint8_t TzbFixedRecord::U8(size_t aOffset) const noexcept { return aOffset < frLength ? frData[aOffset] : 0; }

// Copies the bytes instead of casting the pointer, because a field may lie at an odd offset. The
// value is taken in the byte order of the machine.
uint16_t TzbFixedRecord::U16(size_t aOffset) const noexcept {
  uint16_t value = 0;
  // The whole value has to fit. With a body of 5 bytes, offset 4 would need 6, so the result is 0
  // and not half a number.
  if (aOffset + sizeof(value) <= frLength) std::memcpy(&value, frData + aOffset, sizeof(value));
  return value;
}

// Same rule for four bytes: in a body of 10 bytes, offset 6 is the last one that can be read, and
// offset 7 gives 0.
uint32_t TzbFixedRecord::U32(size_t aOffset) const noexcept {
  uint32_t value = 0;
  if (aOffset + sizeof(value) <= frLength) std::memcpy(&value, frData + aOffset, sizeof(value));
  return value;
}

// The bookmark log reads a value with this at offset 12, which is no multiple of eight; copying
// the bytes makes that offset as good as any other.
int64_t TzbFixedRecord::I64(size_t aOffset) const noexcept {
  int64_t value = 0;
  if (aOffset + sizeof(value) <= frLength) std::memcpy(&value, frData + aOffset, sizeof(value));
  return value;
}

// Reads a string stored as one length byte followed by that many characters in the ANSI code page,
// and returns it as UTF-8. An offset at or beyond the end gives an empty string.
std::string TzbFixedRecord::ShortString(size_t aOffset) const {
  // This also protects the subtraction below: with the offset under the length, frLength - aOffset
  // - 1 cannot wrap around. A length byte of 20 at offset 0 of an 11-byte body then yields the 10
  // bytes that are there.
  if (aOffset >= frLength) return {};
  // The length byte may claim more than the body holds: take what is there.
  const size_t len = std::min<size_t>(frData[aOffset], frLength - aOffset - 1);
  return zbAnsiToText(std::string_view(reinterpret_cast<const char*>(frData + aOffset + 1), len));
}

// Goes from UTF-8 through UTF-16 to the ANSI code page, since the conversion helpers work to and
// from UTF-16. If the last step fails, the text comes back unchanged, so the result may then still
// be UTF-8.
std::string zbTextToAnsi(std::string_view aText) {
  std::string ansi;
  if (!zbUtf16ToCodePage(zbGetAnsiCodePage(), zbUtf8ToUtf16(aText), ansi)) return std::string(aText);
  return ansi;
}

// The way back from zbTextToAnsi, with the same fallback: bytes that cannot be converted are
// returned as they came rather than dropped.
std::string zbAnsiToText(std::string_view aAnsi) {
  std::u16string wide;
  if (!zbCodePageToUtf16(zbGetAnsiCodePage(), aAnsi, wide)) return std::string(aAnsi);
  return zbUtf16ToUtf8(wide);
}

// Fills a fixed 256-byte field: the length in byte 0, the characters from byte 1, and no
// terminator that readers may rely on when the text takes all 255 places.
void zbTextToShortString(std::string_view aText, uint8_t (&aShortString)[256]) {
  // Clears the whole field first, so the bytes behind a short text are zero and not leftovers from
  // the caller's memory.
  std::memset(aShortString, 0, sizeof(aShortString));
  const std::string ansi = zbTextToAnsi(aText);
  // The limit applies after the conversion and counts bytes, not characters. A converted text of
  // 300 bytes is cut to 255, the most that one length byte can state.
  const size_t len = std::min<size_t>(ansi.size(), 255);
  aShortString[0] = static_cast<uint8_t>(len);
  std::memcpy(aShortString + 1, ansi.data(), len);
}

// ---------------------------------------------------------------------------
// TzbServerCommandHandler: life, links and session callbacks

TzbServerCommandHandler::TzbServerCommandHandler(TComponent* aOwner) : TzbBaseCommandHandler(aOwner) {}

TzbServerCommandHandler::~TzbServerCommandHandler() = default;

// Setting the engine that is already set does nothing and is therefore accepted in any state. A
// real change must pass scCheckInactive before the old link is touched.
void TzbServerCommandHandler::SetServerEngine(TzbBaseServerEngine* aValue) {
  if (aValue == schServerEngine) return;
  scCheckInactive();
  // The old engine is unlinked while the pointer still names it; after the assignment there would
  // be nothing left to unlink it by.
  if (schServerEngine) zbcUnlinkComponent(schServerEngine);
  schServerEngine = aValue;
  if (schServerEngine) zbcLinkComponent(schServerEngine);
}

// Handles the destruction of the engine in use. The base class sees every notification first, and
// other operations or other senders end there.
void TzbServerCommandHandler::zbcNotification(TzbComponent* aSender, TzbNotifyOp aOp, void* aParam) {
  TzbBaseCommandHandler::zbcNotification(aSender, aOp, aParam);
  if (aOp != zbnoDestroying || !aSender || aSender != schServerEngine) return;
  try {
    // Deactivates while schServerEngine is still set. A failure is swallowed, because the engine
    // is going away in any case and the pointer below must be cleared whatever happens.
    scSetActive(false);
  } catch (...) {
  }
  // From here on the session callbacks take their path without an engine instead of using a
  // destroyed object.
  schServerEngine = nullptr;
}

// The test for null matters: without it, asking about a null component would be answered with true
// whenever no engine is set.
bool TzbServerCommandHandler::scDependsOn(TzbStateComponent* aOther) {
  if (aOther && aOther == schServerEngine) return true;
  return TzbBaseCommandHandler::scDependsOn(aOther);
}

// Returns the code as well as setting its message text, so a callback can use this call directly
// as its result.
uint32_t TzbServerCommandHandler::schNoEngine() {
  return EzbBaseException::zbSetMessage(zbErr::NoServerEngine, zbErrorCodeToText(zbErr::NoServerEngine));
}

// Opens a session in the engine and hands its id and version back to the transport. The outcome is
// logged on both paths, with and without an engine.
uint32_t TzbServerCommandHandler::bchAddSession(TzbBaseTransport* aTransport, const std::string& aUserName,
                                                const std::string& aPassword, const std::string& aConnectedFrom,
                                                uint32_t aTimeout, int32_t aClientVersion, TzbSessionID& aSessionID,
                                                int32_t& aServerVersion) {
  // Never the password.
  if (schLogging())
    lcLogs({"AddSession", schLogLine("UserID", aUserName), schLogInt("Timeout", aTimeout),
            schLogInt("ClientVers", aClientVersion)});
  // Both outputs get their values before anything can fail. A refused login thus leaves session id
  // 0 and this server's own version number.
  aSessionID = 0;
  aServerVersion = zbVersionNumber;
  uint32_t result;
  if (TzbBaseServerEngine* engine = schServerEngine; !engine) {
    result = schNoEngine();
  } else {
    TzbAbstractSession* session = nullptr;
    result = engine->SessionOpenEx(session, aUserName, aPassword, aConnectedFrom, aTimeout, aClientVersion);
    // The id and version are read only if the engine reported success and also supplied a session
    // object.
    if (result == 0 && session) {
      aSessionID = session->RemoteID();
      aServerVersion = session->ServerVersion();
      // The listeners get the lower of the two versions: a client at 400 on a server at 300 is
      // announced with 300. The id has to be read from the session before this call.
      bchNotifyAddSession(aTransport, aUserName, aSessionID, std::min(aClientVersion, aServerVersion));
    }
  }
  schLogResult(result);
  return result;
}

// Closes a session by its id. An unknown id returns the code of the lookup, and in that case
// nobody is notified.
uint32_t TzbServerCommandHandler::bchRemoveSession(TzbBaseTransport* aTransport, TzbSessionID aSessionID) {
  if (schLogging()) lcLogs({"RemoveSession", schLogHex("SessionID", aSessionID)});
  uint32_t result;
  if (!schServerEngine) {
    result = schNoEngine();
  } else {
    try {
      // The reference lives until the end of the try block, so it spans both the notification and
      // Close.
      TzbServerObjectRef<TzbAbstractSession> session;
      result = TzbAbstractSession::LookupByID(aSessionID, session);
      if (result == 0) {
        // The plugins hear of it while the session still exists.
        bchNotifyRemoveSession(aTransport, aSessionID, session->MinVersion());
        result = session->Close();
      }
    } catch (...) {
      // Any exception, whether from the lookup, a listener or Close, becomes this one code, and
      // the caller sees an error value instead of an exception.
      result = zbErr::InvalidHandle;
    }
  }
  schLogResult(result);
  return result;
}

// Marks a session as failed after its connection broke. There is no return value, so the log is
// the only place where this method reports the result.
void TzbServerCommandHandler::bchSessionFailed(TzbBaseTransport* aTransport, TzbSessionID aSessionID) {
  if (schLogging()) lcLogs({"SessionFailed", schLogHex("SessionID", aSessionID)});
  uint32_t result;
  if (!schServerEngine) {
    result = schNoEngine();
  } else {
    try {
      TzbServerObjectRef<TzbAbstractSession> session;
      result = TzbAbstractSession::LookupByID(aSessionID, session);
      if (result == 0) {
        // The base class is told first, with the id, while the session has not yet been marked as
        // failed.
        TzbBaseCommandHandler::bchSessionFailed(aTransport, aSessionID);
        // For good: a broken connection does not come back to this session.
        TzbAbstractSession::Failed(session.Get(), true);
      }
    } catch (...) {
      result = zbErr::InvalidHandle;
    }
  }
  schLogResult(result);
}

void TzbServerCommandHandler::bchSessionConnectionAway(TzbBaseTransport*, TzbSessionID aSessionID,
                                                       uint32_t aWindowMs) {
  // This callback is silent: a missing engine, an unknown id, another kind of session or an
  // exception all end it without a result or a log entry.
  if (!schServerEngine) return;
  try {
    TzbServerObjectRef<TzbAbstractSession> session;
    if (TzbAbstractSession::LookupByID(aSessionID, session) != 0) return;
    // Only the local engine's lock waits know what an absent holder means.
    if (auto* local = dynamic_cast<TzbServerSession*>(session.Get())) local->SetConnectionAway(aWindowMs);
  } catch (...) {
  }
}

// Gives the GUID of the engine, or an empty one if none is set.
TGUID TzbServerCommandHandler::bchGetServerGuid() {
  if (!schServerEngine) return TGUID();
  // Under the link list's read side: an engine being unlinked is not used.
  TzbListReadHold hold(zbcLock());
  // The pointer is tested again because it may have been cleared between the first test and the
  // moment the hold was obtained. The first test merely avoids locking when there is no engine.
  return schServerEngine ? schServerEngine->ServerGuid() : TGUID();
}

// Follows the same steps as bchGetServerGuid, with an empty string as the answer when there is no
// engine.
std::string TzbServerCommandHandler::bchGetServerName() {
  if (!schServerEngine) return {};
  TzbListReadHold hold(zbcLock());
  return schServerEngine ? schServerEngine->ServerName() : std::string();
}

// ---------------------------------------------------------------------------
// Dispatch

TzbServerCommandHandler::TzbMessageMethod TzbServerCommandHandler::FindMessageMethod(TzbMsgID aMsgID) noexcept {
  // An id without a row gives nullptr, and bchProcess takes that as the sign to use
  // DefaultHandler.
  const TMessageEntry* entry = FindEntry(aMsgID);
  return entry ? entry->Method : nullptr;
}

// The returned text is a literal from the table, so it stays valid and is not to be freed. The
// result is nullptr for an unknown id, which schLogRequest replaces by the number.
const char* TzbServerCommandHandler::MessageLogName(TzbMsgID aMsgID) noexcept {
  const TMessageEntry* entry = FindEntry(aMsgID);
  return entry ? entry->LogName : nullptr;
}

// Lists the ids in table order, which the check at compile time has shown to be ascending and free
// of duplicates.
std::vector<TzbMsgID> TzbServerCommandHandler::MessageIDs() {
  std::vector<TzbMsgID> ids;
  ids.reserve(std::size(kMessages));
  for (const TMessageEntry& entry : kMessages) ids.push_back(entry.Id);
  return ids;
}

// The single entry point for requests. It neither logs nor catches anything itself: the method
// called is responsible for its reply, and an exception from it goes on to the caller.
void TzbServerCommandHandler::bchProcess(TzbDataMessage& aMsg) {
  if (TzbMessageMethod method = FindMessageMethod(aMsg.dmMsg))
    (this->*method)(aMsg);
  else
    DefaultHandler(aMsg);
}

// The call names the base class explicitly. A plain bchProcess would lead back to the override
// above and recurse without end for each unknown id.
void TzbServerCommandHandler::DefaultHandler(TzbDataMessage& aMsg) { TzbBaseCommandHandler::bchProcess(aMsg); }

// ---------------------------------------------------------------------------
// Helpers

void TzbServerCommandHandler::schReply(const TzbDataMessage& aMsg, uint32_t aCode, const void* aData, size_t aLen) {
  // The reply carries the id of the request. Without data the pointer is passed as null, whatever
  // the caller gave. The length is narrowed to 32 bits here unchecked, which is why large replies
  // need schCheckReplySize beforehand.
  TzbBaseTransport::Reply(aMsg.dmMsg, aCode, aLen ? aData : nullptr, static_cast<int32_t>(aLen));
}

// Sends the whole content of the stream from its first byte; the current position plays no part,
// so there is no need to rewind it.
void TzbServerCommandHandler::schReply(const TzbDataMessage& aMsg, uint32_t aCode, TzbMemoryStream& aData) {
  schReply(aMsg, aCode, aData.Memory(), static_cast<size_t>(aData.Size()));
}

void TzbServerCommandHandler::schReplyCombined(const void* aParts, size_t aLen) {
  // The code is fixed at 0 and the id is nmCombinedReply instead of that of a request, so a
  // failure cannot be reported through this call's reply code.
  TzbBaseTransport::Reply(nmCombinedReply, 0, aParts, static_cast<int32_t>(aLen));
}

// Tells whether a reply of this size can be sent: 0 if so, otherwise an error code with a text
// that names both sizes. Without a current transport the default limit applies.
uint32_t TzbServerCommandHandler::schCheckReplySize(uint64_t aSize) {
  TzbBaseTransport* transport = TzbBaseTransport::CurrentTransport();
  const uint64_t limit = transport ? transport->MaxMessageSize() : zbDefaultMaxMessageSize;
  // The second test covers a transport whose limit lies above what a signed 32-bit length can
  // hold. With a limit of 3,000,000,000, a reply of 2,500,000,000 bytes passes the first test but
  // not this one.
  if (aSize <= limit && aSize <= static_cast<uint64_t>(INT32_MAX)) return 0;
  return EzbBaseException::zbSetMessage(zbErr::InvalidParameter,
                                        Format("A reply of %d bytes exceeds the largest message of %d bytes",
                                               {static_cast<int64_t>(aSize), static_cast<int64_t>(limit)}));
}

// On false the error reply has already been sent, so the caller must return at once and not answer
// again. A body longer than required is accepted.
bool TzbServerCommandHandler::schCheckFixedSize(const TzbDataMessage& aMsg, size_t aSize) {
  if (TzbFixedRecord(aMsg).Length() >= aSize) return true;
  EzbBaseException::SetLastConvertedException(zbErr::InvalidParameter, zbErrorCodeToText(zbErr::InvalidParameter));
  schReply(aMsg, zbErr::InvalidParameter);
  return false;
}

// Accepts 0 up to aCount - 1. With a count of 3, the values 0, 1 and 2 pass, while -1 and 3 give
// an error code. The value comes as 64 bits, so it is judged before it is narrowed to an
// enumeration.
uint32_t TzbServerCommandHandler::schCheckRange(const char* aWhat, int64_t aValue, int64_t aCount) {
  if (aValue >= 0 && aValue < aCount) return 0;
  return EzbBaseException::zbSetMessage(zbErr::InvalidParameter, Format("%d is not a %s", {aValue, aWhat}));
}

// Takes omReadWrite as the highest mode, with the values below it in use without gaps. A mode
// added above it has to be entered here and in schOpenModeName.
uint32_t TzbServerCommandHandler::schCheckOpenMode(int64_t aValue) {
  return schCheckRange("open mode", aValue, omReadWrite + 1);
}

// The bound is smShareRead, under the same assumption about the order of the values.
uint32_t TzbServerCommandHandler::schCheckShareMode(int64_t aValue) {
  return schCheckRange("share mode", aValue, smShareRead + 1);
}

// The bound is zbltWriteLock; schLockTypeName has to cover the same values.
uint32_t TzbServerCommandHandler::schCheckLockType(int64_t aValue) {
  return schCheckRange("lock type", aValue, zbltWriteLock + 1);
}

// Reads a block of bytes wrapped in a list from the message. The result has at least aMinSize
// bytes, the rest being zero: a size of 10 with a minimum of 16 gives 16 bytes, the last 6 of them
// zero.
std::vector<uint8_t> TzbServerCommandHandler::schReadBlock(TzbReader& aReader, TzbDataMessageStream& aStream,
                                                           int64_t aSize, size_t aMinSize) {
  aReader.ReadListBegin();
  // Measured after the list start has been read, because that already moves the position.
  const int64_t left = int64_t{aStream.Size()} - aReader.Position();
  // The size comes from the message, so it is compared with what is left before memory is
  // reserved. A claim of 5,000 bytes with 200 left throws here and allocates nothing.
  if (aSize < 0 || aSize > left) throw EReadError("Stream read error");
  std::vector<uint8_t> block(std::max(static_cast<size_t>(aSize), aMinSize), 0);
  if (aSize > 0) aReader.Read(block.data(), static_cast<int32_t>(aSize));
  // Read for an empty block too; otherwise the end marker would be taken for the next value.
  aReader.ReadListEnd();
  return block;
}

uint32_t TzbServerCommandHandler::schLookupSession(const TzbDataMessage& aMsg,
                                                   TzbServerObjectRef<TzbAbstractSession>& aSession) noexcept {
  // Uses the session id of the message header, not one from the body. A result other than 0 means
  // that aSession must not be used.
  return TzbAbstractSession::LookupByID(aMsg.dmSessionID, aSession);
}

uint32_t TzbServerCommandHandler::schRecordLength(TzbAbstractCursor& aCursor) {
  // A cursor on a nested table has the root's dictionary but its own,
  // usually shorter, records.
  TzbBaseTableDescriptor* table = aCursor.TableDescriptor();
  if (!table) table = aCursor.GetDictionary();
  TzbFieldsDescriptor* fields = table ? table->FieldsDescriptor() : nullptr;
  // 0 stands for an unknown layout. schCheckRecordSize then has no lower bound and lets any size
  // pass that is not negative.
  return fields ? static_cast<uint32_t>(fields->RecordLength()) : 0;
}

uint32_t TzbServerCommandHandler::schBookmarkLength(TzbAbstractCursor& aCursor) {
  // Only the server's own cursors know their bookmark size; others check
  // the size they are given themselves.
  auto* cursor = dynamic_cast<TzbServerBaseCursor*>(&aCursor);
  uint32_t size = 0;
  // A failed query is treated like a foreign cursor: 0, meaning that no size is known.
  if (!cursor || cursor->sbcGetBookmarkSize(size) != 0) return 0;
  return size;
}

// Makes sure that a record buffer covers the table's full record before it is used. With a record
// length of 120, sizes of 120 and 200 pass and 119 is refused.
uint32_t TzbServerCommandHandler::schCheckRecordSize(TzbAbstractCursor& aCursor, int64_t aSize) {
  // Size 0 is let through: it means that the request carries no record at all, not one that is too
  // short.
  if (aSize == 0) return 0;
  const uint32_t length = schRecordLength(aCursor);
  if (aSize >= 0 && aSize >= length) return 0;
  return EzbBaseException::zbSetMessage(
      zbErr::InvalidParameter,
      Format("A record of %d bytes is shorter than the table's %d", {aSize, static_cast<int64_t>(length)}));
}

// The counterpart of schCheckRecordSize for bookmarks. For a cursor of another kind the known
// length is 0, so only a negative size is refused here.
uint32_t TzbServerCommandHandler::schCheckBookmarkSize(TzbAbstractCursor& aCursor, int64_t aSize) {
  if (aSize == 0) return 0;
  const uint32_t length = schBookmarkLength(aCursor);
  if (aSize >= 0 && aSize >= length) return 0;
  return EzbBaseException::zbSetMessage(
      zbErr::InvalidParameter,
      Format("A bookmark of %d bytes is shorter than the cursor's %d", {aSize, static_cast<int64_t>(length)}));
}

// ---------------------------------------------------------------------------
// Logging

bool TzbServerCommandHandler::schLogging() { return GetEventLogEnabled() && EventLog() != nullptr; }

// Builds an indented line with the value in brackets, padding the label to 10 characters so that
// the brackets line up: "Timeout" gets three spaces, "ClientVers" none. A longer label is not cut
// and moves its bracket to the right.
std::string TzbServerCommandHandler::schLogLine(std::string_view aLabel, std::string_view aValue) {
  std::string line = "  ";
  line += aLabel;
  if (aLabel.size() < 10) line.append(10 - aLabel.size(), ' ');
  line += '[';
  line += aValue;
  line += ']';
  return line;
}

std::string TzbServerCommandHandler::schLogHex(std::string_view aLabel, uint32_t aValue) {
  // Widening from unsigned keeps ids above 0x7FFFFFFF positive; through a signed 32-bit value they
  // would turn negative.
  return schLogLine(aLabel, Format("%x", {static_cast<int64_t>(aValue)}));
}

std::string TzbServerCommandHandler::schLogInt(std::string_view aLabel, int64_t aValue) {
  return schLogLine(aLabel, std::to_string(aValue));
}

std::string TzbServerCommandHandler::schLogBool(std::string_view aLabel, bool aValue) {
  return schLogLine(aLabel, aValue ? "True" : "False");
}

// Takes the raw number, so that a value schCheckOpenMode would refuse can still be logged, as "?".
const char* TzbServerCommandHandler::schOpenModeName(int64_t aValue) noexcept {
  switch (aValue) {
    case omReadOnly: return "omReadOnly";
    case omWriteOnly: return "omWriteOnly";
    case omReadWrite: return "omReadWrite";
    default: return "?";
  }
}

const char* TzbServerCommandHandler::schShareModeName(int64_t aValue) noexcept {
  switch (aValue) {
    case smExclusive: return "smExclusive";
    case smShared: return "smShared";
    case smShareRead: return "smShareRead";
    default: return "?";
  }
}

const char* TzbServerCommandHandler::schLockTypeName(int64_t aValue) noexcept {
  switch (aValue) {
    case zbltNoLock: return "zbltNoLock";
    case zbltReadLock: return "zbltReadLock";
    case zbltWriteLock: return "zbltWriteLock";
    default: return "?";
  }
}

// The switch has no default, which lets a compiler warn when an enumerator is added. The return
// after it serves values outside the enumeration.
const char* TzbServerCommandHandler::schLockPresentName(TzbLockPresent aValue) noexcept {
  switch (aValue) {
    case lpNotAtAll: return "lpNotAtAll";
    case lpYesByUs: return "lpYesByUs";
    case lpYesByAnother: return "lpYesByAnother";
  }
  return "?";
}

// The names are found by position, so their order must match the order of the enumerators in
// TzbClassListType. A value beyond the list gives "?".
const char* TzbServerCommandHandler::schClassListTypeName(TzbClassListType aValue) noexcept {
  static const char* const kNames[] = {"setAutoIncEngines",     "setBlobEngines",         "setIndicesEngines",
                                       "setEncryptionEngines",  "setDefaultDescriptors",  "setValidationDescriptors",
                                       "setRecordDescriptors",  "setRIActionDescriptors"};
  const auto index = static_cast<size_t>(aValue);
  return index < std::size(kNames) ? kNames[index] : "?";
}

// Writes a request as a title, optionally the session id, and then the given lines, all in one
// call to the log.
void TzbServerCommandHandler::schLogRequest(const TzbDataMessage& aMsg, const std::vector<std::string>& aLines,
                                            bool aWithSessionID, const char* aTitle) {
  if (!schLogging()) return;
  std::vector<std::string> lines;
  lines.reserve(aLines.size() + 2);
  // The title is the one given, else the name from the table, else the bare id: a message 266 has
  // no row and is logged as "266".
  const char* title = aTitle ? aTitle : MessageLogName(aMsg.dmMsg);
  lines.emplace_back(title ? title : std::to_string(aMsg.dmMsg));
  if (aWithSessionID) lines.push_back(schLogHex("SessionID", aMsg.dmSessionID));
  lines.insert(lines.end(), aLines.begin(), aLines.end());
  lcLogs(lines);
}

// Writes "-OK-" for 0, otherwise the code in hexadecimal with a text.
void TzbServerCommandHandler::schLogResult(uint32_t aCode) {
  if (!schLogging()) return;
  if (aCode == 0) {
    lcLog("-OK-");
    return;
  }
  uint32_t lastCode = 0;
  std::string text;
  EzbBaseException::GetLastConvertedException(lastCode, text);
  // The last stored text is used only if it belongs to this very code. Otherwise it stems from an
  // earlier error and would mislead, so the general text for the code takes its place.
  if (lastCode != aCode || text.empty()) text = zbErrorCodeToText(aCode);
  lcLog(Format("*ERROR* $%x [%s]", {static_cast<int64_t>(aCode), text}));
}

void TzbServerCommandHandler::schLogValue(const std::string& aLine) {
  if (schLogging()) lcLog(aLine);
}

namespace {

// True for a cursor whose table is enciphered on disk: its records and keys
// stay out of the plain log file.
bool IsEncrypted(TzbAbstractCursor* aCursor) {
  // Without a cursor or a dictionary the answer is false, and the callers go on as for a plain
  // table.
  TzbDataDictionary* dictionary = aCursor ? aCursor->GetDictionary() : nullptr;
  return dictionary && !dictionary->EncryptionEngine.empty();
}

// The array is indexed by the position byte of a bookmark: 4 gives "ippOnKey", and 6 or more gives
// "?".
const char* PositionName(uint8_t aValue) {
  static const char* const kNames[] = {"ippUnknown", "ippBof", "ippOnCrackBefore", "ippOnCrackAfter", "ippOnKey",
                                       "ippEof"};
  return aValue < std::size(kNames) ? kNames[aValue] : "?";
}

// Turns a value into text for the log. Arrays are joined with ", " and may be nested, as each item
// passes through this function again; a byte array is shown as decimal numbers, such as "1, 255".
std::string VariantText(const Variant& aValue) {
  if (!VarIsArray(aValue)) return VarToStr(aValue);
  std::string text;
  // A key of several fields decodes to an array of its values.
  if (const std::vector<Variant>* items = aValue.ArrayItems()) {
    for (const Variant& item : *items) {
      if (!text.empty()) text += ", ";
      text += VariantText(item);
    }
    return text;
  }
  for (uint8_t byte : aValue.AsBytes()) {
    if (!text.empty()) text += ", ";
    text += std::to_string(byte);
  }
  return text;
}

}  // namespace

// Logs a record first as raw bytes and then, if the layout is known, field by field.
void TzbServerCommandHandler::schLogRecord(TzbAbstractCursor* aCursor, const void* aRecord, size_t aSize) {
  if (!schLogging()) return;
  // Has to come before the raw dump, which would otherwise put the content of an encrypted table
  // into the log.
  if (IsEncrypted(aCursor)) {
    lcLog(schLogLine("Record", "*** ENCRYPTED ***"));
    return;
  }
  lcLog("  Record", aRecord, static_cast<int32_t>(aSize));
  TzbDataDictionary* dictionary = aCursor ? aCursor->GetDictionary() : nullptr;
  TzbFieldsDescriptor* fields = dictionary ? dictionary->FieldsDescriptor() : nullptr;
  // A record shorter than the table's is not read field by field.
  if (!fields || !aRecord || aSize < static_cast<size_t>(std::max(fields->RecordLength(), 0))) return;
  const auto* record = static_cast<const uint8_t*>(aRecord);
  std::vector<std::string> lines;
  for (int32_t i = 0; i < fields->FieldCount(); ++i) {
    TzbFieldDescriptor* field = fields->FieldDescriptor(i);
    const TzbFieldType type = field->FieldType();
    std::string value;
    // Tested before the type, so a field that is null is shown as such even if it is a BLOB or a
    // byte array, and no value is decoded for it.
    if (fields->IsRecordFieldNull(i, record)) {
      value = "*** NULL ***";
    } else if (zbcBlobTypes.Contains(type)) {
      value = "*** BLOB ***";
    } else if (type == zbtByteArray) {
      value = "*** BYTES ***";
    } else {
      // A field that cannot be decoded costs only its own value; the loop goes on, and the other
      // fields still reach the log.
      try {
        value = VariantText(fields->GetFieldAsVariant(record, i));
      } catch (...) {
        value = "*** EXCEPT ***";
      }
    }
    // The type serves as an index into the name table, so it is tested first, and a type without a
    // name is shown as "?".
    const char* typeName = type < zbFieldTypeMemberNames.size() ? zbFieldTypeMemberNames[type] : "?";
    lines.push_back("    Field #" + std::to_string(i) + " \"" + field->Name() + "\" " + typeName + " [" + value + "]");
  }
  lcLogs(lines);
}

void TzbServerCommandHandler::schLogBookmark(TzbAbstractCursor* aCursor, const void* aBookmark, size_t aSize) {
  if (!schLogging()) return;
  lcLog("  Bookmark", aBookmark, static_cast<int32_t>(aSize));
  // The fixed fields below are read only when the whole header is there; the readers would
  // otherwise supply zeros that look like real values.
  if (!aBookmark || aSize < zbBookmarkHeaderSize) return;
  // The header is read by offset: hash at 0, index id at 4, position at 8, three single bytes at 9
  // to 11, the reference number at 12 and the key length at 20. A change to the bookmark layout
  // has to be repeated here.
  TzbFixedRecord bm(aBookmark, aSize);
  const int64_t refNr = bm.I64(12);
  const int32_t keyLen = bm.I32(20);
  const bool keyValid = bm.Bool(9);
  // The reference number is shown whole and as its upper and lower 32 bits: 8589934597 is printed
  // as "8589934597 -> 2:5". Both halves are printed as signed numbers.
  lcLogs({"    bmHash    [" + std::to_string(bm.I32(0)) + "]", "    bmIndexID [" + std::to_string(bm.I32(4)) + "]",
          std::string("    bmPos     [") + PositionName(bm.U8(8)) + "]",
          std::string("    bmKeyValid[") + (keyValid ? "True" : "False") + "]",
          std::string("    bmDeleted [") + (bm.Bool(10) ? "True" : "False") + "]",
          "    bmFill1   [" + std::to_string(bm.U8(11)) + "]",
          "    bmRefNr   [" + std::to_string(refNr) + " -> " + std::to_string(static_cast<int32_t>(refNr >> 32)) + ":" +
              std::to_string(static_cast<int32_t>(refNr & 0xFFFFFFFF)) + "]",
          "    bmKeyLen  [" + std::to_string(keyLen) + "]"});
  // Past this point the key length is above zero, so converting it to an unsigned size below
  // cannot turn a negative number into a huge one.
  if (!keyValid || keyLen <= 0 || IsEncrypted(aCursor)) return;
  // The stated key length is the sender's: show no more than is there.
  const size_t shown = std::min(static_cast<size_t>(keyLen), aSize - zbBookmarkHeaderSize);
  lcLog("    bmKey", bm.At(zbBookmarkHeaderSize), static_cast<int32_t>(shown));
  if (!aCursor) return;
  // Decoding is an extra: if the cursor refuses or throws, the raw key above remains the last
  // entry and the request itself is not disturbed.
  Variant decoded;
  try {
    if (aCursor->BookmarkAsVariant(aBookmark, static_cast<uint32_t>(aSize), decoded) == 0)
      lcLog("      Decoded:[" + VariantText(decoded) + "]");
  } catch (...) {
  }
}

// ---------------------------------------------------------------------------
// Create-instance requests

void TzbServerCommandHandler::nmSessionCreateInstance(TzbDataMessage& aMsg) { schCreateInstance(aMsg, nullptr); }
// This form and the ones below pass a class, which makes schCreateInstance read an object id from
// the request and look it up in that class. The session form passes nullptr, and the session
// itself is then the target.
void TzbServerCommandHandler::nmDatabaseCreateInstance(TzbDataMessage& aMsg) {
  schCreateInstance(aMsg, TzbAbstractDatabase::StaticClass());
}
void TzbServerCommandHandler::nmCursorCreateInstance(TzbDataMessage& aMsg) {
  schCreateInstance(aMsg, TzbAbstractCursor::StaticClass());
}
void TzbServerCommandHandler::nmStatementCreateInstance(TzbDataMessage& aMsg) {
  schCreateInstance(aMsg, TzbAbstractStatement::StaticClass());
}
void TzbServerCommandHandler::nmTaskCreateInstance(TzbDataMessage& aMsg) {
  schCreateInstance(aMsg, TzbAbstractTaskInfo::StaticClass());
}
void TzbServerCommandHandler::nmTransContextCreateInstance(TzbDataMessage& aMsg) {
  schCreateInstance(aMsg, TzbAbstractTransContext::StaticClass());
}

// Carries out a create-instance request for a session or for one of its objects. Each path that
// returns normally has sent exactly one reply, so the nm methods above add none of their own.
void TzbServerCommandHandler::schCreateInstance(TzbDataMessage& aMsg, const TMetaClass* aClass) {
  TzbCreateInstanceSeam* seam = zbGetCreateInstanceSeam();
  if (!seam) {
    // Nothing can read the request; the answer keeps the remoting form.
    const HRESULT result = E_NOINTERFACE;
    // Writes by hand the short form of the answer: an integer tag followed by the four bytes of
    // the HRESULT.
    TzbReplyWriter reply(aMsg.dmMsg);
    reply.WriteTag(vaInt32);
    reply.Write(&result, sizeof result);
    reply.Send();
    return;
  }
  // Reads the caller's call context block first.
  std::unique_ptr<TzbCreateInstanceRequest> request = seam->OpenRequest(aMsg);
  TzbServerObjectRef<TzbAbstractSession> session;
  // Whatever code the lookup gives, the client gets zbE_HANDLE, because this reply carries an
  // HRESULT and not one of the engine's error codes.
  if (schLookupSession(aMsg, session) != 0) {
    request->SendReply(zbE_HANDLE);
    return;
  }
  // Each step runs only while all before it passed.
  HRESULT result = S_OK;
  TzbIntf<IzbSessionNotifications> notifications;
  // The new instance is given the notifications interface of the transport's session callback.
  // Without that interface the request ends with E_NOTIMPL, before any object is looked up.
  if (!Supports(TzbBaseTransport::GetSessionCallback().Get(), notifications)) result = E_NOTIMPL;

  TzbAbstractServerObject* target = session.Get();
  // Declared outside the block that fills it, so the hold on the object lasts until the function
  // ends. In the inner block it would be released while target still points to the object.
  TzbServerObjectHold object;
  if (result == S_OK && aClass) {
    // The request is read in sequence: the call context was consumed by OpenRequest, and the
    // object id is read before CreateInstance takes over. With a null class no id is read.
    const auto id = static_cast<TzbBaseID>(request->ReadObjectID());
    if (TzbAbstractServerObject::LookupByID(aClass, aMsg.dmSessionID, id, object) != 0)
      result = zbE_HANDLE;
    else
      target = object.Get();
  }
  // The lambda captures target as a plain pointer. It stays usable during the call because session
  // and object, declared above, are still in scope.
  if (result == S_OK)
    result = request->CreateInstance(
        [target](const std::string& aName, const TGUID& aClassID, const TGUID& aInterfaceID, void** aInterface) {
          return target->CreateInstanceFor(aName, aClassID, nullptr, aInterfaceID, aInterface);
        },
        notifications.Get());
  // Also reached after a failed step, in which case result holds the code of the first step that
  // failed.
  request->SendReply(result);
}
