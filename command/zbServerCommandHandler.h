#pragma once
// The server's command handler: the transports hand it every received
// request on their worker threads; it turns each numbered request into one
// call on the abstract server objects of the engine it is linked to and
// answers through the transport serving the calling thread.
//
// One message method per request id. Every method follows the same steps:
//
//   read the request (fixed record in place, or a value stream)
//     -> log the request entry (only while logging is on)
//     -> look up the addressed object in the caller's session (9990)
//     -> call the operation of the same name; its result is the code
//     -> log the result and, on success, the reply's values
//     -> reply once, with the request's own id
//
// Fixed-size replies keep their size, zero-filled, when the code is not 0.
// The handler keeps no state per request outside a method's locals, so many
// threads may run its methods at once, also for one session; the engine
// serialises the calls on a session's objects.
//
// Combined reply (id 255, zbllDataMessageQueue.h): parts back to back, each a 12-byte header
//
//   offset  width  field
//        0      4  message id of the part, int32
//        4      4  length of the part with this header, int32
//        8      4  error code of the part, int32
//       12    len  the part's reply data (zero when its call failed)
//
// The first part answers the request, each further part a request the
// client is expected to send next.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dictionary/zbsdServerServices.h"
#include "dictionary/zbsdTypes.h"
#include "foundation/zbllTypes.h"
#include "transport/zbllDataMessageQueue.h"
#include "transport/zbllTransport.h"

class TStringList;
class TzbMemoryStream;
class TzbReader;

// A fixed request record, read where it lies in the body. The handler has
// checked the body's length against the record's size before any read
// (TzbServerCommandHandler::schCheckFixedSize); reads beyond the body are
// our own mistake and give zero in release builds.
class TzbFixedRecord {
 public:
  explicit TzbFixedRecord(const TzbDataMessage& aMsg) noexcept;
  TzbFixedRecord(const void* aData, size_t aLength) noexcept
      : frData(static_cast<const uint8_t*>(aData)), frLength(aData ? aLength : 0) {}

  size_t Length() const noexcept { return frLength; }
  const uint8_t* At(size_t aOffset) const noexcept;
  uint8_t U8(size_t aOffset) const noexcept;
  uint16_t U16(size_t aOffset) const noexcept;
  uint32_t U32(size_t aOffset) const noexcept;
  int32_t I32(size_t aOffset) const noexcept { return static_cast<int32_t>(U32(aOffset)); }
  int64_t I64(size_t aOffset) const noexcept;
  bool Bool(size_t aOffset) const noexcept { return U8(aOffset) != 0; }
  // A 256-byte short string: a length byte and that many characters of the
  // ANSI code page, as the engine's text.
  std::string ShortString(size_t aOffset) const;

 private:
  const uint8_t* frData;
  size_t frLength;
};

// aText in the ANSI code page as a short string of 256 bytes: length byte,
// at most 255 bytes of text, zero behind.
void zbTextToShortString(std::string_view aText, uint8_t (&aShortString)[256]);
// The engine's text in the ANSI code page, and back.
std::string zbTextToAnsi(std::string_view aText);
std::string zbAnsiToText(std::string_view aAnsi);

class TzbServerCommandHandler : public TzbBaseCommandHandler {
  ZB_CLASS(TzbServerCommandHandler, TzbBaseCommandHandler)

 public:
  explicit TzbServerCommandHandler(TComponent* aOwner);
  ~TzbServerCommandHandler() override;

  TzbBaseServerEngine* ServerEngine() const noexcept { return schServerEngine; }
  // While inactive; links the handler with the engine both ways.
  virtual void SetServerEngine(TzbBaseServerEngine* aValue);

  uint32_t bchAddSession(TzbBaseTransport* aTransport, const std::string& aUserName, const std::string& aPassword,
                         const std::string& aConnectedFrom, uint32_t aTimeout, int32_t aClientVersion,
                         TzbSessionID& aSessionID, int32_t& aServerVersion) override;
  uint32_t bchRemoveSession(TzbBaseTransport* aTransport, TzbSessionID aSessionID) override;
  void bchSessionFailed(TzbBaseTransport* aTransport, TzbSessionID aSessionID) override;
  void bchSessionConnectionAway(TzbBaseTransport* aTransport, TzbSessionID aSessionID, uint32_t aWindowMs) override;
  // Sends the message to its message method; one without goes to
  // DefaultHandler.
  void bchProcess(TzbDataMessage& aMsg) override;
  TGUID bchGetServerGuid() override;
  std::string bchGetServerName() override;

  void zbcNotification(TzbComponent* aSender, TzbNotifyOp aOp, void* aParam) override;

  // --- The message table -----------------------------------------------------

  using TzbMessageMethod = void (TzbServerCommandHandler::*)(TzbDataMessage& aMsg);
  // The method of aMsgID; nil when it has none.
  static TzbMessageMethod FindMessageMethod(TzbMsgID aMsgID) noexcept;
  // The log name of aMsgID (its message name without "nm"); nil when none.
  static const char* MessageLogName(TzbMsgID aMsgID) noexcept;
  // Every id that has a method, ascending.
  static std::vector<TzbMsgID> MessageIDs();

