// The settings form: every preference in five sections, bound to `Preferences`, with settings
// export and import, launch at login, updates and the list of applications left out.
#include "app/settings/SettingsView.h"

#include "app/input/KeyRecorderButton.h"
#include "app/settings/AppVersion.h"
#include "app/settings/FileDialogs.h"
#include "app/settings/Permissions.h"
#include "app/settings/PermissionsWindow.h"
#include "app/settings/Preferences.h"
#include "app/switcher/ThumbnailProvider.h"
#include "platform/Platform.h"

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QCollator>
#include <QComboBox>
#include <QFile>
#include <QFormLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QSaveFile>
#include <QScreen>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

namespace velmora {

namespace {

constexpr auto jsonFilter = "JSON (*.json)";
constexpr auto proposedFileName = "Velmora-settings.json";
// A settings file is a few kilobytes; a far larger file is not one.
constexpr qint64 maximumSettingsFileSize = 1024 * 1024;

// Every visible text goes through here at each refresh rather than once at construction, so a
// change of language needs no rebuilt widgets.
QString translated(const UiText& text, AppLanguage language) {
    return QString::fromStdString(Translations::text(text, language));
}

// The length is passed along because a string_view need not end in a null character.
QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Turns the raw text kept in a combo box item back into its enumerator by comparing it with the
// raw value of each element of `all`. Text that matches none gives no value, and the callers then
// leave the setting as it is.
template<typename Enum, std::size_t N>
std::optional<Enum> fromRaw(const std::array<Enum, N>& all, const QString& raw) {
    for (const Enum value : all) {
        if (qs(rawValue(value)) == raw)
            return value;
    }
    return std::nullopt;
}

// The delays on offer, in milliseconds. The default of `showDelayMs`, 80, has to stay among them,
// or a fresh installation would show a choice with nothing selected.
constexpr std::array showDelays {0, 80, 150, 250};

// Zero reads as a word, other delays as seconds with two decimals: 80 / 1000.0 gives "0.08" and
// 250 gives "0.25", followed by the suffix in the interface language. QString::number ignores the
// locale, so the decimal sign is a point in every language.
std::string delayLabel(int milliseconds, AppLanguage language) {
    if (milliseconds == 0)
        return Translations::text(UiTexts::none, language);
    const QString seconds = QString::number(milliseconds / 1000.0, 'f', 2);
    return seconds.toStdString() + Translations::text(UiTexts::secondsSuffix, language);
}

// A wheel turned over a choice, a number or a slider that has no focus scrolls the page instead of
// changing the setting under the pointer.
class WheelOnlyWhenFocused : public QObject {
public:
    using QObject::QObject;

protected:
    // isWidgetType() has to come before the cast, since a filter receives plain QObjects too.
    // Returning false passes the event on, so a focused control still reacts to the wheel.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Wheel && watched->isWidgetType()
            && !static_cast<QWidget*>(watched)->hasFocus()) {
            // Ignored and filtered: the application hands it on to the scroll area around.
            event->ignore();
            return true;
        }
        return false;
    }
};

} // namespace

// Gathers what the form needs from the running platform. `permissions` is kept as a plain pointer
// and not owned, so it must outlive the form, whose destructor still calls it. `updates` is shared
// and may be null.
SettingsServices SettingsServices::fromPlatform(
    Permissions& permissions, std::shared_ptr<UpdateControls> updates) {
    const Platform& platform = Platform::current();
    // The values are matched by position, so their order has to follow that of SettingsServices.
    return {platform.workspace, platform.screens, platform.keyboardLayout, &permissions, std::move(updates),
        AutostartEntry::forCurrentUser()};
}

// Builds every control once and without text. Each builder adds closures to `m_updates`, and
// refresh() runs them to fill in texts, values and visibility, so the form is blank until the
// refresh at the end. `preferences` is held by reference and must outlive the form.
SettingsView::SettingsView(Preferences& preferences, SettingsServices services, QWidget* parent)
    : QWidget(parent)
    , m_preferences(preferences)
    , m_services(std::move(services)) {
    resize(width, height);
    setMinimumSize(width, minimumHeight);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    // The content takes the width of the viewport, so the wrapping notes break their lines to fit.
    // That is what makes it possible to do without a horizontal scroll bar.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll);
    auto* content = new QWidget;
    m_sections = new QVBoxLayout(content);
    m_sections->setContentsMargins(16, 12, 16, 16);
    m_sections->setSpacing(12);
    scroll->setWidget(content);

    // The order of these calls is the order of the sections on the page and also the order in
    // which their closures run in refresh().
    buildShortcutSection();
    buildWindowsSection();
    buildAppearanceSection();
    buildExcludedSection();
    buildGeneralSection();
    // Takes up the spare height, so that the sections stay at the top of a tall window instead of
    // spreading out.
    m_sections->addStretch(1);

    auto* wheelFilter = new WheelOnlyWhenFocused(this);
    const auto guard = [wheelFilter](QWidget* control) {
        // A click or Tab focuses it; the wheel alone does not.
        control->setFocusPolicy(Qt::StrongFocus);
        control->installEventFilter(wheelFilter);
    };
    // findChildren sees only what exists now, so this has to follow the builders. The rows of
    // left-out applications come later, but they hold only labels and a button, which need no
    // guard.
    for (auto* control : content->findChildren<QComboBox*>())
        guard(control);
    for (auto* control : content->findChildren<QAbstractSpinBox*>())
        guard(control);
    for (auto* control : content->findChildren<QAbstractSlider*>())
        guard(control);

    // Observers hear of a change before it is made: draw once it is in place.
    m_preferencesObserver = m_preferences.addObserver([this] { scheduleRefresh(); });
    // The permissions and the updates are optional. Without them no observer is registered, and
    // the destructor makes the same check before it removes one.
    if (m_services.permissions)
        m_permissionsObserver = m_services.permissions->addObserver([this] { scheduleRefresh(); });
    if (m_services.updates)
        m_updatesObserver = m_services.updates->addObserver([this] { scheduleRefresh(); });
    // The number of screens decides whether the switch for the switcher's screen is shown. Qt ends
    // these connections together with the form, unlike the observers above, which have to be
    // removed by hand.
    connect(qApp, &QGuiApplication::screenAdded, this, &SettingsView::scheduleRefresh);
    connect(qApp, &QGuiApplication::screenRemoved, this, &SettingsView::scheduleRefresh);

    // Has to be read before the first drawing, because the login switch shows this member and does
    // not ask the autostart entry itself.
    m_launchAtLogin = m_services.autostart.isEnabled();
    refresh();
}

