#include "sql/tree/zbsqlBase.h"

#include <cassert>

#include "foundation/zbllSync.h"
#include "platform/zbCriticalSection.h"
#include "platform/zbFormat.h"

namespace {

[[noreturn]] void Assertion(const char* aMessage, int aLine) {
  throw EAssertionFailed(Format("%s (zbsqlBase, line %d)", {aMessage, aLine}));
}

}  // namespace

// --- TzbSqlLockContainer -----------------------------------------------------

TzbSqlLockContainer::~TzbSqlLockContainer() { delete slcPadlock.load(); }

HRESULT TzbSqlLockContainer::QueryInterface(const TGUID& aIID, void** aObj) {
  if (zbQueryInterfaces<IzbSqlLockContainer>(this, aIID, aObj)) return S_OK;
  return TzbInterfacedObject::QueryInterface(aIID, aObj);
}

TzbIntf<IzbSqlLockContainer> TzbSqlLockContainer::New() {
  return TzbIntf<IzbSqlLockContainer>(zbNew<TzbSqlLockContainer>());
}

TzbPadlock* TzbSqlLockContainer::EnsurePadlock() {
  TzbPadlock* padlock = slcPadlock.load(std::memory_order_acquire);
  if (padlock) return padlock;
  TzbPadlock* created = zbNew<TzbPadlock>();
  if (slcPadlock.compare_exchange_strong(padlock, created, std::memory_order_acq_rel)) return created;
  delete created;
  return padlock;
}

void TzbSqlLockContainer::slcBeginUse() {
  TzbPadlock* padlock = EnsurePadlock();
  const uint32_t me = zbGetCurrentThreadId();
  bool refused = false;
  padlock->Lock();
  if (slcInUse.fetch_add(1) == 0) {
    slcInUseBy.store(me);
  } else if (slcInUseBy.load() != me) {
    slcInUse.fetch_sub(1);
    refused = true;
  }
  padlock->Unlock();
  if (refused)
    Assertion("slcBeginUse called by a different thread on an already in use lock container",
              __LINE__);
}

void TzbSqlLockContainer::slcEndUse() {
  TzbPadlock* padlock = EnsurePadlock();
  const char* failure = nullptr;
  padlock->Lock();
  if (slcInUseBy.load() != zbGetCurrentThreadId()) {
    failure = "slcEndUse called by a different thread";
  } else if (slcInUse.load() <= 0) {
    failure = "slcEndUse called on an unused lock container";
  } else if (slcInUse.fetch_sub(1) == 1) {
    slcInUseBy.store(0);
  }
  padlock->Unlock();
  if (failure) Assertion(failure, __LINE__);
}

void TzbSqlLockContainer::Lock() { EnsurePadlock()->Lock(); }

void TzbSqlLockContainer::UnLock() { EnsurePadlock()->Unlock(); }

bool TzbSqlLockContainer::CanOwnerBeFreed() {
  TzbPadlock* padlock = slcPadlock.load(std::memory_order_acquire);
  if (!padlock || slcInUse.load() == 0) return true;
  padlock->Lock();
  const bool result = slcInUse.load() == 0 || slcInUseBy.load() == zbGetCurrentThreadId();
  padlock->Unlock();
  return result;
}

// --- TzbSqlNode --------------------------------------------------------------

TzbSqlNode::TzbSqlNode(TzbSqlNode* aParent, bool aIsSelect)
    : snParent(aParent), snIsSelect(aIsSelect) {
  if (!aParent) return;
  if (aParent->snIsRoot) {
    snOwner = static_cast<TzbSqlRootNode*>(aParent);
  } else {
    snOwner = aParent->Owner();
    if (!snOwner) Assertion("A node needs a parent that belongs to a statement", __LINE__);
  }
}

TzbSqlNode::~TzbSqlNode() = default;

TzbSqlNode* TzbSqlNode::OwnerSelectNode() {
  if (snOwnerSelect) return snOwnerSelect;
  for (TzbSqlNode* node = this; node; node = node->snParent) {
    if (node->snIsSelect) {
      snOwnerSelect = node;
      break;
    }
  }
  return snOwnerSelect;
}

