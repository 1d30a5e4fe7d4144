#include "script/zbscrStdSysUtils.h"

#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "platform/zbDateTime.h"
#include "platform/zbFile.h"
#include "platform/zbFormat.h"
#include "platform/zbStringList.h"
#include "script/zbscrBridge.h"

std::string zbScriptFormat(const std::string& aFormat, const std::vector<Variant>& aArgs) {
  std::vector<TzbFormatArg> args;
  args.reserve(aArgs.size());
  for (const Variant& v : aArgs) {
    switch (v.VarType() & varTypeMask) {
      case varSmallint: case varInteger: case varShortInt: case varByte: case varWord:
        args.emplace_back(v.AsInteger());
        break;
      case varLongWord:
        args.emplace_back(static_cast<uint32_t>(v.AsInt64()));
        break;
      case varInt64:
        args.emplace_back(v.AsInt64());
        break;
      case varUInt64:
        args.emplace_back(static_cast<uint64_t>(v.AsInt64()));
        break;
      case varBoolean:
        args.emplace_back(v.AsBoolean());
        break;
      case varSingle: case varDouble: case varCurrency: case varDate: case varBcd:
        args.emplace_back(v.AsDouble());
        break;
      case varEmpty: case varNull:
        args.emplace_back(std::string());
        break;
      default:
        args.emplace_back(v.AsString());
        break;
    }
  }
  return zbFormatArgs(aFormat, args);
}

namespace {

bool IsBlank(char16_t c) { return c <= u' '; }

std::u16string TrimLeft(const std::u16string& aText) {
  size_t i = 0;
  while (i < aText.size() && IsBlank(aText[i])) ++i;
  return aText.substr(i);
}

std::u16string TrimRight(const std::u16string& aText) {
  size_t n = aText.size();
  while (n > 0 && IsBlank(aText[n - 1])) --n;
  return aText.substr(0, n);
}

char16_t Upper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }
char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

std::u16string UpperCase(std::u16string aText) {
  for (char16_t& c : aText) c = Upper(c);
  return aText;
}

std::u16string LowerCase(std::u16string aText) {
  for (char16_t& c : aText) c = Lower(c);
  return aText;
}

std::u16string Copy(const std::u16string& aText, int aIndex, int aCount) {
  if (aIndex < 1) aIndex = 1;
  if (aCount <= 0 || static_cast<size_t>(aIndex) > aText.size()) return {};
  return aText.substr(static_cast<size_t>(aIndex) - 1, static_cast<size_t>(aCount));
}

int Pos(const std::u16string& aSub, const std::u16string& aText) {
  if (aSub.empty()) return 0;
  size_t at = aText.find(aSub);
  return at == std::u16string::npos ? 0 : static_cast<int>(at) + 1;
}

void Delete(std::u16string& aText, int aIndex, int aCount) {
  if (aIndex < 1 || static_cast<size_t>(aIndex) > aText.size() || aCount <= 0) return;
  aText.erase(static_cast<size_t>(aIndex) - 1, static_cast<size_t>(aCount));
}

void Insert(const std::u16string& aSource, std::u16string& aText, int aIndex) {
  if (aIndex < 1) aIndex = 1;
  size_t at = std::min(static_cast<size_t>(aIndex) - 1, aText.size());
  aText.insert(at, aSource);
}

// Flags: rfReplaceAll, rfIgnoreCase.
std::u16string StringReplace(const std::u16string& aText, const std::u16string& aOld, const std::u16string& aNew,
                             const TzbScriptSet& aFlags) {
  if (aOld.empty()) return aText;
  bool all = aFlags.test(0);
  bool ignoreCase = aFlags.test(1);
  std::u16string hay = ignoreCase ? UpperCase(aText) : aText;
  std::u16string needle = ignoreCase ? UpperCase(aOld) : aOld;
  std::u16string out;
  size_t from = 0;
  while (true) {
    size_t at = hay.find(needle, from);
    if (at == std::u16string::npos) break;
    out.append(aText, from, at - from);
    out += aNew;
    from = at + aOld.size();
    if (!all) break;
  }
  out.append(aText, from, std::u16string::npos);
  return out;
}

std::u16string QuotedStr(const std::u16string& aText) {
  std::u16string out = u"'";
  for (char16_t c : aText) {
    out += c;
    if (c == u'\'') out += c;
  }
  out += u'\'';
  return out;
}

