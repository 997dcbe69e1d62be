// The pattern compiler and matcher of EStreamWideString, and the node tree they share.
#include "base/Pattern.h"

#include "base/StreamWideString.h"

UVO_IMPLEMENT_CLASS(EPatternNode, EPtrArray)

EPatternNode* EPatternNode::AddChild(int32_t childType) {
  auto* child = new EPatternNode(childType, this);
  if (child == nullptr) return nullptr;
  // A child that could not be added belongs to no list, so it is deleted here.
  if (Add(child) < 0) {
    delete child;
    return nullptr;
  }
  return child;
}

int32_t EPatternNode::IndexInOwner() const { return owner == nullptr ? -1 : owner->Find(this); }

// Counts the capture starts below this node at every depth. Matching uses the number to put empty
// captures in place of a part that did not match, so later captures keep their index: the optional
// node of "[(a)(b)]" answers 2.
uint32_t EPatternNode::CountCaptures() const {
  uint32_t count = 0;
  for (uint32_t i = 0; i < GetSize(); ++i) {
    const EPatternNode* child = GetAt(i);
    if (child == nullptr) continue;
    if (child->type == typeCaptureStart) ++count;
    count += child->CountCaptures();
  }
  return count;
}

// The root has depth 0. An optional group puts its content one level down, an alternative lies two
// levels down (the alternation and its sequence), which is why the compiler tests depth + 1 for
// "[" and depth + 2 for "{".
uint32_t EPatternNode::GetDepth() const {
  uint32_t depth = 0;
  for (const EPatternNode* node = owner; node != nullptr; node = node->owner) ++depth;
  return depth;
}

// Units below 128 are bits in 32-bit groups: "A" (65) is bit 1 of set[2]. Other units are listed
// in text. Negation is left to the caller, which compares the answer with flagNegated.
bool EPatternNode::IsInSet(char16_t unit) const {
  if (unit < 128) return (set[unit >> 5] >> (unit & 31) & 1) != 0;
  return text.Find(unit) >= 0;
}

// Counts the nesting of the matcher's mutually recursive parts on the stream.
class EPatternNesting {
 public:
  // Calls of MatchSequence, SearchSequence and SearchNode active at once; far above what a pattern of
  // kMaxPatternDepth groups needs, far below what exhausts a thread's stack.
  static constexpr uint32_t kMaxCalls = 4096;
  // Calls in all under one outermost call. A search tries both ways at every repetition, and
  // repetitions of groups that can match nothing lead back into one another, so a pattern can ask
  // for more searches than there are atoms in the universe; past this many it finds nothing.
  static constexpr uint32_t kMaxTotalCalls = 1u << 18;

  explicit EPatternNesting(EStreamWideString& stream) : stream_(stream) {
    // The total restarts only when no guard is alive on the stream, so each outermost match or
    // search has its own budget of 262144 calls. ReplacePattern therefore starts a new budget with
    // every search and every match it makes.
    if (stream_.patternNesting_++ == 0) stream_.patternCalls_ = 0;
    ++stream_.patternCalls_;
  }
  ~EPatternNesting() { --stream_.patternNesting_; }
  EPatternNesting(const EPatternNesting&) = delete;
  EPatternNesting& operator=(const EPatternNesting&) = delete;
  // The constructor has already counted the current call, so the 4096th nested call still runs and
  // the 4097th is refused.
  bool TooDeep() const { return stream_.patternNesting_ > kMaxCalls || stream_.patternCalls_ > kMaxTotalCalls; }

 private:
  EStreamWideString& stream_;
};

