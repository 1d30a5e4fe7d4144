#pragma once
// The interface the interface kinds' benchmark calls through the invokable
// kind (its invoke tables are generated from zbpsInterfaceKindsBench.intf).

#include <cstdint>

#include "platform/zbInterface.h"

class IzbBenchCalls : public virtual IInterface {
 public:
  static constexpr TGUID IID{"{8C1F4E27-6B3D-4A95-B0E2-5D7A9C3F1E64}"};
  virtual int32_t Add(int32_t aLeft, int32_t aRight) = 0;

 protected:
  ~IzbBenchCalls() = default;
};