// The recorders are used without a null check: the constructor always creates both through
// buildShortcutSection().
SettingsView::~SettingsView() {
    // While this form's members still exist for the recorders to report to.
    m_allWindowsRecorder->stop();
    m_sameAppRecorder->stop();
    // The observers capture `this` and stay registered until removed, so leaving one behind would
    // call into a destroyed form. A refresh still waiting in the timer needs no care, as the timer
    // has the form as its context and is dropped with it.
    m_preferences.removeObserver(m_preferencesObserver);
    if (m_services.permissions)
        m_services.permissions->removeObserver(m_permissionsObserver);
    if (m_services.updates)
        m_services.updates->removeObserver(m_updatesObserver);
}

// Merges a burst of changes into one drawing. Preferences::load() notifies before each assignment,
// for instance, but only the first notice starts a timer; the others find the flag set. With a
// delay of zero the drawing runs once control is back in the event loop, when the new values are
// in place.
void SettingsView::scheduleRefresh() {
    if (m_isRefreshScheduled)
        return;
    m_isRefreshScheduled = true;
    QTimer::singleShot(0, this, [this] { refresh(); });
}

// Draws the whole form from the current state: texts, values and visibility through `m_updates`,
// then the left-out applications, then the label column. It only reads settings, so it can be
// called at any time after the sections are built.
void SettingsView::refresh() {
    // Cleared before the drawing, so that a change reported while it runs can schedule another
    // one.
    m_isRefreshScheduled = false;
    const AppLanguage language = Preferences::language();
    // The closures run in the order they were added. One that shows, hides or disables a control
    // comes after the one that fills it.
    for (const auto& update : m_updates)
        update(language);
    refreshExcludedRows(language);
    // One label column for all sections, as wide as the widest label in this language.
    int labelWidth = 0;
    // The size hints depend on the texts, so this has to follow the updates above. Labels of
    // hidden rows are measured too, which keeps the column from jumping when a row appears. Hints
    // of 90, 140 and 110 give every label a minimum width of 140.
    for (QLabel* label : m_rowLabels)
        labelWidth = std::max(labelWidth, label->sizeHint().width());
    for (QLabel* label : m_rowLabels)
        label->setMinimumWidth(labelWidth);
    // Sent last, so that a listener finds texts, rows and label widths already up to date.
    emit refreshed();
}

// Applications may have started or quit and the login entry may have changed while the form was
// hidden, and no observer reports either. Forgetting the last drawing forces the left-out rows,
// whose names come from running applications, to be built again by the refresh that follows.
void SettingsView::showEvent(QShowEvent* event) {
    m_drawnExcluded.reset();
    reloadLaunchAtLogin();
    QWidget::showEvent(event);
}

void SettingsView::reloadLaunchAtLogin() {
    m_launchAtLogin = m_services.autostart.isEnabled();
    refresh();
}

// Adds a titled box to the page and returns its form for the caller to fill. The closure keeps a
// reference to `title`, not a copy, so the text has to live as long as the form; the constants of
// UiTexts do. The same holds for the texts given to the other add functions.
QFormLayout* SettingsView::addSection(const UiText& title) {
    auto* box = new QGroupBox;
    m_updates.push_back([box, &title](AppLanguage language) { box->setTitle(translated(title, language)); });
    auto* form = new QFormLayout(box);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_sections->addWidget(box);
    return form;
}

// The label has no parent yet; the caller must put it into a layout, which gives it one and with
// it an owner.
QLabel* SettingsView::addLabel(const UiText& text) {
    auto* label = new QLabel;
    m_updates.push_back([label, &text](AppLanguage language) { label->setText(translated(text, language)); });
    return label;
}

// For labels in the left column only: being listed in `m_rowLabels` makes refresh() give them the
// common width. Notes and other free texts use addLabel(), as a long sentence here would widen the
// column for all sections.
QLabel* SettingsView::addRowLabel(const UiText& text) {
    QLabel* label = addLabel(text);
    m_rowLabels.push_back(label);
    return label;
}

