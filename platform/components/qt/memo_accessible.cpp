#include "memo_accessible.h"

#include "memo_view.h"
#include "tstrings.h"

#include <QAccessible>
#include <algorithm>
#include <climits>

namespace {

// The most a single answer carries: a screen reader asking for the whole of a huge log gets
// its start, not the program's memory.
constexpr std::size_t kMostCharacters = std::size_t(1) << 20;
constexpr std::int64_t kWordWindow = 4096;
// The text an event of a change carries at most; the rest of its length is blanks (below).
constexpr std::size_t kToldText = 4096;
// The length of one event at most: a longer change is told as several in a row, so that no
// event holds more than this in memory.
constexpr std::int64_t kMostPerEvent = std::int64_t(1) << 22;

constexpr std::int64_t kWholeText = INT_MAX;
constexpr std::int64_t kWindowText = std::int64_t(1) << 20;
std::int64_t wholeText = kWholeText;
std::int64_t windowText = kWindowText;

bool IsWordChar(QChar c) {
    return c.isLetterOrNumber() || c == '_';
}

QAccessibleInterface* Factory(const QString&, QObject* object) {
    if (auto* view = dynamic_cast<MemoView*>(object)) return new MemoAccessible(view);
    return nullptr;
}

MemoAccessible* Of(MemoView* view) {
    if (!QAccessible::isActive()) return nullptr;
    return static_cast<MemoAccessible*>(QAccessible::queryAccessibleInterface(view));
}

// Qt's bridge to AT-SPI sends the length of the text an event carries as the length of the
// change: the text is the start of the change, cut, and blanks stand for the rest, so that the
// length is true.
QString Carried(const QString& start, std::int64_t length) {
    if (start.size() >= length) return start.left(static_cast<qsizetype>(length));
    return start + QString(static_cast<qsizetype>(length - start.size()), QChar(' '));
}

void Inserted(MemoView* view, std::int64_t at, std::int64_t length, const QString& start) {
    for (std::int64_t done = 0; done < length;) {
        const std::int64_t n = std::min(kMostPerEvent, length - done);
        QAccessibleTextInsertEvent event(view, static_cast<int>(at + done),
                                         Carried(done == 0 ? start : QString(), n));
        QAccessible::updateAccessibility(&event);
        done += n;
    }
}

void Removed(MemoView* view, std::int64_t at, std::int64_t length, const QString& start) {
    for (std::int64_t done = 0; done < length;) {
        const std::int64_t n = std::min(kMostPerEvent, length - done);
        QAccessibleTextRemoveEvent event(view, static_cast<int>(at),
                                         Carried(done == 0 ? start : QString(), n));
        QAccessible::updateAccessibility(&event);
        done += n;
    }
}

} // namespace

MemoAccessible::MemoAccessible(MemoView* view)
    : QAccessibleWidget(view, QAccessible::EditableText) {
    FollowCaret();
    told_ = Span();
}

void MemoAccessible::Install() {
    static const bool installed = [] {
        QAccessible::installFactory(Factory);
        return true;
    }();
    (void)installed;
}

void MemoAccessible::SetWindowSizes(std::int64_t whole, std::int64_t window) {
    wholeText = whole > 0 ? whole : kWholeText;
    windowText = window > 0 ? window : kWindowText;
}

MemoView* MemoAccessible::View() const {
    return static_cast<MemoView*>(widget());
}

std::int64_t MemoAccessible::Total() const {
    MemoView* v = View();
    const std::int64_t last = v->Lines()->LineCount() - 1;
    return last < 0 ? 0 : v->OffsetOf({last, v->Columns(last)});
}

std::int64_t MemoAccessible::Span() const {
    // With no screen reader told of changes, a program asking (a test, a tool) finds the window
    // where the caret is now.
    if (!QAccessible::isActive()) const_cast<MemoAccessible*>(this)->FollowCaret();
    const std::int64_t total = Total();
    if (total <= wholeText) return total;
    return std::clamp<std::int64_t>(total - base_, 0, windowText);
}

int MemoAccessible::Offered(std::int64_t offset) const {
    return static_cast<int>(std::clamp<std::int64_t>(offset - base_, 0, Span()));
}

TextPosition MemoAccessible::PositionOf(int offset) const {
    return View()->PositionOfOffset(Whole(std::clamp<int>(offset, 0, characterCount())));
}

