// The OBJ line splitter and corner readers on their own.
#include "objparser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The by-value line gives the splitter a writable buffer of its own, and the tokens are copied
// into strings before that buffer goes away.
std::vector<std::string> split(std::string line, int *count = nullptr) {
    line.push_back('\0');
    char *tokens[kTokenSlots];
    int n = SplitTokens(line.data(), tokens);
    if (count != nullptr) *count = n;
    std::vector<std::string> out(tokens, tokens + n);
    // This slot is read even when all 24 tokens are used, so kTokenSlots has to exceed kMaxTokens.
    EXPECT_STREQ(tokens[n], "") << "the slot after the last token";
    return out;
}

using Tokens = std::vector<std::string>;

// Runs of blanks yield no empty tokens, while a pair of quotes does. A carriage return or newline
// ends the whole line, so "a\nb c" gives just "a".
TEST(SplitTokens, SplitsOnBlanksAndEndsAtLineEnds) {
    struct {
        const char *line;
        Tokens tokens;
    } const cases[] = {
        {"v 1 2 3", {"v", "1", "2", "3"}},
        {"  \tf\t1/2/3   4//5 \r\n", {"f", "1/2/3", "4//5"}},
        {"a\rb", {"a"}},
        {"a\nb c", {"a"}},
        {"", {}},
        {" \t ", {}},
        {"\"quoted token\" next", {"quoted token", "next"}},
        {"\"\" after", {"", "after"}},
        {"\"\"x y", {"", "y"}}, // the character after the quotes ends the token
        {"\"open to the end", {"open to the end"}},
        {"\"a\"b c", {"a", "c"}},      // the character after a closing quote is dropped
        {"x\"y\" z", {"x\"y\"", "z"}}, // quotes inside a token are plain characters
    };
    for (const auto &c : cases)
        EXPECT_EQ(split(c.line), c.tokens) << c.line;
}

// Thirty tokens, t0 to t29, go in; the last six are dropped without disturbing those before them.
TEST(SplitTokens, KeepsAtMostTwentyFourTokens) {
    std::string line;
    for (int i = 0; i < 30; ++i)
        line += std::string("t").append(std::to_string(i)).append(" ");
    int count = 0;
    Tokens tokens = split(line, &count);
    EXPECT_EQ(count, kMaxTokens);
    EXPECT_EQ(tokens.back(), "t23");
}

TEST(CornerIndices, FindTextureAndNormalIndices) {
    struct {
        const char *corner;
        int texture; // -100: none
        int normal;
    } const cases[] = {
        {"5/7", 6, -100},    {"5/7/2", 6, 1},
        {"5", -100, -100},   {"5//2", -100, 1},
        {"5/", -100, -100},  {"5/7/", 6, -100},
        {"5//", -100, -100}, {"5/-1/-2", -2, -3},
        {"/3", 2, -100},     {"1/99999999999", (1 << 30) - 1, -100},
    };
    for (const auto &c : cases) {
        int texture = -100, normal = -100;
        EXPECT_EQ(TextureIndexOf(c.corner, &texture), c.texture != -100 ? 1 : 0) << c.corner;
        EXPECT_EQ(texture, c.texture) << c.corner;
        EXPECT_EQ(NormalIndexOf(c.corner, &normal), c.normal != -100 ? 1 : 0) << c.corner;
        EXPECT_EQ(normal, c.normal) << c.corner;
    }
}

} // namespace
