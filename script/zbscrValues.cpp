#include "script/zbscrValues.h"

#include <cmath>

#include "platform/zbClasses.h"

using K = TzbScriptTypeKind;

namespace {

struct TzbRunMsgEntry {
  TzbScriptRunMsg Kind;
  const char* Text;
};

// Every text a run can end with; "%s" places are filled in order.
constexpr TzbRunMsgEntry kRunMessages[] = {
    {TzbScriptRunMsg::DivisionByZero, "Division by zero"},
    {TzbScriptRunMsg::IndexOutOfBounds, "Index out of bounds"},
    {TzbScriptRunMsg::StackOverflow, "Stack overflow"},
    {TzbScriptRunMsg::OutOfMemory, "Out of memory"},
    {TzbScriptRunMsg::ObjectFreed, "Object was freed"},
    {TzbScriptRunMsg::InvalidClass, "Invalid class: %s expected, %s found"},
    {TzbScriptRunMsg::NoBinding, "Cannot import \"%s\": it has no run-time binding"},
    {TzbScriptRunMsg::UnexpectedException, "Unexpected exception: %s"},
    {TzbScriptRunMsg::NilObject, "Nil object reference"},
    {TzbScriptRunMsg::OutOfRange, "Value %s is out of the range of %s"},
    {TzbScriptRunMsg::InvalidCast, "Invalid class typecast"},
    {TzbScriptRunMsg::BindingMismatch, "Cannot import \"%s\": its run-time binding takes %s arguments"},
    {TzbScriptRunMsg::StaleEvent, "An event called routine \"%s\" of a script that is no longer loaded"},
    {TzbScriptRunMsg::NoRoutine, "Unknown routine \"%s\""},
    {TzbScriptRunMsg::NativeMethodValue, "A method value of native code cannot be called from a script"},
};
static_assert(std::size(kRunMessages) == static_cast<size_t>(TzbScriptRunMsg::Count_));

const std::u16string kNoText;

int64_t RoundCurrency(double aValue) {
  double scaled = std::nearbyint(aValue * 10000.0);
  if (!(scaled >= -9.2233720368547758e18 && scaled < 9.2233720368547758e18))
    zbScriptRaise(TzbScriptRunMsg::OutOfRange, std::to_string(aValue), "Currency");
  return static_cast<int64_t>(scaled);
}

bool ValuesIsCharKind(const TzbScriptType* t) { return t->Kind == K::Char || t->Kind == K::AnsiChar; }

}  // namespace

const char* zbScriptRunMsgTemplate(TzbScriptRunMsg aKind) noexcept {
  size_t i = static_cast<size_t>(aKind);
  return i < std::size(kRunMessages) ? kRunMessages[i].Text : "";
}

std::string zbScriptRunMsgText(TzbScriptRunMsg aKind, const std::string& aArg1, const std::string& aArg2) {
  std::string out;
  const std::string* args[] = {&aArg1, &aArg2};
  size_t next = 0;
  for (const char* p = zbScriptRunMsgTemplate(aKind); *p; ++p) {
    if (p[0] == '%' && p[1] == 's') {
      if (next < 2) out += *args[next++];
      ++p;
    } else {
      out += *p;
    }
  }
  return out;
}

void zbScriptRaise(TzbScriptRunMsg aKind, const std::string& aArg1, const std::string& aArg2) {
  std::string text = zbScriptRunMsgText(aKind, aArg1, aArg2);
  switch (aKind) {
    case TzbScriptRunMsg::DivisionByZero: throw EDivByZero(text);
    case TzbScriptRunMsg::IndexOutOfBounds: case TzbScriptRunMsg::OutOfRange: throw ERangeError(text);
    case TzbScriptRunMsg::StackOverflow: throw EStackOverflow(text);
    case TzbScriptRunMsg::OutOfMemory: throw EOutOfMemory();
    case TzbScriptRunMsg::ObjectFreed: throw EScriptObjectFreed(text);
    case TzbScriptRunMsg::InvalidClass: throw EScriptInvalidClass(text);
    case TzbScriptRunMsg::InvalidCast: throw EInvalidCast(text);
    default: throw Exception(text);
  }
}

// ---------------------------------------------------------------- records

