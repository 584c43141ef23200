/*
 * Exercises font lookup, line measurement, glyph drawing and attribute parsing through the public
 * text interface. Sizes are checked against loose bounds because the metrics depend on the font
 * that is found. The drawing test takes its buffer size from the line's own metrics and then
 * inspects the pixels, so it relies on measuring as well. Pixels are four bytes each, with alpha
 * last.
 */
#include "platform/graphics/text.h"

// The foundation's colour and geometry must not clash with the graphics layer's.
#include "platform/foundation/archivable_color.h"
#include "platform/foundation/geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace platform {
namespace {

// The third case asks for a family by its own name and must get it back, so the fallback may not
// swallow an exact match.
TEST(FontFileForName, UnknownNamesFallBackToSansOrSerif) {
  struct Case {
    const char* name;
    const char* family;
  } cases[] = {
      {"Lucida Grande", "DejaVu Sans"},
      {"Times-Roman", "DejaVu Serif"},
      {"DejaVu Sans Mono", "DejaVu Sans Mono"},
  };
  for (const Case& c : cases) {
    FontFile file = FontFileForName(c.name);
    EXPECT_FALSE(file.path.empty()) << c.name;
    EXPECT_EQ(file.family, c.family) << c.name;
  }
}

TEST(TextLine, MeasuresWidthAscentAndDescent) {
  TextAttributes attributes;
  attributes.fontName = "Lucida Grande";
  attributes.pointSize = 40;
  auto line = TextLine::create("00:00:00:00", attributes);
  ASSERT_TRUE(line);
  EXPECT_GT(line->typographicWidth(), 100);
  EXPECT_GT(line->ascent(), 20);
  EXPECT_GT(line->descent(), 0);
  auto longer = TextLine::create("00:00:00:00 00", attributes);
  EXPECT_GT(longer->typographicWidth(), line->typographicWidth());
  // Empty text still has to yield a line, since the result is dereferenced at once; its width is
  // exactly 0.
  EXPECT_EQ(TextLine::create("", attributes)->typographicWidth(), 0);
}

TEST(TextLine, DrawsPremultipliedGlyphsInsideTheArea) {
  TextAttributes attributes;
  attributes.pointSize = 30;
  attributes.foregroundColor = {1, 0, 0, 1};
  auto line = TextLine::create("H", attributes);
  ASSERT_TRUE(line);
  // Rounding up keeps the last partly covered column: a width of 21.3 needs 22 pixels.
  const size_t width = static_cast<size_t>(std::ceil(line->typographicWidth()));
  const size_t height = static_cast<size_t>(std::ceil(line->ascent() + line->descent()));
  std::vector<uint8_t> rgba(width * height * 4, 0);
  line->draw(rgba.data(), width, height, width * 4, 0, line->descent());
  size_t opaque = 0;
  for (size_t i = 0; i < rgba.size(); i += 4) {
    EXPECT_LE(rgba[i], rgba[i + 3]);  // premultiplied: red never above alpha
    EXPECT_EQ(rgba[i + 1], 0);
    if (rgba[i + 3] == 255) {
      ++opaque;
      EXPECT_EQ(rgba[i], 255);
    }
  }
  EXPECT_GT(opaque, 20u);
  // Drawing far outside writes nothing.
  std::vector<uint8_t> untouched(width * height * 4, 0);
  line->draw(untouched.data(), width, height, width * 4, -1000, -1000);
  EXPECT_EQ(untouched, std::vector<uint8_t>(width * height * 4, 0));
}

TEST(TextAttributesFromDictionary, ReadsFontSizeAndColour) {
  Dictionary dictionary{{kTextFontNameAttribute, Value("Times-Roman")},
                        {kTextFontSizeAttribute, Value(54.0)},
                        {kTextForegroundColorAttribute, Value(ArchivableColor::colorWithRed(1, 0.5, 0, 1))}};
  TextAttributes attributes = TextAttributesFromDictionary(dictionary);
  EXPECT_EQ(attributes.fontName, "Times-Roman");
  EXPECT_EQ(attributes.pointSize, 54.0);
  EXPECT_EQ(attributes.foregroundColor.green, 0.5);
  // A string where a number is expected leaves the default size in place.
  TextAttributes defaults = TextAttributesFromDictionary({{kTextFontSizeAttribute, Value("big")}});
  EXPECT_EQ(defaults.pointSize, TextAttributes{}.pointSize);
}

}  // namespace
}  // namespace platform
