/*
 * The call-script player: parses a script of interface calls and simulator
 * commands, then plays it against the module's two installed interfaces and
 * writes one transcript line per script line.
 *
 * The player builds both for the host tools and freestanding for IA-32 boot
 * stubs, so it uses no heap, no exceptions and no C library: the caller hands
 * in a fixed arena for the parsed script, reaches its environment through
 * CFGDB_SCRIPT_HOST, and receives every byte of output through a sink.
 *
 * This header is plain C, so that a boot stub written in C can implement the
 * host table.
 */
#ifndef CFGDB_SCRIPT_SCRIPT_H
#define CFGDB_SCRIPT_SCRIPT_H

#include <cfgdb/pi_base.h>
#include <cfgdb/config_ppi.h>
#include <cfgdb/pi_peim.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Where text goes: Write receives Length bytes, not NUL-terminated. */
typedef struct {
  VOID (*Write)(VOID *Context, CONST CHAR8 *Text, UINTN Length);
  VOID *Context;
} CFGDB_SCRIPT_SINK;

/*
 * A typed getter's read, as the line asks it: the token through the
 * extended table (Guid NULL and External FALSE) or an external token of the
 * space Guid names (External TRUE; Guid may be NULL), and the width in
 * bytes the member reads (1, 2, 4 or 8).
 */
typedef struct CFGDB_SCRIPT_READ {
  BOOLEAN External;
  CONST EFI_GUID *Guid;
  UINTN Token;
  UINT32 Width;
} CFGDB_SCRIPT_READ;

/*
 * The environment the script runs in: the simulated foundation on the host,
 * a boot stub on IA-32. Every function receives Context first.
 *
 * LocateInterface, FindDatabase and FindCallbackTable may be filled with the
 * CfgdbScriptPei* helpers below when the environment has a PEI services
 * table; the others are the simulator's own commands. AllocateCallBuffer and
 * ReleaseCallBuffer may be NULL.
 */
typedef struct {
  VOID *Context;

  /* The interface installed under Guid, found through LocatePpi; NULL when none is. */
  CONST VOID *(*LocateInterface)(VOID *Context, CONST EFI_GUID *Guid);

  /* The working database's first byte, or NULL when it does not exist. */
  UINT8 *(*FindDatabase)(VOID *Context);

  /* The callback table's first byte and its length in bytes, or NULL when it does not exist. */
  UINT8 *(*FindCallbackTable)(VOID *Context, UINT32 *Length);

  /* Creates or replaces the variable (Name is ASCII, NameLength bytes, no NUL). */
  VOID(*SetVariable)
  (VOID *Context, CONST EFI_GUID *Guid, CONST CHAR8 *Name, UINT32 NameLength, CONST UINT8 *Data, UINT32 DataLength);

  /* Removes the variable if it exists. */
  VOID (*DeleteVariable)(VOID *Context, CONST EFI_GUID *Guid, CONST CHAR8 *Name, UINT32 NameLength);

  /* Successful pool allocations so far and the sum of their requested sizes. */
  VOID (*PoolStats)(VOID *Context, UINT64 *Count, UINT64 *Bytes);

  /*
   * Optional: a buffer of exactly Length bytes for the data of one buffer
   * write, released after the call. A host built with a memory checker uses
   * it so that a member reading past the caller's data is caught. When NULL,
   * the data is passed from the parsed script itself.
   */
  VOID *(*AllocateCallBuffer)(VOID *Context, UINT32 Length);
  VOID (*ReleaseCallBuffer)(VOID *Context, VOID *Buffer);

  /*
   * Optional: called before each line plays, with the line's number in the
   * script. For a typed getter, Read holds what the module is asked to read;
   * for every other line Read is NULL. Answering FALSE stops the play before
   * the line: the watcher has said why, and no line is written for it. When
   * NULL, every line plays. It receives WatchContext instead of Context, so
   * that a watcher can be added to any host.
   */
  BOOLEAN (*BeforeLine)(VOID *WatchContext, UINT32 Line, CONST CFGDB_SCRIPT_READ *Read);
  VOID *WatchContext;

  /*
   * Optional: the function the module is handed in place of a recorder, the
   * same one for the same recorder (a boot stub measuring the module's stack
   * hands out stand-ins that keep the recorder's own stack use apart). When
   * NULL, the module is handed the recorder itself.
   */
  SET_CALLBACK (*WrapRecorder)(VOID *Context, SET_CALLBACK Recorder);
} CFGDB_SCRIPT_HOST;

