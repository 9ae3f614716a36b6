// The window's handlers on Qt's offscreen platform, with a pseudo-terminal as the port.
#include "frame_index.h"
#include "frame_pieces.h"
#include "literal_cut.h"
#include "live_log.h"
#include "main_window.h"
#include "memo_lines.h"
#include "port_discovery.h"
#include "pty.h"
#include "serial_port.h"
#include "streamer.h"
#include "texts.h"
#include "tstrings.h"

#include "memo_view.h"
#include "test_app.h"
#include <QCoreApplication>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScrollBar>
#include <QTimer>
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>
#include <memory>

namespace {

class Window : public testing::Test {
  protected:
    static void SetUpTestSuite() { app = &TestApplication(); }

    void SetUp() override {
        form = std::make_unique<TF1>();
        form->DoCreate();
        F1 = form.get();
        ASSERT_TRUE(device.ok());
        device.LinkAs("COM4");
    }
    void TearDown() override {
        if (PortHandle != INVALID_HANDLE_VALUE && form->Bu1->Caption() == AnsiString(texts::kStop))
            form->Bu1->Click();
        PortHandle = INVALID_HANDLE_VALUE;
        F1 = nullptr;
    }

    static TApplication* app;
    std::unique_ptr<TF1> form;
    Pty device;
};
TApplication* Window::app = nullptr;

TEST_F(Window, StartTicksAndStopWithItsLastPoll) {
    form->Me2->SetVisible(true); // as a re-cut leaves it
    form->Ed1->SetText("COM4,38400,E,8");
    form->Bu1->Click();
    ASSERT_EQ(form->Bu1->Caption(), AnsiString(texts::kStop));
    EXPECT_FALSE(form->CB->Enabled());
    EXPECT_FALSE(form->Ed2->Enabled());
    EXPECT_FALSE(form->Me2->Visible());
    EXPECT_TRUE(form->Timer1->Enabled());
    EXPECT_EQ(form->Me1->Lines->Count(), 0);

    device.Write(std::string("\x02"
                             "A"));
    ASSERT_TRUE(RunUntil([&] { return form->Me1->Lines->Count() == 1; }));
    device.Write(std::string("BC\x03"));
    ASSERT_TRUE(RunUntil([&] { return form->Me1->Lines->Count() == 2; }));
    EXPECT_EQ(LinesOf(form->Me1), (std::vector<std::string>{"<02>A", "BC<03>"}));

    // Bytes that arrive after the last tick are shown by the stop, not lost with the port.
    form->Timer1->SetEnabled(false);
    device.Write(std::string("\x02"
                             "Z"));
    ASSERT_TRUE(WaitFor([&] { return Waiting(PortHandle) == 2; }));
    form->Bu1->Click();
    EXPECT_EQ(form->Bu1->Caption(), AnsiString(texts::kStart));
    EXPECT_TRUE(form->CB->Enabled());
    EXPECT_TRUE(form->Ed2->Enabled());
    EXPECT_FALSE(form->Timer1->Enabled());
    EXPECT_FALSE(form->Me2->Visible());
    EXPECT_EQ(LinesOf(form->Me1), (std::vector<std::string>{"<02>A", "BC<03>", "<02>Z"}));

    // The port is free again, and nothing was ever sent to the device.
    HANDLE again = OpenPort("COM4,38400,E,8");
    EXPECT_NE(again, INVALID_HANDLE_VALUE);
    ClosePort(again);
    EXPECT_TRUE(device.Drain().empty());
}

// A fast device's burst that the ticks never saw: the stop shows all of it before it closes.
TEST_F(Window, StopShowsABurstOfMegabytesThatArrivedSinceTheLastTick) {
    form->Ed1->SetText("COM4,38400,E,8");
    form->Bu1->Click();
    ASSERT_EQ(form->Bu1->Caption(), AnsiString(texts::kStop));
    Streamer burst(device.master(), 1e12, std::chrono::milliseconds(0), 3, 6u << 20);
    burst.Start();
    burst.Join();
    ASSERT_GE(burst.Sent().size(), 5u << 20);
    ASSERT_TRUE(WaitFor([&] { return Waiting(PortHandle) == burst.Sent().size(); }));
    form->Bu1->Click();
    std::string joined;
    for (int i = 0; i < form->Me1->Lines->Count(); ++i) {
        EXPECT_LE(form->Me1->Lines->Line(i).size(), kMaxDisplayLine);
        joined.append(form->Me1->Lines->Line(i));
    }
    const std::string expected =
        RenderBytes(burst.Sent().data(), static_cast<int>(burst.Sent().size()));
    EXPECT_TRUE(joined == expected) << "shown " << joined.size() << " of " << expected.size();
}

TEST_F(Window, TheDefaultDefinitionMonitorsTheFirstUsbAdapter) {
    Pty adapter;
    adapter.LinkAs("ttyUSB0");
    ASSERT_EQ(form->Ed1->Text(), AnsiString("COM9,38400,E,8"));
    form->Bu1->Click();
    ASSERT_EQ(form->Bu1->Caption(), AnsiString(texts::kStop));
    adapter.Write(std::string("\x02OK\x03"));
    ASSERT_TRUE(RunUntil([&] { return form->Me1->Lines->Count() == 1; }));
    EXPECT_EQ(LinesOf(form->Me1), (std::vector<std::string>{"<02>OK<03>"}));
    form->Bu1->Click();
}

TEST_F(Window, AFailedStartChangesNothing) {
    form->Me2->SetVisible(true);
    auto linesBefore = LinesOf(form->Me1);
    for (const char* definition : {"COM5,38400,E,8", "", "COM4XXXXXXXXXXXXXXXXXX,1,E,8"}) {
        SCOPED_TRACE(definition);
        form->Ed1->SetText(definition);
        form->Bu1->Click();
        EXPECT_EQ(PortHandle, INVALID_HANDLE_VALUE);
        EXPECT_EQ(form->Bu1->Caption(), AnsiString(texts::kStart));
        EXPECT_TRUE(form->CB->Enabled());
        EXPECT_TRUE(form->Ed2->Enabled());
        EXPECT_TRUE(form->Me2->Visible());
        EXPECT_FALSE(form->Timer1->Enabled());
        EXPECT_EQ(LinesOf(form->Me1), linesBefore);
    }
}

TEST_F(Window, AStartAfterAStopEmptiesTheLogAndAHeldPortDoesNotStart) {
    form->Ed1->SetText("COM4,38400,E,8");
    form->Bu1->Click();
    device.Write(std::string("run one"));
    ASSERT_TRUE(RunUntil([&] { return form->Me1->Lines->Count() == 1; }));
    form->Bu1->Click();

    HANDLE other = OpenPort("COM4,9600,N,8"); // another program takes the port
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    form->Bu1->Click();
    EXPECT_EQ(form->Bu1->Caption(), AnsiString(texts::kStart));
    EXPECT_EQ(LinesOf(form->Me1), (std::vector<std::string>{"run one"}));
    ClosePort(other);

    form->Bu1->Click();
    EXPECT_EQ(form->Bu1->Caption(), AnsiString(texts::kStop));
    EXPECT_EQ(form->Me1->Lines->Count(), 0);
}

TEST_F(Window, ADeviceThatVanishesMidRunAddsNothingAndStopStillWorks) {
    form->Ed1->SetText("COM4,38400,E,8");
    form->Bu1->Click();
    device.Write(std::string("ab"));
    ASSERT_TRUE(RunUntil([&] { return form->Me1->Lines->Count() == 1; }));
    device.Hangup();
    DWORD errors = 0;
    COMSTAT stat{};
    ASSERT_TRUE(WaitFor([&] { return !ClearCommError(PortHandle, &errors, &stat); }));
    for (int i = 0; i < 3; ++i)
        form->Timer1Timer(form->Timer1); // ticks on a vanished device
    EXPECT_EQ(LinesOf(form->Me1), (std::vector<std::string>{"ab"}));
    EXPECT_EQ(form->Bu1->Caption(), AnsiString(texts::kStop)) << "only a click ends monitoring";
    form->Bu1->Click();
    EXPECT_EQ(form->Bu1->Caption(), AnsiString(texts::kStart));

    Pty fresh;
    fresh.LinkAs("COM4");
    form->Bu1->Click();
    ASSERT_EQ(form->Bu1->Caption(), AnsiString(texts::kStop));
    fresh.Write(std::string("cd"));
    ASSERT_TRUE(RunUntil([&] { return form->Me1->Lines->Count() == 1; }));
    EXPECT_EQ(LinesOf(form->Me1), (std::vector<std::string>{"cd"}));
    form->Bu1->Click();
}

// Nothing lost, duplicated or reordered under load: random bytes in random chunks at 400 KB/s
// through the real handlers. QUORVANE_SOAK_SECONDS makes it longer by hand.
TEST_F(Window, SoakEveryByteSentIsShownExactlyOnceInOrder) {
    const char* env = std::getenv("QUORVANE_SOAK_SECONDS");
    const int seconds = env ? std::atoi(env) : 3;
    form->Ed1->SetText("COM4,38400,E,8");
    form->Bu1->Click();
    ASSERT_EQ(form->Bu1->Caption(), AnsiString(texts::kStop));

    Streamer device_side(device.master(), 400 * 1024, std::chrono::seconds(seconds), 7);
    device_side.Start();
    ASSERT_TRUE(RunUntil([&] { return device_side.Done(); }, std::chrono::seconds(seconds + 10)));
    device_side.Join();
    const std::string expected =
        RenderBytes(device_side.Sent().data(), static_cast<int>(device_side.Sent().size()));
    auto shown = [&] {
        std::size_t n = 0;
        for (int i = 0; i < form->Me1->Lines->Count(); ++i)
            n += form->Me1->Lines->Line(i).size();
        return n;
    };
    ASSERT_TRUE(RunUntil([&] { return shown() >= expected.size(); }));
    form->Bu1->Click();
    std::string joined;
    joined.reserve(expected.size());
    for (int i = 0; i < form->Me1->Lines->Count(); ++i) {
        EXPECT_LE(form->Me1->Lines->Line(i).size(), kMaxDisplayLine);
        joined.append(form->Me1->Lines->Line(i));
    }
    EXPECT_TRUE(joined == expected) << "shown " << joined.size() << " of " << expected.size();
    EXPECT_TRUE(device.Drain().empty()) << "the monitor transmitted";
    std::printf("soak: %zu bytes in %.1f s (%.0f KB/s), %d lines, identical: %s\n",
                device_side.Sent().size(), device_side.Seconds(),
                device_side.Sent().size() / device_side.Seconds() / 1024, form->Me1->Lines->Count(),
                joined == expected ? "yes" : "NO");
}

// The frame view: Me1's lines are set directly, as a run would leave them.
class FrameView : public Window {
  protected:
    void Log(const std::vector<std::string>& lines) {
        form->Me1->Clear();
        for (const std::string& line : lines)
            form->Me1->Lines->Add(line);
    }
    std::vector<std::string> View() { return LinesOf(form->Me2); }
    std::vector<std::string> Expect(std::vector<std::string> pieces) {
        pieces.push_back("");
        pieces.push_back(ListingLine().Bytes());
        return pieces;
    }
};

TEST_F(FrameView, TickingAndUntickingSwitchCaptionAndBreakPosition) {
    Log({"<02>A", "BC<03>", "<02>DE<03>"});
    form->CB->SetChecked(true);
    EXPECT_EQ(form->CB->Caption(), AnsiString(texts::kBreakBefore));
    EXPECT_TRUE(form->Me2->Visible());
    EXPECT_EQ(View(), Expect({"<02>ABC<03>", "<02>DE<03>"}));
    form->CB->SetChecked(false);
    EXPECT_EQ(form->CB->Caption(), AnsiString(texts::kBreakAfter));
    EXPECT_EQ(View(), Expect({"<02>ABC<03><02>", "DE<03>"}));
}

TEST_F(FrameView, EveryEditOfTheTokenReCutsAndRescans) {
    Log({"x<0", "3>y<03>z"});
    QLineEdit* line = form->Ed2->LineEdit();
    line->clear();
    EXPECT_EQ(View(), Expect({"x<03>y<03>z"})); // an empty token cuts nothing
    Pty late;
    late.LinkAs("COM8"); // a port that appears between two re-cuts is listed by the next
    // Each key re-cuts with the token as it then stands: "<", "<0", "<03", "<03>".
    const std::string typed = "<03>";
    for (std::size_t i = 1; i <= typed.size(); ++i) {
        line->insert(QString::fromStdString(typed.substr(i - 1, 1)));
        EXPECT_EQ(View(), Expect(CutFrames({"x<0", "3>y<03>z"}, typed.substr(0, i), false)));
    }
    EXPECT_EQ(View(), Expect({"x<03>", "y<03>", "z"}));
    EXPECT_EQ(PortList, AnsiString("COM4, COM8, "));
}

TEST_F(FrameView, UpperCaseHexNeverMatchesAndReceivedCharactersMatchLikeTheByte) {
    Log({"A<0d>B", "<02>C"}); // <02> here may as well be the four characters < 0 2 >
    form->Ed2->SetText("<0D>");
    EXPECT_EQ(View(), Expect({"A<0d>B<02>C"}));
    form->Ed2->SetText("<0d>");
    EXPECT_EQ(View(), Expect({"A<0d>", "B<02>C"}));
    form->Ed2->SetText("<02>");
    EXPECT_EQ(View(), Expect({"A<0d>B<02>", "C"}));
}

TEST_F(FrameView, AnEmptyLogAndTheStartUpListing) {
    const std::string startUp = ListingLine().Bytes(); // what FormCreate wrote into Me1
    form->Ed2->SetText("<7f>");
    EXPECT_EQ(View(), Expect({startUp})) << "the listing's two lines joined into one";
    Log({});
    form->CB->SetChecked(true);
    EXPECT_EQ(View(), Expect({""}));
}

TEST_F(FrameView, ALineLongerThan4096CharactersIsSeenWhole) {
    std::string longLine = std::string(5000, 'a') + "<02>" + std::string(15000, 'b');
    Log({longLine});
    form->CB->SetChecked(true);
    EXPECT_EQ(View(), Expect({std::string(5000, 'a'), "<02>" + std::string(15000, 'b')}));
    EXPECT_EQ(form->Me1->Lines->Strings(0).Length(), 20004);
}

TEST_F(FrameView, StartHidesTheViewAndStopLeavesItHidden) {
    form->CB->SetChecked(true);
    ASSERT_TRUE(form->Me2->Visible());
    form->Ed1->SetText("COM4,38400,E,8");
    form->Bu1->Click();
    EXPECT_FALSE(form->Me2->Visible());
    EXPECT_FALSE(form->CB->Enabled());
    EXPECT_FALSE(form->Ed2->Enabled());
    // Hidden frames never show again (a re-cut makes its own): they keep nothing of the log.
    EXPECT_EQ(form->Me2->Lines->LineCount(), 0);
    form->Bu1->Click();
    EXPECT_FALSE(form->Me2->Visible());
}

// A re-cut of a log of many chunks, in slices of one small step each, so that a test sees it
// in the middle whatever the machine's speed.
class BigReCut : public FrameView {
  protected:
    void SetUp() override {
        FrameView::SetUp();
        form->SetCutSlices(std::chrono::nanoseconds(0), kStep);
        for (int i = 0; i < 3000; ++i)
            big.push_back("<02>frame " + std::to_string(i) + std::string(1000, i % 2 ? 'x' : 'y'));
        Log(big);
    }
    void TearDown() override {
        app->OnException = nullptr;
        FrameView::TearDown();
    }
    bool Cutting() const { return form->CutUnderWay() != nullptr; }
    std::uint64_t TextOf(const literal::Lines& lines) const {
        std::uint64_t n = 0;
        for (const std::string& line : lines)
            n += line.size();
        return n;
    }

