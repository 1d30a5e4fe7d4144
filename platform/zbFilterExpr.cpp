/*
 * Decodes parts of a compiled filter block and checks its structure without evaluating it.
 * zbReadCANNode and zbCANLiteral both parse the header again on each call to find their area, so
 * they keep no state and need only the span. zbCheckCANExpr walks the nodes from the root with an
 * explicit stack, reads each through zbReadCANNode and passes constants to CheckConstantData,
 * which gets their bytes through zbCANLiteral. The first problem found ends the walk and comes
 * back as text.
 */
#include "platform/zbFilterExpr.h"

#include <cstring>
#include <utility>
#include <vector>

#include "platform/zbBcd.h"
#include "platform/zbFormat.h"

namespace {

constexpr uint32_t kNodeHeadSize = 8;

uint16_t Word(const uint8_t* p) noexcept { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Goes through memcpy because node offsets may be odd, so the four bytes need not be aligned for
// an int32_t.
int32_t Int(const uint8_t* p) noexcept {
  uint32_t v = 0;
  std::memcpy(&v, p, sizeof v);
  return static_cast<int32_t>(v);
}

// Returns an empty text when the constant passes. The order matters: the bytes are located first,
// then the size is compared with the type's minimum, and only then does the switch look inside the
// data.
std::string CheckConstantData(std::span<const uint8_t> aExpr, uint32_t aNodeOffset, const TzbCANNode& aNode) {
  const uint16_t type = aNode.Fields[0];
  const uint16_t size = aNode.Fields[1];
  const uint8_t* data = zbCANLiteral(aExpr, aNode.Fields[2], size);
  if (!data)
    return Format("the data of the constant at node offset %u lies outside the expression", {aNodeOffset});
  if (size < zbCANConstantMinSize(type))
    return Format("the constant at node offset %u holds %u bytes, too few for its type %u",
                  {aNodeOffset, size, type});
  switch (type) {
    case canZSTRING:
      if (!std::memchr(data, 0, size))
        return Format("the text constant at node offset %u has no terminator", {aNodeOffset});
      break;
    case canWIDESTRING:
      // The minimum size of 2 has already been enforced, so the count itself can be read. With
      // size 6, a count of 4 passes (2 + 4 = 6) and a count of 5 is refused.
      if (2u + Word(data) > size)
        return Format("the text constant at node offset %u counts more bytes than it holds", {aNodeOffset});
      break;
    case canBCD: {
      TzbBcd bcd;
      std::memcpy(&bcd, data, sizeof bcd);
      try {
        zbCheckBcd(bcd);
      } catch (const EBcdException&) {
        return Format("the decimal constant at node offset %u is malformed", {aNodeOffset});
      }
      break;
    }
    default:
      break;
  }
  return {};
}

}  // namespace

// zbReadCANNode stores this many values in TzbCANNode::Fields, which has four places, so no class
// may return more than 4 here.
int32_t zbCANNodeFieldCount(int32_t aNodeClass) noexcept {
  switch (aNodeClass) {
    case nodeUNARY:
    case nodeCONTINUE:
      return 1;
    case nodeBINARY:
    case nodeFIELD:
      return 2;
    case nodeCONST:
      return 3;
    case nodeCOMPARE:
      return 4;
    default:
      return 0;
  }
}

int32_t zbCANConstantMinSize(uint16_t aDataType) noexcept {
  switch (aDataType) {
    case canZSTRING:
      return 1;
    case canBOOL:
    case canINT16:
    case canUINT16:
    case canWIDESTRING:
      return 2;
    case canDATE:
    case canINT32:
    case canTIME:
    case canUINT32:
    case canSINGLE:
      return 4;
    case canFLOAT:
    case canTIMESTAMP:
    case canFLOATIEEE:
    case canINT64:
      return 8;
    case canBCD:
      return static_cast<int32_t>(sizeof(TzbBcd));
    default:
      return 0;
  }
}

bool zbReadCANExprHeader(std::span<const uint8_t> aExpr, TzbCANExprHeader& aHeader) noexcept {
  if (aExpr.size() < static_cast<size_t>(zbCANExprHeaderSize)) return false;
  const uint8_t* p = aExpr.data();
  aHeader.iVer = Word(p);
  aHeader.iTotalSize = Word(p + 2);
  aHeader.iNodes = Word(p + 4);
  aHeader.iNodeStart = Word(p + 6);
  aHeader.iLiteralStart = Word(p + 8);
  return true;
}

bool zbReadCANNode(std::span<const uint8_t> aExpr, uint32_t aNodeOffset, TzbCANNode& aNode) noexcept {
  TzbCANExprHeader header;
  if (!zbReadCANExprHeader(aExpr, header)) return false;
  // The sum is made in 64 bits so that a large offset cannot wrap round and pass the range checks.
  // With iNodeStart 10 and offset 12 the node starts at byte 22.
  const uint64_t start = uint64_t{header.iNodeStart} + aNodeOffset;
  if (start + kNodeHeadSize > aExpr.size()) return false;
  const uint8_t* p = aExpr.data() + start;
  aNode = TzbCANNode{};
  aNode.NodeClass = Int(p);
  aNode.Operator = Int(p + 4);
  const int32_t count = zbCANNodeFieldCount(aNode.NodeClass);
  // The length depends on the class, so it can be tested only after the head is read. A nodeBINARY
  // takes 8 + 2 * 2 = 12 bytes, a nodeCOMPARE 16.
  if (start + kNodeHeadSize + 2u * static_cast<uint32_t>(count) > aExpr.size()) return false;
  for (int32_t i = 0; i < count; ++i) aNode.Fields[i] = Word(p + kNodeHeadSize + 2 * i);
  return true;
}

const uint8_t* zbCANLiteral(std::span<const uint8_t> aExpr, uint32_t aLiteralOffset,
                            uint32_t aSize) noexcept {
  TzbCANExprHeader header;
  if (!zbReadCANExprHeader(aExpr, header)) return nullptr;
  const uint64_t start = uint64_t{header.iLiteralStart} + aLiteralOffset;
  // A size of 0 is accepted even at the very end of the block, so the result may be a past-the-end
  // address that must not be read.
  if (start + aSize > aExpr.size()) return nullptr;
  return aExpr.data() + start;
}

std::string zbCheckCANExpr(std::span<const uint8_t> aExpr) {
  TzbCANExprHeader header;
  if (!zbReadCANExprHeader(aExpr, header)) return "the expression is shorter than its header";
  if (header.iTotalSize != aExpr.size())
    return Format("the expression states %u bytes but holds %u", {header.iTotalSize, aExpr.size()});
  if (header.iNodeStart < zbCANExprHeaderSize || header.iNodeStart >= aExpr.size())
    return Format("the node area at %u lies outside the expression", {header.iNodeStart});
  if (header.iLiteralStart < zbCANExprHeaderSize || header.iLiteralStart > aExpr.size())
    return Format("the literal area at %u lies outside the expression", {header.iLiteralStart});

  // Node offsets already reached; a second reference is refused, so every
  // walk visits each node once and cycles cannot exist.
  std::vector<bool> reached(aExpr.size(), false);
  // The root counts as depth 1, so a node at depth 512 still passes and one at 513 is refused.
  std::vector<std::pair<uint32_t, int32_t>> pending{{0u, 1}};
  uint32_t nodes = 0;
  while (!pending.empty()) {
    const auto [offset, depth] = pending.back();
    pending.pop_back();
    if (depth > zbCANExprMaxDepth)
      return Format("the expression nests deeper than %d nodes", {zbCANExprMaxDepth});
    TzbCANNode node;
    if (!zbReadCANNode(aExpr, offset, node))
      return Format("the node at node offset %u lies outside the expression", {offset});
    // Indexing is within bounds only because zbReadCANNode succeeded: it proved that offset plus
    // the node head fits in the block, and reached has one entry per block byte.
    if (reached[offset]) return Format("the node at node offset %u is referenced twice", {offset});
    reached[offset] = true;
    if (++nodes > header.iNodes)
      return Format("the expression reaches more nodes than the %u it states", {header.iNodes});

    switch (node.NodeClass) {
      case nodeUNARY:
        pending.emplace_back(node.Fields[0], depth + 1);
        break;
      case nodeBINARY:
        // The right operand is pushed first, so the left one is popped and checked first.
        pending.emplace_back(node.Fields[1], depth + 1);
        pending.emplace_back(node.Fields[0], depth + 1);
        break;
      case nodeCOMPARE:
        pending.emplace_back(node.Fields[3], depth + 1);
        pending.emplace_back(node.Fields[2], depth + 1);
        break;
      case nodeFIELD: {
        // The name's length is not stored, so size 0 is used just to resolve its address. The
        // terminator is then searched in the room left up to the end of the block; a room of 0
        // finds none and is refused.
        const uint8_t* name = zbCANLiteral(aExpr, node.Fields[1], 0);
        const size_t room = name ? static_cast<size_t>(aExpr.data() + aExpr.size() - name) : 0;
        if (!name || !std::memchr(name, 0, room))
          return Format(
              "the field name of the node at node offset %u is not terminated inside the expression",
              {offset});
        break;
      }
      case nodeCONST: {
        std::string problem = CheckConstantData(aExpr, offset, node);
        if (!problem.empty()) return problem;
        break;
      }
      default:
        break;
    }
  }
  return {};
}
