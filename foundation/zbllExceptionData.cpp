/*
 * Holds a tree of named values that describes an error, and turns it into indented text for people
 * or into Base64 text for transport. A container is itself a value, so writing, reading and
 * describing recurse through the same virtual calls, with the shared base handling kind and name
 * and each class its own body. Encoding writes an identifier, a version and then the root value;
 * decoding consumes them in that same order, so the write and read sides must change together.
 * Containers own their children, while children point back to their parent, and adding an object
 * walks those parent links to stop cycles and honour exclusions.
 */
#include "foundation/zbllExceptionData.h"

#include <cstdint>
#include <utility>

#include "foundation/zbllBase64.h"
#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllException.h"
#include "foundation/zbllReaderWriter.h"
#include "foundation/zbllStreams.h"
#include "platform/zbDateTime.h"
#include "platform/zbFormat.h"
#include "platform/zbStringList.h"

namespace {

// Opens every encoded value. Decoding compares it without regard to ASCII case and refuses the
// data before reading anything further when it differs.
constexpr std::string_view kIdent = "EDV";

// Two spaces per level, so level 2 gives four. aLevel must not be negative, since the cast would
// turn it into an enormous length; describing starts at 0 and only adds 1 per container.
std::string Indent(int aLevel) { return std::string(static_cast<size_t>(aLevel) * 2, ' '); }

// Doubles embedded quotes so that the end of the text stays recognisable: it's becomes 'it''s'.
std::string QuotedStr(const std::string& aText) {
  std::string result = "'";
  for (char c : aText) {
    result += c;
    if (c == '\'') result += '\'';
  }
  result += '\'';
  return result;
}

// Folds only a to z, independent of locale; all other bytes must match exactly.
bool SameTextAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

// The marker value is text; Base64 works on 8-bit characters, so every code
// point counts as one character. Characters outside the alphabet all decode
// alike, so which 8-bit character stands for them does not matter.
std::string ToEightBit(std::string_view aText) {
  std::string result;
  result.reserve(aText.size());
  for (unsigned char c : aText) {
    // For example, a two-byte character C3 A9 yields one '?': C3 is a lead byte and A9, being a
    // continuation byte, adds nothing. Plain ASCII passes through unchanged.
    if (c < 0x80)
      result += static_cast<char>(c);
    else if ((c & 0xC0) != 0x80)  // lead byte of a sequence; continuation bytes are dropped
      result += '?';
  }
  return result;
}

// The single error for data that cannot be decoded: wrong identifier, unknown kind or too deep
// nesting. Being noreturn, it can end a switch branch that yields no value.
[[noreturn]] void RaiseIncompatibleStream() { throw EzbBaseException(zbErr::IncompatibleStream); }

}  // namespace

// ---------------------------------------------------------------------------
// TzbExceptionDataBaseValue

TzbExceptionDataBaseValue::TzbExceptionDataBaseValue(TzbReader& aReader,
                                                     TzbExceptionDataContainer* aParent)
    : beName(aReader.ReadString()), beParent(aParent) {}

// Reads the kind here and leaves the rest to the chosen class: its base constructor reads the
// name, then the class reads its own body. Base classes are initialised before members, which is
// what keeps name before value. Only containers receive aVersion, to hand it on to their children.
TzbIntf<TzbExceptionDataBaseValue> TzbExceptionDataBaseValue::CreateFromReader(
    TzbReader& aReader, int32_t aVersion, TzbExceptionDataContainer* aParent) {
  const auto kind = static_cast<uint8_t>(aReader.ReadInteger());
  TzbExceptionDataBaseValue* value = nullptr;
  switch (kind) {
    case zbedkString: value = zbNew<TzbExceptionDataStringValue>(aReader, aParent); break;
    case zbedkInteger: value = zbNew<TzbExceptionDataIntegerValue>(aReader, aParent); break;
    case zbedkBoolean: value = zbNew<TzbExceptionDataBooleanValue>(aReader, aParent); break;
    case zbedkFloat: value = zbNew<TzbExceptionDataFloatValue>(aReader, aParent); break;
    case zbedkVariant: value = zbNew<TzbExceptionDataVariantValue>(aReader, aParent); break;
    case zbedkContainer:
      value = zbNew<TzbExceptionDataContainer>(aReader, aVersion, aParent);
      break;
    default: RaiseIncompatibleStream();
  }
  return TzbIntf<TzbExceptionDataBaseValue>(value);
}

