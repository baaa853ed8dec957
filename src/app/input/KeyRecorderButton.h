// The settings button that shows a shortcut's key and records the next key pressed as its new key.
#pragma once

#include <QPointer>
#include <QPushButton>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace velmora {

class KeyboardLayout;
class Preferences;

// Bound to one of the two shortcut keys of `Preferences`: the title reads the hold modifier and the
// key from the preferences each time it is drawn (refresh()), and a recorded key is written there.
//
// A click starts recording; the next key press anywhere in the application ends it. The key's
// physical position, through the platform's key-code table, becomes the new key unless it cannot
// start a switch (Escape, Return, keypad Enter) or the other shortcut uses it; modifiers held with
// it are ignored. The event is consumed either way. A second click, hiding the button, its window losing
// the focus (the user clicked into another window) or starting another recorder also ends
// recording: while it lasts, the switcher's shortcut does nothing anywhere. Only one recorder in the process
// records at a time.
class KeyRecorderButton : public QPushButton {
    Q_OBJECT

public:
    enum class Shortcut { allWindows, sameApp };

    KeyRecorderButton(Preferences& preferences, Shortcut shortcut, std::shared_ptr<KeyboardLayout> layout,
        QWidget* parent = nullptr);
    ~KeyRecorderButton() override;

    // Called with true when recording starts and false when it ends. While it is true the
    // switcher's own shortcut must not fire: the key has to reach this application, so the shell
    // pauses the keyboard tap's grabs of the begin combinations until it is false again.
    std::function<void(bool isRecording)> onRecordingChange;

    bool isRecording() const { return m_isRecording; }
    // The key code that may not be chosen because the other shortcut uses it.
    std::optional<std::int64_t> taken() const;
    // Redraws the title from the preferences and the interface language.
    void refresh();

    void start();
    void stop();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void record(std::uint32_t nativeKeyCode);

    Preferences& m_preferences;
    Shortcut m_shortcut;
    std::shared_ptr<KeyboardLayout> m_layout;
    bool m_isRecording = false;
    // The recorder now recording, so that starting another one ends it first.
    static QPointer<KeyRecorderButton> s_recording;
};

} // namespace velmora
