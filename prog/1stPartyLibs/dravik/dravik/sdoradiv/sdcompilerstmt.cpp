// Loops, switch, try and the jumps of break and continue.

#include "sdcompiler.h"

#include "sdstate.h"
#include "sdvm.h"

#define _fs _funcstate

SDBreakable SDCompiler::BeginBreakable(bool hasContinue)
{
  SDBreakable b;
  b.breaks = SDInteger(_fs->_unresolvedbreaks.size());
  b.continues = SDInteger(_fs->_unresolvedcontinues.size());
  b.hasContinue = hasContinue;
  _fs->_breaktargets.push_back(0);
  if (hasContinue)
    _fs->_continuetargets.push_back(0);
  _fs->_blockstacksizes.push_back(_scope.stacksize);
  return b;
}

void SDCompiler::EndBreakable(const SDBreakable &b, SDInteger continueTarget)
{
  if (b.hasContinue)
  {
    for (uint64_t i = uint64_t(b.continues); i < _fs->_unresolvedcontinues.size(); i++)
    {
      SDInteger pos = _fs->_unresolvedcontinues[i];
      _fs->SetInstructionParams(pos, 0, continueTarget - pos - 1, 0, 0);
    }
    _fs->_unresolvedcontinues.resize(uint64_t(b.continues));
    _fs->_continuetargets.pop_back();
  }
  for (uint64_t i = uint64_t(b.breaks); i < _fs->_unresolvedbreaks.size(); i++)
  {
    SDInteger pos = _fs->_unresolvedbreaks[i];
    _fs->SetInstructionParams(pos, 0, _fs->GetCurrentPos() - pos, 0, 0);
  }
  _fs->_unresolvedbreaks.resize(uint64_t(b.breaks));
  _fs->_breaktargets.pop_back();
  _fs->_blockstacksizes.pop_back();
}

void SDCompiler::BreakContinueStatement(bool isBreak)
{
  SDIntVec &targets = isBreak ? _fs->_breaktargets : _fs->_continuetargets;
  if (targets.empty())
    Error(isBreak ? "'break' has to be in a loop block" : "'continue' has to be in a loop block");
  if (targets.top() > 0)
    _fs->AddInstruction(OP_POP_TRAPS, targets.top(), 0);
  SDInteger s = _fs->_blockstacksizes.top();
  if (_fs->GetStackSize() != s && _fs->CountOuters(s) > 0)
    _fs->AddInstruction(OP_CLOSE_OUTERS, 0, s);
  _fs->AddInstruction(OP_JUMP, 0, -1234);
  (isBreak ? _fs->_unresolvedbreaks : _fs->_unresolvedcontinues).push_back(_fs->GetCurrentPos());
  Lex();
}

void SDCompiler::WhileStatement()
{
  SDInteger jmppos = _fs->GetCurrentPos();
  Lex();
  Expect('(');
  Expression(CTX_LOOP_CONDITION);
  Expect(')');
  SDBreakable b = BeginBreakable(true);
  _fs->AddInstruction(OP_JUMP_IF_FALSE, _fs->PopTarget(), 0);
  SDInteger jzpos = _fs->GetCurrentPos();
  SDScope saved = BeginScope();
  Statement();
  EndScope(saved, true);
  _fs->AddInstruction(OP_JUMP, 0, jmppos - _fs->GetCurrentPos() - 1);
  _fs->SetInstructionParam(jzpos, 1, _fs->GetCurrentPos() - jzpos);
  EndBreakable(b, jmppos + 1);
}

void SDCompiler::DoWhileStatement()
{
  Lex();
  SDInteger jmptrg = _fs->GetCurrentPos() + 1;
  SDBreakable b = BeginBreakable(true);
  SDScope saved = BeginScope();
  Statement();
  EndScope(saved, true);
  Expect(TK_WHILE);
  SDInteger continuetrg = _fs->GetCurrentPos() + 1;
  Expect('(');
  Expression(CTX_LOOP_CONDITION);
  Expect(')');
  _fs->AddInstruction(OP_JUMP_IF_FALSE, _fs->PopTarget(), 1);
  _fs->AddInstruction(OP_JUMP, 0, jmptrg - _fs->GetCurrentPos() - 2); // lands on jmptrg
  EndBreakable(b, continuetrg);
}