// Binds a check box to a setting through two functions. A click calls `write`; for a preference
// the setter notifies the observers, a refresh is scheduled, and that refresh calls `read` to draw
// what is really stored. The text belongs to the box itself, so the row has no separate label.
QCheckBox* SettingsView::addSwitch(QFormLayout* form, const UiText& text, const char* name,
    std::function<bool()> read, std::function<void(bool)> write) {
    auto* box = new QCheckBox;
    box->setObjectName(name);
    // `clicked` comes from the user only, so drawing the value never writes it back.
    connect(box, &QCheckBox::clicked, this, [write = std::move(write)](bool checked) { write(checked); });
    m_updates.push_back([box, &text, read = std::move(read)](AppLanguage language) {
        box->setText(translated(text, language));
        box->setChecked(read());
    });
    form->addRow(box);
    return box;
}

// Binds a combo box to a setting by text. Each item carries the raw value as its data, which
// `write` receives and `read` must return in the same form, while the visible label is filled in
// at each refresh.
QComboBox* SettingsView::addChoice(QFormLayout* form, const UiText& label, const char* name,
    std::vector<Choice> choices, std::function<QString()> read, std::function<void(const QString&)> write) {
    auto* combo = new QComboBox;
    combo->setObjectName(name);
    // The items start without text and change length with the language, so the width has to follow
    // the contents instead of being fixed at the first showing.
    combo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    for (const Choice& choice : choices)
        combo->addItem(QString(), choice.value);
    // `activated` comes from the user only.
    connect(combo, &QComboBox::activated, this,
        [combo, write = std::move(write)](int index) { write(combo->itemData(index).toString()); });
    // Item i of the combo box belongs to choices[i], because both were filled in the same order
    // and the box is never sorted. Only the labels are replaced here; the data stays.
    m_updates.push_back([combo, choices = std::move(choices), read = std::move(read)](AppLanguage language) {
        for (std::size_t i = 0; i < choices.size(); ++i)
            combo->setItemText(static_cast<int>(i), QString::fromStdString(choices[i].label(language)));
        // A stored value that is none of the choices selects nothing.
        combo->setCurrentIndex(combo->findData(read()));
    });
    form->addRow(addRowLabel(label), combo);
    return combo;
}

// A palette role instead of a fixed colour lets the note follow a light or dark theme. It spans
// the whole row, so its length does not count towards the label column.
QLabel* SettingsView::addNote(QFormLayout* form, const UiText& text, const char* name) {
    QLabel* note = addLabel(text);
    note->setObjectName(name);
    note->setWordWrap(true);
    note->setForegroundRole(QPalette::PlaceholderText);
    QFont font = note->font();
    font.setPointSizeF(font.pointSizeF() * 0.9);
    note->setFont(font);
    form->addRow(note);
    return note;
}

// Sets up the name and the translated text only. The caller connects the click and places the
// button in a layout.
QPushButton* SettingsView::addButton(QWidget* parent, const UiText& text, const char* name) {
    auto* button = new QPushButton(parent);
    button->setObjectName(name);
    m_updates.push_back(
        [button, &text](AppLanguage language) { button->setText(translated(text, language)); });
    return button;
}

void SettingsView::buildShortcutSection() {
    // The closures below capture `&p`, which refers to the Preferences object itself and not to
    // this local name, so they remain valid after the function returns. The other builders rely on
    // the same.
    Preferences& p = m_preferences;
    QFormLayout* form = addSection(UiTexts::shortcutSection);

    std::vector<Choice> holds;
    for (const HoldModifier hold : allHoldModifiers)
        holds.push_back({qs(rawValue(hold)), [hold](AppLanguage language) { return label(hold, language); }});
    addChoice(
        form, UiTexts::keyToHold, "holdModifier", std::move(holds),
        [&p] { return qs(rawValue(p.holdModifier())); },
        [&p](const QString& raw) {
            // Raw text that names no modifier writes nothing, so the stored choice stays. The
            // other choices backed by an enumeration do the same.
            if (const auto hold = fromRaw(allHoldModifiers, raw))
                p.setHoldModifier(*hold);
        });

    // Both recorders report through this one function. It looks up `onRecordingChange` at the time
    // of the call, so the owner may set the callback after the form is constructed, or not at all.
    const auto recorded = [this](bool isRecording) {
        if (onRecordingChange)
            onRecordingChange(isRecording);
    };
    m_allWindowsRecorder
        = new KeyRecorderButton(p, KeyRecorderButton::Shortcut::allWindows, m_services.keyboardLayout);
    m_allWindowsRecorder->setObjectName("allWindowsKeyCode");
    m_allWindowsRecorder->onRecordingChange = recorded;
    form->addRow(addRowLabel(UiTexts::switchAllWindows), m_allWindowsRecorder);

    addSwitch(
        form, UiTexts::switchCurrentAppWindows, "sameAppShortcut", [&p] { return p.sameAppShortcut(); },
        [&p](bool on) { p.setSameAppShortcut(on); });

    m_sameAppRecorder
        = new KeyRecorderButton(p, KeyRecorderButton::Shortcut::sameApp, m_services.keyboardLayout);
    m_sameAppRecorder->setObjectName("sameAppKeyCode");
    m_sameAppRecorder->onRecordingChange = recorded;
    form->addRow(addRowLabel(UiTexts::keyForCurrentAppWindows), m_sameAppRecorder);
    // The recorders are not drawn by addSwitch() or addChoice(), so they need their own step here.
    // Hiding the row takes the label along with the recorder and leaves the stored key as it is.
    m_updates.push_back([this, form](AppLanguage) {
        m_allWindowsRecorder->refresh();
        m_sameAppRecorder->refresh();
        form->setRowVisible(m_sameAppRecorder, m_preferences.sameAppShortcut());
    });

    addNote(form, UiTexts::keyRecorderNote, "keyRecorderNote");
    addSwitch(
        form, UiTexts::vimKeys, "vimKeys", [&p] { return p.vimKeys(); }, [&p](bool on) { p.setVimKeys(on); });
    // Only the desktop's own switcher shortcut is taken over, so only then is there something to say.
    QLabel* commandTab = addNote(form, UiTexts::replacesBuiltInSwitcher, "commandTabNote");
    // Compares both the modifier and the key. If the desktop's own shortcut is Command+Tab, the
    // default of Option and Tab keeps the note hidden, and choosing Command as the key to hold
    // brings it up at the next refresh. A platform that names no such shortcut never shows it.
    m_updates.push_back([form, commandTab, &p](AppLanguage) {
        const std::optional<KeyCombination>& native = Platform::current().nativeSwitcherShortcut;
        form->setRowVisible(commandTab,
            native && native->modifiers == modifiers(p.holdModifier())
                && native->keyCode == p.allWindowsKeyCode());
    });
}

