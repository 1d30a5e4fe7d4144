#pragma once
// Between the C++ types of interface methods and the filers' layout of
// their values (remoting/zbrbTypeFiler.h): what the generated invoke stubs
// and invokers convert with. TzbivValue<T>::Storage is the layout of a T;
// Load reads a T from it, Store writes one into it.

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/zbInterface.h"
#include "platform/zbVariant.h"
#include "remoting/zbivIntfInfo.h"
#include "remoting/zbrbTypeFiler.h"

// Flat values: the storage is the value itself.
template <class T>
struct TzbivValue {
  static_assert(std::is_trivially_copyable_v<T>, "no filer layout for this type");
  using Storage = T;
  static T Load(const Storage& aValue) { return aValue; }
  static void Store(Storage& aValue, T aData) { aValue = aData; }
};

template <>
struct TzbivValue<bool> {
  using Storage = uint8_t;  // a peer's byte may be any value: non-zero is true
  static bool Load(const Storage& aValue) { return aValue != 0; }
  static void Store(Storage& aValue, bool aData) { aValue = aData ? 1 : 0; }
};

template <class T>
struct TzbivMovedValue {
  using Storage = T;
  static T Load(const Storage& aValue) { return aValue; }
  static void Store(Storage& aValue, T aData) { aValue = std::move(aData); }
};
template <>
struct TzbivValue<std::string> : TzbivMovedValue<std::string> {};
template <>
struct TzbivValue<std::u16string> : TzbivMovedValue<std::u16string> {};
template <>
struct TzbivValue<Variant> : TzbivMovedValue<Variant> {};

template <>
struct TzbivValue<std::vector<std::string>> {
  using Storage = TzbDynArray;
  static std::vector<std::string> Load(const Storage& aValue) {
    std::vector<std::string> result(aValue.Count());
    for (size_t i = 0; i < result.size(); ++i) result[i] = *static_cast<const std::string*>(aValue.Element(i));
    return result;
  }
  static void Store(Storage& aValue, std::vector<std::string> aData) {
    aValue.Reset(zbivTypeStringArray(), aData.size());
    for (size_t i = 0; i < aData.size(); ++i) *static_cast<std::string*>(aValue.Element(i)) = std::move(aData[i]);
  }
};

template <>
struct TzbivValue<std::vector<uint8_t>> {
  using Storage = TzbDynArray;
  static std::vector<uint8_t> Load(const Storage& aValue) {
    std::vector<uint8_t> result(aValue.Count());
    if (!result.empty()) std::memcpy(result.data(), aValue.Element(0), result.size());
    return result;
  }
  static void Store(Storage& aValue, std::vector<uint8_t> aData) {
    aValue.Reset(zbivTypeByteArray(), aData.size());
    if (!aData.empty()) std::memcpy(aValue.Element(0), aData.data(), aData.size());
  }
};

// An interface value holds the object as IInterface; reading it asks the
// object for the parameter's interface (nil when it does not answer).
template <class I>
struct TzbivValue<TzbIntf<I>> {
  using Storage = TzbIntf<IInterface>;
  static TzbIntf<I> Load(const Storage& aValue) { return aValue.template Query<I>(); }
  static void Store(Storage& aValue, TzbIntf<I> aData) { aValue = TzbIntf<IInterface>(aData.Get()); }
};

// A value handed to a stub: the argument itself when it already has the
// layout, else its storage. A plain interface is always held, since the
// stubs make it from a raw pointer on the spot.
template <class T, bool kSame = std::is_same_v<typename TzbivValue<T>::Storage, T> &&
                                !std::is_same_v<T, TzbIntf<IInterface>>>
class TzbivInSlot {
 public:
  explicit TzbivInSlot(const T& aValue) : fPtr(const_cast<T*>(&aValue)) {}
  void* Ptr() const noexcept { return fPtr; }

 private:
  T* fPtr;
};

template <class T>
class TzbivInSlot<T, false> {
 public:
  explicit TzbivInSlot(const T& aValue) { TzbivValue<T>::Store(fOwn, aValue); }
  void* Ptr() noexcept { return &fOwn; }

 private:
  typename TzbivValue<T>::Storage fOwn{};
};

template <class T>
inline T zbivLoad(const void* aValue) {
  return TzbivValue<T>::Load(*static_cast<const typename TzbivValue<T>::Storage*>(aValue));
}

template <class T>
inline void zbivStore(void* aValue, T aData) {
  TzbivValue<T>::Store(*static_cast<typename TzbivValue<T>::Storage*>(aValue), std::move(aData));
}

// An argument for a call: a reference to the value when it has the C++
// type's layout, else the converted value.
template <class T>
inline decltype(auto) zbivArg(const void* aValue) {
  if constexpr (std::is_same_v<typename TzbivValue<T>::Storage, T>) return *static_cast<const T*>(aValue);
  else return zbivLoad<T>(aValue);
}
