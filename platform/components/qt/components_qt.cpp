#include "components.h"
#include "memo_view.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QCheckBox>
#include <QColor>
#include <QFont>
#include <QIcon>
#include <QLineEdit>
#include <QMessageBox>
#include <QPalette>
#include <QPixmap>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollBar>
#include <QShortcut>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QStyleFactory>
#include <QTimer>
#include <QValidator>
#include <algorithm>
#include <cctype>

namespace {

constexpr const char* kCodePage = "windows-31j";

// A fresh converter each time: an ICU-backed converter keeps its error state after a failed
// conversion, which would spoil the next one.
QByteArray EncodeStrict(QStringView text, bool& ok) {
    QStringEncoder encoder(kCodePage, QStringConverter::Flag::Stateless);
    QByteArray bytes = encoder.encode(text);
    ok = !encoder.hasError();
    return bytes;
}

class FormWidget : public QWidget {
  public:
    explicit FormWidget(TForm* form) : form_(form) {}

  protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        Dispatch(form_->OnResize, form_);
    }

  private:
    TForm* form_;
};

// Holds a line edit to a number of code page 932 bytes rather than of characters. It keeps
// its own limit: the line edit asks it on losing the focus, which its destruction may bring
// after the TEdit is gone.
class ByteLengthValidator : public QValidator {
  public:
    explicit ByteLengthValidator(QObject* parent) : QValidator(parent) {}
    void SetMaxBytes(int maxBytes) { max_ = maxBytes; }
    State validate(QString& input, int&) const override {
        // A character with no code page 932 form is refused, typed or pasted, rather than
        // stored as "?".
        bool ok = true;
        const QByteArray bytes = EncodeStrict(input, ok);
        if (!ok) return Invalid;
        return max_ <= 0 || bytes.size() <= max_ ? Acceptable : Invalid;
    }

  private:
    int max_ = 0;
};

// The fields, boxes and buttons of our forms carry what a screen reader is told of them beyond
// Qt's own answers: the key that reaches them and the control that labels them.
constexpr char kOurs[] = "quorvaneControl";
constexpr char kAccelerator[] = "quorvaneAccelerator";
constexpr char kLabelledBy[] = "quorvaneLabelledBy";

QKeySequence AcceleratorOf(const QWidget* widget) {
    return widget->property(kAccelerator).value<QKeySequence>();
}

// The control named as this one's label, for those that state it (the check box's caption
// goes on from the field lying over it).
void AddLabel(const QWidget* widget,
              QList<QPair<QAccessibleInterface*, QAccessible::Relation>>& relations) {
    auto* label = widget->property(kLabelledBy).value<QObject*>();
    if (QAccessibleInterface* a = label ? QAccessible::queryAccessibleInterface(label) : nullptr)
        relations.append({a, QAccessible::Label});
}

