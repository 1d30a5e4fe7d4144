/*
 * Serves reads of linked BLOBs through a list of open cursors, one per table name, shared by all
 * callers. A read looks the cursor up and uses it while holding the read side of the portal;
 * adding or freeing a cursor takes the write side, so a cursor is not freed under a reader.
 * Opening a cursor happens with neither side held, which is why the lookup is repeated afterwards.
 */
#include "engine/zbsrBlobLinkHandler.h"

#include "engine/zbsrServerDatabase.h"
#include "foundation/zbllSyncPortal.h"
#include "platform/zbStringList.h"

TzbBlobLinkHandler::TzbBlobLinkHandler(TzbServerDatabase* aDatabase)
    : TzbBaseBlobLinkHandler(aDatabase), blhDatabase(aDatabase) {
  // The callback holds this object's pointer and is handed to each cached cursor, so the
  // destructor has to disconnect it.
  blhRequestClose = zbMakeRequestCloseHandler([this](TObject* aSender) { blhRequestCloseEvent(aSender); });
}

TzbBlobLinkHandler::~TzbBlobLinkHandler() {
  // Set before anything else, so a close request arriving from now on returns at once instead of
  // waiting for the portal.
  blhDestroying.store(true);
  if (auto* event = dynamic_cast<IzbRequestCloseHandlerEvent*>(blhRequestClose.Get())) event->Disconnect();
  if (blhPortal) {
    // Entering for writing waits until the readers have left, so no cursor is freed in the middle
    // of a read.
    blhPortal->BeginWrite();
    blhFreeCursors();
    blhPortal->EndWrite();
  } else {
    blhFreeCursors();
  }
  delete blhPortal;
  blhPortal = nullptr;
}

void TzbBlobLinkHandler::blhFreeCursors() noexcept {
  if (!blhBlobCursors) return;
  // From the last to the first; one that fails to go does not keep the
  // others.
  for (int i = blhBlobCursors->Count() - 1; i >= 0; --i) {
    try {
      TzbAbstractServerObject::FreeObject(static_cast<TzbSqlAbstractCursor*>(blhBlobCursors->Objects(i)));
    } catch (...) {
      // Converting the exception may itself throw, and an exception leaving this noexcept function
      // would end the process.
      try {
        asoConvertException(std::current_exception());
      } catch (...) {
      }
    }
  }
  blhBlobCursors.reset();
}

int32_t TzbBlobLinkHandler::CursorCount() {
  TzbInternalReadWritePortal::CreateAndRead(blhPortal);
  const int32_t count = blhBlobCursors ? blhBlobCursors->Count() : 0;
  blhPortal->EndRead();
  return count;
}

TzbSqlAbstractCursor* TzbBlobLinkHandler::blhFind(const std::string& aTableName) const {
  int index = 0;
  if (!blhBlobCursors || !blhBlobCursors->Find(aTableName, index)) return nullptr;
  return static_cast<TzbSqlAbstractCursor*>(blhBlobCursors->Objects(index));
}

uint32_t TzbBlobLinkHandler::blhUseCursor(const std::string& aTableName, const std::string& aPassword,
                                          const std::function<uint32_t(TzbSqlAbstractCursor*)>& aUse) {
  TzbSqlAbstractCursor* cursor = nullptr;
  const uint32_t result = blhGetCursor(aTableName, aPassword, cursor);
  if (result != 0) return result;
  // Leaves the read side that blhGetCursor kept held, on a normal return and also when aUse
  // throws.
  struct TReadHold {
    TzbInternalReadWritePortal* Portal;
    ~TReadHold() { Portal->EndRead(); }
  } hold{blhPortal};
  return aUse(cursor);
}

