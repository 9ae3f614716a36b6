// A program that copies a memo's text and ends as the real one does: its forms go before its
// application object, whose end hands the clipboard to a clipboard manager if one runs.
#include "components.h"
#include "memo_view.h"
#include "tstrings.h"

#include <memory>

int main(int argc, char** argv) {
    auto app = std::make_unique<TApplication>(argc, argv);
    {
        auto form = std::make_unique<TForm>();
        TMemo* memo = new TMemo(form.get());
        memo->Lines->Add("COM3, \x82\xa0");
        memo->Lines->Add("<02>ABC<03>");
        memo->View()->SelectAll();
        if (!memo->View()->Copy()) return 2;
        memo->Clear();
    }
    app.reset();
    return 0;
}
