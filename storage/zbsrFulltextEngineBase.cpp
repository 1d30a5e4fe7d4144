#include "storage/zbsrFulltextEngineBase.h"

#include <string>
#include <string_view>

#include "dictionary/zbsdFullTextDescriptor.h"
#include "dictionary/zbsdTypes.h"

std::string zbFulltextClassNameFor(std::string_view aName, std::string_view aFrom, std::string_view aTo) {
  std::string result;
  size_t i = 0;
  while (i < aName.size()) {
    if (zbSameTextAscii(aName.substr(i, aFrom.size()), aFrom)) {
      result += aTo;
      i += aFrom.size();
    } else {
      result += aName[i++];
    }
  }
  return result;
}

std::unique_ptr<TzbBaseFulltextTableEngine> TzbBaseFulltextTableEngine::CreateFor(
    TzbBaseTableDescriptor& aTableDescriptor, const TzbBlockAccessList& aFiles,
    TzbBaseIndicesEngine* aMainIndicesEngine, TzbBaseTransaction* aTrans) {
  TzbFulltextDescriptor* descriptor = zbFindFulltextDescriptor(&aTableDescriptor);
  if (!descriptor) return nullptr;
  return CreateFor(descriptor, aFiles, aMainIndicesEngine, aTrans);
}

std::unique_ptr<TzbBaseFulltextTableEngine> TzbBaseFulltextTableEngine::CreateFor(
    TzbFulltextDescriptor* aDescriptor, const TzbBlockAccessList& aFiles, TzbBaseIndicesEngine* aMainIndicesEngine,
    TzbBaseTransaction* aTrans) {
  return zbCreateFulltextEngine<EzbBaseFulltextTableEngineException, TzbBaseFulltextTableEngine,
                                TzbFulltextDescriptor*, const TzbBlockAccessList&, TzbBaseIndicesEngine*,
                                TzbBaseTransaction*>(aDescriptor->ClassName(), "Descriptor", "TableEngine",
                                                     "Fulltext", aDescriptor, aFiles, aMainIndicesEngine, aTrans);
}

std::unique_ptr<TzbBaseFulltextCursorEngine> TzbBaseFulltextCursorEngine::CreateFor(
    TzbBaseFulltextTableEngine* aTableEngine, TzbAbstractCursor* aCursor) {
  if (!aTableEngine) return nullptr;
  return zbCreateFulltextEngine<EzbBaseFulltextCursorEngineException, TzbBaseFulltextCursorEngine,
                                TzbBaseFulltextTableEngine*, TzbAbstractCursor*>(
      aTableEngine->ClassName(), "TableEngine", "CursorEngine", "Fulltext", aTableEngine, aCursor);
}
