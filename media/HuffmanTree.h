// Adaptive Huffman tree: 513 nodes in sibling order (weights never fall from the lowest node up to
// the root at node 512), leaves of byte symbols or of larger values, and an escape leaf through which
// a symbol not yet in the tree is sent.
#pragma once
#include <cstdint>

struct HuffmanTree {
  static constexpr int32_t kRoot = 512;
  static constexpr int32_t kNodes = 513;
  static constexpr int32_t kAbsent = 0x8000;
  static constexpr int32_t kEscapeChild = -1;
  static constexpr uint32_t kLeafBit = 0x80000000u;
  static constexpr uint32_t kRebuildWeight = 0x4000;

  struct Node {
    uint16_t weight;
    uint16_t parent;
    int32_t child;  // >= 0 first of two children; bit 31 set: leaf of the low 31 bits; -1: escape
  };

  Node nodes[kNodes];
  int32_t symbolIndex[256];  // leaf node by the symbol's low 8 bits, kAbsent when none
  int32_t escapeIndex;
  int32_t lowestNode;

  void Initialize();
  bool IsEmpty() const { return nodes[kRoot].child == kAbsent; }
  // Adds a leaf of weight 1 for the symbol (a value of up to 31 bits).
  void AddSymbol(uint32_t symbol);
  // Restores sibling order upward from a node whose weight has grown, adding 1 to each ancestor.
  void Reorder(int32_t node);
  // Halves the leaf weights and rebuilds the shape from them.
  void Rebuild();
  // Leaf node of a value, or -1.
  int32_t FindValue(uint32_t value) const;

  // Points the children (or the symbol or escape index) of the content at a node back at it.
  void Adopt(int32_t node);
};

// Adds 1 to the node's weight and its ancestors', restores sibling order and rebuilds the tree once
// the root reaches 0x4000.
void IncreaseHuffmanWeight(HuffmanTree* tree, int32_t node);
