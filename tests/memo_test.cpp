// The memo as a user meets it: its lines, scrolling, selection and copying.
#include "components.h"
#include "glyph_sprites.h"
#include "memo_view.h"

#include "test_app.h"
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPaintEngine>
#include <QPainter>
#include <QProxyStyle>
#include <QScreen>
#include <QScrollBar>
#include <QStyleFactory>
#include <QTimer>
#include <QWheelEvent>

#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace {

class Memo : public testing::Test {
  protected:
    static void SetUpTestSuite() { app = &TestApplication(); }
    void SetUp() override {
        form = std::make_unique<TForm>();
        form->SetClientSize(342, 374);
        memo = new TMemo(form.get());
        memo->SetBounds(0, 20, 342, 354);
        form->SetVisible(true);
        view = memo->View();
    }
    void Key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString& text = {}) {
        QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
        QApplication::sendEvent(view, &press);
    }
    void Mouse(QEvent::Type type, QPoint at, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QMouseEvent event(type, at, view->viewport()->mapToGlobal(at), Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                          modifiers);
        QApplication::sendEvent(view->viewport(), &event);
    }
    QString Clipboard() { return QApplication::clipboard()->text(); }
    // The window as the screen shows it, and as a fresh paint of the whole of it gives.
    QImage OnScreen() const {
        QWidget* window = form->Widget();
        return window->screen()
            ->grabWindow(window->winId())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    }
    QImage FreshPaint() const {
        return form->Widget()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }

    static TApplication* app;
    std::unique_ptr<TForm> form;
    TMemo* memo = nullptr;
    MemoView* view = nullptr;
};
TApplication* Memo::app = nullptr;

TEST_F(Memo, LinesComeBackAsAddedWhateverTheirLength) {
    const std::string longLine = std::string(19990, 'x') + "<02>ABCDEF";
    const std::string sjis = "\x8a\x4a\x8e\x6e"; // bytes read back as bytes, not as text
    memo->Lines->Add("");
    memo->Lines->Add(longLine);
    memo->Lines->Add(sjis);
    memo->Lines->Add(std::string(3u << 20, 'y')); // larger than a storage chunk
    memo->Lines->Add("after");
    ASSERT_EQ(memo->Lines->Count(), 5);
    EXPECT_EQ(memo->Lines->Strings(0), AnsiString(""));
    EXPECT_EQ(memo->Lines->Strings(1).Length(), 20000);
    EXPECT_EQ(memo->Lines->Strings(1), AnsiString(longLine));
    EXPECT_EQ(memo->Lines->Strings(2), AnsiString(sjis));
    EXPECT_EQ(memo->Lines->Strings(3).Length(), 3 << 20);
    EXPECT_EQ(memo->Lines->Strings(4), AnsiString("after"));
    EXPECT_EQ(memo->Lines->Strings(5), AnsiString("")); // out of range: empty, no crash
    EXPECT_EQ(memo->Lines->Strings(-1), AnsiString(""));
    memo->Clear();
    EXPECT_EQ(memo->Lines->Count(), 0);
}

TEST_F(Memo, ScrollRangesFollowAddAndClear) {
    for (int i = 0; i < 100; ++i)
        memo->Lines->Add("line " + std::to_string(i));
    view->SyncScrollBars();
    QScrollBar* v = view->verticalScrollBar();
    QScrollBar* h = view->horizontalScrollBar();
    const int rows = view->viewport()->height() / view->LineHeight();
    EXPECT_EQ(v->maximum(), 100 - rows);
    EXPECT_EQ(v->value(), v->maximum()) << "a log at its end follows new lines";
    EXPECT_EQ(h->maximum(), 0);

    memo->Lines->Add(std::string(500, 'W'));
    view->SyncScrollBars();
    EXPECT_GT(h->maximum(), 0);
    EXPECT_EQ(h->maximum(), view->WidestLine() + 4 - view->viewport()->width());

    v->setValue(0); // the user scrolled up: new lines do not pull the view away
    memo->Lines->Add("more");
    view->SyncScrollBars();
    EXPECT_EQ(v->value(), 0);

    memo->Clear();
    view->SyncScrollBars();
    EXPECT_EQ(v->maximum(), 0);
    EXPECT_EQ(h->maximum(), 0);
}

