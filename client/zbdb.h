#pragma once
// The client components: a session logs on to a server engine and owns the
// databases and transaction contexts that work in its server session.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/zbdbBase.h"
#include "dictionary/zbsdServerServices.h"
#include "engine/zbsdServerEngine.h"
#include "foundation/zbllReaderWriter.h"
#include "foundation/zbllSessionNotifications.h"

class TStringList;
class TStream;
class TzbCursor;
class TzbDatabase;
class TzbQuery;
class TzbStoredProc;
class Variant;
class TzbTransContext;
class TzbTable;
class TzbSessionNotifications;

// What a dataset is to its cursor component: the datasets implement it, the
// database lists them by kind and closes them when it stops.
enum class TzbCursorDataSetKind { Other, Table, Statement };

class IzbCursorDataSet {
 public:
  // The dataset as errors name it.
  virtual TComponent* CursorDataSetComponent() = 0;
  virtual TzbCursorDataSetKind CursorDataSetKind() { return TzbCursorDataSetKind::Other; }
  // The dataset's own inactive check, before the component's.
  virtual void CursorRequireInactive() {}
  // May set the cursor's Database to the session's implicit database for the
  // dataset's alias.
  virtual void ResolveAliasDatabase() {}
  // The cursor component stops: the dataset closes unless it closes itself.
  virtual void CursorStopping() = 0;
  virtual void UpdateCursorTimeout() {}
  // A statement dataset's prepared statement goes when its database stops.
  virtual void UnprepareStatement() {}
  // For a transaction started with tables: open, their names and cursors.
  virtual bool CursorIsOpen() { return false; }
  virtual std::string CursorTableName() { return {}; }
  virtual TzbAbstractCursor* CursorServerCursor() { return nullptr; }

 protected:
  ~IzbCursorDataSet() = default;
};

// The timeout of a component that has none of its own, in milliseconds.
inline constexpr uint32_t kDefaultClientTimeout = 10000;

// A pooled session tells its components it went back to its pool; its
// databases close.
inline constexpr TzbNotifyOp zbnoSessionReleasedToPool = static_cast<TzbNotifyOp>(7);

class TzbBaseSession;
using TzbLoginEvent =
    std::function<void(TzbBaseSession* aSender, std::string& aUserName, std::string& aPassword, bool& aResult)>;

struct TzbDefaultSessionSlot;

