#pragma once
// The auto-increment engine kind: the counter of a table's auto-increment
// field, kept in one of the table's files.

#include <cstdint>
#include <memory>

#include "storage/zbsrSubEngineBase.h"

class TzbBaseAutoIncDescriptor;
class TzbBaseTransaction;

ZB_DECLARE_EXCEPTION(EzbBaseAutoIncEngineException, EzbBaseSubEngineException);

class TzbBaseAutoIncEngine : public TzbBaseSubEngine {
  ZB_CLASS(TzbBaseAutoIncEngine, TzbBaseSubEngine)
  ZB_SUB_ENGINE_KIND(TzbBaseAutoIncEngine, TzbBaseAutoIncDescriptor*, TzbBaseAutoIncDescriptor*,
                     const TzbBlockAccessList&, TzbBaseTransaction*)

 public:
  // The counter lives in aFiles[the descriptor's file number]; 9999 when the
  // list has no such file. With aTrans the engine lays out its state in a
  // new file.
  TzbBaseAutoIncEngine(TzbBaseAutoIncDescriptor* aDescriptor, const TzbBlockAccessList& aFiles,
                       TzbBaseTransaction* aTrans);

  TzbBlockAccess* DataFile() const noexcept { return baieDataFile; }

  static void CheckDescriptor(TzbBaseAutoIncDescriptor* /*aDescriptor*/) {}
  static void CheckValidDictionary(TzbBaseTableDescriptor& aTable);
  // Nothing for nil; 15503 when the descriptor's engine is not registered,
  // else that class's CheckDescriptor.
  static void CheckValidFromDescriptor(TzbBaseAutoIncDescriptor* aDescriptor);
  // Nil for a nil descriptor (the table has no counter); 15503 when the
  // descriptor's engine is not registered.
  static std::unique_ptr<TzbBaseAutoIncEngine> CreateEngine(TzbBaseAutoIncDescriptor* aDescriptor,
                                                            const TzbBlockAccessList& aFiles,
                                                            TzbBaseTransaction* aTrans);
  static std::unique_ptr<TzbBaseAutoIncEngine> CreateEngine(TzbBaseTableDescriptor& aDataDict,
                                                            const TzbBlockAccessList& aFiles,
                                                            TzbBaseTransaction* aTrans);

  virtual uint32_t NextAutoIncValue(TzbBaseTransaction* aTrans) = 0;
  virtual uint32_t ReadAutoIncValue(TzbBaseTransaction* aTrans) = 0;
  virtual void SetAutoIncValue(TzbBaseTransaction* aTrans, uint32_t aValue) = 0;

 protected:
  TzbBlockAccess* baieDataFile;
};
