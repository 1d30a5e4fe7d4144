#include "engine/zbsrServerSession.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "dictionary/zbsdLocaleDescriptor.h"
#include "engine/zbsrAliasHandler.h"
#include "foundation/zbllComponent.h"
#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllSettings.h"
#include "platform/zbStringList.h"
#include "tests/engine/zbsdServerEngineDouble.h"
#include "tests/engine/zbsrEngineTestSupport.h"
#include "tests/zbTestSupport.h"

namespace {

std::string LastMessage() {
  uint32_t code = 0;
  std::string text;
  EzbBaseException::GetLastConvertedException(code, text);
  return text;
}

using Session = TEngineTest;

// --- Paths and folders ---------------------------------------------------------

TEST_F(Session, APathInAnySpellingReachesOneFolder) {
  const std::string data = fTemp.MakeDir("Data");
  const std::string key = fTemp.Key() + "Data/";
  const std::string spellings[] = {fTemp.Path() + "/data", fTemp.Path() + "/DATA/", fTemp.Path() + "/Data/./",
                                   fTemp.Path() + "/Data/../Data", "  " + data + "  "};
  TzbServerFolder* folder = nullptr;
  for (const std::string& spelling : spellings) {
    TzbServerDatabase* db = nullptr;
    ASSERT_EQ(OpenPath(db, spelling), 0u) << spelling << ": " << LastMessage();
    if (!folder) folder = db->Folder();
    EXPECT_EQ(db->Folder(), folder) << spelling;
    std::string path;
    EXPECT_EQ(db->GetPath(path), 0u);
    EXPECT_EQ(path, key);
    EXPECT_EQ(db->Alias(), "");
  }
  EXPECT_EQ(fEngine->seFolders.size(), 1u);
  EXPECT_EQ(FolderOf(key), folder);
  EXPECT_EQ(fEngine->DatabaseCount(), 5);
}

TEST_F(Session, DirectoriesDifferingOnlyInCaseNeverShareAFolder) {
  fTemp.MakeDir("Data");
  fTemp.MakeDir("DATA");
  TzbServerDatabase* lower = nullptr;
  TzbServerDatabase* upper = nullptr;
  ASSERT_EQ(OpenPath(lower, fTemp.Path() + "/Data"), 0u);
  ASSERT_EQ(OpenPath(upper, fTemp.Path() + "/DATA"), 0u);
  EXPECT_NE(lower->Folder(), upper->Folder());
  EXPECT_EQ(lower->Folder()->Path(), fTemp.Key() + "Data/");
  EXPECT_EQ(upper->Folder()->Path(), fTemp.Key() + "DATA/");
  // A spelling that fits both is refused, naming both, and opens nothing.
  TzbServerDatabase* either = nullptr;
  EXPECT_EQ(OpenPath(either, fTemp.Path() + "/data"), 10009u);
  EXPECT_EQ(either, nullptr);
  EXPECT_TRUE(zbContains(LastMessage(), fTemp.Key() + "Data"));
  EXPECT_TRUE(zbContains(LastMessage(), fTemp.Key() + "DATA"));
  EXPECT_EQ(fEngine->seFolders.size(), 2u);
}

TEST_F(Session, EmptyAndHashPathsAreMemoryFoldersNamedWithoutRegardToCase) {
  // Run where a directory of the name would be found, to show it is not looked at.
  const std::filesystem::path saved = std::filesystem::current_path();
  std::filesystem::current_path(fTemp.Path());
  TzbServerDatabase* empty = nullptr;
  TzbServerDatabase* mem = nullptr;
  TzbServerDatabase* MEM = nullptr;
  TzbServerDatabase* other = nullptr;
  EXPECT_EQ(OpenPath(empty, ""), 0u);
  EXPECT_EQ(OpenPath(mem, " #Mem "), 0u);
  EXPECT_EQ(OpenPath(MEM, "#MEM"), 0u);
  EXPECT_EQ(OpenPath(other, "#Other"), 0u);
  std::filesystem::current_path(saved);
  ASSERT_TRUE(empty && mem && MEM && other);
  EXPECT_EQ(empty->Folder()->Path(), "");
  EXPECT_EQ(mem->Folder()->Path(), "#Mem");
  EXPECT_EQ(MEM->Folder(), mem->Folder());
  EXPECT_NE(other->Folder(), mem->Folder());
  EXPECT_NE(empty->Folder(), mem->Folder());
  EXPECT_TRUE(mem->Folder()->InMemOnly());
  EXPECT_TRUE(std::filesystem::is_empty(fTemp.Path()));  // nothing was written there either
}

TEST_F(Session, RefusedOpensCreateNoFolder) {
  struct Case {
    std::string AliasType, Alias;
    uint32_t Expected;
    std::string Message;
  };
  const Case cases[] = {
      {"Path", fTemp.Path() + "/missing", 10018, ""},
      {"Path", fTemp.Path() + "/missing/deeper/", 10018, ""},
      {"Drive", fTemp.Path(), 12289, "AliasType 'Drive' not supported"},
      {"Name", "", 10014, ""},
      {"Name", "NoSuchAlias", 10014, ""},
  };
  for (const Case& c : cases) {
    TzbAbstractDatabase* db = reinterpret_cast<TzbAbstractDatabase*>(1);
    EXPECT_EQ(fSession->DatabaseOpen(db, c.AliasType, c.Alias, nullptr, omReadWrite, smShared, 1000), c.Expected)
        << c.AliasType << " " << c.Alias;
    EXPECT_EQ(db, nullptr);
    if (!c.Message.empty()) {
      EXPECT_TRUE(zbContains(LastMessage(), c.Message)) << LastMessage();
    }
  }
  EXPECT_TRUE(fEngine->seFolders.empty());
  EXPECT_EQ(fEngine->DatabaseCount(), 0);
}

// The engine confined to <temp>/roots/a and <temp>/roots/b; <temp>/outside
// lies beside them, and links inside a root lead out of it and back.
class ConfinedSession : public TEngineTest {
 protected:
  void SetUp() override {
    TEngineTest::SetUp();
    fRootA = fTemp.MakeDir("roots/a");
    fRootB = fTemp.MakeDir("roots/b");
    fOutside = fTemp.MakeDir("outside");
    fTemp.MakeDir("roots/a/sub");
    std::filesystem::create_directory_symlink(fOutside, fRootA + "/out");
    std::filesystem::create_directory_symlink(fRootB, fTemp.Path() + "/toB");
    fEngine->SetActive(false);
    fEngine->SetDatabaseRoots(fRootA + " ; " + fRootB + "/");
    fEngine->SetEventLog(&fLog);
    fEngine->SetEventLogEnabled(true);
    fEngine->SetActive(true);
    ASSERT_EQ(OpenSession(fSession), 0u);
  }
  TWarningLog fLog;
  std::string fRootA, fRootB, fOutside;
};

TEST_F(ConfinedSession, PathsOutsideTheRootsAreRefusedNamingThePathAndCreateNothing) {
  struct Case {
    std::string Path;
    uint32_t Expected;
  };
  const Case cases[] = {
      {fRootA, 0},
      {fRootA + "/sub/", 0},
      {fRootB + "/../b", 0},
      {fTemp.Path() + "/toB", 0},                        // a link from outside into a root
      {"#Scratch", 0},                                   // memory folders touch no disk
      {fRootA + "/missing", 10018},                      // inside, but not there
      {fRootA + std::string("/sub\0/../../outside", 19), 9986},  // the system would see only "sub"
      {"/", 10498},
      {fOutside, 10498},
      {fRootA + "/../../outside", 10498},                // ".." resolved
      {fRootA + "/out", 10498},                          // a link inside a root that leads out
      {fRootA + "/out/deeper", 10498},                   // refused even where it does not exist
      {fTemp.Path() + "/roots", 10498},                  // the roots' parent
      {fTemp.Path() + "/roots/ab", 10498},               // a sibling sharing the root's spelling
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Path);
    const size_t warnings = fLog.Warnings.size();
    TzbServerDatabase* db = nullptr;
    const uint32_t code = OpenPath(db, c.Path);
    if (c.Expected != 10498) {
      EXPECT_EQ(code, c.Expected) << LastMessage();
      EXPECT_EQ(db != nullptr, c.Expected == 0);
      EXPECT_EQ(fLog.Warnings.size(), warnings);
      continue;
    }
    EXPECT_EQ(code, 10498u);
    EXPECT_EQ(db, nullptr);
    EXPECT_TRUE(zbContains(LastMessage(), c.Path)) << LastMessage();
    ASSERT_EQ(fLog.Warnings.size(), warnings + 1);
    EXPECT_TRUE(zbContains(fLog.Warnings.back(), c.Path)) << fLog.Warnings.back();
    EXPECT_TRUE(zbContains(fLog.Warnings.back(), "alice")) << fLog.Warnings.back();
  }
  EXPECT_FALSE(std::filesystem::exists(fOutside + "/" + zbTransConfigFile));
  EXPECT_FALSE(std::filesystem::exists(fTemp.Path() + "/roots/" + zbTransConfigFile));
  for (const auto& [key, folder] : fEngine->seFolders) {
    EXPECT_FALSE(zbContains(key, "outside")) << key;
    EXPECT_NE(key, fTemp.Key() + "roots/");
  }
}