QString MemoAccessible::TextAt(std::int64_t from, std::int64_t length) const {
    if (length <= 0) return {};
    MemoView* v = View();
    const std::size_t most = std::min<std::size_t>(kToldText, static_cast<std::size_t>(length));
    return v->TextBetween(v->PositionOfOffset(from), v->PositionOfOffset(from + length), most);
}

void MemoAccessible::FollowCaret() {
    const std::int64_t total = Total();
    if (total <= wholeText) {
        base_ = 0;
        return;
    }
    // Moved by three eighths of a window at least, so that a reader going through the text line
    // by line meets a move every few hundred thousand characters, not at every line.
    const std::int64_t caret = View()->OffsetOf(View()->Cursor());
    const std::int64_t margin = windowText / 8;
    const bool nearStart = base_ > 0 && caret < base_ + margin;
    const bool nearEnd = base_ + windowText < total && caret > base_ + windowText - margin;
    if (nearStart || nearEnd || base_ > total - windowText)
        base_ = std::clamp<std::int64_t>(caret - windowText / 2, 0, total - windowText);
}

// The offered text went from [oldBase, oldBase + oldSpan) of the whole text to what is offered
// now: told as the least deletions and insertions that make one into the other, the end first
// so that the offsets of the start still hold.
void MemoAccessible::TellChange(std::int64_t oldBase, std::int64_t oldSpan) {
    MemoView* v = View();
    const std::int64_t oldEnd = oldBase + oldSpan;
    const std::int64_t base = base_, end = base_ + Span();
    told_ = end - base;
    if (end <= oldBase || base >= oldEnd) {
        Removed(v, 0, oldSpan, TextAt(oldBase, oldSpan));
        Inserted(v, 0, end - base, TextAt(base, end - base));
        return;
    }
    if (oldEnd > end) Removed(v, end - oldBase, oldEnd - end, TextAt(end, oldEnd - end));
    if (oldBase < base) Removed(v, 0, base - oldBase, TextAt(oldBase, base - oldBase));
    if (base < oldBase) Inserted(v, 0, oldBase - base, TextAt(base, oldBase - base));
    if (end > oldEnd) Inserted(v, oldEnd - base, end - oldEnd, TextAt(oldEnd, end - oldEnd));
}

void TellTextChanged(MemoView* view) {
    MemoAccessible* a = Of(view);
    if (!a) return;
    const std::int64_t oldBase = a->base_, oldSpan = a->told_;
    a->FollowCaret();
    a->TellChange(oldBase, oldSpan);
}

void TellCleared(MemoView* view, bool hadSelection) {
    MemoAccessible* a = Of(view);
    if (!a) return;
    const std::int64_t oldBase = a->base_, oldSpan = a->told_;
    a->base_ = 0;
    a->TellChange(oldBase, oldSpan);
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
    const std::int64_t oldBase = a->base_, oldSpan = a->told_;
    a->FollowCaret();
    if (a->base_ != oldBase) a->TellChange(oldBase, oldSpan);
    if (caretMoved) {
        QAccessibleTextCursorEvent event(view, a->Offered(view->OffsetOf(view->Cursor())));
        QAccessible::updateAccessibility(&event);
    }
    if (selectionChanged) {
        const auto [from, to] = view->SelectionRange();
        QAccessibleTextSelectionEvent event(view, a->Offered(view->OffsetOf(from)),
                                            a->Offered(view->OffsetOf(to)));
        QAccessible::updateAccessibility(&event);
    }
}

void* MemoAccessible::interface_cast(QAccessible::InterfaceType type) {
    if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
}

QAccessible::State MemoAccessible::state() const {
    QAccessible::State s = QAccessibleWidget::state();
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
    if (selectionIndex != 0 || !v->HasSelection()) return;
    const auto [from, to] = v->SelectionRange();
    *startOffset = Offered(v->OffsetOf(from));
    *endOffset = Offered(v->OffsetOf(to));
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
    v->Select(v->Cursor(), v->Cursor());
}

void MemoAccessible::setSelection(int selectionIndex, int startOffset, int endOffset) {
    if (selectionIndex != 0) return;
    View()->Select(PositionOf(startOffset), PositionOf(endOffset));
}

int MemoAccessible::cursorPosition() const {
    return Offered(View()->OffsetOf(View()->Cursor()));
}

