#pragma once
// The tables a database keeps for itself (its database-scoped temporary
// tables), by name, each with its root table. The list is counted so that
// the private databases that maintenance tasks open share the list of the
// database they were opened from.

#include <memory>
#include <string>

#include "foundation/memory/zbllMemoryManager.h"
#include "foundation/zbllList.h"
#include "foundation/zbllSync.h"

class IzbTableMapper : public virtual IInterface {
 public:
  static constexpr TGUID IID{"{3E7A9C14-5B2D-4F86-A1C0-8D4E6F2B7A95}"};
  // Takes the list's padlock (re-entrant) and answers the list; the caller
  // calls UnlockList. Callers that also need the folder's sfTablesPadlock
  // take it first.
  virtual TzbFastStringList* LockList() = 0;
  virtual void UnlockList() = 0;
  // Under the padlock: whether aName (any case) is listed.
  virtual bool ContainsMapping(const std::string& aName) = 0;
  // The list without locking: the caller holds the lock already.
  virtual TzbFastStringList* GetMappings() = 0;

 protected:
  ~IzbTableMapper() = default;
};

class TzbTableMapper : public TzbInterfacedObject, public IzbTableMapper {
  ZB_CLASS(TzbTableMapper, TzbInterfacedObject)

 public:
  // Create with zbNew. The list is sorted and refuses a name it has.
  TzbTableMapper();
  // Frees the listed objects, last first.
  ~TzbTableMapper() override;

  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override;
  int32_t _AddRef() override { return TzbInterfacedObject::_AddRef(); }
  int32_t _Release() override { return TzbInterfacedObject::_Release(); }

  TzbFastStringList* LockList() override;
  void UnlockList() override;
  bool ContainsMapping(const std::string& aName) override;
  TzbFastStringList* GetMappings() override { return tmMappings.get(); }

 private:
  // Name to object; the objects are owned.
  std::unique_ptr<TzbFastStringList> tmMappings;
  std::unique_ptr<TzbPadlock> tmPadlock;
};

// Holds a table list locked for a scope (nothing for a nil list).
class TzbTableListHold {
 public:
  explicit TzbTableListHold(IzbTableMapper* aTables) : fTables(aTables) {
    fList = fTables ? fTables->LockList() : nullptr;
  }
  ~TzbTableListHold() {
    if (fTables) fTables->UnlockList();
  }
  TzbTableListHold(const TzbTableListHold&) = delete;
  TzbTableListHold& operator=(const TzbTableListHold&) = delete;

  // Nil for a nil table list.
  TzbFastStringList* List() const noexcept { return fList; }

 private:
  IzbTableMapper* fTables;
  TzbFastStringList* fList;
};
