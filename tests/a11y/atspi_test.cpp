// The window as a screen reader meets it over the real AT-SPI bus (run by with_atspi.sh):
// the live log's text and caret after a start, a tick and a stop, read by a client of the
// bus; and how often a screen reader hears of lines a tick adds.
#include "main_window.h"
#include "memo_accessible.h"
#include "memo_view.h"
#include "pty.h"
#include "texts.h"

#include "test_app.h"
#include <QAccessible>
#include <QApplication>
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QProcess>

#include <functional>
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

    // Where a client of the bus walking down from the program finds a control by its name.
    QJsonObject Find(const QString& name) {
        QProcess finder;
        finder.start("/usr/bin/python3",
                     {QStringLiteral(FIND_IN_TREE), QString::number(getpid()), name});
        EXPECT_TRUE(RunUntil([&] { return finder.state() == QProcess::NotRunning; },
                             std::chrono::seconds(60)));
        return QJsonDocument::fromJson(finder.readAllStandardOutput()).object();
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

// The memo's menu opened from the keyboard is where a screen reader looks for what the program
// shows: among its windows, its items within it.
TEST_F(AtSpi, TheMenuOpenedFromTheKeyboardIsFoundWithItsItems) {
    form->Me1->View()->setFocus();
    form->Me1->View()->Select({1, 2}, {1, 4});
    Key(form->Me1, Qt::Key_F10, Qt::ShiftModifier);
    ASSERT_TRUE(RunUntil([] { return QApplication::activePopupWidget() != nullptr; }));
    const QJsonObject copy = Find(QString::fromUtf8("\u30b3\u30d4\u30fc(C)"));
    EXPECT_EQ(copy["role"].toString(), "menu item") << copy["error"].toString().toStdString();
    EXPECT_EQ(copy["above"].toArray(), (QJsonArray{"application", "popup menu"}))
        << QJsonDocument(copy).toJson().toStdString();
    QApplication::activePopupWidget()->close();
}

// Every offset from 0 to the count holds one character of the text, read as a screen reader
// steps through it.
TEST_F(AtSpi, TheStartUpTextReadCharacterByCharacterIsTheText) {
    const QString expected = "\n" + ToUnicode(form->Me1->Lines->Strings(1).Bytes());
    const QJsonObject seen = Read(texts::kNameLiveLog);
    EXPECT_EQ(seen["text"].toString(), expected);
    EXPECT_EQ(seen["count"].toInt(), expected.size());
    EXPECT_EQ(seen["by_character"].toString(), expected);
}

// The listing's double-byte characters stand before the last line here: every offset after
// them must still hold one character. Cut before "F", the listing's full-width colon (81 46)
// loses its trail byte: a line ends in a lone lead byte, one character, as drawn.
TEST_F(AtSpi, TheFrameViewReadCharacterByCharacterIsTheText) {
    for (const char* token : {"<02>", "F"}) {
        SCOPED_TRACE(token);
        form->CB->SetChecked(true); // a re-cut: the start-up lines cut before the token
        form->Ed2->SetText(token);
        ASSERT_TRUE(RunUntil([&] { return !form->CutUnderWay(); }));
        // What the view draws: the lone lead byte as one replacement character.
        QString expected;
        for (int i = 0; i < form->Me2->Lines->Count(); ++i)
            expected +=
                (i ? "\n" : "") + form->Me2->View()->TextBetween({i, 0}, {i, 1 << 20}, 1 << 20);
        if (std::string(token) == "F") {
            EXPECT_TRUE(expected.contains(QChar(0xFFFD)));
        }
        const QJsonObject seen = Read(texts::kNameFrameView);
        EXPECT_EQ(seen["text"].toString(), expected);
        EXPECT_EQ(seen["count"].toInt(), expected.size());
        EXPECT_EQ(seen["by_character"].toString(), expected);
    }
}

// Start empties the live log: a screen reader hears it as the deletion of all it held.
TEST_F(AtSpi, AClearIsHeardAsTheDeletionOfTheWholeText) {
    QProcess listener;
    listener.start("/usr/bin/python3", {QStringLiteral(LISTEN_MEMO), QString::number(getpid()),
                                        ToUnicode(texts::kNameLiveLog)});
    QByteArray out;
    auto said = [&](const char* what) {
        out += listener.readAllStandardOutput();
        return out.contains(what);
    };
    ASSERT_TRUE(RunUntil([&] { return said("ready"); }, std::chrono::seconds(30)));
    // The bridge sends only what a listener asked for, once it has heard of the listener:
    // the caret is moved until the listener hears it.
    TMemo* memo = form->Me1;
    memo->View()->setFocus();
    int moves = 0;
    ASSERT_TRUE(RunUntil(
        [&] {
            if (said("caret")) return true;
            memo->View()->Select({1, ++moves % 2}, {1, moves % 2});
            return false;
        },
        std::chrono::seconds(30)));
    const int count =
        QAccessible::queryAccessibleInterface(memo->View())->textInterface()->characterCount();
    ASSERT_GT(count, 0);
    form->Ed1->SetText("COM4,38400,E,8");
    form->Bu1->Click();
    ASSERT_EQ(memo->Lines->Count(), 0);
    ASSERT_TRUE(RunUntil([&] { return listener.state() == QProcess::NotRunning; },
                         std::chrono::seconds(60)));
    out += listener.readAllStandardOutput();
    QJsonArray heard;
    for (const QByteArray& line : out.split('\n'))
        if (line.startsWith('[')) heard = QJsonDocument::fromJson(line).array();
    QJsonObject deletion;
    for (const QJsonValue& event : heard)
        if (event["type"].toString().startsWith("object:text-changed:delete"))
            deletion = event.toObject();
    ASSERT_FALSE(deletion.isEmpty()) << out.toStdString();
    EXPECT_EQ(deletion["detail1"].toInt(), 0);
    EXPECT_EQ(deletion["detail2"].toInt(), count) << "the deletion of the whole text";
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

// What a reader that applies every change it is told of holds: the length of the text.
struct Told {
    QAccessible::Event type;
    int position, length;
    QString text;
};
std::vector<Told> gTold;
void Remember(QAccessibleEvent* event) {
    if (event->object() != gWatched) return;
    if (event->type() == QAccessible::TextInserted) {
        auto* e = static_cast<QAccessibleTextInsertEvent*>(event);
        gTold.push_back(
            {e->type(), e->changePosition(), int(e->textInserted().size()), e->textInserted()});
    } else if (event->type() == QAccessible::TextRemoved) {
        auto* e = static_cast<QAccessibleTextRemoveEvent*>(event);
        gTold.push_back(
            {e->type(), e->changePosition(), int(e->textRemoved().size()), e->textRemoved()});
    } else if (event->type() == QAccessible::TextCaretMoved) {
        gTold.push_back({event->type(),
                         static_cast<QAccessibleTextCursorEvent*>(event)->cursorPosition(),
                         0,
                         {}});
    } else if (event->type() == QAccessible::TextSelectionChanged ||
               event->type() == QAccessible::TextUpdated) {
        gTold.push_back({event->type(), 0, 0, {}});
    }
}

// Listens to one memo as a screen reader would, counting the text from what it is told.
class Listening : public AtSpi {
  protected:
    void SetUp() override {
        AtSpi::SetUp();
        QAccessible::installUpdateHandler(Remember);
    }
    void TearDown() override {
        QAccessible::installUpdateHandler(nullptr);
        MemoAccessible::SetWindowSizes(0, 0);
        gWatched = nullptr;
        AtSpi::TearDown();
    }
    // Starts listening to a memo: what it offers now is what the reader knows.
    void Listen(TMemo* memo) {
        gWatched = memo->View();
        known = Of(memo)->textInterface()->characterCount();
        gTold.clear();
    }
    // The reader's count after what it was told since, checked against the memo's own.
    void Apply(TMemo* memo) {
        for (const Told& t : gTold) {
            if (t.type == QAccessible::TextInserted) {
                EXPECT_LE(t.position, known) << "an insertion beyond the end";
                known += t.length;
            } else if (t.type == QAccessible::TextRemoved) {
                EXPECT_LE(t.position + t.length, known) << "a deletion beyond the end";
                known -= t.length;
            }
        }
        EXPECT_EQ(known, Of(memo)->textInterface()->characterCount());
    }
    std::vector<QAccessible::Event> Kinds() const {
        std::vector<QAccessible::Event> kinds;
        for (const Told& t : gTold)
            kinds.push_back(t.type);
        return kinds;
    }
    int known = 0;
};

TEST_F(Listening, AClearIsADeletionOfWhatWasThereWithTheCaretAndSelection) {
    TMemo* memo = form->Me1;
    memo->View()->SyncScrollBars();
    Listen(memo);
    const int before = known;
    ASSERT_GT(before, 0);
    memo->View()->SelectAll();
    gTold.clear();
    memo->Clear();
    Apply(memo);
    ASSERT_FALSE(gTold.empty());
    EXPECT_EQ(gTold[0].type, QAccessible::TextRemoved);
    EXPECT_EQ(gTold[0].position, 0);
    EXPECT_EQ(gTold[0].length, before);
    const auto kinds = Kinds();
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), QAccessible::TextCaretMoved), 1);
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), QAccessible::TextSelectionChanged), 1);
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), QAccessible::TextUpdated), 0)
        << "an update with no text says nothing over AT-SPI";
}