void SettingsView::buildWindowsSection() {
    Preferences& p = m_preferences;
    QFormLayout* form = addSection(UiTexts::windowsToShowSection);
    addSwitch(
        form, UiTexts::minimizedWindows, "showMinimized", [&p] { return p.showMinimized(); },
        [&p](bool on) { p.setShowMinimized(on); });
    addSwitch(
        form, UiTexts::hiddenAppsWindows, "showHiddenApps", [&p] { return p.showHiddenApps(); },
        [&p](bool on) { p.setShowHiddenApps(on); });
    addSwitch(
        form, UiTexts::otherDesktopsWindows, "showOtherSpaces", [&p] { return p.showOtherSpaces(); },
        [&p](bool on) { p.setShowOtherSpaces(on); });
    addSwitch(
        form, UiTexts::fullScreenWindows, "showFullscreen", [&p] { return p.showFullscreen(); },
        [&p](bool on) { p.setShowFullscreen(on); });
    addSwitch(
        form, UiTexts::windowlessApps, "showWindowlessApps", [&p] { return p.showWindowlessApps(); },
        [&p](bool on) { p.setShowWindowlessApps(on); });
    addSwitch(
        form, UiTexts::onePerApp, "onePerApp", [&p] { return p.onePerApp(); },
        [&p](bool on) { p.setOnePerApp(on); });
    QCheckBox* onlySwitcherScreen = addSwitch(
        form, UiTexts::onlySwitcherScreen, "onlySwitcherScreen", [&p] { return p.onlySwitcherScreen(); },
        [&p](bool on) { p.setOnlySwitcherScreen(on); });
    // Counted at every drawing; hiding the switch leaves the stored value as it is.
    m_updates.push_back([this, form, onlySwitcherScreen](AppLanguage) {
        // Without a screens service the count is 0 and the row is hidden, as with a single screen.
        // When a second screen is connected, screenAdded schedules a refresh, the count becomes 2
        // and the row appears with its stored value.
        const std::size_t screens = m_services.screens ? m_services.screens->screens().size() : 0;
        form->setRowVisible(onlySwitcherScreen, screens >= 2);
    });

    std::vector<Choice> orders;
    // The label closure captures the enumerator by value, because it is called at every refresh,
    // long after the loop has ended.
    for (const WindowSortOrder order : allWindowSortOrders)
        orders.push_back(
            {qs(rawValue(order)), [order](AppLanguage language) { return label(order, language); }});
    addChoice(
        form, UiTexts::order, "sortOrder", std::move(orders), [&p] { return qs(rawValue(p.sortOrder())); },
        [&p](const QString& raw) {
            if (const auto order = fromRaw(allWindowSortOrders, raw))
                p.setSortOrder(*order);
        });
}