  // --- Create-instance requests (remoting) -----------------------------------
  void nmSessionCreateInstance(TzbDataMessage& aMsg);       // 353
  void nmDatabaseCreateInstance(TzbDataMessage& aMsg);      // 609
  void nmCursorCreateInstance(TzbDataMessage& aMsg);        // 993
  void nmStatementCreateInstance(TzbDataMessage& aMsg);     // 1249
  void nmTaskCreateInstance(TzbDataMessage& aMsg);          // 1505
  void nmTransContextCreateInstance(TzbDataMessage& aMsg);  // 2401

  // --- Session requests (zbServerCommandHandlerSession.cpp) ------------------
  void nmSessionAliasAdd(TzbDataMessage& aMsg);             // 257
  void nmSessionAliasDelete(TzbDataMessage& aMsg);          // 258
  void nmSessionAliasModify(TzbDataMessage& aMsg);          // 259
  void nmSessionAliasGetList(TzbDataMessage& aMsg);         // 260
  void nmSessionAliasGetPath(TzbDataMessage& aMsg);         // 261
  void nmSessionAliasAdd3(TzbDataMessage& aMsg);            // 262
  void nmSessionAliasDelete3(TzbDataMessage& aMsg);         // 263
  void nmSessionAliasModify3(TzbDataMessage& aMsg);         // 264
  void nmSessionAliasGetPath3(TzbDataMessage& aMsg);        // 265
  void nmSessionCloseInactiveFolders(TzbDataMessage& aMsg); // 273
  void nmSessionCloseInactiveTables(TzbDataMessage& aMsg);  // 274
  void nmSessionDatabaseOpen(TzbDataMessage& aMsg);         // 289
  void nmSessionDatabaseOpen2(TzbDataMessage& aMsg);        // 290
  void nmSessionGetRegisteredEngines(TzbDataMessage& aMsg); // 305
  void nmSessionPasswordAdd(TzbDataMessage& aMsg);          // 321
  void nmSessionPasswordRemove(TzbDataMessage& aMsg);       // 322
  void nmSessionPasswordRemoveAll(TzbDataMessage& aMsg);    // 323
  void nmSessionTransContextCreate(TzbDataMessage& aMsg);   // 337
  void nmSessionFailed(TzbDataMessage& aMsg);               // 497
  void nmSessionFailedPermanent(TzbDataMessage& aMsg);      // 498

  // --- Database cursor-open and information (zbServerCommandHandlerDatabase.cpp)
  void nmDatabaseGetChangedTables(TzbDataMessage& aMsg);    // 550
  void nmDatabaseCursorOpen(TzbDataMessage& aMsg);          // 561
  void nmDatabaseCursorOpen2(TzbDataMessage& aMsg);         // 562
  void nmDatabaseGetFreeSpace(TzbDataMessage& aMsg);        // 593
  void nmDatabaseGetPath(TzbDataMessage& aMsg);             // 594
  void nmDatabaseGetPath3(TzbDataMessage& aMsg);            // 595

  // --- Cursor positioning (zbServerCommandHandlerPositioning.cpp) ------------
  void nmCursorSetToBegin(TzbDataMessage& aMsg);            // 769
  void nmCursorSetToCursor(TzbDataMessage& aMsg);           // 770
  void nmCursorSetToEnd(TzbDataMessage& aMsg);              // 771
  void nmCursorSetToFilter(TzbDataMessage& aMsg);           // 772
  void nmCursorGetBookmark(TzbDataMessage& aMsg);           // 785
  void nmCursorCompareBookmarks(TzbDataMessage& aMsg);      // 786
  void nmCursorSetToBookmark(TzbDataMessage& aMsg);         // 787
  void nmCursorRecNoGet(TzbDataMessage& aMsg);              // 790
  void nmCursorRecNoSet(TzbDataMessage& aMsg);              // 791
  void nmCursorDuplicate(TzbDataMessage& aMsg);             // 961
  void nmCursorSetTimeout(TzbDataMessage& aMsg);            // 1008
  void nmCursorClose(TzbDataMessage& aMsg);                 // 1023

  // --- Cursor records (zbServerCommandHandlerRecords.cpp) --------------------
  void nmCursorRecordGet(TzbDataMessage& aMsg);             // 801
  void nmCursorRecordGetNext(TzbDataMessage& aMsg);         // 802
  void nmCursorRecordGetPrior(TzbDataMessage& aMsg);        // 803
  void nmCursorRecordInsert(TzbDataMessage& aMsg);          // 817
  void nmCursorRecordModify(TzbDataMessage& aMsg);          // 818
  void nmCursorRecordDelete(TzbDataMessage& aMsg);          // 819
  void nmCursorRecordIsLocked(TzbDataMessage& aMsg);        // 833
  void nmCursorRecordLockRelease(TzbDataMessage& aMsg);     // 834
  void nmCursorAutoIncGet(TzbDataMessage& aMsg);            // 849
  void nmCursorAutoIncSet(TzbDataMessage& aMsg);            // 850
  void nmCursorRecordGetForKey(TzbDataMessage& aMsg);       // 884
  void nmCursorRecordGetBatch(TzbDataMessage& aMsg);        // 897
  void nmCursorRecordInsertBatch(TzbDataMessage& aMsg);     // 898
  void nmCursorCopyRecords(TzbDataMessage& aMsg);           // 899
  void nmCursorDeleteRecords(TzbDataMessage& aMsg);         // 900
  void nmCursorRecordGetBatch2(TzbDataMessage& aMsg);       // 901
  void nmCursorCopyRecordsEx(TzbDataMessage& aMsg);         // 902

