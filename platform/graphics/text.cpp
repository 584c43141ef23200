/*
 * Resolves a font name to a file, shapes one line of UTF-8 text with HarfBuzz and blends the
 * glyphs FreeType renders into RGBA memory. TextLine::create opens and sizes the face, shapes the
 * text once and stores the glyphs with their metrics; draw replays the stored glyphs and can be
 * called repeatedly. FontFileForName, create, draw and the TextLine destructor each take the text
 * lock, and the font lookup helpers rely on their caller holding it.
 */
#include "platform/graphics/text.h"

#include "platform/foundation/archivable_color.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-ft.h>
#include <hb.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace platform {
namespace {

// FreeType's library object and fontconfig are not safe for concurrent use;
// every text operation runs under this lock.
std::mutex& textMutex() {
  static std::mutex mutex;
  return mutex;
}

// Initialised once on first use. A failure is remembered as null for the rest of the process, and
// every later TextLine::create then returns nullptr.
FT_Library freeTypeLibrary() {
  static FT_Library library = [] {
    FT_Library created = nullptr;
    if (FT_Init_FreeType(&created) != 0) created = nullptr;
    return created;
  }();
  return library;
}

bool asksForSerif(const std::string& name) {
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  // Tested first because "sans-serif" also contains "serif".
  if (lower.find("sans") != std::string::npos) return false;
  return lower.find("times") != std::string::npos || lower.find("roman") != std::string::npos ||
         lower.find("serif") != std::string::npos || lower.find("georgia") != std::string::npos;
}

// fontconfig keeps its configuration and caches for the process; they are
// given back at exit.
void initialiseFontconfig() {
  static bool initialised = [] {
    FcInit();
    std::atexit(FcFini);
    return true;
  }();
  (void)initialised;
}

// fontconfig normally answers with the closest installed font even when the family is missing, so
// the matched family is returned too and the caller can tell a real hit from a substitute.
FontFile matchFamily(const std::string& family) {
  initialiseFontconfig();
  FontFile result;
  FcPattern* pattern = FcPatternCreate();
  if (!pattern) return result;
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  // FcFontMatch expects both substitutions to have been applied to the pattern beforehand.
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult matchResult = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pattern, &matchResult);
  if (match) {
    FcChar8* file = nullptr;
    FcChar8* matchedFamily = nullptr;
    int index = 0;
    if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file) {
      // The strings belong to the match pattern, so they are copied before it is destroyed.
      result.path = reinterpret_cast<const char*>(file);
      if (FcPatternGetInteger(match, FC_INDEX, 0, &index) == FcResultMatch) result.faceIndex = index;
      if (FcPatternGetString(match, FC_FAMILY, 0, &matchedFamily) == FcResultMatch && matchedFamily) {
        result.family = reinterpret_cast<const char*>(matchedFamily);
      }
    }
    FcPatternDestroy(match);
  }
  FcPatternDestroy(pattern);
  return result;
}

bool sameFamily(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// Needs the text lock held. The mutex is not recursive, so code already under the lock must call
// this and not FontFileForName.
FontFile fontFileLocked(const std::string& fontName) {
  // Platform names may carry a style after a hyphen ("Times-Roman").
  std::string family = fontName.substr(0, fontName.find('-'));
  FontFile exact = matchFamily(family);
  // A substitute is accepted only under the same family name, ignoring ASCII case; anything else
  // goes to the generic family. The serif test gets the full name, so "Roman" after the hyphen
  // still counts.
  if (!exact.path.empty() && sameFamily(exact.family, family)) return exact;
  FontFile fallback = matchFamily(asksForSerif(fontName) ? "serif" : "sans-serif");
  return fallback.path.empty() ? exact : fallback;
}

}  // namespace

TextAttributes TextAttributesFromDictionary(const Dictionary& dictionary) {
  TextAttributes attributes;
  // The current value is passed as the default, so the struct's initialisers remain the only place
  // where defaults are set.
  attributes.fontName = dictionary.stringForKey(kTextFontNameAttribute, attributes.fontName);
  attributes.pointSize = dictionary.doubleForKey(kTextFontSizeAttribute, attributes.pointSize);
  if (auto color = dictionary.objectForKeyAs<ArchivableColor>(kTextForegroundColorAttribute)) {
    attributes.foregroundColor = {color->redComponent(), color->greenComponent(), color->blueComponent(),
                                  color->alphaComponent()};
  }
  return attributes;
}

FontFile FontFileForName(const std::string& fontName) {
  std::lock_guard<std::mutex> lock(textMutex());
  return fontFileLocked(fontName);
}

// Owns the FreeType and HarfBuzz objects of one line. The destructor copes with a partly built
// object, which create relies on for its early returns, and has to run under the text lock.
struct TextLine::Impl {
  FT_Face face = nullptr;
  hb_font_t* font = nullptr;
  hb_buffer_t* buffer = nullptr;
  Color color;
  ~Impl() {
    if (buffer) hb_buffer_destroy(buffer);
    if (font) hb_font_destroy(font);
    if (face) FT_Done_Face(face);
  }
};

