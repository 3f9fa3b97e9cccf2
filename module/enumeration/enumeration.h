// Cursors over the plain local tokens, the external tokens of one token
// space and the token spaces. The cursor is the caller's; nothing is kept.
#pragma once

#include <cfgdb/pi_base.h>

EFI_STATUS EFIAPI GetNextToken(const EFI_GUID *Guid, UINTN *Token);
EFI_STATUS EFIAPI GetNextTokenSpace(const EFI_GUID **Guid);