// A line edit as a screen reader meets it: its text, caret and selection, and the key that
// reaches it as the key of its action of taking the focus.
class FieldAccessible : public QAccessibleWidget,
                        public QAccessibleTextInterface,
                        public QAccessibleEditableTextInterface {
  public:
    explicit FieldAccessible(QLineEdit* edit)
        : QAccessibleWidget(edit, QAccessible::EditableText) {}
    QLineEdit* Edit() const { return static_cast<QLineEdit*>(widget()); }

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
        if (type == QAccessible::EditableTextInterface)
            return static_cast<QAccessibleEditableTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) return Edit()->text();
        if (t == QAccessible::Accelerator)
            return AcceleratorOf(widget()).toString(QKeySequence::NativeText);
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.editable = !Edit()->isReadOnly();
        s.readOnly = Edit()->isReadOnly();
        s.selectableText = true;
        s.focusable = true;
        return s;
    }
    QStringList keyBindingsForAction(const QString& action) const override {
        if (action == setFocusAction() && !AcceleratorOf(widget()).isEmpty())
            return {AcceleratorOf(widget()).toString()};
        return QAccessibleWidget::keyBindingsForAction(action);
    }

    // QAccessibleTextInterface: one line of text.
    void selection(int index, int* start, int* end) const override {
        *start = *end = 0;
        if (index != 0 || !Edit()->hasSelectedText()) return;
        *start = Edit()->selectionStart();
        *end = Edit()->selectionEnd();
    }
    int selectionCount() const override { return Edit()->hasSelectedText() ? 1 : 0; }
    void addSelection(int start, int end) override { setSelection(0, start, end); }
    void removeSelection(int index) override {
        if (index == 0) Edit()->deselect();
    }
    void setSelection(int index, int start, int end) override {
        if (index == 0) Edit()->setSelection(start, end - start);
    }
    int cursorPosition() const override { return Edit()->cursorPosition(); }
    void setCursorPosition(int position) override { Edit()->setCursorPosition(position); }
    QString text(int start, int end) const override {
        return Edit()->text().mid(start, std::max(0, end - start));
    }
    QString textAtOffset(int offset, QAccessible::TextBoundaryType type, int* start,
                         int* end) const override {
        const QString all = Edit()->text();
        *start = *end = -1;
        if (offset < 0 || offset > all.size()) return {};
        if (type == QAccessible::CharBoundary) {
            if (offset == all.size()) return {};
            *start = offset;
            *end = offset + 1;
        } else if (type == QAccessible::WordBoundary) {
            const int at = std::min<int>(offset, static_cast<int>(all.size()) - 1);
            if (at < 0) return {};
            auto word = [&](int i) { return all[i].isLetterOrNumber() || all[i] == '_'; };
            *start = at;
            *end = at + 1;
            while (*start > 0 && word(*start - 1) == word(at))
                --*start;
            while (*end < all.size() && word(*end) == word(at))
                ++*end;
        } else { // a line, a sentence, a paragraph: the one line
            *start = 0;
            *end = static_cast<int>(all.size());
        }
        return all.mid(*start, *end - *start);
    }
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType type, int* start,
                             int* end) const override {
        int from = 0, to = 0;
        textAtOffset(offset, type, &from, &to);
        if (from <= 0) {
            *start = *end = -1;
            return {};
        }
        return textAtOffset(from - 1, type, start, end);
    }
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType type, int* start,
                            int* end) const override {
        int from = 0, to = 0;
        textAtOffset(offset, type, &from, &to);
        if (to < 0 || to >= characterCount()) {
            *start = *end = -1;
            return {};
        }
        return textAtOffset(to, type, start, end);
    }
    int characterCount() const override { return static_cast<int>(Edit()->text().size()); }
    QRect characterRect(int offset) const override {
        QLineEdit* e = Edit();
        const QString all = e->text();
        if (offset < 0 || offset >= all.size()) return {};
        const QFontMetrics metrics(e->font());
        const QRect inside = e->contentsRect().marginsRemoved(e->textMargins());
        const int x = inside.left() + metrics.horizontalAdvance(all.left(offset));
        const QRect box(x, inside.top(), metrics.horizontalAdvance(all[offset]), inside.height());
        return QRect(e->mapToGlobal(box.topLeft()), box.size());
    }
    int offsetAtPoint(const QPoint& point) const override {
        return Edit()->cursorPositionAt(Edit()->mapFromGlobal(point));
    }
    void scrollToSubstring(int start, int) override { Edit()->setCursorPosition(start); }
    QString attributes(int offset, int* start, int* end) const override {
        *start = *end = offset;
        return {};
    }

    // QAccessibleEditableTextInterface: as if typed, so the field's checks hold.
    void deleteText(int start, int end) override {
        Edit()->setSelection(start, end - start);
        Edit()->del();
    }
    void insertText(int offset, const QString& text) override {
        Edit()->setCursorPosition(offset);
        Edit()->insert(text);
    }
    void replaceText(int start, int end, const QString& text) override {
        Edit()->setSelection(start, end - start);
        Edit()->insert(text);
    }
};

