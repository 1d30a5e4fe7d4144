#pragma once
// The registration of an outside cursor source with a server database: the
// database asks its registered sources, oldest first, for a table it cannot
// open by name.

#include <cstdint>
#include <string>

#include "dictionary/zbsdServerServices.h"

class TzbServerDatabase;

class TzbServerDatabaseCursorSourceContainer : public TzbInterfacedObject, public IzbDatabaseCursorSourceControl {
 public:
  // Appends itself at the tail of aDatabase's source list.
  TzbServerDatabaseCursorSourceContainer(TzbServerDatabase* aDatabase, IzbDatabaseCursorSource* aSource);
  ~TzbServerDatabaseCursorSourceContainer() override;

  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override;
  int32_t _AddRef() override { return TzbInterfacedObject::_AddRef(); }
  int32_t _Release() override { return TzbInterfacedObject::_Release(); }

  // Called on the head of the database's list: the first source from here on
  // that answers a cursor sets aCursor and aResult := 0; otherwise aResult
  // stays (aCursor nil).
  void CursorOpen(TzbAbstractCursor*& aCursor, const std::string& aTableName, uint32_t& aResult);
  uint32_t Unregister() override;

  // --- Completed with the implementation.

  TzbServerDatabaseCursorSourceContainer* cscDatabasePrev = nullptr;
  TzbServerDatabaseCursorSourceContainer* cscDatabaseNext = nullptr;
};