TEST_F(ConfinedSession, AliasesMayPointAnywhere) {
  ASSERT_EQ(fSession->AliasAdd("Elsewhere", fOutside, false), 0u);
  TzbAbstractDatabase* db = nullptr;
  EXPECT_EQ(fSession->DatabaseOpen(db, "Name", "Elsewhere", nullptr, omReadWrite, smShared, 1000), 0u)
      << LastMessage();
  EXPECT_NE(db, nullptr);
  EXPECT_TRUE(fLog.Warnings.empty());
}

TEST_F(Session, TheDefaultRootStandsInForEmptyRoots) {
  const std::string root = fTemp.MakeDir("data");
  const std::string other = fTemp.MakeDir("other");
  fEngine->SetActive(false);
  fEngine->SetDefaultDatabaseRoot(root);
  fEngine->SetActive(true);
  ASSERT_EQ(OpenSession(fSession), 0u);
  TzbServerDatabase* db = nullptr;
  EXPECT_EQ(OpenPath(db, root), 0u);
  EXPECT_EQ(OpenPath(db, other), 10498u);
  // Roots of its own replace the default one.
  fEngine->SetActive(false);
  fEngine->SetDatabaseRoots(other);
  fEngine->SetActive(true);
  ASSERT_EQ(OpenSession(fSession), 0u);
  EXPECT_EQ(OpenPath(db, other), 0u);
  EXPECT_EQ(OpenPath(db, root), 10498u);
}