// Ticks move what is drawn and draw only the rows of new lines: what is on the screen after
// each must be what drawing the whole view afresh gives, the bars included.
TEST_F(Memo, WhatTicksLeaveOnTheScreenIsWhatAFreshPaintShows) {
    auto settle = [&] {
        for (int i = 0; i < 3; ++i)
            QApplication::processEvents();
    };
    struct Tick {
        const char* what;
        int lines;
        std::function<void()> before;
    };
    int n = 0;
    const Tick ticks[] = {
        {"the first lines", 3, nullptr},
        {"lines filling the view", 20, nullptr},
        {"one line past the end", 1, nullptr},
        {"a few lines", 4, nullptr},
        {"more than a screenful", 40, nullptr},
        {"lines while the user looks higher", 5, [&] { view->verticalScrollBar()->setValue(10); }},
        {"lines once back at the end", 3,
         [&] { view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum()); }},
        {"a long line", 1, nullptr},
        {"lines with a selection", 2,
         [&] {
             view->Select({70, 3}, {75, 4});
         }},
    };
    for (const Tick& tick : ticks) {
        SCOPED_TRACE(tick.what);
        if (tick.before) tick.before();
        settle();
        for (int i = 0; i < tick.lines; ++i, ++n)
            memo->Lines->Add(n == 76 ? std::string(3000, 'W')
                                     : "line " + std::to_string(n) + " <02>ABC");
        settle();
        const QImage shown = OnScreen();
        ASSERT_FALSE(shown.isNull());
        EXPECT_TRUE(shown == FreshPaint()) << "the screen differs from a fresh paint";
    }
}

// The style of a bar under test: Fusion, telling how many lines of the bar it was asked to draw,
// and with a grip in the middle of the slider when asked for one.
class BarStyle : public QProxyStyle {
  public:
    explicit BarStyle(bool grip) : QProxyStyle(QStyleFactory::create("Fusion")), grip_(grip) {}
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                            QPainter* painter, const QWidget* widget) const override {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        if (control != CC_ScrollBar) return;
        const QRegion clip = painter->paintEngine()->systemClip();
        drawn += clip.isEmpty() ? widget->height() : clip.boundingRect().height();
        ++drawings;
        if (grip_) {
            const QRect slider = subControlRect(control, option, SC_ScrollBarSlider, widget);
            painter->fillRect(slider.left(), slider.center().y() - 1, slider.width(), 3, Qt::red);
        }
    }
    mutable int drawn = 0, drawings = 0;

  private:
    bool grip_;
};

// The tall slider of a short log shrinks at every tick: where the style draws the rest of the bar
// alike, only the end that moved is drawn again (the far one stays at the end of the groove); a
// grip in the middle, which moves, has the bar drawn as far as the slider reaches. Either way the
// screen shows what a fresh paint gives.
TEST_F(Memo, AShrinkingSliderIsDrawnAtItsEnds) {
    struct Case {
        const char* what;
        bool grip;
        int mostLines;    // of the bar drawn at a tick, once the window has settled
        int mostDrawings; // by the style at such a tick
    };
    const Case cases[] = {
        {"Fusion's slider", false, 50, 1},
        {"a slider with a grip", true, 10000, 10000},
    };
    QScrollBar* bar = view->verticalScrollBar();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        memo->Clear();
        auto* style = new BarStyle(c.grip);
        std::unique_ptr<QStyle> owned(style);
        bar->setStyle(style);
        const std::shared_ptr<void> unset(nullptr, [&](void*) { bar->setStyle(nullptr); });
        for (int i = 0; i < 30; ++i)
            memo->Lines->Add("line " + std::to_string(i));
        int most = 0, mostDrawings = 0;
        for (int tick = 0; tick < 8; ++tick) {
            memo->Lines->Add("tick " + std::to_string(tick));
            style->drawn = style->drawings = 0;
            for (int i = 0; i < 3; ++i)
                QApplication::processEvents();
            if (tick >= 4) {
                most = std::max(most, style->drawn);
                mostDrawings = std::max(mostDrawings, style->drawings);
            }
            ASSERT_TRUE(OnScreen() == FreshPaint())
                << "tick " << tick << ": the screen differs from a fresh paint";
        }
        EXPECT_GT(bar->height() - 80, 150) << "the slider is to be tall";
        // A scaled screen has the bar drawn as before.
        if (bar->devicePixelRatio() == 1) {
            EXPECT_LE(most, c.mostLines);
            EXPECT_LE(mostDrawings, c.mostDrawings);
        }
    }
}

