#pragma once
// The local engine's session: the client's protocol version and default
// string-literal locale, the table passwords it announced, the alias
// operations, the opening of databases by alias name or path, transaction
// contexts, the registered class lists and closing inactive folders and
// tables on request.

#include <string>
#include <vector>

#include "dictionary/zbsdServerServices.h"

class TzbServerEngine;
class TzbServerFolder;
class TzbServerDatabase;

class TzbServerSession : public TzbAbstractSession {
  ZB_CLASS(TzbServerSession, TzbAbstractSession)

 public:
  TzbServerSession(TzbServerEngine* aServerEngine, uint32_t aTimeout, const std::string& aUserName,
                   const std::string& aPassword, const std::string& aConnectedFrom, int32_t aClientVersion);
  ~TzbServerSession() override;

  // Opens a database on a known folder; the caller holds the engine's
  // seFoldersPadlock or (from a database's maintenance operations) already
  // has a database on the folder.
  uint32_t ssDatabaseOpen(TzbServerDatabase*& aDatabase, const std::string& aAlias,
                          TzbAbstractTransContext* aTransContext, TzbServerFolder* aFolder, TzbOpenMode aOpenMode,
                          TzbShareMode aShareMode, bool aIgnoreShare, uint32_t aTimeout);
  // The password list a database uses to open an encrypted table.
  void ssBuildPasswords(std::vector<std::string>& aResult, const std::string& aAlias, const std::string& aTable,
                        const std::string& aPassword);

  // --- The overrides of the abstract session are completed with the
  // implementation.

 protected:
  int32_t ssClientVersion = 0;
  std::vector<std::string> ssPasswords;
  TzbLocaleDescriptor* ssClientDefaultLocale = nullptr;  // owned
  bool ssClientDefaultLocaleChecked = false;
};
