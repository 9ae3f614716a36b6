// What a screen reader finds in the window, through Qt's accessibility interfaces, the keys
// that reach every control, and the colours every control draws with under a dark desktop
// palette and after the desktop's palette changes.
#include "main_window.h"
#include "memo_accessible.h"
#include "memo_view.h"
#include "pty.h"
#include "texts.h"

#include "test_app.h"
#include <QAccessible>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPalette>
#include <QTest>
#include <QWidget>
#include <cmath>

#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

class Accessibility : public testing::Test {
  protected:
    static void SetUpTestSuite() { app = &TestApplication(); }
    void SetUp() override {
        form = std::make_unique<TF1>();
        form->DoCreate();
        F1 = form.get();
    }
    void TearDown() override {
        if (form->Bu1->Caption() == AnsiString(texts::kStop)) form->Bu1->Click();
        PortHandle = INVALID_HANDLE_VALUE;
        F1 = nullptr;
    }
    void ShowAndActivate() {
        form->SetVisible(true);
        QApplication::setActiveWindow(form->Widget());
        ASSERT_TRUE(RunUntil([&] { return QApplication::activeWindow() == form->Widget(); }));
    }
    QAccessibleInterface* Of(TControl* control) {
        return QAccessible::queryAccessibleInterface(control->Widget());
    }
    void Key(TMemo* memo, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QKeyEvent press(QEvent::KeyPress, key, modifiers);
        QApplication::sendEvent(memo->View(), &press);
    }

    static TApplication* app;
    std::unique_ptr<TF1> form;
};
TApplication* Accessibility::app = nullptr;

TEST_F(Accessibility, EveryControlSaysWhatItIsFor) {
    struct Case {
        TControl* control;
        const char* name;
        QAccessible::Role role;
    } const cases[] = {
        {form->Ed1, texts::kNamePortDefinition, QAccessible::EditableText},
        {form->Ed2, texts::kNameToken, QAccessible::EditableText},
        {form->Me1, texts::kNameLiveLog, QAccessible::EditableText},
        {form->Me2, texts::kNameFrameView, QAccessible::EditableText},
        {form->Bu1, texts::kStart, QAccessible::Button},
        // Spoken without the blanks that make room for the token lying over the caption.
        {form->CB, texts::kBreakAfter + 7, QAccessible::CheckBox},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QAccessibleInterface* a = Of(c.control);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->role(), c.role);
        EXPECT_EQ(a->text(QAccessible::Name), ToUnicode(c.name));
    }
    // The check box says what it breaks after: the token is its label.
    const auto labels = Of(form->CB)->relations(QAccessible::Label);
    ASSERT_EQ(labels.size(), 1);
    EXPECT_EQ(labels[0].first->object(), form->Ed2->Widget());
    EXPECT_EQ(labels[0].second, QAccessible::Label);
    EXPECT_EQ(form->CB->Caption(), AnsiString(texts::kBreakAfter))
        << "the drawn caption keeps them";
    for (TMemo* memo : {form->Me1, form->Me2}) {
        QAccessibleInterface* a = Of(memo);
        EXPECT_TRUE(a->state().readOnly);
        EXPECT_TRUE(a->state().multiLine);
        EXPECT_FALSE(a->state().editable);
        EXPECT_NE(a->textInterface(), nullptr);
    }
    // The names are heard, not seen: nothing drawn changes.
    EXPECT_EQ(form->Ed1->Text(), AnsiString("COM9,38400,E,8"));
}

