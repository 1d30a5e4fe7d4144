#pragma once
// Entry points from C++ signatures: the templates here turn a member
// function, a getter, a setter, a field, a constructor or a routine into a
// TzbScriptEntry, converting every argument and the result between script
// values and the C++ types:
//
//   bool, integers, char16_t      ordinals (Currency as TzbCurrency, scaled)
//   enumerations                  by ordinal; a value outside the script's
//                                 enumeration raises
//   float, double                 reals
//   std::string (UTF-8), std::u16string, Variant
//   TzbScriptSet, std::set<E>     sets
//   std::vector<T>                open arrays; std::vector<Variant> for array of const
//   records                       by the field table of TzbScriptRecordFields<T>
//   T* of a TObject class         objects: the class is checked
//   TzbIntf<I>                    interfaces, with their reference counts
//   std::function<...>            method values (event types)
//   T& (not const)                var and out parameters, written back
//                                 only when the call returns normally
//
//   importer.Add<TStringList>()->RegisterMethod(zbScriptMethod(&TStringList::Add), "Add");
//   rc->RegisterPropertyHelper(zbScriptMethod(&TStringList::Count), {}, "Count");
//   exec.RegisterDelphiFunction(zbScriptRoutine(&ServerDecode), "ServerDecode");
//
// A method's entry calls the member only on an object of its class (or a
// descendant): any other object raises "Invalid class: C expected, D found"
// and nothing is called.

#include <functional>
#include <set>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "platform/zbUnicode.h"
#include "script/zbscrExec.h"

// The fields of a record type in declaration order, as member pointers:
//   template <> struct TzbScriptRecordFields<TPoint> {
//     static constexpr auto Fields = std::make_tuple(&TPoint::x, &TPoint::y);
//   };
template <class T>
struct TzbScriptRecordFields;

template <class T>
T zbScriptIn(const TzbScriptValue& aValue, const TzbScriptType* aType, TzbScriptExec& aExec);
template <class T>
TzbScriptValue zbScriptOut(const T& aValue, const TzbScriptType* aType, TzbScriptExec& aExec);

namespace zbscr_detail {

template <class>
inline constexpr bool kFalse = false;

template <class T>
struct IsVector : std::false_type {};
template <class E, class A>
struct IsVector<std::vector<E, A>> : std::true_type {};
template <class T>
struct IsStdSet : std::false_type {};
template <class E>
struct IsStdSet<std::set<E>> : std::true_type {};
template <class T>
struct IsIntf : std::false_type {};
template <class I>
struct IsIntf<TzbIntf<I>> : std::true_type {};
template <class T>
struct IsFunction : std::false_type {};
template <class R, class... A>
struct IsFunction<std::function<R(A...)>> : std::true_type {};
template <class T, class = void>
struct HasFields : std::false_type {};
template <class T>
struct HasFields<T, std::void_t<decltype(TzbScriptRecordFields<T>::Fields)>> : std::true_type {};

int64_t Ordinal(const TzbScriptValue& aValue);
double Real(const TzbScriptValue& aValue, const TzbScriptType* aType);
// A real as an integer; one outside the 64-bit range raises.
int64_t RealToOrdinal(double aValue);
std::u16string Text(const TzbScriptValue& aValue, const TzbScriptType* aType);
void CheckEnum(int64_t aValue, const TzbScriptType* aType);
TzbScriptValue FromOrdinal(int64_t aValue, const TzbScriptType* aType);
TzbScriptValue FromReal(double aValue, const TzbScriptType* aType);
TzbScriptValue FromText(std::u16string aValue, const TzbScriptType* aType);
const TzbScriptType* ElementOf(const TzbScriptType* aType);
const TzbScriptType* FieldType(const TzbScriptType* aType, size_t aIndex);
const TzbScriptType* ParamType(const TzbScriptType* aType, size_t aIndex);
[[noreturn]] void InvalidClass(const std::type_info& aExpected, const std::string& aFound);
[[noreturn]] void ArityMismatch(size_t aGiven, size_t aTaken);
void LogStaleEvent(TzbScriptExecLink& aLink, const std::string& aRoutine);

// A script routine behind a native method value: runs it in its executor,
// while that still has the program it came from.
template <class A>
inline constexpr bool kWritesBack = std::is_lvalue_reference_v<A> && !std::is_const_v<std::remove_reference_t<A>>;

template <class A, class V>
void WriteBack(V& aArg, const TzbScriptValue& aValue, const TzbScriptType* aType, TzbScriptExec& aExec) {
  if constexpr (kWritesBack<A>) aArg = zbScriptIn<std::decay_t<A>>(aValue, aType, aExec);
}

template <class R, class... A>
struct Thunk {
  const TzbScriptRoutine* Routine;
  std::shared_ptr<TzbScriptExecLink> Link;
  uint64_t Generation;
  std::string Name;

