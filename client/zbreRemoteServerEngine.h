#pragma once
// The client side of the request protocol: an engine of the abstract
// server-object model whose sessions, databases and transaction contexts
// turn every operation into a numbered request to a server in another
// process, through one transport. Code written against the abstract model
// works unchanged on the tables of that server.
//
// The session owns the request path, the one place through which every
// remote object of the session sends and receives:
//
//   ProcessRequest(source, priority, id, timeout, body, reply kind)
//     1. a stream kind without a target stream is a byte array without one
//     2. queued replies are popped up to one of the same id and source,
//        which answers without a round trip; the others are dropped
//     3. otherwise the transport's Request; its callbacks push every reply
//        (a plain stream reply lands in the caller's stream at once)
//     4. one pop: none 10756, another id 15522, else the reply is delivered
//
// Results are codes, never raised; the remote objects share their session's
// thread: one thread at a time per session, no locks of their own.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dictionary/zbsdFilterEngineBase.h"
#include "dictionary/zbsdServerServices.h"
#include "foundation/zbllReaderWriter.h"
#include "foundation/zbllTypes.h"
#include "platform/zbStringList.h"
#include "transport/zbllDataMessageQueue.h"
#include "transport/zbllTransport.h"

class TzbRemoteServerEngine;
class TzbRemoteSession;
class TzbRemoteDatabase;
class TzbRemoteTransContext;
class TzbRemoteCursor;
class TzbBaseKeyEngine;
class TzbBookmarkHandler;

ZB_DECLARE_EXCEPTION(EzbRemoteServerEngineException, EzbServerException);

// The requests the session, its databases and contexts send (the cursor and
// statement numbers are in dictionary/zbsdRequestNumbers.h).
namespace zbreMsg {
inline constexpr TzbMsgID SessionAliasGetList = 260;
inline constexpr TzbMsgID SessionAliasAdd3 = 262;
inline constexpr TzbMsgID SessionAliasDelete3 = 263;
inline constexpr TzbMsgID SessionAliasModify3 = 264;
inline constexpr TzbMsgID SessionAliasGetPath3 = 265;
inline constexpr TzbMsgID SessionCloseInactiveFolders = 273;
inline constexpr TzbMsgID SessionCloseInactiveTables = 274;
inline constexpr TzbMsgID SessionDatabaseOpen2 = 290;
inline constexpr TzbMsgID SessionGetRegisteredEngines = 305;
inline constexpr TzbMsgID SessionPasswordAdd = 321;
inline constexpr TzbMsgID SessionPasswordRemove = 322;
inline constexpr TzbMsgID SessionPasswordRemoveAll = 323;
inline constexpr TzbMsgID SessionTransContextCreate = 337;
inline constexpr TzbMsgID SessionCreateInstance = 353;
inline constexpr TzbMsgID SessionFailed = 497;
inline constexpr TzbMsgID SessionFailedPermanent = 498;
inline constexpr TzbMsgID DatabaseCursorOpen2 = 562;
inline constexpr TzbMsgID DatabaseGetChangedTables = 550;
inline constexpr TzbMsgID DatabaseGetFreeSpace = 593;
inline constexpr TzbMsgID DatabaseGetPath3 = 595;
inline constexpr TzbMsgID DatabaseCreateInstance = 609;
inline constexpr TzbMsgID TaskCreateInstance = 1505;
inline constexpr TzbMsgID TransContextCreateInstance = 2401;
}  // namespace zbreMsg

// An outer object asks for IUnknown only.
inline constexpr HRESULT zbreE_INVALIDARG = static_cast<HRESULT>(0x80070057u);

// The first server version that verifies checksums.
inline constexpr int32_t zbreChecksumServerVersion = 30900;

// What every remote object other than the session sends through: the
// session's ProcessRequest, bound to the session.
using TzbProcessRequest =
    std::function<uint32_t(TObject* aSource, TzbThreadPriority aRemoteThreadPriority, TzbMsgID aMsgID,
                           uint32_t aTimeout, const void* aRequestData, uint32_t aRequestDataLen, void* aReply,
                           uint32_t* aReplyLen, TzbNetMsgDataType aReplyType)>;

// The remote classes that stand on these (cursor, statement, task
// information) and remote-object creation, which lives in the remoting
// layer above, install their makers here when their units start. Without
// a maker the operation that needs it answers 12289 and sends nothing
// (remote-object creation E_NOTIMPL).
struct TzbRemoteObjectMakers {
  // Takes over aDictionary; aTableName is empty for a statement's result.
  TzbAbstractCursor* (*CreateCursor)(TzbRemoteDatabase* aDatabase, uint32_t aTimeout, TzbBaseID aCursorID,
                                     int32_t aIndexID, TzbDataDictionary* aDictionary,
                                     const std::string& aTableName) = nullptr;
  TzbAbstractStatement* (*CreateStatement)(TzbRemoteDatabase* aDatabase, uint32_t aTimeout,
                                           TzbBaseID aStatementID) = nullptr;
  TzbAbstractTaskInfo* (*CreateTaskInfo)(TzbRemoteSession* aSession, TzbBaseID aTaskID) = nullptr;
  // True with the server identifier for a cursor of a remote session.
  bool (*RemoteCursorID)(TzbAbstractCursor* aCursor, TzbBaseID& aCursorID) = nullptr;
  // Creates an object on the server bound to the addressed object (aObjectID
  // nil for the session itself) and a local proxy of it.
  HRESULT (*CreateInstance)(IzbSessionRequests* aRequests, TzbMsgID aMsgID, const TzbBaseID* aObjectID,
                            const std::string& aName, const TGUID& aClassID, IInterface* aOuter,
                            const TGUID& aInterfaceID, void** aInterface) = nullptr;
};
// Installed while no remote object is in use; nil entries remove a maker.
void zbSetRemoteObjectMakers(const TzbRemoteObjectMakers& aMakers);
const TzbRemoteObjectMakers& zbRemoteObjectMakers();

// The client information a session sends as "_CurrentClientInfo": the
// executable's path, ";Size:" (low 32 bits), ";Date:" (local time,
// "yyyy-mm-dd hh:nn:ss"), ";Computer:" and ";User:"; a failure ends the
// gathering and keeps what was gathered.
std::string zbGatherClientInfo();