 protected:
  // True for the handler's own engine: starting the handler starts it.
  bool scDependsOn(TzbStateComponent* aOther) override;
  // An id without a method: the started plugin command handlers may take
  // it; when none does, the transport answers 15522.
  virtual void DefaultHandler(TzbDataMessage& aMsg);

  // --- Helpers every message method uses -------------------------------------

  // Answers the request the calling thread serves, with the request's id.
  static void schReply(const TzbDataMessage& aMsg, uint32_t aCode, const void* aData = nullptr, size_t aLen = 0);
  // The same with the bytes of aData (a reply stream) as the reply data.
  static void schReply(const TzbDataMessage& aMsg, uint32_t aCode, TzbMemoryStream& aData);
  // Replies 255 with code 0 and aLen bytes of parts (zbWriteSubMessage).
  static void schReplyCombined(const void* aParts, size_t aLen);
  // 0 when a reply of aSize bytes fits the serving transport's largest
  // message; else 9986 with a text naming both sizes. Check before sizing a
  // buffer by a number taken from a request.
  static uint32_t schCheckReplySize(uint64_t aSize);

  // True when the body holds a fixed record of aSize bytes. Otherwise it
  // answers 9986 ("Invalid parameter.") with no data, and the method ends
  // without calling anything.
  static bool schCheckFixedSize(const TzbDataMessage& aMsg, size_t aSize);
  // 0 when aValue is one of the aCount members of an enumeration; else 9986
  // with a text naming aWhat: narrowed, a value out of range would be read
  // as another member or none.
  static uint32_t schCheckRange(const char* aWhat, int64_t aValue, int64_t aCount);
  // schCheckRange for the enumerations requests carry most often.
  static uint32_t schCheckOpenMode(int64_t aValue);
  static uint32_t schCheckShareMode(int64_t aValue);
  static uint32_t schCheckLockType(int64_t aValue);
  // A bracketed block of aSize bytes (list begin, the bytes, list end) read
  // into a zero-filled buffer of max(aSize, aMinSize) bytes. A negative size
  // or one beyond the bytes left raises as a stream that ends early does,
  // before anything is allocated.
  static std::vector<uint8_t> schReadBlock(TzbReader& aReader, TzbDataMessageStream& aStream, int64_t aSize,
                                           size_t aMinSize = 0);

  // 0 and the object of the caller's session held for the method, or 9990
  // (also for an object of another family or one being destroyed).
  template <class T>
  static uint32_t schLookup(const TzbDataMessage& aMsg, TzbBaseID aID, TzbServerObjectRef<T>& aObject) noexcept {
    return TzbAbstractServerObject::LookupByID<T>(aMsg.dmSessionID, aID, aObject);
  }
  // The caller's own session, or 9990.
  static uint32_t schLookupSession(const TzbDataMessage& aMsg,
                                   TzbServerObjectRef<TzbAbstractSession>& aSession) noexcept;

  // The cursor's record length (its table's fields descriptor); 0 when it
  // has no dictionary.
  static uint32_t schRecordLength(TzbAbstractCursor& aCursor);
  // The length of a bookmark of the cursor's current index; 0 when unknown.
  static uint32_t schBookmarkLength(TzbAbstractCursor& aCursor);
  // 0 when aSize is 0 (nothing wanted) or at least the cursor's length;
  // else 9986 with its text, as the cursor would overrun a shorter buffer.
  static uint32_t schCheckRecordSize(TzbAbstractCursor& aCursor, int64_t aSize);
  static uint32_t schCheckBookmarkSize(TzbAbstractCursor& aCursor, int64_t aSize);