namespace {

constexpr const char* kNoFit = "適合する書式が見つかりません。";
constexpr const char* kTooDeep = "書式の入れ子が深すぎます。";
constexpr const char* kNoMemory = "メモリ確保に失敗しました。";

using Node = EPatternNode;

// A failure: the text in the message string when there is one, and the text to return.
const char* Fail(EString* message, const char* text) {
  // A null result means a match throughout the matcher, so a failure must return some text even
  // when nobody wants the message.
  if (message == nullptr) return text;
  *message = text;
  // The result points into the caller's message string and holds only while that string stays
  // unchanged; the constant text steps in when the string has no buffer.
  return message->GetBuffer() != nullptr ? message->GetBuffer() : text;
}

const char* FailWith(EString* message, const EString& text, const char* fallback) {
  if (message == nullptr) return fallback;
  *message = text;
  return message->GetBuffer() != nullptr ? message->GetBuffer() : fallback;
}

EString Narrow(const char16_t* units, uint32_t count);

// The failure of a token or literal: the candidate, " が ", the wanted text, " と一致しません。".
[[gnu::noinline]] const char* TextMismatch(EString* message, const char16_t* candidate, uint32_t count,
                                           const EWideString& wanted) {
  // Searches, repetitions and optional groups pass no message, so their many expected failures
  // skip the conversion and joining below.
  if (message == nullptr) return "文字列が一致しません。";
  EString text = Narrow(candidate, count) + " が " +
                 Narrow(wanted.GetLength() != 0 ? wanted.GetBuffer() : u"", wanted.GetLength()) + " と一致しません。";
  return FailWith(message, text, "文字列が一致しません。");
}

[[gnu::noinline]] const char* CloserMissing(EString* message, char16_t wanted) {
  if (message == nullptr) return "閉じ記号が見つかりません。";
  return FailWith(message, Narrow(&wanted, 1) + " 記号が見つかりません。", "閉じ記号が見つかりません。");
}

// UTF-16 units as ANSI text (up to its first zero unit).
EString Narrow(const char16_t* units, uint32_t count) {
  uint32_t n = 0;
  while (n < count && units[n] != 0) ++n;
  if (n == 0) return EString("");
  return EString(units, int32_t(n > 0x7FFFFFFFu ? 0x7FFFFFFFu : n));
}

// Folds only the ASCII letters: full-width and accented letters stay case-sensitive even in a node
// with flagNoCase.
inline char16_t FoldUpper(char16_t unit) { return (unit >= u'a' && unit <= u'z') ? char16_t(unit - 0x20) : unit; }

// Both runs must hold count units; MatchNode makes sure of that by comparing the lengths first.
bool UnitsEqual(const char16_t* a, const char16_t* b, uint32_t count, bool noCase) {
  if (!noCase) {
    for (uint32_t i = 0; i < count; ++i) {
      if (a[i] != b[i]) return false;
    }
    return true;
  }
  for (uint32_t i = 0; i < count; ++i) {
    if (FoldUpper(a[i]) != FoldUpper(b[i])) return false;
  }
  return true;
}

// 0-9 or A-F, the digits of a character code; -1 otherwise.
int32_t UpperHexValue(char16_t unit) {
  if (unit >= u'0' && unit <= u'9') return unit - u'0';
  if (unit >= u'A' && unit <= u'F') return unit - u'A' + 10;
  return -1;
}

// The first digit of "%##": 0-9, A-F, or a lower-case letter other than "c" (which is "%c").
int32_t CodeLeadValue(char16_t unit) {
  int32_t value = UpperHexValue(unit);
  if (value >= 0) return value;
  if (unit == u'a' || unit == u'b' || unit == u'd' || unit == u'e' || unit == u'f') return unit - u'a' + 10;
  return -1;
}

// Moves the captures of a nested match behind those already collected.
void MoveCaptures(EWideStringArray& from, EWideStringArray* to) {
  if (to != nullptr) {
    for (uint32_t i = 0; i < from.GetSize(); ++i) {
      EWideString* capture = from.GetAt(i);
      if (to->Add(capture) < 0) delete capture;
    }
    // Each string has passed to the target or been deleted by now, so the source must not keep the
    // pointers.
    from.RemoveAll();
  }
}

// Empty captures that keep the numbering of the captures of a part that did not match.
void AddEmptyCaptures(EWideStringArray* captures, uint32_t count) {
  if (captures == nullptr) return;
  for (uint32_t i = 0; i < count; ++i) {
    auto* empty = new EWideString();
    if (empty == nullptr || captures->Add(empty) < 0) {
      delete empty;
      return;
    }
  }
}

// The end of the group opened just before start: the index of the closer (the length when it is
// missing). Openers of the same kind nest; "\" hides the unit after it, "%" the one after it, "%c" two.
// With cuts, the positions of every "|" inside are collected.
uint32_t FindGroupEnd(const char16_t* units, uint32_t start, uint32_t length, char16_t opener,
                      char16_t closer, EPtrArray* cuts) {
  uint32_t nest = 0;
  // 64 bits wide, so that steps of 2 and 3 cannot wrap near the 32-bit limit. An escape at the
  // very end may carry i past length; the answer is then length.
  uint64_t i = start;
  while (i < length) {
    char16_t unit = units[i];
    if (unit == u'\\') {
      i += 2;
    } else if (unit == u'%') {
      // The unit after "%c" is the one to skip to, so the "]" of "%c]" must not close the group.
      i += (i + 1 < length && units[i + 1] == u'c') ? 3 : 2;
    } else {
      if (unit == opener) {
        ++nest;
      } else if (unit == closer) {
        // Only a closer outside nested groups ends the search: in "[a[b]c]", started at 1, the
        // second "[" raises nest to 1, the "]" at 4 lowers it to 0 and the "]" at 6 is the answer.
        if (nest == 0) return uint32_t(i);
        --nest;
      } else if (unit == u'|' && cuts != nullptr) {
        cuts->Add(reinterpret_cast<void*>(uintptr_t(i)));
      }
      ++i;
    }
  }
  return length;
}

}  // namespace

// ---- compiling ----------------------------------------------------------------------------------------

