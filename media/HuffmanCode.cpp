// The adaptive Huffman code. Both sides apply the same tree operations to the same symbols, so no
// tree is ever sent. The code of a leaf is its path from the root, bit 0 taking the lower child.
#include <cstring>

#include "base/GlobalAllocator.h"
#include "media/EntropyDecodeContext.h"
#include "media/EntropyEncodeContext.h"
#include "media/HuffmanTree.h"

// Codes bytes with Huffman trees picked by the byte before, or with one shared tree, and sends a
// zero run as a zero and a length from a separate tree. Coding a symbol walks its tree, then
// raises the leaf's weight, which Reorder carries up to the root. A symbol the tree lacks follows
// the escape code in raw form and gets a leaf through AddSymbol. Encoder and decoder must make
// these changes in the same order, or the rest of the stream is misread. The Prepare call comes
// first; the current tree and the decoder's unfinished run then carry over between calls.
void HuffmanTree::Initialize() {
  for (int32_t& i : symbolIndex) i = kAbsent;
  escapeIndex = kAbsent;
  lowestNode = kRoot;
  nodes[kRoot] = {0, uint16_t(kAbsent), kAbsent};
}

// Must follow every move of a node's content, since parents and indexes refer to positions. The
// escape is tested before the leaves because its child, -1, has the leaf bit set too.
void HuffmanTree::Adopt(int32_t node) {
  int32_t c = nodes[node].child;
  if (c >= 0) {
    nodes[c].parent = uint16_t(node);
    nodes[c + 1].parent = uint16_t(node);
  } else if (c == kEscapeChild) {
    escapeIndex = node;
  } else {
    symbolIndex[c & 0xFF] = node;
  }
}

// Each new symbol takes two nodes below lowestNode, which falls from 512 to 0 after 256 additions.
// The caller makes sure the symbol is absent.
void HuffmanTree::AddSymbol(uint32_t symbol) {
  const int32_t leafChild = int32_t(symbol | kLeafBit);
  int32_t b = lowestNode;
  if (b == 0) {
    // A full tree of values: an existing leaf takes the new value.
    nodes[nodes[0].child == kEscapeChild ? 1 : 0].child = leafChild;
    return;
  }
  int32_t leaf = b - 2;
  nodes[leaf].weight = 1;
  nodes[leaf].child = leafChild;
  symbolIndex[symbol & 0xFF] = leaf;
  lowestNode = leaf;
  // The first symbol also brings in the escape: the symbol goes to node 510, the escape to 511,
  // each of weight 1, under a root of weight 2.
  if (IsEmpty()) {
    nodes[b - 1] = {1, uint16_t(kRoot), kEscapeChild};
    escapeIndex = b - 1;
    nodes[leaf].parent = uint16_t(kRoot);
    nodes[kRoot].weight = 2;
    nodes[kRoot].child = leaf;
    return;
  }
  // The lowest leaf moves down one node and its old place becomes the parent of it and the new leaf.
  nodes[b - 1].weight = nodes[b].weight;
  nodes[b - 1].child = nodes[b].child;
  Adopt(b - 1);
  nodes[b - 1].parent = uint16_t(b);
  nodes[leaf].parent = uint16_t(b);
  nodes[b].weight = uint16_t(nodes[b - 1].weight + 1);
  nodes[b].child = leaf;
  Reorder(b);
}

// Expects the weight of x to be raised already. The node trades places with the last one still
// lighter: weights 1 1 1 2 with the first raised to 2 become 1 1 2 2. It cannot trade with its own
// parent, which weighs at least 1 more than the node did before, as no leaf weighs 0.
void HuffmanTree::Reorder(int32_t x) {
  while (x < kRoot) {
    const uint32_t w = nodes[x].weight;
    if (nodes[x + 1].weight < w) {
      int32_t y = x + 1;
      while (y < kRoot && nodes[y + 1].weight < w) ++y;
      // Weights and contents change places; parents stay with the positions.
      Node a = nodes[x];
      nodes[x].weight = nodes[y].weight;
      nodes[x].child = nodes[y].child;
      nodes[y].weight = a.weight;
      nodes[y].child = a.child;
      Adopt(x);
      Adopt(y);
      x = y;
    }
    x = nodes[x].parent;
    ++nodes[x].weight;
  }
}