// A session component over any server engine; where the engine comes from
// is its descendants' matter.
class TzbBaseSession : public TzbDataAccessStateComponent,
                       public IzbClassActivator,
                       public IzbRemoteTaskInfoCreator,
                       public IzbSessionNotifier,
                       public IzbSessionRequests {
  ZB_CLASS(TzbBaseSession, TzbDataAccessStateComponent)

 public:
  explicit TzbBaseSession(TComponent* aOwner);
  ~TzbBaseSession() override;

  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override;
  int32_t _AddRef() override { return -1; }
  int32_t _Release() override { return -1; }

  // Requests go to the server session when it takes them; otherwise they
  // answer 11278 and posts are dropped. A timeout of 0 is the session's.
  uint32_t ProcessRequest(TObject* aSource, TzbThreadPriority aRemoteThreadPriority, TzbMsgID aMsgID,
                          uint32_t aTimeout, const void* aRequestData, uint32_t aRequestDataLen, void* aReply,
                          uint32_t* aReplyLen, TzbNetMsgDataType aReplyType) override;
  uint32_t ProcessRequestWithoutSender(TzbThreadPriority aRemoteThreadPriority, TzbMsgID aMsgID, uint32_t aTimeout,
                                       const void* aRequestData, uint32_t aRequestDataLen, void* aReply,
                                       uint32_t* aReplyLen, TzbNetMsgDataType aReplyType) override;
  void ProcessPost(TObject* aSource, TzbThreadPriority aRemoteThreadPriority, TzbMsgID aMsgID, uint32_t aTimeout,
                   const void* aRequestData, uint32_t aRequestDataLen) override;
  HRESULT CreateInstance(const TGUID& aClassID, IInterface* aOuter, const TGUID& aInterfaceID,
                         void** aInterface) override;
  TzbAbstractTaskInfo* CreateRemoteTaskInfo(TzbBaseID aTaskID) override;
  void SessionDisconnected() override;
  // Made on first read; the server session tells it when it ends.
  TzbIntf<IzbSessionNotifications> SessionNotifications();

  // The calling thread's default session, or nil.
  static TzbBaseSession* DefaultSession();

  virtual TzbBaseServerEngine* GetServerEngine() = 0;
  TzbBaseServerEngine* ServerEngine() { return GetServerEngine(); }
  TzbAbstractSession* AbstractSession() const noexcept { return bsAbstractSession; }
  bool IsConnected() { return Active(); }
  int32_t ServerVersion();

  const TzbLoginEvent& OnLogin() const noexcept { return bsOnLogin; }
  void SetOnLogin(TzbLoginEvent aValue) { bsOnLogin = std::move(aValue); }
  const std::string& CurrentUserName() const noexcept { return bsCurrentUserName; }
  const std::string& UserName() const noexcept { return bsUserName; }
  void SetUserName(const std::string& aValue);
  const std::string& Password() const noexcept { return bsPassword; }
  void SetPassword(const std::string& aValue);
  int32_t PasswordRetries() const noexcept { return bsPasswordRetries; }
  void SetPasswordRetries(int32_t aValue) noexcept { bsPasswordRetries = aValue; }
  bool BeepOnLoginError() const noexcept { return bsBeepOnLoginError; }
  void SetBeepOnLoginError(bool aValue) noexcept { bsBeepOnLoginError = aValue; }
  int32_t Timeout() const noexcept { return bsTimeout; }
  void SetTimeout(int32_t aValue);
  bool Default();
  void SetDefault(bool aValue);
  bool ClientLocaleAsDefault() const noexcept { return bsClientLocaleAsDefault; }
  void SetClientLocaleAsDefault(bool aValue);

  virtual uint32_t GetEffectiveTimeout() const;
  virtual void CheckServerEngine();

  int32_t DatabaseCount() const noexcept { return static_cast<int32_t>(bsDatabases.size()); }
  TzbDatabase* Databases(int32_t aIndex) const { return bsDatabases.at(static_cast<size_t>(aIndex)); }
  int32_t TransContextCount() const noexcept { return static_cast<int32_t>(bsTransContexts.size()); }
  TzbTransContext* TransContexts(int32_t aIndex) const { return bsTransContexts.at(static_cast<size_t>(aIndex)); }
  TzbDatabase* DefaultDatabase() const noexcept { return bsDefaultDatabase; }
  TzbTransContext* DefaultTransContext() const noexcept { return bsDefaultTransContext; }

  // Aliases of the server session. The Ex forms answer the engine's code.
  uint32_t AddAliasEx(const std::string& aName, const std::string& aPath, bool aEnforce);
  uint32_t DeleteAliasEx(const std::string& aName);
  uint32_t ModifyAliasEx(const std::string& aName, const std::string& aNewName, const std::string& aNewPath,
                         bool aEnforce);
  uint32_t GetAliasNamesEx(TStringList* aList, bool aEmptyList);
  uint32_t GetAliasPathEx(const std::string& aName, std::string& aPath);
  void AddAlias(const std::string& aName, const std::string& aPath, bool aEnforce);
  void DeleteAlias(const std::string& aName);
  void ModifyAlias(const std::string& aName, const std::string& aNewName, const std::string& aNewPath,
                   bool aEnforce);
  void GetAliasNames(TStringList* aList);
  std::string GetAliasPath(const std::string& aName);
  bool IsAlias(const std::string& aName);
  void PasswordAdd(const std::string& aPassword);
  void PasswordRemove(const std::string& aPassword);
  void PasswordRemoveAll();
  void CloseInactiveTables();
  // Closes the session's implicit databases that have no open dataset.
  void CloseInactiveLocalDatabases();
  void CloseInactiveFolders();
  void CancelProcessing();
  void GetRegisteredClassList(TzbClassListType aClassListType, TStringList* aList);
  // The login of the server session as its security extender has it; nil
  // on an engine without one. The administrator interface is nil for a user
  // who is none.
  TzbIntf<IzbLoggedInUser31000> LoggedInUser();
  TzbIntf<IzbLoggedInAdministrator31000> LoggedInAdministrator();

  // The session's implicit database for the alias; nil (FindDatabase) or a
  // new one (OpenDatabase, which opens it) when there is none.
  virtual TzbDatabase* FindDatabase(const std::string& aAliasName);
  virtual TzbDatabase* OpenDatabase(const std::string& aAliasName);
  void GetTableNames(const std::string& aAliasName, TStringList* aList);
  bool TableExists(const std::string& aAliasName, const std::string& aTableName, const std::string& aPassword);
  // The routines of the alias's database and their parameters, asked of the
  // implicit database, which is active only for the call.
  void GetStoredProcNames(const std::string& aAliasName, TStringList* aList);
  void GetStoredFuncNames(const std::string& aAliasName, TStringList* aList);
  void GetStoredProcParams(const std::string& aAliasName, const std::string& aName, TzbSqlParamList& aParams);
  void GetStoredFuncParams(const std::string& aAliasName, const std::string& aName, TzbSqlParamList& aParams);

  void zbcAddDependent(TzbComponent* aComponent) override;
  void zbcRemoveDependent(TzbComponent* aComponent) override;

 protected:
  void scInitializing() override;
  void scStarting() override;
  void scStopping() override;
  virtual void TimeoutChanged();

 private:
  friend class TzbDatabase;
  friend class TzbTransContext;

  TzbDatabase* FindOrCreateDatabase(const std::string& aAliasName, bool aCreate);
  bool DoLogin(std::string& aUserName, std::string& aPassword);
  void FreeAbstractSession() noexcept;

  TzbAbstractSession* bsAbstractSession = nullptr;  // owned
  std::shared_ptr<TzbDefaultSessionSlot> bsDefaultRef;
  std::vector<TzbDatabase*> bsDatabases;
  std::vector<std::pair<std::string, TzbDatabase*>> bsTempDatabases;
  TzbDatabase* bsDefaultDatabase = nullptr;
  std::vector<TzbTransContext*> bsTransContexts;
  TzbTransContext* bsDefaultTransContext = nullptr;
  std::string bsUserName;
  std::string bsCurrentUserName;
  std::string bsPassword;
  int32_t bsPasswordRetries = 3;
  bool bsBeepOnLoginError = true;
  int32_t bsTimeout = -1;
  TzbLoginEvent bsOnLogin;
  std::atomic<TzbSessionNotifications*> bsSessionNotifications{nullptr};  // owned
  TzbNotifierID bsNotifierID{};
  bool bsNotifierRegistered = false;
  bool bsClientLocaleAsDefault = false;

  void RegisterNotifier();
};

