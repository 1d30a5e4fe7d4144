/*
 * Turns a page that mixes markup with <% %> script into a program, runs it and leaves its output
 * in a result file. ProcessFile drives the path: it reads the page, expands the includes, converts
 * the text, lets a hook change it and executes it, and starts again when the output begins with
 * %%REDIRECT%%. Within a run, variables are declared at compile time, bound before execution and
 * released while the script still exists. TzbScriptProcessor extends those steps with server
 * objects and access to enumerated properties by name. Both processors register themselves by file
 * extension at program start.
 */
#include "web/zbwsWebScriptProcessor.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <system_error>

#include "engine/zbsrServerEngine.h"
#include "foundation/zbllOutputCache.h"
#include "host/zbsrServerDataModule.h"
#include "host/zbsrSystemStorage.h"
#include "platform/zbCodePage.h"
#include "platform/zbSystem.h"
#include "platform/zbUnicode.h"
#include "script/zbscrBridge.h"
#include "script/zbscrLexer.h"
#include "script/zbscrStdClasses.h"
#include "script/zbscrStdDateTime.h"
#include "script/zbscrStdSysUtils.h"
#include "web/zbServerLink.h"
#include "web/zbuPSI_zbServerLink.h"
#include "web/zbuPSI_zbWebServer.h"
#include "bindings/zbuPSI_zbllComponent.h"
#include "bindings/zbuPSI_zbllSimpleOutputCache.h"
#include "bindings/zbuPSI_zbllTypes.h"
#include "bindings/zbuPSI_zbsdDataDictionary.h"
#include "bindings/zbuPSI_zbsrServerEngine.h"
#include "bindings/uPSI_zbsrSystemStorage.h"