  // Logging. Nothing may be formatted unless schLogging() is true.
  bool schLogging();
  // "  " + aLabel padded to ten characters + "[" + aValue + "]".
  static std::string schLogLine(std::string_view aLabel, std::string_view aValue);
  static std::string schLogHex(std::string_view aLabel, uint32_t aValue);
  static std::string schLogInt(std::string_view aLabel, int64_t aValue);
  static std::string schLogBool(std::string_view aLabel, bool aValue);
  // Of the value as read, before it is known to be a member ("?" if not).
  static const char* schOpenModeName(int64_t aValue) noexcept;
  static const char* schShareModeName(int64_t aValue) noexcept;
  static const char* schLockTypeName(int64_t aValue) noexcept;
  static const char* schLockPresentName(TzbLockPresent aValue) noexcept;
  static const char* schClassListTypeName(TzbClassListType aValue) noexcept;
  // The request entry: the title (the message's log name unless aTitle is
  // given), "  SessionID [%x]" unless aWithSessionID is false, then aLines.
  void schLogRequest(const TzbDataMessage& aMsg, const std::vector<std::string>& aLines, bool aWithSessionID = true,
                     const char* aTitle = nullptr);
  // "-OK-", or "*ERROR* $%x [%s]" with the thread's text for that code.
  void schLogResult(uint32_t aCode);
  // One value entry (a line made by schLogLine and the like).
  void schLogValue(const std::string& aLine);
  // A record image as a data block titled "  Record", then one line per
  // field when the cursor is known; an encrypted table's record only as
  // "  Record    [*** ENCRYPTED ***]".
  void schLogRecord(TzbAbstractCursor* aCursor, const void* aRecord, size_t aSize);
  // A bookmark as a data block titled "  Bookmark", then its fields and,
  // when the cursor is known, its decoded key; an encrypted table's key
  // bytes are left out.
  void schLogBookmark(TzbAbstractCursor* aCursor, const void* aBookmark, size_t aSize);

 private:
  // Create-instance steps shared by the six families; aClass nil for the
  // session itself.
  void schCreateInstance(TzbDataMessage& aMsg, const TMetaClass* aClass);
  // 11114 with its text: a session callback without an engine.
  static uint32_t schNoEngine();

  TzbBaseServerEngine* schServerEngine = nullptr;  // linked

  // --- Session, database, positioning and record requests --------------------
  // Each logs the request entry, looks the caller's session up (9990), calls
  // the operation and logs the result; the caller replies. aEnforce is nil
  // for the older forms, which neither send nor log it.
  uint32_t schSessionAliasAdd(const TzbDataMessage& aMsg, const std::string& aAlias, const std::string& aPath,
                              const bool* aEnforce);
  uint32_t schSessionAliasDelete(const TzbDataMessage& aMsg, const std::string& aAlias);
  uint32_t schSessionAliasModify(const TzbDataMessage& aMsg, const std::string& aAlias, const std::string& aNewName,
                                 const std::string& aNewPath, const bool* aEnforce);
  // aPath is empty unless the code is 0.
  uint32_t schSessionAliasGetPath(const TzbDataMessage& aMsg, const std::string& aAlias, std::string& aPath);
  // A request without a body, logged with its title and session alone.
  uint32_t schSessionCall(const TzbDataMessage& aMsg, uint32_t (*aCall)(TzbAbstractSession& aSession));
  // 321 and 322: reads the password, which is never logged.
  uint32_t schSessionPassword(TzbDataMessage& aMsg, bool aAdd);

  // 561 and 562 after the request is read: opens the cursor and writes its
  // id, index id and dictionary (secrets left empty) into aReply; a failure
  // after the open frees the cursor again and empties aReply.
  uint32_t schDatabaseCursorOpen(const TzbDataMessage& aMsg, uint32_t aDatabaseID, const std::string& aTableName,
                                 const std::string& aPassword, int64_t aOpenMode, int64_t aShareMode,
                                 uint32_t aTimeout, TzbMemoryStream& aReply);
  // 594 and 595: the database's path, or the code and an empty path.
  uint32_t schDatabaseGetPath(const TzbDataMessage& aMsg, std::string& aPath);

  // The request entry of a cursor request: "  CursorID  [%x]" and aLines.
  void schLogCursorRequest(const TzbDataMessage& aMsg, uint32_t aCursorID, std::vector<std::string> aLines = {},
                           const char* aTitle = nullptr);
  // A fixed record that names one cursor at offset 0 and whose operation
  // answers only a code: read, log, look up, call, log the result, reply.
  void schCursorCall(TzbDataMessage& aMsg, size_t aSize, uint32_t (*aCall)(TzbAbstractCursor& aCursor,
                                                                          const TzbFixedRecord& aRecord));
  // 786 and 787: the bookmark size read from the stream, checked before
  // anything is shaped by it (9986 for a negative one).
  static uint32_t schCheckBlockSize(int64_t aSize);

  // 801, 802 and 803.
  void schRecordRead(TzbDataMessage& aMsg,
                     uint32_t (*aRead)(TzbAbstractCursor& aCursor, TzbLockType aLockType, uint8_t* aRecord));
  // 801, 802, 803 and 884: the record reply, single or combined with the
  // bookmark of the record read. aRead reads into its buffer (nil when no
  // record is wanted).
  template <class F>
  void schRecordReadReply(const TzbDataMessage& aMsg, TzbAbstractCursor& aCursor, uint32_t aRecordSize,
                          uint32_t aBookmarkSize, bool aLogRecord, F&& aRead);
  // 817 and 818 after the request is read.
  void schRecordWrite(const TzbDataMessage& aMsg, uint32_t aCursorID, bool aInsert, int64_t aLockType,
                      bool aReleaseLock, int64_t aRecSize, std::vector<uint8_t>& aRecord, int64_t aBMSize);
  // 897 and 901.
  void schRecordGetBatch(TzbDataMessage& aMsg, size_t aSize, bool aWithMaxRecords);
  // 899 and 902.
  void schCopyRecords(TzbDataMessage& aMsg, bool aEx);