// A session over the engine of its ServerEngine property.
class TzbSession : public TzbBaseSession {
  ZB_CLASS(TzbSession, TzbBaseSession)

 public:
  explicit TzbSession(TComponent* aOwner = nullptr) : TzbBaseSession(aOwner) {}
  ~TzbSession() override;

  TzbBaseServerEngine* GetServerEngine() override { return sesServerEngine; }
  virtual void SetServerEngine(TzbBaseServerEngine* aValue);
  void zbcNotification(TzbComponent* aSender, TzbNotifyOp aOp, void* aParam) override;

 protected:
  bool scDependsOn(TzbStateComponent* aOther) override;

 private:
  TzbBaseServerEngine* sesServerEngine = nullptr;  // linked
};

// One database of a session: a folder reached through an alias or a path.
class TzbDatabase : public TzbSessionOwnedDataAccessStateComponent {
  ZB_CLASS(TzbDatabase, TzbSessionOwnedDataAccessStateComponent)

 public:
  explicit TzbDatabase(TComponent* aOwner = nullptr);
  ~TzbDatabase() override;

  TzbAbstractDatabase* AbstractDatabase() const noexcept { return dbAbstractDatabase; }
  bool Implicit() const noexcept { return dbImplicit; }
  const std::string& AliasName() const noexcept { return dbAliasName; }
  void SetAliasName(const std::string& aValue);
  const std::string& AliasPath() const noexcept { return dbAliasPath; }
  void SetAliasPath(const std::string& aValue);
  bool ReadOnly() const noexcept { return dbReadOnly; }
  void SetReadOnly(bool aValue);
  bool Exclusive() const noexcept { return dbExclusive; }
  void SetExclusive(bool aValue);
  bool FailSafe() const noexcept { return dbFailSafe; }
  void SetFailSafe(bool aValue) noexcept { dbFailSafe = aValue; }
  bool Default() const;
  void SetDefault(bool aValue);
  TzbTransContext* TransContext() const noexcept { return dbTransContext; }
  void SetTransContext(TzbTransContext* aValue);
  void SetSession(TzbBaseSession* aValue) override;
  bool InTransaction();
  std::string Path();
  std::string GetPath();

