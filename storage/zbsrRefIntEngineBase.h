#pragma once
// The referential-integrity engine kind: every table cursor on a table whose
// dictionary lists references owns one engine, and tells it every engine
// action before and after the work, first of all its listeners; a non-zero
// answer before the work cancels it. The concrete engines register by class
// name and are found from the "RefIntegrity" descriptor's class name.

#include <cstdint>
#include <memory>

#include "dictionary/zbsdServerServices.h"
#include "foundation/zbllRegisterable.h"

class TzbBaseTableDescriptor;
class TzbRefIntegrityDescriptor;

ZB_DECLARE_EXCEPTION(EzbBaseRefIntegrityEngineException, EzbBaseRegisterableEngineException);

class TzbBaseRefIntegrityEngine : public TzbBaseRegisterableEngine {
  ZB_CLASS(TzbBaseRefIntegrityEngine, TzbBaseRegisterableEngine)
  ZB_REGISTERABLE_ENGINE_FAMILY(TzbBaseRefIntegrityEngine, TzbRefIntegrityDescriptor*, TzbAbstractCursor*)

 public:
  // aCursor owns the engine and outlives it.
  TzbBaseRefIntegrityEngine(TzbRefIntegrityDescriptor* /*aDescriptor*/, TzbAbstractCursor* /*aCursor*/) noexcept {}

  // Nil when aTable has no "RefIntegrity" descriptor.
  static std::unique_ptr<TzbBaseRefIntegrityEngine> CreateFor(TzbBaseTableDescriptor* aTable,
                                                              TzbAbstractCursor* aCursor);
  // The engine registered for aDescriptor's class ("Descriptor" becoming
  // "Engine"); 15503 when none is.
  static std::unique_ptr<TzbBaseRefIntegrityEngine> CreateFor(TzbRefIntegrityDescriptor* aDescriptor,
                                                              TzbAbstractCursor* aCursor);

  // 0, or the code that refuses the action (its message set for the
  // calling thread).
  virtual uint32_t Notify(TzbEngineAction aAction, bool aBefore, TzbActionArgs aArgs) = 0;
};
