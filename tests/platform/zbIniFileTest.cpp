/*
 * Tests TMemIniFile, which keeps settings as lines of text grouped in sections. The plain tests
 * give it an empty file name and work through SetText and GetText alone, while those on the
 * IniFileTest fixture load a real file and write it with UpdateFile. Both kinds compare the exact
 * text, since comments, order and spelling have to survive a rewrite.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/zbIniFile.h"
#include "platform/zbStream.h"
#include "platform/zbStringList.h"

namespace {

class IniFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A local array, because mkdtemp writes the final name over the XXXXXX.
    char tmpl[] = "/tmp/zbIniFileTest.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    fDir = tmpl;
    // Only the name is set here. The file does not exist until a test or UpdateFile makes it.
    fFile = fDir + "/settings.ini";
  }
  void TearDown() override { std::filesystem::remove_all(fDir); }

  void WriteRaw(const std::string& aText) { std::ofstream(fFile, std::ios::binary) << aText; }
  std::string ReadRaw() const {
    std::ifstream in(fFile, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  mode_t FileMode() const {
    struct stat info {};
    EXPECT_EQ(::stat(fFile.c_str(), &info), 0);
    return info.st_mode & 0777;
  }

  std::string fDir;
  std::string fFile;
};

// Joins the keys of a section in file order, as in "Active_Value,Path". Comments and lines without
// an equals sign do not show up.
std::string Keys(const TMemIniFile& aIni, const std::string& aSection) {
  TStringList list;
  aIni.ReadSection(aSection, list);
  std::string result;
  for (int i = 0; i < list.Count(); ++i) result += (i ? "," : "") + list.Strings(i);
  return result;
}

}  // namespace

TEST(IniFile, ParsesTextAndWritesItBackUnchanged) {
  const std::string text =
      "; written by hand\n"
      "[Engine]\n"
      "Active_Value=True\n"
      "  Path = /var/lib/x=y  \n"
      "; a comment\n"
      "just text\n"
      "\n"
      "[Log]\n"
      "FileName=a.log\n";
  TMemIniFile ini("");
  // The three bytes in front are the UTF-8 byte order mark. It must not become part of the first
  // line, and GetText gives the text back without it.
  ini.SetText("\xEF\xBB\xBF" + text);
  EXPECT_EQ(ini.ReadString("engine", "ACTIVE_VALUE", "-"), "True");
  EXPECT_EQ(ini.ReadString("Engine", "Path", "-"), " /var/lib/x=y  ");  // key trimmed, value kept
  EXPECT_EQ(ini.ReadString("Engine", "just text", "-"), "-");
  EXPECT_EQ(ini.ReadString("Engine", "; a comment", "-"), "-");
  EXPECT_EQ(ini.ReadString("Missing", "Path", "-"), "-");
  EXPECT_EQ(Keys(ini, "Engine"), "Active_Value,Path");
  std::string expected = text;
  // The nine characters "  Path = " become "Path= ": the blanks around the key go, but the one
  // after the equals sign belongs to the value.
  expected.replace(expected.find("  Path = "), 9, "Path= ");  // only the key is tidied
  EXPECT_EQ(ini.GetText(), expected);

  // CR LF and a section named twice read like the plain form.
  ini.SetText("[A]\r\nx=1\r\n[B]\r\ny=2\r\n[a]\r\nz=3");
  // [a] continues [A], so its key joins the first section. The last line counts although no line
  // break ends it.
  EXPECT_EQ(Keys(ini, "A"), "x,z");
  EXPECT_EQ(ini.ReadString("b", "Y", ""), "2");
  TStringList sections;
  ini.ReadSections(sections);
  EXPECT_EQ(sections.Count(), 2);
}

TEST(IniFile, WritesReplaceOrAddAndEraseRemoves) {
  TMemIniFile ini("");
  ini.WriteString("Engine", "Settings", "2");
  ini.WriteString("Engine", "Setting0", "Active");
  ini.WriteString("ENGINE", "settings", "3");  // same key, other case
  ini.WriteString("Log", "FileName", "a.log");
  // The second write to the key changes the value in place and keeps the first spelling of both
  // section and key. A blank line separates the sections.
  EXPECT_EQ(ini.GetText(), "[Engine]\nSettings=3\nSetting0=Active\n\n[Log]\nFileName=a.log\n");
  EXPECT_TRUE(ini.ValueExists("engine", "SETTING0"));

  ini.DeleteKey("Engine", "Setting0");
  EXPECT_FALSE(ini.ValueExists("Engine", "Setting0"));
  ini.EraseSection("log");
  EXPECT_FALSE(ini.SectionExists("Log"));
  EXPECT_EQ(ini.GetText(), "[Engine]\nSettings=3\n");
}

TEST(IniFile, ValuesALineCannotHoldRoundTripWithoutAddingKeys) {
  // Written as they are, the first two values would spill over into a new key or section. The
  // explicit length 8 keeps the bytes after the nul, and a value that itself starts with the
  // prefix must not be decoded into something else.
  const std::string values[] = {"secret\nActive_Value=True", "a\r\n[Other]\r\nb=c", std::string("nul\0byte", 8),
                                std::string(zbIniEncodedPrefix) + "41", "tab\tstays", ""};
  for (const std::string& value : values) {
    TMemIniFile ini("");
    ini.WriteString("Engine", "Memo_Value", value);
    TMemIniFile reread("");
    // A second object sees nothing but the text, so the value has to survive in that form.
    reread.SetText(ini.GetText());
    EXPECT_EQ(reread.ReadString("Engine", "Memo_Value", "-"), value);
    EXPECT_EQ(Keys(reread, "Engine"), "Memo_Value");
    EXPECT_FALSE(reread.SectionExists("Other"));
  }
  TMemIniFile ini("");
  ini.WriteString("S", "k", "tab\tstays");
  // A tab does no harm within a line, so such a value is written plainly and not encoded.
  EXPECT_EQ(ini.GetText(), "[S]\nk=tab\tstays\n");
}

TEST(IniFile, RefusesNamesALineCannotHold) {
  struct Case {
    const char* Section;
    const char* Ident;
  };
  // Each name would read back as something else: "]" ends a header early, "=" splits the key, a
  // leading "[" or ";" turns the line into a header or comment, and outer blanks are trimmed.
  const Case cases[] = {{"", "k"},      {"a]b", "k"}, {"a\nb", "k"},  {" a", "k"}, {"S", ""},
                        {"S", "a=b"},   {"S", "[k"},  {"S", ";k"},    {"S", "k\r"}, {"S", " k"}};
  for (const Case& c : cases) {
    TMemIniFile ini("");
    EXPECT_THROW(ini.WriteString(c.Section, c.Ident, "v"), EConvertError) << c.Section << "/" << c.Ident;
    // The refusal comes before any change, so not even an empty section header is left.
    EXPECT_EQ(ini.GetText(), "");
  }
}

TEST_F(IniFileTest, MissingFileIsEmptyAndUpdateFileWritesIt) {
  TMemIniFile ini(fFile);
  EXPECT_EQ(ini.GetText(), "");
  ini.WriteString("Engine", "Active_Value", "True");
  ini.UpdateFile();
  EXPECT_EQ(ReadRaw(), "[Engine]\nActive_Value=True\n");
  EXPECT_EQ(TMemIniFile(fFile).ReadString("Engine", "Active_Value", ""), "True");
  // Only the file itself is left in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(fDir), {}), 1);
}

TEST_F(IniFileTest, ReplacedFileNeverGainsAccessAndOwnerOnlyIs0600) {
  WriteRaw("[Old]\nx=1\n");
  ASSERT_EQ(::chmod(fFile.c_str(), 0640), 0);
  const mode_t oldMask = ::umask(0);  // nothing taken away: the mode comes from the creation alone
  TMemIniFile ini(fFile);
  ini.WriteString("Old", "Password_Value", "pw");
  ini.UpdateFile();
  // The rewritten file keeps the 0640 of the one it replaces, even with a mask that would let
  // wider access through.
  const mode_t kept = FileMode();
  ini.UpdateFile(true);
  const mode_t ownerOnly = FileMode();
  // A plain update after the owner-only one keeps 0600 and does not go back to 0640.
  ini.UpdateFile();
  const mode_t after = FileMode();
  ::umask(oldMask);
  EXPECT_EQ(kept, 0640u);
  EXPECT_EQ(ownerOnly, 0600u);
  EXPECT_EQ(after, 0600u);
  EXPECT_EQ(ReadRaw(), "[Old]\nx=1\nPassword_Value=pw\n");
}

TEST_F(IniFileTest, FileErrorsRaise) {
  // A folder cannot be read as settings.
  std::filesystem::create_directory(fFile);
  // Braces are needed: with parentheses the statement would declare a variable named fFile instead
  // of opening the file.
  EXPECT_THROW(TMemIniFile{fFile}, EFOpenError);

  // A path in a missing folder loads as empty settings; the error comes when UpdateFile tries to
  // create the file.
  TMemIniFile ini(fDir + "/no/such/folder.ini");
  ini.WriteString("S", "k", "v");
  EXPECT_THROW(ini.UpdateFile(), EFCreateError);
}
