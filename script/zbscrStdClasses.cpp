#include "script/zbscrStdClasses.h"

#include <algorithm>
#include <mutex>
#include <string_view>

#include "foundation/zbllStreams.h"
#include "platform/zbFormat.h"
#include "platform/zbStream.h"
#include "platform/zbStringList.h"
#include "script/zbscrBridge.h"
#include "script/zbscrStdDateTime.h"
#include "script/zbscrStdSysUtils.h"

namespace {

ZB_DECLARE_EXCEPTION(EListError, Exception);

[[noreturn]] void ListIndexError(int aIndex) { throw EListError(Format("List index out of bounds (%d)", {aIndex})); }

}  // namespace

TObject* TList::Items(int aIndex) const {
  if (aIndex < 0 || aIndex >= Count()) ListIndexError(aIndex);
  return fItems[static_cast<size_t>(aIndex)];
}

void TList::SetItems(int aIndex, TObject* aItem) {
  if (aIndex < 0 || aIndex >= Count()) ListIndexError(aIndex);
  fItems[static_cast<size_t>(aIndex)] = aItem;
}

int TList::Add(TObject* aItem) {
  fItems.push_back(aItem);
  return Count() - 1;
}

int TList::IndexOf(const TObject* aItem) const noexcept {
  for (size_t i = 0; i < fItems.size(); ++i)
    if (fItems[i] == aItem) return static_cast<int>(i);
  return -1;
}

void TList::Delete(int aIndex) {
  if (aIndex < 0 || aIndex >= Count()) ListIndexError(aIndex);
  fItems.erase(fItems.begin() + aIndex);
}

int TList::Remove(TObject* aItem) {
  const int index = IndexOf(aItem);
  if (index >= 0) Delete(index);
  return index;
}

void TList::Clear() { fItems.clear(); }

TObjectList::~TObjectList() { TObjectList::Clear(); }

void TObjectList::FreeItem(TObject* aItem) noexcept {
  if (!aItem || !fOwnsObjects) return;
  if (fLink) {
    std::lock_guard<std::recursive_mutex> lock(fLink->Mutex);
    if (fLink->Exec) fLink->Exec->ObjectFreed(aItem);
  }
  try {
    aItem->Free();
  } catch (...) {
  }
}

void TObjectList::Delete(int aIndex) {
  if (aIndex < 0 || aIndex >= Count()) ListIndexError(aIndex);
  TObject* item = fItems[static_cast<size_t>(aIndex)];
  fItems.erase(fItems.begin() + aIndex);
  FreeItem(item);
}

void TObjectList::Clear() {
  std::vector<TObject*> items;
  items.swap(fItems);
  for (TObject* o : items) FreeItem(o);
}

TzbScriptOwnedStrings::~TzbScriptOwnedStrings() {
  if (!fLink) return;
  std::lock_guard<std::recursive_mutex> lock(fLink->Mutex);
  if (fLink->Exec) fLink->Exec->ObjectFreed(this);
}

void zbScriptStringsChanged(TStringList* aList) {
  auto* owned = dynamic_cast<TzbScriptOwnedStrings*>(aList);
  if (owned && owned->UpdateCount() <= 0 && owned->Changed) owned->Changed(*owned);
}