TEST_F(Session, AReadOnlyOpenCreatesNoFile) {
  const std::string data = fTemp.MakeDir("data");
  const std::string config = data + "/" + zbTransConfigFile;
  TzbServerDatabase* reader = nullptr;
  ASSERT_EQ(OpenPath(reader, data, omReadOnly), 0u);
  EXPECT_TRUE(std::filesystem::is_empty(data));
  // A writer on the same folder lays the sequence file down after all.
  TzbServerDatabase* writer = nullptr;
  ASSERT_EQ(OpenPath(writer, data, omReadWrite), 0u);
  EXPECT_EQ(writer->Folder(), reader->Folder());
  EXPECT_EQ(writer->OpenMode(), omReadWrite);
  ASSERT_TRUE(std::filesystem::exists(config));
  EXPECT_EQ(std::filesystem::file_size(config), 8u);
}

TEST_F(Session, AliasTypesAreNamedWithoutRegardToCase) {
  ASSERT_EQ(fSession->AliasAdd("Sales", fTemp.Path(), false), 0u);
  for (const char* type : {"name", "NAME", "Name"}) {
    TzbAbstractDatabase* db = nullptr;
    ASSERT_EQ(fSession->DatabaseOpen(db, type, "SALES", nullptr, omReadOnly, smShared, 1000), 0u) << type;
    auto* serverDb = static_cast<TzbServerDatabase*>(db);
    EXPECT_EQ(serverDb->Alias(), "SALES");
    EXPECT_EQ(serverDb->Folder()->Path(), fTemp.Key());
  }
  TzbAbstractDatabase* db = nullptr;
  EXPECT_EQ(fSession->DatabaseOpen(db, "pATh", fTemp.Path(), nullptr, omReadOnly, smShared, 1000), 0u);
  EXPECT_EQ(fEngine->seFolders.size(), 1u);
}

