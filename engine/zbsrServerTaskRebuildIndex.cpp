#include "engine/zbsrServerTaskRebuildIndex.h"

#include <algorithm>

#include "engine/zbsrServerDatabase.h"
#include "engine/zbsrServerTableCursor.h"

TzbBaseServerRebuildIndexTaskInfo::TzbBaseServerRebuildIndexTaskInfo(TzbServerTableCursor* aCursor,
                                                                     uint32_t aIndexID)
    : TzbServerTaskInfo(aCursor->Session(), 0, zbThreadPriorityNormal),
      riiDatabase(static_cast<TzbServerDatabase*>(aCursor->Database())),
      riiCursor(aCursor),
      riiIndexID(aIndexID) {}

TzbBaseServerRebuildIndexTaskInfo::~TzbBaseServerRebuildIndexTaskInfo() = default;

int32_t TzbBaseServerRebuildIndexTaskInfo::MaxTransSize(uint32_t aMaxRAM, uint32_t aBlockSize) noexcept {
  if (aBlockSize == 0) return 0;
  const uint64_t megabytes = std::min<uint64_t>(aMaxRAM / 3, 256);
  return static_cast<int32_t>(megabytes * 1048576 / aBlockSize);
}

uint32_t TzbBaseServerRebuildIndexTaskInfo::Execute() {
  stiBeginExecute();
  riiError = asoNotSupported("TzbBaseServerRebuildIndexTaskInfo.Execute");
  MakeSnapshot(0, 0, riiError);
  riiAfterWork();
  stiEndExecute();
  return riiError;
}

TzbServerRebuildIndexTaskInfo::TzbServerRebuildIndexTaskInfo(TzbServerTableCursor* aCursor, uint32_t aIndexID)
    : TzbBaseServerRebuildIndexTaskInfo(aCursor, aIndexID) {}

TzbServerRebuildIndexTaskInfo::~TzbServerRebuildIndexTaskInfo() = default;

void TzbServerRebuildIndexTaskInfo::riiAfterWork() {}