namespace {

#define ZBB_E(...) +[]() -> TzbScriptEntry { return __VA_ARGS__; }
#define ZBB_C(T, NAME) +[](TzbScriptClassImporter& aImporter) { return aImporter.Add<T>(NAME); }

using A = TzbScriptAccess;
using RK = TzbBindingRun;

TzbScriptEntry FreeEntry() {
  TzbScriptEntry e = zbScriptHelper([](TObject* aSelf) { aSelf->Free(); });
  e.Frees = true;
  return e;
}

// Assign of every persistent object of the script tree, the string lists
// (whose native class is no TPersistent) included.
void AssignObject(TObject* aDest, TObject* aSource) {
  if (auto* dest = dynamic_cast<TStringList*>(aDest)) {
    if (auto* src = dynamic_cast<TStringList*>(aSource)) {
      dest->Assign(*src);
      zbScriptStringsChanged(dest);
      return;
    }
    throw EConvertError("Cannot assign a " + (aSource ? aSource->ClassName() : std::string("nil")) +
                        " to a " + aDest->ClassName());
  }
  if (auto* dest = dynamic_cast<TPersistent*>(aDest)) {
    dest->Assign(dynamic_cast<TPersistent*>(aSource));
    return;
  }
  throw EConvertError("Cannot assign to a " + aDest->ClassName());
}

TComponent* FindComponent(TComponent* aSelf, const std::string& aName) {
  if (aName.empty()) return nullptr;
  for (int i = 0; i < aSelf->ComponentCount(); ++i) {
    TComponent* c = aSelf->Components(i);
    if (zbCompareTextAscii(c->Name(), aName) == 0) return c;
  }
  return nullptr;
}

TComponent* ComponentAt(TComponent* aSelf, int aIndex) {
  if (aIndex < 0 || aIndex >= aSelf->ComponentCount()) ListIndexError(aIndex);
  return aSelf->Components(aIndex);
}

// The file's bytes as the list's text, read with the server's rights.
void LoadStrings(TStringList* aSelf, const std::string& aFileName) {
  TFileStream f(aFileName, fmOpenRead | fmShareDenyWrite);
  int32_t size = f.Size();
  std::string text(static_cast<size_t>(size), '\0');
  if (size > 0) f.ReadBuffer(text.data(), size);
  aSelf->SetText(text);
}

void SaveStrings(TStringList* aSelf, const std::string& aFileName) {
  std::string text = aSelf->Text();
  TFileStream f(aFileName, fmCreate);
  if (!text.empty()) f.WriteBuffer(text.data(), static_cast<int32_t>(text.size()));
}

// A member that changes a list: its change reaches an owned list's owner.
template <class F>
TzbScriptEntry ListChange(F aChange) {
  TzbScriptEntry inner = zbScriptHelper(std::move(aChange));
  TzbScriptEntry e;
  e.Arity = inner.Arity;
  e.Fn = [fn = std::move(inner.Fn)](TzbScriptCall& aCall) {
    fn(aCall);
    zbScriptStringsChanged(dynamic_cast<TStringList*>(aCall.Self));
  };
  return e;
}

void LoadStringsFromStream(TStringList* aSelf, TStream* aStream) {
  if (!aStream) zbScriptRaise(TzbScriptRunMsg::NilObject);
  const int32_t left = aStream->Size() - aStream->Position();
  std::string text(static_cast<size_t>(std::max(left, 0)), '\0');
  if (!text.empty()) text.resize(static_cast<size_t>(aStream->Read(text.data(), static_cast<int32_t>(text.size()))));
  aSelf->SetText(text);
}

void SaveStringsToStream(TStringList* aSelf, TStream* aStream) {
  if (!aStream) zbScriptRaise(TzbScriptRunMsg::NilObject);
  const std::string text = aSelf->Text();
  if (!text.empty()) aStream->WriteBuffer(text.data(), static_cast<int32_t>(text.size()));
}

void MoveString(TStringList* aSelf, int aCurIndex, int aNewIndex) {
  if (aCurIndex == aNewIndex) return;
  const std::string text = aSelf->Strings(aCurIndex);
  TObject* object = aSelf->Objects(aCurIndex);
  aSelf->Delete(aCurIndex);
  aSelf->Insert(aNewIndex, text, object);
}

void AddStrings(TStringList* aSelf, TStringList* aStrings) {
  if (!aStrings) zbScriptRaise(TzbScriptRunMsg::NilObject);
  // A copy first: the list may be added to itself.
  const TStringList copy = *aStrings;
  for (int i = 0; i < copy.Count(); ++i) aSelf->AddObject(copy.Strings(i), copy.Objects(i));
}

void SetValueFromIndex(TStringList* aSelf, int aIndex, const std::string& aValue) {
  const std::string name = aSelf->Names(aIndex);
  if (aValue.empty()) {
    aSelf->Delete(aIndex);
    return;
  }
  aSelf->SetStrings(aIndex, name + "=" + aValue);
}

// A stream's bytes as the characters 0 to 255 of a string, and back.
std::u16string BytesAsText(const std::string& aBytes) {
  std::u16string text(aBytes.size(), u'\0');
  for (size_t i = 0; i < aBytes.size(); ++i) text[i] = static_cast<unsigned char>(aBytes[i]);
  return text;
}

std::string TextAsBytes(const std::u16string& aText, int32_t aCount) {
  const size_t count = aCount <= 0 ? 0 : std::min(aText.size(), static_cast<size_t>(aCount));
  std::string bytes(count, '\0');
  for (size_t i = 0; i < count; ++i) {
    if (aText[i] > 0xFF) zbScriptRaise(TzbScriptRunMsg::OutOfRange, std::to_string(aText[i]), "a byte");
    bytes[i] = static_cast<char>(aText[i]);
  }
  return bytes;
}

int32_t ReadText(TStream* aSelf, std::u16string& aBuffer, int32_t aCount, bool aExactly) {
  if (aCount < 0) aCount = 0;
  // What is there to read bounds what is asked.
  const int32_t left = std::max(aSelf->Size() - aSelf->Position(), 0);
  std::string bytes(static_cast<size_t>(std::min(aCount, left)), '\0');
  int32_t got = 0;
  if (aExactly) {
    if (aCount > left) throw EReadError("Stream read error");
    if (!bytes.empty()) aSelf->ReadBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    got = static_cast<int32_t>(bytes.size());
  } else if (!bytes.empty()) {
    got = aSelf->Read(bytes.data(), static_cast<int32_t>(bytes.size()));
  }
  bytes.resize(static_cast<size_t>(std::max(got, 0)));
  aBuffer = BytesAsText(bytes);
  return got;
}

int32_t WriteText(TStream* aSelf, const std::u16string& aBuffer, int32_t aCount, bool aExactly) {
  const std::string bytes = TextAsBytes(aBuffer, aCount);
  if (aExactly) {
    if (aCount > static_cast<int32_t>(bytes.size())) throw EWriteError("Stream write error");
    if (!bytes.empty()) aSelf->WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    return static_cast<int32_t>(bytes.size());
  }
  return bytes.empty() ? 0 : aSelf->Write(bytes.data(), static_cast<int32_t>(bytes.size()));
}

TzbScriptEntry ObjectListCreate() {
  TzbScriptEntry e;
  e.Arity = 0;
  e.Fn = [](TzbScriptCall& aCall) {
    auto* list = new TObjectList();
    list->SetScriptLink(aCall.Exec->Link());
    aCall.Result = aCall.Exec->Adopt(list);
  };
  return e;
}

constexpr TzbBindingRow kBaseRows[] = {
    zbbClass("TObject", "", ZBB_C(TObject, "TObject")),
    zbbMethod("Create", "Constructor Create", RK::Constructor, ZBB_E(zbScriptConstructor<TObject>())),
    zbbMethod("Free", "Procedure Free", RK::Method, &FreeEntry),
    zbbMethod("ClassName", "Function ClassName : String", RK::Method,
              ZBB_E(zbScriptHelper([](TObject* aSelf) { return aSelf->ClassName(); }))),
    zbbClass("TPersistent", "TObject", ZBB_C(TPersistent, "TPersistent")),
    zbbMethod("Assign", "Procedure Assign( Source : TPersistent)", RK::Method,
              ZBB_E(zbScriptHelper([](TObject* aSelf, TObject* aSource) { AssignObject(aSelf, aSource); }))),
    zbbClass("TComponent", "TPersistent", ZBB_C(TComponent, "TComponent")),
    zbbMethod("Create", "Constructor Create( AOwner : TComponent)", RK::VirtualConstructor,
              ZBB_E(zbScriptVirtualConstructor<TComponent, TComponent*>())),
    zbbMethod("FindComponent", "Function FindComponent( AName : String) : TComponent", RK::Method,
              ZBB_E(zbScriptHelper(&FindComponent))),
    zbbProp("Owner", "TComponent", A::ReadOnly, ZBB_E(zbScriptMethod(&TComponent::Owner)), nullptr),
    zbbProp("ComponentCount", "Integer", A::ReadOnly, ZBB_E(zbScriptMethod(&TComponent::ComponentCount)),
            nullptr),
    zbbProp("Components", "TComponent Integer", A::ReadOnly, ZBB_E(zbScriptHelper(&ComponentAt)), nullptr),
    zbbProp("Name", "String", A::ReadWrite,
            ZBB_E(zbScriptHelper([](TComponent* aSelf) { return aSelf->Name(); })),
            ZBB_E(zbScriptMethod(&TComponent::SetName))),
    zbbClass("Exception", "TObject", ZBB_C(TzbScriptExceptionObject, "Exception")),
    zbbMethod("Create", "Constructor Create( const Msg : String)", RK::Constructor,
              ZBB_E(zbScriptRoutine([](const std::string& aMsg) {
                auto* e = new TzbScriptExceptionObject();
                e->NativeClass = "Exception";
                e->Message = aMsg;
                return e;
              }))),
    zbbProp("Message", "String", A::ReadWrite,
            ZBB_E(zbScriptHelper([](TzbScriptExceptionObject* aSelf) { return aSelf->Message; })),
            ZBB_E(zbScriptHelper(
                [](TzbScriptExceptionObject* aSelf, const std::string& aText) { aSelf->Message = aText; }))),
};

constexpr TzbBindingRow kClassesRows[] = {
    zbbConst("fmCreate", "Word", fmCreate),
    zbbConst("fmOpenRead", "Word", fmOpenRead),
    zbbConst("fmOpenWrite", "Word", fmOpenWrite),
    zbbConst("fmOpenReadWrite", "Word", fmOpenReadWrite),
    zbbConst("fmShareDenyWrite", "Word", fmShareDenyWrite),
    zbbConst("soFromBeginning", "Word", soFromBeginning),
    zbbConst("soFromCurrent", "Word", soFromCurrent),
    zbbConst("soFromEnd", "Word", soFromEnd),
    zbbType("TNotifyEvent", "Procedure ( Sender : TObject)"),
    zbbType("TDuplicates", "( dupIgnore, dupAccept, dupError )"),
    zbbClass("TStream", "TObject", ZBB_C(TStream, "TStream")),
    zbbMethod("Read", "Function Read( var Buffer : String; Count : Integer) : Integer", RK::Method,
              ZBB_E(zbScriptHelper([](TStream* aSelf, std::u16string& aBuffer, int32_t aCount) {
                return ReadText(aSelf, aBuffer, aCount, false);
              }))),
    zbbMethod("Write", "Function Write( const Buffer : String; Count : Integer) : Integer", RK::Method,
              ZBB_E(zbScriptHelper([](TStream* aSelf, const std::u16string& aBuffer, int32_t aCount) {
                return WriteText(aSelf, aBuffer, aCount, false);
              }))),
    zbbMethod("ReadBuffer", "Procedure ReadBuffer( var Buffer : String; Count : Integer)", RK::Method,
              ZBB_E(zbScriptHelper([](TStream* aSelf, std::u16string& aBuffer, int32_t aCount) {
                ReadText(aSelf, aBuffer, aCount, true);
              }))),
    zbbMethod("WriteBuffer", "Procedure WriteBuffer( const Buffer : String; Count : Integer)", RK::Method,
              ZBB_E(zbScriptHelper([](TStream* aSelf, const std::u16string& aBuffer, int32_t aCount) {
                WriteText(aSelf, aBuffer, aCount, true);
              }))),
    zbbMethod("Seek", "Function Seek( Offset : Integer; Origin : Word) : Integer", RK::Method,
              ZBB_E(zbScriptHelper([](TStream* aSelf, int32_t aOffset, uint16_t aOrigin) {
                if (aOrigin > soFromEnd) zbScriptRaise(TzbScriptRunMsg::OutOfRange, std::to_string(aOrigin), "Origin");
                return aSelf->Seek(aOffset, aOrigin);
              }))),
    zbbMethod("CopyFrom", "Function CopyFrom( Source : TStream; Count : Integer) : Integer", RK::Method,
              ZBB_E(zbScriptHelper([](TStream* aSelf, TStream* aSource, int32_t aCount) {
                if (!aSource) zbScriptRaise(TzbScriptRunMsg::NilObject);
                return aSelf->CopyFrom(*aSource, aCount);
              }))),
    zbbProp("Size", "Integer", A::ReadWrite, ZBB_E(zbScriptMethod(&TStream::Size)),
            ZBB_E(zbScriptMethod(&TStream::SetSize))),
    zbbProp("Position", "Integer", A::ReadWrite, ZBB_E(zbScriptMethod(&TStream::Position)),
            ZBB_E(zbScriptMethod(&TStream::SetPosition))),
    zbbClass("TStrings", "TPersistent", ZBB_C(TStringList, "TStrings")),
    zbbMethod("Add", "Function Add( S : String) : Integer", RK::Method, ZBB_E(ListChange(
              [](TStringList* aSelf, const std::string& aText) { return aSelf->Add(aText); }))),
    zbbMethod("AddObject", "Function AddObject( S : String; AObject : TObject) : Integer", RK::Method,
              ZBB_E(ListChange([](TStringList* aSelf, const std::string& aText, TObject* aObject) {
                return aSelf->AddObject(aText, aObject);
              }))),
    zbbMethod("Append", "Procedure Append( S : String)", RK::Method,
              ZBB_E(ListChange([](TStringList* aSelf, const std::string& aText) { aSelf->Add(aText); }))),
    zbbMethod("AddStrings", "Procedure AddStrings( Strings : TStrings)", RK::Method, ZBB_E(ListChange(&AddStrings))),
    zbbMethod("Insert", "Procedure Insert( Index : Integer; S : String)", RK::Method,
              ZBB_E(ListChange(
                  [](TStringList* aSelf, int aIndex, const std::string& aText) { aSelf->Insert(aIndex, aText); }))),
    zbbMethod("Delete", "Procedure Delete( Index : Integer)", RK::Method,
              ZBB_E(ListChange([](TStringList* aSelf, int aIndex) { aSelf->Delete(aIndex); }))),
    zbbMethod("Clear", "Procedure Clear", RK::VirtualMethod,
              ZBB_E(ListChange([](TStringList* aSelf) { aSelf->Clear(); }))),
    zbbMethod("Exchange", "Procedure Exchange( Index1, Index2 : Integer)", RK::Method,
              ZBB_E(ListChange([](TStringList* aSelf, int a, int b) { aSelf->Exchange(a, b); }))),
    zbbMethod("Move", "Procedure Move( CurIndex, NewIndex : Integer)", RK::Method, ZBB_E(ListChange(&MoveString))),
    zbbMethod("BeginUpdate", "Procedure BeginUpdate", RK::Method,
              ZBB_E(zbScriptHelper([](TStringList* aSelf) { aSelf->BeginUpdate(); }))),
    zbbMethod("EndUpdate", "Procedure EndUpdate", RK::Method, ZBB_E(ListChange([](TStringList* aSelf) {
                if (aSelf->UpdateCount() > 0) aSelf->EndUpdate();
              }))),
    zbbMethod("IndexOf", "Function IndexOf( S : String) : Integer", RK::Method,
              ZBB_E(zbScriptMethod(&TStringList::IndexOf))),
    zbbMethod("IndexOfName", "Function IndexOfName( Name : String) : Integer", RK::Method,
              ZBB_E(zbScriptMethod(&TStringList::IndexOfName))),
    zbbMethod("LoadFromFile", "Procedure LoadFromFile( FileName : String)", RK::Method,
              ZBB_E(ListChange(&LoadStrings))),
    zbbMethod("SaveToFile", "Procedure SaveToFile( FileName : String)", RK::Method,
              ZBB_E(zbScriptHelper(&SaveStrings))),
    zbbMethod("LoadFromStream", "Procedure LoadFromStream( Stream : TStream)", RK::Method,
              ZBB_E(ListChange(&LoadStringsFromStream))),
    zbbMethod("SaveToStream", "Procedure SaveToStream( Stream : TStream)", RK::Method,
              ZBB_E(zbScriptHelper(&SaveStringsToStream))),
    zbbProp("Count", "Integer", A::ReadOnly, ZBB_E(zbScriptMethod(&TStringList::Count)), nullptr),
    zbbProp("Strings", "String Integer", A::ReadWrite,
            ZBB_E(zbScriptHelper([](TStringList* aSelf, int aIndex) { return aSelf->Strings(aIndex); })),
            ZBB_E(ListChange([](TStringList* aSelf, int aIndex, const std::string& aText) {
              aSelf->SetStrings(aIndex, aText);
            })),
            true),
    zbbProp("Objects", "TObject Integer", A::ReadWrite, ZBB_E(zbScriptMethod(&TStringList::Objects)),
            ZBB_E(ListChange([](TStringList* aSelf, int aIndex, TObject* aObject) { aSelf->SetObjects(aIndex, aObject); }))),
    zbbProp("Names", "String Integer", A::ReadOnly, ZBB_E(zbScriptMethod(&TStringList::Names)), nullptr),
    zbbProp("Values", "String String", A::ReadWrite, ZBB_E(zbScriptMethod(&TStringList::Values)),
            ZBB_E(ListChange([](TStringList* aSelf, const std::string& aName, const std::string& aValue) {
              aSelf->SetValue(aName, aValue);
            }))),
    zbbProp("ValueFromIndex", "String Integer", A::ReadWrite, ZBB_E(zbScriptMethod(&TStringList::ValueFromIndex)),
            ZBB_E(ListChange(&SetValueFromIndex))),
    zbbProp("Text", "String", A::ReadWrite, ZBB_E(zbScriptMethod(&TStringList::Text)),
            ZBB_E(ListChange([](TStringList* aSelf, const std::string& aText) { aSelf->SetText(aText); }))),
    zbbProp("CommaText", "String", A::ReadWrite, ZBB_E(zbScriptMethod(&TStringList::CommaText)),
            ZBB_E(ListChange([](TStringList* aSelf, const std::string& aText) { aSelf->SetCommaText(aText); }))),
    zbbProp("Delimiter", "Char", A::ReadWrite,
            ZBB_E(zbScriptHelper([](TStringList* aSelf) { return static_cast<char16_t>(aSelf->Delimiter()); })),
            ZBB_E(zbScriptHelper([](TStringList* aSelf, char16_t aValue) {
              if (aValue > 0x7F) zbScriptRaise(TzbScriptRunMsg::OutOfRange, std::to_string(aValue), "Delimiter");
              aSelf->SetDelimiter(static_cast<char>(aValue));
            }))),
    zbbProp("DelimitedText", "String", A::ReadWrite, ZBB_E(zbScriptMethod(&TStringList::DelimitedText)),
            ZBB_E(ListChange([](TStringList* aSelf, const std::string& aText) { aSelf->SetDelimitedText(aText); }))),
    zbbClass("TStringList", "TStrings", ZBB_C(TStringList, "TStringList")),
    zbbMethod("Create", "Constructor Create", RK::Constructor, ZBB_E(zbScriptConstructor<TStringList>())),
    zbbMethod("Sort", "Procedure Sort", RK::Method, ZBB_E(ListChange([](TStringList* aSelf) { aSelf->Sort(); }))),
    zbbMethod("Find", "Function Find( const S : String; var Index : Integer) : Boolean", RK::Method,
              ZBB_E(zbScriptHelper([](TStringList* aSelf, const std::string& aText, int32_t& aIndex) {
                return aSelf->Find(aText, aIndex);
              }))),
    zbbProp("Sorted", "Boolean", A::ReadWrite, ZBB_E(zbScriptMethod(&TStringList::Sorted)),
            ZBB_E(ListChange([](TStringList* aSelf, bool aValue) { aSelf->SetSorted(aValue); }))),
    zbbProp("Duplicates", "TDuplicates", A::ReadWrite, ZBB_E(zbScriptMethod(&TStringList::Duplicates)),
            ZBB_E(zbScriptMethod(&TStringList::SetDuplicates))),
    zbbProp("CaseSensitive", "Boolean", A::ReadWrite, ZBB_E(zbScriptMethod(&TStringList::CaseSensitive)),
            ZBB_E(ListChange([](TStringList* aSelf, bool aValue) { aSelf->SetCaseSensitive(aValue); }))),
    zbbClass("TList", "TObject", ZBB_C(TList, "TList")),
    zbbMethod("Create", "Constructor Create", RK::Constructor, ZBB_E(zbScriptConstructor<TList>())),
    zbbMethod("Add", "Function Add( Item : TObject) : Integer", RK::Method, ZBB_E(zbScriptMethod(&TList::Add))),
    zbbMethod("Delete", "Procedure Delete( Index : Integer)", RK::VirtualMethod,
              ZBB_E(zbScriptMethod(&TList::Delete))),
    zbbMethod("Remove", "Function Remove( Item : TObject) : Integer", RK::Method,
              ZBB_E(zbScriptMethod(&TList::Remove))),
    zbbMethod("IndexOf", "Function IndexOf( Item : TObject) : Integer", RK::Method,
              ZBB_E(zbScriptMethod(&TList::IndexOf))),
    zbbMethod("Clear", "Procedure Clear", RK::VirtualMethod, ZBB_E(zbScriptMethod(&TList::Clear))),
    zbbProp("Count", "Integer", A::ReadOnly, ZBB_E(zbScriptMethod(&TList::Count)), nullptr),
    zbbProp("Items", "TObject Integer", A::ReadWrite, ZBB_E(zbScriptMethod(&TList::Items)),
            ZBB_E(zbScriptMethod(&TList::SetItems)), true),
    zbbClass("TObjectList", "TList", ZBB_C(TObjectList, "TObjectList")),
    zbbMethod("Create", "Constructor Create", RK::Constructor, &ObjectListCreate),
    zbbProp("OwnsObjects", "Boolean", A::ReadWrite, ZBB_E(zbScriptMethod(&TObjectList::OwnsObjects)),
            ZBB_E(zbScriptMethod(&TObjectList::SetOwnsObjects))),
    zbbClass("TMemoryStream", "TStream", ZBB_C(TzbMemoryStream, "TMemoryStream")),
    zbbMethod("Create", "Constructor Create", RK::Constructor,
              ZBB_E(zbScriptRoutine([]() -> TzbMemoryStream* { return new TzbMemoryStream(); }))),
    zbbMethod("Clear", "Procedure Clear", RK::Method, ZBB_E(zbScriptMethod(&TzbMemoryStream::Clear))),
    zbbMethod("LoadFromFile", "Procedure LoadFromFile( FileName : String)", RK::Method,
              ZBB_E(zbScriptMethod(&TzbMemoryStream::LoadFromFile))),
    zbbMethod("SaveToFile", "Procedure SaveToFile( FileName : String)", RK::Method,
              ZBB_E(zbScriptMethod(&TzbMemoryStream::SaveToFile))),
    zbbClass("TFileStream", "TStream", ZBB_C(TFileStream, "TFileStream")),
    zbbMethod("Create", "Constructor Create( FileName : String; Mode : Word)", RK::Constructor,
              ZBB_E(zbScriptRoutine([](const std::string& aFileName, uint16_t aMode) -> TFileStream* {
                return new TFileStream(aFileName, aMode);
              }))),
};

#undef ZBB_E
#undef ZBB_C

constexpr TzbStdTypeUse kTypeUses[] = {
    {"TObject", "every unit (the script parent of forward declarations)"},
    {"TPersistent", "zbuPSI_zbsdDataDictionary"},
    {"TComponent", "zbuPSI_zbllComponent"},
    {"Exception", "zbuPSI_zbsdServerEngine; every host's exception handlers"},
    {"TNotifyEvent", "zbuPSI_zbllComponent, zbuPSI_zbllSimpleOutputCache, zbuPSI_zbServerLink, "
                     "zbuPSI_zbsdServerEngine, zbuPSI_zbsrServerEngine"},
    {"TStrings", "zbuPSI_zbllComponent, zbuPSI_zbsdServerEngine, zbuPSI_zbsrServerEngine, "
                 "zbuPSI_zbsdDataDictionary, zbuPSI_zbdb"},
    {"TStringList", "zbuPSI_zbWebServer, zbuPSI_zbServerLink, zbuPSI_zbsrServerEngine, zbuPSI_zbdb; "
                    "the engines' CmdParams"},
    {"TList", "uPSI_zbsqlPSM"},
    {"TObjectList", "zbuPSI_zbsdServerEngine, zbuPSI_zbsrServerEngine"},
    {"TStream", "zbuPSI_zbllComponent, zbuPSI_zbsdServerEngine, zbuPSI_zbsrServerEngine, "
                "zbuPSI_zbsdDataDictionary, zbuPSI_zbdb"},
    {"TMemoryStream", "page and command scripts, for the members that take a stream"},
    {"TFileStream", "page and command scripts, for the members that take a stream"},
    {"TDateTime", "zbuPSI_zbllComponent, zbuPSI_zbWebServer"},
    {"TReplaceFlags", "StringReplace"},
    {"TDuplicates", "TStringList.Duplicates"},
};

}  // namespace

const TzbBindingUnit kzbStdBaseClassesUnit{kzbUnitStdBaseClasses, kBaseRows};
const TzbBindingUnit kzbStdClassesUnit{kzbUnitStdClasses, kClassesRows};

TzbBindingCatalogue zbScriptStdUnits() noexcept {
  static const TzbBindingUnit* const kUnits[] = {&kzbStdBaseClassesUnit, &kzbStdClassesUnit, &kzbStdDateTimeUnit,
                                                 &kzbStdSysUtilsUnit};
  return kUnits;
}

std::span<const TzbStdTypeUse> zbScriptStdTypeUses() noexcept { return kTypeUses; }
