/*
 * Keeps a server database's list of outside cursor sources and gives key filters the key of a
 * table cursor's current index to read. A registration joins the list when it is built, and the
 * database walks the list from its head after its own table lookup has failed. It leaves through
 * its control, its destruction or the end of the database; all three end in cscUnlink, and the
 * cleared session lock then marks it as gone. The key source keeps only its owner and asks it for
 * the key engine when one is needed.
 */
#include "engine/zbsrServerCursorSources.h"

#include <thread>

#include "dictionary/zbsdKeyEngineBase.h"
#include "engine/zbsrServerDatabase.h"
#include "engine/zbsrServerEngine.h"
#include "engine/zbsrServerTableCursor.h"
#include "foundation/zbllList.h"
#include "platform/zbVariant.h"

namespace {

// The local engine is a component class while this unit is part of the
// program, so configurations can create it by name.
struct TServerEngineUnit {
  TServerEngineUnit() { TzbRegisterableComponent::zbcRegister<TzbServerEngine>(); }
  ~TServerEngineUnit() { TzbRegisterableComponent::zbcUnregister<TzbServerEngine>(); }
} gServerEngineUnit;

}  // namespace

// ---------------------------------------------------------------------------
// TzbServerDatabaseCursorSourceContainer

TzbServerDatabaseCursorSourceContainer::TzbServerDatabaseCursorSourceContainer(TzbServerDatabase* aDatabase,
                                                                               IzbDatabaseCursorSource* aSource)
    : cscLock(aDatabase->SharedLock()), cscDatabase(aDatabase), cscSource(aSource) {
  zbListAppend(aDatabase->sdCursorSourceHead, aDatabase->sdCursorSourceTail, this,
               &TzbServerDatabaseCursorSourceContainer::cscDatabasePrev,
               &TzbServerDatabaseCursorSourceContainer::cscDatabaseNext);
}

TzbServerDatabaseCursorSourceContainer::~TzbServerDatabaseCursorSourceContainer() {
  // The container's memory goes now, so it must leave the list whatever
  // happens: a busy session is waited for; a session that failed for good
  // serves no walk any more and is left without its lock.
  while (Registered()) {
    const uint32_t result = Unregister();
    // Registered(), not the result, decides: a failing Unlock returns an error although the
    // container has already left the list.
    if (!Registered()) break;
    if (result == zbErr::InvalidHandle || cscLock->IsFailedPermanent()) {
      cscUnlink();
      break;
    }
    // Reached only when Lock failed and may yet succeed; the next pass tries it again.
    std::this_thread::yield();
  }
}

HRESULT TzbServerDatabaseCursorSourceContainer::QueryInterface(const TGUID& aIID, void** aObj) {
  if (zbQueryInterfaces<IzbDatabaseCursorSourceControl>(this, aIID, aObj)) return S_OK;
  return TzbInterfacedObject::QueryInterface(aIID, aObj);
}

void TzbServerDatabaseCursorSourceContainer::CursorOpen(TzbAbstractCursor*& aCursor, const std::string& aTableName,
                                                        uint32_t& aResult) {
  // sdCursorOpen passes in the error of its own lookup, so when no source answers, that error is
  // what its caller gets. With three sources where the first answers nil and the second a cursor,
  // the third is not asked.
  aCursor = nullptr;
  for (TzbServerDatabaseCursorSourceContainer* container = this; container;
       container = container->cscDatabaseNext) {
    if (!container->cscSource) continue;
    if (TzbAbstractCursor* cursor = container->cscSource->OpenCursor(container->cscDatabase, aTableName)) {
      aCursor = cursor;
      aResult = 0;
      return;
    }
  }
}

uint32_t TzbServerDatabaseCursorSourceContainer::Unregister() {
  // cscUnlink clears cscLock, so this local reference is what Unlock is called on afterwards.
  const TzbIntf<IzbSimpleLock> lock = cscLock;
  if (!lock) return 0;
  uint32_t result = 0;
  try {
    lock->Lock();
  } catch (...) {
    // Nothing has changed yet: the container is still listed and Unregister can be called again.
    return zbConvertCurrentException();
  }
  cscUnlink();
  try {
    lock->Unlock(result);
  } catch (...) {
    result = zbConvertCurrentException();
  }
  return result;
}

