/*
 * Checks how SQL text is cut into tokens, which value each token carries, and what is reported
 * when reading fails. Most tests pass a text to Lex, which starts the lexer, reads to the end of
 * input under the parse trap and hands back tokens with their values copied out. The tests that
 * expect a failure call Start and UnderParseTrap themselves, because Lex treats a failing result
 * as a test failure. The lexer's state is shared and outlives a Lex call, so line and position
 * checks must come before the next text is started.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "parse_fixture.h"
#include "qcodes.h"
#include "qkeywords.h"
#include "qlexer.h"

using namespace sqlengine;

namespace {

// The value also holds an introducer's characters; it stays empty for keywords, operators and
// other tokens without one.
struct Token {
    int token;
    std::string value; // a saved string's characters, or the integer in decimal
};

class LexerTest : public ParseFixture {
protected:
    // Every token of the text up to the end of input.
    std::vector<Token> Lex(const std::string& text) {
        std::vector<Token> tokens;
        // EXPECT rather than ASSERT, since googletest's fatal assertions return without a value
        // and cannot stand in a function that returns a vector.
        EXPECT_EQ(Start(text), DBIERR_NONE);
        DBIResult result = UnderParseTrap([&] {
            for (int token = NextToken(); token != QT_YYEOF; token = NextToken()) {
                // The accessors in ValueText take no position and answer for the current token, so
                // the value must be fetched before the next NextToken call.
                tokens.push_back({token, ValueText(token)});
            }
        });
        EXPECT_EQ(result, DBIERR_NONE) << text;
        return tokens;
    }

    static std::string ValueText(int token) {
        switch (token) {
        case QT_IDENTIFIER:
        case QT_QUOTED_STRING:
        case QT_DECIMAL_LITERAL:
            // Built from pointer and length, so the result does not depend on a terminating zero
            // and is a copy of its own.
            return std::string(TokenString()->chars, TokenString()->length);
        case QT_INTEGER_LITERAL:
            return std::to_string(TokenInteger());
        case QT_INTRODUCER:
            return TokenCharacters();
        default:
            return "";
        }
    }
};

// The spelling must hold at least one character; for an empty one, index 1 would lie behind the
// terminator.
bool IsSingleCharacter(const char* spelling) {
    return spelling[1] == '\0';
}

std::string Lower(std::string s) {
    // std::tolower is defined only for EOF and unsigned char values, so a negative char has to be
    // converted first.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

} // namespace

TEST_F(LexerTest, EveryKeywordSpellingInBothCases) {
    unsigned checked = 0;
    for (const QKeyword& keyword : kKeywords) {
        if (IsSingleCharacter(keyword.spelling)) continue;
        for (const std::string& written :
             {std::string(keyword.spelling), Lower(keyword.spelling)}) {
            auto tokens = Lex(written);
            ASSERT_EQ(tokens.size(), 1u) << written;
            EXPECT_EQ(tokens[0].token, keyword.token) << written;
        }
        ++checked;
    }
    // Ties the number of one-character spellings skipped above to six. Adding or removing such an
    // entry in the table means changing this number too.
    EXPECT_EQ(checked, kKeywordCount - 6);
    EXPECT_EQ(Lex("SeLeCt")[0].token, QT_SELECT);
}

// A name is compared in words of four characters while it agrees byte for byte: a character of
// another case or another character decides in every place, within a word and behind the last.
TEST_F(LexerTest, KeywordsInEitherCaseInEveryPlace) {
    // Eighteen characters make four words of four with two left over, so the loop below reaches
    // both the word comparison and the remainder.
    const std::string keyword = "CHECK_POINT_LENGTH";
    for (std::size_t i = 0; i < keyword.size(); ++i) {
        std::string mixed = keyword;
        mixed[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(mixed[i])));
        EXPECT_EQ(Lex(mixed)[0].token, QT_CHECK_POINT_LENGTH) << mixed;
        std::string other = keyword;
        // The replacement must differ from the character it replaces, hence the Y for an X. At
        // index 0 the name becomes XHECK_POINT_LENGTH and has to fall back to an identifier.
        other[i] = other[i] == 'X' ? 'Y' : 'X';
        EXPECT_EQ(Lex(other)[0].token, QT_IDENTIFIER) << other;
    }
}

TEST_F(LexerTest, SharedSpellingsGiveOneToken) {
    struct {
        const char* a;
        const char* b;
    } const pairs[] = {{"ASC", "ascending"},   {"DESC", "DESCENDING"},
                       {"DATABASE", "SCHEMA"}, {"RESERV", "RESERVING"},
                       {"STARTING", "STARTS"}, {"<>", "!="},
                       {"<>", "^="},           {"<>", "~="},
                       {"!>", "^>"},           {"!>", "~>"},
                       {"!<", "^<"},           {"!<", "~<"}};
    for (auto p : pairs) EXPECT_EQ(Lex(p.a)[0].token, Lex(p.b)[0].token) << p.a << " " << p.b;
}

// The longest operator wins: "<=>=||" is read as "<=", ">=" and "||", while a blank splits "< >"
// into two tokens. Single characters come back as their own character code, and "--" is two minus
// signs, not the start of a comment.
TEST_F(LexerTest, Operators) {
    struct {
        const char* text;
        std::vector<int> tokens;
    } const cases[] = {
        {"<>", {QT_NEQ}},
        {"< >", {'<', '>'}},
        {"<=>=||", {QT_LEQ, QT_GEQ, QT_CONCAT}},
        {"a<b", {QT_IDENTIFIER, '<', QT_IDENTIFIER}},
        {"(),.:;=<>+-*/?[]",
         {'(', ')', ',', '.', ':', ';', '=', QT_NEQ, '+', '-', '*', '/', '?', '[', ']'}},
        {"--", {'-', '-'}},
        {"|", {'|'}},
        {"$", {'$'}},
        {"=", {'='}},
        {">", {'>'}},
    };
    for (const auto& c : cases) {
        auto tokens = Lex(c.text);
        std::vector<int> got;
        for (const Token& t : tokens) got.push_back(t.token);
        EXPECT_EQ(got, c.tokens) << c.text;
    }
}

