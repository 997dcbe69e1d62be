// Reading a large configuration-like document into a tree, beside expat building an equivalent tree
// (tags, name-sorted attributes, children, text without the indentation) from the same UTF-8 bytes in
// the same run. Reports ours_ns, peer_ns and ratio = peer / ours (above 1: we are faster), and the
// document's size.
#include <expat.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/Description.h"
#include "base/StreamBuffer.h"
#include "base/TextCodec.h"
#include "bench/BenchSupport.h"

namespace {

// A configuration of `entries` entries, indented, with Japanese names and text, as UTF-8.
std::string MakeDocument(int entries) {
  const char8_t* kName = u8"ゲームの設定項目";
  const char8_t* kText = u8"メッセージの本文です。 Some text, with <escaped> & \"quoted\" parts.";
  std::string text;
  text += "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<config version=\"2\">\r\n";
  for (int i = 0; i < entries; ++i) {
    std::string n = std::to_string(i);
    // The positions wrap to stay below 640 and 480: entry 100 gets x = 700 % 640 = 60 and y = 1300
    // % 480 = 340.
    text += "\t<entry id=\"" + n + "\" name=\"" + reinterpret_cast<const char*>(kName) + n +
            "\" x=\"" + std::to_string(i * 7 % 640) + "\" y=\"" + std::to_string(i * 13 % 480) + "\" visible=\"1\">\r\n";
    text += "\t\t<!-- entry " + n + " -->\r\n";
    text += "\t\t<text lang=\"ja\">" + std::string(reinterpret_cast<const char*>(kText)) + "</text>\r\n";
    text += "\t\t<param key=\"speed\" value=\"0FFH\"/>\r\n\t\t<param key=\"path\" value=\"data\\file" + n + ".zaf\"/>\r\n";
    text += "\t</entry>\r\n";
  }
  text += "</config>\r\n";
  // The text's special characters in their escaped forms.
  std::string escaped;
  // Only the three fragments of kText are matched, so the markup's own angle brackets and quotes
  // pass through as they are. The skip is one less than the match because the loop adds the last
  // step: "<escaped>" has 9 characters, so i grows by 8 and then by 1. Changing the special
  // characters of kText means changing these patterns too.
  for (size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 9, "<escaped>") == 0) {
      escaped += "&lt;escaped&gt;";
      i += 8;
    } else if (text.compare(i, 3, "& \"") == 0) {
      escaped += "&amp; &quot;";
      i += 2;
    } else if (text.compare(i, 8, "quoted\" ") == 0) {
      escaped += "quoted&quot; ";
      i += 7;
    } else {
      escaped += text[i];
    }
  }
  return escaped;
}

// The peer's tree lives on the C library's allocator, as expat's own memory does (the program's
// operator new is the global heap, which the peer should not be measured on).
template <class T>
struct MallocAllocator {
  using value_type = T;
  MallocAllocator() = default;
  // Containers rebind the allocator to their own internal types through this conversion; there is
  // no state to carry over.
  template <class U>
  MallocAllocator(const MallocAllocator<U>&) {}
  T* allocate(size_t n) {
    void* memory = std::malloc(n * sizeof(T));
    if (memory == nullptr) std::abort();
    return static_cast<T*>(memory);
  }
  void deallocate(T* memory, size_t) { std::free(memory); }
  template <class U>
  bool operator==(const MallocAllocator<U>&) const { return true; }
};

using PeerString = std::basic_string<char, std::char_traits<char>, MallocAllocator<char>>;

struct PeerNode;
// PeerNode holds pointers to its own type, so the deleter is declared while that type is still
// incomplete and its body follows the full definition.
struct PeerDelete {
  void operator()(PeerNode* node) const;
};
using PeerPointer = std::unique_ptr<PeerNode, PeerDelete>;

// One type serves three kinds of node: an element has its name as tag, a comment has "!--", and a
// text node leaves the tag empty.
struct PeerNode {
  PeerString tag;
  std::vector<std::pair<PeerString, PeerString>, MallocAllocator<std::pair<PeerString, PeerString>>> attributes;
  PeerString text;
  std::vector<PeerPointer, MallocAllocator<PeerPointer>> children;
};

// Undoes NewPeerNode by hand, since delete would not match malloc. Destroying the node destroys
// its children first, so the recursion goes as deep as the tree.
void PeerDelete::operator()(PeerNode* node) const {
  node->~PeerNode();
  std::free(node);
}

PeerPointer NewPeerNode() {
  void* memory = std::malloc(sizeof(PeerNode));
  if (memory == nullptr) std::abort();
  return PeerPointer(new (memory) PeerNode);
}