void SDCompiler::ForStatement()
{
  Lex();
  SDScope saved = BeginScope();
  Expect('(');
  if (_token == TK_LOCAL)
    LocalDeclStatement();
  else if (_token != ';')
  {
    CommaExpr(CTX_REGULAR);
    _fs->PopTarget();
  }
  Expect(';');
  _fs->_optimization = false;
  SDInteger jmppos = _fs->GetCurrentPos();
  SDInteger jzpos = -1; // the condition's jump may be the function's first instruction
  if (_token != ';')
  {
    Expression(CTX_LOOP_CONDITION);
    _fs->AddInstruction(OP_JUMP_IF_FALSE, _fs->PopTarget(), 0);
    jzpos = _fs->GetCurrentPos();
  }
  Expect(';');
  _fs->_optimization = false;

  SDInteger expstart = _fs->GetCurrentPos() + 1;
  uint64_t stepLinesStart = _fs->_lineinfos.size();
  SDInteger lastLineBeforeStep = _fs->_lastline;
  if (_token != ')')
  {
    CommaExpr(CTX_REGULAR);
    _fs->PopTarget();
  }
  Expect(')');
  _fs->_optimization = false;

  // the step runs after the body: its code, and the line records that point into it, move there
  SDAllocContextT *actx = _vm->_sharedstate->_alloc_ctx;
  sdvector<SDInstruction> step(actx);
  SDInteger expsize = _fs->GetCurrentPos() - expstart + 1;
  for (SDInteger i = 0; i < expsize; i++)
    step.push_back(_fs->_instructions[uint64_t(expstart + i)]);
  _fs->PopInstructions(expsize);
  sdvector<SDLineInfo> stepLines(actx);
  for (uint64_t i = stepLinesStart; i < _fs->_lineinfos.size(); i++)
  {
    SDLineInfo li = _fs->_lineinfos[i];
    li._op -= expstart;
    stepLines.push_back(li);
  }
  _fs->_lineinfos.resize(stepLinesStart);
  _fs->_lastline = lastLineBeforeStep;

  SDBreakable b = BeginBreakable(true);
  Statement();
  SDInteger continuetrg = _fs->GetCurrentPos();
  SDInteger stepPos = _fs->GetCurrentPos() + 1;
  for (uint64_t i = 0; i < stepLines.size(); i++)
  {
    SDLineInfo li = stepLines[i];
    li._op += stepPos;
    _fs->_lineinfos.push_back(li);
    _fs->_lastline = li._line;
  }
  // appended as they were: merging them again could fold a pair that was kept apart on purpose
  for (uint64_t i = 0; i < step.size(); i++)
    _fs->_instructions.push_back(step[i]);
  _fs->AddInstruction(OP_JUMP, 0, jmppos - _fs->GetCurrentPos() - 1, 0);
  if (jzpos >= 0)
    _fs->SetInstructionParam(jzpos, 1, _fs->GetCurrentPos() - jzpos);
  EndBreakable(b, continuetrg + 1);
  EndScope(saved, true);
}

void SDCompiler::ForEachStatement()
{
  Lex();
  Expect('(');
  SDObjectPtr idxname, valname = Expect(TK_IDENTIFIER);
  CheckDuplicateLocalIdentifier(valname, "Iterator", false);
  if (_token == ',')
  {
    idxname = valname;
    Lex();
    valname = Expect(TK_IDENTIFIER);
    CheckDuplicateLocalIdentifier(valname, "Iterator", false);
  }
  else
    idxname = _fs->CreateString("@INDEX@");
  Expect(TK_IN);

  SDScope saved = BeginScope();
  Expression(CTX_REGULAR);
  Expect(')');
  SDInteger container = _fs->TopTarget();
  SDInteger indexpos = _fs->PushLocalVariable(idxname);
  _fs->AddInstruction(OP_LOAD_NULLS, indexpos, 1);
  SDInteger valuepos = _fs->PushLocalVariable(valname);
  _fs->AddInstruction(OP_LOAD_NULLS, valuepos, 1);
  SDInteger itrpos = _fs->PushLocalVariable(_fs->CreateString("@ITERATOR@"));
  _fs->AddInstruction(OP_LOAD_NULLS, itrpos, 1);
  SDInteger jmppos = _fs->GetCurrentPos() + 1;
  _fs->AddInstruction(OP_FOREACH_NEXT, container, 0, indexpos, 0);
  SDInteger foreachpos = _fs->GetCurrentPos();
  _fs->AddInstruction(OP_FOREACH_GENERATOR_CHECK, container, 0, indexpos, 0);
  SDBreakable b = BeginBreakable(true);
  Statement();
  _fs->AddInstruction(OP_JUMP, 0, jmppos - _fs->GetCurrentPos() - 2); // back to OP_FOREACH_NEXT
  _fs->SetInstructionParam(foreachpos, 1, _fs->GetCurrentPos() - foreachpos);
  _fs->SetInstructionParam(foreachpos + 1, 1, _fs->GetCurrentPos() - foreachpos);
  EndBreakable(b, foreachpos);
  _fs->PopTarget();
  EndScope(saved, true);
}

