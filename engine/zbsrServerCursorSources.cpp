#include "engine/zbsrServerCursorSources.h"

#include "engine/zbsrServerDatabase.h"

TzbServerDatabaseCursorSourceContainer::TzbServerDatabaseCursorSourceContainer(TzbServerDatabase*,
                                                                               IzbDatabaseCursorSource*) {}
TzbServerDatabaseCursorSourceContainer::~TzbServerDatabaseCursorSourceContainer() = default;
void TzbServerDatabaseCursorSourceContainer::CursorOpen(TzbAbstractCursor*&, const std::string&, uint32_t&) {}
uint32_t TzbServerDatabaseCursorSourceContainer::Unregister() { return 0; }
HRESULT TzbServerDatabaseCursorSourceContainer::QueryInterface(const TGUID& aIID, void** aObj) {
  return TzbInterfacedObject::QueryInterface(aIID, aObj);
}
