#pragma once
// The mapping between a base table's records and the records of a live
// result: the selected columns in their order, the computed columns
// evaluated by column calculators, and hidden copies of the current
// index's key columns. Built by TzbSqlTableProxy::SetMappingCursor; the
// mapping cursor owns it.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/zbsrServerCursorMapping.h"

class TzbFieldsDescriptor;
class TzbSqlColumnCalculator;
class TzbSqlTableProxy;

class TzbSqlLiveCursorMappingHandler : public TzbBaseMappingHandler {
  ZB_CLASS(TzbSqlLiveCursorMappingHandler, TzbBaseMappingHandler)

 public:
  // With an empty dictionary, to which the view's fields are added before
  // the mapping cursor is made.
  TzbSqlLiveCursorMappingHandler();
  ~TzbSqlLiveCursorMappingHandler() override;

  int32_t MapFieldNoIn(int32_t aFieldNo) override;
  int32_t MapFieldNoOut(int32_t aFieldNo) override;
  // The shown plain columns go back into the base record; computed
  // columns are derived and change nothing there.
  uint32_t MapRecordIn(const uint8_t* aSource, uint8_t* aTarget) override;
  // A calculator that raises gives the failure's code.
  uint32_t MapRecordOut(const uint8_t* aSource, uint8_t* aTarget) override;

  TzbFieldsDescriptor* InternalFieldsDescriptor = nullptr;  // the base table's; not owned
  TzbSqlTableProxy* InternalCursorProxy = nullptr;          // owned
  TzbSqlTableProxy* ExternalCursorProxy = nullptr;          // owned
  // One per listed column: the calculator of a computed column, nil for a
  // plain one. Hidden key columns come after the listed ones.
  std::vector<std::unique_ptr<TzbSqlColumnCalculator>> fExprEvaluator;
  std::vector<int32_t> InternalToExternalMap;
  std::vector<int32_t> ExternalToInternalMap;

 private:
  TzbSqlColumnCalculator* Calculator(int32_t aFieldNo) const noexcept;
};
