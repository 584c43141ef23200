// One line of text laid out with a named font, measured and drawn into 8-bit
// premultiplied RGBA memory. Fonts are found through fontconfig; a name that
// the machine does not have ("Lucida Grande", "Times-Roman") resolves to the
// closest sans or serif face installed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/foundation/value.h"

namespace platform {

// A colour in the device RGB space, components 0…1.
struct Color {
  double red = 0;
  double green = 0;
  double blue = 0;
  double alpha = 1;
};

// The text attributes the system's renderers use: font by name and size in
// points (one point is one pixel), and the colour of the glyphs.
struct TextAttributes {
  std::string fontName = "Helvetica";
  double pointSize = 12;
  Color foregroundColor{0, 0, 0, 1};
};

// Keys of a text attribute dictionary: the font's name (text) and size in
// points (number), and the glyph colour (an ArchivableColor object).
inline constexpr const char* kTextFontNameAttribute = "NSFontName";
inline constexpr const char* kTextFontSizeAttribute = "NSFontSize";
inline constexpr const char* kTextForegroundColorAttribute = "NSColor";

// The attributes a dictionary gives; absent or ill-typed entries keep the
// defaults of TextAttributes.
TextAttributes TextAttributesFromDictionary(const Dictionary& attributes);

// A string with the attributes it is drawn with.
struct AttributedString {
  std::string string;
  TextAttributes attributes;
};

// The font file fontconfig chooses for a family name; empty when fontconfig
// finds nothing at all. Names that ask for a serif face ("Times", "Roman",
// "Serif") fall back to the serif default, every other name to sans.
struct FontFile {
  std::string path;
  int faceIndex = 0;
  std::string family;
};
FontFile FontFileForName(const std::string& fontName);

class TextLine {
 public:
  // nullptr when no font can be loaded.
  static std::unique_ptr<TextLine> create(const std::string& utf8Text, const TextAttributes& attributes);
  ~TextLine();
  TextLine(const TextLine&) = delete;
  TextLine& operator=(const TextLine&) = delete;

  // Sum of the glyph advances, in pixels.
  double typographicWidth() const { return width_; }
  // Distances of the font's ascender above and descender below the baseline.
  double ascent() const { return ascent_; }
  double descent() const { return descent_; }

  // Draws the glyphs source-over into premultiplied R, G, B, A rows (top row
  // first). The pen starts at x; the baseline lies baselineFromBottom rows
  // above the bottom edge, as in a drawing space whose origin is the
  // bottom-left corner. Nothing is written outside the given area.
  void draw(uint8_t* rgba, size_t width, size_t height, size_t bytesPerRow, double x, double baselineFromBottom) const;

 private:
  struct Impl;
  explicit TextLine(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  double width_ = 0;
  double ascent_ = 0;
  double descent_ = 0;
};

}  // namespace platform
