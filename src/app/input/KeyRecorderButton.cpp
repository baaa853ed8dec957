// The settings button that shows a shortcut's key and records the next key pressed as its new key.
#include "app/input/KeyRecorderButton.h"

#include "app/input/KeyNames.h"
#include "app/settings/Preferences.h"
#include "core/KeyWords.h"
#include "platform/KeyboardLayout.h"

#include <QApplication>
#include <QKeyEvent>

namespace velmora {

QPointer<KeyRecorderButton> KeyRecorderButton::s_recording;

namespace {

bool isModifierKey(int key) {
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Meta:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_CapsLock:
        return true;
    default:
        return false;
    }
}

} // namespace

KeyRecorderButton::KeyRecorderButton(
    Preferences& preferences, Shortcut shortcut, std::shared_ptr<KeyboardLayout> layout, QWidget* parent)
    : QPushButton(parent)
    , m_preferences(preferences)
    , m_shortcut(shortcut)
    , m_layout(std::move(layout)) {
    connect(this, &QPushButton::clicked, this, [this] {
        if (m_isRecording)
            stop();
        else
            start();
    });
    refresh();
}

KeyRecorderButton::~KeyRecorderButton() {
    stop();
}

std::optional<std::int64_t> KeyRecorderButton::taken() const {
    if (m_shortcut == Shortcut::sameApp)
        return m_preferences.allWindowsKeyCode();
    if (m_preferences.sameAppShortcut())
        return m_preferences.sameAppKeyCode();
    return std::nullopt;
}

void KeyRecorderButton::refresh() {
    const AppLanguage language = Preferences::language();
    if (m_isRecording) {
        setText(QString::fromStdString(Translations::text(UiTexts::pressAKey, language)));
        return;
    }
    const std::int64_t keyCode = m_shortcut == Shortcut::allWindows ? m_preferences.allWindowsKeyCode()
                                                                    : m_preferences.sameAppKeyCode();
    // Stored codes are not range-checked on load; one that is no 16-bit key code is shown as it is.
    const std::string key = keyCode >= 0 && keyCode <= 0xFFFF
        ? KeyNames::name(static_cast<std::uint16_t>(keyCode), language, m_layout.get())
        : "Key " + std::to_string(keyCode);
    setText(QString::fromStdString(
        KeyWords::recorderTitle(m_preferences.holdModifier(), key, language, Translations::wording())));
}

void KeyRecorderButton::start() {
    if (m_isRecording)
        return;
    if (s_recording && s_recording != this)
        s_recording->stop();
    s_recording = this;
    m_isRecording = true;
    qApp->installEventFilter(this);
    refresh();
    if (onRecordingChange)
        onRecordingChange(true);
}

void KeyRecorderButton::stop() {
    if (!m_isRecording)
        return;
    m_isRecording = false;
    qApp->removeEventFilter(this);
    if (s_recording == this)
        s_recording = nullptr;
    refresh();
    if (onRecordingChange)
        onRecordingChange(false);
}

bool KeyRecorderButton::eventFilter(QObject* watched, QEvent* event) {
    // Every key event of the application passes here while recording: a key that would be a
    // shortcut elsewhere is claimed first, then its press is recorded and goes no further.
    // The user went to another window: the switcher's shortcut, paused meanwhile, works again.
    if (event->type() == QEvent::WindowDeactivate && watched == window()) {
        stop();
        return false;
    }
    if (event->type() == QEvent::ShortcutOverride) {
        event->accept();
        return true;
    }
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Modifiers are held with the key, not recorded: Super-W records W, not Super.
        if (isModifierKey(key->key()))
            return false;
        record(key->nativeScanCode());
        return true;
    }
    return QPushButton::eventFilter(watched, event);
}

void KeyRecorderButton::hideEvent(QHideEvent* event) {
    stop();
    QPushButton::hideEvent(event);
}

void KeyRecorderButton::record(std::uint32_t nativeKeyCode) {
    const auto keyCode = m_layout ? m_layout->virtualKeyCode(nativeKeyCode) : std::nullopt;
    const auto other = taken();
    // The title redraws from the stored key in stop(), so the new key shows at once.
    if (keyCode && KeyNames::canBeTrigger(*keyCode) && (!other || *other != *keyCode)) {
        if (m_shortcut == Shortcut::allWindows)
            m_preferences.setAllWindowsKeyCode(*keyCode);
        else
            m_preferences.setSameAppKeyCode(*keyCode);
    }
    stop();
}

} // namespace velmora