// The text interface over a log whose chunks went to the temporary file: only what is asked
// for is read.
TEST_F(Accessibility, TheTextOfTheLogAsAScreenReaderReadsIt) {
    TMemo* memo = form->Me1;
    memo->Clear();
    TStrings::Limits limits;
    limits.memoryBudget = 0;
    memo->Lines->SetLimits(limits);
    std::vector<std::string> lines;
    for (int i = 0; i < 400; ++i) {
        lines.push_back(std::string(1000 + i, static_cast<char>('a' + i % 26)) + "<02>" +
                        std::to_string(i));
        memo->Lines->Add(lines.back());
    }
    ASSERT_GT(memo->Lines->FileBytes(), 0u);
    memo->View()->SyncScrollBars(true);
    QAccessibleTextInterface* text = Of(memo)->textInterface();
    ASSERT_NE(text, nullptr);

    std::int64_t total = 0;
    std::vector<int> starts;
    for (const std::string& line : lines) {
        starts.push_back(static_cast<int>(total));
        total += static_cast<std::int64_t>(line.size()) + 1;
    }
    EXPECT_EQ(text->characterCount(), total - 1);
    // A range across two lines and a break.
    const int from = starts[300] + 1000, to = starts[301] + 5;
    EXPECT_EQ(text->text(from, to).toStdString(),
              lines[300].substr(1000) + "\n" + lines[301].substr(0, 5));
    // A line, by its offsets.
    int start = 0, end = 0;
    EXPECT_EQ(
        text->textAtOffset(starts[250] + 17, QAccessible::LineBoundary, &start, &end).toStdString(),
        lines[250] + "\n");
    EXPECT_EQ(start, starts[250]);
    EXPECT_EQ(end, starts[251]);
    EXPECT_EQ(text->textAfterOffset(starts[250] + 17, QAccessible::LineBoundary, &start, &end)
                  .toStdString(),
              lines[251] + "\n");
    EXPECT_EQ(
        text->textBeforeOffset(starts[250], QAccessible::LineBoundary, &start, &end).toStdString(),
        lines[249] + "\n");
    EXPECT_EQ(
        text->textAtOffset(starts[7] + 1008, QAccessible::WordBoundary, &start, &end).toStdString(),
        "02");
    // The caret and the selection follow the keys.
    memo->View()->setFocus();
    Key(memo, Qt::Key_Home, Qt::ControlModifier);
    Key(memo, Qt::Key_Down);
    Key(memo, Qt::Key_Down);
    for (int i = 0; i < 3; ++i)
        Key(memo, Qt::Key_Right);
    EXPECT_EQ(text->cursorPosition(), starts[2] + 3);
    Key(memo, Qt::Key_End, Qt::ShiftModifier);
    ASSERT_EQ(text->selectionCount(), 1);
    text->selection(0, &start, &end);
    EXPECT_EQ(start, starts[2] + 3);
    EXPECT_EQ(end, starts[2] + static_cast<int>(lines[2].size()));
    // A character's box lies where it is drawn.
    const QRect box = text->characterRect(text->cursorPosition());
    EXPECT_EQ(text->offsetAtPoint(box.center()), text->cursorPosition());
}

// What an answer gives is the range it says, however long the line: a line longer than an
// answer carries comes in pieces, each with its own range, whether the text is offered whole
// or as a window.
TEST_F(Accessibility, EveryAnswerGivesTheRangeItSays) {
    TMemo* memo = form->Me1;
    memo->Clear();
    memo->Lines->Add("first");
    memo->Lines->Add(std::string(3000005, 'x'));
    memo->Lines->Add("end");
    memo->View()->SyncScrollBars();
    QAccessibleTextInterface* text = Of(memo)->textInterface();
    for (std::int64_t whole : {std::int64_t(1) << 23, std::int64_t(0)}) {
        SCOPED_TRACE(whole ? "offered whole" : "offered as a window");
        MemoAccessible::SetWindowSizes(whole, 0);
        const int count = text->characterCount();
        ASSERT_GE(count, 1 << 20);
        for (int offset : {0, 6, std::min(7 + (1 << 20), count - 7), count - 5, count - 1}) {
            for (auto boundary : {QAccessible::LineBoundary, QAccessible::NoBoundary,
                                  QAccessible::WordBoundary, QAccessible::CharBoundary}) {
                SCOPED_TRACE(std::to_string(offset) + " " + std::to_string(boundary));
                int start = -1, end = -1;
                const QString got = text->textAtOffset(offset, boundary, &start, &end);
                EXPECT_EQ(end - start, got.size());
                EXPECT_EQ(text->text(start, end), got);
                if (boundary == QAccessible::NoBoundary) continue; // the start of all of it
                EXPECT_LE(start, offset);
                EXPECT_GT(end, offset);
            }
        }
        // Piece after piece, a reader reaches the line's end.
        int start = 0, end = 0, pieces = 0;
        text->textAtOffset(6, QAccessible::LineBoundary, &start, &end);
        while (
            end < count &&
            text->textAfterOffset(start, QAccessible::LineBoundary, &start, &end).startsWith('x') &&
            ++pieces < 10) {
        }
        EXPECT_GE(pieces, whole ? 2 : 0);
    }
    MemoAccessible::SetWindowSizes(0, 0);
}