// Answers this class's own interface first and leaves others to the base. The container does the
// same one level up, so it can be queried both as a container and as a plain value.
HRESULT TzbExceptionDataBaseValue::QueryInterface(const TGUID& aIID, void** aObj) {
  if (zbQueryInterfaces<IzbExceptionDataValue>(this, aIID, aObj)) return S_OK;
  return TzbInterfacedObject::QueryInterface(aIID, aObj);
}

// An empty variant becomes an empty string instead of being converted. Like the other scalar
// getters here, this rests on AsVariant, so a kind that overrides neither raises NotSupported.
std::string TzbExceptionDataBaseValue::AsString() {
  const Variant value = AsVariant();
  return value.IsEmpty() ? std::string() : value.AsString();
}

int64_t TzbExceptionDataBaseValue::AsInteger() { return AsVariant().AsInt64(); }

bool TzbExceptionDataBaseValue::AsBoolean() { return AsVariant().AsBoolean(); }

double TzbExceptionDataBaseValue::AsFloat() { return AsVariant().AsDouble(); }

Variant TzbExceptionDataBaseValue::AsVariant() {
  throw EzbBaseException(zbErr::NotSupported,
                         std::string("AsVariant not supported by TzbExceptionDataBaseValue"));
}

TzbIntf<IzbExceptionDataContainer> TzbExceptionDataBaseValue::AsContainer() {
  throw EzbBaseException(zbErr::NotSupported,
                         std::string("AsContainer not supported for TzbExceptionDataBaseValue"));
}

// The counterpart of zbExceptionDataFromString. It works for any kind of value, not just
// containers, and encodes the whole subtree below it.
std::string TzbExceptionDataBaseValue::AsEncodedString(int32_t aVersion) {
  TzbAnsiStringStream stream;
  {
    // The writer buffers, so it is flushed and its scope closed before the stream's data is taken;
    // otherwise the tail of the value could be missing from the result.
    TzbWriter writer(stream);
    writer.WriteIdent(kIdent);
    writer.WriteInteger(aVersion);
    WriteTo(writer, aVersion);
    writer.FlushBuffer();
  }
  return zbStrToBase64(stream.DataString());
}

std::string TzbExceptionDataBaseValue::ToString() {
  TStringList lines;
  DescribeTo(lines, 0);
  return lines.Text();
}

// Kind comes first because CreateFromReader needs it to pick the class before anything else can be
// read. Name and body follow in the order in which the constructors read them.
void TzbExceptionDataBaseValue::WriteTo(TzbWriter& aWriter, int32_t aVersion) {
  aWriter.WriteInteger(static_cast<int32_t>(GetKind()));
  aWriter.WriteString(beName);
  WriteBody(aWriter, aVersion);
}

void TzbExceptionDataBaseValue::AddLine(TStringList& aLineSink, int aLevel,
                                        const std::string& aText) const {
  aLineSink.Add(Indent(aLevel) + beName + ": " + aText);
}

// ---------------------------------------------------------------------------
// Scalar values

TzbExceptionDataStringValue::TzbExceptionDataStringValue(TzbReader& aReader,
                                                         TzbExceptionDataContainer* aParent)
    : TzbExceptionDataBaseValue(aReader, aParent), svValue(aReader.ReadString()) {}

void TzbExceptionDataStringValue::WriteBody(TzbWriter& aWriter, int32_t) {
  aWriter.WriteString(svValue);
}

void TzbExceptionDataStringValue::DescribeTo(TStringList& aLineSink, int aLevel) {
  TStringList lines;
  lines.SetText(svValue);
  // Text of one line, or none, stays beside its name. Longer text gets the name on a line of its
  // own and its lines indented one step deeper, so they cannot be taken for sibling entries.
  if (lines.Count() <= 1) {
    AddLine(aLineSink, aLevel, svValue);
    return;
  }
  const std::string indent = Indent(aLevel);
  aLineSink.Add(indent + beName + ":");
  for (int i = 0; i < lines.Count(); ++i) aLineSink.Add(indent + "  " + lines.Strings(i));
}

TzbExceptionDataIntegerValue::TzbExceptionDataIntegerValue(TzbReader& aReader,
                                                           TzbExceptionDataContainer* aParent)
    : TzbExceptionDataBaseValue(aReader, aParent), ivValue(aReader.ReadInt64()) {}