// Besides the plain bindings, this section ties two controls to the screen recording permission,
// which can change while the form is open; the permissions observer then schedules the refresh
// that updates them.
void SettingsView::buildAppearanceSection() {
    Preferences& p = m_preferences;
    QFormLayout* form = addSection(UiTexts::appearanceSection);

    std::vector<Choice> styles;
    for (const SwitcherStyle style : allSwitcherStyles)
        styles.push_back(
            {qs(rawValue(style)), [style](AppLanguage language) { return label(style, language); }});
    addChoice(
        form, UiTexts::style, "style", std::move(styles), [&p] { return qs(rawValue(p.style())); },
        [&p](const QString& raw) {
            if (const auto style = fromRaw(allSwitcherStyles, raw))
                p.setStyle(*style);
        });

    addSwitch(
        form, UiTexts::windowPreviews, "showThumbnails", [&p] { return p.showThumbnails(); },
        [&p](bool on) { p.setShowThumbnails(on); });

    // A note with a button beside it, shown in place of previews that cannot be made. The note
    // gets all the spare width so that it wraps as late as possible.
    auto* previewsLine = new QWidget;
    previewsLine->setObjectName("previewsLine");
    auto* previewsLayout = new QHBoxLayout(previewsLine);
    previewsLayout->setContentsMargins(0, 0, 0, 0);
    QLabel* iconsNote = addLabel(UiTexts::showingAppIcons);
    iconsNote->setWordWrap(true);
    iconsNote->setForegroundRole(QPalette::PlaceholderText);
    previewsLayout->addWidget(iconsNote, 1);
    QPushButton* allow = addButton(previewsLine, UiTexts::allow, "allowScreenRecording");
    previewsLayout->addWidget(allow);
    connect(allow, &QPushButton::clicked, this, &SettingsView::askForScreenRecording);
    form->addRow(previewsLine);

    std::vector<Choice> sizes;
    for (const ThumbnailSize size : allThumbnailSizes)
        sizes.push_back({qs(rawValue(size)), [size](AppLanguage language) { return label(size, language); }});
    addChoice(
        form, UiTexts::size, "thumbnailSize", std::move(sizes),
        [&p] { return qs(rawValue(p.thumbnailSize())); },
        [&p](const QString& raw) {
            if (const auto size = fromRaw(allThumbnailSizes, raw))
                p.setThumbnailSize(*size);
        });

    std::vector<Choice> formats;
    for (const TitleFormat format : allTitleFormats)
        formats.push_back(
            {qs(rawValue(format)), [format](AppLanguage language) { return label(format, language); }});
    addChoice(
        form, UiTexts::windowNames, "titleFormat", std::move(formats),
        [&p] { return qs(rawValue(p.titleFormat())); },
        [&p](const QString& raw) {
            if (const auto format = fromRaw(allTitleFormats, raw))
                p.setTitleFormat(*format);
        });

    addSwitch(
        form, UiTexts::showDockBadges, "showBadges", [&p] { return p.showBadges(); },
        [&p](bool on) { p.setShowBadges(on); });
    QCheckBox* previewSelected = addSwitch(
        form, UiTexts::previewSelected, "previewSelected", [&p] { return p.previewSelected(); },
        [&p](bool on) { p.setPreviewSelected(on); });
    // The line appears only when previews are wanted and the permission is missing: switching
    // previews off or granting the permission hides it. The switch for previewing the selected
    // window is merely disabled without the permission, and its stored value is kept.
    m_updates.push_back([this, form, previewsLine, previewSelected](AppLanguage) {
        const bool allowed = isScreenRecordingAllowed();
        form->setRowVisible(previewsLine, m_preferences.showThumbnails() && !allowed);
        previewSelected->setEnabled(allowed);
    });

    std::vector<Choice> appearances;
    for (const AppearanceMode mode : allAppearanceModes)
        appearances.push_back(
            {qs(rawValue(mode)), [mode](AppLanguage language) { return label(mode, language); }});
    addChoice(
        form, UiTexts::theme, "appearance", std::move(appearances),
        [&p] { return qs(rawValue(p.appearance())); },
        [&p](const QString& raw) {
            if (const auto mode = fromRaw(allAppearanceModes, raw))
                p.setAppearance(*mode);
        });

    std::vector<Choice> screenModes;
    for (const ScreenMode mode : allScreenModes)
        screenModes.push_back(
            {qs(rawValue(mode)), [mode](AppLanguage language) { return label(mode, language); }});
    addChoice(
        form, UiTexts::showOn, "screenMode", std::move(screenModes),
        [&p] { return qs(rawValue(p.screenMode())); },
        [&p](const QString& raw) {
            if (const auto mode = fromRaw(allScreenModes, raw))
                p.setScreenMode(*mode);
        });

    // The number itself serves as the raw value: 150 is offered as "150" and read back with
    // toLongLong(). A stored delay outside the list, say 100, selects no item and remains in force
    // until the user picks one.
    std::vector<Choice> delays;
    for (const int delay : showDelays)
        delays.push_back(
            {QString::number(delay), [delay](AppLanguage language) { return delayLabel(delay, language); }});
    addChoice(
        form, UiTexts::showDelay, "showDelayMs", std::move(delays),
        [&p] { return QString::number(p.showDelayMs()); },
        [&p](const QString& value) { p.setShowDelayMs(value.toLongLong()); });
    addNote(form, UiTexts::showDelayNote, "showDelayNote");

    addSwitch(
        form, UiTexts::showKeyHints, "showKeyHints", [&p] { return p.showKeyHints(); },
        [&p](bool on) { p.setShowKeyHints(on); });
}