  // --- Index, BLOB, lock and statement requests --------------------------------
 public:
  // Index, key, range and filter (zbServerCommandHandlerIndices.cpp)
  void nmCursorFilterAddCustom(TzbDataMessage& aMsg);       // 865
  void nmCursorFilterSetTimeout(TzbDataMessage& aMsg);      // 866
  void nmCursorFilterActivate(TzbDataMessage& aMsg);        // 867
  void nmCursorFilterDeactivate(TzbDataMessage& aMsg);      // 868
  void nmCursorFilterRemove(TzbDataMessage& aMsg);          // 869
  void nmCursorKeyFilterAddCustom(TzbDataMessage& aMsg);    // 874
  void nmCursorKeyFilterActivate(TzbDataMessage& aMsg);     // 875
  void nmCursorKeyFilterDeactivate(TzbDataMessage& aMsg);   // 876
  void nmCursorKeyFilterRemove(TzbDataMessage& aMsg);       // 877
  void nmCursorSwitchToIndex(TzbDataMessage& aMsg);         // 881
  void nmCursorGetIndexID(TzbDataMessage& aMsg);            // 882
  void nmCursorSetToKey(TzbDataMessage& aMsg);              // 883
  void nmCursorRangeReset(TzbDataMessage& aMsg);            // 885
  void nmCursorRangeSet(TzbDataMessage& aMsg);              // 886
  void nmCursorCompareKeys(TzbDataMessage& aMsg);           // 887
  void nmCursorSwitchToIndex3(TzbDataMessage& aMsg);        // 888

  // BLOBs and table streams (zbServerCommandHandlerBlobs.cpp)
  void nmCursorBlobCreate(TzbDataMessage& aMsg);            // 913
  void nmCursorBlobCreateFile(TzbDataMessage& aMsg);        // 914
  void nmCursorBlobDelete(TzbDataMessage& aMsg);            // 915
  void nmCursorBlobFree(TzbDataMessage& aMsg);              // 916
  void nmCursorBlobRead(TzbDataMessage& aMsg);              // 917
  void nmCursorBlobWrite(TzbDataMessage& aMsg);             // 918
  void nmCursorBlobTruncate(TzbDataMessage& aMsg);          // 919
  void nmCursorBlobGetLength(TzbDataMessage& aMsg);         // 920
  void nmCursorBlobGetLengthEx(TzbDataMessage& aMsg);       // 922
  void nmCursorTableStreamGetList(TzbDataMessage& aMsg);    // 929
  void nmCursorTableStreamWrite(TzbDataMessage& aMsg);      // 930
  void nmCursorTableStreamRead(TzbDataMessage& aMsg);       // 931
  void nmCursorTableStreamDelete(TzbDataMessage& aMsg);     // 932
  void nmCursorTableStreamDelete3(TzbDataMessage& aMsg);    // 933
  void nmCursorTableStreamRead3(TzbDataMessage& aMsg);      // 934
  void nmCursorTableStreamGetList3(TzbDataMessage& aMsg);   // 935
  void nmCursorBlobCreate2(TzbDataMessage& aMsg);           // 2193
  void nmCursorBlobCreateFile2(TzbDataMessage& aMsg);       // 2194
  void nmCursorBlobDelete2(TzbDataMessage& aMsg);           // 2195
  void nmCursorBlobFree2(TzbDataMessage& aMsg);             // 2196
  void nmCursorBlobRead2(TzbDataMessage& aMsg);             // 2197
  void nmCursorBlobWrite2(TzbDataMessage& aMsg);            // 2198
  void nmCursorBlobTruncate2(TzbDataMessage& aMsg);         // 2199
  void nmCursorBlobGetLength2(TzbDataMessage& aMsg);        // 2202

  // Locks, counts, options and password (zbServerCommandHandlerLocks.cpp)
  void nmCursorTableIsLocked(TzbDataMessage& aMsg);         // 945
  void nmCursorTableLockAcquire(TzbDataMessage& aMsg);      // 946
  void nmCursorTableLockRelease(TzbDataMessage& aMsg);      // 947
  void nmCursorChangePassword(TzbDataMessage& aMsg);        // 962
  void nmCursorGetRecordCount(TzbDataMessage& aMsg);        // 977
  void nmCursorGetRecordCountAsync(TzbDataMessage& aMsg);   // 978
  void nmCursorGetRecordCountEx(TzbDataMessage& aMsg);      // 979
  void nmCursorGetRecordCountExAsync(TzbDataMessage& aMsg); // 980
  void nmCursorOptionClear(TzbDataMessage& aMsg);           // 1011
  void nmCursorOptionSet(TzbDataMessage& aMsg);             // 1012
  void nmCursorOptionGet(TzbDataMessage& aMsg);             // 1013
  void nmCursorOptionGetEffective(TzbDataMessage& aMsg);    // 1014
  void nmCursorOptionList(TzbDataMessage& aMsg);            // 1015
  void nmCursorOptionListEffective(TzbDataMessage& aMsg);   // 1016

