/*
 * Checks how component settings are declared, kept in an INI file and carried in binary streams. A
 * component describes its settings through GetConfigSettings, the store writes those declarations
 * as keys of the component's section, and SaveConfig adds the values; LoadConfig goes the other
 * way. Streams carry the state as versioned blocks, singly or as a named set for linked
 * components. Whether loaded from a file or a stream, the activation lands in SavedActive, and the
 * component's state stays as it was until SwitchToSavedActive runs.
 */
#include <gtest/gtest.h>

#include "tests/zbTestSupport.h"
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllReaderWriter.h"
#include "foundation/zbllSettings.h"
#include "foundation/zbllStateComponent.h"
#include "foundation/zbllStreams.h"
#include "platform/zbIniFile.h"
#include "platform/zbStringList.h"

namespace {

// A state component that may declare a password setting besides its own.
class TSettingsComponent : public TzbStateComponent {
  ZB_CLASS(TSettingsComponent, TzbStateComponent)

 public:
  explicit TSettingsComponent(const std::string& aName, bool aWithPassword = false)
      : TzbStateComponent(nullptr), fWithPassword(aWithPassword) {
    SetName(aName);
  }

  // The inherited declarations come first, so Password follows Active and EventLogEnabled.
  void GetConfigSettings(TzbBaseSettings& aSettings) override {
    TzbStateComponent::GetConfigSettings(aSettings);
    if (fWithPassword)
      aSettings.AddSetting(std::make_unique<TzbSetting>("Password", zbstPasswordString, Variant(""), "Password"));
  }
  void SaveConfig(TzbBaseComponentConfiguration& aConfig) override {
    TzbStateComponent::SaveConfig(aConfig);
    if (fWithPassword) aConfig.SetValue("Password", Variant("s3cret"));
  }

 private:
  bool fWithPassword;
};

using TComponentPtr = std::unique_ptr<TSettingsComponent>;

TComponentPtr NewComponent(const std::string& aName, bool aWithPassword = false) {
  return TComponentPtr(new TSettingsComponent(aName, aWithPassword));
}

// What the host does to save one component into a store.
void SaveComponent(TzbBaseServerConfiguration& aStore, TzbComponent& aComponent) {
  // Ensure writes the declaration keys, such as Active_Default, and SaveConfig then the value
  // keys, such as Active_Value, into the same section; both go by the component's name.
  const std::unique_ptr<TzbBaseComponentConfiguration> config = aStore.GetComponentConfiguration(aComponent.Name());
  TzbSettings settings;
  aComponent.GetConfigSettings(settings);
  aStore.EnsureComponentConfiguration(aComponent.Name(), settings);
  aComponent.SaveConfig(*config);
}


std::vector<uint8_t> Bytes(TzbMemoryStream& aStream) {
  const auto* p = static_cast<const uint8_t*>(aStream.Memory());
  return std::vector<uint8_t>(p, p + aStream.Size());
}

class SettingsFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the unique name over the six X's, so this has to be a writable array.
    char tmpl[] = "/tmp/zbllSettingsTest.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    fDir = tmpl;
    fFile = fDir + "/zbserver.ini";
  }
  void TearDown() override { std::filesystem::remove_all(fDir); }

  mode_t FileMode() const {
    struct stat info {};
    EXPECT_EQ(::stat(fFile.c_str(), &info), 0);
    // Drops the file type bits; what remains compares with values such as 0600.
    return info.st_mode & 0777;
  }

  std::string fDir;
  std::string fFile;
};

}  // namespace

// ---------------------------------------------------------------------------
// Declarations

TEST(Settings, LabelIsSetTextElseTheNameSplitAtCapitals) {
  // A space goes in before each capital, except for one that opens the name, as in "X".
  const std::pair<const char*, const char*> cases[] = {
      {"EventLogEnabled", "Event Log Enabled"}, {"RespondToBroadCasts", "Respond To Broad Casts"},
      {"X", "X"}, {"maxSize", "max Size"}, {"", ""}};
  for (const auto& [name, label] : cases) EXPECT_EQ(TzbSetting(name, zbstString, Variant()).GetLabel(), label);
  TzbSetting setting("EventLogEnabled", zbstBoolean, Variant("false"));
  setting.SetLabel("Logging");
  EXPECT_EQ(setting.GetLabel(), "Logging");
}