TzbSqlFieldProxy* TzbSqlNode::BindColumn(TzbSqlContext* aContext, bool aInAggregate,
                                         const std::string& aDatabaseName,
                                         const std::string& aTableName,
                                         const std::string& aColumnName,
                                         const TzbSqlSourceLoc& aSourceLoc, TzbSqlNode* aBindingNode,
                                         TzbSqlBindingStyle aBindingStyle,
                                         bool& aIsOuterReference, bool aMustSucceed) {
  if (TzbSqlNode* parent = ContextParent())
    return parent->BindColumn(aContext, aInAggregate, aDatabaseName, aTableName, aColumnName,
                              aSourceLoc, aBindingNode, aBindingStyle, aIsOuterReference,
                              aMustSucceed);
  if (!aMustSucceed) return nullptr;
  if (!aTableName.empty())
    throw EzbInternalSQLException("No node could resolve the column %s.%s %s",
                                  {aTableName, aColumnName, aSourceLoc.Str()});
  throw EzbInternalSQLException("Unknown column %s", {aColumnName + aSourceLoc});
}

int32_t TzbSqlNode::GetDecimals(TzbSqlContext*) { return 0; }

int32_t TzbSqlNode::GetSize(TzbSqlContext*) { return 0; }

TzbFieldType TzbSqlNode::GetType(TzbSqlContext*) {
  Assertion("GetType is not meant to be reached in the node base", __LINE__);
}

bool TzbSqlNode::NodesIdentical(const TzbSqlNode* aNode1, const TzbSqlNode* aNode2) {
  if (!aNode1 || !aNode2) return !aNode1 && !aNode2;
  return aNode1->Equals(aNode2);
}

bool TzbSqlNode::IsParentTo(const TzbSqlNode* aChildNode) const {
  for (const TzbSqlNode* node = aChildNode ? aChildNode->snParent : nullptr; node;
       node = node->snParent)
    if (node == this) return true;
  return false;
}

void TzbSqlNode::SQLError(const std::string& aText) {
  throw EzbInternalSQLException("Error in statement: %s", {aText});
}

void TzbSqlNode::UnknownColumnError(const std::string& aName) {
  SQLError("Unknown column: " + aName);
}

void TzbSqlNode::UnknownQualifiedColumnError(const std::string& aTableName,
                                             const std::string& aColumnName) {
  SQLError("Unknown column: " + aTableName + "." + aColumnName);
}

void TzbSqlNode::UnknownColumnTokenError(PTokenRecord aToken) {
  SQLError("Unknown column: " + zbTokenText(aToken) + zbTokenLocation(aToken));
}

void TzbSqlNode::UnresolvedIdentifierError(const std::string& aTableName, const std::string& aName,
                                           const std::string& aLocation) {
  std::string text = "Unable to resolve the identifier ";
  if (!aTableName.empty()) text += "\"" + zbSqlUnquote(aTableName) + "\".";
  SQLError(text + "\"" + zbSqlUnquote(aName) + "\"" + aLocation);
}

void TzbSqlNode::TableOpenError(const std::string& aTableName, const std::string& aReason) {
  SQLError("Unable to open table: \"" + aTableName + "\" " + aReason);
}

void TzbSqlNode::TableOpenTokenError(PTokenRecord aToken) {
  SQLError("Unable to open table: \"" + zbTokenName(aToken) + "\" " + zbTokenLocation(aToken));
}

void TzbSqlNode::InvalidColumnRefError(const std::string& aDetail) {
  SQLError(aDetail.empty() ? std::string("Invalid column reference")
                           : "Invalid column reference:" + aDetail);
}

void TzbSqlNode::TypeMismatchError(const std::string& aDetail) const {
  SQLError("Type mismatch" + aDetail + " [" + ToString() + "]");
}

void TzbSqlNode::NotImplementedError(const std::string& aName) {
  SQLError("Method not implemented:" + aName);
}

void TzbSqlNode::NotCompatibleError(const TzbSqlNode& aOther) const {
  throw EzbInternalSQLException("%s not compatible with %s", {aOther.ClassName(), ClassName()});
}

// --- TzbSqlLockNode ----------------------------------------------------------

TzbSqlLockNode::TzbSqlLockNode(TzbSqlNode* aParent, bool aIsSelect)
    : TzbSqlNode(aParent, aIsSelect) {
  ChooseLockContainer();
}

TzbSqlLockNode::~TzbSqlLockNode() {
  // Freeing a tree that another thread is running is our own mistake.
  assert(!slnLockContainer || slnLockContainer->CanOwnerBeFreed());
}

void TzbSqlLockNode::ChooseLockContainer() {
  // This node is not fully built: it is reached only as a plain node.
  TzbSqlNode* select = OwnerSelectNode();
  if (select && select != this) {
    slnLockContainer = static_cast<TzbSqlLockNode*>(select)->slnLockContainer;
  } else if (TzbSqlRootNode* owner = Owner()) {
    TzbSqlNode* ownerSelect = owner->OwnerSelectNode();
    if (ownerSelect && ownerSelect != select) {
      slnLockContainer = static_cast<TzbSqlLockNode*>(ownerSelect)->slnLockContainer;
    } else if (owner->IsQueryExpression()) {
      slnLockContainer = owner->slnLockContainer;
    }
  }
  if (!slnLockContainer) slnLockContainer = TzbSqlLockContainer::New();
}

