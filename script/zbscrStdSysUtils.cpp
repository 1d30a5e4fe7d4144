#include "script/zbscrStdSysUtils.h"

#include <sys/stat.h>

#include <cmath>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

#include "foundation/zbllWideString.h"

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

// The sections of a picture format, split at ";" outside quotes.
std::vector<std::string> FormatFloatSections(const std::string& aFormat) {
  std::vector<std::string> sections(1);
  char quote = 0;
  for (char c : aFormat) {
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == ';') {
      sections.emplace_back();
      continue;
    }
    sections.back() += c;
  }
  return sections;
}

// Digits of aValue (not negative) with aDecimals decimals, rounded half away
// from zero: the integer digits and the decimals apart; false when the
// value has more digits than a fixed form holds.
bool FormatFloatDigits(double aValue, int aDecimals, std::string& aInt, std::string& aFrac) {
  TzbFormatSettings settings = zbDefaultFormatSettings();
  settings.DecimalSeparator = ".";
  settings.ThousandSeparator = "";
  const std::string text = FloatToStrF(aValue, ffFixed, 18, aDecimals, settings);
  if (text.find_first_not_of("0123456789.") != std::string::npos) return false;
  const size_t point = text.find('.');
  aInt = text.substr(0, point);
  aFrac = point == std::string::npos ? std::string() : text.substr(point + 1);
  aFrac.resize(static_cast<size_t>(aDecimals), '0');
  return true;
}

}  // namespace

