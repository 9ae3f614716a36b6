/*
 * The screen-reader side of a memo view. A Qt accessibility factory gives each MemoView a
 * MemoAccessible, which answers the text interface by turning offsets into text positions through
 * the editor's OfferedText and reading only the asked range from the view. The view calls the free
 * Tell functions, which turn its changes into Qt insert, remove, cursor and selection events, and
 * each of them first returns when Of finds accessibility inactive. Moves of the window go through
 * FollowAndTell. TellClearing must run before the lines go and TellCleared after, the two sharing
 * clearedText_.
 */
#include "memo_accessible.h"

#include "memo_view.h"
#include "offered_text.h"
#include "tstrings.h"

#include <QAccessible>
#include <algorithm>
#include <climits>

namespace {

// The most a single answer carries: a screen reader asking for a range longer than a window
// gets its start, and the range it is told matches that.
constexpr std::int64_t kMostCharacters = std::int64_t(1) << 20;
// Columns read on each side of a place when looking for its word, so a word is found within at
// most 2 * 4096 characters of its line.
constexpr std::int64_t kWordWindow = 4096;
// Asked for as a column to reach the end of the last line, which has no following line to end at.
constexpr std::int64_t kToEnd = INT64_MAX;

// Underscore counts with letters and digits, so a_b is one word.
bool IsWordChar(QChar c) {
    return c.isLetterOrNumber() || c == '_';
}

// Any other object gets null, and Qt looks elsewhere for its interface.
QAccessibleInterface* Factory(const QString&, QObject* object) {
    if (auto* view = dynamic_cast<MemoView*>(object)) return new MemoAccessible(view);
    return nullptr;
}

// Null while accessibility is inactive, so every Tell function returns before reading any text.
MemoAccessible* Of(MemoView* view) {
    if (!QAccessible::isActive()) return nullptr;
    return static_cast<MemoAccessible*>(QAccessible::queryAccessibleInterface(view));
}

// An empty change is never sent. Offsets are narrowed to int, as Qt's events take them.
void Inserted(MemoView* view, std::int64_t at, const QString& text) {
    if (text.isEmpty()) return;
    QAccessibleTextInsertEvent event(view, static_cast<int>(at), text);
    QAccessible::updateAccessibility(&event);
}

void Removed(MemoView* view, std::int64_t at, const QString& text) {
    if (text.isEmpty()) return;
    QAccessibleTextRemoveEvent event(view, static_cast<int>(at), text);
    QAccessible::updateAccessibility(&event);
}

} // namespace

MemoAccessible::MemoAccessible(MemoView* view)
    : QAccessibleWidget(view, QAccessible::EditableText) {}

// The static's initialiser runs once however many times Install is called, so the factory is
// installed a single time.
void MemoAccessible::Install() {
    static const bool installed = [] {
        QAccessible::installFactory(Factory);
        return true;
    }();
    (void)installed;
}

void MemoAccessible::SetWindowSizes(std::int64_t whole, std::int64_t window) {
    OfferedText::SetSizes(whole, window);
}

MemoView* MemoAccessible::View() const {
    return static_cast<MemoView*>(widget());
}

OfferedText& MemoAccessible::Offered() const {
    return View()->Editor().Offered();
}

// The caret counts as pinned only while it still equals the position the reader last set; any
// other caret lets the window follow freely.
bool MemoAccessible::Follow() {
    const TextPosition caret = View()->Cursor();
    return Offered().Follow(caret, caret == pinned_);
}

TextPosition MemoAccessible::PositionOf(int offset) const {
    return Offered().PositionOf(offset);
}

int MemoAccessible::OffsetOf(TextPosition p) const {
    return static_cast<int>(Offered().OffsetOf(p));
}

QString MemoAccessible::TextOf(TextPosition from, std::int64_t length) const {
    // A length of zero or less gives empty text; otherwise the end is found by adding the length
    // to the start's offset and mapping back.
    if (length <= 0) return {};
    OfferedText& o = Offered();
    return View()->Text(from, o.PositionOf(o.OffsetOf(from) + length));
}

// The window moves: what the reader held, [0, known) of the offered text, goes with its text
// (read from the lines, which are still there), and all that is offered now comes.
bool MemoAccessible::FollowAndTell(std::int64_t known) {
    OfferedText& o = Offered();
    // Both ends are taken before Follow, since afterwards Start and PositionOf refer to the new
    // window; the lines themselves are still there to read.
    const TextPosition start = o.Start(), end = o.PositionOf(known);
    if (!Follow()) return false;
    MemoView* v = View();
    Removed(v, 0, v->Text(start, end));
    Inserted(v, 0, TextOf(o.Start(), o.Span()));
    return true;
}

