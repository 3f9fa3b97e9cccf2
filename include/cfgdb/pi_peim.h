/*
 * The pre-memory services table and PPI descriptors in the layout of the
 * PI standard, so that the module runs under a real PEI foundation. Only
 * the services the module calls have full prototypes; the others are kept
 * as opaque slots of the right width.
 */
#ifndef CFGDB_PI_PEIM_H
#define CFGDB_PI_PEIM_H

#include "pi_base.h"
#include "pi_ffs.h"

/* Sets out the contract between a module and the PEI foundation: the entry point receives
   PeiServices, a pointer to a pointer to the services table, and each typed service takes that
   same double pointer as its first argument. Interfaces are published by handing InstallPpi a list
   of descriptors, each pairing a GUID with an interface address, and are found again by GUID
   through LocatePpi. Callers reach a service purely by its offset in the table, so the order and
   width of the slots must not change; the IA-32 assertions at the end stop the build when a
   checked offset moves. */
typedef struct {
  UINT64 Signature;
  UINT32 Revision;
  UINT32 HeaderSize;
  UINT32 CRC32;
  UINT32 Reserved;
} EFI_TABLE_HEADER;

#define PEI_SERVICES_SIGNATURE 0x5652455320494550ULL /* "PEI SERV" */

#define EFI_PEI_PPI_DESCRIPTOR_PIC 0x00000001
#define EFI_PEI_PPI_DESCRIPTOR_PPI 0x00000010
#define EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK 0x00000020
#define EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH 0x00000040
#define EFI_PEI_PPI_DESCRIPTOR_NOTIFY_TYPES 0x00000060
/* InstallPpi is given no count, so the last descriptor of a list must carry this bit along with
   its type bits: 0x80000010 marks a final PPI entry. */
#define EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST 0x80000000

typedef struct {
  UINTN Flags;
  EFI_GUID *Guid;
  VOID *Ppi;
} EFI_PEI_PPI_DESCRIPTOR;

/* Named ahead of its body because the service prototypes take a pointer to the very table that
   holds them. */
typedef struct _EFI_PEI_SERVICES EFI_PEI_SERVICES;

typedef EFI_STATUS(EFIAPI *EFI_PEI_INSTALL_PPI)(CONST EFI_PEI_SERVICES **PeiServices,
                                                CONST EFI_PEI_PPI_DESCRIPTOR *PpiList);
/* Instance counts from 0 among the interfaces installed under one GUID; PpiDescriptor may be NULL
   when only the interface address is wanted. */
typedef EFI_STATUS(EFIAPI *EFI_PEI_LOCATE_PPI)(CONST EFI_PEI_SERVICES **PeiServices, CONST EFI_GUID *Guid,
                                               UINTN Instance, EFI_PEI_PPI_DESCRIPTOR **PpiDescriptor,
                                               VOID **Ppi);
typedef EFI_STATUS(EFIAPI *EFI_PEI_GET_HOB_LIST)(CONST EFI_PEI_SERVICES **PeiServices, VOID **HobList);
typedef EFI_STATUS(EFIAPI *EFI_PEI_CREATE_HOB)(CONST EFI_PEI_SERVICES **PeiServices, UINT16 Type, UINT16 Length,
                                               VOID **Hob);
typedef EFI_STATUS(EFIAPI *EFI_PEI_FFS_FIND_SECTION_DATA2)(CONST EFI_PEI_SERVICES **PeiServices,
                                                           EFI_SECTION_TYPE SectionType,
                                                           EFI_PEI_FILE_HANDLE FileHandle, VOID **SectionData);
typedef EFI_STATUS(EFIAPI *EFI_PEI_ALLOCATE_POOL)(CONST EFI_PEI_SERVICES **PeiServices, UINTN Size,
                                                  VOID **Buffer);

/* A service slot the module never calls. */
typedef VOID *EFI_PEI_UNUSED_SERVICE;

