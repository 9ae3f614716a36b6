#include "main_window.h"

#include "frame_index.h"
#include "live_log.h"
#include "port_discovery.h"
#include "serial_port.h"
#include "stored_layout.h"
#include "texts.h"

#include <chrono>
#include <cstring>

HANDLE PortHandle = INVALID_HANDLE_VALUE;
TF1* F1 = nullptr;

namespace {
constexpr int kTopRow = 20;
constexpr std::size_t kDefinitionBuffer = 100;
constexpr std::chrono::milliseconds kTickWorkTime{50};
// A re-cut works as long as a tick before the window answers again. A step is short enough
// (a few milliseconds) that a slice ends close to its time, and long enough to hold the run of
// whole chunks that lets a helper thread unpack every other one.
constexpr std::chrono::milliseconds kCutWorkTime = kTickWorkTime;
constexpr std::uint64_t kCutStepBytes = std::uint64_t(2) << 20;
// More frames than any screen shows.
constexpr std::int64_t kFirstScreen = 256;
} // namespace

TF1::TF1() : sliceWork_(kCutWorkTime), stepBytes_(kCutStepBytes) {
    // Created in the stored order: a later control lies above an earlier one.
    Bu1 = new TButton(this);
    Ed1 = new TEdit(this);
    CB = new TCheckBox(this);
    Ed2 = new TEdit(this);
    Me1 = new TMemo(this);
    Me2 = new TMemo(this);
    Timer1 = new TTimer(this);
    Slices = new TPostedCall(this);
    ApplyStoredLayout();
    BindEvents();
}

TF1::~TF1() = default;

void TF1::ApplyStoredLayout() {
    const layout::Window& w = layout::kMainWindow;
    SetCaption(w.form.caption);
    SetFont(w.form.fontName, w.form.fontPixels);
    SetColor(clBtnFace);

    auto place = [](TControl* c, const layout::Bounds& b) {
        c->SetBounds(b.left, b.top, b.width, b.height);
    };
    place(Bu1, w.Bu1.bounds);
    Bu1->SetCaption(w.Bu1.caption);
    Bu1->SetTabStop(w.Bu1.tabStop);

    for (auto [edit, stored] : {std::pair{Ed1, &w.Ed1}, std::pair{Ed2, &w.Ed2}}) {
        place(edit, stored->bounds);
        edit->SetMaxLength(stored->maxLength);
        edit->SetBorderless(stored->borderless);
        edit->SetText(stored->text);
        edit->SetTabStop(stored->tabStop);
    }

    place(CB, w.CB.bounds);
    CB->SetCaption(w.CB.caption);
    CB->SetChecked(w.CB.checked);

    for (auto [memo, stored] : {std::pair{Me1, &w.Me1}, std::pair{Me2, &w.Me2}}) {
        place(memo, stored->bounds);
        memo->SetVisible(stored->visible);
    }
    for (const char* line : layout::kMe1SampleLines)
        Me1->Lines->Add(line);

    Ed1->SetAccessibleName(texts::kNamePortDefinition);
    Ed2->SetAccessibleName(texts::kNameToken);
    Me1->SetAccessibleName(texts::kNameLiveLog);
    Me2->SetAccessibleName(texts::kNameFrameView);
    // The check box's caption goes on from the token lying over its blanks.
    CB->SetLabelledBy(Ed2);
    Bu1->SetAccelerator(texts::kKeyStart);
    Ed1->SetAccelerator(texts::kKeyPort);
    Ed2->SetAccelerator(texts::kKeyToken);
    CB->SetAccelerator(texts::kKeyBreak);

    Timer1->SetInterval(w.Timer1.interval);
    Timer1->SetEnabled(w.Timer1.enabled);

    // Bu1, Ed1 and Ed2 are no tab stops: they are reached with the mouse or their keys.
    SetTabOrder({Bu1, Me1, Ed1, Ed2, Me2, CB});

    SetPosition(w.form.left, w.form.top);
    SetClientSize(w.form.clientWidth, w.form.clientHeight);
    SetFixedFrame();
}

void TF1::BindEvents() {
    OnCreate = [this](TObject* s) { FormCreate(s); };
    OnResize = [this](TObject* s) { FormResize(s); };
    Bu1->OnClick = [this](TObject* s) { Bu1Click(s); };
    Timer1->OnTimer = [this](TObject* s) { Timer1Timer(s); };
    CB->OnClick = [this](TObject* s) { CBClick(s); };
    Ed2->OnChange = [this](TObject* s) { Ed2Change(s); };
    Slices->OnRun = [this](TObject*) { CutSlice(); };
}

