#pragma once
// The full-text engine kinds. A table with full-text indices has one table
// engine; each cursor on it owns a cursor engine, made from the table
// engine's class name ("TableEngine" becoming "CursorEngine"), that keeps the
// full-text indices in step with the records the cursor changes.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/zbllRegisterable.h"
#include "storage/zbsrSubEngineBase.h"

class TzbAbstractCursor;
class TzbBaseIndicesEngine;
class TzbBaseTableDescriptor;
class TzbBaseTransaction;
class TzbFulltextDescriptor;

ZB_DECLARE_EXCEPTION(EzbBaseFulltextTableEngineException, EzbBaseRegisterableEngineException);
ZB_DECLARE_EXCEPTION(EzbBaseFulltextCursorEngineException, EzbBaseRegisterableEngineException);

// aName with every aFrom in it (ignoring the case of A to Z) made aTo: the
// rule by which a full-text engine class is found from its twin's class.
std::string zbFulltextClassNameFor(std::string_view aName, std::string_view aFrom, std::string_view aTo);

// The registered class of Root's family named after aName (aFrom made aTo),
// created from aArgs; else Exception 15503 "Unknown <aFamily> engine: "<name>"".
template <class Exception, class Root, class... Args>
std::unique_ptr<Root> zbCreateFulltextEngine(std::string_view aName, std::string_view aFrom, std::string_view aTo,
                                             const char* aFamily, Args... aArgs) {
  const std::string name = zbFulltextClassNameFor(aName, aFrom, aTo);
  const auto* cls = Root::FindEngineClass(name);
  if (!cls) throw Exception(zbErr::UnsupportedSubEngine, "Unknown %s engine: \"%s\"", {std::string(aFamily), name});
  return cls->Create(aArgs...);
}

// The table's side: one per open table with full-text indices, shared by
// its cursors.
class TzbBaseFulltextTableEngine : public TzbBaseRegisterableEngine {
  ZB_CLASS(TzbBaseFulltextTableEngine, TzbBaseRegisterableEngine)
  ZB_REGISTERABLE_ENGINE_FAMILY(TzbBaseFulltextTableEngine, TzbFulltextDescriptor*, const TzbBlockAccessList&,
                                TzbBaseIndicesEngine*, TzbBaseTransaction*)

 public:
  TzbBaseFulltextTableEngine() noexcept = default;
  TzbBaseFulltextTableEngine(TzbFulltextDescriptor* /*aDescriptor*/, const TzbBlockAccessList& /*aFiles*/,
                             TzbBaseIndicesEngine* /*aMainIndicesEngine*/, TzbBaseTransaction* /*aTrans*/) noexcept {}

  // Nil when the table has no "Fulltext" descriptor.
  static std::unique_ptr<TzbBaseFulltextTableEngine> CreateFor(TzbBaseTableDescriptor& aTableDescriptor,
                                                               const TzbBlockAccessList& aFiles,
                                                               TzbBaseIndicesEngine* aMainIndicesEngine,
                                                               TzbBaseTransaction* aTrans);
  // The engine registered for aDescriptor's class ("Descriptor" made
  // "TableEngine"); 15503 when none is.
  static std::unique_ptr<TzbBaseFulltextTableEngine> CreateFor(TzbFulltextDescriptor* aDescriptor,
                                                               const TzbBlockAccessList& aFiles,
                                                               TzbBaseIndicesEngine* aMainIndicesEngine,
                                                               TzbBaseTransaction* aTrans);
};

class TzbBaseFulltextCursorEngine : public TzbBaseRegisterableEngine {
  ZB_CLASS(TzbBaseFulltextCursorEngine, TzbBaseRegisterableEngine)
  ZB_REGISTERABLE_ENGINE_FAMILY(TzbBaseFulltextCursorEngine, TzbBaseFulltextTableEngine*, TzbAbstractCursor*)

 public:
  // aCursor owns the engine; aTableEngine outlives it.
  TzbBaseFulltextCursorEngine(TzbBaseFulltextTableEngine* /*aTableEngine*/, TzbAbstractCursor* /*aCursor*/) noexcept {}

  // Nil without aTableEngine; 15503 when no cursor engine is registered for
  // its class.
  static std::unique_ptr<TzbBaseFulltextCursorEngine> CreateFor(TzbBaseFulltextTableEngine* aTableEngine,
                                                                TzbAbstractCursor* aCursor);

  // Brings the full-text indices from aOldRecord to aNewRecord: an insert
  // has no old record (nil, 0), a delete no new one. 0 or an error code;
  // failures may also be raised.
  virtual uint32_t UpdateIndex(TzbBaseTransaction* aTrans, const uint8_t* aOldRecord, int64_t aOldRefNr,
                               const uint8_t* aNewRecord, int64_t aNewRefNr) = 0;
};
