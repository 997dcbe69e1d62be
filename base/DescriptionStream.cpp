// The text form of document trees, and the reader's text stream.
//
// Reading: elements, attributes (quoted with " or ', or bare words), text with the references &lt;
// &gt; &quot; &amp; &nbsp; and &#N; (a suffix H, O, T or B selects the radix of N), comments (kept as
// comment nodes), and declarations, processing instructions and document types (skipped). Line
// breaks and the indentation after them never reach a text node; spaces inside a line do. Errors are
// reported through OnError and make the result 1, with what was read so far kept; reference problems
// only warn through OnWarning.
//
// Writing: one element per line, indented by tabs; every character up to U+0020 in text and values is
// written as a numeric reference, so that the real line breaks and indentation the writer adds read
// back as nothing.
#include "base/DescriptionStream.h"

#include <cstring>

#include "base/Description.h"
#include "base/FileObject.h"
#include "base/GlobalAllocator.h"
#include "base/StreamBuffer.h"
#include "base/TextCodec.h"
#include "base/Trace.h"

// ---- the reader's stream --------------------------------------------------------------------------

void EDescriptionStream::SkipToChar(char16_t unit, int32_t mode) {
  if (mode != 1 || (unit != u'"' && unit != u'\'')) {
    EStreamWideString::SkipToChar(unit, mode);
    return;
  }
  while (position_ < length_) {
    char16_t c = buffer_[position_];
    if (c == unit) return;
    position_ += (c == u'\\' && position_ + 1 < length_) ? 2 : 1;
  }
  position_ = length_;
}

void EDescriptionStream::ScanToken(int32_t* type) {
  char16_t c = UnitAt(position_);
  if (position_ < length_) ++position_;
  if (IsSingleCharacter(c)) {
    if (type != nullptr) *type = tokenSingle;
    return;
  }
  if (IsDelimiter(c)) {
    if (type != nullptr) *type = tokenDelimiter;
    while (position_ < length_) {
      char16_t n = buffer_[position_];
      if (n <= 0x20 || n >= 128 || !IsDelimiter(n) || IsSingleCharacter(n)) break;
      ++position_;
    }
    return;
  }
  if (type != nullptr) *type = tokenWord;
  while (position_ < length_) {
    char16_t n = buffer_[position_];
    if (n < 128 && IsDelimiter(n) && n != u'.' && n != u'-' && n != u':') break;
    ++position_;
  }
}

// ---- reading --------------------------------------------------------------------------------------

namespace {

// A narrow message: a text, a wide name converted to the code page, a text.
EString Message(const char* a, const EWideString& b, const char* c) {
  EString text(a);
  text += EString(b.GetBuffer(), int32_t(b.GetLength()));
  text += EString(c);
  return text;
}

bool Same(const EWideString& text, const char16_t* literal) {
  return CompareWideText(text.GetBuffer(), literal) == 0;
}

// The value of one of the five named references, or -1.
int32_t NamedReference(const char16_t* name, uint32_t length) {
  static constexpr struct {
    const char16_t* name;
    uint32_t length;
    char16_t unit;
  } kNames[] = {{u"lt", 2, u'<'}, {u"gt", 2, u'>'}, {u"quot", 4, u'"'}, {u"amp", 3, u'&'}, {u"nbsp", 4, u' '}};
  for (const auto& entry : kNames) {
    if (entry.length == length && std::memcmp(entry.name, name, length * sizeof(char16_t)) == 0) return entry.unit;
  }
  return -1;
}


bool StartsWith(const char* bytes, uint32_t length, const char* prefix) {
  uint32_t n = uint32_t(std::strlen(prefix));
  return length >= n && std::memcmp(bytes, prefix, n) == 0;
}

// The encoding a leading XML declaration names: the attributes between "<?xml" and "?>", read as
// name = "value", 'value' or a bare word; -1 when it names none.
int32_t DeclaredEncoding(const char* bytes, uint32_t length) {
  uint32_t end = 5;
  while (end < length && !(bytes[end] == '?' && end + 1 < length && bytes[end + 1] == '>')) ++end;
  EDescriptionStream stream(bytes + 5, int32_t(end - 5));
  int32_t encoding = -1;
  for (;;) {
    if (stream.SkipSpace() != 0) break;
    EWideString name = stream.GetToken(nullptr);
    if (stream.IsNextCharIn(u"=") == 0) break;
    EWideString value;
    char16_t quote = stream.IsNextCharIn(u"\"'");
    if (quote != 0)
      value = stream.GetUntil(quote, 0);
    else
      value = stream.GetWord();
    if (Same(name, u"encoding")) {
      EString narrow(value.GetBuffer(), int32_t(value.GetLength()));
      encoding = GetEncodingIndex(narrow.GetBuffer());
    }
  }
  return encoding;
}

}  // namespace