TextLine::TextLine(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

TextLine::~TextLine() {
  std::lock_guard<std::mutex> lock(textMutex());
  // Released explicitly while the lock is held; left to the member's own destruction, it would
  // happen after the lock is gone.
  impl_.reset();
}

std::unique_ptr<TextLine> TextLine::create(const std::string& utf8Text, const TextAttributes& attributes) {
  std::lock_guard<std::mutex> lock(textMutex());
  FT_Library library = freeTypeLibrary();
  // The negated comparison also turns away a NaN size.
  if (!library || !(attributes.pointSize > 0) || attributes.pointSize > 4096) return nullptr;
  FontFile file = fontFileLocked(attributes.fontName);
  if (file.path.empty()) return nullptr;

  auto impl = std::make_unique<Impl>();
  if (FT_New_Face(library, file.path.c_str(), file.faceIndex, &impl->face) != 0) return nullptr;
  // FreeType takes sizes in 1/64 point, so 12 points are passed as 768. At 72 dpi one point equals
  // one pixel.
  if (FT_Set_Char_Size(impl->face, 0, static_cast<FT_F26Dot6>(std::lround(attributes.pointSize * 64)), 72, 72) != 0) {
    return nullptr;
  }
  // Created after the size is set, because HarfBuzz takes its scale from the face at this moment.
  // The font holds its own reference to the face, so both are released separately.
  impl->font = hb_ft_font_create_referenced(impl->face);
  impl->buffer = hb_buffer_create();
  hb_buffer_add_utf8(impl->buffer, utf8Text.data(), static_cast<int>(utf8Text.size()), 0,
                     static_cast<int>(utf8Text.size()));
  // Shaping needs a direction and script, which are guessed here from the text itself.
  hb_buffer_guess_segment_properties(impl->buffer);
  hb_shape(impl->font, impl->buffer, nullptr, 0);
  impl->color = attributes.foregroundColor;

  unsigned int count = 0;
  hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(impl->buffer, &count);
  int64_t advance = 0;
  for (unsigned int i = 0; i < count; ++i) advance += positions[i].x_advance;

  std::unique_ptr<TextLine> line(new TextLine(std::move(impl)));
  FT_Face face = line->impl_->face;
  // Advances and metrics are in 1/64 pixel: a sum of 1600 is a width of 25.
  line->width_ = static_cast<double>(advance) / 64.0;
  line->ascent_ = static_cast<double>(face->size->metrics.ascender) / 64.0;
  // FreeType's descender is normally negative, below the baseline; the sign is turned to give a
  // distance.
  line->descent_ = -static_cast<double>(face->size->metrics.descender) / 64.0;
  return line;
}

void TextLine::draw(uint8_t* rgba, size_t width, size_t height, size_t bytesPerRow, double x,
                    double baselineFromBottom) const {
  if (!rgba || width == 0 || height == 0) return;
  std::lock_guard<std::mutex> lock(textMutex());
  FT_Face face = impl_->face;
  unsigned int count = 0;
  hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(impl_->buffer, &count);
  hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(impl_->buffer, &count);

  const Color& c = impl_->color;
  auto clamp01 = [](double v) { return v < 0 ? 0.0 : (v > 1 ? 1.0 : v); };
  const double alpha = clamp01(c.alpha);
  // Multiplying by alpha once here lets the loop scale all four channels by the glyph's coverage
  // alone.
  const double premultiplied[4] = {clamp01(c.red) * alpha, clamp01(c.green) * alpha, clamp01(c.blue) * alpha, alpha};

  // Baseline row counted from the top.
  const double baselineRow = static_cast<double>(height) - baselineFromBottom;
  // The pen is kept in 1/64 pixel like the advances, so fractions add up across glyphs and are not
  // lost at each one.
  int64_t penX = static_cast<int64_t>(std::llround(x * 64.0));
  for (unsigned int i = 0; i < count; ++i) {
    // After shaping, codepoint holds a glyph index, not a character. Each load overwrites the
    // face's single glyph slot, hence the lock during drawing. A glyph that fails is skipped, but
    // the pen still advances.
    if (FT_Load_Glyph(face, infos[i].codepoint, FT_LOAD_DEFAULT) == 0 &&
        FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) == 0) {
      const FT_Bitmap& glyph = face->glyph->bitmap;
      const int64_t left = (penX + positions[i].x_offset) / 64 + face->glyph->bitmap_left;
      // bitmap_top counts upwards from the baseline while rows count downwards. With height 20, a
      // baseline 5 from the bottom and bitmap_top 9, the glyph starts at row 15 - 9 = 6.
      const int64_t top =
          static_cast<int64_t>(std::floor(baselineRow - positions[i].y_offset / 64.0)) - face->glyph->bitmap_top;
      for (unsigned int gy = 0; gy < glyph.rows; ++gy) {
        const int64_t row = top + gy;
        if (row < 0 || row >= static_cast<int64_t>(height)) continue;
        // Rows are pitch bytes apart, which can differ from the glyph's width.
        const uint8_t* coverageRow = glyph.buffer + static_cast<ptrdiff_t>(gy) * glyph.pitch;
        uint8_t* out = rgba + static_cast<size_t>(row) * bytesPerRow;
        for (unsigned int gx = 0; gx < glyph.width; ++gx) {
          const int64_t column = left + gx;
          if (column < 0 || column >= static_cast<int64_t>(width)) continue;
          const double coverage = coverageRow[gx] / 255.0;
          if (coverage <= 0) continue;
          uint8_t* pixel = out + static_cast<size_t>(column) * 4;
          const double sourceAlpha = premultiplied[3] * coverage;
          for (int k = 0; k < 4; ++k) {
            // White at alpha 0.5 with full coverage over a value of 100 gives 127.5 + 50 = 177.5,
            // stored as 178.
            const double value = premultiplied[k] * coverage * 255.0 + pixel[k] * (1.0 - sourceAlpha);
            pixel[k] = static_cast<uint8_t>(std::clamp(std::lround(value), 0L, 255L));
          }
        }
      }
    }
    penX += positions[i].x_advance;
  }
}

}  // namespace platform