namespace {

namespace fs = std::filesystem;

std::mutex gHookLock;
std::function<void(const std::string&)> gOpenHook;  // guarded by gHookLock

// Changes ASCII letters only and ignores the locale. The bytes of UTF-8 characters pass unchanged,
// so a text keeps its length and positions found in it stay valid.
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string UpperText(std::string_view aText) {
  std::string out(aText);
  for (char& c : out) c = Upper(c);
  return out;
}

// The first aWhat in aText at or after aFrom, without regard to case.
size_t FindText(const std::string& aText, std::string_view aWhat, size_t aFrom = 0) {
  // An empty search text is never found. ReplaceAll would otherwise find it at the same place
  // forever.
  if (aWhat.empty() || aText.size() < aWhat.size()) return std::string::npos;
  for (size_t i = aFrom; i + aWhat.size() <= aText.size(); ++i) {
    size_t k = 0;
    while (k < aWhat.size() && Upper(aText[i + k]) == Upper(aWhat[k])) ++k;
    if (k == aWhat.size()) return i;
  }
  return std::string::npos;
}

// The last aWhat in aText, without regard to case.
size_t FindLastText(const std::string& aText, std::string_view aWhat) {
  size_t found = std::string::npos;
  // The search moves on by one character, not by the length of the match, so overlapping places
  // count too.
  for (size_t at = FindText(aText, aWhat); at != std::string::npos; at = FindText(aText, aWhat, at + 1)) found = at;
  return found;
}

// Every aWhat by aBy, without regard to case, left to right; replaced text
// is not searched again.
std::string ReplaceAll(const std::string& aText, std::string_view aWhat, std::string_view aBy) {
  std::string out;
  size_t from = 0;
  for (size_t at = FindText(aText, aWhat); at != std::string::npos; at = FindText(aText, aWhat, from)) {
    out.append(aText, from, at - from);
    out += aBy;
    // The position is one in aText, not in the output. ConvertPage replaces "<%" by a text that
    // contains "<%" again, and a search of the output would not end.
    from = at + aWhat.size();
  }
  out.append(aText, from, std::string::npos);
  return out;
}

// Strips spaces and all control characters. The cast to unsigned matters: with a signed char the
// bytes of UTF-8 characters would be negative, compare below the space and be cut off.
std::string Trim(const std::string& aText) {
  size_t first = 0, last = aText.size();
  while (first < last && static_cast<unsigned char>(aText[first]) <= ' ') ++first;
  while (last > first && static_cast<unsigned char>(aText[last - 1]) <= ' ') --last;
  return aText.substr(first, last - first);
}

// CR, LF and CR LF each end a line.
std::vector<std::string> SplitLines(const std::string& aText) {
  std::vector<std::string> lines;
  std::string line;
  for (size_t i = 0; i < aText.size(); ++i) {
    const char c = aText[i];
    if (c == '\r' || c == '\n') {
      lines.push_back(std::move(line));
      line.clear();
      // Skips the LF of a CR LF, so the pair ends one line and not two: "a\r\n\rb" gives "a", an
      // empty line and "b".
      if (c == '\r' && i + 1 < aText.size() && aText[i + 1] == '\n') ++i;
    } else {
      line += c;
    }
  }
  // A last line without a line end is kept, while a line end at the very end adds no empty line:
  // "a\r\n" gives only "a".
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

std::string JoinLines(const std::vector<std::string>& aLines) {
  std::string out;
  for (const std::string& line : aLines) out += line + "\r\n";
  return out;
}

// The text of a file as UTF-8: a byte-order mark decides, else the system's
// 8-bit code page. A text past the compiler's limit is refused.
std::string ReadTextFile(const std::string& aRealPath) {
  {
    // The hook runs under the lock, so it cannot be replaced during the call. It must not set a
    // hook or read a page through this function, since that would lock the same mutex twice in one
    // thread.
    std::lock_guard guard(gHookLock);
    if (gOpenHook) gOpenHook(aRealPath);
  }
  std::ifstream in(aRealPath, std::ios::binary);
  // The message may end up in a page, so it is escaped and names the file without its folder.
  if (!in) throw Exception("Cannot open file \"" + zbHTMLEscape(fs::path(aRealPath).filename().string()) + "\"");
  std::string bytes;
  char buffer[64 * 1024];
  // The last read usually fills only a part of the buffer and fails; gcount tells that bytes
  // arrived, and they are still appended.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    bytes.append(buffer, static_cast<size_t>(in.gcount()));
    // Checked after each block, so a huge file is given up at most 64 KiB past the limit instead
    // of being read whole.
    if (bytes.size() > kScriptMaxText) throw Exception("The page is too large");
  }
  if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) return bytes.substr(3);
  std::u16string wide;
  if (bytes.size() >= 2 && (bytes.compare(0, 2, "\xFF\xFE") == 0 || bytes.compare(0, 2, "\xFE\xFF") == 0)) {
    // The mark FE FF means the high byte comes first: the bytes FE FF 00 41 give lo 41 and hi 00,
    // the letter A. A single byte left over at the end is ignored.
    const bool big = bytes[0] == '\xFE';
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
      auto lo = static_cast<unsigned char>(bytes[big ? i + 1 : i]);
      auto hi = static_cast<unsigned char>(bytes[big ? i : i + 1]);
      wide.push_back(static_cast<char16_t>(lo | (hi << 8)));
    }
  } else if (!zbCodePageToUtf16(0, bytes, wide)) {
    throw Exception("The page cannot be read in the system's code page");
  }
  return zbUtf16ToUtf8(wide);
}

bool Inside(const fs::path& aFolder, const fs::path& aFile) {
  // Compares whole path components, not characters, so /srv/docs/a is not taken to be inside
  // /srv/doc. A trailing slash gives the folder an empty last component, which is allowed to have
  // no partner.
  auto at = std::mismatch(aFolder.begin(), aFolder.end(), aFile.begin(), aFile.end());
  return at.first == aFolder.end() || (std::next(at.first) == aFolder.end() && at.first->empty());
}

// The native class's name for error texts.
std::string ClassOf(TObject* aObject) { return aObject ? aObject->ClassName() : std::string("nil"); }

}  // namespace

void zbSetPageFileOpenHook(std::function<void(const std::string& aRealPath)> aHook) {
  // An empty function switches the hook off, since ReadTextFile tests it before the call.
  std::lock_guard guard(gHookLock);
  gOpenHook = std::move(aHook);
}

