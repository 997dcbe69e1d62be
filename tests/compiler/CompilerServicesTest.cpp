#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../script/ScriptTestSupport.h"
#include "base/StreamWideString.h"
#include "script/compiler/CompilerServices.h"
#include "script/compiler/SourceStream.h"
#include "script/machine/ValueTypes.h"

namespace {

using CompilerServices = ScriptRuntimeTest;

// The tokens String's Separate takes from the stream the machine is given for the text.
std::vector<std::u16string> SeparatedTokens(const std::u16string& text) {
  std::unique_ptr<EStreamWideString> stream(NewSourceStream(text.data(), uint32_t(text.size())));
  EXPECT_NE(stream, nullptr);
  std::vector<std::u16string> out;
  for (stream->SkipSpace(); !stream->IsAtEnd(); stream->SkipSpace()) {
    int32_t type = 0;
    EWideString token = stream->GetToken(&type);
    if (type == EStreamWideString::tokenNone) break;
    out.push_back(Units(token));
  }
  return out;
}

TEST_F(CompilerServices, SeparateTokenisesWithTheSourceStreamOnceRegistered) {
  SetSourceStreamFactory(nullptr);
  // The plain wide text stream: "<=" is a single "<" and a delimiter run.
  EXPECT_EQ(SeparatedTokens(u"a<=b"), (std::vector<std::u16string>{u"a", u"<", u"=", u"b"}));
  RegisterCompilerServices();
  std::unique_ptr<EStreamWideString> stream(NewSourceStream(u"x", 1));
  EXPECT_TRUE(stream->IsKindOf("QVTSourceStream"));
  EXPECT_EQ(SeparatedTokens(u"a<=b >= c"), (std::vector<std::u16string>{u"a", u"<=", u"b", u">=", u"c"}));
  EXPECT_EQ(SeparatedTokens(u"x y"), (std::vector<std::u16string>{u"x", u"y"}));
  // The text is taken by its count, not up to a zero unit (which counts as white space).
  EXPECT_EQ(SeparatedTokens(std::u16string(u"p\0q", 3)), (std::vector<std::u16string>{u"p", u"q"}));
  EXPECT_EQ(SeparatedTokens(u""), std::vector<std::u16string>{});
  SetSourceStreamFactory(nullptr);
}

}  // namespace