// Shows the decimal value with its hexadecimal form. When the upper 32 bits are not zero, the two
// halves follow as high:low, with high signed and low unsigned: 4294967298 ends in 1:2, and -1
// ends in -1:4294967295. Negative values therefore take this longer form.
std::string TzbExceptionDataIntegerValue::AsString() {
  const auto bits = static_cast<uint64_t>(ivValue);
  const auto high = static_cast<uint32_t>(bits >> 32);
  std::string result = IntToStr(ivValue) + " ($";
  if (high == 0) return result + zbIntToHexBits(bits, 8) + ")";
  return result + zbIntToHexBits(bits, 16) + ", " + IntToStr(static_cast<int32_t>(high)) + ":" +
         IntToStr(static_cast<uint32_t>(bits)) + ")";
}

// The value is 64 bits wide and is read back with ReadInt64, unlike the kind and the version,
// which are read with ReadInteger.
void TzbExceptionDataIntegerValue::WriteBody(TzbWriter& aWriter, int32_t) {
  aWriter.WriteInteger(ivValue);
}

void TzbExceptionDataIntegerValue::DescribeTo(TStringList& aLineSink, int aLevel) {
  AddLine(aLineSink, aLevel, AsString());
}

TzbExceptionDataBooleanValue::TzbExceptionDataBooleanValue(TzbReader& aReader,
                                                           TzbExceptionDataContainer* aParent)
    : TzbExceptionDataBaseValue(aReader, aParent), bvValue(aReader.ReadBoolean()) {}

void TzbExceptionDataBooleanValue::WriteBody(TzbWriter& aWriter, int32_t) {
  aWriter.WriteBoolean(bvValue);
}

void TzbExceptionDataBooleanValue::DescribeTo(TStringList& aLineSink, int aLevel) {
  AddLine(aLineSink, aLevel, bvValue ? "True" : "False");
}

TzbExceptionDataFloatValue::TzbExceptionDataFloatValue(TzbReader& aReader,
                                                       TzbExceptionDataContainer* aParent)
    : TzbExceptionDataBaseValue(aReader, aParent), fvValue(aReader.ReadFloat()) {}

void TzbExceptionDataFloatValue::WriteBody(TzbWriter& aWriter, int32_t) {
  aWriter.WriteFloat(fvValue);
}

void TzbExceptionDataFloatValue::DescribeTo(TStringList& aLineSink, int aLevel) {
  AddLine(aLineSink, aLevel, FloatToStr(fvValue));
}

TzbExceptionDataVariantValue::TzbExceptionDataVariantValue(TzbReader& aReader,
                                                           TzbExceptionDataContainer* aParent)
    : TzbExceptionDataBaseValue(aReader, aParent), vvValue(aReader.ReadVariant()) {}

void TzbExceptionDataVariantValue::WriteBody(TzbWriter& aWriter, int32_t) {
  aWriter.WriteVariant(vvValue);
}

void TzbExceptionDataVariantValue::DescribeTo(TStringList& aLineSink, int aLevel) {
  // Null and empty are told apart and handled before any conversion to text is tried.
  if (vvValue.IsNull()) {
    AddLine(aLineSink, aLevel, "NULL");
    return;
  }
  if (vvValue.IsEmpty()) {
    AddLine(aLineSink, aLevel, "EMPTY");
    return;
  }
  std::string text;
  // A variant that cannot be shown as text must not end the description of the whole tree, so the
  // failure becomes this entry's text and the remaining entries still appear.
  try {
    text = vvValue.AsString();
  } catch (const Exception& e) {
    AddLine(aLineSink, aLevel, "[Error: " + e.Message() + "]");
    return;
  }
  const TzbVarType type = vvValue.VarType();
  // Strings are quoted so that a string holding NULL differs from a null value, and the string '5'
  // from the number 5.
  AddLine(aLineSink, aLevel, type == varString || type == varOleStr ? QuotedStr(text) : text);
}

// ---------------------------------------------------------------------------
// TzbExceptionDataContainer