TEST_F(Session, DatabasesShareAFolderOnlyAsTheirModesAllow) {
  struct Case {
    TzbOpenMode FirstMode;
    TzbShareMode FirstShare;
    TzbOpenMode SecondMode;
    TzbShareMode SecondShare;
    uint32_t Expected;
  };
  const Case cases[] = {
      {omReadWrite, smShared, omReadWrite, smShared, 0},
      {omReadWrite, smShared, omReadOnly, smExclusive, 10253},
      {omReadOnly, smExclusive, omReadOnly, smShared, 10253},
      {omReadOnly, smShareRead, omReadOnly, smShared, 0},
      {omReadOnly, smShareRead, omReadWrite, smShared, 10253},
      {omReadOnly, smShareRead, omWriteOnly, smShared, 10253},
      {omReadOnly, smShareRead, omReadOnly, smShareRead, 0},
      {omReadOnly, smShareRead, omReadWrite, smShareRead, 10253},
      {omReadOnly, smShared, omReadOnly, smShareRead, 0},
      {omReadOnly, smShared, omReadWrite, smShareRead, 0},
      {omReadWrite, smShared, omReadOnly, smShareRead, 10253},
      {omWriteOnly, smShared, omReadOnly, smShareRead, 10253},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.FirstMode) << "/" << int(c.FirstShare) << " then "
                                    << int(c.SecondMode) << "/" << int(c.SecondShare));
    TzbServerDatabase* first = nullptr;
    TzbServerDatabase* second = nullptr;
    ASSERT_EQ(OpenPath(first, fTemp.Path(), c.FirstMode, c.FirstShare), 0u);
    EXPECT_EQ(OpenPath(second, fTemp.Path(), c.SecondMode, c.SecondShare), c.Expected);
    EXPECT_EQ(second == nullptr, c.Expected != 0);
    EXPECT_EQ(fEngine->DatabaseCount(), c.Expected ? 1 : 2);
    EXPECT_EQ(fEngine->seFolders.size(), 1u);  // a refusal leaves the folder listed
    TzbAbstractServerObject::FreeObject(second);
    TzbAbstractServerObject::FreeObject(first);
  }
}

TEST_F(Session, ModesAreTakenAsTheFolderAllows) {
  TzbServerDatabase* db = nullptr;
  ASSERT_EQ(OpenPath(db, fTemp.Path(), omWriteOnly), 0u);
  EXPECT_EQ(db->OpenMode(), omReadWrite);
  TzbAbstractServerObject::FreeObject(db);
  // Folders created while the engine is read-only take only readers.
  fEngine->SetActive(false);
  fEngine->SetOptions(zbEngineOption(seoReadOnly));
  fEngine->SetActive(true);
  ASSERT_EQ(OpenSession(fSession), 0u);
  ASSERT_EQ(OpenPath(db, fTemp.Path(), omReadWrite, smShared), 0u);
  EXPECT_EQ(db->OpenMode(), omReadOnly);
}

TEST_F(Session, AnotherSessionsTransactionContextIsRefused) {
  TzbServerSession* other = nullptr;
  ASSERT_EQ(OpenSession(other, "bob"), 0u);
  auto* context = zbCreateServerObject<TTestTransContext>(other, 1000u);
  TzbAbstractDatabase* db = nullptr;
  EXPECT_EQ(fSession->DatabaseOpen(db, "Path", fTemp.Path(), context, omReadWrite, smShared, 1000), 9986u);
  EXPECT_EQ(db, nullptr);
  EXPECT_EQ(other->DatabaseOpen(db, "Path", fTemp.Path(), context, omReadWrite, smShared, 1000), 0u);
  EXPECT_EQ(db->TransContext(), context);
}

// --- Table passwords -----------------------------------------------------------

