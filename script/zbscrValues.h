#pragma once
// Values of running scripts, the table of run-time error texts and the
// exception objects scripts see.
//
// A value's form follows its static type, which the compiler has settled:
//   integers, Boolean (0 or 1), Char, AnsiChar, enumerations  int64_t
//   Currency                                                   int64_t, scaled by 10,000
//   Single, Double, Extended                                   double
//   strings                                                    std::u16string (16-bit characters)
//   sets                                                       TzbScriptSet
//   records                                                    TzbScriptRecord (copied by value)
//   dynamic and open arrays, array of const                    TzbScriptArray (shared, nil when empty)
//   Variant                                                    Variant
//   classes                                                    TzbScriptObj
//   interfaces                                                 TzbIntf<IInterface>
//   method types                                               TzbScriptMethod
// A var or out parameter's slot holds a TzbScriptRef to the caller's storage.

#include <bitset>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <variant>
#include <vector>

#include "platform/zbInterface.h"
#include "platform/zbRtl.h"
#include "platform/zbVariant.h"
#include "script/zbscrTypes.h"

enum class TzbScriptRunMsg : uint8_t {
  DivisionByZero,
  IndexOutOfBounds,
  StackOverflow,
  OutOfMemory,
  ObjectFreed,
  InvalidClass,
  NoBinding,
  UnexpectedException,
  NilObject,
  OutOfRange,
  InvalidCast,
  BindingMismatch,
  StaleEvent,
  NoRoutine,
  NativeMethodValue,
  Count_
};

// The table's text, with its "%s" places unfilled.
const char* zbScriptRunMsgTemplate(TzbScriptRunMsg aKind) noexcept;
std::string zbScriptRunMsgText(TzbScriptRunMsg aKind, const std::string& aArg1 = {},
                               const std::string& aArg2 = {});
// Raises the run-time error as the native exception of its kind (ERangeError
// for a bound or range, EOutOfMemory, EInvalidCast, ...), which reaches the
// script like any exception of native code.
[[noreturn]] void zbScriptRaise(TzbScriptRunMsg aKind, const std::string& aArg1 = {},
                                const std::string& aArg2 = {});

// The error classes of the run-time errors that have none of the platform's.
ZB_DECLARE_EXCEPTION(EDivByZero, Exception);
ZB_DECLARE_EXCEPTION(EStackOverflow, Exception);
ZB_DECLARE_EXCEPTION(EScriptObjectFreed, Exception);
ZB_DECLARE_EXCEPTION(EScriptInvalidClass, Exception);
// A floating point operation without a result (the root of a negative number).
ZB_DECLARE_EXCEPTION(EInvalidOp, Exception);

struct TzbScriptValue;
struct TzbScriptRuntimeClass;
class TzbScriptExecLink;

using TzbScriptSet = std::bitset<256>;
using TzbScriptValues = std::vector<TzbScriptValue>;
using TzbScriptArray = std::shared_ptr<TzbScriptValues>;

// Marks an object a script created, so that a use after its Free is caught.
struct TzbScriptObjectToken {
  bool Alive = true;
};

struct TzbScriptObj {
  TObject* Ptr = nullptr;
  std::shared_ptr<TzbScriptObjectToken> Token;  // set for objects the script created
  std::shared_ptr<TObject> Keep;                // objects the executor owns (exception objects)
};

// A script routine as a value, or a native method value read from an event
// property (kept as it was read, to be written back unchanged).
struct TzbScriptMethod {
  const TzbScriptRoutine* Routine = nullptr;
  std::shared_ptr<TzbScriptExecLink> Link;
  uint64_t Generation = 0;  // of the load that Routine belongs to
  std::shared_ptr<void> Native;
  const std::type_info* NativeType = nullptr;
  bool Empty() const noexcept { return !Routine && !Native; }
};

