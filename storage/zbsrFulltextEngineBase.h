#pragma once
// The full-text engine kinds. A table with full-text indices has one table
// engine; each cursor on it owns a cursor engine, made from the table
// engine's class name ("TableEngine" becoming "CursorEngine"), that keeps the
// full-text indices in step with the records the cursor changes.

#include <cstdint>
#include <memory>

#include "foundation/zbllRegisterable.h"

class TzbAbstractCursor;
class TzbBaseTransaction;

ZB_DECLARE_EXCEPTION(EzbBaseFulltextTableEngineException, EzbBaseRegisterableEngineException);
ZB_DECLARE_EXCEPTION(EzbBaseFulltextCursorEngineException, EzbBaseRegisterableEngineException);

// The table's side; the concrete engine, with its registry and creation,
// comes with the full-text indices.
class TzbBaseFulltextTableEngine : public TzbBaseRegisterableEngine {
  ZB_CLASS(TzbBaseFulltextTableEngine, TzbBaseRegisterableEngine)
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