// --- The engine -----------------------------------------------------------

class TzbRemoteServerEngine : public TzbBaseServerEngine {
  ZB_CLASS(TzbRemoteServerEngine, TzbBaseServerEngine)

 public:
  explicit TzbRemoteServerEngine(TComponent* aOwner = nullptr);
  ~TzbRemoteServerEngine() override;

  TzbThreadPriority RemoteThreadPriority() const noexcept { return rseRemoteThreadPriority; }
  void SetRemoteThreadPriority(TzbThreadPriority aValue) noexcept { rseRemoteThreadPriority = aValue; }
  uint32_t TimeOut() const noexcept { return rseTimeout; }
  void SetTimeOut(uint32_t aValue) noexcept { rseTimeout = aValue; }
  TzbTransportID TransportID() const noexcept { return rseTransportID; }
  void SetTransportID(TzbTransportID aValue) noexcept { rseTransportID = aValue; }
  TzbBaseTransport* Transport() const noexcept { return rseTransport; }
  // Only while inactive (a different transport); linked both ways.
  void SetTransport(TzbBaseTransport* aValue);
  bool CacheAliases() const noexcept { return rseCacheAliases.load(); }
  // Switching it off invalidates the alias cache of every session.
  void SetCacheAliases(bool aValue);
  // Clears the alias cache of every session of the engine.
  void InvalidateAliasCaches();

  const TzbServerExceptionClass* bseExceptionClass() override;
  TGUID GetServerGuid() override;
  std::string GetServerName() override;
  // The engine must be started; the transport logs on and a session is
  // made for the server's new session.
  uint32_t SessionOpenEx(TzbAbstractSession*& aSession, const std::string& aUserName, const std::string& aPassword,
                         const std::string& aConnectedFrom, uint32_t aTimeout, int32_t aClientVersion) override;
  void zbcNotification(TzbComponent* aSender, TzbNotifyOp aOp, void* aParam) override;

 protected:
  bool scDependsOn(TzbStateComponent* aOther) override;
  // "Transport required" without a transport.
  void scInitializing() override;

 private:
  TzbThreadPriority rseRemoteThreadPriority = 0;
  uint32_t rseTimeout = 0;
  TzbTransportID rseTransportID = 0;
  TzbBaseTransport* rseTransport = nullptr;  // linked, not owned
  std::atomic<bool> rseCacheAliases{false};
};

// --- The session ------------------------------------------------------------

class TzbRemoteSession : public TzbAbstractSession, public IzbSessionRequests, public IzbRemoteTaskInfoCreator {
  ZB_CLASS(TzbRemoteSession, TzbAbstractSession)

 public:
  // Sends the client information (500) at once; its result is ignored.
  TzbRemoteSession(TzbRemoteServerEngine* aServerEngine, uint32_t aTimeout, const std::string& aUserName,
                   const std::string& aPassword, const std::string& aConnectedFrom, int32_t aServerVersion,
                   TzbSessionID aSessionID, int32_t aClientVersion = zbVersionNumber);
  ~TzbRemoteSession() override;

  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override;
  int32_t _AddRef() override { return -1; }
  int32_t _Release() override { return -1; }

  TzbRemoteServerEngine* RemoteEngine() const noexcept { return rsEngine; }
  TzbSessionID SessionID() const noexcept { return rsSessionID; }
  bool AliasCacheValid() const noexcept { return rsAliasCacheValid.load(); }
  void InvalidateAliasCache() noexcept { rsAliasCacheValid.store(false); }
  // Bound to this session, for the objects it makes.
  TzbProcessRequest BoundProcessRequest();

  // The request path.
  uint32_t ProcessRequest(TObject* aSource, TzbThreadPriority aRemoteThreadPriority, TzbMsgID aMsgID,
                          uint32_t aTimeout, const void* aRequestData, uint32_t aRequestDataLen, void* aReply,
                          uint32_t* aReplyLen, TzbNetMsgDataType aReplyType) override;
  // Bypasses the queue; the last reply wins.
  uint32_t ProcessRequestWithoutSender(TzbThreadPriority aRemoteThreadPriority, TzbMsgID aMsgID, uint32_t aTimeout,
                                       const void* aRequestData, uint32_t aRequestDataLen, void* aReply,
                                       uint32_t* aReplyLen, TzbNetMsgDataType aReplyType) override;
  void ProcessPost(TObject* aSource, TzbThreadPriority aRemoteThreadPriority, TzbMsgID aMsgID, uint32_t aTimeout,
                   const void* aRequestData, uint32_t aRequestDataLen) override;
  uint32_t ProcessStreamedRequest(TzbMsgID aMsgID, TzbMemoryStream& aRequestStream, TStream** aReplyStream);
  std::unique_ptr<TzbRequestWriter> CreateRequest();
  // The reader is returned whatever the result.
  std::unique_ptr<TzbReplyReader> RequestNoData(TzbMsgID aMsgID, uint32_t& aResult);
  uint32_t RequestNoDataNoReply(TzbMsgID aMsgID);
  // Nil without the task-information maker.
  TzbAbstractTaskInfo* CreateRemoteTaskInfo(TzbBaseID aTaskID) override;

  TzbBaseID GetRemoteID() override { return rsSessionID; }
  TzbThreadPriority GetRemoteThreadPriority() override { return rsRemoteThreadPriority; }
  void SetRemoteThreadPriority(TzbThreadPriority aValue) override { rsRemoteThreadPriority = aValue; }
  int32_t GetServerVersion() override { return rsServerVersion; }
  // The version announced at logon; the lower of the two governs the forms
  // both sides use.
  int32_t GetClientVersion() override { return rsClientVersion; }
  int32_t GetMinVersion() override { return rsClientVersion < rsServerVersion ? rsClientVersion : rsServerVersion; }
  HRESULT CreateInstanceFor(const std::string& aName, const TGUID& aClassID, IInterface* aOuter,
                            const TGUID& aInterfaceID, void** aInterface) override;
  // 497, or 498 when permanent, bypassing the queue; nothing changes here.
  void asLockFailed(bool aPermanent, bool aWait) override;
  // Reports the permanent failure and never waits: the clean-up is the server's.
  void PrepareDestroy() override;

