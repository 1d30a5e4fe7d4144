#pragma once
// The local engine's database on a folder. For now it is what sessions and
// folders need of it: it joins its folder's database list when created and
// leaves it (making the folder inactive when it was the last) when freed;
// its table, cursor and statement operations follow with the transactions.

#include <string>

#include "dictionary/zbsdServerServices.h"

class TzbServerFolder;
class TzbServerSession;

class TzbServerDatabase : public TzbSqlAbstractDatabase {
  ZB_CLASS(TzbServerDatabase, TzbSqlAbstractDatabase)

 public:
  // Links itself into aFolder's database list; the caller holds the folder's
  // sfDatabasesPadlock.
  TzbServerDatabase(TzbServerSession* aSession, TzbAbstractTransContext* aTransContext, const std::string& aAlias,
                    TzbServerFolder* aFolder, uint32_t aTimeout, TzbOpenMode aOpenMode, TzbShareMode aShareMode);
  ~TzbServerDatabase() override;

  TzbServerFolder* Folder() const noexcept { return sdFolder; }
  std::string GetAlias() override { return sdAlias; }

  // --- The abstract operations are completed with the implementation.

  std::string sdAlias;
  // Nil after the database left the folder.
  TzbServerFolder* sdFolder = nullptr;
  TzbServerDatabase* sdFolderPrev = nullptr;
  TzbServerDatabase* sdFolderNext = nullptr;
};