  // Statements (zbServerCommandHandlerStatements.cpp)
  void nmDatabaseStatementAlloc(TzbDataMessage& aMsg);      // 577
  void nmDatabaseStatementExecDirect(TzbDataMessage& aMsg); // 578
  void nmStatementPrepare(TzbDataMessage& aMsg);            // 1025
  void nmStatementExec(TzbDataMessage& aMsg);               // 1026
  void nmStatementSetParams(TzbDataMessage& aMsg);          // 1027
  void nmStatementGetParams(TzbDataMessage& aMsg);          // 1028

 private:
  // 0 when aKeyLen bytes of key data hold what the cursor reads: a whole key
  // of its current index (aDirectKey) or a whole record to build the key
  // from. Else 9986 with its text. Cursors that cannot tell their key
  // length check the key themselves. (A key sent as nil is not checked.)
  static uint32_t schCheckKeyData(TzbAbstractCursor& aCursor, bool aDirectKey, int64_t aKeyLen);
  // 865 and 874: the cursor id as raw bytes, then a filter descriptor.
  void schFilterAdd(TzbDataMessage& aMsg, bool aKeyFilter);
  // 867 to 869 and 875 to 877: a cursor id and a filter id.
  void schFilterCall(TzbDataMessage& aMsg, const char* aLabel,
                     uint32_t (*aCall)(TzbAbstractCursor& aCursor, uint32_t aFilterID));
  // 881 and 888 after the request is read; aNewIndexID holds the index id now
  // in use, 0 unless the code is 0.
  uint32_t schSwitchToIndex(const TzbDataMessage& aMsg, uint32_t aCursorID, const std::string& aIndexName,
                            int32_t aIndexID, bool aPosnOnRec, int32_t& aNewIndexID);

  // The BLOB requests after they are read. A nil aFieldNo is an older
  // request without a field number: field -1, and no "FieldNo" line logged.
  // 913, 2193, 914 and 2194 (a file name given): replies the eight bytes.
  uint32_t schBlobCreate(const TzbDataMessage& aMsg, uint32_t aCursorID, const int32_t* aFieldNo,
                         const std::string* aFileName);
  // A request answered with its code alone.
  void schBlobCall(const TzbDataMessage& aMsg, uint32_t aCursorID, std::vector<std::string> aLines,
                   uint32_t (*aCall)(TzbAbstractCursor& aCursor, int32_t aFieldNo, int64_t aBlobNr, uint32_t aValue),
                   int32_t aFieldNo, int64_t aBlobNr, uint32_t aValue);
  // Looks the cursor up and reads at most aLen bytes from aOffset into
  // aStream from position aStart on; the stream grows only by what the
  // cursor reads. On failure the stream is emptied.
  uint32_t schBlobRead(const TzbDataMessage& aMsg, uint32_t aCursorID, int32_t aFieldNo, int64_t aBlobNr,
                       uint32_t aOffset, uint32_t aLen, bool aReadOrg, TzbMemoryStream& aStream, int32_t aStart);
  // 918 and 2198: aLen bytes at aData, in place; aBytesLeft is what the
  // body holds from aData on. Replies.
  uint32_t schBlobWrite(const TzbDataMessage& aMsg, uint32_t aCursorID, const int32_t* aFieldNo, int64_t aBlobNr,
                        uint32_t aOffset, int64_t aLen, const uint8_t* aData, int64_t aBytesLeft);
  // 920, 922 and 2202 (a nil aReadOrg: not sent, false). Replies.
  void schBlobGetLength(const TzbDataMessage& aMsg, uint32_t aCursorID, const int32_t* aFieldNo, int64_t aBlobNr,
                        const bool* aReadOrg);
  // 929 and 935: the stream names, or the code and an empty list.
  uint32_t schTableStreamGetList(const TzbDataMessage& aMsg, TStringList& aList);
  void schTableStreamRead(const TzbDataMessage& aMsg, uint32_t aCursorID, const std::string& aName);
  void schTableStreamDelete(const TzbDataMessage& aMsg, uint32_t aCursorID, const std::string& aName);

  // 978 and 980: the task id of a count made as a server task.
  void schRecordCountAsync(TzbDataMessage& aMsg, size_t aSize, bool aEx);
  // 1013 and 1014, 1015 and 1016: the reads of the cursor's options.
  void schCursorOptionGet(TzbDataMessage& aMsg, bool aEffective);
  void schCursorOptionList(TzbDataMessage& aMsg, bool aEffective);

  // The parameter list of 578 and 1027: 0, or 9986 (a count or a length
  // beyond the bytes left, a negative one, a type out of range) with
  // nothing kept. aParamsVersion is 1 when the request names none.
  static uint32_t schReadParams(TzbReader& aReader, TzbDataMessageStream& aStream, TzbSqlParamList& aParams,
                                int32_t& aParamsVersion);
  // The optional statement type of 578 and 1025 (present when the next
  // value is an integer); 9986 for a type out of range.
  static uint32_t schReadStatementType(TzbReader& aReader, TzbStatementType& aType);