// Built on the first call and kept. CompImport and ExecImport both pass this list, so the compiler
// and the runtime work with the same units in the same order.
TzbBindingCatalogue zbServerPageUnits() noexcept {
  // The server engine units come after those of the pages; a unit the
  // server engine's list repeats is found at its first place.
  static const std::vector<const TzbBindingUnit*> kUnits = [] {
    std::vector<const TzbBindingUnit*> all = {
        &kzbStdBaseClassesUnit,   &kzbStdClassesUnit,       &kzbStdDateTimeUnit,
        &kzbStdSysUtilsUnit,      &kzbuPSI_zbWebServerUnit, &kzbuPSI_zbllSimpleOutputCacheUnit,
        &kzbuPSI_zbllTypesUnit,   &kzbuPSI_zbllComponentUnit, &kzbuPSI_zbServerLinkUnit};
    for (const TzbBindingUnit* u : zbServerScriptEngineUnits())
      if (std::find(all.begin(), all.end(), u) == all.end()) all.push_back(u);
    all.push_back(&kuPSI_zbsrSystemStorageUnit);
    all.push_back(&kzbuPSI_zbsdDataDictionaryUnit);
    return all;
  }();
  return kUnits;
}

// ---------------------------------------------------------------------------
// TzbBaseROPSProcessor

TzbBaseROPSProcessor::TzbBaseROPSProcessor(TzbHTTPRequest* aRequest) : TzbWebScriptProcessor(aRequest) {}

TzbBaseROPSProcessor::~TzbBaseROPSProcessor() = default;

// Resolves both the folder and the file to real paths before comparing them, so ".." and symbolic
// links are followed first. With the folder /srv/doc the name "../x.inc" becomes /srv/x.inc and is
// refused. The real path is returned, so the caller opens the path that was compared.
std::string TzbBaseROPSProcessor::ResolveInside(const std::string& aName, const std::string& aWhat) const {
  std::error_code ec;
  const fs::path base = fs::canonical(BaseDir(), ec);
  if (ec) throw Exception("The document folder is not available");
  // A name with a leading slash is taken as a path of the file system, not as one below the
  // document folder; it too must lie inside the folder.
  const fs::path named = !aName.empty() && aName[0] == '/' ? fs::path(aName) : fs::path(BaseDir()) / aName;
  // This fails for a file that does not exist, which is reported together with folders and other
  // things that are not regular files.
  const fs::path real = fs::canonical(named, ec);
  if (ec || !fs::is_regular_file(real, ec))
    throw Exception("Cannot open the file of " + zbHTMLEscape(aWhat));
  if (!Inside(base, real)) throw Exception("Refused: " + zbHTMLEscape(aWhat) + " names a file outside the document folder");
  return real.string();
}

// Replaces one directive after another and calls itself for each included file. aDepth grows with
// the nesting and also stops a file that includes itself; aCount is shared by all levels and
// limits the includes of the page as a whole.
std::string TzbBaseROPSProcessor::ResolveText(const std::string& aText, int aDepth, int& aCount) const {
  static constexpr std::string_view kDirective = "<!--#INCLUDE";
  std::string text = aText;
  size_t from = 0;
  for (;;) {
    const size_t start = FindText(text, kDirective, from);
    if (start == std::string::npos) return text;
    const size_t close = text.find("-->", start);
    if (close == std::string::npos) throw Exception("Include directive without \"-->\"");
    const std::string directive = text.substr(start, close + 3 - start);
    if (aDepth >= zbMaxIncludeDepth)
      throw Exception("Refused: " + zbHTMLEscape(directive) + " nests includes deeper than " +
                      std::to_string(zbMaxIncludeDepth));
    if (++aCount > zbMaxIncludeCount)
      throw Exception("Refused: " + zbHTMLEscape(directive) + " exceeds " + std::to_string(zbMaxIncludeCount) +
                      " includes");
    // Searched within the directive only, so a FILE=" further down the page is not taken for this
    // one. In <!--#INCLUDE FILE="a.inc"--> it is found at 13, the name starts at 19 and the
    // closing quote is at 24, which gives the 5 characters of a.inc.
    const size_t file = FindText(directive, "FILE=\"");
    const size_t end = file == std::string::npos ? std::string::npos : directive.find('"', file + 6);
    if (end == std::string::npos) throw Exception("Include directive without a file name: " + zbHTMLEscape(directive));
    const std::string name = directive.substr(file + 6, end - file - 6);
    const std::string included = ResolveText(ReadTextFile(ResolveInside(name, directive)), aDepth + 1, aCount);
    // The line ends on both sides keep the included text from running into its surroundings: "a",
    // an include holding "x", and "b" become the lines "a", "x", an empty one and "b".
    const std::string inserted = "\r" + JoinLines(SplitLines(included)) + "\r";
    text = text.substr(0, start) + inserted + text.substr(close + 3);
    // Tested at every level after every insertion, so files that include each other many times
    // cannot grow the text far past the limit.
    if (text.size() > kScriptMaxText) throw Exception("The page is too large");
    // The inserted text has its own directives resolved already; the search continues behind it.
    from = start + inserted.size();
  }
}

