#include "storage/zbsrTemporaryStorageBase.h"

#include "foundation/zbllComponent.h"
#include "foundation/zbllErrorCodes.h"
#include "platform/zbStringList.h"

TzbTempStorageClass TempStorageClass = nullptr;

namespace {

std::string KByte(int64_t aBytes) { return zbFormatCount(aBytes / 1024) + " kbyte"; }

[[noreturn]] void RaiseNotSupported(const char* aOperation, const TzbNullTempStorage& aStore) {
  throw EzbServerException(zbErr::NotSupported, "%s is not supported by %s",
                           {aOperation, aStore.ClassName()});
}

}  // namespace

void TzbBaseTempStorage::GetStatsCaptions(TStringList& aList) {
  aList.Add("Temporary Storage Total Size");
  aList.Add("Temporary Storage Used Size");
}

void TzbBaseTempStorage::GetStatsValues(TStringList& aList) const {
  aList.Add(KByte(Size()));
  aList.Add(KByte(InUse()));
}

void TzbBaseTempStorage::GetStatsValuesStatic(TStringList& aList) {
  aList.Add("0 kbyte");
  aList.Add("0 kbyte");
}

// ---------------------------------------------------------------------------

TzbNullTempStorage::TzbNullTempStorage(const std::string& /*aDir*/) noexcept {}

TzbTempStorageClass TzbNullTempStorage::StorageClass() noexcept {
  static const TzbTempStorageClassRec sClass{
      &TzbNullTempStorage::StaticClass,
      [](const std::string& aDir, int64_t /*aLimit*/) -> std::unique_ptr<TzbBaseTempStorage> {
        return std::unique_ptr<TzbBaseTempStorage>(zbNew<TzbNullTempStorage>(aDir));
      },
      &TzbNullTempStorage::GetStatsCaptions, &TzbNullTempStorage::GetStatsValuesStatic};
  return &sClass;
}

bool TzbNullTempStorage::HasSpaceFor(TzbBlockSizeAll /*aBlockSize*/) { return false; }

void TzbNullTempStorage::ReadBlock(TzbBlockTmpNum, TzbBlockSizeAll, void*) {
  RaiseNotSupported("ReadBlock", *this);
}

void TzbNullTempStorage::PeekBlock(TzbBlockTmpNum, TzbBlockSizeAll, void*) {
  RaiseNotSupported("PeekBlock", *this);
}

void TzbNullTempStorage::ReleaseBlock(TzbBlockTmpNum, TzbBlockSizeAll) {
  RaiseNotSupported("ReleaseBlock", *this);
}

TzbBlockTmpNum TzbNullTempStorage::WriteBlock(const void*, TzbBlockSizeAll) {
  RaiseNotSupported("WriteBlock", *this);
}