  // --- Table, task, transaction and object requests ---------------------------
 public:
  // Table maintenance (zbServerCommandHandlerTables.cpp)
  void nmDatabaseTableBuild(TzbDataMessage& aMsg);          // 529
  void nmDatabaseTablePack(TzbDataMessage& aMsg);           // 530
  void nmDatabaseTableRebuildIndex(TzbDataMessage& aMsg);   // 531
  void nmDatabaseTableRestructure(TzbDataMessage& aMsg);    // 532
  void nmDatabaseTableAddIndex(TzbDataMessage& aMsg);       // 533
  void nmDatabaseTableDropIndex(TzbDataMessage& aMsg);      // 534
  void nmDatabaseTableRename(TzbDataMessage& aMsg);         // 535
  void nmDatabaseTableDelete(TzbDataMessage& aMsg);         // 536
  void nmDatabaseTableEmpty(TzbDataMessage& aMsg);          // 537
  void nmDatabaseTableRecover(TzbDataMessage& aMsg);        // 538
  void nmDatabaseTableChangePassword(TzbDataMessage& aMsg); // 539
  void nmDatabaseTableBackup(TzbDataMessage& aMsg);         // 540
  void nmDatabaseTableVerifyChecksum(TzbDataMessage& aMsg); // 541
  void nmDatabaseTableExists(TzbDataMessage& aMsg);         // 545
  void nmDatabaseTableGetDictionary(TzbDataMessage& aMsg);  // 546
  void nmDatabaseTableGetList(TzbDataMessage& aMsg);        // 547
  void nmDatabaseTableAutoIncGet(TzbDataMessage& aMsg);     // 548
  void nmDatabaseTablePack2(TzbDataMessage& aMsg);          // 1810
  void nmDatabaseTableRebuildIndex2(TzbDataMessage& aMsg);  // 1811
  void nmDatabaseTableRestructure2(TzbDataMessage& aMsg);   // 1812
  void nmDatabaseTableDropIndex2(TzbDataMessage& aMsg);     // 1814
  void nmDatabaseTableRename2(TzbDataMessage& aMsg);        // 1815
  void nmDatabaseTableDelete2(TzbDataMessage& aMsg);        // 1816
  void nmDatabaseTableEmpty2(TzbDataMessage& aMsg);         // 1817
  void nmDatabaseTableRecover2(TzbDataMessage& aMsg);       // 1818
  void nmDatabaseTableExists2(TzbDataMessage& aMsg);        // 1825
  void nmDatabaseTableGetDictionary2(TzbDataMessage& aMsg); // 1826

  // Tasks (zbServerCommandHandlerTasks.cpp)
  void nmTaskGetStatus(TzbDataMessage& aMsg);               // 1281
  void nmTaskCancel(TzbDataMessage& aMsg);                  // 1282
  void nmTaskGetStatus30500(TzbDataMessage& aMsg);          // 1283

  // Transactions of databases and contexts (zbServerCommandHandlerTransactions.cpp)
  void nmDatabaseTransactionStart(TzbDataMessage& aMsg);            // 513
  void nmDatabaseTransactionStartWith(TzbDataMessage& aMsg);        // 514
  void nmDatabaseTransactionCommit(TzbDataMessage& aMsg);           // 515
  void nmDatabaseTransactionRollback(TzbDataMessage& aMsg);         // 516
  void nmDatabaseTransactionCorrupted(TzbDataMessage& aMsg);        // 517
  void nmDatabaseTransactionGetLevel(TzbDataMessage& aMsg);         // 518
  void nmTransContextTransactionStart(TzbDataMessage& aMsg);        // 2305
  void nmTransContextTransactionStartWith(TzbDataMessage& aMsg);    // 2306
  void nmTransContextTransactionCommit(TzbDataMessage& aMsg);       // 2307
  void nmTransContextTransactionRollback(TzbDataMessage& aMsg);     // 2308
  void nmTransContextTransactionCorrupted(TzbDataMessage& aMsg);    // 2309
  void nmTransContextTransactionGetLevel(TzbDataMessage& aMsg);     // 2310

