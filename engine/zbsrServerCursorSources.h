#pragma once
// Two small counted objects that connect server cursors to their
// surroundings:
// - the registration of an outside cursor source with a server database:
//   the database asks its registered sources, oldest first, for a table it
//   cannot open by name;
// - the fields source of the key of a table cursor's current index, which
//   key filters read instead of a record.

#include <cstdint>
#include <string>

#include "dictionary/zbsdServerServices.h"

class TzbServerDatabase;
class TzbServerTableCursor;

class TzbServerDatabaseCursorSourceContainer : public TzbInterfacedObject, public IzbDatabaseCursorSourceControl {
  ZB_CLASS(TzbServerDatabaseCursorSourceContainer, TzbInterfacedObject)

 public:
  // Create with zbNew. Keeps aSource and the database's session lock and
  // appends itself at the tail of aDatabase's source list (no lock of its
  // own: registering is part of a database operation).
  TzbServerDatabaseCursorSourceContainer(TzbServerDatabase* aDatabase, IzbDatabaseCursorSource* aSource);
  // Unregisters.
  ~TzbServerDatabaseCursorSourceContainer() override;

  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override;
  int32_t _AddRef() override { return TzbInterfacedObject::_AddRef(); }
  int32_t _Release() override { return TzbInterfacedObject::_Release(); }

  // Called on the head of the database's list, under the session lock: the
  // first source from here on that answers a cursor sets aCursor and
  // aResult := 0; otherwise aCursor is nil and aResult stays. A source's
  // exception passes on.
  void CursorOpen(TzbAbstractCursor*& aCursor, const std::string& aTableName, uint32_t& aResult);
  // Leaves the database's list under the session lock and lets go of the
  // source; 0 and nothing more once unregistered. The lock's refusal is the
  // result, and the registration then stays.
  uint32_t Unregister() override;
  bool Registered() const noexcept { return cscLock != nullptr; }

  // Nil once unregistered.
  TzbIntf<IzbSimpleLock> cscLock;
  // Nil once unregistered or once the database is gone.
  TzbServerDatabase* cscDatabase = nullptr;
  TzbServerDatabaseCursorSourceContainer* cscDatabasePrev = nullptr;
  TzbServerDatabaseCursorSourceContainer* cscDatabaseNext = nullptr;
  // Nil once unregistered.
  TzbIntf<IzbDatabaseCursorSource> cscSource;

 private:
  friend class TzbServerDatabase;
  // Leaves the list and drops the references; the caller holds the lock.
  void cscUnlink() noexcept;
};

// The key of the owner's current index as a fields source. Every answer
// but the cursor comes from the key engine of the index the owner uses at
// the moment of the call, so the source follows every switch of index.
class TzbKeyFieldsSource : public TzbInterfacedObject, public IzbFieldsSource {
  ZB_CLASS(TzbKeyFieldsSource, TzbInterfacedObject)

 public:
  // Create with zbNew; aOwner is not owned (the key filters that hold the
  // source belong to it and go first).
  explicit TzbKeyFieldsSource(TzbServerTableCursor* aOwner) noexcept : kfsOwner(aOwner) {}

  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override;
  int32_t _AddRef() override { return TzbInterfacedObject::_AddRef(); }
  int32_t _Release() override { return TzbInterfacedObject::_Release(); }

  bool GetFieldForFilter(int32_t aField, std::string_view aName, const uint8_t* aData, uint16_t& aType,
                         uint16_t& aSize, bool& aIsNull, const uint8_t*& aValue, uint16_t& aCodePage) override;
  Variant GetFieldAsVariant(const uint8_t* aBuffer, int32_t aField) override;
  bool BlobsSupported() override;
  int32_t GetFieldFromName(const std::string& aFieldName) override;
  int32_t GetFieldCount() override;
  TzbIntf<IzbFieldDescriptor> GetFieldDescriptor(int32_t aIndex) override;
  // The owner itself.
  TzbAbstractCursor* GetCursor() override;
  int32_t GetFieldsOffset() override;

  TzbServerTableCursor* Owner() const noexcept { return kfsOwner; }

 protected:
  // The fields source of the key engine of the owner's current index
  // engine; 10764 when the owner is in physical order.
  virtual IzbFieldsSource& kfsKeySource();

 private:
  TzbServerTableCursor* kfsOwner;
};