  R operator()(A... aArgs) const {
    std::lock_guard<std::recursive_mutex> lock(Link->Mutex);
    if (!Link->Exec || Link->Generation != Generation) {
      LogStaleEvent(*Link, Name);
      if constexpr (std::is_void_v<R>) return;
      else return R();
    }
    TzbScriptExec& exec = *Link->Exec;
    const TzbScriptRoutine& routine = *Routine;
    return Call(exec, routine, std::index_sequence_for<A...>{}, aArgs...);
  }

  template <size_t... I>
  R Call(TzbScriptExec& aExec, const TzbScriptRoutine& aRoutine, std::index_sequence<I...>, A&... aArgs) const {
    auto type = [&](size_t i) -> const TzbScriptType* {
      return i < aRoutine.Signature.Params.size() ? aRoutine.Signature.Params[i].Type : nullptr;
    };
    TzbScriptValues values;
    values.reserve(sizeof...(A));
    (values.push_back(zbScriptOut<std::decay_t<A>>(aArgs, type(I), aExec)), ...);
    TzbScriptValue result = aExec.CallFromEvent(aRoutine, values);
    // What the routine left in its var parameters goes back to the caller.
    (WriteBack<A>(aArgs, values[I], type(I), aExec), ...);
    if constexpr (std::is_void_v<R>) return;
    else return zbScriptIn<R>(result, aRoutine.Signature.Result, aExec);
  }
};

template <class F>
struct FunctionThunk;
template <class R, class... A>
struct FunctionThunk<std::function<R(A...)>> {
  using Type = Thunk<R, A...>;
};

template <class T>
constexpr bool IsObjectPtr() {
  if constexpr (std::is_pointer_v<T>) return std::is_base_of_v<TObject, std::remove_cv_t<std::remove_pointer_t<T>>>;
  else return false;
}

}  // namespace zbscr_detail

template <class T>
T zbScriptIn(const TzbScriptValue& aValue, const TzbScriptType* aType, TzbScriptExec& aExec) {
  using namespace zbscr_detail;
  if constexpr (std::is_same_v<T, bool>) {
    return Ordinal(aValue) != 0;
  } else if constexpr (std::is_enum_v<T>) {
    int64_t i = Ordinal(aValue);
    CheckEnum(i, aType);
    return static_cast<T>(i);
  } else if constexpr (std::is_integral_v<T>) {
    // An ordinal's or a Currency's value; reals are held as doubles.
    if (const int64_t* i = std::get_if<int64_t>(&aValue.V)) return static_cast<T>(*i);
    if (aType && zbScriptIsReal(aType) && aType->Kind != TzbScriptTypeKind::Currency)
      return static_cast<T>(RealToOrdinal(aValue.Real()));
    return static_cast<T>(Ordinal(aValue));
  } else if constexpr (std::is_floating_point_v<T>) {
    return static_cast<T>(Real(aValue, aType));
  } else if constexpr (std::is_same_v<T, std::string>) {
    return zbUtf16ToUtf8(Text(aValue, aType));
  } else if constexpr (std::is_same_v<T, std::u16string>) {
    return Text(aValue, aType);
  } else if constexpr (std::is_same_v<T, Variant>) {
    if (const Variant* v = std::get_if<Variant>(&aValue.V)) return *v;
    return aType ? zbScriptToVariant(aValue, aType) : Variant();
  } else if constexpr (std::is_same_v<T, TzbScriptSet>) {
    const TzbScriptSet* s = std::get_if<TzbScriptSet>(&aValue.V);
    return s ? *s : TzbScriptSet();
  } else if constexpr (IsStdSet<T>::value) {
    T out;
    if (const TzbScriptSet* s = std::get_if<TzbScriptSet>(&aValue.V))
      for (size_t i = 0; i < s->size(); ++i)
        if (s->test(i)) out.insert(static_cast<typename T::value_type>(i));
    return out;
  } else if constexpr (IsObjectPtr<T>()) {
    TObject* obj = aExec.Live(aValue.Obj());
    if (!obj) return nullptr;
    T typed = dynamic_cast<T>(obj);
    if (!typed) InvalidClass(typeid(std::remove_pointer_t<T>), obj->ClassName());
    return typed;
  } else if constexpr (IsIntf<T>::value) {
    const TzbIntf<IInterface>* i = std::get_if<TzbIntf<IInterface>>(&aValue.V);
    if (!i || !*i) return T();
    using I = std::remove_pointer_t<decltype(std::declval<T>().Get())>;
    if constexpr (std::is_same_v<I, IInterface>) return *i;
    else {
      T out = i->template Query<I>();
      if (!out) InvalidClass(typeid(I), "an interface");
      return out;
    }
  } else if constexpr (IsVector<T>::value) {
    using E = typename T::value_type;
    T out;
    const TzbScriptType* el = ElementOf(aType);
    if (const TzbScriptArray* a = std::get_if<TzbScriptArray>(&aValue.V); a && *a) {
      out.reserve((*a)->size());
      for (const TzbScriptValue& v : **a) out.push_back(zbScriptIn<E>(v, el, aExec));
    }
    return out;
  } else if constexpr (IsFunction<T>::value) {
    const TzbScriptMethod* m = std::get_if<TzbScriptMethod>(&aValue.V);
    if (!m || m->Empty()) return T();
    if (m->Native) {
      if (m->NativeType && *m->NativeType == typeid(T)) return *static_cast<const T*>(m->Native.get());
      InvalidClass(typeid(T), "another method type");
    }
    using Th = typename FunctionThunk<T>::Type;
    return T(Th{m->Routine, m->Link, m->Generation, m->Routine->Name});
  } else if constexpr (HasFields<T>::value) {
    T out{};
    const TzbScriptRecord* r = std::get_if<TzbScriptRecord>(&aValue.V);
    if (!r || !r->Fields) return out;
    size_t i = 0;
    std::apply(
        [&](auto... aMember) {
          ((i < r->Fields->size()
                ? (void)(out.*aMember = zbScriptIn<std::decay_t<decltype(out.*aMember)>>((*r->Fields)[i],
                                                                                        FieldType(aType, i), aExec))
                : (void)0,
            ++i),
           ...);
        },
        TzbScriptRecordFields<T>::Fields);
    return out;
  } else {
    static_assert(kFalse<T>, "no script form for this C++ type");
  }
}

