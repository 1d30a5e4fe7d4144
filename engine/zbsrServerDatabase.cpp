#include "engine/zbsrServerDatabase.h"

#include "engine/zbsrServerFolder.h"
#include "engine/zbsrServerSession.h"

// Placeholder bodies: replaced by the database's implementation.
TzbServerDatabase::TzbServerDatabase(TzbServerSession* aSession, TzbAbstractTransContext* aTransContext,
                                     const std::string& aAlias, TzbServerFolder* aFolder, uint32_t aTimeout,
                                     TzbOpenMode aOpenMode, TzbShareMode aShareMode)
    : TzbSqlAbstractDatabase(aSession, aTransContext, aTimeout), sdAlias(aAlias), sdFolder(aFolder) {
  sdOpenMode = aOpenMode;
  sdShareMode = aShareMode;
}
TzbServerDatabase::~TzbServerDatabase() = default;
