/*
 * Implements the radio panel's window controls on Qt widgets, translating between the handlers'
 * conventions and Qt's: twips instead of pixels, 0x00BBGGRR or system colour values instead of
 * QColor, and numeric button, shift and key codes instead of Qt events. The free conversion
 * functions at the top are used by every control. TwipsGeometry keeps the twips a control was
 * given and pushes rounded pixels to its widget. Mouse and key overrides convert each Qt event
 * before emitting the handler signals. The first ClickableControl built installs an accessibility
 * factory that tells screen readers each control's role, check state and press action.
 * CommandButton holds key releases back briefly so that X11 repeat pairs do not end a held key.
 */
#include "controls.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QFile>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QSvgRenderer>
#include <QTextEdit>
#include <algorithm>
#include <cmath>

namespace vb {

int pixelsFromTwips(int twips) {
    return int(std::lround(twips / double(twipsPerPixel)));
}
// Exact multiplication, so twips that are not a multiple of 15 do not survive a round trip: 23
// twips becomes 2 px, which becomes 30 twips.
int twipsFromPixels(int pixels) {
    return pixels * twipsPerPixel;
}

// With the top bit set, the low byte picks a role from the application palette as it is at the
// moment of the call. Otherwise the low byte is red, the next byte green and the third byte blue,
// so 0x0080C0FF gives red 0xFF, green 0xC0 and blue 0x80.
QColor colourFromValue(quint32 value) {
    if (value & 0x80000000u) {
        const QPalette palette = QApplication::palette();
        switch (value & 0xFF) {
        case 0x05: // window background
            return palette.color(QPalette::Base);
        case 0x08: // window text
        case 0x12: // button text
            return palette.color(QPalette::Text);
        case 0x0D: // highlight
            return palette.color(QPalette::Highlight);
        case 0x0E: // highlighted text
            return palette.color(QPalette::HighlightedText);
        case 0x11: // grey text
            // Grey text is a fixed RGB value rather than a palette role.
            return QColor(0x6d, 0x6d, 0x6d);
        case 0x0F: // button face
        // Unknown system indices fall through to button face.
        default:
            return palette.color(QPalette::Button);
        }
    }
    return QColor(int(value & 0xFF), int((value >> 8) & 0xFF), int((value >> 16) & 0xFF));
}

// Accepts "&H" hex, case-insensitive and with an optional trailing "&", or plain decimal: "&HFF&"
// becomes "FF" and gives 255. Empty text, a bare "&H", a negative number or anything above 32 bits
// returns false and leaves *value unchanged.
bool colourFromText(const QString &text, quint32 *value) {
    QString t = text.trimmed();
    bool ok = false;
    qlonglong v = 0;
    if (t.startsWith(QLatin1String("&H"), Qt::CaseInsensitive)) {
        t = t.mid(2);
        if (t.endsWith(QLatin1Char('&')))
            t.chop(1);
        v = t.toLongLong(&ok, 16);
    } else {
        v = t.toLongLong(&ok, 10);
    }
    if (!ok || v < 0 || v > 0xFFFFFFFFLL)
        return false;
    *value = quint32(v);
    return true;
}

// Each setter stores the twips and then reapplies the whole rectangle; the top edge can change
// only through setTwipsGeometry.
void TwipsGeometry::setLeftTwips(int twips) {
    m_left = twips;
    apply();
}
void TwipsGeometry::setWidthTwips(int twips) {
    m_width = twips;
    apply();
}
void TwipsGeometry::setHeightTwips(int twips) {
    m_height = twips;
    apply();
}
void TwipsGeometry::setTwipsGeometry(int left, int top, int width, int height) {
    m_left = left;
    m_top = top;
    m_width = width;
    m_height = height;
    apply();
}
// Negative widths and heights clamp to 0 px while the stored twips keep the negative value, so the
// getters still read back what was set. Left and top are not clamped.
void TwipsGeometry::apply() {
    m_widget->setGeometry(pixelsFromTwips(m_left), pixelsFromTwips(m_top),
                          std::max(0, pixelsFromTwips(m_width)),
                          std::max(0, pixelsFromTwips(m_height)));
}

// Only the single button that caused the event is mapped; buttons beyond these three give 0.
int buttonValue(Qt::MouseButton button) {
    switch (button) {
    case Qt::LeftButton:
        return 1;
    case Qt::RightButton:
        return 2;
    case Qt::MiddleButton:
        return 4;
    default:
        return 0;
    }
}

// Modifiers add up, so Shift+Ctrl gives 3 and Shift+Ctrl+Alt gives 7.
int shiftValue(Qt::KeyboardModifiers modifiers) {
    int shift = 0;
    if (modifiers & Qt::ShiftModifier)
        shift |= 1;
    if (modifiers & Qt::ControlModifier)
        shift |= 2;
    if (modifiers & Qt::AltModifier)
        shift |= 4;
    return shift;
}

int keyCodeFromQt(int qtKey) {
    switch (qtKey) {
    case Qt::Key_Space:
        return vbKeySpace;
    case Qt::Key_Left:
        return vbKeyLeft;
    case Qt::Key_Up:
        return vbKeyUp;
    case Qt::Key_Right:
        return vbKeyRight;
    case Qt::Key_Down:
        return vbKeyDown;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return vbKeyReturn;
    case Qt::Key_Escape:
        return vbKeyEscape;
    case Qt::Key_Backspace:
        return vbKeyBack;
    case Qt::Key_Tab:
        return vbKeyTab;
    default:
        // Qt's letter and digit keys are contiguous, so offsets carry over: Key_C gives vbKeyA + 2
        // = 67. Anything unmapped gives 0.
        if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z)
            return vbKeyA + (qtKey - Qt::Key_A);
        if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9)
            return vbKey0 + (qtKey - Qt::Key_0);
        return 0;
    }
}

