#pragma once
// The local engine's session: the client's protocol version and default
// string-literal locale, the table passwords it announced, the alias
// operations, the opening of databases by alias name or path, transaction
// contexts, the registered class lists and closing inactive folders and
// tables on request.
//
// Path keys of folders on disk are absolute, with "/" between components and
// a trailing "/"; each component is spelled as its directory entry, so two
// spellings of one directory reach one folder and two directories that
// differ only in case never share one. An empty path and one beginning with
// "#" name in-memory folders: they never touch the disk and are compared
// without regard to case.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dictionary/zbsdServerServices.h"

class TzbBaseAliasHandler;
class TzbServerEngine;
class TzbServerFolder;
class TzbServerDatabase;

class TzbServerSession : public TzbAbstractSession {
  ZB_CLASS(TzbServerSession, TzbAbstractSession)

 public:
  TzbServerSession(TzbServerEngine* aServerEngine, uint32_t aTimeout, const std::string& aUserName,
                   const std::string& aPassword, const std::string& aConnectedFrom, int32_t aClientVersion);
  ~TzbServerSession() override;

  TzbServerEngine* ServerEngineOf() const noexcept { return ssServerEngine; }

  // Opens a database on a known folder; the caller holds the engine's
  // seFoldersPadlock or (from a database's maintenance operations) already
  // has a database on the folder.
  uint32_t ssDatabaseOpen(TzbServerDatabase*& aDatabase, const std::string& aAlias,
                          TzbAbstractTransContext* aTransContext, TzbServerFolder* aFolder, TzbOpenMode aOpenMode,
                          TzbShareMode aShareMode, bool aIgnoreShare, uint32_t aTimeout);
  // The password list a database uses to open an encrypted table.
  void ssBuildPasswords(std::vector<std::string>& aResult, const std::string& aAlias, const std::string& aTable,
                        const std::string& aPassword);
  // The announced passwords, in the order added.
  const std::vector<std::string>& Passwords() const noexcept { return ssPasswords; }

  // Marks the session failed for good: every later call on its objects fails.
  void Kick();

  // Every connection of the session's client is gone and its transport
  // keeps the session aWindowMs for the client to come back (0: connected
  // again). A lock wait behind such a session waits up to that much longer:
  // the session either comes back or ends, and its end frees its locks.
  void SetConnectionAway(uint32_t aWindowMs) noexcept { ssConnectionAwayMs.store(aWindowMs); }
  uint32_t ConnectionAwayWindow() const noexcept { return ssConnectionAwayMs.load(); }

  int32_t GetClientVersion() override { return ssClientVersion; }
  TzbLocaleDescriptor* GetClientDefaultLocale() override;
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

  // The folder key of a path as DatabaseOpen uses it: "" and "#..." as
  // given (blanks trimmed), anything else the real absolute path (links
  // followed) of an existing directory in its spelling on disk with a
  // trailing "/". 0, or 10018 for
  // a directory that does not exist.
  static uint32_t ssResolveFolderPath(const std::string& aPath, std::string& aKey);

 protected:
  uint32_t ssPasswordAdd(const std::string& aPassword);
  uint32_t ssPasswordRemove(const std::string& aPassword);
  uint32_t ssPasswordRemoveAll();

  // The common frame of an alias operation: the deadline, 12289 without a
  // handler, the reports to the extenders around aCall.
  uint32_t ssAliasCall(TzbEngineAction aAction, const char* aOperation, TzbActionArgs aArgs,
                       const std::function<uint32_t(TzbBaseAliasHandler&)>& aCall);
  // 12289 with "<aOperation> requires an AliasHandler".
  static uint32_t ssNoAliasHandler(const std::string& aOperation);

  TzbServerEngine* ssServerEngine;
  int32_t ssClientVersion = 0;
  std::vector<std::string> ssPasswords;
  std::unique_ptr<TzbLocaleDescriptor> ssClientDefaultLocale;
  bool ssClientDefaultLocaleChecked = false;
  std::atomic<uint32_t> ssConnectionAwayMs{0};
};
