#pragma once
// Stand-ins of the expression layer's tests: a field proxy over a record
// buffer of its own, and locale descriptors made in one line.

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dictionary/zbsdLocaleDescriptor.h"
#include "sql/zbsqlCondExp.h"
#include "sql/zbsqlFieldProxy.h"

// A column whose current record is a buffer the test writes.
class TzbFakeFieldProxy : public TzbSqlFieldProxy {
  ZB_CLASS(TzbFakeFieldProxy, TzbSqlFieldProxy)

 public:
  TzbFakeFieldProxy(TzbFieldType aType, int32_t aLength, uint32_t aLocale = 0)
      : TzbSqlFieldProxy(aType), Buffer(static_cast<size_t>(aLength)), Locale(aLocale) {}

  bool IsNull() override { return Null; }
  const uint8_t* GetFieldBuffer() override { return Buffer.data(); }
  int32_t GetFieldLength() override { return static_cast<int32_t>(Buffer.size()); }
  uint32_t GetLocale() override { return Locale; }
  TzbLocaleDescriptor* GetLocaleDesc() override { return nullptr; }

  // Fills the buffer with zeros, then copies aBytes to its start.
  void Set(const void* aBytes, size_t aCount) {
    std::fill(Buffer.begin(), Buffer.end(), 0);
    std::memcpy(Buffer.data(), aBytes, std::min(aCount, Buffer.size()));
    Null = false;
  }
  template <class T>
  void SetValue(const T& aValue) {
    Set(&aValue, sizeof(T));
  }
  void SetWide(const std::u16string& aText) { Set(aText.data(), aText.size() * 2); }

  std::vector<uint8_t> Buffer;
  uint32_t Locale;
  bool Null = false;
};

// A free-standing locale descriptor for aLocale with the comparison flags
// aFlags; aLiteral marks the locale string literals carry.
inline std::unique_ptr<TzbLocaleDescriptor> zbTestLocale(uint32_t aLocale, uint32_t aFlags = 0,
                                                         bool aLiteral = false) {
  auto locale = std::make_unique<TzbLocaleDescriptor>(nullptr);
  locale->SetLocale(aLocale);
  locale->SetFlags(aFlags);
  locale->SetIsDefaultStringLiteralLocale(aLiteral);
  return locale;
}
