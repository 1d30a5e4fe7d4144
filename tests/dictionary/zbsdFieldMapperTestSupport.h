/*
 * Gives mapper tests a fixed path: construct a TMapping from two field specs, bind with Create,
 * run one of the Map calls, then read the target with one of the Result calls. Create has to
 * succeed before a value is mapped, since the Map calls go straight through Method. Every Map call
 * refills both buffers, so no bytes carry over from an earlier value, while the bound mapper stays
 * until the next Create.
 */
#pragma once
// One source field and one target field in two dictionaries, the mapper the
// registry binds for them, and a call of its routine on raw values.

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldMapper.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdLocaleDescriptor.h"
#include "dictionary/zbsdMapperDescriptor.h"

namespace zbFieldMapperTest {

using Bytes = std::vector<uint8_t>;

// The type alone is enough, as in {zbtInt16}; strings and byte arrays need Units as well.
struct TFieldSpec {
  TzbFieldType Type;
  int32_t Units = 0;
  int32_t DecPl = 0;
  uint16_t CodePage = 0;  // 0: no locale
};

class TMapping {
 public:
  TMapping(TFieldSpec aSource, TFieldSpec aTarget) {
    Source = AddField(SourceDict, "S", aSource);
    Target = AddField(TargetDict, "T", aTarget);
  }

  // Binds the mapper for aAction; false when no class serves the pair.
  bool Create(TzbDataLossAction aAction) {
    Desc = std::make_unique<TzbFieldMapperDescriptor>("S", "T", aAction);
    Instance = TzbBaseFieldMapper::CreateMapper(Source, nullptr, Target, nullptr, Desc.get(), Method);
    return Method.Assigned();
  }

  // The routine on aValue (copied into a source field buffer); the target
  // buffer starts as aFill bytes.
  uint32_t Map(const void* aValue, size_t aSize, uint8_t aFill = 0xCC) {
    // The buffer has the field's full length: a shorter value is followed by zeros and a longer
    // one is cut.
    SourceBuffer.assign(static_cast<size_t>(Source->Length()), 0);
    std::memcpy(SourceBuffer.data(), aValue, std::min(aSize, SourceBuffer.size()));
    TargetBuffer.assign(static_cast<size_t>(Target->Length()), aFill);
    return Method(SourceBuffer.data(), TargetBuffer.data());
  }
  template <class T>
  uint32_t MapValue(T aValue, uint8_t aFill = 0xCC) {
    return Map(&aValue, sizeof aValue, aFill);
  }
  // One length byte and then the text, so aText may hold at most 255 characters.
  uint32_t MapShortString(const std::string& aText) {
    Bytes b(1 + aText.size());
    b[0] = static_cast<uint8_t>(aText.size());
    std::memcpy(b.data() + 1, aText.data(), aText.size());
    return Map(b.data(), b.size());
  }
  uint32_t MapNullString(const std::string& aText) { return Map(aText.c_str(), aText.size() + 1); }
  uint32_t MapWideString(const std::u16string& aText) { return Map(aText.c_str(), 2 * (aText.size() + 1)); }

  // T must be trivially copyable and no larger than the target field, because the bytes are copied
  // as they lie.
  template <class T>
  T Result() const {
    T value;
    std::memcpy(&value, TargetBuffer.data(), sizeof value);
    return value;
  }
  // Believes the length byte, so a mapping must have written one; the fill byte 0xCC would count
  // as 204 characters.
  std::string ShortResult() const {
    return std::string(reinterpret_cast<const char*>(TargetBuffer.data()) + 1, TargetBuffer[0]);
  }
  std::string NullResult() const { return std::string(reinterpret_cast<const char*>(TargetBuffer.data())); }
  std::u16string WideResult() const {
    std::u16string text;
    // Ends at a zero unit or at the end of the buffer, so text that fills the field without a
    // terminator is read too.
    for (size_t i = 0; i + 1 < TargetBuffer.size(); i += 2) {
      char16_t unit;
      std::memcpy(&unit, TargetBuffer.data() + i, 2);
      if (unit == 0) break;
      text.push_back(unit);
    }
    return text;
  }

  // Declared ahead of all that points into them: members are destroyed in reverse, so the mapper
  // goes first, then its descriptor, then the dictionaries.
  TzbDataDictionary SourceDict;
  TzbDataDictionary TargetDict;
  TzbFieldDescriptor* Source;
  TzbFieldDescriptor* Target;
  std::unique_ptr<TzbFieldMapperDescriptor> Desc;
  std::unique_ptr<TzbBaseFieldMapper> Instance;
  TzbMappingMethod Method;
  Bytes SourceBuffer;
  Bytes TargetBuffer;

 private:
  static TzbFieldDescriptor* AddField(TzbDataDictionary& aDict, const std::string& aName, const TFieldSpec& aSpec) {
    TzbFieldDescriptor* f = aDict.FieldsDescriptor()->AddField(aName, "", aSpec.Type, aSpec.Units, aSpec.DecPl, false);
    if (aSpec.CodePage != 0) f->AddLocaleDescriptor()->SetOverrideStorageCodepage(aSpec.CodePage);
    return f;
  }
};

}  // namespace zbFieldMapperTest