void SDCompiler::SwitchStatement()
{
  Lex();
  Expect('(');
  Expression(CTX_SWITCH);
  Expect(')');
  Expect('{');
  SDInteger expr = _fs->TopTarget();
  bool first = true;
  SDInteger tonextcondjmp = -1, skipcondjmp = -1;
  SDBreakable b = BeginBreakable(false);
  while (_token == TK_CASE)
  {
    if (!first)
    {
      _fs->AddInstruction(OP_JUMP, 0, 0);
      skipcondjmp = _fs->GetCurrentPos();
      _fs->SetInstructionParam(tonextcondjmp, 1, _fs->GetCurrentPos() - tonextcondjmp);
    }
    Lex();
    Expression(CTX_REGULAR);
    Expect(':');
    SDInteger trg = _fs->PopTarget();
    SDInteger eqtarget = trg;
    bool local = _fs->IsLocal(SDUnsignedInteger(trg));
    if (local)
      eqtarget = _fs->PushTarget();
    _fs->AddInstruction(OP_EQUAL, eqtarget, trg, expr);
    _fs->AddInstruction(OP_JUMP_IF_FALSE, eqtarget, 0);
    if (local)
      _fs->PopTarget();
    if (skipcondjmp != -1)
      _fs->SetInstructionParam(skipcondjmp, 1, _fs->GetCurrentPos() - skipcondjmp);
    tonextcondjmp = _fs->GetCurrentPos();
    SDScope saved = BeginScope();
    Statements();
    EndScope(saved, true);
    first = false;
  }
  if (tonextcondjmp != -1)
    _fs->SetInstructionParam(tonextcondjmp, 1, _fs->GetCurrentPos() - tonextcondjmp);
  if (_token == TK_DEFAULT)
  {
    Lex();
    Expect(':');
    SDScope saved = BeginScope();
    Statements();
    EndScope(saved, true);
  }
  Expect('}');
  _fs->PopTarget();
  EndBreakable(b, 0);
}

void SDCompiler::TryCatchStatement()
{
  Lex();
  _fs->AddInstruction(OP_PUSH_TRAP, 0, 0);
  _fs->_traps++;
  if (!_fs->_breaktargets.empty())
    _fs->_breaktargets.top()++;
  if (!_fs->_continuetargets.empty())
    _fs->_continuetargets.top()++;
  SDInteger trappos = _fs->GetCurrentPos();
  {
    SDScope saved = BeginScope();
    Statement();
    EndScope(saved, true);
  }
  _fs->_traps--;
  _fs->AddInstruction(OP_POP_TRAPS, 1, 0);
  if (!_fs->_breaktargets.empty())
    _fs->_breaktargets.top()--;
  if (!_fs->_continuetargets.empty())
    _fs->_continuetargets.top()--;
  _fs->AddInstruction(OP_JUMP, 0, 0);
  SDInteger jmppos = _fs->GetCurrentPos();
  _fs->SetInstructionParam(trappos, 1, jmppos - trappos);
  Expect(TK_CATCH);
  Expect('(');
  SDObjectPtr exid = Expect(TK_IDENTIFIER);
  Expect(')');
  {
    SDScope saved = BeginScope();
    SDInteger ex_target = _fs->PushLocalVariable(exid);
    _fs->SetInstructionParam(trappos, 0, ex_target);
    Statement();
    _fs->SetInstructionParams(jmppos, 0, _fs->GetCurrentPos() - jmppos, 0, 0);
    EndScope(saved, true);
  }
}
