// Copies as another program pastes them, through a real X server: the text selected when the
// copy was made, whatever the memo did afterwards.
#include "components.h"
#include "frame_index.h"
#include "memo_view.h"
#include "test_app.h"
#include "tstrings.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QProcess>
#include <QTest>

#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace {

class Clipboard : public testing::Test {
  protected:
    static void SetUpTestSuite() { TestApplication(); }
    void SetUp() override {
        form = std::make_unique<TForm>();
        form->SetClientSize(300, 200);
        memo = new TMemo(form.get());
        memo->SetBounds(0, 0, 300, 200);
        form->SetVisible(true);
    }
    // What another X client pastes; the loop runs meanwhile to answer it.
    static std::string Paste(const char* which = "clipboard") {
        QProcess reader;
        reader.start(CLIPBOARD_READER, {which});
        if (!reader.waitForStarted()) return "(no reader)";
        RunUntil([&] { return reader.state() == QProcess::NotRunning; }, std::chrono::seconds(30));
        if (reader.exitStatus() != QProcess::NormalExit || reader.exitCode() != 0)
            return "(nothing)";
        return reader.readAllStandardOutput().toStdString();
    }
    void Fill(TStrings& lines, int count, const std::string& extra = "") {
        for (int i = 0; i < count; ++i)
            lines.Add("<02>FRAME " + std::to_string(i) + "<03>" + extra);
    }

    std::unique_ptr<TForm> form;
    TMemo* memo = nullptr;
};

// Utf-8 of the hiragana A, which the store keeps as its two bytes of code page 932.
const std::string kSjisA = "\x82\xa0", kUtf8A = "\xe3\x81\x82";

TEST_F(Clipboard, ACopyPastesWhatWasSelectedWhateverTheMemoDoesNext) {
    struct Case {
        const char* what;
        std::function<void(TMemo*)> after;
    } const cases[] = {
        {"nothing", [](TMemo*) {}},
        {"a Clear (Start)", [](TMemo* m) { m->Clear(); }},
        {"a Clear and new lines",
         [](TMemo* m) {
             m->Clear();
             m->Lines->Add("new");
         }},
        {"more lines", [](TMemo* m) { m->Lines->Add("more"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        memo->Clear();
        memo->Lines->Add("COM3, " + kSjisA);
        Fill(*memo->Lines, 50);
        std::string expected = "COM3, " + kUtf8A;
        for (int i = 0; i < 50; ++i)
            expected += "\n<02>FRAME " + std::to_string(i) + "<03>";
        memo->View()->SelectAll();
        ASSERT_TRUE(memo->View()->Copy());
        c.after(memo);
        EXPECT_EQ(Paste(), expected);
        EXPECT_EQ(Paste("selection"), expected) << "the primary selection";
    }
}

// The frame view reads the live log's store: a re-cut and a Clear of the log must not reach a
// copy already made.
TEST_F(Clipboard, ACopyOfTheFrameViewOutlivesARecutAndAClearOfTheLog) {
    TStrings log;
    log.Add("<02>A<03><02>B" + kSjisA + "<03>");
    log.Add("<02>C<03>");
    memo->Lines->AddFrames(FrameIndex::Cut(log, log.Count(), "<03>", false));
    memo->View()->SyncScrollBars();
    memo->View()->SelectAll();
    ASSERT_TRUE(memo->View()->Copy());
    const std::string expected = "<02>A<03>\n<02>B" + kUtf8A + "<03>\n<02>C<03>\n";
    memo->Clear(); // a re-cut with another token
    memo->Lines->AddFrames(FrameIndex::Cut(log, log.Count(), "<02>", true));
    EXPECT_EQ(Paste(), expected);
    log.Clear(); // Start empties the log the frames were cut from
    EXPECT_EQ(Paste(), expected);
}

TEST_F(Clipboard, ARefusedCopyLeavesTheClipboardAsItWas) {
    memo->Lines->Add("kept");
    memo->View()->SelectAll();
    ASSERT_TRUE(memo->View()->Copy());
    memo->Lines->Add("another line");
    MemoView::SetAvailableMemory([] { return std::uint64_t(1) << 20; });
    memo->View()->Select({1, 0}, {1, 7});
    EXPECT_FALSE(memo->View()->Copy());
    MemoView::SetAvailableMemory(nullptr);
    EXPECT_EQ(Paste(), "kept");
}

// A middle click pastes the X11 primary selection into a field: a field that keeps 4
// characters takes the first 4 of a selected log of megabytes without making its text, while
// another program still gets all of it.
TEST_F(Clipboard, AMiddleClickIntoAFieldTakesWhatTheFieldKeeps) {
    auto* field = new TEdit(form.get());
    field->SetBounds(0, 0, 40, 16);
    field->SetMaxLength(4);
    memo->SetBounds(0, 20, 300, 180);
    Fill(*memo->Lines, 2000, std::string(4000, 'x'));
    memo->View()->SelectAll();
    ASSERT_TRUE(RunUntil([&] { return QApplication::clipboard()->ownsSelection(); }));
    // Room for about 1.6 MB beside the margin kept for the capture: not for 8 MB of text.
    MemoView::SetAvailableMemory([] { return std::uint64_t(70) << 20; });
    field->SetText("");
    QTest::mouseClick(field->LineEdit(), Qt::MiddleButton);
    MemoView::SetAvailableMemory(nullptr);
    EXPECT_EQ(field->Text(), AnsiString("<02>"));
    std::size_t whole = 1999; // the breaks
    for (int i = 0; i < 2000; ++i)
        whole += static_cast<std::size_t>(memo->Lines->Strings(i).Length());
    EXPECT_EQ(Paste("selection").size(), whole);
}

// The program's end: its forms are gone before the clipboard is handed to the manager.
TEST(ClipboardManager, TakesTheCopyAsTheProgramEnds) {
    QProcess manager;
    manager.start(CLIPBOARD_MANAGER, {});
    ASSERT_TRUE(manager.waitForReadyRead(10000)) << "no clipboard manager";
    ASSERT_EQ(manager.readLine().trimmed(), "ready");
    QProcess copier;
    copier.start(CLIPBOARD_COPIER, {});
    ASSERT_TRUE(copier.waitForFinished(30000));
    EXPECT_EQ(copier.exitCode(), 0);
    manager.closeWriteChannel(); // the manager stays until then
    ASSERT_TRUE(manager.waitForFinished(30000));
    EXPECT_EQ(manager.readAllStandardOutput().toStdString(), "COM3, " + kUtf8A + "\n<02>ABC<03>");
}

} // namespace