TzbScriptRecord::TzbScriptRecord() : Fields(std::make_unique<TzbScriptValues>()) {}
TzbScriptRecord::TzbScriptRecord(size_t aCount) : Fields(std::make_unique<TzbScriptValues>(aCount)) {}
TzbScriptRecord::TzbScriptRecord(const TzbScriptRecord& aOther)
    : Fields(std::make_unique<TzbScriptValues>(aOther.Fields ? *aOther.Fields : TzbScriptValues())) {}
TzbScriptRecord& TzbScriptRecord::operator=(const TzbScriptRecord& aOther) {
  if (this == &aOther) return *this;
  if (!Fields) Fields = std::make_unique<TzbScriptValues>();
  if (!aOther.Fields) {
    Fields->clear();
  } else if (Fields->size() == aOther.Fields->size()) {
    // The other may lie inside this one's fields: copy first.
    TzbScriptValues copy(*aOther.Fields);
    for (size_t i = 0; i < copy.size(); ++i) (*Fields)[i] = std::move(copy[i]);
  } else {
    *Fields = TzbScriptValues(*aOther.Fields);
  }
  return *this;
}
TzbScriptRecord& TzbScriptRecord::operator=(TzbScriptRecord&& aOther) {
  if (this == &aOther) return *this;
  if (!Fields || !aOther.Fields || Fields->size() != aOther.Fields->size()) {
    *this = static_cast<const TzbScriptRecord&>(aOther);
    return *this;
  }
  // The other's fields are taken first: it may lie inside this one's.
  TzbScriptValues taken(std::move(*aOther.Fields));
  for (size_t i = 0; i < taken.size(); ++i) (*Fields)[i] = std::move(taken[i]);
  return *this;
}
TzbScriptRecord::~TzbScriptRecord() = default;

const std::u16string& TzbScriptValue::Str() const {
  return std::holds_alternative<std::u16string>(V) ? std::get<std::u16string>(V) : kNoText;
}

// ---------------------------------------------------------------- conversions

TzbScriptValue zbScriptDefault(const TzbScriptType* aType) {
  if (!aType) return {};
  switch (aType->Kind) {
    case K::Single: case K::Double: case K::Extended: return 0.0;
    case K::String: case K::AnsiString: case K::WideString: case K::PChar: return std::u16string();
    case K::Set: return TzbScriptSet();
    case K::Record: {
      TzbScriptRecord r(aType->Fields.size());
      for (size_t i = 0; i < aType->Fields.size(); ++i) (*r.Fields)[i] = zbScriptDefault(aType->Fields[i].Type);
      return r;
    }
    case K::StaticArray: {
      TzbScriptRecord r(static_cast<size_t>(aType->Count));
      for (TzbScriptValue& v : *r.Fields) v = zbScriptDefault(aType->Element);
      return r;
    }
    case K::DynArray: case K::OpenArray: case K::ArrayOfConst: return TzbScriptArray();
    case K::Variant: return Variant();
    case K::Class: case K::Nil: return TzbScriptObj();
    case K::Interface: return TzbIntf<IInterface>();
    case K::ProcType: return TzbScriptMethod();
    default: return int64_t(0);
  }
}

Variant zbScriptToVariant(const TzbScriptValue& aValue, const TzbScriptType* aType) {
  int64_t i = aValue.Int();
  switch (aType->Kind) {
    case K::Byte: return Variant(static_cast<uint8_t>(i));
    case K::ShortInt: return Variant(static_cast<int8_t>(i));
    case K::Word: return Variant(static_cast<uint16_t>(i));
    case K::SmallInt: return Variant(static_cast<int16_t>(i));
    case K::Cardinal: return Variant(static_cast<uint32_t>(i));
    case K::Integer: case K::Enum: return Variant(static_cast<int32_t>(i));
    case K::Int64: return Variant(i);
    case K::Boolean: return Variant(i != 0);
    case K::Char: case K::AnsiChar: return Variant(std::u16string(1, static_cast<char16_t>(i)));
    case K::String: case K::AnsiString: case K::WideString: case K::PChar: return Variant(aValue.Str());
    case K::Single: case K::Double: case K::Extended: return Variant(aValue.Real());
    case K::Currency: return Variant::FromCurrency(i);
    case K::Variant: return std::holds_alternative<Variant>(aValue.V) ? std::get<Variant>(aValue.V) : Variant();
    default: zbScriptRaise(TzbScriptRunMsg::InvalidCast);
  }
}