  // The cursor components of the linked datasets, all and by kind.
  int32_t DataSetCount() const noexcept { return static_cast<int32_t>(dbDataSets.size()); }
  IzbCursorDataSet* DataSets(int32_t aIndex) const;
  int32_t TableCount() const noexcept { return static_cast<int32_t>(dbTables.size()); }
  IzbCursorDataSet* Tables(int32_t aIndex) const;
  int32_t QueryCount() const noexcept { return static_cast<int32_t>(dbQueries.size()); }
  IzbCursorDataSet* Queries(int32_t aIndex) const;
  bool HasActiveDataSet() const;

  // Table maintenance. The Ex forms answer the engine's code; the task infos
  // they hand out are the caller's to poll and free.
  uint32_t CreateTableEx(bool aOverWrite, const std::string& aTableName, const std::string& aPassword,
                         TzbDataDictionary* aDictionary, TzbTableScope aTableScope);
  void CreateTable(bool aOverWrite, const std::string& aTableName, const std::string& aPassword,
                   TzbDataDictionary* aDictionary, TzbTableScope aTableScope);
  uint32_t PackTableEx(const std::string& aTableName, const std::string& aPassword, TzbAbstractTaskInfo*& aTaskInfo);
  TzbAbstractTaskInfo* PackTable(const std::string& aTableName, const std::string& aPassword);
  uint32_t RecoverTableEx(const std::string& aTableName, const std::string& aPassword,
                          TzbAbstractTaskInfo*& aTaskInfo);
  TzbAbstractTaskInfo* RecoverTable(const std::string& aTableName, const std::string& aPassword);
  uint32_t ReIndexTableEx(const std::string& aTableName, const std::string& aPassword, const std::string& aIndexName,
                          TzbAbstractTaskInfo*& aTaskInfo);
  uint32_t ReIndexTableEx(const std::string& aTableName, const std::string& aPassword, int32_t aIndexNum,
                          TzbAbstractTaskInfo*& aTaskInfo);
  TzbAbstractTaskInfo* ReIndexTable(const std::string& aTableName, const std::string& aPassword,
                                    const std::string& aIndexName);
  TzbAbstractTaskInfo* ReIndexTable(const std::string& aTableName, const std::string& aPassword, int32_t aIndexNum);
  uint32_t RestructureTableEx(const std::string& aTableName, const std::string& aPassword,
                              TzbDataDictionary* aDictionary, TzbBaseTableMapperDescriptor* aMapperDesc,
                              TzbAbstractTaskInfo*& aTaskInfo);
  TzbAbstractTaskInfo* RestructureTable(const std::string& aTableName, const std::string& aPassword,
                                        TzbDataDictionary* aDictionary, TzbBaseTableMapperDescriptor* aMapperDesc);
  uint32_t VerifyChecksumTableEx(const std::string& aTableName, const std::string& aPassword, bool aRaw,
                                 bool aForceRecheck, TzbAbstractTaskInfo*& aTaskInfo);
  TzbAbstractTaskInfo* VerifyChecksumTable(const std::string& aTableName, const std::string& aPassword, bool aRaw,
                                           bool aForceRecheck);
  uint32_t ChangePasswordEx(const std::string& aTableName, const std::string& aOldPassword,
                            const std::string& aNewPassword);
  void ChangePassword(const std::string& aTableName, const std::string& aOldPassword,
                      const std::string& aNewPassword);
  uint32_t GetDataDictionaryEx(const std::string& aTableName, const std::string& aPassword,
                               TzbDataDictionary* aDictionary);
  void GetDataDictionary(const std::string& aTableName, const std::string& aPassword, TzbDataDictionary* aDictionary);
  uint32_t GetAutoIncValue(const std::string& aTableName, const std::string& aPassword);
  uint32_t GetFreeDiskSpaceEx(int64_t& aFreeSpace);
  int64_t GetFreeDiskSpace();
  void GetChangedTables(TStringList* aList);
  // The tables that need a pack, from the database's extension interface;
  // 12289 when the server database offers none.
  void GetTablesNeedingPack(TStringList* aList);
  TzbIntf<IzbAbstractDatabase31000> AbstractDatabase31000();