// 2147483647 is the largest 32-bit signed integer; one more turns the token into a decimal that
// keeps its digits as text. An integer loses leading zeros, so 007 gives 7. After an exponent, a
// further sign and digits still belong to the number, which makes "1e+5-3" one token.
TEST_F(LexerTest, Numbers) {
    struct {
        const char* text;
        int token;
        std::string value;
    } const cases[] = {
        {"2147483647", QT_INTEGER_LITERAL, "2147483647"},
        {"0", QT_INTEGER_LITERAL, "0"},
        {"007", QT_INTEGER_LITERAL, "7"},
        {"2147483648", QT_DECIMAL_LITERAL, "2147483648"},
        {"99999999999999999999", QT_DECIMAL_LITERAL, "99999999999999999999"},
        {"12.", QT_DECIMAL_LITERAL, "12."},
        {".5", QT_DECIMAL_LITERAL, ".5"},
        {"3.25", QT_DECIMAL_LITERAL, "3.25"},
        {"1e+5-3", QT_DECIMAL_LITERAL, "1e+5-3"},
        {"12E5", QT_DECIMAL_LITERAL, "12E5"},
        {"1.5e-3", QT_DECIMAL_LITERAL, "1.5e-3"},
    };
    for (auto c : cases) {
        auto tokens = Lex(c.text);
        ASSERT_EQ(tokens.size(), 1u) << c.text;
        EXPECT_EQ(tokens[0].token, c.token) << c.text;
        EXPECT_EQ(tokens[0].value, c.value) << c.text;
    }
    // A letter that cannot continue the number ends it, and the name starts there without a blank
    // between them.
    auto tokens = Lex("12abc");
    ASSERT_EQ(tokens.size(), 2u);
    EXPECT_EQ(tokens[0].token, QT_INTEGER_LITERAL);
    EXPECT_EQ(tokens[1].token, QT_IDENTIFIER);
}