EErrorCode EStreamWideString::CompilePattern(EPatternNode* node, EStreamWideString& pattern, EString& message) {
  // Reads the pattern once from its position and appends one child to the node per construct. The
  // content of "[" and "{" is copied into a stream of its own and compiled into the group's node
  // by a recursive call, so the tree nests as the groups do.
  if (node == nullptr) return ErrGeneral;
  const uint32_t start = pattern.position_;
  // The node may already have children; a failure removes only those added from here on.
  const uint32_t firstChild = node->GetSize();
  const char16_t* units = pattern.buffer_;
  const uint32_t length = pattern.length_;
  // A reference, not a copy: SkipSpace and GetToken called on the pattern move at as well, and the
  // loop goes on from where they stopped.
  uint32_t& at = pattern.position_;

  // On an error the pattern and the node are left as they were; nested errors keep their message.
  auto fail = [&](const EString* text) -> EErrorCode {
    if (text != nullptr) message = *text;
    at = start;
    node->RemoveAt(firstChild, node->GetSize() - firstChild);
    return ErrGeneral;
  };
  auto failText = [&](const char* text) -> EErrorCode {
    EString made(text);
    return fail(&made);
  };
  // A new child of the node; null (with the error made) when memory runs out.
  auto add = [&](int32_t type) -> Node* { return node->AddChild(type); };
  // A sub-pattern [from, to) of this pattern as a stream of its own, with the same sets.
  auto compileRange = [&](Node* into, uint32_t from, uint32_t to) -> EErrorCode {
    EStreamWideString part;
    // The sub-stream needs the same sets, or its words would be cut into other tokens than those
    // of the enclosing pattern.
    part.SetCharacterSets(pattern.delimiters_, pattern.singleCharacters_);
    if (to > from) AppendRange(part, units + from, to - from);
    // A stream shorter than the range means the copy failed; compiling it would silently give a
    // cut-off pattern. The message is set here because the callers then use fail(nullptr), which
    // keeps it.
    if (to > from && part.GetLength() != to - from) {
      EString made(kNoMemory);
      message = made;
      return ErrGeneral;
    }
    return CompilePattern(into, part, message);
  };

  // Local to one call, so "()" may not nest directly, while "(a[(b)])" is accepted: the group is
  // compiled by a call with a flag of its own.
  bool captureOpen = false;
  while (at < length) {
    char16_t unit = units[at++];
    if (unit <= 0x20) {
      // A typeSpace child cannot fail in MatchNode, so a blank in the pattern permits white space
      // in the text but does not demand it.
      if (add(Node::typeSpace) == nullptr) return failText(kNoMemory);
      pattern.SkipSpace();
      continue;
    }
    switch (unit) {
      case u'%': {
        // A "%" that ends the pattern gets kind 0, which fits no case below and ends in the error
        // for undefined types.
        char16_t kind = at < length ? units[at++] : char16_t(0);
        int32_t type = -1;
        if (kind == u't') type = Node::typeAnyToken;
        else if (kind == u'n') type = Node::typeNumber;
        else if (kind == u's') type = Node::typeSkipItems;
        else if (kind == u'x') type = Node::typeSkipTokens;
        if (type >= 0) {
          if (add(type) == nullptr) return failText(kNoMemory);
          break;
        }
        if (kind == u'c') {
          Node* child = add(Node::typeSkipToChar);
          if (child == nullptr) return failText(kNoMemory);
          child->text = at < length ? units[at++] : char16_t(0);
          break;
        }
        int32_t high = CodeLeadValue(kind);
        if (high >= 0) {
          // The second digit must be 0-9 or an upper-case A-F: "%a4" is code 0xA4, but "%4a" is an
          // error.
          int32_t low = at < length ? UpperHexValue(units[at]) : -1;
          if (low < 0) return failText("%## による文字コードの書式が不正です。");
          ++at;
          Node* child = add(Node::typeLiteral);
          if (child == nullptr) return failText(kNoMemory);
          // For "%eA" high is 14 and low is 10, which makes 14 * 16 + 10 = 234.
          child->text = char16_t(high * 16 + low);
          break;
        }
        EString text = EString("%") + Narrow(&kind, 1) + " は定義されていないトークンタイプの指定です。";
        return fail(&text);
      }
      case u'\\': {
        if (at < length && units[at] != 0) {
          Node* child = add(Node::typeLiteral);
          if (child == nullptr) return failText(kNoMemory);
          child->text = units[at++];
          break;
        }
        // A backslash with nothing after it stands for the end of the text. Compiling stops here
        // with success, so the typeEnd child is the last of its sequence.
        if (add(Node::typeEnd) == nullptr) return failText(kNoMemory);
        return ErrSuccess;
      }
      case u'&': {
        Node* child = add(Node::typeLiteral);
        if (child == nullptr) return failText(kNoMemory);
        // "&text&" compares exactly and "&+text&" ignores ASCII case. "&!text&" ignores case too
        // but becomes a token, so the whole token scanned from the text must equal it, not just
        // its beginning.
        if (at < length && units[at] == u'+') {
          child->flags |= Node::flagNoCase;
          ++at;
        } else if (at < length && units[at] == u'!') {
          child->type = Node::typeToken;
          child->flags |= Node::flagNoCase;
          ++at;
        }
        uint32_t from = at;
        bool escaped = false;
        while (at < length && units[at] != u'&') {
          if (units[at] == u'\\') {
            escaped = true;
            // A backslash that ends the pattern hides nothing: the literal stops before it, and it
            // is then stepped over in the place of the closing "&".
            if (at + 1 >= length) break;
            at += 2;
          } else {
            ++at;
          }
        }
        // Without escapes the range is appended in one piece. Otherwise it goes unit by unit and
        // each hiding backslash is left out, so "a\&b" becomes "a&b".
        if (!escaped) {
          AppendRange(child->text, units + from, at - from);
        } else {
          for (uint32_t i = from; i < at; ++i) {
            if (units[i] == u'\\' && i + 1 < at) ++i;
            child->text += units[i];
          }
        }
        if (at < length) ++at;  // the closing "&"
        break;
      }
      case u'<': {
        Node* child = add(Node::typeCharSet);
        if (child == nullptr) return failText(kNoMemory);
        if (at < length && units[at] == u'-') {
          child->flags |= Node::flagNegated;
          ++at;
        }
        // One member: "\" takes the next unit as it is, "%" with one or two code digits is that code.
        auto item = [&](char16_t first) -> char16_t {
          if (first == u'\\') return at < length ? units[at++] : first;
          if (first == u'%') {
            int32_t code = at < length ? UpperHexValue(units[at]) : -1;
            // Without a digit after it "%" is a member itself. One digit is enough for a code:
            // "<%4>" holds code 4 and "<%41>" holds "A".
            if (code < 0) return first;
            ++at;
            int32_t low = at < length ? UpperHexValue(units[at]) : -1;
            if (low >= 0) {
              code = code * 16 + low;
              ++at;
            }
            return char16_t(code);
          }
          return first;
        };
        auto addMember = [&](char16_t member) {
          // The split at 128 must agree with IsInSet, which looks for a unit in only one of the
          // two places.
          if (member < 128) child->AddToSet(member);
          else child->text += member;
        };
        int32_t previous = -1;  // the last member below 128, the start of a range
        bool closed = false;
        while (at < length) {
          char16_t raw = units[at++];
          if (raw == u'>') {
            closed = true;
            break;
          }
          // "-" makes a range only after a member below 128 and before something other than ">";
          // in "<a->" it is an ordinary member. Written as "\-" or "%2D" it does not get here and
          // is a member anywhere.
          if (raw == u'-' && previous >= 0 && at < length && units[at] != u'>') {
            char16_t next = item(units[at++]);
            if (next < 128) {
              for (int32_t c = previous; c <= int32_t(next); ++c) child->AddToSet(char16_t(c));
              // A reversed range such as "z-a" runs the loop zero times; adding the end here
              // leaves both ends as single members.
              child->AddToSet(next);
              // The end of a range can start the next one: "<a-f-h>" holds a to h.
              previous = next;
            } else {
              // A range cannot reach past the bit set, so with an end of 128 or above the "-" and
              // the end become two separate members.
              child->AddToSet(u'-');
              addMember(next);
              previous = -1;
            }
            continue;
          }
          char16_t member = item(raw);
          addMember(member);
          previous = member < 128 ? int32_t(member) : -1;
        }
        // The star right after ">" becomes a flag instead of a typeRepeat child, so MatchNode
        // takes the whole run in one step. It still needs at least one fitting unit.
        if (closed && at < length && units[at] == u'*') {
          child->flags |= Node::flagRepeated;
          ++at;
        }
        break;
      }
      case u'(':
        if (captureOpen) return failText("() 括弧が二重に定義されています。");
        if (add(Node::typeCaptureStart) == nullptr) return failText(kNoMemory);
        captureOpen = true;
        break;
      case u')':
        if (!captureOpen) return failText("')' 括弧に対応する '(' 括弧がありません。");
        if (add(Node::typeCaptureEnd) == nullptr) return failText(kNoMemory);
        captureOpen = false;
        break;
      case u'[': {
        if (node->GetDepth() + 1 > kMaxPatternDepth) return failText(kTooDeep);
        uint32_t end = FindGroupEnd(units, at, length, u'[', u']', nullptr);
        Node* group = add(Node::typeOptional);
        if (group == nullptr) return failText(kNoMemory);
        if (compileRange(group, at, end) != ErrSuccess) return fail(nullptr);
        // A missing closer is no error: end is then the length, and the group takes the rest of
        // the pattern.
        at = end < length ? end + 1 : length;
        break;
      }
      case u'{': {
        if (node->GetDepth() + 2 > kMaxPatternDepth) return failText(kTooDeep);
        EPtrArray cuts;
        uint32_t end = FindGroupEnd(units, at, length, u'{', u'}', &cuts);
        Node* alternation = add(Node::typeAlternation);
        if (alternation == nullptr) return failText(kNoMemory);
        uint32_t from = at;
        // One more alternative than cuts: "{ab|c}" has at 1, a cut at 3 and end 5, which gives the
        // ranges [1, 3) and [4, 5). An empty range, as in "{a|}", compiles to a sequence without
        // children, which matches anywhere.
        for (uint32_t i = 0; i <= cuts.GetSize(); ++i) {
          uint32_t to = i < cuts.GetSize() ? uint32_t(reinterpret_cast<uintptr_t>(cuts.GetAt(i))) : end;
          Node* alternative = alternation->AddChild(Node::typeSequence);
          if (alternative == nullptr) return failText(kNoMemory);
          if (compileRange(alternative, from, to) != ErrSuccess) return fail(nullptr);
          from = to + 1;
        }
        at = end < length ? end + 1 : length;
        break;
      }
      case u'*':
        if (add(Node::typeRepeat) == nullptr) return failText(kNoMemory);
        break;
      default: {
        // The unit is given back, because the tokenizer must see the word from its first unit.
        --at;
        uint32_t before = at;
        EWideString token = pattern.GetToken(nullptr);
        if (at <= before) {
          // A tokenizer that takes nothing still leaves this unit as a token of its own.
          token = units[before];
          at = before + 1;
        }
        Node* child = add(Node::typeToken);
        if (child == nullptr) return failText(kNoMemory);
        child->text = token;
        break;
      }
    }
  }
  return ErrSuccess;
}

