#pragma once
// An interface with the value kinds and passing modes the administration
// interfaces do not use, to call through stubs, frames and invokers.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/zbInterface.h"
#include "platform/zbVariant.h"

class IzbivTestCalls : public virtual IInterface {
 public:
  static constexpr TGUID IID{"{5E3A4C2B-91D7-4F60-8B1E-7C2D9A0F3E41}"};
  virtual int32_t Add(int32_t aLeft, int32_t aRight) = 0;
  virtual void Swap(std::u16string& aText, int64_t& aNumber) = 0;
  virtual void Fill(Variant& aValue, TzbIntf<IzbivTestCalls>& aSelf, std::vector<std::string>& aList) = 0;
  virtual double Scale(double aValue, const TGUID& aID, IzbivTestCalls* aOther) = 0;
  virtual std::u16string Echo(const std::u16string& aText, const Variant& aValue) = 0;
  virtual HRESULT Check(int32_t aCode) = 0;

 protected:
  ~IzbivTestCalls() = default;
};