void MemoAccessible::setCursorPosition(int position) {
    MemoView* v = View();
    const TextPosition p = PositionOf(position);
    v->Select(p, p);
    v->Show(p);
}

QString MemoAccessible::text(int startOffset, int endOffset) const {
    startOffset = std::max(startOffset, 0);
    endOffset = std::min(endOffset, characterCount());
    if (endOffset <= startOffset) return {};
    return View()->TextBetween(
        PositionOf(startOffset), PositionOf(endOffset),
        std::min<std::size_t>(kMostCharacters, static_cast<std::size_t>(endOffset - startOffset)));
}

int MemoAccessible::characterCount() const {
    return static_cast<int>(Span());
}

QString MemoAccessible::textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                     int* startOffset, int* endOffset) const {
    *startOffset = *endOffset = -1;
    MemoView* v = View();
    const int count = characterCount();
    if (offset < 0 || offset > count || v->Lines()->LineCount() == 0) return {};
    const TextPosition p = PositionOf(offset);
    const std::int64_t lineStart = v->OffsetOf({p.line, 0});
    switch (boundaryType) {
    case QAccessible::CharBoundary: {
        if (offset >= count) return {};
        *startOffset = offset;
        *endOffset = offset + 1;
        return text(offset, offset + 1);
    }
    case QAccessible::WordBoundary: {
        // A window around the place: a word never spans a whole long line's worth.
        const std::int64_t from = std::max<std::int64_t>(0, p.column - kWordWindow);
        const QString window =
            v->TextBetween({p.line, from}, {p.line, p.column + kWordWindow}, 2 * kWordWindow);
        if (window.isEmpty()) {
            *startOffset = *endOffset = offset;
            return {};
        }
        const int at = static_cast<int>(std::min<std::int64_t>(p.column - from, window.size() - 1));
        const bool word = IsWordChar(window[at]);
        int begin = at, end = at + 1;
        while (begin > 0 && IsWordChar(window[begin - 1]) == word)
            --begin;
        while (end < window.size() && IsWordChar(window[end]) == word)
            ++end;
        *startOffset = Offered(lineStart + from + begin);
        *endOffset = Offered(lineStart + from + end);
        return text(*startOffset, *endOffset);
    }
    case QAccessible::SentenceBoundary:
    case QAccessible::ParagraphBoundary:
    case QAccessible::LineBoundary: {
        // A line and its break, as much of it as is offered.
        const bool last = p.line + 1 >= v->Lines()->LineCount();
        *startOffset = Offered(lineStart);
        *endOffset = Offered(last ? lineStart + v->Columns(p.line) : v->OffsetOf({p.line + 1, 0}));
        return text(*startOffset, *endOffset);
    }
    case QAccessible::NoBoundary:
        *startOffset = 0;
        *endOffset = count;
        return text(0, count);
    }
    return {};
}

QString MemoAccessible::textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                         int* startOffset, int* endOffset) const {
    int start = 0, end = 0;
    textAtOffset(offset, boundaryType, &start, &end);
    if (start <= 0) {
        *startOffset = *endOffset = -1;
        return {};
    }
    return textAtOffset(start - 1, boundaryType, startOffset, endOffset);
}

QString MemoAccessible::textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                        int* startOffset, int* endOffset) const {
    int start = 0, end = 0;
    textAtOffset(offset, boundaryType, &start, &end);
    if (end < 0 || end >= characterCount()) {
        *startOffset = *endOffset = -1;
        return {};
    }
    return textAtOffset(end, boundaryType, startOffset, endOffset);
}

QRect MemoAccessible::characterRect(int offset) const {
    MemoView* v = View();
    const QRect r = v->CharacterRect(PositionOf(offset));
    if (r.isNull()) return {};
    return QRect(v->viewport()->mapToGlobal(r.topLeft()), r.size());
}

int MemoAccessible::offsetAtPoint(const QPoint& point) const {
    MemoView* v = View();
    const QPoint local = v->viewport()->mapFromGlobal(point);
    if (!v->viewport()->rect().contains(local)) return -1;
    return Offered(v->OffsetOf(v->PositionAt(local)));
}

void MemoAccessible::scrollToSubstring(int startIndex, int) {
    View()->Show(PositionOf(startIndex));
}

QString MemoAccessible::attributes(int offset, int* startOffset, int* endOffset) const {
    *startOffset = *endOffset = offset;
    return {};
}
