#include "engine/zbsdCursorWrapper.h"

#include "foundation/memory/zbmmAllocator.h"
#include "platform/zbUnicode.h"

namespace {
constexpr uint32_t kAtEndOfTable = 8706;
}  // namespace

// ---------------------------------------------------------------------------
// TzbBasewrapper

std::u16string TzbBasewrapper::LastError() {
  std::lock_guard guard(bwLock);
  std::u16string result;
  result.swap(bwLastError);
  return result;
}

void TzbBasewrapper::SetLastError(const std::string& aText) {
  std::u16string text = zbUtf8ToUtf16(aText);
  std::lock_guard guard(bwLock);
  bwLastError = std::move(text);
}

void TzbBasewrapper::SetLastError(std::exception_ptr aException) {
  try {
    std::rethrow_exception(aException);
  } catch (const std::exception& e) {
    SetLastError(std::string(e.what()));
  } catch (...) {
    SetLastError(std::string("Unknown exception"));
  }
}

// ---------------------------------------------------------------------------
// TzbsdCursorWrapper

TzbsdCursorWrapper::TzbsdCursorWrapper(TzbAbstractCursor* aCursor, const std::string& aTableName, bool aDoFirst)
    : cwCursor(aCursor), cwTableName(aTableName) {
  try {
    // The cursor may go with its database while the hosted side still holds us.
    cwCursor->SetDestroyFlag(&cwCursorGone);
    cwRecord = cwCursor->RecordBufferAlloc();
    if (aDoFirst) {
      zbCheck(cwCursor->SetToBegin());
      const uint32_t result = cwCursor->RecordGetNext(zbltNoLock, cwRecord);
      if (result == kAtEndOfTable)
        cwEof = true;
      else
        zbCheck(result);
    }
  } catch (...) {
    cwFree();
    throw;
  }
}

TzbsdCursorWrapper::~TzbsdCursorWrapper() { cwFree(); }

void TzbsdCursorWrapper::cwFree() noexcept {
  if (cwCursorGone.load()) {
    // The cursor went with its database; the buffer came from the engine's
    // allocator all the same.
    if (cwRecord) zbFreeMem(cwRecord);
    cwRecord = nullptr;
    return;
  }
  try {
    if (cwRecord) cwCursor->RecordBufferFree(cwRecord);
  } catch (...) {
  }
  cwRecord = nullptr;
  cwCursor->SetDestroyFlag(nullptr);
  cwCursorGone.store(true);
  // A session busy on another thread refuses the close; the cursor then
  // goes with its database.
  cwCursor->Close();
}
