// The window as a screen reader meets it over the real AT-SPI bus (run by with_atspi.sh):
// the live log's text and caret after a start, a tick and a stop, read by a client of the
// bus; and how often a screen reader hears of lines a tick adds.
#include "main_window.h"
#include "memo_view.h"
#include "pty.h"
#include "texts.h"

#include "test_app.h"
#include <QAccessible>
#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>
#include <memory>
#include <unistd.h>

namespace {

class AtSpi : public testing::Test {
  protected:
    static void SetUpTestSuite() { app = &TestApplication(); }
    void SetUp() override {
        form = std::make_unique<TF1>();
        form->DoCreate();
        F1 = form.get();
        form->SetVisible(true);
        ASSERT_TRUE(device.ok());
        device.LinkAs("COM4");
        ASSERT_TRUE(RunUntil([] { return QAccessible::isActive(); }))
            << "Qt's bridge to the AT-SPI bus never came up";
    }
    void TearDown() override {
        if (form->Bu1->Caption() == AnsiString(texts::kStop)) form->Bu1->Click();
        F1 = nullptr;
    }
    // What a client of the bus reads of a control; the loop runs meanwhile, as the answers
    // come from it.
    QJsonObject Read(const char* name) {
        QProcess reader;
        reader.start("/usr/bin/python3",
                     {QStringLiteral(READ_MEMO), QString::number(getpid()), ToUnicode(name)});
        EXPECT_TRUE(RunUntil([&] { return reader.state() == QProcess::NotRunning; },
                             std::chrono::seconds(60)));
        const QByteArray out = reader.readAllStandardOutput();
        EXPECT_EQ(reader.exitCode(), 0)
            << out.toStdString() << reader.readAllStandardError().toStdString();
        return QJsonDocument::fromJson(out).object();
    }

    static TApplication* app;
    std::unique_ptr<TF1> form;
    Pty device;
};
TApplication* AtSpi::app = nullptr;

TEST_F(AtSpi, TheLiveLogAsAScreenReaderReadsIt) {
    form->Ed1->SetText("COM4,38400,E,8");
    form->Bu1->Click();
    ASSERT_EQ(form->Bu1->Caption(), AnsiString(texts::kStop));
    device.Write(std::string("\x02"
                             "AB"));
    ASSERT_TRUE(RunUntil([&] { return form->Me1->Lines->Count() == 1; }));
    QJsonObject seen = Read(texts::kNameLiveLog);
    EXPECT_EQ(seen["role"].toString(), "text");
    EXPECT_FALSE(seen["editable"].toBool());
    EXPECT_TRUE(seen["read_only"].toBool());
    EXPECT_TRUE(seen["multi_line"].toBool());
    EXPECT_EQ(seen["text"].toString(), "<02>AB");

    device.Write(std::string("C\x03"));
    ASSERT_TRUE(RunUntil([&] { return form->Me1->Lines->Count() == 2; }));
    form->Bu1->Click(); // stop
    form->Me1->View()->setFocus();
    form->Me1->View()->Select({1, 3}, {1, 3});
    seen = Read(texts::kNameLiveLog);
    EXPECT_EQ(seen["text"].toString(), "<02>AB\nC<03>");
    EXPECT_EQ(seen["count"].toInt(), 12);
    EXPECT_EQ(seen["caret"].toInt(), 10) << "the caret after \"C<0\" of the second line";
}

std::vector<QAccessible::Event> gEvents;
const QObject* gWatched = nullptr;
void Record(QAccessibleEvent* event) {
    if (event->object() == gWatched) gEvents.push_back(event->type());
}

TEST_F(AtSpi, ATickThatAddsManyLinesIsAnnouncedOnce) {
    form->Ed1->SetText("COM4,38400,E,8");
    form->Bu1->Click();
    ASSERT_EQ(form->Bu1->Caption(), AnsiString(texts::kStop));
    form->Timer1->SetEnabled(false); // the ticks come from the test
    QAccessible::installUpdateHandler(Record);
    gWatched = form->Me1->View();
    // Enough bytes that one tick makes many lines of the log.
    device.Write(std::string(40000, 'x'));
    ASSERT_TRUE(WaitFor([&] { return Waiting(PortHandle) == 40000; }));
    gEvents.clear();
    form->Timer1Timer(form->Timer1);
    const int added = form->Me1->Lines->Count();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    QAccessible::installUpdateHandler(nullptr);
    EXPECT_GT(added, 5);
    EXPECT_EQ(std::count(gEvents.begin(), gEvents.end(), QAccessible::TextInserted), 1)
        << added << " lines added by one tick: one announcement";
}

} // namespace