/* A parsed script; it lives in the caller's arena. */
typedef struct CFGDB_SCRIPT CFGDB_SCRIPT;

/* Arena bytes that are always enough to parse a script of TextLength bytes. */
UINTN CfgdbScriptArenaBytes(UINTN TextLength);

/*
 * Parses and validates the whole script. Every malformed line is reported
 * to Errors as "NAME:LINE: fault" on a line of its own. Answers the script,
 * or NULL when any line was malformed or the arena is too small.
 */
CONST CFGDB_SCRIPT *CfgdbScriptParse(CONST CHAR8 *Text, UINTN Length, CONST CHAR8 *Name, VOID *Arena, UINTN ArenaBytes,
                                     CONST CFGDB_SCRIPT_SINK *Errors);

/*
 * Checks the lines that depend on the started module (a callback row must
 * exist in the callback table) before anything is played. Reports each fault
 * as the parser does and answers FALSE if there was any.
 */
BOOLEAN CfgdbScriptCheck(CONST CFGDB_SCRIPT *Script, CONST CFGDB_SCRIPT_HOST *Host, CONST CFGDB_SCRIPT_SINK *Errors);

/*
 * Writes "entry STATUS" for the entry point's result, then plays every line
 * and writes its transcript line, with the recorders' lines before it.
 */
VOID CfgdbScriptPlay(CONST CFGDB_SCRIPT *Script, CONST CFGDB_SCRIPT_HOST *Host, EFI_STATUS EntryStatus,
                     CONST CFGDB_SCRIPT_SINK *Out);

/*
 * Recorder N (1 to 8) as the module is handed it through Host (wrapped when
 * the host wraps recorders): the code address a `callback TOKEN SLOT N` line
 * writes into a slot, so a memory dump can name the slots it finds. NULL
 * for any other N.
 */
SET_CALLBACK CfgdbScriptRecorder(CONST CFGDB_SCRIPT_HOST *Host, UINT32 N);

/* Which operations CfgdbScriptWriteOperations lists. */
typedef enum {
  CfgdbScriptMembers, /* the members of the two interfaces */
  CfgdbScriptCommands /* the simulator commands */
} CFGDB_SCRIPT_OPERATIONS;

/*
 * Writes the operations a script line can name, with their arguments, as one
 * text for a help screen: "SetSku ID; GetLocal8/16/32/64/Bool/Ptr/Size
 * TOKEN; ..." for the members, "callback TOKEN SLOT N (...), ..." for the
 * commands. No line end is written.
 */
VOID CfgdbScriptWriteOperations(CFGDB_SCRIPT_OPERATIONS Which, CONST CFGDB_SCRIPT_SINK *Out);

/*
 * Helpers for environments with a PEI services table: the interface through
 * LocatePpi (instance 0), and the data of the first GUID-extension HOB named
 * Name, found by walking the list from GetHobList, with its length.
 */
CONST VOID *CfgdbScriptPeiLocateInterface(CONST EFI_PEI_SERVICES **Services, CONST EFI_GUID *Guid);
UINT8 *CfgdbScriptPeiFindGuidHobData(CONST EFI_PEI_SERVICES **Services, CONST EFI_GUID *Name, UINT32 *Length);

#ifdef __cplusplus
}
#endif

#endif /* CFGDB_SCRIPT_SCRIPT_H */
