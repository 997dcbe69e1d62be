// EDescription: a node of the in-memory tree that every XML-like document of the system is read into
// and written from (the configuration, input filters, archive file lists, skins and styles).
//
// A node is an element (a tag other than "" and "!--"), a text node (empty tag, its text in the
// contents) or a comment (tag "!--", contents "!--" + text + "-->"). Elements keep their text in child
// text nodes. Attributes are kept sorted by name (exact UTF-16 order) and unique; children are in
// document order; tags are matched ASCII case-insensitively wherever children are searched, and a null
// tag given to a search stands for text nodes. A node owns its attributes and children.
//
// The typed attribute operations are virtual so that a derived tree (the environment) can refine them;
// CreateNode makes every node the tree adds, so a derived tree grows nodes of its own class.
// Reading and writing the text form: base/DescriptionStream.cpp.
#pragma once
#include <cstdint>

#include "base/ErrorCode.h"
#include "base/PtrArray.h"
#include "base/String.h"

class EStreamBuffer;
class EStreamWideString;
class UVOFileObject;

// Whether a tag equals a counted text, ASCII letters compared without regard to case (the way tags
// are matched).
bool SameTag(const EWideString& tag, const char16_t* text, uint32_t length);

class EDescription : public UVOObject {
  UVO_DECLARE_CLASS(EDescription)

 public:
  // Element nesting the reader accepts below the node it reads into.
  static constexpr uint32_t kMaxDepth = 256;

  // An attribute entry: a name and a value object owned by the entry (in a description an EWideString;
  // null counts as absent).
  class EAttribute : public UVOObject {
   public:
    EAttribute(const char16_t* name, uint32_t length, UVOObject* value);
    ~EAttribute() override;
    EAttribute(const EAttribute&) = delete;
    EAttribute& operator=(const EAttribute&) = delete;

    EWideString name;
    UVOObject* value;
  };

  // The attribute list: owning, in name order. SetAt keeps names unique; Add lets them repeat (the
  // environment's variable table).
  class EAttributeList : public EObjArray<EAttribute> {
   public:
    // Index of the first entry of that name, or -1.
    int32_t Find(const char16_t* name) const;
    int32_t Find(const char16_t* name, uint32_t length) const;
    // Stores value under name: a new entry in name order, or the existing entry with its old value
    // deleted. Takes over value in every case (deleting it when no entry can be made). The entry's
    // index, or -1.
    int32_t SetAt(const char16_t* name, UVOObject* value);
    int32_t SetAt(const char16_t* name, uint32_t length, UVOObject* value);
    // Inserts a new entry after every entry of an equal name. Takes over value; the index, or -1.
    int32_t Add(const char16_t* name, UVOObject* value);

   private:
    // The first index whose name is not below (lower) or is above (upper) the name.
    uint32_t Bound(const char16_t* name, uint32_t length, bool upper) const;
  };

  // The child list: owning, in document order.
  class EChildList : public EObjArray<EDescription> {};

  EDescription() = default;
  // An empty node that then copies the source (CopyFrom).
  EDescription(const EDescription& source);
  EDescription& operator=(const EDescription&) = delete;
  // Deletes the children (last first), then the attributes (last first).
  ~EDescription() override;

  // ---- virtual operations, in slot order ----
  // A new empty node of the tree's class, owned by the caller (null when memory is exhausted).
  virtual EDescription* CreateNode();
  // Reports of the reader, narrow Shift-JIS texts; the results are not used. Here they do nothing.
  virtual int32_t OnError(const char* message);
  virtual int32_t OnWarning(const char* message);
  // The attribute read as a number (a suffix H, O, T or B selects the radix); the default when it is
  // missing, null or not a number.
  virtual int32_t GetAttrInteger(const char16_t* name, int32_t defaultValue);
  virtual double GetAttrReal(const char16_t* name, double defaultValue);
  // A copy of the attribute, or of the default (null = empty); returns result.
  virtual EWideString& GetAttrString(EWideString& result, const char16_t* name, const char16_t* defaultValue);
  // -32768 to 32768 (but -1) as decimal, anything else as eight hexadecimal digits and "H" (a "0"
  // before a leading letter), so the text reads back to the same value.
  virtual void SetAttrInteger(const char16_t* name, int32_t value);
  // Fixed point with up to nine decimals.
  virtual void SetAttrReal(const char16_t* name, double value);
  // Inserts or replaces with a copy of the text (null = empty).
  virtual void SetAttrString(const char16_t* name, const char16_t* value);

  // ---- the node ----
  EDescription* GetParent() const { return parent_; }
  EWideString& GetTag() { return tag_; }
  const EWideString& GetTag() const { return tag_; }
  EWideString& GetContents() { return contents_; }
  const EWideString& GetContents() const { return contents_; }
  // Null = empty.
  void SetTag(const char16_t* tag);
  void SetContents(const char16_t* contents);
  void SetTag(const EWideString& tag) { tag_ = tag; }
  void SetContents(const EWideString& contents) { contents_ = contents; }
  // Makes the node a comment holding the text.
  void SetComment(const char16_t* text);

  bool IsTextNode() const { return tag_.GetLength() == 0; }
  bool IsComment() const;