// The form and the button are kept in members because the rows are inserted later, by
// refreshExcludedRows(), and the menu is filled each time it opens.
void SettingsView::buildExcludedSection() {
    m_excludedForm = addSection(UiTexts::appsToLeaveOutSection);
    m_addFromRunningApps = new QToolButton;
    m_addFromRunningApps->setObjectName("addFromRunningApps");
    m_addFromRunningApps->setPopupMode(QToolButton::InstantPopup);
    m_addFromRunningApps->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // The text ends in an ellipsis already; the popup arrow would crowd it.
    m_addFromRunningApps->setStyleSheet("QToolButton::menu-indicator { image: none; }");
    auto* menu = new QMenu(m_addFromRunningApps);
    menu->setObjectName("runningAppsMenu");
    m_addFromRunningApps->setMenu(menu);
    // Read when the menu opens, so it lists what runs then.
    connect(menu, &QMenu::aboutToShow, this, &SettingsView::fillRunningAppsMenu);
    m_updates.push_back([this](AppLanguage language) {
        m_addFromRunningApps->setText(translated(UiTexts::addFromRunningApps, language));
    });
    // The only row at first. The applications are inserted from position 0, so the button always
    // ends up below them.
    m_excludedForm->addRow(m_addFromRunningApps);
}

void SettingsView::refreshExcludedRows(AppLanguage language) {
    // Reading the running applications reads every window: not at each change of a setting.
    std::pair drawing {m_preferences.excludedBundleIDs(), language};
    // Before the first drawing and after showEvent() there is nothing to compare with, so the rows
    // are built. The language is part of the comparison because the text of the remove buttons is
    // set only when a row is made.
    if (m_drawnExcluded == drawing)
        return;
    m_drawnExcluded = std::move(drawing);
    // Rows hold no setting: they are drawn anew from the list.
    for (QWidget* row : m_excludedRows) {
        // removeRow() also deletes the widget, so the pointers in `m_excludedRows` are dead from
        // here until the list is cleared below.
        m_excludedForm->removeRow(row);
    }
    m_excludedRows.clear();
    // With no workspace or an empty list the applications are not asked for at all; the rows, if
    // any, then show the identifier in place of a name.
    const auto running = m_services.workspace && !m_preferences.excludedBundleIDs().empty()
        ? m_services.workspace->runningApplications()
        : std::vector<std::shared_ptr<RunningApplication>> {};
    // Counts up from 0 to keep the order of the stored list: two applications take rows 0 and 1
    // and push the button to row 2.
    int position = 0;
    for (const std::string& bundleID : m_preferences.excludedBundleIDs()) {
        auto* row = new QWidget;
        row->setObjectName("excludedApp");
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* name = new QLabel(appName(running, bundleID));
        name->setObjectName("excludedAppName");
        auto* identifier = new QLabel(QString::fromStdString(bundleID));
        identifier->setObjectName("excludedAppIdentifier");
        identifier->setForegroundRole(QPalette::PlaceholderText);
        auto* remove = new QPushButton(translated(UiTexts::remove, language));
        remove->setObjectName("removeExcludedApp");
        // Starts from the list as it is at the click, not as it was when the row was drawn, so
        // other changes are not undone. The setter only schedules a refresh, so the row and this
        // button are deleted later from the event loop and not in the middle of the button's own
        // signal. The identifier is captured by value, as the list it comes from is replaced.
        connect(remove, &QPushButton::clicked, this, [this, bundleID] {
            std::vector<std::string> list = m_preferences.excludedBundleIDs();
            std::erase(list, bundleID);
            m_preferences.setExcludedBundleIDs(std::move(list));
        });
        layout->addWidget(name);
        layout->addWidget(identifier);
        layout->addStretch(1);
        layout->addWidget(remove);
        m_excludedForm->insertRow(position++, row);
        m_excludedRows.push_back(row);
    }
}

// Rebuilds the menu from scratch; clear() deletes the actions of the last opening, which belong to
// the menu, together with their connections. Applications already left out are not offered again.
void SettingsView::fillRunningAppsMenu() {
    QMenu* menu = m_addFromRunningApps->menu();
    menu->clear();
    for (const auto& [name, bundleID, app] : runningApps(m_preferences.excludedBundleIDs())) {
        QAction* action = menu->addAction(name);
        if (const std::optional<Image> icon = app->icon())
            action->setIcon(QIcon(QPixmap::fromImage(toQImage(*icon))));
        // The identifier is converted and copied into the closure, because the vector being
        // iterated is gone by the time the user picks an entry. The new entry goes to the end of
        // the list as it is at that moment.
        connect(action, &QAction::triggered, this, [this, bundleID = bundleID.toStdString()] {
            std::vector<std::string> list = m_preferences.excludedBundleIDs();
            list.push_back(bundleID);
            m_preferences.setExcludedBundleIDs(std::move(list));
        });
    }
}

// Lists the applications that can still be left out: regular ones with an identifier, not in
// `excluding`, each identifier once. Without a workspace the result is empty.
std::vector<SettingsView::RunningApp> SettingsView::runningApps(
    const std::vector<std::string>& excluding) const {
    std::vector<RunningApp> apps;
    if (!m_services.workspace)
        return apps;
    std::set<std::string> listed;
    for (const auto& app : m_services.workspace->runningApplications()) {
        if (!app || app->activationPolicy() != ActivationPolicy::regular)
            continue;
        const auto bundleID = app->bundleIdentifier();
        // The order of the conditions matters: the identifier is dereferenced only once it is
        // known to exist. insert() reports false in `second` for an identifier already seen, so of
        // several processes with the same one the first is kept.
        if (!bundleID || std::ranges::find(excluding, *bundleID) != excluding.end()
            || !listed.insert(*bundleID).second)
            continue;
        // An application without a name is listed, and sorted, under its identifier.
        const auto name = app->localizedName();
        apps.push_back(
            {QString::fromStdString(name.value_or(*bundleID)), QString::fromStdString(*bundleID), app});
    }
    // Compares names by language rules and without regard to case, so that "apple" comes before
    // "Banana". The stable sort leaves applications whose names compare equal in the order the
    // workspace gave them.
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::ranges::stable_sort(
        apps, [&collator](const auto& a, const auto& b) { return collator(a.name, b.name); });
    return apps;
}