// Pixel position times 15, kept as float so fractional high-DPI positions survive: x = 10.5 px
// gives 157.5 twips.
static float twipsX(const QMouseEvent *event) {
    return float(event->position().x() * twipsPerPixel);
}
static float twipsY(const QMouseEvent *event) {
    return float(event->position().y() * twipsPerPixel);
}

namespace {

// The panel's labels and pictures as a screen reader sees them.
class ControlAccessible : public QAccessibleWidget {
public:
    // The base class receives the role at construction, but role() asks the control again each
    // time, so later setAccessibleRole calls take effect.
    explicit ControlAccessible(ClickableControl *control)
        : QAccessibleWidget(control, control->accessibleRole()) {}

    QAccessible::Role role() const override { return control()->accessibleRole(); }

    // Only controls with the CheckBox role report themselves checkable, and the checked state
    // comes from the control's callback on every query.
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        if (control()->accessibleRole() == QAccessible::CheckBox) {
            state.checkable = true;
            state.checked = control()->accessibleChecked();
        }
        return state;
    }

    QString text(QAccessible::Text t) const override {
        // A progress bar exposes its current value as its value text; every other control uses the
        // widget default.
        if (t == QAccessible::Value) {
            if (auto *bar = qobject_cast<ProgressBar *>(control()))
                return QString::number(double(bar->value()));
        }
        return QAccessibleWidget::text(t);
    }

    QStringList actionNames() const override {
        QStringList names = QAccessibleWidget::actionNames();
        // The press action is put first in the list, ahead of the base actions.
        if (pressable())
            names.prepend(pressAction());
        return names;
    }

    void doAction(const QString &name) override {
        // A press request on a disabled or non-key control falls through to the base class instead
        // of pressing.
        if (name == pressAction() && pressable()) {
            control()->press();
            return;
        }
        QAccessibleWidget::doAction(name);
    }

private:
    // The static_cast holds because controlAccessible builds this class only for ClickableControl
    // objects.
    ClickableControl *control() const { return static_cast<ClickableControl *>(widget()); }
    bool pressable() const {
        const QAccessible::Role role = control()->accessibleRole();
        return control()->isEnabled() &&
               (role == QAccessible::Button || role == QAccessible::CheckBox);
    }
};

// Returning null for any other object lets Qt build that object's interface some other way.
QAccessibleInterface *controlAccessible(const QString &, QObject *object) {
    if (auto *control = qobject_cast<ClickableControl *>(object))
        return new ControlAccessible(control);
    return nullptr;
}

} // namespace

ClickableControl::ClickableControl(QWidget *parent, const QString &name)
    : QWidget(parent), TwipsGeometry(this) {
    // A function-local static runs the lambda only for the first ClickableControl ever built, so
    // the factory is installed once per process.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(controlAccessible);
        return true;
    }();
    (void)factoryInstalled;
    setObjectName(name);
}