    static constexpr std::uint64_t kStep = 64 << 10;
    literal::Lines big;
};

TEST_F(BigReCut, ShowsItsFirstFramesAtOnceAndGrowsBetweenEventsToTheWholeCut) {
    form->CB->SetChecked(true);
    // The handler has returned with the first frames in sight and the rest still to cut.
    const auto index = form->CutUnderWay();
    ASSERT_TRUE(index);
    EXPECT_FALSE(index->Complete());
    EXPECT_LE(index->TextEnd(), kStep);
    EXPECT_TRUE(form->Me2->Visible());
    const literal::Lines whole = literal::LiteralCut(big, "<02>", true);
    const std::vector<std::string> first = View();
    ASSERT_GT(first.size(), 10u) << "no first screen of frames";
    ASSERT_LT(first.size(), whole.size());
    EXPECT_EQ(first, std::vector<std::string>(whole.begin(), whole.begin() + first.size()));
    EXPECT_EQ(form->Me2->Cursor(), crAppStart);
    EXPECT_EQ(form->Me2->View()->viewport()->cursor().shape(), Qt::BusyCursor);

    // Between events the view grows, its scroll range with it, until the cut ends.
    std::vector<int> counts{form->Me2->Lines->Count()};
    std::vector<int> ranges;
    ASSERT_TRUE(RunUntil([&] {
        if (Cutting()) {
            counts.push_back(form->Me2->Lines->Count());
            ranges.push_back(form->Me2->View()->verticalScrollBar()->maximum());
        }
        return !Cutting();
    }));
    EXPECT_TRUE(std::is_sorted(counts.begin(), counts.end()));
    EXPECT_GT(counts.back(), counts.front()) << "the view did not grow between slices";
    ASSERT_FALSE(ranges.empty());
    EXPECT_GT(ranges.back(), ranges.front()) << "the scroll range did not grow with the view";
    EXPECT_TRUE(View() == Expect(whole)) << "the end differs from a whole cut";
    EXPECT_EQ(form->Me2->Cursor(), crDefault);
    EXPECT_EQ(form->Me2->View()->viewport()->cursor().shape(), Qt::IBeamCursor);
}

// However long a slice may work, the first one ends with a screenful of frames, so that they
// are painted at once; the rest follows between events.
TEST_F(BigReCut, TheFirstSliceEndsWithAScreenfulOfFrames) {
    form->SetCutSlices(std::chrono::seconds(30), kStep);
    form->CB->SetChecked(true);
    ASSERT_TRUE(Cutting()) << "the whole log was cut inside the handler";
    const int shown = form->Me2->Lines->Count();
    EXPECT_GE(shown, 100);
    EXPECT_LT(shown, 1000);
    ASSERT_TRUE(RunUntil([&] { return !Cutting(); }));
    EXPECT_TRUE(View() == Expect(literal::LiteralCut(big, "<02>", true)));
}

// Whatever interrupts a re-cut gives it up at once: the old cut reads nothing more, and what
// was asked is done.
TEST_F(BigReCut, AnEditAClickOrAStartGivesUpTheReCutUnderWay) {
    struct Case {
        const char* what;
        std::function<void(TF1&)> interrupt;
        bool viewShown; // and then cut with:
        std::string token;
        bool before;
    };
    const Case cases[] = {
        {"an edit of the token", [](TF1& f) { f.Ed2->SetText("<03>"); }, true, "<03>", true},
        {"a click on the check box", [](TF1& f) { f.CB->SetChecked(false); }, true, "<02>", false},
        {"Start", [](TF1& f) { f.Bu1->Click(); }, false, "", false},
    };
    form->Ed1->SetText("COM4,38400,E,8");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Log(big);
        form->Ed2->SetText("<02>");
        form->CB->SetChecked(false);
        form->CB->SetChecked(true);
        ASSERT_TRUE(RunUntil([&] { return form->Me2->Lines->Count() > 100; }));
        const auto old = form->CutUnderWay();
        ASSERT_TRUE(old);
        const std::uint64_t reached = old->TextEnd();
        const std::int64_t found = old->Count();
        ASSERT_LT(reached, TextOf(big));

        c.interrupt(*form);
        EXPECT_NE(form->CutUnderWay(), old);
        EXPECT_EQ(form->Me2->Visible(), c.viewShown);
        if (c.viewShown) {
            ASSERT_TRUE(RunUntil([&] { return !Cutting(); }));
            EXPECT_TRUE(View() == Expect(literal::LiteralCut(big, c.token, c.before)))
                << "the new re-cut differs";
        } else {
            EXPECT_FALSE(Cutting());
            EXPECT_EQ(form->Me2->Cursor(), crDefault);
            EXPECT_EQ(form->Me1->Lines->Count(), 0) << "Start did not clear the log";
            for (int i = 0; i < 20; ++i)
                QCoreApplication::processEvents();
            form->Bu1->Click(); // stop
        }
        EXPECT_EQ(old->TextEnd(), reached) << "the given-up cut read on";
        EXPECT_EQ(old->Count(), found);
        EXPECT_FALSE(old->Complete());
    }
}