TzbScriptValue zbScriptFromVariant(const Variant& aValue, const TzbScriptType* aType) {
  switch (aType->Kind) {
    case K::Byte: case K::ShortInt: case K::Word: case K::SmallInt: case K::Cardinal: case K::Integer:
    case K::Int64: case K::Enum:
      return zbScriptWrap(aValue.AsInt64(), aType->Kind);
    case K::Boolean: return int64_t(aValue.AsBoolean() ? 1 : 0);
    case K::Char: case K::AnsiChar: {
      std::u16string s = aValue.AsWideString();
      return int64_t(s.empty() ? 0 : s[0]);
    }
    case K::String: case K::AnsiString: case K::WideString: case K::PChar: return aValue.AsWideString();
    case K::Single: case K::Double: case K::Extended: return aValue.AsDouble();
    case K::Currency: return int64_t(aValue.AsCurrency());
    case K::Variant: return aValue;
    default: zbScriptRaise(TzbScriptRunMsg::InvalidCast);
  }
}

TzbScriptValue zbScriptConstant(const Variant& aValue, const TzbScriptType* aType) {
  if (!aType || aType->Kind == K::Nil) return TzbScriptObj();
  if (aType->Kind == K::Currency) return RoundCurrency(aValue.AsDouble());
  if (zbScriptIsSimple(aType)) return zbScriptFromVariant(aValue, aType);
  return zbScriptDefault(aType);
}

TzbScriptValue zbScriptConvert(TzbScriptValue aValue, const TzbScriptType* aFrom, const TzbScriptType* aTo) {
  if (!aTo || !aFrom || aFrom == aTo) return aValue;
  K to = aTo->Kind, from = aFrom->Kind;
  if (to == K::Variant) {
    if (from == K::Variant) return aValue;
    if (from == K::Nil) return Variant();
    return zbScriptToVariant(aValue, aFrom);
  }
  if (from == K::Variant) {
    const Variant& v = std::holds_alternative<Variant>(aValue.V) ? std::get<Variant>(aValue.V) : Variant();
    if (to == K::Interface) return TzbIntf<IInterface>();
    return zbScriptFromVariant(v, aTo);
  }
  if (from == K::Nil) return zbScriptDefault(aTo);
  if (zbScriptIsOrdinal(aTo)) {
    if (zbScriptIsOrdinal(aFrom)) return zbScriptWrap(aValue.Int(), to);
    if (zbScriptIsString(aFrom)) {  // a one-character string constant
      const std::u16string& s = aValue.Str();
      return int64_t(s.empty() ? 0 : s[0]);
    }
    return aValue;
  }
  if (to == K::Currency) {
    if (from == K::Currency) return aValue;
    if (zbScriptIsInteger(aFrom)) {
      __int128 scaled = static_cast<__int128>(aValue.Int()) * 10000;
      if (scaled > INT64_MAX || scaled < INT64_MIN)
        zbScriptRaise(TzbScriptRunMsg::OutOfRange, std::to_string(aValue.Int()), "Currency");
      return static_cast<int64_t>(scaled);
    }
    return RoundCurrency(aValue.Real());
  }
  if (zbScriptIsReal(aTo)) {
    double d = from == K::Currency          ? static_cast<double>(aValue.Int()) / 10000.0
               : zbScriptIsInteger(aFrom)   ? static_cast<double>(aValue.Int())
                                            : aValue.Real();
    if (to == K::Single) d = static_cast<float>(d);
    return d;
  }
  if (zbScriptIsString(aTo) && ValuesIsCharKind(aFrom))
    return std::u16string(1, static_cast<char16_t>(aValue.Int()));
  if (from == K::StaticArray && (to == K::OpenArray || to == K::DynArray)) {
    // An open array parameter gets a copy of the elements.
    const auto* r = std::get_if<TzbScriptRecord>(&aValue.V);
    if (!r || !r->Fields || r->Fields->empty()) return TzbScriptArray();
    return std::make_shared<TzbScriptValues>(*r->Fields);
  }
  return aValue;
}