void ClickableControl::addPopupMenuItem(const QString &caption, std::function<void()> onClick) {
    // The menu is created as a child of the control when the first item is added, and the
    // context-menu signal is connected only then; later items are simply appended.
    if (!m_popupMenu) {
        m_popupMenu = new QMenu(this);
        setContextMenuPolicy(Qt::CustomContextMenu);
        connect(this, &QWidget::customContextMenuRequested, this,
                [this](const QPoint &at) { m_popupMenu->popup(mapToGlobal(at)); });
    }
    m_popupMenu->addAction(caption, this, std::move(onClick));
}

void ClickableControl::setAccessibleRole(QAccessible::Role role) {
    m_role = role;
}

void ClickableControl::setAccessibleChecked(std::function<bool()> checked) {
    // With no callback set, accessibleChecked() reports false.
    m_checked = std::move(checked);
}

// Emits the same sequence a left click produces, with zero shift and coordinates at the origin;
// keyboard presses and the accessibility press action use this.
void ClickableControl::press() {
    emit MouseDown(1, 0, 0, 0);
    emit MouseUp(1, 0, 0, 0);
    emit Click();
}

void ClickableControl::setToolTipText(const QString &text) {
    setToolTip(text);
    updateAccessibleName();
}

void ClickableControl::updateAccessibleName() {
    // An empty tooltip leaves the previous accessible name in place.
    if (!toolTip().isEmpty())
        setAccessibleName(toolTip());
}

void ClickableControl::mousePressEvent(QMouseEvent *event) {
    // Remembered so that the release can tell whether the press began on this control.
    m_pressedInside = true;
    emit MouseDown(buttonValue(event->button()), shiftValue(event->modifiers()), twipsX(event),
                   twipsY(event));
}

void ClickableControl::mouseReleaseEvent(QMouseEvent *event) {
    // A Click needs three things: the press started here, the release lands inside the control,
    // and the released button is the left one. MouseUp is always emitted first.
    const bool click = m_pressedInside && rect().contains(event->position().toPoint()) &&
                       event->button() == Qt::LeftButton;
    m_pressedInside = false;
    emit MouseUp(buttonValue(event->button()), shiftValue(event->modifiers()), twipsX(event),
                 twipsY(event));
    if (click)
        emit Click();
}

// In Qt's press, release, double-click, release sequence, this emits DblClick and MouseDown for
// the second press, and setting the flag lets the second release raise a second Click.
void ClickableControl::mouseDoubleClickEvent(QMouseEvent *event) {
    m_pressedInside = true;
    emit DblClick();
    emit MouseDown(buttonValue(event->button()), shiftValue(event->modifiers()), twipsX(event),
                   twipsY(event));
}

void ClickableControl::keyPressEvent(QKeyEvent *event) {
    const int key = event->key();
    // Auto-repeats are ignored so that a held key presses once. Other keys go to QWidget, which
    // keeps Tab navigation working.
    if (!event->isAutoRepeat() &&
        (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter)) {
        press();
        return;
    }
    QWidget::keyPressEvent(event);
}

void ClickableControl::paintFocus(QPainter &painter) {
    if (!hasFocus())
        return;
    painter.setPen(QPen(palette().color(QPalette::Highlight), 1, Qt::DashLine));
    painter.setBrush(Qt::NoBrush);
    // The rectangle is inset so that the 1 px dashed pen stays inside the widget.
    painter.drawRect(rect().adjusted(1, 1, -2, -2));
}

void ClickableControl::mouseMoveEvent(QMouseEvent *event) {
    // Only the left button's state is reported: masking to LeftButton leaves LeftButton (1) or
    // NoButton (0), so a right-button drag reports 0.
    emit MouseMove(buttonValue(Qt::MouseButton(int(event->buttons() & Qt::LeftButton))),
                   shiftValue(event->modifiers()), twipsX(event), twipsY(event));
}

Label::Label(QWidget *parent, const QString &name, const QString &caption)
    : ClickableControl(parent, name) {
    setCaption(caption);
}