void TzbSqlLockNode::Assign(const TzbSqlNode& aSource) {
  if (const auto* source = dynamic_cast<const TzbSqlLockNode*>(&aSource))
    source->slnLockContainer = slnLockContainer;
}

// --- TzbSqlRootNode ----------------------------------------------------------

TzbSqlRootNode::TzbSqlRootNode(TzbSqlNode* aParent, bool aIsSelect)
    : TzbSqlLockNode(aParent, aIsSelect) {
  snIsRoot = true;
  // A statement made inside a bound one (a copy the simplifier lays into
  // the tree, such as a join operand taking the join's place) reads the
  // same database as its owner, as SetDatabase would have given it.
  if (TzbSqlRootNode* owner = Owner()) {
    owner->AddRoot(this);
    srnDatabase = owner->Database();
  }
}

TzbSqlRootNode::~TzbSqlRootNode() {
  if (TzbSqlRootNode* owner = Owner()) owner->RemoveRoot(this);
  // Nested statements outliving this one must not reach back to it.
  for (TzbSqlRootNode* root : srnRoots) root->SetOwner(nullptr);
}

void TzbSqlRootNode::AddRoot(TzbSqlRootNode* aRoot) {
  aRoot->srnSlot = srnRoots.size();
  srnRoots.push_back(aRoot);
}

void TzbSqlRootNode::AdoptRoot(TzbSqlRootNode& aRoot) {
  if (aRoot.Owner() == this) return;
  if (TzbSqlRootNode* former = aRoot.Owner()) former->RemoveRoot(&aRoot);
  aRoot.SetOwner(this);
  AddRoot(&aRoot);
}

void TzbSqlRootNode::RemoveRoot(TzbSqlRootNode* aRoot) {
  const size_t slot = aRoot->srnSlot;
  if (slot >= srnRoots.size() || srnRoots[slot] != aRoot) return;  // not one of ours
  // The last one takes the slot: the order of the roots means nothing.
  srnRoots[slot] = srnRoots.back();
  srnRoots[slot]->srnSlot = slot;
  srnRoots.pop_back();
}

void TzbSqlRootNode::SetUseIndexes(bool aValue) {
  srnUseIndexes = aValue;
  for (TzbSqlRootNode* root : srnRoots) root->SetUseIndexes(aValue);
}

void TzbSqlRootNode::SetCopyBlobs(bool aValue) {
  srnCopyBlobs = aValue;
  for (TzbSqlRootNode* root : srnRoots) root->SetCopyBlobs(aValue);
}

void TzbSqlRootNode::SetDatabase(TzbSqlDatabaseProxy* aDatabase) {
  srnDatabase = aDatabase;
  for (TzbSqlRootNode* root : srnRoots) root->SetDatabase(aDatabase);
}

TzbSqlBlock* TzbSqlRootNode::ParentBlock() {
  if (!srnParentBlock) {
    for (TzbSqlNode* node = Parent(); node; node = node->Parent()) {
      if (auto* block = dynamic_cast<TzbSqlBlock*>(node)) {
        srnParentBlock = block;
        break;
      }
      // The block above the nearest root node around is this one's too:
      // queries nested in one another each ask, and walk up once.
      if (auto* root = dynamic_cast<TzbSqlRootNode*>(node)) {
        srnParentBlock = root->ParentBlock();
        break;
      }
    }
  }
  return srnParentBlock;
}

int32_t TzbSqlRootNode::Parameters() {
  TzbSqlBlock* block = ParentBlock();
  return block ? block->ParmCount() : 0;
}

Variant TzbSqlRootNode::EvaluateFirst(TzbSqlContext*) { return Variant::Null(); }

Variant* TzbSqlRootNode::GetParmPtr(int32_t aIndex) {
  TzbSqlBlock* block = ParentBlock();
  auto* list = block ? block->ParmList() : nullptr;
  if (!list || aIndex < 0 || aIndex >= static_cast<int32_t>(list->size())) return nullptr;
  return &(*list)[static_cast<size_t>(aIndex)].Value;
}

TzbLocaleDescriptor* TzbSqlRootNode::GetParameterLocale(int32_t aIndex) {
  TzbSqlBlock* block = ParentBlock();
  auto* list = block ? block->ParmList() : nullptr;
  if (!list || aIndex < 0 || aIndex >= static_cast<int32_t>(list->size())) return nullptr;
  return (*list)[static_cast<size_t>(aIndex)].Locale;
}