template <class T>
TzbScriptValue zbScriptOut(const T& aValue, const TzbScriptType* aType, TzbScriptExec& aExec) {
  using namespace zbscr_detail;
  if constexpr (std::is_same_v<T, bool>) {
    return FromOrdinal(aValue ? 1 : 0, aType);
  } else if constexpr (std::is_enum_v<T>) {
    int64_t i = static_cast<int64_t>(aValue);
    CheckEnum(i, aType);
    return FromOrdinal(i, aType);
  } else if constexpr (std::is_integral_v<T>) {
    if (aType && aType->Kind <= TzbScriptTypeKind::Int64) return zbScriptWrap(static_cast<int64_t>(aValue), aType->Kind);
    if (aType && zbScriptIsReal(aType) && aType->Kind != TzbScriptTypeKind::Currency)
      return FromReal(static_cast<double>(aValue), aType);
    return FromOrdinal(static_cast<int64_t>(aValue), aType);
  } else if constexpr (std::is_floating_point_v<T>) {
    return FromReal(static_cast<double>(aValue), aType);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return FromText(zbUtf8ToUtf16(aValue), aType);
  } else if constexpr (std::is_same_v<T, std::u16string>) {
    return FromText(aValue, aType);
  } else if constexpr (std::is_same_v<T, Variant>) {
    if (aType && aType->Kind != TzbScriptTypeKind::Variant && zbScriptIsSimple(aType))
      return zbScriptFromVariant(aValue, aType);
    return aValue;
  } else if constexpr (std::is_same_v<T, TzbScriptSet>) {
    return aValue;
  } else if constexpr (IsStdSet<T>::value) {
    TzbScriptSet s;
    for (const auto& e : aValue) {
      int64_t i = static_cast<int64_t>(e);
      if (i < 0 || i > 255) zbScriptRaise(TzbScriptRunMsg::OutOfRange, std::to_string(i), "set");
      s.set(static_cast<size_t>(i));
    }
    return s;
  } else if constexpr (IsObjectPtr<T>()) {
    return aExec.Adopt(const_cast<TObject*>(static_cast<const TObject*>(aValue)));
  } else if constexpr (IsIntf<T>::value) {
    return TzbIntf<IInterface>(aValue);
  } else if constexpr (IsVector<T>::value) {
    using E = typename T::value_type;
    if (aValue.empty()) return TzbScriptArray();
    auto a = std::make_shared<TzbScriptValues>();
    a->reserve(aValue.size());
    const TzbScriptType* el = ElementOf(aType);
    for (const E& v : aValue) a->push_back(zbScriptOut<E>(v, el, aExec));
    return a;
  } else if constexpr (IsFunction<T>::value) {
    TzbScriptMethod m;
    if (!aValue) return m;
    using Th = typename FunctionThunk<T>::Type;
    if (const Th* th = aValue.template target<Th>()) {
      m.Routine = th->Routine;
      m.Link = th->Link;
      m.Generation = th->Generation;
      return m;
    }
    m.Native = std::make_shared<T>(aValue);
    m.NativeType = &typeid(T);
    return m;
  } else if constexpr (HasFields<T>::value) {
    TzbScriptRecord r(std::tuple_size_v<std::decay_t<decltype(TzbScriptRecordFields<T>::Fields)>>);
    size_t i = 0;
    std::apply(
        [&](auto... aMember) {
          (((*r.Fields)[i] = zbScriptOut<std::decay_t<decltype(aValue.*aMember)>>(aValue.*aMember,
                                                                                   FieldType(aType, i), aExec),
            ++i),
           ...);
        },
        TzbScriptRecordFields<T>::Fields);
    return r;
  } else {
    static_assert(kFalse<T>, "no script form for this C++ type");
  }
}