// A reader that puts the caret or a selection somewhere reads back what it put, even where
// the window it is offered would move for the user's caret.
TEST_F(Accessibility, ACaretOrSelectionAReaderSetsIsReadBack) {
    MemoAccessible::SetWindowSizes(1000, 200);
    TMemo* memo = form->Me1;
    memo->Clear();
    for (int i = 0; i < 100; ++i)
        memo->Lines->Add("line " + std::to_string(i) + std::string(20, '.'));
    memo->View()->SyncScrollBars();
    memo->View()->setFocus();
    for (int i = 0; i < 50; ++i)
        Key(memo, Qt::Key_Down); // the window around the middle
    QAccessibleTextInterface* text = Of(memo)->textInterface();
    ASSERT_EQ(text->characterCount(), 200);
    for (int offset : {0, 1, 100, 199, 200}) {
        SCOPED_TRACE(offset);
        text->setCursorPosition(offset);
        EXPECT_EQ(text->characterCount(), 200);
        EXPECT_EQ(text->cursorPosition(), offset);
    }
    struct Range {
        int from, to;
    } const ranges[] = {{0, 10}, {190, 200}, {20, 0}};
    for (const Range& r : ranges) {
        SCOPED_TRACE(std::to_string(r.from) + ".." + std::to_string(r.to));
        text->setSelection(0, r.from, r.to);
        EXPECT_EQ(text->characterCount(), 200);
        int start = -1, end = -1;
        text->selection(0, &start, &end);
        EXPECT_EQ(start, std::min(r.from, r.to));
        EXPECT_EQ(end, std::max(r.from, r.to));
    }
    MemoAccessible::SetWindowSizes(0, 0);
}