  uint32_t OptionClear(const std::string& aName) override;
  uint32_t OptionSet(const std::string& aName, const std::string& aValue) override;
  uint32_t OptionGet(const std::string& aName, std::string& aValue) override;
  uint32_t OptionGetEffective(const std::string& aName, std::string& aValue) override;
  uint32_t OptionList(TStringList& aList) override;
  uint32_t OptionListEffective(TStringList& aList) override;
  void SetTimeout(uint32_t aValue) override;
  uint32_t AliasAdd(const std::string& aAlias, const std::string& aPath, bool aEnforce) override;
  uint32_t AliasDelete(const std::string& aAlias) override;
  uint32_t AliasModify(const std::string& aAlias, const std::string& aNewName, const std::string& aNewPath,
                       bool aEnforce) override;
  uint32_t AliasGetList(std::vector<std::unique_ptr<TzbAliasDescriptor>>& aList) override;
  uint32_t AliasGetPath(const std::string& aAlias, std::string& aPath) override;
  uint32_t PasswordAdd(const std::string& aPassword) override;
  uint32_t PasswordRemove(const std::string& aPassword) override;
  uint32_t PasswordRemoveAll() override;
  uint32_t CloseInactiveFolders() override;
  uint32_t CloseInactiveTables() override;
  uint32_t DatabaseOpen(TzbAbstractDatabase*& aDatabase, const std::string& aAliasType, const std::string& aAlias,
                        TzbAbstractTransContext* aTransContext, TzbOpenMode aOpenMode, TzbShareMode aShareMode,
                        uint32_t aTimeout) override;
  uint32_t TransContextCreate(TzbAbstractTransContext*& aTransContext, uint32_t aTimeout) override;
  uint32_t GetRegisteredClassList(TzbClassListType aClassListType, TStringList& aList) override;

 private:
  friend class TzbRemoteServerEngine;
  // Invalidates this cache and, when caching, every session's.
  void InvalidateAliasCaches();
  uint32_t SendNoReply(TzbMsgID aMsgID, const void* aData, uint32_t aLength);
  uint32_t OptionRequest(TzbMsgID aMsgID, const std::string& aName, std::string* aValue);

  TzbRemoteServerEngine* rsEngine;
  TzbThreadPriority rsRemoteThreadPriority;
  int32_t rsServerVersion;
  int32_t rsClientVersion;
  TzbSessionID rsSessionID;
  std::unique_ptr<TzbDataMessageQueue> rsMsgQueue;
  std::atomic<bool> rsAliasCacheValid{false};
  std::unique_ptr<TStringList> rsAliasCache;
};

// --- Transaction contexts ------------------------------------------------------

class TzbRemoteTransContext : public TzbAbstractTransContext {
  ZB_CLASS(TzbRemoteTransContext, TzbAbstractTransContext)

 public:
  // aOwnsID: freeing it closes the server context (2559); a context the
  // server made for a database is closed with that database.
  TzbRemoteTransContext(TzbRemoteSession* aSession, uint32_t aTimeout, bool aOwnsID, TzbBaseID aTransContextID);
  ~TzbRemoteTransContext() override;

  bool OwnsID() const noexcept { return rtcOwnsID; }
  TzbBaseID GetRemoteID() override { return rtcTransContextID; }
  TzbThreadPriority GetRemoteThreadPriority() override { return rtcRemoteThreadPriority; }
  void SetRemoteThreadPriority(TzbThreadPriority aValue) override { rtcRemoteThreadPriority = aValue; }
  int32_t ServerVersion() const noexcept { return rtcServerVersion; }
  HRESULT CreateInstanceFor(const std::string& aName, const TGUID& aClassID, IInterface* aOuter,
                            const TGUID& aInterfaceID, void** aInterface) override;
  uint32_t OptionClear(const std::string& aName) override;
  uint32_t OptionSet(const std::string& aName, const std::string& aValue) override;
  uint32_t OptionGet(const std::string& aName, std::string& aValue) override;
  uint32_t OptionGetEffective(const std::string& aName, std::string& aValue) override;
  uint32_t OptionList(TStringList& aList) override;
  uint32_t OptionListEffective(TStringList& aList) override;
  void SetTimeout(uint32_t aValue) override;
  uint32_t TransactionStart(bool aFailSafe, bool aSnapShot) override;
  uint32_t TransactionStartWith(bool aFailSafe, bool aSnapShot,
                                const std::vector<TzbAbstractCursor*>& aCursors) override;
  uint32_t TransactionCommit() override;
  uint32_t TransactionRollback() override;
  uint32_t TransactionCorrupted() override;
  uint32_t TransactionGetLevel(int32_t& aTransLevel) override;

 private:
  uint32_t Send(TzbMsgID aMsgID, const void* aData, uint32_t aLength, void* aReply = nullptr,
                uint32_t* aReplyLen = nullptr);
  std::unique_ptr<TzbRequestWriter> CreateRequest();

  TzbProcessRequest ProcessRequest;
  IzbSessionRequests* SessionRequests;
  TzbThreadPriority rtcRemoteThreadPriority;
  int32_t rtcServerVersion;
  bool rtcOwnsID;
  TzbBaseID rtcTransContextID;
};

// --- Databases --------------------------------------------------------------------

class TzbRemoteDatabase : public TzbAbstractDatabase {
  ZB_CLASS(TzbRemoteDatabase, TzbAbstractDatabase)

 public:
  // aOwnsCtx: aTransContext is the server's context for this database, freed
  // with it (without a request of its own).
  TzbRemoteDatabase(TzbRemoteSession* aSession, uint32_t aTimeout, bool aOwnsCtx,
                    TzbRemoteTransContext* aTransContext, TzbBaseID aDatabaseID);
  ~TzbRemoteDatabase() override;

  TzbRemoteSession* RemoteSession() const noexcept { return static_cast<TzbRemoteSession*>(Session()); }
  TzbRemoteTransContext* RemoteOwnedTransContext() const noexcept { return rdOwnedTransContext; }
  int32_t ServerVersion() const noexcept { return rdServerVersion; }
  // Sends aData through the session with this database as source; for the
  // remote objects the database owns.
  const TzbProcessRequest& DatabaseProcessRequest() const noexcept { return ProcessRequest; }