EErrorCode EDescription::ReadDescription(EStreamBuffer& fifo, int32_t mode, int32_t encoding) {
  uint32_t queued = fifo.GetLength();
  EStreamBufferRange range = fifo.GetBuffer(0);
  if (range.length != queued) {
    fifo.Clear();
    return ErrGeneral;
  }
  const char* bytes = reinterpret_cast<const char*>(range.pointer);
  uint32_t length = range.length;
  if (bytes == nullptr) length = 0;

  // A UTF-8 byte-order mark says what the text is, whatever the caller or a declaration expects; it
  // is not part of the text.
  bool marked = StartsWith(bytes, length, "\xEF\xBB\xBF");
  if (marked) {
    bytes += 3;
    length -= 3;
    encoding = kEncodingUtf8;
  }
  if (mode == 2) {
    if (StartsWith(bytes, length, "<?xml")) {
      mode = 0;
      int32_t declared = DeclaredEncoding(bytes, length);
      if (declared >= 0 && !marked) encoding = declared;
    } else {
      mode = 1;
    }
  }

  EDescriptionStream stream;
  EErrorCode decoded = DecodeText(stream, bytes, length, encoding);
  fifo.Clear();
  if (decoded != ErrSuccess) return decoded;

  attributes_.DeleteAll();
  children_.DeleteAll();
  return ParseDescription(stream, mode);
}

// Text gathered for the next text node. One buffer serves the whole parse: every level empties it
// before an element's content is parsed, so it is empty whenever a level starts or ends.
class EPendingText {
 public:
  EPendingText() = default;
  EPendingText(const EPendingText&) = delete;
  EPendingText& operator=(const EPendingText&) = delete;
  ~EPendingText() {
    if (data_ != nullptr) GlobalFree(data_);
  }
  uint32_t GetLength() const { return length_; }
  const char16_t* GetData() const { return data_; }
  void Clear() { length_ = 0; }
  bool Failed() const { return failed_; }
  void Append(char16_t unit) {
    if (length_ == capacity_ && !Grow(1)) return;
    data_[length_++] = unit;
  }
  void Append(const char16_t* units, uint32_t count) {
    if (capacity_ - length_ < count && !Grow(count)) return;
    std::memcpy(data_ + length_, units, size_t(count) * sizeof(char16_t));
    length_ += count;
  }

 private:
  bool Grow(uint32_t more) {
    uint64_t needed = uint64_t(length_) + more;
    uint64_t capacity = needed + needed / 2 + 64;
    if (capacity > 0x7FFFFFFFu) capacity = needed;
    void* moved = capacity <= 0x7FFFFFFFu ? GlobalReallocate(data_, size_t(capacity) * sizeof(char16_t)) : nullptr;
    if (moved == nullptr) {
      failed_ = true;
      return false;
    }
    data_ = static_cast<char16_t*>(moved);
    capacity_ = uint32_t(capacity);
    return true;
  }

  char16_t* data_ = nullptr;
  uint32_t length_ = 0;
  uint32_t capacity_ = 0;
  bool failed_ = false;
};

