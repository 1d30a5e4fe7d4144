/*
 * Keeps an INI text in memory as a preamble and a list of sections, each holding its lines in
 * order. SetText splits text into these lines and GetText joins them again; lines without a key
 * carry comments, blank lines and anything else that is not a key and value. The constructor loads
 * the named file, while later writes and deletions change only memory until UpdateFile replaces
 * the file. Lookups scan from the start and take the first match.
 */
#include "platform/zbIniFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/zbStream.h"
#include "platform/zbStringList.h"

namespace {

// Only A to Z are folded, so names with other letters match only when those bytes are identical,
// whatever the locale.
char FoldAscii(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameTextAscii(std::string_view a, std::string_view b) noexcept {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return FoldAscii(x) == FoldAscii(y); });
}

bool IsBlank(char c) noexcept { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s) noexcept {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// A tab does not count, so values with tabs are written as they stand. Line breaks do count, since
// they would split a line when read back.
bool HasControl(std::string_view s) noexcept {
  return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 && c != '\t'; });
}

bool StartsWith(std::string_view s, std::string_view aPrefix) noexcept {
  // substr stops at the end of s, so a text shorter than the prefix just compares unequal.
  return s.substr(0, aPrefix.size()) == aPrefix;
}

// Works as a pair with DecodeValue. A plain value that happens to begin with the prefix is encoded
// too; otherwise reading it back could decode it into something else. The bytes "a" and line feed
// become the prefix followed by 610A.
std::string EncodeValue(std::string_view aValue) {
  if (!HasControl(aValue) && !StartsWith(aValue, zbIniEncodedPrefix)) return std::string(aValue);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string result = zbIniEncodedPrefix;
  result.reserve(result.size() + aValue.size() * 2);
  for (const char c : aValue) {
    const auto b = static_cast<unsigned char>(c);
    result += kHex[b >> 4];
    result += kHex[b & 15];
  }
  return result;
}

