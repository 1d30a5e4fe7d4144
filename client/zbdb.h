#pragma once
// The client components: a session logs on to a server engine and owns the
// databases and transaction contexts that work in its server session.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/zbdbBase.h"
#include "dictionary/zbsdServerServices.h"

class TStringList;
class TzbDatabase;
class TzbTransContext;

// The timeout of a component that has none of its own, in milliseconds.
inline constexpr uint32_t kDefaultClientTimeout = 10000;

class TzbBaseSession;
using TzbLoginEvent =
    std::function<void(TzbBaseSession* aSender, std::string& aUserName, std::string& aPassword, bool& aResult)>;

struct TzbDefaultSessionSlot;

// A session component over any server engine; where the engine comes from
// is its descendants' matter.
class TzbBaseSession : public TzbDataAccessStateComponent {
  ZB_CLASS(TzbBaseSession, TzbDataAccessStateComponent)

 public:
  explicit TzbBaseSession(TComponent* aOwner);
  ~TzbBaseSession() override;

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
  void CancelProcessing();

  // The session's implicit database for the alias; nil (FindDatabase) or a
  // new one (OpenDatabase, which opens it) when there is none.
  virtual TzbDatabase* FindDatabase(const std::string& aAliasName);
  virtual TzbDatabase* OpenDatabase(const std::string& aAliasName);
  void GetTableNames(const std::string& aAliasName, TStringList* aList);
  bool TableExists(const std::string& aAliasName, const std::string& aTableName, const std::string& aPassword);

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
  bool bsClientLocaleAsDefault = false;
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

  void DeleteTable(const std::string& aTableName, const std::string& aPassword = {});
  void EmptyTable(const std::string& aTableName, const std::string& aPassword = {});
  void RenameTable(const std::string& aOldName, const std::string& aNewName, const std::string& aPassword = {});
  uint32_t BackupTableEx(const std::string& aTableName, const std::string& aPassword, TzbDatabase* aTarget,
                         TzbAbstractTaskInfo*& aTaskInfo);
  TzbAbstractTaskInfo* BackupTable(const std::string& aTableName, const std::string& aPassword,
                                   TzbDatabase* aTarget);
  bool TableExists(const std::string& aTableName, const std::string& aPassword = {});
  void GetTableNames(TStringList* aList);
  // Active, a known alias, or a path that opens.
  bool Exists();

  void StartTransaction(bool aSnapShot = false);
  bool TryStartTransaction(bool aSnapShot = false);
  void Commit();
  void Rollback();
  void TransactionCorrupted();

  void zbcAddDependent(TzbComponent* aComponent) override;
  void zbcRemoveDependent(TzbComponent* aComponent) override;
  void zbcNotification(TzbComponent* aSender, TzbNotifyOp aOp, void* aParam) override;
  void TimeoutChanged() override;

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
  bool dbImplicit = false;
  std::string dbAliasName;
  std::string dbAliasPath;
  bool dbReadOnly = false;
  bool dbExclusive = false;
  bool dbFailSafe = false;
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
  bool TryStartTransaction(bool aSnapShot = false);
  void Commit();
  void Rollback();
  void TransactionCorrupted();

  void zbcAddDependent(TzbComponent* aComponent) override;
  void zbcRemoveDependent(TzbComponent* aComponent) override;

  void TimeoutChanged() override;

 protected:
  void scInitializing() override;
  void scStarting() override;
  void scStopping() override;

 private:
  TzbAbstractTransContext* tcAbstractTransContext = nullptr;  // owned
  std::vector<TzbDatabase*> tcDatabases;
  bool tcFailSafe = false;
};
