#pragma once
// Server pages: a page file becomes a script program that runs inside the
// server, and the text it writes becomes the reply.
//
//   ProcessFile(page, params, result file)
//     load the page (a byte-order mark decides the encoding, else the
//     system's 8-bit code page) -> ResolveIncludes -> Prepare (page text to
//     script text) -> OnBeforeProcess -> Execute (compile, run, save the
//     output as UTF-8 into the result file) -> a result starting with
//     "%%REDIRECT%%name[?params]" runs that page into the same file
//
// A page mixes literal text with script blocks between "<%" and "%>";
// "<%=x%>" writes x. Nothing is added around the converted text, so a page
// carries its own "begin" and "end.".
//
// Files a page names: an include ("<!--#include file="name"-->") or a
// redirection names a file relative to BaseDir unless the name begins with
// "/"; either way the file's real path must lie inside the real path of
// BaseDir. Includes nest at most zbMaxIncludeDepth deep and
// zbMaxIncludeCount in all, redirections follow at most zbMaxRedirects in a
// row; a refusal fails the page (500) naming the directive, never what the
// file holds.
//
// Errors: compile and run errors fail the page with an error page naming
// the message, the page file, the line and column in the converted script
// and that line (all HTML-escaped). After a run error the output written so
// far is in the result file.
//
// Threads: a processor serves one page on its request's thread; nothing of
// a run is shared with another request.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/zbStringList.h"
#include "script/zbscrBinding.h"
#include "script/zbscrScript.h"
#include "web/zbwsBaseWebServer.h"

class TTZBServerLink;
class TzbSimpleOutputCache;
class TzbSystemDatabase;

inline constexpr int zbMaxIncludeDepth = 16;
inline constexpr int zbMaxIncludeCount = 256;
inline constexpr int zbMaxRedirects = 8;

// Gets the converted script before it runs and may change it.
using TzbWebScriptProcessorBeforeProcess = std::function<void(TzbWebScriptProcessor* aSender, std::string& aScript)>;

// Told of every file a page run opens (its real path), before it is read:
// tests check that nothing outside the document folder is opened. Nil: none.
void zbSetPageFileOpenHook(std::function<void(const std::string& aRealPath)> aHook);

// The units server pages import from: the standard units, the request and
// output cache units, the engine types, the component framework and the
// server link.
TzbBindingCatalogue zbServerPageUnits() noexcept;

// Loads pages, resolves includes, drives conversion and execution and
// follows redirections; converts "<%" "%>" pages and runs them.
class TzbBaseROPSProcessor : public TzbWebScriptProcessor {
 public:
  explicit TzbBaseROPSProcessor(TzbHTTPRequest* aRequest);
  ~TzbBaseROPSProcessor() override;

  int32_t ProcessFile(const std::string& aFileName, const std::string& aParams, const std::string& aResultFile,
                      TzbHTTPRequest* aRequest) override;

  // The page text, then the script text, then the result text.
  TStringList& Script() noexcept { return fScript; }
  const std::string& FileName() const noexcept { return fFileName; }
  const std::string& Params() const noexcept { return fParams; }
  // For the processor's users; nothing here fills it.
  TStringList& CustomObjects() noexcept { return fCustomObjects; }
  const TzbWebScriptProcessorBeforeProcess& OnBeforeProcess() const noexcept { return fOnBeforeProcess; }
  void SetOnBeforeProcess(TzbWebScriptProcessorBeforeProcess aValue) { fOnBeforeProcess = std::move(aValue); }

  // Replaces every include directive of Script by the named file's lines.
  virtual void ResolveIncludes();
  // Script: the page text becomes the script text.
  virtual void Prepare(TzbHTTPRequest* aRequest);
  // Compiles and runs Script into the result file; failures raise with the
  // error page as their message.
  virtual void Execute(TzbHTTPRequest* aRequest);

  // The conversion of Prepare on its own.
  static std::string ConvertPage(const std::string& aPage);

 protected:
  virtual void AfterExecute(TzbScript& aScript) { (void)aScript; }
  virtual const TzbBindingHost& Host() const noexcept = 0;
  virtual void CompImport(TzbScript& aSender, TzbScriptCompiler& aCompiler);
  virtual void ExecImport(TzbScript& aSender, TzbScriptExec& aExec, TzbScriptClassImporter& aImporter);
  virtual void AddVariables(TzbScript& aScript);
  virtual void InitVariables(TzbScript& aScript, TzbHTTPRequest* aRequest);
  virtual void FreeVariables(TzbScript& aScript) { (void)aScript; }

  // The importer of the current run (set by ExecImport), for routines that
  // look at the bound classes.
  TzbScriptClassImporter* fImporter = nullptr;

 private:
  // The real path of aName inside BaseDir; raises naming aWhat otherwise.
  std::string ResolveInside(const std::string& aName, const std::string& aWhat) const;
  std::string ResolveText(const std::string& aText, int aDepth, int& aCount) const;
  std::string ErrorPage(const std::string& aMessage, uint32_t aRow, uint32_t aCol) const;

  TzbWebScriptProcessorBeforeProcess fOnBeforeProcess;
  TStringList fScript;
  std::string fResultfileName;
  std::string fFileName;
  std::string fParams;
  TStringList fCustomObjects;
  std::unique_ptr<TzbSimpleOutputCache> fResult;
};

// ".rops" pages.
class TzbROPSProcessor : public TzbBaseROPSProcessor {
 public:
  using TzbBaseROPSProcessor::TzbBaseROPSProcessor;

 protected:
  const TzbBindingHost& Host() const noexcept override;
};

// ".zbscript" pages: also the server link ("ZBServer"), the server engine,
// the system database and the routines GetTickCount, GetEnumProp and
// SetEnumProp.
class TzbScriptProcessor : public TzbBaseROPSProcessor {
 public:
  explicit TzbScriptProcessor(TzbHTTPRequest* aRequest);
  ~TzbScriptProcessor() override;

  // The name of the current value of an enumerated property the bindings
  // bind for the object's class; an unknown property raises.
  std::string GetEnumProp(TObject* aInstance, const std::string& aPropName);
  // Sets it by value name; an unknown property or value name raises.
  void SetEnumProp(TObject* aInstance, const std::string& aPropName, const std::string& aValue);

 protected:
  const TzbBindingHost& Host() const noexcept override;
  void AddVariables(TzbScript& aScript) override;
  void InitVariables(TzbScript& aScript, TzbHTTPRequest* aRequest) override;
  void FreeVariables(TzbScript& aScript) override;

 private:
  struct TEnumProperty;
  TEnumProperty FindEnumProperty(TObject* aInstance, const std::string& aPropName, bool aWrite);

  TzbScript* fRunning = nullptr;  // the script of the current run
  std::unique_ptr<TTZBServerLink> fServerLink;
  std::unique_ptr<TzbSystemDatabase> SystemDatabase;
  bool fHasServerEngine = false;
  bool fHasSystemDB = false;
};