// The attributes of the start tag being read, stored once the tag is read so that the node's list is
// allocated once at its final size.
class EPendingAttributes {
 public:
  struct Entry {
    uint32_t start;   // the name in the text
    uint32_t length;
    EWideString* value;
  };
  EPendingAttributes() = default;
  EPendingAttributes(const EPendingAttributes&) = delete;
  EPendingAttributes& operator=(const EPendingAttributes&) = delete;
  ~EPendingAttributes() {
    Discard();
    if (entries_ != nullptr) GlobalFree(entries_);
  }
  // Takes over value; false (value deleted) when memory is exhausted.
  bool Add(uint32_t start, uint32_t length, EWideString* value) {
    if (count_ == capacity_) {
      uint32_t capacity = capacity_ == 0 ? 16 : capacity_ * 2;
      void* moved = capacity < 0x10000000u ? GlobalReallocate(entries_, size_t(capacity) * sizeof(Entry)) : nullptr;
      if (moved == nullptr) {
        delete value;
        return false;
      }
      entries_ = static_cast<Entry*>(moved);
      capacity_ = capacity;
    }
    entries_[count_++] = Entry{start, length, value};
    return true;
  }
  // Stores the attributes in the node's list in reading order, so a repeated name keeps its last value.
  bool Commit(EDescription::EAttributeList& list, const char16_t* text) {
    bool stored = true;
    if (count_ != 0 && list.GetSize() + count_ > list.GetCapacity()) list.SetCapacity(list.GetSize() + count_);
    for (uint32_t i = 0; i < count_; ++i) {
      if (list.SetAt(text + entries_[i].start, entries_[i].length, entries_[i].value) < 0) stored = false;
      entries_[i].value = nullptr;
    }
    count_ = 0;
    return stored;
  }
  void Discard() {
    for (uint32_t i = 0; i < count_; ++i) delete entries_[i].value;
    count_ = 0;
  }

 private:
  Entry* entries_ = nullptr;
  uint32_t count_ = 0;
  uint32_t capacity_ = 0;
};

struct EDescriptionParse {
  EStreamWideString& stream;
  int32_t mode;
  const char16_t* text;
  uint32_t length;
  EPendingText pending;
  EPendingAttributes attributes;
};

namespace {

// A character code from a reference: a code beyond the basic plane (up to U+10FFFF) as its surrogate
// pair, anything else as its low 16 bits.
void AppendCode(EPendingText& text, uint32_t code) {
  if (code >= 0x10000 && code <= 0x10FFFF) {
    code -= 0x10000;
    text.Append(char16_t(0xD800 | (code >> 10)));
    text.Append(char16_t(0xDC00 | (code & 0x3FF)));
  } else {
    text.Append(char16_t(code));
  }
}

// A fresh string (no text yet) receives the units with a single allocation.
bool AssignRange(EWideString& target, const char16_t* units, uint32_t count) {
  if (target.GetLength() != 0) {
    target = EWideString(units, int32_t(count));
    return target.GetLength() == count;
  }
  if (count == 0) return true;
  if (count + 1 > target.GetCapacity() && !target.AllocString(count + 1)) return false;
  for (uint32_t i = 0; i < count; ++i) target += units[i];
  return target.GetLength() == count;
}

// One token: SkipSpace, then the stream's ScanToken; its range in the text, type -1 at the end.
struct Token {
  uint32_t start = 0;
  uint32_t length = 0;
  int32_t type = EStreamWideString::tokenNone;
};

Token NextToken(EStreamWideString& stream) {
  Token token;
  if (stream.SkipSpace() != 0) return token;
  token.start = stream.GetPosition();
  stream.ScanToken(&token.type);
  token.length = stream.GetPosition() - token.start;
  return token;
}

bool TokenIs(const EDescriptionParse& parse, const Token& token, const char16_t* literal) {
  const char16_t* p = parse.text + token.start;
  uint32_t i = 0;
  for (; i < token.length; ++i) {
    if (literal[i] == 0 || literal[i] != p[i]) return false;
  }
  return literal[i] == 0;
}

EWideString TokenText(const EDescriptionParse& parse, const Token& token) {
  return token.length != 0 ? EWideString(parse.text + token.start, int32_t(token.length)) : EWideString(u"");
}

}  // namespace