TEST(Settings, AssignCopiesTheDeclarationButNotBoundsOrVisibility) {
  TzbSetting source("PortNumber", zbstInteger, Variant("16000"), "Port");
  source.SetValueList("1,2");
  source.SetEnforceValues(true);
  source.SetHint("The port");
  // Min and HideFromGUI are set here to show that they stay behind.
  source.SetMin(Variant(1));
  source.SetHideFromGUI(true);

  TzbSettings list;
  TzbBaseSetting& target = list.AddSetting(std::make_unique<TzbSetting>());
  // Set before the copy to show that the copy leaves the target's own bounds alone.
  target.SetMax(Variant(10));
  // Copies into the object already in the list, so the reference taken above stays valid.
  list.SetSetting(0, source);
  EXPECT_EQ(target.Name(), "PortNumber");
  EXPECT_EQ(target.DefaultValue().AsString(), "16000");
  EXPECT_EQ(target.SettingType(), zbstInteger);
  EXPECT_EQ(target.ValueList(), "1,2");
  EXPECT_TRUE(target.EnforceValues());
  EXPECT_EQ(target.PropertyName(), "Port");
  EXPECT_EQ(target.Hint(), "The port");
  // No label was set on the source, so this one is derived from the copied name.
  EXPECT_EQ(target.GetLabel(), "Port Number");
  EXPECT_TRUE(target.Min().IsEmpty());
  EXPECT_EQ(target.Max().AsInteger(), 10);
  EXPECT_FALSE(target.HideFromGUI());

  list.RemoveSetting(0);
  EXPECT_EQ(list.Count(), 0);
  EXPECT_THROW(list.Setting(0), ERangeError);
  EXPECT_THROW(list.RemoveSetting(-1), ERangeError);
}

TEST(Settings, StateComponentDeclaresActiveAndEventLogEnabled) {
  TComponentPtr component = NewComponent("Engine");
  TzbSettings settings;
  component->GetConfigSettings(settings);
  ASSERT_EQ(settings.Count(), 2);
  for (int i = 0; i < 2; ++i) {
    const TzbBaseSetting& s = settings.Setting(i);
    EXPECT_EQ(s.Name(), i == 0 ? "Active" : "EventLogEnabled");
    EXPECT_EQ(s.SettingType(), zbstBoolean);
    EXPECT_EQ(s.DefaultValue().AsString(), "false");
    EXPECT_EQ(s.PropertyName(), s.Name());
  }
}

// ---------------------------------------------------------------------------
// INI store