int HexDigit(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A value that looks encoded but is not valid hexadecimal stays as written.
std::string DecodeValue(std::string_view aText) {
  if (!StartsWith(aText, zbIniEncodedPrefix)) return std::string(aText);
  const std::string_view hex = aText.substr(std::strlen(zbIniEncodedPrefix));
  // Each byte needs two digits, so an odd count cannot come from EncodeValue. The check also keeps
  // hex[i + 1] in range below.
  if (hex.size() % 2 != 0) return std::string(aText);
  std::string result;
  result.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int hi = HexDigit(hex[i]);
    const int lo = HexDigit(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::string(aText);
    result += static_cast<char>(hi * 16 + lo);
  }
  return result;
}

// Refuses names that SetText would not read back unchanged: it trims blanks around a name, and a
// line break would end the heading early.
void CheckSectionName(std::string_view aSection) {
  if (aSection.empty() || HasControl(aSection) || aSection.find(']') != std::string_view::npos ||
      Trim(aSection) != aSection)
    throw EConvertError("Invalid INI section name \"" + std::string(aSection) + "\"");
}

// SetText splits at the first "=", takes a leading ";" as a comment and may take a leading "[" as
// a section heading, so a key with any of these would not come back as the same key.
void CheckKeyName(std::string_view aIdent) {
  if (aIdent.empty() || HasControl(aIdent) || aIdent.find('=') != std::string_view::npos ||
      aIdent.front() == '[' || aIdent.front() == ';' || Trim(aIdent) != aIdent)
    throw EConvertError("Invalid INI key name \"" + std::string(aIdent) + "\"");
}

[[noreturn]] void RaiseCreateError(const std::string& aFileName, int aError) {
  throw EFCreateError("Cannot create file \"" + aFileName + "\". " +
                      zbSysErrorMessage(static_cast<uint32_t>(aError)));
}

[[noreturn]] void RaiseOpenError(const std::string& aFileName, const std::string& aReason) {
  throw EFOpenError("Cannot open file \"" + aFileName + "\". " + aReason);
}

// write may accept only part of the data. If it takes 60 of 100 bytes, the next turn starts at
// byte 60 with 40 left. A call interrupted by a signal is repeated; on other failures errno is
// left for the caller.
bool WriteAll(int aHandle, const std::string& aText) noexcept {
  size_t done = 0;
  while (done < aText.size()) {
    const ssize_t n = ::write(aHandle, aText.data() + done, aText.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

TMemIniFile::TMemIniFile(std::string aFileName) : fFileName(std::move(aFileName)) {
  if (!fFileName.empty()) LoadFromFile();
}

TMemIniFile::~TMemIniFile() = default;

void TMemIniFile::LoadFromFile() {
  const int handle = ::open(fFileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (handle < 0) {
    // A file that does not exist yet counts as an empty one, so an object can be made first and
    // saved later. Other failures raise.
    if (errno == ENOENT) return;
    RaiseOpenError(fFileName, zbSysErrorMessage(static_cast<uint32_t>(errno)));
  }
  std::string text;
  int error = 0;
  struct stat info {};
  if (::fstat(handle, &info) != 0) {
    error = errno;
  } else if (!S_ISREG(info.st_mode) || info.st_size > zbIniMaxFileSize) {
    ::close(handle);
    RaiseOpenError(fFileName, "Not a regular file of at most " + std::to_string(zbIniMaxFileSize) + " bytes");
  } else {
    // Read to the end rather than trust the size: the file may change meanwhile.
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::read(handle, buffer, sizeof buffer);
      if (n < 0) {
        if (errno == EINTR) continue;
        // errno is saved here because the close further down may change it before the message is
        // built.
        error = errno;
        break;
      }
      if (n == 0) break;
      // Tested before appending, so text never grows past the limit even if the file gets longer
      // while it is read.
      if (static_cast<int64_t>(text.size()) + n > zbIniMaxFileSize) {
        ::close(handle);
        RaiseOpenError(fFileName, "Larger than " + std::to_string(zbIniMaxFileSize) + " bytes");
      }
      text.append(buffer, static_cast<size_t>(n));
    }
  }
  ::close(handle);
  // Raised only after the descriptor is closed. Nothing is parsed from a file that was read in
  // part.
  if (error != 0) RaiseOpenError(fFileName, zbSysErrorMessage(static_cast<uint32_t>(error)));
  SetText(text);
}

TMemIniFile::TSection* TMemIniFile::FindSection(std::string_view aName) {
  // Casting const away is allowed because this overload runs only on a non-const object.
  return const_cast<TSection*>(std::as_const(*this).FindSection(aName));
}

const TMemIniFile::TSection* TMemIniFile::FindSection(std::string_view aName) const {
  // Headings such as "[]" are stored with an empty name. Refusing the empty name here keeps them
  // from being found, while GetText still writes them.
  if (aName.empty()) return nullptr;
  for (const TSection& section : fSections)
    if (SameTextAscii(section.Name, aName)) return &section;
  return nullptr;
}

// The default is returned only when the section or key is absent; a key with nothing after "="
// yields an empty text. If a key occurs twice, the first one counts.
std::string TMemIniFile::ReadString(std::string_view aSection, std::string_view aIdent,
                                    const std::string& aDefault) const {
  if (const TSection* section = FindSection(aSection))
    for (const TLine& line : section->Lines)
      if (!line.Key.empty() && SameTextAscii(line.Key, aIdent)) return line.Value;
  return aDefault;
}

void TMemIniFile::WriteString(std::string_view aSection, std::string_view aIdent, std::string_view aValue) {
  // Both names are checked before anything changes, so a refused key does not leave a new empty
  // section behind.
  CheckSectionName(aSection);
  CheckKeyName(aIdent);
  TSection* section = FindSection(aSection);
  if (section == nullptr) section = &fSections.emplace_back(TSection{std::string(aSection), {}, true});
  for (TLine& line : section->Lines)
    if (!line.Key.empty() && SameTextAscii(line.Key, aIdent)) {
      line.Value = aValue;
      return;
    }
  // A new key goes after all lines the section holds, including blank lines and comments at its
  // end.
  section->Lines.push_back(TLine{std::string(aIdent), std::string(aValue)});
}

bool TMemIniFile::ValueExists(std::string_view aSection, std::string_view aIdent) const {
  if (const TSection* section = FindSection(aSection))
    for (const TLine& line : section->Lines)
      if (!line.Key.empty() && SameTextAscii(line.Key, aIdent)) return true;
  return false;
}

bool TMemIniFile::SectionExists(std::string_view aSection) const { return FindSection(aSection) != nullptr; }

void TMemIniFile::ReadSections(TStringList& aList) const {
  aList.Clear();
  for (const TSection& section : fSections)
    if (!section.Name.empty()) aList.Add(section.Name);
}

void TMemIniFile::ReadSection(std::string_view aSection, TStringList& aList) const {
  aList.Clear();
  if (const TSection* section = FindSection(aSection))
    for (const TLine& line : section->Lines)
      if (!line.Key.empty()) aList.Add(line.Key);
}

// Removes the section with its comments and blank lines. The empty name must be turned away first,
// since it would match every nameless section.
void TMemIniFile::EraseSection(std::string_view aSection) {
  if (aSection.empty()) return;
  std::erase_if(fSections, [&](const TSection& s) { return SameTextAscii(s.Name, aSection); });
}

// Removes every line with this key, so a repeated key does not reappear with its second value.
// Comments stay, and the section remains even when it has no keys left.
void TMemIniFile::DeleteKey(std::string_view aSection, std::string_view aIdent) {
  if (TSection* section = FindSection(aSection))
    std::erase_if(section->Lines,
                  [&](const TLine& line) { return !line.Key.empty() && SameTextAscii(line.Key, aIdent); });
}

void TMemIniFile::Clear() noexcept {
  fPreamble.clear();
  fSections.clear();
}

std::string TMemIniFile::GetText() const {
  std::string text;
  auto put = [&text](const std::vector<TLine>& aLines) {
    for (const TLine& line : aLines) {
      // Lines without a key are written back unencoded, just as SetText stored them.
      if (line.Key.empty()) {
        text += line.Value;
      } else {
        text += line.Key;
        text += '=';
        text += EncodeValue(line.Value);
      }
      text += '\n';
    }
  };
  put(fPreamble);
  for (size_t i = 0; i < fSections.size(); ++i) {
    // Sections read keep the lines around them as they were; added ones
    // follow a blank line.
    if (fSections[i].Added && !text.empty() && !text.ends_with("\n\n")) text += '\n';
    text += '[';
    text += fSections[i].Name;
    text += "]\n";
    put(fSections[i].Lines);
  }
  return text;
}

// Replaces the whole content. LF, CR and CR LF all end a line, and GetText writes LF for each.
// Sections with the same name are merged into the first, so later lines join that one.
void TMemIniFile::SetText(std::string_view aText) {
  Clear();
  if (StartsWith(aText, "\xEF\xBB\xBF")) aText.remove_prefix(3);
  // Points into fSections only until the next section is added, which resets it.
  std::vector<TLine>* lines = &fPreamble;
  while (!aText.empty()) {
    const size_t end = aText.find_first_of("\r\n");
    std::string_view raw = aText.substr(0, end);
    if (end == std::string_view::npos) {
      aText = {};
    } else {
      // CR LF is skipped as one line end; taken separately, it would add an empty line after every
      // line of such a file.
      const size_t next = (aText[end] == '\r' && end + 1 < aText.size() && aText[end + 1] == '\n') ? end + 2 : end + 1;
      aText.remove_prefix(next);
    }
    const std::string_view trimmed = Trim(raw);
    if (trimmed.size() >= 2 && trimmed.front() == '[' && trimmed.back() == ']') {
      const std::string_view name = Trim(trimmed.substr(1, trimmed.size() - 2));
      TSection* section = FindSection(name);
      if (section == nullptr) section = &fSections.emplace_back(TSection{std::string(name), {}, false});
      lines = &section->Lines;
      continue;
    }
    // Only the first "=" splits, so "a=b=c" gives key "a" and value "b=c". Blanks around the key
    // are dropped, but those in the value are kept: "a = b" has the value " b".
    const size_t equals = raw.find('=');
    const std::string_view key = equals == std::string_view::npos ? std::string_view() : Trim(raw.substr(0, equals));
    // Text before the first heading stays raw, even if it looks like a key and value. Testing key
    // first also guards trimmed.front(), because a non-empty key means that trimmed is not empty.
    const bool isValue = lines != &fPreamble && !key.empty() && trimmed.front() != ';';
    if (isValue)
      lines->push_back(TLine{std::string(key), DecodeValue(raw.substr(equals + 1))});
    else
      lines->push_back(TLine{std::string(), std::string(raw)});
  }
}

// Writes a complete temporary file beside the target and then renames it over the target, so
// readers see either the old content or the new. A failure before the rename leaves the old file
// as it was.
void TMemIniFile::UpdateFile(bool aOwnerOnly) const {
  static std::atomic<uint32_t> sCounter{0};
  const std::string text = GetText();
  // The file that is replaced keeps at most the access it had.
  mode_t mode = 0666;
  struct stat existing {};
  if (::stat(fFileName.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) mode = existing.st_mode & 0666;
  // An existing mode of 0644 becomes 0600 and 0444 becomes 0400. The process umask may take away
  // more when the file is created.
  if (aOwnerOnly) mode &= 0600;
  std::string tempName;
  int handle = -1;
  for (int attempt = 0; handle < 0; ++attempt) {
    // The process number and the shared atomic counter keep names apart between processes and
    // threads. The name extends the target's path, so both lie in the same directory, and rename
    // needs them on one file system.
    tempName = fFileName + ".~" + std::to_string(::getpid()) + "-" + std::to_string(sCounter++);
    // O_EXCL refuses a name that already exists instead of writing into that file. The loop then
    // tries the next counter value, and the 101st failed attempt raises.
    handle = ::open(tempName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (handle < 0 && (errno != EEXIST || attempt >= 100)) RaiseCreateError(fFileName, errno);
  }
  int error = 0;
  // The data is forced to disk before the rename, so that a crash does not leave the new name on
  // content that was never stored.
  if (!WriteAll(handle, text) || ::fsync(handle) != 0) error = errno;
  // The descriptor is closed in either case, but an earlier error is kept because it is the real
  // cause.
  if (::close(handle) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(tempName.c_str(), fFileName.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(tempName.c_str());
    // Uses the saved error, since unlink may have changed errno.
    RaiseCreateError(fFileName, error);
  }
}
