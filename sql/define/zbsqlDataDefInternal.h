#pragma once
// What the sources of the definition statements share: name copies and
// comparisons, the stream forms of names and descriptions, and the checked
// reads of optional children. Only zbsqlDataDef*.cpp include it.

#include <memory>
#include <string>
#include <vector>

#include "foundation/zbllStreams.h"
#include "foundation/zbllUtils.h"
#include "platform/zbUnicode.h"
#include "sql/parse/zbSQLParse.h"
#include "sql/parse/zbSQLTok.h"
#include "sql/tree/zbsqlBase.h"
#include "sql/define/zbsqlDataDef.h"

namespace zbDataDefDetail {

// Names compare without regard to case, under the system locale.
inline bool SameName(const std::string& aLeft, const std::string& aRight) {
  return zbCompareTextLocale(aLeft, aRight) == 0;
}
inline bool SameName(const TzbSqlName& aLeft, const TzbSqlName& aRight) {
  return SameName(aLeft.Str(), aRight.Str());
}

// A copy keeps the text, not the token: the copy may outlive the token list.
inline void CopyName(TzbSqlName& aTarget, const TzbSqlName& aSource) {
  aTarget = TzbSqlName();
  aTarget.SetStr(aSource.Str());
}

// The name's text, falling back to the default database of aNode's bound
// proxy when empty.
std::string DatabaseNameOf(const TzbSqlRootNode& aNode, const TzbSqlName& aName);

inline void WriteName(TzbSqlPSMWriter& aWriter, const TzbSqlName& aName) {
  aWriter.WriteLString(aName.Str());
}
inline void ReadName(TzbSqlPSMReader& aReader, TzbSqlName& aName) {
  aName = TzbSqlName();
  aName.SetStr(aReader.ReadLString());
}
// Descriptions travel as wide strings.
inline void WriteWideName(TzbSqlPSMWriter& aWriter, const TzbSqlName& aName) {
  aWriter.WriteWString(zbUtf8ToUtf16(aName.Str()));
}
inline void ReadWideName(TzbSqlPSMReader& aReader, TzbSqlName& aName) {
  aName = TzbSqlName();
  aName.SetStr(zbUtf16ToUtf8(aReader.ReadWString()));
}

// An optional child: a presence flag, then a record of class T.
template <class T>
std::unique_ptr<T> ReadOptChild(TzbSqlPSMReader& aReader, TzbSqlNode* aOwner) {
  if (!aReader.ReadBool()) return nullptr;
  return aReader.ReadChild<T>(aOwner);
}

// A clone of aNode under aParent, of aNode's own class; nil for nil.
template <class T>
std::unique_ptr<T> CloneChild(const std::unique_ptr<T>& aNode, TzbSqlNode* aParent) {
  if (!aNode) return nullptr;
  std::unique_ptr<TzbSqlNode> copy = aNode->Clone(aParent);
  return std::unique_ptr<T>(static_cast<T*>(copy.release()));
}

// A small enumeration read back: a value outside 0..aLast is a damaged stream.
template <class E>
E ReadEnum(TzbSqlPSMReader& aReader, E aLast) {
  const int32_t value = aReader.ReadInt();
  if (value < 0 || value > static_cast<int32_t>(aLast))
    aReader.StreamError("an enumeration value out of range");
  return static_cast<E>(value);
}

// The text of a referential action.
const char* ReferenceActionText(TzbSqlReferenceAction aAction);

// A definition's source text compiled again, for a stored definition whose
// record the reader marked lossy (TzbSqlPSMReader::MarkLossy): the older
// record may have lost what the source still says. Statement is the one
// statement of the text, of the stored node's class; its nodes point into
// Tokens, so the caller copies the parts it takes with StreamCopy.
struct TRecompiled {
  std::u16string Text;
  TzbSqlParseResult Parsed;
  std::unique_ptr<TzbSqlBlock> Block;
  TzbSqlRootNode* Statement = nullptr;
};
// aKind and aName name the definition in the error raised when the source
// is missing, does not compile or holds another statement: "The stored %s
// \"%s\" was read from an older record and its source text no longer
// compiles: %s".
std::unique_ptr<TRecompiled> Recompile(const std::u16string& aSource, const TzbSqlNode& aStored,
                                       const char* aKind, const std::string& aName);

// aNode written to the node stream and read back under aParent: a copy that
// points into no token list. Nil for nil.
template <class T>
std::unique_ptr<T> StreamCopy(const T* aNode, TzbSqlNode* aParent) {
  if (!aNode) return nullptr;
  TzbMemoryStream stream;
  TzbSqlPSMWriter writer(stream);
  writer.WriteNode(*aNode);
  stream.SetPosition(0);
  TzbSqlPSMReader reader(stream);
  return reader.ReadChild<T>(aParent);
}

// Brackets the load of a definition: the lossy mark the reader had before
// is kept aside, so that Lossy() at the end tells whether this record's own
// children set it; the outer mark is restored when the load ends.
class TLossyScope {
 public:
  explicit TLossyScope(TzbSqlPSMReader& aReader) : fReader(aReader), fOuter(aReader.TakeLossy()) {}
  ~TLossyScope() {
    if (fOuter) fReader.MarkLossy();
  }
  TLossyScope(const TLossyScope&) = delete;
  TLossyScope& operator=(const TLossyScope&) = delete;
  // Whether a child record of this definition was lossy; clears the mark.
  bool Lossy() { return fReader.TakeLossy(); }

 private:
  TzbSqlPSMReader& fReader;
  bool fOuter;
};

// The names a routine body reads: its parameters, then the locals its
// DECLAREs add; a name seen again keeps its first definition.
std::unique_ptr<TzbFastStringListIC> RoutineLocals(const std::vector<std::unique_ptr<TzbSqlParmDef>>& aParms,
                                                   TzbSqlStatementBlock* aBlock);

}  // namespace zbDataDefDetail
