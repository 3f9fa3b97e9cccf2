/*
 * Base types of the PI standard as the module and its consumers use them.
 *
 * Everything here is plain C so that consumer modules written in C can
 * include it. On IA-32 UINTN and pointers are 32 bits wide and the
 * interface calling convention (EFIAPI) is cdecl: every argument on the
 * stack. EFIAPI says so in full (regparm(0)), so that an interface function
 * keeps that convention in code built to pass its own calls in registers.
 */
#ifndef CFGDB_PI_BASE_H
#define CFGDB_PI_BASE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define CFGDB_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#define CFGDB_EXTERN_C extern "C"
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define CFGDB_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#define CFGDB_EXTERN_C extern
#else
/* C99 has no static assertion: an array of negative size stops the build
 * instead, and declaring the same array again is harmless. */
#define CFGDB_STATIC_ASSERT(cond, msg) extern char CfgdbStaticAssertion[(cond) ? 1 : -1]
#define CFGDB_EXTERN_C extern
#endif

#if defined(__i386__)
#define EFIAPI __attribute__((cdecl, regparm(0)))
#else
#define EFIAPI
#endif

#ifndef CONST
#define CONST const
#endif
#ifndef VOID
#define VOID void
#endif
#ifndef IN
#define IN
#define OUT
#define OPTIONAL
#endif

typedef uint8_t UINT8;
typedef uint16_t UINT16;
typedef uint32_t UINT32;
typedef uint64_t UINT64;
typedef int8_t INT8;
typedef int16_t INT16;
typedef int32_t INT32;
typedef int64_t INT64;
typedef unsigned char BOOLEAN;
typedef char CHAR8;
typedef uint16_t CHAR16;
typedef uintptr_t UINTN;
typedef intptr_t INTN;
typedef UINT64 EFI_PHYSICAL_ADDRESS;

#ifndef TRUE
#define TRUE ((BOOLEAN)1)
#define FALSE ((BOOLEAN)0)
#endif

typedef UINTN EFI_STATUS;

/* A status with its top bit set is an error. */
#define EFI_ERROR_BIT ((UINTN)1 << (sizeof(UINTN) * 8 - 1))
#define EFIERR(code) ((EFI_STATUS)(EFI_ERROR_BIT | (UINTN)(code)))
#define EFI_ERROR(status) (((EFI_STATUS)(status) & EFI_ERROR_BIT) != 0)

#define EFI_SUCCESS ((EFI_STATUS)0)
#define EFI_LOAD_ERROR EFIERR(1)
#define EFI_INVALID_PARAMETER EFIERR(2)
#define EFI_UNSUPPORTED EFIERR(3)
#define EFI_BAD_BUFFER_SIZE EFIERR(4)
#define EFI_BUFFER_TOO_SMALL EFIERR(5)
#define EFI_NOT_READY EFIERR(6)
#define EFI_DEVICE_ERROR EFIERR(7)
#define EFI_OUT_OF_RESOURCES EFIERR(9)
#define EFI_NOT_FOUND EFIERR(14)

/* 16 bytes; the first three fields are little-endian numbers, Data4 is bytes in order. */
typedef struct {
  UINT32 Data1;
  UINT16 Data2;
  UINT16 Data3;
  UINT8 Data4[8];
} EFI_GUID;

CFGDB_STATIC_ASSERT(sizeof(EFI_GUID) == 16, "EFI_GUID is 16 bytes");
CFGDB_STATIC_ASSERT(sizeof(UINT64) == 8, "UINT64 is 8 bytes");

#endif /* CFGDB_PI_BASE_H */
