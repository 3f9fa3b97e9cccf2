// Fuzz target: any bytes through CheckImage, as `cfgdb check` reads a file.
// An image the checker passes is then started in the simulated foundation
// and every token is read, under every SKU id the checker considers, with
// the getter of its own width and with the size members; the sanitizer
// build poisons the memory around the HOBs, so a read or write outside the
// working database is caught where it happens. The module's answers must
// agree with what ImageView decoded: a sound image has one meaning.
#include <cfgdb/config_database.h>
#include <cfgdb/config_ppi.h>
#include <cfgdb/pi_hob.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "cfgdb_imagecheck/check_image.h"
#include "module/entry/entry.h"
#include "sim/foundation.h"
#include "sim/start_module.h"

namespace {

using cfgdb::check::DecodedToken;
using cfgdb::check::ImageView;
using cfgdb::check::ValueKind;

[[noreturn]] void Broken(const char *What, std::uint32_t Token, std::uint8_t Sku) {
  std::fprintf(stderr, "check target: token %u under SKU %u: %s\n", Token, Sku, What);
  std::abort();
}

template <typename Table>
const Table *Locate(cfgdb::sim::Foundation &At, const EFI_GUID &Guid) {
  const EFI_PEI_SERVICES **Services = At.ServicesPointer();
  VOID *Ppi = nullptr;
  return (*Services)->LocatePpi(Services, &Guid, 0, nullptr, &Ppi) == EFI_SUCCESS ? static_cast<const Table *>(Ppi)
                                                                                  : nullptr;
}

std::vector<std::uint8_t> Pattern(std::size_t Length, std::uint8_t Seed) {
  std::vector<std::uint8_t> Bytes(Length);
  for (std::size_t Index = 0; Index < Length; ++Index) Bytes[Index] = static_cast<std::uint8_t>(Seed + Index * 13);
  return Bytes;
}

// Fixed-address bytes and variables for every element, so that each read
// has something to find. False when the foundation cannot place them (an
// address it does not offer); such an image is not played.
bool Furnish(cfgdb::sim::Foundation &At, const ImageView &View) {
  for (std::uint32_t Token = 1; Token <= View.TokenCount(); ++Token) {
    const DecodedToken Decoded = View.Decode(Token);
    for (const cfgdb::check::DecodedElement &Element : Decoded.Elements) {
      if (Element.FixedAddress && Decoded.AreaSize != 0 &&
          At.Fixed().Place(*Element.FixedAddress, Pattern(Decoded.AreaSize, 0x40)).IsError()) {
        return false;
      }
      if (Element.Variable && Element.Variable->VendorGuid && Element.Variable->NameText) {
        EFI_GUID Vendor;
        std::memcpy(&Vendor, Element.Variable->VendorGuid->data(), sizeof(Vendor));
        At.Variables().Set(Vendor, std::u16string_view(*Element.Variable->NameText),
                           Pattern(Element.Variable->ValueOffset + Decoded.AreaSize, 0x80));
      }
    }
  }
  return true;
}

void ReadEveryToken(const PEI_PCD_EXTENDED_PPI &Extended, const std::uint8_t *Db, const ImageView &View,
                    std::uint8_t Sku) {
  for (std::uint32_t Token = 1; Token <= View.TokenCount(); ++Token) {
    const DecodedToken Decoded = View.Decode(Token, Sku);
    const UINTN Size = Extended.GetLocalSize(Token);
    const std::uint32_t Expected = Decoded.DatumSize != 0 ? Decoded.DatumSize : Decoded.CurrentSize.value_or(0);
    if (Size != Expected) Broken("GetLocalSize differs from the decoded size", Token, Sku);
    switch (Decoded.DatumSize) {
      case 1:
        (void)Extended.GetLocal8(Token);
        (void)Extended.GetLocalBool(Token);
        break;
      case 2:
        (void)Extended.GetLocal16(Token);
        break;
      case 4:
        (void)Extended.GetLocal32(Token);
        break;
      case 8:
        (void)Extended.GetLocal64(Token);
        break;
      default:
        break;
    }
    const auto *At = static_cast<const std::uint8_t *>(Extended.GetLocalPtr(Token));
    if (!Decoded.Selected) Broken("a sound token has no element for the SKU", Token, Sku);
    if (Decoded.Kind == ValueKind::Fixed) {
      if (reinterpret_cast<std::uintptr_t>(At) != *Decoded.Selected->FixedAddress) {
        Broken("GetLocalPtr differs from ValueAddress", Token, Sku);
      }
    } else if (At != Db + *Decoded.Selected->Value) {
      Broken("GetLocalPtr differs from the decoded value area", Token, Sku);
    }
    // The whole value area is readable (a byte outside the HOBs is
    // poisoned), and a value nothing has written holds the image's bytes.
    std::vector<std::uint8_t> Read(At, At + Decoded.AreaSize);
    if (Decoded.Kind == ValueKind::Data || Decoded.Kind == ValueKind::String) {
      std::vector<std::uint8_t> ImageBytes(Decoded.AreaSize);
      if (!View.Gather(*Decoded.Selected->Value, Decoded.AreaSize, ImageBytes.data()) || ImageBytes != Read) {
        Broken("the value differs from the image's bytes", Token, Sku);
      }
    }
  }
}

void ReadEveryMapping(const PEI_PCD_EXTENDED_PPI &Extended, const ImageView &View) {
  for (std::uint32_t Entry = 0; Entry < View.ExternalTokenCount(); ++Entry) {
    const std::uint64_t At =
        View.ExternalMapOffset() + static_cast<std::uint64_t>(sizeof(EXTERNAL_TOKEN_ENTRY)) * Entry;
    const std::uint32_t External = *View.U32(At + offsetof(EXTERNAL_TOKEN_ENTRY, ExternalToken));
    const std::uint32_t Local = *View.U16(At + offsetof(EXTERNAL_TOKEN_ENTRY, LocalToken));
    EFI_GUID Space;
    std::memcpy(&Space, View.Guid(*View.U16(At + offsetof(EXTERNAL_TOKEN_ENTRY, SpaceIndex)))->data(), sizeof(Space));
    if (Extended.GetSize(&Space, External) != Extended.GetLocalSize(Local)) {
      Broken("GetSize through the map differs from GetLocalSize", Local, View.CurrentSkuId());
    }
    if (Extended.GetPtr(&Space, External) != Extended.GetLocalPtr(Local)) {
      Broken("GetPtr through the map differs from GetLocalPtr", Local, View.CurrentSkuId());
    }
    // The GUID getter of the token's own width answers as the local one.
    bool Same = true;
    switch (View.Decode(Local).DatumSize) {
      case 1:
        Same = Extended.Get8(&Space, External) == Extended.GetLocal8(Local) &&
               Extended.GetBool(&Space, External) == Extended.GetLocalBool(Local);
        break;
      case 2:
        Same = Extended.Get16(&Space, External) == Extended.GetLocal16(Local);
        break;
      case 4:
        Same = Extended.Get32(&Space, External) == Extended.GetLocal32(Local);
        break;
      case 8:
        Same = Extended.Get64(&Space, External) == Extended.GetLocal64(Local);
        break;
      default:
        break;
    }
    if (!Same) Broken("a getter through the map differs from the local one", Local, View.CurrentSkuId());
  }
  // Both walks end: every step moves on, so TokenCount + 1 steps suffice.
  UINTN Token = 0;
  for (std::uint32_t Step = 0; Extended.GetNextToken(nullptr, &Token) == EFI_SUCCESS && Token != 0; ++Step) {
    if (Step > View.TokenCount()) Broken("GetNextToken does not end", static_cast<std::uint32_t>(Token), 0);
  }
  const EFI_GUID *Space = nullptr;
  for (std::uint32_t Step = 0; Extended.GetNextTokenSpace(&Space) == EFI_SUCCESS && Space != nullptr; ++Step) {
    if (Step > View.SpaceGuidCount()) Broken("GetNextTokenSpace does not end", 0, 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *Data, std::size_t Size) {
  const std::span<const std::uint8_t> Image(Data, Size);
  const std::vector<cfgdb::check::Violation> Found = cfgdb::check::CheckImage(Image);
  for (const cfgdb::check::Violation &Each : Found) {
    if (Each.What.empty() || Each.Field.empty()) Broken("a violation without words", Each.Token.value_or(0), 0);
  }
  if (cfgdb::check::HasError(Found)) {
    return 0;
  }

  const ImageView View(Image);
  cfgdb::sim::Foundation At;
  if (!Furnish(At, View)) {
    return 0;
  }
  const EFI_PEI_FILE_HANDLE File = At.AddModuleFile(Image);
  if (cfgdb::sim::StartModule(At, ConfigServiceEntry, File) != EFI_SUCCESS) {
    Broken("the module refused an image the checker passed", 0, 0);
  }
  const EFI_GUID ExtendedGuid = PEI_PCD_EXTENDED_PPI_GUID_INIT;
  const EFI_GUID DatabaseGuid = CONFIG_DATABASE_HOB_GUID_INIT;
  const PEI_PCD_EXTENDED_PPI *Extended = Locate<PEI_PCD_EXTENDED_PPI>(At, ExtendedGuid);
  const std::vector<cfgdb::sim::HobView> Hobs = At.Hobs().FindGuid(DatabaseGuid);
  if (Extended == nullptr || Hobs.empty()) Broken("the module started without its interface or database", 0, 0);
  const std::uint8_t *Db = Hobs.front().Address + sizeof(EFI_HOB_GUID_TYPE);

  ReadEveryMapping(*Extended, View);
  for (const std::uint8_t Sku : cfgdb::check::CheckedSkuIds(View)) {
    Extended->SetSku(Sku);
    ReadEveryToken(*Extended, Db, View, Sku);
  }
  return 0;
}
