#include "sdvm.h"

#include "sdclosure.h"
#include "sdstate.h"
#include "sdtable.h"

SDVM *&SDVM::_current_vm = sd_mem_current_vm;

SDVM::SDVM(SDSharedState *ss) :
  SDCollectable(ss), _stack(ss->_alloc_ctx), _callstackdata(ss->_alloc_ctx), _etraps(ss->_alloc_ctx), _sharedstate_vm(ss)
{}

SDVM::~SDVM() { Finalize(); }

bool SDVM::Init(SDVM *friendvm, SDInteger stacksize)
{
  _stack.resize(uint64_t(stacksize));
  _alloccallsstacksize = 4;
  _callstackdata.resize(uint64_t(_alloccallsstacksize));
  _callsstacksize = 0;
  _callsstack = &_callstackdata[0];
  _stackbase = 0;
  _top = 0;
  if (!friendvm)
  {
    _roottable = SDTable::Create(_sharedstate, 0);
    sd_base_register(this);
  }
  else
  {
    _roottable = friendvm->_roottable;
    _errorhandler = friendvm->_errorhandler;
    _debughook = friendvm->_debughook;
    _debughook_native = friendvm->_debughook_native;
    _debughook_closure = friendvm->_debughook_closure;
  }
  return true;
}

void SDVM::Finalize()
{
  if (_releasehook)
  {
    SDVMRELEASEHOOK hook = _releasehook;
    _releasehook = nullptr;
    hook(this);
  }
  _roottable.Null();
  _lasterror.Null();
  _errorhandler.Null();
  _debughook = false;
  _debughook_native = nullptr;
  _debughook_closure.Null();
  temp_reg.Null();
  _callstackdata.resize(0);
  _callsstack = nullptr;
  _callsstacksize = 0;
  ci = nullptr;
  for (uint64_t i = 0; i < _stack.size(); i++)
    _stack[i].Null();
  _top = 0;
  _stackbase = 0;
}

void SDVM::Release() { sd_delete(_sharedstate->_alloc_ctx, this); }

void SDVM::Mark(SDCollectable **chain)
{
  if (_uiRef & MARK_FLAG)
    return;
  _uiRef |= MARK_FLAG;
  RemoveFromChain(&_sharedstate->_gc_chain, this);
  AddToChain(chain, this);
  SDSharedState::MarkObject(_lasterror, chain);
  SDSharedState::MarkObject(_errorhandler, chain);
  SDSharedState::MarkObject(_debughook_closure, chain);
  SDSharedState::MarkObject(_roottable, chain);
  SDSharedState::MarkObject(temp_reg, chain);
  for (uint64_t i = 0; i < _stack.size(); i++)
    SDSharedState::MarkObject(_stack[i], chain);
  for (SDInteger k = 0; k < _callsstacksize; k++)
    SDSharedState::MarkObject(_callsstack[k]._closure, chain);
}