// Expat's callbacks build the tree here. The stack holds the open elements without owning them,
// innermost last, above a root that the caller supplies. The raw pointers stay good when a
// children vector grows, because only the owning pointers move, not the nodes.
struct PeerBuilder {
  std::vector<PeerNode*> stack;
  PeerString pending;

  void FlushText() {
    // An empty run counts as blank too. The cast matters where char is signed: the UTF-8 byte 0xE3
    // would be -29 and pass for white space.
    bool blank = std::all_of(pending.begin(), pending.end(), [](char c) { return uint8_t(c) <= 0x20; });
    if (!blank) {
      auto node = NewPeerNode();
      node->text = std::move(pending);
      stack.back()->children.push_back(std::move(node));
    }
    pending.clear();
  }
  static void Start(void* data, const XML_Char* name, const XML_Char** attributes) {
    auto* self = static_cast<PeerBuilder*>(data);
    // Text gathered so far belongs before the new element, under the same parent.
    self->FlushText();
    auto node = NewPeerNode();
    node->tag = name;
    // Expat passes names and values alternately, ended by a null pointer.
    for (const XML_Char** a = attributes; *a != nullptr; a += 2) node->attributes.emplace_back(a[0], a[1]);
    std::sort(node->attributes.begin(), node->attributes.end());
    // Taken before the move, which leaves node null.
    PeerNode* raw = node.get();
    self->stack.back()->children.push_back(std::move(node));
    self->stack.push_back(raw);
  }
  static void End(void* data, const XML_Char*) {
    auto* self = static_cast<PeerBuilder*>(data);
    // Must come before the pop, so that trailing text lands in the element being closed.
    self->FlushText();
    self->stack.pop_back();
  }
  static void Text(void* data, const XML_Char* text, int length) {
    // Expat may split one run of text over several calls, and the piece is not null-terminated, so
    // it is gathered until the next tag or comment.
    static_cast<PeerBuilder*>(data)->pending.append(text, size_t(length));
  }
  static void Comment(void* data, const XML_Char* text) {
    auto* self = static_cast<PeerBuilder*>(data);
    self->FlushText();
    auto node = NewPeerNode();
    node->tag = "!--";
    node->text = text;
    self->stack.back()->children.push_back(std::move(node));
  }
};

// Returns the number of top-level nodes, 1 for a document from MakeDocument, or 0 when parsing
// fails. Creating and freeing the parser falls within the measured time.
size_t PeerRead(const std::string& bytes, PeerNode& root) {
  XML_Parser parser = XML_ParserCreate(nullptr);
  PeerBuilder builder;
  builder.stack.push_back(&root);
  XML_SetUserData(parser, &builder);
  XML_SetElementHandler(parser, PeerBuilder::Start, PeerBuilder::End);
  XML_SetCharacterDataHandler(parser, PeerBuilder::Text);
  XML_SetCommentHandler(parser, PeerBuilder::Comment);
  bool ok = XML_Parse(parser, bytes.data(), int(bytes.size()), 1) == XML_STATUS_OK;
  XML_ParserFree(parser);
  return ok ? root.children.size() : 0;
}

void ReadDocument(benchmark::State& state) {
  const std::string bytes = MakeDocument(int(state.range(0)));
  PairTimer t;
  for (auto _ : state) {
    // Each tree is gone before the other side runs, so neither allocates among the other's blocks.
    {
      EStreamBuffer fifo(bytes.data(), uint32_t(bytes.size()));
      EDescription tree;
      EErrorCode result = ErrSuccess;
      t.ours += PairTimer::Time([&] { result = tree.ReadDescription(fifo, 2, kEncodingShiftJis); });
      if (result != ErrSuccess || tree.GetChildAt(0) == nullptr ||
          tree.GetChildAt(0)->GetChildCount() != uint32_t(state.range(0))) {
        state.SkipWithError("our reader failed");
        return;
      }
    }
    {
      PeerNode root;
      size_t top = 0;
      t.peer += PairTimer::Time([&] { top = PeerRead(bytes, root); });
      // Indentation makes no nodes, so the config element has exactly one child per entry.
      if (top != 1 || root.children[0]->children.size() != size_t(state.range(0))) {
        state.SkipWithError("expat failed");
        return;
      }
    }
  }
  state.counters["bytes"] = double(bytes.size());
  t.Report(state);
}
BENCHMARK(ReadDocument)->Arg(1000)->Arg(12000)->Unit(benchmark::kMillisecond);

}  // namespace
