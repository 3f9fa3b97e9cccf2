// The operations a call script can name: every member of the two
// interfaces and the simulator commands, with the arguments each takes. The
// parser, the player, `cfgdb run --help` and the pass that puts a source's
// names into a script all read this one table.
#pragma once

#include <cfgdb/pi_base.h>
#include <cfgdb_script/text.h>

namespace cfgdb::script {

enum class Op : UINT8 {
  SetSku,
  GetLocal8,
  GetLocal16,
  GetLocal32,
  GetLocal64,
  GetLocalBool,
  GetLocalPtr,
  GetLocalSize,
  Get8,
  Get16,
  Get32,
  Get64,
  GetBool,
  GetPtr,
  GetSize,
  SetLocal8,
  SetLocal16,
  SetLocal32,
  SetLocal64,
  SetLocalBool,
  SetLocalPtr,
  Set8,
  Set16,
  Set32,
  Set64,
  SetBool,
  SetPtr,
  CallbackOnSet,
  CancelCallback,
  GetNextToken,
  GetNextTokenSpace,
  Callback,
  VarSet,
  VarDel,
  Dump,
  Pool,
};

// Which table a line goes through by default; the x. prefix moves a
// standard member to the extended table.
enum class Through : UINT8 { Standard, Extended, Simulator };

enum class Arg : UINT8 { Token, Sku, Value8, Value16, Value32, Value64, GuidOrNull, Guid, Hex, Name, Slot, Recorder };

struct OpInfo {
  const CHAR8 *Name;
  Op Code;
  Through Table;
  UINT8 ArgCount;
  Arg Args[3];
  const CHAR8 *Usage;  // the arguments as the script writes them
  const CHAR8 *Note;   // said after the usage in the member list, or NULL
};

extern const OpInfo kOps[];
extern const UINTN kOpCount;

constexpr unsigned kRecorderCount = 8;

// The operation a line's first word names; Extended tells whether it came
// with the x. prefix. NULL when there is none.
const OpInfo *FindOp(Span Word, bool *Extended);

}  // namespace cfgdb::script