void TzbBaseROPSProcessor::ResolveIncludes() {
  const std::string text = fScript.Text();
  if (FindText(text, "<!--#INCLUDE") == std::string::npos) return;
  // Starts at zero for each page, so the target of a redirect has the full number of includes
  // again.
  int count = 0;
  fScript.SetText(ResolveText(text, 0, count));
}

// Puts the markers on lines of their own, then turns each line into a statement according to the
// side of the markers it is on. "a<%=x%>b" becomes Output.Write('a'); then Output.Write(x); and
// Output.Write('b'); with an empty line in place of each marker. The number of lines does not
// change in the loop.
std::string TzbBaseROPSProcessor::ConvertPage(const std::string& aPage) {
  std::string text = ReplaceAll(aPage, "<%", "\r<%\r");
  text = ReplaceAll(text, "%>", "\r%>\r");
  // The long form is shortened first, so that the next two steps can lengthen both forms alike.
  // Without it Server.Request( would become Server.Server.Request(.
  text = ReplaceAll(text, "Server.request", "Request");
  text = ReplaceAll(text, "request(", "Server.Request(");
  text = ReplaceAll(text, "request (", "Server.Request(");
  std::vector<std::string> lines = SplitLines(text);
  bool code = false;
  for (std::string& line : lines) {
    const std::string trimmed = Trim(line);
    if (trimmed == "<%") {
      code = true;
      // The marker is emptied, not removed, and the test for empty lines below then skips it.
      line.clear();
    } else if (trimmed == "%>") {
      code = false;
      line.clear();
    }
    // Empty lines of the markup produce no output statement; a line of spaces does.
    if (line.empty()) continue;
    if (!code) {
      std::string doubled;
      // A quote inside a quoted script string is written twice: it's becomes 'it''s'.
      for (const char c : line) doubled += c == '\'' ? std::string("''") : std::string(1, c);
      line = "Output.Write('" + doubled + "');";
    } else {
      if (trimmed.empty() || trimmed[0] == '\'') continue;
      const size_t session = FindText(trimmed, "SESSION('");
      // The first equals sign tells reading from assigning: none, or one before Session, means the
      // variable is read. In "x := Session('n');" it stands before, and the line becomes x :=
      // Server.GetVar('n');.
      const size_t equals = trimmed.find('=');
      if (session != std::string::npos && (equals == std::string::npos || equals < session)) {
        line = trimmed.substr(0, session) + "Server.GetVar('" + trimmed.substr(session + 9);
      } else if (session != std::string::npos) {
        // Session('name') := value; assigns to the session variable.
        const size_t nameEnd = trimmed.find("')", session + 9);
        const size_t assign = nameEnd == std::string::npos ? std::string::npos : trimmed.find_first_not_of(" \t", nameEnd + 2);
        if (assign != std::string::npos && trimmed.compare(assign, 2, ":=") == 0) {
          std::string value = Trim(trimmed.substr(assign + 2));
          // The semicolon must go, since the value moves inside the brackets of a call:
          // "Session('n') := x;" becomes Server.SetVar('n', x);.
          if (!value.empty() && value.back() == ';') value = Trim(value.substr(0, value.size() - 1));
          line = trimmed.substr(0, session) + "Server.SetVar('" + trimmed.substr(session + 9, nameEnd - session - 9) +
                 "', " + value + ");";
        }
      } else if (trimmed[0] == '=') {
        line = "Output.Write(" + Trim(trimmed.substr(1)) + ");";
      }
    }
    const size_t last = FindLastText(line, "output.write(");
    // A statement at the very start of the line, as the ones generated above, keeps Write. One
    // further in gets "Ln" inserted before its bracket, 12 characters on: "if a then
    // Output.Write(b);" becomes "if a then Output.WriteLn(b);". A WriteLn later in the line leaves
    // it unchanged.
    if (last != std::string::npos && last > 0) {
      const size_t ln = FindLastText(line, "output.writeln(");
      if (ln == std::string::npos || ln <= last) line.insert(last + 12, "Ln");
    }
  }
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) out += (i ? "\r\n" : "") + lines[i];
  return out;
}

