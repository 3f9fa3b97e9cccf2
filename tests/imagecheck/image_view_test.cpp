// What ImageView decodes for a token and a SKU id: the same positions,
// offsets and sizes the module serves.
#include "cfgdb_imagecheck/image_view.h"

#include <gtest/gtest.h>

#include "imagebuilder/image_builder.h"

namespace cfgdb::check {
namespace {

using image::Bytes;

TEST(ImageView, DecodesSkuBuffersAndRunsAsTheModuleDoes) {
  image::ImageBuilder B;
  B.Header().CurrentSku = 9;
  B.Header().ZeroInitLength = 4;
  const image::Token Typed = B.Data32(5);
  const image::Token Blob = B.Buffer(Bytes{1, 2}, 4);
  // SKU ids 3 and 0: SKU 9 is served position 1 (id 0), and so is its size.
  const image::Token PerSku = B.BufferSku(4, {{3, Bytes{1}}, {0, Bytes{1, 2, 3}}});
  const image::Token Fixed = B.Fixed(0, 0x00800000, 6);
  const image::Token Tail = B.Data16(0);
  B.Def(Tail).ZeroTail = true;
  auto Built = B.Build();
  ASSERT_FALSE(Built.IsError()) << Built.GetError().Message;
  const image::Image &Img = Built.Value();
  const ImageView View(Img.Bytes);

  EXPECT_EQ(View.DatabaseLength(), Img.Bytes.size() + 4);
  const DecodedToken T1 = View.Decode(Img.Number(Typed));
  EXPECT_EQ(T1.Kind, ValueKind::Data);
  EXPECT_EQ(T1.AreaSize, 4u);
  EXPECT_FALSE(T1.RunStart);
  EXPECT_EQ(T1.Selected->Value, Img.Value(Typed));

  const DecodedToken T2 = View.Decode(Img.Number(Blob));
  EXPECT_EQ(T2.RunStart, 0u);
  EXPECT_EQ(T2.MaxSize, 4u);
  EXPECT_EQ(T2.CurrentSize, 2u);

  const DecodedToken T3 = View.Decode(Img.Number(PerSku));
  EXPECT_EQ(T3.RunStart, 2u);
  EXPECT_EQ(T3.SkuIds, (std::vector<std::uint8_t>{3, 0}));
  EXPECT_EQ(T3.Position, 1u);
  EXPECT_EQ(T3.CurrentSize, 3u);
  EXPECT_EQ(T3.Selected->Value, Img.Value(PerSku, 1));
  const DecodedToken T3For3 = View.Decode(Img.Number(PerSku), 3);
  EXPECT_EQ(T3For3.Position, 0u);
  EXPECT_EQ(T3For3.CurrentSize, 1u);

  const DecodedToken T4 = View.Decode(Img.Number(Fixed));
  EXPECT_EQ(T4.RunStart, 5u);
  EXPECT_EQ(T4.CurrentSize, 6u);  // a fixed buffer's current size is its maximum
  EXPECT_EQ(T4.Selected->FixedAddress, 0x00800000u);

  const DecodedToken T5 = View.Decode(Img.Number(Tail));
  EXPECT_GE(*T5.Selected->Value, Img.Bytes.size());
  EXPECT_TRUE(T5.Violations.empty());
  EXPECT_EQ(View.U16(*T5.Selected->Value), 0u);       // the zero tail reads as 0
  EXPECT_FALSE(View.U16(View.DatabaseLength() - 1));  // one byte inside, one outside
}

TEST(ImageView, PositionFallsBackToSkuZeroThenToTheFirst) {
  EXPECT_EQ(ImageView::ChoosePosition({5, 0, 7}, 7), 2u);
  EXPECT_EQ(ImageView::ChoosePosition({5, 0, 7}, 9), 1u);
  EXPECT_EQ(ImageView::ChoosePosition({5, 7}, 9), 0u);
  EXPECT_FALSE(ImageView::ChoosePosition({}, 0));
}

}  // namespace
}  // namespace cfgdb::check
