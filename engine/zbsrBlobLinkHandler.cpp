#include "engine/zbsrBlobLinkHandler.h"

#include "engine/zbsrServerDatabase.h"
#include "foundation/zbllSyncPortal.h"
#include "platform/zbStringList.h"

TzbBlobLinkHandler::TzbBlobLinkHandler(TzbServerDatabase* aDatabase)
    : TzbBaseBlobLinkHandler(aDatabase), blhDatabase(aDatabase) {
  blhRequestClose = zbMakeRequestCloseHandler([this](TObject* aSender) { blhRequestCloseEvent(aSender); });
}

TzbBlobLinkHandler::~TzbBlobLinkHandler() {
  blhDestroying.store(true);
  if (auto* event = dynamic_cast<IzbRequestCloseHandlerEvent*>(blhRequestClose.Get())) event->Disconnect();
  if (blhPortal) {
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

uint32_t TzbBlobLinkHandler::blhGetCursor(const std::string& aTableName, const std::string& aPassword,
                                          TzbSqlAbstractCursor*& aCursor) {
  aCursor = nullptr;
  if (!blhBlobCursors) {
    blhPortal->BeginWrite();
    try {
      if (!blhBlobCursors) {
        auto list = std::make_unique<TStringList>();
        list->SetCaseSensitive(false);
        list->SetSorted(true);
        list->SetDuplicates(dupError);
        blhBlobCursors = std::move(list);
      }
    } catch (...) {
      blhPortal->EndWrite();
      throw;
    }
    blhPortal->EndWrite();
  }
  int index = 0;
  if (blhBlobCursors->Find(aTableName, index)) {
    aCursor = static_cast<TzbSqlAbstractCursor*>(blhBlobCursors->Objects(index));
    return 0;
  }
  uint32_t result = 0;
  blhPortal->BeginWrite();
  try {
    if (blhBlobCursors->Find(aTableName, index)) {
      aCursor = static_cast<TzbSqlAbstractCursor*>(blhBlobCursors->Objects(index));
    } else {
      TzbAbstractCursor* opened = nullptr;
      result = blhDatabase->sdCursorOpen(opened, aTableName, aPassword, false, omReadOnly, smShared, false,
                                         blhDatabase->Timeout(), false);
      if (result == 0) {
        auto* cursor = static_cast<TzbSqlAbstractCursor*>(opened);
        try {
          cursor->sbcSetOnRequestClose(blhRequestClose);
          blhBlobCursors->AddObject(aTableName, cursor);
        } catch (...) {
          TzbAbstractServerObject::FreeObject(cursor);
          throw;
        }
        aCursor = cursor;
      }
    }
  } catch (...) {
    blhPortal->EndWrite();
    throw;
  }
  blhPortal->EndWrite();
  return result;
}

void TzbBlobLinkHandler::blhRequestCloseEvent(TObject* aSender) {
  if (blhDestroying.load()) return;
  TzbInternalReadWritePortal::CreateAndWrite(blhPortal);
  try {
    if (!blhDestroying.load() && blhBlobCursors) {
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
  TzbInternalReadWritePortal::CreateAndRead(blhPortal);
  uint32_t result = 0;
  try {
    TzbSqlAbstractCursor* cursor = nullptr;
    result = blhGetCursor(aTableName, std::string(), cursor);
    if (result == 0) result = cursor->sbcBlobGetLength(-1, aBlobNr, aLength, false);
  } catch (...) {
    blhPortal->EndRead();
    throw;
  }
  blhPortal->EndRead();
  return result;
}

uint32_t TzbBlobLinkHandler::BlobLinkRead(const std::string& aTableName, int64_t aBlobNr, uint32_t aOffset,
                                          uint32_t aLen, TStream& aStream) {
  TzbInternalReadWritePortal::CreateAndRead(blhPortal);
  uint32_t result = 0;
  try {
    TzbSqlAbstractCursor* cursor = nullptr;
    result = blhGetCursor(aTableName, std::string(), cursor);
    if (result == 0) result = cursor->sbcBlobRead(-1, aBlobNr, aOffset, aLen, &aStream, false);
  } catch (...) {
    blhPortal->EndRead();
    throw;
  }
  blhPortal->EndRead();
  return result;
}