QString SettingsView::appName(
    const std::vector<std::shared_ptr<RunningApplication>>& running, const std::string& bundleID) {
    // The first running application with the identifier, when it has a name.
    for (const auto& app : running) {
        // A missing identifier compares unequal to any text, so such applications are passed over.
        if (app && app->bundleIdentifier() == bundleID) {
            if (const auto name = app->localizedName())
                return QString::fromStdString(*name);
            // Later processes with the same identifier are not consulted, so a first match without
            // a name falls back to the identifier.
            break;
        }
    }
    return QString::fromStdString(bundleID);
}

void SettingsView::buildGeneralSection() {
    Preferences& p = m_preferences;
    QFormLayout* form = addSection(UiTexts::generalSection);

    // The first item has an empty value, which is how Preferences stores "follow the system".
    std::vector<Choice> languages {{QString(),
        [](AppLanguage language) { return Translations::text(UiTexts::sameAsSystem, language); }}};
    // Each language is listed under its own name whatever the interface language is, hence the
    // unused parameter. A user can so find a language again even from an interface they cannot
    // read.
    for (const AppLanguage language : allAppLanguages)
        languages.push_back(
            {qs(rawValue(language)), [language](AppLanguage) { return std::string(nativeName(language)); }});
    addChoice(
        form, UiTexts::language, "language", std::move(languages),
        [&p] { return QString::fromStdString(p.languageCode()); },
        [&p](const QString& code) { p.setLanguageCode(code.toStdString()); });

    addSwitch(
        form, UiTexts::pointerFollowsFocus, "cursorFollowsFocus", [&p] { return p.cursorFollowsFocus(); },
        [&p](bool on) { p.setCursorFollowsFocus(on); });
    // This switch is not backed by Preferences, so an exported file does not carry it. It draws
    // the cached `m_launchAtLogin`, and setLaunchAtLogin() has to refresh the form itself.
    addSwitch(
        form, UiTexts::openAtLogin, "launchAtLogin", [this] { return m_launchAtLogin; },
        [this](bool on) { setLaunchAtLogin(on); });
    addSwitch(
        form, UiTexts::showMenuBarIcon, "showMenuBarIcon", [&p] { return p.showMenuBarIcon(); },
        [&p](bool on) { p.setShowMenuBarIcon(on); });
    QLabel* iconNote = addNote(form, UiTexts::menuBarIconHiddenNote, "menuBarIconNote");
    // The note is needed only once the icon is hidden, so its row follows the opposite of the
    // switch above.
    m_updates.push_back(
        [form, iconNote, &p](AppLanguage) { form->setRowVisible(iconNote, !p.showMenuBarIcon()); });

    // The state lives in the update service. Without one the switch reads as off, and the step
    // below disables it.
    QCheckBox* automaticUpdates = addSwitch(
        form, UiTexts::checkForUpdatesAutomatically, "automaticUpdates",
        [this] { return m_services.updates && m_services.updates->automaticallyChecks(); },
        [this](bool on) {
            if (m_services.updates)
                m_services.updates->setAutomaticallyChecks(on);
        });
    m_updates.push_back([this, automaticUpdates](AppLanguage) {
        automaticUpdates->setEnabled(m_services.updates && m_services.updates->canUpdate());
    });

    auto* transferLine = new QWidget;
    auto* transferLayout = new QHBoxLayout(transferLine);
    transferLayout->setContentsMargins(0, 0, 0, 0);
    QPushButton* exportButton = addButton(transferLine, UiTexts::exportSettings, "exportSettings");
    QPushButton* importButton = addButton(transferLine, UiTexts::importSettings, "importSettings");
    connect(exportButton, &QPushButton::clicked, this, &SettingsView::exportSettings);
    connect(importButton, &QPushButton::clicked, this, &SettingsView::importSettings);
    // Reports the outcome of the last export or import. It stays hidden until there is one, since
    // `m_transferMessage` starts without a value.
    auto* message = new QLabel;
    message->setObjectName("transferMessage");
    message->setForegroundRole(QPalette::PlaceholderText);
    message->setWordWrap(true);
    transferLayout->addWidget(exportButton);
    transferLayout->addWidget(importButton);
    transferLayout->addStretch(1);
    transferLayout->addWidget(message, 2);
    m_updates.push_back([this, message](AppLanguage) {
        message->setText(transferMessage());
        message->setVisible(m_transferMessage.has_value());
    });
    form->addRow(transferLine);

    auto* versionLine = new QWidget;
    auto* versionLayout = new QHBoxLayout(versionLine);
    versionLayout->setContentsMargins(0, 0, 0, 0);
    // Set once and not at each refresh: the name and the version are the same in every language.
    auto* version = new QLabel("Velmora " + QString::fromStdString(AppVersion::current()));
    version->setObjectName("versionLine");
    QPushButton* check = addButton(versionLine, UiTexts::checkForUpdates, "checkForUpdates");
    connect(check, &QPushButton::clicked, this, [this] {
        if (m_services.updates)
            m_services.updates->checkForUpdates();
    });
    versionLayout->addWidget(version);
    versionLayout->addStretch(1);
    versionLayout->addWidget(check);
    form->addRow(versionLine);
}

