#include "engine/zbsrServerFolder.h"

#include "engine/zbsrServerEngine.h"
#include "engine/zbsrServerTables.h"

// Placeholder bodies: replaced by the folder's implementation.
TzbServerTransactionMgr::TzbServerTransactionMgr(TzbServerFolder* aFolder)
    : TzbBaseTransactionMgr(aFolder->ServerEngine()->BufferManager()), stmFolder(aFolder) {}
TzbServerTransactionMgr::~TzbServerTransactionMgr() = default;
std::unique_ptr<TzbBaseJournalEngine> TzbServerTransactionMgr::CreateJournal(int64_t) { return nullptr; }
bool TzbTableNameLess::operator()(const std::string& aLeft, const std::string& aRight) const noexcept {
  return aLeft < aRight;
}
TzbServerFolder::TzbServerFolder(TzbServerEngine* aServerEngine, const std::string& aPath)
    : TzbLockedOptionsExtendableServerObject(nullptr), sfServerEngine(aServerEngine), sfPath(aPath) {}
TzbServerFolder::~TzbServerFolder() = default;
TzbBaseServerEngine* TzbServerFolder::GetServerEngine() { return sfServerEngine; }
void TzbServerFolder::AddExceptionData(IzbExceptionDataContainer* aContainer, bool aIncludeChildren) {
  TzbLockedOptionsExtendableServerObject::AddExceptionData(aContainer, aIncludeChildren);
}
bool TzbServerFolder::sfIsInactive(bool, bool) { return false; }
uint32_t TzbServerFolder::sfCloseInactiveTables() { return 12289; }
uint32_t TzbServerFolder::sfTableBuild(bool, const std::string&, const std::string&, bool, TzbDataDictionary*,
                                       TzbTableScope) { return 12289; }
uint32_t TzbServerFolder::sfTableDelete(const std::string&, const std::vector<std::string>&, bool) { return 12289; }
uint32_t TzbServerFolder::sfTableEmpty(const std::string&, const std::vector<std::string>&, bool) { return 12289; }
uint32_t TzbServerFolder::sfTableRename(const std::string&, const std::string&, const std::vector<std::string>&,
                                        bool) { return 12289; }
uint32_t TzbServerFolder::sfTableExists(const std::string&) { return 12289; }
uint32_t TzbServerFolder::sfTableGetDictionary(const std::string&, const std::vector<std::string>&, bool,
                                               TzbDataDictionary*, bool*, std::string*) { return 12289; }
uint32_t TzbServerFolder::sfTableGetList(TStringList&) { return 12289; }
uint32_t TzbServerFolder::sfTableMakeUniqueName(const std::string&, std::string&) { return 12289; }
uint32_t TzbServerFolder::sfCreateTable(const std::string&, const std::string&, bool, TzbDataDictionary*,
                                        TzbTableScope, TzbServerRootTable*& aTable) {
  aTable = nullptr;
  return 12289;
}
void TzbServerFolder::sfAddToInactive() {}
void TzbServerFolder::sfRemoveFromInactive() {}
void TzbServerFolder::sfUpdateInactive() {}