void TellAdded(MemoView* view, std::int64_t first) {
    MemoAccessible* a = Of(view);
    if (!a) return;
    OfferedText& o = a->Offered();
    // What the reader holds: the offered text of the lines before these.
    const std::int64_t known = o.SpanOfLines(first);
    // A move already told the removal and the insertion of the whole new window. Otherwise only
    // what lies past known is inserted: known 100 and span 160 give one insertion of 60 characters
    // at offset 100.
    if (a->FollowAndTell(known)) return;
    const std::int64_t span = o.Span();
    if (span > known) Inserted(view, known, a->TextOf(o.PositionOf(known), span - known));
}

void TellClearing(MemoView* view, std::int64_t known) {
    MemoAccessible* a = Of(view);
    if (!a) return;
    OfferedText& o = a->Offered();
    // Read now, while the lines still exist, and only as far as the lines the reader was told of.
    a->clearedText_ = a->TextOf(o.Start(), o.SpanOfLines(known));
}

void TellCleared(MemoView* view, bool hadSelection) {
    MemoAccessible* a = Of(view);
    if (!a) return;
    Removed(view, 0, a->clearedText_);
    a->clearedText_.clear();
    // A caret the reader placed goes with the text, so the next window follows the caret freely.
    a->pinned_ = {-1, -1};
    QAccessibleTextCursorEvent caret(view, 0);
    QAccessible::updateAccessibility(&caret);
    if (hadSelection) {
        QAccessibleTextSelectionEvent selection(view, 0, 0);
        QAccessible::updateAccessibility(&selection);
    }
}

void TellCaret(MemoView* view, bool caretMoved, bool selectionChanged) {
    MemoAccessible* a = Of(view);
    if (!a) return;
    // Lines still to be told are told first: the reader then holds all that is offered.
    view->Announce();
    // With the whole span passed as known, a move removes the entire window the reader held.
    a->FollowAndTell(a->Offered().Span());
    if (caretMoved) {
        QAccessibleTextCursorEvent event(view, a->OffsetOf(view->Cursor()));
        QAccessible::updateAccessibility(&event);
    }
    if (selectionChanged) {
        const auto [from, to] = view->SelectionRange();
        QAccessibleTextSelectionEvent event(view, a->OffsetOf(from), a->OffsetOf(to));
        QAccessible::updateAccessibility(&event);
    }
}

void* MemoAccessible::interface_cast(QAccessible::InterfaceType type) {
    // Only the text interface is added; every other type is left to QAccessibleWidget.
    if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
}

QAccessible::State MemoAccessible::state() const {
    QAccessible::State s = QAccessibleWidget::state();
    // Read-only and not editable, although the role is EditableText.
    s.readOnly = true;
    s.editable = false;
    s.multiLine = true;
    s.selectableText = true;
    s.focusable = true;
    return s;
}

void MemoAccessible::selection(int selectionIndex, int* startOffset, int* endOffset) const {
    *startOffset = *endOffset = 0;
    MemoView* v = View();
    // The outputs are already zero, so a second index or no selection reports 0, 0.
    if (selectionIndex != 0 || !v->HasSelection()) return;
    const auto [from, to] = v->SelectionRange();
    *startOffset = OffsetOf(from);
    *endOffset = OffsetOf(to);
}

int MemoAccessible::selectionCount() const {
    return View()->HasSelection() ? 1 : 0;
}

void MemoAccessible::addSelection(int startOffset, int endOffset) {
    setSelection(0, startOffset, endOffset);
}

void MemoAccessible::removeSelection(int selectionIndex) {
    if (selectionIndex != 0) return;
    MemoView* v = View();
    // Removing the selection collapses it onto the caret, which stays where it was.
    v->Select(v->Cursor(), v->Cursor());
}

// What a reader sets it reads back: the caret it places holds the window where it is.
void MemoAccessible::setSelection(int selectionIndex, int startOffset, int endOffset) {
    if (selectionIndex != 0) return;
    const TextPosition from = PositionOf(startOffset), to = PositionOf(endOffset);
    // The selection's end becomes the pinned caret, so Follow keeps the window while the caret
    // stays there.
    pinned_ = to;
    View()->Select(from, to);
}

int MemoAccessible::cursorPosition() const {
    return OffsetOf(View()->Cursor());
}

void MemoAccessible::setCursorPosition(int position) {
    MemoView* v = View();
    const TextPosition p = PositionOf(position);
    pinned_ = p;
    v->Select(p, p);
    v->Show(p);
}

QString MemoAccessible::text(int startOffset, int endOffset) const {
    // Offsets are clamped to [0, characterCount]. A reversed range is empty, and a long one is cut
    // to its first 1 << 20 (1,048,576) characters.
    startOffset = std::max(startOffset, 0);
    endOffset = std::min(endOffset, characterCount());
    if (endOffset <= startOffset) return {};
    return View()->TextBetween(
        PositionOf(startOffset), PositionOf(endOffset),
        static_cast<std::size_t>(std::min<std::int64_t>(kMostCharacters, endOffset - startOffset)));
}

int MemoAccessible::characterCount() const {
    // With no screen reader told of changes, a program asking (a test, a tool) finds the window
    // where the caret is now.
    if (!QAccessible::isActive()) const_cast<MemoAccessible*>(this)->Follow();
    return static_cast<int>(Offered().Span());
}