TzbFieldType TzbSqlRootNode::GetParameterFieldType(int32_t aIndex) {
  TzbSqlBlock* block = ParentBlock();
  auto* list = block ? block->ParmList() : nullptr;
  if (!list || aIndex < 0 || aIndex >= static_cast<int32_t>(list->size())) return zbtBoolean;
  return (*list)[static_cast<size_t>(aIndex)].FieldType;
}

void TzbSqlRootNode::IncParmCount() {
  if (TzbSqlBlock* block = ParentBlock()) block->IncParmCount();
}

// --- TzbSqlNodeList ----------------------------------------------------------

TzbSqlNodeList::~TzbSqlNodeList() { Clear(); }

TzbSqlNode* TzbSqlNodeList::GetItem(int32_t aIndex) const {
  if (aIndex < 0 || aIndex >= Count())
    throw ERangeError(Format("List index out of bounds (%d)", {aIndex}));
  return snlItems[static_cast<size_t>(aIndex)];
}

int32_t TzbSqlNodeList::IndexOf(const TzbSqlNode* aItem) const {
  for (size_t i = 0; i < snlItems.size(); ++i)
    if (snlItems[i] == aItem) return static_cast<int32_t>(i);
  return -1;
}

void TzbSqlNodeList::Insert(int32_t aIndex, TzbSqlNode* aItem) {
  std::unique_ptr<TzbSqlNode> guard(snlOwnsItems ? aItem : nullptr);
  if (aIndex < 0 || aIndex > Count())
    throw ERangeError(Format("List index out of bounds (%d)", {aIndex}));
  snlItems.insert(snlItems.begin() + aIndex, aItem);
  guard.release();
}

TzbSqlNode* TzbSqlNodeList::Add(TzbSqlNode* aItem) {
  std::unique_ptr<TzbSqlNode> guard(snlOwnsItems ? aItem : nullptr);
  snlItems.push_back(aItem);
  guard.release();
  return aItem;
}

void TzbSqlNodeList::Clear() {
  std::vector<TzbSqlNode*> items;
  items.swap(snlItems);
  if (snlOwnsItems)
    for (auto it = items.rbegin(); it != items.rend(); ++it) delete *it;
}

void TzbSqlNodeList::Assign(const TzbSqlNode& aSource) {
  const auto& source = SourceAs<TzbSqlNodeList>(aSource);
  Clear();
  for (TzbSqlNode* item : source.snlItems) Add(item->Clone(ListOwner()));
}

std::unique_ptr<TzbSqlNode> TzbSqlNodeList::Clone(TzbSqlNode* aParent) const {
  auto list = std::make_unique<TzbSqlNodeList>(aParent);
  list->Assign(*this);
  return list;
}

bool TzbSqlNodeList::Equals(const TzbSqlNode* aNode) const {
  const auto* other = dynamic_cast<const TzbSqlNodeList*>(aNode);
  if (!other || other->Count() != Count()) return false;
  for (size_t i = 0; i < snlItems.size(); ++i)
    if (!snlItems[i]->Equals(other->snlItems[i])) return false;
  return true;
}

void TzbSqlNodeList::LoadFromStream(TzbSqlPSMReader& aReader) {
  Clear();
  const int32_t count = aReader.ReadCount(2);
  for (int32_t i = 0; i < count; ++i) Add(aReader.ReadChild<TzbSqlNode>(this));
}

void TzbSqlNodeList::SaveToStream(TzbSqlPSMWriter& aWriter) const {
  aWriter.WriteInt(Count());
  for (const TzbSqlNode* item : snlItems) aWriter.WriteNode(*item);
}

std::string TzbSqlNodeList::ToString() const {
  std::string text;
  for (size_t i = 0; i < snlItems.size(); ++i) {
    if (i > 0) text += ", ";
    text += snlItems[i]->ToString();
  }
  return text;
}

void TzbSqlNodeList::Traverse(const TzbSqlCallback& aCallback, TObject* aUserData,
                              bool aIncludeNested) {
  for (TzbSqlNode* item : snlItems) item->Traverse(aCallback, aUserData, aIncludeNested);
}

bool TzbSqlNodeList::Identical(const TzbSqlNodeList* aList1, const TzbSqlNodeList* aList2) {
  return NodesIdentical(aList1, aList2);
}

namespace {
TzbSqlNodeRegistration<TzbSqlNodeList> sRegNodeList;
}  // namespace
