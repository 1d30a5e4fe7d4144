/*
 * Compiles a script's text inside one engine object, runs it, and sends errors either to the
 * linked output cache or out as exceptions. DoProcess compiles afresh on each call, so changes to
 * the script or the cache take effect at the next run. The compile calls back into the virtual
 * import and declaration steps; the imports declare and register from one shared unit list.
 * Binding comes after that, because it needs declared variables. The cache pointer decides both
 * what is declared and where errors go. Unit files pass a name check, a path check and decoding
 * before the compiler gets their text.
 */
#include "bindings/zbscrBaseScriptingEngine.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "foundation/zbllOutputCache.h"
#include "platform/zbCodePage.h"
#include "platform/zbFormat.h"
#include "platform/zbStringList.h"
#include "platform/zbSystem.h"
#include "platform/zbUnicode.h"
#include "platform/zbVariant.h"
#include "script/zbscrBridge.h"
#include "script/zbscrLexer.h"
#include "script/zbscrStdClasses.h"
#include "script/zbscrStdDateTime.h"
#include "script/zbscrStdSysUtils.h"
#include "bindings/zbuPSI_zbllComponent.h"
#include "bindings/zbuPSI_zbllTypes.h"

namespace {

// The plus sign turns the captureless lambda into a plain function pointer. That lets the table
// below be constexpr, and an entry is built only when a row's function is called.
#define ZBB_E(...) +[]() -> TzbScriptEntry { return __VA_ARGS__; }

using RK = TzbBindingRun;

constexpr TzbBindingRow kOutputCacheRows[] = {
    zbbClass("TzbSimpleOutputCache", "TOBJECT",
             +[](TzbScriptClassImporter& aImporter) { return aImporter.Add<TzbSimpleOutputCache>("TzbSimpleOutputCache"); }),
    zbbMethod("Write", "Procedure Write( aText : Variant)", RK::Method,
              ZBB_E(zbScriptMethod(&TzbSimpleOutputCache::Write))),
    zbbMethod("WriteLn", "Procedure WriteLn( aText : Variant)", RK::Method,
              ZBB_E(zbScriptMethod(&TzbSimpleOutputCache::WriteLn))),
    zbbMethod("Clear", "Procedure Clear", RK::Method, ZBB_E(zbScriptMethod(&TzbSimpleOutputCache::Clear))),
    zbbMethod("Flush", "Procedure Flush", RK::Method, ZBB_E(zbScriptMethod(&TzbSimpleOutputCache::Flush))),
    zbbMethod("SaveToFile", "Procedure SaveToFile( FileName : String)", RK::Method,
              ZBB_E(zbScriptMethod(&TzbSimpleOutputCache::SaveToFile))),
};

#undef ZBB_E

// Blanks and control characters off both ends.
std::string TrimLine(const std::string& aLine) {
  // The casts to unsigned char matter: where char is signed, UTF-8 bytes from 0x80 up would be
  // negative and pass as blanks. In a line of blanks alone, first meets last and the result is
  // empty.
  size_t first = 0, last = aLine.size();
  while (first < last && static_cast<unsigned char>(aLine[first]) <= ' ') ++first;
  while (last > first && static_cast<unsigned char>(aLine[last - 1]) <= ' ') --last;
  return aLine.substr(first, last - first);
}

// Column 5 gives "----^". Columns 0 and 1 both give the bare caret, since the test keeps the
// unsigned aCol - 1 from wrapping round.
std::string Caret(uint32_t aCol) { return std::string(aCol > 1 ? aCol - 1 : 0, '-') + "^"; }

// LoadUnitFile builds a file name from what passes here, so dots, slashes and the empty name must
// fail. "Utils2" passes; "2Utils" and "../x" do not.
bool IsIdentifier(const std::string& aName) {
  if (aName.empty() || aName.size() > kScriptMaxIdentifier) return false;
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (!letter(aName[0])) return false;
  return std::all_of(aName.begin(), aName.end(), [&](char c) { return letter(c) || (c >= '0' && c <= '9'); });
}

int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// The text of a unit file as the compiler reads it (UTF-8).
bool DecodeUnitText(const std::string& aBytes, std::string& aText) {
  std::u16string wide;
  if (aBytes.size() >= 3 && aBytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    aText = aBytes.substr(3);
    return true;
  }
  // UTF-16 with its mark: FF FE means low byte first, FE FF high byte first. After FF FE the bytes
  // 41 00 give lo 0x41 and hi 0, the letter A. The loop needs a full pair, so an odd last byte is
  // dropped.
  if (aBytes.size() >= 2 && (aBytes.compare(0, 2, "\xFF\xFE") == 0 || aBytes.compare(0, 2, "\xFE\xFF") == 0)) {
    const bool big = aBytes[0] == '\xFE';
    for (size_t i = 2; i + 1 < aBytes.size(); i += 2) {
      auto lo = static_cast<unsigned char>(aBytes[big ? i + 1 : i]);
      auto hi = static_cast<unsigned char>(aBytes[big ? i : i + 1]);
      wide.push_back(static_cast<char16_t>(lo | (hi << 8)));
    }
  } else if (!zbCodePageToUtf16(0, aBytes, wide)) {
    return false;
  }
  aText = zbUtf16ToUtf8(wide);
  return true;
}

}  // namespace