QString MemoAccessible::textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                     int* startOffset, int* endOffset) const {
    *startOffset = *endOffset = -1;
    MemoView* v = View();
    const int count = characterCount();
    // An offset equal to count, the end of the text, is accepted for every boundary but
    // characters.
    if (offset < 0 || offset > count || v->Lines()->LineCount() == 0) return {};
    const TextPosition p = PositionOf(offset);
    // The range told is the range of the text given, however much was asked for.
    auto give = [&](std::int64_t from, std::int64_t to) {
        // The end comes from the text actually returned, so a range cut by kMostCharacters reports
        // its shorter length.
        const QString got = text(static_cast<int>(from), static_cast<int>(to));
        *startOffset = static_cast<int>(from);
        *endOffset = static_cast<int>(from + got.size());
        return got;
    };
    switch (boundaryType) {
    case QAccessible::CharBoundary:
        if (offset >= count) return {};
        return give(offset, offset + 1);
    case QAccessible::WordBoundary: {
        // A window around the place: a word never spans a whole long line's worth.
        const std::int64_t from = std::max<std::int64_t>(0, p.column - kWordWindow);
        const QString window =
            v->TextBetween({p.line, from}, {p.line, p.column + kWordWindow}, 2 * kWordWindow);
        if (window.isEmpty()) {
            *startOffset = *endOffset = offset;
            return {};
        }
        // The place is clamped to the window's last character, so a place at a line's end takes
        // the character before it: column 10 on a 10-character line gives at = 9.
        const int at = static_cast<int>(std::min<std::int64_t>(p.column - from, window.size() - 1));
        const bool word = IsWordChar(window[at]);
        int begin = at, end = at + 1;
        // Characters of the same kind are grouped, so a run of spaces or punctuation comes back as
        // one unit, as a word does.
        while (begin > 0 && IsWordChar(window[begin - 1]) == word)
            --begin;
        while (end < window.size() && IsWordChar(window[end]) == word)
            ++end;
        return give(OffsetOf({p.line, from + begin}), OffsetOf({p.line, from + end}));
    }
    case QAccessible::SentenceBoundary:
    case QAccessible::ParagraphBoundary:
    case QAccessible::LineBoundary: {
        // A line and its break, as much of it as is offered; a line longer than an answer
        // carries is given in pieces of that length from its start, each with its own range.
        const bool last = p.line + 1 >= v->Lines()->LineCount();
        const std::int64_t begin = OffsetOf({p.line, 0});
        const std::int64_t end = last ? OffsetOf({p.line, kToEnd}) : OffsetOf({p.line + 1, 0});
        const std::int64_t piece =
            begin + std::max<std::int64_t>(offset - begin, 0) / kMostCharacters * kMostCharacters;
        return give(piece, std::min(end, piece + kMostCharacters));
    }
    case QAccessible::NoBoundary:
        return give(0, count);
    }
    return {};
}

QString MemoAccessible::textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                         int* startOffset, int* endOffset) const {
    int start = 0, end = 0;
    textAtOffset(offset, boundaryType, &start, &end);
    // A start of 0 means there is nothing before; -1 means textAtOffset found nothing.
    if (start <= 0) {
        *startOffset = *endOffset = -1;
        return {};
    }
    // The offset just before the unit's start lies in the unit before it.
    return textAtOffset(start - 1, boundaryType, startOffset, endOffset);
}

QString MemoAccessible::textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                        int* startOffset, int* endOffset) const {
    int start = 0, end = 0;
    textAtOffset(offset, boundaryType, &start, &end);
    // An end at or past the count leaves nothing after; -1 means textAtOffset found nothing.
    if (end < 0 || end >= characterCount()) {
        *startOffset = *endOffset = -1;
        return {};
    }
    return textAtOffset(end, boundaryType, startOffset, endOffset);
}

QRect MemoAccessible::characterRect(int offset) const {
    MemoView* v = View();
    const QRect r = v->CharacterRect(PositionOf(offset));
    // A position with no rectangle gives an empty one; any other is moved from viewport to screen
    // coordinates.
    if (r.isNull()) return {};
    return QRect(v->viewport()->mapToGlobal(r.topLeft()), r.size());
}

int MemoAccessible::offsetAtPoint(const QPoint& point) const {
    MemoView* v = View();
    const QPoint local = v->viewport()->mapFromGlobal(point);
    // A point outside the viewport has no offset, which is told as -1.
    if (!v->viewport()->rect().contains(local)) return -1;
    return OffsetOf(v->PositionAt(local));
}

void MemoAccessible::scrollToSubstring(int startIndex, int) {
    // Only the start is brought into view; the end is not used.
    View()->Show(PositionOf(startIndex));
}

QString MemoAccessible::attributes(int offset, int* startOffset, int* endOffset) const {
    *startOffset = *endOffset = offset;
    return {};
}
