#pragma once
// SET PASSWORDS: the table passwords a batch gives its session while it is
// prepared and its database proxy when it is bound (zbsqlBasePasswords.cpp).

#include <cstdint>
#include <memory>
#include <string>

#include "sql/tree/zbsqlBase.h"

class TzbAbstractDatabase;

enum TzbSqlSetPasswordsMode : uint8_t { spRemoveAll, spAddList, spRemoveList, spReplaceWithList };

class TzbSqlSetPasswords : public TzbSqlRootNode {
  ZB_CLASS(TzbSqlSetPasswords, TzbSqlRootNode)

 public:
  explicit TzbSqlSetPasswords(TzbSqlNode* aParent) : TzbSqlRootNode(aParent) {}
  ~TzbSqlSetPasswords() override;

  TzbSqlSetPasswordsMode Mode() const noexcept { return sspMode; }
  void SetMode(TzbSqlSetPasswordsMode aMode) noexcept { sspMode = aMode; }
  // Nil until the first password; kept in the order given.
  const TzbFastStringListIC* PasswordList() const noexcept { return sspPasswords.get(); }
  void AddPassword(PTokenRecord aToken);
  void AddPassword(const std::string& aPassword);
  void Clear() noexcept;

  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  // Passwords are masked: the text goes to logs and messages.
  std::string ToString() const override;
  void Traverse(const TzbSqlCallback&, TObject*, bool) override {}
  // Applies the statement to the node's database proxy (none: nothing).
  void Bind(bool aPrebinding, TzbSqlContext* aContext) override;
  // Applies the statement to the session of aDatabase while a batch is
  // prepared. Adding a password the session holds (10009) and removing one
  // it lacks (8712) leave the session as asked; any other failure raises
  // EzbSqlException with its code.
  uint32_t ExecuteDirect(TzbAbstractDatabase* aDatabase);
  uint32_t Execute(TzbSqlContext*, bool&, TzbAbstractCursor*&, int32_t&, int32_t&) override {
    return 0;
  }
  bool RefersTo(const std::string&) override { return false; }
  bool RefersTo2(const std::string&, const std::string&) override { return false; }
  bool Simplify() override { return false; }
  void Unbind() override {}

 private:
  TzbSqlSetPasswordsMode sspMode = spRemoveAll;
  std::unique_ptr<TzbFastStringListIC> sspPasswords;
};