uint32_t TzbBlobLinkHandler::blhGetCursor(const std::string& aTableName, const std::string& aPassword,
                                          TzbSqlAbstractCursor*& aCursor) {
  aCursor = nullptr;
  // A cursor that maintenance closes between its opening and its use is
  // opened again, a few times.
  constexpr int kAttempts = 3;
  // In the usual case the first round misses, opens the cursor and lists it, and the second round
  // finds it and returns with the read side held.
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    TzbInternalReadWritePortal::CreateAndRead(blhPortal);
    try {
      aCursor = blhFind(aTableName);
    } catch (...) {
      blhPortal->EndRead();
      throw;
    }
    // Found: the read side stays held for the caller.
    if (aCursor) return 0;
    blhPortal->EndRead();

    // The open takes the folder's and the table's padlocks, under which
    // maintenance asks cached cursors to close, and such a request waits
    // for the portal: so no side of it is held here.
    TzbAbstractCursor* opened = nullptr;
    const uint32_t result = blhDatabase->sdCursorOpen(opened, aTableName, aPassword, false, omReadOnly, smShared,
                                                      false, blhDatabase->Timeout(), false);
    if (result != 0) return result;
    auto* cursor = static_cast<TzbSqlAbstractCursor*>(opened);
    bool added = false;
    blhPortal->BeginWrite();
    try {
      if (!blhBlobCursors) {
        auto list = std::make_unique<TStringList>();
        // Find does a sorted search by name, so the list must be sorted, and "Orders" and "ORDERS"
        // must lead to the same cursor.
        list->SetCaseSensitive(false);
        list->SetSorted(true);
        list->SetDuplicates(dupError);
        blhBlobCursors = std::move(list);
      }
      // Looked up again, since another thread may have listed the table while no side of the
      // portal was held.
      if (!blhFind(aTableName)) {
        cursor->sbcSetOnRequestClose(blhRequestClose);
        blhBlobCursors->AddObject(aTableName, cursor);
        added = true;
      }
    } catch (...) {
      blhPortal->EndWrite();
      TzbAbstractServerObject::FreeObject(cursor);
      throw;
    }
    blhPortal->EndWrite();
    // Another reader cached one first.
    if (!added) TzbAbstractServerObject::FreeObject(cursor);
  }
  return zbErr::FileLocked;
}

void TzbBlobLinkHandler::blhRequestCloseEvent(TObject* aSender) {
  // Tested here to avoid the wait, and again inside the portal because destruction may have begun
  // during it.
  if (blhDestroying.load()) return;
  TzbInternalReadWritePortal::CreateAndWrite(blhPortal);
  try {
    if (!blhDestroying.load() && blhBlobCursors) {
      // The request brings the cursor and not the table name, so the search goes by object. A
      // sender that is not listed is left alone; a listed one leaves the list before it is freed,
      // so no reader can find a dead pointer.
      const int index = blhBlobCursors->IndexOfObject(aSender);
      if (index >= 0) {
        blhBlobCursors->Delete(index);
        TzbAbstractServerObject::FreeObject(static_cast<TzbSqlAbstractCursor*>(aSender));
      }
    }
  } catch (...) {
    blhPortal->EndWrite();
    throw;
  }
  blhPortal->EndWrite();
}

uint32_t TzbBlobLinkHandler::BlobLinkGetLength(const std::string& aTableName, int64_t aBlobNr, uint32_t& aLength) {
  return blhUseCursor(aTableName, std::string(), [&](TzbSqlAbstractCursor* aCursor) {
    // A link names a table and a BLOB number but no field, hence the field number -1.
    return aCursor->sbcBlobGetLength(-1, aBlobNr, aLength, false);
  });
}

uint32_t TzbBlobLinkHandler::BlobLinkRead(const std::string& aTableName, int64_t aBlobNr, uint32_t aOffset,
                                          uint32_t aLen, TStream& aStream) {
  return blhUseCursor(aTableName, std::string(), [&](TzbSqlAbstractCursor* aCursor) {
    return aCursor->sbcBlobRead(-1, aBlobNr, aOffset, aLen, &aStream, false);
  });
}
