/*
 * Wraps the inline services-pointer lookup in one ordinary callable function.
 */
#include "services_pointer.h"

const EFI_PEI_SERVICES **GetServicesPointerOutOfLine() { return GetServicesPointer(); }