// Rounding up keeps each leaf at 1 or more and in order: 1 1 2 5 becomes 1 1 1 3. The leaves are
// copied out first because the nodes are overwritten. With 257 leaves, 256 combined items join
// them, which just fills the 513 items; the pairs end at node 511, leaving the root for the last
// item.
void HuffmanTree::Rebuild() {
  struct Item {
    uint16_t weight;
    int32_t child;
  };
  Item items[kNodes];
  int32_t n = 0;
  for (int32_t k = lowestNode; k <= kRoot; ++k) {
    if (nodes[k].child < 0) items[n++] = {uint16_t((nodes[k].weight + 1u) / 2u), nodes[k].child};
  }
  // The leaves stand in order of weight; pairs of the two lightest items fill the nodes from the
  // lowest one up, and each combined item goes in before the first item at least as heavy.
  int32_t out = lowestNode;
  int32_t head = 0;
  while (n - head > 1) {
    Item a = items[head], b = items[head + 1];
    head += 2;
    nodes[out].weight = a.weight;
    nodes[out].child = a.child;
    Adopt(out);
    nodes[out + 1].weight = b.weight;
    nodes[out + 1].child = b.child;
    Adopt(out + 1);
    Item combined = {uint16_t(a.weight + b.weight), out};
    out += 2;
    int32_t at = head;
    while (at < n && items[at].weight < combined.weight) ++at;
    for (int32_t k = n; k > at; --k) items[k] = items[k - 1];
    items[at] = combined;
    ++n;
  }
  nodes[kRoot].weight = items[head].weight;
  nodes[kRoot].child = items[head].child;
  nodes[kRoot].parent = uint16_t(kAbsent);
  Adopt(kRoot);
}

// The index is only a first guess: values with equal low 8 bits, such as 1 and 257, share a slot.
// A miss therefore falls back to a scan of the nodes in use.
int32_t HuffmanTree::FindValue(uint32_t value) const {
  const int32_t leafChild = int32_t(value | kLeafBit);
  int32_t node = symbolIndex[value & 0xFF];
  if (node >= lowestNode && node < kRoot && nodes[node].child == leafChild) return node;
  for (int32_t k = kRoot - 1; k >= lowestNode; --k) {
    if (nodes[k].child == leafChild) return k;
  }
  return -1;
}

void IncreaseHuffmanWeight(HuffmanTree* tree, int32_t node) {
  ++tree->nodes[node].weight;
  tree->Reorder(node);
  if (tree->nodes[HuffmanTree::kRoot].weight >= HuffmanTree::kRebuildWeight) tree->Rebuild();
}

namespace {

// Sets up a tree set: 257 trees when adaptive, else tree 0 shared by every byte and tree 256.
void InitializeTreeSet(HuffmanTree* trees, HuffmanTree** table, int32_t adaptive) {
  if (adaptive) {
    for (int32_t i = 0; i < 257; ++i) {
      trees[i].Initialize();
      table[i] = &trees[i];
    }
  } else {
    // Trees 1 to 255 stay uninitialized here; the table never leads to them.
    trees[0].Initialize();
    trees[256].Initialize();
    for (int32_t i = 0; i < 256; ++i) table[i] = &trees[0];
    table[256] = &trees[256];
  }
}

}  // namespace

// ---- decoder ----

int32_t ZAFTUDecodeContext::PrepareHuffmanDecoder(int32_t adaptive) {
  if (huffmanTrees_ == nullptr) {
    huffmanTrees_ = static_cast<HuffmanTree*>(GlobalAllocate(sizeof(HuffmanTree) * kHuffmanTrees));
    if (huffmanTrees_ == nullptr) return 1;
  }
  huffmanAdaptive_ = adaptive;
  runLength_ = 0;
  InitializeTreeSet(huffmanTrees_, treeTable_, adaptive);
  currentTree_ = treeTable_[0];
  decoder_ = HuffmanDecoder;
  return 0;
}