  void DeleteTable(const std::string& aTableName, const std::string& aPassword = {});
  void EmptyTable(const std::string& aTableName, const std::string& aPassword = {});
  void RenameTable(const std::string& aOldName, const std::string& aNewName, const std::string& aPassword = {});
  uint32_t BackupTableEx(const std::string& aTableName, const std::string& aPassword, TzbDatabase* aTarget,
                         TzbAbstractTaskInfo*& aTaskInfo);
  TzbAbstractTaskInfo* BackupTable(const std::string& aTableName, const std::string& aPassword,
                                   TzbDatabase* aTarget);
  bool TableExists(const std::string& aTableName, const std::string& aPassword = {});
  // A table component on aTableName and aIndexName with aBlockReadSize, open;
  // the caller owns it (it is freed when opening fails).
  std::unique_ptr<TzbTable> OpenTable(const std::string& aTableName, const std::string& aIndexName,
                                      int32_t aBlockReadSize = 0);
  void GetTableNames(TStringList* aList);
  // The routines of the catalogue and their parameters (types and kinds
  // from the catalogue, no values).
  void GetStoredProcNames(TStringList* aList);
  void GetStoredFuncNames(TStringList* aList);
  void GetStoredProcParams(const std::string& aStoredProcName, TzbSqlParamList& aParams);
  void GetStoredFuncParams(const std::string& aStoredFuncName, TzbSqlParamList& aParams);

  // One-call SQL. The values go, in order, to the parameters of kind
  // unknown, input or input-output; a value without a parameter fails
  // before anything runs. The results are the values of the output,
  // input-output and result parameters, in Params order.
  std::vector<Variant> ExecQuery(const std::string& aQuery, const std::vector<Variant>& aParams = {});
  std::vector<Variant> ExecQueryFromFile(const std::string& aFileName, const std::vector<Variant>& aParams = {});
  std::vector<Variant> ExecQueryFromStream(TStream& aStream, const std::vector<Variant>& aParams = {});
  std::vector<Variant> ExecStoredProc(const std::string& aStoredProcName, const std::vector<Variant>& aParams = {});
  // Open datasets handed to the caller; freed here only when opening fails.
  std::unique_ptr<TzbQuery> OpenQuery(const std::string& aQuery, const std::vector<Variant>& aParams = {},
                                      int32_t aBlockReadSize = 0, bool aRequestLive = false);
  std::unique_ptr<TzbStoredProc> OpenStoredProc(const std::string& aStoredProcName,
                                                const std::vector<Variant>& aParams = {},
                                                int32_t aBlockReadSize = 0);

  // Active, a known alias, or a path that opens.
  bool Exists();

  void StartTransaction(bool aSnapShot = false);
  // Every table must be open; their server cursors are locked with the start.
  uint32_t StartTransactionWithEx(const std::vector<IzbCursorDataSet*>& aTables, bool aSnapShot = false);
  void StartTransactionWith(const std::vector<IzbCursorDataSet*>& aTables, bool aSnapShot = false);
  bool TryStartTransaction(bool aSnapShot = false);
  void Commit();
  void Rollback();
  void TransactionCorrupted();

  void zbcAddDependent(TzbComponent* aComponent) override;
  void zbcRemoveDependent(TzbComponent* aComponent) override;
  void zbcNotification(TzbComponent* aSender, TzbNotifyOp aOp, void* aParam) override;
  void TimeoutChanged() override;
  void Loaded() override;

 protected:
  void AssignDefaultSession() override;
  bool scDependsOn(TzbStateComponent* aOther) override;
  void scInitializing() override;
  void scStarting() override;
  void scStopping() override;