  TzbBaseID GetRemoteID() override { return rdDatabaseID; }
  TzbThreadPriority GetRemoteThreadPriority() override { return rdRemoteThreadPriority; }
  void SetRemoteThreadPriority(TzbThreadPriority aValue) override { rdRemoteThreadPriority = aValue; }
  HRESULT CreateInstanceFor(const std::string& aName, const TGUID& aClassID, IInterface* aOuter,
                            const TGUID& aInterfaceID, void** aInterface) override;
  uint32_t OptionClear(const std::string& aName) override;
  uint32_t OptionSet(const std::string& aName, const std::string& aValue) override;
  uint32_t OptionGet(const std::string& aName, std::string& aValue) override;
  uint32_t OptionGetEffective(const std::string& aName, std::string& aValue) override;
  // The server's own option: the option store here holds none of it.
  bool ExplicitAllowSystem() override;
  uint32_t OptionList(TStringList& aList) override;
  uint32_t OptionListEffective(TStringList& aList) override;
  void SetTimeout(uint32_t aValue) override;

  uint32_t TableBuild(bool aOverWrite, const std::string& aTableName, const std::string& aPassword,
                      TzbDataDictionary* aDictionary, TzbTableScope aTableScope, bool aAllowSystem) override;
  uint32_t TablePack(const std::string& aTableName, const std::string& aPassword,
                     TzbAbstractTaskInfo*& aTaskInfo) override;
  uint32_t TableBackup(const std::string& aTableName, const std::string& aPassword,
                       TzbAbstractDatabase* aTargetDatabase, TzbAbstractTaskInfo*& aTaskInfo) override;
  uint32_t TableRebuildIndex(const std::string& aTableName, const std::string& aPassword,
                             const std::string& aIndexName, int32_t aIndexID,
                             TzbAbstractTaskInfo*& aTaskInfo) override;
  uint32_t TableRestructure(const std::string& aTableName, const std::string& aPassword,
                            TzbDataDictionary* aDictionary, TzbBaseTableMapperDescriptor* aMapperDesc,
                            bool aAllowSystem, TzbAbstractTaskInfo*& aTaskInfo) override;
  uint32_t TableAddIndex(const std::string& aTableName, const std::string& aPassword,
                         TzbIndexDescriptor* aIndexDesc, bool aNewDefault) override;
  uint32_t TableDropIndex(const std::string& aTableName, const std::string& aPassword,
                          const std::string& aIndexName, int32_t aIndexID) override;
  uint32_t TableRename(const std::string& aOldName, const std::string& aNewName,
                       const std::string& aPassword) override;
  uint32_t TableRecover(const std::string& aTableName, const std::string& aPassword,
                        TzbAbstractTaskInfo*& aTaskInfo) override;
  uint32_t TableVerifyChecksum(const std::string& aTableName, const std::string& aPassword, bool aRaw,
                               bool aForceRecheck, TzbAbstractTaskInfo*& aTaskInfo) override;
  uint32_t TableDelete(const std::string& aTableName, const std::string& aPassword) override;
  uint32_t TableEmpty(const std::string& aTableName, const std::string& aPassword) override;
  uint32_t TableChangePassword(const std::string& aTableName, const std::string& aOldPassword,
                               const std::string& aNewPassword) override;
  uint32_t TableExists(const std::string& aTableName, const std::string& aPassword, bool& aExists,
                       bool aAllowSystem) override;
  uint32_t TableGetDictionary(const std::string& aTableName, const std::string& aPassword,
                              TzbDataDictionary* aDictionary) override;
  uint32_t TableGetList(TStringList& aList) override;
  uint32_t TableAutoIncGet(const std::string& aTableName, const std::string& aPassword, uint32_t& aValue) override;
  uint32_t GetChangedTables(TStringList& aTables) override;
  uint32_t CursorOpen(TzbAbstractCursor*& aCursor, const std::string& aTableName, const std::string& aPassword,
                      TzbOpenMode aOpenMode, TzbShareMode aShareMode, uint32_t aTimeout, bool aAllowSystem) override;
  uint32_t StatementAlloc(TzbAbstractStatement*& aStatement, uint32_t aTimeout) override;
  uint32_t StatementExecDirect(uint32_t aTimeout, TzbStatementType aStatementType, const std::u16string& aQueryText,
                               TStream* aPrepareStream, const TzbSqlParamList* aParams, TStream* aSetParamsStream,
                               TzbAbstractCursor*& aCursor, TzbOpenMode aOpenMode, TStream* aExecStream,
                               TStream* aGetParamsStream, TzbStatementExecDirectPhase& aPhase) override;
  uint32_t GetFreespace(int64_t& aFreeSpace) override;
  uint32_t GetPath(std::string& aPath) override;

 private:
  // Sends a tagged body with this database as source into aReply (nil: none).
  uint32_t SendStream(TzbMsgID aMsgID, TzbMemoryStream& aBody, TStream* aReply);
  // A packed request whose reply must be exactly aReplySize bytes on success.
  uint32_t SendFixed(TzbMsgID aMsgID, const void* aData, uint32_t aLength, void* aReply, uint32_t aReplySize);
  // A task-starting request: its tagged body, the 4-byte task id, the task.
  uint32_t StartTask(TzbMsgID aMsgID, TzbMemoryStream& aBody, TzbAbstractTaskInfo*& aTaskInfo, bool aTakePriority);
  std::unique_ptr<TzbRequestWriter> CreateRequest();

  TzbProcessRequest ProcessRequest;
  IzbSessionRequests* SessionRequests;
  TzbThreadPriority rdRemoteThreadPriority;
  int32_t rdServerVersion;
  TzbBaseID rdDatabaseID;
  TzbRemoteTransContext* rdOwnedTransContext = nullptr;
};

// A fixed-size reply of another length: the peer broke the protocol.
[[noreturn]] void zbreReplySizeViolation(TzbMsgID aMsgID, uint32_t aExpected, uint32_t aGot);
// A reply that contradicts its request: the peer broke the protocol.
[[noreturn]] void zbreReplyViolation(TzbMsgID aMsgID, const std::string& aWhat);

// --- Cursors ----------------------------------------------------------------------

