// Expressions: constant expressions evaluated while they are read, and
// run-time expressions compiled to postfix code, with their operands.
#pragma once

#include <cstdint>

#include "context.h"

namespace kova {

void ConstExpr(Context& c);
void ConstAnd(Context& c);
void ConstRelation(Context& c);
void ConstSum(Context& c);
void ConstTerm(Context& c);
void ConstShift(Context& c);
void ConstPrimary(Context& c);
void SignedConst(Context& c);

void Expr(Context& c);
void ExprAnd(Context& c);
void ExprRelation(Context& c);
void ExprSum(Context& c);
void ExprTerm(Context& c);
void ExprShift(Context& c);
void ExprUnary(Context& c);
void Factor(Context& c);
void NameFactor(Context& c);

std::uint16_t StringLiteral(Context& c);
std::uint16_t ConstTable(Context& c);
void TableItem(Context& c);

}  // namespace kova