HuffmanTree* ZAFTUDecodeContext::GetHuffmanTree(int32_t index) const {
  return huffmanTrees_ != nullptr && index >= 0 && index < kHuffmanTrees ? treeTable_[index] : nullptr;
}

// An empty tree has no escape code, so the raw symbol comes at once. The child is kept from the
// walk because raising the weight may move the leaf to another node.
int32_t ZAFTUDecodeContext::DecodeHuffmanLeaf(HuffmanTree* tree, bool gammaEscape) {
  uint32_t value;
  if (!tree->IsEmpty()) {
    int32_t node = HuffmanTree::kRoot;
    int32_t child;
    while ((child = tree->nodes[node].child) >= 0) {
      uint32_t bit;
      if (!TakeBits(1, &bit)) return kHuffmanExhausted;
      node = child + int32_t(bit);
    }
    // Without adaptation the weights stop growing at 0x3FFF, one short of the rebuild, so this
    // call then never halves the tree. New symbols are still added.
    if (huffmanAdaptive_ || tree->nodes[HuffmanTree::kRoot].weight < 0x3FFF) IncreaseHuffmanWeight(tree, node);
    if (child != HuffmanTree::kEscapeChild) return child & 0x7FFFFFFF;
  }
  if (gammaEscape) {
    // 0x7FFFFFFF with the leaf bit set would equal -1, the escape's mark, so it cannot be a value.
    if (!TakeGamma(&value) || value > 0x7FFFFFFEu) return kHuffmanExhausted;
  } else if (!TakeBits(8, &value)) {
    return kHuffmanExhausted;
  }
  tree->AddSymbol(value);
  return int32_t(value);
}

int32_t ZAFTUDecodeContext::DecodeHuffmanSymbol(HuffmanTree* tree) { return DecodeHuffmanLeaf(tree, false); }

int32_t ZAFTUDecodeContext::DecodeHuffmanSymbolWithGammaEscape(HuffmanTree* tree) {
  return DecodeHuffmanLeaf(tree, true);
}

uint32_t ZAFTUDecodeContext::DecodeHuffmanBytes(void* buffer, uint32_t count) {
  uint8_t* out = static_cast<uint8_t*>(buffer);
  if (huffmanTrees_ == nullptr) return 0;
  uint32_t produced = 0;
  while (produced < count) {
    if (runLength_ > 0) {
      // A run may be longer than the buffer; what is left of it opens the next call.
      uint32_t n = runLength_ < count - produced ? runLength_ : count - produced;
      std::memset(out + produced, 0, n);
      produced += n;
      runLength_ -= n;
      continue;
    }
    int32_t symbol = DecodeHuffmanLeaf(currentTree_, false);
    if (symbol == kHuffmanExhausted) return produced;
    uint8_t b = uint8_t(symbol);
    out[produced++] = b;
    if (b == 0) {
      // The length of the zero run, this zero included; an exhausted length ends the decode.
      int32_t length = DecodeHuffmanLeaf(treeTable_[kRunTree], true);
      if (length == kHuffmanExhausted || length < 1) return produced;
      // The zero itself is already written: a length of 3 leaves 2 more to fill.
      runLength_ = uint32_t(length - 1);
    }
    currentTree_ = treeTable_[b];
  }
  return produced;
}

// ---- encoder ----

int32_t ZAFTUEncodeContext::PrepareHuffmanEncoder(int32_t adaptive) {
  if (huffmanTrees_ == nullptr) {
    huffmanTrees_ = static_cast<HuffmanTree*>(GlobalAllocate(sizeof(HuffmanTree) * kHuffmanTrees));
    if (huffmanTrees_ == nullptr) return 1;
  }
  huffmanAdaptive_ = adaptive;
  InitializeTreeSet(huffmanTrees_, treeTable_, adaptive);
  currentTree_ = treeTable_[0];
  encoder_ = HuffmanEncoder;
  finisher_ = FlushStep;
  return 0;
}

HuffmanTree* ZAFTUEncodeContext::GetHuffmanTree(int32_t index) const {
  return huffmanTrees_ != nullptr && index >= 0 && index < kHuffmanTrees ? treeTable_[index] : nullptr;
}