TEST(IniStore, GetValuePrefersStoredValueThenStoredDefaultThenCallers) {
  struct Case {
    const char* Text;
    const char* Expected;  // nullptr: the caller's default comes back
  };
  // True and False, in upper or lower case, come back as "1" and "0", other text such as "7" as it
  // stands. An empty value counts as stored, an empty default doesn't.
  const Case cases[] = {
      {"[Engine]\nActive_Default=false\n", "0"},
      {"[Engine]\nActive_Default=false\nActive_Value=True\n", "1"},
      {"[Engine]\nActive_Value=tRuE\n", "1"},
      {"[Engine]\nActive_Value=7\n", "7"},
      {"[Engine]\nActive_Value=\n", ""},
      // A declaration without a default text names no default.
      {"[Engine]\nActive_Default=\n", nullptr},
      {"[Engine]\nActive_Default=\nActive_Value=False\n", "0"},
      {"[Engine]\nOther_Value=1\n", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    TzbINIServerConfiguration store("");
    store.IniFile().SetText(c.Text);
    // Section and key are asked for in lower case, so the match must ignore case. The integer 42
    // tells the caller's default apart from stored text, which comes back as a string.
    const Variant value = store.GetComponentConfiguration("engine")->GetValue("active", Variant(42));
    if (c.Expected) {
      EXPECT_EQ(value.VarType(), varUString) << c.Text;
      EXPECT_EQ(value.AsString(), c.Expected) << c.Text;
    } else {
      EXPECT_EQ(value.AsInteger(), 42) << c.Text;
    }
  }
  TzbINIServerConfiguration store("");
  store.IniFile().SetText("[Engine]\nActive_Value=1\n");
  // An empty component name finds nothing, even with Active stored in a section.
  EXPECT_EQ(store.GetComponentConfiguration("")->GetValue("Active", Variant(42)).AsInteger(), 42);
}

TEST(IniStore, EnsureWritesTheDeclarationKeysAndKeepsValues) {
  TzbINIServerConfiguration store("");
  store.IniFile().SetText("[Engine]\nActive_Value=True\n");
  TzbSettings settings;
  TzbBaseSetting& port = settings.AddSetting(std::make_unique<TzbSetting>("Port", zbstSingleOption, Variant(16000)));
  port.SetValueList("16000,16001");
  port.SetEnforceValues(true);
  port.SetHint("TCP port");
  port.SetPropertyName("PortNumber");
  settings.AddSetting(std::make_unique<TzbSetting>("Active", zbstBoolean, Variant("false"), "Active"));
  store.EnsureComponentConfiguration("Engine", settings);
  // Settings holds the count, and each SettingN line opens the keys of one declaration. The label
  // falls back on the name, the integer default is written as text, and the Active_Value that was
  // there stays in place with its old text.
  EXPECT_EQ(store.IniFile().GetText(),
            "[Engine]\nActive_Value=True\nSettings=2\nSetting0=Port\n"
            "Port_Default=16000\nPort_ValueList=16000,16001\nPort_PropertyName=PortNumber\nPort_Hint=TCP port\n"
            "Port_Label=Port\nPort_SettingType=6\nPort_EnforceValues=1\n"
            "Setting1=Active\nActive_Default=false\nActive_ValueList=\nActive_PropertyName=Active\nActive_Hint=\n"
            "Active_Label=Active\nActive_SettingType=2\nActive_EnforceValues=0\n");

  // Without settings to declare, the whole section goes, values included.
  store.EnsureComponentConfiguration("ENGINE", TzbSettings());
  EXPECT_FALSE(store.IniFile().SectionExists("Engine"));
}

TEST(IniStore, StreamValuesAreHexadecimal) {
  TzbINIServerConfiguration store("");
  const std::unique_ptr<TzbBaseComponentConfiguration> config = store.GetComponentConfiguration("Engine");
  TzbMemoryStream in;
  const uint8_t bytes[] = {0x00, 0xAB};
  in.WriteBuffer(bytes, 2);
  // The stream stands at its end after the write, yet both bytes are stored: the value covers the
  // whole stream, not the part after the position.
  config->SetValueStream("Key", in);
  EXPECT_EQ(store.IniFile().ReadString("Engine", "Key_Value", ""), "00AB");

  store.IniFile().WriteString("Engine", "Key_Value", "00ab");
  TzbMemoryStream out;
  // Three old bytes against two new ones: leftovers would show in the comparison.
  out.WriteBuffer("old", 3);
  config->GetValueStream("Key", out);
  EXPECT_EQ(Bytes(out), (std::vector<uint8_t>{0x00, 0xAB}));

  // A value that isn't stored empties the stream, unlike a malformed one below.
  config->GetValueStream("Missing", out);
  EXPECT_EQ(out.Size(), 0);

  // Digits must come in pairs and be hexadecimal: "0" and "00A" have an odd count, "0g" and "zz"
  // hold other letters.
  for (const char* bad : {"0", "0g", "zz", "00A"}) {
    store.IniFile().WriteString("Engine", "Key_Value", bad);
    out.WriteBuffer("old", 3);
    EXPECT_EQ(zbErrorCodeOf([&] { config->GetValueStream("Key", out); }), zbErr::InvalidParameter) << bad;
    EXPECT_EQ(out.Size(), 3) << bad;  // left as it was
    // Back to empty, or the next case's three bytes would add to these and the size check would
    // fail.
    out.Clear();
  }
}

TEST_F(SettingsFileTest, StartedComponentSavesAndLoadsBackThroughTheFile) {
  {
    TComponentPtr engine = NewComponent("Engine");
    engine->SetActive(true);
    TzbINIServerConfiguration store(fFile);
    SaveComponent(store, *engine);
    store.Save();
  }
  TzbINIServerConfiguration store(fFile);
  EXPECT_EQ(store.IniFile().ReadString("Engine", "Active_Value", ""), "True");
  EXPECT_EQ(store.IniFile().ReadString("Engine", "EventLogEnabled_Value", ""), "False");

  TComponentPtr engine = NewComponent("Engine");
  // The opposite of the saved value, so the load is seen to overwrite it.
  engine->SetEventLogEnabled(true);
  int loaded = 0;
  engine->SetOnSettingsLoaded([&](TObject* aSender) { loaded += aSender == engine.get(); });
  engine->DoLoadConfig(*store.GetComponentConfiguration("Engine"));
  EXPECT_EQ(loaded, 1);
  EXPECT_FALSE(engine->GetEventLogEnabled());
  EXPECT_EQ(engine->SavedActive(), 1);
  EXPECT_EQ(engine->State(), zbsInactive);  // applied only by SwitchToSavedActive
  engine->SwitchToSavedActive();
  EXPECT_EQ(engine->State(), zbsStarted);
}

TEST_F(SettingsFileTest, MissingValuesKeepTheComponentsCurrentOnes) {
  TzbINIServerConfiguration store(fFile);  // no file yet
  TComponentPtr engine = NewComponent("Engine");
  engine->SetEventLogEnabled(true);
  engine->SetSavedActive(1);
  engine->LoadConfig(*store.GetComponentConfiguration("Engine"));
  EXPECT_TRUE(engine->GetEventLogEnabled());
  EXPECT_EQ(engine->SavedActive(), 1);
}

TEST_F(SettingsFileTest, FileHoldingAPasswordSettingIsCreatedOwnerOnly) {
  const mode_t oldMask = ::umask(0);  // the mode must come from the creation itself
  // Collected first and compared after the mask is back, since the mask belongs to the whole
  // process.
  mode_t plain = 0;
  mode_t secret = 0;
  {
    TComponentPtr engine = NewComponent("Engine");
    TzbINIServerConfiguration store(fFile);
    SaveComponent(store, *engine);
    store.Save();
    plain = FileMode();
    TComponentPtr transport = NewComponent("Transport", true);
    // The file already exists with mode 0666; adding a component with a password setting makes the
    // next save narrow it to 0600, although Engine has no such setting.
    SaveComponent(store, *transport);
    store.Save();
    secret = FileMode();
  }
  ::umask(oldMask);
  EXPECT_EQ(plain, 0666u);
  EXPECT_EQ(secret, 0600u);
  EXPECT_EQ(TzbINIServerConfiguration(fFile).IniFile().ReadString("Transport", "Password_Value", ""), "s3cret");
}

TEST_F(SettingsFileTest, SaveFailureIsRecordedAndRaisedWhenReported) {
  TzbINIServerConfiguration store(fDir + "/missing/zbserver.ini");
  store.IniFile().WriteString("Engine", "Active_Value", "True");
  EXPECT_THROW(store.Save(), EFCreateError);
  EXPECT_EQ(store.Errors().Count(), 1);
  // Turns off raising only: the failure still goes into Errors(), whose count rises from 1 to 2.
  store.SetReportErrors(false);
  EXPECT_NO_THROW(store.Save());
  EXPECT_EQ(store.Errors().Count(), 2);
}

// ---------------------------------------------------------------------------
// Settings streams

TEST(SettingsStream, ComponentBlockLayoutAndReadBack) {
  TComponentPtr engine = NewComponent("Eng");
  engine->SetEventLogEnabled(true);
  engine->SetActive(true);
  TzbMemoryStream stream;
  {
    TzbWriter writer(stream);
    engine->SaveSettingsToStream(writer);
  }
  // int8 1, string "Eng", int8 1, True, True.
  EXPECT_EQ(Bytes(stream), (std::vector<uint8_t>{vaInt8, 1, vaString, 3, 'E', 'n', 'g', vaInt8, 1, vaTrue, vaTrue}));

  TComponentPtr copy = NewComponent("eng");
  stream.SetPosition(0);
  TzbReader reader(stream);
  copy->LoadSettingsFromStream(reader);
  EXPECT_TRUE(copy->GetEventLogEnabled());
  EXPECT_EQ(copy->SavedActive(), 1);
  EXPECT_EQ(copy->State(), zbsInactive);
}

TEST(SettingsStream, ComponentBlockOfAnotherVersionOrComponentFails) {
  // Each block departs from the valid layout in one place: 2 for component version 1, 0 for state
  // version 1, or the name.
  const std::vector<std::vector<uint8_t>> blocks = {
      {vaInt8, 2, vaString, 3, 'E', 'n', 'g', vaInt8, 1, vaTrue, vaTrue},  // component version
      {vaInt8, 1, vaString, 3, 'E', 'n', 'g', vaInt8, 0, vaTrue, vaTrue},  // state version
      {vaInt8, 1, vaString, 3, 'O', 't', 'h', vaInt8, 1, vaTrue, vaTrue},  // another component
  };
  for (const std::vector<uint8_t>& block : blocks) {
    TComponentPtr engine = NewComponent("Eng");
    TzbBytesStream stream(block);
    TzbReader reader(stream);
    try {
      engine->LoadSettingsFromStream(reader);
      ADD_FAILURE() << "no error";
    } catch (const EzbStateComponentException& e) {
      EXPECT_EQ(e.GetErrorCode(), zbErr::IncompatibleStream);
      EXPECT_NE(std::string(e.what()).find("Eng"), std::string::npos);
    }
    // The flags come after the versions and the name, so a refused block has changed nothing.
    EXPECT_FALSE(engine->GetEventLogEnabled());
  }
}

TEST(SettingsStream, SetStreamCarriesNamedComponentsAndSkipsUnknownBlocks) {
  TComponentPtr a = NewComponent("Alpha");
  TComponentPtr b = NewComponent("Beta");
  TComponentPtr unnamed = NewComponent("");
  // The links are what makes a's iteration list cover all three components.
  a->zbcLinkComponent(b.get());
  a->zbcLinkComponent(unnamed.get());
  a->SetEventLogEnabled(true);
  b->SetActive(true);
  TzbMemoryStream stream;
  {
    TzbWriter writer(stream);
    a->IterateDependents()->SaveSettingsToStream(writer);
  }
  {
    // Version, list of (name, length, raw block), end tag; the unnamed one left out.
    stream.SetPosition(0);
    TzbReader reader(stream);
    EXPECT_EQ(reader.ReadInteger(), 2);
    reader.ReadListBegin();
    std::vector<std::string> names;
    while (!reader.EndOfList()) {
      names.push_back(reader.ReadString());
      std::vector<uint8_t> block(static_cast<size_t>(reader.ReadInt64()));
      reader.Read(block.data(), static_cast<int32_t>(block.size()));
      // A block takes 11 bytes with a three-letter name and one more for each further letter: 13
      // for Alpha, 12 for Beta.
      EXPECT_EQ(block.size(), 11u + names.back().size() - 3);
    }
    reader.ReadListEnd();
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "Beta"}));
    EXPECT_EQ(reader.Position(), stream.Size());
  }

  // Read into a set that lacks Alpha and has a component the stream lacks.
  TComponentPtr beta = NewComponent("BETA");
  beta->SetEventLogEnabled(true);
  TComponentPtr gamma = NewComponent("Gamma");
  beta->zbcLinkComponent(gamma.get());
  stream.SetPosition(0);
  {
    TzbReader reader(stream);
    beta->IterateDependents()->LoadSetttingsFromStream(reader);
    // The length in front of Alpha's block lets the reader step over it and still find Beta's.
    EXPECT_EQ(reader.Position(), stream.Size());
  }
  EXPECT_EQ(beta->SavedActive(), 1);
  EXPECT_FALSE(beta->GetEventLogEnabled());
  EXPECT_EQ(gamma->SavedActive(), 0);
}