 private:
  friend class TzbBaseSession;
  void SetAlias(std::string aValue, bool aIsName);

  TzbTransContext* dbTransContext = nullptr;        // linked
  TzbAbstractDatabase* dbAbstractDatabase = nullptr;  // owned
  TzbIntf<IzbAbstractDatabase31000> dbAbstractDatabase31000;  // on first use, till stopping
  bool dbImplicit = false;
  std::string dbAliasName;
  std::string dbAliasPath;
  std::vector<TzbCursor*> dbDataSets;
  std::vector<TzbCursor*> dbTables;
  std::vector<TzbCursor*> dbQueries;
  bool dbReadOnly = false;
  bool dbExclusive = false;
  bool dbFailSafe = false;
  bool dbLoadedDefault = false;
};

// A server transaction context: the databases opened in it share its
// transactions.
class TzbTransContext : public TzbSessionOwnedDataAccessStateComponent {
  ZB_CLASS(TzbTransContext, TzbSessionOwnedDataAccessStateComponent)

 public:
  explicit TzbTransContext(TComponent* aOwner = nullptr);
  ~TzbTransContext() override;

  TzbAbstractTransContext* AbstractTransContext() const noexcept { return tcAbstractTransContext; }
  bool FailSafe() const noexcept { return tcFailSafe; }
  void SetFailSafe(bool aValue) noexcept { tcFailSafe = aValue; }
  bool Default() const;
  void SetDefault(bool aValue);
  bool InTransaction();
  int32_t DatabaseCount() const noexcept { return static_cast<int32_t>(tcDatabases.size()); }
  TzbDatabase* Databases(int32_t aIndex) const { return tcDatabases.at(static_cast<size_t>(aIndex)); }

  void StartTransaction(bool aSnapShot = false);
  uint32_t StartTransactionWithEx(const std::vector<IzbCursorDataSet*>& aTables, bool aSnapShot = false);
  void StartTransactionWith(const std::vector<IzbCursorDataSet*>& aTables, bool aSnapShot = false);
  bool TryStartTransaction(bool aSnapShot = false);
  void Commit();
  void Rollback();
  void TransactionCorrupted();

  void zbcAddDependent(TzbComponent* aComponent) override;
  void zbcRemoveDependent(TzbComponent* aComponent) override;

  void TimeoutChanged() override;
  void Loaded() override;

 protected:
  void scInitializing() override;
  void scStarting() override;
  void scStopping() override;

 private:
  TzbAbstractTransContext* tcAbstractTransContext = nullptr;  // owned
  std::vector<TzbDatabase*> tcDatabases;
  bool tcFailSafe = false;
  bool tcLoadedDefault = false;
};

// A dataset's place in the component graph: it links the dataset to its
// database, so opening the dataset starts the database, session and engine,
// and stopping any of them closes the dataset. It holds no server object.
class TzbCursor : public TzbDataAccessStateComponent {
  ZB_CLASS(TzbCursor, TzbDataAccessStateComponent)

 public:
  explicit TzbCursor(IzbCursorDataSet* aDataSet);
  ~TzbCursor() override;

  IzbCursorDataSet* DataSet() const noexcept { return crDataSet; }
  TzbDatabase* Database() const noexcept { return crDatabase; }
  void SetDatabase(TzbDatabase* aValue);
  void UpdateDataSetTimeout() { crDataSet->UpdateCursorTimeout(); }
  void CheckHasDatabase() const;
  void scCheckInactive() override;
  void zbcNotification(TzbComponent* aSender, TzbNotifyOp aOp, void* aParam) override;

 protected:
  bool scDependsOn(TzbStateComponent* aOther) override;
  void scInitializing() override;
  void scStopping() override;

 private:
  IzbCursorDataSet* crDataSet;       // the owner, fixed
  TzbDatabase* crDatabase = nullptr;  // linked
};

// The server cursors of aTables for a transaction started with them; the
// first closed one raises "Table %d (%s) must be active" through aRaiser.
std::vector<TzbAbstractCursor*> zbCursorsOfOpenTables(const TzbComponent& aRaiser,
                                                       const std::vector<IzbCursorDataSet*>& aTables);