// ---- matching -----------------------------------------------------------------------------------------

const char* EStreamWideString::MatchPattern(EStreamWideString& pattern, EString& message,
                                            EWideStringArray* captures) {
  EPatternNode root(EPatternNode::typeSequence, nullptr);
  message = "";
  if (CompilePattern(&root, pattern, message) != ErrSuccess) {
    message = EString("書式構文のエラー：") + message;
    return message.GetBuffer() != nullptr ? message.GetBuffer() : "書式構文のエラー：";
  }
  // Cleared only after the pattern has compiled, so a syntax error leaves the caller's earlier
  // captures alone.
  if (captures != nullptr) captures->DeleteAll();
  // Null means a match, with the position left behind it; on a failure MatchSequence puts the
  // position back and the returned text may lie in message.
  return MatchSequence(&root, 0, &message, captures);
}

int32_t EStreamWideString::SearchPattern(EStreamWideString& pattern, int32_t skipStyle) {
  EPatternNode root(EPatternNode::typeSequence, nullptr);
  EString message;
  if (CompilePattern(&root, pattern, message) != ErrSuccess) return -1;
  uint32_t start = position_;
  // Gives the first place where the pattern can begin, not where all of it fits: the search tests
  // the first element that can fix a place and does not check what follows. A caller who needs a
  // full match must match there, as ReplacePattern does.
  int32_t found = SearchSequence(&root, 0, skipStyle);
  position_ = start;
  return found;
}