namespace zbscr_detail {

// Converts the arguments, calls aFn with them, writes var arguments back
// and stores the result.
template <class R, class... A, class F, size_t... I>
void Invoke(TzbScriptCall& aCall, F&& aFn, std::index_sequence<I...>) {
  if (aCall.Args.size() != sizeof...(A)) ArityMismatch(aCall.Args.size(), sizeof...(A));
  TzbScriptExec& x = *aCall.Exec;
  std::tuple<std::decay_t<A>...> values{zbScriptIn<std::decay_t<A>>(aCall.Args[I], aCall.Types[I], x)...};
  if constexpr (std::is_void_v<R>) {
    aFn(std::get<I>(values)...);
  } else {
    auto result = aFn(std::get<I>(values)...);
    aCall.Result = zbScriptOut<std::decay_t<R>>(result, aCall.ResultType, x);
  }
  ((kWritesBack<A> ? (void)(aCall.Args[I] = zbScriptOut<std::decay_t<A>>(std::get<I>(values), aCall.Types[I], x))
                   : (void)0),
   ...);
}

template <class T>
struct Signature : Signature<decltype(&T::operator())> {};
#define ZBSCR_SIGNATURE(QUAL)                                   \
  template <class R, class C, class... A>                       \
  struct Signature<R (C::*)(A...) QUAL> {                       \
    using Class = C;                                            \
    using Result = R;                                           \
    using Args = std::tuple<A...>;                              \
  };
ZBSCR_SIGNATURE()
ZBSCR_SIGNATURE(const)
ZBSCR_SIGNATURE(noexcept)
ZBSCR_SIGNATURE(const noexcept)
#undef ZBSCR_SIGNATURE
template <class R, class... A>
struct Signature<R (*)(A...)> {
  using Class = void;
  using Result = R;
  using Args = std::tuple<A...>;
};
template <class R, class... A>
struct Signature<R (*)(A...) noexcept> : Signature<R (*)(A...)> {};

// The object of a method call, checked to be a C.
template <class C>
struct SelfOf {
  C* Ptr = nullptr;
  std::conditional_t<std::is_base_of_v<TObject, C>, std::nullptr_t, TzbIntf<C>> Hold{};
  explicit SelfOf(TzbScriptCall& aCall) {
    if constexpr (std::is_base_of_v<TObject, C>) {
      if (!aCall.Self) zbScriptRaise(TzbScriptRunMsg::NilObject);
      // The object of exactly the class needs no search of its ancestry.
      Ptr = typeid(*aCall.Self) == typeid(C) ? static_cast<C*>(aCall.Self) : dynamic_cast<C*>(aCall.Self);
      if (!Ptr) InvalidClass(typeid(C), aCall.Self->ClassName());
    } else {
      if (!aCall.SelfIntf) zbScriptRaise(TzbScriptRunMsg::NilObject);
      void* out = nullptr;
      if (aCall.SelfIntf->QueryInterface(C::IID, &out) != S_OK || !out) InvalidClass(typeid(C), "an interface");
      Hold = TzbIntf<C>::Attach(static_cast<C*>(out));
      Ptr = Hold.Get();
    }
  }
};

template <class M, class R, class Tuple>
struct MethodEntry;
template <class M, class R, class... A>
struct MethodEntry<M, R, std::tuple<A...>> {
  static TzbScriptEntry Make(M aMember) {
    using C = typename Signature<M>::Class;
    TzbScriptEntry e;
    e.Arity = sizeof...(A);
    e.Fn = [aMember](TzbScriptCall& aCall) {
      SelfOf<C> self(aCall);
      Invoke<R, A...>(aCall, [&](auto&... aArgs) -> decltype(auto) { return (self.Ptr->*aMember)(aArgs...); },
                      std::index_sequence_for<A...>{});
    };
    return e;
  }
};

template <class F, class R, class Tuple>
struct RoutineEntry;
template <class F, class R, class... A>
struct RoutineEntry<F, R, std::tuple<A...>> {
  static TzbScriptEntry Make(F aFn) {
    TzbScriptEntry e;
    e.Arity = sizeof...(A);
    e.Fn = [aFn](TzbScriptCall& aCall) mutable {
      Invoke<R, A...>(aCall, [&](auto&... aArgs) -> decltype(auto) { return aFn(aArgs...); },
                      std::index_sequence_for<A...>{});
    };
    return e;
  }
};

// A callable whose first parameter is the object.
template <class F, class R, class Tuple>
struct HelperEntry;
template <class F, class R, class S, class... A>
struct HelperEntry<F, R, std::tuple<S, A...>> {
  static TzbScriptEntry Make(F aFn) {
    using C = std::remove_cv_t<std::remove_pointer_t<S>>;
    TzbScriptEntry e;
    e.Arity = sizeof...(A);
    e.Fn = [aFn](TzbScriptCall& aCall) mutable {
      SelfOf<C> self(aCall);
      Invoke<R, A...>(aCall, [&](auto&... aArgs) -> decltype(auto) { return aFn(self.Ptr, aArgs...); },
                      std::index_sequence_for<A...>{});
    };
    return e;
  }
};

}  // namespace zbscr_detail

