#pragma once
// Reference-counted lists of Variant values with a locale per position:
// routine arguments and parameters, local values of a statement context, and
// the previous row of a duplicate search. Positions start empty; a value
// read from an empty position is an internal error, except through the
// forms that answer Null (and no locale) for it.

#include <cstdint>

#include "platform/zbInterface.h"
#include "platform/zbVariant.h"

class TzbLocaleDescriptor;

class IzbVariantListSimple : public virtual IInterface {
 public:
  static constexpr TGUID IID{"{5B0E2C71-93A4-4D1F-8E6B-2A7C9D3F1E58}"};
  // A copy of the value; the position must hold one.
  virtual Variant GetValue(int32_t aIndex) = 0;

 protected:
  ~IzbVariantListSimple() = default;
};

class IzbVariantList : public IzbVariantListSimple {
 public:
  static constexpr TGUID IID{"{C4A81F36-0D7E-4B59-A2E3-6F1B8C5D7A92}"};
  // The number of positions.
  virtual int32_t GetCount() = 0;
  // A copy of the value without any check of aIndex.
  virtual Variant GetValueFast(int32_t aIndex) = 0;
  using IzbVariantListSimple::GetValue;
  // Null and nil for a position beyond the list or an empty one.
  virtual Variant GetValue(int32_t aIndex, TzbLocaleDescriptor*& aLocale) = 0;
  // The stored value itself, valid while the list lives; nil for a position
  // beyond the list or an empty one.
  virtual Variant* GetValuePtr(int32_t aIndex) = 0;
  // Not owned; the position must hold a value.
  virtual TzbLocaleDescriptor* GetLocale(int32_t aIndex) = 0;
  virtual void SetValue(int32_t aIndex, const Variant& aValue, TzbLocaleDescriptor* aLocale) = 0;
  // Keeps the position's locale.
  virtual void SetValue(int32_t aIndex, const Variant& aValue) = 0;

 protected:
  ~IzbVariantList() = default;
};

// A list with aCapacity empty positions (a negative capacity: ERangeError).
TzbIntf<IzbVariantList> zbCreateVariantList(int32_t aCapacity);