// A memo hidden while its lines change (the frame view while the log runs) draws nothing of
// its bars meanwhile, and warns of nothing: once shown, it shows what a fresh paint gives.
TEST_F(Memo, AHiddenMemoDrawsItsBarsOnceShown) {
    static QStringList warnings;
    warnings.clear();
    const QtMessageHandler was =
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
            if (type != QtDebugMsg && type != QtInfoMsg) warnings << text;
        });
    memo->SetVisible(false);
    // One hidden since it was made, as the frame view is until the first cut.
    auto* unseen = new TMemo(form.get());
    unseen->SetBounds(0, 20, 342, 354);
    unseen->SetVisible(false);
    // Sized anew while hidden, as the window's own resizing does: the new size reaches the
    // memo only when something draws it.
    for (TMemo* hidden : {memo, unseen})
        for (int round = 0; round < 3; ++round) {
            hidden->SetBounds(0, 20, 342 - 10 * round, 354 - 20 * round);
            for (int i = 0; i < 10 + 20 * round; ++i)
                hidden->Lines->Add("line " + std::to_string(i));
            hidden->View()->SyncScrollBars();
            QApplication::processEvents();
        }
    for (TMemo* shown : {unseen, memo}) {
        shown->SetVisible(true);
        for (int i = 0; i < 3; ++i)
            QApplication::processEvents();
        EXPECT_TRUE(OnScreen() == FreshPaint());
        shown->SetVisible(false);
    }
    qInstallMessageHandler(was);
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join("\n").toStdString();
}

// Until a character Qt drew here with nothing around it has been compared with its copy, Qt
// draws whole rows. Dense text seldom offers one: the first row that does is looked at, and
// the rows after it are copies.
TEST_F(Memo, CopyingStartsAtTheFirstRowWithALoneCharacter) {
    for (int i = 0; i < 5; ++i)
        memo->Lines->Add(std::string(80, 'W'));
    memo->Lines->Add("W W W");
    for (int i = 0; i < 14; ++i)
        memo->Lines->Add("the rows after the one compared, " + std::to_string(i));
    view->SyncScrollBars();
    view->verticalScrollBar()->setValue(0);
    QImage image(view->viewport()->size(), QImage::Format_RGB32);
    const std::uint64_t copied = GlyphSprites::Copied();
    view->viewport()->render(&image);
    EXPECT_GT(GlyphSprites::Copied() - copied, 300u) << "the rows were left to Qt";
}