EErrorCode EDescription::ParseDescription(EStreamWideString& stream, int32_t mode) {
  EDescriptionParse parse{stream, mode, stream.GetBuffer(), stream.GetLength(), {}, {}};
  return ParseContent(parse, 0);
}

// The content of this node up to its end tag (or the end of the text). depth is this node's nesting
// below the node the parse started in.
EErrorCode EDescription::ParseContent(EDescriptionParse& parse, uint32_t depth) {
  EStreamWideString& stream = parse.stream;
  const int32_t mode = parse.mode;
  const char16_t* const text = parse.text;
  const uint32_t length = parse.length;
  EPendingText& pending = parse.pending;
  EErrorCode result = ErrSuccess;
  bool inside = false;

  // The pending text becomes a text node.
  auto flush = [&]() -> bool {
    if (pending.GetLength() == 0) return !pending.Failed();
    EDescription* node = CreateNode();
    if (node == nullptr || pending.Failed() ||
        !AssignRange(node->contents_, pending.GetData(), pending.GetLength()) || !AppendChild(node)) {
      delete node;
      return false;
    }
    pending.Clear();
    return true;
  };

  for (;;) {
    uint32_t position = stream.GetPosition();
    if (position >= length) return flush() ? result : ErrGeneral;

    // A run of plain characters on one line.
    char16_t c = text[position];
    if (c > 0x20 && c != u'<' && c != u'&') {
      uint32_t end = position + 1;
      while (end < length && text[end] > 0x20 && text[end] != u'<' && text[end] != u'&') ++end;
      pending.Append(text + position, end - position);
      inside = true;
      stream.SetPosition(end);
      continue;
    }
    stream.SetPosition(position + 1);

    if (c == u'<') {
      if (!flush()) return ErrGeneral;
      char16_t kind = stream.IsNextCharIn(u"/!?");

      if (kind == u'/') {
        Token name = NextToken(stream);
        if (SameTag(tag_, text + name.start, name.length)) {
          if (stream.IsNextCharIn(u">") != 0) return result;
          OnError(Message("</", tag_, "> の閉じ括弧がありません。").GetBuffer());
          return ErrGeneral;
        }
        EWideString token = TokenText(parse, name);
        OnError(Message("</", token, "> に対応するタグがありません。").GetBuffer());
        EString narrow(token.GetBuffer(), int32_t(token.GetLength()));
        TraceMessage("XML 構文エラー : </%s> に対応するタグがありません。\n", narrow.GetBuffer());
        stream.SkipToChar(u'>', mode);
        result = ErrGeneral;
        continue;
      }

      uint32_t bang = stream.GetPosition() - 1;  // the "!" or "?"
      if (kind == u'!' && bang + 2 < length && text[bang + 1] == u'-' && text[bang + 2] == u'-') {
        // A comment runs to the first "-->" after its opening dashes.
        uint32_t end = length;
        for (uint32_t k = bang + 5; k < length; ++k) {
          if (text[k] == u'>' && text[k - 1] == u'-' && text[k - 2] == u'-') {
            end = k + 1;
            break;
          }
        }
        auto* comment = new EDescription;
        if (comment == nullptr || !AssignRange(comment->tag_, u"!--", 3) ||
            !AssignRange(comment->contents_, text + bang, end - bang) || !AppendChild(comment)) {
          delete comment;
          return ErrGeneral;
        }
        stream.SetPosition(end);
        continue;
      }
      if (kind == u'!' || kind == u'?') {
        stream.SkipToChar(u'>', mode);
        if (stream.GetPosition() < length) stream.SetPosition(stream.GetPosition() + 1);
        continue;
      }

      // A start tag.
      Token tag = NextToken(stream);
      if (TokenIs(parse, tag, u">")) continue;
      if (depth + 1 > kMaxDepth) {
        OnError(Message("<", TokenText(parse, tag), "> タグの入れ子が 256 段を超えています。").GetBuffer());
        return ErrGeneral;
      }
      EDescription* node = CreateNode();
      if (node == nullptr || !AssignRange(node->tag_, text + tag.start, tag.length) || !AppendChild(node)) {
        delete node;
        return ErrGeneral;
      }
      bool content = true;
      while (stream.SkipSpace() == 0) {
        char16_t mark = stream.IsNextCharIn(u">/");
        if (mark == u'>') break;
        if (mark == u'/') {
          if (stream.IsNextCharIn(u">") == 0) {
            OnError("書式中に不正な / 記号を見つけました。");
            result = ErrGeneral;
          }
          content = false;
          break;
        }
        Token name = NextToken(stream);
        if (name.type != EStreamWideString::tokenWord) {
          EString message = Message("<", node->tag_, "> タグに不正なタグ属性 '");
          message += Message("", TokenText(parse, name), "' が指定されています。");
          OnError(message.GetBuffer());
          result = ErrGeneral;
          stream.SkipToChar(u'>', mode);
          break;
        }
        auto* value = new EWideString;
        if (value == nullptr) {
          parse.attributes.Discard();
          return ErrGeneral;
        }
        if (stream.IsNextCharIn(u"=") != 0) {
          uint32_t start, end;
          char16_t quote = stream.IsNextCharIn(u"\"'");
          if (quote != 0) {
            start = stream.GetPosition();
            stream.SkipToChar(quote, mode);
            end = stream.GetPosition();
            if (end < length && text[end] == quote) stream.SetPosition(end + 1);
          } else if (stream.SkipSpace() == 0) {
            start = stream.GetPosition();
            stream.SkipToSpace();
            end = stream.GetPosition();
          } else {
            start = end = length;
          }
          if (!AssignRange(*value, text + start, end - start)) {
            delete value;
            parse.attributes.Discard();
            return ErrGeneral;
          }
          if (mode == 0)
            DecodeEntities(*value);
          else
            UnescapeBackslash(*value);
        }
        if (value->GetBuffer() == nullptr) *value = u"";
        if (!parse.attributes.Add(name.start, name.length, value)) {
          parse.attributes.Discard();
          return ErrGeneral;
        }
      }
      if (!parse.attributes.Commit(node->attributes_, text)) return ErrGeneral;
      if (content) {
        EErrorCode inner = node->ParseContent(parse, depth + 1);
        if (inner != ErrSuccess) return inner;
      }
      continue;
    }

    if (c == u'&') {
      if (stream.IsNextCharIn(u"#") != 0) {
        int32_t radix = stream.GetNumberRadix();
        if (radix < 0) {
          OnWarning("&#xxx; 構文で文字コードの指定が不正です。\n");
          pending.Append(u"&#", 2);
        } else {
          AppendCode(pending, uint32_t(stream.GetInteger(radix)));
          if (stream.IsNextCharIn(u";") == 0) OnWarning("&#xxx; 構文がセミコロンで閉じられていません。\n");
        }
      } else {
        Token name = NextToken(stream);
        int32_t unit = NamedReference(parse.text + name.start, name.length);
        if (unit >= 0) {
          pending.Append(char16_t(unit));
          if (stream.IsNextCharIn(u";") == 0)
            OnWarning("特殊文字の終端はセミコロンで終わらなければなりません。\n");
        } else {
          OnWarning("& 記号は &amp; と記述しなければなりません。\n");
          pending.Append(u'&');
          pending.Append(text + name.start, name.length);
        }
      }
      inside = true;
      continue;
    }

    if (c == u' ' || c == u'\t') {
      if (inside) pending.Append(c);
    } else {
      inside = false;
    }
  }
}