TEST_F(Session, PasswordsAreAnnouncedOnceAndRemovedByValue) {
  struct Step {
    const char* Op;
    std::string Password;
    uint32_t Expected;
  };
  const Step steps[] = {
      {"add", "Sales", 0},       {"add", "sales", 0},         {"add", "Sales", 10009}, {"add", "", 9986},
      {"remove", "", 9986},      {"remove", "unknown", 8712}, {"remove", "Sales", 0},  {"remove", "Sales", 8712},
  };
  for (const Step& step : steps) {
    const uint32_t result = std::string(step.Op) == "add" ? fSession->PasswordAdd(step.Password)
                                                           : fSession->PasswordRemove(step.Password);
    EXPECT_EQ(result, step.Expected) << step.Op << " \"" << step.Password << '"';
  }
  EXPECT_EQ(fSession->Passwords(), std::vector<std::string>{"sales"});
  std::vector<std::string> built;
  fSession->ssBuildPasswords(built, "A", "T", "extra");
  EXPECT_EQ(built, (std::vector<std::string>{"sales", "extra"}));
  fSession->ssBuildPasswords(built, "A", "T", "");
  EXPECT_EQ(built, std::vector<std::string>{"sales"});
  EXPECT_EQ(fSession->PasswordRemoveAll(), 0u);
  EXPECT_TRUE(fSession->Passwords().empty());
}

TEST_F(Session, AKickedSessionRefusesEveryLaterCall) {
  fSession->Kick();
  EXPECT_NE(fSession->PasswordAdd("pw"), 0u);
  EXPECT_TRUE(fSession->Passwords().empty());
}

// --- Client default locale -------------------------------------------------------

TEST_F(Session, TheClientDefaultLocaleComesFromTheEffectiveOptionOnce) {
  struct Case {
    std::string Value;
    uint32_t Expected;  // 0: no locale
  };
  const Case cases[] = {{"1031", 1031}, {" 1033 ", 1033}, {"abc", 0}, {"0", 0}, {"-5", 0}, {"", 0}};
  for (const Case& c : cases) {
    TzbServerSession* session = nullptr;
    ASSERT_EQ(OpenSession(session, "locale"), 0u);
    if (!c.Value.empty()) {
      ASSERT_EQ(session->OptionSet("SQL_DEFAULT_LOCALE", c.Value), 0u);
    }
    TzbLocaleDescriptor* locale = session->ClientDefaultLocale();
    if (c.Expected == 0) {
      EXPECT_EQ(locale, nullptr) << c.Value;
      // Not looked for again.
      ASSERT_EQ(session->OptionSet("SQL_DEFAULT_LOCALE", "1031"), 0u);
      EXPECT_EQ(session->ClientDefaultLocale(), nullptr);
    } else {
      ASSERT_NE(locale, nullptr) << c.Value;
      EXPECT_EQ(locale->Locale(), c.Expected);
      EXPECT_TRUE(locale->IsDefaultStringLiteralLocale());
      EXPECT_EQ(session->ClientDefaultLocale(), locale);
    }
    TzbAbstractServerObject::FreeObject(session);
  }
}

// --- Registered classes ------------------------------------------------------------

TEST_F(Session, RegisteredClassListsAnswerOnlyTheKnownKinds) {
  TStringList list;
  for (int kind = setAutoIncEngines; kind <= setRIActionDescriptors; ++kind)
    EXPECT_EQ(fSession->GetRegisteredClassList(static_cast<TzbClassListType>(kind), list), 0u) << kind;
  list.Add("stale");
  EXPECT_EQ(fSession->GetRegisteredClassList(static_cast<TzbClassListType>(setRIActionDescriptors + 1), list), 8712u);
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(fSession->GetRegisteredClassList(setEncryptionEngines, list), 0u);
  ASSERT_GT(list.Count(), 0);
  EXPECT_EQ(list.Strings(0), "");  // no encryption comes first
}

// --- Aliases -------------------------------------------------------------------