// Runs after the includes are expanded, because an included file can hold markup and <% %> blocks
// of its own. From here on fScript holds the program and no longer the page.
void TzbBaseROPSProcessor::Prepare(TzbHTTPRequest*) { fScript.SetText(ConvertPage(fScript.Text())); }

// Positions come in counted from 1 and are shown counted from 0; 0 stands for no position. For row
// 3 and column 5 it quotes the third line, prints "Line: 2, Column: 4" and puts the mark behind
// four dashes, under the fifth character. A row outside the script gives an empty line.
std::string TzbBaseROPSProcessor::ErrorPage(const std::string& aMessage, uint32_t aRow, uint32_t aCol) const {
  const std::string line =
      aRow >= 1 && static_cast<int>(aRow) <= fScript.Count() ? fScript.Strings(static_cast<int>(aRow) - 1) : "";
  const uint32_t row = aRow > 0 ? aRow - 1 : 0;
  const uint32_t col = aCol > 0 ? aCol - 1 : 0;
  return "<pre>" + zbHTMLEscape(aMessage) + "\r" + zbHTMLEscape(fFileName) + "\r" + "Line: " + std::to_string(row) +
         ", Column: " + std::to_string(col) + "\r" + zbHTMLEscape(line) + "\r" + std::string(col, '-') + "^";
}

void TzbBaseROPSProcessor::CompImport(TzbScript&, TzbScriptCompiler& aCompiler) {
  zbBindingCompImport(Host(), zbServerPageUnits(), aCompiler);
}

void TzbBaseROPSProcessor::ExecImport(TzbScript&, TzbScriptExec& aExec, TzbScriptClassImporter& aImporter) {
  // Kept for FindEnumProperty, which looks up a property's read and write functions through it.
  fImporter = &aImporter;
  zbBindingExecImport(Host(), zbServerPageUnits(), aExec, aImporter);
}

// Only declares names and types for the compiler. InitVariables binds the objects later under the
// same names, so the two methods must be changed together.
void TzbBaseROPSProcessor::AddVariables(TzbScript& aScript) {
  aScript.AddRegisteredVariable("Output", "TzbSimpleOutputCache");
  aScript.AddRegisteredVariable("Server", "TzbHTTPRequest");
  aScript.AddFunction([](const std::string& aText) { return zbURLDecode(aText); },
                      "function ServerDecode(aString: string): string;");
}

void TzbBaseROPSProcessor::InitVariables(TzbScript& aScript, TzbHTTPRequest* aRequest) {
  // The script gets a plain pointer; fResult still owns the cache and has to outlive the script.
  aScript.SetVarToInstance("Output", fResult.get());
  aScript.SetVarToInstance("Server", aRequest);
}