TzbExceptionDataContainer::TzbExceptionDataContainer(TzbReader& aReader, int32_t aVersion,
                                                     TzbExceptionDataContainer* aParent)
    : TzbExceptionDataBaseValue(aReader, aParent), dcForObject(nullptr) {
  // Each level costs stack: a hostile stream must not nest without bound.
  int depth = 0;
  // Counts the ancestors: 0 for the root, 1 for a container directly inside it. The ancestors are
  // still under construction at this point, but their beParent was already set by the base
  // constructor, so the walk can rely on it.
  for (const TzbExceptionDataContainer* p = aParent; p != nullptr; p = p->beParent) ++depth;
  if (depth > zbExceptionDataMaxDepth) RaiseIncompatibleStream();

  aReader.ReadListBegin();
  while (!aReader.EndOfList()) dcValues.push_back(CreateFromReader(aReader, aVersion, this));
  // No count is stored; the children run up to the end-of-list mark that WriteBody puts after
  // them. Should a child raise, the ones already read are released along with dcValues.
  aReader.ReadListEnd();
}

HRESULT TzbExceptionDataContainer::QueryInterface(const TGUID& aIID, void** aObj) {
  if (zbQueryInterfaces<IzbExceptionDataContainer>(this, aIID, aObj)) return S_OK;
  return TzbExceptionDataBaseValue::QueryInterface(aIID, aObj);
}

TzbIntf<IzbExceptionDataContainer> TzbExceptionDataContainer::AsContainer() {
  return TzbIntf<IzbExceptionDataContainer>(this);
}

// Each child writes its own kind and name, so the list needs only its begin and end marks. The
// associated object and the exclusions are not written; they matter only while the tree is being
// filled.
void TzbExceptionDataContainer::WriteBody(TzbWriter& aWriter, int32_t aVersion) {
  aWriter.WriteListBegin();
  for (const auto& value : dcValues) value->WriteTo(aWriter, aVersion);
  aWriter.WriteListEnd();
}

void TzbExceptionDataContainer::DescribeTo(TStringList& aLineSink, int aLevel) {
  aLineSink.Add(Indent(aLevel) + beName + ":");
  for (const auto& value : dcValues) value->DescribeTo(aLineSink, aLevel + 1);
}

namespace {
// Takes the new value's reference before it is listed, so that a failing
// append cannot leak it.
template <class T>
T* Append(std::vector<TzbIntf<TzbExceptionDataBaseValue>>& aValues, T* aValue) {
  TzbIntf<TzbExceptionDataBaseValue> ref(aValue);
  aValues.push_back(std::move(ref));
  // The caller gets a borrowed pointer: the list holds the reference, so it stays usable while the
  // container keeps the entry. Growth of the vector moves the references, not the objects.
  return aValue;
}
}  // namespace

void TzbExceptionDataContainer::AddString(const std::string& aName, const std::string& aValue) {
  Append(dcValues, zbNew<TzbExceptionDataStringValue>(aName, this, aValue));
}

void TzbExceptionDataContainer::AddInteger(const std::string& aName, int64_t aValue) {
  Append(dcValues, zbNew<TzbExceptionDataIntegerValue>(aName, this, aValue));
}

void TzbExceptionDataContainer::AddBoolean(const std::string& aName, bool aValue) {
  Append(dcValues, zbNew<TzbExceptionDataBooleanValue>(aName, this, aValue));
}

void TzbExceptionDataContainer::AddFloat(const std::string& aName, double aValue) {
  Append(dcValues, zbNew<TzbExceptionDataFloatValue>(aName, this, aValue));
}

void TzbExceptionDataContainer::AddVariant(const std::string& aName, const Variant& aValue) {
  Append(dcValues, zbNew<TzbExceptionDataVariantValue>(aName, this, aValue));
}

// Records the address as a number only; nothing is read through the pointer, so a null or stale
// one can be recorded too.
void TzbExceptionDataContainer::AddPointer(const std::string& aName, const void* aValue) {
  AddInteger(aName, static_cast<int64_t>(reinterpret_cast<uintptr_t>(aValue)));
}

TzbExceptionDataContainer* TzbExceptionDataContainer::AddChildContainer(const std::string& aName) {
  return Append(dcValues, zbNew<TzbExceptionDataContainer>(aName, this));
}

TzbIntf<IzbExceptionDataContainer> TzbExceptionDataContainer::AddContainer(
    const std::string& aName) {
  return TzbIntf<IzbExceptionDataContainer>(AddChildContainer(aName));
}