// However a change is made, each one is told at its true offset and length, however long.
TEST_F(Listening, EveryChangeAtItsTrueOffsetAndLength) {
    struct Case {
        const char* what;
        std::function<void(TF1&)> change;
        std::vector<QAccessible::Event> told;
    } const cases[] = {
        {"a tick of many lines, longer than an event's text",
         [](TF1& f) {
             for (int i = 0; i < 300; ++i)
                 f.Me1->Lines->Add(std::string(100, 'x') + std::to_string(i));
         },
         {QAccessible::TextInserted}},
        {"a tick of one line onto many",
         [](TF1& f) { f.Me1->Lines->Add("<02>A"); },
         {QAccessible::TextInserted}},
        {"a Clear and new lines in one handler",
         [](TF1& f) {
             f.Me1->Clear();
             f.Me1->Lines->Add("after");
         },
         {QAccessible::TextRemoved, QAccessible::TextCaretMoved, QAccessible::TextInserted}},
    };
    TMemo* memo = form->Me1;
    memo->View()->SyncScrollBars();
    Listen(memo);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        gTold.clear();
        c.change(*form);
        memo->View()->SyncScrollBars();
        EXPECT_EQ(Kinds(), c.told);
        Apply(memo);
    }
    // A re-cut of the frame view: what it showed goes, then what it shows comes.
    form->CB->SetChecked(true);
    form->Me2->View()->SyncScrollBars();
    Listen(form->Me2);
    ASSERT_GT(known, 0);
    form->CB->SetChecked(false);
    form->Me2->View()->SyncScrollBars();
    const auto kinds = Kinds();
    ASSERT_GE(kinds.size(), 2u);
    EXPECT_EQ(kinds.front(), QAccessible::TextRemoved);
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), QAccessible::TextInserted), 1);
    Apply(form->Me2);
    EXPECT_EQ(Of(form->Me2)->textInterface()->text(0, 5), "after");
}

