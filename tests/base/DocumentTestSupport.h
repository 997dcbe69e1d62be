// Helpers shared by the document tree and document text tests.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/Description.h"
#include "platform/CodePage.h"

// UTF-8 of a UTF-16 text for messages (each unit on its own; enough for what the tests hold).
inline std::string Utf8(const std::u16string& text) {
  std::string out;
  for (char16_t u : text) {
    if (u < 0x80) {
      out += char(u);
    } else if (u < 0x800) {
      out += char(0xC0 | (u >> 6));
      out += char(0x80 | (u & 0x3F));
    } else {
      out += char(0xE0 | (u >> 12));
      out += char(0x80 | ((u >> 6) & 0x3F));
      out += char(0x80 | (u & 0x3F));
    }
  }
  return out;
}

inline std::u16string Wide(const EWideString& s) {
  return s.GetBuffer() == nullptr ? std::u16string() : std::u16string(s.GetBuffer(), s.GetLength());
}

// A readable ASCII form of a subtree: elements as <tag a="v">...</tag>, text as [text], comments as
// {text}; control characters as \xHH and other non-ASCII units as \uXXXX.
inline std::string Dump(const EDescription& node) {
  auto quote = [](const std::u16string& text) {
    std::u16string out;
    for (char16_t u : text) {
      if (u < 0x20 || u >= 0x80 || u == u'\\') {
        char buffer[8];
        snprintf(buffer, sizeof buffer, u < 0x80 ? "\\x%02X" : "\\u%04X", unsigned(u));
        for (char* p = buffer; *p; ++p) out += char16_t(*p);
      } else {
        out += u;
      }
    }
    return std::string(out.begin(), out.end());
  };
  std::string out;
  const std::u16string tag = Wide(node.GetTag());
  if (tag.empty() && node.GetChildCount() == 0) return "[" + quote(Wide(node.GetContents())) + "]";
  if (node.IsComment()) return "{" + quote(Wide(node.GetContents())) + "}";
  if (!tag.empty()) {
    out += "<" + quote(tag);
    for (uint32_t i = 0; i < node.GetAttributeCount(); ++i) {
      EWideString name, value;
      node.GetAttributeName(name, i);
      node.GetAttributeValue(value, i);
      out += " " + quote(Wide(name)) + "=\"" + quote(Wide(value)) + "\"";
    }
    out += ">";
  }
  for (uint32_t i = 0; i < node.GetChildCount(); ++i) out += Dump(*node.GetChildAt(i));
  if (!tag.empty()) out += "</" + quote(tag) + ">";
  return out;
}

// The reports of a log in UTF-8, one per line, for failure messages.
inline std::string Readable(const std::vector<std::string>& log) {
  std::string out;
  for (const std::string& line : log) out += platform::AnsiToUtf8(line) + "\n";
  return out;
}

// Builds trees in a few lines.
inline EDescription* Element(const char16_t* tag, std::initializer_list<std::pair<const char16_t*, const char16_t*>> attributes = {},
                             std::initializer_list<EDescription*> children = {}) {
  auto* node = new EDescription;
  node->SetTag(tag);
  for (const auto& a : attributes) node->SetAttrString(a.first, a.second);
  for (EDescription* child : children) node->AppendChild(child);
  return node;
}

inline EDescription* TextNode(const char16_t* text) {
  auto* node = new EDescription;
  node->SetContents(text);
  return node;
}

inline EDescription* CommentNode(const char16_t* text) {
  auto* node = new EDescription;
  node->SetComment(text);
  return node;
}

// A tree whose nodes share one log of the reader's reports (code page 932, as the reader makes them);
// CreateNode makes more of them.
class LoggingDescription : public EDescription {
 public:
  explicit LoggingDescription(std::vector<std::string>* log) : log_(log) {}
  EDescription* CreateNode() override { return new LoggingDescription(log_); }
  int32_t OnError(const char* message) override {
    log_->push_back(std::string("error: ") + message);
    return 0;
  }
  int32_t OnWarning(const char* message) override {
    log_->push_back(std::string("warning: ") + message);
    return 0;
  }

 private:
  std::vector<std::string>* log_;
};