const char* EStreamWideString::ReplacePattern(EWideString& result, EStreamWideString& pattern,
                                              const EWideString& replacement, int32_t skipStyle) {
  EPatternNode root(EPatternNode::typeSequence, nullptr);
  EString message;
  if (CompilePattern(&root, pattern, message) != ErrSuccess) return "書式構文のエラー";
  const uint32_t start = position_;
  // A result that is this text or the replacement is built aside and assigned at the end.
  EWideString aside;
  const bool aliased = &result == static_cast<EWideString*>(this) || &result == &replacement;
  EWideString& out = aliased ? aside : result;
  out = EWideString();
  if (position_ > length_) position_ = length_;
  uint32_t copied = position_;  // text before it stays out
  int32_t found = SearchSequence(&root, 0, skipStyle);
  while (found >= 0) {
    const uint32_t at = uint32_t(found);
    position_ = at;
    EWideStringArray captures;
    // The search has only found where the pattern can begin; this match decides, and on success it
    // moves the position behind the text to replace.
    bool matched = MatchSequence(&root, 0, nullptr, &captures) == nullptr;
    if (matched) {
      // First the untouched text since the last replacement, then the filled replacement. With
      // "<0-9>" and "#", "a1b2" gives "a#" with copied at 2, then "b#" with copied at 4.
      AppendRange(out, buffer_ + copied, at - copied);
      EWideString filled(replacement);
      ExpandPlaceholders(filled, captures);
      out += filled;
      copied = position_;
    }
    // A failed or empty match at a position moves the search on by one unit; the text passed over
    // stays in the result. Without this the same position would be found again forever.
    if (!matched || position_ == at) {
      if (at >= length_) break;
      position_ = at + 1;
    }
    const uint32_t floor = position_;
    found = SearchSequence(&root, 0, skipStyle);
    // A place before the floor has been dealt with; taking it again could repeat the loop forever
    // or make at - copied wrap.
    if (found >= 0 && uint32_t(found) < floor) break;
  }
  // Adds what follows the last replacement. Without any replacement this is the whole text from
  // the starting position, and the method still returns null.
  if (copied < length_) AppendRange(out, buffer_ + copied, length_ - copied);
  position_ = start;
  if (aliased) result = aside;
  return nullptr;
}