// ASCII text is made of copies of glyphs Qt drew once: at every place of a glyph to a 64th of
// a pixel, in the selection's colours, scrolled by any number of pixels, with the caret, after
// another font or other colours, the pixels must be those Qt draws itself.
TEST_F(Memo, CopiedGlyphsAreThePixelsQtDraws) {
    std::string printable;
    for (char c = 0x20; c < 0x7f; ++c)
        printable += c;
    for (int i = 0; i < 24; ++i) {
        const std::size_t turn = (i * 13) % printable.size();
        memo->Lines->Add(printable.substr(turn) + printable.substr(0, turn));
    }
    memo->Lines->Add("\x8a\x4a\x8e\x6e and ASCII after it");
    // With the focus, for the caret.
    QApplication::setActiveWindow(form->Widget());
    view->setFocus();
    QApplication::processEvents();
    ASSERT_TRUE(view->hasFocus());
    view->SyncScrollBars();
    view->verticalScrollBar()->setValue(0);
    auto draw = [&](bool copying, QImage::Format format) {
        GlyphSprites::SetCopying(copying);
        QImage image(view->viewport()->size(), format);
        image.fill(Qt::magenta);
        view->viewport()->render(&image);
        GlyphSprites::SetCopying(true);
        return image;
    };
    auto scroll = [&](int x) { return [=, this] { view->horizontalScrollBar()->setValue(x); }; };
    const struct {
        const char* what;
        std::function<void()> change;
    } cases[] = {
        {"the lines as they came", nullptr},
        {"a selection over part of them",
         [&] {
             view->Select({3, 10}, {9, 40});
         }},
        {"scrolled a pixel", scroll(1)},
        {"scrolled three pixels", scroll(3)},
        {"scrolled seven pixels", scroll(7)},
        {"scrolled thirty pixels", scroll(30)},
        {"scrolled to the end", scroll(view->horizontalScrollBar()->maximum())},
        {"another font",
         [&] {
             view->horizontalScrollBar()->setValue(5);
             view->setFont(QFont("DejaVu Sans Mono", 11));
         }},
        {"other colours",
         [&] {
             QPalette palette = view->palette();
             palette.setColor(QPalette::Text, QColor(30, 90, 200));
             palette.setColor(QPalette::Base, QColor(250, 244, 228));
             palette.setColor(QPalette::Highlight, QColor(120, 20, 60));
             palette.setColor(QPalette::HighlightedText, QColor(255, 255, 160));
             view->setPalette(palette);
         }},
        {"a larger font", [&] { view->setFont(QFont("DejaVu Serif", 15)); }},
        {"a slanted bold font",
         [&] { view->setFont(QFont("DejaVu Sans", 14, QFont::Bold, true)); }},
    };
    // A desktop that asks for sub-pixel glyphs (coloured at their edges) gets them from Qt on
    // widgets, and never copies of grey ones.
    const bool subPixel = [&] {
        const QImage qt = draw(false, QImage::Format_RGB32);
        for (int y = 0; y < qt.height(); ++y)
            for (int x = 0; x < qt.width(); ++x)
                if (const QRgb p = qt.pixel(x, y); qRed(p) != qGreen(p) || qGreen(p) != qBlue(p))
                    return true;
        return false;
    }();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.change) c.change();
        view->SyncScrollBars();
        for (const QImage::Format format :
             {QImage::Format_RGB32, QImage::Format_ARGB32_Premultiplied}) {
            const std::uint64_t copied = GlyphSprites::Copied();
            const QImage copies = draw(true, format);
            if (subPixel)
                EXPECT_EQ(GlyphSprites::Copied(), copied) << "grey glyphs were copied";
            else
                EXPECT_GT(GlyphSprites::Copied() - copied, 300u) << "the glyphs were not copied";
            EXPECT_TRUE(copies == draw(false, format)) << "copies differ from Qt's glyphs";
        }
    }
}

// Where a glyph falls on other ink (a neighbour's, a line's above) Qt blends it with what is
// there: on a background strewn with dots the glyphs give the pixels Qt gives.
TEST_F(Memo, GlyphsOnOtherInkAreQtsToBlend) {
    const QFont font("DejaVu Sans", 12);
    const QFontMetricsF metrics(font);
    std::int64_t advance[128] = {};
    for (char16_t c = 0x20; c < 0x80; ++c)
        advance[c] = std::llround(metrics.horizontalAdvance(QChar(c)) * 64);
    std::u16string text;
    for (char16_t c = 0x21; c < 0x7f; ++c)
        text += c;
    GlyphSprites glyphs(font);
    ASSERT_TRUE(glyphs.Takes(text));
    {
        // Copies stand in for Qt once it has drawn a glyph on a clean background as its copy
        // shows it.
        QImage clean(800, 20, QImage::Format_RGB32);
        clean.fill(Qt::white);
        QPainter painter(&clean);
        painter.setPen(Qt::black);
        glyphs.Draw(painter, 0, 14, text, advance, Qt::white);
    }
    auto draw = [&](bool copying) {
        GlyphSprites::SetCopying(copying);
        QImage image(800, 40, QImage::Format_RGB32);
        image.fill(Qt::white);
        std::uint32_t seed = 1;
        for (int i = 0; i < 400; ++i) {
            seed = seed * 1103515245 + 12345;
            image.setPixel(int(seed >> 8) % image.width(), int(seed >> 20) % image.height(),
                           qRgb(200, 30, 30));
        }
        QPainter painter(&image);
        painter.setPen(Qt::black);
        glyphs.Draw(painter, 5 * 64, 14, text, advance, Qt::white);
        glyphs.Draw(painter, 5 * 64 + 23, 32, text, advance, Qt::white);
        painter.end();
        GlyphSprites::SetCopying(true);
        return image;
    };
    const std::uint64_t copied = GlyphSprites::Copied();
    const QImage copies = draw(true);
    EXPECT_GT(GlyphSprites::Copied() - copied, 50u) << "the glyphs were not copied";
    EXPECT_TRUE(copies == draw(false)) << "copies differ from Qt's glyphs";
}