struct _EFI_PEI_SERVICES {
  EFI_TABLE_HEADER Hdr;
  EFI_PEI_INSTALL_PPI InstallPpi;
  EFI_PEI_UNUSED_SERVICE ReInstallPpi;
  EFI_PEI_LOCATE_PPI LocatePpi;
  EFI_PEI_UNUSED_SERVICE NotifyPpi;
  EFI_PEI_UNUSED_SERVICE GetBootMode;
  EFI_PEI_UNUSED_SERVICE SetBootMode;
  EFI_PEI_GET_HOB_LIST GetHobList;
  EFI_PEI_CREATE_HOB CreateHob;
  EFI_PEI_UNUSED_SERVICE FfsFindNextVolume;
  EFI_PEI_UNUSED_SERVICE FfsFindNextFile;
  EFI_PEI_FFS_FIND_SECTION_DATA2 FfsFindSectionData;
  EFI_PEI_UNUSED_SERVICE InstallPeiMemory;
  EFI_PEI_UNUSED_SERVICE AllocatePages;
  EFI_PEI_ALLOCATE_POOL AllocatePool;
  EFI_PEI_UNUSED_SERVICE CopyMem;
  EFI_PEI_UNUSED_SERVICE SetMem;
  EFI_PEI_UNUSED_SERVICE ReportStatusCode;
  EFI_PEI_UNUSED_SERVICE ResetSystem;
  /* A pointer to an interface rather than a function, as is PciCfg; each still takes one
     pointer-wide slot, which keeps the later offsets right. */
  VOID *CpuIo;
  VOID *PciCfg;
  EFI_PEI_UNUSED_SERVICE FfsFindFileByName;
  EFI_PEI_UNUSED_SERVICE FfsGetFileInfo;
  EFI_PEI_UNUSED_SERVICE FfsGetVolumeInfo;
  EFI_PEI_UNUSED_SERVICE RegisterForShadow;
  EFI_PEI_UNUSED_SERVICE FindSectionData3;
  EFI_PEI_UNUSED_SERVICE FfsGetFileInfo2;
  EFI_PEI_UNUSED_SERVICE ResetSystem2;
  EFI_PEI_UNUSED_SERVICE FreePages;
};

/* The PEI module entry point. */
typedef EFI_STATUS(EFIAPI *EFI_PEIM_ENTRY_POINT2)(EFI_PEI_FILE_HANDLE FileHandle,
                                                  CONST EFI_PEI_SERVICES **PeiServices);

#if defined(__i386__)
/* These numbers hold only for 4-byte pointers. A slot lies at 24 header bytes plus 4 times its
   index: AllocatePool has index 13, so 24 + 52 = 76, and all 28 slots end at 136. */
CFGDB_STATIC_ASSERT(sizeof(EFI_PEI_PPI_DESCRIPTOR) == 12, "PPI descriptor is 12 bytes on IA-32");
CFGDB_STATIC_ASSERT(offsetof(EFI_PEI_SERVICES, InstallPpi) == 24, "InstallPpi follows the table header");
CFGDB_STATIC_ASSERT(offsetof(EFI_PEI_SERVICES, LocatePpi) == 32, "LocatePpi slot");
CFGDB_STATIC_ASSERT(offsetof(EFI_PEI_SERVICES, GetHobList) == 48, "GetHobList slot");
CFGDB_STATIC_ASSERT(offsetof(EFI_PEI_SERVICES, CreateHob) == 52, "CreateHob slot");
CFGDB_STATIC_ASSERT(offsetof(EFI_PEI_SERVICES, FfsFindSectionData) == 64, "FfsFindSectionData slot");
CFGDB_STATIC_ASSERT(offsetof(EFI_PEI_SERVICES, AllocatePool) == 76, "AllocatePool slot");
CFGDB_STATIC_ASSERT(sizeof(EFI_PEI_SERVICES) == 136, "PEI services table size on IA-32");
#endif

#endif /* CFGDB_PI_PEIM_H */