// A doubled delimiter stands for one character of the string, while the other kind of quote is
// ordinary text. An empty literal still yields a token.
TEST_F(LexerTest, QuotedStrings) {
    struct {
        const char* text;
        std::string value;
    } const cases[] = {
        {"'abc'", "abc"},
        {"\"abc\"", "abc"},
        {"'it''s'", "it's"},
        {"\"a\"\"b\"", "a\"b"},
        {"'a\"b'", "a\"b"},
        {"''", ""},
        {"'line\nbreak'", "line\nbreak"},
    };
    for (auto c : cases) {
        auto tokens = Lex(c.text);
        ASSERT_EQ(tokens.size(), 1u) << c.text;
        EXPECT_EQ(tokens[0].token, QT_QUOTED_STRING) << c.text;
        EXPECT_EQ(tokens[0].value, c.value) << c.text;
    }
    // A string without its closing quote gives no token and no error, as Lex also expects a clean
    // result.
    EXPECT_TRUE(Lex("'unterminated").empty());
    std::string longLiteral = "'" + std::string(1000, 'q') + "'";
    EXPECT_EQ(Lex(longLiteral)[0].value, std::string(1000, 'q')); // the buffer doubles
}

TEST_F(LexerTest, CommentsAndLines) {
    auto tokens = Lex("/* a comment\n over lines */ SELECT");
    ASSERT_EQ(tokens.size(), 1u);
    EXPECT_EQ(tokens[0].token, QT_SELECT);
    // Lines count from 1, and the line feed inside the comment is counted, unlike one inside a
    // string.
    EXPECT_EQ(Lexer().line, 2);
    EXPECT_TRUE(Lex("/* never ends").empty());
    EXPECT_EQ(Lex("a/b").size(), 3u);
    Lex("a\n\nb");
    EXPECT_EQ(Lexer().line, 3);
    EXPECT_EQ(Lexer().tokenStart, Lexer().lineStart);
    Lex("'two\nlines' b");
    EXPECT_EQ(Lexer().line, 1) << "line feeds inside a string are not counted";
}

TEST_F(LexerTest, IdentifiersKeepTheirCaseAndCharacters) {
    struct {
        const char* text;
        std::string value;
    } const cases[] = {
        {"MyCol", "MyCol"},   {"select_1", "select_1"},   {"a$b", "a$b"},
        {"\\x{y}", "\\x{y}"}, {"\xE9t\xE9", "\xE9t\xE9"}, {"RDB$DB_KEYS", "RDB$DB_KEYS"},
    };
    for (auto c : cases) {
        auto tokens = Lex(c.text);
        ASSERT_EQ(tokens.size(), 1u) << c.text;
        EXPECT_EQ(tokens[0].token, QT_IDENTIFIER) << c.text;
        EXPECT_EQ(tokens[0].value, c.value) << c.text;
    }
    // The whole name has to match: with one more letter, RDB$DB_KEYS above remains an identifier.
    EXPECT_EQ(Lex("RDB$DB_KEY")[0].token, QT_DB_KEY);
    // 0x91 belongs to no name class, so it is returned as its unsigned code, 145, and not as a
    // negative char.
    EXPECT_EQ(Lex("\x91")[0].token, 0x91);
}

TEST_F(LexerTest, Introducer) {
    auto tokens = Lex("_latin1'x'");
    ASSERT_EQ(tokens.size(), 2u);
    EXPECT_EQ(tokens[0].token, QT_INTRODUCER);
    EXPECT_EQ(tokens[0].value, "latin1");
    EXPECT_EQ(tokens[1].token, QT_QUOTED_STRING);
    EXPECT_EQ(Lex("_select")[0].value, "SELECT") << "a known name answers the entry's characters";
}

