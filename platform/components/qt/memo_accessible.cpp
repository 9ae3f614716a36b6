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

int ToInt(std::int64_t v) {
    return static_cast<int>(std::clamp<std::int64_t>(v, 0, INT_MAX));
}

bool IsWordChar(QChar c) {
    return c.isLetterOrNumber() || c == '_';
}

QAccessibleInterface* Factory(const QString&, QObject* object) {
    if (auto* view = dynamic_cast<MemoView*>(object)) return new MemoAccessible(view);
    return nullptr;
}

} // namespace

MemoAccessible::MemoAccessible(MemoView* view)
    : QAccessibleWidget(view, QAccessible::EditableText) {}

void MemoAccessible::Install() {
    static const bool installed = [] {
        QAccessible::installFactory(Factory);
        return true;
    }();
    (void)installed;
}

MemoView* MemoAccessible::View() const {
    return static_cast<MemoView*>(widget());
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
    *startOffset = ToInt(v->OffsetOf(from));
    *endOffset = ToInt(v->OffsetOf(to));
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
    MemoView* v = View();
    v->Select(v->PositionOfOffset(startOffset), v->PositionOfOffset(endOffset));
}

int MemoAccessible::cursorPosition() const {
    return ToInt(View()->OffsetOf(View()->Cursor()));
}

void MemoAccessible::setCursorPosition(int position) {
    MemoView* v = View();
    const TextPosition p = v->PositionOfOffset(position);
    v->Select(p, p);
    v->Show(p);
}

QString MemoAccessible::text(int startOffset, int endOffset) const {
    if (endOffset <= startOffset) return {};
    MemoView* v = View();
    return v->TextBetween(
        v->PositionOfOffset(startOffset), v->PositionOfOffset(endOffset),
        std::min<std::size_t>(kMostCharacters, static_cast<std::size_t>(endOffset - startOffset)));
}

int MemoAccessible::characterCount() const {
    return ToInt(OffsetCount(*View()->Lines()));
}

QString MemoAccessible::textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                     int* startOffset, int* endOffset) const {
    *startOffset = *endOffset = -1;
    MemoView* v = View();
    const int count = characterCount();
    if (offset < 0 || offset > count || v->Lines()->LineCount() == 0) return {};
    const TextPosition p = v->PositionOfOffset(offset);
    const std::int64_t lineStart = v->OffsetOf({p.line, 0});
    const LineLayout& layout = v->Layout(p.line);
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
        *startOffset = ToInt(lineStart + from + begin);
        *endOffset = ToInt(lineStart + from + end);
        return window.mid(begin, end - begin);
    }
    case QAccessible::SentenceBoundary:
    case QAccessible::ParagraphBoundary:
    case QAccessible::LineBoundary: {
        // A line and its break.
        const bool last = p.line + 1 >= v->Lines()->LineCount();
        *startOffset = ToInt(lineStart);
        *endOffset = ToInt(last ? lineStart + layout.Columns() : v->OffsetOf({p.line + 1, 0}));
        QString line = v->TextBetween({p.line, 0}, {p.line, layout.Columns()}, kMostCharacters);
        if (!last) line += '\n';
        return line;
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
    const QRect r = v->CharacterRect(v->PositionOfOffset(offset));
    if (r.isNull()) return {};
    return QRect(v->viewport()->mapToGlobal(r.topLeft()), r.size());
}

int MemoAccessible::offsetAtPoint(const QPoint& point) const {
    MemoView* v = View();
    const QPoint local = v->viewport()->mapFromGlobal(point);
    if (!v->viewport()->rect().contains(local)) return -1;
    return ToInt(v->OffsetOf(v->PositionAt(local)));
}

void MemoAccessible::scrollToSubstring(int startIndex, int) {
    View()->Show(View()->PositionOfOffset(startIndex));
}

QString MemoAccessible::attributes(int offset, int* startOffset, int* endOffset) const {
    *startOffset = *endOffset = offset;
    return {};
}
