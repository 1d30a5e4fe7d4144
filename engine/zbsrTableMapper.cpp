/*
 * Keeps named objects in one list behind one padlock: callers hold it across several steps with
 * LockList and UnlockList, while ContainsMapping locks for itself.
 */
#include "engine/zbsrTableMapper.h"

TzbTableMapper::TzbTableMapper()
    : tmMappings(std::make_unique<TzbFastStringList>(dupError)), tmPadlock(std::make_unique<TzbPadlock>()) {}

TzbTableMapper::~TzbTableMapper() {
  {
    TzbPadlockHold hold(*tmPadlock);
    // Counting down keeps the remaining indexes valid, and the entry goes before Free so the list
    // never names a destroyed object.
    for (int i = tmMappings->Count() - 1; i >= 0; --i) {
      TObject* object = tmMappings->Objects(i);
      tmMappings->Delete(i);
      if (!object) continue;
      try {
        object->Free();
      } catch (...) {
        // A table that fails to close still leaves the list; the rest go too.
      }
    }
    tmMappings.reset();
  }
  // The hold must have ended first, as it unlocks this padlock.
  tmPadlock.reset();
}

HRESULT TzbTableMapper::QueryInterface(const TGUID& aIID, void** aObj) {
  if (zbQueryInterfaces<IzbTableMapper>(this, aIID, aObj)) return S_OK;
  return TzbInterfacedObject::QueryInterface(aIID, aObj);
}

TzbFastStringList* TzbTableMapper::LockList() {
  tmPadlock->Lock();
  return tmMappings.get();
}

void TzbTableMapper::UnlockList() { tmPadlock->Unlock(); }

bool TzbTableMapper::ContainsMapping(const std::string& aName) {
  TzbPadlockHold hold(*tmPadlock);
  int index;
  return tmMappings->Find(aName, index);
}
