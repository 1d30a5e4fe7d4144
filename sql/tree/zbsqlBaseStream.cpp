// The node stream: primitives, node records and the node-class registry.
#include <cstring>

#include "foundation/zbllErrorCodes.h"
#include "platform/zbClasses.h"
#include "platform/zbCodePage.h"
#include "platform/zbFormat.h"
#include "platform/zbStream.h"
#include "platform/zbUnicode.h"
#include "sql/tree/zbsqlBase.h"

namespace {

// Restores the reader's version and depth when a payload ends, also by an
// exception.
template <class T>
class TRestore {
 public:
  // The old value is saved in the initialiser list, before the body overwrites the variable.
  TRestore(T& aVariable, T aValue) : fVariable(aVariable), fSaved(aVariable) { aVariable = aValue; }
  ~TRestore() { fVariable = fSaved; }
  // A copy would restore the variable a second time, at a moment nobody chose.
  TRestore(const TRestore&) = delete;
  TRestore& operator=(const TRestore&) = delete;

 private:
  T& fVariable;
  T fSaved;
};

bool IsAscii(std::string_view aText) noexcept {
  for (char c : aText)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// Whether the code page stores ASCII as it is, both ways: then ASCII text,
// nearly every name, needs no conversion. All ANSI code pages do; a UTF-7 or
// EBCDIC setting would not.
bool KeepsAscii(uint16_t aCodePage) {
  // Remembers the answer for one code page per thread, because the trial conversion is too costly
  // to repeat for each name. Code page 0 matches the initial value and gives false, which merely
  // sends the text through the full conversion.
  thread_local uint16_t sCodePage = 0;
  thread_local bool sKeeps = false;
  if (sCodePage != aCodePage) {
    std::string ascii;
    for (char c = 1; c < 0x7F; ++c) ascii += c;
    std::string bytes;
    std::u16string back;
    sKeeps = zbUtf16ToCodePage(aCodePage, zbUtf8ToUtf16(ascii), bytes) && bytes == ascii &&
             zbCodePageToUtf16(aCodePage, bytes, back) && zbUtf16ToUtf8(back) == ascii;
    // Stored after the answer is known. If a conversion throws, the cache still pairs the old code
    // page with its old answer.
    sCodePage = aCodePage;
  }
  return sKeeps;
}

}  // namespace

// --- TzbSqlPSMWriter ---------------------------------------------------------

std::string TzbSqlPSMWriter::ToAnsi(const std::string& aText) const {
  if (aText.empty()) return {};
  const uint16_t codePage = zbGetAnsiCodePage();
  if (IsAscii(aText) && KeepsAscii(codePage)) return aText;
  std::string ansi;
  std::u16string back;
  // The code-page layer substitutes what it cannot hold; a text that does
  // not come back unchanged would be stored as another name.
  const bool ok = zbUtf16ToCodePage(codePage, zbUtf8ToUtf16(aText), ansi) &&
                  zbCodePageToUtf16(codePage, ansi, back) && zbUtf16ToUtf8(back) == aText;
  if (!ok)
    throw EzbInternalSQLException("The text \"%s\" cannot be stored: code page %d cannot hold it",
                                  {aText, static_cast<int32_t>(codePage)});
  return ansi;
}

void TzbSqlPSMWriter::WriteBool(bool aValue) { WriteByte(aValue ? 1 : 0); }

void TzbSqlPSMWriter::WriteByte(uint8_t aValue) { fStream.WriteBuffer(&aValue, 1); }

void TzbSqlPSMWriter::WriteInt(int32_t aValue) {
  uint8_t bytes[4];
  // Lowest byte first, whatever the byte order of the machine: 258 is written as 02 01 00 00. The
  // cast to unsigned gives negative values a plain bit pattern to shift.
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(static_cast<uint32_t>(aValue) >> (8 * i));
  fStream.WriteBuffer(bytes, 4);
}

void TzbSqlPSMWriter::WriteInt64(int64_t aValue) {
  uint8_t bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(static_cast<uint64_t>(aValue) >> (8 * i));
  fStream.WriteBuffer(bytes, 8);
}

void TzbSqlPSMWriter::WriteLString(const std::string& aText) {
  // The stored length is that of the converted bytes, not of aText: é takes two bytes in UTF-8 but
  // one in code page 1252.
  const std::string ansi = ToAnsi(aText);
  if (ansi.size() > static_cast<size_t>(INT32_MAX))
    throw EzbInternalSQLException("A text of %d bytes is too long for the node stream",
                                  {static_cast<int64_t>(ansi.size())});
  WriteInt(static_cast<int32_t>(ansi.size()));
  if (!ansi.empty()) fStream.WriteBuffer(ansi.data(), static_cast<int32_t>(ansi.size()));
}

void TzbSqlPSMWriter::WritePString(const std::string& aText) {
  std::string ansi = ToAnsi(aText);
  // The length is a single byte, so a longer text is cut: of 300 bytes the first 255 are stored.
  // WriteLString() stores the whole text.
  if (ansi.size() > 255) ansi.resize(255);
  WriteByte(static_cast<uint8_t>(ansi.size()));
  if (!ansi.empty()) fStream.WriteBuffer(ansi.data(), static_cast<int32_t>(ansi.size()));
}

void TzbSqlPSMWriter::WriteWString(std::u16string_view aText) {
  // The length is stored in characters but written as twice as many bytes. Half of INT32_MAX keeps
  // that byte count within 32 bits: 1073741823 characters make 2147483646 bytes.
  if (aText.size() > static_cast<size_t>(INT32_MAX / 2))
    throw EzbInternalSQLException("A text of %d characters is too long for the node stream",
                                  {static_cast<int64_t>(aText.size())});
  WriteInt(static_cast<int32_t>(aText.size()));
  std::string bytes(aText.size() * 2, '\0');
  for (size_t i = 0; i < aText.size(); ++i) {
    // Low byte first, as for integers: U+20AC is stored as AC 20.
    bytes[2 * i] = static_cast<char>(aText[i] & 0xFF);
    bytes[2 * i + 1] = static_cast<char>(aText[i] >> 8);
  }
  if (!bytes.empty()) fStream.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
}

void TzbSqlPSMWriter::WriteNode(const TzbSqlNode& aNode) {
  // Applies the reader's own limit, so a tree too deep to be read back fails while it is being
  // saved and not when it is loaded.
  if (fDepth >= TzbSqlPSMReader::kMaxNodeDepth)
    throw EzbInternalSQLException(
        zbErr::IncompatibleStream, "Incompatible stream: %s in %s at offset %d",
        {Format("node records nested deeper than %d", {TzbSqlPSMReader::kMaxNodeDepth}),
         std::string("the record of ") + aNode.ClassType()->ClassName(), fStream.Position()});
  // Children are written from within SaveToStream(), which comes back to this method, so the depth
  // must stay raised until the payload is complete. It drops again even when the payload throws.
  TRestore<int32_t> restoreDepth(fDepth, fDepth + 1);
  WriteByte(zbSqlPSMNodeRecord::Tag);
  WriteInt(aNode.StreamVersion());
  // The name the class is registered under.
  WritePString(aNode.ClassType()->ClassName());
  aNode.SaveToStream(*this);
}

void TzbSqlPSMWriter::WriteNoNode() {
  // The reader passes over one empty name that older records put before the
  // real one, so an absent node is two empty names.
  WriteByte(zbSqlPSMNodeRecord::Tag);
  // A tag, version 1 and two names of length zero. ReadNode() finds both names empty and returns
  // null without reading a payload.
  WriteInt(1);
  WriteByte(0);
  WriteByte(0);
}

void TzbSqlPSMWriter::WriteNodeOpt(const TzbSqlNode* aNode) {
  // A flag byte precedes the record, so null costs one byte. This is a different form from
  // WriteNoNode() and has to be read with ReadNodeOpt().
  WriteBool(aNode != nullptr);
  if (aNode) WriteNode(*aNode);
}

// --- TzbSqlPSMReader ---------------------------------------------------------

TzbSqlPSMReader::TzbSqlPSMReader(TStream& aStream) : fStream(aStream), fSize(aStream.Size()) {}

// Measured against the size taken when the reader was built, so data added to the stream later
// does not count. A position past that end gives 0, not a negative number.
int64_t TzbSqlPSMReader::Remaining() noexcept {
  const int64_t position = fStream.Position();
  return position < fSize ? fSize - position : 0;
}

void TzbSqlPSMReader::StreamError(const std::string& aWhat) const {
  // fClassName is set while ReadNode() loads a payload, so the message can name the innermost node
  // being read. Outside a payload it speaks of a node record in general.
  const std::string inClass = !fClassName || fClassName->empty()
                                  ? std::string("a node record")
                                  : "the record of " + *fClassName;
  throw EzbInternalSQLException(
      zbErr::IncompatibleStream, "Incompatible stream: %s in %s at offset %d",
      {aWhat, inClass, static_cast<int64_t>(fStream.Position())});
}

// Called before each read, so data that ends too soon is reported with class and offset, and
// nothing is read in part.
void TzbSqlPSMReader::Need(int64_t aBytes, const char* aWhat) {
  if (aBytes > Remaining())
    StreamError(Format("%s of %d bytes where %d remain", {aWhat, aBytes, Remaining()}));
}

bool TzbSqlPSMReader::ReadBool() { return ReadByte() != 0; }

uint8_t TzbSqlPSMReader::ReadByte() {
  Need(1, "a byte");
  uint8_t value = 0;
  fStream.ReadBuffer(&value, 1);
  return value;
}

int32_t TzbSqlPSMReader::ReadInt() {
  Need(4, "an integer");
  uint8_t bytes[4];
  fStream.ReadBuffer(bytes, 4);
  uint32_t value = 0;
  // Starts with the last byte, which is the highest: 02 01 00 00 gives 258 again. The value is
  // built unsigned so that the shifts are well defined for negative numbers too.
  for (int i = 3; i >= 0; --i) value = (value << 8) | bytes[i];
  return static_cast<int32_t>(value);
}

int64_t TzbSqlPSMReader::ReadInt64() {
  Need(8, "an integer");
  uint8_t bytes[8];
  fStream.ReadBuffer(bytes, 8);
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | bytes[i];
  return static_cast<int64_t>(value);
}

namespace {

// The reverse of ToAnsi(), using the code page in force now. Non-ASCII text therefore comes back
// unchanged only if that is the code page it was written with.
std::string FromAnsi(const std::string& aBytes) {
  if (IsAscii(aBytes) && KeepsAscii(zbGetAnsiCodePage())) return aBytes;
  std::u16string text;
  if (!zbCodePageToUtf16(zbGetAnsiCodePage(), aBytes, text))
    throw EzbInternalSQLException("Text of the node stream cannot be read in code page %d",
                                  {static_cast<int32_t>(zbGetAnsiCodePage())});
  return zbUtf16ToUtf8(text);
}

}  // namespace

std::string TzbSqlPSMReader::ReadLString() {
  const int32_t count = ReadInt();
  // A negative length is read as an empty text, just like zero.
  if (count <= 0) return {};
  // Checked before the string is allocated, so a damaged length cannot ask for far more memory
  // than the stream has data.
  Need(count, "a text");
  std::string bytes(static_cast<size_t>(count), '\0');
  fStream.ReadBuffer(bytes.data(), count);
  return FromAnsi(bytes);
}

std::string TzbSqlPSMReader::ReadPString() {
  const uint8_t count = ReadByte();
  if (count == 0) return {};
  Need(count, "a short text");
  std::string bytes(count, '\0');
  fStream.ReadBuffer(bytes.data(), count);
  return FromAnsi(bytes);
}

std::u16string TzbSqlPSMReader::ReadWString() {
  const int32_t count = ReadInt();
  if (count <= 0) return {};
  // Multiplied in 64 bits, since twice a large count would overflow an int32_t.
  Need(int64_t{count} * 2, "a wide text");
  std::string bytes(static_cast<size_t>(count) * 2, '\0');
  fStream.ReadBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
  std::u16string text(static_cast<size_t>(count), u'\0');
  // Each byte goes through uint8_t first; a signed char such as AC would otherwise extend its sign
  // bits over the high byte.
  for (size_t i = 0; i < text.size(); ++i)
    text[i] = static_cast<char16_t>(static_cast<uint8_t>(bytes[2 * i]) |
                                    (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
  return text;
}

// For counts of items that follow. aMinItemBytes is the least space one item can take, so an
// impossible count is refused before the caller starts its loop. Zero is accepted.
int32_t TzbSqlPSMReader::ReadCount(int32_t aMinItemBytes) {
  const int32_t count = ReadInt();
  if (count < 0) StreamError(Format("a count of %d", {count}));
  if (int64_t{count} * aMinItemBytes > Remaining())
    StreamError(Format("a count of %d where %d bytes remain", {count, Remaining()}));
  return count;
}

std::unique_ptr<TzbSqlNode> TzbSqlPSMReader::ReadNode(TzbSqlNode* aOwner) {
  if (fDepth >= kMaxNodeDepth)
    StreamError(Format("node records nested deeper than %d", {kMaxNodeDepth}));
  int32_t version = 1;
  if (ReadByte() == zbSqlPSMNodeRecord::Tag) {
    version = ReadInt();
  } else {
    // Without a tag, the byte just read is already the length of the class name. It is put back so
    // that ReadPString() can read it, and the record counts as version 1.
    fStream.Seek(-1, soFromCurrent);
  }
  std::string className = ReadPString();
  // Older records may carry an empty name before the real one.
  if (className.empty()) className = ReadPString();
  std::unique_ptr<TzbSqlNode> node = zbSqlCreateNodeByClassName(className, aOwner);
  // Two empty names stand for an absent node. An unknown name does not get this far, as the
  // registry lookup raises an error for it.
  if (!node) return nullptr;
  // Version, depth and class name belong to the record being loaded. A child read from within
  // LoadFromStream() sets its own and restores these on return, so the parent can go on testing
  // its own version after reading a child.
  TRestore<int32_t> restoreVersion(fVersion, version);
  TRestore<int32_t> restoreDepth(fDepth, fDepth + 1);
  TRestore<const std::string*> restoreClass(fClassName, &className);
  try {
    node->LoadFromStream(*this);
  } catch (const EInvalidCast&) {
    // The class name is still set at this point, so the error names the record whose payload held
    // the wrong child.
    StreamError("a child of the wrong class");
  }
  return node;
}

void TzbSqlPSMReader::ChildError(const TzbSqlNode* aNode, const TMetaClass* aExpected) const {
  // A null aNode means that a required child was stored as absent; otherwise the message gives
  // both the class found and the class expected.
  StreamError(aNode ? "a child of class " + aNode->ClassName() + " where " + aExpected->ClassName() +
                          " belongs"
                    : std::string("a missing child node"));
}

std::unique_ptr<TzbSqlNode> TzbSqlPSMReader::ReadNodeOpt(TzbSqlNode* aOwner) {
  if (!ReadBool()) return nullptr;
  // The result can be null even after a true flag, if the record itself stands for an absent node.
  return ReadNode(aOwner);
}

// --- Registry ----------------------------------------------------------------

TzbClassRegistry& zbSqlNodeClassRegistry() noexcept { return TzbSqlNode::GetList(); }

std::unique_ptr<TzbSqlNode> zbSqlCreateNodeByClassName(const std::string& aClassName,
                                                       TzbSqlNode* aOwner) {
  // An empty name is the mark of an absent node and gives null, while a name that is not
  // registered is an error. Callers can therefore take null to mean absent and not unknown.
  if (aClassName.empty()) return nullptr;
  const auto* nodeClass =
      static_cast<const TzbSqlNode::TzbFamilyClass*>(zbSqlNodeClassRegistry().Find(aClassName));
  if (!nodeClass)
    throw EzbInternalSQLException("Type %s is not registered with the PSM streaming system",
                                  {aClassName});
  return nodeClass->Create(aOwner);
}