// The keys that reach each control without the mouse, what a screen reader is told of them,
// and the default action of the button and the check box through the accessible interface.
TEST_F(Accessibility, EveryControlIsReachedAndWorkedFromTheKeyboard) {
    Pty device;
    ASSERT_TRUE(device.ok());
    device.LinkAs("COM4");
    form->Ed1->SetText("COM4,38400,E,8");
    ShowAndActivate();
    form->Me1->View()->setFocus();
    const AnsiString stop(texts::kStop), start(texts::kStart);
    struct Case {
        TControl* control;
        Qt::Key key;
        const char* binding;
        QString action;
        std::function<bool()> done;
    } const cases[] = {
        {form->Ed1, Qt::Key_P, "Alt+P", QAccessibleActionInterface::setFocusAction(),
         [&] {
             return form->Ed1->Widget()->hasFocus() &&
                    form->Ed1->LineEdit()->selectedText() == form->Ed1->LineEdit()->text();
         }},
        {form->Ed2, Qt::Key_T, "Alt+T", QAccessibleActionInterface::setFocusAction(),
         [&] {
             return form->Ed2->Widget()->hasFocus() &&
                    form->Ed2->LineEdit()->selectedText() == "<02>";
         }},
        {form->CB, Qt::Key_B, "Alt+B", QAccessibleActionInterface::toggleAction(),
         [&] { return form->CB->Checked(); }},
        {form->Bu1, Qt::Key_S, "Alt+S", QAccessibleActionInterface::pressAction(),
         [&] { return form->Bu1->Caption() == stop; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.binding);
        QAccessibleActionInterface* actions = Of(c.control)->actionInterface();
        ASSERT_NE(actions, nullptr);
        EXPECT_TRUE(actions->actionNames().contains(c.action));
        EXPECT_EQ(actions->keyBindingsForAction(c.action), QStringList{c.binding});
        // Shown where a sighted user finds it too, and read as the control's description.
        EXPECT_EQ(c.control->Widget()->toolTip(), c.binding);
        EXPECT_EQ(Of(c.control)->text(QAccessible::Description), c.binding);
        QTest::keyClick(QApplication::focusWidget(), c.key, Qt::AltModifier);
        EXPECT_TRUE(RunUntil(c.done)) << "the key did not reach the control";
    }
    // The default actions: a press of the button, a toggle of the box.
    Of(form->Bu1)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(form->Bu1->Caption(), start);
    Of(form->CB)->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_FALSE(form->CB->Checked());
    // The Tab key still passes the button and the fields by.
    EXPECT_FALSE(form->Bu1->Widget()->focusPolicy() & Qt::TabFocus);
    EXPECT_FALSE(form->Ed1->Widget()->focusPolicy() & Qt::TabFocus);
}

// The handlers change the captions of the button and the check box at every Start, Stop, tick
// and untick; every key keeps working through all of them, and the key of a control that is
// disabled does nothing, not even type its letter into the field that has the focus.
TEST_F(Accessibility, TheKeysLastThroughStartsStopsTicksAndUnticks) {
    Pty device;
    ASSERT_TRUE(device.ok());
    device.LinkAs("COM4");
    const AnsiString definition("COM4,38400,E,8");
    form->Ed1->SetText(definition);
    ShowAndActivate();
    form->Me1->View()->setFocus();
    const AnsiString stop(texts::kStop), start(texts::kStart);
    auto key = [](Qt::Key k) { QTest::keyClick(QApplication::focusWidget(), k, Qt::AltModifier); };
    auto untouched = [&] {
        return form->Ed1->Text() == definition && form->Ed2->Text() == AnsiString("<02>");
    };
    for (int round = 1; round <= 5; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        key(Qt::Key_S);
        ASSERT_TRUE(RunUntil([&] { return form->Bu1->Caption() == stop; })) << "no Start";
        device.Write(std::string("\x02tick\x03"));
        ASSERT_TRUE(RunUntil([&] { return form->Me1->Lines->Count() == 1; }));
        // While monitoring, the box and the token are disabled: their keys do nothing, in the
        // port field as anywhere else.
        key(Qt::Key_P);
        ASSERT_TRUE(RunUntil([&] { return form->Ed1->Widget()->hasFocus(); }));
        const bool checked = form->CB->Checked();
        for (Qt::Key k : {Qt::Key_B, Qt::Key_T}) {
            key(k);
            QCoreApplication::processEvents();
            EXPECT_TRUE(form->Ed1->Widget()->hasFocus());
            EXPECT_EQ(form->CB->Checked(), checked);
            EXPECT_TRUE(untouched()) << FromUnicode(form->Ed1->LineEdit()->text()).Bytes();
        }
        // Stopped from the port field, where a lost key would type "s".
        key(Qt::Key_S);
        ASSERT_TRUE(RunUntil([&] { return form->Bu1->Caption() == start; })) << "no Stop";
        EXPECT_TRUE(untouched());
        // A tick and an untick of the box, each a re-cut that changes its caption.
        key(Qt::Key_B);
        ASSERT_TRUE(RunUntil([&] { return form->CB->Checked(); })) << "no tick";
        EXPECT_EQ(form->CB->Caption(), AnsiString(texts::kBreakBefore));
        EXPECT_TRUE(form->Me2->Visible());
        key(Qt::Key_B);
        ASSERT_TRUE(RunUntil([&] { return !form->CB->Checked(); })) << "no untick";
        EXPECT_EQ(form->CB->Caption(), AnsiString(texts::kBreakAfter));
        key(Qt::Key_T);
        ASSERT_TRUE(RunUntil([&] { return form->Ed2->Widget()->hasFocus(); }));
        for (auto [control, binding] :
             {std::pair<TControl*, const char*>{form->Bu1, "Alt+S"}, {form->CB, "Alt+B"}}) {
            EXPECT_EQ(Of(control)->text(QAccessible::Accelerator), binding);
            EXPECT_EQ(control->Widget()->toolTip(), binding);
        }
        form->Me1->View()->setFocus();
    }
}
double Luminance(const QColor& c) {
    auto channel = [](double v) {
        v /= 255.0;
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
}
double Contrast(const QColor& a, const QColor& b) {
    const double la = Luminance(a), lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

TEST(Colours, ADarkDesktopGivesReadableTextInEveryControl) {
    TestApplication();
    const QPalette before = QApplication::palette();
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2b));
    dark.setColor(QPalette::WindowText, QColor(0xe6, 0xe6, 0xe6));
    dark.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
    dark.setColor(QPalette::Text, QColor(0xe6, 0xe6, 0xe6));
    dark.setColor(QPalette::Button, QColor(0x35, 0x35, 0x35));
    dark.setColor(QPalette::ButtonText, QColor(0xe6, 0xe6, 0xe6));
    dark.setColor(QPalette::Highlight, QColor(0x1a, 0x5f, 0xb4));
    dark.setColor(QPalette::HighlightedText, QColor(0xff, 0xff, 0xff));
    QApplication::setPalette(dark);
    {
        TF1 form;
        form.DoCreate();
        form.SetVisible(true);
        QWidget* face = form.Widget();
        // The face of the form, and what is drawn on it: the check box's caption.
        const QColor faceColour = face->palette().color(face->backgroundRole());
        EXPECT_LT(Luminance(faceColour), 0.1) << "the form keeps a light face";
        struct Case {
            const char* what;
            QColor text, background;
        } const cases[] = {
            {"form", face->palette().color(face->foregroundRole()), faceColour},
            {"Bu1", form.Bu1->Widget()->palette().color(QPalette::ButtonText),
             form.Bu1->Widget()->palette().color(QPalette::Button)},
            {"Ed1", form.Ed1->Widget()->palette().color(QPalette::Text),
             form.Ed1->Widget()->palette().color(QPalette::Base)},
            {"Ed2", form.Ed2->Widget()->palette().color(QPalette::Text),
             form.Ed2->Widget()->palette().color(QPalette::Base)},
            {"CB", form.CB->Widget()->palette().color(QPalette::WindowText), faceColour},
            {"Me1", form.Me1->Widget()->palette().color(QPalette::Text),
             form.Me1->View()->viewport()->palette().color(QPalette::Base)},
            {"Me1 selected", form.Me1->Widget()->palette().color(QPalette::HighlightedText),
             form.Me1->Widget()->palette().color(QPalette::Highlight)},
            {"Me2", form.Me2->Widget()->palette().color(QPalette::Text),
             form.Me2->View()->viewport()->palette().color(QPalette::Base)},
        };
        for (const Case& c : cases)
            EXPECT_GE(Contrast(c.text, c.background), 4.5) << c.what;
    }
    QApplication::setPalette(before);
}

// The desktop switches its theme while the window shows: every control takes the new colours,
// and the token field and the check box grey out when disabled, as the other controls do.
TEST(Colours, EveryControlFollowsAThemeChangeAndGreysWhenDisabled) {
    TestApplication();
    const QPalette before = QApplication::palette();
    TF1 form;
    form.DoCreate();
    form.SetVisible(true);
    QPalette dark;
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        dark.setColor(group, QPalette::Window, QColor(0x2b, 0x2b, 0x2b));
        dark.setColor(group, QPalette::WindowText, QColor(0xe6, 0xe6, 0xe6));
        dark.setColor(group, QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
        dark.setColor(group, QPalette::Text, QColor(0xe6, 0xe6, 0xe6));
        dark.setColor(group, QPalette::Button, QColor(0x35, 0x35, 0x35));
        dark.setColor(group, QPalette::ButtonText, QColor(0xe6, 0xe6, 0xe6));
    }
    const QColor grey(0x80, 0x80, 0x80);
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        dark.setColor(QPalette::Disabled, role, grey);
    dark.setColor(QPalette::Disabled, QPalette::Button, QColor(0x35, 0x35, 0x35));
    dark.setColor(QPalette::Disabled, QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
    QApplication::setPalette(dark);
    QCoreApplication::processEvents();
    auto colour = [](TControl* c, QPalette::ColorRole role) {
        return c->Widget()->palette().color(
            c->Widget()->isEnabled() ? QPalette::Active : QPalette::Disabled, role);
    };
    struct Case {
        const char* what;
        TControl* control;
        QPalette::ColorRole role;
        QPalette::ColorRole desktopRole;
    } const cases[] = {
        {"Ed1 text", form.Ed1, QPalette::Text, QPalette::Text},
        {"Ed1 ground", form.Ed1, QPalette::Base, QPalette::Base},
        {"Ed2 text", form.Ed2, QPalette::Text, QPalette::ButtonText},
        {"Ed2 ground: the face", form.Ed2, QPalette::Base, QPalette::Button},
        {"CB caption", form.CB, QPalette::WindowText, QPalette::WindowText},
        {"Bu1 caption", form.Bu1, QPalette::ButtonText, QPalette::ButtonText},
        {"Me1 text", form.Me1, QPalette::Text, QPalette::Text},
        {"Me1 ground", form.Me1, QPalette::Base, QPalette::Base},
    };
    for (bool enabled : {true, false}) {
        form.Ed2->SetEnabled(enabled);
        form.CB->SetEnabled(enabled);
        form.Ed1->SetEnabled(enabled);
        form.Bu1->SetEnabled(enabled);
        form.Me1->SetEnabled(enabled);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (enabled ? "" : ", disabled"));
            EXPECT_EQ(colour(c.control, c.role),
                      dark.color(enabled ? QPalette::Active : QPalette::Disabled, c.desktopRole));
        }
    }
    QApplication::setPalette(before);
}

} // namespace
