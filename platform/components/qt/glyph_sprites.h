// The memo's ASCII text, drawn as Qt draws a run of glyphs but at a fraction of the cost: each
// glyph, at each of the sub-pixel places Qt tells apart, is drawn once by Qt itself on the
// colour behind the text, and a run is made of copies of those pixels wherever Qt would have
// drawn the glyph onto that colour alone. Anywhere else (another glyph's ink or the caret
// under it, a clip that is not a rectangle, a scaled or rotated painter, a surface that is not
// an image of 32-bit pixels) the glyph is left to Qt, so what shows is always Qt's own pixels.
#pragma once

#include <QColorSpace>
#include <QImage>
#include <QList>
#include <QPointF>
#include <QRawFont>
#include <QRgba64>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

class QPainter;

class GlyphSprites {
  public:
    explicit GlyphSprites(const QFont& font);
    ~GlyphSprites();
    GlyphSprites(const GlyphSprites&) = delete;
    GlyphSprites& operator=(const GlyphSprites&) = delete;

    // Whether every character of `text` is ASCII with a glyph of its own in the font: what
    // Draw takes.
    bool Takes(std::u16string_view text) const;
    // Draws `text` in the painter's pen, as QPainter::drawGlyphRun draws it from `x` (1/64
    // pixel) on the baseline `baseline`, each character `advance[c]` (1/64 pixel) after the one
    // before. `background` is the colour the painter filled behind the text.
    void Draw(QPainter& painter, std::int64_t x, int baseline, std::u16string_view text,
              const std::int64_t (&advance)[128], const QColor& background);

    // For tests: with copying off every run is left to Qt; how many glyphs were copied so far.
    static void SetCopying(bool on);
    static std::uint64_t Copied();

  private:
    // Where a glyph covers any pixel, from the pixel its place falls in on the baseline: a box,
    // and in each of its rows the pixels from the first covered to the last.
    struct Box {
        std::int16_t left = 0, top = 0, width = 0, height = 0;
        std::uint32_t rows = 0; // its first row in spans_
    };
    struct Span {
        std::int16_t from = 0, count = 0; // from the box's left
    };
    // The glyphs drawn so far in one pen on one background into one kind of image.
    struct Colours;
    struct Target;

    bool Prepare();
    bool Aim(QPainter& painter, const QColor& background, Target& target) const;
    Colours* ColoursFor(const Target& target, QRgba64 pen, QRgba64 background);
    bool Make(Colours& colours);
    QImage Render(const std::vector<std::uint32_t>& sprites, QImage::Format format,
                  const QColorSpace& space, QRgba64 pen, QRgba64 background) const;
    void DrawByQt(QPainter& painter, std::int64_t x, int baseline, std::u16string_view text,
                  const std::int64_t (&advance)[128]);

    QRawFont font_;
    quint32 index_[128] = {};
    // Found when first needed: the classes of 1/64-pixel fractions that Qt draws alike, and
    // the cells glyphs are drawn in; a sprite is a glyph at a class, glyph * classes_ + class.
    int state_ = 0; // 0 not yet, 1 ready, -1 left to Qt
    int hints_ = 0; // the render hints of a new painter, which the sprites are drawn with
    int classOf_[64] = {};
    int classes_ = 0;
    int fraction_[64] = {}; // a fraction of each class
    int cellLeft_ = 0, cellTop_ = 0, cellWidth_ = 0, cellHeight_ = 0;
    std::vector<Box> boxes_;
    std::vector<char> boxed_; // whether a sprite's box is known
    std::vector<Span> spans_;
    std::vector<std::unique_ptr<Colours>> colours_;
    std::vector<std::uint32_t> run_, missing_; // a run's sprites, and those not drawn yet
    QList<quint32> indexes_;
    QList<QPointF> positions_;
};