// The live log's object is made while the log still holds its stored sample line, and the
// start-up listing comes while the bridge is not listening: the first Start is heard all the
// same as the deletion of what the log held, with its text, so that a reader counting from
// what it is told keeps the true offsets.
TEST_F(Listening, TheFirstStartIsHeardAsTheDeletionOfWhatTheLogHeld) {
    QAccessible::setActive(false);
    auto fresh = std::make_unique<TF1>();
    ASSERT_GT(Of(fresh->Me1)->textInterface()->characterCount(), 0);
    fresh->DoCreate();
    fresh->Me1->View()->SyncScrollBars();
    QAccessible::setActive(true);
    const QString held = "\n" + ToUnicode(fresh->Me1->Lines->Strings(1).Bytes());
    Listen(fresh->Me1);
    fresh->Ed1->SetText("COM4,38400,E,8");
    fresh->Bu1->Click();
    ASSERT_EQ(fresh->Bu1->Caption(), AnsiString(texts::kStop));
    ASSERT_FALSE(gTold.empty());
    EXPECT_EQ(gTold[0].type, QAccessible::TextRemoved);
    EXPECT_EQ(gTold[0].position, 0);
    EXPECT_EQ(gTold[0].text, held) << "not what the log held";
    known = static_cast<int>(held.size());
    Apply(fresh->Me1);
    fresh->Bu1->Click();
}