TzbIntf<IzbExceptionDataValue> TzbExceptionDataContainer::GetValue(int32_t aIndex) {
  // The negative test has to come before the cast to size_t below, which would turn -1 into a huge
  // index. Valid indexes run from 0 to GetCount() - 1.
  if (aIndex < 0 || aIndex >= GetCount())
    throw ERangeError(Format("List index out of bounds (%d)", {aIndex}));
  return TzbIntf<IzbExceptionDataValue>(dcValues[static_cast<size_t>(aIndex)].Get());
}

bool TzbExceptionDataContainer::Excludes(const TObject* aObject) const {
  for (const TObject* excluded : dcExcludedObjects) {
    if (excluded == aObject) return true;
  }
  return false;
}

// Adds one entry at most, chosen in this order: nothing for null, a note for an excluded or
// already present object, a filled child container for one that describes itself or is a string
// list, and otherwise its ToString text.
void TzbExceptionDataContainer::AddObject(const std::string& aName, TObject* aObject,
                                          uint8_t aDetail) {
  if (aObject == nullptr) return;

  // This container's own exclusions count too: they are meant for its whole
  // subtree, its direct entries included.
  if (Excludes(aObject)) {
    AddString(aName, "[Excluded]");
    return;
  }
  int step = 1;
  // Step 1 is the direct parent. If A's container holds one for B, and B adds A again, the
  // parent's object matches and the note says 1 step up. Exclusions of every ancestor are tested
  // on the same walk, which is how they reach the whole subtree.
  for (const TzbExceptionDataContainer* c = beParent; c != nullptr; c = c->beParent, ++step) {
    if (c->dcForObject == aObject) {
      AddString(aName, "[Omitted to prevent cycle. Object already present " + IntToStr(step) +
                           " step up in history.]");
      return;
    }
    if (c->Excludes(aObject)) {
      AddString(aName, "[Excluded]");
      return;
    }
  }

  if (auto* describing = dynamic_cast<IzbExceptionData*>(aObject)) {
    TzbExceptionDataContainer* child = AddChildContainer(aName);
    // Must precede FillExceptionData: objects added during that call find their ancestors through
    // this setting, and without it mutually referring objects would recurse without end.
    child->SetForObject(aObject);
    describing->FillExceptionData(child, aDetail);
    return;
  }
  if (const auto* list = dynamic_cast<const TStringList*>(aObject)) {
    TzbExceptionDataContainer* child = AddChildContainer(aName);
    child->SetForObject(aObject);
    for (int i = 0; i < list->Count(); ++i) {
      const std::string& line = list->Strings(i);
      // Splits at the first '=' only, so a=b=c gives name a and value b=c. A line without '=' or
      // starting with it is named by its index: =x at index 1 becomes [1] with value x, and abc at
      // index 2 becomes [2] with value abc.
      const size_t eq = line.find('=');
      const std::string name =
          eq != std::string::npos && eq > 0 ? line.substr(0, eq) : "[" + IntToStr(i) + "]";
      child->AddString(name, eq != std::string::npos ? line.substr(eq + 1) : line);
    }
    return;
  }
  AddString(aName, aObject->ToString());
}

// ---------------------------------------------------------------------------
// Routines

TzbIntf<IzbExceptionDataContainer> zbCreateExceptionDataContainer(
    const std::string& aName, TObject* aForObject, const TzbDynObjectArray& aExcludedObjects) {
  // The null parent makes this a root, where the ancestor walks for depth, cycles and exclusions
  // end.
  return TzbIntf<IzbExceptionDataContainer>(
      zbNew<TzbExceptionDataContainer>(aName, nullptr, aForObject, aExcludedObjects));
}

// Accepts marker text and returns a root value of whatever kind was encoded, so callers that need
// a container must ask for one. The version read here is passed down through the containers.
// Failures are raised, not returned as an empty result.
TzbIntf<IzbExceptionDataValue> zbExceptionDataFromString(const std::string& aText) {
  TzbAnsiStringStream stream(zbBase64ToStr(ToEightBit(aText)));
  TzbReader reader(stream);
  if (!SameTextAscii(reader.ReadIdent(), kIdent)) RaiseIncompatibleStream();
  const int32_t version = reader.ReadInteger();
  return TzbExceptionDataBaseValue::CreateFromReader(reader, version, nullptr);
}