// ---- writing --------------------------------------------------------------------------------------

namespace {

// Converts and writes lines; remembers the first failure.
struct LineWriter {
  UVOFileObject* file;
  int32_t encoding;
  EErrorCode status = ErrSuccess;

  bool Raw(const void* bytes, uint32_t count) {
    if (status != ErrSuccess) return false;
    if (count != 0 && file->Write(bytes, count) != count) status = ErrGeneral;
    return status == ErrSuccess;
  }
  bool Line(const EWideString& line) {
    if (status != ErrSuccess) return false;
    EString bytes;
    EErrorCode converted = EncodeText(bytes, line, encoding);
    if (converted != ErrSuccess) {
      status = converted;
      return false;
    }
    return Raw(bytes.GetBuffer(), bytes.GetLength());
  }
};

EWideString Indent(int32_t level) {
  EWideString text;
  text = u"";
  for (int32_t i = 0; i < level; ++i) text += u'\t';
  return text;
}

bool HoldsLineBreak(const EWideString& text) { return text.Find(u'\r') >= 0 || text.Find(u'\n') >= 0; }

}  // namespace

EErrorCode EDescription::WriteDescription(UVOFileObject* file, int32_t level, int32_t mode, int32_t encoding) {
  const char* name = GetEncodingName(encoding);
  if (name == nullptr) return reinterpret_cast<EErrorCode>(kBadEncodingMessage);
  if (file == nullptr) return ErrGeneral;
  if (mode == 2) {
    EString declaration("<?xml version=\"1.0\" encoding=\"");
    declaration += EString(name);
    declaration += EString("\"?>\r\n");
    if (file->Write(declaration.GetBuffer(), declaration.GetLength()) != declaration.GetLength())
      return ErrGeneral;
    mode = 0;
  }
  return WriteNode(file, level, mode, encoding);
}