// A member function (virtual ones dispatch to the object's override).
template <class M>
TzbScriptEntry zbScriptMethod(M aMember) {
  using S = zbscr_detail::Signature<M>;
  return zbscr_detail::MethodEntry<M, typename S::Result, typename S::Args>::Make(aMember);
}

// A free routine, or a callable taking the script's arguments.
template <class F>
TzbScriptEntry zbScriptRoutine(F aFn) {
  using S = zbscr_detail::Signature<F>;
  return zbscr_detail::RoutineEntry<F, typename S::Result, typename S::Args>::Make(std::move(aFn));
}

// A callable taking the object first, then the arguments (helpers that
// call one form of an overloaded member, getters and setters with a twist).
template <class F>
TzbScriptEntry zbScriptHelper(F aFn) {
  using S = zbscr_detail::Signature<F>;
  return zbscr_detail::HelperEntry<F, typename S::Result, typename S::Args>::Make(std::move(aFn));
}

// Read and write helpers of a field.
template <class C, class T>
TzbScriptEntry zbScriptFieldRead(T C::*aField) {
  return zbScriptHelper([aField](C* aSelf) -> T { return aSelf->*aField; });
}
template <class C, class T>
TzbScriptEntry zbScriptFieldWrite(T C::*aField) {
  return zbScriptHelper([aField](C* aSelf, const T& aValue) { aSelf->*aField = aValue; });
}

// A constructor: makes a C from the arguments.
template <class C, class... A>
TzbScriptEntry zbScriptConstructor() {
  return zbScriptRoutine([](A... aArgs) -> C* { return new C(std::forward<A>(aArgs)...); });
}

// A virtual constructor: called on the name of a registered subclass that
// takes the same arguments, it makes that subclass.
template <class C, class... A>
TzbScriptEntry zbScriptVirtualConstructor() {
  TzbScriptEntry e;
  e.Arity = sizeof...(A);
  e.Fn = [](TzbScriptCall& aCall) {
    zbscr_detail::Invoke<TObject*, A...>(
        aCall,
        [&](auto&... aArgs) -> TObject* {
          using TMaker = std::function<TObject*(A...)>;
          if (aCall.Target)
            if (const TMaker* make = aCall.Target->template Maker<TMaker>()) {
              TObject* obj = (*make)(aArgs...);
              if (dynamic_cast<C*>(obj)) return obj;
              obj->Free();
            }
          return new C(aArgs...);
        },
        std::index_sequence_for<A...>{});
  };
  return e;
}