// Compiles and runs fScript, and saves the output to fResultfileName. Compile errors are raised at
// once, before a result is written. An error during the run is kept until the variables are freed
// and the output is saved, and only then raised.
void TzbBaseROPSProcessor::Execute(TzbHTTPRequest* aRequest) {
  auto script = std::make_unique<TzbScript>();
  fResult = std::make_unique<TzbSimpleOutputCache>(nullptr);
  TzbScript& ps = *script;
  ps.SetScript(fScript.Text());
  ps.SetOnCompImport([this](TzbScript& aSender, TzbScriptCompiler& aCompiler) { CompImport(aSender, aCompiler); });
  ps.SetOnExecImport([this](TzbScript& aSender, TzbScriptExec& aExec, TzbScriptClassImporter& aImporter) {
    ExecImport(aSender, aExec, aImporter);
  });
  // Declares the variables during Compile, so it has to be set before that call.
  ps.SetOnCompile([this](TzbScript& aSender) { AddVariables(aSender); });
  if (!ps.Compile()) {
    if (ps.CompilerMessageCount() > 0)
      throw Exception(ErrorPage(ps.CompilerErrorToStr(0), ps.CompilerMessageRow(0), ps.CompilerMessageCol(0)));
    // A program that compiles but does not load names an unbound member.
    if (!ps.ExecErrorToString().empty())
      throw Exception(ErrorPage(ps.ExecErrorToString(), ps.ExecErrorRow(), ps.ExecErrorCol()));
    throw Exception("unknown compiler error");
  }
  InitVariables(ps, aRequest);
  ps.SetOnAfterExecute([this](TzbScript& aSender) { AfterExecute(aSender); });
  bool ok = false;
  std::string failure;
  try {
    ok = ps.Execute();
    if (!ok) failure = ErrorPage(ps.ExecErrorToString(), ps.ExecErrorRow(), ps.ExecErrorCol());
  } catch (const std::exception& e) {
    // Caught and stored instead of passed on, since leaving here would skip FreeVariables and the
    // saving of the result.
    failure = ErrorPage(e.what(), ps.ExecErrorRow(), ps.ExecErrorCol());
  }
  // Needs the script alive: a derived class releases objects through its Exec.
  FreeVariables(ps);
  // A script's event must not outlive its run.
  fResult->SetOnFlush({});
  // Also done after a failed run, so what the page wrote up to the error is in the file.
  fResult->SaveToFile(fResultfileName);
  // The script goes first because its variable Output points to the cache in fResult.
  script.reset();
  fResult.reset();
  if (!failure.empty()) throw Exception(failure);
}

// Each turn of the loop handles one page and returns unless its output asks for a redirect. All
// pages of a redirect chain write to the same result file, each in place of the one before.
int32_t TzbBaseROPSProcessor::ProcessFile(const std::string& aFileName, const std::string& aParams,
                                          const std::string& aResultFile, TzbHTTPRequest* aRequest) {
  // The web server resolved and decoded the page's path and the parameters.
  fResultfileName = aResultFile;
  fFileName = aFileName;
  fParams = aParams;
  for (int redirects = 0;; ++redirects) {
    std::error_code ec;
    const fs::path real = fs::canonical(fFileName, ec);
    if (ec) throw Exception("Cannot open file \"" + zbHTMLEscape(fs::path(fFileName).filename().string()) + "\"");
    fScript.SetText(ReadTextFile(real.string()));
    ResolveIncludes();
    Prepare(aRequest);
    if (fOnBeforeProcess) {
      std::string text = fScript.Text();
      // The hook sees the converted program, not the page, and what it leaves in the text is what
      // runs.
      fOnBeforeProcess(this, text);
      fScript.SetText(text);
    }
    Execute(aRequest);

    // The output is read back into fScript, which replaces the program, only to look at its first
    // line. The size limit and the open hook of ReadTextFile apply to it as they do to a page.
    fScript.SetText(ReadTextFile(fResultfileName));
    if (fScript.Count() == 0) return 0;
    const std::string first = fScript.Strings(0);
    // The marker has 12 characters and counts only at the very start of the output, in upper or
    // lower case.
    if (first.size() < 12 || UpperText(first.substr(0, 12)) != "%%REDIRECT%%") return 0;
    // redirects holds the number followed so far. With a limit of 2 the values 0 and 1 pass and 2
    // is refused, so exactly two redirects are followed.
    if (redirects >= zbMaxRedirects)
      throw Exception("Refused: %%REDIRECT%% followed more than " + std::to_string(zbMaxRedirects) + " times in a row");
    std::string target = Trim(first.substr(12));
    if (const size_t query = target.find('?'); query != std::string::npos) {
      // The question mark stays in fParams but not in what the request gets: "b.rops?x=1" gives
      // "?x=1" here, "x=1" below and the file b.rops. Without a question mark the previous
      // parameters stay in force.
      fParams = target.substr(query);
      target.erase(query);
      // The page reads its parameters from the request.
      struct TAccess : TzbHTTPRequest {
        using TzbHTTPRequest::SetParams;
      };
      // The using declaration makes the inherited method nameable here, yet the pointer still
      // belongs to TzbHTTPRequest. It can therefore be called on aRequest, which is not a TAccess.
      if (aRequest) (aRequest->*(&TAccess::SetParams))(fParams.substr(1));
    }
    // The target is looked up from the document folder, not from the folder of the redirecting
    // page, and has to be an existing file inside it.
    fFileName = ResolveInside(target, "%%REDIRECT%%" + first.substr(12));
  }
}

