// Statements and calls.
#pragma once

#include "context.h"

namespace kova {

// The statement compilers share one Context, which carries the current token and the code location
// between them. Statement is the entry that chooses among them, and it hands LoopBase on to just
// those handlers that declare it.
void Statement(Context& c, int LoopBase);
void StatementList(Context& c, int LoopBase);
void IfStatement(Context& c, int LoopBase);
void WhileStatement(Context& c, int LoopBase);
void RepeatStatement(Context& c, int LoopBase);
void ReturnStatement(Context& c);
void ExitStatement(Context& c);
void LoopStatement(Context& c);
void QuitStatement(Context& c, int LoopBase);
void ForStatement(Context& c, int LoopBase);
void CaseStatement(Context& c, int LoopBase);
void CaseArms(Context& c, int LoopBase, int testOpcode, std::int64_t at);
void Assignment(Context& c);
void AssignedValue(Context& c);
void Call(Context& c);

// The tokens that may follow a statement.
bool IsStatementEnder(int code);

}  // namespace kova