ZB_DECLARE_EXCEPTION(EzbRemoteFilterEngineException, EzbBaseFilterEngineException);
ZB_DECLARE_EXCEPTION(EzbRemoteKeyFilterEngineException, EzbBaseFilterEngineException);

// The millisecond tick that bounds a filtered search on the client; tests
// set a fake clock. Nil restores the system's monotonic tick.
using TzbRemoteTickSource = uint64_t (*)();
void zbreSetFilterTickSource(TzbRemoteTickSource aSource) noexcept;
uint64_t zbreFilterTick() noexcept;

// The client image of a server cursor: every operation is one request (or a
// few) to the cursor the server opened, named by its identifier. The cursor
// keeps the table's dictionary, so that sizes are computed, bookmarks checked
// and compared and records filtered here without a round trip.
//
// Read-ahead: record reads announce the bookmark size, and the server
// answers with the record and the new position's bookmark in one message;
// the bookmark waits in the session's queue for the next GetBookmark. A
// write brings the record read back and its bookmark the same way, a range
// set the result of the following SetToBegin. Any other request of the
// session drops what waits.
//
// Filters the server cannot take (an unknown class, or one that cannot be
// streamed) are evaluated here, record by record, within the filter
// time-out; while such a filter is active the operations that would count
// or move over records on the server alone are refused or done here.
class TzbRemoteCursor : public TzbAbstractCursor {
  ZB_CLASS(TzbRemoteCursor, TzbAbstractCursor)

 public:
  // Takes aDictionary when the construction succeeds; the caller keeps it
  // when the constructor raises. aTableName may name a nested table as
  // "Parent:Child"; it is empty for a statement's result.
  TzbRemoteCursor(TzbRemoteDatabase* aDatabase, uint32_t aTimeout, TzbBaseID aCursorID, int32_t aIndexID,
                  TzbDataDictionary* aDictionary, const std::string& aTableName);
  ~TzbRemoteCursor() override;

  // Constructs and runs the after-construction step; the dictionary as the
  // constructor takes it.
  static TzbRemoteCursor* Make(TzbRemoteDatabase* aDatabase, uint32_t aTimeout, TzbBaseID aCursorID,
                               int32_t aIndexID, TzbDataDictionary* aDictionary, const std::string& aTableName);

  TzbRemoteDatabase* RemoteDatabase() const noexcept { return static_cast<TzbRemoteDatabase*>(Database()); }
  uint32_t FilterTimeout() const noexcept { return rcFilterTimeout; }
  int32_t ServerVersion() const noexcept { return rcServerVersion; }
  uint32_t RecordLength() const noexcept { return rcRecordLength; }
  // The request path, for the remote filter engines.
  const TzbProcessRequest& CursorProcessRequest() const noexcept { return ProcessRequest; }

  TzbBaseID GetRemoteID() override { return rcCursorID; }
  TzbThreadPriority GetRemoteThreadPriority() override { return rcRemoteThreadPriority; }
  void SetRemoteThreadPriority(TzbThreadPriority aValue) override { rcRemoteThreadPriority = aValue; }
  HRESULT CreateInstanceFor(const std::string& aName, const TGUID& aClassID, IInterface* aOuter,
                            const TGUID& aInterfaceID, void** aInterface) override;
  uint32_t OptionClear(const std::string& aName) override;
  uint32_t OptionSet(const std::string& aName, const std::string& aValue) override;
  uint32_t OptionGet(const std::string& aName, std::string& aValue) override;
  uint32_t OptionGetEffective(const std::string& aName, std::string& aValue) override;
  uint32_t OptionList(TStringList& aList) override;
  uint32_t OptionListEffective(TStringList& aList) override;
  void SetTimeout(uint32_t aValue) override;
  TzbDataDictionary* GetDictionary() override { return rc_Dictionary.get(); }
  TzbBaseTableDescriptor* TableDescriptor() const override { return rcTableDescriptor; }
  std::string acGetFullName() override { return rcTableName; }