// Sliced to a few bytes, through the window, the view ends exactly as the rule cuts the log.
TEST_F(BigReCut, EndsAsTheRuleCutsTheLog) {
    using Case = literal::Example;
    std::vector<Case> cases = literal::Examples();
    cases.push_back({big, "<0"});
    cases.push_back({big, "y<02"}); // across the ends of lines
    for (const Case& c : cases)
        for (bool before : {true, false}) {
            SCOPED_TRACE(testing::PrintToString(c.log).substr(0, 100) + " token " + c.token +
                         (before ? " before" : " after"));
            form->SetCutSlices(std::chrono::nanoseconds(0), c.log.size() > 100 ? kStep : 3);
            Log(c.log);
            form->Ed2->SetText(c.token);
            form->CB->SetChecked(!before);
            form->CB->SetChecked(before);
            ASSERT_TRUE(RunUntil([&] { return !Cutting(); }));
            EXPECT_TRUE(View() == Expect(literal::LiteralCut(c.log, c.token, before)));
        }
}

// An exception in a slice reaches the error box; the window goes on and the next re-cut works.
TEST_F(BigReCut, AnExceptionInASliceIsShownAndTheWindowGoesOn) {
    std::vector<std::string> shown;
    app->OnException = [&](const std::exception& e) { shown.push_back(e.what()); };
    auto tell = form->Me2->Lines->OnAdded;
    bool fail = false;
    form->Me2->Lines->OnAdded = [&](std::int64_t first, std::int64_t count) {
        if (fail) throw Exception("no memory for the view");
        tell(first, count);
    };
    form->CB->SetChecked(true);
    ASSERT_TRUE(Cutting());
    fail = true;
    ASSERT_TRUE(RunUntil([&] { return !shown.empty(); }));
    fail = false;
    EXPECT_EQ(shown, (std::vector<std::string>{"no memory for the view"}));
    EXPECT_FALSE(Cutting());
    EXPECT_EQ(form->Me2->Lines->Count(), 0) << "part of a cut was left in sight";
    EXPECT_EQ(form->Me2->Cursor(), crDefault);

    form->CB->SetChecked(false);
    ASSERT_TRUE(RunUntil([&] { return !Cutting(); }));
    EXPECT_TRUE(View() == Expect(literal::LiteralCut(big, "<02>", false)));
    EXPECT_EQ(shown.size(), 1u);
    form->Me2->Lines->OnAdded = tell;
}