  // ---- attributes ----
  uint32_t GetAttributeCount() const { return attributes_.GetSize(); }
  // Index of the entry of that name, -1 when there is none or its value is null.
  int32_t FindAttribute(const char16_t* name) const;
  // Copies of the entry's name and value; empty past the end (and for a null value).
  EWideString& GetAttributeName(EWideString& result, uint32_t index) const;
  EWideString& GetAttributeValue(EWideString& result, uint32_t index) const;
  void RemoveAttributeAt(uint32_t index);
  void RemoveAttribute(const char16_t* name);
  void RemoveAllAttributes();
  EAttributeList& GetAttributeList() { return attributes_; }

  // ---- children ----
  uint32_t GetChildCount() const { return children_.GetSize(); }
  EDescription* GetChildAt(uint32_t index) const { return children_.GetAt(index); }
  // The first child from start with the tag (null: a text node); *next becomes the index after it, or
  // -1 when there is none.
  EDescription* FindChild(uint32_t start, const char16_t* tag, int32_t* next = nullptr) const;
  int32_t FindChildIndex(uint32_t start, const char16_t* tag) const;
  // That child, or a new one from CreateNode with the tag, appended (null when memory is exhausted).
  EDescription* FindOrCreateChild(uint32_t start, const char16_t* tag);
  // The first child from start (of that tag, null = any) whose attribute name equals value exactly;
  // with a null name or value simply the first child of the tag. *next as for FindChild.
  EDescription* FindChildByAttribute(uint32_t start, const char16_t* name, const char16_t* value,
                                     const char16_t* tag, int32_t* next = nullptr);
  // Appends or inserts (the index held to 0..count) the node, which must belong to no tree, and
  // makes this node its parent. False, with the node still the caller's, when memory is exhausted.
  bool AppendChild(EDescription* node);
  bool InsertChild(uint32_t index, EDescription* node);
  void RemoveChildAt(uint32_t index);
  void RemoveAllChildren();
  EChildList& GetChildList() { return children_; }

  // The text of the element (the first child with the tag, or this node for a null tag): the contents
  // of its first child when that is a text node without children, else the default (null = empty).
  EWideString& GetChildText(EWideString& result, const char16_t* tag, const char16_t* defaultValue);
  // Sets that text, making the element and its text node as needed. 0, or 1 (nothing changed) when the
  // element's first child is not a text node.
  int32_t SetChildText(const char16_t* tag, const char16_t* text);

  // ---- paths: tags separated by backslashes, empty components skipped ----
  EDescription* FindPath(const char16_t* path);
  EDescription* FindOrCreatePath(const char16_t* path);
  // The attribute name of the node at the path, else the text of its child element name, else the
  // default (null = empty).
  EWideString& GetValueByPath(EWideString& result, const char16_t* path, const char16_t* name,
                              const char16_t* defaultValue);
  int32_t GetIntegerByPath(const char16_t* path, const char16_t* name, int32_t defaultValue);
  double GetRealByPath(const char16_t* path, const char16_t* name, double defaultValue);
  // Decodes the value as base64 into the FIFO: 0 (also for an empty or missing value), or 1 for bad
  // base64 after appending what came before the fault.
  int32_t GetBinaryByPath(EStreamBuffer& fifo, const char16_t* path, const char16_t* name);
  // Short values (at most 32 characters, none below U+0020) become attributes, longer ones element
  // text; a value that changes form drops its old form (an element only while it holds no more than
  // its text and no attributes).
  void SetValueByPath(const char16_t* path, const char16_t* name, const char16_t* value);
  void SetIntegerByPath(const char16_t* path, const char16_t* name, int32_t value);
  void SetRealByPath(const char16_t* path, const char16_t* name, double value);
  void SetBinaryByPath(const char16_t* path, const char16_t* name, const void* bytes, uint32_t count);

  // ---- copying ----
  // This node becomes a deep copy of the source (tag, contents, attributes, children).
  void CopyFrom(const EDescription& source);
  // The source's contents, attributes and children are merged in: attributes replace those of the same
  // name, each child merges into the first own child of its tag (made when missing).
  void MergeFrom(const EDescription& source);

  // ---- text form (base/DescriptionStream.cpp) ----
  // Reading modes: 0 attribute values with character references, 1 with backslash escapes, 2 the mode
  // and encoding from a leading XML declaration (without one: mode 1 and the given encoding).
  // Takes every byte out of the FIFO and replaces this node's attributes and children with the
  // document: 0, 1 when an error was reported through OnError, or the bad-encoding message (tree
  // untouched).
  EErrorCode ReadDescription(EStreamBuffer& fifo, int32_t mode, int32_t encoding);
  // Parses from the stream's position to its end into this node's attributes and children (mode 0 or
  // 1): 0, or 1 when an error was reported through OnError.
  EErrorCode ParseDescription(EStreamWideString& stream, int32_t mode);
  // Writes this node and its subtree, indented by level tabs; mode 2 writes an XML declaration, then
  // mode 0. 0, 1 when the file takes fewer bytes than written (or memory is exhausted), or the
  // bad-encoding message (nothing written).
  EErrorCode WriteDescription(UVOFileObject* file, int32_t level, int32_t mode, int32_t encoding);

 protected:
  EDescription* parent_ = nullptr;
  EWideString tag_;
  EWideString contents_;
  EAttributeList attributes_;
  EChildList children_;

 private:
  EDescription* FindChildRange(const char16_t* tag, uint32_t length) const;
  // True when the node is this one or lies in its subtree.
  bool IsAncestorOf(const EDescription* node) const;
  EErrorCode ParseContent(struct EDescriptionParse& parse, uint32_t depth);
  EErrorCode WriteNode(UVOFileObject* file, int32_t level, int32_t mode, int32_t encoding);
};