void TF1::Bu1Click(TObject*) {
    if (Bu1->Caption() == AnsiString(texts::kStart)) {
        char definition[kDefinitionBuffer];
        const AnsiString text = Ed1->Text();
        std::size_t n = std::min(static_cast<std::size_t>(text.Length()), sizeof definition - 1);
        std::memcpy(definition, text.c_str(), n);
        definition[n] = '\0';
        PortHandle = OpenPort(definition);
        if (PortHandle == INVALID_HANDLE_VALUE) return; // a re-cut under way goes on
        GiveUpCut();
        Bu1->SetCaption(texts::kStop);
        CB->SetEnabled(false);
        Ed2->SetEnabled(false);
        Me2->SetVisible(false);
        // The hidden frames can never show again (the next re-cut makes its own): they go
        // first, so that clearing the log gives back the memory and file space they shared.
        Me2->Clear();
        Timer1->SetEnabled(true);
        Me1->Clear();
    } else {
        Bu1->SetCaption(texts::kStart);
        CB->SetEnabled(true);
        Ed2->SetEnabled(true);
        Timer1->SetEnabled(false);
        // Everything that arrived up to the click is shown, however much the ticks left
        // queued; what arrives after it goes with the port.
        AppendPoll({.maxBytes = QueuedBytes(PortHandle), .timeUp = nullptr});
        ClosePort(PortHandle);
    }
}

void TF1::Timer1Timer(TObject*) {
    // Bounded by working time, not by a count: at any rate the window answers input between
    // two ticks, and what is left waits in the port's queue for the next one.
    // A backlog is worked off in slices of that time with input handled between them, so
    // the log keeps up with a fast line instead of holding it back.
    const auto deadline = std::chrono::steady_clock::now() + kTickWorkTime;
    bool timeUp = false;
    AppendPoll({.timeUp = [&] { return timeUp = std::chrono::steady_clock::now() >= deadline; }});
    if (timeUp) Timer1->FireSoon();
}

void TF1::AppendPoll(const PollBounds& bounds) {
    PollLines([](unsigned char* area, int size) { return ReadPort(PortHandle, area, size); },
              [this](std::string&& line) { Me1->Lines->Add(AnsiString(std::move(line))); }, bounds);
}

void TF1::FormCreate(TObject*) {
    ScanPorts();
    Me1->Clear();
    Me1->Lines->Add("");
    Me1->Lines->Add(ListingLine());
}

void TF1::CBClick(TObject*) {
    CB->SetCaption(CB->Checked() ? texts::kBreakBefore : texts::kBreakAfter);
    ResplitView();
}

// A log of gigabytes takes seconds to cut: the cut runs a slice at a time, the first inside
// the handler and the rest between events, so the window answers throughout, the first frames
// show at once and the view grows with the cut. The next edit, click or Start gives it up.
// What the view holds when the cut ends is what one cut to its end inside the handler gives.
void TF1::ResplitView() {
    GiveUpCut();
    const int count = Me1->Lines->Count();
    Me2->SetVisible(true);
    Me2->Clear();
    // The frames are ranges of a frozen copy of the live log's text: nothing of it is copied,
    // and a Start that clears the log leaves them readable.
    cut_ = std::make_unique<FrameCut>(*Me1->Lines, count, Ed2->Text().Bytes(), CB->Checked());
    Me2->Lines->AddFrames(cut_->Index());
    CutSlice();
}

void TF1::CutSlice() {
    if (!cut_) return;
    const auto deadline = std::chrono::steady_clock::now() + sliceWork_;
    // Until the view shows its first frames, a slice ends as soon as it has a screenful: they
    // are painted at once, and the rest of its time goes to the slices that follow.
    const bool first = Me2->Lines->LineCount() == 0;
    bool done = false;
    try {
        do
            done = cut_->Step(stepBytes_);
        while (!done && std::chrono::steady_clock::now() < deadline &&
               !(first && cut_->Index()->Count() >= kFirstScreen));
        // A log that could not be read back to its end would show as frames that end early.
        if (cut_->Failed()) throw Exception("The log could not be read back to cut it into frames");
        Me2->Lines->FramesGrew();
    } catch (...) {
        // Part of a cut is no view: it is left empty, as a cut that failed whole leaves it.
        GiveUpCut();
        Me2->Clear();
        throw;
    }
    if (!done) {
        Me2->SetCursor(crAppStart);
        // The first frames stay in sight while the view grows under them.
        Me2->HoldPlace(true);
        Slices->Post();
        return;
    }
    cut_.reset();
    Me2->SetCursor(crDefault);
    ScanPorts();
    Me2->Lines->Add("");
    Me2->Lines->Add(ListingLine());
    // A cut ends showing its end, as one done inside the handler does, unless the user has
    // gone somewhere in the frames meanwhile.
    Me2->HoldPlace(false);
}

// Destroying the cut is giving it up: it reads nothing more of the log.
void TF1::GiveUpCut() {
    Slices->Cancel();
    cut_.reset();
    Me2->SetCursor(crDefault);
}

std::shared_ptr<const FrameIndex> TF1::CutUnderWay() const {
    return cut_ ? cut_->Index() : nullptr;
}

void TF1::SetCutSlices(std::chrono::nanoseconds work, std::uint64_t stepBytes) {
    sliceWork_ = work;
    stepBytes_ = stepBytes;
}

void TF1::FormResize(TObject*) {
    Me1->SetWidth(ClientWidth());
    Me2->SetWidth(ClientWidth());
    Me1->SetHeight(ClientHeight() - kTopRow);
    Me2->SetHeight(ClientHeight() - kTopRow);
}

void TF1::Ed2Change(TObject*) {
    ResplitView();
}