// A read of the log refused in a slice (no memory for a chunk of the temporary file) ends the
// re-cut as an exception does: the error box, and no frames that look like the whole log.
std::atomic<bool> gRefuse{false};
void* Refusing(std::size_t size) {
    return gRefuse ? nullptr : std::malloc(size);
}

TEST_F(BigReCut, ARefusedReadIsShownAndLeavesNoViewThatLooksComplete) {
    std::vector<std::string> shown;
    app->OnException = [&](const std::exception& e) { shown.push_back(e.what()); };
    TStrings::Limits limits;
    limits.memoryBudget = 0; // every closed chunk in the file: each read needs memory
    limits.allocate = Refusing;
    form->Me1->Lines->SetLimits(limits);
    Log(big);
    ASSERT_GT(form->Me1->Lines->FileBytes(), 0u);
    form->CB->SetChecked(true);
    ASSERT_TRUE(Cutting());
    gRefuse = true;
    ASSERT_TRUE(RunUntil([&] { return !shown.empty(); }));
    gRefuse = false;
    EXPECT_EQ(shown.size(), 1u);
    EXPECT_FALSE(Cutting());
    EXPECT_EQ(form->Me2->Lines->Count(), 0) << "frames cut short were left in sight";
    EXPECT_EQ(form->Me2->Cursor(), crDefault);

    form->CB->SetChecked(false);
    ASSERT_TRUE(RunUntil([&] { return !Cutting(); }));
    EXPECT_TRUE(View() == Expect(literal::LiteralCut(big, "<02>", false)));
}

