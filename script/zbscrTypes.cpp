#include "script/zbscrTypes.h"

#include "platform/zbUnicode.h"
#include "script/zbscrLexer.h"
#include "script/zbscrParser.h"

TzbScriptRoutine::~TzbScriptRoutine() = default;

const TzbScriptRoutine* TzbScriptClass::FindMethod(const std::string& aName) const {
  std::string key = zbScriptKey(aName);
  for (const TzbScriptClass* c = this; c; c = c->Parent)
    for (auto it = c->Methods.rbegin(); it != c->Methods.rend(); ++it)
      if (zbScriptKey((*it)->Name) == key) return *it;
  return nullptr;
}

const TzbScriptProperty* TzbScriptClass::FindProperty(const std::string& aName) const {
  std::string key = zbScriptKey(aName);
  for (const TzbScriptClass* c = this; c; c = c->Parent)
    for (auto it = c->Properties.rbegin(); it != c->Properties.rend(); ++it)
      if (zbScriptKey(it->Name) == key) return &*it;
  return nullptr;
}

const TzbScriptProperty* TzbScriptClass::FindDefaultProperty() const {
  for (const TzbScriptClass* c = this; c; c = c->Parent)
    if (!c->DefaultProperty.empty()) {
      const TzbScriptProperty* p = c->FindProperty(c->DefaultProperty);
      if (p && !p->IndexTypes.empty()) return p;
    }
  return nullptr;
}

bool TzbScriptClass::InheritsFrom(const TzbScriptClass* aAncestor) const {
  for (const TzbScriptClass* c = this; c; c = c->Parent)
    if (c == aAncestor) return true;
  return false;
}

void TzbScriptClass::SetDefaultPropery(const std::string& aName) { DefaultProperty = aName; }

const TzbScriptRoutine* TzbScriptInterface::FindMethod(const std::string& aName) const {
  std::string key = zbScriptKey(aName);
  for (const TzbScriptInterface* i = this; i; i = i->Parent)
    for (auto it = i->Methods.rbegin(); it != i->Methods.rend(); ++it)
      if (zbScriptKey((*it)->Name) == key) return *it;
  return nullptr;
}

bool TzbScriptInterface::InheritsFrom(const TzbScriptInterface* aAncestor) const {
  for (const TzbScriptInterface* i = this; i; i = i->Parent)
    if (i == aAncestor) return true;
  return false;
}

void TzbScriptConstant::SetInt(int64_t aValue) { Value = Variant(aValue); }
void TzbScriptConstant::SetUInt(uint64_t aValue) { Value = Variant(aValue); }
void TzbScriptConstant::SetString(const std::string& aValue) { Value = Variant(zbUtf8ToUtf16(aValue)); }

const TzbScriptSymbol* TzbScriptScope::FindHere(const std::string& aName) const {
  auto it = fNames.find(zbScriptKey(aName));
  return it == fNames.end() ? nullptr : &it->second;
}

const TzbScriptSymbol* TzbScriptScope::Find(const std::string& aName) const {
  std::string key = zbScriptKey(aName);
  for (const TzbScriptScope* s = this; s; s = s->fParent) {
    auto it = s->fNames.find(key);
    if (it != s->fNames.end()) return &it->second;
  }
  return nullptr;
}

void TzbScriptScope::Set(const std::string& aName, const TzbScriptSymbol& aSymbol) {
  fNames[zbScriptKey(aName)] = aSymbol;
}

void TzbScriptTypeStore::Clear() {
  fRoutines.clear();
  fVariables.clear();
  fConstants.clear();
  fTypes.clear();
}

namespace {
using K = TzbScriptTypeKind;

bool IsCharKind(const TzbScriptType* t) { return t && (t->Kind == K::Char || t->Kind == K::AnsiChar); }

// Types that are the same for element and parameter checks: one object, or
// two built-in scalars of one kind.
bool SameType(const TzbScriptType* a, const TzbScriptType* b) {
  if (a == b) return true;
  if (!a || !b || a->Kind != b->Kind) return false;
  switch (a->Kind) {
    case K::Enum: case K::Set: case K::Record: case K::StaticArray: case K::ProcType: case K::Class:
    case K::Interface:
      return false;
    case K::DynArray: case K::OpenArray:
      return SameType(a->Element, b->Element);
    default:
      return true;
  }
}
}  // namespace

bool zbScriptIsInteger(const TzbScriptType* t) { return t && t->Kind <= K::Int64; }
bool zbScriptIsOrdinal(const TzbScriptType* t) { return t && t->Kind <= K::Enum; }
bool zbScriptIsString(const TzbScriptType* t) { return t && t->Kind >= K::String && t->Kind <= K::PChar; }
bool zbScriptIsReal(const TzbScriptType* t) { return t && t->Kind >= K::Single && t->Kind <= K::Currency; }
bool zbScriptIsNumeric(const TzbScriptType* t) { return zbScriptIsInteger(t) || zbScriptIsReal(t); }
bool zbScriptIsSimple(const TzbScriptType* t) { return t && t->Kind <= K::Variant; }

int64_t zbScriptOrdinalLow(const TzbScriptType* t) {
  switch (t->Kind) {
    case K::ShortInt: return -128;
    case K::SmallInt: return -32768;
    case K::Integer: return INT32_MIN;
    case K::Int64: return INT64_MIN;
    default: return 0;
  }
}

