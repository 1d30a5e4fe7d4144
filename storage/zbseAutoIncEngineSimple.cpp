/*
 * Hands out auto-increment values from a single stored u32. Each method opens the header block
 * through HeaderOf, works on the four bytes at aieHeaderSection and lets the block go when the
 * unique_ptr leaves its scope. The constructor settles that offset, so the other methods can
 * address the counter without looking it up.
 */
#include "storage/zbseAutoIncEngineSimple.h"

#include <cstring>
#include <memory>

#include "dictionary/zbsdSubEngineDescriptors.h"
#include "storage/zbsrBufferManager.h"
#include "storage/zbsrStoredWords.h"

namespace {

constexpr uint8_t kSectionSize = 4;

const TzbSubEngineRegistration<TzbSimpleAutoIncEngine> sRegistration({"zb1xDefault"});

std::unique_ptr<TzbBaseFileHeaderAccess> HeaderOf(TzbBlockAccess* aFile, TzbBaseTransaction* aTrans,
                                                  bool aWritable) {
  return std::unique_ptr<TzbBaseFileHeaderAccess>(aFile->HeaderAccess(aTrans, aWritable));
}

}  // namespace

TzbSimpleAutoIncEngine::TzbSimpleAutoIncEngine(TzbBaseAutoIncDescriptor* aDescriptor,
                                               const TzbBlockAccessList& aFiles, TzbBaseTransaction* aTrans)
    : TzbBaseAutoIncEngine(aDescriptor, aFiles, aTrans) {
  if (const auto* adv = dynamic_cast<const TzbAdvAutoIncDescriptor*>(aDescriptor)) {
    aieInitialValue = adv->InitialValue();
    aieStep = adv->Step();
  }
  auto header = HeaderOf(baieDataFile, aTrans, aTrans != nullptr);
  aieHeaderSection = header->RegisterHeaderSection(aDescriptor->HeaderSection(), kSectionSize, aTrans != nullptr, false);
  // The subtraction may wrap: initial value 1 and step 5 store 4294967292, from which
  // NextAutoIncValue still yields 1 first.
  if (aTrans) SetU32(header->Header + aieHeaderSection, aieInitialValue - aieStep);
}

uint32_t TzbSimpleAutoIncEngine::NextAutoIncValue(TzbBaseTransaction* aTrans) {
  auto header = HeaderOf(baieDataFile, aTrans, true);
  uint8_t* counter = header->Header + aieHeaderSection;
  const uint32_t v = GetU32(counter);
  uint32_t next;
  // Summed in 64 bits, so the limit test cannot wrap itself. With step 5 a counter of 4294967290
  // still gives 4294967295; the call after that throws before anything is stored.
  if (uint64_t{v} + aieStep > 0xFFFFFFFF) {
    // A start value below the step wraps the counter before the first value.
    if (v != aieInitialValue - aieStep)
      throw EzbseAutoIncEngineException(zbErr::MaximumCheckFailed, "Maximum AutoInc value has been reached");
    next = aieInitialValue;
  } else {
    next = v + aieStep;
  }
  SetU32(counter, next);
  return next;
}

uint32_t TzbSimpleAutoIncEngine::ReadAutoIncValue(TzbBaseTransaction* aTrans) {
  auto header = HeaderOf(baieDataFile, aTrans, false);
  return GetU32(header->Header + aieHeaderSection);
}

void TzbSimpleAutoIncEngine::SetAutoIncValue(TzbBaseTransaction* aTrans, uint32_t aValue) {
  auto header = HeaderOf(baieDataFile, aTrans, true);
  SetU32(header->Header + aieHeaderSection, aValue);
}