// A Start whose port does not open changes nothing, a re-cut under way included; a re-cut that
// ends in a later slice scans the ports as one that ends inside the handler does.
TEST_F(BigReCut, AFailedStartKeepsTheCutAndALaterSliceStillScansThePorts) {
    form->CB->SetChecked(true);
    const auto cut = form->CutUnderWay();
    ASSERT_TRUE(cut);
    form->Ed1->SetText("COM7,38400,E,8"); // nothing there
    form->Bu1->Click();
    EXPECT_EQ(form->Bu1->Caption(), AnsiString(texts::kStart));
    EXPECT_EQ(form->CutUnderWay(), cut) << "a failed Start gave up the re-cut";
    Pty late;
    late.LinkAs("COM8"); // appears while the cut goes on
    ASSERT_TRUE(RunUntil([&] { return !Cutting(); }));
    EXPECT_TRUE(cut->Complete());
    EXPECT_EQ(PortList, AnsiString("COM4, COM8, "));
    EXPECT_TRUE(View() == Expect(literal::LiteralCut(big, "<02>", true)));
}

// A handler's error box runs the loop inside the handler: the re-cut waits for it to close.
// While a re-cut grows the view its first frames stay in sight; when it is done its end comes
// into sight, as after a cut done inside the handler, unless the user went somewhere meanwhile.
TEST_F(BigReCut, TheFirstFramesStayInSightAndTheEndComesWhenTheCutIsDone) {
    struct Case {
        const char* name;
        std::function<void(MemoView*)> act; // while the cut is under way
        bool toEnd;
        std::int64_t top; // where the view stays, if not at its end
    };
    const Case cases[] = {
        {"left alone", nullptr, true, 0},
        {"scrolled", [](MemoView* view) { view->verticalScrollBar()->setValue(7); }, false, 7},
        {"caret moved",
         [](MemoView* view) {
             QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
             QCoreApplication::sendEvent(view, &down);
         },
         false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        form->CB->SetChecked(!form->CB->Checked());
        ASSERT_TRUE(Cutting());
        MemoView* view = form->Me2->View();
        const MemoEditor& editor = view->Editor();
        const int first = form->Me2->Lines->Count();
        ASSERT_TRUE(RunUntil([&] {
            EXPECT_EQ(editor.TopLine(), 0) << "the first frames went out of sight";
            return form->Me2->Lines->Count() > first + 100;
        }));
        ASSERT_TRUE(Cutting()) << "the cut ended before the user could act";
        if (c.act) c.act(view);
        ASSERT_TRUE(RunUntil([&] {
            return !Cutting() && view->verticalScrollBar()->maximum() ==
                                     form->Me2->Lines->Count() - editor.Rows();
        }));
        const std::int64_t end = form->Me2->Lines->Count() - editor.Rows();
        if (c.toEnd)
            EXPECT_TRUE(RunUntil([&] { return editor.TopLine() == end; }))
                << "the view is at line " << editor.TopLine() << ", its end at " << end;
        else
            EXPECT_EQ(editor.TopLine(), c.top);
    }
}

TEST_F(BigReCut, NoSliceRunsInsideAnotherHandler) {
    form->CB->SetChecked(true);
    const auto index = form->CutUnderWay();
    ASSERT_TRUE(index);
    bool boxClosed = false;
    std::uint64_t before = 0, during = 0;
    app->OnException = [&](const std::exception&) {
        before = index->TextEnd();
        QTimer::singleShot(120, [&] { boxClosed = true; });
        while (!boxClosed)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        during = index->TextEnd();
    };
    Dispatch([](TObject*) { throw Exception("a failing handler"); }, form.get());
    EXPECT_TRUE(boxClosed);
    EXPECT_EQ(during, before) << "a slice ran while the handler's box was up";
    ASSERT_TRUE(RunUntil([&] { return !Cutting(); }));
    EXPECT_TRUE(View() == Expect(literal::LiteralCut(big, "<02>", true)));
}

} // namespace
