// Module tests whose image comes from the image builder: a test adds tokens
// to Builder, then Boot() builds the image and starts the module on it; Img
// tells where each token landed.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "imagebuilder/image_builder.h"
#include "started_module.h"

namespace cfgdb::test {

// A token description set field by field, independent of the order in
// which the builder declares its fields.
inline image::TokenDef MakeDef(image::Kind K, unsigned DatumSize, std::optional<std::uint16_t> MaxSize, bool Sku,
                               std::vector<image::Element> Elements,
                               std::optional<std::uint32_t> KindBits = std::nullopt) {
  image::TokenDef Def;
  Def.TokenKind = K;
  Def.DatumSize = DatumSize;
  Def.MaxSize = MaxSize;
  Def.Sku = Sku;
  Def.Elements = std::move(Elements);
  Def.KindBits = KindBits;
  return Def;
}

// Builds Builder's image into Img and starts the module on it in Run: the
// opening of every module test that brings its own builder. A build that
// fails, or a start that does, is a fatal failure, so a caller wraps the
// call in ASSERT_NO_FATAL_FAILURE.
inline void BuildAndStart(ModuleRun &Run, const image::ImageBuilder &Builder, image::Image &Img) {
  auto Built = Builder.Build();
  ASSERT_FALSE(Built.IsError()) << Built.GetError().Message;
  Img = Built.ReleaseValue();
  ASSERT_EQ(Run.Start(Img.Bytes), EFI_SUCCESS);
}

class BuiltModule : public StartedModule {
 protected:
  // Header bytes 0-19 hold 0xAB, so that a read that takes the header for a
  // value, or a descriptor read from outside the token table that points
  // there, answers something other than 0.
  BuiltModule() { Builder.Header().Unused0.fill(0xAB); }

  void Boot() { BuildAndStart(*this, Builder, Img); }

  image::ImageBuilder Builder;
  image::Image Img;
};

}  // namespace cfgdb::test
