// The one window of the program and its handlers.
#pragma once

#include "commapi.h"
#include "components.h"
#include "live_log.h"

#include <chrono>
#include <cstdint>
#include <memory>

class FrameCut;
class FrameIndex;

// The monitored port: INVALID_HANDLE_VALUE while stopped. Only Bu1Click's start branch
// writes it.
extern HANDLE PortHandle;

class TF1 : public TForm {
  public:
    TF1();
    ~TF1() override;

    TButton* Bu1;
    TMemo* Me1;
    TEdit* Ed1;
    TEdit* Ed2;
    TMemo* Me2;
    TTimer* Timer1;
    TCheckBox* CB;

    void Bu1Click(TObject* sender);
    void FormCreate(TObject* sender);
    void Timer1Timer(TObject* sender);
    void CBClick(TObject* sender);
    void FormResize(TObject* sender);
    void Ed2Change(TObject* sender);

    // The frames of the re-cut under way, as far as it has cut them; nullptr when none runs.
    std::shared_ptr<const FrameIndex> CutUnderWay() const;
    // How a re-cut is sliced: the working time of one slice, and the bytes cut between two
    // looks at the clock. A slice takes at least one step, so no time at all makes slices of
    // one step each, which is what tests need to see a re-cut in the middle.
    void SetCutSlices(std::chrono::nanoseconds work, std::uint64_t stepBytes);

  private:
    void ApplyStoredLayout();
    void BindEvents();
    void AppendPoll(const PollBounds& bounds);
    void ResplitView();
    void CutSlice();
    void GiveUpCut();

    TPostedCall* Slices; // the rest of a re-cut, between events
    std::unique_ptr<FrameCut> cut_;
    std::chrono::nanoseconds sliceWork_;
    std::uint64_t stepBytes_;
};

extern TF1* F1;