TEST(SettingsStream, VersionOneSetStreamReadsBlocksInNameOrder) {
  TComponentPtr a = NewComponent("A");
  TComponentPtr b = NewComponent("B");
  a->zbcLinkComponent(b.get());
  b->SetActive(true);
  TzbMemoryStream stream;
  {
    TzbWriter writer(stream);
    writer.WriteInteger(int32_t{1});
    // Version 1 lists the names up front in one string, one per line; the blocks follow in that
    // order, without lengths.
    writer.WriteString("B\r\nA");
    b->SaveSettingsToStream(writer);
    a->SaveSettingsToStream(writer);
  }
  // Down again, so the saved activation found below can only come from the stream.
  b->SetActive(false);
  stream.SetPosition(0);
  TzbReader reader(stream);
  a->IterateDependents()->LoadSetttingsFromStream(reader);
  EXPECT_EQ(b->SavedActive(), 1);
  EXPECT_EQ(a->SavedActive(), 0);

  stream.SetPosition(0);
  // B's block comes first and has no length to skip by, so a set without B cannot go on to A.
  TComponentPtr lone = NewComponent("A");
  TzbReader again(stream);
  EXPECT_EQ(zbErrorCodeOf([&] { lone->IterateDependents()->LoadSetttingsFromStream(again); }),
            zbErr::IncompatibleStream);
}