// A button or a check box as a screen reader meets it: named by its caption, worked by its
// action or its key, whatever caption it shows.
class PressableAccessible : public QAccessibleWidget {
  public:
    PressableAccessible(QAbstractButton* button, QAccessible::Role role, QString action)
        : QAccessibleWidget(button, role), action_(std::move(action)) {}
    QAbstractButton* Button() const { return static_cast<QAbstractButton*>(widget()); }
    // What it is called when no name is given.
    virtual QString Caption() const { return Button()->text(); }

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) {
            const QString name = widget()->accessibleName();
            return name.isEmpty() ? Caption() : name;
        }
        if (t == QAccessible::Accelerator)
            return AcceleratorOf(widget()).toString(QKeySequence::NativeText);
        return QAccessibleWidget::text(t);
    }
    QStringList actionNames() const override {
        return QStringList{action_} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& action) override {
        if (action == action_ || action == pressAction()) {
            if (Button()->isEnabled()) Button()->click();
            return;
        }
        QAccessibleWidget::doAction(action);
    }
    QStringList keyBindingsForAction(const QString& action) const override {
        if (action == action_ && !AcceleratorOf(widget()).isEmpty())
            return {AcceleratorOf(widget()).toString()};
        return QAccessibleWidget::keyBindingsForAction(action);
    }

  private:
    QString action_;
};

// A check box, named by its caption without the blanks that make room for what lies over it,
// and labelled by that.
class BoxAccessible : public PressableAccessible {
  public:
    explicit BoxAccessible(QCheckBox* box)
        : PressableAccessible(box, QAccessible::CheckBox, toggleAction()) {}
    QString Caption() const override { return Button()->text().trimmed(); }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.checkable = true;
        s.checked = Button()->isChecked();
        return s;
    }
    QList<QPair<QAccessibleInterface*, QAccessible::Relation>>
    relations(QAccessible::Relation match) const override {
        auto relations = QAccessibleWidget::relations(match);
        if (match & QAccessible::Label) AddLabel(widget(), relations);
        return relations;
    }
};

QAccessibleInterface* ControlFactory(const QString&, QObject* object) {
    if (!object->property(kOurs).toBool()) return nullptr;
    if (auto* edit = qobject_cast<QLineEdit*>(object)) return new FieldAccessible(edit);
    if (auto* box = qobject_cast<QCheckBox*>(object)) return new BoxAccessible(box);
    if (auto* button = qobject_cast<QPushButton*>(object))
        return new PressableAccessible(button, QAccessible::Button,
                                       QAccessibleActionInterface::pressAction());
    return nullptr;
}

void MarkOurs(QWidget* widget) {
    static const bool installed = [] {
        QAccessible::installFactory(ControlFactory);
        return true;
    }();
    (void)installed;
    widget->setProperty(kOurs, true);
}

// The colours of a field that lies on the form's face: the face's and its text's, in each
// state (a disabled field greys as the caption beside it does), taken again whenever the
// desktop's palette changes.
class FieldWidget : public QLineEdit {
  public:
    explicit FieldWidget(QWidget* parent) : QLineEdit(parent) {}
    void SetOnFace(bool onFace) {
        onFace_ = onFace;
        if (onFace) TakeFaceColours();
    }

  protected:
    // A paste (a key, a middle click, the context menu) reads no more of a copy of ours than
    // the field can keep: the first characters of a log, not the log.
    bool event(QEvent* event) override {
        PasteLimit limit(maxLength());
        return QLineEdit::event(event);
    }
    void changeEvent(QEvent* event) override {
        QLineEdit::changeEvent(event);
        const bool palette = event->type() == QEvent::PaletteChange ||
                             event->type() == QEvent::ApplicationPaletteChange;
        if (palette && onFace_) TakeFaceColours();
    }

  private:
    void TakeFaceColours() {
        const QPalette desktop = QApplication::palette();
        QPalette palette = this->palette();
        for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
            palette.setColor(group, QPalette::Base, desktop.color(group, QPalette::Button));
            palette.setColor(group, QPalette::Text, desktop.color(group, QPalette::ButtonText));
        }
        // Setting a palette raises a change of it: only a new one is set.
        if (palette != this->palette() || !testAttribute(Qt::WA_SetPalette)) setPalette(palette);
    }
    bool onFace_ = false;
};

} // namespace