// A missing permissions service counts as not allowed, so the form then treats previews as
// unavailable.
bool SettingsView::isScreenRecordingAllowed() const {
    return m_services.permissions && m_services.permissions->screenRecording();
}

void SettingsView::askForScreenRecording() {
    // As the permissions window asks: the request, else the system's pane, else what is missing.
    if (!m_services.permissions)
        return;
    // Any other outcome needs nothing more from the form. If the user grants the permission later,
    // the permissions observer brings the change in.
    if (m_services.permissions->requestScreenRecording() != Permissions::RequestOutcome::explanationNeeded)
        return;
    const auto missing = m_services.permissions->missingRequirement(Permission::screenRecording);
    if (!missing)
        return;
    const QString text = QString::fromStdString(missingRequirementText(*missing, Preferences::language()));
    // A handler set from outside takes the text in place of the message box.
    if (showExplanation) {
        showExplanation(text);
        return;
    }
    auto* box
        = new QMessageBox(QMessageBox::Information, QStringLiteral("Velmora"), text, QMessageBox::Ok, this);
    // open() returns at once, so the box has to outlive this function; it deletes itself when
    // closed.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

// Keeps the switch honest when the system refuses: if switching on fails and the entry is still
// off, isEnabled() gives false and the switch goes back to off.
void SettingsView::setLaunchAtLogin(bool on) {
    // A change that did not take shows the state the entry really has.
    m_launchAtLogin = m_services.autostart.setEnabled(on) ? on : m_services.autostart.isEnabled();
    // The click has already flipped the check box, and no observer reports the login entry, so
    // only this drawing can put the box back.
    refresh();
}

// A UiText is translated at each drawing and so follows a change of language. A plain QString
// holds a system error and is shown as it was received.
QString SettingsView::transferMessage() const {
    if (!m_transferMessage)
        return {};
    if (const auto* text = std::get_if<UiText>(&*m_transferMessage))
        return translated(*text, Preferences::language());
    return std::get<QString>(*m_transferMessage);
}

void SettingsView::exportSettings() {
    // An empty path means the dialog was cancelled; the message of an earlier transfer then stays
    // in place.
    const QString path = FileDialogs::saveFileName(this, proposedFileName, jsonFilter);
    if (path.isEmpty())
        return;
    // Produced before the file is opened, so a failure here leaves a file already at that path
    // untouched.
    const auto settings = m_preferences.exportData();
    if (!settings) {
        // A stored text that is not UTF-8 cannot go into the file: write nothing rather than an
        // empty file reported as exported.
        m_transferMessage = QString::fromLocal8Bit(std::strerror(EILSEQ));
        refresh();
        return;
    }
    // QSaveFile writes to a temporary file and puts it in place of the target only in commit(). If
    // opening fails or fewer bytes are written than expected, commit() is not reached and an
    // existing file keeps its old contents.
    QSaveFile file(path);
    const bool written = file.open(QIODevice::WriteOnly)
        && file.write(settings->data(), static_cast<qint64>(settings->size()))
            == static_cast<qint64>(settings->size())
        && file.commit();
    if (written)
        m_transferMessage = UiTexts::exported;
    else
        m_transferMessage = file.errorString();
    // The transfer message is not a preference, so no observer would draw it.
    refresh();
}

void SettingsView::importSettings() {
    const QString path = FileDialogs::openFileName(this, jsonFilter);
    if (path.isEmpty())
        return;
    QFile file(path);
    std::optional<QByteArray> contents;
    if (file.open(QIODevice::ReadOnly)) {
        // One byte over the limit tells a file that is too large from one that just fits.
        QByteArray bytes = file.read(maximumSettingsFileSize + 1);
        // With the limit of 1,048,576 bytes, a file of exactly that size passes. A larger one
        // yields 1,048,577 bytes and is refused, and no more than that is ever read into memory.
        if (bytes.size() <= maximumSettingsFileSize && file.error() == QFileDevice::NoError)
            contents = std::move(bytes);
    }
    // importData() returns an error or nothing, so an empty result means success. The view it
    // receives points into `contents`, which lives until the end of this function.
    const bool imported = contents
        && !m_preferences.importData(
            std::string_view(contents->constData(), static_cast<std::size_t>(contents->size())));
    // A file that cannot be read, is too large or is not a settings file gives the same message.
    // Values skipped as unfit do not count as a failure, so such a file is still reported as
    // imported.
    m_transferMessage = imported ? UiTexts::imported : UiTexts::notASettingsFile;
    // importData() has reread the settings by now, so this drawing shows the imported values and
    // the message together. The refresh its notices scheduled still runs afterwards and draws the
    // same state again.
    refresh();
}

} // namespace velmora