bool DirectoryExists(const std::string& aName) {
  struct stat st{};
  return !aName.empty() && ::stat(aName.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string ExtractFileName(const std::string& aName) {
  size_t at = aName.find_last_of('/');
  return at == std::string::npos ? aName : aName.substr(at + 1);
}

std::string ExtractFilePath(const std::string& aName) {
  size_t at = aName.find_last_of('/');
  return at == std::string::npos ? std::string() : aName.substr(0, at + 1);
}

std::string IncludeTrailingPathDelimiter(const std::string& aName) {
  return !aName.empty() && aName.back() == '/' ? aName : aName + '/';
}

int32_t StrToIntDef(const std::string& aText, int32_t aDefault) {
  try {
    return StrToInt(aText);
  } catch (const EConvertError&) {
    return aDefault;
  }
}

#define ZBB_R(...) +[]() -> TzbScriptEntry { return zbScriptRoutine(__VA_ARGS__); }

constexpr TzbBindingRow kStdSysUtilsRows[] = {
    zbbType("TReplaceFlag", "( rfReplaceAll, rfIgnoreCase )"),
    zbbType("TReplaceFlags", "set of TReplaceFlag"),
    zbbRoutine("IntToStr", "Function IntToStr( I : Int64) : String",
               ZBB_R([](int64_t aValue) { return IntToStr(aValue); })),
    zbbRoutine("StrToInt", "Function StrToInt( S : String) : Integer",
               ZBB_R([](const std::string& aText) { return StrToInt(aText); })),
    zbbRoutine("StrToIntDef", "Function StrToIntDef( S : String; Def : Integer) : Integer", ZBB_R(&StrToIntDef)),
    zbbRoutine("IntToHex", "Function IntToHex( Value : Integer; Digits : Integer) : String",
               ZBB_R([](int32_t aValue, int aDigits) { return IntToHex(aValue, aDigits); })),
    zbbRoutine("FloatToStr", "Function FloatToStr( E : Extended) : String",
               ZBB_R([](double aValue) { return FloatToStr(aValue); })),
    zbbRoutine("StrToFloat", "Function StrToFloat( S : String) : Extended",
               ZBB_R([](const std::string& aText) { return static_cast<double>(StrToFloat(aText)); })),
    zbbRoutine("Format", "Function Format( const Format : String; const Args : array of const) : String",
               ZBB_R(&zbScriptFormat)),
    zbbRoutine("Trim", "Function Trim( S : String) : String",
               ZBB_R([](const std::u16string& aText) { return TrimLeft(TrimRight(aText)); })),
    zbbRoutine("TrimLeft", "Function TrimLeft( S : String) : String", ZBB_R(&TrimLeft)),
    zbbRoutine("TrimRight", "Function TrimRight( S : String) : String", ZBB_R(&TrimRight)),
    zbbRoutine("UpperCase", "Function UpperCase( S : String) : String", ZBB_R(&UpperCase)),
    zbbRoutine("LowerCase", "Function LowerCase( S : String) : String", ZBB_R(&LowerCase)),
    zbbRoutine("CompareText", "Function CompareText( S1, S2 : String) : Integer",
               ZBB_R([](const std::string& a, const std::string& b) { return zbCompareTextAscii(a, b); })),
    zbbRoutine("SameText", "Function SameText( S1, S2 : String) : Boolean",
               ZBB_R([](const std::string& a, const std::string& b) { return zbCompareTextAscii(a, b) == 0; })),
    zbbRoutine("Copy", "Function Copy( S : String; Index, Count : Integer) : String", ZBB_R(&Copy)),
    zbbRoutine("Pos", "Function Pos( SubStr, S : String) : Integer", ZBB_R(&Pos)),
    zbbRoutine("Delete", "Procedure Delete( var S : String; Index, Count : Integer)", ZBB_R(&Delete)),
    zbbRoutine("Insert", "Procedure Insert( Source : String; var S : String; Index : Integer)", ZBB_R(&Insert)),
    zbbRoutine("StringReplace",
               "Function StringReplace( S, OldPattern, NewPattern : String; Flags : TReplaceFlags) : String",
               ZBB_R(&StringReplace)),
    zbbRoutine("QuotedStr", "Function QuotedStr( S : String) : String", ZBB_R(&QuotedStr)),
    zbbRoutine("FileExists", "Function FileExists( const FileName : String) : Boolean",
               ZBB_R([](const std::string& aName) { return zbFileExists(aName) && !DirectoryExists(aName); })),
    zbbRoutine("DirectoryExists", "Function DirectoryExists( const Directory : String) : Boolean",
               ZBB_R(&DirectoryExists)),
    zbbRoutine("ExtractFileName", "Function ExtractFileName( const FileName : String) : String",
               ZBB_R(&ExtractFileName)),
    zbbRoutine("ExtractFilePath", "Function ExtractFilePath( const FileName : String) : String",
               ZBB_R(&ExtractFilePath)),
    zbbRoutine("IncludeTrailingPathDelimiter", "Function IncludeTrailingPathDelimiter( const S : String) : String",
               ZBB_R(&IncludeTrailingPathDelimiter)),
    zbbRoutine("Sleep", "Procedure Sleep( Milliseconds : Cardinal)", ZBB_R([](uint32_t aMs) {
                 std::this_thread::sleep_for(std::chrono::milliseconds(aMs));
               })),
    zbbRoutine("VarIsNull", "Function VarIsNull( const V : Variant) : Boolean",
               ZBB_R([](const Variant& aValue) { return VarIsNull(aValue); })),
    zbbRoutine("Null", "Function Null : Variant", ZBB_R([]() { return Variant::Null(); })),
    zbbRoutine("Unassigned", "Function Unassigned : Variant", ZBB_R([]() { return Variant(); })),
};

#undef ZBB_R

}  // namespace

const TzbBindingUnit kzbStdSysUtilsUnit{kzbUnitStdSysUtils, kStdSysUtilsRows};
