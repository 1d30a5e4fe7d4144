#pragma once
// The runtime's in-memory INI file: sections of name=value lines, loaded
// whole when it is created and written whole by UpdateFile; nothing touches
// the file in between. Section and key names are compared without regard to
// ASCII case.
//
// Text form: UTF-8 (a leading byte-order mark is skipped), lines ending in
// LF (CR LF and CR are read as well). "[name]" opens a section; inside one a
// line "key=value" holds a value: the key is trimmed, the value is kept
// exactly as it stands after the first "=". Other lines (blank lines,
// comments, lines without "=", anything before the first section) carry no
// value and are written back as they were read.
//
// A value that a line cannot hold as it is (one with a control character
// other than tab, or one that begins with zbIniEncodedPrefix) is written as
// that prefix and the upper-case hexadecimal of its bytes, and read back
// unchanged; so a line break inside a value can neither cut it short nor
// smuggle another key into the file.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/zbRtl.h"

class TStringList;

inline constexpr const char* zbIniEncodedPrefix = "$$zbhex:";
// The largest file the constructor reads; a settings file is far smaller.
inline constexpr int64_t zbIniMaxFileSize = 64 * 1024 * 1024;

class TMemIniFile : public TObject {
 public:
  // Reads aFileName when it exists; a missing file (or an empty name) gives
  // an empty INI file. A file that exists but cannot be read, or is larger
  // than zbIniMaxFileSize, raises EFOpenError.
  explicit TMemIniFile(std::string aFileName);
  TMemIniFile(const TMemIniFile&) = delete;
  TMemIniFile& operator=(const TMemIniFile&) = delete;
  ~TMemIniFile() override;

  const std::string& FileName() const noexcept { return fFileName; }

  // aDefault when the section or the key is absent.
  std::string ReadString(std::string_view aSection, std::string_view aIdent,
                         const std::string& aDefault) const;
  // Replaces the first line of the key, else adds one at the end of the
  // section, else adds the section. Names a line cannot hold (empty, with a
  // control character, "=", or starting with "[" or ";"; a section with
  // "]") raise EConvertError naming them; values are never quoted in errors.
  void WriteString(std::string_view aSection, std::string_view aIdent, std::string_view aValue);
  bool ValueExists(std::string_view aSection, std::string_view aIdent) const;
  bool SectionExists(std::string_view aSection) const;
  // Clears aList and adds the section names / the keys of one section.
  void ReadSections(TStringList& aList) const;
  void ReadSection(std::string_view aSection, TStringList& aList) const;
  void EraseSection(std::string_view aSection);
  void DeleteKey(std::string_view aSection, std::string_view aIdent);
  void Clear() noexcept;

  std::string GetText() const;
  // Replaces everything with what aText holds.
  void SetText(std::string_view aText);

  // Writes the text form to FileName: into a new file beside it, which then
  // replaces FileName, so the file is never left half written. The new file
  // is created with the access bits of the file it replaces (0666 for a new
  // one), less the process umask; with aOwnerOnly, less all but the owner's
  // (0600 at most). A failure raises EFCreateError and leaves FileName as it
  // was.
  void UpdateFile(bool aOwnerOnly = false) const;

 private:
  struct TLine {
    std::string Key;    // empty for a line without a value
    std::string Value;  // decoded; for a line without a value, its text
  };
  struct TSection {
    std::string Name;
    std::vector<TLine> Lines;
    bool Added = false;  // by WriteString rather than read
  };

  TSection* FindSection(std::string_view aName);
  const TSection* FindSection(std::string_view aName) const;
  void LoadFromFile();

  std::string fFileName;
  std::vector<TLine> fPreamble;  // the lines before the first section
  std::vector<TSection> fSections;
};
