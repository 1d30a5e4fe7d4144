// SET PASSWORDS: the table passwords a batch gives its session (while the
// batch is prepared) and its database proxy (when it is bound). Executing the
// statement later does nothing. Its text masks every password, since it goes
// to logs and error messages.
#include "sql/access/zbsqlBasePasswords.h"

#include "dictionary/zbsdServerServices.h"
#include "platform/zbFormat.h"
#include "sql/tree/zbsqlBase.h"
#include "sql/access/zbsqlDatabaseProxy.h"

namespace {

void CheckSessionResult(uint32_t aCode, uint32_t aAcceptable, const char* aCall) {
  if (aCode != 0 && aCode != aAcceptable)
    throw EzbSqlException(aCode, std::string("SET PASSWORDS: the session refused ") + aCall);
}

}  // namespace

TzbSqlSetPasswords::~TzbSqlSetPasswords() = default;

void TzbSqlSetPasswords::Clear() noexcept { sspPasswords.reset(); }

void TzbSqlSetPasswords::AddPassword(PTokenRecord aToken) { AddPassword(zbTokenName(aToken)); }

void TzbSqlSetPasswords::AddPassword(const std::string& aPassword) {
  // Unsorted and with duplicates: the passwords stay in the order given.
  if (!sspPasswords) sspPasswords = std::make_unique<TzbFastStringListIC>();
  sspPasswords->Add(aPassword);
}

void TzbSqlSetPasswords::Assign(const TzbSqlNode& aSource) {
  const auto& source = SourceAs<TzbSqlSetPasswords>(aSource);
  TzbSqlLockNode::Assign(aSource);
  Clear();
  sspMode = source.sspMode;
  if (source.sspPasswords) {
    sspPasswords = std::make_unique<TzbFastStringListIC>();
    for (int i = 0; i < source.sspPasswords->Count(); ++i) sspPasswords->Add(source.sspPasswords->Strings(i));
  }
}

std::unique_ptr<TzbSqlNode> TzbSqlSetPasswords::Clone(TzbSqlNode* aParent) const {
  auto node = std::make_unique<TzbSqlSetPasswords>(aParent);
  node->Assign(*this);
  return node;
}

bool TzbSqlSetPasswords::Equals(const TzbSqlNode* aNode) const {
  const auto* other = dynamic_cast<const TzbSqlSetPasswords*>(aNode);
  if (!other) return false;
  if (!sspPasswords && !other->sspPasswords) return sspMode == other->sspMode;
  if (!sspPasswords || !other->sspPasswords) return false;
  // Modes are not compared once both have lists; the passwords exactly.
  if (sspPasswords->Count() != other->sspPasswords->Count()) return false;
  for (int i = 0; i < sspPasswords->Count(); ++i)
    if (sspPasswords->Strings(i) != other->sspPasswords->Strings(i)) return false;
  return true;
}

void TzbSqlSetPasswords::LoadFromStream(TzbSqlPSMReader& aReader) {
  Clear();
  const int32_t mode = aReader.ReadInt();
  if (mode < spRemoveAll || mode > spReplaceWithList)
    aReader.StreamError(Format("a password mode of %d", {mode}));
  sspMode = static_cast<TzbSqlSetPasswordsMode>(mode);
  const int32_t count = aReader.ReadCount(4);
  for (int32_t i = 0; i < count; ++i) AddPassword(aReader.ReadLString());
}

void TzbSqlSetPasswords::SaveToStream(TzbSqlPSMWriter& aWriter) const {
  aWriter.WriteInt(sspMode);
  const int32_t count = sspPasswords ? sspPasswords->Count() : 0;
  aWriter.WriteInt(count);
  for (int32_t i = 0; i < count; ++i) aWriter.WriteLString(sspPasswords->Strings(i));
}

std::string TzbSqlSetPasswords::ToString() const {
  std::string text = "SET PASSWORDS";
  if (!sspPasswords || sspPasswords->Count() == 0) return text;
  if (sspMode == spAddList) text += " ADD";
  if (sspMode == spRemoveList) text += " REMOVE";
  // One fixed mask per password: neither the text nor its length shows.
  for (int i = 0; i < sspPasswords->Count(); ++i) text += i == 0 ? "'********'" : ", '********'";
  return text;
}

void TzbSqlSetPasswords::Bind(bool, TzbSqlContext*) {
  TzbSqlDatabaseProxy* proxy = Database();
  if (!proxy) return;
  const TzbFastStringListIC empty;
  const TStringList& list = sspPasswords ? *sspPasswords : empty;
  switch (sspMode) {
    case spRemoveAll: proxy->RemoveAllPasswords(); break;
    case spAddList: proxy->AddPasswords(list); break;
    case spRemoveList: proxy->RemovePasswords(list); break;
    case spReplaceWithList:
      proxy->RemoveAllPasswords();
      proxy->AddPasswords(list);
      break;
  }
}

uint32_t TzbSqlSetPasswords::ExecuteDirect(TzbAbstractDatabase* aDatabase) {
  TzbAbstractSession* session = aDatabase ? aDatabase->Session() : nullptr;
  if (!session) throw EzbInternalSQLException("SET PASSWORDS: the database has no session");
  const int count = sspPasswords ? sspPasswords->Count() : 0;
  if (sspMode == spRemoveAll || sspMode == spReplaceWithList)
    CheckSessionResult(session->PasswordRemoveAll(), 0, "to remove all passwords");
  // The session's answers for a password it already holds and for one it does
  // not hold: either way it ends as the statement asks.
  if (sspMode == spAddList || sspMode == spReplaceWithList)
    for (int i = 0; i < count; ++i)
      CheckSessionResult(session->PasswordAdd(sspPasswords->Strings(i)), zbErr::NameNotUnique,
                         "to add a password");
  if (sspMode == spRemoveList)
    for (int i = 0; i < count; ++i)
      CheckSessionResult(session->PasswordRemove(sspPasswords->Strings(i)), zbErr::ObjectNotFound,
                         "to remove a password");
  return 0;
}

namespace {
TzbSqlNodeRegistration<TzbSqlSetPasswords> sRegSetPasswords;
}  // namespace