void EStreamWideString::ExpandPlaceholders(EWideString& text, const EWideStringArray& captures) {
  // Replaces "%n%" by capture n, counted from 0. A text without "%" is left as it is.
  if (text.Find(u'%') < 0) return;
  const char16_t* units = text.GetBuffer();
  const uint32_t length = text.GetLength();
  EWideString expanded;
  uint32_t from = 0;
  for (;;) {
    int32_t open = text.Find(u'%', from);
    int32_t close = open < 0 ? -1 : text.Find(u'%', uint32_t(open) + 1);
    // Also taken for a "%" without a partner, which stays in the text together with all that
    // follows it.
    if (close < 0) {
      AppendRange(expanded, units + from, length - from);
      break;
    }
    AppendRange(expanded, units + from, uint32_t(open) - from);
    if (uint32_t(close) == uint32_t(open) + 1) {
      // Drops the first of the two. In "100%%" the second has no partner and is copied, giving
      // "100%"; in "%%0%" it opens the placeholder of capture 0.
      from = uint32_t(close);  // "%%": the second "%" begins the following text
      continue;
    }
    // White space, one sign before the digits, decimal digits; anything else ends the number.
    bool negative = false, sign = false, digits = false;
    uint64_t value = 0;
    for (uint32_t i = uint32_t(open) + 1; i < uint32_t(close); ++i) {
      char16_t unit = units[i];
      if (unit <= 0x20) continue;
      if ((unit == u'+' || unit == u'-') && !sign && !digits) {
        sign = true;
        negative = unit == u'-';
        continue;
      }
      if (unit < u'0' || unit > u'9') break;
      digits = true;
      // Digits stop counting once the value is above 32 bits, so it cannot wrap around to a valid
      // index; the last step still fits in 64 bits.
      if (value <= 0xFFFFFFFFu) value = value * 10 + uint64_t(unit - u'0');
    }
    // "-0" counts as 0. Other negative numbers, numbers past the last capture and placeholders
    // without digits leave nothing in the text.
    if (digits && (!negative || value == 0) && value < captures.GetSize()) {
      const EWideString* capture = captures.GetAt(uint32_t(value));
      if (capture != nullptr) expanded += *capture;
    }
    from = uint32_t(close) + 1;
  }
  text = expanded;
}

// The group's failure is never reported, so its messages are not composed.
const char* EStreamWideString::MatchGroup(EPatternNode* group, EWideStringArray* captures) {
  // Captures go to a list of their own first, so a group that fails halfway contributes only empty
  // ones, one for each capture it contains. The result is null either way: an optional group
  // cannot fail.
  EWideStringArray found;
  if (MatchSequence(group, 0, nullptr, captures != nullptr ? &found : nullptr) == nullptr) {
    MoveCaptures(found, captures);
  } else {
    AddEmptyCaptures(captures, group->CountCaptures());
  }
  return nullptr;
}

const char* EStreamWideString::MatchAlternation(EPatternNode* node, EString* message,
                                                EWideStringArray* captures) {
  const char* failure = Fail(message, kNoFit);
  bool matched = false;
  // The first alternative that matches wins, even if a later one would take more text. The loop
  // still runs to the end, because the others must add their empty captures: "{(a)|(b)}" on "b"
  // gives an empty capture and then "b".
  for (uint32_t i = 0; i < node->GetSize(); ++i) {
    EPatternNode* alternative = node->GetAt(i);
    if (!matched) {
      EWideStringArray found;
      const char* result = MatchSequence(alternative, 0, message, captures != nullptr ? &found : nullptr);
      if (result == nullptr) {
        matched = true;
        MoveCaptures(found, captures);
        // Removes the message an earlier alternative left, since the alternation as a whole has
        // matched.
        if (message != nullptr) *message = "";
        continue;
      }
      failure = result;
    }
    AddEmptyCaptures(captures, alternative->CountCaptures());
  }
  return matched ? nullptr : failure;
}

