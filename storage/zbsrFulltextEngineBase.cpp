#include "storage/zbsrFulltextEngineBase.h"

#include <string>
#include <string_view>

#include "dictionary/zbsdTypes.h"

namespace {

constexpr uint32_t kUnknownEngine = 15503;  // "Specified sub-engine is not supported"

// aName with every "TableEngine" (any case) made "CursorEngine".
std::string CursorEngineNameFor(std::string_view aName) {
  static constexpr std::string_view kFrom = "TableEngine";
  std::string result;
  size_t i = 0;
  while (i < aName.size()) {
    if (zbSameTextAscii(aName.substr(i, kFrom.size()), kFrom)) {
      result += "CursorEngine";
      i += kFrom.size();
    } else {
      result += aName[i++];
    }
  }
  return result;
}

}  // namespace

std::unique_ptr<TzbBaseFulltextCursorEngine> TzbBaseFulltextCursorEngine::CreateFor(
    TzbBaseFulltextTableEngine* aTableEngine, TzbAbstractCursor* aCursor) {
  if (!aTableEngine) return nullptr;
  const std::string name = CursorEngineNameFor(aTableEngine->ClassName());
  const TzbFamilyClass* cls = FindEngineClass(name);
  if (!cls)
    throw EzbBaseFulltextCursorEngineException(kUnknownEngine, "Unknown %s engine: \"%s\"",
                                               {std::string("Fulltext"), name});
  return cls->Create(aTableEngine, aCursor);
}