void Label::setCaption(const QString &caption) {
    // An unchanged caption returns early, which skips the repaint and the NameChanged
    // notification.
    if (caption == m_caption)
        return;
    m_caption = caption;
    updateAccessibleName();
    update();
    // A NameChanged notification is sent only while the label is on screen.
    if (isVisible()) {
        QAccessibleEvent event(this, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
    }
}

void Label::updateAccessibleName() {
    // Prefers the caption and falls back to the tooltip; unlike the base class, it also sets an
    // empty name.
    setAccessibleName(m_caption.isEmpty() ? toolTip() : m_caption);
}

// Setting what is already shown draws nothing: the panel's timers set the
// same values over and over while the radio is idle.
void Label::setBackColor(quint32 value) {
    if (value == m_backColor)
        return;
    m_backColor = value;
    update();
}
void Label::setForeColor(quint32 value) {
    if (value == m_foreColor)
        return;
    m_foreColor = value;
    update();
}
// The style, border and alignment setters repaint even when the value has not changed.
void Label::setBackStyle(int style) {
    m_backStyle = style;
    update();
}
void Label::setBorderStyle(int style) {
    m_borderStyle = style;
    update();
}
void Label::setAlignment(int alignment) {
    m_alignment = alignment;
    update();
}

void Label::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    // A back style of 0 leaves the background unpainted so that whatever is behind shows through.
    if (m_backStyle != 0)
        painter.fillRect(rect(), colourFromValue(m_backColor));
    if (m_borderStyle != 0) {
        painter.setPen(QPen(Qt::black, 1));
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
    QColor text = colourFromValue(m_foreColor);
    // A disabled label ignores its fore colour and uses the system grey text.
    if (!isEnabled())
        text = colourFromValue(systemGrayText);
    painter.setPen(text);
    int flags = Qt::TextWordWrap | Qt::AlignTop;
    if (m_alignment == RightJustify)
        flags |= Qt::AlignRight;
    else if (m_alignment == Center)
        flags |= Qt::AlignHCenter;
    else
        flags |= Qt::AlignLeft;
    QString shown = m_caption;
    // Caption line breaks are reduced to single newlines before drawing.
    shown.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    painter.drawText(rect().adjusted(1, 0, -1, 0), flags, shown);
    paintFocus(painter);
}

Image::Image(QWidget *parent, const QString &name) : ClickableControl(parent, name) {
    setAccessibleRole(QAccessible::Graphic);
}
Image::~Image() = default;

// The previous picture and its cached rendering are cleared first, so a missing file or a failed
// load leaves the control empty. The return value reports whether anything loaded.
bool Image::setPicture(const QString &resourcePath) {
    m_svg.reset();
    m_pixmap = QPixmap();
    m_rendered = QPixmap();
    if (!QFile::exists(resourcePath)) {
        update();
        return false;
    }
    // The extension test is case-sensitive: a ".SVG" file goes to the pixmap loader.
    if (resourcePath.endsWith(QLatin1String(".svg"))) {
        auto svg = std::make_unique<QSvgRenderer>(resourcePath);
        // An invalid SVG is discarded and leaves m_svg empty.
        if (svg->isValid())
            m_svg = std::move(svg);
    } else {
        m_pixmap.load(resourcePath);
    }
    update();
    return hasPicture();
}

bool Image::hasPicture() const {
    return m_svg || !m_pixmap.isNull();
}

void Image::setBorderStyle(int style) {
    m_borderStyle = style;
    update();
}

void Image::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_svg) {
        const qreal ratio = devicePixelRatioF();
        // The SVG is re-rendered only when the widget size or the screen's pixel ratio changes:
        // 100x40 at ratio 2 gives a 200x80 cache. Every other repaint just copies the cached
        // pixmap.
        if (m_rendered.size() != size() * ratio || m_rendered.devicePixelRatio() != ratio) {
            m_rendered = QPixmap(size() * ratio);
            m_rendered.setDevicePixelRatio(ratio);
            m_rendered.fill(Qt::transparent);
            QPainter svgPainter(&m_rendered);
            svgPainter.setRenderHint(QPainter::Antialiasing);
            m_svg->render(&svgPainter, QRectF(rect()));
        }
        painter.drawPixmap(0, 0, m_rendered);
    } else if (!m_pixmap.isNull())
        painter.drawPixmap(rect(), m_pixmap);
    if (m_borderStyle != 0) {
        // The pressed look of a panel key.
        painter.setPen(QPen(QColor(0, 0, 0, 200), 2));
        painter.drawRect(rect().adjusted(1, 1, -1, -1));
    }
}