const char* EStreamWideString::MatchNode(EPatternNode* node, EString* message, EWideStringArray* captures) {
  // On success the position stands behind the matched text and the result is null; on failure it
  // is back at start. The repetition and the alternation rely on this.
  const uint32_t start = position_;
  switch (node->type) {
    case EPatternNode::typeToken:
    case EPatternNode::typeLiteral: {
      const uint32_t want = node->text.GetLength();
      const bool noCase = (node->flags & EPatternNode::flagNoCase) != 0;
      // The candidate starts at the position, so its first unit decides at once; only a failure that
      // is reported needs the whole candidate.
      if (message == nullptr && want != 0 &&
          (position_ >= length_ || (noCase ? FoldUpper(buffer_[position_]) != FoldUpper(node->text.GetBuffer()[0])
                                           : buffer_[position_] != node->text.GetBuffer()[0]))) {
        return "文字列が一致しません。";
      }
      if (node->type == EPatternNode::typeToken) {
        ScanToken(nullptr);
      } else {
        uint32_t left = position_ < length_ ? length_ - position_ : 0;
        position_ += want < left ? want : left;
      }
      const uint32_t got = position_ > start ? position_ - start : 0;
      // An empty wanted text matches nothing. Comparing the lengths first also keeps a literal cut
      // short by the end of the text out of UnitsEqual.
      if (want != 0 && got == want &&
          UnitsEqual(buffer_ + start, node->text.GetBuffer(), want, noCase)) {
        return nullptr;
      }
      position_ = start;
      return TextMismatch(message, got != 0 ? buffer_ + start : u"", got, node->text);
    }
    case EPatternNode::typeSpace:
      SkipSpace();
      return nullptr;
    case EPatternNode::typeSkipToChar: {
      char16_t wanted = node->text.GetAt(0);
      SkipToChar(wanted, 0);
      // The position stays on the wanted unit, which is not consumed, so the next element of the
      // pattern sees it.
      if (position_ < length_ && buffer_[position_] == wanted) return nullptr;
      position_ = start;
      return CloserMissing(message, wanted);
    }
    case EPatternNode::typeAnyToken:
      ScanToken(nullptr);
      return nullptr;
    case EPatternNode::typeSkipItems:
    case EPatternNode::typeSkipTokens:
    // MatchSequence carries out skips and sequences itself. When a search gets here with a skip it
    // matches on the spot, so a pattern that begins with "%s" is found at the position itself.
    case EPatternNode::typeSequence:
      return nullptr;
    case EPatternNode::typeNumber: {
      if (SkipSpace()) return nullptr;
      // One sign, with white space after it, belongs to the number, so "- 12" is taken whole. Only
      // digits follow: of "12.5" just "12" is taken.
      if (buffer_[position_] == u'+' || buffer_[position_] == u'-') {
        ++position_;
        SkipSpace();
      }
      uint32_t digits = position_;
      while (position_ < length_ && buffer_[position_] >= u'0' && buffer_[position_] <= u'9') ++position_;
      if (position_ > digits) return nullptr;
      position_ = start;
      return Fail(message, "10進数字列ではありません。");
    }
    case EPatternNode::typeEnd:
      if (SkipSpace()) return nullptr;
      position_ = start;
      return Fail(message, "末尾に不正な文字を発見しました。");
    case EPatternNode::typeCharSet: {
      const bool negated = (node->flags & EPatternNode::flagNegated) != 0;
      const bool run = (node->flags & EPatternNode::flagRepeated) != 0;
      // At the end of the text nothing is taken, so even a negated set fails there.
      while (position_ < length_ && node->IsInSet(buffer_[position_]) != negated) {
        ++position_;
        if (!run) break;
      }
      if (position_ > start) return nullptr;
      return Fail(message, "文字コードが適合しません。");
    }
    case EPatternNode::typeOptional:
      return MatchGroup(node, captures);
    case EPatternNode::typeAlternation:
      return MatchAlternation(node, message, captures);
    default:  // repetitions and capture marks belong to sequences
      return Fail(message, kNoFit);
  }
}

const char* EStreamWideString::MatchSequence(EPatternNode* node, uint32_t first, EString* message,
                                             EWideStringArray* captures) {
  EPatternNesting nesting(*this);
  if (nesting.TooDeep()) return Fail(message, kTooDeep);
  // Children are matched in order and what one has taken is not given back: "&a&*&ab&" fails on
  // "aab", because the repetition takes the second "a" and "ab" no longer fits. Failing puts the
  // position and the captures back as they were.
  const uint32_t start = position_;
  const uint32_t captureCount = captures != nullptr ? captures->GetSize() : 0;
  bool captureOpen = false;
  uint32_t captureStart = 0;
  const char* failure = nullptr;
  for (uint32_t i = first; i < node->GetSize() && failure == nullptr; ++i) {
    EPatternNode* child = node->GetAt(i);
    switch (child->type) {
      case EPatternNode::typeSkipItems:
      case EPatternNode::typeSkipTokens: {
        // Looks for the place where the elements after the skip can begin and jumps there. The
        // node type serves as skip style, so typeSkipTokens must equal skipTokens. With nothing
        // left to look for, as with "%s" at the end of the pattern, the search gives -1 and the
        // sequence fails.
        int32_t found = SearchSequence(node, i + 1, child->type);
        if (found < 0) failure = Fail(message, kNoFit);
        else position_ = uint32_t(found);
        break;
      }
      case EPatternNode::typeRepeat: {
        if (i == 0) break;
        // The preceding child has already matched once in its own turn, so "*" means one or more.
        // It applies to exactly that child: in "a *" this is the white space, not "a".
        EPatternNode* repeated = node->GetAt(i - 1);
        for (;;) {
          const uint32_t before = position_;
          EWideStringArray found;
          // Capture marks are refused by MatchNode, so the star of "(a)*" repeats nothing.
          if (MatchNode(repeated, nullptr, captures != nullptr ? &found : nullptr) != nullptr) break;
          // A round that takes no text would succeed forever, as "[a]*" does once no "a" is left.
          // Its empty captures are dropped along with found.
          if (position_ == before) break;
          MoveCaptures(found, captures);
        }
        break;
      }
      case EPatternNode::typeCaptureStart:
        captureOpen = true;
        captureStart = position_;
        break;
      case EPatternNode::typeCaptureEnd:
        // Captures are stored at their closing mark, so in "(a[(b)])" the inner one comes before
        // the outer. An empty stretch adds an empty capture, which keeps the numbering.
        if (captureOpen && captures != nullptr) {
          auto* capture = new EWideString();
          if (capture != nullptr) {
            if (position_ > captureStart && captureStart < length_) {
              uint32_t end = position_ < length_ ? position_ : length_;
              AppendRange(*capture, buffer_ + captureStart, end - captureStart);
            }
            if (captures->Add(capture) < 0) delete capture;
          }
        }
        captureOpen = false;
        break;
      case EPatternNode::typeOptional:
        MatchGroup(child, captures);
        break;
      case EPatternNode::typeAlternation:
        failure = MatchAlternation(child, message, captures);
        break;
      case EPatternNode::typeSequence:
        failure = MatchSequence(child, 0, message, captures);
        break;
      default:
        // No captures are passed on, because the node types that get here contain none.
        failure = MatchNode(child, message, nullptr);
        break;
    }
  }
  if (failure != nullptr) {
    // Alternations try their next alternative from the same position, so a failed sequence must
    // leave no trace, neither here nor in the captures.
    position_ = start;
    if (captures != nullptr && captures->GetSize() > captureCount) {
      captures->RemoveAt(captureCount, captures->GetSize() - captureCount);
    }
  }
  return failure;
}

