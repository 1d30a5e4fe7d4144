#pragma once
// Scripts of the server script engine over the dataset components: the
// query fixture's engine with its SQL engine and table T (ID, Name, Data,
// a hidden Secret), and a script engine handed that engine.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/zbllOutputCache.h"
#include "platform/zbStringList.h"
#include "tests/client/zbQueryTestSupport.h"
#include "bindings/zbsscrServerScriptingEngine.h"

namespace zbScriptDatasetTesting {

class ScriptDatasetTest : public zbQueryTesting::QueryTest {
 protected:
  void SetUp() override {
    QueryTest::SetUp();
    if (HasFatalFailure()) return;
    fScripts = NewScripts(fFlushes);
  }
  void TearDown() override {
    fRoot->Free();
    fRoot = nullptr;
    QueryTest::TearDown();
  }
  TzbServerScriptEngine* NewScripts(std::vector<std::string>& aFlushes) {
    auto* cache = new TzbSimpleOutputCache(fRoot);
    cache->SetOnFlush([&aFlushes](TObject*, const std::string& aText) { aFlushes.push_back(aText); });
    auto* scripts = new TzbServerScriptEngine(fRoot);
    scripts->SetOutput(cache);
    scripts->SetServerEngine(fEngine.get());
    return scripts;
  }
  // The script text opens S (a TzbSession on ServerEngine) and D (a
  // TzbDatabase over the fixture's folder) before aBody and frees both
  // after it.
  std::string WithDatabase(const std::string& aVars, const std::string& aBody) const {
    return "var S: TzbSession; D: TzbDatabase;" + aVars +
           "\nbegin\n  S := TzbSession.Create(nil);\n  D := TzbDatabase.Create(nil); D.Name := 'D1';\n  try\n"
           "    S.ServerEngine := ServerEngine; S.UserName := 'alice'; S.Password := 'x';\n"
           "    D.Session := S; D.AliasPath := '" + fTemp.Path() + "'; D.Open;\n" + aBody +
           "\n  finally\n    D.Free; S.Free;\n  end;\nend.";
  }
  static bool Run(TzbServerScriptEngine& aScripts, std::vector<std::string>& aFlushes, const std::string& aText) {
    TStringList lines;
    lines.SetText(aText);
    aScripts.SetScript(lines);
    aFlushes.clear();
    return aScripts.Process();
  }
  bool Run(const std::string& aText) { return Run(*fScripts, fFlushes, aText); }
  std::string Out() const {
    std::string all;
    for (const std::string& f : fFlushes) all += f;
    return all;
  }
  std::vector<std::string> Names() { return Column("SELECT Name FROM T ORDER BY ID"); }

  TzbComponent* fRoot = new TzbComponent(nullptr);
  TzbServerScriptEngine* fScripts = nullptr;
  std::vector<std::string> fFlushes;
};

}  // namespace zbScriptDatasetTesting
