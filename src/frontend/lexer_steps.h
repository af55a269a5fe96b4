// The steps of NextToken that the fast lexer and the reference lexer share:
// each reads through NextChar, NextDigitChar or NextRawChar only, so both
// lexers take them as they are.
#pragma once

#include "frontend/frontend.h"

namespace kova {

void SetNumber(Context& c, Word value);
void ReadWord(Context& c);  // a reserved word, "tru", "fal", or a directive
void WordToken(Context& c, int code);  // the token of a word by its code
void ReadHex(Context& c);
void ReadBinary(Context& c);
void ReadCharConst(Context& c);  // "^" and the character after it
void OpenString(Context& c);     // the opening quote
void ReadOperator(Context& c);
void Directive(Context& c);  // "con" or "str", carried out

}  // namespace kova