  uint32_t SetToBegin() override;
  uint32_t SetToCursor(TzbAbstractCursor* aCursor) override;
  uint32_t SetToEnd() override;
  uint32_t SetToFilter(TzbBaseFilterDescriptor* aFilter, TzbBaseFilterDescriptor* aKeyFilter, bool aForward) override;
  // The search made here: the filter added, activated and removed again.
  uint32_t SetToFilterLocal(TzbBaseFilterDescriptor* aFilter, TzbBaseFilterDescriptor* aKeyFilter, bool aForward);
  uint32_t GetBookmark(void* aBookmark, uint32_t aSize) override;
  uint32_t CompareBookmarks(const void* aBookmark1, const void* aBookmark2, uint32_t aSize,
                            int32_t& aCompResult) override;
  uint32_t SetToBookmark(const void* aBookmark, uint32_t aSize) override;
  uint32_t BookmarkAsVariant(const void* aBookmark, uint32_t aSize, Variant& aVariant) override;
  uint32_t RecNoSupported() override;
  uint32_t RecNoGet(uint32_t& aRecNo, bool aFlipOrder) override;
  uint32_t RecNoSet(uint32_t aRecNo, bool aFlipOrder) override;
  uint32_t RecordGet(TzbLockType aLockType, uint8_t* aData) override;
  uint32_t RecordGetNext(TzbLockType aLockType, uint8_t* aData) override;
  uint32_t RecordGetPrior(TzbLockType aLockType, uint8_t* aData) override;
  uint32_t RecordInsert(TzbLockType aLockType, uint8_t* aData) override;
  uint32_t RecordModify(uint8_t* aData, bool aReleaseLock) override;
  uint32_t RecordDelete(uint8_t* aData) override;
  uint32_t RecordIsLocked(TzbLockType aLockType, TzbLockPresent& aLockPresent) override;
  uint32_t RecordLockRelease(bool aAllLocks) override;
  uint32_t AutoIncGet(uint32_t& aValue) override;
  uint32_t AutoIncSet(uint32_t aValue) override;
  uint32_t FilterAddCustom(TzbBaseFilterDescriptor* aFilter, TzbFilterID& aFilterID) override;
  uint32_t FilterSetTimeout(uint32_t aTimeout) override;
  uint32_t FilterActivate(TzbFilterID aFilterID) override;
  uint32_t FilterDeactivate(TzbFilterID aFilterID) override;
  uint32_t FilterRemove(TzbFilterID aFilterID) override;
  uint32_t SwitchToIndex(const std::string& aIndexName, int32_t aIndexID, bool aPosnOnRec) override;
  uint32_t GetIndexID(int32_t& aIndexID) override;
  uint32_t SetToKey(TzbSearchKeyAction aSearchAction, int32_t aFieldCount, int32_t aPartialLen, bool aDirectKey,
                    const void* aKeyData) override;
  uint32_t RecordGetForKey(int32_t aFieldCount, int32_t aPartialLen, bool aDirectKey, const void* aKeyData,
                           uint8_t* aData, bool aMatchFirst, bool aFirstCall) override;
  uint32_t RangeReset() override;
  uint32_t RangeSet(int32_t aFieldCount1, int32_t aPartialLen1, bool aDirectKey1, const void* aKeyData1,
                    bool aKeyIncl1, int32_t aFieldCount2, int32_t aPartialLen2, bool aDirectKey2,
                    const void* aKeyData2, bool aKeyIncl2) override;
  uint32_t CompareKeys(int32_t aFieldCount, int32_t aPartialLen, bool aDirectKey1, const void* aKeyData1,
                       bool aDirectKey2, const void* aKeyData2, int32_t& aResult) override;
  uint32_t KeyFilterAddCustom(TzbBaseFilterDescriptor* aKeyFilter, TzbKeyFilterID& aKeyFilterID) override;
  uint32_t KeyFilterActivate(TzbKeyFilterID aKeyFilterID) override;
  uint32_t KeyFilterDeactivate(TzbKeyFilterID aKeyFilterID) override;
  uint32_t KeyFilterRemove(TzbKeyFilterID aKeyFilterID) override;
  uint32_t RecordGetBatch(int32_t aCutoffSize, TzbRecordGetBatchExOptions aOptions, TzbMemoryStream* aStream,
                          int32_t aMaxRecords, bool aForward) override;
  uint32_t RecordInsertBatch(TzbMemoryStream* aStream) override;
  uint32_t CopyRecords(TzbAbstractCursor* aDestCursor, TzbBlobCopyMode aBlobCopyMode, int32_t aMaxTransSize) override;
  uint32_t CopyRecordsEx(TzbAbstractCursor* aDestCursor, TzbBlobCopyMode aBlobCopyMode, int32_t aMaxTransSize,
                         bool aCheckValFields) override;
  uint32_t DeleteRecords() override;
  uint32_t BlobCreate(int32_t aFieldNo, int64_t& aBlobNr) override;
  uint32_t BlobCreateFile(int32_t aFieldNo, const std::string& aFileName, int64_t& aBlobNr) override;
  uint32_t BlobDelete(int32_t aFieldNo, int64_t aBlobNr) override;
  uint32_t BlobFree(int32_t aFieldNo, int64_t aBlobNr) override;
  uint32_t BlobRead(int32_t aFieldNo, int64_t aBlobNr, uint32_t aOffset, uint32_t aLen, TStream* aStream,
                    bool aReadOrg) override;
  uint32_t BlobWrite(int32_t aFieldNo, int64_t aBlobNr, uint32_t aOffset, uint32_t aLen, const void* aBlob) override;
  uint32_t BlobTruncate(int32_t aFieldNo, int64_t aBlobNr, uint32_t aLength) override;
  uint32_t BlobGetLength(int32_t aFieldNo, int64_t aBlobNr, uint32_t& aLength, bool aReadOrg) override;
  uint32_t BlobModified(int32_t aFieldNo, int64_t aBlobNr, bool& aModified) override;
  uint32_t TableStreamGetList(TStringList& aStreams) override;
  uint32_t TableStreamWrite(const std::string& aName, TStream* aStream) override;
  uint32_t TableStreamRead(const std::string& aName, TStream* aStream) override;
  uint32_t TableStreamDelete(const std::string& aName) override;
  uint32_t TableIsLocked(TzbLockType aLockType, TzbLockPresent& aLockPresent) override;
  uint32_t TableLockAcquire(TzbLockType aLockType) override;
  uint32_t TableLockRelease(TzbLockType aLockType, bool aAllLocks) override;
  uint32_t Duplicate(TzbOpenMode aOpenMode, TzbAbstractCursor*& aNewCursor) override;
  uint32_t ChangePassword(const std::string& aNewPassword) override;
  uint32_t GetRecordCount(uint32_t& aRecCount, bool aEstimate) override;
  uint32_t GetRecordCountAsync(TzbAbstractTaskInfo*& aTaskInfo) override;
  uint32_t GetRecordCountEx(TzbRecordCountOption aOption, uint32_t& aRecCount, bool aEstimate) override;
  uint32_t GetRecordCountExAsync(TzbRecordCountOption aOption, TzbAbstractTaskInfo*& aTaskInfo) override;

 private:
  friend class TzbRemoteFilterEngineBase;