  // Object options, time-outs and close (zbServerCommandHandlerObjects.cpp)
  void nmSessionSetTimeout(TzbDataMessage& aMsg);                   // 496
  void nmSessionOptionClear(TzbDataMessage& aMsg);                  // 499
  void nmSessionOptionSet(TzbDataMessage& aMsg);                    // 500
  void nmSessionOptionGet(TzbDataMessage& aMsg);                    // 501
  void nmSessionOptionGetEffective(TzbDataMessage& aMsg);           // 502
  void nmSessionOptionList(TzbDataMessage& aMsg);                   // 503
  void nmSessionOptionListEffective(TzbDataMessage& aMsg);          // 504
  void nmDatabaseSetTimeout(TzbDataMessage& aMsg);                  // 752
  void nmDatabaseOptionClear(TzbDataMessage& aMsg);                 // 755
  void nmDatabaseOptionSet(TzbDataMessage& aMsg);                   // 756
  void nmDatabaseOptionGet(TzbDataMessage& aMsg);                   // 757
  void nmDatabaseOptionGetEffective(TzbDataMessage& aMsg);          // 758
  void nmDatabaseOptionList(TzbDataMessage& aMsg);                  // 759
  void nmDatabaseOptionListEffective(TzbDataMessage& aMsg);         // 760
  void nmDatabaseClose(TzbDataMessage& aMsg);                       // 767
  void nmStatementSetTimeout(TzbDataMessage& aMsg);                 // 1264
  void nmStatementOptionClear(TzbDataMessage& aMsg);                // 1267
  void nmStatementOptionSet(TzbDataMessage& aMsg);                  // 1268
  void nmStatementOptionGet(TzbDataMessage& aMsg);                  // 1269
  void nmStatementOptionGetEffective(TzbDataMessage& aMsg);         // 1270
  void nmStatementOptionList(TzbDataMessage& aMsg);                 // 1271
  void nmStatementOptionListEffective(TzbDataMessage& aMsg);        // 1272
  void nmStatementClose(TzbDataMessage& aMsg);                      // 1279
  void nmTaskOptionClear(TzbDataMessage& aMsg);                     // 1523
  void nmTaskOptionSet(TzbDataMessage& aMsg);                       // 1524
  void nmTaskOptionGet(TzbDataMessage& aMsg);                       // 1525
  void nmTaskOptionGetEffective(TzbDataMessage& aMsg);              // 1526
  void nmTaskOptionList(TzbDataMessage& aMsg);                      // 1527
  void nmTaskOptionListEffective(TzbDataMessage& aMsg);             // 1528
  void nmTaskClose(TzbDataMessage& aMsg);                           // 1535
  void nmTransContextSetTimeout(TzbDataMessage& aMsg);              // 2544
  void nmTransContextOptionClear(TzbDataMessage& aMsg);             // 2547
  void nmTransContextOptionSet(TzbDataMessage& aMsg);               // 2548
  void nmTransContextOptionGet(TzbDataMessage& aMsg);               // 2549
  void nmTransContextOptionGetEffective(TzbDataMessage& aMsg);      // 2550
  void nmTransContextOptionList(TzbDataMessage& aMsg);              // 2551
  void nmTransContextOptionListEffective(TzbDataMessage& aMsg);     // 2552
  void nmTransContextClose(TzbDataMessage& aMsg);                   // 2559
  void nmDatabaseCloseV1(TzbDataMessage& aMsg);                     // 8703

 private:
  // The request entry of a table request ("  DBaseID   [%x]" and, when
  // aTableName is given, "  TableName [%s]", then aLines), the database's
  // lookup (9990) and aCall on it; logs the result and returns the code.
  // aLines runs only while logging is on.
  uint32_t schTableCall(const TzbDataMessage& aMsg, uint32_t aDatabaseID, const std::string* aTableName,
                        const std::function<std::vector<std::string>()>& aLines,
                        const std::function<uint32_t(TzbAbstractDatabase&)>& aCall, const char* aTitle = nullptr);
  // A request that starts a task: the same steps, then the task reply (four
  // bytes, the task's id or 0) and, with aLogTaskID, "  TaskID    [%x]".
  void schTableTask(const TzbDataMessage& aMsg, uint32_t aDatabaseID, const std::string& aTableName,
                    const std::function<std::vector<std::string>()>& aLines,
                    const std::function<uint32_t(TzbAbstractDatabase&, TzbAbstractTaskInfo*&)>& aCall,
                    bool aLogTaskID);
  // 545 and 1825: the one-byte answer.
  void schTableExists(const TzbDataMessage& aMsg, uint32_t aDatabaseID, const std::string& aTableName,
                      const std::string& aPassword, bool aUseAllowSystem);
  // 546 and 1826: the dictionary in the client form, or no data.
  void schTableGetDictionary(const TzbDataMessage& aMsg, uint32_t aDatabaseID, const std::string& aTableName,
                             const std::string& aPassword);

  // 1281 and 1283 after the request is read: the task's status, or the code.
  uint32_t schTaskGetStatus(const TzbDataMessage& aMsg, uint32_t aTaskID, TzbTaskStatus& aStatus);

  // The transaction requests with a fixed record; aContext picks the
  // transaction context's family over the database's.
  void schTransaction(TzbDataMessage& aMsg, bool aContext, uint8_t aOperation);
  void schTransactionStartWith(TzbDataMessage& aMsg, bool aContext);

  // The option, time-out and close requests of every object kind but the
  // cursor (the kinds and operations are numbered in the .cpp).
  void schObjectOption(TzbDataMessage& aMsg, uint8_t aKind, uint8_t aOperation);
  void schObjectTimeout(TzbDataMessage& aMsg, uint8_t aKind);
  void schObjectClose(TzbDataMessage& aMsg, uint8_t aKind);
};
