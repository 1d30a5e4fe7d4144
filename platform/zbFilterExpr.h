#pragma once
// The binary form of a dataset filter expression as clients compile it from
// a filter text: one contiguous little-endian block.
//
//   header (10 bytes)  iVer, iTotalSize, iNodes, iNodeStart, iLiteralStart,
//                      each unsigned 16-bit; the offsets count from the
//                      start of the block
//   nodes              each: node class (signed 32), operator (signed 32),
//                      then the unsigned 16-bit fields of its class; node
//                      references are byte offsets from iNodeStart, the root
//                      is the node at offset 0
//   literals           constant data and field names, referenced by byte
//                      offsets from iLiteralStart
//
// Blocks come from clients, so a block is checked once (zbCheckCANExpr)
// before anything walks it, and the readers below still refuse any read
// outside the block.

#include <cstdint>
#include <span>
#include <string>

inline constexpr int32_t zbCANExprHeaderSize = 10;

// Node classes.
enum : int32_t {
  nodeUNARY = 1,     // operand
  nodeBINARY = 2,    // left, right
  nodeCOMPARE = 3,   // ignore-case flag, partial length, left, right
  nodeFIELD = 4,     // field number (1-based), name literal
  nodeCONST = 5,     // data type, data size, data literal
  nodeCONTINUE = 7,  // value
};

// The operators that filters evaluate (TCANOperator ordinals); others exist.
enum : int32_t {
  coISBLANK = 1,
  coNOTBLANK = 2,
  coEQ = 3,
  coNE = 4,
  coGT = 5,
  coLT = 6,
  coGE = 7,
  coLE = 8,
  coNOT = 9,
  coAND = 10,
  coOR = 11,
  coLIKE = 30,
};

// Data types of constant nodes that filters understand; others exist.
enum : uint16_t {
  canZSTRING = 1,  // zero-terminated 8-bit text
  canDATE = 2,     // signed 32-bit day number
  canBOOL = 4,     // 16-bit, non-zero = true
  canINT16 = 5,
  canINT32 = 6,
  canFLOAT = 7,       // 64-bit float
  canBCD = 8,         // the 34-byte packed decimal record
  canTIME = 10,       // signed 32-bit milliseconds of the day
  canTIMESTAMP = 11,  // 64-bit float, milliseconds
  canUINT16 = 12,
  canUINT32 = 13,
  canFLOATIEEE = 14,  // 64-bit float
  canINT64 = 18,
  canSINGLE = 27,        // 32-bit float
  canWIDESTRING = 4103,  // 16-bit byte count n, then n bytes of UTF-16
};

// Deepest nesting of nodes a block may have; walks recurse along it.
inline constexpr int32_t zbCANExprMaxDepth = 512;

struct TzbCANExprHeader {
  uint16_t iVer = 0;
  uint16_t iTotalSize = 0;
  uint16_t iNodes = 0;
  uint16_t iNodeStart = 0;
  uint16_t iLiteralStart = 0;
};

// One node: its head and the 16-bit fields of its class (unused ones 0).
struct TzbCANNode {
  int32_t NodeClass = 0;
  int32_t Operator = 0;
  uint16_t Fields[4] = {};
};

// Number of 16-bit fields after the head for a node class; 0 for classes
// unknown here.
int32_t zbCANNodeFieldCount(int32_t aNodeClass) noexcept;

// The data size a constant of aDataType needs at least; 0 where it varies
// or the type is unknown here.
int32_t zbCANConstantMinSize(uint16_t aDataType) noexcept;

// False when aExpr is shorter than a header.
bool zbReadCANExprHeader(std::span<const uint8_t> aExpr, TzbCANExprHeader& aHeader) noexcept;

// Reads the node at aNodeOffset (from iNodeStart) with the fields of its
// class; false when the node does not lie wholly inside the block.
bool zbReadCANNode(std::span<const uint8_t> aExpr, uint32_t aNodeOffset, TzbCANNode& aNode) noexcept;

// The address of aSize literal bytes at aLiteralOffset (from iLiteralStart);
// nullptr when they do not lie wholly inside the block.
const uint8_t* zbCANLiteral(std::span<const uint8_t> aExpr, uint32_t aLiteralOffset, uint32_t aSize) noexcept;

// Checks a whole block: the header (iTotalSize equal to the block's length,
// the areas inside it), every node reachable from the root inside the block,
// at most iNodes of them, nested at most zbCANExprMaxDepth deep, each
// referenced at most once (so a walk is linear and ends), every field name
// terminated inside the block, every constant's data inside the block and as
// large as its type needs (texts terminated within their data, byte counts
// within the data, packed decimals well-formed). Unknown node classes,
// operators and constant types pass. Returns an empty text for a sound
// block, else what is wrong.
std::string zbCheckCANExpr(std::span<const uint8_t> aExpr);
