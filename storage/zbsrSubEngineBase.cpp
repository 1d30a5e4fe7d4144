#include "storage/zbsrSubEngineBase.h"

#include <algorithm>
#include <mutex>

#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdTablesDescriptor.h"
#include "storage/zbsrBufferManager.h"

namespace {

struct TKindList {
  std::mutex Lock;
  std::unique_ptr<std::vector<TzbSubEngineKind>> Kinds;  // guarded by Lock
};

TKindList& KindList() {
  static TKindList sList;
  return sList;
}

void CheckTable(const std::vector<TzbSubEngineKind>& aKinds, TzbBaseTableDescriptor& aTable) {
  for (const TzbSubEngineKind& kind : aKinds) kind.CheckValidDictionary(aTable);
  TzbTablesDescriptor* tables = aTable.TablesDescriptor();
  if (!tables) return;
  for (int32_t i = 0; i < tables->TableCount(); ++i) CheckTable(aKinds, *tables->TableDescriptor(i));
}

}  // namespace

TzbClassRegistry* TzbBaseSubEngine::GetList() { zbAssertionFailure("zbsrSubEngineBase", __LINE__); }

TzbBlockAccess* TzbBaseSubEngine::FileOf(const TzbBlockAccessList& aFiles, int32_t aFileNumber) noexcept {
  if (aFileNumber < 0 || static_cast<size_t>(aFileNumber) >= aFiles.size()) return nullptr;
  return aFiles[static_cast<size_t>(aFileNumber)];
}

int32_t TzbBaseSubEngine::VersionOf(const TzbBlockAccessList& aFiles) noexcept {
  return aFiles.empty() || !aFiles[0] ? 0 : aFiles[0]->_File()->fiZorbeVersion;
}

void TzbBaseSubEngine::CheckValidAll(TzbBaseTableDescriptor& aDictionary) {
  const std::vector<TzbSubEngineKind> kinds = zbSubEngineKinds();
  if (kinds.empty()) return;
  CheckTable(kinds, aDictionary);
}

void zbRegisterSubEngineKind(const TzbSubEngineKind& aKind) {
  TKindList& list = KindList();
  std::lock_guard guard(list.Lock);
  if (!list.Kinds) list.Kinds = std::make_unique<std::vector<TzbSubEngineKind>>();
  auto& kinds = *list.Kinds;
  const auto at = std::find_if(kinds.begin(), kinds.end(),
                               [&](const TzbSubEngineKind& k) { return k.Rank > aKind.Rank; });
  kinds.insert(at, aKind);
}

void zbUnregisterSubEngineKind(const TMetaClass* aKindClass) {
  TKindList& list = KindList();
  std::lock_guard guard(list.Lock);
  if (!list.Kinds) return;
  std::erase_if(*list.Kinds, [&](const TzbSubEngineKind& k) { return k.KindClass == aKindClass; });
  if (list.Kinds->empty()) list.Kinds.reset();
}

std::vector<TzbSubEngineKind> zbSubEngineKinds() {
  TKindList& list = KindList();
  std::lock_guard guard(list.Lock);
  return list.Kinds ? *list.Kinds : std::vector<TzbSubEngineKind>{};
}
