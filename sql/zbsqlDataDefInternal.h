#pragma once
// What the sources of the definition statements share: name copies and
// comparisons, the stream forms of names and descriptions, and the checked
// reads of optional children. Only zbsqlDataDef*.cpp include it.

#include <memory>
#include <string>

#include "foundation/zbllUtils.h"
#include "platform/zbUnicode.h"
#include "sql/zbsqlBase.h"
#include "sql/zbsqlDataDef.h"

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

}  // namespace zbDataDefDetail
