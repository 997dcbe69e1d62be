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

// Narrow message texts built from pieces, wide pieces converted to the code page.
EString Message(const char* a, const EWideString& b, const char* c) {
  EString text(a);
  text += EString(b.GetBuffer(), int32_t(b.GetLength()));
  text += EString(c);
  return text;
}

bool Same(const EWideString& text, const char16_t* literal) {
  return CompareWideText(text.GetBuffer(), literal) == 0;
}

// A character code from a reference: a code beyond the basic plane (up to U+10FFFF) as its surrogate
// pair, anything else as its low 16 bits.
void AppendCode(EWideString& text, uint32_t code) {
  if (code >= 0x10000 && code <= 0x10FFFF) {
    code -= 0x10000;
    text += char16_t(0xD800 | (code >> 10));
    text += char16_t(0xDC00 | (code & 0x3FF));
  } else {
    text += char16_t(code);
  }
}

// The value of one of the five named references, or -1.
int32_t NamedReference(const EWideString& name) {
  static constexpr struct {
    const char16_t* name;
    char16_t unit;
  } kNames[] = {{u"lt", u'<'}, {u"gt", u'>'}, {u"quot", u'"'}, {u"amp", u'&'}, {u"nbsp", u' '}};
  for (const auto& entry : kNames) {
    if (Same(name, entry.name)) return entry.unit;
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

EErrorCode EDescription::ParseDescription(EStreamWideString& stream, int32_t mode) {
  return ParseContent(stream, mode, 0);
}

// The content of this node up to its end tag (or the end of the text). depth is this node's nesting
// below the node the parse started in.
EErrorCode EDescription::ParseContent(EStreamWideString& stream, int32_t mode, uint32_t depth) {
  EErrorCode result = ErrSuccess;
  EWideString pending;
  bool inside = false;
  const char16_t* text = stream.GetBuffer();
  const uint32_t length = stream.GetLength();

  // The pending text becomes a text node.
  auto flush = [&]() -> bool {
    if (pending.GetLength() == 0) return true;
    EDescription* node = CreateNode();
    if (node == nullptr) return false;
    node->contents_ = pending;
    pending = u"";
    if (!AppendChild(node)) {
      delete node;
      return false;
    }
    return true;
  };

  for (;;) {
    uint32_t position = stream.GetPosition();
    if (position >= length) return flush() ? result : ErrGeneral;
    char16_t c = text[position];
    stream.SetPosition(position + 1);

    if (c == u'<') {
      if (!flush()) return ErrGeneral;
      char16_t kind = stream.IsNextCharIn(u"/!?");

      if (kind == u'/') {
        int32_t type;
        EWideString name = stream.GetToken(&type);
        if (CompareWideTextNoCase(name.GetBuffer(), tag_.GetBuffer()) == 0) {
          if (stream.IsNextCharIn(u">") != 0) return result;
          OnError(Message("</", tag_, "> の閉じ括弧がありません。").GetBuffer());
          return ErrGeneral;
        }
        EString message = Message("</", name, "> に対応するタグがありません。");
        OnError(message.GetBuffer());
        EString narrow(name.GetBuffer(), int32_t(name.GetLength()));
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
        if (comment == nullptr) return ErrGeneral;
        comment->tag_ = u"!--";
        comment->contents_ = EWideString(text + bang, int32_t(end - bang));
        if (!AppendChild(comment)) {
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
      int32_t type;
      EWideString tag = stream.GetToken(&type);
      if (Same(tag, u">")) continue;
      if (depth + 1 > kMaxDepth) {
        OnError(Message("<", tag, "> タグの入れ子が 256 段を超えています。").GetBuffer());
        return ErrGeneral;
      }
      EDescription* node = CreateNode();
      if (node == nullptr) return ErrGeneral;
      node->tag_ = tag;
      if (!AppendChild(node)) {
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
        EWideString name = stream.GetToken(&type);
        if (type != EStreamWideString::tokenWord) {
          EString message = Message("<", tag, "> タグに不正なタグ属性 '");
          message += Message("", name, "' が指定されています。");
          OnError(message.GetBuffer());
          result = ErrGeneral;
          stream.SkipToChar(u'>', mode);
          break;
        }
        EWideString value;
        if (stream.IsNextCharIn(u"=") != 0) {
          char16_t quote = stream.IsNextCharIn(u"\"'");
          if (quote != 0)
            value = stream.GetUntil(quote, mode);
          else
            value = stream.GetWord();
          if (mode == 0)
            DecodeEntities(value);
          else
            UnescapeBackslash(value);
        }
        auto* stored = new EWideString(value);
        if (stored == nullptr) return ErrGeneral;
        if (node->attributes_.SetAt(name.GetBuffer(), name.GetLength(), stored) < 0) return ErrGeneral;
      }
      if (content) {
        EErrorCode inner = node->ParseContent(stream, mode, depth + 1);
        if (inner != ErrSuccess) return inner;
      }
      continue;
    }

    if (c == u'&') {
      if (stream.IsNextCharIn(u"#") != 0) {
        int32_t radix = stream.GetNumberRadix();
        if (radix < 0) {
          OnWarning("&#xxx; 構文で文字コードの指定が不正です。\n");
          pending += u'&';
          pending += u'#';
        } else {
          AppendCode(pending, uint32_t(stream.GetInteger(radix)));
          if (stream.IsNextCharIn(u";") == 0) OnWarning("&#xxx; 構文がセミコロンで閉じられていません。\n");
        }
      } else {
        EWideString name = stream.GetToken(nullptr);
        int32_t unit = NamedReference(name);
        if (unit >= 0) {
          pending += char16_t(unit);
          if (stream.IsNextCharIn(u";") == 0)
            OnWarning("特殊文字の終端はセミコロンで終わらなければなりません。\n");
        } else {
          OnWarning("& 記号は &amp; と記述しなければなりません。\n");
          pending += u'&';
          pending += name;
        }
      }
      inside = true;
      continue;
    }

    if (c > 0x20) {
      pending += c;
      inside = true;
    } else if (c == u' ' || c == u'\t') {
      if (inside) pending += c;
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