// A log far longer than a reader takes in: whatever it holds, every change heard of carries
// at most a window of true text (no blanks standing for the rest), and what the reader counts
// from them stays the memo's count: a tick past the window, a re-cut, a Start.
TEST_F(Listening, EveryChangeOfAHugeLogCostsAWindowAtMost) {
    const std::string line = std::string(3990, 'x') + "<02>";
    std::int64_t bytes = 0;
    TMemo* memo = form->Me1;
    memo->Clear();
    for (; bytes < (std::int64_t(12) << 20); bytes += static_cast<std::int64_t>(line.size()))
        memo->Lines->Add(line);
    memo->View()->SyncScrollBars();
    struct Case {
        const char* what;
        TMemo* memo;
        std::function<void()> change;
    } const cases[] = {
        {"a tick past the window", memo,
         [&] {
             for (int i = 0; i < 1000; ++i)
                 memo->Lines->Add(line);
         }},
        {"the caret to the end", memo,
         [&] {
             memo->View()->setFocus();
             Key(memo, Qt::Key_End, Qt::ControlModifier);
         }},
        {"a tick at the end", memo, [&] { memo->Lines->Add(line); }},
        {"a re-cut", form->Me2,
         [&] {
             form->CB->SetChecked(true);
             ASSERT_TRUE(RunUntil([&] { return !form->CutUnderWay(); }));
         }},
        {"a re-cut again", form->Me2,
         [&] {
             form->CB->SetChecked(false);
             ASSERT_TRUE(RunUntil([&] { return !form->CutUnderWay(); }));
         }},
        {"a Start", memo, [&] { memo->Clear(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.memo->View()->SyncScrollBars();
        Listen(c.memo);
        c.change();
        c.memo->View()->SyncScrollBars();
        for (const Told& t : gTold) {
            EXPECT_LE(t.length, 1 << 20);
            EXPECT_FALSE(t.text.contains(QStringLiteral("    "))) << "blanks for text";
        }
        Apply(c.memo);
    }
}

// A text longer than the interface counts is offered as a window around the caret; the sizes
// are shrunk so that a small log goes beyond them.
TEST_F(Listening, AReaderReachesEveryLineOfALogLongerThanItCanCount) {
    MemoAccessible::SetWindowSizes(1000, 200);
    TMemo* memo = form->Me1;
    memo->Clear();
    std::vector<std::string> lines;
    for (int i = 0; i < 100; ++i) {
        lines.push_back("line " + std::to_string(i) + std::string(20, '.'));
        memo->Lines->Add(lines.back());
    }
    memo->View()->SyncScrollBars();
    Listen(memo);
    QAccessibleTextInterface* text = Of(memo)->textInterface();
    EXPECT_EQ(text->characterCount(), 200);
    memo->View()->setFocus();
    struct Case {
        const char* what;
        int key;
        Qt::KeyboardModifiers modifiers;
        int line;
    } const cases[] = {
        {"the end", Qt::Key_End, Qt::ControlModifier, 99},
        {"a line up", Qt::Key_Up, Qt::NoModifier, 98},
        {"the start", Qt::Key_Home, Qt::ControlModifier, 0},
        {"down, through the window's edge", Qt::Key_Down, Qt::NoModifier, 1},
        {"a page down", Qt::Key_PageDown, Qt::NoModifier, -1},
        {"the end again", Qt::Key_End, Qt::ControlModifier, 99},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        gTold.clear();
        Key(memo, c.key, c.modifiers);
        Apply(memo); // a move of the window is told as the change of text it is
        EXPECT_LE(text->characterCount(), 200);
        const std::int64_t line = memo->View()->Cursor().line;
        if (c.line >= 0) {
            EXPECT_EQ(line, c.line);
        }
        int start = 0, end = 0;
        const QString at =
            text->textAtOffset(text->cursorPosition(), QAccessible::LineBoundary, &start, &end);
        EXPECT_EQ(at.trimmed().toStdString(), lines[static_cast<std::size_t>(line)]);
        EXPECT_EQ(text->text(start, end), at);
    }
    // Every line is reached, line after line, from the start to the end.
    gTold.clear();
    Key(memo, Qt::Key_Home, Qt::ControlModifier);
    Apply(memo);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        int start = 0, end = 0;
        const QString at =
            text->textAtOffset(text->cursorPosition(), QAccessible::LineBoundary, &start, &end);
        ASSERT_EQ(at.trimmed().toStdString(), lines[i]);
        gTold.clear();
        Key(memo, Qt::Key_Down);
        Apply(memo);
    }
    // New lines beyond the window grow nothing a reader is offered.
    gTold.clear();
    Key(memo, Qt::Key_Home, Qt::ControlModifier);
    Apply(memo);
    gTold.clear();
    memo->Lines->Add("one more");
    memo->View()->SyncScrollBars();
    Apply(memo);
}

} // namespace
