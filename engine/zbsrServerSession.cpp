#include "engine/zbsrServerSession.h"

#include "engine/zbsrServerDatabase.h"
#include "engine/zbsrServerEngine.h"
#include "engine/zbsrServerFolder.h"

// Placeholder bodies: replaced by the session's implementation.
TzbServerSession::TzbServerSession(TzbServerEngine* aServerEngine, uint32_t aTimeout, const std::string& aUserName,
                                   const std::string& aPassword, const std::string& aConnectedFrom,
                                   int32_t aClientVersion)
    : TzbAbstractSession(aServerEngine, aTimeout, aUserName, aPassword, aConnectedFrom),
      ssClientVersion(aClientVersion) {}
TzbServerSession::~TzbServerSession() = default;
uint32_t TzbServerSession::ssDatabaseOpen(TzbServerDatabase*& aDatabase, const std::string&,
                                          TzbAbstractTransContext*, TzbServerFolder*, TzbOpenMode, TzbShareMode, bool,
                                          uint32_t) {
  aDatabase = nullptr;
  return 12289;
}
void TzbServerSession::ssBuildPasswords(std::vector<std::string>& aResult, const std::string&, const std::string&,
                                        const std::string&) {
  aResult = ssPasswords;
}