  // A packed or tagged body; the reply, when wanted, as a block of its length.
  uint32_t Send(TzbMsgID aMsgID, const void* aData, uint32_t aLength, void** aReply = nullptr,
                uint32_t* aReplyLen = nullptr);
  // A request whose successful reply must be exactly aReplySize bytes.
  uint32_t SendFixed(TzbMsgID aMsgID, const void* aData, uint32_t aLength, void* aReply, uint32_t aReplySize);
  uint32_t SendStream(TzbMsgID aMsgID, TzbMemoryStream& aBody, TStream* aReply, TzbNetMsgDataType aKind);
  std::unique_ptr<TzbRequestWriter> CreateRequest();
  // The current index's bookmark size and the length a key of aDirectKey
  // has (the index's key, or a whole record).
  uint32_t CurrentBookmarkSize();
  uint32_t KeyLength(bool aDirectKey, const void* aKeyData);
  // The handler of the current index; nil when it has none.
  TzbBookmarkHandler* CurrentBookmarkHandler();
  // An active filter that this process evaluates.
  bool LocalFilterActive() const;
  // Whether aRecord passes the active filter (every record without one).
  bool FilterMatches(const uint8_t* aRecord);
  uint32_t RefuseLocal(const char* aOperation);
  // The filter deadline: start, expiry, suspension.
  void FilterStart();
  bool FilterExpired() const;
  void FilterSuspend();
  void FilterResume();
  // One record read: the request, its reply checked against the sizes asked.
  uint32_t ReadRecord(TzbMsgID aMsgID, const void* aBody, uint32_t aLength, uint32_t aRecordSize,
                      std::vector<uint8_t>& aRecord, bool& aGotRecord);
  uint32_t ReadStep(TzbMsgID aMsgID, TzbLockType aLockType, uint8_t* aData);
  uint32_t WriteRecord(TzbMsgID aMsgID, TzbLockType aLockType, bool aReleaseLock, const uint8_t* aData);
  // The server's current record, without a lock and without notifications.
  uint32_t ReadCurrentRecord(std::vector<uint8_t>& aRecord);
  // aChange, then (when it succeeded) aAfter, the after-notification of
  // aAction; one that fails takes the change back while an extender watches.
  uint32_t WatchedChange(TzbEngineAction aAction, const std::function<uint32_t()>& aChange,
                         const std::function<uint32_t()>& aAfter);
  uint32_t CountLocally(uint32_t& aRecCount);
  uint32_t DeleteLocally();
  uint32_t CopyCheck(TzbAbstractCursor* aDestCursor, TzbBlobCopyMode aBlobCopyMode, const char* aName,
                     TzbBaseID& aDestID);
  uint32_t StartCount(TzbMsgID aMsgID, const void* aBody, uint32_t aLength, TzbAbstractTaskInfo*& aTaskInfo);
  uint32_t BlobHead(TzbMsgID aMsgID, int32_t aFieldNo, int64_t aBlobNr);
  uint32_t OptionValue(TzbMsgID aMsgID, const std::string& aName, std::string& aValue);
  uint32_t OptionLines(TzbMsgID aMsgID, TStringList& aList);
  // Filter and key filter engines attached to aHolder.
  static void Attach(std::unique_ptr<TzbBaseFilterEngine>& aHolder, std::unique_ptr<TzbBaseFilterEngine> aEngine);
  uint32_t SwitchFilters(std::unique_ptr<TzbBaseFilterEngine>& aHolder, TzbFilterID aFilterID, bool aActivate,
                         TzbMsgID aAllMsgID);
  uint32_t RemoveFilters(std::unique_ptr<TzbBaseFilterEngine>& aHolder, TzbFilterID aFilterID, TzbMsgID aAllMsgID);

  TzbProcessRequest ProcessRequest;
  IzbSessionRequests* SessionRequests;
  TzbThreadPriority rcRemoteThreadPriority;
  int32_t rcServerVersion;
  TzbBaseID rcCursorID;
  int32_t rcIndexID;
  std::unique_ptr<TzbDataDictionary> rc_Dictionary;
  std::string rcTableName;
  TzbBaseTableDescriptor* rcTableDescriptor = nullptr;  // within rc_Dictionary
  uint32_t rcRecordLength = 0;
  std::vector<std::unique_ptr<TzbBaseKeyEngine>> rcKeyEngines;
  std::vector<std::unique_ptr<TzbBookmarkHandler>> rcBookmarkHandlers;
  std::unique_ptr<TzbBaseFilterEngine> rcFilter;
  uint32_t rcFilterTimeout = 500;
  uint64_t rcFilterUntil = 0;
  int32_t rcFilterTimeoutLock = 0;
  std::unique_ptr<TzbBaseFilterEngine> rcKeyFilter;
};

// What a remote cursor keeps for a filter the server applies: it evaluates
// nothing (every record has passed the server's filter already) and passes
// activation, deactivation and removal by its own handle on to the server
// filter, named by the server's identifier.
class TzbRemoteFilterEngineBase : public TzbBaseFilterEngine {
  ZB_CLASS(TzbRemoteFilterEngineBase, TzbBaseFilterEngine)

 public:
  // Removes the server filter while connected; its result is dropped.
  ~TzbRemoteFilterEngineBase() override;

  TzbRemoteCursor* Cursor() const noexcept { return rfCursor; }
  uint32_t ServerFilterID() const noexcept { return rfFilterID; }
  bool Connected() const noexcept { return rfConnected; }

  std::unique_ptr<TzbBaseFilterDescriptor> CreateDescriptor() const override;
  bool MatchesBuffer(PzbByteArray) override { return true; }
  uint32_t ActivateFilter(TzbFilterID aFilterID) override;
  uint32_t DeactivateFilter(TzbFilterID aFilterID) override;
  // From now on nothing is sent.
  void Disconnect() override;
  bool IsEvalLocal() const override { return false; }

 protected:
  // The three requests: activate, deactivate, remove.
  struct TMessages {
    TzbMsgID Activate, Deactivate, Remove;
  };
  TzbRemoteFilterEngineBase(TzbRemoteCursor* aCursor, uint32_t aFilterID, const TMessages& aMessages);
  uint32_t SendToServer(TzbMsgID aMsgID);
  [[noreturn]] virtual void RaiseNotSupported(const std::string& aText) const = 0;

  TzbProcessRequest ProcessRequest;
  TzbRemoteCursor* rfCursor;  // not owned
  uint32_t rfFilterID;
  bool rfConnected = true;

 private:
  TMessages rfMessages;
};

class TzbRemoteFilterEngine : public TzbRemoteFilterEngineBase {
  ZB_CLASS(TzbRemoteFilterEngine, TzbRemoteFilterEngineBase)

 public:
  TzbRemoteFilterEngine(TzbRemoteCursor* aCursor, TzbFilterID aFilterID);
  // The same server filter; nothing is sent.
  std::unique_ptr<TzbBaseFilterEngine> Duplicate(IzbFieldsSource* aFieldsSource) const override;

 protected:
  [[noreturn]] void RaiseNotSupported(const std::string& aText) const override;
};

class TzbRemoteKeyFilterEngine : public TzbRemoteFilterEngineBase {
  ZB_CLASS(TzbRemoteKeyFilterEngine, TzbRemoteFilterEngineBase)