Timer::Timer(QObject *parent, const QString &name, std::function<void()> onTick) : QObject(parent) {
    setObjectName(name);
    // A coarse timer may drift by up to 5 %, so the system can merge wake-ups.
    m_timer.setTimerType(Qt::CoarseTimer);
    // The callback is tied to this object, so it stops being called once the Timer is destroyed.
    connect(&m_timer, &QTimer::timeout, this, std::move(onTick));
}

// Stores the requested interval as given and restarts the count: 1 ms runs every 16 ms but still
// reads back as 1, while 0 or a negative value stops the timer.
void Timer::setInterval(int intervalMs) {
    m_intervalMs = intervalMs;
    if (intervalMs > 0)
        m_timer.start(std::max(intervalMs, shortestIntervalMs));
    else
        m_timer.stop();
}

ProgressBar::ProgressBar(QWidget *parent, const QString &name, bool vertical)
    : ClickableControl(parent, name), m_vertical(vertical) {
    setAccessibleRole(QAccessible::ProgressBar);
}

void ProgressBar::setValue(float value) {
    // Clamps before comparing, so setting 150 with a maximum of 100 stores 100, and a repeat of
    // that value draws nothing.
    value = std::clamp(value, m_min, m_max);
    if (value == m_value)
        return;
    m_value = value;
    update();
}

void ProgressBar::setRange(float min, float max) {
    m_min = min;
    m_max = max;
    // The current value is re-clamped into the new range.
    m_value = std::clamp(m_value, m_min, m_max);
    update();
}

void ProgressBar::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.fillRect(rect(), m_trough);
    // When max is not above min, the span falls back to 1 to avoid dividing by zero. With min 0,
    // max 100 and value 25, a quarter is filled: from the left when horizontal, from the bottom
    // when vertical.
    const double span = m_max > m_min ? double(m_max - m_min) : 1.0;
    const double share = (m_value - m_min) / span;
    QRectF filled = rect();
    if (m_vertical) {
        const double h = filled.height() * share;
        filled.setTop(filled.bottom() - h);
    } else {
        filled.setWidth(filled.width() * share);
    }
    painter.fillRect(filled, m_bar);
}

Slider::Slider(QWidget *parent, const QString &name, const QString &accessibleName)
    : QSlider(Qt::Horizontal, parent), TwipsGeometry(this) {
    setObjectName(name);
    setAccessibleName(accessibleName);
    // Programmatic setValue does not trigger actionTriggered, so Scroll reports only user moves.
    // The queued call lets handlers read the new value.
    connect(this, &QSlider::actionTriggered, this, [this](int) {
        // actionTriggered comes before the value changes; report after it has.
        QMetaObject::invokeMethod(this, &Slider::Scroll, Qt::QueuedConnection);
    });
    // A drag therefore also emits Scroll once more when it ends.
    connect(this, &QSlider::sliderReleased, this, &Slider::Scroll);
}

TextBox::TextBox(QWidget *parent, const QString &name, const QString &accessibleName)
    : QLineEdit(parent), TwipsGeometry(this) {
    setObjectName(name);
    setAccessibleName(accessibleName);
}

void TextBox::keyPressEvent(QKeyEvent *event) {
    // KeyDown fires before the line edit handles the key, so handlers still see the old text.
    // Unmapped keys still emit, with code 0.
    emit KeyDown(keyCodeFromQt(event->key()), shiftValue(event->modifiers()));
    QLineEdit::keyPressEvent(event);
}

CheckBox::CheckBox(QWidget *parent, const QString &name, const QString &caption)
    : QCheckBox(caption, parent), TwipsGeometry(this) {
    setObjectName(name);
    setAccessibleName(caption);
    // clicked comes only from the user, so setValue never raises Click.
    connect(this, &QCheckBox::clicked, this, &CheckBox::Click);
}

namespace {
// Shared by every CommandButton; it stays empty until first asked for or set.
std::optional<int> repeatPairWait;
} // namespace

int CommandButton::repeatPairWaitMs() {
    // The second half of a pair was seen up to 18 ms after the first on a
    // busy window thread; a real release is seen 50 ms later, unnoticed.
    if (!repeatPairWait)
        repeatPairWait = QGuiApplication::platformName() == QLatin1String("xcb") ? 50 : 0;
    return *repeatPairWait;
}