// ---------------------------------------------------------------------------
// TzbROPSProcessor

const TzbBindingHost& TzbROPSProcessor::Host() const noexcept { return kzbHostROPSProcessor; }

// ---------------------------------------------------------------------------
// TzbScriptProcessor

struct TzbScriptProcessor::TEnumProperty {
  // Points into the importer's tables and owns nothing, so it is used at once and not kept beyond
  // the call.
  const TzbScriptEntry* Entry = nullptr;
  const TzbScriptType* Type = nullptr;
};

TzbScriptProcessor::TzbScriptProcessor(TzbHTTPRequest* aRequest) : TzbBaseROPSProcessor(aRequest) {}

TzbScriptProcessor::~TzbScriptProcessor() = default;

const TzbBindingHost& TzbScriptProcessor::Host() const noexcept { return kzbHostScriptProcessor; }

void TzbScriptProcessor::AddVariables(TzbScript& aScript) {
  TzbBaseROPSProcessor::AddVariables(aScript);
  // Marks the time in which the enumerated property functions can work; FreeVariables sets it back
  // to null.
  fRunning = &aScript;
  aScript.AddRegisteredVariable("ZBServer", "TTZBServerLink");
  // The engine and system database are bound once their units declare them.
  fHasServerEngine = aScript.AddRegisteredVariable("ServerEngine", "TzbServerEngine");
  fHasSystemDB = aScript.AddRegisteredVariable("SystemDB", "TzbSystemDatabase");
  // Cut to 32 bits, so the script's count starts again from 0 after 2^32 ms, about 49.7 days.
  aScript.AddFunction([]() { return static_cast<uint32_t>(zbGetTickCount64()); }, "function GetTickCount: cardinal;");
  aScript.AddFunction([this](TObject* aInstance, const std::string& aName) { return GetEnumProp(aInstance, aName); },
                      "function GetEnumProp(AInstance: TObject; const APropName: string): string;");
  aScript.AddFunction([this](TObject* aInstance, const std::string& aName,
                             const std::string& aValue) { SetEnumProp(aInstance, aName, aValue); },
                      "procedure SetEnumProp(AInstance: TObject; const APropName: string; const Value: string);");
}

void TzbScriptProcessor::InitVariables(TzbScript& aScript, TzbHTTPRequest* aRequest) {
  TzbBaseROPSProcessor::InitVariables(aScript, aRequest);
  fServerLink = std::make_unique<TTZBServerLink>();
  if (aRequest) fServerLink->SetUser(aRequest->User());
  aScript.SetVarToInstance("ZBServer", fServerLink.get());
  // Without a server data module the variable stays declared but is not bound.
  if (fHasServerEngine)
    if (TdmServer* module = zbGetServerDataModule()) aScript.SetVarToInstance("ServerEngine", module->ServerEngine);
  if (fHasSystemDB) {
    try {
      // A database that cannot be opened does not stop the page: by either way of failing the
      // pointer ends up null, and SystemDB is bound to that.
      if (!zbOpenSystemDatabase(SystemDatabase)) SystemDatabase.reset();
    } catch (const Exception&) {
      SystemDatabase.reset();
    }
    aScript.SetVarToInstance("SystemDB", SystemDatabase.get());
  }
}

void TzbScriptProcessor::FreeVariables(TzbScript& aScript) {
  TzbBaseROPSProcessor::FreeVariables(aScript);
  fRunning = nullptr;
  // The page's cursor wrappers close their cursors before the database goes.
  zbReleaseScriptCursorWrappers(&aScript.Exec());
  SystemDatabase.reset();
  fServerLink.reset();
}