TEST_F(LexerTest, CharacterClasses) {
    // States the expected name-start characters independently of the lexer's table. The gaps
    // matter: 0x91, 0x92, 0xD7 and 0xF7 are left out.
    auto inRanges = [](int c) {
        return (c >= 0x80 && c <= 0x90) || (c >= 0x93 && c <= 0x9F) || c == 0xA2 || c == 0xA5 ||
               c == 0xAA || c == 0xBA || (c >= 0xBF && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) ||
               (c >= 0xF8 && c <= 0xFF) || std::isalpha(c) || c == '\\' || c == '{' || c == '}';
    };
    for (int c = 0; c < 256; ++c) {
        std::uint8_t cls = CharClassOf(static_cast<unsigned char>(c));
        bool start = inRanges(c);
        EXPECT_EQ((cls & kClassIdStart) != 0, start) << c;
        // Digits, the dollar sign and the underscore may continue a name but not start one.
        EXPECT_EQ((cls & kClassIdPart) != 0, start || std::isdigit(c) || c == '$' || c == '_') << c;
        EXPECT_EQ((cls & kClassDigit) != 0, std::isdigit(c) != 0) << c;
        EXPECT_EQ((cls & kClassBlank) != 0, c == ' ' || c == '\t' || c == '\n' || c == '\r') << c;
        EXPECT_EQ((cls & kClassQuote) != 0, c == '\'' || c == '"') << c;
        EXPECT_EQ((cls & kClassIntroducer) != 0, c == '_') << c;
    }
}

TEST_F(LexerTest, ANameOf256CharactersIsASyntaxError) {
    ASSERT_EQ(Start(std::string(255, 'x') + " " + std::string(256, 'x')), DBIERR_NONE);
    DBIResult result = UnderParseTrap([] {
        EXPECT_EQ(NextToken(), QT_IDENTIFIER);
        // This read is expected to leave through the trap, which then returns the error code
        // compared below.
        NextToken();
    });
    EXPECT_EQ(result, QERR_SYNTAX);
    auto errors = Errors();
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].context, QCTX_QUOTEDTEXT);
    // The quoted text is cut to 127 characters, although the name has 256.
    EXPECT_EQ(errors[0].text, std::string(127, 'x'));
    EXPECT_EQ(errors[1].context, QCTX_LINENUMBER);
    EXPECT_STREQ(errors[1].text, "1");
}

// With lookahead, the word before the current token is quoted together with its blank: in "a foo
// bar baz" the token bar starts at offset 6 and "foo " is quoted. In "foo bar baz" it starts at
// offset 4, the word before it opens the text, and bar itself is quoted.
TEST_F(LexerTest, SyntaxErrorsQuoteTheTextNearTheToken) {
    struct {
        const char* text;
        int tokensBefore; // tokens read before the error
        bool lookahead;
        DBIResult code;
        const char* quoted;
    } const cases[] = {
        {"", 0, false, QERR_ENDOFTEXT, ""},
        // At the end of the text the rest of the statement is quoted raised to upper case.
        {"foo bar", 1, false, QERR_ENDOFTEXT, "FOO BAR"},
        {"foo from", 2, false, QERR_KEYWORDSYNTAX, "FROM"},
        {"foo bar baz", 2, true, QERR_SYNTAX, "bar"},
        {"a foo bar baz", 3, true, QERR_SYNTAX, "foo "},
        {"foo select baz", 3, true, QERR_KEYWORDSYNTAX, "select "},
        {"foo bar from", 2, true, QERR_KEYWORDSYNTAX, "bar"},
        {"foo bar", 0, true, QERR_SYNTAX, ""},
        {"xyz qq", 1, true, QERR_SYNTAX, "xyz"},
        // The word before the token is looked for from two characters before it; a token
        // standing one or two characters in is quoted itself.
        {"  xyz", 1, true, QERR_SYNTAX, "xyz"},
        {" xyz", 1, true, QERR_SYNTAX, "xyz"},
        {"foo \"from", 1, false, QERR_KEYWORDSYNTAX, "FOO \"FROM"},
        {"foo \"from", 1, true, QERR_SYNTAX, "foo"},
    };
    for (auto c : cases) {
        ASSERT_EQ(Start(c.text), DBIERR_NONE);
        // Errors left by the previous case would spoil the count of two below.
        UlxTestClearErrors();
        DBIResult result = UnderParseTrap([&] {
            for (int i = 0; i < c.tokensBefore; ++i) NextToken();
            // Has to run inside the trap, as its code comes back as the trap's result.
            ReportSyntaxError(c.lookahead);
        });
        EXPECT_EQ(result, c.code) << c.text;
        auto errors = Errors();
        ASSERT_EQ(errors.size(), 2u) << c.text;
        EXPECT_STREQ(errors[0].text, c.quoted) << c.text;
    }
}