TEST_F(Memo, SelectionAndCopyAcrossLinesIncludingEmptyOnes) {
    for (const char* line : {"first line", "", "<02>third", "last"})
        memo->Lines->Add(line);
    struct Case {
        MemoView::Position anchor, cursor;
        QString copied;
    } const cases[] = {
        {{0, 6}, {2, 4}, "line\n\n<02>"},
        {{2, 4}, {0, 6}, "line\n\n<02>"}, // dragged upwards
        {{1, 0}, {2, 0}, "\n"},           // the empty line alone
        {{0, 0}, {0, 5}, "first"},
    };
    for (const Case& c : cases) {
        view->Select(c.anchor, c.cursor);
        QApplication::clipboard()->clear();
        Key(Qt::Key_C, Qt::ControlModifier);
        EXPECT_EQ(Clipboard(), c.copied);
    }
    Key(Qt::Key_A, Qt::ControlModifier);
    Key(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(Clipboard(), "first line\n\n<02>third\nlast");
}

TEST_F(Memo, MouseDragShiftClickAndDoubleClickSelect) {
    for (const char* line : {"alpha beta", "gamma delta"})
        memo->Lines->Add(line);
    view->SyncScrollBars();
    view->verticalScrollBar()->setValue(0);
    QPoint startOfBeta = view->PointOf({0, 6}) + QPoint(1, 2);
    QPoint endOfGamma = view->PointOf({1, 5}) + QPoint(0, 2);
    Mouse(QEvent::MouseButtonPress, startOfBeta);
    Mouse(QEvent::MouseMove, endOfGamma);
    Mouse(QEvent::MouseButtonRelease, endOfGamma);
    EXPECT_EQ(view->SelectedText(), "beta\ngamma");

    Mouse(QEvent::MouseButtonPress, view->PointOf({1, 11}) + QPoint(0, 2), Qt::ShiftModifier);
    EXPECT_EQ(view->SelectedText(), "beta\ngamma delta");

    Mouse(QEvent::MouseButtonDblClick, view->PointOf({1, 7}) + QPoint(1, 2));
    EXPECT_EQ(view->SelectedText(), "delta");
}

TEST_F(Memo, TypingChangesNothingAndKeysMoveTheCaretAndTheView) {
    for (int i = 0; i < 200; ++i)
        memo->Lines->Add(std::to_string(i));
    view->SyncScrollBars();
    Key(Qt::Key_X, Qt::NoModifier, "x");
    Key(Qt::Key_Delete);
    Key(Qt::Key_Backspace);
    EXPECT_EQ(memo->Lines->Count(), 200);
    EXPECT_EQ(memo->Lines->Strings(0), AnsiString("0"));
    Key(Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(view->verticalScrollBar()->value(), 0);
    Key(Qt::Key_PageDown);
    EXPECT_EQ(view->verticalScrollBar()->value(), view->verticalScrollBar()->pageStep());
    EXPECT_EQ(view->Cursor(), (MemoView::Position{view->verticalScrollBar()->pageStep(), 0}));
    Key(Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(view->verticalScrollBar()->value(), view->verticalScrollBar()->maximum());
    EXPECT_EQ(view->Cursor(), (MemoView::Position{199, 3}));
    EXPECT_FALSE(view->HasSelection());
}

// Shift with any caret key extends the selection from where it began, as in an edit box.
TEST_F(Memo, KeyboardSelectionAndCopy) {
    for (const char* line : {"first", "second", "<02>third"})
        memo->Lines->Add(line);
    view->SyncScrollBars();
    struct Step {
        int key;
        Qt::KeyboardModifiers modifiers;
        QString selected;
    } const steps[] = {
        {Qt::Key_End, Qt::ControlModifier, ""},
        {Qt::Key_Up, Qt::ShiftModifier, "\n<02>third"}, // column 9 is past "second": its end
        {Qt::Key_Left, Qt::ShiftModifier, "d\n<02>third"},
        {Qt::Key_Home, Qt::ShiftModifier, "second\n<02>third"},
        {Qt::Key_Home, Qt::ControlModifier | Qt::ShiftModifier, "first\nsecond\n<02>third"},
        {Qt::Key_Right, Qt::ShiftModifier, "irst\nsecond\n<02>third"},
        {Qt::Key_Right, Qt::NoModifier, ""},
        {Qt::Key_End, Qt::ShiftModifier, "rst"},
        {Qt::Key_Down, Qt::ShiftModifier, "rst\nsecon"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.selected.toStdString());
        Key(s.key, s.modifiers);
        EXPECT_EQ(view->SelectedText(), s.selected);
    }
    QApplication::clipboard()->clear();
    Key(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(Clipboard(), "rst\nsecon");
}

TEST_F(Memo, ShiftTurnsTheWheelSideways) {
    memo->Lines->Add(std::string(2000, 'W'));
    view->SyncScrollBars();
    QScrollBar* h = view->horizontalScrollBar();
    h->setValue(0);
    const QPointF at(10, 10);
    QWheelEvent wheel(at, view->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120),
                      Qt::NoButton, Qt::ShiftModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view->viewport(), &wheel);
    EXPECT_GT(h->value(), 0);
    EXPECT_EQ(view->verticalScrollBar()->value(), 0);
}

// A log in which the token never occurs re-cuts into one line of the frame view.
TEST_F(Memo, TheEndOfAHundredMegabyteLineCanBeScrolledToAndClicked) {
    const std::size_t n = 100u << 20;
    std::string line(n, 'W');
    line.replace(n - 4, 4, "<03>");
    memo->Lines->Add(line);
    line.clear();
    view->SyncScrollBars(true);
    QFontMetricsF metrics(view->font());
    qreal exact = (n - 4) * metrics.horizontalAdvance('W');
    for (char c : std::string("<03>"))
        exact += metrics.horizontalAdvance(QChar(c));
    EXPECT_NEAR(view->WidestLine(), exact, 1.0) << "the extent is measured, not estimated";

    QScrollBar* h = view->horizontalScrollBar();
    h->setValue(h->maximum());
    const std::int64_t columns = view->Columns(0);
    ASSERT_EQ(columns, static_cast<std::int64_t>(n));
    const QPoint end = view->PointOf({0, columns});
    EXPECT_GE(end.x(), 0);
    EXPECT_LE(end.x(), view->viewport()->width()) << "the end of the line is out of reach";
    const QPoint lastChar = view->PointOf({0, columns - 1}) + QPoint(1, 2);
    Mouse(QEvent::MouseButtonPress, lastChar);
    Mouse(QEvent::MouseButtonRelease, lastChar);
    EXPECT_EQ(view->Cursor(), (MemoView::Position{0, columns - 1}));
    Key(Qt::Key_End, Qt::ShiftModifier);
    EXPECT_EQ(view->SelectedText(), ">");
}

TEST_F(Memo, SelectingAllOfALargeLog) {
    for (int i = 0; i < 200000; ++i)
        memo->Lines->Add("<02>FRAME 0123456789 T=21<03><0d><0a>");
    view->SelectAll();
    QString all = view->SelectedText();
    EXPECT_EQ(all.size(), 200000 * (37 + 1) - 1); // each line and its line break
    EXPECT_TRUE(all.endsWith("<0d><0a>"));
}

} // namespace

namespace {

// With a proportional font, a line of narrow letters and one of as many wide ones: the range
// follows the wide one, whose end can be scrolled to.
TEST_F(Memo, TheWidestLineInPixelsSetsTheRange) {
    memo->Lines->Add(std::string(4999, 'i'));
    memo->Lines->Add(std::string(4999, 'W'));
    view->SyncScrollBars();
    const QFontMetricsF metrics(view->font());
    const qreal wide = 4999 * metrics.horizontalAdvance('W');
    EXPECT_NEAR(view->WidestLine(), wide, 1.0);
    view->setFocus();
    view->Select({1, 0}, {1, 0});
    Key(Qt::Key_End);
    EXPECT_EQ(view->Cursor(), (MemoView::Position{1, 4999}));
    const QPoint end = view->PointOf(view->Cursor());
    EXPECT_GE(end.x(), 0);
    EXPECT_LE(end.x(), view->viewport()->width()) << "the end of the wide line is out of reach";
    QScrollBar* h = view->horizontalScrollBar();
    EXPECT_EQ(h->value(), h->maximum());
}

// Shift+F10 and the Menu key open the memo's menu below the caret, wherever the mouse is, and a
// screen reader finds the menu and its items among the program's windows.
TEST_F(Memo, TheKeyboardOpensTheMenuAtTheCaretAndScreenReadersFindIt) {
    for (int i = 0; i < 20; ++i)
        memo->Lines->Add("line " + std::to_string(i));
    view->SyncScrollBars();
    view->verticalScrollBar()->setValue(0);
    view->Select({2, 3}, {2, 3});
    QCursor::setPos(view->viewport()->mapToGlobal(QPoint(300, 300)));
    const QPoint caret = view->PointOf(view->Cursor());
    const QPoint expected = view->viewport()->mapToGlobal(caret + QPoint(0, view->LineHeight()));
    struct Case {
        const char* name;
        int key;
        Qt::KeyboardModifiers modifiers;
    } const cases[] = {
        {"Shift+F10", Qt::Key_F10, Qt::ShiftModifier},
        {"the Menu key", Qt::Key_Menu, Qt::NoModifier},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int menus = -1;
        QPoint at;
        QStringList items;
        // Looked at once the loop runs, then closed: whether the menu waits in a loop of its
        // own or not.
        QTimer::singleShot(0, [&] {
            menus = 0;
            for (QWidget* w : QApplication::topLevelWidgets())
                if (qobject_cast<QMenu*>(w) && w->isVisible()) ++menus;
            QWidget* popup = QApplication::activePopupWidget();
            if (!popup) return;
            at = popup->pos();
            QAccessibleInterface* root = QAccessible::queryAccessibleInterface(qApp);
            for (int i = 0; root && i < root->childCount(); ++i) {
                QAccessibleInterface* child = root->child(i);
                if (!child || child->role() != QAccessible::PopupMenu) continue;
                for (int j = 0; j < child->childCount(); ++j)
                    if (QAccessibleInterface* item = child->child(j))
                        if (item->role() == QAccessible::MenuItem)
                            items << item->text(QAccessible::Name);
            }
            popup->close();
        });
        Key(c.key, c.modifiers);
        ASSERT_TRUE(RunUntil([&] { return menus >= 0; }));
        EXPECT_EQ(menus, 1);
        EXPECT_EQ(at, expected) << "not at the caret";
        EXPECT_TRUE(items.contains(QString::fromUtf8("\u30b3\u30d4\u30fc(C)")))
            << "its items are not in the accessible tree: " << items.join(", ").toStdString();
        EXPECT_EQ(items.size(), 6);
        RunUntil([] { return !QApplication::activePopupWidget(); });
    }
}

// A copy across chunks that went to the temporary file: the text another program gets is the
// selection, byte for byte; and one refused for lack of memory leaves the clipboard alone.
TEST_F(Memo, CopyIsExactAcrossSpilledChunksAndRefusedWithoutMemory) {
    TStrings::Limits limits;
    limits.memoryBudget = 0;
    memo->Lines->SetLimits(limits);
    std::string expected;
    for (int i = 0; i < 300; ++i) {
        std::string line(4000 + i, static_cast<char>('a' + i % 26));
        line += "<02>" + std::to_string(i);
        memo->Lines->Add(line);
        if (i >= 5) expected += (i > 5 ? "\n" : "") + line.substr(i == 5 ? 7 : 0);
    }
    ASSERT_GT(memo->Lines->FileBytes(), 0u);
    view->Select({5, 7}, {299, static_cast<std::int64_t>(4000 + 299 + 7)});
    ASSERT_TRUE(view->Copy());
    const QByteArray got = QApplication::clipboard()->mimeData()->data("text/plain");
    EXPECT_TRUE(got.toStdString() == expected) << "the copied text differs";

    MemoView::SetAvailableMemory([] { return std::uint64_t(1) << 20; });
    view->Select({0, 0}, {0, 3});
    EXPECT_FALSE(view->Copy());
    MemoView::SetAvailableMemory(nullptr);
    EXPECT_EQ(QApplication::clipboard()->mimeData()->data("text/plain").toStdString(), expected)
        << "a refused copy changed the clipboard";
}

} // namespace