QString ToUnicode(std::string_view bytes) {
    // Code page 932 is ASCII below 0x80, and display lines never leave that range.
    if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return (c & 0x80) == 0; }))
        return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
    // A fresh converter each time, for the reason given at EncodeStrict.
    QStringDecoder decoder(kCodePage, QStringConverter::Flag::Stateless);
    return decoder.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

AnsiString FromUnicode(const QString& text) {
    bool ok = true;
    QByteArray bytes = EncodeStrict(text, ok);
    if (!ok) {
        // Rare: find the characters without a form one by one.
        bytes.clear();
        for (qsizetype i = 0; i < text.size();) {
            qsizetype n = (text[i].isHighSurrogate() && i + 1 < text.size()) ? 2 : 1;
            bool one = true;
            QByteArray piece = EncodeStrict(QStringView(text).mid(i, n), one);
            bytes += one ? piece : QByteArray("?");
            i += n;
        }
    }
    return AnsiString(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// ---- TControl

TControl::~TControl() = default;

int TControl::Left() const {
    return widget_ ? widget_->x() : 0;
}
int TControl::Top() const {
    return widget_ ? widget_->y() : 0;
}
int TControl::Width() const {
    return widget_ ? widget_->width() : 0;
}
int TControl::Height() const {
    return widget_ ? widget_->height() : 0;
}

void TControl::SetBounds(int left, int top, int width, int height) {
    if (widget_) widget_->setGeometry(left, top, width, height);
}
void TControl::SetWidth(int width) {
    if (widget_) widget_->resize(width, widget_->height());
}
void TControl::SetHeight(int height) {
    if (widget_) widget_->resize(widget_->width(), height);
}

void TControl::SetVisible(bool visible) {
    visible_ = visible;
    if (widget_) widget_->setVisible(visible);
}

bool TControl::Enabled() const {
    return widget_ && widget_->isEnabled();
}
void TControl::SetEnabled(bool enabled) {
    if (widget_) widget_->setEnabled(enabled);
}

void TControl::SetAccessibleName(const AnsiString& name) {
    accessibleName_ = name;
    if (widget_) widget_->setAccessibleName(ToUnicode(name.Bytes()));
}

void TControl::SetAccelerator(char letter) {
    if (!widget_ || !std::isalpha(static_cast<unsigned char>(letter))) return;
    const QKeySequence key(QKeyCombination(
        Qt::AltModifier,
        Qt::Key(Qt::Key_A + (std::toupper(static_cast<unsigned char>(letter)) - 'A'))));
    widget_->setProperty(kAccelerator, key);
    // Shown where a sighted keyboard user looks for it (and read as the control's description),
    // the caption left as it is.
    widget_->setToolTip(key.toString(QKeySequence::NativeText));
    // Bound apart from the caption: a button's own key follows the '&' of whatever caption it
    // is given last, and the captions the handlers set have none. The key of a control that
    // is disabled or hidden is taken all the same and does nothing: it never types its letter
    // into the field that has the focus.
    auto* shortcut = new QShortcut(key, widget_->window());
    QPointer<QWidget> target = widget_;
    QObject::connect(shortcut, &QShortcut::activated, [target] {
        if (!target || !target->isEnabled() || !target->isVisible()) return;
        if (auto* button = qobject_cast<QAbstractButton*>(target.data())) {
            // A check box takes the focus, as the Tab key would bring it there; the button
            // leaves it where the user is reading.
            if (qobject_cast<QCheckBox*>(button)) button->setFocus(Qt::ShortcutFocusReason);
            button->click();
            return;
        }
        // Any other control takes the focus, a field with its text selected for typing over.
        target->setFocus(Qt::ShortcutFocusReason);
        if (auto* edit = qobject_cast<QLineEdit*>(target.data())) edit->selectAll();
    });
}

void TControl::SetLabelledBy(TControl* label) {
    if (widget_ && label)
        widget_->setProperty(kLabelledBy, QVariant::fromValue<QObject*>(label->Widget()));
}

void TControl::SetTabStop(bool tabStop) {
    if (widget_) widget_->setFocusPolicy(tabStop ? Qt::StrongFocus : Qt::ClickFocus);
}

// ---- TForm

TForm::TForm() : TControl(new FormWidget(this)) {
    visible_ = false;
}

// The widgets go first, while the components whose handlers and limits they may still ask
// for as they go (a field losing the focus) are alive; a component's QPointer then finds its
// widget gone.
TForm::~TForm() {
    delete widget_.data();
    components_.clear();
}

void TForm::SetCaption(const AnsiString& caption) {
    caption_ = caption;
    widget_->setWindowTitle(ToUnicode(caption.Bytes()));
}

int TForm::ClientWidth() const {
    return widget_->width();
}
int TForm::ClientHeight() const {
    return widget_->height();
}
void TForm::SetClientSize(int width, int height) {
    widget_->resize(width, height);
}
void TForm::SetPosition(int left, int top) {
    widget_->move(left, top);
}

void TForm::SetFixedFrame() {
    widget_->setFixedSize(widget_->size());
    widget_->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                            Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                            Qt::WindowCloseButtonHint);
}

void TForm::SetFont(const AnsiString& name, int pixelHeight) {
    QFont font(ToUnicode(name.Bytes()));
    font.setPixelSize(pixelHeight);
    widget_->setFont(font);
}

void TForm::SetColor(TColor color) {
    if (color & 0x80000000u) {
        // A colour of the desktop: drawn from the palette's role, so it follows the theme
        // (dark, high contrast) and any change of it.
        widget_->setBackgroundRole(QPalette::Button);
        widget_->setForegroundRole(QPalette::ButtonText);
        widget_->setAutoFillBackground(true);
        return;
    }
    QPalette palette = widget_->palette();
    palette.setColor(QPalette::Window, QColor::fromRgb(color));
    widget_->setPalette(palette);
    widget_->setAutoFillBackground(true);
}

void TForm::SetTabOrder(std::initializer_list<TControl*> order) {
    const TControl* previous = nullptr;
    for (const TControl* control : order) {
        if (previous) QWidget::setTabOrder(previous->Widget(), control->Widget());
        previous = control;
    }
}

// ---- TButton

TButton::TButton(TForm* owner) : TControl(new QPushButton(owner->Widget())) {
    owner->InsertComponent(this);
    MarkOurs(widget_);
    QObject::connect(button(), &QPushButton::clicked, [this] { Dispatch(OnClick, this); });
}

QPushButton* TButton::button() const {
    return static_cast<QPushButton*>(widget_.data());
}

void TButton::SetCaption(const AnsiString& caption) {
    caption_ = caption;
    button()->setText(ToUnicode(caption.Bytes()));
}

void TButton::Click() {
    button()->click();
}

// ---- TEdit

TEdit::TEdit(TForm* owner) : TControl(new FieldWidget(owner->Widget())) {
    owner->InsertComponent(this);
    MarkOurs(widget_);
    LineEdit()->setValidator(new ByteLengthValidator(LineEdit()));
    QObject::connect(LineEdit(), &QLineEdit::textChanged, [this] { Dispatch(OnChange, this); });
}

void TEdit::SetBorderless(bool borderless) {
    QLineEdit* line = LineEdit();
    line->setFrame(!borderless);
    // Borderless, it lies on the form's face: its colours are the face's and its text's.
    static_cast<FieldWidget*>(line)->SetOnFace(borderless);
    if (!borderless) {
        // The free Gothic runs wider than the face the window layouts were drawn for.
        QFont tight = line->font();
        tight.setLetterSpacing(QFont::AbsoluteSpacing, -0.5);
        line->setFont(tight);
        line->setTextMargins(-2, 0, -2, 0);
        return;
    }
    // A borderless field lies over a caption (the token over the check box's): its text
    // starts at the top of the field, as an edit box draws it, which puts it on the
    // caption's baseline; and it is narrowed, never clipped, when the stored width is too
    // small for it in this font.
    line->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    line->setTextMargins(-2, -1, -2, 0);
    fitFont_ = line->font();
    auto fit = [this] {
        QLineEdit* edit = LineEdit();
        QFont font = fitFont_;
        const qreal natural = QFontMetricsF(font).horizontalAdvance(edit->text());
        const qreal room = edit->width() - 1; // the caret's column
        if (natural > room && natural > 0)
            font.setStretch(std::max(50, static_cast<int>(100 * room / natural)));
        edit->setFont(font);
    };
    QObject::connect(line, &QLineEdit::textChanged, line, fit);
    fit();
}

QLineEdit* TEdit::LineEdit() const {
    return static_cast<QLineEdit*>(widget_.data());
}

AnsiString TEdit::Text() const {
    return FromUnicode(LineEdit()->text());
}

void TEdit::SetText(const AnsiString& text) {
    std::string bytes = text.Bytes();
    if (maxLength_ > 0) bytes.resize(WholeCharacters(bytes, static_cast<std::size_t>(maxLength_)));
    LineEdit()->setText(ToUnicode(bytes));
    LineEdit()->setCursorPosition(0); // show the start of a text too long for the field
}

void TEdit::SetMaxLength(int bytes) {
    maxLength_ = bytes;
    // The field's own validator, set when it was made.
    if (auto* validator = dynamic_cast<const ByteLengthValidator*>(LineEdit()->validator()))
        const_cast<ByteLengthValidator*>(validator)->SetMaxBytes(bytes);
    // No character takes less than one byte, so this never cuts below the byte limit.
    LineEdit()->setMaxLength(bytes > 0 ? bytes : 32767);
}

// ---- TCheckBox

TCheckBox::TCheckBox(TForm* owner) : TControl(new QCheckBox(owner->Widget())) {
    owner->InsertComponent(this);
    MarkOurs(widget_);
    QObject::connect(box(), &QCheckBox::toggled, [this] { Dispatch(OnClick, this); });
}

QCheckBox* TCheckBox::box() const {
    return static_cast<QCheckBox*>(widget_.data());
}

void TCheckBox::SetCaption(const AnsiString& caption) {
    caption_ = caption;
    box()->setText(ToUnicode(caption.Bytes()));
}

bool TCheckBox::Checked() const {
    return box()->isChecked();
}
void TCheckBox::SetChecked(bool checked) {
    box()->setChecked(checked);
}

// ---- TMemo

TMemo::TMemo(TForm* owner) : TControl(nullptr), Lines(new TStrings) {
    widget_ = new MemoView(Lines.get(), owner->Widget());
    owner->InsertComponent(this);
    Lines->OnAdded = [this](std::int64_t first, std::int64_t count) {
        if (MemoView* v = View()) v->LinesAdded(first, count);
    };
    Lines->OnClearing = [this] {
        if (MemoView* v = View()) v->LinesClearing();
    };
    Lines->OnCleared = [this] {
        if (MemoView* v = View()) v->LinesCleared();
    };
}

TMemo::~TMemo() {
    Lines->OnAdded = nullptr;
    Lines->OnClearing = nullptr;
    Lines->OnCleared = nullptr;
}

MemoView* TMemo::View() const {
    return static_cast<MemoView*>(widget_.data());
}

void TMemo::HoldPlace(bool hold) {
    if (MemoView* view = View()) view->HoldPlace(hold);
}

void TMemo::SetCursor(TCursor cursor) {
    cursor_ = cursor;
    MemoView* view = View();
    if (!view) return;
    // The scroll bars too: the whole control says that work goes on.
    if (cursor == crAppStart) {
        view->setCursor(Qt::BusyCursor);
        view->viewport()->setCursor(Qt::BusyCursor);
    } else {
        view->unsetCursor();
        view->viewport()->setCursor(Qt::IBeamCursor);
    }
}

// ---- TTimer

TTimer::TTimer(TForm* owner) : timer_(new QTimer(owner->Widget())) {
    owner->InsertComponent(this);
    timer_->setInterval(interval_);
    QObject::connect(timer_, &QTimer::timeout, [this] { Dispatch(OnTimer, this); });
    timer_->start();
}

TTimer::~TTimer() = default;

void TTimer::SetEnabled(bool enabled) {
    enabled_ = enabled;
    if (enabled)
        timer_->start(interval_);
    else
        timer_->stop();
}

void TTimer::FireSoon() {
    if (soon_) return;
    soon_ = true;
    // Not 0: a zero timer can run ahead of timers already due; 1 ms queues behind them.
    QTimer::singleShot(1, Qt::PreciseTimer, timer_, [this] {
        soon_ = false;
        if (!enabled_) return;
        timer_->start(interval_); // the regular tick must not follow right behind this one
        Dispatch(OnTimer, this);
    });
}

void TTimer::SetInterval(int milliseconds) {
    interval_ = milliseconds;
    timer_->setInterval(milliseconds);
}

// ---- TPostedCall

TPostedCall::TPostedCall(TForm* owner) : timer_(new QTimer(owner->Widget())) {
    owner->InsertComponent(this);
    timer_->setSingleShot(true);
    timer_->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer_, &QTimer::timeout, [this] {
        if (InHandler()) { // a modal box of a handler runs the loop: wait for it to end
            timer_->start(50);
            return;
        }
        pending_ = false;
        Dispatch(OnRun, this);
    });
}

