#pragma once
// The default auto-increment engine ("zb1xDefault"): the counter is one u32
// in a 4-byte header section of the table's header block (block 0, or a
// nested table's child header), holding the last value handed out, or
// InitialValue - Step (modulo 2^32) while none has been.

#include <cstdint>

#include "storage/zbsrAutoIncEngineBase.h"

ZB_DECLARE_EXCEPTION(EzbseAutoIncEngineException, EzbBaseAutoIncEngineException);

class TzbSimpleAutoIncEngine : public TzbBaseAutoIncEngine {
  ZB_CLASS(TzbSimpleAutoIncEngine, TzbBaseAutoIncEngine)

 public:
  // Initial value and step come from a TzbAdvAutoIncDescriptor, else both
  // are 1. With aTrans the section is made in a new file (10009 when it
  // exists); without it the section is only found.
  TzbSimpleAutoIncEngine(TzbBaseAutoIncDescriptor* aDescriptor, const TzbBlockAccessList& aFiles,
                         TzbBaseTransaction* aTrans);

  // 9731 when the next value would pass 4294967295; the counter then stays.
  uint32_t NextAutoIncValue(TzbBaseTransaction* aTrans) override;
  uint32_t ReadAutoIncValue(TzbBaseTransaction* aTrans) override;
  // The next value handed out is aValue + Step.
  void SetAutoIncValue(TzbBaseTransaction* aTrans, uint32_t aValue) override;

  uint16_t HeaderSection() const noexcept { return aieHeaderSection; }
  uint32_t InitialValue() const noexcept { return aieInitialValue; }
  uint32_t Step() const noexcept { return aieStep; }

 private:
  uint16_t aieHeaderSection = 0;
  uint32_t aieInitialValue = 1;
  uint32_t aieStep = 1;
};