void CommandButton::setRepeatPairWaitMs(int ms) {
    repeatPairWait = ms;
}

CommandButton::CommandButton(QWidget *parent, const QString &name, const QString &caption)
    : QPushButton(caption, parent), TwipsGeometry(this) {
    setObjectName(name);
    setAccessibleName(caption);
    connect(this, &QPushButton::clicked, this, &CommandButton::Click);
    // Single-shot: each real release arms a single delayed KeyUp.
    m_release.setSingleShot(true);
    connect(&m_release, &QTimer::timeout, this, &CommandButton::letGo);
}

void CommandButton::letGo() {
    // Stopping here also covers direct calls made before the timer fires.
    m_release.stop();
    emit KeyUp(m_releasedKey, m_releasedShift);
}

void CommandButton::setCaption(const QString &caption) {
    setText(caption);
    setAccessibleName(caption);
}

void CommandButton::keyPressEvent(QKeyEvent *event) {
    const int code = keyCodeFromQt(event->key());
    // If a release is still pending: the same key means a repeat pair, so the release is cancelled
    // and no KeyUp is sent. A different key flushes the pending KeyUp first, so handlers see KeyUp
    // before the new KeyDown.
    if (m_release.isActive()) {
        // The same key again at once: the release was half of a repeat.
        if (code == m_releasedKey)
            m_release.stop();
        else
            letGo();
    }
    // Every press is emitted, including repeated ones.
    emit KeyDown(code, shiftValue(event->modifiers()));
    // The space bar is the push-to-talk key, not a click.
    if (event->key() != Qt::Key_Space)
        QPushButton::keyPressEvent(event);
}

void CommandButton::keyReleaseEvent(QKeyEvent *event) {
    // A held key repeats as release/press pairs on some window systems; only
    // the real release lets go, the repeated presses arrive as key downs.
    if (!event->isAutoRepeat()) {
        // A release still pending from an earlier key is flushed before this one is recorded.
        if (m_release.isActive())
            letGo();
        m_releasedKey = keyCodeFromQt(event->key());
        m_releasedShift = shiftValue(event->modifiers());
        // With a 50 ms wait, a release at 0 ms followed by a press of the same key at 18 ms
        // produces no KeyUp; if no press comes, KeyUp fires at 50 ms. Auto-repeat releases are
        // dropped entirely.
        if (const int wait = repeatPairWaitMs())
            m_release.start(wait);
        else
            letGo();
    }
    // Space releases are not forwarded either, so they never reach QPushButton as a click.
    if (event->key() != Qt::Key_Space)
        QPushButton::keyReleaseEvent(event);
}

void CommandButton::mousePressEvent(QMouseEvent *event) {
    // MouseDown is emitted before the base handling; on release, MouseUp comes before the Click
    // that clicked raises.
    emit MouseDown(buttonValue(event->button()), shiftValue(event->modifiers()), twipsX(event),
                   twipsY(event));
    QPushButton::mousePressEvent(event);
}

void CommandButton::mouseReleaseEvent(QMouseEvent *event) {
    emit MouseUp(buttonValue(event->button()), shiftValue(event->modifiers()), twipsX(event),
                 twipsY(event));
    QPushButton::mouseReleaseEvent(event);
}

void CommandButton::focusOutEvent(QFocusEvent *event) {
    // The base class handles focus loss first, then the handlers are told.
    QPushButton::focusOutEvent(event);
    emit LostFocus();
}

Frame::Frame(QWidget *parent, const QString &name, const QString &caption)
    : ClickableControl(parent, name) {
    setAccessibleRole(QAccessible::Grouping);
    setCaption(caption);
}

void Frame::setCaption(const QString &caption) {
    m_caption = caption;
    setAccessibleName(caption);
    update();
}

// Once set, the back colour is kept even if it is 0, because presence is tracked by the optional.
void Frame::setBackColor(quint32 value) {
    m_backColor = value;
    update();
}

// Without a caption, at most the background is filled. The rounded border starts half a text
// height down so that it runs through the caption. The caption sits 8 px in with 6 px of padding,
// and its backdrop is erased with the back colour when one is set.
void Frame::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    if (m_backColor)
        painter.fillRect(rect(), colourFromValue(*m_backColor));
    if (m_caption.isEmpty())
        return;
    painter.setRenderHint(QPainter::Antialiasing);
    const int textHeight = fontMetrics().height();
    painter.setPen(QPen(palette().color(QPalette::Mid), 1));
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, textHeight / 2.0, -0.5, -0.5), 3, 3);
    const QRect textRect(8, 0, fontMetrics().horizontalAdvance(m_caption) + 6, textHeight);
    if (m_backColor)
        painter.fillRect(textRect, colourFromValue(*m_backColor));
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(textRect, Qt::AlignCenter, m_caption);
}

