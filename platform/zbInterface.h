#pragma once
// The interface model of the system: GUID-named abstract interfaces with
// reference counting and QueryInterface, and the smart reference TzbIntf that
// plays the part of an interface variable.
//
// Conventions:
// - An interface is an abstract class that derives *virtually* from
//   IInterface and carries `static constexpr TGUID IID`:
//     class IzbFoo : public virtual IInterface {
//      public:
//       static constexpr TGUID IID{"{...}"};
//       virtual void Foo() = 0;
//     };
//   The virtual base gives an implementing object a single IInterface, so its
//   counting and QueryInterface are written once in its base class.
// - A class answers its interfaces by overriding QueryInterface:
//     if (zbQueryInterfaces<IzbFoo, IzbBar>(this, aIID, aObj)) return S_OK;
//     return Base::QueryInterface(aIID, aObj);
// - QueryInterface hands out a counted reference; TzbIntf::Attach adopts it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

// Raises EConvertError for a text that is not a braced GUID.
[[noreturn]] void zbRaiseInvalidGUIDText(std::string_view aText);

struct TGUID {
  uint32_t D1 = 0;
  uint16_t D2 = 0;
  uint16_t D3 = 0;
  uint8_t D4[8] = {};

  constexpr TGUID() noexcept = default;
  // From "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (hex digits in either case).
  // A bad text fails to compile in a constant expression and raises
  // EConvertError at run time.
  constexpr explicit TGUID(std::string_view aText) {
    constexpr size_t kGroups[5] = {1, 10, 15, 20, 25};  // where each hex group begins
    if (aText.size() != 38 || aText[0] != '{' || aText[37] != '}' || aText[9] != '-' ||
        aText[14] != '-' || aText[19] != '-' || aText[24] != '-')
      zbRaiseInvalidGUIDText(aText);
    D1 = static_cast<uint32_t>(Hex(aText, kGroups[0], 8));
    D2 = static_cast<uint16_t>(Hex(aText, kGroups[1], 4));
    D3 = static_cast<uint16_t>(Hex(aText, kGroups[2], 4));
    D4[0] = static_cast<uint8_t>(Hex(aText, kGroups[3], 2));
    D4[1] = static_cast<uint8_t>(Hex(aText, kGroups[3] + 2, 2));
    for (size_t i = 0; i < 6; ++i) D4[2 + i] = static_cast<uint8_t>(Hex(aText, kGroups[4] + 2 * i, 2));
  }

  friend constexpr bool operator==(const TGUID&, const TGUID&) = default;

  // "{7137B921-9BBE-4943-90D7-69FE38DF7994}": braced, upper-case hex.
  std::string ToString() const;

 private:
  static constexpr uint64_t Hex(std::string_view aText, size_t aPos, size_t aDigits) {
    uint64_t value = 0;
    for (size_t i = aPos; i < aPos + aDigits; ++i) {
      const char c = aText[i];
      int digit = -1;
      if (c >= '0' && c <= '9') digit = c - '0';
      else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
      else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
      if (digit < 0) zbRaiseInvalidGUIDText(aText);
      value = value * 16 + static_cast<uint64_t>(digit);
    }
    return value;
  }
};
static_assert(sizeof(TGUID) == 16);

inline constexpr TGUID GUID_NULL{};

// A random (version 4) GUID from the system's random source; GUID_NULL when
// the system has no random bytes to give.
TGUID zbCreateGUID() noexcept;

// A result code: 0 success, 1 success meaning false, top bit set a failure.
// Remote peers see these values as 32-bit integers.
using HRESULT = int32_t;
inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
inline constexpr HRESULT E_ABORT = static_cast<HRESULT>(0x80004004u);
inline constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
inline constexpr HRESULT E_HANDLE = static_cast<HRESULT>(0x80070006u);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);
inline constexpr HRESULT CO_E_OBJNOTREG = static_cast<HRESULT>(0x800401FBu);
inline constexpr HRESULT CO_E_OBJISREG = static_cast<HRESULT>(0x800401FCu);
inline constexpr HRESULT CO_E_OBJNOTCONNECTED = static_cast<HRESULT>(0x800401FDu);
inline constexpr HRESULT DISP_E_UNKNOWNNAME = static_cast<HRESULT>(0x80020006u);
inline constexpr HRESULT DISP_E_EXCEPTION = static_cast<HRESULT>(0x80020009u);
inline constexpr HRESULT RPC_E_INVALID_DATAPACKET = static_cast<HRESULT>(0x80010009u);
inline constexpr HRESULT RPC_E_INVALID_PARAMETER = static_cast<HRESULT>(0x80010010u);
inline constexpr HRESULT RPC_E_INVALIDMETHOD = static_cast<HRESULT>(0x80010107u);
inline constexpr HRESULT RPC_E_DISCONNECTED = static_cast<HRESULT>(0x80010108u);
inline constexpr HRESULT RPC_E_VERSION_MISMATCH = static_cast<HRESULT>(0x80010110u);
inline constexpr HRESULT RPC_E_INVALID_HEADER = static_cast<HRESULT>(0x80010111u);
inline constexpr HRESULT RPC_E_INVALID_OBJREF = static_cast<HRESULT>(0x8001011Du);