const TzbBindingUnit kzbEngineOutputCacheUnit{kzbUnitEngineOutputCache, kOutputCacheRows};

TzbBindingCatalogue zbScriptEngineUnits() noexcept {
  static const TzbBindingUnit* const kUnits[] = {&kzbStdBaseClassesUnit, &kzbStdClassesUnit,
                                                 &kzbStdDateTimeUnit,    &kzbStdSysUtilsUnit,
                                                 &kzbEngineOutputCacheUnit, &kzbuPSI_zbllTypesUnit,
                                                 &kzbuPSI_zbllComponentUnit};
  return kUnits;
}

std::u16string zbServerDecode(const std::u16string& aText) {
  std::u16string out;
  out.reserve(aText.size());
  const size_t n = aText.size();
  size_t i = 0;
  while (i < n) {
    const char16_t c = aText[i];
    if (c == u'+') {
      out.push_back(u' ');
      ++i;
    } else if (c != u'%') {
      out.push_back(c);
      ++i;
    } else if (i + 1 == n) {
      // A "%" that ends the text stays as it is.
      out.push_back(u'%');
      ++i;
    } else if (aText[i + 1] == u'%') {
      out.push_back(u'%');
      i += 2;
    } else {
      // take is 1 when a single character follows the percent sign, otherwise 2. "%41" gives 4 *
      // 16 + 1 = 65, the letter A; "%4" at the end of the text gives code 4.
      const size_t take = std::min<size_t>(2, n - i - 1);
      std::u16string digits = aText.substr(i + 1, take);
      // "% A" is read as "0A", code 10. A blank in second place is not replaced and raises the
      // error below.
      if (digits[0] == u' ') digits[0] = u'0';
      int value = 0;
      for (char16_t d : digits) {
        const int v = HexDigit(d);
        if (v < 0) throw EConvertError("'$" + zbUtf16ToUtf8(digits) + "' is not a valid integer value");
        value = value * 16 + v;
      }
      out.push_back(static_cast<char16_t>(value));
      i += 1 + take;
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// TzbPascalScriptEngine

TzbPascalScriptEngine::TzbPascalScriptEngine(TComponent* aOwner)
    : TzbLoggableComponent(aOwner),
      fPSEngine(std::make_unique<TzbScript>()),
      fScript(std::make_unique<TStringList>()),
      fParams(std::make_unique<TStringList>()) {}

// Defined here because the unique_ptr members need the full TStringList type to delete it, and the
// header only forward-declares it.
TzbPascalScriptEngine::~TzbPascalScriptEngine() = default;

void TzbPascalScriptEngine::SetParams(const TStringList& aValue) { fParams->Assign(aValue); }

void TzbPascalScriptEngine::SetScript(const TStringList& aValue) { fScript->Assign(aValue); }

void TzbPascalScriptEngine::SetOutput(TzbSimpleOutputCache* aValue) {
  if (aValue == fOutput) return;
  // The cache is not owned, so pointer and link change together. zbcNotification clears the
  // pointer when the cache is destroyed, which keeps later writes and flushes off a freed object.
  if (fOutput) zbcUnlinkComponent(fOutput);
  fOutput = aValue;
  if (fOutput) zbcLinkComponent(fOutput);
}

void TzbPascalScriptEngine::zbcNotification(TzbComponent* aSender, TzbNotifyOp aOp, void* aParam) {
  TzbLoggableComponent::zbcNotification(aSender, aOp, aParam);
  if (aOp == zbnoDestroying && aSender && aSender == fOutput) fOutput = nullptr;
}

bool TzbPascalScriptEngine::Compile() { return DoCompile(); }

bool TzbPascalScriptEngine::Process() {
  fErrorMessage.clear();
  try {
    return DoProcess();
  } catch (const Exception& e) {
    // Exceptions not derived from Exception go on to the caller. With an output cache, DoCompile
    // and DoProcess report script errors there and answer false without throwing, so ErrorMessage
    // stays empty in that case.
    fErrorMessage = e.Message();
    lcLog(fErrorMessage, 0, lpError, "script error", 0, zbUnknownTimeBias);
    return false;
  }
}

std::string TzbPascalScriptEngine::SourcePosition(uint32_t aRow, uint32_t aCol) const {
  return TrimLine(fScript->Strings(static_cast<int>(aRow) - 1)) + "\r\n" + Caret(aCol);
}

void TzbPascalScriptEngine::WriteSourcePosition(uint32_t aRow, uint32_t aCol) {
  fOutput->WriteLn(TrimLine(fScript->Strings(static_cast<int>(aRow) - 1)));
  fOutput->WriteLn(Caret(aCol));
}

bool TzbPascalScriptEngine::DoCompile() {
  TzbScript& ps = *fPSEngine;
  ps.Compiler().Clear();
  ps.SetScript(fScript->Text());
  // The callbacks must be in place before Compile, which triggers them. The import and variable
  // steps are virtual, so a descendant can extend them. Capturing this holds because the engine
  // owns the script object.
  ps.SetOnCompImport([this](TzbScript& aSender, TzbScriptCompiler& aCompiler) { CompImport(aSender, aCompiler); });
  ps.SetOnExecImport([this](TzbScript& aSender, TzbScriptExec& aExec, TzbScriptClassImporter& aImporter) {
    ExecImport(aSender, aExec, aImporter);
  });
  ps.SetOnCompile([this](TzbScript& aSender) { AddVariables(aSender); });
  ps.SetOnUnknownUnit(&TzbPascalScriptEngine::LoadUnitFile);
  if (ps.Compile()) return true;

  const auto lines = static_cast<uint32_t>(fScript->Count());
  const std::string& execError = ps.ExecErrorToString();
  if (fOutput) {
    if (ps.CompilerMessageCount() > 0) {
      // With a cache only the first compiler message is written; without one, all of them are
      // joined into the exception text below.
      fOutput->WriteLn(ps.CompilerErrorToStr(0));
      // The last line shows no source: the row must lie below the count.
      const uint32_t row = ps.CompilerMessageRow(0);
      if (row >= 1 && row < lines) WriteSourcePosition(row, ps.CompilerMessageCol(0));
    }
    if (!execError.empty()) fOutput->WriteLn(execError);
    return false;
  }
  if (ps.CompilerMessageCount() > 0) {
    std::string text = "\r\n";
    for (size_t i = 0; i < ps.CompilerMessageCount(); ++i) text += ps.CompilerErrorToStr(i) + "\r\n";
    throw Exception(text);
  }
  if (!execError.empty()) throw Exception(execError);
  return false;
}

bool TzbPascalScriptEngine::DoProcess() {
  bool result;
  try {
    // The lambda gathers the early returns, so each normal way out passes the one Flush at the
    // end, and an exception passes the one in the handler before it travels on.
    result = [&] {
      if (!DoCompile()) return false;
      TzbScript& ps = *fPSEngine;
      InitVariables(ps);
      bool ok;
      try {
        ok = ps.Execute();
      } catch (...) {
        FreeVariables(ps);
        throw;
      }
      FreeVariables(ps);
      if (ok) return true;
      const uint32_t row = ps.ExecErrorRow();
      // A run error may show the last line too, unlike a compile error: in a script of 10 lines,
      // row 10 is shown here but not by DoCompile. Row 0 shows no source in either.
      const bool inText = row >= 1 && row <= static_cast<uint32_t>(fScript->Count());
      if (fOutput) {
        fOutput->WriteLn(ps.ExecErrorToString());
        if (inText) WriteSourcePosition(row, ps.ExecErrorCol());
        return false;
      }
      throw Exception(inText ? ps.ExecErrorToString() + "\r\n" + SourcePosition(row, ps.ExecErrorCol())
                             : ps.ExecErrorToString());
    }();
  } catch (...) {
    if (fOutput) fOutput->Flush();
    throw;
  }
  if (fOutput) fOutput->Flush();
  return result;
}

void TzbPascalScriptEngine::CompImport(TzbScript&, TzbScriptCompiler& aCompiler) {
  zbBindingCompImport(kzbHostPascalScriptEngine, zbScriptEngineUnits(), aCompiler);
}

void TzbPascalScriptEngine::ExecImport(TzbScript&, TzbScriptExec& aExec, TzbScriptClassImporter& aImporter) {
  zbBindingExecImport(kzbHostPascalScriptEngine, zbScriptEngineUnits(), aExec, aImporter);
}

// Output is declared only while a cache is set, so without one a script that names it has no such
// variable. InitVariables tests the same pointer, and the two answers must agree for the binding
// to find its variable.
void TzbPascalScriptEngine::AddVariables(TzbScript& aScript) {
  if (fOutput) aScript.AddRegisteredVariable("Output", "TzbSimpleOutputCache");
  aScript.AddRegisteredVariable("CmdParams", "TStringlist");
  aScript.AddFunction([]() { return static_cast<uint32_t>(zbGetTickCount64()); }, "function GetTickCount: Cardinal;");
  aScript.AddFunction(&zbServerDecode, "function ServerDecode(aString: string): string;");
  aScript.AddFunction(
      [](int32_t aErrorCode, const std::string& aErrorMessage) {
        throw Exception("Error " + std::to_string(aErrorCode) + ": " + aErrorMessage);
      },
      "procedure Raise(aErrorCode: Integer; const aErrorMessage: string)");
}

void TzbPascalScriptEngine::InitVariables(TzbScript& aScript) {
  if (fOutput) aScript.SetVarToInstance("Output", fOutput);
  aScript.SetVarToInstance("CmdParams", fParams.get());
}

void TzbPascalScriptEngine::FreeVariables(TzbScript&) {}

bool TzbPascalScriptEngine::LoadUnitFile(const std::string& aUnitName, std::string& aText) {
  namespace fs = std::filesystem;
  if (!IsIdentifier(aUnitName)) return false;
  std::error_code ec;
  const fs::path folder = fs::current_path(ec) / "scripts";
  if (ec) return false;
  // Folder and file are both resolved through links before they are compared. canonical also fails
  // on a path that does not exist, so a missing folder or file ends as an unknown unit.
  const fs::path realFolder = fs::canonical(folder, ec);
  if (ec) return false;
  const fs::path realFile = fs::canonical(folder / (aUnitName + ".zbscript"), ec);
  if (ec || !fs::is_regular_file(realFile, ec)) return false;
  // What resolves outside the folder (through a link) is not a unit here.
  auto inside = std::mismatch(realFolder.begin(), realFolder.end(), realFile.begin(), realFile.end());
  // The comparison runs by path elements, not characters: with the folder /app/scripts, a file in
  // /app/scripts2 is outside, though its text starts the same.
  if (inside.first != realFolder.end()) return false;
  const uintmax_t size = fs::file_size(realFile, ec);
  if (ec) return false;
  std::ifstream in(realFile, std::ios::binary);
  if (!in) return false;
  // A few bytes past the compiler's limit are enough for it to refuse the text.
  std::string bytes(static_cast<size_t>(std::min<uintmax_t>(size, kScriptMaxText + 4)), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A read that ends early sets the eof and fail flags but not bad, so a file that shrank after
  // file_size still loads; the resize then cuts the buffer to the bytes that arrived.
  if (in.bad()) return false;
  bytes.resize(static_cast<size_t>(in.gcount()));
  return DecodeUnitText(bytes, aText);
}