TEST(SettingsStream, BadSetStreamsFailCleanly) {
  auto block = [](std::vector<uint8_t> aLength) {
    // A version 2 set with a single entry for X: the given length bytes, no block data, then the
    // end tag.
    std::vector<uint8_t> s = {vaInt8, 2, vaList, vaString, 1, 'X'};
    s.insert(s.end(), aLength.begin(), aLength.end());
    s.push_back(vaNull);
    return s;
  };
  struct Case {
    const char* What;
    std::vector<uint8_t> Bytes;
    bool EngineError;  // else the reader's EReadError
  };
  // The lengths by number: 0xFF as int8 is -1; the int64 has its fifth byte set, which makes
  // 4294967296; the int32 is 0x7F000000 or 2130706432, which still fits 32 bits, so it fails only
  // when the reader runs out of data.
  const Case cases[] = {
      {"version 3", {vaInt8, 3, vaList, vaNull}, true},
      {"version 0", {vaInt8, 0}, true},
      {"negative length", block({vaInt8, 0xFF}), true},
      {"length beyond 32 bits", block({vaInt64, 0, 0, 0, 0, 1, 0, 0, 0}), true},
      {"length beyond the stream", block({vaInt32, 0, 0, 0, 0x7F}), false},
      {"missing end tag", {vaInt8, 2, vaList, vaString, 1, 'X', vaInt8, 0}, false},
  };
  for (const Case& c : cases) {
    TComponentPtr x = NewComponent("X");
    TzbBytesStream stream(c.Bytes);
    TzbReader reader(stream);
    const std::unique_ptr<TzbIterationList> list = x->IterateDependents();
    if (c.EngineError)
      EXPECT_EQ(zbErrorCodeOf([&] { list->LoadSetttingsFromStream(reader); }), zbErr::IncompatibleStream) << c.What;
    else
      EXPECT_THROW(list->LoadSetttingsFromStream(reader), EReadError) << c.What;
  }
}