int64_t zbScriptOrdinalHigh(const TzbScriptType* t) {
  switch (t->Kind) {
    case K::Byte: return 255;
    case K::ShortInt: return 127;
    case K::Word: return 65535;
    case K::SmallInt: return 32767;
    case K::Cardinal: return UINT32_MAX;
    case K::Integer: return INT32_MAX;
    case K::Int64: return INT64_MAX;
    case K::Boolean: return 1;
    case K::Char: return 65535;
    case K::AnsiChar: return 255;
    case K::Enum: return static_cast<int64_t>(t->EnumNames.size()) - 1;
    default: return 0;
  }
}

uint64_t zbScriptOrdinalCount(const TzbScriptType* t) {
  if (!zbScriptIsOrdinal(t) || t->Kind == K::Int64) return 0;
  return static_cast<uint64_t>(zbScriptOrdinalHigh(t) - zbScriptOrdinalLow(t)) + 1;
}

bool zbScriptAssignable(const TzbScriptType* aTo, const TzbScriptType* aFrom) {
  if (!aTo || !aFrom) return false;
  if (aTo == aFrom) return true;
  if (aTo->Kind == K::Variant) return zbScriptIsSimple(aFrom) || aFrom->Kind == K::Interface;
  if (aFrom->Kind == K::Variant) return zbScriptIsSimple(aTo) || aTo->Kind == K::Interface;
  if (zbScriptIsInteger(aTo)) return zbScriptIsInteger(aFrom);
  if (zbScriptIsReal(aTo)) return zbScriptIsNumeric(aFrom);
  if (zbScriptIsString(aTo)) return zbScriptIsString(aFrom) || IsCharKind(aFrom);
  if (IsCharKind(aTo)) return IsCharKind(aFrom);
  switch (aTo->Kind) {
    case K::Boolean: return aFrom->Kind == K::Boolean;
    case K::Set:
      if (aFrom->Kind != K::Set) return false;
      if (!aFrom->Element || SameType(aTo->Element, aFrom->Element)) return true;
      return (zbScriptIsInteger(aTo->Element) && zbScriptIsInteger(aFrom->Element)) ||
             (IsCharKind(aTo->Element) && IsCharKind(aFrom->Element));
    case K::Class:
      if (aFrom->Kind == K::Nil) return true;
      return aFrom->Kind == K::Class &&
             static_cast<const TzbScriptClass*>(aFrom)->InheritsFrom(static_cast<const TzbScriptClass*>(aTo));
    case K::Interface:
      if (aFrom->Kind == K::Nil) return true;
      return aFrom->Kind == K::Interface && static_cast<const TzbScriptInterface*>(aFrom)->InheritsFrom(
                                                static_cast<const TzbScriptInterface*>(aTo));
    case K::ProcType:
      if (aFrom->Kind == K::Nil) return true;
      return aFrom->Kind == K::ProcType && zbScriptSameSignature(aTo->Signature, aFrom->Signature);
    case K::DynArray:
      if (aFrom->Kind == K::Nil) return true;
      return aFrom->Kind == K::DynArray && SameType(aTo->Element, aFrom->Element);
    case K::OpenArray:
      return (aFrom->Kind == K::DynArray || aFrom->Kind == K::OpenArray || aFrom->Kind == K::StaticArray) &&
             SameType(aTo->Element, aFrom->Element);
    default:
      return false;
  }
}

bool zbScriptSameSignature(const TzbScriptSignature& aA, const TzbScriptSignature& aB) {
  if (aA.Params.size() != aB.Params.size()) return false;
  if ((aA.Result == nullptr) != (aB.Result == nullptr)) return false;
  if (aA.Result && !SameType(aA.Result, aB.Result)) return false;
  for (size_t i = 0; i < aA.Params.size(); ++i) {
    bool byRefA = aA.Params[i].Mode == TzbScriptParamMode::Var || aA.Params[i].Mode == TzbScriptParamMode::Out;
    bool byRefB = aB.Params[i].Mode == TzbScriptParamMode::Var || aB.Params[i].Mode == TzbScriptParamMode::Out;
    if (byRefA != byRefB || !SameType(aA.Params[i].Type, aB.Params[i].Type)) return false;
  }
  return true;
}

std::string zbScriptTypeName(const TzbScriptType* aType) {
  if (!aType) return "untyped";
  if (!aType->Name.empty()) return aType->Name;
  switch (aType->Kind) {
    case K::Set: return "set of " + zbScriptTypeName(aType->Element);
    case K::DynArray: case K::OpenArray: return "array of " + zbScriptTypeName(aType->Element);
    case K::StaticArray:
      return "array[" + std::to_string(aType->Low) + ".." +
             std::to_string(aType->Low + static_cast<int64_t>(aType->Count) - 1) + "] of " +
             zbScriptTypeName(aType->Element);
    case K::ArrayOfConst: return "array of const";
    case K::ProcType: return aType->Signature.Result ? "function" : "procedure";
    case K::Nil: return "nil";
    case K::Record: return "record";
    case K::Enum: return "enumeration";
    default: return "?";
  }
}