// Parents lead from the leaf up, so the path is gathered backwards and sent from its end. Codes
// may exceed 32 bits and go out in words.
int32_t ZAFTUEncodeContext::WriteHuffmanLeaf(HuffmanTree* tree, int32_t node) {
  uint8_t path[HuffmanTree::kNodes];
  int32_t length = 0;
  for (int32_t x = node; x != HuffmanTree::kRoot && length < HuffmanTree::kNodes;) {
    int32_t parent = tree->nodes[x].parent;
    path[length++] = uint8_t(x - tree->nodes[parent].child);
    x = parent;
  }
  int32_t failed = 0;
  uint32_t bits = 0;
  int32_t held = 0;
  for (int32_t i = length - 1; i >= 0; --i) {
    bits = bits << 1 | path[i];
    if (++held == 32) {
      failed |= PutBits(bits, 32);
      bits = 0;
      held = 0;
    }
  }
  // PutBits takes its bits from the top of the word. The test also avoids a shift by 32, which is
  // undefined.
  if (held > 0) failed |= PutBits(bits << (32 - held), held);
  return failed;
}

void ZAFTUEncodeContext::AdaptHuffmanLeaf(HuffmanTree* tree, int32_t node) {
  if (huffmanAdaptive_ || tree->nodes[HuffmanTree::kRoot].weight < 0x3FFF) IncreaseHuffmanWeight(tree, node);
}

int32_t ZAFTUEncodeContext::EncodeHuffmanSymbol(HuffmanTree* tree, uint8_t byte) {
  int32_t failed = 0;
  if (!tree->IsEmpty()) {
    int32_t node = tree->FindValue(byte);
    if (node >= 0) {
      // The code is written before the weights change, as the decoder reads it from the unchanged
      // tree.
      failed = WriteHuffmanLeaf(tree, node);
      AdaptHuffmanLeaf(tree, node);
      return failed;
    }
    failed = WriteHuffmanLeaf(tree, tree->escapeIndex);
    AdaptHuffmanLeaf(tree, tree->escapeIndex);
  }
  failed |= PutBits(uint32_t(byte) << 24, 8);
  tree->AddSymbol(byte);
  return failed;
}

int32_t ZAFTUEncodeContext::EncodeHuffmanValue(HuffmanTree* tree, uint32_t value) {
  // Keeps to the range the decoder accepts for run lengths, which start at 1.
  if (value == 0 || value > 0x7FFFFFFEu) return 1;
  int32_t failed = 0;
  if (!tree->IsEmpty()) {
    int32_t node = tree->FindValue(value);
    if (node >= 0) {
      failed = WriteHuffmanLeaf(tree, node);
      AdaptHuffmanLeaf(tree, node);
      return failed;
    }
    failed = WriteHuffmanLeaf(tree, tree->escapeIndex);
    AdaptHuffmanLeaf(tree, tree->escapeIndex);
  }
  failed |= PutGammaCode(value);
  tree->AddSymbol(value);
  return failed;
}

// Returns the number of bytes coded, below count on failure. A run ends with the input, so zeros
// that continue in the next call form a new run.
uint32_t ZAFTUEncodeContext::EncodeHuffmanBytes(const void* bytes, uint32_t count) {
  const uint8_t* in = static_cast<const uint8_t*>(bytes);
  if (huffmanTrees_ == nullptr) return 0;
  uint32_t i = 0;
  while (i < count) {
    uint8_t b = in[i];
    if (EncodeHuffmanSymbol(currentTree_, b) != 0) return i;
    ++i;
    if (b == 0) {
      uint32_t length = 1;
      while (i < count && in[i] == 0 && length < 0x7FFFFFFEu) {
        ++length;
        ++i;
      }
      // On failure the whole run counts as not coded: for zeros at 5 to 7, i is 8 and the result
      // 5.
      if (EncodeHuffmanValue(treeTable_[kRunTree], length) != 0) return i - length;
    }
    currentTree_ = treeTable_[b];
  }
  return count;
}