EErrorCode EDescription::WriteNode(UVOFileObject* file, int32_t level, int32_t mode, int32_t encoding) {
  LineWriter out{file, encoding};
  EWideString indent = Indent(level);

  if (tag_.GetLength() == 0) {
    if (children_.GetSize() == 0) {
      EWideString line(indent);
      EWideString text;
      EncodeEntities(text, contents_, level);
      line += text;
      out.Line(line);
      out.Raw("\r\n", 2);
      return out.status;
    }
    for (uint32_t i = 0; i < children_.GetSize(); ++i) {
      EErrorCode status = children_.GetAt(i)->WriteNode(file, level, mode, encoding);
      if (status != ErrSuccess) return status;
    }
    return ErrSuccess;
  }

  if (IsComment()) {
    EWideString line(indent);
    line += u'<';
    line += contents_;
    line.AppendText(u"\r\n");
    out.Line(line);
    return out.status;
  }

  EWideString line(indent);
  line += u'<';
  line += tag_;
  const int64_t width = 80 - 7 * int64_t(level);
  for (uint32_t i = 0; i < attributes_.GetSize(); ++i) {
    const EAttribute* entry = attributes_.GetAt(i);
    EWideString value;
    GetAttributeValue(value, i);
    if (mode == 0) {
      EWideString encoded;
      EncodeEntities(encoded, value, -1);
      value = encoded;
    } else {
      EscapeBackslash(value);
    }
    if (int64_t(line.GetLength()) + value.GetLength() + entry->name.GetLength() + 4 >= width) {
      line.AppendText(u"\r\n");
      if (!out.Line(line)) return out.status;
      line = indent;
      line += u' ';
    }
    line += u' ';
    line += entry->name;
    line.AppendText(u"=\"");
    line += value;
    line += u'"';
  }

  if (children_.GetSize() == 0) {
    line.AppendText(u"/>\r\n");
    out.Line(line);
    return out.status;
  }
  const EDescription* only = children_.GetSize() == 1 ? children_.GetAt(0) : nullptr;
  if (only != nullptr && only->tag_.GetLength() == 0 && only->children_.GetSize() == 0 &&
      !HoldsLineBreak(only->contents_)) {
    EWideString text;
    EncodeEntities(text, only->contents_, 0);
    line += u'>';
    line += text;
    line.AppendText(u"</");
    line += tag_;
    line.AppendText(u">\r\n");
    out.Line(line);
    return out.status;
  }
  line.AppendText(u">\r\n");
  if (!out.Line(line)) return out.status;
  for (uint32_t i = 0; i < children_.GetSize(); ++i) {
    EErrorCode status = children_.GetAt(i)->WriteNode(file, level + 1, mode, encoding);
    if (status != ErrSuccess) return status;
  }
  line = indent;
  line.AppendText(u"</");
  line += tag_;
  line.AppendText(u">\r\n");
  out.Line(line);
  return out.status;
}
