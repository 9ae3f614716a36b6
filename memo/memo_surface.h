// What a memo's shell draws on: the text in sight, the selection and the caret, in the
// coordinates of the view (pixels; x of text in 1/64 pixel, as the layouts measure it). One
// implementation per platform; the editor decides what goes where.
#pragma once

#include "line_layout.h"

#include <string_view>

struct MemoRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    friend bool operator==(const MemoRect&, const MemoRect&) = default;
};

class MemoSurface {
  public:
    virtual ~MemoSurface() = default;
    // Text in the normal colours, its line box starting at `top`.
    virtual void Text(Fixed x, int top, std::u16string_view text) = 0;
    // The selection's band, with the same text drawn over it in the selection's colours and
    // clipped to the band.
    virtual void Selected(const MemoRect& band, Fixed x, int top, std::u16string_view text) = 0;
    virtual void Caret(const MemoRect& box) = 0;
};

// What the editor asks of its shell as it changes.
class MemoHost {
  public:
    virtual ~MemoHost() = default;
    // The view's width and height in pixels, as they are now.
    virtual MemoRect View() const = 0;
    // What is in sight changed: draw again when convenient.
    virtual void Repaint() = 0;
    // Lines came at the end of a view that follows them: what is drawn moves up by `pixels`,
    // and the shell draws only what that uncovers. Never more than the view's height.
    virtual void ScrollUp(int pixels) = 0;
    // Only the band of the view from `top` to `bottom` (pixels) changed: draw it again.
    virtual void RepaintBand(int top, int bottom) = 0;
    // The scroll scales or the place changed: the bars show MemoEditor::Bar again.
    virtual void BarsChanged() = 0;
    // More to measure, or lines arrived: call MemoEditor::Sync once the loop is free.
    virtual void SyncLater() = 0;
    // The caret or the selection moved (for screen readers and the caret of the system).
    virtual void SelectionChanged(bool caretMoved, bool wasSelected) = 0;
};