struct TzbScriptRecord {
  std::unique_ptr<TzbScriptValues> Fields;
  TzbScriptRecord();
  explicit TzbScriptRecord(size_t aCount);
  TzbScriptRecord(const TzbScriptRecord& aOther);
  TzbScriptRecord(TzbScriptRecord&&) noexcept = default;
  // Assigns field by field, so that references into the fields stay valid.
  TzbScriptRecord& operator=(const TzbScriptRecord& aOther);
  TzbScriptRecord& operator=(TzbScriptRecord&& aOther);
  ~TzbScriptRecord();
};

// A var parameter: the caller's storage, kept alive by Keep where it lies
// inside an array.
struct TzbScriptRef {
  TzbScriptValue* Ptr = nullptr;
  std::shared_ptr<void> Keep;
};

struct TzbScriptValue {
  std::variant<std::monostate, int64_t, double, std::u16string, TzbScriptSet, TzbScriptRecord, TzbScriptArray,
               Variant, TzbScriptObj, TzbIntf<IInterface>, TzbScriptMethod, TzbScriptRef>
      V;

  TzbScriptValue() = default;
  template <class T, class = std::enable_if_t<!std::is_same_v<std::decay_t<T>, TzbScriptValue>>>
  TzbScriptValue(T&& aValue) : V(std::forward<T>(aValue)) {}

  int64_t Int() const { return std::holds_alternative<int64_t>(V) ? std::get<int64_t>(V) : 0; }
  double Real() const { return std::holds_alternative<double>(V) ? std::get<double>(V) : 0.0; }
  const std::u16string& Str() const;
  TzbScriptObj Obj() const { return std::holds_alternative<TzbScriptObj>(V) ? std::get<TzbScriptObj>(V) : TzbScriptObj(); }
};

// A value's default (zero, empty, nil) for its type.
TzbScriptValue zbScriptDefault(const TzbScriptType* aType);
// An integer kept at the width of its kind (wraps like the machine does).
[[gnu::always_inline]] inline int64_t zbScriptWrap(int64_t aValue, TzbScriptTypeKind aKind) noexcept {
  using K = TzbScriptTypeKind;
  switch (aKind) {
    case K::Byte: case K::AnsiChar: return static_cast<uint8_t>(aValue);
    case K::ShortInt: return static_cast<int8_t>(aValue);
    case K::Word: case K::Char: return static_cast<uint16_t>(aValue);
    case K::SmallInt: return static_cast<int16_t>(aValue);
    case K::Cardinal: return static_cast<uint32_t>(aValue);
    case K::Integer: return static_cast<int32_t>(aValue);
    case K::Boolean: return aValue != 0;
    default: return aValue;
  }
}
// The value of aFrom's type as one of aTo's, where the compiler lets it be
// given (assignment, value parameters, casts).
TzbScriptValue zbScriptConvert(TzbScriptValue aValue, const TzbScriptType* aFrom, const TzbScriptType* aTo);
Variant zbScriptToVariant(const TzbScriptValue& aValue, const TzbScriptType* aType);
TzbScriptValue zbScriptFromVariant(const Variant& aValue, const TzbScriptType* aType);
// A compiled constant in the value form of its type.
TzbScriptValue zbScriptConstant(const Variant& aValue, const TzbScriptType* aType);

// What a script holds in "on E: T do": a native or script exception with
// its class, text and engine code. Its script class is the most derived one
// registered for the native class (else the script's Exception).
class TzbScriptExceptionObject : public TObject {
  ZB_CLASS(TzbScriptExceptionObject, TObject)
 public:
  std::string NativeClass;  // the class name of the exception raised
  std::string Message;
  uint32_t ErrorCode = 0;
  const TzbScriptClass* ScriptClass = nullptr;
  uint32_t Row = 0, Col = 0;
  std::string ClassName() const override { return NativeClass; }
};

// A script exception on its way through native code: an event that raised,
// or a script error that a native caller receives. Scripts get back the
// object they raised.
class EzbScriptError : public Exception {
 public:
  explicit EzbScriptError(std::shared_ptr<TzbScriptExceptionObject> aObject)
      : Exception(aObject->Message), Object(std::move(aObject)) {}
  const char* ClassName() const noexcept override { return "EzbScriptError"; }
  std::shared_ptr<TzbScriptExceptionObject> Object;
};