// ---- searching ----------------------------------------------------------------------------------------

int32_t EStreamWideString::SearchSequence(EPatternNode* node, uint32_t first, int32_t skipStyle) {
  EPatternNesting nesting(*this);
  if (nesting.TooDeep()) return -1;
  EPatternNode* sequence = node;
  uint32_t index = first;
  for (;;) {
    // Spaces and capture marks can match nothing and so fix no place; the next element that does
    // decides the answer.
    for (uint32_t i = index; i < sequence->GetSize(); ++i) {
      EPatternNode* child = sequence->GetAt(i);
      switch (child->type) {
        case EPatternNode::typeSpace:
        case EPatternNode::typeCaptureStart:
        case EPatternNode::typeCaptureEnd:
          continue;
        case EPatternNode::typeRepeat: {
          if (i == 0) continue;
          // The repetition may match again, or be over: whichever can begin first.
          int32_t again = SearchNode(sequence, i - 1, sequence->GetAt(i - 1), skipStyle);
          // Reached, for example, when a skip at the end of a repeated group searches on: in "[a
          // %s]*b" the skip may lead to the "a" of another round or to "b", and the nearer one is
          // taken.
          int32_t after = SearchSequence(sequence, i + 1, skipStyle);
          if (again < 0) return after;
          if (after < 0) return again;
          return again < after ? again : after;
        }
        default:
          return SearchNode(sequence, i, child, skipStyle);
      }
    }
    // The end of this sequence: the search goes on after it in the enclosing sequence or group.
    EPatternNode* owner = sequence->owner;
    // Alternations are climbed over: what follows an alternative is what follows the whole
    // alternation, not its neighbour in the list.
    while (owner != nullptr && owner->type != EPatternNode::typeSequence &&
           owner->type != EPatternNode::typeOptional) {
      sequence = owner;
      owner = owner->owner;
    }
    // The root has been left, so no element remains that could be found.
    if (owner == nullptr) return -1;
    int32_t at = owner->Find(sequence);
    if (at < 0) return -1;
    index = uint32_t(at) + 1;
    sequence = owner;
  }
}

int32_t EStreamWideString::SearchNode(EPatternNode* owner, uint32_t index, EPatternNode* node, int32_t skipStyle) {
  EPatternNesting nesting(*this);
  if (nesting.TooDeep()) return -1;
  const uint32_t start = position_;
  int32_t found = -1;
  if (node->type == EPatternNode::typeOptional) {
    found = SearchSequence(node, 0, skipStyle);
    // The group may be left out, so when its content is found nowhere the search goes on with what
    // follows it.
    if (found == -1 && owner != nullptr) {
      position_ = start;
      found = SearchSequence(owner, index + 1, skipStyle);
    }
  } else if (node->type == EPatternNode::typeAlternation) {
    for (uint32_t i = 0; i < node->GetSize(); ++i) {
      position_ = start;
      int32_t at = SearchSequence(node->GetAt(i), 0, skipStyle);
      // Every alternative is searched from the same start and the smallest index wins, whatever
      // their order in the pattern.
      if (at >= 0 && (found < 0 || at < found)) found = at;
    }
  } else {
    // Literals and sets may begin at any unit and are tried at each one. Other nodes are tried
    // only where a scanned item begins, so a token is not looked for in the middle of a longer
    // one.
    const bool unitSteps = node->type == EPatternNode::typeLiteral || node->type == EPatternNode::typeCharSet;
    for (;;) {
      const uint32_t at = position_;
      if (MatchNode(node, nullptr, nullptr) == nullptr) {
        found = int32_t(at);
        break;
      }
      position_ = at;
      // Tested only after a match was tried here, so that typeEnd can be found at the very end of
      // the text.
      if (at >= length_) break;
      if (unitSteps) {
        ++position_;
      } else {
        if (skipStyle == skipTokens) ScanToken(nullptr);
        else ScanToken();
        SkipSpace();
      }
      if (position_ <= at) position_ = at + 1;  // a scanner that takes nothing still moves on
    }
  }
  // A search only reports an index; the caller decides whether to move there.
  position_ = start;
  return found;
}