std::string zbScriptFormatFloat(const std::string& aFormat, double aValue) {
  const std::vector<std::string> sections = FormatFloatSections(aFormat);
  if (!std::isfinite(aValue)) return FloatToStr(aValue);
  size_t pick = 0;
  bool minus = aValue < 0;
  if (aValue < 0 && sections.size() > 1 && !sections[1].empty()) {
    pick = 1;
    minus = false;
  }
  if (aValue == 0 && sections.size() > 2 && !sections[2].empty()) pick = 2;
  const std::string& section = sections[pick];
  if (section.empty()) return FloatToStr(aValue);

  // The picture: literal text, digit places before and after the point,
  // thousands, the exponent.
  std::string prefix, suffix;
  bool digits = false, point = false, thousands = false;
  int intPlaces = 0, intMin = 0, fracPlaces = 0, fracMin = 0, expDigits = -1;
  bool expPlus = false;
  char expChar = 'E';
  for (size_t i = 0; i < section.size(); ++i) {
    const char c = section[i];
    std::string& literal = digits || point ? suffix : prefix;
    if (c == '"' || c == '\'') {
      const size_t end = section.find(c, i + 1);
      literal += section.substr(i + 1, end == std::string::npos ? std::string::npos : end - i - 1);
      if (end == std::string::npos) break;
      i = end;
      continue;
    }
    if (expDigits >= 0) {
      suffix += c;
      continue;
    }
    if ((c == 'E' || c == 'e') && digits && i + 1 < section.size() && (section[i + 1] == '+' || section[i + 1] == '-')) {
      expChar = c;
      expPlus = section[i + 1] == '+';
      i += 2;
      expDigits = 0;
      while (i < section.size() && section[i] == '0') {
        ++expDigits;
        ++i;
      }
      --i;
      continue;
    }
    if (c == '0' || c == '#') {
      digits = true;
      if (point) {
        ++fracPlaces;
        if (c == '0') fracMin = fracPlaces;
      } else {
        ++intPlaces;
        if (c == '0' || intMin > 0) ++intMin;
      }
      continue;
    }
    if (c == '.' && !point) {
      point = true;
      continue;
    }
    if (c == ',' && !point) {
      thousands = true;
      continue;
    }
    literal += c;
  }

  const TzbFormatSettings& settings = zbDefaultFormatSettings();
  double value = std::fabs(aValue);
  std::string intDigits, fracDigits, exponent;
  if (expDigits >= 0) {
    const int places = std::max(intPlaces, 1);
    int exp = 0;
    if (value != 0) exp = static_cast<int>(std::floor(std::log10(value))) - (places - 1);
    for (int round = 0; round < 2; ++round) {
      if (!FormatFloatDigits(value / std::pow(10.0, exp), fracPlaces, intDigits, fracDigits)) return FloatToStr(aValue);
      // Rounding may carry into one more digit.
      if (static_cast<int>(intDigits.size()) <= places || value == 0) break;
      ++exp;
    }
    std::string expText = std::to_string(std::abs(exp));
    if (static_cast<int>(expText.size()) < expDigits) expText.insert(0, static_cast<size_t>(expDigits) - expText.size(), '0');
    exponent = std::string(1, expChar) + (exp < 0 ? "-" : expPlus ? "+" : "") + expText;
  } else if (!FormatFloatDigits(value, fracPlaces, intDigits, fracDigits)) {
    return FloatToStr(aValue);
  }
  while (static_cast<int>(fracDigits.size()) > fracMin && !fracDigits.empty() && fracDigits.back() == '0')
    fracDigits.pop_back();
  if (intDigits == "0" && intMin == 0) intDigits.clear();
  if (static_cast<int>(intDigits.size()) < intMin) intDigits.insert(0, static_cast<size_t>(intMin) - intDigits.size(), '0');
  if (minus && intDigits.find_first_not_of('0') == std::string::npos &&
      fracDigits.find_first_not_of('0') == std::string::npos)
    minus = false;  // no "-0"
  if (thousands && !settings.ThousandSeparator.empty()) {
    std::string grouped;
    for (size_t i = 0; i < intDigits.size(); ++i) {
      if (i > 0 && (intDigits.size() - i) % 3 == 0) grouped += settings.ThousandSeparator;
      grouped += intDigits[i];
    }
    intDigits = grouped;
  }
  std::string out = (minus ? "-" : "") + prefix + intDigits;
  if (!fracDigits.empty()) out += settings.DecimalSeparator + fracDigits;
  return out + exponent + suffix;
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

std::string ExtractFileExt(const std::string& aName) {
  const size_t dot = aName.find_last_of('.');
  const size_t slash = aName.find_last_of('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  return aName.substr(dot);
}

std::string ChangeFileExt(const std::string& aName, const std::string& aExtension) {
  const size_t dot = aName.find_last_of('.');
  const size_t slash = aName.find_last_of('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return aName + aExtension;
  return aName.substr(0, dot) + aExtension;
}

// Creates the folder and those above it that are missing; true when it is
// there afterwards.
bool ForceDirectories(const std::string& aName) {
  if (aName.empty()) return false;
  std::error_code ec;
  std::filesystem::create_directories(aName, ec);
  return std::filesystem::is_directory(aName, ec);
}

// A file, never a folder; false when there was none to delete.
bool DeleteFile(const std::string& aName) {
  std::error_code ec;
  if (aName.empty() || std::filesystem::is_directory(std::filesystem::symlink_status(aName, ec))) return false;
  return std::filesystem::remove(aName, ec) && !ec;
}

double Sqrt(double aValue) {
  if (!(aValue >= 0)) throw EInvalidOp("Invalid floating point operation");
  return std::sqrt(aValue);
}

int64_t Trunc(double aValue) {
  const double whole = std::trunc(aValue);
  if (!(whole >= -9.2233720368547758e18 && whole < 9.2233720368547758e18))
    zbScriptRaise(TzbScriptRunMsg::OutOfRange, std::to_string(aValue), "Int64");
  return static_cast<int64_t>(whole);
}

std::u16string StringOfChar(char16_t aChar, int32_t aCount) {
  if (aCount <= 0) return {};
  if (static_cast<size_t>(aCount) > kScriptMaxString) zbScriptRaise(TzbScriptRunMsg::OutOfMemory);
  return std::u16string(static_cast<size_t>(aCount), aChar);
}

// The difference of the first code units that differ, else of the lengths.
int32_t CompareStr(const std::u16string& a, const std::u16string& b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return static_cast<int32_t>(a[i]) - static_cast<int32_t>(b[i]);
  return static_cast<int32_t>(a.size()) - static_cast<int32_t>(b.size());
}

std::u16string MapCase(const std::u16string& aText, uint32_t aFlag) {
  if (aText.empty()) return aText;
  return zbWideLCMapString(aText, 0, aFlag);
}

bool TryStrToInt(const std::string& aText, int32_t& aValue) {
  try {
    aValue = StrToInt(aText);
    return true;
  } catch (const EConvertError&) {
    aValue = 0;
    return false;
  }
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
    zbbRoutine("VarIsEmpty", "Function VarIsEmpty( const V : Variant) : Boolean",
               ZBB_R([](const Variant& aValue) { return aValue.IsEmpty(); })),
    zbbRoutine("VarType", "Function VarType( const V : Variant) : Integer",
               ZBB_R([](const Variant& aValue) { return static_cast<int32_t>(aValue.VarType()); })),
    zbbRoutine("VarToStr", "Function VarToStr( const V : Variant) : String", ZBB_R([](const Variant& aValue) {
                 return aValue.IsNull() || aValue.IsEmpty() ? std::u16string() : aValue.AsWideString();
               })),
    zbbRoutine("Round", "Function Round( X : Extended) : Int64",
               ZBB_R([](double aValue) { return zbscr_detail::RealToOrdinal(aValue); })),
    zbbRoutine("Trunc", "Function Trunc( X : Extended) : Int64", ZBB_R(&Trunc)),
    zbbRoutine("Int", "Function Int( X : Extended) : Extended", ZBB_R([](double aValue) { return std::trunc(aValue); })),
    zbbRoutine("Frac", "Function Frac( X : Extended) : Extended",
               ZBB_R([](double aValue) { return aValue - std::trunc(aValue); })),
    zbbRoutine("Sqrt", "Function Sqrt( X : Extended) : Extended", ZBB_R(&Sqrt)),
    zbbRoutine("Odd", "Function Odd( X : Int64) : Boolean", ZBB_R([](int64_t aValue) { return (aValue & 1) != 0; })),
    zbbRoutine("StringOfChar", "Function StringOfChar( Ch : Char; Count : Integer) : String", ZBB_R(&StringOfChar)),
    zbbRoutine("AnsiUpperCase", "Function AnsiUpperCase( S : String) : String",
               ZBB_R([](const std::u16string& aText) { return MapCase(aText, LCMAP_UPPERCASE); })),
    zbbRoutine("AnsiLowerCase", "Function AnsiLowerCase( S : String) : String",
               ZBB_R([](const std::u16string& aText) { return MapCase(aText, LCMAP_LOWERCASE); })),
    zbbRoutine("CompareStr", "Function CompareStr( S1, S2 : String) : Integer", ZBB_R(&CompareStr)),
    zbbRoutine("FormatFloat", "Function FormatFloat( const Format : String; Value : Extended) : String",
               ZBB_R(&zbScriptFormatFloat)),
    zbbRoutine("TryStrToInt", "Function TryStrToInt( const S : String; out Value : Integer) : Boolean",
               ZBB_R(&TryStrToInt)),
    zbbRoutine("ExtractFileExt", "Function ExtractFileExt( const FileName : String) : String",
               ZBB_R(&ExtractFileExt)),
    zbbRoutine("ChangeFileExt", "Function ChangeFileExt( const FileName, Extension : String) : String",
               ZBB_R(&ChangeFileExt)),
    zbbRoutine("ForceDirectories", "Function ForceDirectories( Dir : String) : Boolean", ZBB_R(&ForceDirectories)),
    zbbRoutine("DeleteFile", "Function DeleteFile( const FileName : String) : Boolean", ZBB_R(&DeleteFile)),
    zbbRoutine("Null", "Function Null : Variant", ZBB_R([]() { return Variant::Null(); })),
    zbbRoutine("Unassigned", "Function Unassigned : Variant", ZBB_R([]() { return Variant(); })),
};

#undef ZBB_R

}  // namespace

const TzbBindingUnit kzbStdSysUtilsUnit{kzbUnitStdSysUtils, kStdSysUtilsRows};