TEST_F(Session, AliasesGoThroughTheEnginesHandler) {
  ASSERT_EQ(fSession->AliasAdd("Sales", fTemp.Path(), false), 0u);
  EXPECT_EQ(fSession->AliasAdd("sales", "#Mem", false), 10009u);
  std::string path;
  EXPECT_EQ(fSession->AliasGetPath("SALES", path), 0u);
  EXPECT_EQ(path, fTemp.Path());
  EXPECT_EQ(fSession->AliasGetPath("Nope", path), 10014u);
  EXPECT_EQ(path, "");
  EXPECT_EQ(fSession->AliasAdd("", "#Mem", false), 10067u);  // the name check comes first
  ASSERT_EQ(fSession->AliasAdd("B", "#Mem", false), 0u);
  EXPECT_EQ(fSession->AliasModify("B", "Mem", "", false), 0u);
  EXPECT_EQ(fSession->AliasModify("Nope", "", "#x", false), 10014u);
  // A name a client could not use again is not listed.
  ASSERT_EQ(fEngine->AliasHandler()->Add("bad*name", "#x", false), 0u);
  std::vector<std::unique_ptr<TzbAliasDescriptor>> list;
  ASSERT_EQ(fSession->AliasGetList(list), 0u);
  std::vector<std::string> names;
  for (const auto& entry : list) names.push_back(entry->adAlias + "=" + entry->adPath);
  EXPECT_EQ(names, (std::vector<std::string>{"Mem=#Mem", "Sales=" + fTemp.Path()}));
  EXPECT_EQ(fSession->AliasDelete("SALES"), 0u);
  EXPECT_EQ(fSession->AliasDelete("Sales"), 10014u);
}

TEST_F(Session, AliasesRoundTripThroughTheSettings) {
  ASSERT_EQ(fSession->AliasAdd("A", fTemp.Path(), false), 0u);
  ASSERT_EQ(fSession->AliasAdd("B", "#Mem", false), 0u);
  class TStore : public TzbBaseComponentConfiguration {
   public:
    TStore() : TzbBaseComponentConfiguration(nullptr) {}
    void SetValue(const std::string& aName, const Variant& aValue) override { Values[aName] = VarToStr(aValue); }
    Variant GetValue(const std::string& aName, const Variant& aDefault) override {
      auto it = Values.find(aName);
      return it == Values.end() ? aDefault : Variant(it->second);
    }
    std::map<std::string, std::string> Values;
  } store;
  fEngine->AliasHandler()->SaveConfig(store);
  EXPECT_EQ(store.Values["Aliases"], "A=" + fTemp.Path() + ";B=#Mem;");
  TzbSimpleAliasHandler copy(nullptr);
  copy.LoadConfig(store);
  std::string path;
  EXPECT_EQ(copy.GetPath("B", path), 0u);
  EXPECT_EQ(path, "#Mem");
}

// An engine whose descendant supplies no alias handler.
class TEngineWithoutAliases : public TzbServerEngine {
 public:
  TEngineWithoutAliases() : TzbServerEngine(nullptr, nullptr) {}
};

TEST(SessionWithoutAliasHandler, AliasOperationsNeedAHandler) {
  TTempFolder temp;
  TEngineWithoutAliases engine;
  engine.SetMaxRAM(16);
  engine.SetTempStoreSize(0);
  engine.SetTempStorePath(temp.Path());
  engine.SetActive(true);
  TzbAbstractSession* session = nullptr;
  ASSERT_EQ(engine.SessionOpen(session, "u", "p", "", 1000), 0u);
  std::string path;
  std::vector<std::unique_ptr<TzbAliasDescriptor>> list;
  struct Case {
    std::function<uint32_t()> Call;
    std::string Message;
  };
  const Case cases[] = {
      {[&] { return session->AliasAdd("A", "#x", false); }, "AliasAdd requires an AliasHandler"},
      {[&] { return session->AliasDelete("A"); }, "AliasDelete requires an AliasHandler"},
      {[&] { return session->AliasModify("A", "B", "", false); }, "AliasModify requires an AliasHandler"},
      {[&] { return session->AliasGetList(list); }, "AliasGetList requires an AliasHandler"},
      {[&] { return session->AliasGetPath("A", path); }, "AliasGetPath requires an AliasHandler"},
      {[&] {
         TzbAbstractDatabase* db = nullptr;
         return session->DatabaseOpen(db, "Name", "A", nullptr, omReadOnly, smShared, 1000);
       },
       "AliasType = 'Name' requires an AliasHandler"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.Call(), 12289u) << c.Message;
    EXPECT_TRUE(zbContains(LastMessage(), c.Message)) << LastMessage();
  }
  engine.SetActive(false);
}

}  // namespace