 public:
  TzbRemoteKeyFilterEngine(TzbRemoteCursor* aCursor, TzbKeyFilterID aKeyFilterID);
  std::unique_ptr<TzbBaseFilterEngine> Duplicate(IzbFieldsSource* aFieldsSource) const override;

 protected:
  [[noreturn]] void RaiseNotSupported(const std::string& aText) const override;
};

// --- Statements -----------------------------------------------------------------

// Server identifiers of a statement and of a task.
using TzbStatementID = TzbBaseID;
using TzbTaskID = TzbBaseID;

// The client image of a server SQL statement. The server's prepare,
// parameter and execution streams come back in the caller's streams; only
// the result cursor's identifier, dictionary and index id and the returned
// parameter values are read here.
//
//   1025 prepare     tagged: id, statement type, UTF-16 text
//   1026 exec        packed: id (u32), open mode (u8)
//   1027 set params  tagged: id, n (64-bit), [format 2 when n > 0], per
//                    parameter name, type, data type, value length (64-bit)
//                    and the value between list tags (inputs only; outputs
//                    and results send 0 and no bytes)
//   1028 get params  tagged: id, n (64-bit), per parameter name, type, data
//                    type; the reply holds the output values
class TzbRemoteStatement : public TzbAbstractStatement {
  ZB_CLASS(TzbRemoteStatement, TzbAbstractStatement)

 public:
  TzbRemoteStatement(TzbRemoteDatabase* aDatabase, uint32_t aTimeout, TzbStatementID aStatementID);
  // Closes the server statement (1279); its result is dropped.
  ~TzbRemoteStatement() override;

  int32_t ServerVersion() const noexcept { return rsServerVersion; }
  TzbBaseID GetRemoteID() override { return rsStatementID; }
  TzbThreadPriority GetRemoteThreadPriority() override { return rsRemoteThreadPriority; }
  void SetRemoteThreadPriority(TzbThreadPriority aValue) override { rsRemoteThreadPriority = aValue; }
  HRESULT CreateInstanceFor(const std::string& aName, const TGUID& aClassID, IInterface* aOuter,
                            const TGUID& aInterfaceID, void** aInterface) override;
  uint32_t OptionClear(const std::string& aName) override;
  uint32_t OptionSet(const std::string& aName, const std::string& aValue) override;
  uint32_t OptionGet(const std::string& aName, std::string& aValue) override;
  uint32_t OptionGetEffective(const std::string& aName, std::string& aValue) override;
  uint32_t OptionList(TStringList& aList) override;
  uint32_t OptionListEffective(TStringList& aList) override;
  void SetTimeout(uint32_t aValue) override;

  uint32_t Prepare(TzbStatementType aStatementType, const std::u16string& aQueryText, TStream* aStream) override;
  // aStream is left just after the result's dictionary (or the zero
  // identifier), where the counts and log lines begin.
  uint32_t Exec(TzbAbstractCursor*& aCursor, TzbOpenMode aOpenMode, TStream* aStream) override;
  uint32_t SetParams(const TzbSqlParamList& aParams, TStream* aStream) override;
  // 9986 with aStream emptied when the reply does not fit aParams.
  uint32_t GetParams(TzbSqlParamList& aParams, TStream* aStream) override;

 private:
  uint32_t SendStream(TzbMsgID aMsgID, TzbMemoryStream& aBody, TStream* aReply);
  std::unique_ptr<TzbRequestWriter> CreateRequest();

  TzbProcessRequest ProcessRequest;
  IzbSessionRequests* SessionRequests;
  TzbThreadPriority rsRemoteThreadPriority;
  int32_t rsServerVersion;
  TzbStatementID rsStatementID;
};

// --- Task information --------------------------------------------------------------

// The first protocol version whose task status travels as tagged values
// (1283, with the error text); older peers answer 1281 with 26 packed bytes.
inline constexpr int32_t zbreTaskStatusTaggedVersion = 30500;

// Watches a server task (maintenance, asynchronous counts). A task's own
// failure comes in its status, with result 0; the server's text is then
// kept for the calling thread, so that raising the code shows it.
class TzbRemoteTaskInfo : public TzbAbstractTaskInfo {
  ZB_CLASS(TzbRemoteTaskInfo, TzbAbstractTaskInfo)

 public:
  TzbRemoteTaskInfo(TzbRemoteSession* aSession, TzbTaskID aTaskID);
  // Closes the server's task information (1535); its result is dropped.
  ~TzbRemoteTaskInfo() override;

  int32_t ServerVersion() const noexcept { return rtiServerVersion; }
  TzbBaseID GetRemoteID() override { return rtiTaskID; }
  TzbThreadPriority GetRemoteThreadPriority() override { return rtiRemoteThreadPriority; }
  void SetRemoteThreadPriority(TzbThreadPriority aValue) override { rtiRemoteThreadPriority = aValue; }
  HRESULT CreateInstanceFor(const std::string& aName, const TGUID& aClassID, IInterface* aOuter,
                            const TGUID& aInterfaceID, void** aInterface) override;
  uint32_t OptionClear(const std::string& aName) override;
  uint32_t OptionSet(const std::string& aName, const std::string& aValue) override;
  uint32_t OptionGet(const std::string& aName, std::string& aValue) override;
  uint32_t OptionGetEffective(const std::string& aName, std::string& aValue) override;
  uint32_t OptionList(TStringList& aList) override;
  uint32_t OptionListEffective(TStringList& aList) override;
  uint32_t GetStatus(bool& aCompleted, TzbTaskStatus& aStatus) override;
  uint32_t Cancel() override;

 private:
  TzbRemoteSession* RemoteSession() const noexcept { return static_cast<TzbRemoteSession*>(Session()); }
  uint32_t Send(TzbMsgID aMsgID, const void* aData, uint32_t aLength, void** aReply = nullptr,
                uint32_t* aReplyLen = nullptr);
  std::unique_ptr<TzbRequestWriter> CreateRequest();
  uint32_t ReadPackedStatus(TzbTaskStatus& aStatus);
  uint32_t ReadTaggedStatus(TzbTaskStatus& aStatus);

  TzbProcessRequest ProcessRequest;
  IzbSessionRequests* SessionRequests;
  TzbThreadPriority rtiRemoteThreadPriority;
  int32_t rtiServerVersion;
  TzbTaskID rtiTaskID;
};