// Needs two sources: the importer has the functions that read and write, the compiler has the
// property's type and its value names. A class that does not fit the instance, or whose property
// is indexed, is not an enumeration or lacks the wanted direction, is passed over and the search
// goes on. The first match wins.
TzbScriptProcessor::TEnumProperty TzbScriptProcessor::FindEnumProperty(TObject* aInstance,
                                                                       const std::string& aPropName, bool aWrite) {
  if (!aInstance) zbScriptRaise(TzbScriptRunMsg::NilObject);
  if (fImporter && fRunning) {
    const std::string key = zbScriptKey(aPropName);
    for (const auto& rc : fImporter->Classes()) {
      if (!rc->IsInstance || !rc->IsInstance(aInstance)) continue;
      auto at = rc->Properties.find(key);
      if (at == rc->Properties.end()) continue;
      const TzbScriptClass* cls = fRunning->Compiler().FindClass(rc->Name);
      const TzbScriptProperty* prop = cls ? cls->FindProperty(aPropName) : nullptr;
      if (!prop || !prop->Type || prop->Type->Kind != TzbScriptTypeKind::Enum || !prop->IndexTypes.empty()) continue;
      // The pair holds the reading function first and the writing one second.
      const TzbScriptEntry& entry = aWrite ? at->second.second : at->second.first;
      if (!entry) continue;
      return {&entry, prop->Type};
    }
  }
  throw Exception("Unknown enumerated property \"" + aPropName + "\" of class " + ClassOf(aInstance));
}

std::string TzbScriptProcessor::GetEnumProp(TObject* aInstance, const std::string& aPropName) {
  const TEnumProperty prop = FindEnumProperty(aInstance, aPropName, false);
  // Calls the reader as the script runtime would, with the instance as Self; the value comes back
  // in call.Result.
  TzbScriptCall call;
  call.Exec = &fRunning->Exec();
  call.Self = aInstance;
  call.ResultType = prop.Type;
  prop.Entry->Fn(call);
  const int64_t value = zbscr_detail::Ordinal(call.Result);
  // A value that has no name is given as its number: with three names, 5 yields "5".
  if (value < 0 || value >= static_cast<int64_t>(prop.Type->EnumNames.size())) return std::to_string(value);
  return prop.Type->EnumNames[static_cast<size_t>(value)];
}

void TzbScriptProcessor::SetEnumProp(TObject* aInstance, const std::string& aPropName, const std::string& aValue) {
  const TEnumProperty prop = FindEnumProperty(aInstance, aPropName, true);
  const std::vector<std::string>& names = prop.Type->EnumNames;
  // Names are compared by their script key, the form in which properties are looked up too. A
  // number is not accepted in place of a name.
  const std::string key = zbScriptKey(aValue);
  auto at = std::find_if(names.begin(), names.end(), [&](const std::string& n) { return zbScriptKey(n) == key; });
  if (at == names.end())
    throw Exception("Unknown value \"" + aValue + "\" of the enumerated property \"" + aPropName + "\"");
  TzbScriptCall call;
  call.Exec = &fRunning->Exec();
  call.Self = aInstance;
  // The place in the list is the value itself: among the names a, b and c the text "b" passes 1.
  call.Args.push_back(TzbScriptValue(static_cast<int64_t>(at - names.begin())));
  call.Types.push_back(prop.Type);
  prop.Entry->Fn(call);
}

// ---------------------------------------------------------------------------

namespace {

std::unique_ptr<TzbWebScriptProcessor> NewROPSProcessor(TzbHTTPRequest* aRequest) {
  return std::make_unique<TzbROPSProcessor>(aRequest);
}

std::unique_ptr<TzbWebScriptProcessor> NewScriptProcessor(TzbHTTPRequest* aRequest) {
  return std::make_unique<TzbScriptProcessor>(aRequest);
}

// Runs while static objects are initialised, before main, so the registry has to work that early.
// The constant exists only to have the registration run.
[[maybe_unused]] const bool kRegistered = [] {
  TzbProcessorRegistry::Register(".rops", &NewROPSProcessor);
  TzbProcessorRegistry::Register(".zbscript", &NewScriptProcessor);
  return true;
}();

}  // namespace