TPostedCall::~TPostedCall() = default;

void TPostedCall::Post() {
    pending_ = true;
    // Not 0, for the reason given at FireSoon: input and due timers go first.
    if (!timer_->isActive()) timer_->start(1);
}

void TPostedCall::Cancel() {
    pending_ = false;
    timer_->stop();
}

// ---- TApplication

namespace {

// No exception leaves an event handler for the event loop, which cannot pass it on: whatever a
// handler of Qt's or of ours throws (std::bad_alloc of a large paste, say) is shown in the
// error box, and the program carries on.
class GuardedApplication : public QApplication {
  public:
    GuardedApplication(int& argc, char** argv) : QApplication(argc, argv) {}
    bool notify(QObject* receiver, QEvent* event) override {
        try {
            return QApplication::notify(receiver, event);
        } catch (...) {
            if (Application) Application->HandleException(std::current_exception());
            return false;
        }
    }
};

} // namespace

namespace {
QApplication* MadeApplication(int& argc, char** argv) {
    MemoView::ListMenusForScreenReaders();
    return new GuardedApplication(argc, argv);
}
} // namespace

TApplication::TApplication(int& argc, char** argv) : app_(MadeApplication(argc, argv)) {
    Application = this;
    // One look wherever the program runs, so that the stored pixel layout holds.
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    // Windows font names the program's layouts use, mapped to free faces of the same kind.
    QFont::insertSubstitution(
        ToUnicode("\x82\x6c\x82\x72 \x82\x6f\x83\x53\x83\x56\x83\x62\x83\x4e"),
        "IPAPGothic"); // the proportional Gothic
    QFont::insertSubstitution(ToUnicode("\x82\x6c\x82\x72 \x83\x53\x83\x56\x83\x62\x83\x4e"),
                              "IPAGothic"); // the fixed-pitch Gothic
}

void TApplication::SetIcon(const char* const* xpm) {
    QApplication::setWindowIcon(QIcon(QPixmap(xpm)));
}

TApplication::~TApplication() {
    forms_.clear();
    if (Application == this) Application = nullptr;
}

void TApplication::Run() {
    if (TForm* form = MainForm()) {
        form->SetVisible(true);
        app_->exec();
    }
}

void TApplication::ShowException(const std::exception& e) {
    if (OnException) {
        OnException(e);
        return;
    }
    QMessageBox::critical(nullptr, QApplication::applicationName(), ToUnicode(e.what()));
}