// Covers the whole parent and lets the mouse through, so the controls beneath still receive
// clicks. The event filter keeps the line's size matched to its parent.
Line::Line(QWidget *parent, const QString &name) : QWidget(parent) {
    setObjectName(name);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    if (parent) {
        setGeometry(parent->rect());
        parent->installEventFilter(this);
    }
}

// Points are stored in twips and converted only when painting.
void Line::setPoints(float x1, float y1, float x2, float y2) {
    m_x1 = x1;
    m_y1 = y1;
    m_x2 = x2;
    m_y2 = y2;
    update();
}

void Line::setX2(float twips) {
    // An unchanged end point skips the repaint.
    if (twips == m_x2)
        return;
    m_x2 = twips;
    update();
}

void Line::setY2(float twips) {
    if (twips == m_y2)
        return;
    m_y2 = twips;
    update();
}

void Line::setPen(const QColor &colour, int widthPx) {
    m_colour = colour;
    m_widthPx = widthPx;
    update();
}

bool Line::eventFilter(QObject *watched, QEvent *event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    // Returns false so that the parent still processes every event.
    return false;
}

void Line::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(m_colour, m_widthPx, Qt::SolidLine, Qt::RoundCap));
    // Float division keeps subpixel ends: 1500 twips is 100 px, and 1510 twips is about 100.67 px.
    painter.drawLine(QPointF(m_x1 / twipsPerPixel, m_y1 / twipsPerPixel),
                     QPointF(m_x2 / twipsPerPixel, m_y2 / twipsPerPixel));
}

// Fills a rounded outline with a light-mid-light vertical gradient. It then draws faint vertical
// strokes 4 px apart, 8 px in from each side, strokes the black outline, and finally draws a light
// inner rim 3 px inside it.
void paintFaceplate(QWidget &window, const Faceplate &plate) {
    QPainter painter(&window);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = QRectF(window.rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QLinearGradient faceplate(0, 0, 0, window.height());
    faceplate.setColorAt(0, plate.light);
    faceplate.setColorAt(0.55, plate.mid);
    faceplate.setColorAt(1, plate.light);
    QPainterPath outline;
    outline.addRoundedRect(area, 10, 10);
    painter.fillPath(outline, faceplate);
    // Brushed like the radio's faceplate.
    painter.setPen(QColor(255, 255, 255, 18));
    for (int x = 8; x < window.width() - 8; x += 4)
        painter.drawLine(x, 3, x, window.height() - 3);
    painter.setPen(QPen(Qt::black, 1.5));
    painter.drawPath(outline);
    painter.setPen(QColor(255, 255, 255, 96));
    painter.drawRoundedRect(area.adjusted(3, 3, -3, -3), 8, 8);
}

// QColor::name() gives #rrggbb, so any alpha in the paper colour is dropped.
void setPaperLook(QTextEdit &history, const QColor &paper) {
    history.setStyleSheet(QStringLiteral("QTextEdit { background: %1; color: #101010; border: 2px "
                                         "solid #1a1a1a; border-radius: 3px; }")
                              .arg(paper.name()));
}

// A disabled field turns grey regardless of the paper colour.
void setPaperLook(QLineEdit &field, const QColor &paper) {
    field.setStyleSheet(
        QStringLiteral("QLineEdit { background: %1; color: #101010; border: 2px solid #1a1a1a; "
                       "border-radius: 3px; padding: 0 3px; } QLineEdit:disabled { background: "
                       "#9a9a9a; }")
            .arg(paper.name()));
}

void setDarkKeyLook(QPushButton &key) {
    key.setStyleSheet(QStringLiteral(
        "QPushButton { color: #e8e8e8; font-weight: bold; border: 1px solid #000; border-radius: "
        "3px; background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #5a5a5a, stop:1 "
        "#262626); } QPushButton:pressed { color: #ff4040; } QPushButton:disabled { color: "
        "#808080; }"));
}

} // namespace vb