inline constexpr bool zbSucceeded(HRESULT aResult) noexcept { return aResult >= 0; }
inline constexpr bool zbFailed(HRESULT aResult) noexcept { return aResult < 0; }

class IInterface {
 public:
  static constexpr TGUID IID{"{00000000-0000-0000-C000-000000000046}"};

  // On S_OK *aObj holds a counted reference to the interface aIID names;
  // otherwise *aObj is nil.
  virtual HRESULT QueryInterface(const TGUID& aIID, void** aObj) = 0;
  virtual int32_t _AddRef() = 0;
  virtual int32_t _Release() = 0;

 protected:
  // Objects behind interfaces die through _Release, never through delete.
  ~IInterface() = default;
};

// Answers aIID when it names one of TIntfs that aSelf implements: stores the
// interface pointer in *aObj, takes a reference through it and returns true.
template <class... TIntfs, class TSelf>
bool zbQueryInterfaces(TSelf* aSelf, const TGUID& aIID, void** aObj) {
  auto answer = [&](auto* aIntf) {
    using TIntf = std::remove_pointer_t<decltype(aIntf)>;
    if (!(aIID == TIntf::IID)) return false;
    *aObj = aIntf;
    aIntf->_AddRef();
    return true;
  };
  return (answer(static_cast<TIntfs*>(aSelf)) || ...);
}

template <class T>
class TzbIntf;
template <class T>
void zbReleaseAndNil(TzbIntf<T>& aIntf);  // foundation/memory/zbllMemoryManager.h

// A counted interface reference: copying takes a reference, destruction and
// reassignment drop it.
template <class T>
class TzbIntf {
 public:
  TzbIntf() noexcept = default;
  TzbIntf(std::nullptr_t) noexcept {}
  // Takes a new reference on aPtr.
  explicit TzbIntf(T* aPtr) noexcept : fPtr(aPtr) {
    if (fPtr) fPtr->_AddRef();
  }
  TzbIntf(const TzbIntf& aOther) noexcept : TzbIntf(aOther.fPtr) {}
  TzbIntf(TzbIntf&& aOther) noexcept : fPtr(std::exchange(aOther.fPtr, nullptr)) {}
  template <class U, std::enable_if_t<std::is_convertible_v<U*, T*>, int> = 0>
  TzbIntf(const TzbIntf<U>& aOther) noexcept : TzbIntf(aOther.Get()) {}
  template <class U, std::enable_if_t<std::is_convertible_v<U*, T*>, int> = 0>
  TzbIntf(TzbIntf<U>&& aOther) noexcept : fPtr(aOther.Detach()) {}
  ~TzbIntf() { Reset(); }

  TzbIntf& operator=(TzbIntf aOther) noexcept {
    std::swap(fPtr, aOther.fPtr);
    return *this;
  }

  // Adopts a reference already counted for the caller (as QueryInterface gives).
  static TzbIntf Attach(T* aPtr) noexcept {
    TzbIntf result;
    result.fPtr = aPtr;
    return result;
  }
  // Gives up the reference without dropping it.
  T* Detach() noexcept { return std::exchange(fPtr, nullptr); }
  void Reset() noexcept {
    if (T* old = std::exchange(fPtr, nullptr)) old->_Release();
  }

  T* Get() const noexcept { return fPtr; }
  T* operator->() const noexcept { return fPtr; }
  explicit operator bool() const noexcept { return fPtr != nullptr; }
  friend bool operator==(const TzbIntf& aLeft, const TzbIntf& aRight) noexcept {
    return aLeft.fPtr == aRight.fPtr;
  }
  friend bool operator==(const TzbIntf& aLeft, std::nullptr_t) noexcept { return !aLeft.fPtr; }

  // The interface U of the same object, nil when it does not answer U.
  template <class U>
  TzbIntf<U> Query() const;

 private:
  friend void zbReleaseAndNil<T>(TzbIntf<T>& aIntf);
  T* fPtr = nullptr;
};

// Asks aInstance for U; true and aIntf set when it answers, else false and nil.
template <class U>
bool Supports(IInterface* aInstance, TzbIntf<U>& aIntf) {
  void* obj = nullptr;
  if (aInstance && aInstance->QueryInterface(U::IID, &obj) == S_OK && obj) {
    aIntf = TzbIntf<U>::Attach(static_cast<U*>(obj));
    return true;
  }
  aIntf.Reset();
  return false;
}

template <class T>
template <class U>
TzbIntf<U> TzbIntf<T>::Query() const {
  TzbIntf<U> result;
  Supports(fPtr, result);
  return result;
}
