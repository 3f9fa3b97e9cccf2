/*
 * How the GetVariable service of the read-only variable interface answers
 * once it has found the variable, the same for every store that plays it
 * (the boot stub's and the simulator's).
 */
#ifndef CFGDB_FORMAT_VARIABLE_ANSWER_H
#define CFGDB_FORMAT_VARIABLE_ANSWER_H

#include <cfgdb/pi_base.h>

/*
 * The variable of Size bytes at Value with attributes ValueAttributes, to a
 * caller whose buffer Data holds *DataSize bytes: its attributes go to
 * *Attributes when that is not NULL; a buffer too small answers
 * EFI_BUFFER_TOO_SMALL with the size needed in *DataSize, a NULL buffer for
 * a variable of any bytes EFI_INVALID_PARAMETER; otherwise the bytes are
 * copied and *DataSize is their number.
 */
static inline EFI_STATUS AnswerVariable(const UINT8 *Value, UINTN Size, UINT32 ValueAttributes, UINT32 *Attributes,
                                        UINTN *DataSize, VOID *Data) {
  UINTN Index;
  if (Attributes != NULL) {
    *Attributes = ValueAttributes;
  }
  if (*DataSize < Size) {
    *DataSize = Size;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Size != 0 && Data == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  for (Index = 0; Index < Size; ++Index) {
    ((UINT8 *)Data)[Index] = Value[Index];
  }
  *DataSize = Size;
  return EFI_SUCCESS;
}

#endif /* CFGDB_FORMAT_VARIABLE_ANSWER_H */
