/*
 * Parses the parameters that follow a RIB keyword from RibLexer tokens, using the lexer's
 * one-token push-back to look ahead: a token that does not belong to the current value is returned
 * with ungetToken() so the next reader or statement sees it. isParameterToken decides where a
 * statement's parameters end. readParameterList walks name/value pairs and hands each name to a
 * callback, falling back to skipParameterValue, while readNumericValue and readStringValue read
 * one named value as numbers or as a string. Number text is converted by scanFloat and scanInt.
 */
#include "core/rib/token_readers.h"

#include "core/rib/number_scan.h"

namespace vorn {

bool isParameterToken(const Token& token) {
    if (token.is(TokenKind::OpenBracket)) return true;
    // Close brackets, parentheses and braces all count as brackets here and end the parameters.
    if (token.isBracket() || token.text().empty()) return false;
    std::string_view text = token.text();
    char c = text[0];
    // A quote, a digit, '.' or '-' is accepted on its first character alone, without scanning the
    // rest.
    if (c == '"' || (c >= '0' && c <= '9') || c == '.' || c == '-') return true;
    // A number with a plus sign is a value too, and so are "inf" and "nan"
    // as whole words; any other word that begins with a letter is a keyword.
    if (c == '+') return scansAsNumber(text);
    return isSpelledNumber(text);
}

int readNumbers(RibLexer& lexer, float* values, int count, Brackets brackets) {
        bool bracketed = false;
    if (brackets == Brackets::Optional) {
        // Peeks one token: an opening bracket is consumed, anything else is pushed back unless the
        // input has ended.
        Token open = lexer.nextToken();
        if (open.is(TokenKind::OpenBracket)) {
            bracketed = true;
        } else if (open) {
            lexer.ungetToken();
        }
    }
    int read = 0;
    while (read < count) {
        Token t = lexer.nextToken();
        if (!t) break;
        // A string or any bracket ends the numbers; for "[1 2]" with count 3 the ']' is pushed
        // back here, consumed by the skip loop below, and 2 is returned.
        if (!t.is(TokenKind::Word) || !isParameterToken(t)) {
            lexer.ungetToken();
            break;
        }
        scanFloat(t.text(), values[read]);
        ++read;
    }
    // With count 3, "[1 2 3 4]" stops reading after the 3 without touching the 4; the loop below
    // then discards the 4 and the ']'. A nested '[' or a keyword is pushed back and the array is
    // left open.
    if (bracketed) {
        // Values beyond those wanted are skipped up to the closing bracket.
        for (Token t = lexer.nextToken(); t; t = lexer.nextToken()) {
            if (t.is(TokenKind::CloseBracket)) break;
            if (t.isBracket() || !isParameterToken(t)) {
                lexer.ungetToken();
                break;
            }
        }
    }
    return read;
}

bool readFloatArray(RibLexer& lexer, std::vector<float>& out) {
    out.clear();
    Token open = lexer.nextToken();
    if (!open.is(TokenKind::OpenBracket)) {
        if (open) lexer.ungetToken();
        return false;
    }
    // Every token up to the closing bracket is scanned as a value; at end of input `out` keeps
    // what was read and false is returned.
    for (Token t = lexer.nextToken(); t; t = lexer.nextToken()) {
        if (t.is(TokenKind::CloseBracket)) return true;
        float v = 0;
        scanFloat(t.text(), v);
        out.push_back(v);
    }
    return false;
}

bool readIntArray(RibLexer& lexer, std::vector<std::int32_t>& out) {
    out.clear();
    Token open = lexer.nextToken();
    if (!open.is(TokenKind::OpenBracket)) {
        if (open) lexer.ungetToken();
        return false;
    }
    for (Token t = lexer.nextToken(); t; t = lexer.nextToken()) {
        if (t.is(TokenKind::CloseBracket)) return true;
        // For "[0 x 2]" `out` becomes {0, -1, 2}.
        int v = 0;
        if (!scanInt(t.text(), v)) v = -1;  // not a number: an invalid entry
        out.push_back(v);
    }
    return false;
}

void skipParameterValue(RibLexer& lexer) {
        Token t = lexer.nextToken();
    if (!t) return;
    if (!isParameterToken(t)) {
        lexer.ungetToken();
        return;
    }
    // A bare value is the one token already consumed; only an array needs the loop, which consumes
    // through its ']'.
    if (!t.is(TokenKind::OpenBracket)) return;
    for (t = lexer.nextToken(); t && !t.is(TokenKind::CloseBracket); t = lexer.nextToken()) {
        if (t.is(TokenKind::OpenBracket) || !isParameterToken(t)) {
            lexer.ungetToken();
            return;
        }
    }
}

int readNumericValue(RibLexer& lexer, float* values, int count) {
    Token t = lexer.nextToken();
    // End of input reads nothing and returns 0, not -1.
    if (!t) return 0;
    // The token is only peeked; readNumbers reads it again, and for "[]" returns 0.
    lexer.ungetToken();
    if (t.is(TokenKind::OpenBracket)) return readNumbers(lexer, values, count, Brackets::Optional);
    int read = readNumbers(lexer, values, count, Brackets::None);
    // Zero numbers from a bare value means readNumbers pushed the token back as non-numeric, which
    // -1 reports.
    return read > 0 ? read : -1;
}

bool readStringValue(RibLexer& lexer, std::string& value) {
        Token t = lexer.nextToken();
    // At end of input `value` is left as it was and true is returned.
    if (!t) return true;
    if (t.is(TokenKind::String)) {
        value.assign(t.text());
        return true;
    }
    if (!t.is(TokenKind::OpenBracket)) {
        lexer.ungetToken();
        return false;
    }
    // An array: its first string is the value, the rest is skipped.
    bool found = false;
    // The ']' is consumed here; an array holding no string returns true with `value` unchanged.
    for (t = lexer.nextToken(); t && !t.is(TokenKind::CloseBracket); t = lexer.nextToken()) {
        if (t.is(TokenKind::OpenBracket) || !isParameterToken(t)) {
            lexer.ungetToken();
            break;
        }
        if (!found && t.is(TokenKind::String)) {
            value.assign(t.text());
            found = true;
        }
    }
    return true;
}

std::string_view parameterName(std::string_view token) {
    // Quotes are stripped, then trailing blanks, so the last blank or tab found sits right before
    // the name: "uniform float Ks " gives Ks.
    if (!token.empty() && token.front() == '"') token.remove_prefix(1);
    if (!token.empty() && token.back() == '"') token.remove_suffix(1);
    while (!token.empty() && token.back() == ' ') token.remove_suffix(1);
    if (std::size_t blank = token.find_last_of(" \t"); blank != std::string_view::npos) {
        token.remove_prefix(blank + 1);
    }
    return token;
}

void readParameterList(RibLexer& lexer, const std::function<bool(std::string_view name)>& readValue) {
        std::string name;
    // Each round consumes one name and its value, or one nameless value; the list ends at end of
    // input or at a pushed-back token that cannot be a parameter.
    for (Token t = lexer.nextToken(); t; t = lexer.nextToken()) {
        if (!isParameterToken(t)) {
            lexer.ungetToken();
            break;
        }
        if (!t.is(TokenKind::String)) {
            // A value without a name (a light's number, a stray array).
            lexer.ungetToken();
            skipParameterValue(lexer);
            continue;
        }
        // The token's text lasts only until the next token is read.
        name.assign(parameterName(t.text()));
        if (!readValue(name)) skipParameterValue(lexer);
    }
}

}  // namespace vorn
