// The components where they meet the user and the event loop: a field's paste of a large copy,
// a handler that throws, and a shown form taken down after typing.
#include "components.h"
#include "memo_view.h"

#include "test_app.h"
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMimeData>
#include <QTest>

#include <gtest/gtest.h>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

class Components : public testing::Test {
  protected:
    static void SetUpTestSuite() { app = &TestApplication(); }
    void SetUp() override {
        form = std::make_unique<TForm>();
        form->SetClientSize(342, 374);
        field = new TEdit(form.get());
        field->SetBounds(211, 5, 27, 16);
        field->SetMaxLength(4);
        field->SetText("<02>");
        memo = new TMemo(form.get());
        memo->SetBounds(0, 20, 342, 354);
        form->SetVisible(true);
        app->OnException = [this](const std::exception& e) { shown.push_back(e.what()); };
    }
    void TearDown() override {
        MemoView::SetAvailableMemory(nullptr);
        app->OnException = nullptr;
    }
    bool Activate() {
        QApplication::setActiveWindow(form->Widget());
        return RunUntil([&] { return QApplication::activeWindow() == form->Widget(); });
    }

    static TApplication* app;
    std::unique_ptr<TForm> form;
    TEdit* field = nullptr;
    TMemo* memo = nullptr;
    std::vector<std::string> shown;
};
TApplication* Components::app = nullptr;

// A copy of megabytes pasted into a field that keeps 4 characters: the field takes the first
// 4 characters, which needs no memory for the whole text; with memory for a few megabytes
// only, making the whole text twice would paste nothing at all.
TEST_F(Components, APasteIntoAFieldReadsOnlyWhatTheFieldKeeps) {
    for (int i = 0; i < 2000; ++i)
        memo->Lines->Add("COM" + std::to_string(i % 10) + std::string(4000, 'x'));
    memo->View()->SelectAll();
    ASSERT_TRUE(memo->View()->Copy());
    // Room for about 1.6 MB beside the margin kept for the capture: not for 8 MB of text.
    MemoView::SetAvailableMemory([] { return std::uint64_t(70) << 20; });
    struct Case {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    } const cases[] = {
        {"Ctrl+V", Qt::Key_V, Qt::ControlModifier},
        {"Shift+Insert", Qt::Key_Insert, Qt::ShiftModifier},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        field->SetText("<02>");
        field->LineEdit()->selectAll();
        QTest::keyClick(field->LineEdit(), c.key, c.modifiers);
        EXPECT_EQ(field->Text(), AnsiString("COM0"));
    }
    EXPECT_TRUE(shown.empty());
    // Another program asking for the copy still gets all of it, from its bytes.
    MemoView::SetAvailableMemory(nullptr);
    EXPECT_EQ(QApplication::clipboard()->mimeData()->data("text/plain").size(), 2000 * 4004 + 1999);
}

// An exception in a handler of the event loop, ours or Qt's, reaches the error box and the
// program carries on, rather than ending without a word.
TEST_F(Components, AnExceptionInAnEventHandlerIsShownAndTheProgramCarriesOn) {
    memo->Lines->Add("a line");
    memo->View()->SelectAll();
    MemoView::SetAvailableMemory([]() -> std::uint64_t { throw std::bad_alloc(); });
    QTest::keyClick(memo->View(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(shown, std::vector<std::string>{std::bad_alloc().what()});
    MemoView::SetAvailableMemory(nullptr);
    QTest::keyClick(memo->View(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), "a line") << "the memo did not carry on";
}

// A shown form taken down with the focus in a field that was typed into: the field loses the
// focus as its window goes, and what it asks then must still be there (AddressSanitizer
// watches the sanitizer build).
TEST_F(Components, AShownFormGoesAfterTypingIntoItsField) {
    ASSERT_TRUE(Activate());
    field->LineEdit()->setFocus();
    ASSERT_TRUE(RunUntil([&] { return field->LineEdit()->hasFocus(); }));
    field->LineEdit()->selectAll();
    QTest::keyClicks(field->LineEdit(), "<03>");
    EXPECT_EQ(field->Text(), AnsiString("<03>"));
    int changes = 0;
    field->OnChange = [&](TObject*) { ++changes; };
    form.reset();
    EXPECT_EQ(changes, 0) << "the going form raised an event";
}

} // namespace