void TzbServerDatabaseCursorSourceContainer::cscUnlink() noexcept {
  // A second call finds no database and skips the removal, so the container is taken off the list
  // only once.
  if (TzbServerDatabase* database = cscDatabase) {
    zbListRemove(database->sdCursorSourceHead, database->sdCursorSourceTail, this,
                 &TzbServerDatabaseCursorSourceContainer::cscDatabasePrev,
                 &TzbServerDatabaseCursorSourceContainer::cscDatabaseNext);
    cscDatabase = nullptr;
  }
  cscSource = nullptr;
  cscLock = nullptr;
}

// ---------------------------------------------------------------------------
// The database's registrations

uint32_t TzbServerDatabase::RegisterCursorSource(IzbDatabaseCursorSource* aSource,
                                                 TzbIntf<IzbDatabaseCursorSourceControl>& aControl) {
  aControl = nullptr;
  try {
    // The list's links are plain pointers and do not keep the container alive. The caller's
    // control does: releasing its last reference runs the destructor, which unregisters the
    // source.
    aControl = TzbIntf<IzbDatabaseCursorSourceControl>(zbNew<TzbServerDatabaseCursorSourceContainer>(this, aSource));
    return 0;
  } catch (...) {
    return asoConvertException(std::current_exception());
  }
}

// Each cscUnlink moves the head on, so three registrations take three passes. It also clears the
// container's lock, so a later Unregister returns 0 without touching the database.
TzbServerDatabase::TzbCursorSourcesDetach::~TzbCursorSourcesDetach() {
  // The registrations end with the database: their sources are let go, and
  // a control released later has nothing left to do.
  while (TzbServerDatabaseCursorSourceContainer* container = Owner->sdCursorSourceHead) container->cscUnlink();
}

// ---------------------------------------------------------------------------
// TzbKeyFieldsSource

HRESULT TzbKeyFieldsSource::QueryInterface(const TGUID& aIID, void** aObj) {
  if (zbQueryInterfaces<IzbFieldsSource>(this, aIID, aObj)) return S_OK;
  return TzbInterfacedObject::QueryInterface(aIID, aObj);
}

// Throws rather than answering nil, so the forwarding methods use the result unchecked. The
// reference is good for the current call only, since the owner may switch its index before the
// next one.
IzbFieldsSource& TzbKeyFieldsSource::kfsKeySource() {
  TzbBaseKeyEngine* keys = kfsOwner ? kfsOwner->stcKeyEngine() : nullptr;
  // In physical order there is no key to read.
  if (!keys) throw EzbServerEngineException(zbErr::NoAssociatedIndex, "No associated index.");
  return *keys;
}

bool TzbKeyFieldsSource::GetFieldForFilter(int32_t aField, std::string_view aName, const uint8_t* aData,
                                           uint16_t& aType, uint16_t& aSize, bool& aIsNull, const uint8_t*& aValue,
                                           uint16_t& aCodePage) {
  return kfsKeySource().GetFieldForFilter(aField, aName, aData, aType, aSize, aIsNull, aValue, aCodePage);
}

Variant TzbKeyFieldsSource::GetFieldAsVariant(const uint8_t* aBuffer, int32_t aField) {
  return kfsKeySource().GetFieldAsVariant(aBuffer, aField);
}

bool TzbKeyFieldsSource::BlobsSupported() { return kfsKeySource().BlobsSupported(); }

int32_t TzbKeyFieldsSource::GetFieldFromName(const std::string& aFieldName) {
  return kfsKeySource().GetFieldFromName(aFieldName);
}

int32_t TzbKeyFieldsSource::GetFieldCount() { return kfsKeySource().GetFieldCount(); }

TzbIntf<IzbFieldDescriptor> TzbKeyFieldsSource::GetFieldDescriptor(int32_t aIndex) {
  return kfsKeySource().GetFieldDescriptor(aIndex);
}

// Does not go through kfsKeySource, so it answers in physical order too, where the other field
// calls throw.
TzbAbstractCursor* TzbKeyFieldsSource::GetCursor() { return kfsOwner; }

int32_t TzbKeyFieldsSource::GetFieldsOffset() { return kfsKeySource().GetFieldsOffset(); }
