#include "engine/zbsrServerTables.h"

#include "engine/zbsrServerFolder.h"

// Placeholder bodies: replaced by the tables' implementation.
TzbServerBaseTable::TzbServerBaseTable(TzbExtendableServerObject* aParent, const std::string& aName,
                                       TzbBaseTableDescriptor*)
    : TzbLockedOptionsExtendableServerObject(aParent), sbtNameInScope(aName) {}
TzbServerBaseTable::~TzbServerBaseTable() = default;
std::string TzbServerBaseTable::FullName() { return sbtNameInScope; }
uint32_t TzbServerBaseTable::GetChild(const std::string&, TzbServerBaseTable*& aTable) {
  aTable = nullptr;
  return 12289;
}
bool TzbServerBaseTable::sbtRequestCloseCursors(bool) { return false; }

TzbServerRootTable::TzbServerRootTable(TzbServerFolder* aFolder, const std::string& aName, TzbOpenMode aOpenMode,
                                       TzbShareMode aShareMode, TzbTableScope aTableScope)
    : TzbServerBaseTable(aFolder, aName, nullptr),
      srtFolder(aFolder),
      srtTableScope(aTableScope),
      srtName(aName),
      srtOpenMode(aOpenMode),
      srtShareMode(aShareMode) {}
TzbServerRootTable::~TzbServerRootTable() = default;
uint32_t TzbServerRootTable::srtCreateFiles(TzbBaseTransaction*, const std::vector<std::string>&, bool,
                                            TzbDataDictionary*, TzbFileAttributes, TzbBaseTempStorage*,
                                            const std::string&) { return 12289; }
uint32_t TzbServerRootTable::srtOpen(TzbBaseTransaction*, const std::vector<std::string>&, bool, TzbFileAttributes,
                                     bool& aIsReadOnly) {
  aIsReadOnly = false;
  return 12289;
}
uint32_t TzbServerRootTable::srtCloseFiles() { return 0; }
void TzbServerRootTable::srtDeleteFiles() {}
bool TzbServerRootTable::srtIsInactive(bool, bool, int32_t) { return false; }
void TzbServerRootTable::srtCursorOpened() {}
void TzbServerRootTable::srtCursorClosed() {}
void TzbServerRootTable::srtAddToInactive() {}
void TzbServerRootTable::srtRemoveFromInactive() {}
uint32_t TzbServerRootTable::srtCheckPasswords(const std::vector<std::string>&) { return 12289; }
std::string TzbServerRootTable::GetExtractPassword() { return {}; }
