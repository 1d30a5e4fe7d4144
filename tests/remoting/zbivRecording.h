#pragma once
// What the generated recorders (zbiv/<table>Recorder.h) keep: the slot and
// the arguments of the last call, each as a value in the filers' layout,
// and what out values and results they answer with.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "foundation/memory/zbllMemoryManager.h"
#include "remoting/zbivIntfInfo.h"
#include "remoting/zbivValues.h"

// One value of a run-time type in its own storage.
class TzbivBox {
 public:
  explicit TzbivBox(const TzbTypeInfo& aType)
      : fType(&aType), fData(new uint8_t[std::max<uint32_t>(zbivStorageSize(aType), 16)]()) {
    zbivInitValue(aType, fData.get());
  }
  TzbivBox(const TzbTypeInfo& aType, const void* aValue) : TzbivBox(aType) { zbCopyTypedValue(aType, aValue, Ptr()); }
  TzbivBox(const TzbivBox&) = delete;
  TzbivBox& operator=(const TzbivBox&) = delete;
  ~TzbivBox() { zbivFinalizeValue(*fType, fData.get()); }

  void* Ptr() const noexcept { return fData.get(); }
  const TzbTypeInfo& Type() const noexcept { return *fType; }

 private:
  const TzbTypeInfo* fType;
  std::unique_ptr<uint8_t[]> fData;
};

struct TzbivRecording {
  uint32_t fSlot = 0;
  int fCalls = 0;
  std::map<int, std::unique_ptr<TzbivBox>> fArgs;  // by declared position
  // Fills the value an out or var parameter (its position) or the result
  // (-2) answers with.
  std::function<void(uint32_t aSlot, int aPos, const TzbTypeInfo& aType, void* aValue)> fAnswer;

  void Begin(uint32_t aSlot) {
    fSlot = aSlot;
    ++fCalls;
    fArgs.clear();
  }
  void Arg(int aPos, const TzbTypeInfo& aType, const void* aValue) {
    fArgs[aPos] = std::make_unique<TzbivBox>(aType, aValue);
  }
  template <class T>
  T Out(int aPos, const TzbTypeInfo& aType) {
    TzbivBox box(aType);
    if (fAnswer) fAnswer(fSlot, aPos, aType, box.Ptr());
    return zbivLoad<T>(box.Ptr());
  }
};

// A C++ method's slot in its interface, from its member pointer.
struct TzbivCppSlot {
  TGUID csInterfaceID;
  const char* csName;
  long csSlot;
};

// The vtable index a pointer to a virtual member carries (the Itanium C++
// ABI: the address field holds 1 + the byte offset in the vtable); -1 for
// a non-virtual member.
template <class TMember>
long zbivVirtualSlot(TMember aMember) {
  struct {
    uintptr_t ptr;
    ptrdiff_t adj;
  } raw;
  static_assert(sizeof(aMember) == sizeof(raw));
  std::memcpy(&raw, &aMember, sizeof raw);
  return (raw.ptr & 1) ? static_cast<long>((raw.ptr - 1) / sizeof(void*)) : -1;
}
